// UDMF builds against another node builder's build of the same UDMF map
// (run as a program, its output read as bytes only): the same ZNODES
// layouts, its build passing the same checks, and sampled points landing in
// the same sectors through both trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "common/console.h"
#include "support/gl_check.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"
#include "support/zlib_stream.h"
#include "tools/map_convert.h"
#include "wad/udmf_map_loader.h"

namespace tarven::testing {
namespace {

std::vector<uint8_t> LumpNamed(const std::vector<uint8_t>& wad, const std::string& name) {
  for (const DirEntry& e : Directory(wad)) {
    if (EntryName(e) == name) return std::vector<uint8_t>(wad.begin() + e.lumpOffset, wad.begin() + e.lumpOffset + e.lumpSize);
  }
  return {};
}

std::string Magic(const std::vector<uint8_t>& lump) { return lump.size() < 4 ? "" : std::string(lump.begin(), lump.begin() + 4); }

bool HavePeer() { return RunShell("command -v zdbsp >/dev/null").status == 0; }

// The peer's build of `file` in `dir`, with its extended (GL) nodes; `compress` adds -z.
std::vector<uint8_t> PeerBuild(const ScratchDir& dir, const std::string& file, bool compress) {
  const std::string out = compress ? "peer-z.wad" : "peer.wad";
  const RunResult r = RunShell("cd " + ShellQuoted(dir.path().string()) + " && zdbsp -X " + (compress ? "-z " : "") +
                               "-o " + out + " " + file + " >/dev/null 2>&1");
  if (r.status != 0) return {};
  return ReadFileBytes(dir / out);
}

struct PeerMap {
  std::string label, wad, map;  // a Freedoom WAD and marker, or "mapgen" and its arguments
};

void PrintTo(const PeerMap& m, std::ostream* os) { *os << m.label; }

std::vector<uint8_t> DoomSource(const PeerMap& m, const ScratchDir& dir) {
  if (m.wad == "mapgen") {
    const std::string command = MapgenBinary() + " " + m.map + " " + ShellQuoted((dir / "gen.wad").string()) + " >/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return ReadFileBytes(dir / "gen.wad");
  }
  const auto path = FreedoomWad(m.wad);
  return path ? OneMapWad(ReadFileBytes(*path), m.map) : std::vector<uint8_t>{};
}

class UdmfPeer : public ::testing::TestWithParam<PeerMap> {};

TEST_P(UdmfPeer, SameLayoutSoundBuildSameSectors) {
  if (!HavePeer()) TARVEN_SKIP_OR_FAIL("zdbsp is not installed");
  ScratchDir dir;
  const std::vector<uint8_t> doom = DoomSource(GetParam(), dir);
  if (doom.empty()) TARVEN_SKIP_OR_FAIL("no source map: " + GetParam().label);
  WriteFileBytes(dir / "in.wad", convert::ConvertWad(doom, {convert::Target::kUdmf, 0}));
  // Where the classic tree of the Doom-format twin (the same tree) puts a
  // point in another sector, ours does too; nowhere else.
  WriteFileBytes(dir / "doom.wad", doom);
  ASSERT_EQ(RunTarvenIn(dir.path(), {"-q", "doom.wad", "classic.wad"}).status, 0);
  const size_t classicMisses = LocatePoints(ReadFileBytes(dir / "classic.wad"), 8).misses;
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "-z" : "plain");
    std::vector<std::string> args = {"-q", "in.wad", "ours.wad"};
    if (compress) args.insert(args.begin(), "-z");
    ASSERT_EQ(RunTarvenIn(dir.path(), args).status, 0);
    const std::vector<uint8_t> ours = ReadFileBytes(dir / "ours.wad");
    const std::vector<uint8_t> peer = PeerBuild(dir, "in.wad", compress);
    ASSERT_FALSE(peer.empty()) << "the peer did not build the map";
    const std::vector<uint8_t> ourNodes = LumpNamed(ours, "ZNODES"), peerNodes = LumpNamed(peer, "ZNODES");
    EXPECT_EQ(Magic(ourNodes), compress ? "ZGLN" : "XGLN");
    EXPECT_EQ(Magic(peerNodes), Magic(ourNodes));
    const GlCheck mine = CheckGlNodes(ours), theirs = CheckGlNodes(peer);
    EXPECT_EQ(mine.problems, std::vector<std::string>{});
    EXPECT_EQ(theirs.problems, std::vector<std::string>{}) << "the peer's build";
    // The same points (the same seed over the same sectors), each in its
    // own sector through both trees but where the classic tree errs.
    ASSERT_GT(mine.points.points, 0u);
    EXPECT_EQ(theirs.points.points, mine.points.points);
    EXPECT_LE(mine.points.misses - mine.strayMisses, classicMisses) << ::testing::PrintToString(mine.points.examples);
    EXPECT_EQ(theirs.points.misses, 0u) << ::testing::PrintToString(theirs.points.examples);
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, UdmfPeer,
                         ::testing::Values(PeerMap{"freedoom2_MAP01", "freedoom2.wad", "MAP01"},
                                           PeerMap{"freedoom2_MAP11", "freedoom2.wad", "MAP11"},
                                           PeerMap{"freedoom2_MAP20", "freedoom2.wad", "MAP20"},
                                           PeerMap{"mapgen_3000", "mapgen", "--linedefs 3000 --seed 3"}),
                         [](const auto& info) { return info.param.label; });

// The fractional form of a map (every second vertex moved by (+0.5, +0.25)):
// both builders write XGL3, both builds pass the same checks, and the same
// sampled points land in their own sectors through both trees but a few
// (ours: leaves between a line with one sector on both sides and another
// sector's wall, which face the sector of their first seg).
class FractionalPeer : public ::testing::TestWithParam<PeerMap> {};

TEST_P(FractionalPeer, BothSoundBothXgl3SameSectors) {
  if (!HavePeer()) TARVEN_SKIP_OR_FAIL("zdbsp is not installed");
  ScratchDir dir;
  const std::vector<uint8_t> doom = DoomSource(GetParam(), dir);
  if (doom.empty()) TARVEN_SKIP_OR_FAIL("no source map: " + GetParam().label);
  WriteFileBytes(dir / "in.wad", convert::ConvertWad(doom, {convert::Target::kUdmf, 2}));
  ASSERT_EQ(RunTarvenIn(dir.path(), {"-q", "in.wad", "ours.wad"}).status, 0);
  const std::vector<uint8_t> ours = ReadFileBytes(dir / "ours.wad");
  const std::vector<uint8_t> peer = PeerBuild(dir, "in.wad", false);
  ASSERT_FALSE(peer.empty()) << "the peer did not build the map";
  EXPECT_EQ(Magic(LumpNamed(ours, "ZNODES")), "XGL3");
  EXPECT_EQ(Magic(LumpNamed(peer, "ZNODES")), "XGL3");
  const GlCheck mine = CheckGlNodes(ours), theirs = CheckGlNodes(peer);
  std::cout << "[ PEER    ] " << GetParam().label << ": ours " << mine.points.misses << " of " << mine.points.points
            << " points astray, " << mine.problems.size() << " loop problems in " << mine.points.subsectors
            << " leaves; the peer's " << theirs.points.misses << " of " << theirs.points.points << ", "
            << theirs.problems.size() << " in " << theirs.points.subsectors << "\n";
  EXPECT_EQ(mine.problems, std::vector<std::string>{});
  EXPECT_EQ(theirs.problems, std::vector<std::string>{}) << "the peer's build";
  ASSERT_GT(mine.points.points, 0u);
  EXPECT_EQ(theirs.points.points, mine.points.points);
  EXPECT_LE(mine.points.misses * 200, mine.points.points) << ::testing::PrintToString(mine.points.examples);
  EXPECT_LE(theirs.points.misses * 200, theirs.points.points) << ::testing::PrintToString(theirs.points.examples);
}

INSTANTIATE_TEST_SUITE_P(Maps, FractionalPeer,
                         ::testing::Values(PeerMap{"freedoom2_MAP01", "freedoom2.wad", "MAP01"},
                                           PeerMap{"freedoom2_MAP20", "freedoom2.wad", "MAP20"},
                                           PeerMap{"mapgen_3000", "mapgen", "--linedefs 3000 --seed 3"}),
                         [](const auto& info) { return info.param.label; });

// A map with fractional vertices: the peer writes XGL3 (ZGL3 with -z),
// whose layout is the one our decoder reads and our encoder writes: it
// decodes whole, record for record, to its last byte.
TEST(UdmfPeer, FractionalMapsGetTheWideLayoutWeWrite) {
  if (!HavePeer()) TARVEN_SKIP_OR_FAIL("zdbsp is not installed");
  ScratchDir dir;
  const std::vector<uint8_t> doom = MakeMapWad(TwoRoomsMap());
  WriteFileBytes(dir / "frac.wad", convert::ConvertWad(doom, {convert::Target::kUdmf, 2}));
  // The vertex count of the map: that of its whole-numbered twin.
  const std::vector<uint8_t> whole = convert::ConvertWad(doom, {convert::Target::kUdmf, 0});
  const std::vector<uint8_t> text = LumpNamed(whole, "TEXTMAP");
  Console console(nullptr, true);
  BuildState state(console);
  ReadTextmap(state, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), "MAP01");
  const std::vector<uint8_t> vertexes(4 * state.vertices.size());
  for (const bool compress : {false, true}) {
    std::vector<uint8_t> nodes = LumpNamed(PeerBuild(dir, "frac.wad", compress), "ZNODES");
    ASSERT_EQ(Magic(nodes), compress ? "ZGL3" : "XGL3");
    if (compress) {
      const auto body = InflateZlib(std::span(nodes).subspan(4));
      ASSERT_TRUE(body.has_value());
      nodes = {'X', 'G', 'L', '3'};
      nodes.insert(nodes.end(), body->begin(), body->end());
    }
    std::string error;
    const auto decoded = DecodeGlNodes(nodes, vertexes, error);
    ASSERT_TRUE(decoded.has_value()) << error;
    EXPECT_FALSE(decoded->nodes.empty());
    // Fractional partitions are kept as such: some line starts off the unit grid.
    bool fractional = false;
    for (const auto& n : decoded->nodes) fractional = fractional || n.x % 65536 != 0 || n.y % 65536 != 0;
    EXPECT_TRUE(fractional);
  }
}

