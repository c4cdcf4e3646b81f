// A built REJECT in a real engine: Debian's dsda-doom, at the vanilla
// compatibility level the demo's 1.9 format selects, plays a demo with
// monsters on a Freedoom map built with the zero REJECT and with
// `--reject build`. A sound REJECT only answers "cannot see" where the
// engine's own sight check would, so monsters wake, aim and fire on the
// same tics and every kept frame is the same, pixel for pixel. A REJECT
// with every bit set blinds the monsters and must change the frames: that
// shows the engine reads the table and the frames tell.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_play.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The first kept tic whose frames differ, or -1 when every one is the same.
int FirstDifferentTic(const Played& a, const Played& b, const Demo& demo) {
  for (size_t k = 0; k < demo.stills.size(); ++k) {
    if (k >= a.stills.size() || k >= b.stills.size() || a.stills[k].rgb != b.stills[k].rgb) return demo.stills[k];
  }
  return -1;
}

size_t SetBits(const std::vector<uint8_t>& bytes) {
  size_t n = 0;
  for (uint8_t b : bytes) n += static_cast<size_t>(__builtin_popcount(b));
  return n;
}

class RejectEngine : public ::testing::TestWithParam<std::string> {};

TEST_P(RejectEngine, SoundRejectKeepsEveryFrameWrongOneDoesNot) {
  const std::string marker = GetParam();
  const auto engine = Program("dsda-doom");
  const auto iwad = FreedoomWad("freedoom2.wad");
  if (!engine || !iwad) TARVEN_SKIP_OR_FAIL("dsda-doom and freedoom2.wad are needed (apt-get install dsda-doom freedoom)");
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", OneMapWad(ReadFileBytes(*iwad), marker));

  const RunResult zero = RunTarvenIn(dir.path(), {"in.wad", "zero.wad"});
  ASSERT_EQ(zero.status, 0) << zero.output;
  const RunResult built = RunTarvenIn(dir.path(), {"--reject", "build", "in.wad", "built.wad"});
  if (RefusedAsUnknownOption(built)) TARVEN_SKIP_OR_FAIL("this tarven does not build REJECT: " << built.output);
  ASSERT_EQ(built.status, 0) << "tarven --reject build failed:\n" << built.output;
  const std::vector<uint8_t> zeroWad = ReadFileBytes(dir / "zero.wad");
  const std::vector<uint8_t> builtWad = ReadFileBytes(dir / "built.wad");
  const std::vector<uint8_t> rejectBuilt = LumpOf(builtWad, "REJECT");
  const size_t sectors = LumpOf(zeroWad, "SECTORS").size() / 26;
  ASSERT_EQ(rejectBuilt.size(), (sectors * sectors + 7) / 8);
  // Only REJECT may differ between the two runs, or the frames prove nothing.
  ASSERT_EQ(WithLump(builtWad, "REJECT", LumpOf(zeroWad, "REJECT")), zeroWad);
  EXPECT_GT(SetBits(rejectBuilt), 0u) << "the built REJECT marks no pair: the runs cannot tell it from zero";

  const std::vector<uint8_t> everyBit(LumpOf(zeroWad, "REJECT").size(), 0xFF);
  WriteFileBytes(dir / "blind.wad", WithLump(zeroWad, "REJECT", everyBit));

  const Demo demo = FightDemo(std::stoi(marker.substr(3)));
  PlaySettings settings;
  settings.monsters = true;
  const Played withZero = Play(*engine, *iwad, dir / "zero.wad", demo, dir / "play-zero", settings);
  const Played withBuilt = Play(*engine, *iwad, dir / "built.wad", demo, dir / "play-built", settings);
  const Played blind = Play(*engine, *iwad, dir / "blind.wad", demo, dir / "play-blind", settings);
  EXPECT_EQ(RunProblems(withZero, demo), std::vector<std::string>{}) << "zero REJECT";
  EXPECT_EQ(RunProblems(withBuilt, demo), std::vector<std::string>{}) << "built REJECT";
  EXPECT_EQ(RunProblems(blind, demo), std::vector<std::string>{}) << "REJECT with every bit set";
  EXPECT_EQ(FirstDifferentTic(withZero, withBuilt, demo), -1)
      << "the built REJECT changed what the monsters see: it marks a pair that can see each other";
  EXPECT_NE(FirstDifferentTic(withZero, blind, demo), -1)
      << "blinded monsters played as before: the demo shows no sight check";
}

INSTANTIATE_TEST_SUITE_P(Maps, RejectEngine, ::testing::Values("MAP01", "MAP11", "MAP20"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return "freedoom2_" + info.param;
                         });

}  // namespace
}  // namespace tarven::testing
