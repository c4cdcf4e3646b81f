#include "geometry/partition.h"

#include <cmath>

#include "common/console.h"

namespace tarven {

namespace {

using Extended = long double;

// Truncated Euclidean length of an integer vector.
int32_t TruncatedLength(int64_t dx, int64_t dy) {
  return static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

// Truncation to 32 bits as the hardware does it: out of range gives INT32_MIN.
int32_t TruncateToInt32(double h) {
  if (!(h > -2147483649.0 && h < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(h);
}

int16_t RoundCoordinate(double v) {
  const double h = v >= 0.0 ? v + 0.5 : v - 0.5;
  return static_cast<int16_t>(TruncateToInt32(h));
}

}  // namespace

void ComputeIntersection(const PartitionState& p, int16_t& x, int16_t& y) {
  const int32_t ldx = p.lineEndX - p.lineStartX;
  const int32_t ldy = p.lineEndY - p.lineStartY;
  if (ldx == 0 && ldy == 0) ReportFatal("Trouble in ComputeIntersection dx,dy");
  const int32_t len1 = TruncatedLength(ldx, ldy);
  const int32_t sdx = p.segEndX - p.segStartX;
  const int32_t sdy = p.segEndY - p.segStartY;
  if (sdx == 0 && sdy == 0) ReportFatal("Trouble in ComputeIntersection dx2,dy2");
  const int32_t len2 = TruncatedLength(sdx, sdy);

  const double u1x = static_cast<double>(static_cast<Extended>(ldx) / static_cast<Extended>(len1));
  const double u1y = static_cast<double>(static_cast<Extended>(ldy) / static_cast<Extended>(len1));
  const double u2x = static_cast<double>(static_cast<Extended>(sdx) / static_cast<Extended>(len2));
  const double u2y = static_cast<double>(static_cast<Extended>(sdy) / static_cast<Extended>(len2));

  const double det = static_cast<double>(static_cast<Extended>(u1y) * static_cast<Extended>(u2x) -
                                         static_cast<Extended>(u1x) * static_cast<Extended>(u2y));
  if (det == 0.0) {
    x = static_cast<int16_t>(p.segStartX);
    y = static_cast<int16_t>(p.segStartY);
    return;
  }
  const Extended num = static_cast<Extended>(p.segStartY - p.lineStartY) * static_cast<Extended>(u1x) +
                       static_cast<Extended>(p.lineStartX - p.segStartX) * static_cast<Extended>(u1y);
  const double t = static_cast<double>(num / static_cast<Extended>(det));
  const double vx =
      static_cast<double>(static_cast<Extended>(p.segStartX) + static_cast<Extended>(u2x) * static_cast<Extended>(t));
  const double vy =
      static_cast<double>(static_cast<Extended>(p.segStartY) + static_cast<Extended>(u2y) * static_cast<Extended>(t));
  x = RoundCoordinate(vx);
  y = RoundCoordinate(vy);
}

void SnapToCut(const PartitionState& p, int64_t& a, int64_t& b) {
  int16_t ix = 0, iy = 0;
  ComputeIntersection(p, ix, iy);
  // A truncated distance below 2 is a squared distance of at most 3.
  auto near = [&](int32_t px, int32_t py) {
    const int64_t ex = int64_t{px} - ix;
    const int64_t ey = int64_t{py} - iy;
    return ex * ex + ey * ey < 4;
  };
  if (near(p.segStartX, p.segStartY)) a = 0;
  if (near(p.segEndX, p.segEndY)) b = 0;
}

SideFlags FlagsFromSides(int64_t a, int64_t b) {
  const SideFlags start = a == 0 ? kStartOn : (a < 0 ? kStartLeft : kStartRight);
  const SideFlags end = b == 0 ? kEndOn : (b < 0 ? kEndLeft : kEndRight);
  return static_cast<SideFlags>(start | end);
}

SideFlags ClassifySeg(const PartitionState& p) {
  int64_t a = SideOf(p, p.segStartX, p.segStartY);
  int64_t b = SideOf(p, p.segEndX, p.segEndY);
  if ((a < 0 && b > 0) || (a > 0 && b < 0)) SnapToCut(p, a, b);
  return FlagsFromSides(a, b);
}

SideFlags ClassifySegQuick(const PartitionState& p) {
  int64_t a = SideOf(p, p.segStartX, p.segStartY);
  int64_t b = SideOf(p, p.segEndX, p.segEndY);
  SettleSides(p, LengthSq(p), a, b, p.segStartX, p.segStartY, p.segEndX, p.segEndY);
  return FlagsFromSides(a, b);
}

int32_t SplitDist(BuildState& state, const Seg& seg) {
  const LineDef& l = state.linedefs[seg.linedef];
  const Vertex& from = state.vertices[seg.side == 0 ? l.start : l.end];
  const Vertex& s = state.vertices[seg.start];
  const double dx = static_cast<double>(from.x) - static_cast<double>(s.x);
  const double dy = static_cast<double>(from.y) - static_cast<double>(s.y);
  if (dx == 0.0 && dy == 0.0) state.console.Printf("Trouble in SplitDist %f,%f\n", dx, dy);
  return static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
}

}  // namespace tarven
