// The partition primitives: which side of the nodeline a seg lies on, where
// a seg's line meets the nodeline, and a seg's offset along its linedef.
#pragma once

#include <cstdint>

#include "common/build_state.h"
#include "common/partition_state.h"

namespace tarven {

inline void LoadNodeline(PartitionState& p, Vertex start, Vertex end) {
  p.lineStartX = start.x;
  p.lineStartY = start.y;
  p.lineEndX = end.x;
  p.lineEndY = end.y;
  p.lineDeltaX = p.lineStartX - p.lineEndX;
  p.lineDeltaY = p.lineStartY - p.lineEndY;
}

inline void LoadSeg(PartitionState& p, Vertex start, Vertex end) {
  p.segStartX = start.x;
  p.segStartY = start.y;
  p.segEndX = end.x;
  p.segEndY = end.y;
}

// Side value of a point: positive on the right of the nodeline, negative on
// the left. 64-bit, so nothing wraps on maps wider than 32767 units.
inline int64_t SideOf(const PartitionState& p, int64_t x, int64_t y) {
  return int64_t{p.lineDeltaY} * (p.lineStartX - x) - int64_t{p.lineDeltaX} * (p.lineStartY - y);
}

// Rounded meeting point of the seg's line with the nodeline's line.
void ComputeIntersection(const PartitionState& p, int16_t& x, int16_t& y);

// Given side values a (start) and b (end) of a seg strictly on opposite
// sides, zeroes those whose end lies within 1 unit in x and y of the cut point.
void SnapToCut(const PartitionState& p, int64_t& a, int64_t& b);

SideFlags FlagsFromSides(int64_t a, int64_t b);

SideFlags ClassifySeg(const PartitionState& p);

// The cut point lies within about a unit of the exact crossing (the error of
// the rounded steps stays far below that for 16-bit coordinates), so an end
// more than 6 units from the nodeline can never be snapped to it. For a side
// value s and a nodeline of squared length lengthSq, that is s^2 > 36 lengthSq.
inline bool BeyondSnapReach(int64_t side, double lengthSq) {
  const auto s = static_cast<double>(side);
  return s * s > 36.0 * lengthSq;
}

// ClassifySeg, skipping the cut-point computation for crossing segs whose
// ends both lie beyond snap reach. Gives the same flags.
SideFlags ClassifySegQuick(const PartitionState& p);

// Distance of the seg's start from the vertex its side of the linedef starts at
// (the linedef's start for side 0, its end for side 1), truncated.
int32_t SplitDist(BuildState& state, const Seg& seg);

}  // namespace tarven
