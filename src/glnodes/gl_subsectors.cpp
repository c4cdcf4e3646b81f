#include "glnodes/gl_subsectors.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <tuple>
#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include "glnodes/exact_lines.h"
#include "glnodes/loop_check.h"
#include "nodes/nodeline.h"
#include "common/worker_pool.h"

namespace tarven {

namespace {

constexpr int32_t kNoTag = -1;
constexpr uint32_t kNoVertex = 0xFFFFFFFF;
// How far (in 1/65536 of a unit) a seg's end may lie from the corner it
// stands for, or from an edge it hugs, in a whole-unit tree: a cut point is
// rounded to whole units and a seg that ends within a unit of a partition
// is not cut by it.
constexpr int64_t kWholeSnap = 3 * 65536 / 2;
// In a 16.16 tree, whose cut points are rounded to 1/65536 and whose ends
// within 2/65536 of a cut point are not cut: the tree's own reach. A reach
// of map units there would take a sliver's corners for one another.
constexpr int64_t kFixedSnap = 2;
// The room left round the map's extent: the outer leaves' loops close there.
constexpr int32_t kMargin = 8;
constexpr int64_t kHugLength = 8;

struct Edge {
  GlLine line;
  int32_t node = kNoTag;  // the partition it lies on (a node's number in the build), if any
  ExactPoint end;         // where it meets the next edge: kept, so that a cut needs only its two new corners
};

// Convex and clockwise; vertex i (edge i's end) is where edge i meets edge
// i + 1. Empty when it has no area.
using Polygon = std::vector<Edge>;

const ExactPoint& Corner(const Polygon& p, size_t i) { return p[i].end; }

enum class Cut { kNone, kEmpty, kMade };

// The side of each corner of `p` against `line`, into side[0 .. p.size()).
template <typename G>
void SidesOf(std::span<const Edge> p, const GlLine& line, int8_t* side) {
  for (size_t i = 0; i < p.size(); ++i) side[i] = static_cast<int8_t>(G::Side(line, p[i].end));
}

// `p` less what lies outside `cut`, appended to `out` (kMade); or kNone
// when nothing lies outside, kEmpty when nothing is left with any area.
// `side` holds the sides of p's corners against cut's line times `sign`:
// the two halves of a node see the same corners from either side. The new
// edge goes where the old ones leave the inside.
// `p` may lie in `out` where out has room for p.size() + 1 more edges.
Cut ClipBySides(std::span<const Edge> p, const Edge& cut, const int8_t* side, int sign, std::vector<Edge>& out) {
  const size_t n = p.size();
  bool in = false, outside = false;
  for (size_t i = 0; i < n; ++i) {
    in = in || side[i] * sign > 0;
    outside = outside || side[i] * sign < 0;
  }
  if (!outside) return Cut::kNone;
  if (!in) return Cut::kEmpty;
  // Edge i runs from corner i - 1 to corner i; it stays while either end is inside.
  auto inside = [&](size_t i) { return side[i] * sign > 0; };
  auto kept = [&](size_t i) { return inside((i + n - 1) % n) || inside(i); };
  // The edge that leaves the inside; the cut follows it.
  size_t last = 0;
  while (!(inside((last + n - 1) % n) && !inside(last))) ++last;
  const size_t first = out.size();
  size_t prev = n;  // the edge of p pushed last
  for (size_t step = 1; step <= n; ++step) {
    const size_t i = (last + step) % n;
    if (!kept(i)) continue;
    // A kept corner stays where its two edges stay side by side.
    if (prev != n && (prev + 1) % n != i) out.back().end = Meet(out.back().line, p[i].line);
    out.push_back(p[i]);
    prev = i;
  }
  out.back().end = Meet(out.back().line, cut.line);
  out.push_back(cut);
  out.back().end = Meet(cut.line, out[first].line);
  return Cut::kMade;
}

// ClipBySides into `out` alone, the sides found here.
template <typename G>
Cut Clip(const Polygon& p, const Edge& cut, Polygon& out) {
  int8_t few[64];
  std::vector<int8_t> many;
  int8_t* side = few;
  if (p.size() > 64) {
    many.resize(p.size());
    side = many.data();
  }
  SidesOf<G>(p, cut.line, side);
  out.clear();
  return ClipBySides(p, cut, side, 1, out);
}

template <typename G>
Polygon Clipped(const Polygon& p, const Edge& cut) {
  Polygon out;
  switch (Clip<G>(p, cut, out)) {
    case Cut::kNone: return p;
    case Cut::kEmpty: return {};
    case Cut::kMade: break;
  }
  return out;
}

// A point of a loop and what runs from it to the next: a seg of the leaf
// or a miniseg (on a partition's line, or not).
struct LoopPoint {
  GlVertex at;
  uint32_t vertex = kNoVertex;  // the build's vertex there, if it is one
  int32_t seg = -1;             // index into segsOut (below 2^31): the seg starting here
  int32_t node = kNoTag;        // a miniseg's partition
};

template <typename G>
bool Near(const GlVertex& a, const GlVertex& b) {
  return std::llabs(int64_t{a.x} - b.x) <= G::kSnap && std::llabs(int64_t{a.y} - b.y) <= G::kSnap;
}

// The tree the stage reads, in one of two scales. Each gives its vertices
// in 16.16, its lines in its own scale, and the exact tests in the
// arithmetic that scale needs; the stage's rules are the same in both.
//
// The whole-unit tree: 16-bit vertices, NodeRecord lines in map units.
struct WholeUnits {
  const BuildState& state;
  // Positions along a line (Along): the line's scale times 16.16.
  using Place = int64_t;
  using Point = Vertex;  // a vertex as the tree holds it
  static constexpr int64_t kUnit = 1;  // a map unit in the lines' scale
  // A point gained on a miniseg may lie beyond the loop's next edges (the
  // classic bytes keep it so).
  static constexpr bool kGainsStayInside = false;
  static constexpr int64_t kSnap = kWholeSnap;

  const Point& PointAt(uint32_t v) const { return state.vertices[v]; }
  GlVertex At(uint32_t v) const {
    const Vertex& p = state.vertices[v];
    return GlVertex{int32_t{p.x} * 65536, int32_t{p.y} * 65536};
  }
  bool SamePlace(uint32_t a, uint32_t b) const { return state.vertices[a] == state.vertices[b]; }
  size_t VertexCount() const { return state.vertices.size(); }
  GlLine LineOf(uint32_t from, uint32_t to) const {
    const Vertex& a = state.vertices[from];
    const Vertex& b = state.vertices[to];
    return GlLine{a.x, a.y, int64_t{b.x} - a.x, int64_t{b.y} - a.y};
  }
  int32_t Root() const { return state.root; }
  size_t NodeCount() const { return state.nodes.size(); }
  GlLine NodeLine(int32_t id) const {
    const NodeRecord& r = state.nodes[static_cast<size_t>(id)].record;
    return GlLine{r.x, r.y, r.dx, r.dy};
  }
  uint32_t Child(int32_t id, bool right) const {
    const NodeRecord& r = state.nodes[static_cast<size_t>(id)].record;
    return right ? r.rightChild : r.leftChild;
  }
  int32_t Link(int32_t id, bool right) const {
    const Node& n = state.nodes[static_cast<size_t>(id)];
    return right ? n.rightLink : n.leftLink;
  }

  static int Side(const GlLine& line, const ExactPoint& p) { return SideOf(line, p); }
  static bool Same(const GlLine& a, const GlLine& b) { return SameLine(a, b); }
  static GlVertex Round(const ExactPoint& p) { return ToFixed(p); }
  // Where `p` lies along `line`, in the line's own scale.
  static Place Along(const GlLine& line, const GlVertex& p) {
    return (int64_t{p.x} - line.x * 65536) * line.dx + (int64_t{p.y} - line.y * 65536) * line.dy;
  }

