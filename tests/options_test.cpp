// Options before the file names: each one, their combinations, and the
// mistakes that stop with status 2 before any file is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/map_builder.h"
#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// Each command line runs in a fresh directory that already holds an input and an old output.
// Comparing snapshots from before and after the run then covers both files as well as new ones.
TEST(Options, MistakesGiveOneLinePointingToHelpStatusTwoAndTouchNothing) {
  // The cases cover unknown options, a missing or unusable value, --map together with --all in
  // either order, a flag given a value, too many names and no input name at all. `-qa` is refused
  // although `-q` and `-a` are each accepted alone, so short flags cannot be run together.
  const std::vector<std::vector<std::string>> argLists = {
      {"--bogus", "in.wad"},
      {"-Y", "in.wad", "out.wad"},
      {"-"},
      {"-j"},
      {"-j", "0", "in.wad"},
      {"--jobs", "two", "in.wad"},
      {"--jobs=", "in.wad"},
      {"-j", "99999", "in.wad"},
      {"--map"},
      {"-m", "", "in.wad"},
      {"--map", "NINECHARS", "in.wad"},
      {"--all", "--map", "MAP01", "in.wad", "out.wad"},
      {"-m", "MAP02", "-a", "in.wad"},
      {"--all=yes", "in.wad"},
      {"-qa", "in.wad"},
      {"-q"},
      {"--"},
      {"-q", "in.wad", "out.wad", "third.wad"},
      {"--help=me"},
  };
  for (const auto& args : argLists) {
    const std::string label = ::testing::PrintToString(args);
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", TwoMapWad());
    // An old file stands where a build would write, so the case covers an existing output and not
    // just an absent one.
    WriteFileBytes(dir / "out.wad", {1, 2, 3});
    const auto before = Snapshot(dir.path());
    const RunResult r = RunTarvenIn(dir.path(), args);
    EXPECT_EQ(r.status, 2) << label << ": " << r.output;
    EXPECT_TRUE(r.output.starts_with("tarven: ")) << label << ": " << r.output;
    // When the first newline is also the last character, the output is exactly one line. For empty
    // output both sides would equal npos, so it is the prefix check above that rules that out.
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << label << ": one line: " << r.output;
    EXPECT_NE(r.output.find("--help"), std::string::npos) << label << ": " << r.output;
    EXPECT_EQ(Snapshot(dir.path()), before) << label;
  }
}

