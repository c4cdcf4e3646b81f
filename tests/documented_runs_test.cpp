// Runs as the README and the man page show them: the sample map's console,
// the spinner's bytes, the summary of --all, standard output only, what -q
// keeps, -j never changing a byte, and where options end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The indented block of the README that follows the line ending in `lead`.
std::string ReadmeBlock(const std::string& lead) {
  const std::string readme = ReadFileText(fs::path(TARVEN_SOURCE_DIR) / "README.md");
  size_t at = readme.find(lead + "\n\n");
  if (at == std::string::npos) return {};
  at += lead.size() + 2;
  std::string block;
  while (readme.compare(at, 4, "    ") == 0) {
    const size_t end = readme.find('\n', at);
    block += readme.substr(at + 4, end - at - 3);
    at = end + 1;
  }
  return block;
}

// The console with each spinner step (a character and a backspace) taken
// out; fails the test on a backspace after anything else.
std::string WithoutSpinner(const std::string& raw, size_t* steps = nullptr) {
  std::string out;
  size_t count = 0;
  for (char c : raw) {
    if (c != '\b') {
      out += c;
      continue;
    }
    EXPECT_TRUE(!out.empty() && std::string("/-\\|").find(out.back()) != std::string::npos)
        << "a backspace after " << (out.empty() ? "nothing" : std::string(1, out.back()));
    if (!out.empty()) out.pop_back();
    ++count;
  }
  if (steps != nullptr) *steps = count;
  return out;
}

TEST(DocumentedRuns, TheSampleMapGivesTheReadmesConsole) {
  const std::string expected = ReadmeBlock("Everything is printed on standard output. The sample map gives:");
  ASSERT_FALSE(expected.empty()) << "the README's sample console is not where it was";
  ScratchDir dir;
  fs::create_directories(dir / "samples");
  fs::create_directories(dir / "build/sample");
  fs::copy_file(fs::path(TARVEN_SOURCE_DIR) / "samples/sample.wad", dir / "samples/sample.wad");
  const RunResult r = RunTarvenIn(dir.path(), {"samples/sample.wad", "build/sample/sample-built.wad"});
  EXPECT_EQ(r.status, 0);
  size_t steps = 0;
  EXPECT_EQ(WithoutSpinner(r.output, &steps), expected);
  // The spinner turns in the tree and the blockmap, and only there.
  EXPECT_GT(steps, 0u);
  const size_t first = r.output.find('\b'), last = r.output.rfind('\b');
  EXPECT_GT(first, r.output.find("Map goes from"));
  EXPECT_LT(last, r.output.find("Completed blockmap"));
  // The characters in turn, / - \ |, one step after another.
  std::string order;
  for (size_t i = 1; i < r.output.size(); ++i) {
    if (r.output[i] == '\b') order += r.output[i - 1];
  }
  for (size_t i = 1; i < order.size(); ++i) {
    const size_t was = std::string("/-\\|").find(order[i - 1]);
    if (order[i] != "/-\\|"[(was + 1) % 4]) {
      ADD_FAILURE() << "spinner step " << i << " is '" << order[i] << "' after '" << order[i - 1] << "'";
      break;
    }
  }
}

TEST(DocumentedRuns, TheSummaryOfAllIsTheReadmesOnFreedoom2) {
  const auto wad = FreedoomWad("freedoom2.wad");
  if (!wad) TARVEN_SKIP_OR_FAIL("freedoom2.wad is not installed (Debian package freedoom)");
  const std::string readme = ReadFileText(fs::path(TARVEN_SOURCE_DIR) / "README.md");
  const std::string lead = "\n    Rebuilt ";
  const size_t at = readme.find(lead);
  ASSERT_NE(at, std::string::npos);
  const std::string line = readme.substr(at + 5, readme.find('\n', at + 1) - at - 4);
  ScratchDir dir;
  const RunResult r = RunTarvenIn(dir.path(), {"--all", wad->string(), "out.wad"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with("\n" + line)) << "README: " << line;
}

std::vector<uint8_t> SampleWad() {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, 0);
  map.AddLoop({{96, 96}, {160, 96}, {160, 160}, {96, 160}}, 0);
  return MakeMapWad(map);
}

