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
    EXPECT_NE(first, Generate(dir, linedefs, seed + 100, "c.wad")) << "another seed, another map";
    Console console(nullptr, true);
    WadInput input;
    input.name = "a.wad";
    input.file = first;
    BuildState state(console, input);
    EXPECT_EQ(CheckBuiltWad(ParseAndBuild(input, state)), std::vector<std::string>{}) << linedefs << " linedefs";
  }
}

TEST(Mapgen, TheCommittedSampleIsWhatTheGeneratorMakes) {
  ScratchDir dir;
  const std::filesystem::path sample = std::filesystem::path(TARVEN_SOURCE_DIR) / "samples" / "sample.wad";
  EXPECT_EQ(Generate(dir, 200, 1, "sample.wad"), ReadFileBytes(sample));
}

}  // namespace
}  // namespace tarven::testing
