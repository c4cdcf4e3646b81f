#include "reject/sight_flow.h"

#include <algorithm>
#include <array>
#include <atomic>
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

struct Segment {
  SightPoint a, b;
};

SightPoint Lerp(const Segment& s, double t) { return {s.a.x + (s.b.x - s.a.x) * t, s.a.y + (s.b.y - s.a.y) * t}; }

// Narrows [lo, hi] of `target` to the points a line from `source` through
// `pass` can reach; false when nothing is left. The region is cut by the
// lines through an end of each that have source and pass on either side.
// Keeps the part of [lo, hi] of `target` where f(t) = f0 + (f1 - f0) t >= 0.
bool KeepNonNegative(double f0, double f1, double& lo, double& hi) {
  if (f0 < 0 && f1 < 0) return false;
  if (f0 < 0) lo = std::max(lo, f0 / (f0 - f1));
  if (f1 < 0) hi = std::min(hi, f0 / (f0 - f1));
  return lo <= hi;
}

// When `other` lies on the line of `along` and apart from it, the one line
// through both is that line: keeps the part of `target` on it.
bool ClipToSharedLine(const Segment& along, const Segment& other, const Segment& target, double& lo, double& hi,
                      bool& done) {
  const double dx = along.b.x - along.a.x, dy = along.b.y - along.a.y;
  const double squared = dx * dx + dy * dy;
  if (squared < kJoin * kJoin) return true;
  // Sides scaled by the length, compared squared: no root on the usual path.
  auto scaled = [&](SightPoint q) { return dx * (q.y - along.a.y) - dy * (q.x - along.a.x); };
  const double ea = scaled(other.a), eb = scaled(other.b), limit = kOn * kOn * squared;
  if (ea * ea > limit || eb * eb > limit) return true;
  const double length = std::sqrt(squared);
  auto side = [&](SightPoint q) { return scaled(q) / length; };
  auto at = [&](SightPoint q) { return (dx * (q.x - along.a.x) + dy * (q.y - along.a.y)) / length; };
  const double o0 = std::min(at(other.a), at(other.b)), o1 = std::max(at(other.a), at(other.b));
  if (o0 <= length + kJoin && o1 >= -kJoin) return true;  // they touch: lines through the shared point
  done = true;
  const double f0 = side(target.a), f1 = side(target.b);
  return KeepNonNegative(f0 + kMargin, f1 + kMargin, lo, hi) && KeepNonNegative(kMargin - f0, kMargin - f1, lo, hi);
}

bool ClipThrough(const Segment& source, const Segment& pass, const Segment& target, double& lo, double& hi) {
  bool done = false;
  if (!ClipToSharedLine(pass, source, target, lo, hi, done)) return false;
  if (!done && !ClipToSharedLine(source, pass, target, lo, hi, done)) return false;
  if (done) return true;
  for (int i = 0; i < 2; ++i) {
    const SightPoint si = i == 0 ? source.a : source.b, so = i == 0 ? source.b : source.a;
    for (int j = 0; j < 2; ++j) {
      const SightPoint pj = j == 0 ? pass.a : pass.b, po = j == 0 ? pass.b : pass.a;
      const double dx = pj.x - si.x, dy = pj.y - si.y;
      const double squared = dx * dx + dy * dy;
      if (squared < kJoin * kJoin) continue;
      // Sides scaled by the length; the tests scale their bounds alike.
      auto scaled = [&](SightPoint q) { return dx * (q.y - si.y) - dy * (q.x - si.x); };
      const double a = scaled(so), b = scaled(po), on2 = kOn * kOn * squared;
      const bool aLow = a <= 0 || a * a <= on2, aHigh = a >= 0 || a * a <= on2;
      const bool bLow = b <= 0 || b * b <= on2, bHigh = b >= 0 || b * b <= on2;
      const bool keepPositive = aLow && bHigh;
      const bool keepNegative = aHigh && bLow;
      if (keepPositive == keepNegative) continue;
      const double sign = keepPositive ? 1.0 : -1.0;
      const double f0 = sign * scaled(target.a), f1 = sign * scaled(target.b);
      if (f0 >= 0 && f1 >= 0) continue;  // wholly on the kept side
      const double margin = kMargin * std::sqrt(squared);
      if (!KeepNonNegative(f0 + margin, f1 + margin, lo, hi)) return false;
    }
  }
  return true;
}

// Where a line from the source portal may cross a portal: the parts of the
// source and of this portal it may take.
struct Window {
  double sLo = 0, sHi = 1, qLo = 0, qHi = 1;
  // Made by joining windows that came by other paths: it may hold lines
  // that never passed the cells of this one.
  bool joined = false;
  bool Holds(const Window& w) const { return sLo <= w.sLo && sHi >= w.sHi && qLo <= w.qLo && qHi >= w.qHi; }
  double Size() const { return (sHi - sLo) + (qHi - qLo); }
};

