// The Debian package, made from this build folder's program: what it holds,
// and that the program and the man page from it work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// Makes the Debian package with cpack in a scratch directory, unpacks it there without installing
// it, and compares its program and documents with this build and its source tree. The steps build
// on each other, from package to unpacked root to the files under it, so ASSERT stops the test
// where a later step would have nothing to work on. A second test reads the licence texts in the
// source tree and needs no package.
RunResult Shell(const std::string& command) { return RunShell(command + " 2>&1"); }

TEST(Package, DebianPackageHoldsAWorkingProgramManPageAndLicence) {
  for (const char* tool : {"dpkg-deb", "man"}) {
    if (Shell(std::string("command -v ") + tool).status != 0) {
      TARVEN_SKIP_OR_FAIL(tool << " is not installed (scripts/install-deps.sh installs it)");
    }
  }
  // Taken from the folder of TARVEN_CMAKE_COMMAND, so the PATH does not decide which cpack runs.
  const fs::path cpack = fs::path(TARVEN_CMAKE_COMMAND).parent_path() / "cpack";
  ScratchDir work;
  // The package of the program already built here, not a build of its own.
  const RunResult made = Shell("cd " + ShellQuoted(work.path().string()) + " && " + ShellQuoted(cpack.string()) +
                               " --config " + ShellQuoted(std::string(TARVEN_BUILD_DIR) + "/CPackConfig.cmake") +
                               " -G DEB -B " + ShellQuoted(work.path().string()));
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string arch = Shell("dpkg --print-architecture").output;
  const fs::path deb = work / (std::string("tarven_") + TARVEN_VERSION + "_amd64.deb");
  // The command's output keeps its newline, hence "amd64\n". The check comes after cpack has run,
  // so other machines still test that the package can be made.
  if (arch != "amd64\n") GTEST_SKIP() << "the package is made for amd64; this machine is " << arch;
  ASSERT_TRUE(fs::exists(deb)) << made.output;

  // The first pair spells out its type because the list takes its element type from it; the bare
  // braces after it have none to offer.
  for (const auto& [field, value] : {std::pair<std::string, std::string>{"Package", "tarven"},
                                     {"Version", TARVEN_VERSION},
                                     {"Architecture", "amd64"}}) {
    EXPECT_EQ(Shell("dpkg-deb -f " + ShellQuoted(deb.string()) + " " + field).output, value + "\n") << field;
  }
  const fs::path root = work / "root";
  const RunResult unpacked = Shell("dpkg-deb -x " + ShellQuoted(deb.string()) + " " + ShellQuoted(root.string()));
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;

  // The program from the package builds the sample map as this build does.
  const fs::path program = root / "usr/bin/tarven";
  ASSERT_TRUE(fs::exists(program));
  const std::string sample = std::string(TARVEN_SOURCE_DIR) + "/samples/sample.wad";
  // The cd makes the output land in the scratch directory under a bare name, which the message
  // searched for below repeats.
  const RunResult packaged = Shell("cd " + ShellQuoted(work.path().string()) + " && " +
                                   ShellQuoted(program.string()) + " " + ShellQuoted(sample) + " packaged.wad");
  ASSERT_EQ(packaged.status, 0) << packaged.output;
  EXPECT_NE(packaged.output.find("saved PWAD as packaged.wad"), std::string::npos) << packaged.output;
  ASSERT_EQ(RunTarvenIn(work.path(), {sample, "built.wad"}).status, 0);
  EXPECT_EQ(ReadFileBytes(work / "packaged.wad"), ReadFileBytes(work / "built.wad"));

  const fs::path page = root / "usr/share/man/man6/tarven.6";
  ASSERT_TRUE(fs::exists(page));
  // -l reads the page from this path instead of looking up an installed one; the fixed width keeps
  // a narrow terminal from wrapping the searched line.
  const RunResult shown = Shell("MANWIDTH=80 man -l " + ShellQuoted(page.string()));
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("tarven - node builder for Doom maps"), std::string::npos) << shown.output;

  const fs::path doc = root / "usr/share/doc/tarven";
  EXPECT_EQ(ReadFileBytes(doc / "README.md"), ReadFileBytes(fs::path(TARVEN_SOURCE_DIR) / "README.md"));
  EXPECT_EQ(ReadFileBytes(doc / "LICENSE"), ReadFileBytes(fs::path(TARVEN_SOURCE_DIR) / "LICENSE"));
  ASSERT_TRUE(fs::exists(doc / "copyright"));
  const std::string copyright = ReadFileText(doc / "copyright");
  // The newlines around a field pin it to a whole line; the space before Permission is the indent
  // of a continuation line in Debian's format.
  for (const char* line : {"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
                           "\nCopyright: 2026 The TARVEN developers\n", "\nLicense: Expat\n",
                           "\n Permission is hereby granted, free of charge,"}) {
    EXPECT_NE(copyright.find(line), std::string::npos) << line;
  }
}

TEST(Package, LicenceIsMitAndNamedInTheReadme) {
  const std::string licence = ReadFileText(fs::path(TARVEN_SOURCE_DIR) / "LICENSE");
  EXPECT_TRUE(licence.starts_with("MIT License\n\nCopyright (c) 2026 The TARVEN developers\n")) << licence;
  const std::string readme = ReadFileText(fs::path(TARVEN_SOURCE_DIR) / "README.md");
  EXPECT_NE(readme.find("MIT licence"), std::string::npos);
  EXPECT_NE(readme.find("`LICENSE`"), std::string::npos);
}

}  // namespace
}  // namespace tarven::testing