// A WAD of two maps, the second without linedefs.
std::vector<uint8_t> SecondBroken() {
  std::vector<Lump> lumps = StandardLumps(TwoRoomsMap(), "MAP01");
  std::vector<Lump> broken = StandardLumps(TwoRoomsMap(), "MAP02");
  broken[2].data.clear();
  lumps.insert(lumps.end(), broken.begin(), broken.end());
  return MakeWad(lumps);
}

// What each run prints, with -q and without: the quiet run keeps exactly the
// errors, and nothing ever goes to standard error.
TEST(DocumentedRuns, QuietKeepsOnlyTheErrorsAndNothingGoesToStandardError) {
  struct Case {
    std::vector<std::string> args;  // "-q" is put first for the quiet run
    int status;
    std::string error;  // the end of the console, and all of it with -q
  };
  const std::vector<Case> cases = {
      {{"in.wad", "out.wad"}, 0, ""},
      {{"--all", "in.wad", "out.wad"}, 0, ""},
      {{"absent.wad", "out.wad"}, 1, "Error: Cannot find WAD file absent.wad"},
      {{"adir", "out.wad"}, 1, "Error: Cannot find WAD file adir"},
      {{"in.wad", "adir"}, 1, "Error: Could not open output PWAD file adir"},
      {{"--map", "E1M1", "in.wad"}, 5, "\nProgram Error: *** Cannot find map E1M1 in in.wad ***\n"},
      {{"--all", "broken.wad", "out.wad"}, 5, "\nProgram Error: *** MAP02: Couldn't find any Linedefs ***\n"},
      {{"-m", "MAP02", "broken.wad", "out.wad"}, 5, "\nProgram Error: *** Couldn't find any Linedefs ***\n"},
      {{"--bogus", "in.wad"}, 2, "tarven: unknown option '--bogus' (see tarven --help)\n"},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {false, true}) {
      std::vector<std::string> args = c.args;
      if (quiet) args.insert(args.begin(), "-q");
      const std::string label = ::testing::PrintToString(args);
      ScratchDir dir;
      WriteFileBytes(dir / "in.wad", SampleWad());
      WriteFileBytes(dir / "broken.wad", SecondBroken());
      fs::create_directory(dir / "adir");
      const RunResult r = RunTarvenIn(dir.path(), args);
      EXPECT_EQ(r.status, c.status) << label << ": " << r.output;
      if (c.status == 2) {
        EXPECT_EQ(r.output, c.error) << label;
      } else if (quiet) {
        // Quiet, an error is one whole line: no line end before it, one after it.
        std::string line = c.error;
        if (line.starts_with('\n')) line.erase(0, 1);
        if (!line.empty() && !line.ends_with('\n')) line += '\n';
        EXPECT_EQ(r.output, line) << label;
      } else {
        EXPECT_TRUE(r.output.starts_with("** TARVEN node builder ")) << label << ": " << r.output;
        EXPECT_TRUE(r.output.ends_with(c.error)) << label << ": " << r.output;
        EXPECT_GT(r.output.size(), c.error.size()) << label;
      }
      std::string command = "cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(TarvenBinary());
      for (const std::string& a : args) {
        command += ' ';
        command += ShellQuoted(a);
      }
      EXPECT_EQ(RunShell(command + " 2>&1 >/dev/null").output, "") << label << ": standard error";
    }
  }
}

