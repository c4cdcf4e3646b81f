#include "reject/sight_flow.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarven {

namespace {

// The clipping runs in IEEE double arithmetic and widens every result
// towards "can see": a clipped portal keeps kMargin map units beyond each
// cut; a line through two points closer than kJoin is not used to cut (the
// lines through a shared corner reach everywhere); a point within kOn of a
// line counts as on it.
constexpr double kMargin = 1.0 / 64;
constexpr double kJoin = 1.0 / 16;
constexpr double kOn = 1e-9;

// The lines a walk may still take, as a convex polygon of (u, v): the
// line crosses the source portal at v units from its start, heading along
// u units of the portal per unit into the cell beyond. Each portal the
// line must cross adds three half-planes, so the polygon holds exactly the
// lines that pass every portal of the walk so far (widened by kMargin).
// Lines within 1/kSteepest of the source's own direction are not followed.
constexpr double kSteepest = 1e3;
constexpr double kHeld = 1e-7;

struct UV {
  double u, v;
};

// A convex polygon of at most kCorners corners, held in place so that a
// walk allocates nothing. One that would have more is replaced by its
// bounding box, which holds it.
constexpr size_t kCorners = 24;
struct LinePolygon {
  std::array<UV, kCorners> corner;
  size_t count = 0;
  LinePolygon() = default;
  LinePolygon(std::initializer_list<UV> list) {
    for (UV p : list) corner[count++] = p;
  }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  void clear() { count = 0; }
  const UV& operator[](size_t i) const { return corner[i]; }
  const UV* begin() const { return corner.data(); }
  const UV* end() const { return corner.data() + count; }
};

void Bound(LinePolygon& p, UV extra) {
  double u0 = extra.u, u1 = extra.u, v0 = extra.v, v1 = extra.v;
  for (const UV& x : p) {
    u0 = std::min(u0, x.u), u1 = std::max(u1, x.u);
    v0 = std::min(v0, x.v), v1 = std::max(v1, x.v);
  }
  p = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
}

void Add(LinePolygon& p, UV x) {
  if (p.count == kCorners) {
    Bound(p, x);
    return;
  }
  p.corner[p.count++] = x;
}

// Keeps the part where a * u + b * v + c >= 0.
void ClipLines(const LinePolygon& in, double a, double b, double c, LinePolygon& out) {
  out.clear();
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const UV p = in[i], q = in[i + 1 == n ? 0 : i + 1];
    const double fp = a * p.u + b * p.v + c, fq = a * q.u + b * q.v + c;
    if (fp >= 0) Add(out, p);
    if ((fp >= 0) != (fq >= 0)) {
      const double r = fp / (fp - fq);
      Add(out, {p.u + (q.u - p.u) * r, p.v + (q.v - p.v) * r});
    }
  }
}

bool InsideAll(const LinePolygon& outer, const LinePolygon& inner) {
  const size_t n = outer.size();
  if (n < 3) return false;
  double area = 0;
  for (size_t i = 0; i < n; ++i) {
    const UV p = outer[i], q = outer[i + 1 == n ? 0 : i + 1];
    area += p.u * q.v - q.u * p.v;
  }
  const double orientation = area >= 0 ? 1.0 : -1.0;
  for (size_t i = 0; i < n; ++i) {
    const UV p = outer[i], q = outer[i + 1 == n ? 0 : i + 1];
    const double length = std::sqrt((q.u - p.u) * (q.u - p.u) + (q.v - p.v) * (q.v - p.v));
    for (const UV& x : inner) {
      // Within kHeld of the edge counts as inside: far less than the
      // margins, it keeps the rounding of clips from growing a join forever.
      if (orientation * ((q.u - p.u) * (x.v - p.v) - (q.v - p.v) * (x.u - p.u)) < -kHeld * length) return false;
    }
  }
  return true;
}

// The convex hull of two polygons' corners.
LinePolygon Hull(const LinePolygon& a, const LinePolygon& b) {
  std::vector<UV> pts(a.begin(), a.end());
  pts.insert(pts.end(), b.begin(), b.end());
  std::sort(pts.begin(), pts.end(), [](UV p, UV q) { return p.u < q.u || (p.u == q.u && p.v < q.v); });
  LinePolygon out;
  if (pts.size() < 3) {
    for (UV p : pts) Add(out, p);
    return out;
  }
  auto cross = [](UV o, UV p, UV q) { return (p.u - o.u) * (q.v - o.v) - (p.v - o.v) * (q.u - o.u); };
  std::vector<UV> h(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  h.resize(k > 1 ? k - 1 : k);
  for (UV p : h) Add(out, p);
  return out;
}

double Area(const LinePolygon& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const UV x = p[i], y = p[i + 1 == p.size() ? 0 : i + 1];
    a += x.u * y.v - y.u * x.v;
  }
  return std::abs(a) / 2;
}

