#include "reject/sight_floods.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "reject/sight_threads.h"

namespace tarven {

namespace {

// The floods' tests are widened by kFloodSlack map units, far more than any
// margin of the walk.
constexpr double kFloodSlack = 1.0;

}  // namespace

MightSee::MightSee(const SightCells& cells, uint32_t sectors, unsigned threads)
    : cells_(cells), words_((sectors + 63) / 64), ends_(cells.portals.size() * 2),
      rowOf_(cells.portals.size() * 2, 0) {
  // Only the portals between regions are flooded; a walk that starts from
  // one inside a region takes the rows of the portals it leaves by.
  uint32_t rows = 1;
  for (uint32_t d = 0; d < ends_.size(); ++d) {
    const SightPortal& p = cells.portals[d / 2];
    if (p.regions[0] != p.regions[1]) rowOf_[d] = rows++;
  }
  bits_.assign(size_t{rows} * words_, 0);
  std::fill(bits_.begin(), bits_.begin() + static_cast<ptrdiff_t>(words_), ~uint64_t{0});
  for (uint32_t d = 0; d < ends_.size(); ++d) {
    const SightPortal& p = cells.portals[d / 2];
    const double dx = p.b.x - p.a.x, dy = p.b.y - p.a.y, length = std::sqrt(dx * dx + dy * dy);
    const double sign = (d & 1) ? -1.0 : 1.0;
    ends_[d] = {p.a, p.b, length > 0 ? sign * dy / length : 0, length > 0 ? -sign * dx / length : 0};
  }
  // The portals a line may take next after each, once for every flood.
  onwardStart_.assign(ends_.size() + 1, 0);
  for (uint32_t r = 0; r < ends_.size(); ++r) {
    const uint32_t region = cells.portals[r / 2].regions[r & 1];
    for (uint32_t l = cells.regionLinkStart[region]; l < cells.regionLinkStart[region + 1]; ++l) {
      const PortalLink& link = cells.regionLinks[l];
      if (link.portal == r / 2) continue;
      const uint32_t q = link.portal * 2 + (cells.portals[link.portal].regions[1] == link.neighbour ? 1u : 0u);
      if (Ordered(r, q)) onward_.push_back(q);
    }
    onwardStart_[r + 1] = static_cast<uint32_t>(onward_.size());
  }
  std::atomic<uint32_t> next{0};
  RunOnThreads(threads, [&](const std::atomic<bool>& stop) {
    std::vector<uint32_t> stamp(ends_.size(), UINT32_MAX), stack;
    for (uint32_t d = next.fetch_add(1); d < ends_.size() && !stop; d = next.fetch_add(1)) {
      if (rowOf_[d] != 0) Flood(d, stamp, stack);
    }
  });
}

// Some line may cross `x` and then `y`, each into the cell beyond.
bool MightSee::Ordered(uint32_t x, uint32_t y) const {
  const Ends& p = ends_[x];
  const Ends& q = ends_[y];
  auto side = [](const Ends& e, SightPoint v) { return (v.x - e.a.x) * e.nx + (v.y - e.a.y) * e.ny; };
  return std::max(side(p, q.a), side(p, q.b)) >= -kFloodSlack &&
         std::min(side(q, p.a), side(q, p.b)) <= kFloodSlack;
}

void MightSee::Flood(uint32_t d, std::vector<uint32_t>& stamp, std::vector<uint32_t>& stack) {
  uint64_t* row = bits_.data() + size_t{rowOf_[d]} * words_;
  auto mark = [&](uint32_t region) {
    for (uint32_t k = cells_.regionOwnerStart[region]; k < cells_.regionOwnerStart[region + 1]; ++k) {
      row[cells_.regionOwners[k] >> 6] |= uint64_t{1} << (cells_.regionOwners[k] & 63);
    }
  };
  stamp[d] = d;
  stack.assign(1, d);
  mark(cells_.portals[d / 2].regions[d & 1]);
  while (!stack.empty()) {
    const uint32_t r = stack.back();
    stack.pop_back();
    for (uint32_t k = onwardStart_[r]; k < onwardStart_[r + 1]; ++k) {
      const uint32_t q = onward_[k];
      // Whether a line may pass from d on to q does not depend on the way
      // there: each portal is tested once per flood.
      if (stamp[q] == d) continue;
      stamp[q] = d;
      if (!Ordered(d, q)) continue;
      mark(cells_.portals[q / 2].regions[q & 1]);
      stack.push_back(q);
    }
  }
}

}  // namespace tarven
