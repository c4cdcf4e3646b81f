/*
 * Takes WAD files held in memory apart and builds new ones from their lumps. Directory decodes the
 * header and the entries it counts; the functions that look for markers or copy lumps walk that
 * list, compare names through EntryName and cut bytes out by an entry's offset and size. OneMapWad
 * and WithLump pass the lumps they gather to MakeWad.
 */
#include "support/wad_maps.h"

#include <set>
#include <span>

#include "support/map_builder.h"
#include "wad/record_codec.h"

namespace tarven::testing {

std::string EntryName(const DirEntry& e) {
  const std::string name(e.name.data(), 8);
  // A name of eight characters, such as LINEDEFS, has no NUL: find then gives npos and substr
  // keeps all eight.
  return name.substr(0, name.find('\0'));
}

bool IsMapLump(const std::string& name) {
  static const std::set<std::string> kMapLumps = {"THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                                  "SSECTORS", "NODES",    "SECTORS",  "REJECT",   "BLOCKMAP"};
  return kMapLumps.count(name) != 0;
}

std::vector<DirEntry> Directory(const std::vector<uint8_t>& file) {
  const std::span<const uint8_t> bytes(file);
  const WadHeader h = DecodeHeader(bytes);
  std::vector<DirEntry> dir;
  for (int32_t i = 0; i < h.lumpCount; ++i) {
    // Entries are 16 bytes apart: with the directory at 1000, entry 2 is read from 1032.
    dir.push_back(
        DecodeDirEntry(bytes.subspan(static_cast<size_t>(h.directoryOffset) + 16 * static_cast<size_t>(i), 16)));
  }
  return dir;
}

std::vector<std::string> MapMarkers(const std::vector<uint8_t>& file) {
  const std::vector<DirEntry> dir = Directory(file);
  std::vector<std::string> markers;
  // Written as i + 1 because size() - 1 would wrap around on an empty directory.
  for (size_t i = 0; i + 1 < dir.size(); ++i) {
    if (EntryName(dir[i + 1]) == "THINGS" && !IsMapLump(EntryName(dir[i]))) markers.push_back(EntryName(dir[i]));
  }
  return markers;
}

std::vector<uint8_t> OneMapWad(const std::vector<uint8_t>& file, const std::string& marker) {
  const std::vector<DirEntry> dir = Directory(file);
  for (size_t i = 0; i + 1 < dir.size(); ++i) {
    if (EntryName(dir[i]) != marker || EntryName(dir[i + 1]) != "THINGS") continue;
    std::vector<Lump> lumps{{marker, {}}};
    // The map ends at the first entry outside the ten names, such as the next map's marker.
    for (size_t k = i + 1; k < dir.size() && IsMapLump(EntryName(dir[k])); ++k) {
      const auto from = file.begin() + dir[k].lumpOffset;
      lumps.push_back({EntryName(dir[k]), std::vector<uint8_t>(from, from + dir[k].lumpSize)});
    }
    return MakeWad(lumps);
  }
  return {};
}

std::vector<NamedLump> NamedLumps(const std::vector<uint8_t>& wad) {
  std::vector<NamedLump> lumps;
  for (const DirEntry& e : Directory(wad)) {
    const auto from = wad.begin() + e.lumpOffset;
    lumps.push_back({EntryName(e), std::vector<uint8_t>(from, from + e.lumpSize)});
  }
  return lumps;
}

std::vector<uint8_t> LumpOf(const std::vector<uint8_t>& wad, const std::string& name) {
  for (const DirEntry& e : Directory(wad)) {
    if (EntryName(e) == name) return {wad.begin() + e.lumpOffset, wad.begin() + e.lumpOffset + e.lumpSize};
  }
  return {};
}

std::vector<uint8_t> WithLump(const std::vector<uint8_t>& wad, const std::string& name, const std::vector<uint8_t>& data) {
  std::vector<Lump> lumps;
  bool replaced = false;
  for (const DirEntry& e : Directory(wad)) {
    lumps.push_back({EntryName(e), {wad.begin() + e.lumpOffset, wad.begin() + e.lumpOffset + e.lumpSize}});
    // Only the first lump of that name is replaced; without a match the lumps stay as they were.
    if (lumps.back().name == name && !replaced) {
      lumps.back().data = data;
      replaced = true;
    }
  }
  const std::string identification(wad.begin(), wad.begin() + 4);
  return MakeWad(lumps, identification.c_str());
}

}  // namespace tarven::testing
