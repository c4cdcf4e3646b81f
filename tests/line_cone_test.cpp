// The exact sets of sight lines the REJECT walk narrows portal by portal:
// known chains (pinched at a vertex, sharing an end, collinear) and random
// chains checked against the conditions they were built from.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "reject/line_cone.h"

namespace tarven {
namespace {

struct Portal {
  GridPoint start, end;  // the cell entered lies on the left from start to end
};

// Every line through the source, then each portal in turn.
LineCone Walk(Portal source, const std::vector<Portal>& chain) {
  LineCone cone = LineCone::Through(source.start, source.end);
  for (const Portal& p : chain) {
    if (!cone.Clip(p.start, 1) || !cone.Clip(p.end, -1)) break;
  }
  return cone;
}

TEST(LineCone, KnownChains) {
  const Portal source{{0, 0}, {10, 0}};  // crossed upwards
  struct Case {
    const char* what;
    std::vector<Portal> chain;
    bool open;
  };
  const Case cases[] = {
      {"one portal beyond", {{{20, 10}, {30, 10}}}, true},
      // From y = 0 across y = 10 the lines reach y = 30 only at x > 40: the
      // line through (10, 0) and (20, 10) alone touches (40, 30).
      {"pinched at two ends", {{{20, 10}, {30, 10}}, {{30, 30}, {40, 30}}}, false},
      {"one unit past the pinch", {{{20, 10}, {30, 10}}, {{30, 30}, {41, 30}}}, true},
      {"the cell's next edge, sharing an end", {{{10, 10}, {10, 0}}}, true},
      {"the cell's next edge, then back over the source's line", {{{10, 10}, {10, 0}}, {{20, -1}, {30, -1}}}, false},
      {"a portal on the source's own line", {{{20, 0}, {30, 0}}}, false},
      {"far along the source's own direction", {{{1000000, 1}, {1000000, 0}}}, true},
      {"a portal crossed downwards", {{{30, 10}, {20, 10}}}, false},
      {"a point on the source splits it", {{{5, 0}, {5, 0}}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(!Walk(source, c.chain).empty(), c.open) << c.what;
}

// Lines through two of `points`-scaled grid points, strictly meeting every
// condition: found, the set must hold lines; and every corner of the set
// meets every condition (closed), the corners' sum every one strictly.
TEST(LineCone, RandomChainsMatchTheirConditions) {
  std::mt19937_64 random(23);
  std::uniform_int_distribution<int64_t> coordinate(-12, 12);
  auto point = [&] { return GridPoint{coordinate(random), coordinate(random)}; };
  size_t open = 0, witnessed = 0;
  for (int round = 0; round < 20000; ++round) {
    const GridPoint a = point(), b = point();
    if (a == b) continue;
    LineCone cone = LineCone::Through(a, b);
    std::vector<std::pair<GridPoint, int>> conditions{{a, 1}, {b, -1}};
    LineCone before = cone;
    for (int k = static_cast<int>(random() % 7); k >= 0 && !cone.empty(); --k) {
      const GridPoint r = point();
      const int side = (random() & 1) ? 1 : -1;
      before = cone;
      cone.Clip(r, side);
      conditions.emplace_back(r, side);
    }
    ASSERT_FALSE(cone.loose);
    if (!cone.empty() && !cone.lune()) {
      ++open;
      GridWide sum[3] = {0, 0, 0};
      for (size_t i = 0; i < cone.size(); ++i) {
        const GridPoint p = cone.From(i), q = cone.To(i);
        const int turn = cone.Turn(i);
        for (const auto& [r, side] : conditions) ASSERT_GE(side * turn * Orient(p, q, r), 0) << round << " corner " << i;
        sum[0] -= GridWide{turn} * (q.y - p.y);
        sum[1] += GridWide{turn} * (q.x - p.x);
        sum[2] += GridWide{turn} * (GridWide{q.y - p.y} * p.x - GridWide{q.x - p.x} * p.y);
      }
      for (const auto& [r, side] : conditions) ASSERT_GT(side * (sum[0] * r.x + sum[1] * r.y + sum[2]), 0) << round;
      EXPECT_TRUE(before.Holds(cone)) << round;
    }
    // A line through points of a finer grid that meets every condition.
    for (int tries = 0; tries < 100; ++tries) {
      const GridPoint p{coordinate(random) * 5 + int64_t(random() % 5), coordinate(random) * 5 + int64_t(random() % 5)};
      const GridPoint q{coordinate(random) * 5 + int64_t(random() % 5), coordinate(random) * 5 + int64_t(random() % 5)};
      if (p == q) continue;
      bool meets = true;
      for (const auto& [r, side] : conditions) meets = meets && side * Orient(p, q, {r.x * 5, r.y * 5}) > 0;
      if (!meets) continue;
      ++witnessed;
      ASSERT_FALSE(cone.empty()) << round;
      break;
    }
  }
  EXPECT_GT(open, 2000u);
  EXPECT_GT(witnessed, 2000u);
}

TEST(LineCone, HoldsOnlyWhatItHolds) {
  LineCone wide = Walk({{0, 0}, {10, 0}}, {{{0, 10}, {10, 10}}});
  LineCone narrow = Walk({{0, 0}, {10, 0}}, {{{2, 10}, {8, 10}}});
  LineCone aside = Walk({{0, 0}, {10, 0}}, {{{8, 10}, {20, 10}}});
  EXPECT_TRUE(wide.Holds(narrow));
  EXPECT_FALSE(narrow.Holds(wide));
  EXPECT_FALSE(wide.Holds(aside));
  EXPECT_TRUE(LineCone::Through({0, 0}, {10, 0}).Holds(aside));
}

}  // namespace
}  // namespace tarven
