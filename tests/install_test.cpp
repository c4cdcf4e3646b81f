// The install tree, and the man page, --help and the README agreeing on the options.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <map>
#include <string>

#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The command with its standard error in the output too.
RunResult Shell(const std::string& command) { return RunShell(command + " 2>&1"); }

// The options --help lists, long name to short letter ("all" -> 'a').
std::map<std::string, char> HelpOptions() {
  ScratchDir dir;
  const std::string help = RunTarvenIn(dir.path(), {"--help"}).output;
  std::map<std::string, char> options;
  // Lines of the form "  -a, --all ...".
  const std::string lead = "\n  -";
  // The newline in the search text ties a match to the start of a line, and going on from at + 1
  // makes sure the search advances even when a match is rejected below.
  for (size_t at = help.find(lead); at != std::string::npos; at = help.find(lead, at + 1)) {
    const size_t letter = at + lead.size();
    // The length is tested first, so that the letter and the four characters after it can be read
    // within bounds. A line whose short option isn't followed by ", --" is passed over.
    if (letter + 5 > help.size() || !std::isalpha(static_cast<unsigned char>(help[letter])) ||
        help.compare(letter + 1, 4, ", --") != 0) {
      continue;
    }
    size_t end = letter + 5;
    while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
    // The name starts five past the letter and ends at the first character that is neither
    // lower-case nor a hyphen. In "\n  -a, --all " the letter is at 4 and the name runs from 9 up
    // to 12, giving "all" -> 'a'.
    options[help.substr(letter + 5, end - letter - 5)] = help[letter];
  }
  return options;
}

// How the man page's OPTIONS list writes an option: .BR \-a ", " \-\-all
std::string ManPageItem(const std::string& longName, char shortName) {
  // Roff may set a bare hyphen as a typographic one, so the page writes \- for those a user would
  // type. For by-direction and 'd' the result is .BR \-d ", " \-\-by\-direction, with the inner
  // hyphen escaped too.
  std::string item = ".BR \\-";
  item += shortName;
  item += " \", \" \\-\\-";
  for (char c : longName) {
    if (c == '-') item += '\\';
    item += c;
  }
  return item;
}

TEST(Install, PutsTheProgramAndItsManPageUnderThePrefix) {
  ScratchDir prefix;
  // Installs from the existing build tree into a scratch prefix, so the system's own directories
  // are not touched.
  const RunResult install = Shell(ShellQuoted(TARVEN_CMAKE_COMMAND) + " --install " + ShellQuoted(TARVEN_BUILD_DIR) +
                                " --prefix " + ShellQuoted(prefix.path().string()));
  ASSERT_EQ(install.status, 0) << install.output;
  const fs::path program = prefix / "bin/tarven";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(Shell(ShellQuoted(program.string()) + " --version").output, std::string("tarven ") + TARVEN_VERSION + "\n");

  const fs::path page = prefix / "share/man/man6/tarven.6";
  ASSERT_TRUE(fs::exists(page));
  const std::string roff = ReadFileText(page);
  EXPECT_TRUE(roff.starts_with(".TH TARVEN 6 ")) << roff.substr(0, 80);
  EXPECT_NE(roff.find(std::string("tarven ") + TARVEN_VERSION), std::string::npos) << "the version it documents";
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"}) {
    // The newlines on both sides make the heading match as a whole line, so a longer heading that
    // merely begins with the same word doesn't count.
    EXPECT_NE(roff.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
  // Rendering is checked where a man command exists; elsewhere the checks on the page's source
  // above have to do.
  if (Shell("command -v man").status == 0) {
    // The fixed width keeps line breaks independent of the terminal, since a phrase split over two
    // lines would not be found. The -l option formats the given file instead of searching for an
    // installed page.
    const RunResult shown = Shell("MANWIDTH=80 man -l " + ShellQuoted(page.string()));
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("tarven - node builder for Doom maps"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("--by-direction"), std::string::npos) << shown.output;
  }
}

TEST(Install, HelpManPageAndReadmeNameTheSameOptions) {
  const std::map<std::string, char> options = HelpOptions();
  // The comparison is exact, so an option added to --help, removed or given another letter fails
  // here until this table is changed as well.
  EXPECT_EQ(options, (std::map<std::string, char>{{"all", 'a'},
                                                  {"map", 'm'},
                                                  {"jobs", 'j'},
                                                  {"output", 'o'},
                                                  {"quiet", 'q'},
                                                  {"extended", 'x'},
                                                  {"compress", 'z'},
                                                  {"by-direction", 'd'},
                                                  {"gl", 'g'},
                                                  {"help", 'h'},
                                                  {"version", 'V'}}));
  // The page's template and the README are read from the source tree, so this test needs no
  // install.
  const std::string roff = ReadFileText(fs::path(TARVEN_SOURCE_DIR) / "doc/tarven.6.in");
  const std::string readme = ReadFileText(fs::path(TARVEN_SOURCE_DIR) / "README.md");
  for (const auto& [longName, shortName] : options) {
    EXPECT_NE(roff.find(ManPageItem(longName, shortName)), std::string::npos) << "man page lacks --" << longName;
    // The README writes the same pair with plain hyphens, as in "-a, --all", so ManPageItem can't
    // be used for it.
    std::string readmeItem = "-";
    readmeItem += shortName;
    readmeItem += ", --";
    readmeItem += longName;
    EXPECT_NE(readme.find(readmeItem), std::string::npos) << "README lacks " << readmeItem;
  }
}

}  // namespace
}  // namespace tarven::testing
