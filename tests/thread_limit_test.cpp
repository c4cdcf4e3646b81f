// A build that the system refuses threads (a process limit, a small
// container) does all its work on the calling thread, with the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/worker_pool.h"
#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The shell words before the program that run it with no thread to spare
// (bash: not every sh knows ulimit -u). Root ignores the process limit, so
// root runs it as the unprivileged nobody, from a copy in `dir`, since the
// build folder may be closed to nobody.
std::string NoThreadsPrefix(const ScratchDir& dir, int processes = 1) {
  const std::string limit = "ulimit -u " + std::to_string(processes);
  if (geteuid() != 0) return "exec bash -c '" + limit + " && exec \"$0\" \"$@\"'";
  if (!fs::exists(dir / "tarven")) fs::copy_file(TarvenBinary(), dir / "tarven");
  fs::permissions(dir.path(), fs::perms::all);
  // bash takes the program's own name as $0 and runs the copy instead.
  return "exec setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '" + limit + " && exec ./tarven \"$@\"'";
}

TEST(ThreadLimit, ABuildThatCannotStartAThreadDoesTheWorkOnItsOwn) {
  if (UsableCpus() < 2) GTEST_SKIP() << "one usable CPU: no build would start a thread here";
  if (geteuid() == 0 && std::system("command -v setpriv >/dev/null") != 0) {
    TARVEN_SKIP_OR_FAIL("setpriv (util-linux) is needed to run as an unprivileged user");
  }
  ScratchDir dir;
  // Long enough lists that a free build shares its searches with workers.
  const std::string command =
      MapgenBinary() + " --linedefs 3000 --seed 7 " + (dir / "in.wad").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // -g: the blockmap, made beside the GL stage where a worker is free, is
  // then made after it.
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-g"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> freeArgs = options, limitedArgs = options;
    freeArgs.insert(freeArgs.end(), {"in.wad", "free.wad"});
    limitedArgs.insert(limitedArgs.end(), {"in.wad", "limited.wad"});
    const RunResult free = RunTarvenIn(dir.path(), freeArgs);
    ASSERT_EQ(free.status, 0) << free.output;

    const RunResult limited = RunTarvenIn(dir.path(), limitedArgs, NoThreadsPrefix(dir));
    EXPECT_EQ(limited.status, 0) << limited.output;
    std::string expected = free.output;
    const std::string freeName = "free.wad", limitedName = "limited.wad";
    expected.replace(expected.rfind(freeName), freeName.size(), limitedName);
    // Compared whole but not printed: the spinner makes it thousands of characters.
    EXPECT_TRUE(limited.output == expected) << "console output differs; its end: "
                                            << limited.output.substr(limited.output.size() - std::min<size_t>(limited.output.size(), 200));
    ASSERT_TRUE(fs::exists(dir / "limited.wad"));
    EXPECT_EQ(ReadFileBytes(dir / "limited.wad"), ReadFileBytes(dir / "free.wad"));
    fs::remove(dir / "limited.wad");
  }
}

// --all starts a thread per map it builds side by side: where the system
// refuses some of them, the threads that run build every map between them.
TEST(ThreadLimit, WholeWadUnderAProcessLimitBuildsEveryMap) {
  if (UsableCpus() < 2) GTEST_SKIP() << "one usable CPU: --all would start no thread here";
  if (geteuid() == 0 && std::system("command -v setpriv >/dev/null") != 0) {
    TARVEN_SKIP_OR_FAIL("setpriv (util-linux) is needed to run as an unprivileged user");
  }
  const auto freedoom = FreedoomWad("freedoom2.wad");
  if (!freedoom) TARVEN_SKIP_OR_FAIL("freedoom2.wad (Debian's freedoom) is not installed");
  ScratchDir dir;
  const std::string input = freedoom->string();
  const RunResult free = RunTarvenIn(dir.path(), {"-q", "--all", input, "free.wad"});
  ASSERT_EQ(free.status, 0) << free.output;
  const std::vector<uint8_t> expected = ReadFileBytes(dir / "free.wad");
  for (int processes = 1; processes <= 9; ++processes) {
    SCOPED_TRACE("ulimit -u " + std::to_string(processes));
    const RunResult limited =
        RunTarvenIn(dir.path(), {"-q", "--all", "-j", "15", input, "limited.wad"}, NoThreadsPrefix(dir, processes));
    ASSERT_EQ(limited.status, 0) << limited.output;
    EXPECT_EQ(limited.output, "");
    EXPECT_TRUE(ReadFileBytes(dir / "limited.wad") == expected) << "another WAD than the unlimited run's";
    fs::remove(dir / "limited.wad");
  }
}

}  // namespace
}  // namespace tarven::testing
