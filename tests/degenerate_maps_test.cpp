// Odd but legal maps: each builds, ends, and gives a structurally sound WAD.
// Where a record field cannot hold the map, the run ends with a clear fatal
// message instead (checked through the executable for its exit status).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/build_state.h"
#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "wad/record_codec.h"

namespace tarven::testing {
namespace {

struct Built {
  std::vector<uint8_t> wad;
  std::string fatal;  // the message when the build stopped
  std::string console;
};

Built Build(const MapSpec& map) {
  Console console(nullptr, true);
  WadInput input;
  input.name = "in.wad";
  input.file = MakeMapWad(map);
  BuildState state(console, input);
  Built b;
  try {
    b.wad = ParseAndBuild(input, state);
  } catch (const FatalError& e) {
    b.fatal = e.what();
  }
  b.console = console.captured();
  return b;
}

void ExpectSound(const std::string& label, const MapSpec& map) {
  SCOPED_TRACE(label);
  const Built b = Build(map);
  ASSERT_EQ(b.fatal, "") << b.console;
  EXPECT_EQ(CheckBuiltWad(b.wad), std::vector<std::string>{});
}

uint16_t SubsectorCount(const std::vector<uint8_t>& wad) {
  const size_t dir = static_cast<size_t>(GetS32(wad, 8));
  return static_cast<uint16_t>(GetS32(wad, dir + 16 * 6 + 4) / 4);
}

// A closed room of one-sided walls, clockwise from its lower left corner.
void Room(MapSpec& m, int x, int y, int w, int h, uint16_t sector) {
  auto c = [](int v) { return static_cast<int16_t>(v); };
  m.AddLoop({{c(x), c(y)}, {c(x), c(y + h)}, {c(x + w), c(y + h)}, {c(x + w), c(y)}}, sector);
}

TEST(DegenerateMaps, CollinearLines) {
  // One-sided lines end to end along y = 0, each facing its own sector: every
  // division can only peel one seg off, so the tree is as deep as the line is long.
  MapSpec ownSectors;
  for (int i = 0; i <= 300; ++i) ownSectors.AddVertex(static_cast<int16_t>(16 * i), 0);
  for (uint16_t i = 0; i < 300; ++i) ownSectors.AddLine(i, i + 1, ownSectors.AddSidedef(i));
  ExpectSound("one sector per line", ownSectors);
  EXPECT_EQ(SubsectorCount(Build(ownSectors).wad), 300);

  // Two-sided lines along one line, some pointing each way, gaps between.
  MapSpec bothWays;
  for (int i = 0; i < 40; ++i) {
    const uint16_t a = bothWays.AddVertex(static_cast<int16_t>(-1000 + 50 * i), static_cast<int16_t>(-500 + 25 * i));
    const uint16_t b = bothWays.AddVertex(static_cast<int16_t>(-1000 + 50 * i + 40), static_cast<int16_t>(-500 + 25 * i + 20));
    if (i % 3 == 0) bothWays.AddLine(b, a, bothWays.AddSidedef(1), bothWays.AddSidedef(0));
    else bothWays.AddLine(a, b, bothWays.AddSidedef(0), bothWays.AddSidedef(i % 2 ? 1 : 2));
  }
  ExpectSound("both ways along a diagonal", bothWays);
}

TEST(DegenerateMaps, DuplicateOverlappingAndZeroLengthLines) {
  MapSpec duplicates;
  Room(duplicates, 0, 0, 256, 256, 0);
  const size_t walls = duplicates.linedefs.size();
  for (size_t i = 0; i < walls; ++i) duplicates.linedefs.push_back(duplicates.linedefs[i]);  // same wall twice
  const LineDef w = duplicates.linedefs[1];
  duplicates.AddLine(w.end, w.start, duplicates.AddSidedef(0));  // the same wall facing out
  ExpectSound("every wall twice and one reversed", duplicates);

  MapSpec overlaps;
  Room(overlaps, 0, 0, 512, 256, 0);
  // Walls lying across each other along x = 100 and along the bottom edge.
  const uint16_t a = overlaps.AddVertex(100, 0), b = overlaps.AddVertex(100, 200);
  const uint16_t c = overlaps.AddVertex(100, 50), d = overlaps.AddVertex(100, 256);
  overlaps.AddLine(a, b, overlaps.AddSidedef(0), overlaps.AddSidedef(1));
  overlaps.AddLine(d, c, overlaps.AddSidedef(1), overlaps.AddSidedef(0));
  const uint16_t e = overlaps.AddVertex(50, 0), f = overlaps.AddVertex(300, 0);
  overlaps.AddLine(f, e, overlaps.AddSidedef(2));
  ExpectSound("overlapping walls", overlaps);

  MapSpec zero;
  Room(zero, 0, 0, 128, 128, 0);
  const uint16_t p = zero.AddVertex(64, 64);
  zero.AddLine(p, p, zero.AddSidedef(0));                      // one vertex at both ends
  const uint16_t q = zero.AddVertex(64, 64);                    // a second vertex on the same spot
  zero.AddLine(p, q, zero.AddSidedef(1), zero.AddSidedef(0));  // different sectors, zero length
  zero.AddLine(zero.linedefs[0].start, zero.linedefs[0].start, zero.AddSidedef(2));  // on a corner
  ExpectSound("zero-length lines", zero);

  MapSpec onlyZero;  // nothing but zero-length lines
  for (int i = 0; i < 6; ++i) {
    const uint16_t v = onlyZero.AddVertex(static_cast<int16_t>(10 * i), 0);
    onlyZero.AddLine(v, v, onlyZero.AddSidedef(static_cast<uint16_t>(i % 3)));
  }
  ExpectSound("only zero-length lines", onlyZero);
}

TEST(DegenerateMaps, OneSidedOnly) {
  // Free-standing one-sided walls facing every way, some with only a left side,
  // inside a room, plus a separate room: nothing two-sided anywhere.
  MapSpec m;
  Room(m, -1024, -1024, 2048, 2048, 0);
  Room(m, 2000, 2000, 64, 64, 1);
  for (int i = 0; i < 24; ++i) {
    const auto x = static_cast<int16_t>(-900 + 70 * i), y = static_cast<int16_t>((i * 397) % 1500 - 750);
    const uint16_t a = m.AddVertex(x, y);
    const uint16_t b = m.AddVertex(static_cast<int16_t>(x + (i % 5) * 40 - 80), static_cast<int16_t>(y + (i % 7) * 30 - 90));
    if (i % 4 == 3) m.AddLine(a, b, kNoSidedef, m.AddSidedef(0));
    else m.AddLine(a, b, m.AddSidedef(0));
  }
  ExpectSound("one-sided only", m);
}

TEST(DegenerateMaps, CoordinatesAtTheEndsOfTheRange) {
  // Small rooms touching -32768 and 32767, a whole range apart on one axis
  // (the blockmap then has 512 columns or rows, but only one of the other).
  MapSpec wide;
  Room(wide, -32768, 0, 64, 64, 0);
  Room(wide, 32767 - 64, 0, 64, 64, 1);
  ExpectSound("x from -32768 to 32767", wide);

  MapSpec tall;
  Room(tall, 0, -32768, 64, 64, 0);
  Room(tall, 0, 32767 - 100, 100, 100, 0);
  ExpectSound("y from -32768 to 32767", tall);

  MapSpec corner;  // within 127 units of 32767 on both axes
  Room(corner, 32767 - 100, 32767 - 100, 100, 100, 0);
  ExpectSound("top right corner", corner);
}

TEST(DegenerateMaps, WholeRangeIsRefusedWithAClearMessage) {
  struct Case {
    const char* label;
    MapSpec map;
    const char* message;
  };
  MapSpec square;  // walls 65535 units long: no node record holds such a partition
  Room(square, -32768, -32768, 65535, 65535, 0);
  const std::vector<Case> cases = {
      {"square over the whole range", square, "too long for a node record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", MakeMapWad(c.map));
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "out.wad"});
    EXPECT_EQ(r.status, 5) << r.output;
    const size_t at = r.output.find("\nProgram Error: *** ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.message, at), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wad"));
  }
}

