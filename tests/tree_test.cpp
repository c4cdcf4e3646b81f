// The whole node tree of small maps, worked out by hand, record by record;
// deep trees; and the limits of the 16-bit child references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "geometry/segs.h"
#include "nodes/tree.h"
#include "wad/record_codec.h"
#include "support/map_builder.h"

namespace tarven::testing {
namespace {

constexpr uint16_t kNorth = 16384, kEast = 0, kSouth = 49152, kWest = 32768;

struct Tree {
  uint32_t nodeCount = 0;
  std::vector<Vertex> vertices;
  std::vector<Seg> segs;
  std::vector<SubSector> subsectors;
  std::vector<NodeRecord> nodes;
  std::string console;
};

Tree Build(const MapSpec& map, BuildOptions options) {
  Console console(nullptr, true);
  WadInput input;
  input.file = MakeMapWad(map);
  BuildState state(console, input, options);
  ParseAndBuild(input, state);
  return Tree{state.nodeCount, state.vertices, state.segsOut, state.subsectors, state.nodesOut, console.captured()};
}

void ExpectBox(const BBox& b, int16_t top, int16_t bottom, int16_t left, int16_t right, const char* which) {
  EXPECT_EQ(b.top, top) << which;
  EXPECT_EQ(b.bottom, bottom) << which;
  EXPECT_EQ(b.left, left) << which;
  EXPECT_EQ(b.right, right) << which;
}

struct NodeWant {
  int16_t x, y, dx, dy;
  BBox rightBox, leftBox;
  uint16_t rightChild, leftChild;
};

struct TreeWant {
  std::vector<Vertex> vertices;  // the whole vertex table, cut points included
  std::vector<Seg> segs;
  std::vector<SubSector> subsectors;
  std::vector<NodeWant> nodes;
};

// Builds the map literally and with the fast paths; both must give `want`.
void ExpectTree(const MapSpec& map, const TreeWant& want) {
  for (const BuildOptions options : {BuildOptions{1, true}, BuildOptions{0, false}}) {
    SCOPED_TRACE(options.literal ? "literal" : "fast");
    const Tree t = Build(map, options);
    EXPECT_EQ(t.nodeCount, want.nodes.size());
    ASSERT_EQ(t.vertices.size(), want.vertices.size());
    for (size_t i = 0; i < want.vertices.size(); ++i) {
      EXPECT_EQ(t.vertices[i].x, want.vertices[i].x) << "vertex " << i;
      EXPECT_EQ(t.vertices[i].y, want.vertices[i].y) << "vertex " << i;
    }
    EXPECT_EQ(t.segs, want.segs);
    ASSERT_EQ(t.subsectors.size(), want.subsectors.size());
    for (size_t i = 0; i < want.subsectors.size(); ++i) {
      EXPECT_EQ(t.subsectors[i].segCount, want.subsectors[i].segCount) << "subsector " << i;
      EXPECT_EQ(t.subsectors[i].firstSeg, want.subsectors[i].firstSeg) << "subsector " << i;
    }
    ASSERT_EQ(t.nodes.size(), want.nodes.size());
    for (size_t i = 0; i < want.nodes.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "node " << i);
      const NodeRecord& n = t.nodes[i];
      const NodeWant& w = want.nodes[i];
      EXPECT_EQ(n.x, w.x);
      EXPECT_EQ(n.y, w.y);
      EXPECT_EQ(n.dx, w.dx);
      EXPECT_EQ(n.dy, w.dy);
      ExpectBox(n.rightBox, w.rightBox.top, w.rightBox.bottom, w.rightBox.left, w.rightBox.right, "right box");
      ExpectBox(n.leftBox, w.leftBox.top, w.leftBox.bottom, w.leftBox.left, w.leftBox.right, "left box");
      EXPECT_EQ(ClassicChildReference(n.rightChild), w.rightChild);
      EXPECT_EQ(ClassicChildReference(n.leftChild), w.leftChild);
    }
    const std::string counts = std::to_string(want.nodes.size()) + " NODES created, with " +
                               std::to_string(want.subsectors.size()) + " SSECTORS.\n";
    EXPECT_NE(t.console.find(counts), std::string::npos) << t.console;
  }
}

// A 64-unit square room. Every wall has the others on its right, so no
// candidate qualifies: the nodeline is the head, the west wall 0, whose copy
// moves alone to the left. The left half is built first: subsector 0 = {wall
// 0}; then the right half, walls 1-3 in order: subsector 1.
TEST(NodeTree, ConvexRoom) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  ExpectTree(map, TreeWant{
                      {{0, 0}, {0, 64}, {64, 64}, {64, 0}},
                      {{0, 1, kNorth, 0, 0, 0}, {1, 2, kEast, 1, 0, 0}, {2, 3, kSouth, 2, 0, 0}, {3, 0, kWest, 3, 0, 0}},
                      {{1, 0}, {3, 1}},
                      {{0, 0, 0, 64, {64, 0, 0, 64}, {64, 0, 0, 0}, 0x8001, 0x8000}},
                  });
}