// The bytes and the console of a map big enough to search on many threads,
// whatever the thread count, with each option that changes the build.
TEST(DocumentedRuns, TheThreadCountNeverChangesTheOutput) {
  ScratchDir dir;
  const std::string command =
      MapgenBinary() + " --linedefs 3000 --seed 11 " + (dir / "in.wad").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-x"}, {"-d"}, {"-a"}, {"-g"}, {"-g", "-z"}}) {
    const std::string label = ::testing::PrintToString(options);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"in.wad", "out.wad"});
    const RunResult free = RunTarvenIn(dir.path(), args);
    ASSERT_EQ(free.status, 0) << label;
    const std::vector<uint8_t> bytes = ReadFileBytes(dir / "out.wad");
    for (const std::string jobs : {"1", "2", "3", "8", "1024"}) {
      std::vector<std::string> withJobs = {"-j", jobs};
      withJobs.insert(withJobs.end(), args.begin(), args.end());
      fs::remove(dir / "out.wad");
      const RunResult r = RunTarvenIn(dir.path(), withJobs);
      EXPECT_EQ(r.status, 0) << label << " -j " << jobs;
      EXPECT_TRUE(r.output == free.output) << label << " -j " << jobs << ": the console differs";
      EXPECT_TRUE(ReadFileBytes(dir / "out.wad") == bytes) << label << " -j " << jobs << ": the bytes differ";
    }
  }
}

// Options end at the input's name and after "--": what follows is a file
// name, whatever it looks like.
TEST(DocumentedRuns, OptionsEndAtDoubleDashAndAtTheInputName) {
  struct Case {
    std::vector<std::string> args;
    std::string input;    // the file the input is copied to
    std::string output;   // the file that gets the map
    bool quiet;
  };
  const std::vector<Case> cases = {
      {{"--", "-x.wad"}, "-x.wad", "tmp.wad", false},
      {{"--", "--all"}, "--all", "tmp.wad", false},
      {{"--", "-q", "-j"}, "-q", "-j", false},
      {{"-q", "--", "-m", "--"}, "-m", "--", true},
      {{"--", "--", "out.wad"}, "--", "out.wad", false},
      {{"in.wad", "--"}, "in.wad", "--", false},
      {{"-q", "in.wad", "-x"}, "in.wad", "-x", true},
  };
  ScratchDir reference;
  WriteFileBytes(reference / "in.wad", SampleWad());
  const RunResult classic = RunTarvenIn(reference.path(), {"in.wad", "out.wad"});
  ASSERT_EQ(classic.status, 0);
  const std::vector<uint8_t> expected = ReadFileBytes(reference / "out.wad");
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    ScratchDir dir;
    WriteFileBytes(dir / c.input, SampleWad());
    const RunResult r = RunTarvenIn(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << label << ": " << r.output;
    ASSERT_TRUE(fs::exists(dir / c.output)) << label;
    EXPECT_EQ(ReadFileBytes(dir / c.output), expected) << label;
    if (c.quiet) {
      EXPECT_EQ(r.output, "") << label;
    } else {
      EXPECT_TRUE(r.output.ends_with("saved PWAD as " + c.output + "\n")) << label << ": " << r.output;
      EXPECT_NE(r.output.find("Opened PWAD file : " + c.input + ". "), std::string::npos) << label;
    }
  }
}


// The man page's examples, taken from the page and run on files of those
// names: each does what the page says it does.
// The README's pipeline names every folder of the source, so that a
// newcomer finds each stage where it says.
TEST(DocumentedRuns, ThePipelineNamesEverySourceFolder) {
  const std::string pipeline = ReadmeBlock("## The pipeline");
  ASSERT_FALSE(pipeline.empty()) << "the README's pipeline is not where it was";
  // A folder heads a line of the block.
  auto heads = [&](const std::string& folder) {
    for (size_t at = pipeline.find(folder); at != std::string::npos; at = pipeline.find(folder, at + 1)) {
      if (at == 0 || pipeline[at - 1] == '\n') return true;
    }
    return false;
  };
  for (const auto& entry : fs::directory_iterator(fs::path(TARVEN_SOURCE_DIR) / "src")) {
    if (!entry.is_directory()) continue;
    const std::string folder = "src/" + entry.path().filename().string() + "/";
    EXPECT_TRUE(heads(folder)) << folder << " is not in the README's pipeline";
  }
}