  // True when the seg from a to b runs along `edge`, each end within the
  // rounding of it: a piece of a cut seg on a partition cut from the same
  // linedef. Cutting the region by the seg's own line there would only leave
  // slivers no wider than the rounding.
  static bool Hugs(const GlLine& edge, const Vertex& a, const Vertex& b) {
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    // Only a seg long beside the rounding: a short one may face anywhere.
    if (dx * dx + dy * dy < kHugLength * kHugLength || dx * edge.dx + dy * edge.dy <= 0) return false;
    // Nearly its direction too: a short seg near a short edge may be anything.
    const Int128 cross = Int128{dx} * edge.dy - Int128{dy} * edge.dx;
    if (cross * cross * 16 > Int128{dx * dx + dy * dy} * (Int128{edge.dx} * edge.dx + Int128{edge.dy} * edge.dy)) {
      return false;
    }
    const Int128 reach = Int128{kSnap} * kSnap * (Int128{edge.dx} * edge.dx + Int128{edge.dy} * edge.dy);
    for (const Vertex& v : {a, b}) {
      const Int128 f = (Int128{v.x} - edge.x) * edge.dy - (Int128{v.y} - edge.y) * edge.dx;
      if (f * f * 65536 * 65536 > reach) return false;
    }
    return true;
  }
};

// The 16.16 tree of a map with fractional vertices: lines in 1/65536 of a
// unit, exact through products of 256 bits where 128 do not hold them.
// Positions along a line are 32-bit offsets times 33-bit directions, in
// 128 bits; or in 64 where PlacesFitWords finds the map's span and lines
// short enough for every one of them (the same values, in half the room).
template <bool kInside, typename P = Int128>
struct FixedUnits {
  const BuildState& state;
  using Place = P;
  using Point = GlVertex;
  static constexpr int64_t kUnit = 65536;
  // A point gained on a miniseg from a loop across stays within the lines
  // of the loop's edges beside it: in a sliver narrower than the snap, one
  // beyond them would fold the loop back on itself.
  static constexpr bool kGainsStayInside = kInside;
  // The reach of the 16.16 tree's rounding, or, beside the whole-unit
  // rule for gained points, the whole-unit stage's.
  static constexpr int64_t kSnap = kInside ? kFixedSnap : kWholeSnap;

  const Point& PointAt(uint32_t v) const { return state.fixedVertices[v]; }
  GlVertex At(uint32_t v) const { return state.fixedVertices[v]; }
  bool SamePlace(uint32_t a, uint32_t b) const { return At(a) == At(b); }
  size_t VertexCount() const { return state.fixedVertices.size(); }
  GlLine LineOf(uint32_t from, uint32_t to) const {
    const GlVertex a = At(from), b = At(to);
    return GlLine{a.x, a.y, int64_t{b.x} - a.x, int64_t{b.y} - a.y};
  }
  // Post-order numbering: the root is the last node.
  int32_t Root() const { return static_cast<int32_t>(state.fixedNodes.size()) - 1; }
  size_t NodeCount() const { return state.fixedNodes.size(); }
  GlLine NodeLine(int32_t id) const {
    const FixedLine& l = state.fixedNodes[static_cast<size_t>(id)].line;
    return GlLine{l.x, l.y, l.dx, l.dy};
  }
  uint32_t Child(int32_t id, bool right) const {
    const FixedNode& n = state.fixedNodes[static_cast<size_t>(id)];
    return right ? n.rightChild : n.leftChild;
  }
  int32_t Link(int32_t id, bool right) const {
    const uint32_t c = Child(id, right);
    return (c & kSubsectorBit) ? kNoTag : static_cast<int32_t>(c);
  }

  static int Side(const GlLine& line, const ExactPoint& p) { return FixedSideOf(line, p); }
  static bool Same(const GlLine& a, const GlLine& b) { return FixedSameLine(a, b); }
  static GlVertex Round(const ExactPoint& p) { return FixedToFixed(p); }
  static Place Along(const GlLine& line, const GlVertex& p) {
    return Place{int64_t{p.x} - line.x} * line.dx + Place{int64_t{p.y} - line.y} * line.dy;
  }