// Windows remembered per portal crossing: lines held by a polygon already
// walked (or being walked) need no walk of their own. When all are taken,
// each walk may go on past them exactly kExactWalks times; then a new
// polygon is joined to the one it widens least, and the join is walked.
constexpr size_t kRemembered = 6;
constexpr size_t kExactWalks = 200000;

struct Remembered {
  LinePolygon lines;
  bool joined = false;
};

class SectorFlow {
 public:
  SectorFlow(const SightCells& cells, uint32_t sectors)
      : cells_(cells),
        memo_(cells.portals.size() * 2),
        onPath_(cells.cellCount, 0),
        seen_(sectors, 0) {}

  // The sectors some sight line from `sector` may reach. A line that leaves
  // the sector's cells leaves them last through some portal; the walk from
  // each such portal finds what lies beyond.
  const std::vector<uint8_t>& Run(uint32_t sector) {
    std::fill(seen_.begin(), seen_.end(), 0);
    for (uint32_t k = cells_.sectorCellStart[sector]; k < cells_.sectorCellStart[sector + 1]; ++k) {
      const uint32_t cell = cells_.sectorCells[k];
      MarkOwners(cell);
      onPath_[cell] = 1;
      for (uint32_t l = cells_.linkStart[cell]; l < cells_.linkStart[cell + 1]; ++l) {
        const PortalLink& exit = cells_.links[l];
        if (Owns(exit.neighbour, sector)) continue;
        if (!SetFrame(exit)) continue;
        budget_ = kExactWalks;
        const double length = frameLength_;
        Enter(Directed(exit.portal, exit.neighbour), {{-kSteepest, 0}, {kSteepest, 0}, {kSteepest, length}, {-kSteepest, length}},
              false);
        for (uint32_t d : touched_) memo_[d].clear();
        touched_.clear();
      }
      onPath_[cell] = 0;
    }
    return seen_;
  }

 private:
  const SightCells& cells_;
  std::vector<std::vector<Remembered>> memo_;  // per portal and direction
  std::vector<uint32_t> touched_;
  std::vector<uint8_t> onPath_;
  std::vector<uint8_t> seen_;
  size_t budget_ = 0;
  // The source portal's frame: its start, its unit direction and the unit
  // normal into the cell beyond.
  SightPoint origin_;
  double ex_ = 1, ey_ = 0, nx_ = 0, ny_ = 1, frameLength_ = 0;

  uint32_t Directed(uint32_t portal, uint32_t towards) const {
    return portal * 2 + (cells_.portals[portal].cells[1] == towards ? 1u : 0u);
  }
  bool Owns(uint32_t cell, uint32_t sector) const {
    const auto first = cells_.owners.begin() + cells_.ownerStart[cell];
    const auto last = cells_.owners.begin() + cells_.ownerStart[cell + 1];
    return std::binary_search(first, last, static_cast<uint16_t>(sector));
  }
  void MarkOwners(uint32_t cell) {
    for (uint32_t k = cells_.ownerStart[cell]; k < cells_.ownerStart[cell + 1]; ++k) seen_[cells_.owners[k]] = 1;
  }

  // The unit normal of a portal pointing to the cell `directed` enters:
  // portals run along their node's line, whose right side is cells[0].
  void Normal(uint32_t directed, double& x, double& y, double& length) const {
    const SightPortal& p = cells_.portals[directed / 2];
    const double dx = p.b.x - p.a.x, dy = p.b.y - p.a.y;
    length = std::sqrt(dx * dx + dy * dy);
    const double sign = (directed & 1) ? -1.0 : 1.0;
    x = length > 0 ? sign * dy / length : 0;
    y = length > 0 ? -sign * dx / length : 0;
  }

  bool SetFrame(const PortalLink& exit) {
    const SightPortal& p = cells_.portals[exit.portal];
    double length = 0;
    Normal(Directed(exit.portal, exit.neighbour), nx_, ny_, length);
    if (length <= 0) return false;  // portals are never shorter than their widening
    ex_ = (p.b.x - p.a.x) / length;
    ey_ = (p.b.y - p.a.y) / length;
    origin_ = p.a;
    frameLength_ = length;
    return true;
  }

  // A point in the frame: along the source (e) and into the cell (n).
  void ToFrame(SightPoint q, double& we, double& wn) const {
    const double x = q.x - origin_.x, y = q.y - origin_.y;
    we = x * ex_ + y * ey_;
    wn = x * nx_ + y * ny_;
  }

