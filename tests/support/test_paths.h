// Where the tests find the shared fixtures, the built programs and Debian's maps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarven::testing {

// True under CI (CI=true), where everything the tests need is installed.
bool UnderCi();

// Skips the current test when something it needs is absent from this
// machine; under CI, which installs all of it, that is a failure instead.
#define TARVEN_SKIP_OR_FAIL(message)                                \
  do {                                                              \
    if (::tarven::testing::UnderCi()) {                             \
      GTEST_FAIL() << "missing under CI: " << message;              \
    } else {                                                        \
      GTEST_SKIP() << message;                                      \
    }                                                               \
  } while (0)

// ../shared beside the project's root, or nullopt when it is absent.
std::optional<std::filesystem::path> SharedDir();
std::optional<std::filesystem::path> GoldenDir();
// TARVEN_VECTORS if set, else ../shared/vectors/geometry.txt, if present.
std::optional<std::filesystem::path> VectorsFile();
// freedoom1.wad / freedoom2.wad from Debian's freedoom package, if installed.
std::optional<std::filesystem::path> FreedoomWad(const std::string& name);

std::string TarvenBinary();
std::string ExtractBinary();
std::string MapgenBinary();
std::string ConvertBinary();

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
std::string ReadFileText(const std::filesystem::path& path);
// Every entry of `dir` with its bytes; a symbolic link shows as "@", so that
// a link is never taken for the file it names.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::filesystem::path& dir);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh empty directory under the system's temporary directory, removed on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;      // exit status, or -1 when killed by a signal
  std::string output;   // everything on standard output
};

// `text` quoted for the shell, as one word.
std::string ShellQuoted(const std::string& text);

// Runs `command` in the shell; standard output is captured (a caller that
// wants standard error too appends " 2>&1").
RunResult RunShell(const std::string& command);

// Runs the built tarven with `args` in `dir`; `prefix` goes before the
// command in the shell (for example "ulimit -f 4;").
RunResult RunTarvenIn(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const std::string& prefix = "");

}  // namespace tarven::testing
