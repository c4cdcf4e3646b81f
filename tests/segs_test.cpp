// Segs from linedefs, binary angles and the bounds of seg lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "geometry/segs.h"
#include "support/map_builder.h"

namespace tarven::testing {
namespace {

// A full turn is 65536 steps, counterclockwise from the positive x axis, and fractions round down
// after wrapping. Direction (3,-4) lies at about 55863.97 and must give 55863; cutting the signed
// angle, -9672.03, toward zero before wrapping would give 55864. The zero vector gives 0.
TEST(SegAngle, AxesDiagonalsAndRoundingDown) {
  struct Case {
    // Two 16-bit coordinates can differ by up to 65535, hence 32 bits here: cut to 16, a dx of
    // 40000 would become -25536 and point the other way.
    int32_t dx, dy;
    uint16_t angle;
  };
  const std::vector<Case> cases = {
      {1, 0, 0},          {1, 1, 8192},       {0, 1, 16384},      {-1, 1, 24576},    {-1, 0, 32768},
      {-1, -1, 40960},    {0, -1, 49152},     {1, -1, 57344},     {0, 0, 0},         {64, 0, 0},
      {0, 64, 16384},     {-777, 0, 32768},   {0, -32768, 49152}, {32767, 32767, 8192}, {-32768, -32768, 40960},
      {-300, 300, 24576}, {5, -5, 57344},     {3, 4, 9672},       {3, -4, 55863},    {4, 3, 6711},
      {-3, -4, 42440},    {-4, 3, 26056},
      // Differences wider than 16 bits keep their direction.
      {40000, 0, 0},      {-40000, 0, 32768}, {0, 65535, 16384},
  };
  for (const Case& c : cases) EXPECT_EQ(SegAngle(c.dx, c.dy), c.angle) << "(" << c.dx << "," << c.dy << ")";
}

// A linedef row ends with its right and left sidedef; an expected seg reads start, end, angle,
// linedef, side, offset.
struct SegCase {
  const char* what;
  std::vector<Vertex> vertices;
  std::vector<LineDef> linedefs;
  std::vector<Seg> segs;
};

// Side 1 runs from the linedef's end to its start, so its angle is the reverse one: 16384 for 0->1
// going up, 49152 for 1->0. A zero-length linedef still gives both segs, each at angle 0. In the
// mixed case linedef 1 has no sidedefs and gives nothing, yet later segs keep linedef indexes 2
// and 3.
TEST(MakeSegs, OneSegPerSidedSideInLinedefOrder) {
  constexpr uint16_t N = kNoSidedef;
  const std::vector<SegCase> cases = {
      {"one-sided", {{0, 0}, {64, 0}}, {{0, 1, 0, 0, 0, 0, N}}, {{0, 1, 0, 0, 0, 0}}},
      {"two-sided", {{0, 0}, {0, 64}}, {{0, 1, 0, 0, 0, 0, 1}}, {{0, 1, 16384, 0, 0, 0}, {1, 0, 49152, 0, 1, 0}}},
      {"left only", {{0, 0}, {0, 64}}, {{0, 1, 0, 0, 0, N, 0}}, {{1, 0, 49152, 0, 1, 0}}},
      {"no sidedefs", {{0, 0}, {0, 64}}, {{0, 1, 0, 0, 0, N, N}}, {}},
      {"zero length", {{9, 9}}, {{0, 0, 0, 0, 0, 0, 1}}, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0}}},
      {"longer than 32767 units", {{-20000, 0}, {20000, 0}}, {{0, 1, 0, 0, 0, 0, 1}},
       {{0, 1, 0, 0, 0, 0}, {1, 0, 32768, 0, 1, 0}}},
      {"mixed, by linedef index",
       {{0, 0}, {64, 0}, {64, 64}},
       {{0, 1, 0, 0, 0, 0, N}, {1, 2, 0, 0, 0, N, N}, {2, 0, 0, 0, 0, 1, 2}, {1, 2, 0, 0, 0, N, 3}},
       {{0, 1, 0, 0, 0, 0}, {2, 0, 40960, 2, 0, 0}, {0, 2, 8192, 2, 1, 0}, {2, 1, 49152, 3, 1, 0}}},
  };
  for (const SegCase& c : cases) {
    Console console(nullptr, true);
    BuildState state(console);
    state.vertices = c.vertices;
    state.linedefs = c.linedefs;
    const SegList segs = MakeSegs(state);
    EXPECT_EQ(console.captured(), "Creating Segs ..........\n") << c.what;
    // A wrong count must stop the test here, because the loop below indexes the expected list by
    // the result's size.
    ASSERT_EQ(segs.size(), c.segs.size()) << c.what;
    for (size_t i = 0; i < segs.size(); ++i) {
      const Seg& s = segs[i];
      const Seg& e = c.segs[i];
      EXPECT_TRUE(s == e) << c.what << ", seg " << i << ": got " << s.start << "->" << s.end << " angle " << s.angle
                          << " linedef " << s.linedef << " side " << s.side << " offset " << s.offset;
    }
  }
}

