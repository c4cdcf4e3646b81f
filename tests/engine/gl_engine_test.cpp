// GL nodes in a real GL engine: the current dsda-doom (built by
// scripts/build-engine.sh) plays a demo on maps built with `tarven -g`, in
// its software renderer and in its OpenGL renderer under Xvfb, and the
// frames from fixed spots match those of zdbsp's GL build of the same map
// but for seams. The same build with the root's children swapped in its GL
// nodes must not match: that shows the engine draws from the GL nodes,
// not from the extended nodes beside them. UDMF builds draw as the -g
// builds of their Doom-format twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine_play.h"
#include "engine/gl_nodes.h"
#include "support/test_paths.h"
#include "tools/map_convert.h"
#include "support/wad_maps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

struct GlCase {
  std::string name;
  std::string source;               // "freedoom2:MAPxx" or tarven-mapgen arguments
  std::vector<std::string> tarven;  // the options of our build
  std::string glNodes;              // the GL nodes format it must write
};

enum class Renderer { kSoftware, kOpenGl };

std::string RendererName(Renderer r) { return r == Renderer::kOpenGl ? "opengl" : "software"; }
std::ostream& operator<<(std::ostream& os, const GlCase& c) { return os << c.name; }
std::ostream& operator<<(std::ostream& os, Renderer r) { return os << RendererName(r); }

class GlEngine : public ::testing::TestWithParam<std::tuple<GlCase, Renderer>> {};

// What an engine run needs: the engine, freedoom2.wad, zdbsp where the
// frames are compared with its build, and a virtual display for the OpenGL
// renderer. `missing` says what is not there (empty when all is).
struct EngineRig {
  std::optional<fs::path> engineDir, iwad, zdbsp;
  PlaySettings settings;
  std::optional<VirtualDisplay> display;
  std::string missing;
};

void SetUpRig(Renderer renderer, bool withZdbsp, EngineRig& rig) {
  rig.engineDir = BuiltEngineDir();
  rig.iwad = FreedoomWad("freedoom2.wad");
  if (withZdbsp) rig.zdbsp = Program("zdbsp");
  if (!rig.engineDir || !rig.iwad || (withZdbsp && !rig.zdbsp)) {
    rig.missing = std::string("the dsda-doom of scripts/build-engine.sh (or TARVEN_ENGINE_DIR), ") +
                  (withZdbsp ? "zdbsp " : "") +
                  "and freedoom2.wad are needed (scripts/install-deps.sh, then scripts/build-engine.sh)";
    return;
  }
  if (renderer != Renderer::kOpenGl) return;
  rig.display.emplace();
  if (!rig.display->running()) {
    rig.missing = rig.display->error();
    return;
  }
  rig.settings.glDisplay = rig.display->name();
}

std::string MapAndRendererName(const ::testing::TestParamInfo<std::tuple<std::string, Renderer>>& info) {
  return "freedoom2_" + std::get<0>(info.param) + "_" + RendererName(std::get<1>(info.param));
}

// The map of `source` as in.wad in `dir`; its number for the demo.
int WriteInput(const fs::path& iwad, const std::string& source, const fs::path& dir) {
  if (source.starts_with("freedoom2:")) {
    const std::string marker = source.substr(10);
    WriteFileBytes(dir / "in.wad", OneMapWad(ReadFileBytes(iwad), marker));
    return std::stoi(marker.substr(3));
  }
  const std::string command = MapgenBinary() + " " + source + " " + Quote(dir / "in.wad") + " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return 1;
}

