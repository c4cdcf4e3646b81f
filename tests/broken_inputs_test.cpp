// Broken input through the built executable: every case ends with its
// message and exit status, creates no file and leaves an existing output
// untouched. Also replays the fuzzer's seeds and fixed findings in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/build_state.h"
#include "common/console.h"
#include "driver/run.h"
#include "common/worker_pool.h"
#include "support/gl_check.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/sanitized.h"
#include "wad/record_codec.h"


namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kKeep[] = "an older output that must survive";


// n x n sectors of `size` units, shared walls two-sided.
MapSpec Grid(int n, int size) {
  MapSpec m;
  auto v = [&](int i, int j) { return static_cast<uint16_t>(j * (n + 1) + i); };
  auto sector = [&](int i, int j) { return static_cast<uint16_t>(j * n + i); };
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.AddVertex(static_cast<int16_t>(i * size), static_cast<int16_t>(j * size));
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i < n; ++i) {
      if (j == 0) m.AddLine(v(i + 1, j), v(i, j), m.AddSidedef(sector(i, j)));
      else if (j == n) m.AddLine(v(i, j), v(i + 1, j), m.AddSidedef(sector(i, j - 1)));
      else m.AddLine(v(i, j), v(i + 1, j), m.AddSidedef(sector(i, j - 1)), m.AddSidedef(sector(i, j)));
    }
  }
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i == 0) m.AddLine(v(i, j), v(i, j + 1), m.AddSidedef(sector(i, j)));
      else if (i == n) m.AddLine(v(i, j + 1), v(i, j), m.AddSidedef(sector(i - 1, j)));
      else m.AddLine(v(i, j), v(i, j + 1), m.AddSidedef(sector(i, j)), m.AddSidedef(sector(i - 1, j)));
    }
  }
  return m;
}

void PutS32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

int32_t DirectoryOffset(const std::vector<uint8_t>& wad) { return GetS32(wad, 8); }

// The standard two-room WAD with one field of one directory entry (0 = lump
// offset, 4 = lump size) replaced.
std::vector<uint8_t> WithEntryField(size_t entry, size_t field, int32_t value) {
  std::vector<uint8_t> wad = MakeMapWad(TwoRoomsMap());
  PutS32(wad, static_cast<size_t>(DirectoryOffset(wad)) + 16 * entry + field, value);
  return wad;
}

std::vector<uint8_t> WithHeaderField(size_t at, int32_t value) {
  std::vector<uint8_t> wad = MakeMapWad(TwoRoomsMap());
  PutS32(wad, at, value);
  return wad;
}

std::vector<uint8_t> WithLump(const std::string& name, const std::function<void(std::vector<Lump>&, size_t)>& edit) {
  std::vector<Lump> lumps = StandardLumps(TwoRoomsMap());
  const auto it = std::find_if(lumps.begin(), lumps.end(), [&](const Lump& l) { return l.name == name; });
  edit(lumps, static_cast<size_t>(it - lumps.begin()));
  return MakeWad(lumps);
}

std::vector<uint8_t> WithoutLump(const std::string& name) {
  return WithLump(name, [](std::vector<Lump>& lumps, size_t i) { lumps.erase(lumps.begin() + static_cast<long>(i)); });
}

std::vector<uint8_t> WithLumpSize(const std::string& name, size_t size) {
  return WithLump(name, [size](std::vector<Lump>& lumps, size_t i) { lumps[i].data.resize(size); });
}