// The maxima start at -32767 and move only for a strictly greater coordinate. With both vertices
// at -32768 the minima get there but the maxima stay at -32767, where no vertex lies.
TEST(FindSegBounds, StrictComparisonsFromMinus32767Maxima) {
  struct Case {
    const char* what;
    std::vector<Vertex> vertices;
    std::vector<std::pair<uint16_t, uint16_t>> segs;
    SegBounds bounds;
  };
  const std::vector<Case> cases = {
      {"single point seg", {{5, 7}}, {{0, 0}}, {5, 5, 7, 7}},
      {"all at -32768", {{-32768, -32768}, {-32768, -32768}}, {{0, 1}}, {-32768, -32767, -32768, -32767}},
      {"all x at -32768", {{-32768, 3}, {-32768, 90}}, {{0, 1}, {1, 0}}, {-32768, -32767, 3, 90}},
      {"both extremes", {{-32768, 32767}, {32767, -32768}}, {{0, 1}}, {-32768, 32767, -32768, 32767}},
      {"start and end both count", {{-3, 10}, {40, -7}, {12, 12}}, {{0, 1}, {2, 1}}, {-3, 40, -7, 12}},
      {"only vertices of the list", {{0, 0}, {64, 64}, {30000, -30000}}, {{0, 1}}, {0, 64, 0, 64}},
  };
  for (const Case& c : cases) {
    Console console(nullptr, true);
    BuildState state(console);
    state.vertices = c.vertices;
    SegList list;
    // The bounds depend on the vertex indexes alone, so the other fields stay zero.
    for (auto [a, b] : c.segs) list.push_back(Seg{a, b, 0, 0, 0, 0});
    FindSegBounds(state, list);
    const SegBounds& got = state.bounds;
    EXPECT_EQ(got.minX, c.bounds.minX) << c.what;
    EXPECT_EQ(got.maxX, c.bounds.maxX) << c.what;
    EXPECT_EQ(got.minY, c.bounds.minY) << c.what;
    EXPECT_EQ(got.maxY, c.bounds.maxY) << c.what;
  }
}

TEST(MapExtent, IgnoresLinedefsWithoutSidedefs) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  const uint16_t far = map.AddVertex(3000, -2000);
  // This line makes its far vertex count as used, hence 0 unused of 5, but without a sidedef it
  // must not stretch the extent to 3000 or -2000.
  map.AddLine(0, far, kNoSidedef, kNoSidedef);
  Console console(nullptr, true);
  WadInput input;
  input.file = MakeMapWad(map);
  BuildState state(console, input);
  ParseAndBuild(input, state);
  EXPECT_NE(console.captured().find("Loaded 5 vertices, but 0 were unused.\n"), std::string::npos);
  EXPECT_NE(console.captured().find("Map goes from X (0,64) Y (0,64)\n"), std::string::npos) << console.captured();
  EXPECT_EQ(state.extent.maxX, 64);
  EXPECT_EQ(state.extent.minY, 0);
}

}  // namespace
}  // namespace tarven::testing
