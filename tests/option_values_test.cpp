// What an option's value may look like: the forms a user types by mistake
// are refused with status 2 and touch nothing; the sound ones build the same
// bytes as the classic command; an option given twice keeps its last value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "support/map_builder.h"
#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tarven");
  return ParseCommandLine(args);
}

// The command line as parsed, field by field: the threads and the map a
// value turns into, or the error text.
TEST(OptionValues, EachFormParsesToItsValueOrIsRefused) {
  struct Case {
    std::vector<std::string> args;
    unsigned threads;     // 0: the default; ignored when refused
    std::string map;      // ignored when refused
    std::string error;    // empty: accepted
  };
  const std::string jobs = "--jobs needs a whole number from 1 to 1024, not ";
  const std::string nine = "map name 'ABCDEFGHI' must be 1 to 8 characters";
  const std::vector<Case> cases = {
      // Accepted numbers, leading zeros included, up to the largest.
      {{"-j", "1", "in.wad"}, 1, "", ""},
      {{"-j4", "in.wad"}, 4, "", ""},
      {{"--jobs=16", "in.wad"}, 16, "", ""},
      {{"--jobs", "1024", "in.wad"}, 1024, "", ""},
      {{"-j", "04", "in.wad"}, 4, "", ""},
      {{"-j", "0004", "in.wad"}, 4, "", ""},
      {{"-j", "000000000001024", "in.wad"}, 1024, "", ""},
      // Refused numbers: trailing or leading characters, signs, spaces, empty, past the largest.
      {{"-j", "4x", "in.wad"}, 0, "", jobs + "'4x'"},
      {{"-j4x", "in.wad"}, 0, "", jobs + "'4x'"},
      {{"--jobs=4x", "in.wad"}, 0, "", jobs + "'4x'"},
      {{"-j", "4 ", "in.wad"}, 0, "", jobs + "'4 '"},
      {{"-j4 ", "in.wad"}, 0, "", jobs + "'4 '"},
      {{"-j", " 4", "in.wad"}, 0, "", jobs + "' 4'"},
      {{"-j", "x4", "in.wad"}, 0, "", jobs + "'x4'"},
      {{"-j", "4.0", "in.wad"}, 0, "", jobs + "'4.0'"},
      {{"-j", "0x10", "in.wad"}, 0, "", jobs + "'0x10'"},
      {{"-j", "+4", "in.wad"}, 0, "", jobs + "'+4'"},
      {{"-j", "-4", "in.wad"}, 0, "", jobs + "'-4'"},
      {{"--jobs=-1", "in.wad"}, 0, "", jobs + "'-1'"},
      {{"-j", "", "in.wad"}, 0, "", jobs + "''"},
      {{"--jobs=", "in.wad"}, 0, "", jobs + "''"},
      {{"-j", "0", "in.wad"}, 0, "", jobs + "'0'"},
      {{"-j", "000", "in.wad"}, 0, "", jobs + "'000'"},
      {{"-j", "1025", "in.wad"}, 0, "", jobs + "'1025'"},
      {{"-j", "01025", "in.wad"}, 0, "", jobs + "'01025'"},
      {{"-j", "99999", "in.wad"}, 0, "", jobs + "'99999'"},
      // Past 2^32 and 2^64 by one: a wrapped count would come out as 1.
      {{"-j", "4294967297", "in.wad"}, 0, "", jobs + "'4294967297'"},
      {{"-j", "18446744073709551617", "in.wad"}, 0, "", jobs + "'18446744073709551617'"},
      // Map names: 1 to 8 bytes, ASCII letters taken in upper case, other bytes as they are.
      {{"-m", "MAP01", "in.wad"}, 0, "MAP01", ""},
      {{"--map=e1m1", "in.wad"}, 0, "E1M1", ""},
      {{"-mMaP07", "in.wad"}, 0, "MAP07", ""},
      {{"-m", "ABCDEFGH", "in.wad"}, 0, "ABCDEFGH", ""},
      {{"-m", "abcdefgh", "in.wad"}, 0, "ABCDEFGH", ""},
      {{"-m", "m", "in.wad"}, 0, "M", ""},
      {{"-m", "map\xc3\xa9", "in.wad"}, 0, "MAP\xc3\xa9", ""},
      {{"-m", "map\xe9", "in.wad"}, 0, "MAP\xe9", ""},  // Latin-1 bytes too stay as they are
      {{"-m", "\xe0\xfe\xff", "in.wad"}, 0, "\xe0\xfe\xff", ""},
      {{"-m", "x_1-[\\]", "in.wad"}, 0, "X_1-[\\]", ""},
      {{"-m", "ABCDEFGHI", "in.wad"}, 0, "", nine},
      {{"--map=abcdefghi", "in.wad"}, 0, "", "map name 'abcdefghi' must be 1 to 8 characters"},
      {{"-m", "", "in.wad"}, 0, "", "map name '' must be 1 to 8 characters"},
      {{"--map=", "in.wad"}, 0, "", "map name '' must be 1 to 8 characters"},
      // Six characters, but nine bytes.
      {{"-m", "MAP\xc3\xa9\xc3\xa9\xc3\xa9", "in.wad"}, 0, "", "map name 'MAP\xc3\xa9\xc3\xa9\xc3\xa9' must be 1 to 8 characters"},
      // Given twice: the last value holds, and each one must be sound.
      {{"-j", "2", "-j", "3", "in.wad"}, 3, "", ""},
      {{"--jobs=7", "-j1", "in.wad"}, 1, "", ""},
      {{"-j", "2", "-j", "0", "in.wad"}, 0, "", jobs + "'0'"},
      {{"-j", "0", "-j", "2", "in.wad"}, 0, "", jobs + "'0'"},
      {{"-m", "MAP01", "-m", "map02", "in.wad"}, 0, "MAP02", ""},
      {{"-m", "MAP01", "--map=", "in.wad"}, 0, "", "map name '' must be 1 to 8 characters"},
      {{"-q", "-q", "-x", "-x", "-d", "-d", "in.wad"}, 0, "", ""},
      // A value is the next argument whatever it looks like.
      {{"-m", "-q", "in.wad"}, 0, "-Q", ""},
      {{"-j", "--", "in.wad"}, 0, "", jobs + "'--'"},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const CommandLine cl = Parse(c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(cl.action, CommandLine::Action::kError) << label;
      EXPECT_EQ(cl.error, c.error) << label;
      continue;
    }
    ASSERT_EQ(cl.action, CommandLine::Action::kBuild) << label << ": " << cl.error;
    EXPECT_EQ(cl.build.threads, c.threads) << label;
    EXPECT_EQ(cl.map, c.map) << label;
    EXPECT_EQ(cl.input, "in.wad") << label;
  }
}

