// One division of a seg list: where each seg goes, how crossing segs are
// cut, the partition line it leaves behind, and the fatal cases.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "support/seg_lab.h"
#include "geometry/segs.h"
#include "nodes/divide.h"

namespace tarven::testing {
namespace {

using Lab = SegLab;

struct Division {
  std::vector<Seg> right, left;
  std::vector<Vertex> vertices;
  NodePartition partition;
  uint8_t spinner = 0;
  std::string console;
};

// Divides a copy of the list literally and with the fast choice; both must
// give the same division, which is returned.
Division DivideEverywhere(const Lab& lab, const std::vector<Seg>& list, bool byDirection = false) {
  std::vector<Division> results;
  for (BuildOptions options : {BuildOptions{1, true}, BuildOptions{0, false}}) {
    options.byDirection = byDirection;
    Lab run(options);
    run.state.vertices = lab.state.vertices;
    run.state.linedefs = lab.state.linedefs;
    run.state.sidedefs = lab.state.sidedefs;
    Division d;
    DivideSegList(run.state, SegList(list), d.right, d.left);
    d.vertices = run.state.vertices;
    d.partition = run.state.nodePartition;
    d.spinner = run.console.spinnerCounter();
    d.console = run.console.captured();
    results.push_back(d);
  }
  const Division& a = results[0];
  const Division& b = results[1];
  EXPECT_EQ(a.right, b.right);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.vertices.size(), b.vertices.size());
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.spinner, static_cast<uint8_t>(2 * list.size())) << "two turns per seg";
  EXPECT_EQ(b.spinner, a.spinner);
  return a;
}

void ExpectPartition(const NodePartition& p, int16_t x, int16_t y, int16_t dx, int16_t dy) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.dx, dx);
  EXPECT_EQ(p.dy, dy);
}

TEST(DivideSegList, TwoSidesOfOneLinedefSplitWithoutCutting) {
  Lab lab;
  const Seg front = lab.Wall({10, -20}, {-30, 50});
  Seg back = front;
  std::swap(back.start, back.end);
  back.side = 1;
  const Division d = DivideEverywhere(lab, {front, back});
  EXPECT_EQ(d.right, std::vector<Seg>{front});
  EXPECT_EQ(d.left, std::vector<Seg>{back});
  EXPECT_EQ(d.vertices.size(), lab.state.vertices.size());
  ExpectPartition(d.partition, 10, -20, -40, 70);
}

TEST(DivideSegList, ConvexListPutsTheHeadAloneOnTheLeft) {
  Lab lab;
  const std::vector<Seg> square = {lab.Wall({0, 0}, {0, 64}), lab.Wall({0, 64}, {64, 64}),
                                   lab.Wall({64, 64}, {64, 0}), lab.Wall({64, 0}, {0, 0})};
  const Division d = DivideEverywhere(lab, square);
  EXPECT_EQ(d.left, std::vector<Seg>{square[0]});
  EXPECT_EQ(d.right, (std::vector<Seg>{square[1], square[2], square[3]}));
  ExpectPartition(d.partition, 0, 0, 0, 64);
}

// k runs north along x=0 (its right is east); c runs from (16,10) on the
// right to (-48,30) on the left, crossing at (0,15) exactly, and sees k on
// its right, so it does not qualify while k (cost 8 + 3) does. c is a piece
// of a longer linedef through (80,-10), from where its side begins: offset
// |(80,-10)-(16,10)| = 67, and the second piece starts |(80,-10)-(0,15)| =
// 83.8 from there. For side 1 that point is the linedef's end vertex; from
// its start vertex (-48,30) the distance would be 50.
TEST(DivideSegList, CrossingSegIsCutAtANewVertex) {
  for (const uint16_t side : {0, 1}) {
    SCOPED_TRACE(side == 0 ? "side 0" : "side 1");
    Lab lab;
    const uint16_t linedef = side == 0 ? lab.AddLinedef({80, -10}, {-48, 30}, 0)
                                       : lab.AddLinedef({-48, 30}, {80, -10}, 1);
    const Seg c{lab.AddVertex({16, 10}), lab.AddVertex({-48, 30}), 0x1234, linedef, side, 67};
    const Seg k = lab.Wall({0, 32}, {0, 64});
    const Seg r = lab.Wall({40, 50}, {40, 40});  // right of k, sees everything on its right
    const auto cut = static_cast<uint16_t>(lab.state.vertices.size());

    const Division d = DivideEverywhere(lab, {c, k, r});
    ASSERT_EQ(d.vertices.size(), cut + 1u);
    EXPECT_EQ(d.vertices[cut].x, 0);
    EXPECT_EQ(d.vertices[cut].y, 15);
    const Seg first{c.start, cut, 0x1234, linedef, side, 67};
    const Seg second{cut, c.end, 0x1234, linedef, side, 83};
    EXPECT_EQ(d.right, (std::vector<Seg>{first, k, r}));
    EXPECT_EQ(d.left, std::vector<Seg>{second});
    ExpectPartition(d.partition, 0, 32, 0, 32);
    EXPECT_EQ(d.console.find("Trouble"), std::string::npos);
  }
}