  // WholeUnits::Hugs with every length in 16.16: the same test, the
  // squares of 66-bit products compared whole.
  static bool Hugs(const GlLine& edge, const GlVertex& a, const GlVertex& b) {
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    const Int128 length = Int128{dx} * dx + Int128{dy} * dy;
    constexpr Int128 kLeast = Int128{kHugLength * 65536} * (kHugLength * 65536);
    if (length < kLeast || Int128{dx} * edge.dx + Int128{dy} * edge.dy <= 0) return false;
    const Int128 cross = Int128{dx} * edge.dy - Int128{dy} * edge.dx;
    const Int128 edgeLength = Int128{edge.dx} * edge.dx + Int128{edge.dy} * edge.dy;
    if (FilteredSignOfDifference(cross * 4, cross * 4, length, edgeLength) > 0) return false;
    for (const GlVertex& v : {a, b}) {
      const Int128 f = Int128{int64_t{v.x} - edge.x} * edge.dy - Int128{int64_t{v.y} - edge.y} * edge.dx;
      if (FilteredSignOfDifference(f, f, Int128{kSnap} * kSnap, edgeLength) > 0) return false;
    }
    return true;
  }
};

// A seg on an edge of its leaf's loop, at its place along the edge (where
// its nearer end to the edge's start lies).
template <typename Place>
struct OnEdge {
  size_t edge;
  Place position;
  int64_t seg;
  auto operator<=>(const OnEdge&) const = default;
};

// A subtree on a walk's stack; its region lies on the walk's stack of
// edges, from `from`, the region of the subtree pushed last on top.
struct Pending {
  uint32_t child;
  int32_t link;
  size_t from;
  size_t size;
};

// What making one loop needs for a while, kept from leaf to leaf so that
// the threads making loops side by side seldom ask the heap for memory.
template <typename G>
struct LoopWork {
  std::vector<bool> usable;
  Polygon scratch;
  Polygon region;
  std::vector<Edge> edges;
  std::vector<Pending> stack;
  std::vector<int8_t> sides;
  std::vector<GlVertex> corners;
  std::vector<OnEdge<typename G::Place>> onEdge;
  std::vector<int64_t> off;
  std::vector<LoopPoint> points;
};

struct LeafLoop {
  std::vector<LoopPoint>& points;
  bool stray = false;
};

// The loop of one leaf: the region's edges, clockwise, each seg on the edge
// of its line. A seg that does not bound the region (a seg on a partition's
// line facing the other side, one that overlaps another on the same line)
// still runs in the loop, for an engine draws the walls of the GL segs: the
// loop runs along the edge past it, back along the seg and on again, a
// detour of no area. A seg on no edge of the region takes the place of a
// stretch of the loop whose ends lie within the rounding of its own, or is
// reached from the corner nearest its start, out and straight back. With no region left, the loop is
// the segs and the way back along them. True when the leaf holds a seg that
// does not bound its region.
template <typename G>
bool MakeLoop(const G& g, const SubSector& sub, Polygon& q, LoopWork<G>& work) {
  const BuildState& state = g.state;
  work.points.clear();
  LeafLoop loop{work.points};
  const auto first = static_cast<int64_t>(sub.firstSeg);
  const auto count = static_cast<int64_t>(sub.segCount);
  auto segAt = [&](int64_t i) -> const Seg& { return state.segsOut[static_cast<size_t>(i)]; };
  auto segLine = [&](int64_t i) { return g.LineOf(segAt(i).start, segAt(i).end); };
  std::vector<bool>& usable = work.usable;
  usable.assign(static_cast<size_t>(count), !q.empty());
  Polygon& scratch = work.scratch;
  for (int64_t i = 0; i < count && !q.empty(); ++i) {
    const GlLine line = segLine(first + i);
    if (line.dx == 0 && line.dy == 0) {
      usable[static_cast<size_t>(i)] = false;
      continue;
    }
    const auto& a = g.PointAt(segAt(first + i).start);
    const auto& b = g.PointAt(segAt(first + i).end);
    if (std::any_of(q.begin(), q.end(), [&](const Edge& e) { return G::Hugs(e.line, a, b); })) continue;
    const Cut made = Clip<G>(q, Edge{line, kNoTag, {}}, scratch);
    if (made == Cut::kEmpty) usable[static_cast<size_t>(i)] = false;
    if (made == Cut::kMade) std::swap(q, scratch);
  }
  const size_t n = q.size();
  std::vector<GlVertex>& corners = work.corners;
  corners.resize(n);
  for (size_t e = 0; e < n; ++e) corners[e] = G::Round(Corner(q, e));
  // The edge a seg lies on, running its way (forward) or against it; n for none.
  auto edgeOf = [&](int64_t i, bool forward) {
    const Seg& s = segAt(i);
    const uint32_t a = forward ? s.start : s.end;
    const uint32_t b = forward ? s.end : s.start;
    const GlLine line = g.LineOf(a, b);
    if (line.dx == 0 && line.dy == 0) return n;
    size_t e = 0;
    while (e < n && !G::Same(q[e].line, line)) ++e;
    for (size_t h = 0; h < n && e == n; ++h) {
      if (G::Hugs(q[h].line, g.PointAt(a), g.PointAt(b))) e = h;
    }
    if (e == n) return n;
    using Place = typename G::Place;
    const GlLine& l = q[e].line;
    const Place slack = Place{G::kSnap} * (std::llabs(l.dx) + std::llabs(l.dy));
    const Place from = G::Along(l, corners[(e + n - 1) % n]), to = G::Along(l, corners[e]);
    const Place lo = G::Along(l, g.At(a)), hi = G::Along(l, g.At(b));
    return lo >= from - slack && hi <= to + slack ? e : n;
  };
  auto& onEdge = work.onEdge;
  std::vector<int64_t>& off = work.off;
  onEdge.clear();
  off.clear();
  for (int64_t i = 0; i < count; ++i) {
    const int64_t seg = first + i;
    const bool forward = usable[static_cast<size_t>(i)];
    size_t e = forward ? edgeOf(seg, true) : n;
    bool along = e < n;
    if (!along) e = edgeOf(seg, false);
    if (e == n && !forward) {
      e = edgeOf(seg, true);
      along = e < n;
    }
    if (e == n) {
      off.push_back(seg);
      continue;
    }
    loop.stray = loop.stray || !along;
    const Seg& s = segAt(seg);
    onEdge.push_back({e, G::Along(q[e].line, g.At(along ? s.start : s.end)), seg});
  }
  std::sort(onEdge.begin(), onEdge.end());
  std::vector<LoopPoint>& w = loop.points;
  w.reserve(n + 2 * onEdge.size() + 4 * off.size());
  // Along each edge, from its start: to each seg's start, along the seg (a
  // seg facing back or starting behind the one before goes back a stretch),
  // on from its end.
  for (size_t e = 0, k = 0; e < n; ++e) {
    w.push_back(LoopPoint{corners[(e + n - 1) % n], kNoVertex, -1, q[e].node});
    for (; k < onEdge.size() && onEdge[k].edge == e; ++k) {
      const int64_t i = onEdge[k].seg;
      const Seg& s = segAt(i);
      w.push_back(LoopPoint{g.At(s.start), s.start, static_cast<int32_t>(i), kNoTag});
      w.push_back(LoopPoint{g.At(s.end), s.end, -1, q[e].node});
    }
  }
  // Points at one place become one; a corner next to a seg's end is that
  // end. Always the first point (from the loop's start) where a rule holds;
  // a change touches only its neighbours, so the search for the next one
  // goes back just past them (to the start where the loop's ends meet).
  for (size_t from = 0; w.size() > 1;) {
    size_t i = from;
    for (; i < w.size(); ++i) {
      const size_t next = (i + 1) % w.size(), prev = (i + w.size() - 1) % w.size();
      LoopPoint& p = w[i];
      if (p.at == w[next].at && p.seg < 0) {
        if (w[next].vertex == kNoVertex) w[next].vertex = p.vertex;
        break;
      }
      if (p.vertex != kNoVertex) continue;
      if (w[prev].vertex != kNoVertex && w[prev].seg < 0 && Near<G>(w[prev].at, p.at)) {
        w[prev].node = p.node;
        w[prev].seg = p.seg;
        break;
      }
      if (p.seg < 0 && w[next].vertex != kNoVertex && Near<G>(w[next].at, p.at)) break;
    }
    if (i == w.size()) break;
    from = i + 2 >= w.size() ? 0 : (i < 2 ? 0 : i - 2);
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // A region no wider than the rounding leaves a loop of no area.
  Int128 area = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const GlVertex& a = w[i].at;
    const GlVertex& b = w[(i + 1) % w.size()].at;
    area += Int128{a.x} * b.y - Int128{b.x} * a.y;
  }
  if (area == 0) {
    loop.stray = true;
    for (LoopPoint& p : w) p.node = kNoTag;
  }
  const bool anySeg = std::any_of(w.begin(), w.end(), [](const LoopPoint& p) { return p.seg >= 0; });
  if (!anySeg && off.empty()) {
    // No region at all: every seg and the way back along it, one after another.
    loop.stray = true;
    w.clear();
    for (int64_t i = 0; i < count; ++i) off.push_back(first + i);
  }
  // A seg on no edge: from the corner nearest its start, out along it and
  // back, each piece of the detour a miniseg of no partition. A seg of no
  // length is left out, unless the loop would hold no seg of a linedef
  // without it: an engine finds a subsector's sector through such a seg.
  bool needsSeg = std::none_of(w.begin(), w.end(), [](const LoopPoint& p) { return p.seg >= 0; });
  for (const int64_t i : off) {
    const Seg& s = segAt(i);
    needsSeg = needsSeg && g.SamePlace(s.start, s.end);
  }
  bool moved = false;
  for (const int64_t i : off) {
    const Seg& s = segAt(i);
    const GlVertex a = g.At(s.start), b = g.At(s.end);
    if (a == b && !needsSeg) continue;
    needsSeg = false;
    // Within the rounding of a stretch of the loop, it takes that stretch's place.
    bool placed = false;
    for (size_t k = 0; k < w.size() && !placed; ++k) {
      LoopPoint& from = w[k];
      LoopPoint& to = w[(k + 1) % w.size()];
      if (from.seg >= 0 || !Near<G>(from.at, a) || !Near<G>(to.at, b) || (from.vertex != kNoVertex && from.vertex != s.start) ||
          (to.vertex != kNoVertex && to.vertex != s.end)) {
        continue;
      }
      from = LoopPoint{a, s.start, static_cast<int32_t>(i), kNoTag};
      to.at = b;
      to.vertex = s.end;
      placed = true;
      moved = true;
    }
    if (placed) continue;
    loop.stray = true;
    size_t at = 0;
    Int128 best = -1;
    for (size_t k = 0; k < w.size(); ++k) {
      const Int128 dx = int64_t{w[k].at.x} - a.x, dy = int64_t{w[k].at.y} - a.y;
      if (best < 0 || dx * dx + dy * dy < best) {
        best = dx * dx + dy * dy;
        at = k;
      }
    }
    const LoopPoint resume = w.empty() ? LoopPoint{} : w[at];
    std::array<LoopPoint, 4> detour;
    size_t steps = 0;
    if (w.empty() || !(w[at].at == a)) {
      // Out from the corner to the seg, along it, back, and back to the corner.
      detour[steps++] = LoopPoint{a, s.start, static_cast<int32_t>(i), kNoTag};
      if (a != b) detour[steps++] = LoopPoint{b, s.end, -1, kNoTag};
      if (!w.empty()) {
        w[at].seg = -1;
        w[at].node = kNoTag;
        detour[steps++] = LoopPoint{a, s.start, -1, kNoTag};
        detour[steps++] = resume;
      }
    } else {
      // The corner is the seg's start: along the seg and back to it.
      w[at].seg = static_cast<int32_t>(i);
      w[at].node = kNoTag;
      if (w[at].vertex == kNoVertex) w[at].vertex = s.start;
      LoopPoint back = resume;
      if (back.vertex == kNoVertex) back.vertex = s.start;
      if (a != b) detour[steps++] = LoopPoint{b, s.end, -1, kNoTag};
      detour[steps++] = back;
    }
    const auto where = w.empty() ? w.end() : w.begin() + static_cast<std::ptrdiff_t>(at) + 1;
    w.insert(where, detour.begin(), detour.begin() + static_cast<std::ptrdiff_t>(steps));
  }
  // A seg that took a stretch's place may end where the corner beside it
  // stands: that corner's miniseg would have no length.
  for (size_t i = 0; moved && w.size() > 2 && i < w.size();) {
    LoopPoint& p = w[i];
    LoopPoint& next = w[(i + 1) % w.size()];
    if (p.seg >= 0 || !(p.at == next.at)) {
      ++i;
      continue;
    }
    if (next.vertex == kNoVertex) next.vertex = p.vertex;
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return loop.stray;
}

// The box round the map that the outer leaves' loops close on.
template <typename G>
Polygon MapBox(const G& g) {
  const SegBounds& e = g.state.extent;
  auto clamp = [](int32_t v) { return G::kUnit * std::clamp(v, -32768, 32767); };
  const int64_t x0 = clamp(e.minX - kMargin), x1 = clamp(e.maxX + kMargin);
  const int64_t y0 = clamp(e.minY - kMargin), y1 = clamp(e.maxY + kMargin);
  Polygon box{Edge{GlLine{x0, y1, 1, 0}, kNoTag, {}}, Edge{GlLine{x1, y1, 0, -1}, kNoTag, {}},
              Edge{GlLine{x1, y0, -1, 0}, kNoTag, {}}, Edge{GlLine{x0, y0, 0, 1}, kNoTag, {}}};
  for (size_t i = 0; i < box.size(); ++i) box[i].end = Meet(box[i].line, box[(i + 1) % box.size()].line);
  return box;
}

// A subtree still to be walked, with its region.
struct Subtree {
  uint32_t child;  // a child reference: a node, or a subsector with kSubsectorBit
  int32_t link;    // the node, when it is one
  Polygon region;
};

// A partition of no length (cut from a linedef of no length) has every
// point on its line, and an engine's side test sends every point to its
// right child: its left child has no region at all, where cutting by it
// would leave both children the whole region, one over the other.
bool HasNoDirection(const GlLine& line) { return line.dx == 0 && line.dy == 0; }

// The two halves of a node's region, right first.
template <typename G>
std::array<Subtree, 2> Halves(const G& g, int32_t id, const Polygon& region) {
  const GlLine line = g.NodeLine(id);
  const GlLine back{line.x, line.y, -line.dx, -line.dy};
  auto cut = [&](const GlLine& l) { return region.empty() ? Polygon{} : Clipped<G>(region, Edge{l, id, {}}); };
  return {Subtree{g.Child(id, true), g.Link(id, true), cut(line)},
          Subtree{g.Child(id, false), g.Link(id, false), HasNoDirection(line) ? Polygon{} : cut(back)}};
}

// Walks a subtree and makes the loop of each leaf below it, each leaf's
// region the box cut by the partitions above it.
// Where a leaf's loop went: a block of the points of the thread that made
// it, from `offset`.
struct LeafPlace {
  uint32_t thread = 0;
  uint32_t block = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
  bool stray = false;
};

// One thread's loops, leaf after leaf as its jobs met them, in blocks that
// never move: a loop that does not fit the last block starts a new one.
// The threads share one heap, where each allocation waits for the others':
// a thread asks it for a few blocks, never for a growth or a copy.
struct ThreadLoops {
  std::vector<std::vector<LoopPoint>> blocks;
  size_t blockSize = 0;  // points a new block has room for, at least

  // Appends `loop`; returns its block and offset there.
  std::pair<uint32_t, uint32_t> Add(const std::vector<LoopPoint>& loop) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < loop.size()) {
      blocks.emplace_back().reserve(std::max(blockSize, loop.size()));
    }
    std::vector<LoopPoint>& last = blocks.back();
    const auto at = static_cast<uint32_t>(last.size());
    last.insert(last.end(), loop.begin(), loop.end());
    return {static_cast<uint32_t>(blocks.size() - 1), at};
  }
};

// Walks a subtree and makes the loop of each leaf below it. Each node's
// region is cut once, by its partition, into its children's; the walk's
// buffers are the worker's, so that threads walking side by side seldom
// meet in the heap.
template <typename G>
void WalkSubtree(const G& g, Subtree top, uint32_t thread, ThreadLoops& out, std::vector<LeafPlace>& places,
                 LoopWork<G>& work) {
  const BuildState& state = g.state;
  std::vector<Edge>& edges = work.edges;
  std::vector<Pending>& stack = work.stack;
  Polygon& region = work.region;
  edges.assign(top.region.begin(), top.region.end());
  stack.assign(1, Pending{top.child, top.link, 0, edges.size()});
  while (!stack.empty()) {
    const Pending t = stack.back();
    stack.pop_back();
    if (t.child & kSubsectorBit) {
      region.assign(edges.begin() + static_cast<std::ptrdiff_t>(t.from),
                    edges.begin() + static_cast<std::ptrdiff_t>(t.from + t.size));
      edges.resize(t.from);
      const uint32_t leaf = t.child & ~kSubsectorBit;
      const bool stray = MakeLoop(g, state.subsectors[leaf], region, work);
      const auto [block, offset] = out.Add(work.points);
      places[leaf] = LeafPlace{thread, block, offset, static_cast<uint32_t>(work.points.size()), stray};
      continue;
    }
    // A node's region stays where it lies on the stack, its halves cut
    // above it (room made first, so that it does not move meanwhile); it
    // goes when the walk comes back below it.
    edges.resize(t.from + t.size);
    // Grown by doubling: a reserve of just the room needed would move the
    // stack again at nearly every level deeper.
    const size_t room = edges.size() + 2 * (t.size + 1);
    if (room > edges.capacity()) edges.reserve(std::max(room, 2 * edges.capacity()));
    const std::span<const Edge> here(edges.data() + t.from, t.size);
    const GlLine right = g.NodeLine(t.link);
    const GlLine left{right.x, right.y, -right.dx, -right.dy};
    // The corners' sides against the partition, once for both halves.
    work.sides.resize(t.size);
    SidesOf<G>(here, right, work.sides.data());
    // Right first, as Halves gives them; each half cut straight onto the stack.
    for (const auto& [line, sign, child, link] :
         {std::tuple{right, 1, g.Child(t.link, true), g.Link(t.link, true)},
          std::tuple{left, -1, g.Child(t.link, false), g.Link(t.link, false)}}) {
      const size_t from = edges.size();
      const bool none = t.size == 0 || (sign < 0 && HasNoDirection(right));
      if (!none && ClipBySides(here, Edge{line, t.link, {}}, work.sides.data(), sign, edges) == Cut::kNone) {
        for (size_t i = 0; i < t.size; ++i) edges.push_back(here[i]);
      }
      stack.push_back(Pending{child, link, from, edges.size() - from});
    }
  }
}

// The leaves' loops where the threads made them: leaf k's in at[k],
// counts[k] points, so that they are read in place rather than gathered
// first.
struct Loops {
  std::vector<ThreadLoops> threads;
  std::vector<const LoopPoint*> at;
  std::vector<uint32_t> counts;
  size_t points = 0;
};

// Every leaf's loop, by subsector, and how many leaves are stray.
template <typename G>
uint32_t MakeLoops(const G& g, Loops& loops) {
  const BuildState& state = g.state;
  std::vector<LeafPlace> places(state.subsectors.size());
  // The tree's top is cut into subtrees, one job each, until there are
  // enough to keep every thread busy.
  const unsigned threads = std::max(1u, SearchThreads(state));
  std::vector<Subtree> jobs{Subtree{0, g.Root(), MapBox(g)}};
  for (size_t grown = 1; grown != 0 && jobs.size() < size_t{threads} * 16;) {
    grown = 0;
    std::vector<Subtree> next;
    for (Subtree& t : jobs) {
      if (t.child & kSubsectorBit) {
        next.push_back(std::move(t));
        continue;
      }
      for (Subtree& half : Halves(g, t.link, t.region)) next.push_back(std::move(half));
      ++grown;
    }
    jobs = std::move(next);
  }
  // Which thread takes which job varies from run to run; the loops are
  // found through `places` only, so it never shows.
  std::vector<ThreadLoops> made(threads);
  // The loops hold fewer than two points a seg and one a leaf: a block is
  // a thread's share of that, of 1,024 to 16,384 points (320 KB).
  const size_t share = (2 * state.segsOut.size() + state.subsectors.size()) / threads;
  for (ThreadLoops& t : made) t.blockSize = std::clamp<size_t>(share, 1024, 16384);
  std::atomic<uint32_t> nextThread{0};
  std::atomic<size_t> nextJob{0};
  auto work = [&] {
    const uint32_t thread = nextThread.fetch_add(1);
    // The pool runs at most `threads` copies; one more would leave its jobs to the others.
    if (thread >= made.size()) return;
    ThreadLoops& out = made[thread];
    LoopWork<G> scratch;
    for (size_t j = nextJob.fetch_add(1); j < jobs.size(); j = nextJob.fetch_add(1)) {
      WalkSubtree(g, std::move(jobs[j]), thread, out, places, scratch);
    }
  };
  // A small map's loops take less than waking the workers would.
  if (threads <= 1 || state.subsectors.size() < 1024) {
    work();
  } else {
    WorkerPool::Shared().Run(threads - 1, work);
  }
  loops.threads = std::move(made);
  loops.at.resize(places.size());
  loops.counts.resize(places.size());
  uint32_t stray = 0;
  for (size_t k = 0; k < places.size(); ++k) {
    const LeafPlace& p = places[k];
    loops.at[k] = loops.threads[p.thread].blocks[p.block].data() + p.offset;
    loops.counts[k] = p.count;
    loops.points += p.count;
    stray += p.stray ? 1 : 0;
  }
  return stray;
}

// A miniseg on a partition's line is cut wherever a loop on the other side
// has a point on that stretch, so that the two sides' minisegs pair up.
template <typename Place>
struct LinePoint {
  Place along;
  GlVertex at;
  bool operator<(const LinePoint& o) const {
    if (along != o.along) return along < o.along;
    return std::pair(at.x, at.y) < std::pair(o.at.x, o.at.y);
  }
};

// True when `m` lies within about the rounding of a cut point from the line
// through a and b: a point further off, though on the partition's line by
// the rules' rounding, would fold the loop back on itself.
bool OnStretch(const GlVertex& a, const GlVertex& b, const GlVertex& m) {
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  const Int128 cross = Int128{dx} * (int64_t{m.y} - a.y) - Int128{dy} * (int64_t{m.x} - a.x);
  const Int128 reach = Int128{3 * 65536 / 4} * std::max(std::llabs(dx), std::llabs(dy));
  return (cross < 0 ? -cross : cross) <= reach;
}

// True when `m` lies outside the line from a to b (on its left, the loop's
// outside) by more than 1/1024 of a unit.
[[maybe_unused]] bool Beyond(const GlVertex& a, const GlVertex& b, const GlVertex& m) {
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  const Int128 cross = Int128{dx} * (int64_t{m.y} - a.y) - Int128{dy} * (int64_t{m.x} - a.x);
  return cross > 0 && FilteredSignOfDifference(cross, cross, Int128{64 * 64}, Int128{dx} * dx + Int128{dy} * dy) > 0;
}

// Below this many items in all, waking the workers costs more than it saves.
constexpr size_t kWorthSharing = 16384;

// True when `count` bodies in chunks of `chunk`, working through `items`
// in all, are worth running side by side.
bool WorthSharing(const BuildState& state, size_t count, size_t chunk, size_t items) {
  return SearchThreads(state) > 1 && count > chunk && items >= kWorthSharing;
}

// Runs body(k) for k in [0, count), side by side in chunks where it pays:
// `items`, what the bodies work through in all, is enough.
template <typename Body>
void SideBySide(const BuildState& state, size_t count, size_t chunk, size_t items, Body&& body) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next.fetch_add(chunk); k < count; k = next.fetch_add(chunk)) {
      for (size_t c = k; c < std::min(count, k + chunk); ++c) body(c);
    }
  };
  if (WorthSharing(state, count, chunk, items)) {
    WorkerPool::Shared().Run(SearchThreads(state) - 1, work);
  } else {
    work();
  }
}

