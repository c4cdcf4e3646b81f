// Builds every golden map with the tarven executable and compares the output
// file and the console output byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// NAME of every NAME.wad in the golden folder; one empty name when it is absent.
std::vector<std::string> GoldenNames() {
  std::vector<std::string> names;
  if (auto dir = GoldenDir()) {
    for (const auto& entry : fs::directory_iterator(*dir)) {
      if (entry.path().extension() == ".wad") names.push_back(entry.path().stem().string());
    }
  }
  // Directory iteration order is unspecified, so sorting keeps the order of the tests the same
  // from run to run.
  std::sort(names.begin(), names.end());
  // The empty name keeps one test in the suite, which can then say why nothing was compared.
  if (names.empty()) names.push_back("");
  return names;
}

// Works on strings and byte vectors, and is meant for inputs already known to differ. If one is a
// prefix of the other, the lengths are the difference: "abc" against "abcd" stops at 3, the common
// length, and reports 3 bytes against 4.
template <typename Bytes>
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  const size_t common = std::min(got.size(), want.size());
  size_t at = 0;
  while (at < common && got[at] == want[at]) ++at;
  std::ostringstream s;
  if (at == common) {
    s << "lengths differ: got " << got.size() << " bytes, want " << want.size();
  } else {
    // A char may be signed, so 0xE9 could widen to 0xFFFFFFE9; the mask brings it back to 0xE9.
    s << "first difference at offset " << at << ": got 0x" << std::hex << (static_cast<unsigned>(got[at]) & 0xFF)
      << ", want 0x" << (static_cast<unsigned>(want[at]) & 0xFF) << std::dec << " (lengths " << got.size() << " and "
      << want.size() << ")";
  }
  return s.str();
}

std::string FromSecondLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, OutputAndConsoleMatch) {
  const std::string name = GetParam();
  // The empty name has to end the test here, before GoldenDir() is dereferenced.
  if (name.empty()) TARVEN_SKIP_OR_FAIL("no golden builds: ../shared/golden is absent");
  const fs::path golden = *GoldenDir();
  for (const char* ext : {".out", ".log"}) {
    if (!fs::exists(golden / (name + ext))) TARVEN_SKIP_OR_FAIL(name << ext << " is missing from " << golden.string());
  }

  ScratchDir dir;
  fs::copy_file(golden / (name + ".wad"), dir / (name + ".wad"));
  const RunResult run = RunTarvenIn(dir.path(), {name + ".wad", name + ".out"});
  EXPECT_EQ(run.status, 0) << run.output;

  const std::string log = [&] {
    const std::vector<uint8_t> bytes = ReadFileBytes(golden / (name + ".log"));
    return std::string(bytes.begin(), bytes.end());
  }();
  // The banner is checked for its shape alone, because FromSecondLine drops the first line from
  // both texts before they are compared.
  const std::string banner = run.output.substr(0, run.output.find('\n'));
  EXPECT_TRUE(banner.starts_with("** ") && banner.ends_with(" **")) << banner;
  const std::string got = FromSecondLine(run.output);
  const std::string want = FromSecondLine(log);
  // Comparing inside EXPECT_TRUE makes a failure print the first difference instead of both whole
  // texts.
  EXPECT_TRUE(got == want) << "console output: " << FirstDifference(got, want);

  ASSERT_TRUE(fs::exists(dir / (name + ".out"))) << "no output file written";
  const std::vector<uint8_t> out = ReadFileBytes(dir / (name + ".out"));
  const std::vector<uint8_t> expected = ReadFileBytes(golden / (name + ".out"));
  EXPECT_TRUE(out == expected) << "output file: " << FirstDifference(out, expected);
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, so "map-1" becomes
// "map_1". The results must also be unique: "map-1" and "map_1" side by side would clash.
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  if (info.param.empty()) return "absent";
  std::string n = info.param;
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Maps, Golden, ::testing::ValuesIn(GoldenNames()), TestName);

}  // namespace
}  // namespace tarven::testing