// The same k with a seg from (16,10) whose end lies just left of x=0. The
// rounded cut point is (0,16) for the end (-1,16), which then counts as on
// the line: nothing crosses, k falls back as the head and moves to the left
// alone, and the seg goes right whole. The end (-2,16) is (2,1) from the cut
// point (0,15): that seg is cut.
TEST(DivideSegList, EndNextToTheCutPointIsNotCut) {
  {
    Lab lab;
    const Seg k = lab.Wall({0, 32}, {0, 64});
    const Seg c = lab.Wall({16, 10}, {-1, 16});
    const Division d = DivideEverywhere(lab, {k, c});
    EXPECT_EQ(d.vertices.size(), lab.state.vertices.size());
    EXPECT_EQ(d.right, std::vector<Seg>{c});
    EXPECT_EQ(d.left, std::vector<Seg>{k});
  }
  {
    Lab lab;
    const Seg k = lab.Wall({0, 32}, {0, 64});
    const Seg c = lab.Wall({16, 10}, {-2, 16});
    const auto cut = static_cast<uint16_t>(lab.state.vertices.size());
    const Division d = DivideEverywhere(lab, {k, c});
    ASSERT_EQ(d.vertices.size(), cut + 1u);
    EXPECT_EQ(d.vertices[cut].x, 0);
    EXPECT_EQ(d.vertices[cut].y, 15);
    ASSERT_EQ(d.right.size(), 2u);
    ASSERT_EQ(d.left.size(), 1u);
    EXPECT_EQ(d.right[1].end, cut);
    EXPECT_EQ(d.left[0].start, cut);
  }
}

TEST(DivideSegList, SegsOnTheNodelineGoByTheirSideValue) {
  Lab lab;
  const Seg k = lab.Wall({0, 0}, {0, 64});
  const Seg along = lab.Wall({0, 100}, {0, 120});      // side 0, same way
  const Seg against = lab.Wall({0, 200}, {0, 180});    // side 0, the other way
  const Seg back = lab.Wall({0, -20}, {0, -40}, 1);    // side 1
  const Seg west = lab.Wall({-50, 0}, {-50, 64});      // left of k, sees all on its right
  // k: right k, along, against; left back, west: cost 3, and first among
  // the candidates of that cost (along and back also cost 3).
  const Division d = DivideEverywhere(lab, {k, along, against, back, west});
  EXPECT_EQ(d.right, (std::vector<Seg>{k, along, against}));
  EXPECT_EQ(d.left, (std::vector<Seg>{back, west}));

  // By direction: right k, along; left against, back (it runs south too),
  // west: cost 3 again, k first. A zero-length seg on the line has no
  // direction and goes by its side value.
  const Seg point0 = lab.Wall({0, 300}, {0, 300});
  const Seg point1 = lab.Wall({0, 310}, {0, 310}, 1);
  const Division e = DivideEverywhere(lab, {k, along, against, back, west, point0, point1}, true);
  EXPECT_EQ(e.right, (std::vector<Seg>{k, along, point0}));
  EXPECT_EQ(e.left, (std::vector<Seg>{against, back, west, point1}));
}

TEST(DivideSegList, EmptyListCannotPickANodeline) {
  Lab lab;
  SegList right, left;
  try {
    DivideSegList(lab.state, SegList{}, right, left);
    FAIL() << "an empty list was divided";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Couldn't pick nodeline!");
  }
}

// The node record holds dx and dy in 16 bits: -32768 fits, 32768 does not.
TEST(DivideSegList, PartitionDirectionMustFitSixteenBits) {
  struct Case {
    Vertex a, b;
    bool fits;
  };
  for (const Case& c : {Case{{16384, 0}, {-16384, 7}, true}, Case{{-16384, 0}, {16384, 7}, false},
                        Case{{5, -16384}, {5, 16384}, false}, Case{{-20000, 0}, {20000, 0}, false}}) {
    SCOPED_TRACE(::testing::Message() << "(" << c.a.x << "," << c.a.y << ")-(" << c.b.x << "," << c.b.y << ")");
    Lab lab;
    const Seg front = lab.Wall(c.a, c.b);
    Seg back = front;
    std::swap(back.start, back.end);
    back.side = 1;
    SegList right, left;
    if (c.fits) {
      DivideSegList(lab.state, SegList{front, back}, right, left);
      ExpectPartition(lab.state.nodePartition, c.a.x, c.a.y, static_cast<int16_t>(c.b.x - c.a.x),
                      static_cast<int16_t>(c.b.y - c.a.y));
    } else {
      EXPECT_THROW(DivideSegList(lab.state, SegList{front, back}, right, left), FatalError);
    }
  }
}

// A cut past vertex 65535 keeps its whole number in both pieces (the
// encoder then writes extended nodes), never the low 16 bits.
TEST(DivideSegList, CutPastVertex65535KeepsItsWholeNumber) {
  for (const size_t existing : {size_t{65535}, size_t{65536}, size_t{70000}}) {
    Lab lab;
    const Seg k = lab.Wall({0, 32}, {0, 64});
    const Seg c = lab.Wall({16, 10}, {-48, 30});
    lab.state.vertices.resize(existing);
    SegList right, left;
    DivideSegList(lab.state, SegList{k, c}, right, left);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 2u);
    EXPECT_EQ(left[0].start, existing);
    EXPECT_EQ(right[1].end, existing);
    EXPECT_EQ(lab.state.vertices.size(), existing + 1);
  }
}

}  // namespace
}  // namespace tarven::testing
