#include "nodes/nodeline.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "common/console.h"
#include "geometry/partition.h"
#include "nodes/lanes.h"
#include "nodes/seg_grid.h"
#include "nodes/worker_pool.h"

namespace tarven {

namespace {

struct Counts {
  int64_t right = 0, left = 0, splits = 0;
};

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

// The best (cost, position) so far, packed so that a smaller value is better.
inline uint64_t Pack(int64_t cost, uint32_t index) { return (static_cast<uint64_t>(cost) << 32) | index; }

// Candidates that lie on one line count every seg alike, up to a swap of
// right and left when they point the other way, unless some seg crosses the
// line: only then can the cut point (which depends on the candidate's own
// ends) snap an end. So a line shared by many candidates and crossed by no
// seg is scanned once, and its candidates are scored from that one scan.
// This keeps maps of long collinear chains from costing n^2 per division;
// ordinary maps seldom have a line shared by an eighth of a list, so they
// pay only for a look at a few candidates of each long list.
constexpr size_t kSharedLineListMin = 64;

void Offer(std::atomic<uint64_t>& best, uint64_t score) {
  uint64_t seen = best.load(std::memory_order_relaxed);
  while (score < seen && !best.compare_exchange_weak(seen, score, std::memory_order_relaxed)) {
  }
}

}  // namespace

void NodelineSearch::Reset(std::span<const Vertex> vertices, std::span<const Seg> list, bool byDirection) {
  byDirection_ = byDirection;
  grid_.Build(vertices, list, list.size() >= 64);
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
  FindTwins();
}

void NodelineSearch::FindTwins() {
  const auto n = static_cast<uint32_t>(sides_.size());
  twins_.assign(n, kNoTwin);
  // The two segs of a linedef are made one after the other, and a division
  // keeps the order of the segs it hands on, so twins stay neighbours (or
  // their pieces do, where both were cut at one point). Others are not
  // looked for: a twin missed is only scored on its own.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const Vertex a = starts_[i], b = ends_[i];
    const bool point = a.x == b.x && a.y == b.y;
    if (!point && sides_[i] != sides_[i + 1] && starts_[i + 1].x == b.x && starts_[i + 1].y == b.y &&
        ends_[i + 1].x == a.x && ends_[i + 1].y == a.y) {
      twins_[i] = i + 1;
      twins_[i + 1] = i;
      ++i;
    }
  }
}