TEST(Options, HelpListsEveryOptionAndVersionNamesTheProgram) {
  for (const std::string flag : {"-h", "--help"}) {
    // The directory stays empty, so the in.wad named below does not exist; status 0 shows that
    // help does not depend on the input.
    ScratchDir dir;
    // Help wins over the rest of the line, files included.
    const RunResult r = RunTarvenIn(dir.path(), {flag, "in.wad"});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_NE(r.output.find("Usage: tarven [options] name.wad [output.wad]"), std::string::npos) << r.output;
    // Each string is matched whole, so the spacing and the placeholders NAME and N in the help
    // text must stay as spelled here.
    for (const char* option : {"-a, --all", "-m, --map NAME", "-j, --jobs N", "-q, --quiet", "-x, --extended",
                               "-d, --by-direction", "-h, --help", "-V, --version"}) {
      EXPECT_NE(r.output.find(option), std::string::npos) << flag << " lacks " << option;
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << flag;
  }
  for (const std::string flag : {"-V", "--version"}) {
    ScratchDir dir;
    const RunResult r = RunTarvenIn(dir.path(), {flag});
    EXPECT_EQ(r.status, 0) << flag;
    // The whole output is compared, so one extra word or line beside the version fails the test.
    EXPECT_EQ(r.output, std::string("tarven ") + TARVEN_VERSION + "\n") << flag;
  }
}

// The classic run of in.wad into out.wad, for comparison.
RunResult Classic(const fs::path& dir) { return RunTarvenIn(dir, {"in.wad", "out.wad"}); }

// One run without options sets the expected bytes and console text, and every case must reproduce
// them. The MAP01 cases belong here because a run without -m builds that same map.
TEST(Options, BuildOptionsKeepTheClassicBytesAndConsole) {
  ScratchDir reference;
  WriteFileBytes(reference / "in.wad", TwoMapWad());
  const RunResult classic = Classic(reference.path());
  ASSERT_EQ(classic.status, 0) << classic.output;
  const std::vector<uint8_t> expected = ReadFileBytes(reference / "out.wad");

  struct Case {
    std::vector<std::string> args;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {{"-j", "1", "in.wad", "out.wad"}, false},
      {{"-j3", "in.wad", "out.wad"}, false},
      {{"--jobs=2", "in.wad", "out.wad"}, false},
      {{"--jobs", "16", "--", "in.wad", "out.wad"}, false},
      {{"-m", "MAP01", "in.wad", "out.wad"}, false},
      {{"--map=map01", "in.wad", "out.wad"}, false},  // markers are matched in upper case
      {{"-q", "in.wad", "out.wad"}, true},
      {{"--quiet", "-j", "2", "-m", "MAP01", "in.wad", "out.wad"}, true},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", TwoMapWad());
    const RunResult r = RunTarvenIn(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << label << ": " << r.output;
    // The text can match exactly only because each case uses the same file names as the reference
    // run; the saved line repeats the output name. The thread count must not show in it either.
    EXPECT_EQ(r.output, c.quiet ? "" : classic.output) << label;
    EXPECT_EQ(ReadFileBytes(dir / "out.wad"), expected) << label;
  }
}

// The two runs share one directory and depend on their order: the first leaves its build in a file
// called -q, and the second is compared with that file.
TEST(Options, OptionsStopAtTheInputNameAndAfterDoubleDash) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", TwoMapWad());
  // After the input name an argument is a file name, whatever it looks like.
  const RunResult after = RunTarvenIn(dir.path(), {"in.wad", "-q"});
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_TRUE(fs::exists(dir / "-q"));
  // The saved line proves two things: -q was taken as the output name, and it did not silence the
  // run.
  EXPECT_NE(after.output.find("saved PWAD as -q\n"), std::string::npos) << after.output;

  // The same input gets a name with a leading dash, which can be given only after `--`.
  fs::rename(dir / "in.wad", dir / "-x.wad");
  const RunResult dashed = RunTarvenIn(dir.path(), {"--", "-x.wad"});
  EXPECT_EQ(dashed.status, 0) << dashed.output;
  // With no output named, the build goes to tmp.wad. Both runs read the same bytes, so the results
  // must be equal.
  EXPECT_EQ(ReadFileBytes(dir / "tmp.wad"), ReadFileBytes(dir / "-q"));
}

TEST(Options, ExtendedAndByDirectionAreAccepted) {
  // The first list spells out its type because the bare braces after it give the loop nothing to
  // deduce an element type from. Only the status and the presence of out.wad are checked, not its
  // bytes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-x", "in.wad", "out.wad"}, {"--extended", "in.wad", "out.wad"},
        {"-d", "in.wad", "out.wad"}, {"--by-direction", "-x", "-q", "in.wad", "out.wad"},
        {"-a", "-d", "-x", "in.wad", "out.wad"}}) {
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", TwoMapWad());
    const RunResult r = RunTarvenIn(dir.path(), args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args) << ": " << r.output;
    EXPECT_TRUE(fs::exists(dir / "out.wad")) << ::testing::PrintToString(args);
  }
}

TEST(Options, QuietStillShowsErrors) {
  ScratchDir dir;
  const RunResult missing = RunTarvenIn(dir.path(), {"-q", "nope.wad"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "Error: Cannot find WAD file nope.wad\n") << "quiet, a plain error is a whole line";
  WriteFileBytes(dir / "in.wad", TwoMapWad());
  // E1M1 is a well-formed map name, so it passes the option check that would give status 2. The
  // run fails only when the map is not found in the input, with status 5.
  const RunResult absent = RunTarvenIn(dir.path(), {"-q", "-m", "E1M1", "in.wad"});
  EXPECT_EQ(absent.status, 5);
  EXPECT_EQ(absent.output, "Program Error: *** Cannot find map E1M1 in in.wad ***\n") << "quiet, no empty line first";
  // tmp.wad is the output when none is named, so a failed map search must not leave one.
  EXPECT_FALSE(fs::exists(dir / "tmp.wad"));
}

}  // namespace
}  // namespace tarven::testing