// Sizes `v` to `n` items (value-initialised, as resize does) after its new
// room has been touched side by side: the system clears a fresh page where
// it is first touched, which costs far more than writing the items, and
// would otherwise all fall to this thread.
template <typename T>
void ResizeTouchedSideBySide(const BuildState& state, std::vector<T>& v, size_t n) {
  constexpr size_t kPiece = size_t{1} << 16;  // bytes a body touches
  const size_t pieces = n > v.size() ? ((n - v.size()) * sizeof(T) + kPiece - 1) / kPiece : 0;
  // On one thread the pages would only be touched twice.
  if (n > v.capacity() && WorthSharing(state, pieces, 4, n)) {
    v.reserve(n);
    auto* room = reinterpret_cast<unsigned char*>(v.data());
    const size_t from = v.size() * sizeof(T), to = n * sizeof(T);
    SideBySide(state, pieces, 4, n, [&](size_t k) {
      const size_t at = from + k * kPiece;
      std::fill(room + at, room + std::min(to, at + kPiece), static_cast<unsigned char>(0));
    });
  }
  v.resize(n);
}

// Above this many buckets a count per chunk and bucket would outgrow the
// items themselves (and be summed by one thread): the chunks share one
// count per bucket instead.
constexpr size_t kManyBuckets = 16384;

