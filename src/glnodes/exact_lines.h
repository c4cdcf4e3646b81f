// Exact geometry of the GL subsectors' corners. Every line here has integer
// start and direction (a partition, a seg, the edge of the bounding box), so
// the meeting point of two is a ratio of integers, held whole in 128 bits,
// and rounded once, to 16.16 fixed point: to nearest, ties away from zero.
// No floating point: the same bytes on every platform.
#pragma once

#include <cstdint>

#include "common/gl_records.h"

namespace tarven {

__extension__ typedef __int128 Int128;

// A directed line; its inside is on the right (a clockwise loop's inside).
struct GlLine {
  int64_t x = 0;
  int64_t y = 0;
  int64_t dx = 0;
  int64_t dy = 0;
};

// The point (X / D, Y / D), D > 0.
struct ExactPoint {
  Int128 X = 0;
  Int128 Y = 0;
  Int128 D = 1;
};

// Which side of `line` the point lies on: > 0 inside (right), 0 on it, < 0 outside.
inline int SideOf(const GlLine& line, const ExactPoint& p) {
  const Int128 s = (p.X - Int128{line.x} * p.D) * line.dy - (p.Y - Int128{line.y} * p.D) * line.dx;
  return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

inline int SideOf(const GlLine& line, int64_t x, int64_t y) {
  return SideOf(line, ExactPoint{x, y, 1});
}

// The meeting point of two lines that are not parallel.
inline ExactPoint Meet(const GlLine& a, const GlLine& b) {
  Int128 den = Int128{a.dx} * b.dy - Int128{a.dy} * b.dx;
  Int128 num = Int128{b.x - a.x} * b.dy - Int128{b.y - a.y} * b.dx;
  if (den < 0) {
    den = -den;
    num = -num;
  }
  return ExactPoint{Int128{a.x} * den + num * a.dx, Int128{a.y} * den + num * a.dy, den};
}

inline bool Parallel(const GlLine& a, const GlLine& b) {
  return Int128{a.dx} * b.dy - Int128{a.dy} * b.dx == 0;
}

// The same line, running the same way.
inline bool SameLine(const GlLine& a, const GlLine& b) {
  return Parallel(a, b) && Int128{a.dx} * b.dx + Int128{a.dy} * b.dy > 0 && SideOf(a, b.x, b.y) == 0;
}

// n / d (d > 0) to the nearest integer, a half away from zero.
inline int64_t RoundRatio(Int128 n, Int128 d) {
  const Int128 m = n < 0 ? -n : n;
  const Int128 q = (2 * m + d) / (2 * d);
  return static_cast<int64_t>(n < 0 ? -q : q);
}

inline GlVertex ToFixed(const ExactPoint& p) {
  return GlVertex{static_cast<int32_t>(RoundRatio(p.X * 65536, p.D)),
                  static_cast<int32_t>(RoundRatio(p.Y * 65536, p.D))};
}

}  // namespace tarven