TEST_P(GlEngine, RendersLikeZdbspAndFromTheGlNodes) {
  const auto& [c, renderer] = GetParam();
  EngineRig rig;
  SetUpRig(renderer, true, rig);
  if (!rig.missing.empty()) TARVEN_SKIP_OR_FAIL(rig.missing);
  const auto& [engineDir, iwad, zdbsp, settings, display, missing] = rig;
  ScratchDir dir;
  const int map = WriteInput(*iwad, c.source, dir.path());
  ASSERT_FALSE(HasFailure());

  std::vector<std::string> args = c.tarven;
  args.insert(args.end(), {"in.wad", "ours.wad"});
  const RunResult ours = RunTarvenIn(dir.path(), args);
  if (RefusedAsUnknownOption(ours)) TARVEN_SKIP_OR_FAIL("this tarven does not build GL nodes: " << ours.output);
  ASSERT_EQ(ours.status, 0) << "tarven's GL build failed:\n" << ours.output;
  const std::vector<uint8_t> oursWad = ReadFileBytes(dir / "ours.wad");
  EXPECT_EQ(GlNodesMagic(oursWad), c.glNodes);
  std::vector<uint8_t> damaged;
  ASSERT_NO_THROW(damaged = SwapGlRootChildren(oursWad)) << "tarven's build holds no readable GL nodes";
  WriteFileBytes(dir / "damaged.wad", damaged);

  const RunResult peer =
      RunWithErrors(Quote(*zdbsp) + " -g -X -R -q -t -o " + Quote(dir / "theirs.wad") + " " + Quote(dir / "in.wad"));
  ASSERT_EQ(peer.status, 0) << peer.output;

  const fs::path engine = *engineDir / "dsda-doom";
  const Demo demo = WalkDemo(map);
  const Played theirs = Play(engine, *iwad, dir / "theirs.wad", demo, dir / "play-theirs", settings);
  const Played played = Play(engine, *iwad, dir / "ours.wad", demo, dir / "play-ours", settings);
  EXPECT_EQ(RunProblems(theirs, demo), std::vector<std::string>{}) << "zdbsp's build";
  EXPECT_EQ(RunProblems(played, demo), std::vector<std::string>{}) << "tarven's build";
  if (renderer == Renderer::kOpenGl) {
    // The OpenGL renderer lights and filters otherwise: were its frames the
    // software renderer's, the runs above did not test it.
    const Played software = Play(engine, *iwad, dir / "theirs.wad", demo, dir / "play-software");
    EXPECT_GT(WorstStill(theirs, software), kSeamShare) << "the OpenGL run drew the software renderer's frames";
  }
  // Two sound trees differ only along a few seams.
  EXPECT_LE(WorstStill(played, theirs), kSeamShare);

  // Located on the wrong side of the first partition, the player stands in
  // another sector and the views fall apart (or the engine gives up).
  const Played wrong = Play(engine, *iwad, dir / "damaged.wad", demo, dir / "play-damaged", settings);
  const bool wrongPlays = RunProblems(wrong, demo).empty();
  EXPECT_TRUE(!wrongPlays || WorstStill(wrong, theirs) > kSeamShare)
      << "the engine drew the map with damaged GL nodes as before: it does not render from them";
}

// UDMF maps in the same engine: the UDMF build of a Freedoom map (its
// ZNODES the only nodes it has) plays and draws as the -g build of its
// Doom-format twin, in both renderers, and not so with damaged ZNODES.
class UdmfEngine : public ::testing::TestWithParam<std::tuple<std::string, Renderer>> {};