// ScatterInBuckets for many buckets made side by side: the chunks count and
// place into each bucket through one shared counter, so a bucket's items
// come in no set order.
template <typename Item, typename Make>
std::vector<uint32_t> ScatterInManyBuckets(const BuildState& state, size_t chunks, size_t buckets,
                                           std::vector<Item>& out, Make&& make) {
  std::vector<std::atomic<uint32_t>> at(buckets);
  SideBySide(state, chunks, 1, kWorthSharing, [&](size_t c) {
    make(c, [&](size_t bucket, const Item&) { at[bucket].fetch_add(1, std::memory_order_relaxed); });
  });
  std::vector<uint32_t> start(buckets + 1, 0);
  for (size_t b = 0; b < buckets; ++b) {
    start[b + 1] = start[b] + at[b].load(std::memory_order_relaxed);
    at[b].store(start[b], std::memory_order_relaxed);
  }
  ResizeTouchedSideBySide(state, out, start[buckets]);
  SideBySide(state, chunks, 1, kWorthSharing, [&](size_t c) {
    make(c, [&](size_t bucket, const Item& item) { out[at[bucket].fetch_add(1, std::memory_order_relaxed)] = item; });
  });
  return start;
}

// Items made chunk by chunk side by side, laid out bucket after bucket in
// `out`; returns where each bucket starts. make(chunk, emit) must emit the
// same items both times it runs: once to count each bucket, once to place
// them. Within a bucket the items come in the order they were made, unless
// the buckets are many and the chunks are made side by side: then in no set
// order, so a caller sorts each bucket by a key that tells all its items apart
// (or that leaves equal items' order without effect).
template <typename Item, typename Make>
std::vector<uint32_t> ScatterInBuckets(const BuildState& state, size_t chunks, size_t buckets, std::vector<Item>& out,
                                       Make&& make) {
  const bool shared = WorthSharing(state, chunks, 1, kWorthSharing);
  if (shared && buckets >= kManyBuckets) return ScatterInManyBuckets(state, chunks, buckets, out, make);
  // One thread goes through the chunks in turn with one row of counts.
  const size_t rows = shared ? chunks : 1;
  auto row = [&](size_t c) { return shared ? c : 0; };
  std::vector<uint32_t> at(rows * buckets, 0);
  SideBySide(state, chunks, 1, kWorthSharing, [&](size_t c) {
    uint32_t* count = at.data() + row(c) * buckets;
    make(c, [&](size_t bucket, const Item&) { ++count[bucket]; });
  });
  // Where each chunk's part of each bucket starts, worked out row by row:
  // a bucket's column is far apart in memory when the buckets are many.
  std::vector<uint32_t> start(buckets + 1, 0);
  for (size_t c = 0; c < rows; ++c) {
    const uint32_t* count = at.data() + c * buckets;
    for (size_t b = 0; b < buckets; ++b) start[b + 1] += count[b];
  }
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  for (size_t c = 0; c < rows; ++c) {
    uint32_t* count = at.data() + c * buckets;
    for (size_t b = 0; b < buckets; ++b) {
      const uint32_t here = count[b];
      count[b] = next[b];
      next[b] += here;
    }
  }
  const uint32_t total = start[buckets];
  ResizeTouchedSideBySide(state, out, total);
  SideBySide(state, chunks, 1, kWorthSharing, [&](size_t c) {
    uint32_t* place = at.data() + row(c) * buckets;
    make(c, [&](size_t bucket, const Item& item) { out[place[bucket]++] = item; });
  });
  return start;
}

