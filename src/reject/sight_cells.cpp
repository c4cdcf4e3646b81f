#include "reject/sight_cells.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace tarven {

namespace {

// Cells are computed in IEEE double arithmetic (no contraction), the same
// bytes on every platform. Every rounding is covered by widening towards
// "can see": portals are found and kept a little longer than the overlap
// of the cells' edges (kPortalPad map units at each end), and a cell keeps
// kWallMargin units (in x and in y) behind each of its walls, which also
// covers the walls the leaf test let bend by a unit.
constexpr double kPortalPad = 1.0 / 64;
constexpr double kWallMargin = 2.0;
constexpr double kOwnerLength = 1.0 / 16;  // a linedef inside a cell by less touches only its corner
constexpr double kOwnerReach = 1.0 / 128;  // how far off a linedef its sides are sampled
constexpr double kEdgeSlack = 1e-6;
// Open stretches of a partition line no longer than this are a point (the
// rounding of a shared corner is far smaller).
constexpr double kMeetAtAPoint = 1e-9;
constexpr double kBoxMargin = 64.0;
// Cells make one region when their hull's area passes theirs by no more
// than this share (the rounding of their corners).
constexpr double kConvexSlack = 1e-9;
// A region holds at most this many cells, so that testing a join costs
// little however open the map is.
constexpr size_t kRegionCells = 256;

constexpr int32_t kBoxEdge = -1;
constexpr int32_t kWallEdge = -2;

__extension__ typedef __int128 Int128;

// The tree the cells are read from, in 16.16 whichever tree the build
// made: the whole-unit tree's lines and vertices scaled by 65536, or the
// 16.16 tree's as they are. Side tests are exact in integers; the doubles
// the cells are worked out in are these values times 1/65536, exactly.
struct TreeNode {
  FixedLine line;
  uint32_t rightChild = 0;
  uint32_t leftChild = 0;
};

struct TreeView {
  std::vector<TreeNode> nodes;      // as numbered for output, the root last
  std::vector<GlVertex> vertices;   // the build's, whose numbers the linedefs use
};

constexpr double kFixedUnit = 1.0 / 65536;

SightPoint ToPoint(GlVertex v) { return {v.x * kFixedUnit, v.y * kFixedUnit}; }

// Positive on the right of the line, zero on it; exact (66-bit products).
Int128 SideOf(const FixedLine& n, GlVertex v) {
  return Int128{int64_t{v.x} - n.x} * n.dy - Int128{int64_t{v.y} - n.y} * n.dx;
}

TreeView WholeUnitTree(const BuildState& state) {
  TreeView view;
  view.nodes.reserve(state.nodesOut.size());
  for (const NodeRecord& n : state.nodesOut) {
    view.nodes.push_back({FixedLine{int32_t{n.x} * 65536, int32_t{n.y} * 65536, int64_t{n.dx} * 65536,
                                    int64_t{n.dy} * 65536},
                          n.rightChild, n.leftChild});
  }
  view.vertices.reserve(state.vertices.size());
  for (const Vertex& v : state.vertices) view.vertices.push_back({int32_t{v.x} * 65536, int32_t{v.y} * 65536});
  return view;
}

TreeView FixedUnitTree(const BuildState& state) {
  TreeView view;
  view.nodes.reserve(state.fixedNodes.size());
  for (const FixedNode& n : state.fixedNodes) view.nodes.push_back({n.line, n.rightChild, n.leftChild});
  view.vertices = state.fixedVertices;
  return view;
}

// A convex polygon; edge k runs from vertex k to vertex k + 1 and has tag k:
// node * 2 + side (0 right, 1 left) for an edge on a partition line.
struct Polygon {
  std::vector<SightPoint> v;
  std::vector<int32_t> tag;
};

// Keeps the part where a * x + b * y + c >= 0; new edges get `newTag`.
Polygon Clip(const Polygon& p, double a, double b, double c, int32_t newTag) {
  Polygon out;
  const size_t n = p.v.size();
  if (n < 3) return out;
  std::vector<double> f(n);
  for (size_t i = 0; i < n; ++i) f[i] = a * p.v[i].x + b * p.v[i].y + c;
  auto emit = [&](SightPoint q, int32_t t) {
    if (!out.v.empty() && out.v.back().x == q.x && out.v.back().y == q.y) {
      out.tag.back() = t;
      return;
    }
    out.v.push_back(q);
    out.tag.push_back(t);
  };
  for (size_t i = 0; i < n; ++i) {
    const size_t j = i + 1 == n ? 0 : i + 1;
    const bool inI = f[i] >= 0, inJ = f[j] >= 0;
    if (inI) emit(p.v[i], p.tag[i]);
    if (inI != inJ) {
      const double r = f[i] / (f[i] - f[j]);
      const SightPoint x{p.v[i].x + (p.v[j].x - p.v[i].x) * r, p.v[i].y + (p.v[j].y - p.v[i].y) * r};
      emit(x, inI ? newTag : p.tag[i]);
    }
  }
  if (out.v.size() >= 2 && out.v.front().x == out.v.back().x && out.v.front().y == out.v.back().y) {
    out.v.pop_back();
    out.tag.pop_back();
  }
  if (out.v.size() < 3) return {};
  return out;
}

// A piece of a cell's edge on a node's partition line, as a stretch of it.
struct EdgeStretch {
  uint32_t cell;
  double t0, t1;
};

struct NodeLine {
  double x, y, dx, dy, length;
  double Along(SightPoint p) const { return ((p.x - x) * dx + (p.y - y) * dy) / length; }
  SightPoint At(double t) const { return {x + dx * t / length, y + dy * t / length}; }
};

class CellBuilder {
 public:
  CellBuilder(const BuildState& state, const TreeView& tree)
      : state_(state),
        nodes_(tree.nodes),
        points_(tree.vertices),
        cells_(state.subsectors.size()),
        stretches_(nodes_.size() * 2),
        walls_(nodes_.size()) {}

