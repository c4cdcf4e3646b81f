#include "reject/sight_floods.h"

#include <algorithm>
#include <array>
#include <bit>
#include <span>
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
      if (Ordered(ends_[r], ends_[q])) onward_.push_back(q);
    }
    onwardStart_[r + 1] = static_cast<uint32_t>(onward_.size());
  }
  // Flooded 64 at a time: one pass over the portals serves a whole batch,
  // and serves it best when its floods spread alike. A batch takes the
  // crossings of neighbouring portals (the tree numbers them by place) in
  // one sense, never both crossings of a portal, whose floods head apart.
  std::vector<uint32_t> sources;
  for (uint32_t parity = 0; parity < 2; ++parity) {
    for (uint32_t d = parity; d < ends_.size(); d += 2) {
      if (rowOf_[d] != 0) sources.push_back(d);
    }
  }
  const size_t batches = (sources.size() + kBatch - 1) / kBatch;
  std::atomic<size_t> next{0};
  RunOnThreads(threads, [&](const std::atomic<bool>& stop) {
    FloodScratch scratch(ends_.size(), cells.regionCount, sectors);
    for (size_t b = next.fetch_add(1); b < batches && !stop; b = next.fetch_add(1)) {
      const size_t first = b * kBatch;
      FloodBatch(std::span(sources).subspan(first, std::min(kBatch, sources.size() - first)), scratch);
    }
  });
}

bool MightSee::Ordered(const Ends& p, const Ends& q) {
  auto side = [](const Ends& e, SightPoint v) { return (v.x - e.a.x) * e.nx + (v.y - e.a.y) * e.ny; };
  return std::max(side(p, q.a), side(p, q.b)) >= -kFloodSlack &&
         std::min(side(q, p.a), side(q, p.b)) <= kFloodSlack;
}

MightSee::FloodScratch::FloodScratch(size_t directed, uint32_t regions, uint32_t sectors)
    : tested(directed, 0), reached(directed, 0), pending(directed, 0), queued(directed, 0),
      regionMask(regions, 0), sectorMask(sectors, 0) {}

void MightSee::FloodBatch(std::span<const uint32_t> sources, FloodScratch& s) {
  std::array<Ends, kBatch> from;
  for (size_t i = 0; i < sources.size(); ++i) from[i] = ends_[sources[i]];
  // Which floods of the batch may pass on to `q` (each tested once per
  // flood: whether a line may pass from a source on to q does not depend
  // on the way there).
  auto passes = [&](uint64_t bits, uint32_t q) {
    const Ends& e = ends_[q];
    uint64_t ok = 0;
    for (; bits != 0; bits &= bits - 1) {
      const int i = std::countr_zero(bits);
      if (Ordered(from[static_cast<size_t>(i)], e)) ok |= uint64_t{1} << i;
    }
    return ok;
  };
  auto touch = [&](uint32_t q) {
    if (s.tested[q] == 0) s.touched.push_back(q);
  };
  auto enqueue = [&](uint32_t q) {
    if (s.queued[q] != 0) return;
    s.queued[q] = 1;
    s.queue.push_back(q);
  };
  for (size_t i = 0; i < sources.size(); ++i) {
    const uint32_t d = sources[i];
    touch(d);
    s.tested[d] |= uint64_t{1} << i;
    s.reached[d] |= uint64_t{1} << i;
    s.pending[d] |= uint64_t{1} << i;
    enqueue(d);
  }
  for (size_t head = 0; head < s.queue.size(); ++head) {
    const uint32_t r = s.queue[head];
    s.queued[r] = 0;
    const uint64_t bits = s.pending[r];
    s.pending[r] = 0;
    for (uint32_t k = onwardStart_[r]; k < onwardStart_[r + 1]; ++k) {
      const uint32_t q = onward_[k];
      const uint64_t untested = bits & ~s.tested[q];
      if (untested == 0) continue;
      touch(q);
      s.tested[q] |= untested;
      const uint64_t ok = passes(untested, q);
      if (ok == 0) continue;
      s.reached[q] |= ok;
      s.pending[q] |= ok;
      enqueue(q);
    }
  }
  s.queue.clear();
  // Each flood marks the sectors of the regions its portals lead into.
  for (uint32_t q : s.touched) {
    const uint64_t bits = s.reached[q];
    s.tested[q] = s.reached[q] = 0;
    if (bits == 0) continue;
    const uint32_t region = cells_.portals[q / 2].regions[q & 1];
    if (s.regionMask[region] == 0) s.regions.push_back(region);
    s.regionMask[region] |= bits;
  }
  s.touched.clear();
  for (uint32_t region : s.regions) {
    const uint64_t bits = s.regionMask[region];
    s.regionMask[region] = 0;
    for (uint32_t k = cells_.regionOwnerStart[region]; k < cells_.regionOwnerStart[region + 1]; ++k) {
      const uint16_t sector = cells_.regionOwners[k];
      if (s.sectorMask[sector] == 0) s.sectors.push_back(sector);
      s.sectorMask[sector] |= bits;
    }
  }
  s.regions.clear();
  for (uint32_t sector : s.sectors) {
    for (uint64_t bits = s.sectorMask[sector]; bits != 0; bits &= bits - 1) {
      const size_t i = static_cast<size_t>(std::countr_zero(bits));
      bits_[size_t{rowOf_[sources[i]]} * words_ + (sector >> 6)] |= uint64_t{1} << (sector & 63);
    }
    s.sectorMask[sector] = 0;
  }
  s.sectors.clear();
}

}  // namespace tarven
