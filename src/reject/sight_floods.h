// The floods that bound the sight walk: per directed portal, the sectors a
// sight line through it may still reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "reject/sight_cells.h"

namespace tarven {

// Per directed portal, the sectors any sight line through it may still
// reach: a flood beyond it through every portal that a line can take after
// both the portal it starts from and the one it came through (a point of
// the next in front of each, a point of each behind the next). Every real
// sight line crosses its portals in such an order, so a walk whose lines
// have crossed a chain of portals can only reach what all of their floods
// reach. A directed portal d is 2 * portal + 1 when it leads into the
// portal's cells[1], 2 * portal when into cells[0].
class MightSee {
 public:
  MightSee(const SightCells& cells, uint32_t sectors, unsigned threads);
  size_t words() const { return words_; }
  size_t directedCount() const { return ends_.size(); }
  // The unit normal of a directed portal, into the cell it leads to.
  double NormalX(uint32_t directed) const { return ends_[directed].nx; }
  double NormalY(uint32_t directed) const { return ends_[directed].ny; }
  const uint64_t* Row(uint32_t directed) const { return bits_.data() + size_t{rowOf_[directed]} * words_; }

 private:
  struct Ends {
    SightPoint a, b;
    double nx, ny;  // unit normal into the cell the portal leads to
  };
  const SightCells& cells_;
  size_t words_;
  std::vector<uint64_t> bits_;
  std::vector<Ends> ends_;
  std::vector<uint32_t> rowOf_;  // per directed portal; row 0 reaches everything
  std::vector<uint32_t> onwardStart_, onward_;

  // Some line may cross `p` and then `q`, each into the cell beyond.
  static bool Ordered(const Ends& p, const Ends& q);

  // One thread's state for a batch of floods, all zero between batches:
  // per directed portal, a bit per flood of the batch that tested it, that
  // reached it, and that reached it since it was last passed on.
  static constexpr size_t kBatch = 64;
  struct FloodScratch {
    FloodScratch(size_t directed, uint32_t regions, uint32_t sectors);
    std::vector<uint64_t> tested, reached, pending;
    std::vector<uint8_t> queued;
    std::vector<uint32_t> queue, touched;
    std::vector<uint64_t> regionMask, sectorMask;
    std::vector<uint32_t> regions, sectors;
  };
  void FloodBatch(std::span<const uint32_t> sources, FloodScratch& scratch);
};

}  // namespace tarven
