// GL nodes (-g): every golden, Freedoom and generated map, with and without
// --by-direction, passes the structural checks of its GL subsectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "glnodes/exact_lines.h"
#include "glnodes/gl_subsectors.h"
#include "glnodes/loop_check.h"
#include "support/gl_check.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"
#include "support/zlib_stream.h"
#include "tools/map_convert.h"
#include "wad/compressed_lump.h"
#include "wad/gl_node_lumps.h"
#include "wad/udmf_nodes.h"
#include "wad/udmf_output.h"
#include "wad/wad_writer.h"
#include "wad/node_lumps.h"
#include "wad/record_codec.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

struct GlMap {
  std::string source;  // a golden map's name, freedoom1.wad / freedoom2.wad, or "mapgen ARGS"
  std::string map;     // the marker in a multi-map WAD
  bool byDirection = false;
};

void PrintTo(const GlMap& m, std::ostream* os) { *os << m.source << " " << m.map << (m.byDirection ? " -d" : ""); }

std::vector<GlMap> AllMaps() {
  std::vector<GlMap> maps;
  if (auto dir = GoldenDir()) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(*dir)) {
      if (e.path().extension() == ".wad") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) maps.push_back({n, ""});
  }
  for (const std::string wad : {"freedoom1.wad", "freedoom2.wad"}) {
    if (const auto path = FreedoomWad(wad)) {
      for (const std::string& m : MapMarkers(ReadFileBytes(*path))) maps.push_back({wad, m});
    }
  }
  maps.push_back({"mapgen --linedefs 3000 --seed 3", ""});
  maps.push_back({"mapgen --linedefs 45000", ""});  // past the classic first-seg field
  const size_t plain = maps.size();
  for (size_t i = 0; i < plain; ++i) {
    GlMap m = maps[i];
    m.byDirection = true;
    maps.push_back(m);
  }
  return maps;
}

std::vector<uint8_t> SourceWad(const GlMap& m, const ScratchDir& dir) {
  if (m.source.starts_with("mapgen ")) {
    const std::string command = MapgenBinary() + m.source.substr(6) + " " + (dir / "gen.wad").string() + " >/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return ReadFileBytes(dir / "gen.wad");
  }
  if (m.source.ends_with(".wad")) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(m.source);
    if (it == cache.end()) it = cache.emplace(m.source, ReadFileBytes(*FreedoomWad(m.source))).first;
    return OneMapWad(it->second, m.map);
  }
  return ReadFileBytes(*GoldenDir() / (m.source + ".wad"));
}

class GlNodes : public ::testing::TestWithParam<GlMap> {};

TEST_P(GlNodes, EveryLoopClosedConvexAndLocatable) {
  const GlMap& param = GetParam();
  ScratchDir dir;
  Console console(nullptr, true);
  WadInput input;
  input.file = SourceWad(param, dir);
  ASSERT_FALSE(input.file.empty()) << "no source map";
  BuildOptions options;
  options.glNodes = true;
  options.byDirection = param.byDirection;
  BuildState state(console, input, options);
  const std::vector<uint8_t> out = ParseAndBuild(input, state);
  EXPECT_EQ(CheckBuiltWad(out), std::vector<std::string>{});
  const GlCheck check = CheckGlNodes(out);
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  // Every leaf seen holding a seg that faces away from its region is one the
  // build reports (which also counts loops of no area and detours out to a seg).
  EXPECT_LE(check.facingAway, state.gl.strayLeaves) << ::testing::PrintToString(check.strayLeaves);
  const bool reported = console.captured().find("segs that do not bound their region") != std::string::npos;
  EXPECT_EQ(reported, state.gl.strayLeaves != 0);
  EXPECT_GT(check.points.points, 0u);
  // A point may land in a wrong sector only where the classic tree puts it
  // there too (the same tree, the same points), or in a leaf that leaves a seg out.
  size_t classicMisses = 0;
  if (!state.options.forceExtended && !ClassicNodesOverflow(state)) {
    Console quiet(nullptr, true);
    BuildOptions classic;
    classic.byDirection = param.byDirection;
    BuildState plain(quiet, input, classic);
    classicMisses = LocatePoints(ParseAndBuild(input, plain), 8).misses;
  }
  EXPECT_LE(check.points.misses - check.strayMisses, classicMisses) << ::testing::PrintToString(check.points.examples);
  // Beside the stray leaves, only a seg end that stands for a corner on one
  // side alone leaves a miniseg facing open space unpaired: under 1 in 10
  // of the minisegs on every map (at most 8 in 100, on the map of
  // zero-length lines), where a miniseg not cut at the points of the loops
  // across it leaves most of them unpaired.
  EXPECT_LE((check.openWithoutPartner - check.openWithoutPartnerByStray) * 10, state.gl.minisegs)
      << ::testing::PrintToString(check.openExamples);
  std::cout << "[ GL      ] " << check.openWithoutPartner << " open minisegs without partner, "
            << check.openWithoutPartnerByStray << " by stray leaves " << ::testing::PrintToString(check.openExamples) << "\n";
  std::cout << "[ GL      ] " << ::testing::PrintToString(param) << ": " << check.strayLeaves.size() << " of "
            << state.gl.segCounts.size() << " leaves hold segs that do not bound their region; " << check.points.misses << " of "
            << check.points.points << " points in another sector\n";
}

// A test's name from its map: letters and digits kept, the rest '_'.
std::string MapTestName(const ::testing::TestParamInfo<GlMap>& info) {
  std::string name = info.param.source + "_" + info.param.map + (info.param.byDirection ? "_d" : "");
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Maps, GlNodes, ::testing::ValuesIn(AllMaps()), MapTestName);

// A lump of a built WAD by name.
std::vector<uint8_t> LumpOf(const std::vector<uint8_t>& wad, const std::string& name, size_t nth = 0) {
  const std::vector<DirEntry> dir = Directory(wad);
  for (const DirEntry& e : dir) {
    if (EntryName(e) == name && nth-- == 0) {
      return std::vector<uint8_t>(wad.begin() + e.lumpOffset, wad.begin() + e.lumpOffset + e.lumpSize);
    }
  }
  return {};
}

// The UDMF version of each map (not its -d twin: the UDMF build binds segs
// as the plain one does) builds GL nodes that pass every check, and they are
// the GL nodes of the Doom-format map built with -g, byte for byte past the
// magic: the same tree, partitions and loops. With -z, ZNODES inflates to
// the same.
class UdmfGlNodes : public ::testing::TestWithParam<GlMap> {};

