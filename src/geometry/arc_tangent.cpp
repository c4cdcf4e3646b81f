#include "geometry/arc_tangent.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "geometry/soft_extended.h"

namespace tarven {

namespace {

// ---------------------------------------------------------------------------
// Exact path: fixed-point numbers of n 64-bit limbs, the top limb holding the
// integer part, the rest 64 (n - 1) fraction bits. An Approx is such a number
// v with a proven bound: the true value lies in [v - below, v + above], in
// units of the last fraction bit.

constexpr int kMaxLimbs = 66;

struct Fixed {
  int n = 0;
  std::array<uint64_t, kMaxLimbs> limb{};  // least significant first

  explicit Fixed(int limbs) : n(limbs) {}
  bool IsZero() const {
    return std::all_of(limb.begin(), limb.begin() + n, [](uint64_t l) { return l == 0; });
  }
  void SetInteger(uint64_t v) {
    std::fill(limb.begin(), limb.begin() + n, 0);
    limb[n - 1] = v;
  }
  // Products stay below 2^64 in the integer limb at every call.
  void MulSmall(uint64_t m) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const UInt128 t = UInt128{limb[i]} * m + carry;
      limb[i] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
  }
  void DivSmall(uint64_t d) {  // truncates
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      const UInt128 cur = (UInt128{rem} << 64) | limb[i];
      const auto q = static_cast<uint64_t>(cur / d);
      rem = static_cast<uint64_t>(cur - UInt128{q} * d);
      limb[i] = q;
    }
  }
  void Add(const Fixed& o) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const UInt128 t = UInt128{limb[i]} + o.limb[i] + carry;
      limb[i] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
  }
  void AddSmall(uint64_t v) {
    for (int i = 0; i < n && v != 0; ++i) {
      limb[i] += v;
      v = limb[i] < v ? 1 : 0;
    }
  }
  void Sub(const Fixed& o) {  // *this >= o
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t a = limb[i], b = o.limb[i];
      limb[i] = a - b - borrow;
      borrow = (a < b || (a == b && borrow != 0)) ? 1 : 0;
    }
  }
  void SubSmall(uint64_t v) {
    for (int i = 0; i < n && v != 0; ++i) {
      const uint64_t a = limb[i];
      limb[i] = a - v;
      v = a < v ? 1 : 0;
    }
  }
  bool Less(const Fixed& o) const {
    for (int i = n - 1; i >= 0; --i) {
      if (limb[i] != o.limb[i]) return limb[i] < o.limb[i];
    }
    return false;
  }
  // The 64 bits from bit pos upwards (bits below 0 read as zero).
  uint64_t Window(int pos) const {
    const int lo = pos >= 0 ? pos / 64 : -1 - (-pos - 1) / 64;
    const int shift = pos - lo * 64;  // 0..63
    auto at = [&](int i) -> uint64_t { return i >= 0 && i < n ? limb[i] : 0; };
    uint64_t w = at(lo) >> shift;
    if (shift != 0) w |= at(lo + 1) << (64 - shift);
    return w;
  }
  bool AnyBelow(int pos) const {  // any set bit below bit pos
    for (int i = 0; i < n && i * 64 < pos; ++i) {
      const int top = pos - i * 64;
      const uint64_t mask = top >= 64 ? ~uint64_t{0} : (uint64_t{1} << top) - 1;
      if ((limb[i] & mask) != 0) return true;
    }
    return false;
  }
  int TopBit() const {  // -1 for zero
    for (int i = n - 1; i >= 0; --i) {
      if (limb[i] != 0) return i * 64 + 63 - std::countl_zero(limb[i]);
    }
    return -1;
  }
  // The double nearest the value, ties to even.
  double ToDouble() const {
    const int top = TopBit();
    if (top < 0) return 0.0;
    const int fractionBits = 64 * (n - 1);
    if (top < 53) return std::ldexp(static_cast<double>(limb[0]), -fractionBits);
    const uint64_t w = Window(top - 63);  // top bit at 63
    uint64_t m = w >> 11;
    const uint64_t rest = w & 0x7FF;
    const bool sticky = AnyBelow(top - 63);
    if (rest > 0x400 || (rest == 0x400 && (sticky || (m & 1) != 0))) ++m;
    return std::ldexp(static_cast<double>(m), top - 52 - fractionBits);
  }
  // The exact value of a non-negative double that the fraction bits hold.
  static Fixed FromDouble(double d, int limbs) {
    Fixed f(limbs);
    if (d == 0.0) return f;
    int e = 0;
    const double m = std::frexp(d, &e);
    const auto sig = static_cast<uint64_t>(std::ldexp(m, 53));  // d = sig * 2^(e - 53)
    const int pos = e - 53 + 64 * (limbs - 1);                   // bit index of sig's last bit
    const int i = pos / 64, shift = pos % 64;
    f.limb[i] = sig << shift;
    if (shift != 0 && i + 1 < limbs) f.limb[i + 1] = sig >> (64 - shift);
    return f;
  }
};