// Chunks of about `size` items each, at most 16 a thread.
size_t ChunksFor(const BuildState& state, size_t count, size_t size) {
  const size_t most = size_t{std::max(1u, SearchThreads(state))} * 16;
  return std::max<size_t>(1, std::min(most, (count + size - 1) / size));
}

// Chunks of `count` loops for ScatterInBuckets into `buckets`. Into many,
// the chunks share one count a bucket, so they may be small and many: a
// thread the system takes off its CPU for a while then holds up only its
// own small chunk, which the others would otherwise wait for. Into few,
// each chunk has a row of counts: one chunk a thread, of at least `least`.
size_t LoopChunks(const BuildState& state, size_t count, size_t buckets, size_t least) {
  if (buckets >= kManyBuckets) return ChunksFor(state, count, 256);
  return std::min<size_t>(std::max(1u, SearchThreads(state)), std::max<size_t>(1, count / least));
}

// The loops with those points added, one after another in subsector order,
// into `points` and `counts`.
template <typename G>
void SplitAlongPartitions(const G& g, const Loops& in, std::vector<LoopPoint>& points,
                          std::vector<uint32_t>& counts) {
  const BuildState& state = g.state;
  using Mark = LinePoint<typename G::Place>;
  auto lineOf = [&](int32_t node) { return g.NodeLine(node); };
  const size_t loops = in.counts.size(), nodes = g.NodeCount();
  // Calls body(p, q) for each miniseg on a partition's line of loop k.
  auto forMinisegs = [&](size_t k, auto&& body) {
    const LoopPoint* loop = in.at[k];
    const size_t c = in.counts[k];
    for (size_t i = 0; i < c; ++i) {
      const LoopPoint& p = loop[i];
      if (p.seg < 0 && p.node != kNoTag) {
        // The points beside the miniseg, only where the rules read them.
        if constexpr (G::kGainsStayInside) {
          body(p, loop[(i + 1) % c], loop[(i + c - 1) % c].at, loop[(i + 2) % c].at);
        } else {
          body(p, loop[(i + 1) % c], p.at, p.at);
        }
      }
    }
  };
  // The ends of the minisegs on each partition's line, by node (made side
  // by side), then along it.
  std::vector<Mark> marks;
  const size_t chunks = LoopChunks(state, loops, nodes, 1024), per = (loops + chunks - 1) / chunks;
  const std::vector<uint32_t> nodeStart =
      ScatterInBuckets(state, chunks, nodes, marks, [&](size_t chunk, auto&& emit) {
        for (size_t k = chunk * per; k < std::min(loops, (chunk + 1) * per); ++k) {
          forMinisegs(k, [&](const LoopPoint& p, const LoopPoint& q, const GlVertex&, const GlVertex&) {
            const GlLine l = lineOf(p.node);
            emit(static_cast<size_t>(p.node), Mark{G::Along(l, p.at), p.at});
            emit(static_cast<size_t>(p.node), Mark{G::Along(l, q.at), q.at});
          });
        }
      });
  // One point per place along a line.
  std::vector<uint32_t> nodeEnd(nodes);
  SideBySide(state, nodes, 256, marks.size(), [&](size_t k) {
    const auto from = marks.begin() + nodeStart[k], to = marks.begin() + nodeStart[k + 1];
    std::sort(from, to);
    const auto last = std::unique(from, to, [](const Mark& a, const Mark& b) { return a.along == b.along; });
    nodeEnd[k] = static_cast<uint32_t>(last - marks.begin());
  });
  // Each miniseg gains the points of its line strictly inside it, in its
  // direction: counted first, loop by loop side by side, then written
  // straight to their places.
  // `before` and `after`: the loop's points before p and after q.
  auto gained = [&](const LoopPoint& p, const LoopPoint& q, const GlVertex& before, const GlVertex& after, auto&& add) {
    const GlLine l = lineOf(p.node);
    const typename G::Place a = G::Along(l, p.at), b = G::Along(l, q.at);
    const auto first = marks.begin() + nodeStart[static_cast<size_t>(p.node)];
    const auto last = marks.begin() + nodeEnd[static_cast<size_t>(p.node)];
    auto lo = std::upper_bound(first, last, Mark{std::min(a, b), GlVertex{INT32_MAX, INT32_MAX}});
    auto hi = std::lower_bound(first, last, Mark{std::max(a, b), GlVertex{INT32_MIN, INT32_MIN}});
    auto take = [&](const Mark& m) {
      if (m.at == p.at || m.at == q.at || !OnStretch(p.at, q.at, m.at)) return;
      if constexpr (G::kGainsStayInside) {
        if (Beyond(before, p.at, m.at) || Beyond(q.at, after, m.at)) return;
      }
      add(m.at);
    };
    if (a < b) {
      for (auto m = lo; m < hi; ++m) take(*m);
    } else {
      for (auto m = hi; m > lo; --m) take(*(m - 1));
    }
  };
  std::vector<uint32_t> grown(loops);
  SideBySide(state, loops, 256, in.points, [&](size_t k) {
    uint32_t more = 0;
    forMinisegs(k, [&](const LoopPoint& p, const LoopPoint& q, const GlVertex& before, const GlVertex& after) {
      gained(p, q, before, after, [&](const GlVertex&) { ++more; });
    });
    grown[k] = in.counts[k] + more;
  });
  std::vector<size_t> outStart(loops + 1, 0);
  for (size_t k = 0; k < loops; ++k) outStart[k + 1] = outStart[k] + grown[k];
  ResizeTouchedSideBySide(state, points, outStart[loops]);
  SideBySide(state, loops, 256, in.points, [&](size_t k) {
    LoopPoint* at = points.data() + outStart[k];
    const LoopPoint* loop = in.at[k];
    const size_t c = in.counts[k];
    for (size_t i = 0; i < c; ++i) {
      const LoopPoint& p = loop[i];
      *at++ = p;
      if (p.seg >= 0 || p.node == kNoTag) continue;
      auto add = [&](const GlVertex& m) { *at++ = LoopPoint{m, kNoVertex, -1, p.node}; };
      if constexpr (G::kGainsStayInside) {
        gained(p, loop[(i + 1) % c], loop[(i + c - 1) % c].at, loop[(i + 2) % c].at, add);
      } else {
        gained(p, loop[(i + 1) % c], p.at, p.at, add);
      }
    }
  });
  counts = std::move(grown);
}