// 8,192 rooms, each a square round a square pillar, apart from each other:
// 65,536 one-sided linedefs, so that the last is numbered 65535, which the
// 16-bit linedef field keeps for minisegs. Each room's walls share one
// sidedef, which keeps the sidedefs within the reader's 16 bits.
std::vector<uint8_t> WideLinedefsMap() {
  std::string text = "namespace = \"doom\";\nthing { x = -20448.0; y = -10208.0; type = 1; }\n";
  constexpr int kColumns = 128, kRows = 64;
  std::string lines, sides, sectors;
  int vertex = 0;
  for (int room = 0; room < kColumns * kRows; ++room) {
    const int x = -20480 + room % kColumns * 320, y = -10240 + room / kColumns * 320;
    // The pillars move a little from room to room, so that no one line cuts them all.
    const int px = x + 96 + room % 3 * 8, py = y + 96 + room / kColumns % 3 * 8;
    const int corners[8][2] = {{x, y},   {x, y + 256},       {x + 256, y + 256}, {x + 256, y},
                               {px, py}, {px + 64, py},      {px + 64, py + 64}, {px, py + 64}};
    for (const auto& c : corners) text += "vertex { x = " + std::to_string(c[0]) + ".0; y = " + std::to_string(c[1]) + ".0; }\n";
    for (int k = 0; k < 8; ++k) {
      const int next = k < 4 ? (k + 1) % 4 : 4 + (k - 3) % 4;
      lines += "linedef { v1 = " + std::to_string(vertex + k) + "; v2 = " + std::to_string(vertex + next) +
               "; sidefront = " + std::to_string(room) + "; blocking = true; }\n";
    }
    vertex += 8;
    sides += "sidedef { sector = " + std::to_string(room) + "; texturemiddle = \"STARTAN1\"; }\n";
    sectors += "sector { texturefloor = \"FLAT1\"; textureceiling = \"FLAT1\"; heightceiling = 128; }\n";
  }
  text += lines + sides + sectors;
  return MakeWad({{"MAP01", {}}, {"TEXTMAP", std::vector<uint8_t>(text.begin(), text.end())}, {"ENDMAP", {}}});
}