// Two 64-unit rooms side by side, sectors 0 (west) and 1 (east), sharing the
// two-sided line 6 from (64,0) to (64,64). Segs in order: walls 0-5 (one
// each), then 6 (side 0, facing east) and 7 (side 1). The outer walls see
// everything on their right (collinear ones with the same side value count
// right): they do not qualify. Seg 6 has right {6, 2, 3, 4} and left {0, 1,
// 5, 7}: cost 4; seg 7 ties and comes later. The left half {0, 1, 5, 7} is
// the west room, one sector and convex: subsector 0; the right half
// {2, 3, 4, 6} the east room: subsector 1.
TEST(NodeTree, TwoRoomsSharingATwoSidedLine) {
  MapSpec map;
  const uint16_t v0 = map.AddVertex(0, 0), v1 = map.AddVertex(0, 64), v2 = map.AddVertex(64, 64);
  const uint16_t v3 = map.AddVertex(128, 64), v4 = map.AddVertex(128, 0), v5 = map.AddVertex(64, 0);
  map.AddLine(v0, v1, map.AddSidedef(0));
  map.AddLine(v1, v2, map.AddSidedef(0));
  map.AddLine(v2, v3, map.AddSidedef(1));
  map.AddLine(v3, v4, map.AddSidedef(1));
  map.AddLine(v4, v5, map.AddSidedef(1));
  map.AddLine(v5, v0, map.AddSidedef(0));
  map.AddLine(v5, v2, map.AddSidedef(1), map.AddSidedef(0));
  ExpectTree(map, TreeWant{
                      map.vertices,
                      {{0, 1, kNorth, 0, 0, 0},
                       {1, 2, kEast, 1, 0, 0},
                       {5, 0, kWest, 5, 0, 0},
                       {2, 5, kSouth, 6, 1, 0},
                       {2, 3, kEast, 2, 0, 0},
                       {3, 4, kSouth, 3, 0, 0},
                       {4, 5, kWest, 4, 0, 0},
                       {5, 2, kNorth, 6, 0, 0}},
                      {{4, 0}, {4, 4}},
                      {{64, 0, 0, 64, {64, 0, 64, 128}, {64, 0, 0, 64}, 0x8001, 0x8000}},
                  });
}