// The program itself: a refused value is one line naming it, status 2, no
// file touched; an accepted one builds what the classic command builds.
TEST(OptionValues, TheProgramRefusesMalformedValuesAndBuildsWithSoundOnes) {
  struct Refused {
    std::vector<std::string> args;
    std::string shown;  // the value as the message quotes it
  };
  const std::vector<Refused> refused = {
      {{"-j", "4x", "in.wad", "out.wad"}, "'4x'"},
      {{"-j4 ", "in.wad", "out.wad"}, "'4 '"},
      {{"-j", "+4", "in.wad", "out.wad"}, "'+4'"},
      {{"-j", "-4", "in.wad", "out.wad"}, "'-4'"},
      {{"-j", "", "in.wad", "out.wad"}, "''"},
      {{"--jobs=", "in.wad", "out.wad"}, "''"},
      {{"-j", "1025", "in.wad", "out.wad"}, "'1025'"},
      {{"-j", "18446744073709551617", "in.wad", "out.wad"}, "'18446744073709551617'"},
      {{"-j", "2", "-j", "x", "in.wad", "out.wad"}, "'x'"},
      {{"-m", "MAP012345", "in.wad", "out.wad"}, "'MAP012345'"},
      {{"--map=", "in.wad", "out.wad"}, "''"},
  };
  for (const Refused& c : refused) {
    const std::string label = ::testing::PrintToString(c.args);
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", TwoMapWad());
    WriteFileBytes(dir / "out.wad", {1, 2, 3});
    const auto before = Snapshot(dir.path());
    const RunResult r = RunTarvenIn(dir.path(), c.args);
    EXPECT_EQ(r.status, 2) << label << ": " << r.output;
    EXPECT_TRUE(r.output.starts_with("tarven: ") && r.output.ends_with(" (see tarven --help)\n")) << label << r.output;
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << label << ": " << r.output;
    EXPECT_EQ(Snapshot(dir.path()), before) << label;
  }

  ScratchDir reference;
  WriteFileBytes(reference / "in.wad", TwoMapWad());
  const RunResult first = RunTarvenIn(reference.path(), {"in.wad", "first.wad"});
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(RunTarvenIn(reference.path(), {"-m", "MAP02", "in.wad", "second.wad"}).status, 0);
  struct Accepted {
    std::vector<std::string> args;
    const char* builds;  // the reference output it equals
  };
  const std::vector<Accepted> accepted = {
      {{"-j", "04", "in.wad", "out.wad"}, "first.wad"},
      {{"--jobs=01024", "in.wad", "out.wad"}, "first.wad"},
      {{"-j", "3", "-j", "1", "in.wad", "out.wad"}, "first.wad"},
      {{"-m", "map02", "in.wad", "out.wad"}, "second.wad"},
      {{"-m", "MAP01", "-m", "MAP02", "in.wad", "out.wad"}, "second.wad"},
      {{"-m", "MAP02", "--map=Map01", "in.wad", "out.wad"}, "first.wad"},
  };
  for (const Accepted& a : accepted) {
    const std::string label = ::testing::PrintToString(a.args);
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", TwoMapWad());
    const RunResult r = RunTarvenIn(dir.path(), a.args);
    EXPECT_EQ(r.status, 0) << label << ": " << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "out.wad"), ReadFileBytes(reference / a.builds)) << label;
  }
}

}  // namespace
}  // namespace tarven::testing
