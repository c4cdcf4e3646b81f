// Choice of the nodeline of a seg list: the hot kernel of the tree build.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/build_state.h"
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

// The search of one list, holding copies of everything it reads, so that it
// can run on another thread while the build goes on. Its result does not
// depend on the number of threads: lowest cost, then earliest in the list.
class NodelineSearch {
 public:
  NodelineSearch() = default;
  // byDirection: segs on a candidate's line are bound by the way they point.
  NodelineSearch(std::span<const Vertex> vertices, std::span<const Seg> list, bool byDirection) {
    Reset(vertices, list, byDirection);
  }
  // Takes up a new list, keeping the buffers.
  void Reset(std::span<const Vertex> vertices, std::span<const Seg> list, bool byDirection);
  // `threads` above 1 shares the work with the process's worker pool, which
  // serves one caller at a time: only the building thread may ask for it.
  int32_t Run(unsigned threads);

 private:
  static constexpr uint64_t kNoBest = UINT64_MAX;
  static constexpr uint64_t kUnscored = UINT64_MAX - 1;
  static constexpr uint32_t kNoTwin = UINT32_MAX;
  struct Scores {
    uint64_t candidate, twin;
  };
  // Scores candidate c and, unless `twin` is kNoTwin, its twin: the seg
  // with the same ends the other way round and the other side field (the
  // two sides of a two-sided linedef). Against the twin's line every side
  // value is negated and a seg on the line goes the other way, so one scan
  // scores both; only crossing segs within snap reach of a cut point, which
  // depends on the line's own start, are settled for each on its own.
  Scores Score(uint32_t c, uint32_t twin, const std::atomic<uint64_t>& best, std::vector<int64_t>& straddling) const;
  void FindTwins();
  // Scores of the candidates that share a line crossed by no seg (kUnscored
  // for the others, kNoBest for those that do not qualify).
  void ScoreSharedLines(std::vector<uint64_t>& scores) const;
  void ScoreOneLine(const std::vector<uint32_t>& members, std::vector<uint64_t>& scores) const;
  bool SameLine(uint32_t a, uint32_t b) const;

  SegGrid grid_;
  std::vector<Vertex> starts_, ends_;
  std::vector<uint16_t> sides_;
  bool byDirection_ = false;
  std::vector<uint32_t> twins_;  // each seg's twin, or kNoTwin
  // Run's buffers: every candidate's score, the calling thread's cell flags.
  std::vector<uint64_t> scores_;
  std::vector<int64_t> straddling_;
};

// The rules followed literally: every ordered pair classified, one at a time.
int32_t ChooseNodelineLiteral(BuildState& state, std::span<const Seg> list);

}  // namespace tarven
