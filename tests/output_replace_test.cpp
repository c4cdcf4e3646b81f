// Replacing an existing output: its permissions, symbolic links, and an
// interrupted run's temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/platform.h"
#include "support/map_builder.h"
#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program on a one-room map, with a ScratchDir of its own for each case, and checks what
// is on disk when the output name is taken by a file, a link or a loop of links. Reference()
// supplies the expected bytes by building into a name that does not exist yet, so the comparisons
// show where the map lands, not whether its content is right. The last two tests call the platform
// functions directly in a child process, where a signal can be raised at a known moment.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

std::vector<uint8_t> SampleWad() {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, 0);
  return MakeMapWad(map);
}

std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Follows links, so a link gives the mode of the file it ends at. A failed stat gives ~0u, which
// no masked mode can equal, so a missing file fails the comparison.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

// The bytes a build of SampleWad() writes to a fresh file.
std::vector<uint8_t> Reference() {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", SampleWad());
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one to
  // return.
  EXPECT_EQ(RunTarvenIn(dir.path(), {"in.wad", "out.wad"}).status, 0);
  return ReadFileBytes(dir / "out.wad");
}

TEST(OutputReplace, KeepsTheModeOfTheFileItReplaces) {
  struct Case {
    const char* label;
    int existingMode;  // -1: no file yet
    const char* prefix;
    unsigned expected;
  };
  // A file created with 0666 under umask 027 ends as 0640: the group loses write, others lose
  // everything.
  const Case cases[] = {
      {"private file", 0600, "", 0600},
      {"executable, group-readable", 0750, "", 0750},
      {"read-only file", 0444, "", 0444},
      {"new file follows the umask", -1, "umask 027;", 0640},
  };
  const std::vector<uint8_t> reference = Reference();
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", SampleWad());
    if (c.existingMode >= 0) {
      WriteFileBytes(dir / "out.wad", kOld);
      // Set after the write, since a 0444 file would refuse it to an ordinary user; chmod also
      // ignores the umask, so the mode is exact.
      ASSERT_EQ(chmod((dir / "out.wad").c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "out.wad"}, c.prefix);
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.output;
    EXPECT_EQ(ModeOf(dir / "out.wad"), c.expected) << c.label;
    EXPECT_EQ(ReadFileBytes(dir / "out.wad"), reference) << c.label;
    EXPECT_EQ(Files(dir.path()), (std::set<std::string>{"in.wad", "out.wad"})) << c.label;
  }
}

// The output named through links: the link stays a link and the file it
// ends at gets the map, its mode kept, its directory holding no leftover.
TEST(OutputReplace, WritesThroughSymbolicLinksToTheirTarget) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it points to
    std::string target;                                      // the file that ends up holding the map
    bool targetExists;
  };
  // In the chain, ../store/real.wad is read from maps/, where hop.wad lies, and gives
  // store/real.wad; read from the scratch directory it would point outside it.
  const Case cases[] = {
      {"relative link into another directory", {{"out.wad", "maps/real.wad"}}, "maps/real.wad", true},
      {"chain of two links, each relative to its own directory",
       {{"out.wad", "maps/hop.wad"}, {"maps/hop.wad", "../store/real.wad"}},
       "store/real.wad",
       true},
      {"absolute link", {{"out.wad", "@/store/real.wad"}}, "store/real.wad", true},
      {"dangling link creates its target", {{"out.wad", "maps/new.wad"}}, "maps/new.wad", false},
  };
  const std::vector<uint8_t> reference = Reference();
  for (const Case& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir / "maps");
    fs::create_directory(dir / "store");
    WriteFileBytes(dir / "in.wad", SampleWad());
    if (c.targetExists) {
      WriteFileBytes(dir / c.target, kOld);
      ASSERT_EQ(chmod((dir / c.target).c_str(), 0600), 0);
    }
    for (const auto& [link, to] : c.links) {
      // An absolute target is known only at run time, so a leading @ stands for the scratch
      // directory.
      const std::string pointsTo = to.starts_with('@') ? dir.path().string() + to.substr(1) : to;
      fs::create_symlink(pointsTo, dir / link);
    }
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "out.wad"});
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.output;
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / link)) << c.label << ": " << link;
    }
    EXPECT_EQ(ReadFileBytes(dir / c.target), reference) << c.label;
    if (c.targetExists) {
      EXPECT_EQ(ModeOf(dir / c.target), 0600u) << c.label;
    }
    std::set<std::string> regular;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      // The link test is needed because is_regular_file() follows links: out.wad would otherwise
      // count as a second file beside its target.
      if (!e.is_symlink() && e.is_regular_file()) regular.insert(fs::relative(e.path(), dir.path()).string());
    }
    EXPECT_EQ(regular, (std::set<std::string>{"in.wad", c.target})) << c.label << ": no other file is written";
  }
}

TEST(OutputReplace, ALoopOfLinksCannotBeOpenedAndStaysAsItWas) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", SampleWad());
  fs::create_symlink("b.wad", dir / "a.wad");
  fs::create_symlink("a.wad", dir / "b.wad");
  const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "a.wad"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(r.output.ends_with("Error: Could not open output PWAD file a.wad")) << r.output;
  EXPECT_TRUE(fs::is_symlink(dir / "a.wad") && fs::is_symlink(dir / "b.wad"));
  EXPECT_EQ(Files(dir.path()), (std::set<std::string>{"in.wad", "a.wad", "b.wad"}));
}

// An interruption while the output is being written removes the temporary
// file and still ends the process by that signal.
TEST(OutputReplaceDeathTest, InterruptRemovesThePendingFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ScratchDir dir;
    const fs::path pending = dir / "out.wad.Ab12Cd";
    WriteFileBytes(pending, kOld);
    // The block runs in a child process, so this process keeps its own signal handling and can
    // look for the file afterwards. KilledBySignal refuses an ordinary exit, whatever its code.
    EXPECT_EXIT(
        {
          platform::PrepareProcess();
          platform::SetPendingFile(pending.string());
          std::raise(signal);
        },
        ::testing::KilledBySignal(signal), "")
        << "signal " << signal;
    EXPECT_FALSE(fs::exists(pending)) << "signal " << signal;
  }
}

// A signal the caller set to be ignored (nohup) stays ignored.
TEST(OutputReplaceDeathTest, IgnoredSignalsStayIgnored) {
  // SIG_IGN has to be set before PrepareProcess(), as nohup sets it before the program starts.
  // Code 3 is reached only when raise() returns, so a death by SIGHUP fails the test.
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        platform::PrepareProcess();
        std::raise(SIGHUP);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace tarven::testing
