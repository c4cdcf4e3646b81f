#include "glnodes/loop_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/worker_pool.h"
#include "nodes/nodeline.h"

namespace tarven {

namespace {

// A point in map units. The check only decides whether a loop is sound, far
// from any rounding it could meet (doubles, each step rounded once as IEEE
// arithmetic rounds it, so every platform decides alike); no byte follows
// from it.
struct Point {
  double x = 0, y = 0;
};

constexpr double kUnit = 65536;
// A loop wider than this beside its rim (its area over its length round, in
// units) has its centre at least a third of that inside its edges, which
// the rounding of corners and seg ends (1.5 units at most) cannot reach.
constexpr double kDeep = 8;

// The tree as an engine walks it: children are nodes by index, or
// subsectors with kSubsectorBit.
struct TreeNode {
  Point at;
  double dx = 0, dy = 0;
  uint32_t child[2] = {0, 0};  // right, left
};

struct Tree {
  std::vector<TreeNode> nodes;
  uint32_t root = 0;
};

Tree TreeOf(const BuildState& state) {
  Tree t;
  if (state.Fractional()) {
    for (const FixedNode& n : state.fixedNodes) {
      const FixedLine& l = n.line;
      t.nodes.push_back({{l.x / kUnit, l.y / kUnit}, l.dx / kUnit, l.dy / kUnit, {n.rightChild, n.leftChild}});
    }
    // Numbered after their children: the root comes last.
    t.root = static_cast<uint32_t>(t.nodes.size()) - 1;
    return t;
  }
  for (const Node& n : state.nodes) {
    const NodeRecord& r = n.record;
    auto child = [](uint32_t c, int32_t link) { return (c & kSubsectorBit) ? c : static_cast<uint32_t>(link); };
    t.nodes.push_back({{static_cast<double>(r.x), static_cast<double>(r.y)},
                       static_cast<double>(r.dx),
                       static_cast<double>(r.dy),
                       {child(r.rightChild, n.rightLink), child(r.leftChild, n.leftLink)}});
  }
  t.root = static_cast<uint32_t>(state.root);
  return t;
}

// The subsector an engine finds `p` in: a point on a partition's right, or
// anywhere against a partition of no length, goes right.
uint32_t Locate(const Tree& t, const Point& p) {
  uint32_t at = t.root;
  for (size_t depth = 0; depth <= t.nodes.size(); ++depth) {
    const TreeNode& n = t.nodes[at];
    const bool right = (n.dx == 0 && n.dy == 0) || (p.x - n.at.x) * n.dy - (p.y - n.at.y) * n.dx > 0;
    const uint32_t c = n.child[right ? 0 : 1];
    if (c & kSubsectorBit) return c & ~kSubsectorBit;
    at = c;
  }
  return kSubsectorBit;  // no leaf below: the tree runs in a circle
}

// How many times the loop runs round `c`, counterclockwise counted up; or
// nothing when it passes through `c` (a detour of no area may).
bool WindingRound(const std::vector<Point>& loop, const Point& c, int& winding) {
  winding = 0;
  for (size_t i = 0, n = loop.size(); i < n; ++i) {
    const Point a{loop[i].x - c.x, loop[i].y - c.y};
    const Point b{loop[(i + 1) % n].x - c.x, loop[(i + 1) % n].y - c.y};
    const double cross = a.x * b.y - b.x * a.y;
    const double length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    if (std::abs(cross) <= 1e-6 * length && a.x * (b.x - a.x) + a.y * (b.y - a.y) <= 0 &&
        b.x * (b.x - a.x) + b.y * (b.y - a.y) >= 0) {
      return false;
    }
    if (a.y <= 0 && b.y > 0 && cross > 0) ++winding;
    if (a.y > 0 && b.y <= 0 && cross < 0) --winding;
  }
  return true;
}

// What the check of one loop reads.
struct Loops {
  const BuildState& state;
  const GlNodes& gl;
  size_t own;  // the build's vertices, numbered before the added ones
  bool walk;   // a tree to walk (a map of one leaf has none)
  Tree tree;