  SightCells Build() {
    Polygon box = BoundingBox();
    std::vector<uint32_t> path;
    Walk(static_cast<uint32_t>(nodes_.size() - 1), std::move(box), path);
    SightCells out;
    out.cellCount = static_cast<uint32_t>(cells_.size());
    out.nodeLines.reserve(nodes_.size());
    for (const TreeNode& n : nodes_) out.nodeLines.push_back(n.line);
    MakePortals(out);
    MakeOwners(out);
    MakeRegions(out);
    return out;
  }

 private:
  const BuildState& state_;
  const std::vector<TreeNode>& nodes_;
  const std::vector<GlVertex>& points_;
  std::vector<Polygon> cells_;
  std::vector<std::vector<EdgeStretch>> stretches_;  // per node and side
  std::vector<std::vector<uint16_t>> walls_;         // blocking linedefs on a node's line
  // Per leaf, the pieces of its region the clips behind its segs removed,
  // and whether each holds ground (a linedef runs through it, or it lies
  // inside a sector).
  std::vector<std::vector<Polygon>> removed_ = std::vector<std::vector<Polygon>>(state_.subsectors.size());
  std::vector<std::vector<uint8_t>> ground_ = std::vector<std::vector<uint8_t>>(state_.subsectors.size());

  SightPoint Point(uint32_t vertex) const { return ToPoint(points_[vertex]); }

  NodeLine Line(uint32_t node) const {
    const FixedLine& n = nodes_[node].line;
    const double dx = double(n.dx) * kFixedUnit, dy = double(n.dy) * kFixedUnit;
    return {n.x * kFixedUnit, n.y * kFixedUnit, dx, dy, std::sqrt(dx * dx + dy * dy)};
  }

  Polygon BoundingBox() const {
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    for (const GlVertex& v : points_) {
      if (first) {
        minX = maxX = v.x;
        minY = maxY = v.y;
        first = false;
      }
      minX = std::min<int32_t>(minX, v.x);
      maxX = std::max<int32_t>(maxX, v.x);
      minY = std::min<int32_t>(minY, v.y);
      maxY = std::max<int32_t>(maxY, v.y);
    }
    const double x0 = minX * kFixedUnit - kBoxMargin, x1 = maxX * kFixedUnit + kBoxMargin;
    const double y0 = minY * kFixedUnit - kBoxMargin, y1 = maxY * kFixedUnit + kBoxMargin;
    // Clockwise, as rooms are walked: the inside is on each edge's right.
    return Polygon{{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}, {kBoxEdge, kBoxEdge, kBoxEdge, kBoxEdge}};
  }