NodelineSearch::Scores NodelineSearch::Score(uint32_t c, uint32_t twin, const std::atomic<uint64_t>& best,
                                             std::vector<int64_t>& straddling) const {
  const Vertex& cs = starts_[c];
  const Vertex& ce = ends_[c];
  const LineEq line = MakeLineEq(cs.x, cs.y, ce.x, ce.y);
  const auto n = static_cast<int64_t>(sides_.size());
  const bool paired = twin != kNoTwin;
  // Seen from c: segs off the line on its right and on its left, segs cut
  // beyond snap reach, and segs on the line that go right or left for c. The
  // twin sees each of these the other way round. The crossing segs within
  // snap reach are settled for each of the two on its own.
  int64_t offRight = 0, offLeft = 0, cut = 0, onRight = 0, onLeft = 0;
  Counts nearC, nearTwin;
  auto countsOfC = [&] {
    return Counts{offRight + cut + onRight + nearC.right, offLeft + cut + onLeft + nearC.left, cut + nearC.splits};
  };
  auto countsOfTwin = [&] {
    return Counts{offLeft + cut + onLeft + nearTwin.right, offRight + cut + onRight + nearTwin.left,
                  cut + nearTwin.splits};
  };
  // Right and left only grow, and together they reach n + splits.
  auto beaten = [&](const Counts& k, uint32_t who) {
    const int64_t bound = k.splits * 8 + std::max({k.right, k.left, (n + k.splits + 1) / 2});
    return Pack(bound, who) > best.load(std::memory_order_relaxed);
  };
  auto allBeaten = [&] { return beaten(countsOfC(), c) && (!paired || beaten(countsOfTwin(), twin)); };
  // Whole cells first: they cost nothing per seg and raise the bound fastest.
  const double lk = static_cast<double>(line.k), ldx = static_cast<double>(line.dx);
  const double ldy = static_cast<double>(line.dy);
  // Over a box, -dy*x is least at the right edge when dy > 0, dx*y least
  // at the bottom edge when dx > 0.
  const double* xLow = line.dy > 0 ? grid_.cellMaxX.data() : grid_.cellMinX.data();
  const double* xHigh = line.dy > 0 ? grid_.cellMinX.data() : grid_.cellMaxX.data();
  const double* yLow = line.dx > 0 ? grid_.cellMinY.data() : grid_.cellMaxY.data();
  const double* yHigh = line.dx > 0 ? grid_.cellMaxY.data() : grid_.cellMinY.data();
  const int64_t* count = grid_.cellCount.data();
  const size_t cells = grid_.cells.size();
  // Several cells at once (the arrays are padded to whole lanes with empty
  // cells); -1 marks a cell that the line may touch.
  straddling.resize(RoundUpToLanes(cells));
  int64_t* open = straddling.data();
  const DoubleLanes k4 = SplatLanes(lk), dx4 = SplatLanes(ldx), dy4 = SplatLanes(ldy), zero{};
  IntLanes right4{}, left4{};
  for (size_t i = 0; i < cells; i += kLanes) {
    const DoubleLanes lo = k4 - dy4 * LoadLanes(xLow + i) + dx4 * LoadLanes(yLow + i);
    const DoubleLanes hi = k4 - dy4 * LoadLanes(xHigh + i) + dx4 * LoadLanes(yHigh + i);
    const IntLanes wholeRight = lo > zero, wholeLeft = hi < zero;
    const IntLanes n4 = LoadLanes(count + i);
    right4 += n4 & wholeRight;
    left4 += n4 & wholeLeft;
    StoreLanes(open + i, ~(wholeRight | wholeLeft));
  }
  offRight = SumLanes(right4);
  offLeft = SumLanes(left4);
  if (allBeaten()) return Scores{kNoBest, kNoBest};

  PartitionState pc, pt;
  LoadNodeline(pc, cs, ce);
  if (paired) LoadNodeline(pt, starts_[twin], ends_[twin]);
  const double lengthSq = LengthSq(pc);
  const uint16_t candidateSide = sides_[c];
  const double* sx = grid_.sx.data();
  const double* sy = grid_.sy.data();
  const double* ex = grid_.ex.data();
  const double* ey = grid_.ey.data();
  const double cdx = static_cast<double>(ce.x) - cs.x, cdy = static_cast<double>(ce.y) - cs.y;
  // The one decision for a seg on the candidate's line (the candidate
  // itself among them); the twin, pointing the other way with the other
  // side value, always decides the opposite. The dot product is exact in doubles.
  auto onLineGoesRight = [&](uint32_t i) {
    const double dot = (ex[i] - sx[i]) * cdx + (ey[i] - sy[i]) * cdy;
    return OnLineGoesRight(byDirection_, static_cast<int64_t>(dot), grid_.side[i], candidateSide);
  };
  for (size_t s = 0; s < cells; ++s) {
    if (open[s] == 0) continue;
    const GridCell& cell = grid_.cells[s];
    for (uint32_t i = cell.first; i < cell.first + cell.count; ++i) {
      const double da = lk - ldy * sx[i] + ldx * sy[i];
      const double db = lk - ldy * ex[i] + ldx * ey[i];
      if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
        if (BeyondSnapReach(da, lengthSq) && BeyondSnapReach(db, lengthSq)) {
          ++cut;
          continue;
        }
        // Only a crossing seg can be snapped, against each line's own cut point.
        double a = da, b = db;
        SettleSides(pc, lengthSq, a, b, sx[i], sy[i], ex[i], ey[i]);
        CountSeg(nearC, static_cast<int64_t>(a), static_cast<int64_t>(b), onLineGoesRight(i));
        if (paired) {
          a = -da;
          b = -db;
          SettleSides(pt, lengthSq, a, b, sx[i], sy[i], ex[i], ey[i]);
          CountSeg(nearTwin, static_cast<int64_t>(a), static_cast<int64_t>(b), !onLineGoesRight(i));
        }
      } else if (da == 0 && db == 0) {
        (onLineGoesRight(i) ? onRight : onLeft) += 1;
      } else if (da <= 0 && db <= 0) {
        ++offLeft;
      } else {
        ++offRight;
      }
    }
    if (allBeaten()) return Scores{kNoBest, kNoBest};
  }
  auto score = [](const Counts& k, uint32_t who) {
    return k.left > 0 && k.right > 0 ? Pack(Cost(k), who) : kNoBest;
  };
  return Scores{score(countsOfC(), c), paired ? score(countsOfTwin(), twin) : kNoBest};
}

