// A pipe named as the output, standard output's included, is written to
// directly and receives the bytes a build into a file gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

TEST(PipeOutput, StandardOutputAndAFifoGetTheBytesOfAFileBuild) {
  ScratchDir dir;
  // Big enough that the output is more than a pipe holds at once.
  const std::string generate =
      MapgenBinary() + " --linedefs 2000 --seed 5 " + ShellQuoted((dir / "in.wad").string()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
  ASSERT_EQ(RunTarvenIn(dir.path(), {"-q", "in.wad", "file.wad"}).status, 0);
  const std::vector<uint8_t> expected = ReadFileBytes(dir / "file.wad");
  ASSERT_GT(expected.size(), size_t{65536});
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  const std::string tarven = ShellQuoted(TarvenBinary());
  struct Case {
    const char* name;
    std::string command;  // writes got.wad and the build's status into the file status
  };
  const Case cases[] = {
      // Following /dev/stdout gives "pipe:[N]", which names no file.
      {"/dev/stdout, a pipe", "{ " + tarven + " -q in.wad /dev/stdout; echo $? >status; } | cat >got.wad"},
      // The reader gives up after a minute, so that a build that never opens the FIFO cannot hang the test.
      {"a FIFO", "timeout 60 cat fifo >got.wad & " + tarven + " -q in.wad fifo; echo $? >status; wait"},
      {"a link to a FIFO", "ln -sf fifo link; timeout 60 cat fifo >got.wad & " + tarven + " -q in.wad link; echo $? >status; wait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunShell("cd " + ShellQuoted(dir.path().string()) + " && { " + c.command + "; } 2>&1");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(ReadFileBytes(dir / "status"), (std::vector<uint8_t>{'0', '\n'}));
    EXPECT_TRUE(ReadFileBytes(dir / "got.wad") == expected) << "the pipe got other bytes than the file";
    // The FIFO is still one, and no temporary or stray file is left.
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    names.erase("link");
    EXPECT_EQ(names, (std::set<std::string>{"in.wad", "file.wad", "fifo", "got.wad", "status"}));
    fs::remove(dir / "got.wad");
    fs::remove(dir / "status");
  }
}

}  // namespace
}  // namespace tarven::testing