  void Walk(uint32_t node, Polygon region, std::vector<uint32_t>& path) {
    const TreeNode& n = nodes_[node];
    // Right of the line: (x - nx) * dy - (y - ny) * dx > 0.
    const NodeLine l = Line(node);
    const double a = l.dy, b = -l.dx, c = l.y * l.dx - l.x * l.dy;
    const int along = SideOnAncestorLine(node, path);
    path.push_back(node);
    Polygon right, left;
    if (along == 0) {
      right = Clip(region, a, b, c, static_cast<int32_t>(node * 2));
      left = Clip(region, -a, -b, -c, static_cast<int32_t>(node * 2 + 1));
    } else {
      // The region lies wholly on one side: a clip would only carve
      // slivers of rounding off its edge on the line, and give that edge
      // this node's tag, which the cells across (tagged by the ancestor)
      // would not meet.
      (along > 0 ? right : left) = std::move(region);
    }
    region = {};
    Child(n.rightChild, std::move(right), path);
    Child(n.leftChild, std::move(left), path);
    path.pop_back();
  }

  // The side of the node's line the region reaching it lies on (1 right,
  // -1 left) when an ancestor's partition runs along the same line, as the
  // tree splits again on a line for the segs that lie on it; 0 otherwise.
  // Exact: integer coordinates.
  int SideOnAncestorLine(uint32_t node, const std::vector<uint32_t>& path) const {
    const FixedLine& l = nodes_[node].line;
    // A line of no length (a seg of a linedef with both ends alike) has no sides.
    if (l.dx == 0 && l.dy == 0) return 0;
    for (size_t i = 0; i < path.size(); ++i) {
      const FixedLine& p = nodes_[path[i]].line;
      if ((p.dx == 0 && p.dy == 0) || Int128{p.dx} * l.dy - Int128{p.dy} * l.dx != 0 || SideOf(p, GlVertex{l.x, l.y}) != 0) continue;
      const uint32_t next = i + 1 < path.size() ? path[i + 1] : node;
      const bool rightOfAncestor = nodes_[path[i]].rightChild == next;
      const bool sameWay = Int128{p.dx} * l.dx + Int128{p.dy} * l.dy > 0;
      return rightOfAncestor == sameWay ? 1 : -1;
    }
    return 0;
  }

  void Child(uint32_t child, Polygon region, std::vector<uint32_t>& path) {
    if (child & kSubsectorBit) {
      Leaf(child & ~kSubsectorBit, std::move(region), path);
    } else {
      Walk(child, std::move(region), path);
    }
  }

  void Leaf(uint32_t leaf, Polygon region, const std::vector<uint32_t>& path) {
    const SubSector& ss = state_.subsectors[leaf];
    for (uint32_t k = 0; k < ss.segCount; ++k) {
      const Seg& seg = state_.segsOut[ss.firstSeg + k];
      const LineDef& line = state_.linedefs[seg.linedef];
      const SightPoint s = Point(line.start), e = Point(line.end);
      if (BlocksSight(line)) RecordCollinearWall(seg.linedef, points_[line.start], points_[line.end], path);
      const double dx = double(e.x) - s.x, dy = double(e.y) - s.y;
      // The side of the seg faces its sector: keep that side and the margin
      // behind it. What lies behind is the void, or the sector beyond a
      // two-sided line, which the leaves on that side hold.
      const double sign = seg.side == 0 ? 1.0 : -1.0;
      const double a = sign * dy, b = -sign * dx, c = sign * (double(s.y) * dx - double(s.x) * dy);
      const double margin = kWallMargin * (std::abs(dx) + std::abs(dy));
      // A two-sided seg the tree bound to the far side of a partition it lies
      // on faces out of the cell: the cell is the other sector's ground, and
      // stays whole. Behind a blocking seg is the void either way.
      bool facesIn = BlocksSight(line);
      for (const SightPoint& v : region.v) facesIn = facesIn || a * v.x + b * v.y + c > margin;
      if (facesIn) {
        Polygon behind = Clip(region, -a, -b, -(c + margin), kWallEdge);
        if (!behind.v.empty()) removed_[leaf].push_back(std::move(behind));
        region = Clip(region, a, b, c + margin, kWallEdge);
      }
    }
    for (size_t k = 0; k < region.v.size(); ++k) {
      const int32_t tag = region.tag[k];
      if (tag < 0) continue;
      const NodeLine line = Line(static_cast<uint32_t>(tag / 2));
      const SightPoint p = region.v[k], q = region.v[k + 1 == region.v.size() ? 0 : k + 1];
      double t0 = line.Along(p), t1 = line.Along(q);
      if (t0 > t1) std::swap(t0, t1);
      stretches_[static_cast<size_t>(tag)].push_back({leaf, t0, t1});
    }
    cells_[leaf] = std::move(region);
  }