struct Approx {
  Fixed v;
  uint64_t below = 0, above = 0;
};

// atan(b / a) for 0 <= b <= a, a > 0, by Euler's series
//   atan(b/a) = sum over k of T_k,  T_0 = ab / (a^2 + b^2),
//   T_k = T_(k-1) * 2k b^2 / ((2k + 1)(a^2 + b^2)),
// whose ratio b^2 / (a^2 + b^2) is at most 1/2: a bit or more per term.
// Every step truncates, so the sum only falls short: each term by at most 4
// units (its error halves each step and each step adds at most 2), and the
// terms left out after the first that truncates to zero by at most 8.
Approx AtanOfRatio(uint64_t b, uint64_t a, int limbs) {
  const uint64_t s = a * a + b * b;  // below 2^63 + 1 for 32-bit inputs
  Approx r{Fixed(limbs)};
  Fixed t(limbs);
  t.SetInteger(a * b);
  t.DivSmall(s);
  uint64_t terms = 0;
  for (uint64_t k = 1; !t.IsZero(); ++k) {
    r.v.Add(t);
    ++terms;
    t.MulSmall(b * b);
    t.DivSmall(s);
    t.MulSmall(2 * k);
    t.DivSmall(2 * k + 1);
  }
  r.above = 4 * terms + 8;
  return r;
}

// m1 * atan(1/5) - m2 * atan(1/239): pi/2 for (8, 2), pi for (16, 4).
Approx PiMultiple(uint64_t m1, uint64_t m2, int limbs) {
  Approx x = AtanOfRatio(1, 5, limbs);
  Approx y = AtanOfRatio(1, 239, limbs);
  x.v.MulSmall(m1);
  y.v.MulSmall(m2);
  x.v.Sub(y.v);
  return {x.v, m2 * y.above, m1 * x.above};
}

// x - y, with the bounds of both.
Approx Minus(Approx x, const Approx& y) {
  x.v.Sub(y.v);
  return {x.v, x.below + y.above, x.above + y.below};
}

// The double nearest the true value if the bounds leave no doubt.
bool Decide(const Approx& x, double& out) {
  Fixed lo = x.v, hi = x.v;
  lo.SubSmall(x.below);
  hi.AddSmall(x.above);
  const double a = lo.ToDouble(), b = hi.ToDouble();
  if (a != b) return false;
  out = a;
  return true;
}

// |atan2(y, x)| for x, y not both zero, to 64 (limbs - 1) fraction bits.
Approx AbsAngle(uint64_t ax, uint64_t ay, bool west, int limbs) {
  const bool steep = ay > ax;
  Approx theta = steep ? AtanOfRatio(ax, ay, limbs) : AtanOfRatio(ay, ax, limbs);
  if (steep) theta = Minus(PiMultiple(8, 2, limbs), theta);
  if (west) theta = Minus(PiMultiple(16, 4, limbs), theta);
  return theta;
}

// ---------------------------------------------------------------------------
// Fast path: double-double arithmetic from a table of atan(i/128).

// Exact sum and product of two doubles as value + error (no fused
// multiply-add: the build forbids contraction).
DoubleDouble TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a as hi + lo, each with at most 26 significant bits.
DoubleDouble Split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

DoubleDouble TwoProd(double a, double b) {
  const double p = a * b;
  const auto [ah, al] = Split(a);
  const auto [bh, bl] = Split(b);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

#include "geometry/arc_tangent_table.inc"

constexpr DoubleDouble kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr DoubleDouble kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};

// c - d for double-doubles, d <= c.
DoubleDouble MinusDD(DoubleDouble c, DoubleDouble d) {
  const DoubleDouble s = TwoSum(c.hi, -d.hi);
  return {s.hi, s.lo + (c.lo - d.lo)};
}

}  // namespace

