#include "nodes/nodeline.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "common/console.h"
#include "geometry/partition.h"
#include "nodes/lanes.h"
#include "nodes/line_table.h"
#include "nodes/seg_grid.h"
#include "common/worker_pool.h"

namespace tarven {

namespace {

using Counts = SideCounts;

// Counts one seg with side values a (start) and b (end) by the choice rules.
inline void CountSeg(Counts& c, int64_t a, int64_t b, bool onLineRight) {
  if (a == 0 && b == 0) {
    (onLineRight ? c.right : c.left) += 1;
  } else if (a <= 0 && b <= 0) {
    c.left += 1;
  } else if (a >= 0 && b >= 0) {
    c.right += 1;
  } else {
    c.right += 1;
    c.left += 1;
    c.splits += 1;
  }
}

inline int64_t Cost(const Counts& c) { return c.splits * 8 + std::max(c.right, c.left); }

// The least cost that counts so far of a list of n segs can still come to:
// right and left only grow, and together they reach n + splits.
inline int64_t LowestCost(const Counts& c, int64_t n) {
  return c.splits * 8 + std::max({c.right, c.left, (n + c.splits + 1) / 2});
}

// The best (cost, position) so far, packed so that a smaller value is better.
inline uint64_t Pack(int64_t cost, uint32_t index) { return (static_cast<uint64_t>(cost) << 32) | index; }

// Candidates that lie on one line count every seg alike, up to a swap of
// right and left when they point the other way, unless some seg crosses the
// line: only then can the cut point (which depends on the candidate's own
// ends) snap an end. So a line shared by many candidates and crossed by no
// seg is scanned once, and its candidates are scored from that one scan.
// This keeps maps of long collinear chains from costing n^2 per division;
// ordinary maps seldom have a line shared by an eighth of a list, and the
// line table tells at once which lines are.
constexpr size_t kSharedLineListMin = 64;

void Offer(std::atomic<uint64_t>& best, uint64_t score) {
  uint64_t seen = best.load(std::memory_order_relaxed);
  while (score < seen && !best.compare_exchange_weak(seen, score, std::memory_order_relaxed)) {
  }
}

// Side values k - dy * x + dx * y of the points (x[i], y[i]) of one lane.
template <class L>
TARVEN_LANE_INLINE typename L::Doubles SideLanes(const typename L::Doubles& k, const typename L::Doubles& dx,
                                                 const typename L::Doubles& dy, const double* x, const double* y) {
  return k - dy * LoadLanes<L>(x) + dx * LoadLanes<L>(y);
}

// The segs of a lane by the signs of their side values a (start) and b
// (end): wholly on the plus side, wholly on the minus side, crossing with
// both ends beyond snap reach (a split, whatever the cut point), or odd: a
// crossing within reach, or a seg on the line, each settled on its own.
// Lanes hold -1 where a class holds; a padding seg (NaN) is in none.
template <class L>
struct LaneSides {
  typename L::Ints plus, minus, beyond, odd;
};

template <class L>
TARVEN_LANE_INLINE LaneSides<L> ClassifyLanes(const typename L::Doubles& a, const typename L::Doubles& b,
                                              const typename L::Doubles& reach) {
  using Ints = typename L::Ints;
  const typename L::Doubles zero{};
  const Ints aMinus = a < zero, aPlus = a > zero, bMinus = b < zero, bPlus = b > zero;
  const Ints aOn = a == zero, bOn = b == zero;
  const Ints crossing = (aMinus & bPlus) | (aPlus & bMinus);
  const Ints beyond = crossing & (a * a > reach) & (b * b > reach);
  return LaneSides<L>{(aPlus | aOn) & (bPlus | bOn) & (aPlus | bPlus),
                      (aMinus | aOn) & (bMinus | bOn) & (aMinus | bMinus), beyond, (crossing & ~beyond) | (aOn & bOn)};
}

// Lists shorter than this are scored pair by pair: for them the grid, the
// line table and the per-line buffers cost more than they save.
constexpr size_t kFewSegs = 64;
static_assert(RoundUpToLanes(kFewSegs - 1, kMaxLanes) <= 64, "a short list's marks fit one 64-bit word");

}  // namespace

void NodelineSearch::Reset(std::span<const Vertex> vertices, std::span<const Seg> list, bool byDirection,
                           bool wideLanes) {
  // Buffers kept from a list four times as long are given back: the build
  // goes on with ever shorter lists, and other subtrees' searches may be
  // holding theirs at the same time.
  if (starts_.capacity() > 4 * list.size() && starts_.capacity() > 4096) {
    std::function<void()> checkpoint = std::move(checkpoint_);
    *this = NodelineSearch();
    checkpoint_ = std::move(checkpoint);
  }
  byDirection_ = byDirection;
  wide_ = wideLanes && CpuHasWideLanes();
  few_ = list.size() < kFewSegs;
  if (!few_) grid_.Build(vertices, list, true, Lanes());
  starts_.clear();
  ends_.clear();
  sides_.clear();
  starts_.reserve(list.size());
  ends_.reserve(list.size());
  sides_.reserve(list.size());
  for (const Seg& s : list) {
    starts_.push_back(vertices[s.start]);
    ends_.push_back(vertices[s.end]);
    sides_.push_back(s.side);
  }
  if (few_) {
    // Padded to whole lanes with a seg that compares false to everything.
    const size_t padded = RoundUpToLanes(list.size(), Lanes());
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    for (std::vector<double>* v : {&fewSx_, &fewSy_, &fewEx_, &fewEy_}) {
      v->resize(padded);
      std::fill(v->begin() + static_cast<std::ptrdiff_t>(list.size()), v->end(), kNone);
    }
    for (size_t i = 0; i < list.size(); ++i) {
      fewSx_[i] = starts_[i].x;
      fewSy_[i] = starts_[i].y;
      fewEx_[i] = ends_[i].x;
      fewEy_[i] = ends_[i].y;
    }
  } else {
    FindLines();
  }
}

size_t NodelineSearch::Lanes() const { return wide_ ? WideLanes::n : NarrowLanes::n; }

void NodelineSearch::FindLines() {
  const auto n = static_cast<uint32_t>(sides_.size());
  lines_.clear();
  multiple_.resize(n);
  lineOf_.resize(n);
  ClearLineTable(table_, n);
  for (uint32_t c = 0; c < n; ++c) {
    int64_t dx = int64_t{starts_[c].x} - ends_[c].x, dy = int64_t{starts_[c].y} - ends_[c].y;
    const int64_t t = MakePrimitive(dx, dy);
    const int64_t k = dy * starts_[c].x - dx * starts_[c].y;
    const uint64_t hash = static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull ^
                          static_cast<uint64_t>(dx) * 0xC2B2AE3D27D4EB4Full ^
                          static_cast<uint64_t>(dy) * 0x165667B19E3779F9ull;
    lineOf_[c] = FindOrAddLine(
        table_, lines_, hash, [&](const Line& l) { return l.eq.k == k && l.eq.dx == dx && l.eq.dy == dy; },
        [&] { return Line{LineEq{k, dx, dy}, 0, 0}; });
    multiple_[c] = static_cast<int32_t>(t == 0 ? 1 : t);
  }
  GroupMembers(lines_, lineOf_, members_);
}

void NodelineSearch::Score(const Line& line, std::span<const uint32_t> members, std::atomic<uint64_t>& best,
                           ScoreBuffers& buffers) const {
  RunOnLanes(wide_, [&](auto lanes) { ScoreOn<decltype(lanes)>(line, members, best, buffers); });
}

template <class L>
void NodelineSearch::ScoreOn(const Line& group, std::span<const uint32_t> members, std::atomic<uint64_t>& best,
                             ScoreBuffers& buffers) const {
  using Doubles = typename L::Doubles;
  using Ints = typename L::Ints;
  const LineEq& line = group.eq;
  const auto n = static_cast<int64_t>(sides_.size());
  const size_t count = members.size();
  // One scan serves every candidate on the line. Against candidate m's own
  // line every side value is multiple_[m] times the line's (its length in
  // steps of the primitive direction, negative when it points the other
  // way), so all of them see the same segs on the same sides, up to a
  // swap of right and left. Seen along the primitive direction: segs off
  // the line on its plus and on its minus side, segs cut beyond snap reach
  // of every candidate, and segs on the line by their side field. Only a
  // crossing seg that may lie within snap reach is settled for each
  // candidate on its own, against its own cut point.
  int64_t offPlus = 0, offMinus = 0, cut = 0;
  // Segs on the line by side field; with the direction rule, those that
  // point along the primitive direction and against it are tallied apart
  // (each candidate on a line of some length takes its own way as right),
  // and only segs of no length stay with their side field.
  int64_t on[2] = {0, 0}, onPlus = 0, onMinus = 0;
  const bool directed = byDirection_ && (line.dx != 0 || line.dy != 0);
  std::vector<Counts>& near = buffers.near;
  near.assign(count, Counts{});
  auto countsOf = [&](size_t j) {
    const uint32_t m = members[j];
    const bool along = multiple_[m] > 0;
    const int side = sides_[m] != 0;
    const int64_t onRight = on[side] + (along ? onPlus : onMinus);
    const int64_t onLeft = on[1 - side] + (along ? onMinus : onPlus);
    return Counts{(along ? offPlus : offMinus) + cut + onRight + near[j].right,
                  (along ? offMinus : offPlus) + cut + onLeft + near[j].left, cut + near[j].splits};
  };
  auto beaten = [&](size_t j) {
    return Pack(LowestCost(countsOf(j), n), members[j]) > best.load(std::memory_order_relaxed);
  };
  auto allBeaten = [&] {
    for (size_t j = 0; j < count; ++j) {
      if (!beaten(j)) return false;
    }
    return true;
  };
  // Whole cells first: they cost nothing per seg and raise the bound fastest.
  const double lk = static_cast<double>(line.k), ldx = static_cast<double>(line.dx);
  const double ldy = static_cast<double>(line.dy);
  // Over a box, -dy*x is least at the right edge when dy > 0, dx*y least
  // at the bottom edge when dx > 0.
  const double* xLow = line.dy > 0 ? grid_.cellMaxX.data() : grid_.cellMinX.data();
  const double* xHigh = line.dy > 0 ? grid_.cellMinX.data() : grid_.cellMaxX.data();
  const double* yLow = line.dx > 0 ? grid_.cellMinY.data() : grid_.cellMaxY.data();
  const double* yHigh = line.dx > 0 ? grid_.cellMaxY.data() : grid_.cellMinY.data();
  const int64_t* cellCount = grid_.cellCount.data();
  const size_t cells = grid_.cells.size();
  // Several cells at once (the arrays are padded to whole lanes with empty
  // cells); -1 marks a cell that the line may touch.
  std::vector<int64_t>& straddling = buffers.straddling;
  straddling.resize(RoundUpToLanes(cells, L::n));
  int64_t* open = straddling.data();
  const Doubles k4 = SplatLanes<L>(lk), dx4 = SplatLanes<L>(ldx), dy4 = SplatLanes<L>(ldy), zero{};
  Ints plus4{}, minus4{};
  for (size_t i = 0; i < cells; i += L::n) {
    const Doubles lo = SideLanes<L>(k4, dx4, dy4, xLow + i, yLow + i);
    const Doubles hi = SideLanes<L>(k4, dx4, dy4, xHigh + i, yHigh + i);
    const Ints wholePlus = lo > zero, wholeMinus = hi < zero;
    const Ints n4 = LoadLanes<L>(cellCount + i);
    plus4 += n4 & wholePlus;
    minus4 += n4 & wholeMinus;
    StoreLanes(open + i, ~(wholePlus | wholeMinus));
  }
  offPlus = SumLanes(plus4);
  offMinus = SumLanes(minus4);
  if (allBeaten()) return;

  // Each candidate's own line, for the cut points; the reach, as the
  // primitive direction's length, with a margin far above the roundings so
  // that a seg beyond it is beyond every candidate's own test.
  std::vector<PartitionState>& own = buffers.own;
  own.resize(count);
  for (size_t j = 0; j < count; ++j) LoadNodeline(own[j], starts_[members[j]], ends_[members[j]]);
  const double reach = SnapReachSq(static_cast<double>(line.dx * line.dx + line.dy * line.dy)) * (1 + 1e-9);
  const double* sx = grid_.sx.data();
  const double* sy = grid_.sy.data();
  const double* ex = grid_.ex.data();
  const double* ey = grid_.ey.data();
  // A seg in a cell the line may touch: crossing within snap reach, each
  // candidate settles it against its own cut point; on the line, it is
  // tallied for countsOf.
  auto settle = [&](uint32_t i, double da, double db) {
    if (da == 0 && db == 0) {
      // The dot product with the primitive direction is exact in doubles.
      const double along = directed ? (sx[i] - ex[i]) * ldx + (sy[i] - ey[i]) * ldy : 0.0;
      if (along > 0) {
        ++onPlus;
      } else if (along < 0) {
        ++onMinus;
      } else {
        ++on[grid_.side[i] != 0];
      }
      return;
    }
    for (size_t j = 0; j < count; ++j) {
      const auto t = static_cast<double>(multiple_[members[j]]);
      double a = t * da, b = t * db;
      SettleSides(own[j], LengthSq(own[j]), a, b, sx[i], sy[i], ex[i], ey[i]);
      CountSeg(near[j], static_cast<int64_t>(a), static_cast<int64_t>(b), OnLineGoesRight(i, members[j]));
    }
  };
  const Doubles reach4 = SplatLanes<L>(reach);
  for (size_t s = 0; s < cells; ++s) {
    if (open[s] == 0) continue;
    const GridCell& cell = grid_.cells[s];
    // In lanes, by the signs of the side values; the padding past the
    // cell's segs compares false to everything and counts nowhere.
    Ints plus2{}, minus2{}, cut2{};
    for (uint32_t i = cell.first; i < cell.end; i += L::n) {
      const Doubles da = SideLanes<L>(k4, dx4, dy4, sx + i, sy + i);
      const Doubles db = SideLanes<L>(k4, dx4, dy4, ex + i, ey + i);
      const LaneSides<L> c = ClassifyLanes<L>(da, db, reach4);
      plus2 += c.plus;
      minus2 += c.minus;
      cut2 += c.beyond;
      if (AnyLane(c.odd)) {
        for (size_t l = 0; l < L::n; ++l) {
          if (c.odd[l] != 0) settle(i + static_cast<uint32_t>(l), da[l], db[l]);
        }
      }
    }
    // Lanes count -1 where a comparison holds.
    offPlus -= SumLanes(plus2);
    offMinus -= SumLanes(minus2);
    cut -= SumLanes(cut2);
    if (allBeaten()) return;
  }
  for (size_t j = 0; j < count; ++j) {
    const Counts k = countsOf(j);
    if (k.left > 0 && k.right > 0) Offer(best, Pack(Cost(k), members[j]));
  }
}

void NodelineSearch::ScoreSharedLines(std::vector<uint64_t>& scores) const {
  const size_t n = sides_.size();
  scores.assign(n, kUnscored);
  if (n < kSharedLineListMin) return;
  // Only lines held by an eighth of the candidates are counted in full.
  // (This choice decides only how much work is done, never the result.)
  for (const Line& line : lines_) {
    if (size_t{line.count} * 8 >= n) ScoreOneLine(std::span(members_).subspan(line.first, line.count), scores);
  }
}

void NodelineSearch::ScoreOneLine(std::span<const uint32_t> members, std::vector<uint64_t>& scores) const {
  // Counts seen from the first member: right, left, and on the line by
  // direction (along it or against it) or else by side value.
  int64_t right = 0, left = 0, along = 0, against = 0, on[2] = {0, 0};
  const uint32_t first = members.front();
  const Vertex& fs = starts_[first];
  const Vertex& fe = ends_[first];
  const LineEq line = MakeLineEq(fs.x, fs.y, fe.x, fe.y);
  for (size_t i = 0; i < sides_.size(); ++i) {
    const int64_t a = line.At(starts_[i].x, starts_[i].y), b = line.At(ends_[i].x, ends_[i].y);
    if ((a < 0 && b > 0) || (a > 0 && b < 0)) return;  // crossed: each candidate on its own
    if (a == 0 && b == 0) {
      const int64_t dot = byDirection_ ? DirectionDot(fs, fe, starts_[i], ends_[i]) : 0;
      ++(dot > 0 ? along : dot < 0 ? against : on[sides_[i] != 0]);
    } else if (a <= 0 && b <= 0) {
      ++left;
    } else {
      ++right;
    }
  }
  for (const uint32_t c : members) {
    // A member pointing the other way sees right and left swapped, and
    // along and against too: every seg on the line is parallel to it.
    const bool same = DirectionDot(fs, fe, starts_[c], ends_[c]) >= 0;
    const int64_t r = (same ? right + along : left + against) + on[sides_[c] != 0];
    const int64_t l = (same ? left + against : right + along) + on[sides_[c] == 0];
    scores[c] = l > 0 ? Pack(std::max(r, l), c) : kNoBest;
  }
}

template <class L>
void NodelineSearch::ScoreFew(uint32_t c, bool twin, uint64_t& best) const {
  using Ints = typename L::Ints;
  const auto n = static_cast<int64_t>(sides_.size());
  PartitionState own[2];
  LoadNodeline(own[0], starts_[c], ends_[c]);
  LoadNodeline(own[1], ends_[c], starts_[c]);
  const double lengthSq = LengthSq(own[0]);
  const LineEq line = MakeLineEq(starts_[c].x, starts_[c].y, ends_[c].x, ends_[c].y);
  // First every seg at once by the signs of its side values, in lanes;
  // a crossing seg within snap reach and a seg on the line are marked
  // (a short list fits one 64-bit mask) and settled one by one after.
  const auto k2 = SplatLanes<L>(static_cast<double>(line.k)), dx2 = SplatLanes<L>(static_cast<double>(line.dx));
  const auto dy2 = SplatLanes<L>(static_cast<double>(line.dy)), reach2 = SplatLanes<L>(SnapReachSq(lengthSq));
  Ints left2{}, right2{}, far2{}, marks2{};
  // Each lane's bit of the mask for the segs it holds now.
  Ints bit2;
  for (size_t l = 0; l < L::n; ++l) bit2[l] = int64_t{1} << l;
  const size_t padded = fewSx_.size();
  for (size_t i = 0; i < padded; i += L::n) {
    const LaneSides<L> c = ClassifyLanes<L>(SideLanes<L>(k2, dx2, dy2, &fewSx_[i], &fewSy_[i]),
                                            SideLanes<L>(k2, dx2, dy2, &fewEx_[i], &fewEy_[i]), reach2);
    right2 += c.plus;
    left2 += c.minus;
    far2 += c.beyond;
    marks2 |= c.odd & bit2;
    bit2 <<= L::n;
  }
  uint64_t marked = 0;
  for (size_t l = 0; l < L::n; ++l) marked |= static_cast<uint64_t>(marks2[l]);
  // Lanes count -1 where a comparison holds. Against the reverse every side
  // value is negated: right and left swap.
  const int64_t far = -SumLanes(far2);
  Counts k[2];
  k[0] = Counts{far - SumLanes(right2), far - SumLanes(left2), far};
  k[1] = Counts{k[0].left, k[0].right, far};
  auto beaten = [&](int j) { return Pack(LowestCost(k[j], n), c + static_cast<uint32_t>(j)) > best; };
  if (beaten(0) && (!twin || beaten(1))) return;
  const int ways = twin ? 2 : 1;
  for (; marked != 0; marked &= marked - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(marked));
    const Vertex s = starts_[i], e = ends_[i];
    const int64_t a = line.At(s.x, s.y), b = line.At(e.x, e.y);
    const int64_t dot = DirectionDot(starts_[c], ends_[c], s, e);
    for (int j = 0; j < ways; ++j) {
      // Only the cut points, which depend on each nodeline's own start,
      // set the two apart.
      int64_t sa = j == 0 ? a : -a, sb = j == 0 ? b : -b;
      SettleSides(own[j], lengthSq, sa, sb, int32_t{s.x}, int32_t{s.y}, int32_t{e.x}, int32_t{e.y});
      const uint16_t side = sides_[c + static_cast<uint32_t>(j)];
      CountSeg(k[j], sa, sb, tarven::OnLineGoesRight(byDirection_, j == 0 ? dot : -dot, sides_[i], side));
    }
  }
  for (int j = 0; j < ways; ++j) {
    if (k[j].left > 0 && k[j].right > 0) best = std::min(best, Pack(Cost(k[j]), c + static_cast<uint32_t>(j)));
  }
}