  // Keeps the lines that cross the portal `directed` into its cell.
  bool Cross(const LinePolygon& in, uint32_t directed, LinePolygon& out, LinePolygon& scratch) const {
    const SightPortal& p = cells_.portals[directed / 2];
    double pnx, pny, length;
    Normal(directed, pnx, pny, length);
    double ae, an, be, bn;
    ToFrame(p.a, ae, an);
    ToFrame(p.b, be, bn);
    // The side of a point q: (u, 1) x (q - (v, 0)) = u * qn + v - qe, in
    // units of the line's length (1 + u^2)^(1/2), which kSteepest bounds.
    // Crossing into the cell, the portal's start lies on one side, its end on
    // the other, as for the line along the normal through its middle.
    const double nE = pnx * ex_ + pny * ey_, nN = pnx * nx_ + pny * ny_;
    const double startSide = nE * (an - (an + bn) / 2) - nN * (ae - (ae + be) / 2);
    const double sign = startSide >= 0 ? 1.0 : -1.0;
    const double m = kMargin;
    ClipLines(in, sign * an, sign, -sign * ae + m, scratch);
    if (scratch.empty()) return false;
    ClipLines(scratch, -sign * bn, -sign, sign * be + m, out);
    if (out.empty()) return false;
    // Heading into the cell: (u, 1) . normal >= 0.
    ClipLines(out, nE, 0, nN + kOn, scratch);
    out = scratch;
    return !out.empty();
  }

  void Enter(uint32_t directed, LinePolygon lines, bool joined) {
    const uint32_t portal = directed / 2;
    const uint32_t cell = cells_.portals[portal].cells[directed & 1];
    // A straight line enters a convex cell once.
    if (!joined && onPath_[cell]) return;
    auto& memo = memo_[directed];
    for (const Remembered& r : memo) {
      if (InsideAll(r.lines, lines)) return;
    }
    if (memo.empty()) touched_.push_back(directed);
    if (memo.size() < kRemembered) {
      memo.push_back({lines, joined});
    } else if (budget_ > 0) {
      --budget_;  // walked as it is, not remembered
    } else {
      size_t best = 0;
      double growth = 0;
      for (size_t k = 0; k < memo.size(); ++k) {
        const double g = Area(Hull(memo[k].lines, lines)) - Area(memo[k].lines);
        if (k == 0 || g < growth) best = k, growth = g;
      }
      memo[best] = {Hull(memo[best].lines, lines), true};
      lines = memo[best].lines;
      joined = true;
    }
    const bool wasOnPath = onPath_[cell] != 0;
    onPath_[cell] = 1;
    MarkOwners(cell);
    LinePolygon next, scratch;
    for (uint32_t l = cells_.linkStart[cell]; l < cells_.linkStart[cell + 1]; ++l) {
      const PortalLink& link = cells_.links[l];
      if (link.portal == portal) continue;
      const uint32_t onward = Directed(link.portal, link.neighbour);
      if (!Cross(lines, onward, next, scratch)) continue;
      Enter(onward, next, joined);
    }
    onPath_[cell] = wasOnPath ? 1 : 0;
  }
};

void Flow(const SightCells& cells, uint32_t sectors, std::atomic<uint32_t>& next, std::vector<uint8_t>& table) {
  SectorFlow flow(cells, sectors);
  for (uint32_t a = next.fetch_add(1); a < sectors; a = next.fetch_add(1)) {
    const std::vector<uint8_t>& seen = flow.Run(a);
    for (uint32_t b = 0; b < sectors; ++b) {
      if (!seen[b]) continue;
      const uint64_t bit = uint64_t{a} * sectors + b;
      // Rows meet inside a byte: the bits are set atomically.
      std::atomic_ref<uint8_t>(table[bit >> 3]).fetch_or(static_cast<uint8_t>(1u << (bit & 7)));
    }
  }
}

}  // namespace

void MarkVisiblePairs(const SightCells& cells, uint32_t sectors, unsigned threads, std::vector<uint8_t>& table) {
  if (sectors == 0 || cells.sectorCellStart.size() != sectors + 1) return;
  std::atomic<uint32_t> next{0};
  std::mutex failed;
  std::exception_ptr error;
  auto work = [&]() noexcept {
    try {
      Flow(cells, sectors, next, table);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failed);
      if (!error) error = std::current_exception();
      next.store(sectors);
    }
  };
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < std::max(threads, 1u)) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones running share the sectors.
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace tarven