double ArcTangentExact(int32_t y, int32_t x) {
  if (y == 0) return x >= 0 ? 0.0 : kPi.hi;
  const uint64_t ax = static_cast<uint64_t>(std::abs(int64_t{x}));
  const uint64_t ay = static_cast<uint64_t>(std::abs(int64_t{y}));
  // The angle is irrational for every such direction, so the bounds
  // eventually fall on one side of every rounding boundary.
  double r = 0.0;
  for (int limbs = 3;; limbs = std::min(2 * limbs - 1, kMaxLimbs)) {
    const Approx theta = AbsAngle(ax, ay, x < 0, limbs);
    if (Decide(theta, r) || limbs == kMaxLimbs) break;
  }
  return y < 0 ? -r : r;
}

double ArcTangent(int32_t y, int32_t x) {
  if (y == 0) return x >= 0 ? 0.0 : kPi.hi;
  if (x == 0) return y > 0 ? kHalfPi.hi : -kHalfPi.hi;
  int64_t a = std::abs(int64_t{x});
  int64_t b = std::abs(int64_t{y});
  const bool steep = b > a;
  if (steep) std::swap(a, b);
  // 0 < b <= a. With i the nearest of 128 b / a, atan(b/a) = atan(i/128) +
  // atan(z), z = (128 b - i a) / (128 a + i b), |z| <= 1/256; every integer
  // here is below 2^40, so exact in double.
  const int64_t i = (256 * b + a) / (2 * a);
  const auto num = static_cast<double>(128 * b - i * a);
  const auto den = static_cast<double>(128 * a + i * b);
  // z as zh + zl: the remainder num - zh den is exact (it fits in 53 bits),
  // and its quotient zl leaves an error below 2^-105 |z|.
  const double zh = num / den;
  const DoubleDouble p = TwoProd(zh, den);
  const double zl = ((num - p.hi) - p.lo) / den;
  // atan(z) - z = z w (-1/3 + w/5 - w^2/7 + w^3/9 - w^4/11 + ...), w = z^2 <= 2^-16:
  // it is below 2^-17.5 |z|, so its relative error of about 2^-50 costs
  // 2^-67.5 |z|, and the terms left out are below 2^-99 |z|.
  const double w = zh * zh;
  const double q = w * (-1.0 / 3 + w * (1.0 / 5 + w * (-1.0 / 7 + w * (1.0 / 9 + w * (-1.0 / 11)))));
  const double c = zh * q;
  const DoubleDouble t = kAtanTable[i];
  const DoubleDouble s = TwoSum(t.hi, zh);
  DoubleDouble theta{s.hi, s.lo + (t.lo + (zl + c))};
  if (steep) theta = MinusDD(kHalfPi, theta);
  if (x < 0) theta = MinusDD(kPi, theta);
  theta = TwoSum(theta.hi, theta.lo);
  // Summing up, the error is below 2^-66 of the angle, plus 2^-102 from the
  // table, pi and the double-double sums. e is 4 times that: the roundings
  // of lo + e and lo - e (below 2^-53 of an ulp of hi) cannot eat the
  // margin, so up and down bracket the true angle's rounding, and when they
  // agree it is theirs. Where they differ, the exact path decides.
  const double e = theta.hi * 0x1p-64 + 0x1p-100;
  const double up = theta.hi + (theta.lo + e);
  const double down = theta.hi + (theta.lo - e);
  if (up != down) return ArcTangentExact(y, x);
  return y < 0 ? -up : up;
}

DoubleDouble ArcTangentTableEntry(int i) { return kAtanTable[i]; }

DoubleDouble ArcTangentTableEntryExact(int i) {
  constexpr int kLimbs = 5;  // 256 fraction bits
  const Approx t = AtanOfRatio(static_cast<uint64_t>(i), 128, kLimbs);
  double hi = 0.0, lo = 0.0;
  Decide(t, hi);
  const Fixed h = Fixed::FromDouble(hi, kLimbs);
  Approx rest{t.v, t.below, t.above};
  if (h.Less(t.v)) {
    rest.v.Sub(h);
    Decide(rest, lo);
  } else {
    Fixed d = h;
    d.Sub(t.v);
    rest = {d, t.above, t.below};
    Decide(rest, lo);
    lo = lo == 0.0 ? 0.0 : -lo;
  }
  return {hi, lo};
}

}  // namespace tarven
