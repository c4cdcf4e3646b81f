// Choice of the nodeline of a seg list: the hot kernel of the tree build.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "common/build_state.h"
#include "geometry/partition.h"
#include "nodes/seg_grid.h"

namespace tarven {

inline constexpr int32_t kNoSeg = -1;

// Index in `list` of the chosen nodeline (kNoSeg for an empty list). Every
// seg is tried; cost = 8 x splits + the larger side; the first of equal
// costs wins; with no qualifying candidate, the head. Turns the spinner once
// per candidate.
int32_t ChooseNodeline(BuildState& state, std::span<const Seg> list);
class NodelineSearch;
// The same, with the buffers of `search`, which a build keeps from one
// division to the next so that short lists cost no allocations.
int32_t ChooseNodeline(BuildState& state, std::span<const Seg> list, NodelineSearch& search);

// Threads a nodeline search may use: as the options say, else every usable
// CPU (counted once a process).
unsigned SearchThreads(const BuildState& state);

// How the segs of a list count against one candidate.
struct SideCounts {
  int64_t right = 0, left = 0, splits = 0;
};

// The search of one list, holding copies of everything it reads, so that it
// can run on another thread while the build goes on. Its result does not
// depend on the number of threads: lowest cost, then earliest in the list.
class NodelineSearch {
 public:
  NodelineSearch() = default;
  // byDirection: segs on a candidate's line are bound by the way they point;
  // wideLanes: the kernel takes the CPU's wide lanes where it has them.
  NodelineSearch(std::span<const Vertex> vertices, std::span<const Seg> list, bool byDirection, bool wideLanes) {
    Reset(vertices, list, byDirection, wideLanes);
  }
  // Takes up a new list, keeping the buffers.
  void Reset(std::span<const Vertex> vertices, std::span<const Seg> list, bool byDirection, bool wideLanes);
  // `threads` above 1 shares the work with the process's worker pool, which
  // serves one caller at a time: only the building thread may ask for it.
  int32_t Run(unsigned threads);
  // Called on the calling thread every few lines of a search; it may throw
  // to abandon the search, which then ends as soon as every thread is out.
  // Kept for the searches that follow.
  void SetCheckpoint(std::function<void()> checkpoint) { checkpoint_ = std::move(checkpoint); }

 private:
  static constexpr uint64_t kNoBest = UINT64_MAX;
  static constexpr uint64_t kUnscored = UINT64_MAX - 1;
  // A line that candidates lie on, in the form of its primitive direction.
  struct Line {
    LineEq eq;
    uint32_t first, count;  // its candidates in members_
  };
  struct ScoreBuffers {
    std::vector<int64_t> straddling;  // per cell
    std::vector<uint32_t> members;
    std::vector<SideCounts> near;  // per member
    std::vector<PartitionState> own;
  };
  // Scores every candidate of `members`, all of which lie on `line`, in one
  // scan, and offers their scores; ScoreOn on lanes of type L.
  void Score(const Line& line, std::span<const uint32_t> members, std::atomic<uint64_t>& best,
             ScoreBuffers& buffers) const;
  template <class L>
  [[gnu::always_inline]] inline void ScoreOn(const Line& line, std::span<const uint32_t> members,
                                             std::atomic<uint64_t>& best, ScoreBuffers& buffers) const;
  void FindLines();
  // A short list's search: every candidate against every seg, twins in one pass.
  int32_t RunFew() const;
  template <class L>
  [[gnu::always_inline]] inline int32_t RunFewOn() const;
  // Scores candidate c and, with `twin`, its reverse (the next candidate,
  // from c's end to its start) in one pass, offering both to `best`.
  template <class L>
  [[gnu::always_inline]] inline void ScoreFew(uint32_t c, bool twin, uint64_t& best) const;
  // The templates on lanes of type L are always inlined into the function
  // that picks the width, so that the wide ones are compiled for the wide
  // lanes' instruction set (see RunOnLanes).
  // Values per lane of the kernel's scans, to which the grid and the short
  // lists are padded.
  size_t Lanes() const;
  // The one decision for seg i lying on candidate c's line (c itself among
  // them): right when its side field is the candidate's, or, by direction,
  // when it points the candidate's way (a seg of no length keeps the side
  // rule). A scan tallies the segs on the line by side field and by
  // direction, and each candidate takes its own tallies as right, the others
  // as left: the same rule.
  bool OnLineGoesRight(uint32_t i, uint32_t c) const {
    // Exact in doubles: coordinates differ by less than 2^17.
    const double dot = (grid_.ex[i] - grid_.sx[i]) * (static_cast<double>(ends_[c].x) - starts_[c].x) +
                       (grid_.ey[i] - grid_.sy[i]) * (static_cast<double>(ends_[c].y) - starts_[c].y);
    return tarven::OnLineGoesRight(byDirection_, static_cast<int64_t>(dot), grid_.side[i], sides_[c]);
  }
  // Scores of the candidates that share a line crossed by no seg (kUnscored
  // for the others, kNoBest for those that do not qualify).
  void ScoreSharedLines(std::vector<uint64_t>& scores) const;
  void ScoreOneLine(std::span<const uint32_t> members, std::vector<uint64_t>& scores) const;

  SegGrid grid_;
  std::vector<Vertex> starts_, ends_;
  std::vector<uint16_t> sides_;
  bool byDirection_ = false;
  bool wide_ = false;  // the scans run on wide lanes
  bool few_ = false;  // a short list: no grid, no line table
  std::vector<double> fewSx_, fewSy_, fewEx_, fewEy_;  // its ends, padded to whole lanes
  // The lines the candidates lie on, and per candidate its line and its
  // length in steps of the line's primitive direction (negative when it
  // points the other way; 1 for a candidate of no length).
  std::vector<Line> lines_;
  std::vector<uint32_t> members_, lineOf_, table_;
  std::vector<int32_t> multiple_;
  // Run's buffers: every candidate's score, the calling thread's scan buffers.
  std::vector<uint64_t> scores_;
  ScoreBuffers buffers_;
  std::function<void()> checkpoint_;
};

// The rules followed literally: every ordered pair classified, one at a time.
int32_t ChooseNodelineLiteral(BuildState& state, std::span<const Seg> list);

}  // namespace tarven