std::vector<uint8_t> BuildFirstMap(const std::vector<uint8_t>& wad, BuildOptions options, std::string* printed = nullptr) {
  Console console(nullptr, true);
  WadInput input;
  input.file = wad;
  BuildState state(console, input, options);
  std::vector<uint8_t> out = ParseAndBuildFirstMap(input, state);
  if (printed != nullptr) *printed = console.captured();
  return out;
}

TEST_P(UdmfGlNodes, PassEveryCheckAndMatchTheDoomTwinsGlNodes) {
  const GlMap& param = GetParam();
  ScratchDir dir;
  const std::vector<uint8_t> doomWad = SourceWad(param, dir);
  ASSERT_FALSE(doomWad.empty()) << "no source map";
  if (param.source == "odd-leftonly") GTEST_SKIP() << "a linedef without a right side has no UDMF form";
  BuildOptions gl;
  gl.glNodes = true;
  const std::vector<uint8_t> doomOut = BuildFirstMap(doomWad, gl);
  const std::vector<uint8_t> udmfWad = convert::ConvertWad(doomWad, {convert::Target::kUdmf, 0});
  std::string printed;
  const std::vector<uint8_t> udmfOut = BuildFirstMap(udmfWad, BuildOptions{}, &printed);
  std::vector<std::string> names;
  for (const DirEntry& e : Directory(udmfOut)) names.push_back(EntryName(e));
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{"TEXTMAP", "ZNODES", "ENDMAP"}));
  EXPECT_NE(printed.find("GL nodes (XGLN) in ZNODES: "), std::string::npos) << printed;
  const std::vector<uint8_t> znodes = LumpOf(udmfOut, "ZNODES");
  EXPECT_EQ(znodes, LumpOf(doomOut, "SSECTORS"));
  const GlCheck check = CheckGlNodes(udmfOut);
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  EXPECT_GT(check.points.points, 0u);
  EXPECT_EQ(check.points.misses, CheckGlNodes(doomOut).points.misses);

  BuildOptions z;
  z.compress = true;
  const std::vector<uint8_t> compressed = LumpOf(BuildFirstMap(udmfWad, z), "ZNODES");
  ASSERT_GE(compressed.size(), 4u);
  EXPECT_EQ(std::string(compressed.begin(), compressed.begin() + 4), "ZGLN");
  const auto body = InflateZlib(std::span(compressed).subspan(4));
  ASSERT_TRUE(body.has_value());
  EXPECT_TRUE(std::equal(body->begin(), body->end(), znodes.begin() + 4, znodes.end()) && body->size() + 4 == znodes.size());
}

std::vector<GlMap> PlainMaps() {
  std::vector<GlMap> maps;
  for (const GlMap& m : AllMaps()) {
    if (!m.byDirection) maps.push_back(m);
  }
  return maps;
}

INSTANTIATE_TEST_SUITE_P(Maps, UdmfGlNodes, ::testing::ValuesIn(PlainMaps()), MapTestName);

// The fractional form of each map (every second vertex moved by (+0.5,
// +0.25), as tarven-convert --fractional 2 moves them) builds the 16.16
// tree, and its GL nodes go out as XGL3 (ZGL3 with -z, inflating to the
// same) and pass every check, points located through them landing in their
// sectors.
class FractionalGlNodes : public ::testing::TestWithParam<GlMap> {};

TEST_P(FractionalGlNodes, PassEveryCheckAsXgl3) {
  const GlMap& param = GetParam();
  ScratchDir dir;
  const std::vector<uint8_t> doomWad = SourceWad(param, dir);
  ASSERT_FALSE(doomWad.empty()) << "no source map";
  if (param.source == "odd-leftonly") GTEST_SKIP() << "a linedef without a right side has no UDMF form";
  const std::vector<uint8_t> wad = convert::ConvertWad(doomWad, {convert::Target::kUdmf, 2});
  std::string printed;
  const std::vector<uint8_t> out = BuildFirstMap(wad, BuildOptions{}, &printed);
  EXPECT_NE(printed.find("\nGL nodes (XGL3) in ZNODES: "), std::string::npos) << printed;
  const std::vector<uint8_t> znodes = LumpOf(out, "ZNODES");
  ASSERT_GE(znodes.size(), 4u);
  EXPECT_EQ(std::string(znodes.begin(), znodes.begin() + 4), "XGL3");
  const GlCheck check = CheckGlNodes(out);
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  const size_t leaves = check.points.subsectors;
  EXPECT_GT(check.points.points, 0u);
  // Points astray: where the build of the same map with whole vertices puts
  // them, and beside that no more than 1 in 500: a map may draw lines with
  // one sector on both sides inside another sector, and the leaf between
  // such a line and the other sector's wall faces whichever sector its
  // first seg does (MAP20 has 12 in 3909, against 6 with whole vertices,
  // whose walls leave no room for a point a unit from each of them; a snap
  // of whole units gave 15).
  const size_t wholeMisses = CheckGlNodes(BuildFirstMap(convert::ConvertWad(doomWad, {convert::Target::kUdmf, 0}), {})).points.misses;
  EXPECT_LE((check.points.misses - check.strayMisses) * 500, wholeMisses * 500 + check.points.points)
      << ::testing::PrintToString(check.points.examples);
  std::cout << "[ GL      ] fractional " << ::testing::PrintToString(param) << ": " << check.problems.size() << " loop problems in "
            << leaves << " leaves; " << check.strayLeaves.size()
            << " stray leaves; " << check.points.misses << " of " << check.points.points << " points in another sector ("
            << check.strayMisses << " in stray leaves, " << wholeMisses << " with whole vertices); " << check.openWithoutPartner
            << " open minisegs without partner\n";

  BuildOptions z;
  z.compress = true;
  const std::vector<uint8_t> compressed = LumpOf(BuildFirstMap(wad, z), "ZNODES");
  ASSERT_GE(compressed.size(), 4u);
  EXPECT_EQ(std::string(compressed.begin(), compressed.begin() + 4), "ZGL3");
  const auto body = InflateZlib(std::span(compressed).subspan(4));
  ASSERT_TRUE(body.has_value());
  EXPECT_TRUE(body->size() + 4 == znodes.size() && std::equal(body->begin(), body->end(), znodes.begin() + 4));
}

