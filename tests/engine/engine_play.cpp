/*
 * Plays a built map in the dsda-doom engine from a scripted demo and judges the frames it draws.
 * WalkDemo and FightDemo write the demo's bytes and note in `stills` the tics whose frames matter.
 * Play lays a config, a frame-keeping script and the demo in a run folder, starts the engine there
 * and loads the kept frames in the order of `stills`. RunProblems then tells whether the run is
 * usable, and WorstStill compares two runs frame by frame. The link between them is the tic
 * number: it names the frame files, so one captured frame must stand for one tic.
 */
#include "engine/engine_play.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>

namespace tarven::testing {

namespace fs = std::filesystem;

std::optional<fs::path> Program(const std::string& name) {
  // The first folder that holds the name wins, and PATH is not consulted.
  for (const char* dir : {"/usr/games", "/usr/bin", "/usr/local/games", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (fs::exists(p)) return p;
  }
  return std::nullopt;
}

std::string Quote(const fs::path& p) { return ShellQuoted(p.string()); }

// In a chain of commands the redirection binds to the last one, which in Play's command line is
// the engine.
RunResult RunWithErrors(const std::string& command) { return RunShell(command + " 2>&1"); }

// The status alone would not do: the program also ends with 2 when the output is named twice.
bool RefusedAsUnknownOption(const RunResult& run) {
  return run.status == 2 && run.output.starts_with("tarven: unknown option");
}

namespace {

bool HasEngine(const fs::path& dir) { return fs::is_regular_file(dir / "dsda-doom") && fs::is_regular_file(dir / "dsda-doom.wad"); }

// The same rule as scripts/build-engine.sh: the newest archive's name under
// the cache root, or under the user's cache where the root was not writable.
std::optional<fs::path> CachedEngineDir() {
  const auto shared = SharedDir();
  if (!shared || !fs::is_directory(*shared / "engines")) return std::nullopt;
  std::string newest;
  for (const auto& entry : fs::directory_iterator(*shared / "engines")) {
    const std::string name = entry.path().filename().string();
    // Folder entries come in no fixed order, so the greatest name is kept; the empty start value
    // sorts before them all.
    if (name.starts_with("dsda-doom-") && name.find(".tar.") != std::string::npos) newest = std::max(newest, name);
  }
  if (newest.empty()) return std::nullopt;
  std::vector<fs::path> roots;
  // A variable that is set but empty counts as unset, here and for the two below.
  if (const char* env = std::getenv("TARVEN_ENGINE_CACHE"); env != nullptr && *env != '\0') {
    roots.emplace_back(env);
  } else {
    roots.emplace_back("/var/cache/tarven/engines");
  }
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
    roots.push_back(fs::path(xdg) / "tarven" / "engines");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    roots.push_back(fs::path(home) / ".cache" / "tarven" / "engines");
  }
  for (const fs::path& root : roots) {
    // The engine's folder bears the archive's full name, ".tar." part included. Where no root has
    // that one, the result is empty; an older engine is not taken instead.
    if (HasEngine(root / newest)) return root / newest;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> BuiltEngineDir() {
  // A folder named here is binding: if it lacks the engine or its WAD, the cache is not searched,
  // so a wrong setting does not quietly test another engine.
  if (const char* env = std::getenv("TARVEN_ENGINE_DIR"); env != nullptr && *env != '\0') {
    if (HasEngine(env)) return fs::path(env);
    return std::nullopt;
  }
  return CachedEngineDir();
}

namespace {

// One tic of a demo: forward and side moves, the high byte of the turn
// (64 is a quarter), buttons (1 fires).
struct TicWriter {
  Demo& d;
  void operator()(int forward, int side, int turn, int buttons = 0) const {
    // Negative moves are stored as two's complement, so -25 becomes the byte 231.
    d.bytes.push_back(static_cast<uint8_t>(static_cast<int8_t>(forward)));
    d.bytes.push_back(static_cast<uint8_t>(static_cast<int8_t>(side)));
    // The turn wraps at 256, so callers write a turn the other way as its complement: 252 is -4.
    d.bytes.push_back(static_cast<uint8_t>(turn));
    d.bytes.push_back(static_cast<uint8_t>(buttons));
    // Must rise once per four bytes written: the still numbers and the "Timed N gametics" check in
    // RunProblems rest on it.
    ++d.tics;
  }
};

// Thirteen bytes. Skill is counted from 0, hence the 2, and the eighth byte means "no monsters",
// hence the inverted flag.
std::vector<uint8_t> DemoHeader(int map, bool monsters) {
  // Version 1.9, skill 3 of 5, episode 1, the map, single player.
  return {109, 2, 1, static_cast<uint8_t>(map), 0, 0, 0, static_cast<uint8_t>(monsters ? 0 : 1), 0, 1, 0, 0, 0};
}

// A few idle tics after the last kept one: the engine may end the demo
// before it hands the frame of the last tic to the capture.
void Trailer(const TicWriter& tic) {
  for (int k = 0; k < 3; ++k) tic(0, 0, 0);
}

}  // namespace

Demo WalkDemo(int map) {
  Demo d;
  d.bytes = DemoHeader(map, false);
  const TicWriter tic{d};
  auto still = [&] {
    // Noted before tic() raises the count, so it is the number of the idle tic written next.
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
  // With tics counted from 0, the stills before these legs are 3, 5, 7 and 9 and the fourth turn
  // is tic 10. The first leg fills 11 to 40, so its still is 41; the others are 62, 88, 119 and
  // 140. Three trailing tics make 144.
  for (const Leg& leg : {Leg{30, 25, 0, 0}, Leg{20, 25, 0, 3}, Leg{25, 0, 24, 0}, Leg{30, -25, 0, 253},
                         Leg{20, 50, 0, 0}}) {
    for (int t = 0; t < leg.tics; ++t) tic(leg.forward, leg.side, leg.turn);
    still();
  }
  Trailer(tic);
  // The end marker of a demo. It is pushed directly, not through tic(), so it does not count as a
  // tic.
  d.bytes.push_back(0x80);
  return d;
}

Demo FightDemo(int map) {
  Demo d;
  d.bytes = DemoHeader(map, true);
  const TicWriter tic{d};
  struct Leg {
    int tics, forward, side, turn, buttons;
  };
  // Shots wake every monster in earshot; the walk brings the player into
  // view of more; waiting lets the awake ones come and fire.
  const Leg legs[] = {{20, 0, 0, 0, 1},  {40, 25, 0, 0, 1},  {32, 0, 0, 4, 1},   {40, 25, 0, 0, 0},
                      {30, 0, 20, 0, 1}, {40, -25, 0, 252, 1}, {60, 0, 0, 0, 0}, {40, 50, 0, 2, 1},
                      {60, 0, 0, 0, 1}};
  for (const Leg& leg : legs) {
    for (int t = 0; t < leg.tics; ++t) tic(leg.forward, leg.side, leg.turn, leg.buttons);
  }
  // One still per second of play at 35 tics a second. The legs add up to 362 tics, giving 35, 70
  // and so on to 350, then 361 for the last one.
  for (int k = 35; k < d.tics; k += 35) d.stills.push_back(k);
  d.stills.push_back(d.tics - 1);
  Trailer(tic);
  d.bytes.push_back(0x80);
  return d;
}

namespace {

// The settings the runs need; the engine fills in the rest. Frames go to
// a script that keeps the still ones.
void WriteEngineConfig(const fs::path& dir, const Demo& demo) {
  std::ofstream script(dir / "keep-frames.sh");
  script << "#!/bin/sh\n"
            "size=$(($1 * $2 * 3)); echo \"$1 $2\" > size.txt; next=0\n"
            "for k in";
  for (int k : demo.stills) script << ' ' << k;
  // The frames arrive as one raw RGB stream that can only be read forwards, so the still numbers
  // must rise without repeats. For stills 3 and 5 the script drops three frames, keeps one, drops
  // one and keeps one. fullblock is needed because a read from a pipe may return part of a frame.
  // The closing cat drains the rest, so that the engine does not write into a closed pipe.
  script << "; do\n"
            "  [ $k -gt $next ] && dd bs=$size count=$((k - next)) iflag=fullblock of=/dev/null 2>/dev/null\n"
            "  dd bs=$size count=1 iflag=fullblock of=frame-$k.rgb 2>/dev/null; next=$((k + 1))\n"
            "done\n"
            "cat > /dev/null\n";
  script.close();
  std::ofstream cfg(dir / "engine.cfg");
  // 35 frames a second without interpolation gives one frame per tic. Captured screen wipes would
  // add frames and shift the numbers after them.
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

// With TARVEN_ENGINE_FRAMES set to a folder, each run's still frames are
// kept there as PPM files (folder named after the run's own), to look at
// what two builds draw differently.
void KeepFrames(const fs::path& dir, const Demo& demo, const Played& p) {
  const char* env = std::getenv("TARVEN_ENGINE_FRAMES");
  if (env == nullptr || *env == '\0') return;
  const fs::path out = fs::path(env) / (dir.parent_path().filename().string() + "-" + dir.filename().string());
  // Errors are swallowed here: failing to keep frames for viewing must not fail the run.
  std::error_code ec;
  fs::create_directories(out, ec);
  for (size_t k = 0; k < p.stills.size(); ++k) {
    const Frame& f = p.stills[k];
    if (f.rgb.empty()) continue;
    std::ofstream ppm(out / ("tic-" + std::to_string(demo.stills[k]) + ".ppm"), std::ios::binary);
    ppm << "P6\n" << f.width << ' ' << f.height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size()));
  }
}

}  // namespace

// `dir` should be fresh, since frames left by an earlier run would be read as this one's. The
// command changes into `dir` first, so the engine and WAD paths should be absolute.
Played Play(const fs::path& engine, const fs::path& iwad, const fs::path& pwad, const Demo& demo, const fs::path& dir,
            const PlaySettings& settings) {
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  WriteEngineConfig(dir, demo);
  WriteFileBytes(dir / "demo.lmp", demo.bytes);
  std::string environment = "HOME=" + Quote(dir / "home") + " XDG_RUNTIME_DIR=" + Quote(dir / "run") +
                            " SDL_AUDIODRIVER=dummy";
  std::string args = " -config engine.cfg -iwad " + Quote(iwad) + " -file " + Quote(pwad) + " -nosound -nomusic";
  if (settings.glDisplay) {
    // Mesa's software OpenGL: the same pixels on every machine. Its loader
    // names the driver it opens, which shows the run drew through OpenGL.
    environment += " DISPLAY=" + ShellQuoted(*settings.glDisplay) + " LIBGL_ALWAYS_SOFTWARE=1 LIBGL_DEBUG=verbose";
    args += " -vidmode gl";
  } else {
    environment += " SDL_VIDEODRIVER=dummy";
  }
  if (!settings.monsters) args += " -nomonsters";
  for (const std::string& a : settings.extraArgs) args += " " + ShellQuoted(a);
  Played p;
  p.openGl = settings.glDisplay.has_value();
  // env drops the inherited DISPLAY before it applies the assignments, so a run without OpenGL
  // cannot reach a real screen. A hung engine is stopped after 120 seconds with status 124, which
  // RunProblems reports.
  p.run = RunWithErrors("cd " + Quote(dir) + " && env -u DISPLAY " + environment + " timeout 120 " + Quote(engine) +
                        args + " -timedemo demo.lmp -viddump video.mkv");
  std::ifstream size(dir / "size.txt");
  int w = 0, h = 0;
  size >> w >> h;
  for (int k : demo.stills) {
    const fs::path file = dir / ("frame-" + std::to_string(k) + ".rgb");
    // A missing file still yields a frame, with no pixels, so that stills[k] keeps matching
    // demo.stills[k].
    Frame f{w, h, fs::exists(file) ? ReadFileBytes(file) : std::vector<uint8_t>{}};
    p.stills.push_back(std::move(f));
  }
  KeepFrames(dir, demo, p);
  return p;
}

std::vector<std::string> RunProblems(const Played& p, const Demo& demo) {
  std::vector<std::string> problems;
  if (p.run.status != 0) problems.push_back("exit status " + std::to_string(p.run.status));
  if (p.run.output.find("Timed " + std::to_string(demo.tics) + " gametics") == std::string::npos) {
    problems.push_back("the demo did not play to its end");
  }
  std::string lower = p.run.output;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (p.openGl && p.run.output.find("swrast_dri.so") == std::string::npos) {
    problems.push_back("the OpenGL renderer did not load Mesa's software driver");
  }
  for (const char* word : {"error", "crash"}) {
    if (lower.find(word) != std::string::npos) problems.push_back(std::string("the engine reports ") + word);
  }
  for (size_t k = 0; k < p.stills.size(); ++k) {
    const Frame& f = p.stills[k];
    const std::string tic = "tic " + std::to_string(demo.stills[k]);
    // A 640 by 480 frame needs 921600 bytes; a stream that ended early leaves fewer. The width
    // test catches a missing size.txt, where 0 bytes would equal 0 times 0.
    if (f.width <= 0 || f.rgb.size() != static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 3) {
      problems.push_back("no frame of " + tic);
    } else if (Colours(f) <= 8) {
      problems.push_back("the frame of " + tic + " shows no scene");
    }
  }
  if (!problems.empty()) problems.push_back("engine output:\n" + p.run.output);
  return problems;
}

// The share of 8 by 8 blocks that differ. Both frames must have the same size, which WorstStill
// checks first, as `b` is indexed with the width of `a`. Strips narrower than 8 pixels at the
// right and bottom edges are not compared.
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
      // At least 17 of the 64 pixels must differ, so a thin line or a few stray pixels do not mark
      // a block.
      if (pixels > 16) ++differ;
    }
  }
  return blocks == 0 ? 1.0 : static_cast<double>(differ) / blocks;
}

// Takes the maximum, not the mean, so one badly drawn view is not hidden by good ones. Runs that
// cannot be compared score 1.0, the same as wholly different.
double WorstStill(const Played& a, const Played& b) {
  if (a.stills.size() != b.stills.size()) return 1.0;
  double worst = 0;
  for (size_t k = 0; k < a.stills.size(); ++k) {
    const Frame& x = a.stills[k];
    const Frame& y = b.stills[k];
    const size_t size = static_cast<size_t>(x.width) * static_cast<size_t>(x.height) * 3;
    if (x.width <= 0 || x.rgb.size() != size || y.width != x.width || y.height != x.height || y.rgb.size() != size) {
      return 1.0;
    }
    worst = std::max(worst, DifferingBlocks(x, y));
  }
  return worst;
}

size_t Colours(const Frame& f) {
  std::set<uint32_t> seen;
  // Samples one pixel in 97, which is 3168 of a 640 by 480 frame, so the result is a lower bound
  // on the colours present.
  for (size_t i = 0; i + 2 < f.rgb.size(); i += 3 * 97) seen.insert(f.rgb[i] | f.rgb[i + 1] << 8 | f.rgb[i + 2] << 16);
  return seen.size();
}

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "no pipe for Xvfb";
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error_ = "cannot fork for Xvfb";
    return;
  }
  if (pid == 0) {
    // Xvfb writes the display it found free to the descriptor it is given.
    if (fds[1] == 3) {
      // dup2 onto the same descriptor does nothing and would leave close-on-exec set, closing the
      // pipe as Xvfb starts. In the other branch the copy is made without that flag.
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(fds[1], 3);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached only if Xvfb could not be started. _exit skips the exit handlers and buffered output
    // copied from the parent.
    _exit(127);
  }
  pid_ = pid;
  // The parent must drop its own write end, or the read below would never see the end of the pipe
  // if Xvfb dies without writing.
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](unsigned char ch) { return std::isdigit(ch); })) {
    // pid_ stays set here, so the destructor still ends and reaps the child.
    error_ = "Xvfb did not start (apt-get install xvfb)";
    return;
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  // Besides meaning that no child exists, 0 or a negative number would make kill() signal a whole
  // group of processes.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace tarven::testing
