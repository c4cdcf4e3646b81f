// The leaf test (one sector, convex) and the emission of subsectors. Lists
// of 64 segs and more take the grid path, which must agree with the literal
// pairwise test.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "support/seg_lab.h"
#include "geometry/segs.h"
#include "nodes/leaf.h"

namespace tarven::testing {
namespace {

// The lab, with the pieces the leaf tests add to it.
struct Lab : SegLab {
  // Both segs of a two-sided linedef from a to b.
  std::vector<Seg> TwoSided(Vertex a, Vertex b, uint16_t rightSector, uint16_t leftSector) {
    const Seg front = Wall(a, b, 0, rightSector);
    state.linedefs.back().left = AddSidedef(leftSector);
    Seg back = front;
    std::swap(back.start, back.end);
    back.side = 1;
    back.angle = SegAngle(a.x - b.x, a.y - b.y);
    return {front, back};
  }

  // The literal test and the one the build uses, which must agree.
  bool IsLeaf(const std::vector<Seg>& list) {
    const bool literal = SegListIsLeafLiteral(state, list);
    EXPECT_EQ(SegListIsLeaf(state, list), literal) << "the two leaf tests disagree";
    return literal;
  }
};

TEST(SegListIsLeaf, SmallLists) {
  {
    Lab lab;
    EXPECT_TRUE(lab.IsLeaf({lab.Wall({3, 4}, {30, -7})}));
  }
  {
    Lab lab;
    EXPECT_FALSE(lab.IsLeaf(lab.TwoSided({0, 0}, {0, 64}, 0, 1))) << "two sectors";
  }
  {
    Lab lab;
    EXPECT_TRUE(lab.IsLeaf(lab.TwoSided({0, 0}, {0, 64}, 2, 2))) << "each seg on the other's line";
  }
  {
    Lab lab;
    EXPECT_TRUE(lab.IsLeaf({lab.Wall({0, 0}, {0, 64}), lab.Wall({0, 64}, {64, 64}), lab.Wall({64, 64}, {64, 0}),
                            lab.Wall({64, 0}, {0, 0})}));
  }
  {
    // The first wall reversed: the other walls lie on its left.
    Lab lab;
    EXPECT_FALSE(lab.IsLeaf({lab.Wall({0, 64}, {0, 0}), lab.Wall({0, 64}, {64, 64}), lab.Wall({64, 64}, {64, 0}),
                             lab.Wall({64, 0}, {0, 0})}));
  }
}

// A regular 100-gon of radius 10,000, walked clockwise so that its inside is
// on the right of every wall. Neighbouring corners stand about 20 units off
// each other's walls, far more than the rounding of the corners to integers.
std::vector<Seg> Polygon(Lab& lab, int pushedCorner, int oddSector) {
  constexpr int kCorners = 100;
  std::vector<Vertex> corners;
  for (int i = 0; i < kCorners; ++i) {
    const double theta = -2 * std::numbers::pi * i / kCorners;
    const double r = i == pushedCorner ? 9000 : 10000;
    corners.push_back(Vertex{static_cast<int16_t>(std::lround(r * std::cos(theta))),
                             static_cast<int16_t>(std::lround(r * std::sin(theta)))});
  }
  std::vector<Seg> list;
  for (int i = 0; i < kCorners; ++i) {
    list.push_back(lab.Wall(corners[i], corners[(i + 1) % kCorners], 0, i == oddSector ? 1 : 0));
  }
  return list;
}

// The square from (0,0) to (640,640), walked clockwise in 64 walls of 40
// units, with one seg from (1,-1) to (-1,1) across its corner at the origin.
// That seg crosses the two walls that meet there with both ends within a unit
// of the cut point, so the snap puts it on their lines: a leaf.
std::vector<Seg> CutCornerSquare(Lab& lab) {
  std::vector<Seg> list;
  const Vertex corners[] = {{0, 0}, {0, 640}, {640, 640}, {640, 0}};
  for (int side = 0; side < 4; ++side) {
    const Vertex a = corners[side], b = corners[(side + 1) % 4];
    for (int i = 0; i < 16; ++i) {
      auto at = [&](int j) {
        return Vertex{static_cast<int16_t>(a.x + (b.x - a.x) * j / 16), static_cast<int16_t>(a.y + (b.y - a.y) * j / 16)};
      };
      list.push_back(lab.Wall(at(i), at(i + 1)));
    }
  }
  list.push_back(lab.Wall({1, -1}, {-1, 1}));
  return list;
}

TEST(SegListIsLeaf, LongListsTakeTheGridAndAgree) {
  {
    Lab lab;
    EXPECT_TRUE(lab.IsLeaf(CutCornerSquare(lab))) << "the seg across the corner snaps onto both walls";
  }
  {
    Lab lab;
    EXPECT_TRUE(lab.IsLeaf(Polygon(lab, -1, -1)));
  }
  {
    // One corner pulled 1,000 units inward: the walls next to it see their
    // neighbours on their left.
    Lab lab;
    EXPECT_FALSE(lab.IsLeaf(Polygon(lab, 37, -1)));
  }
  {
    Lab lab;
    EXPECT_FALSE(lab.IsLeaf(Polygon(lab, -1, 81))) << "one wall faces another sector";
  }
}

TEST(EmitSubsector, NumbersLeavesInOrderAndCopiesTheirSegs) {
  Lab lab;
  // Fields that differ in every way, copied as they stand.
  const std::vector<Seg> first = {{1, 2, 100, 7, 0, 0},     {2, 3, 65535, 8, 1, 12}, {3, 4, 0, 9, 0, 999},
                                  {4, 5, 32768, 10, 1, 5}, {5, 1, 1, 11, 0, 65535}};
  const std::vector<Seg> second = {{9, 8, 4000, 3, 1, 40}, {8, 7, 4001, 2, 0, 0}, {7, 9, 4002, 1, 1, 1}};
  EXPECT_EQ(EmitSubsector(lab.state, first), 0);
  EXPECT_EQ(EmitSubsector(lab.state, second), 1);
  ASSERT_EQ(lab.state.subsectors.size(), 2u);
  EXPECT_EQ(lab.state.subsectors[0].segCount, 5);
  EXPECT_EQ(lab.state.subsectors[0].firstSeg, 0);
  EXPECT_EQ(lab.state.subsectors[1].segCount, 3);
  EXPECT_EQ(lab.state.subsectors[1].firstSeg, 5);
  std::vector<Seg> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(lab.state.segsOut, both);
}

// Numbers past the classic 15- and 16-bit fields are kept whole, never
// wrapped: the encoder writes extended nodes for them.
TEST(EmitSubsector, KeepsNumbersPastTheClassicFields) {
  const std::vector<Seg> one = {{0, 1, 0, 0, 0, 0}};
  Lab lab;
  lab.state.subsectors.resize(32768);
  lab.state.segsOut.resize(65536);
  EXPECT_EQ(EmitSubsector(lab.state, one), 32768u);
  EXPECT_EQ(lab.state.subsectors.back().firstSeg, 65536u);
  EXPECT_EQ(EmitSubsector(lab.state, std::vector<Seg>(65536, one[0])), 32769u);
  EXPECT_EQ(lab.state.subsectors.back().segCount, 65536u);
  EXPECT_EQ(lab.state.subsectors.back().firstSeg, 65537u);
}

}  // namespace
}  // namespace tarven::testing
