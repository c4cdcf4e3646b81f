// The command line of the tarven executable: usage, output names, exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/map_builder.h"
#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The loops wind in opposite directions: the outer square runs clockwise and the inner one
// counter-clockwise, so the right side of each line faces the ring between them, leaving a 64-unit
// hole in a 256-unit room.
std::vector<uint8_t> SampleWad() {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, 0);
  map.AddLoop({{96, 96}, {160, 96}, {160, 160}, {96, 160}}, 0);
  return MakeMapWad(map);
}

// Directory iteration has no guaranteed order, so the names go into a set. Comparing the whole set
// also catches unexpected extra files.
std::set<std::string> Files(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  return names;
}

// The banner line, checked for its frame; returns everything after it.
std::string AfterBanner(const std::string& output) {
  const size_t end = output.find('\n');
  if (end == std::string::npos) {
    // ADD_FAILURE records the problem and carries on, because the fatal ASSERT macros cannot be
    // used in a function that returns a value.
    ADD_FAILURE() << "no banner line in: " << output;
    return {};
  }
  const std::string banner = output.substr(0, end);
  EXPECT_TRUE(banner.starts_with("** ") && banner.ends_with(" **")) << "banner: " << banner;
  EXPECT_NE(banner.find("TARVEN"), std::string::npos) << "banner: " << banner;
  return output.substr(end + 1);
}

TEST(CommandLine, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  const std::string usageEnd =
      "\nUsage: TARVEN name.wad {output.wad}\n"
      "     : (If no output.wad is specified, TMP.WAD is written)\n";
  // No arguments, then three and four: one and two are the accepted counts. The input does exist,
  // so a run that wrongly went ahead would have something to open.
  const std::vector<std::vector<std::string>> argLists = {
      {}, {"in.wad", "out.wad", "third.wad"}, {"in.wad", "a", "b", "c"}};
  for (const auto& args : argLists) {
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", SampleWad());
    const RunResult r = RunTarvenIn(dir.path(), args);
    const std::string label = ::testing::PrintToString(args);
    // Printing the usage counts as success, unlike a missing input, which ends with status 1.
    EXPECT_EQ(r.status, 0) << label;
    const std::string rest = AfterBanner(r.output);
    EXPECT_TRUE(rest.ends_with(usageEnd)) << label << ": " << r.output;
    EXPECT_EQ(rest.find("Opened"), std::string::npos) << label;
    EXPECT_EQ(Files(dir), std::set<std::string>{"in.wad"}) << label << ": no file is written";
  }
}

TEST(CommandLine, OneArgumentWritesTmpWadAndTwoUseTheSecondAsGiven) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", SampleWad());
  const RunResult one = RunTarvenIn(dir.path(), {"in.wad"});
  EXPECT_EQ(one.status, 0) << one.output;
  EXPECT_TRUE(AfterBanner(one.output).ends_with("Completed blockmap building and saved PWAD as tmp.wad\n"))
      << one.output;
  // The default name is lower case on disk, although the usage text spells it TMP.WAD.
  EXPECT_EQ(Files(dir), (std::set<std::string>{"in.wad", "tmp.wad"}));

  const RunResult two = RunTarvenIn(dir.path(), {"in.wad", "Out.Wad"});
  EXPECT_EQ(two.status, 0) << two.output;
  EXPECT_TRUE(AfterBanner(two.output).ends_with("Completed blockmap building and saved PWAD as Out.Wad\n"))
      << two.output;
  // The mixed case of the argument must survive, and tmp.wad is still there from the first run.
  EXPECT_EQ(Files(dir), (std::set<std::string>{"in.wad", "tmp.wad", "Out.Wad"}));
  // The output name must not influence the contents: both runs read the same input, so their bytes
  // have to agree.
  EXPECT_EQ(ReadFileBytes(dir / "tmp.wad"), ReadFileBytes(dir / "Out.Wad"));
}

TEST(CommandLine, InputNamedAsOutputIsRewrittenInPlace) {
  ScratchDir reference;
  WriteFileBytes(reference / "in.wad", SampleWad());
  // Fatal on failure, since the comparison below means nothing without a finished reference file.
  ASSERT_EQ(RunTarvenIn(reference.path(), {"in.wad", "other.wad"}).status, 0);

  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", SampleWad());
  const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "in.wad"});
  EXPECT_EQ(r.status, 0) << r.output;
  // Writing over the input must give the same bytes as writing elsewhere, so no part of the input
  // may be lost before it has been used.
  EXPECT_EQ(ReadFileBytes(dir / "in.wad"), ReadFileBytes(reference / "other.wad"));
  EXPECT_EQ(Files(dir), std::set<std::string>{"in.wad"}) << "no temporary file is left behind";
}

TEST(CommandLine, MissingInputEndsWithStatusOneAndNoLineEnd) {
  const std::vector<std::vector<std::string>> argLists = {{"nope.wad"}, {"nope.wad", "out.wad"}};
  for (const auto& args : argLists) {
    ScratchDir dir;
    const RunResult r = RunTarvenIn(dir.path(), args);
    const std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1) << label;
    // Full equality instead of a suffix check, so that a trailing newline or any further output
    // fails the test.
    EXPECT_EQ(AfterBanner(r.output), "Error: Cannot find WAD file nope.wad") << label;
    // The directory started empty, so a leftover tmp.wad or out.wad would show here.
    EXPECT_TRUE(Files(dir).empty()) << label;
  }
}

}  // namespace
}  // namespace tarven::testing
