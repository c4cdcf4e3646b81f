// The tree of 16.16 vertices: cut points rounded once, the snap of an end
// next to its cut point, boxes rounded outwards, and sound trees on the
// golden and Freedoom maps with every other vertex moved off the unit grid,
// the same whether or not the nodeline choice drops hopeless candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "nodes/fixed_tree.h"
#include "nodes/tree.h"
#include "support/map_builder.h"
#include "support/map_sources.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"
#include "wad/wad_reader.h"

namespace tarven::testing {
namespace {

constexpr int32_t kOne = 65536;

GlVertex P(double x, double y) { return GlVertex{static_cast<int32_t>(x * kOne), static_cast<int32_t>(y * kOne)}; }

TEST(FixedTree, CutPointsRoundOnceAndEndsBesideThemLieOnTheLine) {
  struct Case {
    const char* label;
    GlVertex from, to, s, e;
    SideFlags flags;
    GlVertex cut;
  };
  const Case cases[] = {
      {"crossing at (5, 0)", P(0, 0), P(10, 0), P(5, 5), P(5, -5), kStartLeft | kEndRight, P(5, 0)},
      {"reversed", P(0, 0), P(10, 0), P(5, -5), P(5, 5), kStartRight | kEndLeft, P(5, 0)},
      // x = 1/3 of a raw unit past 1.5: 98304.33 rounds down.
      {"a third", P(0, 0), P(10, 0), GlVertex{98304, -3 * kOne}, GlVertex{98305, 6 * kOne}, kStartRight | kEndLeft,
       GlVertex{98304, 0}},
      // Exactly half a raw unit: away from zero, on either side of zero.
      {"a half up", GlVertex{0, 0}, GlVertex{kOne, 0}, GlVertex{10, -3 * kOne}, GlVertex{11, 3 * kOne}, kStartRight | kEndLeft,
       GlVertex{11, 0}},
      {"a half below zero", GlVertex{-kOne, 0}, GlVertex{0, 0}, GlVertex{-10, -3 * kOne}, GlVertex{-11, 3 * kOne},
       kStartRight | kEndLeft, GlVertex{-11, 0}},
      // An end less than 2/65536 of a unit from the cut point (at most 1/65536
      // off in x and in y) lies on the line: the whole-unit rule with
      // 1/65536 for the unit.
      {"end a raw unit off", P(0, 0), P(10, 0), P(5, 8), GlVertex{5 * kOne + 1, -1}, kStartLeft | kEndOn,
       GlVertex{5 * kOne + 1, 0}},
      {"both ends beside the cut", P(0, 0), P(10, 0), GlVertex{5 * kOne + 1, 1}, GlVertex{5 * kOne - 1, -1},
       kStartOn | kEndOn, P(5, 0)},
      // Two raw units off: cut. So is a seg a unit across, which whole units snap.
      {"two raw units off", P(0, 0), P(10, 0), P(5, 8), GlVertex{5 * kOne, -2}, kStartLeft | kEndRight, P(5, 0)},
      {"a unit across", P(0, 0), P(10, 0), P(6, 1), P(4, -1), kStartLeft | kEndRight, P(5, 0)},
      {"1.99 units across", P(0, 0), P(10, 0), P(5, 8), GlVertex{5 * kOne, -130416}, kStartLeft | kEndRight, P(5, 0)},
      // At a shallow angle an end a raw unit off the line lies 20 raw units
      // from the cut point, and still counts as on the line; two off, it is cut.
      {"shallow, a raw unit off the line", P(0, 0), P(10, 0), P(0, 1), GlVertex{20 * kOne, -1}, kStartLeft | kEndOn,
       GlVertex{1310700, 0}},
      {"shallow, two raw units off", P(0, 0), P(10, 0), P(0, 1), GlVertex{20 * kOne, -2}, kStartLeft | kEndRight,
       GlVertex{1310680, 0}},
      // A fraction of a unit off the grid is cut where it crosses.
      {"a quarter off the grid", P(0, 0), P(10, 0), P(5.25, 4), P(5.25, -4.5), kStartLeft | kEndRight, P(5.25, 0)},
      {"on the line beyond its ends", P(0, 0), P(10, 0), P(12, 0), P(20.5, 0), kStartOn | kEndOn, GlVertex{7, 7}},
      // The widest lines: 33-bit differences, 66-bit sides; they meet at (-1/2, -1/2).
      {"across the whole range", GlVertex{INT32_MIN, INT32_MIN}, GlVertex{INT32_MAX, INT32_MAX},
       GlVertex{INT32_MIN, INT32_MAX}, GlVertex{INT32_MAX, INT32_MIN}, kStartLeft | kEndRight, GlVertex{-1, -1}},
  };
  for (const Case& c : cases) {
    GlVertex cut{7, 7};
    EXPECT_EQ(ClassifyFixed(c.from, c.to, c.s, c.e, cut), c.flags) << c.label;
    EXPECT_EQ(std::pair(cut.x, cut.y), std::pair(c.cut.x, c.cut.y)) << c.label;
  }
}

TEST(FixedTree, BoxesRoundOutwardsToWholeUnits) {
  const std::vector<GlVertex> v = {P(-1.5, 2.25), P(3, -0.75), P(32767.5, -32768), GlVertex{1, -1}};
  struct Case {
    std::vector<Seg> segs;
    BBox box;  // top, bottom, left, right
  };
  const std::vector<Case> cases = {
      {{Seg{0, 1}}, BBox{3, -1, -2, 3}},
      {{Seg{3, 3}}, BBox{0, -1, 0, 1}},
      {{Seg{1, 2}}, BBox{0, -32768, 3, 32767}},  // 32768 is past the field: the last whole unit it holds
  };
  for (const Case& c : cases) {
    const BBox b = FixedBox(c.segs, v);
    EXPECT_EQ(std::tuple(b.top, b.bottom, b.left, b.right), std::tuple(c.box.top, c.box.bottom, c.box.left, c.box.right));
  }
}

// Within `reach` 16.16 units of the line through a and b, or on its right.
bool RightOf(GlVertex a, GlVertex b, GlVertex q, double reach) {
  const long double dx = static_cast<long double>(b.x) - a.x, dy = static_cast<long double>(b.y) - a.y;
  const long double cross = (static_cast<long double>(q.x) - a.x) * dy - (static_cast<long double>(q.y) - a.y) * dx;
  return cross >= -reach * std::sqrt(dx * dx + dy * dy);
}

// What a sound tree of the map holds, checked from the records alone.
std::vector<std::string> TreeProblems(const FixedTree& t, uint32_t mapVertices, std::span<const LineDef> linedefs,
                                      std::span<const SideDef> sidedefs) {
  std::vector<std::string> problems;
  auto fail = [&](const std::string& p) {
    if (problems.size() < 10) problems.push_back(p);
  };
  // An end less than 2/65536 from the rounded cut point counts as on the
  // line; the roundings add a few 1/65536 on the way down the tree.
  constexpr double kReach = 16;
  std::vector<int> seen(t.subsectors.size(), 0);
  struct Visit {
    uint32_t child;
    std::vector<std::pair<GlVertex, GlVertex>> sides;  // the half-planes above it, inside on the right
  };
  std::vector<Visit> stack{{static_cast<uint32_t>(t.nodes.size() - 1), {}}};
  while (!stack.empty()) {
    Visit v = std::move(stack.back());
    stack.pop_back();
    if (v.child & kSubsectorBit) {
      const uint32_t k = v.child & ~kSubsectorBit;
      if (k >= t.subsectors.size()) {
        fail("child names no subsector");
        continue;
      }
      ++seen[k];
      const SubSector& sub = t.subsectors[k];
      const Seg* segs = t.segs.data() + sub.firstSeg;
      auto sector = [&](const Seg& s) {
        const LineDef& l = linedefs[s.linedef];
        return sidedefs[s.side == 0 ? l.right : l.left].sector;
      };
      for (uint32_t i = 0; i < sub.segCount; ++i) {
        const Seg& s = segs[i];
        if (sector(s) != sector(segs[0])) fail("subsector " + std::to_string(k) + " faces two sectors");
        for (const auto& [a, b] : v.sides) {
          if (!RightOf(a, b, t.vertices[s.start], kReach) || !RightOf(a, b, t.vertices[s.end], kReach)) {
            fail("a seg of subsector " + std::to_string(k) + " lies beyond a partition above it: " +
                 std::to_string(t.vertices[s.start].x / 65536.0) + "," + std::to_string(t.vertices[s.start].y / 65536.0) + " " +
                 std::to_string(t.vertices[s.end].x / 65536.0) + "," + std::to_string(t.vertices[s.end].y / 65536.0) + " line " +
                 std::to_string(a.x / 65536.0) + "," + std::to_string(a.y / 65536.0) + " " + std::to_string(b.x / 65536.0) +
                 "," + std::to_string(b.y / 65536.0));
          }
        }
        for (uint32_t j = 0; j < sub.segCount; ++j) {
          const Seg& o = segs[j];
          if (!RightOf(t.vertices[o.start], t.vertices[o.end], t.vertices[s.start], kReach) ||
              !RightOf(t.vertices[o.start], t.vertices[o.end], t.vertices[s.end], kReach)) {
            fail("subsector " + std::to_string(k) + " is not convex");
          }
        }
      }
      continue;
    }
    if (v.child >= t.nodes.size()) {
      fail("child names no node");
      continue;
    }
    const FixedNode& n = t.nodes[v.child];
    const GlVertex a{n.line.x, n.line.y};
    const GlVertex b{static_cast<int32_t>(n.line.x + n.line.dx), static_cast<int32_t>(n.line.y + n.line.dy)};
    for (const bool right : {true, false}) {
      const uint32_t c = right ? n.rightChild : n.leftChild;
      if (!(c & kSubsectorBit) && c >= v.child) fail("a child node is numbered after its parent");
      Visit next{c, v.sides};
      next.sides.push_back(right ? std::pair(a, b) : std::pair(b, a));
      stack.push_back(std::move(next));
    }
  }
  for (size_t k = 0; k < seen.size(); ++k) {
    if (seen[k] != 1) fail("subsector " + std::to_string(k) + " is reached " + std::to_string(seen[k]) + " times");
  }
  // Each side of a linedef is cut into pieces that run from its start to its
  // end, one after another, every cut vertex within the roundings of the
  // line (each cut of a piece rounds once more: a few 1/65536 in all).
  std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, int>> ends;  // (linedef, side): vertex -> starts - ends
  for (const Seg& s : t.segs) {
    auto& m = ends[{s.linedef, s.side}];
    ++m[s.start];
    --m[s.end];
    const LineDef& l = linedefs[s.linedef];
    for (const uint32_t c : {s.start, s.end}) {
      if (c >= mapVertices && (!RightOf(t.vertices[l.start], t.vertices[l.end], t.vertices[c], 8) ||
                               !RightOf(t.vertices[l.end], t.vertices[l.start], t.vertices[c], 8))) {
        fail("cut vertex " + std::to_string(c) + " lies off its linedef");
      }
    }
  }
  for (size_t i = 0; i < linedefs.size(); ++i) {
    const LineDef& l = linedefs[i];
    for (const uint32_t side : {0u, 1u}) {
      if ((side == 0 ? l.right : l.left) == kNoSidedef || l.start == l.end) continue;
      std::map<uint32_t, int> want{{side == 0 ? l.start : l.end, 1}, {side == 0 ? l.end : l.start, -1}};
      auto got = ends[{static_cast<uint32_t>(i), side}];
      std::erase_if(got, [](const auto& e) { return e.second == 0; });
      if (got != want) fail("the pieces of linedef " + std::to_string(i) + " side " + std::to_string(side) + " do not run end to end");
    }
  }
  return problems;
}

// Where every crossing meets its nodeline on a whole point and no crossing
// seg ends within a unit of it (as on the grid), the two roundings agree and
// the 16.16 tree of the same vertices is the whole-unit tree: the same
// choices, divisions, leaves and numbering. Where a crossing seg does end
// that near (as on the generated map), the whole-unit tree keeps it whole
// and the 16.16 tree cuts it.
// A grid of square rooms, each its own sector, every third holding a square
// pillar off its middle: walls along the axes only.
MapSpec GridMap() {
  MapSpec m;
  constexpr int kCells = 6, kSize = 64;
  std::vector<std::vector<uint16_t>> v(kCells + 1, std::vector<uint16_t>(kCells + 1));
  for (int i = 0; i <= kCells; ++i) {
    for (int j = 0; j <= kCells; ++j) v[i][j] = m.AddVertex(static_cast<int16_t>(i * kSize), static_cast<int16_t>(j * kSize));
  }
  auto cell = [&](int i, int j) { return static_cast<uint16_t>(i * kCells + j); };
  // A wall with `right` on its right and `left` (if any) on its left.
  auto wall = [&](uint16_t a, uint16_t b, int right, int left) {
    m.AddLine(a, b, m.AddSidedef(static_cast<uint16_t>(right)), left < 0 ? kNoSidedef : m.AddSidedef(static_cast<uint16_t>(left)));
  };
  for (int i = 0; i <= kCells; ++i) {
    for (int j = 0; j < kCells; ++j) {
      // Northwards along x = i: the cell east of it on the right.
      if (i < kCells) wall(v[i][j], v[i][j + 1], cell(i, j), i > 0 ? cell(i - 1, j) : -1);
      else wall(v[i][j + 1], v[i][j], cell(i - 1, j), -1);
      // Eastwards along y = i: the cell south of it on the right.
      if (i > 0) wall(v[j][i], v[j + 1][i], cell(j, i - 1), i < kCells ? cell(j, i) : -1);
      else wall(v[j + 1][i], v[j][i], cell(j, i), -1);
    }
  }
  for (int i = 0; i < kCells; ++i) {
    for (int j = 0; j < kCells; ++j) {
      if ((i + j) % 3 != 0) continue;
      const auto x = static_cast<int16_t>(i * kSize + 13 + 2 * i), y = static_cast<int16_t>(j * kSize + 21 + j);
      m.AddLoop({{x, y}, {static_cast<int16_t>(x + 12), y}, {static_cast<int16_t>(x + 12), static_cast<int16_t>(y + 9)},
                 {x, static_cast<int16_t>(y + 9)}},
                cell(i, j));
    }
  }
  m.sectors = kCells * kCells;
  return m;
}

TEST(FixedTree, AxisAlignedMapsGiveTheWholeUnitTreeUnlessAnEndLiesBesideACut) {
  for (const auto& [args, sameTree] : {std::pair<std::string, bool>{"grid", true}, {"--linedefs 400 --seed 3", false}}) {
    SCOPED_TRACE(args);
    ScratchDir dir;
    if (args == "grid") {
      WriteFileBytes(dir / "gen.wad", MakeMapWad(GridMap()));
    } else {
      ASSERT_EQ(std::system((MapgenBinary() + " " + args + " " + ShellQuoted((dir / "gen.wad").string()) + " >/dev/null").c_str()), 0);
    }
    Console console(nullptr, false);
    const WadInput in = ParsedWad(ReadFileBytes(dir / "gen.wad"), console);
    BuildState whole(console, in);
    LoadMap(whole);
    std::vector<GlVertex> vertices;
    for (const Vertex& v : whole.vertices) vertices.push_back(GlVertex{v.x * kOne, v.y * kOne});
    const FixedTree t = BuildFixedTree(std::move(vertices), whole.linedefs, whole.sidedefs);
    BuildTree(whole);
    NumberNodes(whole, whole.root);
    ASSERT_GT(whole.vertices.size(), whole.mapVertexCount) << "no cut: nothing to compare";
    if (!sameTree) {
      EXPECT_GT(t.vertices.size(), whole.vertices.size());
      continue;
    }
    ASSERT_EQ(t.vertices.size(), whole.vertices.size());
    for (size_t i = 0; i < t.vertices.size(); ++i) {
      ASSERT_EQ(std::pair(t.vertices[i].x, t.vertices[i].y), std::pair(whole.vertices[i].x * kOne, whole.vertices[i].y * kOne)) << i;
    }
    ASSERT_EQ(t.segs.size(), whole.segsOut.size());
    for (size_t i = 0; i < t.segs.size(); ++i) {
      const Seg &a = t.segs[i], &b = whole.segsOut[i];
      ASSERT_EQ(std::tuple(a.start, a.end, a.linedef, a.side), std::tuple(b.start, b.end, b.linedef, b.side)) << i;
    }
    ASSERT_EQ(t.subsectors.size(), whole.subsectors.size());
    for (size_t i = 0; i < t.subsectors.size(); ++i) {
      ASSERT_EQ(std::pair(t.subsectors[i].firstSeg, t.subsectors[i].segCount),
                std::pair(whole.subsectors[i].firstSeg, whole.subsectors[i].segCount)) << i;
    }
    ASSERT_EQ(t.nodes.size(), whole.nodesOut.size());
    for (size_t i = 0; i < t.nodes.size(); ++i) {
      const FixedNode& a = t.nodes[i];
      const NodeRecord& b = whole.nodesOut[i];
      ASSERT_EQ(a.line, (FixedLine{b.x * kOne, b.y * kOne, int64_t{b.dx} * kOne, int64_t{b.dy} * kOne})) << i;
      for (const auto& [x, y] : {std::pair(a.rightBox, b.rightBox), std::pair(a.leftBox, b.leftBox)}) {
        ASSERT_EQ(std::tuple(x.top, x.bottom, x.left, x.right), std::tuple(y.top, y.bottom, y.left, y.right)) << i;
      }
      ASSERT_EQ(std::pair(a.rightChild, a.leftChild), std::pair(b.rightChild, b.leftChild)) << i;
    }
  }
}

// The same vertices, segs, leaves and nodes, record for record.
void ExpectSameTree(const FixedTree& t, const FixedTree& full) {
  ASSERT_EQ(t.vertices.size(), full.vertices.size());
  for (size_t i = 0; i < t.vertices.size(); ++i) {
    ASSERT_EQ(std::pair(t.vertices[i].x, t.vertices[i].y), std::pair(full.vertices[i].x, full.vertices[i].y)) << i;
  }
  ASSERT_EQ(t.segs.size(), full.segs.size());
  for (size_t i = 0; i < t.segs.size(); ++i) {
    const Seg &a = t.segs[i], &b = full.segs[i];
    ASSERT_EQ(std::tuple(a.start, a.end, a.linedef, a.side), std::tuple(b.start, b.end, b.linedef, b.side)) << i;
  }
  ASSERT_EQ(t.subsectors.size(), full.subsectors.size());
  for (size_t i = 0; i < t.subsectors.size(); ++i) {
    ASSERT_EQ(std::pair(t.subsectors[i].firstSeg, t.subsectors[i].segCount),
              std::pair(full.subsectors[i].firstSeg, full.subsectors[i].segCount)) << i;
  }
  ASSERT_EQ(t.nodes.size(), full.nodes.size());
  for (size_t i = 0; i < t.nodes.size(); ++i) {
    const FixedNode &a = t.nodes[i], &b = full.nodes[i];
    ASSERT_EQ(a.line, b.line) << i;
    ASSERT_EQ(std::pair(a.rightChild, a.leftChild), std::pair(b.rightChild, b.leftChild)) << i;
    for (const auto& [x, y] : {std::pair(a.rightBox, b.rightBox), std::pair(a.leftBox, b.leftBox)}) {
      ASSERT_EQ(std::tuple(x.top, x.bottom, x.left, x.right), std::tuple(y.top, y.bottom, y.left, y.right)) << i;
    }
  }
}

// Segs about a line whose direction is long and has no common factor:
// parallel segs a side value of up to 2 off it and segs going away from 3
// off it (their products with the line pass 2^54, where doubles round
// them), and short segs crossing its extension from a few 1/65536 off it,
// where the snap to the cut point decides. No two segs cross. Every
// choice of the tree has to be the one of weighing every pair exactly.
struct NearLineMap {
  std::vector<GlVertex> vertices;
  std::vector<LineDef> linedefs;
  std::vector<SideDef> sidedefs;
};

NearLineMap MakeNearLineMap(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
  NearLineMap m;
  m.sidedefs.resize(2);
  m.sidedefs[1].sector = 1;
  auto seg = [&](std::pair<int64_t, int64_t> from, std::pair<int64_t, int64_t> to) {
    for (const int64_t c : {from.first, from.second, to.first, to.second}) ASSERT_TRUE(c >= INT32_MIN && c <= INT32_MAX);
    LineDef l;
    l.start = static_cast<uint16_t>(m.vertices.size());
    l.end = static_cast<uint16_t>(m.vertices.size() + 1);
    m.vertices.push_back(GlVertex{static_cast<int32_t>(from.first), static_cast<int32_t>(from.second)});
    m.vertices.push_back(GlVertex{static_cast<int32_t>(to.first), static_cast<int32_t>(to.second)});
    l.right = static_cast<uint16_t>(rng() % 2);
    if (rng() % 3 == 0) l.left = static_cast<uint16_t>(rng() % 2);
    m.linedefs.push_back(l);
  };
  int64_t a = 0, b = 0;
  do {
    a = pick(int64_t{1} << 24, int64_t{3} << 24);
    b = pick(int64_t{1} << 24, int64_t{3} << 24);
  } while (std::gcd(a, b) != 1);
  int64_t r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    std::tie(r0, r1) = std::pair(r1, r0 - q * r1);
    std::tie(s0, s1) = std::pair(s1, s0 - q * s1);
    std::tie(t0, t1) = std::pair(t1, t0 - q * t1);
  }
  // a * s0 + b * t0 = 1: (wx, wy) is a step of side value 1 off the line.
  int64_t wx = -t0;
  const int64_t wy = s0;
  if (rng() % 2 != 0) {
    b = -b;
    wx = -wx;
  }
  constexpr int64_t kSteps = 40;
  const int64_t px = -kSteps * a / 2 + pick(-(1 << 20), 1 << 20), py = -kSteps * b / 2 + pick(-(1 << 20), 1 << 20);
  auto at = [&](int64_t k, int64_t off) { return std::pair(px + k * a + off * wx, py + k * b + off * wy); };
  auto shifted = [](std::pair<int64_t, int64_t> p, int64_t dx, int64_t dy) { return std::pair(p.first + dx, p.second + dy); };
  // The line near one end of the range, the segs off it near the other:
  // the products of their side values pass 2^56.
  seg(at(0, 0), at(2, 0));
  for (int64_t k = 4; k <= 20; k += 2) {
    // Across the line's extension or not, from a few 1/65536 off it.
    const auto q = at(k, 0);
    seg(shifted(q, pick(-3, 3), pick(-3, 3)), shifted(q, pick(-(1 << 20), 1 << 20), pick(-(1 << 20), 1 << 20)));
  }
  for (int j = 0; j < 16; ++j) {
    // Along it, a side value of -2 to 2 off it.
    const int64_t k = pick(26, 37), off = pick(-2, 2);
    seg(at(k, off), at(k + pick(1, 2), off));
  }
  for (int64_t k = 26; k <= kSteps; k += 2) {
    // Away from the line, from a side value of 3 (or -3) off it.
    const int64_t off = rng() % 2 != 0 ? 3 : -3;
    int64_t dx = pick(-(1 << 22), 1 << 22), dy = pick(-(1 << 22), 1 << 22);
    if ((a * dy - b * dx > 0) != (off > 0)) dx = -dx, dy = -dy;
    seg(at(k, off), shifted(at(k, off), dx, dy));
  }
  return m;
}

TEST(FixedTree, ChoicesStayExactWhereDoublesRoundTheSideValues) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const NearLineMap m = MakeNearLineMap(seed);
    const FixedTree full = BuildFixedTree(m.vertices, m.linedefs, m.sidedefs, true);
    {
      SCOPED_TRACE("one thread");
      ExpectSameTree(BuildFixedTree(m.vertices, m.linedefs, m.sidedefs), full);
    }
    {
      SCOPED_TRACE("three threads, narrow lanes");
      ExpectSameTree(BuildFixedTree(m.vertices, m.linedefs, m.sidedefs, false, 3, false), full);
    }
  }
}