bool NodelineSearch::SameLine(uint32_t a, uint32_t b) const {
  const int64_t adx = int64_t{ends_[a].x} - starts_[a].x, ady = int64_t{ends_[a].y} - starts_[a].y;
  const int64_t bdx = int64_t{ends_[b].x} - starts_[b].x, bdy = int64_t{ends_[b].y} - starts_[b].y;
  const bool aPoint = adx == 0 && ady == 0, bPoint = bdx == 0 && bdy == 0;
  // Every point lies on a zero-length nodeline, so those all count alike.
  if (aPoint || bPoint) return aPoint && bPoint;
  const int64_t ox = int64_t{starts_[b].x} - starts_[a].x, oy = int64_t{starts_[b].y} - starts_[a].y;
  return adx * bdy - ady * bdx == 0 && adx * oy - ady * ox == 0;
}

void NodelineSearch::ScoreSharedLines(std::vector<uint64_t>& scores) const {
  const size_t n = sides_.size();
  scores.assign(n, kUnscored);
  if (n < kSharedLineListMin) return;
  // A line held by an eighth of the candidates shows up about three times
  // among 24 evenly spaced ones; only such lines are counted in full. (This
  // choice decides only how much work is done, never the result.)
  constexpr size_t kSamples = 24;
  std::vector<uint32_t> samples;
  for (size_t i = 0; i < kSamples; ++i) samples.push_back(static_cast<uint32_t>(i * n / kSamples));
  std::vector<uint32_t> members;
  std::vector<uint32_t> counted;
  for (size_t i = 0; i < kSamples; ++i) {
    const uint32_t rep = samples[i];
    if (std::any_of(counted.begin(), counted.end(), [&](uint32_t c) { return SameLine(c, rep); })) continue;
    const auto hits = std::count_if(samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end(),
                                    [&](uint32_t c) { return SameLine(rep, c); });
    if (hits < 3) continue;
    counted.push_back(rep);
    members.clear();
    for (uint32_t c = 0; c < n; ++c) {
      if (SameLine(rep, c)) members.push_back(c);
    }
    if (members.size() * 8 >= n) ScoreOneLine(members, scores);
  }
}

void NodelineSearch::ScoreOneLine(const std::vector<uint32_t>& members, std::vector<uint64_t>& scores) const {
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

int32_t NodelineSearch::Run(unsigned threads) {
  const auto n = static_cast<uint32_t>(sides_.size());
  if (n == 0) return kNoSeg;
  std::atomic<uint64_t> best{kNoBest};
  std::vector<uint64_t>& shared = scores_;
  ScoreSharedLines(shared);
  for (uint64_t score : shared) {
    if (score != kUnscored && score != kNoBest) Offer(best, score);
  }
  std::atomic<uint32_t> next{0};
  constexpr uint32_t kChunk = 8;
  const std::thread::id caller = std::this_thread::get_id();
  auto work = [&] {
    std::vector<int64_t> own;
    std::vector<int64_t>& straddling = std::this_thread::get_id() == caller ? straddling_ : own;
    for (;;) {
      const uint32_t from = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (from >= n) return;
      for (uint32_t c = from; c < std::min(n, from + kChunk); ++c) {
        if (shared[c] != kUnscored) continue;
        // Twins are scored together, by the first of the two.
        uint32_t twin = twins_[c];
        if (twin != kNoTwin && shared[twin] != kUnscored) twin = kNoTwin;
        if (twin < c) continue;
        const Scores score = Score(c, twin, best, straddling);
        if (score.candidate != kNoBest) Offer(best, score.candidate);
        if (score.twin != kNoBest) Offer(best, score.twin);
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
  search.Reset(state.vertices, list, state.options.byDirection);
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