INSTANTIATE_TEST_SUITE_P(Maps, FractionalGlNodes, ::testing::ValuesIn(PlainMaps()), MapTestName);

// The GL stage follows the same rules in both scales: given a whole-unit
// tree as a 16.16 one (every vertex and line times 65536), its 16.16 mode
// (taking the points across its minisegs as the whole-unit mode does)
// makes the loops, corners, partners and vertex numbers of the whole-unit
// mode, record for record. Every product the 16.16 mode forms is 2^32 times
// the whole-unit one's, so a product that does not hold its bits changes a
// decision somewhere on these maps.
// Both stages made the same loops, vertex for vertex and partner for partner.
void ExpectSameGlNodes(const tarven::GlNodes& a, const tarven::GlNodes& b) {
  EXPECT_EQ(a.added, b.added);
  EXPECT_EQ(a.segCounts, b.segCounts);
  EXPECT_EQ(a.strayLeaves, b.strayLeaves);
  EXPECT_EQ(a.minisegs, b.minisegs);
  ASSERT_EQ(a.segs.size(), b.segs.size());
  size_t differ = 0;
  for (size_t i = 0; i < a.segs.size(); ++i) {
    const GlSeg &x = a.segs[i], &y = b.segs[i];
    differ += x.start != y.start || x.partner != y.partner || x.linedef != y.linedef || x.side != y.side;
  }
  EXPECT_EQ(differ, 0u);
}

void ExpectBothScalesAgree(const std::vector<uint8_t>& wad, bool byDirection) {
  Console console(nullptr, true);
  WadInput input;
  input.file = wad;
  BuildOptions options;
  options.glNodes = true;
  options.byDirection = byDirection;
  BuildState whole(console, input, options);
  ParseAndBuild(input, whole);
  ASSERT_TRUE(whole.gl.built);
  BuildState fixed(console, input, options);
  for (const Vertex& v : whole.vertices) fixed.fixedVertices.push_back(GlVertex{v.x * 65536, v.y * 65536});
  for (const NodeRecord& n : whole.nodesOut) {
    const FixedLine line{n.x * 65536, n.y * 65536, int64_t{n.dx} * 65536, int64_t{n.dy} * 65536};
    fixed.fixedNodes.push_back(FixedNode{line, n.rightBox, n.leftBox, n.rightChild, n.leftChild});
  }
  fixed.segsOut = whole.segsOut;
  fixed.subsectors = whole.subsectors;
  fixed.extent = whole.extent;
  fixed.options.threads = 3;
  BuildGlSubsectors(fixed, GainedPoints::kAsWholeUnits);
  ExpectSameGlNodes(whole.gl, fixed.gl);
}

class GlStageScales : public ::testing::TestWithParam<GlMap> {};

TEST_P(GlStageScales, SixteenSixteenModeMatchesTheWholeUnitMode) {
  const GlMap& param = GetParam();
  ScratchDir dir;
  const std::vector<uint8_t> wad = SourceWad(param, dir);
  ASSERT_FALSE(wad.empty()) << "no source map";
  ExpectBothScalesAgree(wad, param.byDirection);
}

// A map nearly as wide as the format allows, with lines across half of it:
// in 16.16 its places along a line pass 64 bits (the maps above all fit
// them, and so take them in 64), and the stage takes them in 128.
TEST(GlStageScales, AMapOfFullWidthMatchesTooWhereItsPlacesPass64Bits) {
  MapSpec map;
  map.AddLoop({{-30000, -30000}, {-30000, 0}, {-30000, 30000}, {0, 30000}, {30000, 29000}, {29500, 0}, {29000, -30000}, {0, -30000}}, 0);
  map.AddLoop({{-15000, 10000}, {16000, 10100}, {15000, 12000}, {-16000, 11900}}, 0);
  map.AddLoop({{14000, -25000}, {16000, -25000}, {15900, 0}, {14100, 100}}, 0);
  // A sliver on a diagonal of the longest direction a node holds, whose
  // line runs on across the room.
  map.AddLoop({{-29000, -29000}, {3767, 3767}, {3777, 3757}, {-28990, -29010}}, 0);
  ExpectBothScalesAgree(MakeMapWad(map), false);
}

INSTANTIATE_TEST_SUITE_P(Maps, GlStageScales, ::testing::ValuesIn(AllMaps()), MapTestName);

// The stage shares its steps with the workers only where a map has many
// leaves, places and loop points (the generated map's 31,505 leaves): its
// GL nodes on one thread, where every step runs in turn, and on several,
// where the steps' buckets fill in the threads' order, are the same.
TEST(GlStageThreads, ABigMapsGlNodesAreTheSameOnEveryThreadCount) {
  ScratchDir dir;
  Console console(nullptr, true);
  WadInput input;
  input.file = SourceWad(GlMap{"mapgen --linedefs 45000", ""}, dir);
  ASSERT_FALSE(input.file.empty()) << "no source map";
  BuildOptions options;
  options.glNodes = true;
  options.threads = 1;
  BuildState one(console, input, options);
  ParseAndBuild(input, one);
  ASSERT_TRUE(one.gl.built);
  ASSERT_GT(one.subsectors.size(), 16384u) << "the map no longer makes the stage share its steps";
  for (const unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    BuildState many(console, input, options);
    many.vertices = one.vertices;
    many.nodes = one.nodes;
    many.root = one.root;
    many.segsOut = one.segsOut;
    many.subsectors = one.subsectors;
    many.extent = one.extent;
    many.mapVertexCount = one.mapVertexCount;
    many.options.threads = threads;
    BuildGlSubsectors(many);
    ExpectSameGlNodes(one.gl, many.gl);
  }
}