// A loop point's place packed into one word that orders as (x, y), so that
// sorting compares whole words.
uint64_t PlaceOf(const GlVertex& v) {
  return (uint64_t{static_cast<uint32_t>(v.x) ^ 0x80000000u} << 32) | (static_cast<uint32_t>(v.y) ^ 0x80000000u);
}

// Items bucketed by their place's x in steps of 16 units (the word's top
// 12 bits), so that each bucket is sorted, and worked through, on its own:
// items at one place always share a bucket.
constexpr size_t kPlaceBuckets = 0x1000;
constexpr int kPlaceShift = 52;

// Vertex numbers: the build's own where a point is one, else one new
// vertex per place, numbered in the order the loops first meet them.
template <typename G>
void NumberVertices(const G& g, const std::vector<LoopPoint>& points, GlNodes& gl) {
  const BuildState& state = g.state;
  const size_t n = points.size();
  struct AtPlace {
    uint64_t place;
    uint32_t point;
    bool operator<(const AtPlace& o) const { return place != o.place ? place < o.place : point < o.point; }
  };
  std::vector<AtPlace> corners;
  const size_t chunks = ChunksFor(state, n, 8192), per = (n + chunks - 1) / chunks;
  const std::vector<uint32_t> bucket =
      ScatterInBuckets(state, chunks, kPlaceBuckets, corners, [&](size_t c, auto&& emit) {
        for (size_t i = c * per; i < std::min(n, (c + 1) * per); ++i) {
          if (points[i].vertex != kNoVertex) continue;
          const uint64_t place = PlaceOf(points[i].at);
          emit(place >> kPlaceShift, AtPlace{place, static_cast<uint32_t>(i)});
        }
      });
  // Each corner first learns the first point at its place ...
  SideBySide(state, kPlaceBuckets, 32, corners.size(), [&](size_t k) {
    const auto begin = corners.begin() + bucket[k], end = corners.begin() + bucket[k + 1];
    std::sort(begin, end);
    for (auto c = begin; c < end; ++c) {
      gl.segs[c->point].start = (c == begin || c[-1].place != c->place) ? c->point : gl.segs[c[-1].point].start;
    }
  });
  // ... then, in the loops' order, a first point takes the next number: a
  // chunk's first points are counted, so that each chunk knows the numbers
  // it gives, side by side ...
  std::vector<uint32_t> firsts(chunks + 1, 0), minisegs(chunks, 0);
  SideBySide(state, chunks, 1, n, [&](size_t c) {
    uint32_t first = 0, mini = 0;
    for (size_t i = c * per; i < std::min(n, (c + 1) * per); ++i) {
      first += points[i].vertex == kNoVertex && gl.segs[i].start == i ? 1 : 0;
      mini += points[i].seg < 0 ? 1 : 0;
    }
    firsts[c + 1] = first;
    minisegs[c] = mini;
  });
  for (size_t c = 0; c < chunks; ++c) {
    firsts[c + 1] += firsts[c];
    gl.minisegs += minisegs[c];
  }
  gl.added.resize(firsts[chunks]);
  const auto firstAdded = static_cast<uint32_t>(g.VertexCount());
  SideBySide(state, chunks, 1, n, [&](size_t c) {
    uint32_t next = firsts[c];
    for (size_t i = c * per; i < std::min(n, (c + 1) * per); ++i) {
      const LoopPoint& p = points[i];
      GlSeg& g = gl.segs[i];
      if (p.vertex != kNoVertex) {
        g.start = p.vertex;
      } else if (g.start == i) {
        g.start = firstAdded + next;
        gl.added[next++] = p.at;
      }
      if (p.seg >= 0) {
        const Seg& s = state.segsOut[static_cast<size_t>(p.seg)];
        g.linedef = s.linedef;
        g.side = static_cast<uint8_t>(s.side);
      }
    }
  });
  // ... and every later point at a place its first's.
  SideBySide(state, kPlaceBuckets, 32, corners.size(), [&](size_t k) {
    const auto begin = corners.begin() + bucket[k], end = corners.begin() + bucket[k + 1];
    for (auto c = begin, first = begin; c < end; ++c) {
      if (c->place != first->place) first = c;
      if (c != first) gl.segs[c->point].start = gl.segs[first->point].start;
    }
  });
}

// Per vertex number (the build's vertices, then the added ones), the rank
// of its place among all places: equal places, equal ranks, in the order
// of the places. Returns the number of places.
template <typename G>
uint32_t RankPlaces(const G& g, const GlNodes& gl, std::vector<uint32_t>& rank) {
  const BuildState& state = g.state;
  struct AtPlace {
    uint64_t place;
    uint32_t vertex;
    bool operator<(const AtPlace& o) const { return place < o.place; }
  };
  const size_t own = g.VertexCount(), n = own + gl.added.size();
  auto placeOf = [&](size_t v) { return PlaceOf(v < own ? g.At(static_cast<uint32_t>(v)) : gl.added[v - own]); };
  std::vector<AtPlace> sorted;
  const size_t chunks = ChunksFor(state, n, 8192), per = (n + chunks - 1) / chunks;
  const std::vector<uint32_t> bucket =
      ScatterInBuckets(state, chunks, kPlaceBuckets, sorted, [&](size_t c, auto&& emit) {
        for (size_t v = c * per; v < std::min(n, (c + 1) * per); ++v) {
          const uint64_t place = placeOf(v);
          emit(place >> kPlaceShift, AtPlace{place, static_cast<uint32_t>(v)});
        }
      });
  // Each bucket sorted and its places counted, side by side; then each
  // bucket's ranks follow those of the buckets before it.
  std::vector<uint32_t> first(kPlaceBuckets + 1, 0);
  SideBySide(state, kPlaceBuckets, 32, sorted.size(), [&](size_t k) {
    const auto begin = sorted.begin() + bucket[k], end = sorted.begin() + bucket[k + 1];
    std::sort(begin, end);
    uint32_t places = 0;
    for (auto v = begin; v < end; ++v) places += (v == begin || v[-1].place != v->place) ? 1 : 0;
    first[k + 1] = places;
  });
  for (size_t k = 0; k < kPlaceBuckets; ++k) first[k + 1] += first[k];
  rank.resize(n);
  SideBySide(state, kPlaceBuckets, 32, sorted.size(), [&](size_t k) {
    const auto begin = sorted.begin() + bucket[k], end = sorted.begin() + bucket[k + 1];
    uint32_t places = first[k];
    for (auto v = begin; v < end; ++v) {
      if (v != begin && v[-1].place != v->place) ++places;
      rank[v->vertex] = places;
    }
  });
  return first[kPlaceBuckets];
}