// An L-shaped room, walls 0-5 clockwise from (0,0): north along x=0, east
// along y=128, south along x=64 (wall 2), east along y=64 (wall 3), south
// along x=128, west along y=0 (wall 5). The walls along the outside see
// everything on their right. Wall 2's line (right: x < 64) has right {2, 0,
// 1} and left {3, 4}, and cuts wall 5 at (64,0): right 4, left 3, total 6,
// splits 1, cost 12. Wall 3 costs 12 too (it cuts wall 0) but comes later.
// Wall 5 starts at (128,0), on the left: its first piece (128,0)-(64,0)
// goes left, its second (64,0)-(0,0) right, at offset 64 from the wall's
// start; the cut point is the new vertex 6. The left half {3, 4, 5a} is
// convex: subsector 0. The right half {0, 1, 2, 5b} is convex too (the open
// side at x=64 below y=64 does not matter): subsector 1.
TEST(NodeTree, LShapedRoomCutsOneWall) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 128}, {64, 128}, {64, 64}, {128, 64}, {128, 0}}, 0);
  std::vector<Vertex> vertices = map.vertices;
  vertices.push_back({64, 0});
  ExpectTree(map, TreeWant{
                      vertices,
                      {{3, 4, kEast, 3, 0, 0},
                       {4, 5, kSouth, 4, 0, 0},
                       {5, 6, kWest, 5, 0, 0},
                       {0, 1, kNorth, 0, 0, 0},
                       {1, 2, kEast, 1, 0, 0},
                       {2, 3, kSouth, 2, 0, 0},
                       {6, 0, kWest, 5, 0, 64}},
                      {{3, 0}, {4, 3}},
                      {{64, 128, 0, -64, {128, 0, 0, 64}, {64, 0, 64, 128}, 0x8001, 0x8000}},
                  });
}

// Four 64-unit rooms in a row, sectors 0-3 from west to east. Vertices: the
// bottom row b0-b4 = 0-4 at y=0, the top row t0-t4 = 5-9 at y=64. Lines: 0
// the west wall, 1-4 the tops, 5 the east wall, 6-9 the bottoms from east to
// west, 10-12 the two-sided lines at x = 64, 128, 192 (side 0 facing east).
// Segs 0-9 are the walls, 10/11, 12/13, 14/15 the two sides of lines 10-12.
//
// Root R: the walls do not qualify; the line at x=64 costs 12 (4 against
// 12), x=128 costs 8 (8 and 8), x=192 costs 12. Seg 12 wins. Left list
// {0, 1, 2, 8, 9, 10, 11, 13}, right list {3, 4, 5, 6, 7, 12, 14, 15}.
// The left half is built first: node A, nodeline seg 10 (cost 4: right
// {10, 2, 8, 13}, left {0, 1, 9, 11}); its left half, room 0, becomes
// subsector 0 and its right half, room 1, subsector 1. Then R's right half:
// node B, nodeline seg 14; room 2 is subsector 2, room 3 subsector 3.
// Numbering takes the right side first: B gets 0, A 1, R 2.
TEST(NodeTree, FourRoomsGiveTheWorkedExample) {
  MapSpec map;
  for (int16_t i = 0; i <= 4; ++i) map.AddVertex(static_cast<int16_t>(64 * i), 0);
  for (int16_t i = 0; i <= 4; ++i) map.AddVertex(static_cast<int16_t>(64 * i), 64);
  auto b = [](int i) { return static_cast<uint16_t>(i); };
  auto t = [](int i) { return static_cast<uint16_t>(5 + i); };
  map.AddLine(b(0), t(0), map.AddSidedef(0));
  for (int i = 0; i < 4; ++i) map.AddLine(t(i), t(i + 1), map.AddSidedef(static_cast<uint16_t>(i)));
  map.AddLine(t(4), b(4), map.AddSidedef(3));
  for (int i = 3; i >= 0; --i) map.AddLine(b(i + 1), b(i), map.AddSidedef(static_cast<uint16_t>(i)));
  for (int i = 1; i <= 3; ++i) {
    map.AddLine(b(i), t(i), map.AddSidedef(static_cast<uint16_t>(i)), map.AddSidedef(static_cast<uint16_t>(i - 1)));
  }
  const std::vector<Seg> initial = {
      {0, 5, kNorth, 0, 0, 0},  {5, 6, kEast, 1, 0, 0},   {6, 7, kEast, 2, 0, 0},   {7, 8, kEast, 3, 0, 0},
      {8, 9, kEast, 4, 0, 0},   {9, 4, kSouth, 5, 0, 0},  {4, 3, kWest, 6, 0, 0},   {3, 2, kWest, 7, 0, 0},
      {2, 1, kWest, 8, 0, 0},   {1, 0, kWest, 9, 0, 0},   {1, 6, kNorth, 10, 0, 0}, {6, 1, kSouth, 10, 1, 0},
      {2, 7, kNorth, 11, 0, 0}, {7, 2, kSouth, 11, 1, 0}, {3, 8, kNorth, 12, 0, 0}, {8, 3, kSouth, 12, 1, 0}};
  std::vector<Seg> segs;
  for (int i : {0, 1, 9, 11, 2, 8, 10, 13, 3, 7, 12, 15, 4, 5, 6, 14}) segs.push_back(initial[static_cast<size_t>(i)]);
  ExpectTree(map, TreeWant{
                      map.vertices,
                      segs,
                      {{4, 0}, {4, 4}, {4, 8}, {4, 12}},
                      {
                          {192, 0, 0, 64, {64, 0, 192, 256}, {64, 0, 128, 192}, 0x8003, 0x8002},  // B
                          {64, 0, 0, 64, {64, 0, 64, 128}, {64, 0, 0, 64}, 0x8001, 0x8000},       // A
                          {128, 0, 0, 64, {64, 0, 128, 256}, {64, 0, 0, 128}, 0, 1},              // R
                      },
                  });
}

