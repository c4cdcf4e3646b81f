// The output PWAD: layout, directory labels and the console lines of the output stage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reject/reject.h"
#include "common/console.h"
#include "driver/run.h"
#include "geometry/segs.h"
#include "nodes/tree.h"
#include "support/map_builder.h"
#include "wad/map_loader.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"
#include "wad/wad_writer.h"

namespace tarven::testing {
namespace {

// Directory order of the lumps after the map marker. The marker is entry 0, so entry k carries
// kStandard[k - 1]: REJECT, at index 8 here, is entry 9.
constexpr const char* kStandard[10] = {"THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                       "SSECTORS", "NODES",    "SECTORS",  "REJECT",   "BLOCKMAP"};

// A room with a square pillar, so that the tree cuts segs and adds vertices.
MapSpec PillarRoom(int16_t x0, int16_t y0) {
  // The loops wind in opposite directions: the outer one clockwise, the pillar counterclockwise.
  // The right side of every line thus faces the floor between them, for example the pillar's
  // bottom edge, which runs towards +x and has its right side below it.
  MapSpec map;
  const auto at = [&](int dx, int dy) { return Vertex{static_cast<int16_t>(x0 + dx), static_cast<int16_t>(y0 + dy)}; };
  map.AddLoop({at(0, 0), at(0, 256), at(256, 256), at(256, 0)}, 0);
  map.AddLoop({at(96, 96), at(160, 96), at(160, 160), at(96, 160)}, 0);
  map.things = 3;
  return map;
}

struct Entry {
  int32_t offset, size;
  std::string name;  // all 8 bytes
  std::string raw;   // all 16 bytes
};

// Decodes the directory straight from the bytes: the entry count is at byte 4, the directory's
// position at byte 8, and each 16-byte entry holds offset, size and name. There is no bounds
// check, so the vector must hold the whole directory.
std::vector<Entry> Directory(const std::vector<uint8_t>& wad) {
  std::vector<Entry> dir;
  const auto count = GetS32(wad, 4);
  const auto at = static_cast<size_t>(GetS32(wad, 8));
  for (int32_t i = 0; i < count; ++i) {
    const size_t e = at + 16 * static_cast<size_t>(i);
    dir.push_back({GetS32(wad, e), GetS32(wad, e + 4), std::string(wad.begin() + e + 8, wad.begin() + e + 16),
                   std::string(wad.begin() + e, wad.begin() + e + 16)});
  }
  return dir;
}

// Directory() returns names with all 8 bytes, so an expected name needs its NULs too: "SEGS" gains
// four, "LINEDEFS" none.
std::string Padded(const char* name) {
  std::string s(name);
  s.resize(8, '\0');
  return s;
}

// Overwrites one name inside a finished WAD, leaving offset and size alone. The field is a
// std::string so that bytes after an embedded NUL reach the file; a shorter field is filled up
// with zeros.
void SetName(std::vector<uint8_t>& wad, size_t index, const std::string& field) {
  const size_t e = static_cast<size_t>(GetS32(wad, 8)) + 16 * index + 8;
  for (size_t b = 0; b < 8; ++b) wad[e + b] = b < field.size() ? static_cast<uint8_t>(field[b]) : 0;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& wad, const Entry& e) {
  return std::vector<uint8_t>(wad.begin() + e.offset, wad.begin() + e.offset + e.size);
}

TEST(OutputLayout, LumpsBackToBackFromTwelveThenElevenEntries) {
  MapSpec map = PillarRoom(-300, -300);
  std::vector<Lump> lumps = StandardLumps(map);
  // Patterned bytes make a copy that decodes, reorders or shifts records show up in the
  // comparisons below. The values wrap at 256, and index 1 is THINGS, index 8 SECTORS.
  for (size_t i = 0; i < lumps[1].data.size(); ++i) lumps[1].data[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < lumps[8].data.size(); ++i) lumps[8].data[i] = static_cast<uint8_t>(i * 3 + 2);
  Console console(nullptr, true);
  WadInput input;
  input.file = MakeWad(lumps);
  BuildState state(console, input);
  const std::vector<uint8_t> out = ParseAndBuild(input, state);
  // 12 bytes of header and 11 directory entries of 16 bytes. The test stops here on a shorter
  // output because the reads below index into it.
  ASSERT_GE(out.size(), 12u + 176u);

  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "PWAD");
  EXPECT_EQ(GetS32(out, 4), 11);
  const std::vector<Entry> dir = Directory(out);
  ASSERT_EQ(dir.size(), 11u);
  // Expected sizes in the order of kStandard, as record count times record size. BLOCKMAP has no
  // fixed record: it is a header of four 16-bit words, then one word per block offset and one per
  // list element.
  const std::vector<size_t> sizes = {
      state.thingCount * 10u,         state.linedefs.size() * 14,   state.sidedefs.size() * 30,
      state.vertices.size() * 4,      state.segsOut.size() * 12,    state.subsectors.size() * 4,
      size_t{state.nodeCount} * 28,   state.sectorCount * 26u,      RejectSize(state.sectorCount),
      8 + 2 * state.blockOffsets.size() + 2 * state.blockLists.size()};
  // The first lump starts right after the 12-byte header, and each following one where the
  // previous ended, so a gap or an overlap fails at the first lump it touches.
  int64_t running = 12;
  for (size_t k = 1; k <= 10; ++k) {
    EXPECT_EQ(dir[k].offset, running) << kStandard[k - 1];
    EXPECT_EQ(static_cast<size_t>(dir[k].size), sizes[k - 1]) << kStandard[k - 1];
    running += dir[k].size;
  }
  // After the last lump `running` is where the directory must begin, and with its 176 bytes the
  // file must end.
  EXPECT_EQ(GetS32(out, 8), running);
  EXPECT_EQ(static_cast<int64_t>(out.size()) - 176, running);
  EXPECT_GT(state.vertices.size(), map.vertices.size()) << "the pillar should make the tree cut segs";

  // The input lumps go out as read; only the appended vertices are new.
  EXPECT_EQ(Slice(out, dir[1]), lumps[1].data);
  EXPECT_EQ(Slice(out, dir[2]), lumps[2].data);
  EXPECT_EQ(Slice(out, dir[3]), lumps[3].data);
  const std::vector<uint8_t> vertexes = Slice(out, dir[4]);
  // Just the prefix is compared, since vertices made by cuts follow the ones from the input.
  EXPECT_TRUE(std::equal(lumps[4].data.begin(), lumps[4].data.end(), vertexes.begin()));
  EXPECT_EQ(Slice(out, dir[8]), lumps[8].data);
  // A negative origin as its 16-bit two's complement.
  EXPECT_EQ(GetS16(out, static_cast<size_t>(dir[10].offset)), -304);
  EXPECT_EQ(GetS16(out, static_cast<size_t>(dir[10].offset) + 2), -304);
}

// Runs a table of input directories through the same build. A directory that already begins with a
// marker and the ten standard names keeps its name bytes; any other gets the names of kStandard.
// Either way the output has 11 entries.
TEST(OutputDirectory, KeepsAStandardDirectoryElseLabelsTheMap) {
  MapSpec map = PillarRoom(0, 0);
  const std::vector<Lump> standard = [&] {
    std::vector<Lump> l = StandardLumps(map);
    l[0].data = {1, 2, 3};  // a marker with a size and offset of its own
    return l;
  }();
  // Picks lumps by index in the order given, so it serves both to leave lumps out and to reorder
  // them.
  const auto only = [&](std::vector<size_t> keep) {
    std::vector<Lump> l;
    for (size_t i : keep) l.push_back(standard[i]);
    return l;
  };

  // No directory index can reach this value, so it can mark the case in which entry 0 does not
  // come from the input.
  constexpr size_t kMap01 = SIZE_MAX;
  struct Case {
    const char* what;
    std::vector<uint8_t> wad;
    size_t entry0;  // the input entry that becomes entry 0; kMap01: an empty MAP01
    bool keepsNames;
  };
  std::vector<Case> cases;
  cases.push_back({"standard", MakeWad(standard), 0, true});
  {
    std::vector<uint8_t> wad = MakeWad(standard);
    // The explicit length of 8 is needed: built from the literal alone, the string would end at
    // its first NUL and lose the bytes this case is about.
    SetName(wad, 0, std::string("MAP01\0\x7f\x01", 8));
    SetName(wad, 1, std::string("THINGS\0Z", 8));
    SetName(wad, 5, std::string("SEGS\0\0\0\x01", 8));
    SetName(wad, 10, "BLOCKMAP");
    cases.push_back({"junk after the NUL", wad, 0, true});
  }
  {
    std::vector<Lump> two = standard;
    std::vector<Lump> second = StandardLumps(PillarRoom(500, 500), "MAP02");
    two.insert(two.end(), second.begin(), second.end());
    cases.push_back({"two maps", MakeWad(two), 0, true});
  }
  cases.push_back({"IWAD", MakeWad(standard, "IWAD"), 0, true});
  {
    // Two lumps ahead of the marker move it to input entry 2, and input entry 1 is then COLORMAP,
    // so copying names by position would give wrong labels.
    std::vector<Lump> l = {{"PLAYPAL", {9, 9, 9, 9}}, {"COLORMAP", {8, 8}}};
    l.insert(l.end(), standard.begin(), standard.end());
    cases.push_back({"other lumps first", MakeWad(l), 2, false});
  }
  cases.push_back({"only the five input lumps", MakeWad(only({0, 1, 2, 3, 4, 8})), 0, false});
  cases.push_back({"no marker", MakeWad(only({1, 2, 3, 4, 8})), kMap01, false});
  // Index 4 before 3 puts VERTEXES ahead of SIDEDEFS. All ten names are present, yet the output
  // must use the standard order.
  cases.push_back({"standard names out of order", MakeWad(only({0, 1, 2, 4, 3, 5, 6, 7, 8, 9, 10})), 0, false});
  {
    std::vector<Lump> l = standard;
    l[10].name = "BEHAVIOR";
    cases.push_back({"another lump in place of BLOCKMAP", MakeWad(l), 0, false});
  }
  {
    std::vector<uint8_t> wad = MakeWad(standard);
    // The names are compared byte for byte, so this entry has to come out as upper-case SSECTORS.
    SetName(wad, 6, "ssectors");
    cases.push_back({"a lower-case standard name", wad, 0, false});
  }

  for (const Case& c : cases) {
    Console console(nullptr, true);
    WadInput input;
    input.file = c.wad;
    BuildState state(console, input);
    const std::vector<uint8_t> out = ParseAndBuild(input, state);
    const std::vector<Entry> in = Directory(c.wad);
    const std::vector<Entry> dir = Directory(out);
    ASSERT_EQ(dir.size(), 11u) << c.what;
    EXPECT_EQ(out.size(), static_cast<size_t>(GetS32(out, 8)) + 176) << c.what;
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), std::string(c.wad.begin(), c.wad.begin() + 4)) << c.what;
    if (c.entry0 == kMap01) {
      // An engine finds a map by its marker: THINGS as entry 0 is not one.
      EXPECT_EQ(dir[0].name, Padded("MAP01")) << c.what;
      EXPECT_EQ(dir[0].size, 0) << c.what;
    } else {
      // All 16 bytes are compared, so the marker's offset and size must also be those of the
      // input, although the lumps have new positions in the output.
      EXPECT_EQ(dir[0].raw, in[c.entry0].raw) << c.what << ": entry 0 as read";
    }
    for (size_t k = 1; k <= 10; ++k) {
      EXPECT_EQ(dir[k].name, c.keepsNames ? in[k].name : Padded(kStandard[k - 1])) << c.what << ", entry " << k;
    }
    EXPECT_EQ(state.thingCount, 3u) << c.what << ": the first map is built";
  }
}

