// The nodeline choice of the 16.16 tree, its hot kernel: the rules of the
// whole-unit choice (cost = 8 x splits + the larger side, the first of equal
// costs, the head when no candidate has segs on both sides) over 16.16
// points, with the exact sides and snaps of nodes/fixed_sides.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/gl_records.h"
#include "common/map_records.h"
#include "nodes/fixed_sides.h"
#include "nodes/seg_grid.h"

namespace tarven {

// The search of one list. Its result does not depend on the number of
// threads nor on the lanes: lowest cost, then earliest in the list.
class FixedNodelineSearch {
 public:
  // Takes up a new list, keeping the buffers of the last. wideLanes: the
  // scans take the CPU's wide lanes where it has them.
  void Reset(std::span<const GlVertex> vertices, std::span<const Seg> list, bool wideLanes);
  // The index of the chosen nodeline in the list (0 for an empty one).
  // `threads` above 1 shares the work with the process's worker pool, which
  // serves one caller at a time: only the building thread may ask for it.
  size_t Run(unsigned threads);

 private:
  // A line that candidates lie on: a point of it, its primitive direction
  // (start minus end, divided by their greatest common divisor, pointing
  // to positive x, or to positive y when upright) and its candidates.
  struct Line {
    GlVertex point;
    int64_t dx, dy;
    fixed::Int128 offset;  // dy * x - dx * y of every point on it
    uint32_t first, count;  // its candidates in members_
  };
  // How the segs seen so far lie against a line, seen along its primitive
  // direction: wholly on its plus or minus side, cut, or on it by side field.
  struct LineCounts {
    int64_t plus = 0, minus = 0, splits = 0, on[2] = {0, 0};
  };
  struct ScanBuffers {
    std::vector<int64_t> open;  // per cell: -1 where the line may touch it
  };
  void FindLines();
  // Weighs every candidate of `line` in one scan and offers their scores.
  void Score(const Line& line, std::atomic<uint64_t>& best, ScanBuffers& buffers) const;
  template <class L>
  [[gnu::always_inline]] inline void ScoreOn(const Line& line, std::atomic<uint64_t>& best,
                                             ScanBuffers& buffers) const;
  // Settles seg i against the line exactly, in integers.
  void SettleExactly(const Line& line, uint32_t i, LineCounts& k) const;
  // The best key (cost << 32 | index) a candidate can still reach.
  uint64_t LowestKey(const LineCounts& k, uint32_t c) const;
  size_t Lanes() const;

  SegGrid grid_;
  std::vector<GlVertex> starts_, ends_;
  std::vector<uint16_t> sides_;
  std::vector<bool> along_;  // per candidate: pointing along its line's primitive direction
  std::vector<Line> lines_;
  std::vector<uint32_t> members_, lineOf_, table_;
  bool wide_ = false;
  ScanBuffers buffers_;  // the calling thread's
};

}  // namespace tarven
