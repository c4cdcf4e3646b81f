// The structural checker itself: a built map passes it, and each way of
// breaking the node tree's child references in NODES is reported, in the
// classic records and in extended nodes alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/build_state.h"
#include "common/console.h"
#include "support/map_builder.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"
#include "wad/record_codec.h"

namespace tarven::testing {
namespace {

struct Child {
  bool subsector;
  uint32_t index;
};

// The child references of a built map's NODES lump, read and rewritten in
// place in the WAD's bytes, whichever record width the lump uses.
class NodeChildren {
 public:
  explicit NodeChildren(std::vector<uint8_t>& wad) : wad_(wad) {
    const std::vector<DirEntry> dir = Directory(wad);
    const auto entry = [&](const char* name) {
      for (const DirEntry& e : dir) {
        if (EntryName(e) == name) return e;
      }
      ADD_FAILURE() << "no lump " << name;
      return DirEntry{};
    };
    const DirEntry nodesEntry = entry("NODES");
    const auto start = static_cast<size_t>(nodesEntry.lumpOffset);
    const std::span<const uint8_t> nodes = std::span<const uint8_t>(wad).subspan(start, static_cast<size_t>(nodesEntry.lumpSize));
    extended_ = nodes.size() >= 4 && std::memcmp(nodes.data(), "XNOD", 4) == 0;
    if (!extended_) {
      first_ = start;
      nodes_ = nodes.size() / 28;
      subsectors_ = static_cast<size_t>(entry("SSECTORS").lumpSize) / 4;
      return;
    }
    // Past the vertices, the subsectors' seg counts and the segs.
    size_t at = 12 + size_t{U32(start + 8)} * 8;
    subsectors_ = U32(start + at);
    at += 4 + subsectors_ * 4;
    at += 4 + size_t{U32(start + at)} * 11;
    nodes_ = U32(start + at);
    first_ = start + at + 4;
  }

  bool extended() const { return extended_; }
  size_t nodes() const { return nodes_; }
  size_t subsectors() const { return subsectors_; }
  size_t root() const { return nodes_ - 1; }

  Child Get(size_t n, int k) const {
    const uint32_t raw = width() == 2 ? GetU16(wad_, Field(n, k)) : U32(Field(n, k));
    return Child{(raw & LeafBit()) != 0, raw & ~LeafBit()};
  }
  void Set(size_t n, int k, Child c) {
    const uint32_t raw = c.index | (c.subsector ? LeafBit() : 0);
    for (size_t b = 0; b < width(); ++b) wad_[Field(n, k) + b] = static_cast<uint8_t>(raw >> (8 * b));
  }
  // Exchanges the records of nodes a and b and renumbers every reference
  // to them: the same tree, stored in another order.
  void Swap(size_t a, size_t b) {
    for (size_t i = 0; i < stride(); ++i) std::swap(wad_[first_ + a * stride() + i], wad_[first_ + b * stride() + i]);
    for (size_t n = 0; n < nodes_; ++n) {
      for (int k : {0, 1}) {
        const Child c = Get(n, k);
        if (c.subsector || (c.index != a && c.index != b)) continue;
        Set(n, k, {false, static_cast<uint32_t>(c.index == a ? b : a)});
      }
    }
  }

 private:
  size_t width() const { return extended_ ? 4 : 2; }
  size_t stride() const { return extended_ ? 32 : 28; }
  uint32_t LeafBit() const { return extended_ ? 0x80000000u : 0x8000u; }
  size_t Field(size_t n, int k) const { return first_ + n * stride() + 24 + width() * static_cast<size_t>(k); }
  uint32_t U32(size_t at) const { return static_cast<uint32_t>(GetS32(wad_, at)); }