// The sign of a * b - c * d where the products pass 128 bits: exact to the
// last unit, either sign, and zero.
TEST(GlCorners, WideProductsCompareExactly) {
  const Int128 big = (Int128{1} << 100) + 12345, huge = (Int128{1} << 126) - 1;
  struct Case {
    Int128 a, b, c, d;
    int sign;
  };
  const Case cases[] = {
      {big, Int128{1} << 27, Int128{1} << 27, big, 0},
      {big + 1, Int128{1} << 27, Int128{1} << 27, big, 1},    // 2^27 past a product of 2^127
      {big - 1, Int128{1} << 27, Int128{1} << 27, big, -1},
      {-big, Int128{1} << 27, Int128{1} << 27, -big, 0},
      {-big - 1, Int128{1} << 27, Int128{1} << 27, -big, -1},
      {big, -(Int128{1} << 27), -big, Int128{1} << 27, 0},
      {huge, huge, huge, huge - 1, 1},                        // products of 252 bits, one factor apart
      {huge, -huge, -huge, huge - 1, -1},
      {huge, 0, 0, huge, 0},
      {0, huge, 1, 1, -1},
      {-huge, huge, 1, 1, -1},
      {huge, huge, -1, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignOfDifference(c.a, c.b, c.c, c.d), c.sign)
        << static_cast<double>(c.a) << " " << static_cast<double>(c.b) << " " << static_cast<double>(c.c) << " "
        << static_cast<double>(c.d);
  }
  // A 16.16 corner against a third line, off it by less than a unit of the
  // products: the side a 128-bit product would get wrong.
  const GlLine a{-2147483647, 2147483000, 4294967295, -4294967000};
  const GlLine b{2147483000, -2147483647, -4294967000, 4294967291};
  const ExactPoint p = Meet(a, b);
  EXPECT_EQ(FixedSideOf(a, p), 0);
  EXPECT_EQ(FixedSideOf(b, p), 0);
  // The corner of a map's bottom and right edges against a line from its
  // top-left corner: the exact side value needs 129 bits, and in 128 its
  // sign wraps.
  const ExactPoint corner = Meet(GlLine{-2147483648, -2147483648, 4294967295, 0}, GlLine{2147483647, -2147483648, 0, 4294967295});
  EXPECT_EQ(FixedSideOf(GlLine{-2147483648, 2147483647, 4294967295, 4294967294}, corner), 1);
  EXPECT_EQ(FixedSideOf(GlLine{-2147483648, 2147483647, -4294967295, -4294967294}, corner), -1);
}

// The filtered sign of a * b - c * d agrees with the whole products on
// either side of where the doubles decide: differences past it (settled in
// doubles), below it down to one unit and zero (settled by the 128-bit
// residue), and near ties of products of 132 bits at every scale between.
TEST(GlCorners, FilteredSignsMatchTheWideProducts) {
  const Int128 m = Int128{1} << 66;
  const int64_t b = int64_t{1} << 33;
  // a b - c d = 1 for a = 1 + m (b - 1), c = 1 + m b, d = b - 1.
  const Int128 a = 1 + m * (b - 1), c = 1 + m * b;
  struct Case {
    Int128 a;
    int64_t b;
    Int128 c;
    int64_t d;
    int sign;
  };
  // Products near 2^132 put the threshold near 2^83: a difference of
  // delta * 2^33 lies past it for delta = 2^51 and below it for 2^49.
  const Case cases[] = {
      {a, b, a - (Int128{1} << 51), b, 1},
      {a, b, a + (Int128{1} << 51), b, -1},
      {a, b, a - (Int128{1} << 49), b, 1},
      {a, b, a + (Int128{1} << 49), b, -1},
      {a, b, c, b - 1, 1},
      {c, b - 1, a, b, -1},
      {-a, b, -c, b - 1, -1},
      {a, -b, c, 1 - b, -1},
      {a, b, a, b, 0},
      {-a, b, a, -b, 0},
      {0, b, 0, -b, 0},
      {a, 0, 0, b, 0},
      {a, b, 0, 0, 1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(FilteredSignOfDifference(k.a, k.b, k.c, k.d), k.sign)
        << static_cast<double>(k.a) << " " << k.b << " " << static_cast<double>(k.c) << " " << k.d;
    EXPECT_EQ(FilteredSignOfDifference(k.a, Int128{k.b}, k.c, Int128{k.d}), k.sign);
  }
  // Near ties: c = a - delta, d = b + e, so a b - c d = delta d - a e, with
  // delta near a e / d, off by 2^k for every k.
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return seed >> 11;
  };
  for (int k = 0; k < 64; ++k) {
    for (int i = 0; i < 64; ++i) {
      const Int128 x = (Int128{1} << 98) + (Int128(next()) << 45) + Int128(next());
      const int64_t y = (int64_t{1} << 32) + static_cast<int64_t>(next() >> 21);
      const int64_t e = static_cast<int64_t>(next() % 7) - 3, d = y + e;
      const Int128 off = (Int128{1} << k) * ((next() & 1) ? 1 : -1) + static_cast<Int128>(next() % 3) - 1;
      const Int128 delta = x * e / d + off;
      const Int128 z = x - delta;
      ASSERT_EQ(FilteredSignOfDifference(x, y, z, d), SignOfDifference(x, y, z, d)) << k << " " << i;
      ASSERT_EQ(FilteredSignOfDifference(-x, y, z, -d), SignOfDifference(-x, y, z, -d)) << k << " " << i;
    }
  }
}

// 16.16 corners round as whole-unit ones do: the exact point, once, to
// nearest, halves away from zero.
TEST(GlCorners, SixteenSixteenCornersRoundOnce) {
  struct Case {
    GlLine a, b;
    GlVertex want;
  };
  const Case cases[] = {
      {{0, 0, 3, 1}, {1, -5, 0, 1}, {1, 0}},              // y = 1/3 of 1/65536: down
      {{0, 0, 3, 2}, {1, -5, 0, 1}, {1, 1}},              // 2/3: up
      {{0, 0, 2, 1}, {1, -5, 0, 1}, {1, 1}},              // a half: away from zero
      {{0, 0, -2, -1}, {-1, 5, 0, -1}, {-1, -1}},
      {{65536, 32768, 6, 1}, {65539, 0, 0, 1}, {65539, 32769}},  // 32768.5
      {{-2147483648, 2147483647, 1, -1}, {0, 0, 1, 1}, {-1, -1}},  // -1/2 on both: away from zero
  };
  for (const Case& c : cases) {
    const GlVertex got = FixedToFixed(Meet(c.a, c.b));
    EXPECT_EQ(std::pair(got.x, got.y), std::pair(c.want.x, c.want.y)) << c.a.x << "," << c.a.y << " meets " << c.b.x;
  }
}

