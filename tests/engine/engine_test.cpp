// Built maps in a real engine: dsda-doom plays a generated demo on each to
// its end, and the frames it renders from fixed spots match those of the
// same map built by zdbsp but for a few seams. Freedoom maps (classic
// output) and generated maps past the classic limits (extended nodes,
// shared blockmap lists, an empty blockmap).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "engine/engine_play.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

struct EngineCase {
  std::string name;
  std::string source;    // "freedoom2:MAPxx" or mapgen arguments
  bool forceExtended;
  std::vector<std::string> expect;  // texts the build must print
  std::string absent;                // text the build must not print, or empty
};

std::ostream& operator<<(std::ostream& os, const EngineCase& c) { return os << c.name; }

class Engine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(Engine, PlaysTheDemoAndRendersLikeZdbsp) {
  const EngineCase& c = GetParam();
  const auto engine = Program("dsda-doom"), zdbsp = Program("zdbsp");
  const auto iwad = FreedoomWad("freedoom2.wad");
  if (!engine || !zdbsp || !iwad) {
    TARVEN_SKIP_OR_FAIL("dsda-doom, zdbsp and freedoom2.wad are needed (apt-get install dsda-doom zdbsp freedoom)");
  }
  ScratchDir dir;
  int map = 1;
  if (c.source.starts_with("freedoom2:")) {
    const std::string marker = c.source.substr(10);
    map = std::stoi(marker.substr(3));
    WriteFileBytes(dir / "in.wad", OneMapWad(ReadFileBytes(*iwad), marker));
  } else {
    const std::string command = MapgenBinary() + " " + c.source + " " + Quote(dir / "in.wad") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  {
    Console console(nullptr, true);
    BuildOptions options;
    options.forceExtended = c.forceExtended;
    WadInput input;
    input.name = "in.wad";
    input.file = ReadFileBytes(dir / "in.wad");
    BuildState state(console, input, options);
    const std::vector<uint8_t> ours = ParseAndBuild(input, state);
    ASSERT_EQ(CheckBuiltWad(ours), std::vector<std::string>{});
    for (const std::string& e : c.expect) EXPECT_NE(console.captured().find(e), std::string::npos) << e;
    if (!c.absent.empty()) {
      EXPECT_EQ(console.captured().find(c.absent), std::string::npos) << c.absent;
    }
    WriteFileBytes(dir / "ours.wad", ours);
  }
  const RunResult peer =
      RunWithErrors(Quote(*zdbsp) + " -R -q -t -o " + Quote(dir / "theirs.wad") + " " + Quote(dir / "in.wad"));
  ASSERT_EQ(peer.status, 0) << peer.output;

  const Demo demo = WalkDemo(map);
  const Played ours = Play(*engine, *iwad, dir / "ours.wad", demo, dir / "play-ours");
  const Played theirs = Play(*engine, *iwad, dir / "theirs.wad", demo, dir / "play-theirs");
  EXPECT_EQ(RunProblems(theirs, demo), std::vector<std::string>{}) << "zdbsp's build";
  EXPECT_EQ(RunProblems(ours, demo), std::vector<std::string>{}) << "tarven's build";
  // Two sound trees differ only along a few seams.
  EXPECT_LE(WorstStill(ours, theirs), kSeamShare);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, Engine,
    ::testing::Values(
        EngineCase{"freedoom2_MAP01", "freedoom2:MAP01", false, {}, "Extended"},
        EngineCase{"freedoom2_MAP11", "freedoom2:MAP11", false, {}, "Extended"},
        EngineCase{"freedoom2_MAP20", "freedoom2:MAP20", false, {}, "Extended"},
        EngineCase{"first_seg_past_65535", "--linedefs 45000", false,
                   {"past the first-seg field", "Blockmap left empty"}, ""},
        EngineCase{"nodes_past_32767", "--linedefs 50000 --room-scale 2 --pillars 4", false,
                   {"nodes, past the 32768"}, ""},
        EngineCase{"vertices_past_65535", "--linedefs 63500 --room-scale 6 --pillars 8 --jitter 3", false,
                   {"vertices with the cuts"}, ""},
        EngineCase{"shared_blockmap_lists", "--linedefs 8000 --room-scale 8", false, {"Blockmap lists shared"},
                   "Extended"},
        EngineCase{"shared_lists_extended_nodes", "--linedefs 8000 --room-scale 8 --seed 3", true,
                   {"Extended nodes (XNOD), as asked", "Blockmap lists shared"}, ""}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarven::testing
