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
// The same, also giving the cut point of a seg whose ends lie on opposite
// sides (cutX and cutY are left as they are for any other seg), which a
// division that splits the seg needs again.
SideFlags ClassifySeg(const PartitionState& p, int16_t& cutX, int16_t& cutY);

// The cut point lies within about a unit of the exact crossing (the error of
// the rounded steps stays far below that for 16-bit coordinates), so an end
// more than 6 units from the nodeline can never be snapped to it: for a
// side value s and a nodeline of squared length lengthSq, s^2 above
// SnapReachSq(lengthSq).
inline double SnapReachSq(double lengthSq) { return 36.0 * lengthSq; }
inline bool BeyondSnapReach(double side, double lengthSq) { return side * side > SnapReachSq(lengthSq); }

// The same bound along the seg: a crossing seg with side values a and b
// meets the nodeline's line a / (a - b) of the way from its start, so its
// start is sqrt(segLengthSq) * |a / (a - b)| from the exact crossing and
// its end sqrt(segLengthSq) * |b / (a - b)|. Beyond 6 units neither end can
// be snapped, whatever its distance from the line. Compared without the
// division; the margin covers the roundings of the products.
inline bool EndsBeyondSnapReachAlongSeg(double a, double b, double segLengthSq) {
  const double gap = a - b, reach = SnapReachSq(gap * gap) * (1 + 1e-9);
  return a * a * segLengthSq > reach && b * b * segLengthSq > reach;
}

// The quick classification, which every fast path shares. a and b are the
// side values of the seg from (sx, sy) to (ex, ey) against the nodeline
// loaded in `line`, whose squared length is lengthSq; they come back as
// ClassifySeg settles them: an end of a crossing seg within a unit of the cut
// point is put on the line. Only a crossing seg with an end within snap reach
// of the line and of the crossing pays for the cut point. Side and Coord may be int64_t and int32_t, or
// doubles holding exact integers, as the caller's loop keeps them.
template <typename Side, typename Coord>
inline void SettleSides(const PartitionState& line, double lengthSq, Side& a, Side& b, Coord sx, Coord sy, Coord ex,
                        Coord ey) {
  if (!((a < 0 && b > 0) || (a > 0 && b < 0))) return;
  if (BeyondSnapReach(static_cast<double>(a), lengthSq) && BeyondSnapReach(static_cast<double>(b), lengthSq)) return;
  const double dx = static_cast<double>(ex) - static_cast<double>(sx);
  const double dy = static_cast<double>(ey) - static_cast<double>(sy);
  if (EndsBeyondSnapReachAlongSeg(static_cast<double>(a), static_cast<double>(b), dx * dx + dy * dy)) return;
  PartitionState p = line;
  p.segStartX = static_cast<int32_t>(sx);
  p.segStartY = static_cast<int32_t>(sy);
  p.segEndX = static_cast<int32_t>(ex);
  p.segEndY = static_cast<int32_t>(ey);
  auto ia = static_cast<int64_t>(a), ib = static_cast<int64_t>(b);
  SnapToCut(p, ia, ib);
  a = static_cast<Side>(ia);
  b = static_cast<Side>(ib);
}

inline double LengthSq(const PartitionState& line) {
  return static_cast<double>(int64_t{line.lineDeltaX} * line.lineDeltaX + int64_t{line.lineDeltaY} * line.lineDeltaY);
}

// ClassifySeg through SettleSides: the same flags, the cut point computed
// only where it can matter.
SideFlags ClassifySegQuick(const PartitionState& p);

// Dot product of the directions of two segs, the nodeline's and another's.
inline int64_t DirectionDot(Vertex lineStart, Vertex lineEnd, Vertex segStart, Vertex segEnd) {
  return (int64_t{lineEnd.x} - lineStart.x) * (int64_t{segEnd.x} - segStart.x) +
         (int64_t{lineEnd.y} - lineStart.y) * (int64_t{segEnd.y} - segStart.y);
}

// Whether a seg lying on the nodeline's line goes right with the nodeline.
// Classically when their side values match, whichever way the seg points. By
// direction when it points the same way (dot product of the two directions
// positive) and not when it points the other way; only a zero dot product (a
// zero-length seg or nodeline) leaves it to the side values.
inline bool OnLineGoesRight(bool byDirection, int64_t dot, uint16_t segSide, uint16_t lineSide) {
  if (byDirection && dot != 0) return dot > 0;
  return segSide == lineSide;
}

// Distance of the seg's start from the vertex its side of the linedef starts at
// (the linedef's start for side 0, its end for side 1), truncated.
int32_t SplitDist(BuildState& state, const Seg& seg);

}  // namespace tarven