std::vector<uint8_t> TwoRoomsWad() {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, 0);
  map.AddLoop({{96, 96}, {160, 96}, {160, 160}, {96, 160}}, 0);
  map.AddLoop({{300, 0}, {300, 200}, {500, 170}, {480, 10}}, 1);
  return MakeMapWad(map);
}

// ZNODES takes the smallest layout that holds the nodes: linedef 65535
// already needs 32 bits (XGLN marks minisegs with it), and fractional or
// wide partition lines need XGL3. Every layout, compressed or not, reads
// back through the checker.
TEST(UdmfNodes, SmallestLayoutHoldsThemAndEveryLayoutReadsBack) {
  EXPECT_EQ(SmallestGlNodeFormat(false, false), GlNodeFormat::kXgln);
  EXPECT_EQ(SmallestGlNodeFormat(true, false), GlNodeFormat::kXgl2);
  EXPECT_EQ(SmallestGlNodeFormat(false, true), GlNodeFormat::kXgl3);
  EXPECT_EQ(SmallestGlNodeFormat(true, true), GlNodeFormat::kXgl3);
  Console console(nullptr, true);
  for (const auto& [linedef, magic] : std::vector<std::pair<uint32_t, std::string>>{
           {kMiniseg, "XGLN"}, {65534, "XGLN"}, {65535, "XGL2"}, {70000, "XGL2"}}) {
    BuildState state(console);
    state.gl.segs = {GlSeg{0, kMiniseg, 3, 0}, GlSeg{1, kMiniseg, linedef, 0}};
    EXPECT_EQ(UdmfNodeMagic(state), magic) << linedef;
    state.options.compress = true;
    const std::string compressed = UdmfNodeMagic(state);
    EXPECT_TRUE(compressed[0] == 'Z' && compressed.compare(1, 3, magic, 1, 3) == 0) << linedef << " " << compressed;
  }

  WadInput input;
  input.file = convert::ConvertWad(TwoRoomsWad(), {convert::Target::kUdmf, 0});
  BuildState state(console, input);
  const std::vector<uint8_t> built = ParseAndBuildFirstMap(input, state);
  ASSERT_EQ(CheckGlNodes(built).problems, std::vector<std::string>{});
  const size_t points = CheckGlNodes(built).points.points;
  for (const GlNodeFormat format : {GlNodeFormat::kXgln, GlNodeFormat::kXgl2, GlNodeFormat::kXgl3}) {
    const std::vector<uint8_t> plain = EncodeGlNodes(state, format);
    const char z[4] = {'Z', static_cast<char>(plain[1]), static_cast<char>(plain[2]), static_cast<char>(plain[3])};
    for (const std::vector<uint8_t>& lump : {plain, CompressLump(plain, {z[0], z[1], z[2], z[3]})}) {
      const std::string label(lump.begin(), lump.begin() + 4);
      const std::vector<uint8_t> wad = SerializeWad(input.header, UdmfMapLumps(state, lump));
      const GlCheck check = CheckGlNodes(wad);
      EXPECT_EQ(check.problems, std::vector<std::string>{}) << label;
      EXPECT_EQ(check.points.points, points) << label;
      EXPECT_EQ(check.points.misses, 0u) << label;
    }
  }
}

// Maps spanning more than 32767 units: a Doom-format map's node records
// cannot hold its long partitions, but a UDMF map's XGL3 can. The long
// lines are written halved (the same line, exactly), and the build passes
// every check, on one thread as on several.
std::vector<uint8_t> WideMapWad() {
  MapSpec map;
  map.AddLoop({{-32768, -32768}, {-32768, 32767}, {32767, 32767}, {32767, -32768}}, 0);
  map.AddLoop({{-30000, -30000}, {30000, -29000}, {29000, 30000}}, 0);  // a pillar of long walls
  map.AddLoop({{100, 100}, {100, 300}, {300, 300}, {300, 100}}, 1);
  map.sectors = 2;
  return MakeMapWad(map);
}

TEST(UdmfNodes, PartitionsPastSixteenBitsGoOutAsXgl3) {
  ScratchDir dir;
  WriteFileBytes(dir / "doom.wad", WideMapWad());
  WriteFileBytes(dir / "hexen.wad", convert::ConvertWad(WideMapWad(), {convert::Target::kHexen, 0}));
  for (const std::string file : {"doom.wad", "hexen.wad"}) {
    const RunResult r = RunTarvenIn(dir.path(), {"-g", file, "refused.wad"});
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_NE(r.output.find("is too long for a node record"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "refused.wad"));
  }
  WriteFileBytes(dir / "in.wad", convert::ConvertWad(WideMapWad(), {convert::Target::kUdmf, 0}));
  const RunResult one = RunTarvenIn(dir.path(), {"-j1", "in.wad", "one.wad"});
  const RunResult many = RunTarvenIn(dir.path(), {"-j4", "in.wad", "many.wad"});
  const RunResult z = RunTarvenIn(dir.path(), {"-z", "in.wad", "z.wad"});
  ASSERT_EQ(one.status, 0) << one.output;
  ASSERT_EQ(many.status, 0) << many.output;
  ASSERT_EQ(z.status, 0) << z.output;
  EXPECT_NE(one.output.find("\nGL nodes (XGL3) in ZNODES: "), std::string::npos) << one.output;
  const std::vector<uint8_t> built = ReadFileBytes(dir / "one.wad");
  EXPECT_EQ(built, ReadFileBytes(dir / "many.wad"));
  const std::vector<uint8_t> nodes = LumpOf(built, "ZNODES");
  ASSERT_GE(nodes.size(), 4u);
  EXPECT_EQ(std::string(nodes.begin(), nodes.begin() + 4), "XGL3");
  const std::vector<uint8_t> packed = LumpOf(ReadFileBytes(dir / "z.wad"), "ZNODES");
  ASSERT_GE(packed.size(), 4u);
  EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "ZGL3");
  for (const std::string file : {"one.wad", "z.wad"}) {
    const GlCheck check = CheckGlNodes(ReadFileBytes(dir / file));
    EXPECT_EQ(check.problems, std::vector<std::string>{}) << file;
    EXPECT_GT(check.points.points, 0u) << file;
    EXPECT_EQ(check.points.misses, 0u) << file << ::testing::PrintToString(check.points.examples);
  }
  // The pillar's long wall is a partition, written halved: 60000 units as 30000.0.
  std::string error;
  const auto decoded = DecodeGlNodes(nodes, std::vector<uint8_t>(4 * 11), error);
  ASSERT_TRUE(decoded.has_value()) << error;
  bool halved = false;
  for (const auto& n : decoded->nodes) {
    halved = halved || (n.x == -30000 * 65536 && n.y == -30000 * 65536 && n.dx == 30000 * 65536 && n.dy == 500 * 65536);
  }
  EXPECT_TRUE(halved);
}