class FixedTreeMaps : public ::testing::TestWithParam<MapSource> {};

// Every other vertex moved by (+0.5, +0.25), as tarven-convert --fractional 2 moves them.
TEST_P(FixedTreeMaps, FractionalVerticesBuildASoundTree) {
  if (GetParam().wad.empty()) TARVEN_SKIP_OR_FAIL("neither the golden maps nor Freedoom are present");
  Console console(nullptr, false);
  const WadInput in = ParsedWad(MapSourceBytes(GetParam()), console);
  BuildState doom(console, in);
  LoadMap(doom);
  std::vector<GlVertex> vertices;
  for (size_t i = 0; i < doom.vertices.size(); ++i) {
    const bool moved = i % 2 == 0 && doom.vertices[i].x < 32767;
    vertices.push_back(GlVertex{doom.vertices[i].x * kOne + (moved ? kOne / 2 : 0), doom.vertices[i].y * kOne + (moved ? kOne / 4 : 0)});
  }
  const auto own = static_cast<uint32_t>(vertices.size());
  const FixedTree t = BuildFixedTree(vertices, doom.linedefs, doom.sidedefs);
  ASSERT_FALSE(t.nodes.empty());
  // Dropping the candidates that can no longer win, on one thread or on
  // several, chooses as weighing every pair does: the same tree.
  const FixedTree full = BuildFixedTree(vertices, doom.linedefs, doom.sidedefs, true);
  {
    SCOPED_TRACE("one thread");
    ExpectSameTree(t, full);
  }
  {
    SCOPED_TRACE("four threads");
    ExpectSameTree(BuildFixedTree(std::move(vertices), doom.linedefs, doom.sidedefs, false, 4), full);
  }
  EXPECT_EQ(TreeProblems(t, own, doom.linedefs, doom.sidedefs), std::vector<std::string>{});
  // Some partition starts off the unit grid: the fractions reach the tree.
  EXPECT_TRUE(std::any_of(t.nodes.begin(), t.nodes.end(), [](const FixedNode& n) { return n.line.x % kOne != 0; }));
}

// A few maps: the tree is built twice, once weighing every pair of segs.
std::vector<MapSource> SomeMaps() {
  std::vector<MapSource> some;
  for (const MapSource& m : GoldenAndFreedoomMaps()) {
    for (const char* pick : {"golden_synth_n01000_s28", "golden_odd_zerolen", "golden_five_lumps", "freedoom2_MAP01",
                             "freedoom1_E1M1"}) {
      if (m.label == pick) some.push_back(m);
    }
  }
  if (some.empty()) some.push_back(MapSource{});
  return some;
}

INSTANTIATE_TEST_SUITE_P(Maps, FixedTreeMaps, ::testing::ValuesIn(SomeMaps()), [](const auto& info) {
  std::string name = info.param.label.empty() ? "none" : info.param.label;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace tarven::testing
