// The map generator used for the sample map and the benchmarks: the same
// seed gives the same bytes, and what it makes builds into a sound map.
#include <gtest/gtest.h>

#include <string>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"

namespace tarven::testing {
namespace {

// Runs the generator binary through the shell, reads back the WAD it wrote to a scratch directory,
// and either compares the bytes or builds the map in this process. CheckBuiltWad returns a list of
// strings, so comparing it with an empty list prints each complaint when a build is unsound. The
// generator must have finished before its file is read, hence the check of the exit status first.
std::vector<uint8_t> Generate(const ScratchDir& dir, int linedefs, int seed, const std::string& name) {
  const std::string command = MapgenBinary() + " --linedefs " + std::to_string(linedefs) + " --seed " +
                              std::to_string(seed) + " " + (dir / name).string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFileBytes(dir / name);
}

TEST(Mapgen, SameSeedSameBytesAndASoundBuild) {
  ScratchDir dir;
  for (const auto& [linedefs, seed] : {std::pair{25, 1}, std::pair{600, 2}, std::pair{3000, 3}}) {
    const std::vector<uint8_t> first = Generate(dir, linedefs, seed, "a.wad");
    EXPECT_EQ(first, Generate(dir, linedefs, seed, "b.wad")) << linedefs << " linedefs, seed " << seed;
    // Adding 100 gives seeds 101 to 103, which none of the other runs here use.
    EXPECT_NE(first, Generate(dir, linedefs, seed + 100, "c.wad")) << "another seed, another map";
    Console console(nullptr, true);
    WadInput input;
    input.name = "a.wad";
    input.file = first;
    BuildState state(console, input);
    EXPECT_EQ(CheckBuiltWad(ParseAndBuild(input, state)), std::vector<std::string>{}) << linedefs << " linedefs";
  }
}

// Maps past each classic limit, every reference of the map itself within
// 16 bits: they build whole, soundly, and say what they needed.
TEST(Mapgen, MapsPastTheClassicLimitsBuildSound) {
  struct Case {
    const char* args;
    const char* says;
  };
  // The expected text proves that a case really passes its limit; a sound build alone would not.
  // The exact figures, such as 38376 nodes, depend on the generator's output without a --seed and
  // on the builder's choices, so a change to either can move them.
  const Case cases[] = {
      {"--linedefs 45000", "starts at seg 65537, past the first-seg field"},
      {"--linedefs 50000 --room-scale 2 --pillars 4", "38376 nodes, past the 32768"},
      {"--linedefs 63500 --room-scale 6 --pillars 8 --jitter 3", "66073 vertices with the cuts, past the 65536"},
      {"--linedefs 8000 --room-scale 8", "Blockmap lists shared"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string command = MapgenBinary() + " " + c.args + " " + (dir / "big.wad").string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Console console(nullptr, true);
    WadInput input;
    input.name = "big.wad";
    input.file = ReadFileBytes(dir / "big.wad");
    BuildState state(console, input);
    EXPECT_EQ(CheckBuiltWad(ParseAndBuild(input, state)), std::vector<std::string>{});
    EXPECT_NE(console.captured().find(c.says), std::string::npos) << console.captured().substr(console.captured().size() - 400);
  }
}

TEST(Mapgen, TheCommittedSampleIsWhatTheGeneratorMakes) {
  ScratchDir dir;
  const std::filesystem::path sample = std::filesystem::path(TARVEN_SOURCE_DIR) / "samples" / "sample.wad";
  // A change to the generator's output for 200 linedefs and seed 1 fails here until
  // samples/sample.wad is generated again with those arguments.
  EXPECT_EQ(Generate(dir, 200, 1, "sample.wad"), ReadFileBytes(sample));
}

}  // namespace
}  // namespace tarven::testing