std::vector<uint8_t> WithMap(const std::function<void(MapSpec&)>& edit) {
  MapSpec m = TwoRoomsMap();
  edit(m);
  return MakeMapWad(m);
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

struct BrokenCase {
  BrokenCase(std::string l, std::vector<uint8_t> in, int st, std::string msg, bool ex = false,
             std::string out = "out.wad", std::string pre = "")
      : label(std::move(l)), input(std::move(in)), status(st), message(std::move(msg)), exact(ex),
        output(std::move(out)), prefix(std::move(pre)) {}
  std::string label;
  std::vector<uint8_t> input;
  int status;           // 5: the fatal frame; 1: a plain line with no line end
  std::string message;  // the framed message or the plain line
  bool exact;           // the whole framed message, not a part of it
  std::string output;   // the output argument
  std::string prefix;   // shell commands before the run
};

// Runs one case twice: into an empty directory, then over an existing output.
void RunCase(const BrokenCase& c) {
  SCOPED_TRACE(c.label);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing output" : "into an empty directory");
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", c.input);
    // A regular file, so that a path beneath it cannot be created even by root.
    WriteFileBytes(dir / "blocker", std::vector<uint8_t>(kKeep, kKeep + 5));
    fs::create_directory(dir / "adir");
    const fs::path out = dir / c.output;
    if (existing && fs::is_directory(out.parent_path()) && !fs::exists(out)) {
      WriteFileBytes(out, std::vector<uint8_t>(kKeep, kKeep + std::strlen(kKeep)));
    }
    const std::set<std::string> before = Listing(dir.path());

    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", c.output}, c.prefix);

    EXPECT_EQ(r.status, c.status) << r.output;
    if (c.status == 5) {
      const size_t at = r.output.rfind("\nProgram Error: *** ");
      ASSERT_NE(at, std::string::npos) << r.output;
      const std::string tail = r.output.substr(at);
      ASSERT_GE(tail.size(), 25u);
      EXPECT_EQ(tail.substr(tail.size() - 5), " ***\n") << r.output;
      const std::string message = tail.substr(20, tail.size() - 25);
      if (c.exact) EXPECT_EQ(message, c.message);
      else EXPECT_NE(message.find(c.message), std::string::npos) << "message: " << message;
    } else {
      ASSERT_GE(r.output.size(), c.message.size());
      EXPECT_EQ(r.output.substr(r.output.size() - c.message.size()), c.message) << r.output;
    }
    // No new file of any name (temporary files included), nothing changed.
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(ReadFileBytes(dir / "in.wad"), c.input);
    if (existing && fs::is_regular_file(out)) {
      EXPECT_EQ(ReadFileBytes(out), std::vector<uint8_t>(kKeep, kKeep + std::strlen(kKeep)));
    }
  }
}

TEST(BrokenInput, ContainerFaultsEndInTheFatalFrame) {
  const std::vector<uint8_t> good = MakeMapWad(TwoRoomsMap());
  const std::vector<BrokenCase> cases = {
      {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 11), 5,
       "WAD file in.wad is shorter than its 12-byte header", true},
      {"empty file", {}, 5, "shorter than its 12-byte header"},
      {"directory past the end", WithHeaderField(8, static_cast<int32_t>(good.size() - 100)), 5,
       "directory of 11 entries at offset", false},
      {"directory cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), 5, "extends past end of file"},
      {"negative lump count", WithHeaderField(4, -1), 5, "negative lump count"},
      {"most negative lump count", WithHeaderField(4, INT32_MIN), 5, "negative lump count"},
      {"two billion lumps", WithHeaderField(4, 2000000000), 5, "extends past end of file"},
      {"negative directory offset", WithHeaderField(8, -16), 5, "negative directory offset"},
      {"lump count 0", WithHeaderField(4, 0), 5, "out of memory (cannot allocate 0 bytes)", true},
      {"lump past the end", WithEntryField(3, 4, static_cast<int32_t>(good.size())), 5,
       "lump SIDEDEFS extends past end of file", true},
      {"lump offset past the end", WithEntryField(2, 0, 2000000000), 5, "lump LINEDEFS extends past end of file", true},
      {"negative lump size", WithEntryField(4, 4, -4), 5, "VERTEXES"},
      {"negative lump offset", WithEntryField(1, 0, -10), 5, "THINGS"},
  };
  for (const BrokenCase& c : cases) RunCase(c);
}

