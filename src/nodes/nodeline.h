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

// The search of one list, holding copies of everything it reads, so that it
// can run on another thread while the build goes on. Its result does not
// depend on the number of threads: lowest cost, then earliest in the list.
class NodelineSearch {
 public:
  // byDirection: segs on a candidate's line are bound by the way they point.
  NodelineSearch(std::span<const Vertex> vertices, std::span<const Seg> list, bool byDirection);
  // `threads` above 1 shares the work with the process's worker pool, which
  // serves one caller at a time: only the building thread may ask for it.
  int32_t Run(unsigned threads) const;

 private:
  static constexpr uint64_t kNoBest = UINT64_MAX;
  static constexpr uint64_t kUnscored = UINT64_MAX - 1;
  uint64_t Score(uint32_t c, const std::atomic<uint64_t>& best, std::vector<uint32_t>& straddling) const;
  // Scores of the candidates that share a line crossed by no seg (kUnscored
  // for the others, kNoBest for those that do not qualify).
  void ScoreSharedLines(std::vector<uint64_t>& scores) const;
  void ScoreOneLine(const std::vector<uint32_t>& members, std::vector<uint64_t>& scores) const;
  bool SameLine(uint32_t a, uint32_t b) const;

  SegGrid grid_;
  std::vector<Vertex> starts_, ends_;
  std::vector<uint16_t> sides_;
  bool byDirection_;
};

// The rules followed literally: every ordered pair classified, one at a time.
int32_t ChooseNodelineLiteral(BuildState& state, std::span<const Seg> list);

}  // namespace tarven
