/*
 * Runs the program end to end on a single square room in a scratch folder, then checks its exit
 * status, its node count message and the WAD it wrote.
 */
#include <gtest/gtest.h>

#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"

namespace tarven::testing {
namespace {

TEST(Smoke, BuildsOneSquareRoom) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeMapWad(map));
  const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "out.wad"});
  EXPECT_EQ(r.status, 0) << r.output;
  // Even a convex room is expected to get one node, with two subsectors.
  EXPECT_NE(r.output.find("1 NODES created, with 2 SSECTORS.\n"), std::string::npos) << r.output;
  EXPECT_EQ(CheckBuiltWad(ReadFileBytes(dir / "out.wad")), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarven::testing