TEST_P(UdmfEngine, RendersLikeTheDoomTwinsGlBuild) {
  const auto& [marker, renderer] = GetParam();
  EngineRig rig;
  SetUpRig(renderer, false, rig);
  if (!rig.missing.empty()) TARVEN_SKIP_OR_FAIL(rig.missing);
  const auto& [engineDir, iwad, zdbsp, settings, display, missing] = rig;
  ScratchDir dir;
  const std::vector<uint8_t> doom = OneMapWad(ReadFileBytes(*iwad), marker);
  WriteFileBytes(dir / "doom.wad", doom);
  WriteFileBytes(dir / "udmf.wad", convert::ConvertWad(doom, {convert::Target::kUdmf, 0}));
  const RunResult gl = RunTarvenIn(dir.path(), {"-q", "-g", "doom.wad", "gl.wad"});
  ASSERT_EQ(gl.status, 0) << gl.output;
  const RunResult udmf = RunTarvenIn(dir.path(), {"-q", "udmf.wad", "ours.wad"});
  ASSERT_EQ(udmf.status, 0) << udmf.output;
  EXPECT_EQ(LumpOf(ReadFileBytes(dir / "ours.wad"), "ZNODES"), LumpOf(ReadFileBytes(dir / "gl.wad"), "SSECTORS"));

  const fs::path engine = *engineDir / "dsda-doom";
  const Demo demo = WalkDemo(std::stoi(marker.substr(3)));
  const Played twin = Play(engine, *iwad, dir / "gl.wad", demo, dir / "play-twin", settings);
  const Played played = Play(engine, *iwad, dir / "ours.wad", demo, dir / "play-udmf", settings);
  EXPECT_EQ(RunProblems(twin, demo), std::vector<std::string>{}) << "the Doom-format -g build";
  EXPECT_EQ(RunProblems(played, demo), std::vector<std::string>{}) << "the UDMF build";
  EXPECT_LE(WorstStill(played, twin), kSeamShare);
  // Its ZNODES with the root's children swapped: the engine draws from them.
  const std::vector<uint8_t> glWad = ReadFileBytes(dir / "gl.wad");
  WriteFileBytes(dir / "damaged.wad",
                 WithLump(ReadFileBytes(dir / "ours.wad"), "ZNODES", LumpOf(SwapGlRootChildren(glWad), "SSECTORS")));
  const Played wrong = Play(engine, *iwad, dir / "damaged.wad", demo, dir / "play-damaged", settings);
  EXPECT_TRUE(!RunProblems(wrong, demo).empty() || WorstStill(wrong, twin) > kSeamShare)
      << "the engine drew the UDMF map with damaged ZNODES as before: it does not render from them";
}

INSTANTIATE_TEST_SUITE_P(Maps, UdmfEngine,
                         ::testing::Combine(::testing::Values("MAP01", "MAP11", "MAP20"),
                                            ::testing::Values(Renderer::kSoftware, Renderer::kOpenGl)),
                         MapAndRendererName);

// A UDMF map with fractional vertices (every second one moved by (+0.5,
// +0.25)) in the same engine: our build (the 16.16 tree, XGL3) plays the
// demo and draws as zdbsp's build of the same map, in both renderers.
class FractionalUdmfEngine : public ::testing::TestWithParam<std::tuple<std::string, Renderer>> {};

TEST_P(FractionalUdmfEngine, RendersLikeZdbspsBuild) {
  const auto& [marker, renderer] = GetParam();
  EngineRig rig;
  SetUpRig(renderer, true, rig);
  if (!rig.missing.empty()) TARVEN_SKIP_OR_FAIL(rig.missing);
  const auto& [engineDir, iwad, zdbsp, settings, display, missing] = rig;
  ScratchDir dir;
  const std::vector<uint8_t> doom = OneMapWad(ReadFileBytes(*iwad), marker);
  WriteFileBytes(dir / "frac.wad", convert::ConvertWad(doom, {convert::Target::kUdmf, 2}));
  const RunResult ours = RunTarvenIn(dir.path(), {"-q", "frac.wad", "ours.wad"});
  ASSERT_EQ(ours.status, 0) << ours.output;
  const std::vector<uint8_t> znodes = LumpOf(ReadFileBytes(dir / "ours.wad"), "ZNODES");
  EXPECT_EQ(std::string(znodes.begin(), znodes.begin() + std::min<size_t>(4, znodes.size())), "XGL3");
  const RunResult peer = RunWithErrors(Quote(*zdbsp) + " -X -o " + Quote(dir / "peer.wad") + " " + Quote(dir / "frac.wad"));
  ASSERT_EQ(peer.status, 0) << peer.output;

  const fs::path engine = *engineDir / "dsda-doom";
  const Demo demo = WalkDemo(std::stoi(marker.substr(3)));
  const Played theirs = Play(engine, *iwad, dir / "peer.wad", demo, dir / "play-peer", settings);
  const Played played = Play(engine, *iwad, dir / "ours.wad", demo, dir / "play-ours", settings);
  EXPECT_EQ(RunProblems(theirs, demo), std::vector<std::string>{}) << "zdbsp's build";
  EXPECT_EQ(RunProblems(played, demo), std::vector<std::string>{}) << "our build";
  EXPECT_LE(WorstStill(played, theirs), kSeamShare);
}

