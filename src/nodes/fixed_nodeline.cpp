#include "nodes/fixed_nodeline.h"

#include <algorithm>
#include <thread>

#include "common/worker_pool.h"
#include "nodes/lanes.h"
#include "nodes/line_table.h"

namespace tarven {

namespace {

using fixed::Int128;

constexpr uint64_t kNoBest = UINT64_MAX;

// A side value is computed in doubles as p1 - p2, where p1 and p2 are the
// rounded products of exact doubles (16.16 coordinates, their differences
// and primitive directions need at most 34 bits). Rounding never turns a
// larger product into a smaller one, and the difference of two doubles
// keeps the sign of the exact difference: so a side value in doubles has
// the exact sign or is 0, and only a 0 needs the exact value. Its size is
// off by less than 2^-18 of the direction's length (products below 2^33
// times it): an end whose side value squared passes 8 times the direction's
// squared length lies more than 2.8 raw units from the line.
//
// An end of a crossing seg is taken for on the line only within 1/65536 in
// x and in y of the cut point, which lies within half of that of the exact
// crossing: so within 1.5 * sqrt(2) raw units of the line, a side value
// whose square is at most 4.5 times the direction's squared length; or
// when the line passes within 1/65536 in x and in y of it, a side value at
// most |dx| + |dy|, whose square is at most twice that length's. Past 8
// times the seg is cut whatever its cut point.
constexpr double kReachScale = 8;

inline uint64_t Pack(int64_t cost, uint32_t index) { return (static_cast<uint64_t>(cost) << 32) | index; }

void Offer(std::atomic<uint64_t>& best, uint64_t score) {
  uint64_t seen = best.load(std::memory_order_relaxed);
  while (score < seen && !best.compare_exchange_weak(seen, score, std::memory_order_relaxed)) {
  }
}

// Side values dy * (px - x) - dx * (py - y) of the points (x[i], y[i]) of
// one lane.
template <class L>
TARVEN_LANE_INLINE typename L::Doubles SidesOf(const typename L::Doubles& px, const typename L::Doubles& py,
                                               const typename L::Doubles& dx, const typename L::Doubles& dy,
                                               const double* x, const double* y) {
  return dy * (px - LoadLanes<L>(x)) - dx * (py - LoadLanes<L>(y));
}

}  // namespace

void FixedNodelineSearch::Reset(std::span<const GlVertex> vertices, std::span<const Seg> list, bool wideLanes) {
  wide_ = wideLanes && CpuHasWideLanes();
  grid_.Build(vertices, list, true, Lanes());
  starts_.clear();
  ends_.clear();
  sides_.clear();
  for (const Seg& s : list) {
    starts_.push_back(vertices[s.start]);
    ends_.push_back(vertices[s.end]);
    sides_.push_back(s.side);
  }
  FindLines();
}

size_t FixedNodelineSearch::Lanes() const { return wide_ ? WideLanes::n : NarrowLanes::n; }

void FixedNodelineSearch::FindLines() {
  const auto n = static_cast<uint32_t>(sides_.size());
  lines_.clear();
  lineOf_.resize(n);
  along_.resize(n);
  ClearLineTable(table_, n);
  for (uint32_t c = 0; c < n; ++c) {
    int64_t dx = int64_t{starts_[c].x} - ends_[c].x, dy = int64_t{starts_[c].y} - ends_[c].y;
    // Every candidate of no length shares the line (0, 0): it has every
    // seg on it.
    const int64_t g = MakePrimitive(dx, dy);
    const bool along = g >= 0;
    const Int128 offset = g == 0 ? 0 : Int128{dy} * starts_[c].x - Int128{dx} * starts_[c].y;
    const auto low = static_cast<uint64_t>(offset), high = static_cast<uint64_t>(offset >> 64);
    const uint64_t hash = low * 0x9E3779B97F4A7C15ull ^ high * 0xD6E8FEB86659FD93ull ^
                          static_cast<uint64_t>(dx) * 0xC2B2AE3D27D4EB4Full ^
                          static_cast<uint64_t>(dy) * 0x165667B19E3779F9ull;
    lineOf_[c] = FindOrAddLine(
        table_, lines_, hash, [&](const Line& l) { return l.offset == offset && l.dx == dx && l.dy == dy; },
        [&] { return Line{starts_[c], dx, dy, offset, 0, 0}; });
    along_[c] = along;
  }
  GroupMembers(lines_, lineOf_, members_);
}

uint64_t FixedNodelineSearch::LowestKey(const LineCounts& k, uint32_t c) const {
  // Right and left only grow, and together they reach the list's length
  // and the splits; a candidate takes the segs on the line with its own
  // side field as right.
  const bool along = along_[c];
  const int side = sides_[c] != 0;
  const int64_t right = (along ? k.plus : k.minus) + k.splits + k.on[side];
  const int64_t left = (along ? k.minus : k.plus) + k.splits + k.on[1 - side];
  const auto n = static_cast<int64_t>(sides_.size());
  return Pack(k.splits * 8 + std::max({right, left, (n + k.splits + 1) / 2}), c);
}

void FixedNodelineSearch::SettleExactly(const Line& line, uint32_t i, LineCounts& k) const {
  // The grid's doubles hold the 16.16 values exactly.
  const GlVertex s{static_cast<int32_t>(grid_.sx[i]), static_cast<int32_t>(grid_.sy[i])};
  const GlVertex e{static_cast<int32_t>(grid_.ex[i]), static_cast<int32_t>(grid_.ey[i])};
  GlVertex cut;
  const fixed::SnappedSides f = fixed::Snap(s, e, fixed::SideValue(line.point, line.dx, line.dy, s),
                                            fixed::SideValue(line.point, line.dx, line.dy, e), line.dx, line.dy, cut);
  if (f.start * f.end < 0) {
    ++k.splits;
  } else if (f.start == 0 && f.end == 0) {
    ++k.on[grid_.side[i] != 0];
  } else if (f.start < 0 || f.end < 0) {
    ++k.minus;
  } else {
    ++k.plus;
  }
}

void FixedNodelineSearch::Score(const Line& line, std::atomic<uint64_t>& best, ScanBuffers& buffers) const {
  RunOnLanes(wide_, [&](auto lanes) { ScoreOn<decltype(lanes)>(line, best, buffers); });
}

template <class L>
void FixedNodelineSearch::ScoreOn(const Line& line, std::atomic<uint64_t>& best, ScanBuffers& buffers) const {
  using Doubles = typename L::Doubles;
  using Ints = typename L::Ints;
  // Against a candidate's own line every side value is a multiple of the
  // primitive line's (negative when it points the other way), and the cut
  // point of a crossing seg is the same: the one scan counts the segs for
  // every candidate on the line, up to a swap of right and left.
  const std::span<const uint32_t> members(members_.data() + line.first, line.count);
  LineCounts k;
  auto allBeaten = [&] {
    const uint64_t seen = best.load(std::memory_order_relaxed);
    for (const uint32_t m : members) {
      if (LowestKey(k, m) <= seen) return false;
    }
    return true;
  };
  const Doubles px = SplatLanes<L>(line.point.x), py = SplatLanes<L>(line.point.y);
  const Doubles dx = SplatLanes<L>(static_cast<double>(line.dx)), dy = SplatLanes<L>(static_cast<double>(line.dy));
  // Whole cells first: they cost nothing per seg and raise the bound
  // fastest. Over a box, dy * (px - x) is least at the right edge when
  // dy > 0, -dx * (py - y) least at the bottom edge when dx > 0.
  const double* xLow = line.dy > 0 ? grid_.cellMaxX.data() : grid_.cellMinX.data();
  const double* xHigh = line.dy > 0 ? grid_.cellMinX.data() : grid_.cellMaxX.data();
  const double* yLow = line.dx > 0 ? grid_.cellMinY.data() : grid_.cellMaxY.data();
  const double* yHigh = line.dx > 0 ? grid_.cellMaxY.data() : grid_.cellMinY.data();
  const int64_t* cellCount = grid_.cellCount.data();
  const size_t cells = grid_.cells.size();
  std::vector<int64_t>& open = buffers.open;
  open.resize(RoundUpToLanes(cells, L::n));
  Ints plus4{}, minus4{};
  for (size_t i = 0; i < cells; i += L::n) {
    const Ints wholePlus = SidesOf<L>(px, py, dx, dy, xLow + i, yLow + i) > 0.0;
    const Ints wholeMinus = SidesOf<L>(px, py, dx, dy, xHigh + i, yHigh + i) < 0.0;
    const Ints count = LoadLanes<L>(cellCount + i);
    plus4 += count & wholePlus;
    minus4 += count & wholeMinus;
    StoreLanes(open.data() + i, ~(wholePlus | wholeMinus));
  }
  k.plus = SumLanes(plus4);
  k.minus = SumLanes(minus4);
  if (allBeaten()) return;

  const double lengthSq = static_cast<double>(line.dx) * static_cast<double>(line.dx) +
                          static_cast<double>(line.dy) * static_cast<double>(line.dy);
  const Doubles reach = SplatLanes<L>(kReachScale * lengthSq);
  const double* sx = grid_.sx.data();
  const double* sy = grid_.sy.data();
  const double* ex = grid_.ex.data();
  const double* ey = grid_.ey.data();
  for (size_t c = 0; c < cells; ++c) {
    if (open[c] == 0) continue;
    const GridCell& cell = grid_.cells[c];
    // In lanes, by the signs of the side values; the padding past the
    // cell's segs (NaN) compares false to everything and counts nowhere.
    // A seg with an end at 0 in doubles, or crossing within reach of
    // snapping, is settled exactly.
    Ints plus2{}, minus2{}, cut2{};
    for (uint32_t i = cell.first; i < cell.end; i += L::n) {
      const Doubles a = SidesOf<L>(px, py, dx, dy, sx + i, sy + i);
      const Doubles b = SidesOf<L>(px, py, dx, dy, ex + i, ey + i);
      const Ints aPlus = a > 0.0, aMinus = a < 0.0, bPlus = b > 0.0, bMinus = b < 0.0;
      const Ints crossing = (aPlus & bMinus) | (aMinus & bPlus);
      const Ints beyond = crossing & (a * a > reach) & (b * b > reach);
      plus2 += aPlus & bPlus;
      minus2 += aMinus & bMinus;
      cut2 += beyond;
      const Ints odd = (a == 0.0) | (b == 0.0) | (crossing & ~beyond);
      if (AnyLane(odd)) {
        for (size_t l = 0; l < L::n; ++l) {
          if (odd[l] != 0) SettleExactly(line, i + static_cast<uint32_t>(l), k);
        }
      }
    }
    // Lanes count -1 where a comparison holds.
    k.plus -= SumLanes(plus2);
    k.minus -= SumLanes(minus2);
    k.splits -= SumLanes(cut2);
    if (allBeaten()) return;
  }
  for (const uint32_t m : members) {
    const bool along = along_[m];
    const int side = sides_[m] != 0;
    const int64_t right = (along ? k.plus : k.minus) + k.splits + k.on[side];
    const int64_t left = (along ? k.minus : k.plus) + k.splits + k.on[1 - side];
    if (right > 0 && left > 0) Offer(best, Pack(k.splits * 8 + std::max(right, left), m));
  }
}

size_t FixedNodelineSearch::Run(unsigned threads) {
  const auto n = static_cast<uint32_t>(sides_.size());
  if (n == 0) return 0;
  std::atomic<uint64_t> best{kNoBest};
  // Lines, not candidates, are handed out: each is scanned once for all
  // of its candidates.
  const auto lineCount = static_cast<uint32_t>(lines_.size());
  std::atomic<uint32_t> next{0};
  constexpr uint32_t kChunk = 4;
  const std::thread::id caller = std::this_thread::get_id();
  auto work = [&] {
    ScanBuffers own;
    ScanBuffers& buffers = std::this_thread::get_id() == caller ? buffers_ : own;
    for (;;) {
      const uint32_t from = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (from >= lineCount) return;
      for (uint32_t l = from; l < std::min(lineCount, from + kChunk); ++l) Score(lines_[l], best, buffers);
    }
  };
  // About one helper per 200 segs: starting a thread costs as much as
  // weighing a short list.
  const auto use = static_cast<unsigned>(std::min<uint64_t>(threads, 1 + n / 200));
  if (use <= 1) {
    work();
  } else {
    WorkerPool::Shared().Run(use - 1, work);
  }
  const uint64_t result = best.load();
  // With no qualifying candidate, the head.
  return result == kNoBest ? 0 : static_cast<size_t>(result & 0xFFFFFFFFu);
}

}  // namespace tarven
