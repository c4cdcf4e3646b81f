// Every map of Debian's Freedoom IWADs builds, and the result is a sound
// map: every seg in one subsector, references in range, the root last, each
// subsector facing one sector, a well-formed blockmap.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"
#include "support/wad_check.h"
#include "wad/record_codec.h"

namespace tarven::testing {
namespace {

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
  if (param.map.empty()) TARVEN_SKIP_OR_FAIL(param.wad << " is not installed (Debian package freedoom)");
  Console console(nullptr, true);
  WadInput input;
  input.file = OneMapWad(WadBytes(param.wad), param.map);
  BuildState state(console, input);
  ASSERT_FALSE(input.file.empty());
  std::vector<uint8_t> out;
  try {
    out = ParseAndBuild(input, state);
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