  GlVertex Place(uint32_t v) const {
    if (v >= own) return gl.added[v - own];
    if (state.Fractional()) return state.fixedVertices[v];
    return GlVertex{int32_t{state.vertices[v].x} * 65536, int32_t{state.vertices[v].y} * 65536};
  }
  bool OfNoLength(const GlSeg& s) const {
    const LineDef& l = state.linedefs[s.linedef];
    return Place(l.start) == Place(l.end);
  }
};

// The first fault of subsector k's loop, its segs from `first`; empty when
// sound. `loop` is room to work in.
std::string FaultOf(const Loops& in, size_t k, size_t first, std::vector<Point>& loop) {
  const GlNodes& gl = in.gl;
  const auto id = static_cast<unsigned>(k);
  const size_t n = gl.segCounts[k];
  if (n == 0) return Format("GL subsector %u has no segs: no closed loop", id);
  // Closed: each seg ends where the next starts, so only a seg of no length
  // can break it; a lone seg closes a loop only as one of those.
  for (size_t i = 0; i < n; ++i) {
    const GlSeg& s = gl.segs[first + i];
    if (in.Place(s.start) == in.Place(gl.segs[first + (i + 1) % n].start) &&
        (s.linedef == kMiniseg || !in.OfNoLength(s))) {
      return Format("GL subsector %u does not close: its seg %u has no length", id, static_cast<unsigned>(first + i));
    }
  }
  // Its shape, from its first point (the sums stay small).
  const GlVertex origin = in.Place(gl.segs[first].start);
  loop.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const GlVertex v = in.Place(gl.segs[first + i].start);
    loop[i] = Point{static_cast<double>(int64_t{v.x} - origin.x) / kUnit, static_cast<double>(int64_t{v.y} - origin.y) / kUnit};
  }
  double twice = 0, cx = 0, cy = 0, rim = 0;
  for (size_t i = 0; i < n; ++i) {
    const Point& a = loop[i];
    const Point& b = loop[i + 1 == n ? 0 : i + 1];
    const double c = a.x * b.y - b.x * a.y;
    twice += c;
    cx += (a.x + b.x) * c;
    cy += (a.y + b.y) * c;
    rim += std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
  }
  // A sliver, or a loop of no area (segs and the way back), has no inside to test.
  if (std::abs(twice) / 2 <= kDeep * rim) return {};
  if (twice > 0) return Format("GL subsector %u does not run clockwise", id);
  const Point centre{cx / (3 * twice), cy / (3 * twice)};
  int winding = 0;
  if (WindingRound(loop, centre, winding)) {
    if (winding < -1) return Format("GL subsector %u winds more than once round", id);
    if (winding > -1) return Format("GL subsector %u does not run once round its inside", id);
  }
  if (!in.walk) return {};
  const Point at{origin.x / kUnit + centre.x, origin.y / kUnit + centre.y};
  const uint32_t found = Locate(in.tree, at);
  if (found == k) return {};
  return Format("GL subsector %u lies over GL subsector %u: the tree finds the inside of one in the other", id,
                static_cast<unsigned>(found & ~kSubsectorBit));
}

}  // namespace

void CheckGlLoops(const BuildState& state) {
  const GlNodes& gl = state.gl;
  const bool walk = state.Fractional() ? !state.fixedNodes.empty() : !state.nodes.empty();
  const Loops in{state, gl, state.Fractional() ? state.fixedVertices.size() : state.vertices.size(), walk,
                 walk ? TreeOf(state) : Tree{}};
  const size_t loops = gl.segCounts.size();
  std::vector<size_t> first(loops + 1, 0);
  for (size_t k = 0; k < loops; ++k) first[k + 1] = first[k] + gl.segCounts[k];
  // Chunks of loops checked side by side; the fault reported is the first
  // subsector's, whatever the threads.
  constexpr size_t kChunk = 256;
  const size_t chunks = (loops + kChunk - 1) / kChunk;
  std::vector<std::string> faults(chunks);
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<Point> loop;
    for (size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
      for (size_t k = c * kChunk; k < std::min(loops, (c + 1) * kChunk) && faults[c].empty(); ++k) {
        faults[c] = FaultOf(in, k, first[k], loop);
      }
    }
  };
  const unsigned threads = std::max(1u, SearchThreads(state));
  // A small map's loops take less than waking the workers would.
  if (threads > 1 && loops >= 4 * kChunk) {
    WorkerPool::Shared().Run(threads - 1, work);
  } else {
    work();
  }
  for (const std::string& fault : faults) {
    if (!fault.empty()) throw FatalError(fault);
  }
}

}  // namespace tarven
