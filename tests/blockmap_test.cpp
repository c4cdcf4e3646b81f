// The blockmap grid and its lists, and the size of the REJECT lump.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "blockmap/blockmap.h"
#include "reject/reject.h"
#include "common/console.h"
#include "driver/run.h"
#include "geometry/segs.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "wad/map_loader.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"

namespace tarven::testing {
namespace {

struct Segment {
  int16_t x1, y1, x2, y2;
};

using Lists = std::vector<std::vector<uint16_t>>;

struct Blockmap {
  BlockmapHeader header;
  std::vector<uint16_t> offsets;
  std::vector<uint16_t> words;
  uint32_t listBytes = 0;
  Lists lists;  // decoded, one per block
};

void AddSegments(BuildState& state, const std::vector<Segment>& lines) {
  for (const Segment& s : lines) {
    const auto a = static_cast<uint16_t>(state.vertices.size());
    state.vertices.push_back({s.x1, s.y1});
    state.vertices.push_back({s.x2, s.y2});
    state.linedefs.push_back(LineDef{a, static_cast<uint16_t>(a + 1), 0, 0, 0, 0, kNoSidedef});
  }
}

// Checks the lump's own structure and splits it into one list per block.
Lists DecodeLists(const Blockmap& b) {
  Lists lists;
  const size_t blocks = static_cast<size_t>(b.header.columns) * static_cast<size_t>(b.header.rows);
  EXPECT_EQ(b.offsets.size(), blocks);
  EXPECT_EQ(b.listBytes, 2 * b.words.size());
  size_t at = 0;
  for (size_t k = 0; k < b.offsets.size(); ++k) {
    EXPECT_EQ(b.offsets[k], blocks + 4 + at) << "block " << k << " starts right after the one before";
    if (at >= b.words.size() || b.words[at] != 0) {
      ADD_FAILURE() << "block " << k << ": list does not start with 0";
      return lists;
    }
    std::vector<uint16_t> list;
    for (++at; at < b.words.size() && b.words[at] != 0xFFFF; ++at) list.push_back(b.words[at]);
    EXPECT_LT(at, b.words.size()) << "block " << k << ": list without its 0xFFFF end";
    ++at;
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]) << "block " << k << " not ascending";
    lists.push_back(list);
  }
  EXPECT_EQ(at, b.words.size()) << "words after the last list";
  return lists;
}

Blockmap Run(BuildState& state) {
  Blockmap b;
  b.listBytes = BuildBlockmap(state);
  b.header = state.blockmapHeader;
  b.offsets = state.blockOffsets;
  b.words = state.blockLists;
  b.lists = DecodeLists(b);
  return b;
}

bool Same(const Blockmap& a, const Blockmap& b) {
  return a.header.xOrigin == b.header.xOrigin && a.header.yOrigin == b.header.yOrigin &&
         a.header.columns == b.header.columns && a.header.rows == b.header.rows && a.offsets == b.offsets &&
         a.words == b.words && a.listBytes == b.listBytes;
}

// Builds with the block-by-block rule and with the accelerated path; both must agree.
Blockmap BuildBoth(BuildState& state) {
  state.options.literal = true;
  const Blockmap literal = Run(state);
  state.options.literal = false;
  const Blockmap fast = Run(state);
  EXPECT_TRUE(Same(literal, fast)) << "literal and accelerated blockmaps differ";
  return fast;
}

Blockmap BuildOver(SegBounds extent, const std::vector<Segment>& lines) {
  Console console(nullptr, true);
  BuildState state(console);
  state.extent = extent;
  AddSegments(state, lines);
  return BuildBoth(state);
}

TEST(Blockmap, GridOriginAndCounts) {
  struct Case {
    SegBounds extent;
    BlockmapHeader header;
  };
  const std::vector<Case> cases = {
      {{0, 127, 0, 127}, {0, 0, 1, 1}},
      {{0, 128, 0, 128}, {0, 0, 2, 2}},
      {{-3, 124, 13, 140}, {-8, 8, 2, 2}},
      {{13, 135, -3, -3}, {8, -8, 1, 1}},
      {{-1, 0, -9, -8}, {-8, -16, 1, 1}},
      {{-32768, -32641, 32640, 32767}, {-32768, 32640, 1, 1}},
      // Wider than 32767 units: counted in 32 bits.
      {{-20000, 20000, 0, 0}, {-20000, 0, 313, 1}},
  };
  for (const Case& c : cases) {
    const Blockmap b = BuildOver(c.extent, {});
    const auto label = ::testing::Message() << "extent x " << c.extent.minX << ".." << c.extent.maxX << " y "
                                            << c.extent.minY << ".." << c.extent.maxY;
    EXPECT_EQ(b.header.xOrigin, c.header.xOrigin) << label;
    EXPECT_EQ(b.header.yOrigin, c.header.yOrigin) << label;
    EXPECT_EQ(b.header.columns, c.header.columns) << label;
    EXPECT_EQ(b.header.rows, c.header.rows) << label;
  }
}

