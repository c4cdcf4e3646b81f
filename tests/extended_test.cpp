// Extended nodes: when they are chosen, what they hold, and what still refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"
#include "wad/node_lumps.h"
#include "wad/record_codec.h"

namespace tarven::testing {
namespace {

std::vector<uint8_t> LumpOf(const std::vector<uint8_t>& wad, const std::string& name) {
  for (const DirEntry& e : Directory(wad)) {
    if (EntryName(e) == name) {
      return std::vector<uint8_t>(wad.begin() + e.lumpOffset, wad.begin() + e.lumpOffset + e.lumpSize);
    }
  }
  ADD_FAILURE() << "no lump " << name;
  return {};
}

struct Built {
  std::vector<uint8_t> wad;
  std::string console;
};

Built BuildInMemory(const std::vector<uint8_t>& input, BuildOptions options = {}) {
  Console console(nullptr, true);
  WadInput wad;
  wad.name = "in.wad";
  wad.file = input;
  BuildState state(console, wad, options);
  Built b;
  b.wad = ParseAndBuild(wad, state);
  b.console = console.captured();
  return b;
}

uint32_t U32(std::span<const uint8_t> b, size_t at) { return static_cast<uint32_t>(GetS32(b, at)); }

// The same map built both ways: the extended NODES lump holds exactly the
// classic tree, field for field, and the other lumps do not change.
TEST(ExtendedNodes, HoldTheTreeOfTheClassicRecords) {
  ScratchDir dir;
  const std::string command = MapgenBinary() + " --linedefs 600 --seed 2 " + (dir / "in.wad").string() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<uint8_t> input = ReadFileBytes(dir / "in.wad");
  const Built classic = BuildInMemory(input);
  BuildOptions force;
  force.forceExtended = true;
  const Built extended = BuildInMemory(input, force);
  EXPECT_EQ(classic.console.find("Extended"), std::string::npos);
  EXPECT_NE(extended.console.find("Extended nodes (XNOD), as asked"), std::string::npos) << extended.console;
  EXPECT_EQ(CheckBuiltWad(extended.wad), std::vector<std::string>{});
  for (const char* same : {"THINGS", "LINEDEFS", "SIDEDEFS", "SECTORS", "REJECT", "BLOCKMAP"}) {
    EXPECT_EQ(LumpOf(classic.wad, same), LumpOf(extended.wad, same)) << same;
  }
  EXPECT_TRUE(LumpOf(extended.wad, "SEGS").empty());
  EXPECT_TRUE(LumpOf(extended.wad, "SSECTORS").empty());

  const auto vertexes = LumpOf(classic.wad, "VERTEXES"), segs = LumpOf(classic.wad, "SEGS");
  const auto ssectors = LumpOf(classic.wad, "SSECTORS"), nodes = LumpOf(classic.wad, "NODES");
  const auto ownVertexes = LumpOf(extended.wad, "VERTEXES");
  const auto x = LumpOf(extended.wad, "NODES");
  ASSERT_GE(x.size(), 12u);
  ASSERT_EQ(std::string(x.begin(), x.begin() + 4), "XNOD");
  const uint32_t own = U32(x, 4), added = U32(x, 8);
  ASSERT_EQ(own * 4, ownVertexes.size());
  ASSERT_GT(added, 0u) << "the map should have cuts";
  ASSERT_EQ((own + added) * 4, vertexes.size());
  // The console counts the VERTEXES records: the map's own vertices only.
  EXPECT_NE(extended.console.find("Found " + std::to_string(own) + " used vertices"), std::string::npos);
  EXPECT_TRUE(std::equal(ownVertexes.begin(), ownVertexes.end(), vertexes.begin()));
  size_t at = 12;
  for (uint32_t v = own; v < own + added; ++v, at += 8) {
    ASSERT_EQ(GetS32(x, at), GetS16(vertexes, v * 4) * 65536) << "vertex " << v;
    ASSERT_EQ(GetS32(x, at + 4), GetS16(vertexes, v * 4 + 2) * 65536) << "vertex " << v;
  }
  ASSERT_EQ(U32(x, at), ssectors.size() / 4);
  at += 4;
  for (size_t i = 0; i < ssectors.size() / 4; ++i, at += 4) ASSERT_EQ(U32(x, at), GetU16(ssectors, i * 4)) << i;
  ASSERT_EQ(U32(x, at), segs.size() / 12);
  at += 4;
  for (size_t s = 0; s < segs.size() / 12; ++s, at += 11) {
    ASSERT_EQ(U32(x, at), GetU16(segs, s * 12)) << "seg " << s;
    ASSERT_EQ(U32(x, at + 4), GetU16(segs, s * 12 + 2)) << "seg " << s;
    ASSERT_EQ(GetU16(x, at + 8), GetU16(segs, s * 12 + 6)) << "seg " << s;
    ASSERT_EQ(x[at + 10], GetU16(segs, s * 12 + 8)) << "seg " << s;
  }
  ASSERT_EQ(U32(x, at), nodes.size() / 28);
  at += 4;
  ASSERT_EQ(x.size(), at + nodes.size() / 28 * 32);
  for (size_t n = 0; n < nodes.size() / 28; ++n, at += 32) {
    ASSERT_TRUE(std::equal(x.begin() + at, x.begin() + at + 24, nodes.begin() + n * 28)) << "node " << n;
    for (size_t c = 0; c < 2; ++c) {
      const uint16_t classicChild = GetU16(nodes, n * 28 + 24 + 2 * c);
      const uint32_t want = classicChild & 0x8000 ? 0x80000000u | (classicChild & 0x7FFFu) : classicChild;
      ASSERT_EQ(U32(x, at + 24 + 4 * c), want) << "node " << n << " child " << c;
    }
  }
}

// Each classic field holds its last value and no more; the first that
// cannot hold its value is named.
TEST(ExtendedNodes, ChosenExactlyWhereAClassicFieldOverflows) {
  struct Case {
    const char* label;
    void (*fill)(BuildState&, uint32_t);
    uint32_t last;  // the largest value that still fits
    const char* named;
  };
  const Case cases[] = {
      {"vertex count", [](BuildState& s, uint32_t n) { s.vertices.resize(n); }, 65536, "vertices with the cuts"},
      {"node count", [](BuildState& s, uint32_t n) { s.nodesOut.resize(n); }, 32768, "nodes, past"},
      {"subsector count", [](BuildState& s, uint32_t n) { s.subsectors.resize(n); }, 32768, "subsectors, past"},
      {"first seg", [](BuildState& s, uint32_t n) { s.subsectors.push_back(SubSector{1, n}); }, 65535, "starts at seg"},
      {"seg count", [](BuildState& s, uint32_t n) { s.subsectors.push_back(SubSector{n, 0}); }, 65535, "segs, past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const uint32_t value : {c.last, c.last + 1}) {
      Console console(nullptr, true);
      BuildState state(console);
      c.fill(state, value);
      const std::optional<std::string> overflow = ClassicNodesOverflow(state);
      EXPECT_EQ(UsesExtendedNodes(state), value > c.last) << value;
      if (value > c.last) {
        ASSERT_TRUE(overflow.has_value());
        EXPECT_NE(overflow->find(c.named), std::string::npos) << *overflow;
      }
    }
  }
}

// A seg on linedef 65535 fits a classic record, but extended nodes keep
// that number for segs without a linedef: asked for (also beside GL nodes),
// they refuse the map, and the existing output stays as it was. The blockmap cannot list that
// linedef either, so the classic build writes an empty one.
TEST(ExtendedNodes, SegOnLinedef65535RefusesAndLeavesTheOutputAlone) {
  MapSpec map;
  const uint16_t v = map.AddVertex(0, 0);
  for (int i = 0; i < 65532; ++i) map.AddLine(v, v, kNoSidedef);  // lines without sides come first
  map.AddLoop({{0, 0}, {0, 128}, {128, 128}, {128, 0}}, 0);      // linedefs 65532 to 65535
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeMapWad(map));
  const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
  WriteFileBytes(dir / "out.wad", before);
  const std::vector<std::string> args = {"tarven", (dir / "in.wad").string(), (dir / "out.wad").string()};
  {
    Console console(nullptr, true);
    BuildOptions force;
    force.forceExtended = true;
    EXPECT_EQ(RunTarven(args, console, force), 5);
    EXPECT_NE(console.captured().find("linedef 65535, which extended nodes cannot name"), std::string::npos)
        << console.captured();
    EXPECT_EQ(ReadFileBytes(dir / "out.wad"), before);
  }
  // With GL nodes, both node lumps refuse the seg; the failure reported is
  // the NODES lump's, however many threads make the two at once.
  for (const unsigned threads : {1u, 4u, 4u, 4u}) {
    Console console(nullptr, true);
    BuildOptions gl;
    gl.glNodes = true;
    gl.threads = threads;
    EXPECT_EQ(RunTarven(args, console, gl), 5);
    EXPECT_NE(console.captured().find("linedef 65535, which extended nodes cannot name"), std::string::npos)
        << threads << " threads: "
        << console.captured().substr(console.captured().size() - std::min<size_t>(console.captured().size(), 200));
    EXPECT_EQ(ReadFileBytes(dir / "out.wad"), before);
  }
  Console console(nullptr, true);
  EXPECT_EQ(RunTarven(args, console), 0);
  EXPECT_NE(console.captured().find("Blockmap left empty: linedef 65535"), std::string::npos) << console.captured();
  const std::vector<uint8_t> out = ReadFileBytes(dir / "out.wad");
  EXPECT_TRUE(LumpOf(out, "BLOCKMAP").empty());
  EXPECT_EQ(LumpOf(out, "NODES").size(), 28u);
  EXPECT_EQ(CheckBuiltWad(out), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarven::testing