TEST(DocumentedRuns, TheManPagesExamplesDoWhatItSays) {
  const std::string roff = ReadFileText(fs::path(TARVEN_SOURCE_DIR) / "doc/tarven.6.in");
  const size_t from = roff.find("\n.SH EXAMPLES\n"), to = roff.find("\n.SH ", from + 1);
  ASSERT_NE(from, std::string::npos);
  std::vector<std::vector<std::string>> examples;
  const std::string lead = "\n.B tarven ";
  for (size_t at = roff.find(lead, from); at != std::string::npos && at < to; at = roff.find(lead, at + 1)) {
    std::string line = roff.substr(at + lead.size(), roff.find('\n', at + 1) - at - lead.size());
    for (size_t bs; (bs = line.find("\\-")) != std::string::npos;) line.erase(bs, 1);
    std::vector<std::string> words;
    for (size_t w = 0; w < line.size();) {
      const size_t end = std::min(line.find(' ', w), line.size());
      words.push_back(line.substr(w, end - w));
      w = end + 1;
    }
    examples.push_back(words);
  }
  const std::vector<std::vector<std::string>> expected = {
      {"mymap.wad"},
      {"-m", "MAP07", "episode.wad", "map07.wad"},
      {"-q", "-o", "mymap.wad", "mymap.wad"},
      {"-q", "--all", "episode.wad", "rebuilt.wad"}};
  ASSERT_EQ(examples, expected) << "the examples changed: change what this test checks of them";

  ScratchDir dir;
  WriteFileBytes(dir / "mymap.wad", SampleWad());
  std::vector<Lump> episode = {{"D_RUNNIN", {0x4d, 0x55, 0x53, 0x1a}}, {"TEXTURE1", {1, 0, 0, 0}}};
  for (const char* marker : {"MAP01", "MAP07", "MAP08"}) {
    const std::vector<Lump> map = StandardLumps(TwoRoomsMap(), marker);
    episode.insert(episode.end(), map.begin(), map.end());
  }
  const std::vector<uint8_t> input = MakeWad(episode);
  WriteFileBytes(dir / "episode.wad", input);

  const RunResult first = RunTarvenIn(dir.path(), examples[0]);
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(first.output.ends_with("saved PWAD as tmp.wad\n")) << first.output;
  EXPECT_TRUE(fs::exists(dir / "tmp.wad"));

  const RunResult alone = RunTarvenIn(dir.path(), examples[1]);
  EXPECT_EQ(alone.status, 0);
  const std::vector<uint8_t> map07 = ReadFileBytes(dir / "map07.wad");
  const std::vector<DirEntry> dir07 = Directory(map07);
  ASSERT_EQ(dir07.size(), 11u);
  EXPECT_EQ(EntryName(dir07[0]), "MAP07");

  const std::vector<uint8_t> before = ReadFileBytes(dir / "mymap.wad");
  const RunResult inPlace = RunTarvenIn(dir.path(), examples[2]);
  EXPECT_EQ(inPlace.status, 0);
  EXPECT_EQ(inPlace.output, "") << "prints nothing";
  EXPECT_EQ(ReadFileBytes(dir / "mymap.wad"), ReadFileBytes(dir / "tmp.wad")) << "mymap.wad replaced by its build";
  EXPECT_NE(ReadFileBytes(dir / "mymap.wad"), before);

  const RunResult all = RunTarvenIn(dir.path(), examples[3]);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.output, "") << "prints nothing";
  const std::vector<uint8_t> rebuilt = ReadFileBytes(dir / "rebuilt.wad");
  EXPECT_EQ(MapMarkers(rebuilt), (std::vector<std::string>{"MAP01", "MAP07", "MAP08"}));
  const std::vector<DirEntry> out = Directory(rebuilt);
  ASSERT_EQ(out.size(), Directory(input).size());
  for (size_t i = 0; i < 2; ++i) {
    const DirEntry& e = out[i];
    EXPECT_EQ(std::vector<uint8_t>(rebuilt.begin() + e.lumpOffset, rebuilt.begin() + e.lumpOffset + e.lumpSize),
              episode[i].data)
        << episode[i].name << " is kept";
  }
}

}  // namespace
}  // namespace tarven::testing
