// The steps of the cut point, written once over the arithmetic X that
// carries the extended roundings (X87Extended or SoftExtended): each
// X:: call is one rounding to extended, each ToDouble one rounding to double.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/console.h"
#include "common/partition_state.h"

namespace tarven {

namespace cut_point_detail {

// Truncated Euclidean length of an integer vector.
inline int32_t TruncatedLength(int64_t dx, int64_t dy) {
  return static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

// Truncation to 32 bits as x86 does it: out of range gives INT32_MIN.
inline int32_t TruncateToInt32(double h) {
  if (!(h > -2147483649.0 && h < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(h);
}

inline int16_t RoundCoordinate(double v) {
  const double h = v >= 0.0 ? v + 0.5 : v - 0.5;
  return static_cast<int16_t>(TruncateToInt32(h));
}

}  // namespace cut_point_detail

template <class X>
void CutPointWith(const PartitionState& p, int16_t& x, int16_t& y) {
  using namespace cut_point_detail;
  const int32_t ldx = p.lineEndX - p.lineStartX;
  const int32_t ldy = p.lineEndY - p.lineStartY;
  if (ldx == 0 && ldy == 0) ReportFatal("Trouble in ComputeIntersection dx,dy");
  const int32_t len1 = TruncatedLength(ldx, ldy);
  const int32_t sdx = p.segEndX - p.segStartX;
  const int32_t sdy = p.segEndY - p.segStartY;
  if (sdx == 0 && sdy == 0) ReportFatal("Trouble in ComputeIntersection dx2,dy2");
  const int32_t len2 = TruncatedLength(sdx, sdy);

  const auto l1 = X::FromInt(len1);
  const auto l2 = X::FromInt(len2);
  const double u1x = X::ToDouble(X::Div(X::FromInt(ldx), l1));
  const double u1y = X::ToDouble(X::Div(X::FromInt(ldy), l1));
  const double u2x = X::ToDouble(X::Div(X::FromInt(sdx), l2));
  const double u2y = X::ToDouble(X::Div(X::FromInt(sdy), l2));

  const double det = X::ToDouble(X::Sub(X::Mul(X::FromDouble(u1y), X::FromDouble(u2x)),
                                        X::Mul(X::FromDouble(u1x), X::FromDouble(u2y))));
  if (det == 0.0) {
    x = static_cast<int16_t>(p.segStartX);
    y = static_cast<int16_t>(p.segStartY);
    return;
  }
  const auto num = X::Add(X::Mul(X::FromInt(int64_t{p.segStartY} - p.lineStartY), X::FromDouble(u1x)),
                          X::Mul(X::FromInt(int64_t{p.lineStartX} - p.segStartX), X::FromDouble(u1y)));
  const double t = X::ToDouble(X::Div(num, X::FromDouble(det)));
  const auto xt = X::FromDouble(t);
  const double vx = X::ToDouble(X::Add(X::FromInt(p.segStartX), X::Mul(X::FromDouble(u2x), xt)));
  const double vy = X::ToDouble(X::Add(X::FromInt(p.segStartY), X::Mul(X::FromDouble(u2y), xt)));
  x = RoundCoordinate(vx);
  y = RoundCoordinate(vy);
}

}  // namespace tarven
