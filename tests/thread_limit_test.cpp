// A build that the system refuses threads (a process limit, a small
// container) does all its work on the calling thread, with the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "nodes/worker_pool.h"
#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The shell words before the program that run it with no thread to spare
// (bash: not every sh knows ulimit -u). Root ignores the process limit, so
// root runs it as the unprivileged nobody, from a copy in `dir`, since the
// build folder may be closed to nobody.
std::string NoThreadsPrefix(const ScratchDir& dir) {
  if (geteuid() != 0) return "exec bash -c 'ulimit -u 1 && exec \"$0\" \"$@\"'";
  fs::copy_file(TarvenBinary(), dir / "tarven");
  fs::permissions(dir.path(), fs::perms::all);
  // bash takes the program's own name as $0 and runs the copy instead.
  return "exec setpriv --reuid=65534 --regid=65534 --clear-groups bash -c 'ulimit -u 1 && exec ./tarven \"$@\"'";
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
  const RunResult free = RunTarvenIn(dir.path(), {"in.wad", "free.wad"});
  ASSERT_EQ(free.status, 0) << free.output;

  const RunResult limited = RunTarvenIn(dir.path(), {"in.wad", "limited.wad"}, NoThreadsPrefix(dir));
  EXPECT_EQ(limited.status, 0) << limited.output;
  std::string expected = free.output;
  const std::string freeName = "free.wad", limitedName = "limited.wad";
  expected.replace(expected.rfind(freeName), freeName.size(), limitedName);
  // Compared whole but not printed: the spinner makes it thousands of characters.
  EXPECT_TRUE(limited.output == expected) << "console output differs; its end: "
                                          << limited.output.substr(limited.output.size() - std::min<size_t>(limited.output.size(), 200));
  ASSERT_TRUE(fs::exists(dir / "limited.wad"));
  EXPECT_EQ(ReadFileBytes(dir / "limited.wad"), ReadFileBytes(dir / "free.wad"));
}

}  // namespace
}  // namespace tarven::testing
