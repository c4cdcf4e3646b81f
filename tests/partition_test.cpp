// Classification of segs against a nodeline, cut points and split distances.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "geometry/partition.h"
#include "geometry/segs.h"
#include "support/test_paths.h"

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

// Reads the shared geometry vectors: "CI ... -> x y", "CS ... -> 0xNN", "SA dx dy -> a".
TEST(GeometryVectors, EveryCaseMatches) {
  const auto path = VectorsFile();
  if (!path) {
    TARVEN_SKIP_OR_FAIL("no geometry vectors: set TARVEN_VECTORS or provide ../shared/vectors/geometry.txt");
  }
  std::ifstream in(*path);
  ASSERT_TRUE(in) << "cannot read " << path->string();
  size_t cases = 0, failures = 0, lineNo = 0;
  std::string line;
  std::ostringstream report;
  auto fail = [&](const std::string& text) {
    if (++failures <= 10) report << "  line " << lineNo << ": " << text << "\n";
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string tag, arrow;
    s >> tag;
    if (tag == "CI" || tag == "CS") {
      int p[8];
      for (int& v : p) s >> v;
      s >> arrow;
      const Pts pts{static_cast<int16_t>(p[0]), static_cast<int16_t>(p[1]), static_cast<int16_t>(p[2]),
                    static_cast<int16_t>(p[3]), static_cast<int16_t>(p[4]), static_cast<int16_t>(p[5]),
                    static_cast<int16_t>(p[6]), static_cast<int16_t>(p[7])};
      const PartitionState state = Load(pts);
      if (tag == "CI") {
        int wx = 0, wy = 0;
        s >> wx >> wy;
        if (!s || arrow != "->") {
          fail("unreadable: " + line);
          continue;
        }
        int16_t x = 0, y = 0;
        ComputeIntersection(state, x, y);
        if (x != wx || y != wy) fail(line + "  got " + std::to_string(x) + " " + std::to_string(y));
      } else {
        std::string want;
        s >> want;
        if (!s || arrow != "->") {
          fail("unreadable: " + line);
          continue;
        }
        const unsigned long expected = std::stoul(want, nullptr, 16);
        const SideFlags got = ClassifySeg(state);
        if (got != expected) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "0x%02X", got);
          fail(line + "  got " + hex);
        }
        // The kernel's shortcut must agree on every case.
        const SideFlags quick = ClassifySegQuick(state);
        if (quick != expected) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "0x%02X", quick);
          fail(line + "  quick classification got " + hex);
        }
      }
    } else if (tag == "SA") {
      int dx = 0, dy = 0, want = 0;
      s >> dx >> dy >> arrow >> want;
      if (!s || arrow != "->") {
        fail("unreadable: " + line);
        continue;
      }
      const uint16_t got = SegAngle(dx, dy);
      if (got != want) fail(line + "  got " + std::to_string(got));
    } else {
      fail("unknown case: " + line);
      continue;
    }
    ++cases;
  }
  EXPECT_GT(cases, 0u) << path->string() << " holds no cases";
  EXPECT_EQ(failures, 0u) << failures << " of " << cases << " cases in " << path->string()
                          << " fail; the first ones:\n"
                          << report.str();
}

}  // namespace
}  // namespace tarven::testing