int32_t NodelineSearch::RunFew() const {
  int32_t result = 0;
  RunOnLanes(wide_, [&](auto lanes) { result = RunFewOn<decltype(lanes)>(); });
  return result;
}

template <class L>
int32_t NodelineSearch::RunFewOn() const {
  const auto n = static_cast<uint32_t>(sides_.size());
  uint64_t best = kNoBest;
  for (uint32_t c = 0; c < n; ++c) {
    // Twins, the two sides of a two-sided linedef, stay next to each other
    // through the divisions that keep both.
    const bool twin = c + 1 < n && starts_[c + 1] == ends_[c] && ends_[c + 1] == starts_[c];
    ScoreFew<L>(c, twin, best);
    if (twin) ++c;
  }
  return best == kNoBest ? 0 : static_cast<int32_t>(best & 0xFFFFFFFFu);
}

int32_t NodelineSearch::Run(unsigned threads) {
  const auto n = static_cast<uint32_t>(sides_.size());
  if (n == 0) return kNoSeg;
  if (few_) return RunFew();
  std::atomic<uint64_t> best{kNoBest};
  std::vector<uint64_t>& shared = scores_;
  ScoreSharedLines(shared);
  for (uint64_t score : shared) {
    if (score != kUnscored && score != kNoBest) Offer(best, score);
  }
  // Lines, not candidates, are handed out: each is scanned once for all of
  // its candidates that the shared-line pass has not scored already.
  const auto lineCount = static_cast<uint32_t>(lines_.size());
  std::atomic<uint32_t> next{0};
  constexpr uint32_t kChunk = 4;
  const std::thread::id caller = std::this_thread::get_id();
  auto work = [&] {
    ScoreBuffers own;
    const bool onCaller = std::this_thread::get_id() == caller;
    ScoreBuffers& buffers = onCaller ? buffers_ : own;
    for (;;) {
      if (onCaller && checkpoint_) checkpoint_();
      const uint32_t from = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (from >= lineCount) return;
      for (uint32_t l = from; l < std::min(lineCount, from + kChunk); ++l) {
        const Line& line = lines_[l];
        std::vector<uint32_t>& members = buffers.members;
        members.clear();
        for (uint32_t i = line.first; i < line.first + line.count; ++i) {
          if (shared[members_[i]] == kUnscored) members.push_back(members_[i]);
        }
        if (!members.empty()) Score(line, members, best, buffers);
      }
    }
  };
  // About one helper per 200 segs: starting a thread costs as much as
  // scoring a few hundred candidates of a short list.
  threads = static_cast<unsigned>(std::min<uint64_t>(threads, 1 + n / 200));
  if (threads <= 1) {
    work();
  } else {
    WorkerPool::Shared().Run(threads - 1, work);
  }
  const uint64_t result = best.load();
  // With no qualifying candidate, the head.
  return result == kNoBest ? 0 : static_cast<int32_t>(result & 0xFFFFFFFFu);
}

