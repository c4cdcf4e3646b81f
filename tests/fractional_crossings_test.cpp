// Long lines crossing at shallow angles in a map of fractional vertices:
// their tree ends after a few cuts, on any number of threads, with sound GL
// nodes; and a branch that would not end stops the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "nodes/fixed_tree.h"
#include "support/gl_check.h"
#include "support/map_builder.h"

namespace tarven::testing {
namespace {

std::vector<uint8_t> BuildFirstMap(const std::vector<uint8_t>& wad, BuildOptions options) {
  Console console(nullptr, true);
  WadInput input;
  input.file = wad;
  BuildState state(console, input, options);
  return ParseAndBuildFirstMap(input, state);
}
// Long two-sided lines of one sector crossing at shallow angles, in 16.16:
// where a rounded cut point lies a rounding off the next partition and
// several raw units from its cut along it, each division used to peel a
// piece a raw unit or two long off the other line, without end.
struct RawLine {
  GlVertex a, b;
};

std::string Decimal(int32_t raw) {
  const int64_t m = std::llabs(int64_t{raw});
  // A 65536th is 152587890625 / 10^16, exactly.
  return Format("%s%lld.%016lld", raw < 0 ? "-" : "", static_cast<long long>(m / 65536),
                static_cast<long long>((m % 65536) * 152587890625LL));
}

std::vector<uint8_t> CrossingLinesWad(const std::vector<RawLine>& lines) {
  std::string text = "namespace = \"doom\";\nthing { x = 0; y = 0; type = 1; }\nsector { texturefloor = \"F\"; textureceiling = \"C\"; }\n";
  for (const RawLine& l : lines) {
    for (const GlVertex v : {l.a, l.b}) text += "vertex { x = " + Decimal(v.x) + "; y = " + Decimal(v.y) + "; }\n";
    text += "sidedef { sector = 0; }\nsidedef { sector = 0; }\n";
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    text += Format("linedef { v1 = %zu; v2 = %zu; sidefront = %zu; sideback = %zu; twosided = true; }\n", 2 * i, 2 * i + 1,
                   2 * i, 2 * i + 1);
  }
  return MakeWad({{"MAP01", {}}, {"TEXTMAP", std::vector<uint8_t>(text.begin(), text.end())}, {"ENDMAP", {}}});
}

const std::vector<RawLine> kTwoShallowLines = {{{332053276, -568069510}, {-259830678, 1020785175}},
                                               {{-571723706, 776902301}, {573433974, -777118859}}};

// Built on one thread and on four, the same bytes; sound GL nodes.
void ExpectCrossingLinesBuild(const std::vector<RawLine>& lines) {
  const std::vector<uint8_t> wad = CrossingLinesWad(lines);
  BuildOptions one, four;
  one.threads = 1;
  four.threads = 4;
  std::vector<uint8_t> out;
  try {
    out = BuildFirstMap(wad, one);
    EXPECT_EQ(BuildFirstMap(wad, four), out);
  } catch (const FatalError& e) {
    FAIL() << e.what();
  }
  const GlCheck check = CheckGlNodes(out);
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  // A few cuts at most: about one subsector per region the lines leave.
  EXPECT_GT(check.points.subsectors, 0u);
  EXPECT_LE(check.points.subsectors, 4 * lines.size() * lines.size());
}

TEST(FractionalCrossings, TwoLinesAtSixteenDegreesBuildAFewLeaves) { ExpectCrossingLinesBuild(kTwoShallowLines); }

// Two to five lines through about one point, up to 31,000 units long (a
// partition direction within 32 bits), their directions within
// about 20 degrees of each other, their ends off the unit grid; the
// pseudo-random numbers are mt19937_64's, the same everywhere.
TEST(FractionalCrossings, ShallowCrossingsBuildSoundTrees) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    auto pick = [&](int64_t low, int64_t high) { return low + static_cast<int64_t>(random() % static_cast<uint64_t>(high - low + 1)); };
    const int64_t baseX = pick(-1000, 1000), baseY = pick(-1000, 1000);
    if (baseX == 0 && baseY == 0) continue;
    const int64_t centreX = pick(-2000, 2000) * 65536, centreY = pick(-2000, 2000) * 65536;
    std::vector<RawLine> lines;
    for (int64_t count = pick(2, 5); count > 0; --count) {
      const int64_t turn = pick(-360, 360);  // a tangent of up to 0.36 in thousandths
      const int64_t dx = 1000 * baseX - turn * baseY, dy = 1000 * baseY + turn * baseX;
      const int64_t reach = pick(8000, 15500) * 65536 / std::max(std::llabs(dx), std::llabs(dy));
      auto end = [&](int64_t sign) {
        return GlVertex{static_cast<int32_t>(centreX + sign * dx * reach + pick(-65536, 65536)),
                        static_cast<int32_t>(centreY + sign * dy * reach + pick(-65536, 65536))};
      };
      lines.push_back(RawLine{end(1), end(-1)});
    }
    ExpectCrossingLinesBuild(lines);
  }
}

// Should the roundings run away after all, the build stops at a depth no
// map's tree reaches, with the fatal frame and no output.
TEST(FractionalCrossings, ABranchPastTheDepthLimitStopsTheBuild) {
  std::vector<RawLine> lines = kTwoShallowLines;
  // Two more, so that the tree is a few nodes deep.
  for (const RawLine& l : kTwoShallowLines) lines.push_back(RawLine{{l.a.x + 3 * 65536, l.a.y}, {l.b.x - 5 * 65536, l.b.y + 7}});
  std::vector<GlVertex> vertices;
  std::vector<LineDef> linedefs;
  for (const RawLine& l : lines) {
    const auto v = static_cast<uint16_t>(vertices.size());
    vertices.push_back(l.a);
    vertices.push_back(l.b);
    LineDef d;
    d.start = v;
    d.end = static_cast<uint16_t>(v + 1);
    d.right = v;
    d.left = static_cast<uint16_t>(v + 1);
    linedefs.push_back(d);
  }
  const std::vector<SideDef> sidedefs(vertices.size());
  // The least limit the tree keeps within, then one less.
  uint64_t limit = 1;
  auto builds = [&](uint64_t l) {
    try {
      BuildFixedTree(vertices, linedefs, sidedefs, false, 1, true, l);
      return std::string();
    } catch (const FatalError& e) {
      return std::string(e.what());
    }
  };
  while (!builds(limit).empty() && limit < 64) ++limit;
  ASSERT_GE(limit, 3u);
  ASSERT_LT(limit, 64u);
  EXPECT_EQ(builds(limit - 1),
            "the tree of fractional vertices does not end: a branch passes " + std::to_string(limit - 1) + " nodes deep");
  // The limit of the map's own build is far beyond.
  EXPECT_EQ(builds(0), "");
}

}  // namespace
}  // namespace tarven::testing
