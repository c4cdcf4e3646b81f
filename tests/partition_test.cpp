// Classification of segs against a nodeline, cut points and split distances.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "geometry/partition.h"
#include "geometry/segs.h"

namespace tarven::testing {
namespace {

struct Pts {
  int16_t px, py, ex, ey, sx, sy, tx, ty;
};

PartitionState Load(const Pts& c) {
  PartitionState p;
  LoadNodeline(p, Vertex{c.px, c.py}, Vertex{c.ex, c.ey});
  LoadSeg(p, Vertex{c.sx, c.sy}, Vertex{c.tx, c.ty});
  return p;
}

std::string Show(const Pts& c) {
  std::ostringstream s;
  s << "nodeline (" << c.px << "," << c.py << ")-(" << c.ex << "," << c.ey << "), seg (" << c.sx << "," << c.sy
    << ")-(" << c.tx << "," << c.ty << ")";
  return s.str();
}

TEST(ClassifySeg, SidesAndTheSnapToTheCutPoint) {
  struct Case {
    Pts pts;
    SideFlags flags;
  };
  const std::vector<Case> cases = {
      {{0, 0, 10, 0, 2, -3, 8, -6}, 0x44},   // wholly right
      {{0, 0, 10, 0, 2, 3, 8, 6}, 0x22},     // wholly left
      {{0, 0, 10, 0, 0, 0, 10, 0}, 0x11},    // on the line
      {{0, 0, 10, 0, 12, 0, 20, 0}, 0x11},   // on the line beyond the nodeline's ends
      {{0, 0, 10, 0, 3, 0, 3, 7}, 0x12},
      {{0, 0, 10, 0, 3, -2, 3, 0}, 0x41},
      {{0, 0, 10, 0, 5, 5, 5, -5}, 0x24},    // crosses at (5,0)
      {{0, 0, 10, 0, 5, -5, 5, 5}, 0x42},
      {{0, 0, 10, 0, 5, 1, 5, -9}, 0x14},    // start one unit from the cut: snapped
      {{0, 0, 10, 0, 5, -9, 5, 1}, 0x41},
      {{0, 0, 10, 0, 6, 1, 4, -1}, 0x11},    // both ends within one unit
      {{0, 0, 10, 0, 7, 1, 3, -1}, 0x24},    // (2,1) away: not snapped
      {{0, 0, 10, 0, 5, 1, 5, 9}, 0x22},     // close to the line but not crossing: no snap
      {{0, 0, 10, 0, 5, 1, 5, 0}, 0x21},
      {{10, 0, 0, 0, 2, -3, 8, -6}, 0x22},   // reversed nodeline swaps the sides
      // Side values beyond 32 bits: a wrapping product would give the other side.
      {{-30000, -30000, 30000, 30000, -30000, 30000, 30000, -30000}, 0x24},
      {{-30000, -30000, 30000, 30000, 30000, -30000, -30000, 30000}, 0x42},
      // The end lies (62264, 20449) from the cut point (-31000, -10000): its squared
      // distance is 2^32 + 1, which in 32 bits would put it one unit from the cut.
      {{-31000, -20000, -31000, 20000, -31010, -10003, 31264, 10449}, 0x24},
  };
  for (const Case& c : cases) {
    const PartitionState p = Load(c.pts);
    EXPECT_EQ(ClassifySeg(p), c.flags) << Show(c.pts);
    EXPECT_EQ(ClassifySegQuick(p), c.flags) << "quick: " << Show(c.pts);
  }
}

TEST(ComputeIntersection, RoundsTheMeetingPointThroughExtendedSteps) {
  struct Case {
    Pts pts;
    int16_t x, y;
  };
  const std::vector<Case> cases = {
      {{0, 0, 10, 0, 5, 5, 5, -5}, 5, 0},
      {{0, 0, 10, 0, 0, -1, 3, 1}, 2, 0},     // 1.5 rounds away from zero
      {{-4, 0, -2, 0, 3, -6, -6, 6}, -1, 0},  // exactly -1.5; double-only steps give -2
      {{-2, 3, 6, 0, 8, -1, 0, 5}, 7, -1},    // y just below -0.5; double-only steps give 0
      {{0, 0, 10, 0, 0, 5, 10, 5}, 0, 5},     // parallel: the seg's start
      {{0, 0, 0, 10, 7, -3, 7, -1}, 7, -3},   // parallel, vertical
      {{0, 0, 10, 10, 0, 10, 10, 0}, 5, 5},
  };
  for (const Case& c : cases) {
    const PartitionState p = Load(c.pts);
    int16_t x = 99, y = 99;
    ComputeIntersection(p, x, y);
    EXPECT_EQ(x, c.x) << Show(c.pts);
    EXPECT_EQ(y, c.y) << Show(c.pts);
  }
}

TEST(ComputeIntersection, ZeroLengthLinesEndTheRun) {
  struct Case {
    Pts pts;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{3, 3, 3, 3, 0, -5, 0, 5}, "Trouble in ComputeIntersection dx,dy"},
      {{3, 3, 3, 3, 4, 4, 4, 4}, "Trouble in ComputeIntersection dx,dy"},  // the nodeline is checked first
      {{0, 0, 10, 0, 4, 4, 4, 4}, "Trouble in ComputeIntersection dx2,dy2"},
  };
  for (const Case& c : cases) {
    const PartitionState p = Load(c.pts);
    int16_t x = 0, y = 0;
    try {
      ComputeIntersection(p, x, y);
      ADD_FAILURE() << Show(c.pts) << ": expected a fatal error";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), c.message) << Show(c.pts);
    }
  }
}

TEST(SplitDist, MeasuresFromTheVertexWhereTheSegsSideStarts) {
  struct Case {
    int16_t x, y;  // the seg's start
    uint16_t side;
    int32_t dist;
    bool warns;
  };
  // Linedef 0 runs from (0,0) to (30,40); side 1 runs from (30,40) back.
  const std::vector<Case> cases = {
      {3, 4, 0, 5, false},   {29, 39, 0, 48, false}, {30, 40, 0, 50, false}, {0, 0, 0, 0, true},
      {27, 36, 1, 5, false}, {3, 4, 1, 45, false},   {0, 0, 1, 50, false},   {30, 40, 1, 0, true},
  };
  for (const Case& c : cases) {
    Console console(nullptr, true);
    BuildState state(console);
    state.vertices = {{0, 0}, {30, 40}, {c.x, c.y}};
    state.linedefs = {LineDef{0, 1, 0, 0, 0, 0, 0}};
    const Seg seg{2, c.side == 0 ? uint16_t{1} : uint16_t{0}, 0, 0, c.side, 0};
    EXPECT_EQ(SplitDist(state, seg), c.dist) << "(" << c.x << "," << c.y << ") side " << c.side;
    EXPECT_EQ(console.captured(), c.warns ? "Trouble in SplitDist 0.000000,0.000000\n" : "")
        << "(" << c.x << "," << c.y << ") side " << c.side;
  }
}

}  // namespace
}  // namespace tarven::testing
