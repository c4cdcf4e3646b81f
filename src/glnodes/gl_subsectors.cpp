#include "glnodes/gl_subsectors.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "glnodes/exact_lines.h"

namespace tarven {

namespace {

constexpr int32_t kNoTag = -1;
constexpr uint32_t kNoVertex = 0xFFFFFFFF;
// How far a seg's end may lie from the corner it stands for: a cut point is
// rounded to whole units and a seg that ends within a unit of a partition
// is not cut by it.
constexpr int64_t kSnap = 3 * 65536 / 2;
// The room left round the map's extent: the outer leaves' loops close there.
constexpr int32_t kMargin = 8;
constexpr int64_t kHugLength = 8;

struct Edge {
  GlLine line;
  int32_t node = kNoTag;  // the partition it lies on (a node's number in the build), if any
};

// Convex and clockwise; vertex i is where edge i meets edge i + 1. Empty
// when it has no area.
using Polygon = std::vector<Edge>;

ExactPoint Corner(const Polygon& p, size_t i) { return Meet(p[i].line, p[(i + 1) % p.size()].line); }

// `p` less what lies outside `cut`; the new edge goes where the old ones leave it.
Polygon Clip(const Polygon& p, const Edge& cut) {
  const size_t n = p.size();
  std::vector<int> side(n);
  bool in = false, out = false;
  for (size_t i = 0; i < n; ++i) {
    side[i] = SideOf(cut.line, Corner(p, i));
    in = in || side[i] > 0;
    out = out || side[i] < 0;
  }
  if (!out) return p;
  if (!in) return {};
  // Edge i runs from corner i - 1 to corner i; it stays while either end is inside.
  auto kept = [&](size_t i) { return side[(i + n - 1) % n] > 0 || side[i] > 0; };
  // The edge that leaves the inside; the cut follows it.
  size_t last = 0;
  while (!(side[(last + n - 1) % n] > 0 && side[last] <= 0)) ++last;
  Polygon q;
  q.reserve(n + 1);
  for (size_t step = 1; step <= n; ++step) {
    const size_t i = (last + step) % n;
    if (kept(i)) q.push_back(p[i]);
  }
  q.push_back(cut);
  return q;
}

// Each leaf's region: the box round the map cut by the partitions above it.
std::vector<Polygon> LeafRegions(const BuildState& state) {
  const SegBounds& e = state.extent;
  auto clamp = [](int32_t v) { return std::clamp(v, -32768, 32767); };
  const int64_t x0 = clamp(e.minX - kMargin), x1 = clamp(e.maxX + kMargin);
  const int64_t y0 = clamp(e.minY - kMargin), y1 = clamp(e.maxY + kMargin);
  const Polygon box{Edge{GlLine{x0, y1, 1, 0}}, Edge{GlLine{x1, y1, 0, -1}}, Edge{GlLine{x1, y0, -1, 0}},
                    Edge{GlLine{x0, y0, 0, 1}}};
  std::vector<Polygon> regions(state.subsectors.size());
  std::vector<std::pair<int32_t, Polygon>> stack{{state.root, box}};
  while (!stack.empty()) {
    auto [id, region] = std::move(stack.back());
    stack.pop_back();
    const Node& node = state.nodes[static_cast<size_t>(id)];
    const NodeRecord& r = node.record;
    const GlLine line{r.x, r.y, r.dx, r.dy};
    const GlLine back{r.x, r.y, -int64_t{r.dx}, -int64_t{r.dy}};
    for (const auto& [cut, child, link] : {std::tuple{line, r.rightChild, node.rightLink},
                                            std::tuple{back, r.leftChild, node.leftLink}}) {
      Polygon part = region.empty() ? Polygon{} : Clip(region, Edge{cut, id});
      if (child & kSubsectorBit) {
        regions[child & ~kSubsectorBit] = std::move(part);
      } else {
        stack.emplace_back(link, std::move(part));
      }
    }
  }
  return regions;
}

// A point of a loop and what runs from it to the next: a seg of the leaf
// or a miniseg (on a partition's line, or not).
struct LoopPoint {
  GlVertex at;
  uint32_t vertex = kNoVertex;  // the build's vertex there, if it is one
  int64_t seg = -1;             // index into segsOut: the seg starting here
  int32_t node = kNoTag;        // a miniseg's partition
};

GlVertex Fixed(const Vertex& v) { return GlVertex{int32_t{v.x} * 65536, int32_t{v.y} * 65536}; }

bool Near(const GlVertex& a, const GlVertex& b) {
  return std::llabs(int64_t{a.x} - b.x) <= kSnap && std::llabs(int64_t{a.y} - b.y) <= kSnap;
}

// Where `p` lies along `line`, in the line's own scale.
int64_t Along(const GlLine& line, const GlVertex& p) {
  return (int64_t{p.x} - line.x * 65536) * line.dx + (int64_t{p.y} - line.y * 65536) * line.dy;
}

// True when the seg from a to b runs along `edge`, each end within the
// rounding of it: a piece of a cut seg on a partition cut from the same
// linedef. Cutting the region by the seg's own line there would only leave
// slivers no wider than the rounding.
bool Hugs(const GlLine& edge, const Vertex& a, const Vertex& b) {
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

struct LeafLoop {
  std::vector<LoopPoint> points;
  bool stray = false;
};

// The loop of one leaf. Segs that do not bound the region (a seg on a
// partition's line facing the other side, a seg lying outside) are left out;
// when none bounds it, the loop is the first seg and the way back.
LeafLoop MakeLoop(const BuildState& state, const SubSector& sub, Polygon q) {
  LeafLoop loop;
  const auto first = static_cast<int64_t>(sub.firstSeg);
  const auto count = static_cast<int64_t>(sub.segCount);
  auto segLine = [&](int64_t i) {
    const Seg& s = state.segsOut[static_cast<size_t>(i)];
    const Vertex& a = state.vertices[s.start];
    const Vertex& b = state.vertices[s.end];
    return GlLine{a.x, a.y, int64_t{b.x} - a.x, int64_t{b.y} - a.y};
  };
  std::vector<bool> usable(static_cast<size_t>(count), !q.empty());
  for (int64_t i = 0; i < count && !q.empty(); ++i) {
    const GlLine line = segLine(first + i);
    if (line.dx == 0 && line.dy == 0) {
      usable[static_cast<size_t>(i)] = false;
      continue;
    }
    const Seg& s = state.segsOut[static_cast<size_t>(first + i)];
    const Vertex& a = state.vertices[s.start];
    const Vertex& b = state.vertices[s.end];
    if (std::any_of(q.begin(), q.end(), [&](const Edge& e) { return Hugs(e.line, a, b); })) continue;
    Polygon cut = Clip(q, Edge{line});
    if (cut.empty()) {
      usable[static_cast<size_t>(i)] = false;
    } else {
      q = std::move(cut);
    }
  }
  // Each usable seg onto the edge of its line, if it lies within it.
  const size_t n = q.size();
  std::vector<GlVertex> corners(n);
  for (size_t e = 0; e < n; ++e) corners[e] = ToFixed(Corner(q, e));
  std::vector<std::vector<std::pair<int64_t, int64_t>>> onEdge(n);  // (position, seg)
  for (int64_t i = 0; i < count; ++i) {
    if (!usable[static_cast<size_t>(i)]) continue;
    const GlLine line = segLine(first + i);
    const Seg& s = state.segsOut[static_cast<size_t>(first + i)];
    size_t e = 0;
    while (e < n && !SameLine(q[e].line, line)) ++e;
    for (size_t h = 0; h < n && e == n; ++h) {
      if (Hugs(q[h].line, state.vertices[s.start], state.vertices[s.end])) e = h;
    }
    bool fits = e < n;
    if (fits) {
      const GlLine& l = q[e].line;
      const int64_t slack = kSnap * (std::llabs(l.dx) + std::llabs(l.dy));
      const int64_t from = Along(l, corners[(e + n - 1) % n]), to = Along(l, corners[e]);
      const int64_t a = Along(l, Fixed(state.vertices[s.start])), b = Along(l, Fixed(state.vertices[s.end]));
      fits = a >= from - slack && b <= to + slack;
      if (fits) onEdge[e].emplace_back(a, first + i);
    }
    usable[static_cast<size_t>(i)] = fits;
  }
  for (auto& segs : onEdge) std::sort(segs.begin(), segs.end());
  // Overlapping segs on one line cannot both run round the loop.
  for (auto& segs : onEdge) {
    for (size_t k = 1; k < segs.size(); ++k) {
      const Seg& prev = state.segsOut[static_cast<size_t>(segs[k - 1].second)];
      const GlLine& l = q[static_cast<size_t>(&segs - onEdge.data())].line;
      if (segs[k].first < Along(l, Fixed(state.vertices[prev.end]))) {
        usable[static_cast<size_t>(segs[k].second - first)] = false;
        segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(k--));
      }
    }
  }
  loop.stray = std::find(usable.begin(), usable.end(), false) != usable.end();
  std::vector<LoopPoint>& w = loop.points;
  for (size_t e = 0; e < n; ++e) {
    w.push_back(LoopPoint{corners[(e + n - 1) % n], kNoVertex, -1, q[e].node});
    for (const auto& [pos, i] : onEdge[e]) {
      const Seg& s = state.segsOut[static_cast<size_t>(i)];
      w.push_back(LoopPoint{Fixed(state.vertices[s.start]), s.start, i, kNoTag});
      w.push_back(LoopPoint{Fixed(state.vertices[s.end]), s.end, -1, q[e].node});
    }
  }
  // Points at one place become one; a corner next to a seg's end is that end.
  bool changed = true;
  while (changed && w.size() > 1) {
    changed = false;
    for (size_t i = 0; i < w.size() && w.size() > 1; ++i) {
      const size_t next = (i + 1) % w.size(), prev = (i + w.size() - 1) % w.size();
      LoopPoint& p = w[i];
      if (p.at == w[next].at && p.seg < 0) {
        if (w[next].vertex == kNoVertex) w[next].vertex = p.vertex;
        w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        break;
      }
      if (p.vertex != kNoVertex) continue;
      if (w[prev].vertex != kNoVertex && w[prev].seg < 0 && Near(w[prev].at, p.at)) {
        w[prev].node = p.node;
        w[prev].seg = p.seg;
        w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        break;
      }
      if (p.seg < 0 && w[next].vertex != kNoVertex && Near(w[next].at, p.at)) {
        w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        break;
      }
    }
  }
  const bool anySeg = std::any_of(w.begin(), w.end(), [](const LoopPoint& p) { return p.seg >= 0; });
  // A region no wider than the rounding leaves a loop of no area: its segs
  // and the way back.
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
  if (!anySeg) {
    loop.stray = true;
    const Seg& s = state.segsOut[static_cast<size_t>(first)];
    w = {LoopPoint{Fixed(state.vertices[s.start]), s.start, first, kNoTag},
         LoopPoint{Fixed(state.vertices[s.end]), s.end, -1, kNoTag}};
  }
  return loop;
}

// A miniseg on a partition's line is cut wherever a loop on the other side
// has a point on that stretch, so that the two sides' minisegs pair up.
struct LinePoint {
  int32_t node;
  int64_t along;
  GlVertex at;
  bool operator<(const LinePoint& o) const {
    if (node != o.node) return node < o.node;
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

void SplitAlongPartitions(const BuildState& state, std::vector<LoopPoint>& points, std::vector<uint32_t>& counts) {
  auto lineOf = [&](int32_t node) {
    const NodeRecord& r = state.nodes[static_cast<size_t>(node)].record;
    return GlLine{r.x, r.y, r.dx, r.dy};
  };
  std::vector<LinePoint> marks;
  size_t begin = 0;
  for (uint32_t c : counts) {
    for (size_t k = 0; k < c; ++k) {
      const LoopPoint& p = points[begin + k];
      if (p.seg >= 0 || p.node == kNoTag) continue;
      const LoopPoint& q = points[begin + (k + 1) % c];
      const GlLine l = lineOf(p.node);
      marks.push_back(LinePoint{p.node, Along(l, p.at), p.at});
      marks.push_back(LinePoint{p.node, Along(l, q.at), q.at});
    }
    begin += c;
  }
  std::sort(marks.begin(), marks.end());
  // One point per place along a line.
  marks.erase(std::unique(marks.begin(), marks.end(),
                          [](const LinePoint& a, const LinePoint& b) { return a.node == b.node && a.along == b.along; }),
              marks.end());
  std::vector<LoopPoint> out;
  out.reserve(points.size() + marks.size());
  begin = 0;
  for (uint32_t& count : counts) {
    const uint32_t c = count;
    const size_t start = out.size();
    for (size_t k = 0; k < c; ++k) {
      const LoopPoint& p = points[begin + k];
      out.push_back(p);
      if (p.seg >= 0 || p.node == kNoTag) continue;
      const LoopPoint& q = points[begin + (k + 1) % c];
      const GlLine l = lineOf(p.node);
      const int64_t a = Along(l, p.at), b = Along(l, q.at);
      auto lo = std::upper_bound(marks.begin(), marks.end(), LinePoint{p.node, std::min(a, b), GlVertex{INT32_MAX, INT32_MAX}});
      auto hi = std::lower_bound(marks.begin(), marks.end(), LinePoint{p.node, std::max(a, b), GlVertex{INT32_MIN, INT32_MIN}});
      if (lo >= hi) continue;
      std::vector<LinePoint> inside(lo, hi);
      if (a > b) std::reverse(inside.begin(), inside.end());
      for (const LinePoint& m : inside) {
        if (m.at == p.at || m.at == q.at || !OnStretch(p.at, q.at, m.at)) continue;
        out.push_back(LoopPoint{m.at, kNoVertex, -1, p.node});
      }
    }
    count = static_cast<uint32_t>(out.size() - start);
    begin += c;
  }
  points = std::move(out);
}

uint64_t Key(const GlVertex& a, const GlVertex& b) {
  // Mixed into 64 bits for the table; equality is checked on the points.
  uint64_t h = static_cast<uint32_t>(a.x);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(a.y);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(b.x);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(b.y);
  return h;
}

}  // namespace

void BuildGlSubsectors(BuildState& state) {
  GlNodes& gl = state.gl;
  gl = GlNodes{};
  const std::vector<Polygon> regions = LeafRegions(state);
  std::vector<LoopPoint> points;
  std::vector<uint32_t> counts;
  counts.reserve(state.subsectors.size());
  for (size_t k = 0; k < state.subsectors.size(); ++k) {
    LeafLoop loop = MakeLoop(state, state.subsectors[k], regions[k]);
    gl.strayLeaves += loop.stray ? 1 : 0;
    counts.push_back(static_cast<uint32_t>(loop.points.size()));
    points.insert(points.end(), loop.points.begin(), loop.points.end());
  }
  SplitAlongPartitions(state, points, counts);

  // Vertex numbers: the build's own where a point is one, else one new
  // vertex per place.
  const auto firstAdded = static_cast<uint32_t>(state.vertices.size());
  std::unordered_map<uint64_t, std::vector<uint32_t>> placed;
  auto number = [&](const LoopPoint& p) {
    if (p.vertex != kNoVertex) return p.vertex;
    std::vector<uint32_t>& bucket = placed[Key(p.at, p.at)];
    for (uint32_t v : bucket) {
      if (gl.added[v - firstAdded] == p.at) return v;
    }
    gl.added.push_back(p.at);
    bucket.push_back(static_cast<uint32_t>(firstAdded + gl.added.size() - 1));
    return bucket.back();
  };
  gl.segs.resize(points.size());
  std::vector<GlVertex> ends(points.size());
  size_t begin = 0;
  for (uint32_t c : counts) {
    for (size_t k = 0; k < c; ++k) {
      const LoopPoint& p = points[begin + k];
      GlSeg& g = gl.segs[begin + k];
      g.start = number(p);
      ends[begin + k] = points[begin + (k + 1) % c].at;
      if (p.seg >= 0) {
        const Seg& s = state.segsOut[static_cast<size_t>(p.seg)];
        g.linedef = s.linedef;
        g.side = static_cast<uint8_t>(s.side);
      } else {
        ++gl.minisegs;
      }
    }
    begin += c;
  }
  gl.segCounts = std::move(counts);

  // Partners: a miniseg and the miniseg running back over the same two
  // points; a seg and the seg of its linedef's other side over the same two.
  std::unordered_map<uint64_t, std::vector<uint32_t>> byEnds;
  byEnds.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) byEnds[Key(points[i].at, ends[i])].push_back(static_cast<uint32_t>(i));
  for (size_t i = 0; i < points.size(); ++i) {
    GlSeg& g = gl.segs[i];
    if (g.partner != kNoPartner) continue;
    const auto found = byEnds.find(Key(ends[i], points[i].at));
    if (found == byEnds.end()) continue;
    for (uint32_t j : found->second) {
      GlSeg& h = gl.segs[j];
      if (j == i || h.partner != kNoPartner || !(points[j].at == ends[i]) || !(ends[j] == points[i].at)) continue;
      const bool mini = g.linedef == kMiniseg;
      if (mini != (h.linedef == kMiniseg)) continue;
      if (!mini && (g.linedef != h.linedef || g.side == h.side)) continue;
      g.partner = j;
      h.partner = static_cast<uint32_t>(i);
      break;
    }
  }
  gl.built = true;
}

}  // namespace tarven