// A 16.16 tree's lines in XGL3: a start as it is; a direction past 32 bits
// halved while both halve exactly (the same line); one that cannot be held
// stops the build rather than wrap. Whole short lines fit XGLN.
TEST(UdmfNodes, SixteenSixteenLinesGoOutExactlyOrNotAtAll) {
  struct Case {
    FixedLine line;
    std::string magic;
    int64_t dx, dy;  // as written, in 16.16; magic empty: the build stops
  };
  const int64_t far = int64_t{65535} * 65536 + 32768;  // 65535.5 units
  const std::vector<Case> cases = {
      {{-32768 * 65536, 5, far, -3}, "", 0, 0},                                      // odd: no exact half
      {{-32768 * 65536, 5, far, -4}, "XGL3", far / 2, -2},                           // halved once
      {{-32768 * 65536, 5, int64_t{1} << 32, 0}, "XGL3", int64_t{1} << 30, 0},       // halved twice
      {{123457, -98765, 40000, -2}, "XGL3", 40000, -2},                              // fractional: as it is
      {{7 * 65536, -3 * 65536, 65536 * 30000, -65536}, "XGLN", 65536 * 30000, -65536},  // whole and short
  };
  Console console(nullptr, true);
  for (const Case& c : cases) {
    BuildState state(console);
    state.fixedVertices = {GlVertex{0, 0}, GlVertex{65536, 0}};
    state.mapVertexCount = 2;
    state.subsectors = {SubSector{1, 0}, SubSector{1, 1}};
    state.gl.segCounts = {1, 1};
    state.gl.segs = {GlSeg{0, kNoPartner, 0, 0}, GlSeg{1, kNoPartner, 0, 1}};
    state.fixedNodes = {FixedNode{c.line, {}, {}, kSubsectorBit | 0, kSubsectorBit | 1}};
    const std::string label = std::to_string(c.line.dx) + "," + std::to_string(c.line.dy);
    EXPECT_EQ(UdmfNodeMagic(state), c.magic.empty() ? "XGL3" : c.magic) << label;
    try {
      const std::vector<uint8_t> lump = EncodeUdmfNodes(state);
      ASSERT_FALSE(c.magic.empty()) << label << " was written";
      std::string error;
      const auto decoded = DecodeGlNodes(lump, std::vector<uint8_t>(8), error);
      ASSERT_TRUE(decoded.has_value()) << error;
      ASSERT_EQ(decoded->nodes.size(), 1u);
      const auto& n = decoded->nodes[0];
      EXPECT_EQ(std::vector<int64_t>({n.x, n.y, n.dx, n.dy}),
                std::vector<int64_t>({c.line.x, c.line.y, c.dx, c.dy}))
          << label;
    } catch (const FatalError& e) {
      EXPECT_TRUE(c.magic.empty()) << label << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("fits no GL node record"), std::string::npos) << e.what();
    }
  }
}

// A map with fractional vertices builds with every --reject mode: ZNODES
// as XGL3, and REJECT right after it with keep (all zero: the input has
// none) and build (the map's two rooms stand apart: the table marks the
// pair both ways, bits 1 and 2).
TEST(UdmfNodes, FractionalMapsBuildEveryRejectMode) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", convert::ConvertWad(TwoRoomsWad(), {convert::Target::kUdmf, 2}));
  for (const std::string mode : {"zero", "keep", "build"}) {
    const RunResult r = RunTarvenIn(dir.path(), {"--reject", mode, "in.wad", mode + ".wad"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("GL nodes (XGL3) in ZNODES"), std::string::npos) << r.output;
    const std::vector<uint8_t> out = ReadFileBytes(dir / (mode + ".wad"));
    EXPECT_EQ(CheckGlNodes(out).problems, std::vector<std::string>{}) << mode;
    std::vector<std::string> names;
    for (const DirEntry& e : Directory(out)) names.push_back(EntryName(e));
    const std::vector<std::string> lumps = {"MAP01", "TEXTMAP", "ZNODES", "REJECT", "ENDMAP"};
    if (mode == "zero") {
      EXPECT_EQ(std::find(names.begin(), names.end(), "REJECT"), names.end()) << mode;
    } else {
      EXPECT_EQ(names, lumps) << mode;
      EXPECT_EQ(LumpOf(out, "REJECT"), std::vector<uint8_t>(1, mode == "build" ? 6 : 0)) << mode;
    }
    if (mode == "build") {
      EXPECT_NE(r.output.find("REJECT built from sight lines: 2 of 4 sector pairs cannot see each other"), std::string::npos)
          << r.output;
    }
  }
}

// Corners: the exact meeting point of two lines, rounded once to 16.16,
// to nearest with halves away from zero.
TEST(GlCorners, MeetingPointsRoundToNearestHalvesAwayFromZero) {
  struct Case {
    GlLine a, b;
    GlVertex want;
  };
  const Case cases[] = {
      {{0, 0, 3, 1}, {1, -5, 0, 1}, {65536, 21845}},             // y = 1/3: 21845.33 down
      {{0, 0, 3, 2}, {1, -5, 0, 1}, {65536, 43691}},             // y = 2/3: 43690.67 up
      {{0, 0, -3, -1}, {-1, 5, 0, -1}, {-65536, -21845}},        // and the same below zero
      {{0, 0, 131072, 1}, {1, -5, 0, 1}, {65536, 1}},            // y = 1/131072: a half, away from zero
      {{0, 0, -131072, -1}, {-1, 5, 0, -1}, {-65536, -1}},       // -1/131072: a half, away from zero
      {{0, 0, 393216, 1}, {3, -5, 0, 1}, {196608, 1}},           // y = 3/393216 * ... exactly a half again
      {{-32768, 32767, 1, -1}, {0, 0, 1, 1}, {-32768, -32768}},  // x = y = -1/2
  };
  for (const Case& c : cases) {
    const GlVertex got = ToFixed(Meet(c.a, c.b));
    EXPECT_EQ(std::pair(got.x, got.y), std::pair(c.want.x, c.want.y))
        << c.a.x << "," << c.a.y << " " << c.a.dx << "," << c.a.dy << " meets " << c.b.x << "," << c.b.y;
  }
}