// Partners: a miniseg and the miniseg running back over the same two
// points; a seg and the seg of its linedef's other side over the same two.
// Segs are sorted by the stretch they run over, either way, as the ranks
// of its two places, each carrying what the pairing asks of it.
template <typename G>
void PairPartners(const G& g, GlNodes& gl) {
  const BuildState& state = g.state;
  struct Stretch {
    uint32_t from, to;  // its two places' ranks, the smaller first
    uint32_t seg;
    uint32_t loop : 31;    // subsectors number below 2^31, as segs do
    uint32_t forward : 1;  // it starts at `from`
    uint32_t linedef;
    bool operator<(const Stretch& o) const {
      if (from != o.from) return from < o.from;
      if (to != o.to) return to < o.to;
      return seg < o.seg;
    }
    bool Same(const Stretch& o) const { return from == o.from && to == o.to; }
  };
  std::vector<uint32_t> rank;
  const uint32_t places = RankPlaces(g, gl, rank);
  const size_t loops = gl.segCounts.size();
  std::vector<uint32_t> loopStart(loops + 1, 0);
  for (size_t k = 0; k < loops; ++k) loopStart[k + 1] = loopStart[k] + gl.segCounts[k];
  // One bucket per place, by the rank of the stretch's first: a bucket
  // holds the few stretches from one place.
  std::vector<Stretch> order;
  const size_t chunks = LoopChunks(state, loops, places, 2048), per = (loops + chunks - 1) / chunks;
  const std::vector<uint32_t> bucket =
      ScatterInBuckets(state, chunks, places, order, [&](size_t chunk, auto&& emit) {
        for (size_t k = chunk * per; k < std::min(loops, (chunk + 1) * per); ++k) {
          const size_t begin = loopStart[k], c = loopStart[k + 1] - begin;
          for (size_t i = 0; i < c; ++i) {
            const size_t at = begin + i;
            const uint32_t a = rank[gl.segs[at].start], b = rank[gl.segs[begin + (i + 1) % c].start];
            const GlSeg& g = gl.segs[at];
            const Stretch key{std::min(a, b), std::max(a, b), static_cast<uint32_t>(at), static_cast<uint32_t>(k),
                              a <= b ? 1u : 0u, g.linedef};
            emit(key.from, key);
          }
        }
      });
  std::vector<uint32_t>().swap(rank);
  SideBySide(state, places, 1024, order.size(), [&](size_t k) {
    const auto begin = order.begin() + bucket[k], end = order.begin() + bucket[k + 1];
    if (end - begin < 2) return;
    std::sort(begin, end);
    for (auto from = begin; from < end;) {
      auto to = from + 1;
      while (to < end && to->Same(*from)) ++to;
      for (auto x = from; x < to; ++x) {
        if (gl.segs[x->seg].partner != kNoPartner) continue;
        for (auto y = x + 1; y < to; ++y) {
          // Running the other way over the stretch; a detour's way out and
          // back, in one loop, are no partners.
          if (gl.segs[y->seg].partner != kNoPartner || (x->forward == y->forward && x->from != x->to) ||
              x->loop == y->loop) {
            continue;
          }
          const bool mini = x->linedef == kMiniseg;
          if (mini != (y->linedef == kMiniseg)) continue;
          if (!mini && (x->linedef != y->linedef || gl.segs[x->seg].side == gl.segs[y->seg].side)) continue;
          gl.segs[x->seg].partner = y->seg;
          gl.segs[y->seg].partner = x->seg;
          break;
        }
      }
      from = to;
    }
  });
}

template <typename G>
void BuildLoops(const G& g, GlNodes& gl) {
  gl = GlNodes{};
  std::vector<uint32_t> counts;
  std::vector<LoopPoint> points;
  {
    // The jobs' loops are split where they lie and given back once split.
    Loops loops;
    gl.strayLeaves = MakeLoops(g, loops);
    SplitAlongPartitions(g, loops, points, counts);
  }
  ResizeTouchedSideBySide(g.state, gl.segs, points.size());
  NumberVertices(g, points, gl);
  gl.segCounts = std::move(counts);
  std::vector<LoopPoint>().swap(points);
  PairPartners(g, gl);
  gl.built = true;
}

// True when every position along a line the 16.16 stage takes fits 64
// bits, with its slack. Every point it places (a vertex, a corner of a
// region within the map's box, rounded) and every line's start lies in the
// span of the box and the vertices, so |Along| <= W |dx| + H |dy|; the
// lines are the partitions, the segs (directions within W and H) and the
// box's edges.
bool PlacesFitWords(const BuildState& state) {
  const FixedUnits<true> g{state};
  const Polygon box = MapBox(g);
  int64_t x0 = box[0].line.x, x1 = box[0].line.x, y0 = box[0].line.y, y1 = box[0].line.y;
  auto cover = [&](int64_t x, int64_t y) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  };
  for (const Edge& e : box) cover(e.line.x, e.line.y);
  for (const GlVertex& v : state.fixedVertices) cover(v.x, v.y);
  for (size_t k = 0; k < g.NodeCount(); ++k) {
    const GlLine l = g.NodeLine(static_cast<int32_t>(k));
    cover(l.x, l.y);
  }
  const Int128 w = Int128{x1} - x0, h = Int128{y1} - y0;
  auto fits = [&](Int128 dx, Int128 dy) {
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    return w * dx + h * dy + Int128{kWholeSnap} * (dx + dy) < Int128{1} << 62;
  };
  if (!fits(w, h)) return false;
  for (size_t k = 0; k < g.NodeCount(); ++k) {
    const GlLine l = g.NodeLine(static_cast<int32_t>(k));
    if (!fits(l.dx, l.dy)) return false;
  }
  return true;
}

template <bool kInside>
void BuildFixedLoops(const BuildState& state, GlNodes& gl) {
  if (PlacesFitWords(state)) {
    BuildLoops(FixedUnits<kInside, int64_t>{state}, gl);
  } else {
    BuildLoops(FixedUnits<kInside>{state}, gl);
  }
}

}  // namespace

void BuildGlSubsectors(BuildState& state, GainedPoints fixedGains) {
  // The loops are made into a GlNodes of their own: the stage reads the
  // rest of the state only.
  GlNodes gl;
  if (state.Fractional() && fixedGains == GainedPoints::kWithinNeighbours) {
    BuildFixedLoops<true>(state, gl);
  } else if (state.Fractional()) {
    BuildFixedLoops<false>(state, gl);
  } else {
    BuildLoops(WholeUnits{state}, gl);
  }
  state.gl = std::move(gl);
  CheckGlLoops(state);
}

}  // namespace tarven
