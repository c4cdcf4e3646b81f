/*
 * Classifies a seg against the nodeline held in the same PartitionState, so both must be loaded
 * first. The sign of each end's side value picks its flag, but when the ends have opposite signs,
 * one close to the rounded cut point is first set to zero.
 */
#include "geometry/partition.h"

#include <cfloat>
#include <cmath>

#include "common/console.h"
#include "geometry/cut_point.h"
#include "geometry/extended.h"

// Wider intermediates would round a double step twice and could move a cut point.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision");

namespace tarven {

void ComputeIntersection(const PartitionState& p, int16_t& x, int16_t& y) {
  CutPointWith<ExtendedArithmetic>(p, x, y);
}

namespace {

// SnapToCut with the cut point (ix, iy) already computed.
void SnapToCutAt(const PartitionState& p, int16_t ix, int16_t iy, int64_t& a, int64_t& b) {
  // A truncated distance below 2 is a squared distance of at most 3.
  auto near = [&](int32_t px, int32_t py) {
    // Two 16-bit coordinates can differ by 65535, whose square overflows 32 bits.
    const int64_t ex = int64_t{px} - ix;
    const int64_t ey = int64_t{py} - iy;
    // An offset of (1, 1) gives 2 and snaps; (2, 0) gives 4 and does not.
    return ex * ex + ey * ey < 4;
  };
  if (near(p.segStartX, p.segStartY)) a = 0;
  if (near(p.segEndX, p.segEndY)) b = 0;
}

}  // namespace

void SnapToCut(const PartitionState& p, int64_t& a, int64_t& b) {
  int16_t ix = 0, iy = 0;
  ComputeIntersection(p, ix, iy);
  SnapToCutAt(p, ix, iy, a, b);
}

SideFlags FlagsFromSides(int64_t a, int64_t b) {
  const SideFlags start = a == 0 ? kStartOn : (a < 0 ? kStartLeft : kStartRight);
  const SideFlags end = b == 0 ? kEndOn : (b < 0 ? kEndLeft : kEndRight);
  return static_cast<SideFlags>(start | end);
}

SideFlags ClassifySeg(const PartitionState& p) {
  int16_t x = 0, y = 0;
  return ClassifySeg(p, x, y);
}

SideFlags ClassifySeg(const PartitionState& p, int16_t& cutX, int16_t& cutY) {
  int64_t a = SideOf(p, p.segStartX, p.segStartY);
  int64_t b = SideOf(p, p.segEndX, p.segEndY);
  // For the nodeline (0, 0) to (10, 0) and a seg from (5, 1) to (5, -20), a is -10 and b is 200;
  // the cut point (5, 0) zeroes a, so the flags are kStartOn and kEndRight.
  if ((a < 0 && b > 0) || (a > 0 && b < 0)) {
    ComputeIntersection(p, cutX, cutY);
    SnapToCutAt(p, cutX, cutY, a, b);
  }
  return FlagsFromSides(a, b);
}

SideFlags ClassifySegQuick(const PartitionState& p) {
  int64_t a = SideOf(p, p.segStartX, p.segStartY);
  int64_t b = SideOf(p, p.segEndX, p.segEndY);
  SettleSides(p, LengthSq(p), a, b, p.segStartX, p.segStartY, p.segEndX, p.segEndY);
  return FlagsFromSides(a, b);
}

int32_t SplitDist(BuildState& state, const Seg& seg) {
  const LineDef& l = state.treeLinedefs()[seg.linedef];
  const Vertex& from = state.vertices[seg.side == 0 ? l.start : l.end];
  const Vertex& s = state.vertices[seg.start];
  const double dx = static_cast<double>(from.x) - static_cast<double>(s.x);
  const double dy = static_cast<double>(from.y) - static_cast<double>(s.y);
  // A zero distance is only reported: the run goes on and 0 is returned.
  if (dx == 0.0 && dy == 0.0) state.console.Printf("Trouble in SplitDist %f,%f\n", dx, dy);
  return static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
}

}  // namespace tarven