// -g: NODES as -x writes it, XGLN in SSECTORS over the same vertices, SEGS
// empty, one console line; the same bytes on one thread and on several.
TEST(GlOption, WritesXglnBesideTheExtendedNodesOfMinusX) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", TwoRoomsWad());
  const RunResult gl = RunTarvenIn(dir.path(), {"-g", "-j1", "in.wad", "gl.wad"});
  const RunResult x = RunTarvenIn(dir.path(), {"-x", "in.wad", "x.wad"});
  const RunResult many = RunTarvenIn(dir.path(), {"--gl", "-j4", "in.wad", "many.wad"});
  ASSERT_EQ(gl.status, 0) << gl.output;
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_NE(gl.output.find("\nGL nodes (XGLN) in SSECTORS, extended nodes (XNOD) in NODES, SEGS empty: "),
            std::string::npos)
      << gl.output;
  EXPECT_EQ(gl.output.find("Extended nodes (XNOD),"), std::string::npos) << "one line says what NODES holds";
  const std::vector<uint8_t> out = ReadFileBytes(dir / "gl.wad"), ext = ReadFileBytes(dir / "x.wad");
  EXPECT_EQ(out, ReadFileBytes(dir / "many.wad"));
  for (const char* same : {"NODES", "VERTEXES", "SEGS", "BLOCKMAP", "LINEDEFS"}) {
    EXPECT_EQ(LumpOf(out, same), LumpOf(ext, same)) << same;
  }
  const std::vector<uint8_t> ssectors = LumpOf(out, "SSECTORS");
  ASSERT_GE(ssectors.size(), 12u);
  EXPECT_EQ(std::string(ssectors.begin(), ssectors.begin() + 4), "XGLN");
  // The cuts' vertices come first among the added ones, as in XNOD.
  const std::vector<uint8_t> nodes = LumpOf(out, "NODES");
  const uint32_t cuts = GetU16(nodes, 8) | uint32_t{GetU16(nodes, 10)} << 16;
  EXPECT_EQ(std::vector<uint8_t>(ssectors.begin() + 4, ssectors.begin() + 8),
            std::vector<uint8_t>(nodes.begin() + 4, nodes.begin() + 8));
  EXPECT_EQ(std::vector<uint8_t>(ssectors.begin() + 12, ssectors.begin() + 12 + 8 * cuts),
            std::vector<uint8_t>(nodes.begin() + 12, nodes.begin() + 12 + 8 * cuts));
  const GlCheck check = CheckGlNodes(out);
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  // Without -g, nothing of it.
  EXPECT_EQ(x.output.find("GL nodes"), std::string::npos);
}

// The wider layouts hold the same loops and tree: XGL2 with 32-bit linedef
// numbers, XGL3 with 16.16 partition lines as well.
TEST(GlOption, WiderLayoutsDecodeToTheSameNodes) {
  Console console(nullptr, true);
  WadInput input;
  input.file = TwoRoomsWad();
  BuildOptions options;
  options.glNodes = true;
  BuildState state(console, input, options);
  const std::vector<uint8_t> wad = ParseAndBuild(input, state);
  const std::vector<uint8_t> vertexes = LumpOf(wad, "VERTEXES");
  std::string error;
  const auto xgln = DecodeGlNodes(EncodeGlNodes(state), vertexes, error);
  ASSERT_TRUE(xgln) << error;
  const std::vector<uint8_t> xgl2 = EncodeGlNodes(state, GlNodeFormat::kXgl2);
  const std::vector<uint8_t> xgl3 = EncodeGlNodes(state, GlNodeFormat::kXgl3);
  EXPECT_EQ(std::string(xgl2.begin(), xgl2.begin() + 4), "XGL2");
  EXPECT_EQ(std::string(xgl3.begin(), xgl3.begin() + 4), "XGL3");
  for (const auto& lump : {xgl2, xgl3}) {
    const auto wide = DecodeGlNodes(lump, vertexes, error);
    ASSERT_TRUE(wide) << error;
    EXPECT_EQ(wide->vertices, xgln->vertices);
    EXPECT_EQ(wide->segCounts, xgln->segCounts);
    ASSERT_EQ(wide->segs.size(), xgln->segs.size());
    for (size_t i = 0; i < wide->segs.size(); ++i) {
      const auto& a = wide->segs[i];
      const auto& b = xgln->segs[i];
      EXPECT_EQ(std::tie(a.start, a.partner, a.linedef, a.side), std::tie(b.start, b.partner, b.linedef, b.side)) << i;
    }
    ASSERT_EQ(wide->nodes.size(), xgln->nodes.size());
    for (size_t i = 0; i < wide->nodes.size(); ++i) {
      const auto& a = wide->nodes[i];
      const auto& b = xgln->nodes[i];
      EXPECT_EQ(std::tie(a.x, a.y, a.dx, a.dy, a.child[0], a.child[1]), std::tie(b.x, b.y, b.dx, b.dy, b.child[0], b.child[1]));
    }
  }
  EXPECT_EQ(xgl2.size() - EncodeGlNodes(state).size(), 2 * xgln->segs.size());
  EXPECT_EQ(xgl3.size() - xgl2.size(), 8 * xgln->nodes.size());
}

// --all -g: every map gets GL nodes, and the stale GL lumps go.
TEST(GlOption, AllMapsGetGlNodes) {
  ScratchDir dir;
  const std::vector<uint8_t> one = TwoRoomsWad();
  // Two maps, the second with a stale GL marker behind it.
  std::vector<Lump> lumps;
  for (const char* marker : {"MAP01", "MAP02"}) {
    lumps.push_back({marker, {}});
    for (const char* name : {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS", "NODES", "SECTORS",
                             "REJECT", "BLOCKMAP"}) {
      lumps.push_back({name, LumpOf(one, name)});
    }
  }
  lumps.push_back({"GL_MAP02", {}});
  lumps.push_back({"GL_VERT", {1, 2, 3, 4}});
  WriteFileBytes(dir / "in.wad", MakeWad(lumps, "PWAD"));
  const RunResult all = RunTarvenIn(dir.path(), {"--all", "-g", "in.wad", "out.wad"});
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_NE(all.output.find("dropped 2 stale GL lumps"), std::string::npos) << all.output;
  const std::vector<uint8_t> out = ReadFileBytes(dir / "out.wad");
  for (size_t map = 0; map < 2; ++map) {
    const std::vector<uint8_t> ssectors = LumpOf(out, "SSECTORS", map);
    ASSERT_GE(ssectors.size(), 4u);
    EXPECT_EQ(std::string(ssectors.begin(), ssectors.begin() + 4), "XGLN") << "map " << map;
    EXPECT_EQ(CheckGlNodes(OneMapWad(out, map == 0 ? "MAP01" : "MAP02")).problems, std::vector<std::string>{});
  }
}


