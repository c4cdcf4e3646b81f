/*
 * Splits a seg list in two along the line of one of its own segs. The chosen seg's line is first
 * stored as the node's partition and loaded into state.partition, because the walk classifies each
 * seg against that loaded line. The walk keeps list order and sends a seg right, left or, cut at a
 * new vertex, one half to each side.
 */
#include "nodes/divide.h"

#include "common/console.h"
#include "geometry/partition.h"
#include "nodes/nodeline.h"

namespace tarven {

namespace {

// Appends the cut point as a new vertex (never reusing one) and returns its
// number. Numbers past 65535 are kept: the encoder writes extended nodes.
uint32_t AppendVertex(BuildState& state, int16_t x, int16_t y) {
  if (state.vertices.size() >= 0xFFFFFFFF) ReportFatal("a cut needs a vertex number past 32 bits");
  state.vertices.push_back(Vertex{x, y});
  return static_cast<uint32_t>(state.vertices.size() - 1);
}

// Two 16-bit coordinates can differ by more than 16 bits hold: from x -20000 to 20000 dx is 40000,
// past 32767, which is fatal unless longPartitions is set.
void SetNodePartition(BuildState& state, Vertex s, Vertex e) {
  const int32_t dx = int32_t{e.x} - s.x;
  const int32_t dy = int32_t{e.y} - s.y;
  const bool fits = dx >= INT16_MIN && dx <= INT16_MAX && dy >= INT16_MIN && dy <= INT16_MAX;
  if (!fits && !state.options.longPartitions) {
    ReportFatal("partition line from (%d,%d) to (%d,%d) is too long for a node record", s.x, s.y, e.x, e.y);
  }
  state.nodePartition = NodePartition{s.x, s.y, dx, dy};
}

}  // namespace

void DivideSegList(BuildState& state, SegList&& list, SegList& right, SegList& left) {
  const int32_t chosen = ChooseNodeline(state, list);
  DivideSegListBy(state, std::move(list), chosen, right, left);
}

void DivideSegListBy(BuildState& state, SegList&& list, int32_t chosen, SegList& right, SegList& left) {
  if (chosen == kNoSeg) ReportFatal("Couldn't pick nodeline!");
  const Seg nodeline = list[static_cast<size_t>(chosen)];
  SetNodePartition(state, state.vertices[nodeline.start], state.vertices[nodeline.end]);
  PartitionState& p = state.partition;
  LoadNodeline(p, state.vertices[nodeline.start], state.vertices[nodeline.end]);

  right.clear();
  left.clear();
  size_t nodelineCopy = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    state.console.ShowProgress();
    const Seg& seg = list[i];
    if (static_cast<int32_t>(i) == chosen) {
      // An index into `right`, not `list`; it stays good because the walk only appends.
      nodelineCopy = right.size();
      right.push_back(seg);
      continue;
    }
    LoadSeg(p, state.vertices[seg.start], state.vertices[seg.end]);
    // The cut point that settles a crossing seg's ends serves for its split too.
    int16_t x = 0, y = 0;
    const SideFlags f = ClassifySeg(p, x, y);
    const bool startRight = f & kStartRight, startLeft = f & kStartLeft;
    if ((startRight && (f & kEndLeft)) || (startLeft && (f & kEndRight))) {
      const uint32_t cut = AppendVertex(state, x, y);
      Seg first = seg;
      Seg second = seg;
      first.end = cut;
      second.start = cut;
      // Taken after second.start has moved to the cut; the first half keeps its offset, as its
      // start stays put.
      second.offset = static_cast<uint16_t>(SplitDist(state, second));
      (startRight ? right : left).push_back(first);
      (startRight ? left : right).push_back(second);
    } else if (f & (kStartLeft | kEndLeft)) {
      // Crossings are already handled, so the other end is left too or on the line.
      left.push_back(seg);
    } else if (f & (kStartRight | kEndRight)) {
      right.push_back(seg);
    } else {
      // Both ends are on the line, so direction and side fields decide.
      const int64_t dot = DirectionDot(state.vertices[nodeline.start], state.vertices[nodeline.end],
                                       state.vertices[seg.start], state.vertices[seg.end]);
      (OnLineGoesRight(state.options.byDirection, dot, seg.side, nodeline.side) ? right : left).push_back(seg);
    }
  }
  // Only the fallback nodeline leaves the left side empty: it moves there alone.
  if (left.empty()) {
    // With right = [A, N, B] and nodelineCopy 1, left becomes [N] and right [A, B]; copying must
    // precede the erase.
    left.push_back(right[nodelineCopy]);
    right.erase(right.begin() + static_cast<std::ptrdiff_t>(nodelineCopy));
  }
  // Swapping with a temporary frees the list's storage now, where clear() would keep its capacity.
  SegList().swap(list);
}

}  // namespace tarven