TEST(OutputConsole, FoundVerticesThenBlockmapSpinnerThenCompletionLast) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 2000}, {2000, 2000}, {2000, 0}}, 0);  // 16 x 16 blocks
  map.AddLoop({{900, 900}, {1100, 900}, {1100, 1100}, {900, 1100}}, 0);
  Console console(nullptr, true);
  WadInput input;
  input.file = MakeMapWad(map);
  BuildState state(console, input);
  state.outputName = "sub dir/Out.WAD";
  // The stages are called one by one, not through ParseAndBuild, so that the spinner count and the
  // length of the text can be taken between the tree build and CompleteMap.
  ParseWad(input, console);
  LoadMap(state);
  SegList segs = MakeSegs(state);
  FindSegBounds(state, segs);
  state.extent = state.bounds;
  state.root = BuildNode(state, std::move(segs));
  const uint8_t afterTree = console.spinnerCounter();
  const size_t printed = console.captured().size();

  CompleteMap(state);

  // One ShowProgress per block, carrying on from the tree build's count.
  const size_t blocks = state.blockOffsets.size();
  ASSERT_EQ(blocks, 256u);
  // A second console supplies the expected spinner text. It is first brought to the count the tree
  // build ended on, and what it printed up to there is cut off, because the output depends on
  // where the count starts.
  Console reference(nullptr, true);
  reference.AdvanceProgress(afterTree);
  const size_t skip = reference.captured().size();
  reference.AdvanceProgress(blocks);
  const std::string spinner = reference.captured().substr(skip);
  EXPECT_EQ(spinner.size(), 2u * 16u);
  // Comparing everything from `printed` to the end fixes the order of the lines and shows that
  // nothing follows the completion line. The output name must appear with its directory and letter
  // case unchanged.
  EXPECT_EQ(console.captured().substr(printed), "Found " + std::to_string(state.vertices.size()) +
                                                    " used vertices\n" + spinner +
                                                    "Completed blockmap building and saved PWAD as sub dir/Out.WAD\n");
  // The counter has 8 bits, so 256 further steps bring it round to afterTree again.
  EXPECT_EQ(console.spinnerCounter(), static_cast<uint8_t>(afterTree + blocks));
  EXPECT_GT(state.vertices.size(), map.vertices.size()) << "the count includes the vertices of cuts";
}

}  // namespace
}  // namespace tarven::testing
