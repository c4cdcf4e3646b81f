#include "reject/sight_flow.h"

#include <algorithm>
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
// line counts as on it. The window kept at each portal grows only in steps
// of 2^-16 of the portal, so that the flow ends.
constexpr double kMargin = 1.0 / 64;
constexpr double kJoin = 1.0 / 16;
constexpr double kOn = 1e-9;
constexpr double kStep = 65536.0;

struct Segment {
  SightPoint a, b;
};

SightPoint Lerp(const Segment& s, double t) { return {s.a.x + (s.b.x - s.a.x) * t, s.a.y + (s.b.y - s.a.y) * t}; }

// Narrows [lo, hi] of `target` to the points a line from `source` through
// `pass` can reach; false when nothing is left. The region is cut by the
// lines through an end of each that have source and pass on either side.
bool ClipThrough(const Segment& source, const Segment& pass, const Segment& target, double& lo, double& hi) {
  for (int i = 0; i < 2; ++i) {
    const SightPoint si = i == 0 ? source.a : source.b, so = i == 0 ? source.b : source.a;
    for (int j = 0; j < 2; ++j) {
      const SightPoint pj = j == 0 ? pass.a : pass.b, po = j == 0 ? pass.b : pass.a;
      const double dx = pj.x - si.x, dy = pj.y - si.y;
      const double length = std::sqrt(dx * dx + dy * dy);
      if (length < kJoin) continue;
      auto side = [&](SightPoint q) { return (dx * (q.y - si.y) - dy * (q.x - si.x)) / length; };
      const double a = side(so), b = side(po);
      const bool keepPositive = a <= kOn && b >= -kOn;
      const bool keepNegative = a >= -kOn && b <= kOn;
      if (keepPositive == keepNegative) continue;
      const double sign = keepPositive ? 1.0 : -1.0;
      const double f0 = sign * side(target.a) + kMargin, f1 = sign * side(target.b) + kMargin;
      // f(t) = f0 + (f1 - f0) t must stay >= 0.
      if (f0 < 0 && f1 < 0) return false;
      if (f0 < 0) lo = std::max(lo, f0 / (f0 - f1));
      if (f1 < 0) hi = std::min(hi, f0 / (f0 - f1));
      if (lo > hi) return false;
    }
  }
  return true;
}

// Where one sector's flow has reached a portal, crossing it towards one of
// its cells: the parts of the source portal and of this one that a line
// may take.
struct Window {
  double sLo = 1, sHi = 0, qLo = 1, qHi = 0;
  bool Holds(const Window& w) const { return sLo <= w.sLo && sHi >= w.sHi && qLo <= w.qLo && qHi >= w.qHi; }
};

double Down(double t) { return std::max(0.0, std::floor(t * kStep) / kStep); }
double Up(double t) { return std::min(1.0, std::ceil(t * kStep) / kStep); }

class SectorFlow {
 public:
  SectorFlow(const SightCells& cells, uint32_t sectors)
      : cells_(cells), sectors_(sectors), windows_(cells.portals.size() * 2), seen_(sectors, 0) {}

  // The sectors some sight line from `sector` may reach.
  const std::vector<uint8_t>& Run(uint32_t sector) {
    std::fill(seen_.begin(), seen_.end(), 0);
    for (uint32_t k = cells_.sectorCellStart[sector]; k < cells_.sectorCellStart[sector + 1]; ++k) {
      const uint32_t cell = cells_.sectorCells[k];
      MarkOwners(cell);
      for (uint32_t l = cells_.linkStart[cell]; l < cells_.linkStart[cell + 1]; ++l) FromPortal(cells_.links[l]);
    }
    return seen_;
  }

 private:
  const SightCells& cells_;
  uint32_t sectors_;
  std::vector<Window> windows_;  // per portal and direction
  std::vector<uint32_t> touched_;
  std::vector<uint32_t> work_;
  std::vector<uint8_t> seen_;

  Segment PortalSegment(uint32_t p) const { return {cells_.portals[p].a, cells_.portals[p].b}; }
  uint32_t Directed(uint32_t portal, uint32_t towards) const {
    return portal * 2 + (cells_.portals[portal].cells[1] == towards ? 1u : 0u);
  }

  void MarkOwners(uint32_t cell) {
    for (uint32_t k = cells_.ownerStart[cell]; k < cells_.ownerStart[cell + 1]; ++k) seen_[cells_.owners[k]] = 1;
  }

  void Reach(uint32_t directed, Window w) {
    Window& have = windows_[directed];
    if (have.sLo > have.sHi) {
      touched_.push_back(directed);
    } else {
      if (have.Holds(w)) return;
      w.sLo = std::min(w.sLo, have.sLo);
      w.sHi = std::max(w.sHi, have.sHi);
      w.qLo = std::min(w.qLo, have.qLo);
      w.qHi = std::max(w.qHi, have.qHi);
    }
    have = {Down(w.sLo), Up(w.sHi), Down(w.qLo), Up(w.qHi)};
    work_.push_back(directed);
  }

  // Sight leaving the sector's cell through `start`: everything of the
  // next cell is in view, and the flow goes on from there.
  void FromPortal(const PortalLink& start) {
    const Segment source = PortalSegment(start.portal);
    Reach(Directed(start.portal, start.neighbour), {0, 1, 0, 1});
    while (!work_.empty()) {
      const uint32_t directed = work_.back();
      work_.pop_back();
      const uint32_t portal = directed / 2;
      const uint32_t cell = cells_.portals[portal].cells[directed & 1];
      MarkOwners(cell);
      const Window w = windows_[directed];
      const Segment whole = PortalSegment(portal);
      const Segment s{Lerp(source, w.sLo), Lerp(source, w.sHi)};
      const Segment pass{Lerp(whole, w.qLo), Lerp(whole, w.qHi)};
      for (uint32_t l = cells_.linkStart[cell]; l < cells_.linkStart[cell + 1]; ++l) {
        const PortalLink& next = cells_.links[l];
        if (next.portal == portal) continue;
        const Segment target = PortalSegment(next.portal);
        double qLo = 0, qHi = 1;
        if (!ClipThrough(s, pass, target, qLo, qHi)) continue;
        // Only the part of the source that sees what is left of the target.
        const Segment seen{Lerp(target, qLo), Lerp(target, qHi)};
        double sLo = w.sLo, sHi = w.sHi;
        double lo = 0, hi = 1;
        if (!ClipThrough(seen, pass, s, lo, hi)) continue;
        const double span = sHi - sLo;
        Reach(Directed(next.portal, next.neighbour), {sLo + span * lo, sLo + span * hi, qLo, qHi});
      }
    }
    for (uint32_t d : touched_) windows_[d] = Window{};
    touched_.clear();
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