TEST(Blockmap, SingleBlockLayout) {
  const Blockmap b = BuildOver({0, 127, 0, 127}, {{10, 10, 100, 20}});
  EXPECT_EQ(b.offsets, std::vector<uint16_t>{5});
  EXPECT_EQ(b.words, (std::vector<uint16_t>{0, 0, 0xFFFF}));
  EXPECT_EQ(b.listBytes, 6u);
}

TEST(Blockmap, WhichBlocksListALinedef) {
  struct Case {
    const char* what;
    SegBounds extent;
    std::vector<Segment> lines;
    Lists lists;
  };
  const SegBounds three{0, 383, 0, 383};  // 3 x 3 blocks from (0,0)
  const std::vector<Case> cases = {
      {"vertical on x0+128: right block only", {0, 255, 0, 127}, {{128, 10, 128, 100}}, {{}, {0}}},
      {"vertical on x0+127: left block only", {0, 255, 0, 127}, {{127, 10, 127, 100}}, {{0}, {}}},
      {"horizontal on y0+128: upper block only", {0, 127, 0, 255}, {{5, 128, 90, 128}}, {{}, {0}}},
      {"horizontal on y0+127: lower block only", {0, 127, 0, 255}, {{5, 127, 90, 127}}, {{0}, {}}},
      {"from a block's lower left corner", three, {{128, 128, 178, 178}}, {{}, {}, {}, {}, {0}, {}, {}, {}, {}}},
      {"both ends in one block", three, {{300, 20, 260, 100}}, {{}, {}, {0}, {}, {}, {}, {}, {}, {}}},
      {"zero length", three, {{200, 50, 200, 50}}, {{}, {0}, {}, {}, {}, {}, {}, {}, {}}},
      {"the (-256,-256)-(0,0) clip",
       {-256, 0, -256, 0},
       {{-256, -256, 0, 0}},
       {{0}, {}, {}, {}, {0}, {}, {}, {}, {0}}},
      {"row outer, columns inner", {0, 383, 0, 255}, {{10, 200, 10, 200}}, {{}, {}, {}, {0}, {}, {}}},
      {"ascending whatever the geometry",
       {0, 383, 0, 127},
       {{0, 64, 383, 64}, {200, 10, 210, 20}, {383, 0, 0, 127}, {150, 100, 140, 90}},
       {{0, 2}, {0, 1, 2, 3}, {0, 2}}},
      // Near a corner the truncating clip decides, and edges above and below are clipped first.
      {"misses the top left corner by 0.97", {0, 127, 0, 127}, {{-264, -139, 91, 220}}, {{}}},
      {"misses the bottom left corner, listed by the truncating clip", {0, 127, 0, 127}, {{196, -88, -278, 124}}, {{0}}},
      {"only the part inside the grid counts",
       {0, 127, 0, 127},
       {{-500, -500, -400, -400}, {64, 64, 1000, 64}, {-300, 64, 300, 64}},
       {{1, 2}}},
  };
  for (const Case& c : cases) {
    const Blockmap b = BuildOver(c.extent, c.lines);
    EXPECT_EQ(b.lists, c.lists) << c.what;
  }
}

TEST(Blockmap, OffsetsFollowTheListLengths) {
  const Blockmap b = BuildOver({0, 383, 0, 255}, {{10, 200, 10, 200}});
  EXPECT_EQ(b.offsets, (std::vector<uint16_t>{10, 12, 14, 16, 19, 21}));
}

TEST(Blockmap, LinedefWithoutSidedefsIsListedButDoesNotWidenTheGrid) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 100}, {100, 100}, {100, 0}}, 0);
  const uint16_t a = map.AddVertex(20, 20);
  const uint16_t b = map.AddVertex(900, 20);
  map.AddLine(a, b, kNoSidedef, kNoSidedef);  // linedef 4
  Console console(nullptr, true);
  WadInput input;
  input.file = MakeMapWad(map);
  BuildState state(console, input);
  ParseAndBuild(input, state);
  Blockmap got;
  got.header = state.blockmapHeader;
  got.offsets = state.blockOffsets;
  got.words = state.blockLists;
  got.listBytes = static_cast<uint32_t>(2 * state.blockLists.size());
  EXPECT_EQ(got.header.columns, 1);
  EXPECT_EQ(got.header.rows, 1);
  EXPECT_EQ(DecodeLists(got), (Lists{{0, 1, 2, 3, 4}}));
}

