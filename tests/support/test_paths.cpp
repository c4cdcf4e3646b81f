/*
 * Locates the fixtures and built programs that tests use, and supplies file, scratch directory and
 * shell helpers. The fixture lookups answer nullopt when something is absent and leave the caller
 * to skip or fail; reading and writing files throws instead. The source root and the program paths
 * are macros fixed at build time. RunTarvenIn assembles one command line from quoted words and
 * passes it to RunShell, which collects the output and the exit status.
 */
#include "support/test_paths.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tarven::testing {

namespace fs = std::filesystem;

bool UnderCi() {
  const char* ci = std::getenv("CI");
  // Only the exact text "true" counts, so CI=1 reads as not under CI. The null test must come
  // first, since a std::string cannot be made from a null pointer.
  return ci != nullptr && std::string(ci) == "true";
}

std::optional<fs::path> SharedDir() {
  const fs::path dir = fs::path(TARVEN_SOURCE_DIR).parent_path() / "shared";
  if (fs::is_directory(dir)) return dir;
  return std::nullopt;
}

std::optional<fs::path> GoldenDir() {
  if (auto shared = SharedDir(); shared && fs::is_directory(*shared / "golden")) return *shared / "golden";
  return std::nullopt;
}

std::optional<fs::path> VectorsFile() {
  // A non-empty TARVEN_VECTORS decides alone: when it names no regular file the result is nullopt,
  // with no fall back to the shared file. An empty value counts as unset.
  if (const char* env = std::getenv("TARVEN_VECTORS"); env != nullptr && *env != '\0') {
    if (fs::is_regular_file(env)) return fs::path(env);
    return std::nullopt;
  }
  if (auto shared = SharedDir(); shared && fs::is_regular_file(*shared / "vectors" / "geometry.txt")) {
    return *shared / "vectors" / "geometry.txt";
  }
  return std::nullopt;
}

std::optional<fs::path> FreedoomWad(const std::string& name) {
  for (const char* dir : {"/usr/share/games/doom", "/usr/share/doom"}) {
    const fs::path p = fs::path(dir) / name;
    if (fs::is_regular_file(p)) return p;
  }
  return std::nullopt;
}

std::string TarvenBinary() { return TARVEN_BINARY; }
std::string ExtractBinary() { return TARVEN_EXTRACT_BINARY; }
std::string MapgenBinary() { return TARVEN_MAPGEN_BINARY; }
std::string ConvertBinary() { return TARVEN_CONVERT_BINARY; }

std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    // The link test looks at the entry itself and comes before the read, so a link whose target is
    // gone shows as "@" instead of making ReadFileBytes throw.
    files[e.path().filename().string()] = fs::is_symlink(e.path()) ? std::vector<uint8_t>{'@'} : ReadFileBytes(e.path());
  }
  return files;
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = fs::temp_directory_path() / ("tarven-test-" + std::to_string(rd()));
    // create_directory returns false when the name is already taken, which leads to another random
    // number; after 100 such collisions the constructor throws.
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    // The iterator enters a directory when it moves on from it, so adding the owner's rights here,
    // while it stands on the entry, comes in time for the contents to be listed and removed.
    if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

RunResult RunShell(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

RunResult RunTarvenIn(const fs::path& dir, const std::vector<std::string>& args, const std::string& prefix) {
  std::string command = "cd ";
  command += ShellQuoted(dir.string());
  command += " && ";
  // The prefix goes in unquoted so that the shell reads it as syntax: "ulimit -f 4;" gives cd
  // 'dir' && ulimit -f 4; 'tarven' 'arg' 2>/dev/null.
  command += prefix;
  command += " ";
  command += ShellQuoted(TarvenBinary());
  for (const auto& a : args) {
    command += " ";
    command += ShellQuoted(a);
  }
  command += " 2>/dev/null";
  return RunShell(command);
}

}  // namespace tarven::testing