  // A blocking linedef that lies on an ancestor's partition line closes
  // that stretch of it (exact: integer coordinates).
  void RecordCollinearWall(uint16_t linedef, GlVertex s, GlVertex e, const std::vector<uint32_t>& path) {
    for (uint32_t node : path) {
      const FixedLine& n = nodes_[node].line;
      if (SideOf(n, s) == 0 && SideOf(n, e) == 0) walls_[node].push_back(linedef);
    }
  }

  // The point t map units along the node's line, moved on along it
  // (`outward` -1 back, 1 on) to a point of the exact walk's grid past t
  // and past the rounding of this step: on the line exactly, never short
  // of t (t's own rounding is what the portal's padding covers).
  GridPoint OnGrid(uint32_t node, const NodeLine& line, double t, int outward) const {
    const FixedLine& n = nodes_[node].line;
    const int64_t g = std::gcd(n.dx < 0 ? -n.dx : n.dx, n.dy < 0 ? -n.dy : n.dy);
    if (g == 0) {
      // No direction to move along: the line has no sides, so no real line of sight
      // crosses it; the rounded point serves.
      const SightPoint p = line.At(t);
      return {std::llround(p.x / kGridUnit), std::llround(p.y / kGridUnit)};
    }
    const double kStep = 16777216.0;  // grid steps of the primitive direction per 16.16 unit
    const double k = t / line.length * double(g) * kStep;
    const double slack = 1 + std::abs(k) * 0x1p-40;
    const double rounded = outward < 0 ? std::floor(k - slack) : std::ceil(k + slack);
    const int64_t steps = static_cast<int64_t>(rounded);
    return {int64_t{n.x} * 16777216 + steps * (n.dx / g), int64_t{n.y} * 16777216 + steps * (n.dy / g)};
  }

  void MakePortals(SightCells& out) {
    std::vector<std::vector<PortalLink>> perCell(cells_.size());
    for (uint32_t node = 0; node < nodes_.size(); ++node) {
      auto& right = stretches_[node * 2];
      auto& left = stretches_[node * 2 + 1];
      if (right.empty() || left.empty()) continue;
      const NodeLine line = Line(node);
      auto byStart = [](const EdgeStretch& p, const EdgeStretch& q) { return p.t0 < q.t0; };
      std::sort(right.begin(), right.end(), byStart);
      std::sort(left.begin(), left.end(), byStart);
      std::vector<std::pair<double, double>> closed;
      auto& walls = walls_[node];
      std::sort(walls.begin(), walls.end());
      walls.erase(std::unique(walls.begin(), walls.end()), walls.end());
      for (uint16_t w : walls) {
        const LineDef& l = state_.linedefs[w];
        double t0 = line.Along(Point(l.start));
        double t1 = line.Along(Point(l.end));
        if (t0 > t1) std::swap(t0, t1);
        if (t1 - t0 > 2 * kPortalPad) closed.emplace_back(t0 + kPortalPad, t1 - kPortalPad);
      }
      std::sort(closed.begin(), closed.end());
      for (const EdgeStretch& r : right) {
        for (const EdgeStretch& l : left) {
          if (l.t0 > r.t1 + kPortalPad) break;
          const double lo = std::max(r.t0, l.t0) - kPortalPad, hi = std::min(r.t1, l.t1) + kPortalPad;
          if (lo > hi) continue;
          // The open pieces between the walls on the line.
          double from = lo;
          auto add = [&](double t0, double t1) {
            // A piece that is only the widening is a point where two cells
            // or two walls meet: only the lines through that point pass it,
            // and they touch the ends of what stands round it, which an
            // engine's sight check takes as crossing them. Any line beside
            // the point crosses a cell that meets both along a stretch.
            if (t1 - t0 <= 2 * kPortalPad + kMeetAtAPoint) return;
            const uint32_t id = static_cast<uint32_t>(out.portals.size());
            out.portals.push_back({line.At(t0), line.At(t1), {r.cell, l.cell}, {r.cell, l.cell},
                                   OnGrid(node, line, t0, -1), OnGrid(node, line, t1, 1)});
            perCell[r.cell].push_back({id, l.cell});
            perCell[l.cell].push_back({id, r.cell});
          };
          for (const auto& [w0, w1] : closed) {
            if (w1 <= from || w0 >= hi) continue;
            add(from, w0);
            from = std::max(from, w1);
          }
          if (from < hi) add(from, hi);
        }
      }
    }
    out.linkStart.assign(cells_.size() + 1, 0);
    for (size_t c = 0; c < cells_.size(); ++c) {
      out.linkStart[c + 1] = out.linkStart[c] + static_cast<uint32_t>(perCell[c].size());
      out.links.insert(out.links.end(), perCell[c].begin(), perCell[c].end());
    }
  }