// A map whose last linedef needs 32 bits: both builders write XGL2 (ZGL2
// with -z), with the same counts and records that decode to the last byte:
// 13-byte segs whose linedef field reaches 65535 and holds 0xFFFFFFFF for a
// miniseg.
TEST(UdmfPeer, LinedefNumbersPast16BitsGetTheSameWideLayout) {
  if (!HavePeer()) TARVEN_SKIP_OR_FAIL("zdbsp is not installed");
  ScratchDir dir;
  WriteFileBytes(dir / "wide.wad", WideLinedefsMap());
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "-z" : "plain");
    std::vector<std::string> args = {"-q", "wide.wad", "ours.wad"};
    if (compress) args.insert(args.begin(), "-z");
    ASSERT_EQ(RunTarvenIn(dir.path(), args).status, 0);
    const std::vector<uint8_t> ours = ReadFileBytes(dir / "ours.wad");
    std::vector<GlNodesData> decoded;
    for (const std::vector<uint8_t>& wad : {ours, PeerBuild(dir, "wide.wad", compress)}) {
      std::vector<uint8_t> nodes = LumpNamed(wad, "ZNODES");
      ASSERT_EQ(Magic(nodes), compress ? "ZGL2" : "XGL2");
      if (compress) {
        const auto body = InflateZlib(std::span(nodes).subspan(4));
        ASSERT_TRUE(body.has_value());
        nodes = {'X', 'G', 'L', '2'};
        nodes.insert(nodes.end(), body->begin(), body->end());
      }
      std::string error;
      const auto gl = DecodeGlNodes(nodes, std::vector<uint8_t>(4 * 65536), error);
      ASSERT_TRUE(gl.has_value()) << error;
      decoded.push_back(*gl);
    }
    for (const GlNodesData& gl : decoded) {
      EXPECT_EQ(gl.ownVertices, 65536u);
      uint32_t highest = 0;
      size_t minisegs = 0;
      for (const GlNodesData::Seg& s : gl.segs) {
        if (s.linedef == 0xFFFFFFFFu) {
          ++minisegs;
        } else {
          highest = std::max(highest, s.linedef);
        }
      }
      EXPECT_EQ(highest, 65535u);
      EXPECT_GT(minisegs, 0u);
      EXPECT_EQ(gl.nodes.size() + 1, gl.segCounts.size());
    }
    EXPECT_EQ(decoded[0].segs.size(), decoded[1].segs.size());
    EXPECT_EQ(decoded[0].segCounts.size(), decoded[1].segCounts.size());
  }
}

}  // namespace
}  // namespace tarven::testing
