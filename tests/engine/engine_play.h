// Playing built maps in a real engine: demos written for the purpose, the
// frames the engine renders at chosen tics, and how two frames compare.
// Shared by the engine test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace tarven::testing {

// An installed program in the usual places, or nullopt.
std::optional<std::filesystem::path> Program(const std::string& name);

std::string Quote(const std::filesystem::path& p);

// The command with its standard error in the output too.
RunResult RunWithErrors(const std::string& command);

// True when tarven refused the run for an option it does not have (a build
// from before that option): the test skips then, and fails under CI.
bool RefusedAsUnknownOption(const RunResult& run);

// The folder of the current dsda-doom built by scripts/build-engine.sh
// (`dsda-doom` and `dsda-doom.wad`): TARVEN_ENGINE_DIR when set, else the
// script's cache folder for the newest source archive in ../shared/engines/.
std::optional<std::filesystem::path> BuiltEngineDir();

// A demo in the Doom 1.9 lump format and the tics whose frames are kept.
struct Demo {
  std::vector<uint8_t> bytes;
  std::vector<int> stills;  // tic numbers whose frame is compared
  int tics = 0;
};

// Movement only, for -nomonsters: a few still frames at the start while
// the player turns on the spot, then a walk with turns and strafes,
// stopping for a frame after each leg. The frames to compare are the
// still ones.
Demo WalkDemo(int map);

// For a map with monsters: the player walks, turns and fires, so that
// monsters wake, see, chase and shoot, and frames are kept every second.
// What the monsters do depends on what the engine's sight check answers.
Demo FightDemo(int map);

struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

struct PlaySettings {
  bool monsters = false;
  // The OpenGL renderer (-vidmode gl) on this X display (":N"); else the
  // software renderer with no display at all.
  std::optional<std::string> glDisplay;
  std::vector<std::string> extraArgs;
};

struct Played {
  RunResult run;
  bool openGl = false;        // played in the OpenGL renderer
  std::vector<Frame> stills;  // one per demo still, empty where missing
};

// Plays the demo on `pwad` (-timedemo) in a directory of its own and
// keeps the frames of the still tics (also as PPM files under the folder
// TARVEN_ENGINE_FRAMES names, when set, to look at what two builds draw).
Played Play(const std::filesystem::path& engine, const std::filesystem::path& iwad, const std::filesystem::path& pwad,
            const Demo& demo, const std::filesystem::path& dir, const PlaySettings& settings = {});

// What is wrong with a run: not played to its end, an error or a crash
// reported, a frame missing or showing no scene, an OpenGL run that did
// not load Mesa's software renderer. Empty when sound.
std::vector<std::string> RunProblems(const Played& played, const Demo& demo);

// The share of 8x8 blocks in which more than a quarter of the pixels
// differ. Two sound trees cut walls at different points, so a texture may
// start a texel over or a column round the other way: that changes single
// pixels along seams, never most of a block. A missing wall, a wrong
// sector or a hole in the view does.
double DifferingBlocks(const Frame& a, const Frame& b);

// The most any still frame of two sound builds of a map may differ.
inline constexpr double kSeamShare = 0.03;

// The largest DifferingBlocks over the stills of two runs of one demo
// (1 where a frame is missing from either).
double WorstStill(const Played& a, const Played& b);

// Sampled distinct colours: a frame of a scene has many.
size_t Colours(const Frame& f);

// An Xvfb server on a display it picks itself, for the OpenGL renderer;
// stopped when this goes.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool running() const { return pid_ > 0 && !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"
  const std::string& error() const { return error_; }

 private:
  int pid_ = -1;
  std::string name_;
  std::string error_;
};

}  // namespace tarven::testing
