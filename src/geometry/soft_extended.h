// Arithmetic with a 64-bit significand (the 80-bit extended format's
// precision), done exactly in integers: every product and quotient of two
// significands is formed in 128 bits and rounded once, to nearest with ties
// to even, so each result is the one the extended hardware format gives.
// Used where long double is not that format; the cut points depend on it.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace tarven {

__extension__ typedef unsigned __int128 UInt128;

struct SoftExtended {
  // (neg ? -1 : 1) * sig * 2^exp; sig has its top bit set, or is 0 for zero.
  // The exponent range is wider than any value of the cut point needs.
  struct Value {
    uint64_t sig = 0;
    int32_t exp = 0;
    bool neg = false;
  };

  static Value FromInt(int64_t v) {
    const bool neg = v < 0;
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (mag == 0) return {};
    const int lz = std::countl_zero(mag);
    return {mag << lz, -lz, neg};
  }

  static Value FromDouble(double d) {
    const auto bits = std::bit_cast<uint64_t>(d);
    const bool neg = (bits >> 63) != 0;
    const auto biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
    const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0) {  // zero or subnormal
      if (frac == 0) return {0, 0, neg};
      const int lz = std::countl_zero(frac);
      return {frac << lz, -1074 - lz, neg};
    }
    return {(frac | (uint64_t{1} << 52)) << 11, biased - 1075 - 11, neg};
  }

  // Rounds the significand to 53 bits, nearest, ties to even.
  static double ToDouble(Value v) {
    if (v.sig == 0) return v.neg ? -0.0 : 0.0;
    uint64_t m = v.sig >> 11;
    const uint64_t rest = v.sig & 0x7FF;
    if (rest > 0x400 || (rest == 0x400 && (m & 1) != 0)) ++m;
    int32_t e = v.exp + 11;
    if (m == (uint64_t{1} << 53)) {  // rounded up into the next binade
      m >>= 1;
      ++e;
    }
    const int32_t biased = e + 52 + 1023;
    if (biased < 1 || biased > 2046) {
      // Outside the normal range of double; no cut point comes near it.
      const double mag = std::ldexp(static_cast<double>(m), e);
      return v.neg ? -mag : mag;
    }
    const uint64_t bits = (uint64_t{v.neg} << 63) | (static_cast<uint64_t>(biased) << 52) |
                          (m & ((uint64_t{1} << 52) - 1));
    return std::bit_cast<double>(bits);
  }

  static Value Mul(Value a, Value b) {
    const bool neg = a.neg != b.neg;
    if (a.sig == 0 || b.sig == 0) return {0, 0, neg};
    // Normalised significands give a product of 127 or 128 bits: 63 or 64
    // of them go, and the rest moved to the top is compared with one half.
    const UInt128 m = UInt128{a.sig} * b.sig;
    const auto top = static_cast<int>(m >> 127);
    auto sig = static_cast<uint64_t>(m >> (63 + top));
    const uint64_t rest = static_cast<uint64_t>(m) << (1 - top);
    int32_t exp = a.exp + b.exp + 63 + top;
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    if (rest > kHalf || (rest == kHalf && (sig & 1) != 0)) {
      if (++sig == 0) {
        sig = kHalf;
        ++exp;
      }
    }
    return {sig, exp, neg};
  }

  static Value Add(Value a, Value b) {
    if (b.sig == 0) return a.sig == 0 ? Value{0, 0, a.neg && b.neg} : a;
    if (a.sig == 0) return b;
    if (a.exp < b.exp || (a.exp == b.exp && a.sig < b.sig)) std::swap(a, b);  // |a| >= |b|
    // a's significand at bits 126..63 leaves room for the carry of a sum
    // and 63 bits below it for the rounding; what falls off b is the sticky.
    const int64_t shift = int64_t{a.exp} - b.exp;
    const UInt128 big = UInt128{a.sig} << 63;
    const UInt128 wide = UInt128{b.sig} << 63;
    UInt128 small = 0;
    bool sticky = false;
    if (shift < 127) {
      small = wide >> shift;
      sticky = shift > 0 && (wide & ((UInt128{1} << shift) - 1)) != 0;
    } else {
      sticky = true;
    }
    const int32_t exp = a.exp - 63;
    if (a.neg == b.neg) return Round(a.neg, big + small, exp, sticky);
    UInt128 diff = big - small;
    if (diff == 0 && !sticky) return {};  // x - x is +0 when rounding to nearest
    // A nonzero tail subtracted: the value lies strictly between diff - 1 and diff.
    if (sticky) --diff;
    return Round(a.neg, diff, exp, sticky);
  }

  static Value Sub(Value a, Value b) {
    b.neg = !b.neg;
    return Add(a, b);
  }

  // b must not be zero.
  static Value Div(Value a, Value b) {
    const bool neg = a.neg != b.neg;
    if (a.sig == 0) return {0, 0, neg};
    // Shifted so that the integer quotient has exactly 64 bits; the
    // remainder against half the divisor decides the rounding.
    const int shift = a.sig >= b.sig ? 63 : 64;
    const UInt128 num = UInt128{a.sig} << shift;
    uint64_t q = static_cast<uint64_t>(num / b.sig);
    const auto r = static_cast<uint64_t>(num - UInt128{q} * b.sig);
    int32_t exp = a.exp - b.exp - shift;
    const uint64_t rest = b.sig - r;
    if (r > rest || (r == rest && (q & 1) != 0)) {
      if (++q == 0) {
        q = uint64_t{1} << 63;
        ++exp;
      }
    }
    return {q, exp, neg};
  }

 private:
  // Rounds m * 2^exp to a 64-bit significand, nearest, ties to even. sticky
  // says a nonzero tail lies below m's last bit; it is set only where m has
  // more than 64 bits.
  static Value Round(bool neg, UInt128 m, int32_t exp, bool sticky) {
    const auto hi = static_cast<uint64_t>(m >> 64);
    const auto lo = static_cast<uint64_t>(m);
    const int bits = hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(lo);
    if (bits <= 64) return {lo << (64 - bits), exp - (64 - bits), neg};
    const int drop = bits - 64;
    auto sig = static_cast<uint64_t>(m >> drop);
    const UInt128 rest = m & ((UInt128{1} << drop) - 1);
    const UInt128 half = UInt128{1} << (drop - 1);
    int32_t e = exp + drop;
    if (rest > half || (rest == half && (sticky || (sig & 1) != 0))) {
      if (++sig == 0) {
        sig = uint64_t{1} << 63;
        ++e;
      }
    }
    return {sig, e, neg};
  }
};

}  // namespace tarven