  static bool Inside(const Polygon& cell, SightPoint q) {
    const size_t n = cell.v.size();
    for (size_t k = 0; k < n; ++k) {
      const SightPoint p = cell.v[k], r = cell.v[k + 1 == n ? 0 : k + 1];
      const double ex = r.x - p.x, ey = r.y - p.y, el = std::sqrt(ex * ex + ey * ey);
      if (el == 0) continue;
      if (((q.x - p.x) * ey - (q.y - p.y) * ex) / el < kOwnerReach) return false;
    }
    return true;
  }

  // The sectors on the sides of a linedef whose area reaches into the cell:
  // both for a linedef through the cell, the inner one for a linedef along
  // its edge, none for one that only touches a corner. Sampled just off the
  // linedef at points along the part of it inside the cell.
  void AddFacingSides(std::vector<uint16_t>& owners, const Polygon& cell, const LineDef& line, SightPoint s,
                      SightPoint e) const {
    const size_t n = cell.v.size();
    if (n < 3) return;
    double lo = 0, hi = 1;
    const double dx = double(e.x) - s.x, dy = double(e.y) - s.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) return;
    for (size_t k = 0; k < n && lo <= hi; ++k) {
      const SightPoint p = cell.v[k], q = cell.v[k + 1 == n ? 0 : k + 1];
      // Inside is on the right of each edge; a linedef along an edge is in
      // whatever the rounding of the edge.
      const double ex = q.x - p.x, ey = q.y - p.y, el = std::sqrt(ex * ex + ey * ey);
      if (el == 0) continue;
      const double f0 = ((s.x - p.x) * ey - (s.y - p.y) * ex) / el + kEdgeSlack;
      const double f1 = ((e.x - p.x) * ey - (e.y - p.y) * ex) / el + kEdgeSlack;
      if (f0 < 0 && f1 < 0) return;
      if (f0 < 0) lo = std::max(lo, f0 / (f0 - f1));
      if (f1 < 0) hi = std::min(hi, f0 / (f0 - f1));
    }
    if ((hi - lo) * length <= kOwnerLength) return;
    // Unit normal to the right of the linedef.
    const double nx = dy / length, ny = -dx / length;
    bool right = false, left = false;
    for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      const double t = lo + (hi - lo) * f;
      const SightPoint m{s.x + dx * t, s.y + dy * t};
      right = right || Inside(cell, {m.x + nx * kOwnerReach * 2, m.y + ny * kOwnerReach * 2});
      left = left || Inside(cell, {m.x - nx * kOwnerReach * 2, m.y - ny * kOwnerReach * 2});
    }
    for (auto [side, facing] : {std::pair{line.right, right}, std::pair{line.left, left}}) {
      if (!facing || side == kNoSidedef || side >= state_.sidedefs.size()) continue;
      const uint16_t sector = state_.sidedefs[side].sector;
      if (sector < state_.sectorCount) owners.push_back(sector);
    }
  }

  static double Cross(SightPoint o, SightPoint a, SightPoint b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  }

  static double Area(const std::vector<SightPoint>& v) {
    double twice = 0;
    for (size_t k = 0; k < v.size(); ++k) {
      const SightPoint p = v[k], q = v[k + 1 == v.size() ? 0 : k + 1];
      twice += p.x * q.y - q.x * p.y;
    }
    return std::abs(twice) / 2;
  }

  // The convex hull of `points`, counter-clockwise (monotone chain).
  static std::vector<SightPoint> Hull(std::vector<SightPoint> points) {
    std::sort(points.begin(), points.end(),
              [](SightPoint a, SightPoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (points.size() < 3) return points;
    std::vector<SightPoint> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      while (k >= 2 && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
      hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
      while (k >= t && Cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
      hull[k++] = points[i - 1];
    }
    hull.resize(k - 1);
    return hull;
  }

  // Whether `cells` make one convex region with no wall inside: their hull
  // holds no more than they do, and every blocking wall of theirs lies
  // along an edge of the hull (within the margin the cells keep).
  bool Convex(const std::vector<uint32_t>& cells, double area) const {
    std::vector<SightPoint> points;
    for (uint32_t c : cells) points.insert(points.end(), cells_[c].v.begin(), cells_[c].v.end());
    const std::vector<SightPoint> hull = Hull(std::move(points));
    if (hull.size() < 3 || Area(hull) > area * (1 + kConvexSlack)) return false;
    for (uint32_t c : cells) {
      const SubSector& ss = state_.subsectors[c];
      for (uint32_t k = 0; k < ss.segCount; ++k) {
        const LineDef& line = state_.linedefs[state_.segsOut[ss.firstSeg + k].linedef];
        if (!BlocksSight(line)) continue;
        const SightPoint a = Point(line.start), b = Point(line.end);
        bool alongEdge = false;
        for (size_t h = 0; h < hull.size() && !alongEdge; ++h) {
          const SightPoint p = hull[h], q = hull[h + 1 == hull.size() ? 0 : h + 1];
          const double length = std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y));
          if (length == 0) continue;
          alongEdge = Cross(p, q, a) / length <= kWallMargin + kPortalPad &&
                      Cross(p, q, b) / length <= kWallMargin + kPortalPad;
        }
        if (!alongEdge) return false;
      }
    }
    return true;
  }

  // Joins cells into regions, the deepest partitions' portals first (they
  // come node by node), so that small cells join before the larger ones
  // they face; then numbers the regions and lists what they hold.
  void MakeRegions(SightCells& out) const {
    const uint32_t n = out.cellCount;
    std::vector<uint32_t> regionOf(n);
    std::vector<std::vector<uint32_t>> members(n);
    std::vector<double> area(n, 0);
    for (uint32_t c = 0; c < n; ++c) {
      regionOf[c] = c;
      members[c] = {c};
      area[c] = cells_[c].v.size() >= 3 ? Area(cells_[c].v) : 0;
    }
    for (bool merged = true; merged;) {
      merged = false;
      for (const SightPortal& p : out.portals) {
        uint32_t rx = regionOf[p.cells[0]], ry = regionOf[p.cells[1]];
        if (rx == ry || area[rx] <= 0 || area[ry] <= 0) continue;
        if (members[rx].size() + members[ry].size() > kRegionCells) continue;
        std::vector<uint32_t> joined = members[rx];
        joined.insert(joined.end(), members[ry].begin(), members[ry].end());
        if (!Convex(joined, area[rx] + area[ry])) continue;
        if (rx > ry) std::swap(rx, ry);
        for (uint32_t c : members[ry]) regionOf[c] = rx;
        area[rx] += area[ry];
        std::sort(joined.begin(), joined.end());
        members[rx] = std::move(joined);
        members[ry].clear();
        merged = true;
      }
    }
    // Regions numbered in the order of their first cell.
    std::vector<uint32_t> number(n, 0);
    uint32_t regions = 0;
    for (uint32_t c = 0; c < n; ++c) {
      if (regionOf[c] == c) number[c] = regions++;
    }
    out.regionCount = regions;
    out.cellRegion.resize(n);
    for (uint32_t c = 0; c < n; ++c) out.cellRegion[c] = number[regionOf[c]];
    for (SightPortal& p : out.portals) p.regions[0] = out.cellRegion[p.cells[0]], p.regions[1] = out.cellRegion[p.cells[1]];
    out.regionLinkStart.assign(regions + 1, 0);
    out.regionOwnerStart.assign(regions + 1, 0);
    out.memberStart.assign(regions + 1, 0);
    std::vector<uint16_t> owners;
    for (uint32_t c = 0; c < n; ++c) {
      if (regionOf[c] != c) continue;
      const uint32_t r = number[c];
      owners.clear();
      for (uint32_t m : members[c]) {
        out.members.push_back(m);
        owners.insert(owners.end(), out.owners.begin() + out.ownerStart[m], out.owners.begin() + out.ownerStart[m + 1]);
        for (uint32_t l = out.linkStart[m]; l < out.linkStart[m + 1]; ++l) {
          const PortalLink& link = out.links[l];
          if (out.cellRegion[link.neighbour] != r) out.regionLinks.push_back({link.portal, out.cellRegion[link.neighbour]});
        }
      }
      std::sort(owners.begin(), owners.end());
      owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
      out.regionOwners.insert(out.regionOwners.end(), owners.begin(), owners.end());
      out.regionLinkStart[r + 1] = static_cast<uint32_t>(out.regionLinks.size());
      out.regionOwnerStart[r + 1] = static_cast<uint32_t>(out.regionOwners.size());
      out.memberStart[r + 1] = static_cast<uint32_t>(out.members.size());
    }
    out.cornerStart.assign(n + 1, 0);
    for (uint32_t c = 0; c < n; ++c) {
      out.corners.insert(out.corners.end(), cells_[c].v.begin(), cells_[c].v.end());
      out.cornerTags.insert(out.cornerTags.end(), cells_[c].tag.begin(), cells_[c].tag.end());
      out.cornerStart[c + 1] = static_cast<uint32_t>(out.corners.size());
    }
  }

  static SightPoint Centroid(const Polygon& p) {
    double x = 0, y = 0;
    for (const SightPoint& v : p.v) x += v.x, y += v.y;
    return {x / double(p.v.size()), y / double(p.v.size())};
  }

  // The linedef lies on the partition line of one of the piece's edges
  // (exact: integer coordinates).
  bool OnAnEdgeLine(const Polygon& piece, GlVertex s, GlVertex e) const {
    for (int32_t tag : piece.tag) {
      if (tag < 0) continue;
      const FixedLine& n = nodes_[static_cast<size_t>(tag / 2)].line;
      if (SideOf(n, s) == 0 && SideOf(n, e) == 0) return true;
    }
    return false;
  }

  // A linedef runs through the polygon by more than a touch.
  static bool Crosses(const Polygon& cell, SightPoint s, SightPoint e) {
    const size_t n = cell.v.size();
    double lo = 0, hi = 1;
    const double dx = double(e.x) - s.x, dy = double(e.y) - s.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0 || n < 3) return false;
    for (size_t k = 0; k < n && lo <= hi; ++k) {
      const SightPoint p = cell.v[k], q = cell.v[k + 1 == n ? 0 : k + 1];
      const double ex = q.x - p.x, ey = q.y - p.y, el = std::sqrt(ex * ex + ey * ey);
      if (el == 0) continue;
      const double f0 = ((s.x - p.x) * ey - (s.y - p.y) * ex) / el + kEdgeSlack;
      const double f1 = ((e.x - p.x) * ey - (e.y - p.y) * ex) / el + kEdgeSlack;
      if (f0 < 0 && f1 < 0) return false;
      if (f0 < 0) lo = std::max(lo, f0 / (f0 - f1));
      if (f1 < 0) hi = std::min(hi, f0 / (f0 - f1));
    }
    return (hi - lo) * length > kOwnerLength;
  }

  // Inside a sector by the nearest linedef to the east.
  bool InsideSomeSector(SightPoint p) const {
    double best = 1e300;
    const LineDef* nearest = nullptr;
    for (const LineDef& l : state_.linedefs) {
      const SightPoint a = Point(l.start), b = Point(l.end);
      if ((a.y < p.y) == (b.y < p.y)) continue;
      const double x = a.x + (p.y - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
      if (x < p.x || x >= best) continue;
      best = x;
      nearest = &l;
    }
    if (nearest == nullptr) return false;
    const SightPoint a = Point(nearest->start), b = Point(nearest->end);
    const bool right = (p.x - a.x) * (double(b.y) - a.y) - (p.y - a.y) * (double(b.x) - a.x) > 0;
    return (right ? nearest->right : nearest->left) != kNoSidedef;
  }

  void MakeOwners(SightCells& out) {
    std::vector<std::vector<uint16_t>> owners(cells_.size());
    for (size_t c = 0; c < cells_.size(); ++c) {
      const SubSector& ss = state_.subsectors[c];
      for (uint32_t k = 0; k < ss.segCount; ++k) {
        const Seg& seg = state_.segsOut[ss.firstSeg + k];
        const LineDef& line = state_.linedefs[seg.linedef];
        if (k == 0) {
          const uint16_t side = seg.side == 0 ? line.right : line.left;
          if (side != kNoSidedef && side < state_.sidedefs.size() &&
              state_.sidedefs[side].sector < state_.sectorCount) {
            owners[c].push_back(state_.sidedefs[side].sector);
          }
        }
      }
    }
    // Every linedef that runs through a cell brings the sectors on its sides.
    std::vector<uint32_t> stack;
    for (const LineDef& line : state_.linedefs) {
      const GlVertex fs = points_[line.start], fe = points_[line.end];
      const SightPoint s = ToPoint(fs), e = ToPoint(fe);
      stack.assign(1, static_cast<uint32_t>(nodes_.size() - 1));
      while (!stack.empty()) {
        const uint32_t ref = stack.back();
        stack.pop_back();
        if (ref & kSubsectorBit) {
          const uint32_t leaf = ref & ~kSubsectorBit;
          AddFacingSides(owners[leaf], cells_[leaf], line, s, e);
          auto& pieces = removed_[leaf];
          ground_[leaf].resize(pieces.size(), 0);
          for (size_t k = 0; k < pieces.size(); ++k) {
            if (ground_[leaf][k] || OnAnEdgeLine(pieces[k], fs, fe) || !Crosses(pieces[k], s, e)) continue;
            ground_[leaf][k] = 1;
          }
          continue;
        }
        const TreeNode& n = nodes_[ref];
        const Int128 s0 = SideOf(n.line, fs), s1 = SideOf(n.line, fe);
        if (s0 >= 0 || s1 >= 0) stack.push_back(n.rightChild);
        if (s0 <= 0 || s1 <= 0) stack.push_back(n.leftChild);
      }
    }
    // Ground a leaf's clips removed counts for the leaf's sector: every line
    // from it leaves into a cell that borders it across a partition line.
    for (size_t c = 0; c < cells_.size(); ++c) {
      const SubSector& ss = state_.subsectors[c];
      if (ss.segCount == 0 || owners[c].empty()) continue;
      const Seg& seg = state_.segsOut[ss.firstSeg];
      const LineDef& first = state_.linedefs[seg.linedef];
      const uint16_t side = seg.side == 0 ? first.right : first.left;
      if (side == kNoSidedef || side >= state_.sidedefs.size()) continue;
      const uint16_t sector = state_.sidedefs[side].sector;
      if (sector >= state_.sectorCount) continue;
      auto& pieces = removed_[c];
      ground_[c].resize(pieces.size(), 0);
      for (size_t k = 0; k < pieces.size(); ++k) {
        if (!ground_[c][k] && !InsideSomeSector(Centroid(pieces[k]))) continue;
        const Polygon& piece = pieces[k];
        for (size_t e = 0; e < piece.v.size(); ++e) {
          const int32_t tag = piece.tag[e];
          if (tag < 0) continue;
          const NodeLine line = Line(static_cast<uint32_t>(tag / 2));
          double t0 = line.Along(piece.v[e]), t1 = line.Along(piece.v[e + 1 == piece.v.size() ? 0 : e + 1]);
          if (t0 > t1) std::swap(t0, t1);
          for (const EdgeStretch& other : stretches_[static_cast<size_t>(tag ^ 1)]) {
            if (other.t0 > t1 + kPortalPad || other.t1 < t0 - kPortalPad) continue;
            owners[other.cell].push_back(sector);
          }
        }
      }
    }
    out.ownerStart.assign(cells_.size() + 1, 0);
    std::vector<uint32_t> perSector(state_.sectorCount + 1, 0);
    for (size_t c = 0; c < cells_.size(); ++c) {
      auto& o = owners[c];
      std::sort(o.begin(), o.end());
      o.erase(std::unique(o.begin(), o.end()), o.end());
      out.owners.insert(out.owners.end(), o.begin(), o.end());
      out.ownerStart[c + 1] = static_cast<uint32_t>(out.owners.size());
      for (uint16_t s : o) ++perSector[s + 1];
    }
    for (size_t s = 0; s < state_.sectorCount; ++s) perSector[s + 1] += perSector[s];
    out.sectorCellStart = perSector;
    out.sectorCells.resize(out.owners.size());
    for (size_t c = 0; c < cells_.size(); ++c) {
      for (uint32_t k = out.ownerStart[c]; k < out.ownerStart[c + 1]; ++k) {
        out.sectorCells[perSector[out.owners[k]]++] = static_cast<uint32_t>(c);
      }
    }
  }
};

}  // namespace

bool BlocksSight(const LineDef& line) { return line.left == kNoSidedef && (line.flags & 4) == 0; }

SightCells MakeSightCells(const BuildState& state) {
  if (state.subsectors.empty()) return {};
  if (state.Fractional()) {
    if (state.fixedNodes.empty()) return {};
    return CellBuilder(state, FixedUnitTree(state)).Build();
  }
  if (state.nodesOut.empty()) return {};
  return CellBuilder(state, WholeUnitTree(state)).Build();
}

}  // namespace tarven
