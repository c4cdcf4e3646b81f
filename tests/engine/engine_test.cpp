// Built maps in a real engine: dsda-doom plays a generated demo on each to
// its end, and the frames it renders from fixed spots match those of the
// same map built by zdbsp but for a few seams. Freedoom maps (classic
// output) and generated maps past the classic limits (extended nodes,
// shared blockmap lists, an empty blockmap).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>


#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> Program(const std::string& name) {
  for (const char* dir : {"/usr/games", "/usr/bin", "/usr/local/games", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (fs::exists(p)) return p;
  }
  return std::nullopt;
}

std::string Quote(const fs::path& p) { return ShellQuoted(p.string()); }

// The command with its standard error in the output too.
RunResult RunWithErrors(const std::string& command) { return RunShell(command + " 2>&1"); }

// A demo in the Doom 1.9 lump format, movement only, no monsters: a few
// still frames at the start while the player turns on the spot, then a
// walk with turns and strafes, stopping for a frame after each leg. The
// frames to compare are the still ones.
struct Demo {
  std::vector<uint8_t> bytes;
  std::vector<int> stills;  // tic numbers whose frame is compared
  int tics = 0;
};

Demo MakeDemo(int map) {
  Demo d;
  d.bytes = {109, 2, 1, static_cast<uint8_t>(map), 0, 0, 0, 1, 0, 1, 0, 0, 0};
  auto tic = [&](int forward, int side, int turn) {
    d.bytes.push_back(static_cast<uint8_t>(static_cast<int8_t>(forward)));
    d.bytes.push_back(static_cast<uint8_t>(static_cast<int8_t>(side)));
    d.bytes.push_back(static_cast<uint8_t>(turn));  // high byte of the turn: 64 is a quarter
    d.bytes.push_back(0);
    ++d.tics;
  };
  auto still = [&] {
    d.stills.push_back(d.tics);
    tic(0, 0, 0);
  };
  for (int k = 0; k < 3; ++k) tic(0, 0, 0);
  still();
  for (int quarter = 0; quarter < 3; ++quarter) {
    tic(0, 0, 64);
    still();
  }
  tic(0, 0, 64);  // facing the way the player started
  struct Leg {
    int tics, forward, side, turn;
  };
  for (const Leg& leg : {Leg{30, 25, 0, 0}, Leg{20, 25, 0, 3}, Leg{25, 0, 24, 0}, Leg{30, -25, 0, 253},
                         Leg{20, 50, 0, 0}}) {
    for (int t = 0; t < leg.tics; ++t) tic(leg.forward, leg.side, leg.turn);
    still();
  }
  d.bytes.push_back(0x80);
  return d;
}

struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// The settings the runs need; the engine fills in the rest. Frames go to
// a script that keeps the still ones.
void WriteEngineConfig(const fs::path& dir, const Demo& demo) {
  std::ofstream script(dir / "keep-frames.sh");
  script << "#!/bin/sh\n"
            "size=$(($1 * $2 * 3)); echo \"$1 $2\" > size.txt; next=0\n"
            "for k in";
  for (int k : demo.stills) script << ' ' << k;
  script << "; do\n"
            "  [ $k -gt $next ] && dd bs=$size count=$((k - next)) iflag=fullblock of=/dev/null 2>/dev/null\n"
            "  dd bs=$size count=1 iflag=fullblock of=frame-$k.rgb 2>/dev/null; next=$((k + 1))\n"
            "done\n"
            "cat > /dev/null\n";
  script.close();
  std::ofstream cfg(dir / "engine.cfg");
  cfg << "cap_videocommand \"sh keep-frames.sh %w %h\"\n"
         "cap_soundcommand \"cat > /dev/null\"\n"
         "cap_muxcommand \"true\"\n"
         "cap_remove_tempfiles 0\n"
         "cap_fps 35\n"
         "cap_wipescreen 0\n"
         "render_wipescreen 0\n"
         "uncapped_framerate 0\n"
         "hudadd_demoprogressbar 0\n";
}

struct Played {
  RunResult run;
  std::vector<Frame> stills;
};

