// Loading the map lumps: vertex compaction and record counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "wad/map_loader.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"

namespace tarven::testing {
namespace {

// Builds small WADs in memory and checks what the loader makes of their record lumps. The
// compaction test calls the lump readers one by one and inspects the tables they leave in the
// BuildState. The record count tests append stray bytes to a lump, or replace it with less than
// one record, then run the whole ParseAndBuild and compare the state's counts and the sizes in the
// output's directory. Each case gets its own Console, WadInput and BuildState, so nothing carries
// over.
struct Line {
  uint16_t from, to;
  bool sided;
};

TEST(VertexCompaction, KeepsUsedVerticesInOrderAndRenumbersLinedefs) {
  struct Case {
    const char* what;
    uint16_t vertexCount;
    std::vector<Line> lines;
    std::vector<uint16_t> kept;                          // old numbers, in their new order
    std::vector<std::pair<uint16_t, uint16_t>> renumbered;  // each linedef's new start and end
  };
  // In the first case no linedef touches vertices 1 and 3, so 0, 2, 4 become 0, 1, 2 and the
  // linedef 2-4 becomes 1-2.
  const std::vector<Case> cases = {
      {"two of five unused", 5, {{0, 2, true}, {2, 4, true}}, {0, 2, 4}, {{0, 1}, {1, 2}}},
      {"a vertex that is only an end counts", 4, {{1, 3, true}}, {1, 3}, {{0, 1}}},
      {"start equals end", 3, {{2, 2, true}, {0, 2, true}}, {0, 2}, {{1, 1}, {0, 1}}},
      {"every vertex used", 3, {{0, 1, true}, {1, 2, true}, {2, 0, true}}, {0, 1, 2}, {{0, 1}, {1, 2}, {2, 0}}},
      {"descending references", 6, {{5, 0, true}, {3, 5, true}}, {0, 3, 5}, {{2, 0}, {1, 2}}},
      {"a linedef with no sidedefs keeps its vertices", 4, {{0, 1, true}, {1, 3, false}}, {0, 1, 3}, {{0, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    MapSpec map;
    // No two vertices share coordinates (vertex 2 is at 20, -14), so a wrong survivor or a changed
    // order shows below.
    for (uint16_t v = 0; v < c.vertexCount; ++v) map.AddVertex(static_cast<int16_t>(10 * v), static_cast<int16_t>(-7 * v));
    const uint16_t side = map.AddSidedef(0);
    for (const Line& l : c.lines) map.AddLine(l.from, l.to, l.sided ? side : kNoSidedef);

    Console console(nullptr, true);
    WadInput input;
    input.file = MakeMapWad(map);
    BuildState state(console, input);
    ParseWad(input, console);
    // Only text printed after this point is compared: ParseWad may print what it likes, but an
    // extra line from the three readers fails the case.
    const size_t opened = console.captured().size();
    ReadThingsLump(state);
    // Linedefs are read before vertices because their references decide which vertices are in use.
    ReadLinedefsLump(state);
    ReadVertexesLump(state);

    EXPECT_EQ(console.captured().substr(opened), "Loaded " + std::to_string(c.vertexCount) + " vertices, but " +
                                                     std::to_string(c.vertexCount - c.kept.size()) +
                                                     " were unused.\n")
        << c.what;
    ASSERT_EQ(state.vertices.size(), c.kept.size()) << c.what;
    for (size_t k = 0; k < c.kept.size(); ++k) {
      EXPECT_EQ(state.vertices[k].x, map.vertices[c.kept[k]].x) << c.what << ", vertex " << k;
      EXPECT_EQ(state.vertices[k].y, map.vertices[c.kept[k]].y) << c.what << ", vertex " << k;
    }
    ASSERT_EQ(state.linedefs.size(), c.renumbered.size()) << c.what;
    for (size_t i = 0; i < c.renumbered.size(); ++i) {
      EXPECT_EQ(state.linedefs[i].start, c.renumbered[i].first) << c.what << ", linedef " << i;
      EXPECT_EQ(state.linedefs[i].end, c.renumbered[i].second) << c.what << ", linedef " << i;
    }
  }
}

// Directory sizes of the output lumps, by entry index.
std::vector<int32_t> OutputSizes(const std::vector<uint8_t>& wad) {
  std::vector<int32_t> sizes;
  // The WAD header holds the directory's position at byte 8; each 16-byte entry starts with its
  // lump's position, with the size 4 bytes in. The WAD must have at least eleven entries.
  const auto dir = static_cast<size_t>(GetS32(wad, 8));
  for (size_t i = 0; i < 11; ++i) sizes.push_back(GetS32(wad, dir + 16 * i + 4));
  return sizes;
}

TEST(RecordCounts, TrailingBytesBelongToNoRecordAndAreNotWritten) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  map.things = 2;
  struct Case {
    size_t lump;   // index in the standard layout
    size_t extra;  // bytes appended
  };
  // Each extra is shorter than one record of its lump, often by a single byte: two things of 10
  // bytes plus 9 make 29, still two whole records.
  const std::vector<Case> cases = {{1, 5}, {1, 9}, {2, 13}, {3, 29}, {4, 3}, {8, 25}, {8, 1}};
  for (const Case& c : cases) {
    std::vector<Lump> lumps = StandardLumps(map);
    const std::string name = lumps[c.lump].name;
    for (size_t b = 0; b < c.extra; ++b) lumps[c.lump].data.push_back(static_cast<uint8_t>(0xA5 + b));
    Console console(nullptr, true);
    WadInput input;
    input.file = MakeWad(lumps);
    BuildState state(console, input);
    const std::vector<uint8_t> out = ParseAndBuild(input, state);
    EXPECT_EQ(state.thingCount, 2u) << name << " + " << c.extra;
    EXPECT_EQ(state.linedefs.size(), 4u) << name << " + " << c.extra;
    EXPECT_EQ(state.sidedefs.size(), 4u) << name << " + " << c.extra;
    EXPECT_EQ(state.sectorCount, 1u) << name << " + " << c.extra;
    EXPECT_NE(console.captured().find("Loaded 4 vertices, but 0 were unused.\n"), std::string::npos);
    const std::vector<int32_t> sizes = OutputSizes(out);
    EXPECT_EQ(sizes[1], 20) << name << " + " << c.extra;
    EXPECT_EQ(sizes[2], 4 * 14) << name << " + " << c.extra;
    EXPECT_EQ(sizes[3], 4 * 30) << name << " + " << c.extra;
    EXPECT_EQ(sizes[8], 26) << name << " + " << c.extra;
  }
}

TEST(RecordCounts, ThingsShorterThanOneRecordGiveNoThings) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  for (size_t bytes : {1u, 9u}) {
    std::vector<Lump> lumps = StandardLumps(map);
    lumps[1].data.assign(bytes, 0x11);
    Console console(nullptr, true);
    WadInput input;
    input.file = MakeWad(lumps);
    BuildState state(console, input);
    const std::vector<uint8_t> out = ParseAndBuild(input, state);
    EXPECT_EQ(state.thingCount, 0u) << bytes;
    EXPECT_EQ(OutputSizes(out)[1], 0) << bytes;
    // Entry 1 starts 16 bytes into the directory, with its position first. The WAD header is 12
    // bytes long, so an empty lump still records where its data would begin.
    EXPECT_EQ(GetS32(out, static_cast<size_t>(GetS32(out, 8)) + 16), 12) << "an empty THINGS still sits at 12";
  }
}

}  // namespace
}  // namespace tarven::testing