// Two rooms whose shared wall has no length (linedef 2 runs from vertex 3 to
// vertex 3, two-sided), so that neither room is closed: the rules take its
// segs for partitions, and every point lies on such a partition's line.
std::vector<uint8_t> RoomsBesideAWallOfNoLengthWad() {
  MapSpec map = TwoRoomsMap();
  map.linedefs[2].start = map.linedefs[2].end;
  return MakeMapWad(map);
}

// Left of a partition of no length lies nothing: an engine sends every
// point right of it. Its left leaf gets a loop of no area (here its one seg
// of no length alone) instead of the whole region over the right side's
// loops; in Doom format, in UDMF and in the 16.16 tree of the fractional map.
TEST(GlLoops, NothingLiesLeftOfAPartitionOfNoLength) {
  const std::vector<uint8_t> doom = RoomsBesideAWallOfNoLengthWad();
  BuildOptions gl;
  gl.glNodes = true;
  const std::pair<const char*, std::pair<std::vector<uint8_t>, BuildOptions>> cases[] = {
      {"Doom format, -g", {doom, gl}},
      {"UDMF", {convert::ConvertWad(doom, {convert::Target::kUdmf, 0}), {}}},
      {"UDMF, fractional", {convert::ConvertWad(doom, {convert::Target::kUdmf, 2}), {}}},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    Console console(nullptr, true);
    WadInput in;
    in.file = input.first;
    BuildState state(console, in, input.second);
    const std::vector<uint8_t> out = ParseAndBuildFirstMap(in, state);
    EXPECT_EQ(CheckGlNodes(out).problems, std::vector<std::string>{});
    std::string error;
    std::vector<GlNodesData::Point> own;
    const auto view = state.Fractional() || state.map.format == MapFormat::kUdmf ? DoomViewOfUdmf(out, error, own)
                                                                                : std::optional(out);
    ASSERT_TRUE(view) << error;
    const auto decoded = DecodeGlNodes(LumpOf(*view, "SSECTORS"), LumpOf(*view, "VERTEXES"), error,
                                       state.map.format == MapFormat::kUdmf ? &own : nullptr);
    ASSERT_TRUE(decoded) << error;
    size_t noLength = 0;
    for (const GlNodesData::Node& n : decoded->nodes) {
      if (n.dx != 0 || n.dy != 0) continue;
      ++noLength;
      // The left child: a leaf of one seg, of linedef 2.
      ASSERT_TRUE(n.child[1] & 0x80000000u);
      const uint32_t leaf = n.child[1] & 0x7FFFFFFFu;
      uint32_t at = 0;
      for (uint32_t k = 0; k < leaf; ++k) at += decoded->segCounts[k];
      EXPECT_EQ(decoded->segCounts[leaf], 1u) << "leaf " << leaf;
      EXPECT_EQ(decoded->segs[at].linedef, 2u) << "leaf " << leaf;
    }
    EXPECT_EQ(noLength, 2u) << "both sides of linedef 2 as partitions";
  }
}

// The stage's own check stops a build whose loops are unsound, naming the
// subsector: each case spoils the sound loops of the rooms above one way.
TEST(GlLoops, TheStageStopsOnALoopItShouldNotWrite) {
  Console console(nullptr, true);
  WadInput in;
  in.file = RoomsBesideAWallOfNoLengthWad();
  BuildOptions gl;
  gl.glNodes = true;
  BuildState built(console, in, gl);
  ParseAndBuild(in, built);
  const tarven::GlNodes sound = built.gl;
  // Subsector 5 is the second room, 128 units square; 4 the strip below the
  // first, too narrow to have an inside worth testing.
  ASSERT_EQ(sound.segCounts.size(), 6u);
  const size_t room = 5, first = sound.segs.size() - sound.segCounts[room];
  struct Spoil {
    const char* message;
    void (*spoil)(tarven::GlNodes& gl, size_t first);
  };
  const Spoil cases[] = {
      {"GL subsector 5 winds more than once round",
       [](tarven::GlNodes& g, size_t from) {
         g.segs.insert(g.segs.end(), g.segs.begin() + static_cast<std::ptrdiff_t>(from), g.segs.end());
         g.segCounts.back() *= 2;
       }},
      {"GL subsector 5 does not run clockwise",
       [](tarven::GlNodes& g, size_t from) { std::reverse(g.segs.begin() + static_cast<std::ptrdiff_t>(from), g.segs.end()); }},
      {"GL subsector 5 does not close: its seg 25 has no length",
       [](tarven::GlNodes& g, size_t from) { g.segs[from + 1].start = g.segs[from + 2].start; }},
      {"GL subsector 4 lies over GL subsector 5: the tree finds the inside of one in the other",
       [](tarven::GlNodes& g, size_t from) {
         // The room's loop given to subsector 4 as well.
         const size_t strip = from - g.segCounts[4];
         std::vector<GlSeg> loop(g.segs.begin() + static_cast<std::ptrdiff_t>(from), g.segs.end());
         g.segs.erase(g.segs.begin() + static_cast<std::ptrdiff_t>(strip), g.segs.begin() + static_cast<std::ptrdiff_t>(from));
         g.segs.insert(g.segs.begin() + static_cast<std::ptrdiff_t>(strip), loop.begin(), loop.end());
         g.segCounts[4] = g.segCounts[5];
       }},
  };
  CheckGlLoops(built);  // the sound loops pass
  for (const Spoil& c : cases) {
    SCOPED_TRACE(c.message);
    BuildState& state = built;
    state.gl = sound;
    c.spoil(state.gl, first);
    try {
      CheckGlLoops(state);
      ADD_FAILURE() << "no stop";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace tarven::testing