TEST(BrokenInput, MissingAndEmptyMapLumps) {
  std::vector<BrokenCase> cases;
  for (const char* name : {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SECTORS"}) {
    cases.push_back({std::string("no ") + name, WithoutLump(name), 5, std::string("Cannot find ") + name, true});
  }
  const std::vector<std::pair<const char*, const char*>> empty = {
      {"THINGS", "Must have at least 1 thing"},
      {"LINEDEFS", "Couldn't find any Linedefs"},
      {"VERTEXES", "Couldn't find any Vertices"},
      {"SIDEDEFS", "Couldn't find any Sidedefs"},
      {"SECTORS", "out of memory (cannot allocate 0 bytes)"},
  };
  for (const auto& [name, message] : empty) {
    cases.push_back({std::string("empty ") + name, WithLumpSize(name, 0), 5, message, true});
  }
  cases.push_back({"VERTEXES of 3 bytes", WithLumpSize("VERTEXES", 3), 5, "out of memory (cannot allocate 0 bytes)",
                   true});
  for (const BrokenCase& c : cases) RunCase(c);
}

TEST(BrokenInput, BadReferencesAndMapsWithoutANode) {
  const std::vector<BrokenCase> cases = {
      {"start vertex out of range", WithMap([](MapSpec& m) { m.linedefs[3].start = 6; }), 5,
       "linedef 3 refers to vertex 6"},
      {"end vertex out of range", WithMap([](MapSpec& m) { m.linedefs[5].end = 0xFFFF; }), 5,
       "linedef 5 refers to vertex 65535"},
      {"right sidedef out of range", WithMap([](MapSpec& m) { m.linedefs[0].right = 8; }), 5,
       "linedef 0 refers to sidedef 8"},
      {"left sidedef out of range", WithMap([](MapSpec& m) { m.linedefs[2].left = 0xFFFE; }), 5,
       "linedef 2 refers to sidedef 65534"},
      {"SIDEDEFS shorter than one record", WithLumpSize("SIDEDEFS", 29), 5, "linedef 0 refers to sidedef 0"},
      {"no linedef has a sidedef",
       WithMap([](MapSpec& m) {
         for (LineDef& l : m.linedefs) l.right = l.left = kNoSidedef;
       }),
       5, "no segs"},
      {"LINEDEFS shorter than one record", WithLumpSize("LINEDEFS", 13), 5, "no segs"},
      {"a single one-sided line",
       WithMap([](MapSpec& m) {
         m.linedefs.resize(1);
         m.linedefs[0].left = kNoSidedef;
       }),
       5, "single seg"},
  };
  for (const BrokenCase& c : cases) RunCase(c);
}

TEST(BrokenInput, OutputThatCannotBeWritten) {
  const std::vector<uint8_t> good = MakeMapWad(TwoRoomsMap());
  const std::vector<uint8_t> big = MakeMapWad(Grid(8, 64));  // an output of several kilobytes
  const std::vector<BrokenCase> cases = {
      {"directory that does not exist", good, 1, "Error: Could not open output PWAD file nodir/out.wad", false,
       "nodir/out.wad"},
      {"directory that is a regular file", good, 1, "Error: Could not open output PWAD file blocker/out.wad", false,
       "blocker/out.wad"},
      {"an existing directory", good, 1, "Error: Could not open output PWAD file adir", false, "adir"},
      {"an empty name", good, 1, "Error: Could not open output PWAD file ", false, ""},
      {"write that fails part way", big, 5, "cannot write output PWAD file out.wad", false, "out.wad", "ulimit -f 2;"},
  };
  for (const BrokenCase& c : cases) RunCase(c);
}

TEST(BrokenInput, MissingInputIsAPlainLineWithStatusOne) {
  ScratchDir dir;
  const RunResult r = RunTarvenIn(dir.path(), {"absent.wad", "out.wad"});
  EXPECT_EQ(r.status, 1);
  const size_t banner = r.output.find('\n');
  ASSERT_NE(banner, std::string::npos);
  EXPECT_EQ(r.output.substr(banner + 1), "Error: Cannot find WAD file absent.wad");
  EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(BrokenInput, AbsurdLumpCountDoesNotAllocateGigabytes) {
  // 256 MB at most, far less than two billion directory entries need. Under
  // AddressSanitizer, which reserves far more address space than that, the
  // limit is on any single allocation instead.
#if TARVEN_SANITIZED
  const std::string limit = "ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=256\"; export ASAN_OPTIONS;";
#else
  const std::string limit = "ulimit -v 262144;";
#endif
  for (const int32_t count : {2000000000, INT32_MAX}) {
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", WithHeaderField(4, count));
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "out.wad"}, limit);
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_NE(r.output.find("extends past end of file"), std::string::npos) << r.output;
  }
}