TEST(NodeTree, SingleSegMapIsFatal) {
  MapSpec map;
  map.AddLine(map.AddVertex(0, 0), map.AddVertex(64, 0), map.AddSidedef(0));
  Console console(nullptr, true);
  WadInput input;
  input.file = MakeMapWad(map);
  BuildState state(console, input);
  try {
    ParseAndBuild(input, state);
    FAIL() << "a map of one seg was built";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("single seg"), std::string::npos) << e.what();
  }
}

// Node 32768 and beyond are made like any other: the encoder chooses
// extended nodes for them.
TEST(NodeTree, NodesPast32767AreBuilt) {
  for (const size_t existing : {size_t{32767}, size_t{32768}, size_t{40000}}) {
    Console console(nullptr, true);
    BuildState state(console);
    state.vertices = {{0, 0}, {0, 64}, {64, 64}, {64, 0}};
    for (uint16_t i = 0; i < 4; ++i) {
      state.sidedefs.push_back(SideDef{});
      state.linedefs.push_back(LineDef{i, static_cast<uint16_t>((i + 1) % 4), 0, 0, 0, i, kNoSidedef});
    }
    SegList segs = MakeSegs(state);
    state.nodes.resize(existing);
    EXPECT_EQ(BuildNode(state, std::move(segs)), static_cast<int32_t>(existing));
  }
}

// Numbering a chain 100,000 nodes deep, its links turning right and left in
// turn: the deepest node comes first, the root last, every node right after
// its only node child.
TEST(NodeTree, NumberingAVeryDeepChain) {
  constexpr int32_t kDepth = 100000;
  Console console(nullptr, true);
  BuildState state(console);
  state.nodes.resize(kDepth);
  for (int32_t i = 0; i < kDepth; ++i) {
    Node& n = state.nodes[static_cast<size_t>(i)];
    n.record.x = static_cast<int16_t>(i % 30000);
    n.record.y = static_cast<int16_t>(i / 30000);
    const uint32_t leaf = kSubsectorBit | static_cast<uint32_t>(i);
    n.record.rightChild = n.record.leftChild = leaf;
    if (i + 1 < kDepth) {
      if (i % 2 == 0) {
        n.rightLink = i + 1, n.record.rightChild = 0;
      } else {
        n.leftLink = i + 1, n.record.leftChild = 0;
      }
    }
  }
  NumberNodes(state, 0);
  ASSERT_EQ(state.nodesOut.size(), static_cast<size_t>(kDepth));
  for (int32_t k = 0; k < kDepth; ++k) {
    const int32_t i = kDepth - 1 - k;  // the node that should sit at position k
    const NodeRecord& r = state.nodesOut[static_cast<size_t>(k)];
    ASSERT_EQ(r.x, i % 30000) << "position " << k;
    ASSERT_EQ(r.y, i / 30000) << "position " << k;
    const uint32_t leaf = kSubsectorBit | static_cast<uint32_t>(i);
    const uint32_t nodeChild = i + 1 < kDepth && i % 2 == 0 ? r.rightChild : r.leftChild;
    const uint32_t otherChild = i + 1 < kDepth && i % 2 == 0 ? r.leftChild : r.rightChild;
    ASSERT_EQ(otherChild, leaf) << "position " << k;
    if (i + 1 < kDepth) {
      ASSERT_EQ(nodeChild, static_cast<uint32_t>(k - 1)) << "position " << k;
    }
  }
}

