// UDMF builds against another node builder's build of the same UDMF map
// (run as a program, its output read as bytes only): the same ZNODES
// layouts, its build passing the same checks, and sampled points landing in
// the same sectors through both trees.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarven::testing