int32_t ChooseNodeline(BuildState& state, std::span<const Seg> list) {
  NodelineSearch search;
  return ChooseNodeline(state, list, search);
}

int32_t ChooseNodeline(BuildState& state, std::span<const Seg> list, NodelineSearch& search) {
  if (state.options.literal) return ChooseNodelineLiteral(state, list);
  if (list.empty()) return kNoSeg;
  // Nothing else prints during the choice, so the spinner can turn all at once.
  state.console.AdvanceProgress(list.size());
  search.Reset(state.vertices, list, state.options.byDirection, state.options.wideLanes);
  return search.Run(SearchThreads(state));
}

unsigned SearchThreads(const BuildState& state) {
  return state.options.threads != 0 ? state.options.threads : WorkerPool::Shared().threads();
}

int32_t ChooseNodelineLiteral(BuildState& state, std::span<const Seg> list) {
  int32_t result = list.empty() ? kNoSeg : 0;
  int64_t best = INT32_MAX;
  PartitionState& p = state.partition;
  const auto& v = state.vertices;
  for (size_t c = 0; c < list.size(); ++c) {
    state.console.ShowProgress();
    LoadNodeline(p, v[list[c].start], v[list[c].end]);
    int64_t total = 0;
    Counts k;
    for (size_t s = 0; s < list.size(); ++s) {
      ++total;
      if (s == c) {
        ++k.right;
        continue;
      }
      LoadSeg(p, v[list[s].start], v[list[s].end]);
      const SideFlags f = ClassifySeg(p);
      if (((f & kEndLeft) && (f & kStartRight)) || ((f & kEndRight) && (f & kStartLeft))) {
        ++k.right;
        ++k.left;
      } else if ((f & kEndOn) && (f & kStartOn)) {
        const int64_t dot = DirectionDot(v[list[c].start], v[list[c].end], v[list[s].start], v[list[s].end]);
        (OnLineGoesRight(state.options.byDirection, dot, list[s].side, list[c].side) ? k.right : k.left) += 1;
      } else {
        if (f & (kStartLeft | kEndLeft)) ++k.left;
        if (f & (kStartRight | kEndRight)) ++k.right;
      }
    }
    if (k.right > 0 && k.left > 0) {
      k.splits = k.right + k.left - total;
      const int64_t cost = Cost(k);
      if (cost < best) {
        best = cost;
        result = static_cast<int32_t>(c);
      }
    }
  }
  return result;
}

}  // namespace tarven