// Plays the demo on `pwad` in a directory of its own; the frames of the still tics.
Played Play(const fs::path& engine, const fs::path& iwad, const fs::path& pwad, const Demo& demo, const fs::path& dir) {
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  WriteEngineConfig(dir, demo);
  WriteFileBytes(dir / "demo.lmp", demo.bytes);
  Played p;
  p.run = RunWithErrors("cd " + Quote(dir) + " && HOME=" + Quote(dir / "home") + " XDG_RUNTIME_DIR=" + Quote(dir / "run") +
                   " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 " + Quote(engine) +
                   " -config engine.cfg -iwad " + Quote(iwad) + " -file " + Quote(pwad) +
                   " -nosound -nomusic -nomonsters -timedemo demo.lmp -viddump video.mkv");
  std::ifstream size(dir / "size.txt");
  int w = 0, h = 0;
  size >> w >> h;
  for (int k : demo.stills) {
    Frame f{w, h, ReadFileBytes(dir / ("frame-" + std::to_string(k) + ".rgb"))};
    p.stills.push_back(std::move(f));
  }
  return p;
}

// The share of 8x8 blocks in which more than a quarter of the pixels
// differ. Two sound trees cut walls at different points, so a texture may
// start a texel over or a column round the other way: that changes single
// pixels along seams, never most of a block. A missing wall, a wrong
// sector or a hole in the view does.
double DifferingBlocks(const Frame& a, const Frame& b) {
  int differ = 0, blocks = 0;
  for (int by = 0; by + 8 <= a.height; by += 8) {
    for (int bx = 0; bx + 8 <= a.width; bx += 8) {
      ++blocks;
      int pixels = 0;
      for (int y = by; y < by + 8; ++y) {
        for (int x = bx; x < bx + 8; ++x) {
          const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 3;
          if (!std::equal(a.rgb.begin() + at, a.rgb.begin() + at + 3, b.rgb.begin() + at)) ++pixels;
        }
      }
      if (pixels > 16) ++differ;
    }
  }
  return blocks == 0 ? 1.0 : static_cast<double>(differ) / blocks;
}

size_t Colours(const Frame& f) {
  std::set<uint32_t> seen;
  for (size_t i = 0; i + 2 < f.rgb.size(); i += 3 * 97) seen.insert(f.rgb[i] | f.rgb[i + 1] << 8 | f.rgb[i + 2] << 16);
  return seen.size();
}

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

  const Demo demo = MakeDemo(map);
  const Played ours = Play(*engine, *iwad, dir / "ours.wad", demo, dir / "play-ours");
  const Played theirs = Play(*engine, *iwad, dir / "theirs.wad", demo, dir / "play-theirs");
  for (const Played* p : {&ours, &theirs}) {
    const bool isOurs = p == &ours;
    SCOPED_TRACE(isOurs ? "tarven's build" : "zdbsp's build");
    EXPECT_EQ(p->run.status, 0) << p->run.output;
    EXPECT_NE(p->run.output.find("Timed " + std::to_string(demo.tics) + " gametics"), std::string::npos)
        << "the demo did not play to its end:\n" << p->run.output;
    std::string lower = p->run.output;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(lower.find("error"), std::string::npos) << p->run.output;
    EXPECT_EQ(lower.find("crash"), std::string::npos) << p->run.output;
  }
  ASSERT_EQ(ours.stills.size(), theirs.stills.size());
  for (size_t k = 0; k < ours.stills.size(); ++k) {
    SCOPED_TRACE("frame of tic " + std::to_string(demo.stills[k]));
    const Frame& a = ours.stills[k];
    const Frame& b = theirs.stills[k];
    ASSERT_GT(a.width, 0);
    ASSERT_EQ(a.rgb.size(), static_cast<size_t>(a.width) * a.height * 3) << "frame missing";
    ASSERT_EQ(b.rgb.size(), a.rgb.size()) << "frame missing";
    EXPECT_GT(Colours(a), 8u) << "the frame shows no scene";
    // Two sound trees differ only along a few seams.
    EXPECT_LE(DifferingBlocks(a, b), 0.03);
  }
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