// Windows remembered per portal crossing: a window held by one already
// explored (or being explored) needs no walk of its own. When all are
// taken, a new window is joined to the one it widens least, and the join,
// rounded out to steps of 2^-12 of each portal, is walked instead: every
// crossing is then walked a bounded number of times.
constexpr size_t kRemembered = 6;
constexpr double kJoinStep = 4096.0;
// Before joining, each walk from a source may take this many crossings
// past the remembered windows as they are, exactly.
constexpr size_t kExactWalks = 20000;

Window Join(const Window& a, const Window& b) {
  auto down = [](double t) { return std::max(0.0, std::floor(t * kJoinStep) / kJoinStep); };
  auto up = [](double t) { return std::min(1.0, std::ceil(t * kJoinStep) / kJoinStep); };
  return {down(std::min(a.sLo, b.sLo)), up(std::max(a.sHi, b.sHi)), down(std::min(a.qLo, b.qLo)),
          up(std::max(a.qHi, b.qHi)), true};
}

class SectorFlow {
 public:
  SectorFlow(const SightCells& cells, uint32_t sectors)
      : cells_(cells),
        memo_(cells.portals.size() * 2),
        memoCount_(cells.portals.size() * 2, 0),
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
        const Segment source = PortalSegment(exit.portal);
        budget_ = kExactWalks;
        Enter(source, source, source, Directed(exit.portal, exit.neighbour), Window{});
        for (uint32_t d : touched_) memoCount_[d] = 0;
        touched_.clear();
      }
      onPath_[cell] = 0;
    }
    return seen_;
  }

 private:
  const SightCells& cells_;
  std::vector<std::array<Window, kRemembered>> memo_;  // per portal and direction
  std::vector<uint8_t> memoCount_;
  std::vector<uint32_t> touched_;
  std::vector<uint8_t> onPath_;
  std::vector<uint8_t> seen_;
  size_t budget_ = 0;

  Segment PortalSegment(uint32_t p) const { return {cells_.portals[p].a, cells_.portals[p].b}; }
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

  // A line from `source` (the part `w` keeps) crosses the portal of
  // `directed` (the part `w` keeps) into the cell beyond. `pass` is that
  // part of the portal; the first step passes the source itself.
  void Enter(const Segment& source, const Segment& before, const Segment& pass, uint32_t directed, Window w) {
    const uint32_t portal = directed / 2;
    const uint32_t cell = cells_.portals[portal].cells[directed & 1];
    // A straight line enters a convex cell once.
    if (!w.joined && onPath_[cell]) return;
    uint8_t& count = memoCount_[directed];
    auto& memo = memo_[directed];
    for (uint8_t k = 0; k < count; ++k) {
      if (memo[k].Holds(w)) return;
    }
    if (count == 0) touched_.push_back(directed);
    Segment joinedPass = pass;
    if (count < kRemembered) {
      memo[count++] = w;
    } else if (budget_ > 0) {
      --budget_;  // walked as it is, not remembered
    } else {
      size_t best = 0;
      for (size_t k = 1; k < kRemembered; ++k) {
        if (Join(memo[k], w).Size() - memo[k].Size() < Join(memo[best], w).Size() - memo[best].Size()) best = k;
      }
      w = memo[best] = Join(memo[best], w);
      const Segment whole = PortalSegment(portal);
      joinedPass = {Lerp(whole, w.qLo), Lerp(whole, w.qHi)};
    }
    const bool wasOnPath = onPath_[cell] != 0;
    onPath_[cell] = 1;
    MarkOwners(cell);
    const Segment s{Lerp(source, w.sLo), Lerp(source, w.sHi)};
    for (uint32_t l = cells_.linkStart[cell]; l < cells_.linkStart[cell + 1]; ++l) {
      const PortalLink& next = cells_.links[l];
      if (next.portal == portal) continue;
      const Segment target = PortalSegment(next.portal);
      double qLo = 0, qHi = 1;
      if (!ClipThrough(s, joinedPass, target, qLo, qHi)) continue;
      // The portal passed before this one bounds the lines as well.
      if (!w.joined && !ClipThrough(before, joinedPass, target, qLo, qHi)) continue;
      // Only the part of the source that sees what is left of the target.
      const Segment seen{Lerp(target, qLo), Lerp(target, qHi)};
      double lo = 0, hi = 1;
      if (!ClipThrough(seen, joinedPass, s, lo, hi)) continue;
      const double span = w.sHi - w.sLo;
      Enter(source, joinedPass, seen, Directed(next.portal, next.neighbour),
            {w.sLo + span * lo, w.sLo + span * hi, qLo, qHi, w.joined});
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
