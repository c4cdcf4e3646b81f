// The output named by -o, --output, and builds whose output is their input.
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

// The reference run names o.wad as the second file name. Every case names it too, so the console
// text can be compared whole along with the bytes.
TEST(OutputOption, EveryFormNamesTheOutputAsTheSecondFileNameDoes) {
  ScratchDir reference;
  WriteFileBytes(reference / "in.wad", TwoMapWad());
  const RunResult classic = RunTarvenIn(reference.path(), {"in.wad", "o.wad"});
  ASSERT_EQ(classic.status, 0) << classic.output;
  const std::vector<uint8_t> expected = ReadFileBytes(reference / "o.wad");
  // In `-oo.wad` the first o is the option letter and the rest, o.wad, is its value.
  const std::vector<std::vector<std::string>> argLists = {
      {"-o", "o.wad", "in.wad"},
      {"-oo.wad", "in.wad"},
      {"--output", "o.wad", "in.wad"},
      {"--output=o.wad", "in.wad"},
      {"-o", "first.wad", "--output=o.wad", "in.wad"},  // the last one counts, as for --map and --jobs
      {"-j", "2", "-o", "o.wad", "--", "in.wad"},
  };
  for (const auto& args : argLists) {
    const std::string label = ::testing::PrintToString(args);
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", TwoMapWad());
    const RunResult r = RunTarvenIn(dir.path(), args);
    EXPECT_EQ(r.status, 0) << label << ": " << r.output;
    EXPECT_EQ(r.output, classic.output) << label;
    EXPECT_EQ(ReadFileBytes(dir / "o.wad"), expected) << label;
    // If the overridden `-o first.wad` were written as well, there would be three entries.
    EXPECT_EQ(Snapshot(dir.path()).size(), 2u) << label << ": only in.wad and o.wad";
  }
}

// Only in.wad exists beforehand, so an a.wad or b.wad made by a refused command would show as a
// new entry.
TEST(OutputOption, MistakesStopWithStatusTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> argLists = {
      {"-o", "a.wad", "in.wad", "b.wad"},  // named twice
      {"--output=a.wad", "in.wad", "in.wad"},
      {"-o", "", "in.wad"},
      {"--output=", "in.wad"},
      {"-o"},
      {"-o", "a.wad"},  // no input
  };
  for (const auto& args : argLists) {
    const std::string label = ::testing::PrintToString(args);
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", TwoMapWad());
    const auto before = Snapshot(dir.path());
    const RunResult r = RunTarvenIn(dir.path(), args);
    EXPECT_EQ(r.status, 2) << label << ": " << r.output;
    EXPECT_TRUE(r.output.starts_with("tarven: ")) << label << ": " << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << label << ": " << r.output;
    EXPECT_EQ(Snapshot(dir.path()), before) << label;
  }
}

// The input is read whole before anything is written, so naming it as the
// output (directly, with -o, or through a symbolic link) replaces it with
// the build of its old contents, one map or all of them.
TEST(OutputOption, InputReplacedByItsOwnBuild) {
  struct Case {
    std::vector<std::string> args;
    // It reads the same input but writes to a separate file, so its result cannot be affected by
    // input and output being one file.
    std::vector<std::string> reference;  // the same build into other.wad
  };
  // link.wad points to in.wad, so every pair of names below ends at the same file. For example,
  // `-m MAP02 -o in.wad link.wad` reads through the link and writes by the real name, and must
  // equal a plain MAP02 build into other.wad.
  const std::vector<Case> cases = {
      {{"-o", "in.wad", "in.wad"}, {"in.wad", "other.wad"}},
      {{"-q", "--output=in.wad", "in.wad"}, {"in.wad", "other.wad"}},
      {{"in.wad", "link.wad"}, {"in.wad", "other.wad"}},
      {{"-o", "link.wad", "in.wad"}, {"in.wad", "other.wad"}},
      {{"link.wad", "link.wad"}, {"in.wad", "other.wad"}},
      {{"-m", "MAP02", "-o", "in.wad", "link.wad"}, {"-m", "MAP02", "in.wad", "other.wad"}},
      {{"--all", "in.wad", "in.wad"}, {"--all", "in.wad", "other.wad"}},
      {{"-a", "-o", "in.wad", "in.wad"}, {"--all", "in.wad", "other.wad"}},
      {{"-a", "-o", "link.wad", "link.wad"}, {"--all", "in.wad", "other.wad"}},
      {{"-a", "in.wad", "link.wad"}, {"--all", "in.wad", "other.wad"}},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    ScratchDir reference;
    // The reference needs its own directory and its own copy of the input, because the run under
    // test overwrites in.wad.
    WriteFileBytes(reference / "in.wad", TwoMapWad());
    ASSERT_EQ(RunTarvenIn(reference.path(), c.reference).status, 0) << label;
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", TwoMapWad());
    // The target is relative and resolves from the directory holding the link, so it means the
    // in.wad beside it wherever the test itself runs.
    fs::create_symlink("in.wad", dir / "link.wad");
    const RunResult r = RunTarvenIn(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << label << ": " << r.output;
    // in.wad is the file to check even when the output was given as link.wad, since the link leads
    // there.
    EXPECT_EQ(ReadFileBytes(dir / "in.wad"), ReadFileBytes(reference / "other.wad")) << label;
    // Moving a finished file over the name link.wad would turn the link into a regular file and
    // leave in.wad with its old contents.
    EXPECT_TRUE(fs::is_symlink(dir / "link.wad")) << label << ": the link stays a link";
    // The two entries are in.wad and link.wad.
    EXPECT_EQ(Snapshot(dir.path()).size(), 2u) << label << ": no temporary file is left behind";
  }
}

}  // namespace
}  // namespace tarven::testing