TEST(Blockmap, TurnsTheSpinnerOncePerBlockFromTheRunningCount) {
  Console console(nullptr, true);
  BuildState state(console);
  state.extent = {0, 1279, 0, 511};  // 10 x 4 blocks
  console.AdvanceProgress(5);
  BuildBlockmap(state);
  EXPECT_EQ(console.spinnerCounter(), 45);
  EXPECT_EQ(console.captured(), "/\b-\b\\\b");
}

// The list a block's offset points to, in any layout.
std::vector<uint16_t> ListAt(const BuildState& state, size_t block) {
  const size_t at = state.blockOffsets[block] - state.blockOffsets.size() - 4;
  EXPECT_EQ(state.blockLists.at(at), 0) << "block " << block;
  std::vector<uint16_t> list;
  for (size_t w = at + 1; state.blockLists.at(w) != 0xFFFF; ++w) list.push_back(state.blockLists[w]);
  return list;
}

// Own lists while every one starts by word 65535; past that each distinct
// list once; past that even, or with linedef 65535 listed, no blockmap.
TEST(Blockmap, ListsPastWord65535AreSharedElseTheLumpIsEmpty) {
  // 172 x 127 = 21844 blocks; with one linedef in block 0 the last list starts at word 65535.
  const SegBounds extent{0, 21888, 0, 16128};
  const Blockmap fits = BuildOver(extent, {{10, 10, 10, 10}});
  ASSERT_EQ(fits.offsets.size(), 21844u);
  EXPECT_EQ(fits.offsets.back(), 65535);
  {
    // One entry more and the last list would start at word 65536, one past a 16-bit offset.
    Console console(nullptr, true);
    BuildState state(console);
    state.extent = extent;
    AddSegments(state, {{10, 10, 10, 10}, {20, 20, 20, 20}});
    BuildBlockmap(state);
    EXPECT_EQ(state.blockmapLayout, BlockmapLayout::kSharedLists);
    EXPECT_NE(console.captured().find("block list 21843 would start at word 65536"), std::string::npos)
        << console.captured();
  }

  for (bool literal : {true, false}) {
    SCOPED_TRACE(literal ? "literal" : "fast");
    Console console(nullptr, true);
    BuildState state(console);
    state.options.literal = literal;
    state.extent = extent;
    AddSegments(state, {{10, 10, 10, 10}, {20, 20, 20, 20}, {300, 10, 300, 10}});
    EXPECT_EQ(BuildBlockmap(state), 2u * 9);
    EXPECT_EQ(state.blockmapLayout, BlockmapLayout::kSharedLists);
    // Block 0's list, then the empty one (first used by block 1), then block 2's.
    EXPECT_EQ(state.blockLists, (std::vector<uint16_t>{0, 0, 1, 0xFFFF, 0, 0xFFFF, 0, 2, 0xFFFF}));
    EXPECT_EQ(ListAt(state, 0), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(ListAt(state, 2), (std::vector<uint16_t>{2}));
    for (size_t b : {size_t{1}, size_t{3}, size_t{21843}}) EXPECT_EQ(ListAt(state, b), std::vector<uint16_t>{});
    EXPECT_NE(console.captured().find("Blockmap lists shared: block list 21843 would start at word 65537"),
              std::string::npos)
        << console.captured();
  }
  struct Empty {
    const char* label;
    SegBounds extent;
    uint32_t linedefs;
    const char* says;
  };
  for (const Empty& c : {Empty{"512 x 512 blocks", {-32768, 32767, -32768, 32767}, 1, "even with each distinct"},
                         Empty{"linedef 65535 listed", {0, 127, 0, 127}, 65536, "linedef 65535 touches"}}) {
    SCOPED_TRACE(c.label);
    Console console(nullptr, true);
    BuildState state(console);
    state.extent = c.extent;
    state.vertices = {{10, 10}};
    state.linedefs.assign(c.linedefs, LineDef{0, 0, 0, 0, 0, 0, kNoSidedef});
    EXPECT_EQ(BuildBlockmap(state), 0u);
    EXPECT_EQ(state.blockmapLayout, BlockmapLayout::kEmpty);
    EXPECT_TRUE(state.blockOffsets.empty() && state.blockLists.empty());
    EXPECT_NE(console.captured().find(c.says), std::string::npos) << console.captured();
  }
  // Linedef 65534 is the last one a list can name.
  Console console(nullptr, true);
  BuildState state(console);
  state.extent = {0, 127, 0, 127};
  state.vertices = {{10, 10}};
  state.linedefs.assign(65535, LineDef{0, 0, 0, 0, 0, 0, kNoSidedef});
  EXPECT_EQ(BuildBlockmap(state), 2u * 65537);
  EXPECT_EQ(state.blockmapLayout, BlockmapLayout::kOwnLists);
}

TEST(Blockmap, AcceleratedEqualsLiteralOnRandomLines) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> coord(-1500, 1500), small(-3, 3), pick(0, 3);
  auto edge = [&](int v) { return static_cast<int16_t>((v / 128) * 128 + small(rng) - (pick(rng) == 0 ? 1 : 0)); };
  std::vector<Segment> lines;
  for (int i = 0; i < 400; ++i) {
    const int kind = pick(rng);
    int16_t x1 = static_cast<int16_t>(coord(rng)), y1 = static_cast<int16_t>(coord(rng));
    int16_t x2 = static_cast<int16_t>(coord(rng)), y2 = static_cast<int16_t>(coord(rng));
    if (kind == 1) x2 = static_cast<int16_t>(x1 + small(rng)), y2 = static_cast<int16_t>(y1 + small(rng));
    if (kind == 2) x1 = x2 = edge(x1);  // along a block edge
    if (kind == 3) x1 = edge(x1), y1 = edge(y1), x2 = edge(x2), y2 = edge(y2);  // corner to corner
    lines.push_back({x1, y1, x2, y2});
  }
  Console console(nullptr, true);
  BuildState state(console);
  AddSegments(state, lines);
  SegList segs;
  for (uint16_t i = 0; i < state.linedefs.size(); ++i) segs.push_back(Seg{state.linedefs[i].start, state.linedefs[i].end, 0, i, 0, 0});
  FindSegBounds(state, segs);
  state.extent = state.bounds;
  const Blockmap b = BuildBoth(state);
  size_t listed = 0;
  for (const auto& l : b.lists) listed += l.size();
  EXPECT_GE(listed, lines.size()) << "every linedef inside the grid is in some list";
}

