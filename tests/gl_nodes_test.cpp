// GL nodes (-g): every golden, Freedoom and generated map, with and without
// --by-direction, passes the structural checks of its GL subsectors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/gl_check.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"
#include "wad/node_lumps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

struct GlMap {
  std::string source;  // a golden map's name, freedoom1.wad / freedoom2.wad, or "mapgen ARGS"
  std::string map;     // the marker in a multi-map WAD
  bool byDirection = false;
};

void PrintTo(const GlMap& m, std::ostream* os) { *os << m.source << " " << m.map << (m.byDirection ? " -d" : ""); }

std::vector<GlMap> AllMaps() {
  std::vector<GlMap> maps;
  if (auto dir = GoldenDir()) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(*dir)) {
      if (e.path().extension() == ".wad") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) maps.push_back({n, ""});
  }
  for (const std::string wad : {"freedoom1.wad", "freedoom2.wad"}) {
    if (const auto path = FreedoomWad(wad)) {
      for (const std::string& m : MapMarkers(ReadFileBytes(*path))) maps.push_back({wad, m});
    }
  }
  maps.push_back({"mapgen --linedefs 3000 --seed 3", ""});
  maps.push_back({"mapgen --linedefs 45000", ""});  // past the classic first-seg field
  const size_t plain = maps.size();
  for (size_t i = 0; i < plain; ++i) {
    GlMap m = maps[i];
    m.byDirection = true;
    maps.push_back(m);
  }
  return maps;
}

std::vector<uint8_t> SourceWad(const GlMap& m, const ScratchDir& dir) {
  if (m.source.starts_with("mapgen ")) {
    const std::string command = MapgenBinary() + m.source.substr(6) + " " + (dir / "gen.wad").string() + " >/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return ReadFileBytes(dir / "gen.wad");
  }
  if (m.source.ends_with(".wad")) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(m.source);
    if (it == cache.end()) it = cache.emplace(m.source, ReadFileBytes(*FreedoomWad(m.source))).first;
    return OneMapWad(it->second, m.map);
  }
  return ReadFileBytes(*GoldenDir() / (m.source + ".wad"));
}

class GlNodes : public ::testing::TestWithParam<GlMap> {};

TEST_P(GlNodes, EveryLoopClosedConvexAndLocatable) {
  const GlMap& param = GetParam();
  ScratchDir dir;
  Console console(nullptr, true);
  WadInput input;
  input.file = SourceWad(param, dir);
  ASSERT_FALSE(input.file.empty()) << "no source map";
  BuildOptions options;
  options.glNodes = true;
  options.byDirection = param.byDirection;
  BuildState state(console, input, options);
  const std::vector<uint8_t> out = ParseAndBuild(input, state);
  EXPECT_EQ(CheckBuiltWad(out), std::vector<std::string>{});
  const GlCheck check = CheckGlNodes(out);
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  // The leaves left with segs they do not bound are the ones the build reports.
  EXPECT_EQ(check.strayLeaves.size(), state.gl.strayLeaves) << ::testing::PrintToString(check.strayLeaves);
  const bool reported = console.captured().find("segs that do not bound their region") != std::string::npos;
  EXPECT_EQ(reported, state.gl.strayLeaves != 0);
  EXPECT_GT(check.points.points, 0u);
  // A point may land in a wrong sector only where the classic tree puts it
  // there too (the same tree, the same points), or in a leaf that leaves a seg out.
  size_t classicMisses = 0;
  if (!state.options.forceExtended && !ClassicNodesOverflow(state)) {
    Console quiet(nullptr, true);
    BuildOptions classic;
    classic.byDirection = param.byDirection;
    BuildState plain(quiet, input, classic);
    classicMisses = LocatePoints(ParseAndBuild(input, plain), 8).misses;
  }
  EXPECT_LE(check.points.misses - check.strayMisses, classicMisses) << ::testing::PrintToString(check.points.examples);
  std::cout << "[ GL      ] " << ::testing::PrintToString(param) << ": " << check.strayLeaves.size() << " of "
            << state.gl.segCounts.size() << " leaves leave segs out; " << check.points.misses << " of "
            << check.points.points << " points in another sector\n";
}

INSTANTIATE_TEST_SUITE_P(Maps, GlNodes, ::testing::ValuesIn(AllMaps()), [](const auto& info) {
  std::string name = info.param.source + "_" + info.param.map + (info.param.byDirection ? "_d" : "");
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace tarven::testing