TEST(DegenerateMaps, ThousandsOfTinySectors) {
  // 60 x 60 squares of 16 units, each its own sector, shared walls two-sided.
  constexpr int kN = 60, kSize = 16;
  MapSpec m;
  auto v = [](int i, int j) { return static_cast<uint16_t>(j * (kN + 1) + i); };
  auto sector = [](int i, int j) { return static_cast<uint16_t>(j * kN + i); };
  for (int j = 0; j <= kN; ++j)
    for (int i = 0; i <= kN; ++i) m.AddVertex(static_cast<int16_t>(i * kSize), static_cast<int16_t>(j * kSize));
  for (int j = 0; j <= kN; ++j) {
    for (int i = 0; i < kN; ++i) {  // walked east, the square below is on the right
      if (j == 0) m.AddLine(v(i + 1, j), v(i, j), m.AddSidedef(sector(i, j)));
      else if (j == kN) m.AddLine(v(i, j), v(i + 1, j), m.AddSidedef(sector(i, j - 1)));
      else m.AddLine(v(i, j), v(i + 1, j), m.AddSidedef(sector(i, j - 1)), m.AddSidedef(sector(i, j)));
    }
  }
  for (int i = 0; i <= kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (i == 0) m.AddLine(v(i, j), v(i, j + 1), m.AddSidedef(sector(i, j)));
      else if (i == kN) m.AddLine(v(i, j + 1), v(i, j), m.AddSidedef(sector(i - 1, j)));
      else m.AddLine(v(i, j), v(i, j + 1), m.AddSidedef(sector(i, j)), m.AddSidedef(sector(i - 1, j)));
    }
  }
  const Built b = Build(m);
  ASSERT_EQ(b.fatal, "");
  EXPECT_EQ(CheckBuiltWad(b.wad), std::vector<std::string>{});
  EXPECT_GE(SubsectorCount(b.wad), kN * kN);  // at least one per sector
}

}  // namespace
}  // namespace tarven::testing
