// Every map of Debian's Freedoom IWADs builds, and the result is a sound
// map: every seg in one subsector, references in range, the root last, each
// subsector facing one sector, a well-formed blockmap.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "wad/records.h"

namespace tarven::testing {
namespace {

std::string EntryName(const DirEntry& e) {
  const std::string name(e.name.data(), 8);
  return name.substr(0, name.find('\0'));
}

const std::set<std::string> kMapLumps = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                         "SSECTORS", "NODES", "SECTORS", "REJECT", "BLOCKMAP"};

std::vector<DirEntry> Directory(const std::vector<uint8_t>& file) {
  const std::span<const uint8_t> bytes(file);
  const WadHeader h = DecodeHeader(bytes);
  std::vector<DirEntry> dir;
  for (int32_t i = 0; i < h.lumpCount; ++i) {
    dir.push_back(DecodeDirEntry(bytes.subspan(static_cast<size_t>(h.directoryOffset) + 16 * static_cast<size_t>(i), 16)));
  }
  return dir;
}

// The markers of the maps in a WAD: entries followed by THINGS.
std::vector<std::string> MapMarkers(const std::vector<uint8_t>& file) {
  const std::vector<DirEntry> dir = Directory(file);
  std::vector<std::string> markers;
  for (size_t i = 0; i + 1 < dir.size(); ++i) {
    if (EntryName(dir[i + 1]) == "THINGS" && !kMapLumps.count(EntryName(dir[i]))) markers.push_back(EntryName(dir[i]));
  }
  return markers;
}

// One map of a WAD as a WAD of its own: its marker and its lumps.
std::vector<uint8_t> OneMapWad(const std::vector<uint8_t>& file, const std::string& marker) {
  const std::vector<DirEntry> dir = Directory(file);
  for (size_t i = 0; i + 1 < dir.size(); ++i) {
    if (EntryName(dir[i]) != marker || EntryName(dir[i + 1]) != "THINGS") continue;
    std::vector<Lump> lumps{{marker, {}}};
    for (size_t k = i + 1; k < dir.size() && kMapLumps.count(EntryName(dir[k])); ++k) {
      const auto from = file.begin() + dir[k].lumpOffset;
      lumps.push_back({EntryName(dir[k]), std::vector<uint8_t>(from, from + dir[k].lumpSize)});
    }
    return MakeWad(lumps);
  }
  return {};
}

struct FreedoomMap {
  std::string wad;  // freedoom1.wad or freedoom2.wad
  std::string map;  // empty when the WAD is not installed
};

void PrintTo(const FreedoomMap& m, std::ostream* os) { *os << m.wad << " " << m.map; }

std::vector<FreedoomMap> AllMaps() {
  std::vector<FreedoomMap> maps;
  for (const std::string wad : {"freedoom1.wad", "freedoom2.wad"}) {
    const auto path = FreedoomWad(wad);
    if (!path) {
      maps.push_back({wad, ""});
      continue;
    }
    for (const std::string& m : MapMarkers(ReadFileBytes(*path))) maps.push_back({wad, m});
  }
  return maps;
}

// Each IWAD is read once per process.
const std::vector<uint8_t>& WadBytes(const std::string& wad) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(wad);
  if (it == cache.end()) it = cache.emplace(wad, ReadFileBytes(*FreedoomWad(wad))).first;
  return it->second;
}

class Freedoom : public ::testing::TestWithParam<FreedoomMap> {};

TEST_P(Freedoom, BuildsASoundMap) {
  const FreedoomMap& param = GetParam();
  if (param.map.empty()) GTEST_SKIP() << param.wad << " is not installed (Debian package freedoom)";
  Console console(nullptr, true);
  BuildState state(console);
  state.file = OneMapWad(WadBytes(param.wad), param.map);
  ASSERT_FALSE(state.file.empty());
  std::vector<uint8_t> out;
  try {
    out = BuildFromFile(state);
  } catch (const FatalError& e) {
    FAIL() << "fatal error: " << e.what();
  }
  for (const std::string& problem : CheckBuiltWad(out)) ADD_FAILURE() << problem;
  EXPECT_NE(console.captured().find(" NODES created, with "), std::string::npos);
  EXPECT_EQ(state.nodesOut.size(), state.nodeCount);
}

INSTANTIATE_TEST_SUITE_P(Maps, Freedoom, ::testing::ValuesIn(AllMaps()),
                         [](const ::testing::TestParamInfo<FreedoomMap>& info) {
                           const std::string wad = info.param.wad.substr(0, info.param.wad.find('.'));
                           return wad + "_" + (info.param.map.empty() ? "absent" : info.param.map);
                         });

}  // namespace
}  // namespace tarven::testing
