// The accelerated build changes no byte: every golden input, every Freedoom
// map and a few generated maps are built four ways -- following the rules
// literally on one thread, fast on one thread (on the CPU's wide vector
// lanes, and on the narrow ones), fast on every usable CPU -- and the output
// WADs and the console output must be identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/sanitized.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"
#include "wad/record_codec.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// Under the sanitizers the literal builds of the big Freedoom maps take
// minutes; there only the smallest maps of each IWAD are compared.
constexpr size_t kSanitizedFreedoomMaps = 3;  // per IWAD

// The maps of a WAD with the size of their LINEDEFS lump, in WAD order.
std::vector<std::pair<std::string, int32_t>> MapsBySize(const std::vector<uint8_t>& file) {
  const std::vector<DirEntry> dir = Directory(file);
  std::vector<std::pair<std::string, int32_t>> maps;
  for (size_t i = 0; i + 2 < dir.size(); ++i) {
    if (EntryName(dir[i + 1]) == "THINGS" && !IsMapLump(EntryName(dir[i]))) {
      maps.emplace_back(EntryName(dir[i]), EntryName(dir[i + 2]) == "LINEDEFS" ? dir[i + 2].lumpSize : 0);
    }
  }
  return maps;
}

struct MapCase {
  std::string name;     // the test's name
  std::string source;   // "golden", "freedoom1.wad", "freedoom2.wad", "mapgen"
  std::string map;      // golden: the NAME of NAME.wad; Freedoom: the marker; empty when absent
  int linedefs = 0, seed = 0;  // mapgen
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

std::vector<MapCase> AllCases() {
  std::vector<MapCase> cases;
  std::vector<std::string> golden;
  if (auto dir = GoldenDir()) {
    for (const auto& entry : fs::directory_iterator(*dir)) {
      if (entry.path().extension() == ".wad") golden.push_back(entry.path().stem().string());
    }
  }
  std::sort(golden.begin(), golden.end());
  if (golden.empty()) cases.push_back({"golden_absent", "golden", ""});
  for (const std::string& g : golden) {
    std::string name = "golden_" + g;
    std::replace(name.begin(), name.end(), '-', '_');
    cases.push_back({name, "golden", g});
  }

  for (const std::string wad : {"freedoom1.wad", "freedoom2.wad"}) {
    const std::string stem = wad.substr(0, wad.find('.'));
    const auto path = FreedoomWad(wad);
    if (!path) {
      cases.push_back({stem + "_absent", wad, ""});
      continue;
    }
    std::vector<std::pair<std::string, int32_t>> maps = MapsBySize(ReadFileBytes(*path));
    if (TARVEN_SANITIZED) {
      std::stable_sort(maps.begin(), maps.end(), [](auto& a, auto& b) { return a.second < b.second; });
      maps.resize(std::min(maps.size(), kSanitizedFreedoomMaps));
    }
    for (const auto& [marker, size] : maps) cases.push_back({stem + "_" + marker, wad, marker});
  }

  const std::vector<std::pair<int, int>> generated =
      TARVEN_SANITIZED ? std::vector<std::pair<int, int>>{{300, 3}, {1500, 11}}
                       : std::vector<std::pair<int, int>>{{300, 3}, {1500, 11}, {4000, 5}, {8000, 2}};
  for (const auto& [n, seed] : generated) {
    cases.push_back({"mapgen_n" + std::to_string(n) + "_s" + std::to_string(seed), "mapgen", "x", n, seed});
  }
  return cases;
}

// Each IWAD is read once per process.
const std::vector<uint8_t>& WadBytes(const std::string& wad) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(wad);
  if (it == cache.end()) it = cache.emplace(wad, ReadFileBytes(*FreedoomWad(wad))).first;
  return it->second;
}

struct Result {
  std::vector<uint8_t> wad;
  std::string console;  // everything printed, a fatal error's message included
};

Result Build(const std::vector<uint8_t>& file, BuildOptions options) {
  Console console(nullptr, true);
  WadInput input;
  input.file = file;
  BuildState state(console, input, options);
  Result r;
  try {
    r.wad = ParseAndBuild(input, state);
  } catch (const FatalError& e) {
    console.Printf("\nProgram Error: *** %s ***\n", e.what());
  } catch (const PlainError& e) {
    console.Print(e.what());
  }
  r.console = console.captured();
  return r;
}

std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::ostringstream s;
  s << "first difference at byte " << at << " of " << got.size() << " and " << want.size();
  return s.str();
}

// The input of a case (empty when it cannot be had).
std::vector<uint8_t> CaseInput(const MapCase& c) {
  if (c.source == "golden") return ReadFileBytes(*GoldenDir() / (c.map + ".wad"));
  if (c.source != "mapgen") return OneMapWad(WadBytes(c.source), c.map);
  ScratchDir dir;
  const fs::path out = dir / "map.wad";
  std::ostringstream line;
  line << "'" << MapgenBinary() << "' --linedefs " << c.linedefs << " --seed " << c.seed << " '" << out.string()
       << "' >/dev/null";
  const std::string command = line.str();
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    return {};
  }
  return ReadFileBytes(out);
}

void ExpectFastMatchesLiteral(const MapCase& c, bool byDirection) {
  if (c.map.empty()) TARVEN_SKIP_OR_FAIL("absent: " << (c.source == "golden" ? "../shared/golden" : c.source));
  const std::vector<uint8_t> input = CaseInput(c);
  ASSERT_FALSE(input.empty());

  auto options = [&](unsigned threads, bool literal, bool wideLanes = true) {
    BuildOptions o;
    o.threads = threads;
    o.literal = literal;
    o.byDirection = byDirection;
    o.wideLanes = wideLanes;
    return o;
  };
  const Result literal = Build(input, options(1, true));
  ASSERT_FALSE(literal.console.empty());
  for (const BuildOptions o : {options(1, false), options(1, false, false), options(0, false)}) {
    SCOPED_TRACE(o.threads != 1      ? "fast, every usable CPU"
                 : o.wideLanes ? "fast, one thread"
                               : "fast, one thread, narrow lanes");
    const Result fast = Build(input, o);
    EXPECT_TRUE(fast.wad == literal.wad) << FirstDifference(fast.wad, literal.wad);
    EXPECT_TRUE(fast.console == literal.console)
        << "console output differs (" << fast.console.size() << " and " << literal.console.size() << " bytes)";
  }
}

class Identity : public ::testing::TestWithParam<MapCase> {};

TEST_P(Identity, FastBuildsMatchTheLiteralOne) { ExpectFastMatchesLiteral(GetParam(), false); }

// Segs on the partition line bound by their direction: the same agreement.
TEST_P(Identity, ByDirectionFastBuildsMatchTheLiteralOne) { ExpectFastMatchesLiteral(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Maps, Identity, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarven::testing