// A convex lattice polygon whose edges are all primitive vectors of
// coordinates up to 28, in clockwise order of direction: 1,936 walls facing
// inward, every vertex strictly right of every wall it is not on. Each wall
// faces a sector of its own, so no list of two walls or more is a leaf, and
// no wall has anything on its left: every division falls back to its head,
// which becomes a subsector alone, and peels one wall per node. The tree is
// a chain 1,935 nodes deep, each node's left child the subsector of its
// head wall and its right child the next node.
TEST(NodeTree, DeepTreeOfAPeeledPolygon) {
  constexpr int kReach = 28;
  std::vector<std::pair<int, int>> steps;
  for (int a = -kReach; a <= kReach; ++a) {
    for (int b = -kReach; b <= kReach; ++b) {
      if ((a != 0 || b != 0) && std::gcd(a, b) == 1) steps.emplace_back(a, b);
    }
  }
  std::sort(steps.begin(), steps.end(),
            [](auto p, auto q) { return std::atan2(p.second, p.first) > std::atan2(q.second, q.first); });
  MapSpec map;
  std::vector<Vertex> corners;
  int x = 0, y = 0;
  for (const auto& [a, b] : steps) {
    corners.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
    x += a, y += b;
  }
  ASSERT_EQ(x, 0);
  ASSERT_EQ(y, 0);
  const auto walls = static_cast<uint32_t>(corners.size());
  for (uint32_t i = 0; i < walls; ++i) map.AddVertex(corners[i].x, corners[i].y);
  for (uint32_t i = 0; i < walls; ++i) {
    map.AddLine(static_cast<uint16_t>(i), static_cast<uint16_t>((i + 1) % walls),
                map.AddSidedef(static_cast<uint16_t>(i)));
  }

  const Tree t = Build(map, BuildOptions{});
  EXPECT_EQ(t.nodeCount, walls - 1);
  ASSERT_EQ(t.subsectors.size(), walls);
  ASSERT_EQ(t.segs.size(), walls);
  EXPECT_EQ(t.vertices.size(), walls) << "nothing is cut";
  for (uint32_t d = 0; d < walls; ++d) {
    EXPECT_EQ(t.subsectors[d].firstSeg, d);
    EXPECT_EQ(t.subsectors[d].segCount, 1);
    EXPECT_EQ(t.segs[d].linedef, d);
  }
  // Walk from the root (last) down the right children, counting the depth.
  ASSERT_EQ(t.nodes.size(), walls - 1);
  uint32_t depth = 0;
  for (uint32_t index = walls - 2;; ++depth) {
    const NodeRecord& n = t.nodes[index];
    EXPECT_EQ(n.x, corners[depth].x);
    EXPECT_EQ(n.y, corners[depth].y);
    EXPECT_EQ(n.leftChild, kSubsectorBit | depth);
    if (n.rightChild & kSubsectorBit) {
      EXPECT_EQ(n.rightChild, kSubsectorBit | (depth + 1));
      break;
    }
    ASSERT_EQ(n.rightChild, index - 1);
    index = n.rightChild;
  }
  EXPECT_EQ(depth, walls - 2) << "root at depth 0";
}

}  // namespace
}  // namespace tarven::testing
