#include "wad/map_directory.h"

#include <algorithm>
#include <array>
#include <set>

#include "common/console.h"
#include "wad/wad_reader.h"

namespace tarven {

namespace {

constexpr std::array<const char*, 11> kMapLumps = {"THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES",
                                                   "SEGS",     "SSECTORS", "NODES",    "SECTORS",
                                                   "REJECT",   "BLOCKMAP", "BEHAVIOR"};
// Lumps of a UDMF map: none of them names a map, as none of the above does.
constexpr std::array<const char*, 3> kUdmfLumps = {"TEXTMAP", "ZNODES", "ENDMAP"};
constexpr std::array<const char*, 5> kGlLumps = {"GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS"};

template <size_t N>
bool IsOneOf(const std::string& name, const std::array<const char*, N>& names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

int32_t Size(std::span<const DirEntry> directory) { return static_cast<int32_t>(directory.size()); }

// The end of a Doom or Hexen map's lumps starting at `first`, and its format.
int32_t DoomMapEnd(std::span<const DirEntry> directory, int32_t first, MapFormat& format) {
  std::set<std::string> seen;
  int32_t i = first;
  for (; i < Size(directory); ++i) {
    const std::string name = EntryName(directory[static_cast<size_t>(i)]);
    if (!IsOneOf(name, kMapLumps) || !seen.insert(name).second) break;
  }
  format = seen.count("BEHAVIOR") != 0 ? MapFormat::kHexen : MapFormat::kDoom;
  // A Hexen map's script source comes right after its lumps; a Doom map
  // has no use for one, so there it stays a lump of no map.
  if (format == MapFormat::kHexen && i < Size(directory) && EntryName(directory[static_cast<size_t>(i)]) == "SCRIPTS") {
    ++i;
  }
  return i;
}

int32_t UdmfMapEnd(std::span<const DirEntry> directory, int32_t first) {
  for (int32_t i = first; i < Size(directory); ++i) {
    if (EntryName(directory[static_cast<size_t>(i)]) == "ENDMAP") return i + 1;
  }
  return Size(directory);
}

}  // namespace

std::vector<MapInfo> FindMaps(std::span<const DirEntry> directory) {
  std::vector<MapInfo> maps;
  int32_t i = 0;
  if (!directory.empty() && EntryName(directory[0]) == "THINGS") {
    MapInfo m;
    m.name = "MAP01";
    m.entries = MapEntries{-1, 0, DoomMapEnd(directory, 0, m.format), true};
    m.entries.format = m.format;
    i = m.entries.end;
    maps.push_back(m);
  }
  for (; i + 1 < Size(directory); ++i) {
    const std::string marker = EntryName(directory[static_cast<size_t>(i)]);
    const std::string next = EntryName(directory[static_cast<size_t>(i + 1)]);
    if (IsOneOf(marker, kMapLumps) || IsOneOf(marker, kUdmfLumps) || (next != "THINGS" && next != "TEXTMAP")) {
      continue;
    }
    MapInfo m;
    m.name = marker;
    if (next == "THINGS") {
      m.entries = MapEntries{i, i + 1, DoomMapEnd(directory, i + 1, m.format), true};
    } else {
      m.format = MapFormat::kUdmf;
      m.entries = MapEntries{i, i + 1, UdmfMapEnd(directory, i + 1), true};
    }
    m.entries.format = m.format;
    maps.push_back(m);
    i = m.entries.end - 1;
  }
  return maps;
}

const MapInfo* FirstMap(std::span<const MapInfo> maps, std::span<const DirEntry> directory) {
  int32_t things = -1;
  for (int32_t i = 0; i < Size(directory) && things < 0; ++i) {
    if (EntryName(directory[static_cast<size_t>(i)]) == "THINGS") things = i;
  }
  for (const MapInfo& m : maps) {
    const bool holds = things >= 0 ? m.entries.first <= things && things < m.entries.end
                                   : m.format == MapFormat::kUdmf;
    if (holds) return &m;
  }
  return nullptr;
}

std::vector<int32_t> GlLumpsOf(const MapInfo& map, std::span<const DirEntry> directory) {
  // A marker name too long for "GL_" and the name is written as GL_LEVEL,
  // which then belongs to the map only right after its lumps.
  const std::string glMarker = map.name.size() <= 5 ? "GL_" + map.name : "GL_LEVEL";
  int32_t at = -1;
  if (map.entries.end < Size(directory) &&
      EntryName(directory[static_cast<size_t>(map.entries.end)]) == glMarker) {
    at = map.entries.end;
  } else if (glMarker != "GL_LEVEL") {
    for (int32_t i = 0; i < Size(directory) && at < 0; ++i) {
      if (EntryName(directory[static_cast<size_t>(i)]) == glMarker) at = i;
    }
  }
  std::vector<int32_t> entries;
  if (at < 0) return entries;
  entries.push_back(at);
  std::set<std::string> seen;
  for (int32_t i = at + 1; i < Size(directory); ++i) {
    const std::string name = EntryName(directory[static_cast<size_t>(i)]);
    if (!IsOneOf(name, kGlLumps) || !seen.insert(name).second) break;
    entries.push_back(i);
  }
  return entries;
}

}  // namespace tarven