  std::vector<uint8_t>& wad_;
  bool extended_ = false;
  size_t first_ = 0, nodes_ = 0, subsectors_ = 0;
};

// A room with two square pillars in opposite corners: a tree whose root
// has a node on each side, and node 0, as the first written, two subsectors.
MapSpec TwoPillarRoom() {
  MapSpec m;
  m.AddLoop({{0, 0}, {0, 512}, {512, 512}, {512, 0}}, 0);
  m.AddLoop({{64, 64}, {192, 64}, {192, 192}, {64, 192}}, 0);
  m.AddLoop({{320, 320}, {448, 320}, {448, 448}, {320, 448}}, 0);
  return m;
}

uint32_t Index(size_t i) { return static_cast<uint32_t>(i); }

std::vector<uint8_t> Build(const MapSpec& map, bool extended) {
  Console console(nullptr, true);
  WadInput input;
  input.name = "in.wad";
  input.file = MakeMapWad(map);
  BuildOptions options;
  options.forceExtended = extended;
  BuildState state(console, input, options);
  return ParseAndBuild(input, state);
}

// Each break touches only child references (or the order of the node
// records), so whatever the checker reports is about the tree's shape.
TEST(WadCheck, ReportsEveryBrokenTreeShape) {
  struct Break {
    const char* label;
    void (*apply)(NodeChildren&);
    const char* reported;  // a part of the problem the break must raise
    bool extendedOnly = false;
  };
  const Break breaks[] = {
      {"a child past the last node", [](NodeChildren& t) { t.Set(t.root(), 0, {false, Index(t.nodes())}); },
       "names a missing node"},
      // Cut to 16 bits, it names the root's old child again: a sound tree.
      {"a child past the last node, beyond 16 bits",
       [](NodeChildren& t) { t.Set(t.root(), 0, {false, 0x10000 + t.Get(t.root(), 0).index}); },
       "names a missing node", true},
      {"a child naming a missing subsector", [](NodeChildren& t) { t.Set(0, 0, {true, Index(t.subsectors())}); },
       "names a missing subsector"},
      {"one node with two parents, another with none", [](NodeChildren& t) { t.Set(t.root(), 1, t.Get(t.root(), 0)); },
       "has 2 parents"},
      {"one subsector used twice, another never", [](NodeChildren& t) { t.Set(0, 1, t.Get(0, 0)); },
       "is used by 2 nodes"},
      {"the root stored before its last child", [](NodeChildren& t) { t.Swap(t.root(), t.root() - 1); },
       "the root is not the last node"},
      {"the root its own child", [](NodeChildren& t) { t.Set(t.root(), 0, {false, Index(t.root())}); },
       "does not come before it"},
      {"a cycle back up to the root", [](NodeChildren& t) { t.Set(0, 0, {false, Index(t.root())}); },
       "does not come before it"},
  };
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended nodes" : "classic nodes");
    std::vector<uint8_t> sound = Build(TwoPillarRoom(), extended);
    const NodeChildren tree(sound);
    ASSERT_EQ(tree.extended(), extended);
    ASSERT_EQ(CheckBuiltWad(sound), std::vector<std::string>{});
    // The breaks rely on a node on each side of the root and, as in any
    // sound tree, two subsectors under node 0.
    ASSERT_FALSE(tree.Get(tree.root(), 0).subsector);
    ASSERT_FALSE(tree.Get(tree.root(), 1).subsector);
    ASSERT_TRUE(tree.Get(0, 0).subsector && tree.Get(0, 1).subsector);
    ASSERT_NE(tree.Get(0, 0).index, tree.Get(0, 1).index);
    for (const Break& b : breaks) {
      if (b.extendedOnly && !extended) continue;
      SCOPED_TRACE(b.label);
      std::vector<uint8_t> broken = sound;
      NodeChildren children(broken);
      b.apply(children);
      ASSERT_NE(broken, sound);
      const std::vector<std::string> problems = CheckBuiltWad(broken);
      EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                              [&](const std::string& p) { return p.find(b.reported) != std::string::npos; }))
          << "wanted \"" << b.reported << "\" among: " << ::testing::PrintToString(problems);
    }
  }
}

}  // namespace
}  // namespace tarven::testing