INSTANTIATE_TEST_SUITE_P(Maps, FractionalUdmfEngine,
                         ::testing::Combine(::testing::Values("MAP01"),
                                            ::testing::Values(Renderer::kSoftware, Renderer::kOpenGl)),
                         MapAndRendererName);

// The damage the engine test relies on, checked on zdbsp's GL builds (plain
// and compressed) without an engine: only the root's two child numbers
// change, swapped, and the compressed form carries the same damage.
TEST(GlNodesDamage, SwapsTheRootChildrenAndNothingElse) {
  const auto zdbsp = Program("zdbsp");
  const auto iwad = FreedoomWad("freedoom2.wad");
  if (!zdbsp || !iwad) TARVEN_SKIP_OR_FAIL("zdbsp and freedoom2.wad are needed (apt-get install zdbsp freedoom)");
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", OneMapWad(ReadFileBytes(*iwad), "MAP01"));
  for (const char* flags : {"-g -X", "-g -X -z"}) {
    const RunResult run = RunWithErrors(Quote(*zdbsp) + " " + flags + " -R -q -t -o " + Quote(dir / "gl.wad") + " " +
                                        Quote(dir / "in.wad"));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<uint8_t> wad = ReadFileBytes(dir / "gl.wad");
    const std::vector<uint8_t> damaged = SwapGlRootChildren(wad);
    EXPECT_EQ(GlNodesMagic(damaged), GlNodesMagic(wad));
    const std::vector<uint8_t> before = GlNodesBody(LumpOf(wad, "SSECTORS"));
    const std::vector<uint8_t> after = GlNodesBody(LumpOf(damaged, "SSECTORS"));
    ASSERT_EQ(after.size(), before.size()) << flags;
    const GlNodesLayout layout = ParseGlNodes(before);
    const size_t children = layout.nodesAt + (layout.nodes - 1) * 32 + 24;
    std::vector<size_t> changed;
    for (size_t k = 0; k < before.size(); ++k) {
      if (before[k] != after[k]) changed.push_back(k);
    }
    EXPECT_FALSE(changed.empty()) << flags;
    for (size_t k : changed) EXPECT_TRUE(k >= children && k < children + 8) << flags << ": byte " << k;
    EXPECT_TRUE(std::equal(before.begin() + children, before.begin() + children + 4, after.begin() + children + 4))
        << flags;
    EXPECT_EQ(WithLump(damaged, "SSECTORS", LumpOf(wad, "SSECTORS")), wad) << "another lump changed";
  }
  // Cut short, the lump is refused rather than read past its end.
  std::vector<uint8_t> body = GlNodesBody(LumpOf(ReadFileBytes(dir / "gl.wad"), "SSECTORS"));
  body.pop_back();
  EXPECT_THROW(ParseGlNodes(body), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, GlEngine,
    ::testing::Combine(::testing::Values(GlCase{"freedoom2_MAP01", "freedoom2:MAP01", {"-g"}, "XGLN"},
                                         GlCase{"freedoom2_MAP11", "freedoom2:MAP11", {"-g"}, "XGLN"},
                                         GlCase{"freedoom2_MAP20", "freedoom2:MAP20", {"-g"}, "XGLN"},
                                         GlCase{"first_seg_past_65535", "--linedefs 45000", {"-g"}, "XGLN"},
                                         GlCase{"freedoom2_MAP01_compressed", "freedoom2:MAP01", {"-g", "-z"}, "ZGLN"}),
                       ::testing::Values(Renderer::kSoftware, Renderer::kOpenGl)),
    [](const ::testing::TestParamInfo<std::tuple<GlCase, Renderer>>& info) {
      return std::get<0>(info.param).name + "_" + RendererName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace tarven::testing
