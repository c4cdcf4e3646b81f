// Exact geometry of the GL subsectors' corners. Every line here has integer
// start and direction (a partition, a seg, the edge of the bounding box), so
// the meeting point of two is a ratio of integers, held whole in 128 bits,
// and rounded once, to 16.16 fixed point: to nearest, ties away from zero.
// Every result is exact: the same bytes on every platform.
//
// Lines come in one of two scales. A whole-unit tree's lines are in map
// units (16-bit starts, 17-bit directions), and every product here fits 128
// bits. A 16.16 tree's lines are in 1/65536 of a unit (32-bit starts,
// 33-bit directions): a meeting point then needs 98 bits, and the side of
// one against a third line 131, so those sides are taken from products
// in doubles where their error cannot flip the sign, and else from their
// difference, then small enough for 128 bits (FixedSideOf).
#pragma once

#include <cmath>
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

// The meeting point of two lines that are not parallel. Kept inline: it
// runs for every corner of every cut, in both scales.
[[gnu::always_inline]] inline ExactPoint Meet(const GlLine& a, const GlLine& b) {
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

// --- Lines in 16.16 units -------------------------------------------------

__extension__ typedef unsigned __int128 Uint128;

// A 256-bit magnitude, least significant word first.
struct Magnitude256 {
  uint64_t w[4] = {0, 0, 0, 0};
};

// a * b, whole: four 64 x 64 -> 128-bit products added with their carries.
inline Magnitude256 MultiplyWide(Uint128 a, Uint128 b) {
  const uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  const uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  const Uint128 p00 = Uint128{a0} * b0, p01 = Uint128{a0} * b1;
  const Uint128 p10 = Uint128{a1} * b0, p11 = Uint128{a1} * b1;
  // Each sum below holds at most three 64-bit words: no carry is lost.
  const Uint128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
  const Uint128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<uint64_t>(p11);
  Magnitude256 m;
  m.w[0] = static_cast<uint64_t>(p00);
  m.w[1] = static_cast<uint64_t>(mid);
  m.w[2] = static_cast<uint64_t>(high);
  m.w[3] = static_cast<uint64_t>(high >> 64) + static_cast<uint64_t>(p11 >> 64);
  return m;
}

inline int CompareMagnitudes(const Magnitude256& a, const Magnitude256& b) {
  for (int i = 3; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

inline int SignOf(Int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

inline Uint128 AbsOf(Int128 v) { return v < 0 ? Uint128{0} - static_cast<Uint128>(v) : static_cast<Uint128>(v); }

// The sign of a * b - c * d, exact for any 127-bit factors.
inline int SignOfDifference(Int128 a, Int128 b, Int128 c, Int128 d) {
  const int left = SignOf(a) * SignOf(b), right = SignOf(c) * SignOf(d);
  if (left != right || left == 0) return SignOf(Int128{left} - right);
  return left * CompareMagnitudes(MultiplyWide(AbsOf(a), AbsOf(b)), MultiplyWide(AbsOf(c), AbsOf(d)));
}

// v to the nearest double, rounded once: for |v| < 2^105 the two halves
// below are exact doubles (|v >> 52| <= 2^53), so only their sum rounds.
inline double NearestDouble(Int128 v) {
  const auto high = static_cast<int64_t>(v >> 52);
  const auto low = static_cast<int64_t>(static_cast<uint64_t>(v) & ((uint64_t{1} << 52) - 1));
  return static_cast<double>(high) * 0x1p52 + static_cast<double>(low);
}

// Exact for |v| <= 2^53.
inline double NearestDouble(int64_t v) { return static_cast<double>(v); }

// The sign of a * b - c * d, exact for factors below 2^105 whose products
// lie below 2^170 (every product of the 16.16 stage, which need at most 134
// bits), mostly without the 256-bit products.
//
// In doubles, each factor rounds once and each product once, so with u =
// 2^-53 the doubles p and q lie within 3.01u of a * b and c * d, and p - q
// within 3.01u (|a b| + |c d|) of the exact difference. A rounded p - q
// beyond t = (|p| + |q|) 2^-50 (eight times u) means the exact p - q is
// beyond t too (rounding keeps the order against a double), and that
// outweighs the error: the sign is exact. Otherwise the exact difference
// is below 19.2u (|a b| + |c d|) < 2^123 (|p - q| <= 2t, as 2t is a double
// above t), so its residue modulo 2^128, from wrapping 128-bit products,
// is the difference itself. Integers make no subnormals: every nonzero
// double here is 1 or more.
template <typename F>
inline int FilteredSignOfDifference(Int128 a, F b, Int128 c, F d) {
  const double p = NearestDouble(a) * NearestDouble(b), q = NearestDouble(c) * NearestDouble(d);
  const double s = p - q, t = (std::fabs(p) + std::fabs(q)) * 0x1p-50;
  if (s > t) return 1;
  if (s < -t) return -1;
  const Uint128 e = static_cast<Uint128>(a) * static_cast<Uint128>(b) - static_cast<Uint128>(c) * static_cast<Uint128>(d);
  return SignOf(static_cast<Int128>(e));
}

// SideOf for lines in 16.16 units: 32-bit starts and 33-bit directions make
// the factors below 2^100 and 2^34 (a corner's X, Y and D below 2^98, 2^98
// and 2^66).
inline int FixedSideOf(const GlLine& line, const ExactPoint& p) {
  return FilteredSignOfDifference(p.X - Int128{line.x} * p.D, line.dy, p.Y - Int128{line.y} * p.D, line.dx);
}

// The side of a point of the lines' own scale: its products need 66 bits.
inline int FixedSideOf(const GlLine& line, int64_t x, int64_t y) {
  return SignOf((Int128{x} - line.x) * line.dy - (Int128{y} - line.y) * line.dx);
}

inline bool FixedSameLine(const GlLine& a, const GlLine& b) {
  return Parallel(a, b) && Int128{a.dx} * b.dx + Int128{a.dy} * b.dy > 0 && FixedSideOf(a, b.x, b.y) == 0;
}

// A corner of 16.16 lines is already in 16.16 units: rounded once, as ToFixed.
inline GlVertex FixedToFixed(const ExactPoint& p) {
  return GlVertex{static_cast<int32_t>(RoundRatio(p.X, p.D)), static_cast<int32_t>(RoundRatio(p.Y, p.D))};
}

}  // namespace tarven