TEST(BrokenInput, FewerThanElevenEntriesBuildsWithTheStandardLabels) {
  // The marker and the five input lumps only.
  const std::vector<Lump> all = StandardLumps(TwoRoomsMap(), "E2M7");
  const std::vector<Lump> lumps = {all[0], all[1], all[2], all[3], all[4], all[8]};
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(lumps));
  const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "out.wad"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<uint8_t> out = ReadFileBytes(dir / "out.wad");
  EXPECT_EQ(CheckBuiltWad(out), std::vector<std::string>{});  // checks the ten names of entries 1 to 10
  const DirEntry marker = DecodeDirEntry(std::span<const uint8_t>(out).subspan(static_cast<size_t>(GetS32(out, 8))));
  EXPECT_EQ(std::string(marker.name.data(), 4), "E2M7");
}

// How a fuzz input ends: "builds", or the stop, as "fatal: MESSAGE" (the
// fatal frame) or "plain: MESSAGE" (a plain error line).
struct Replay {
  std::string outcome;
  std::vector<uint8_t> wad;
  std::string console;
  bool udmf = false;
};

Replay ReplayFuzzInput(const std::vector<uint8_t>& file, unsigned threads) {
  Console console(nullptr, true);
  WadInput input;
  input.name = "fuzz.wad";
  input.file = file;
  BuildState state(console, input, BuildOptions{threads, false});
  Replay r;
  try {
    r.wad = ParseAndBuildFirstMap(input, state);
    r.outcome = "builds";
    r.udmf = state.map.format == MapFormat::kUdmf;
  } catch (const FatalError& e) {
    r.outcome = std::string("fatal: ") + e.what();
  } catch (const PlainError& e) {
    r.outcome = std::string("plain: ") + e.what();
  }
  r.console = console.captured();
  return r;
}

// fuzz/expected-outcomes.txt: one "corpus/NAME OUTCOME" or
// "regressions/NAME OUTCOME" a line, '#' starts a comment line.
std::map<std::string, std::string> ExpectedFuzzOutcomes() {
  std::map<std::string, std::string> expected;
  std::ifstream in(fs::path(TARVEN_SOURCE_DIR) / "fuzz" / "expected-outcomes.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t gap = line.find(' ');
    if (gap == std::string::npos) {
      ADD_FAILURE() << "expected-outcomes.txt: no outcome on the line \"" << line << "\"";
      continue;
    }
    expected[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
  }
  return expected;
}

// The fuzzer's seeds and every finding once fixed, built in memory on one
// thread and on several: each ends as recorded (a sound output, or its own
// refusal), the thread count changes no byte of it or of the console (the
// spinner up to a stop included), and no subtree planned on a worker is
// still being built once the build has ended.
TEST(FuzzInputs, EachEndsAsRecordedOnOneThreadAndOnSeveral) {
  const std::map<std::string, std::string> expected = ExpectedFuzzOutcomes();
  std::vector<std::string> inputs;
  for (const char* sub : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(TARVEN_SOURCE_DIR) / "fuzz" / sub;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().extension() != ".md") {
        inputs.push_back(std::string(sub) + "/" + entry.path().filename().string());
      }
    }
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no fuzz inputs under " << TARVEN_SOURCE_DIR << "/fuzz";
  for (const std::string& name : inputs) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = ReadFileBytes(fs::path(TARVEN_SOURCE_DIR) / "fuzz" / name);
    const Replay one = ReplayFuzzInput(file, 1);
    const auto it = expected.find(name);
    if (it == expected.end()) {
      ADD_FAILURE() << "no outcome recorded in fuzz/expected-outcomes.txt; it gives: " << name << " " << one.outcome;
    } else {
      EXPECT_EQ(one.outcome, it->second);
    }
    if (one.outcome == "builds") {
      EXPECT_EQ(one.udmf ? CheckGlNodes(one.wad).problems : CheckBuiltWad(one.wad), std::vector<std::string>{});
    }
    const Replay several = ReplayFuzzInput(file, 3);
    EXPECT_FALSE(WorkerPool::Shared().Busy()) << "work of the build on three threads goes on after it";
    EXPECT_EQ(several.outcome, one.outcome);
    EXPECT_TRUE(several.wad == one.wad) << "the output differs on three threads";
    EXPECT_TRUE(several.console == one.console) << "the console differs on three threads";
  }
  for (const auto& [name, outcome] : expected) {
    EXPECT_TRUE(std::binary_search(inputs.begin(), inputs.end(), name)) << "recorded, but absent: " << name;
  }
}

}  // namespace
}  // namespace tarven::testing