TEST(Blockmap, AcceleratedEqualsLiteralOnRealMaps) {
  std::vector<std::pair<std::string, std::filesystem::path>> maps;
  std::vector<std::string> missing;
  const auto golden = GoldenDir();
  for (const char* name : {"synth-n01000-s28.wad", "odd-blockedges.wad", "odd-zerolen.wad"}) {
    if (golden && std::filesystem::exists(*golden / name)) maps.emplace_back(name, *golden / name);
    else missing.push_back(std::string("../shared/golden/") + name);
  }
  for (const char* name : {"freedoom1.wad", "freedoom2.wad"}) {
    if (auto wad = FreedoomWad(name)) maps.emplace_back(name, *wad);
    else missing.push_back(std::string(name) + " (Debian package freedoom)");
  }
  // Locally the maps at hand are enough; CI has them all.
  if (UnderCi()) {
    for (const std::string& m : missing) ADD_FAILURE() << "missing under CI: " << m;
  }
  if (maps.empty()) TARVEN_SKIP_OR_FAIL("neither the golden maps (../shared/golden) nor Debian's freedoom are present");
  for (const auto& [name, path] : maps) {
    SCOPED_TRACE(name);
    Console console(nullptr, true);
    WadInput input;
    input.file = ReadFileBytes(path);
    BuildState state(console, input);
    ParseWad(input, console);
    LoadMap(state);
    const SegList segs = MakeSegs(state);
    FindSegBounds(state, segs);
    state.extent = state.bounds;
    BuildBoth(state);
  }
}

TEST(Reject, OneBitPerOrderedPairOfSectors) {
  struct Case {
    uint64_t sectors, bytes;
  };
  const std::vector<Case> cases = {{0, 0},       {1, 1},         {2, 1},           {3, 2},
                                   {8, 8},       {9, 11},        {724, 65522},     {725, 65704},
                                   {3000, 1125000}, {65535, 536854529},
                                   // Past 32 bits: 46341^2 passes 2^31, 65536^2 is 2^32.
                                   {46341, 268436036}, {65536, 536870912}, {100000, 1250000000}};
  for (const Case& c : cases) EXPECT_EQ(RejectSize(c.sectors), c.bytes) << c.sectors << " sectors";
}

TEST(Reject, AboveSixtyFourKilobytesIsWrittenWholeAndZero) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  map.sectors = 725;
  Console console(nullptr, true);
  WadInput input;
  input.file = MakeMapWad(map);
  BuildState state(console, input);
  const std::vector<uint8_t> out = ParseAndBuild(input, state);
  const auto dir = static_cast<size_t>(GetS32(out, 8));
  const auto entry = [&](int i, int field) { return static_cast<size_t>(GetS32(out, dir + 16 * i + 4 * field)); };
  EXPECT_EQ(entry(8, 1), 725u * 26u);
  EXPECT_EQ(entry(9, 1), 65704u);
  EXPECT_EQ(entry(9, 0), entry(8, 0) + entry(8, 1));
  EXPECT_EQ(entry(10, 0), entry(9, 0) + entry(9, 1));
  size_t nonzero = 0;
  for (size_t i = 0; i < entry(9, 1); ++i) nonzero += out[entry(9, 0) + i] != 0;
  EXPECT_EQ(nonzero, 0u);
}

}  // namespace
}  // namespace tarven::testing
