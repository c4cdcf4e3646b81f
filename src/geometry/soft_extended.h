// Arithmetic with a 64-bit significand (the 80-bit extended format's
// precision), done exactly in integers: every product and quotient of two
// significands is formed in 128 bits and rounded once, to nearest with ties
// to even, so each result is the one the extended hardware format gives.
// Used where long double is not that format; the cut points depend on it.
#pragma once

#include <algorithm>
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
    m += static_cast<uint64_t>(rest > 0x400) | (static_cast<uint64_t>(rest == 0x400) & m);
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
    sig += static_cast<uint64_t>(rest > kHalf) | (static_cast<uint64_t>(rest == kHalf) & sig);
    if (sig == 0) {
      sig = kHalf;
      ++exp;
    }
    return {sig, exp, neg};
  }

  static Value Add(Value a, Value b) {
    if (b.sig == 0) return a.sig == 0 ? Value{0, 0, a.neg && b.neg} : a;
    if (a.sig == 0) return b;
    const int64_t apart = int64_t{a.exp} - b.exp;
    if (apart > -62 && apart < 62) {
      // Both aligned at bit 125 and below, the one with the smaller exponent
      // shifted down: the signed sum is exact in 128 bits. No branch on the
      // order or the signs (data, not a pattern a predictor could learn):
      // signs are applied as masks, (x ^ -1) + 1 = -x.
      __extension__ typedef __int128 Int128;
      const int shiftA = apart < 0 ? static_cast<int>(-apart) : 0;
      const int shiftB = apart > 0 ? static_cast<int>(apart) : 0;
      const auto x = static_cast<Int128>((UInt128{a.sig} << 62) >> shiftA);
      const auto y = static_cast<Int128>((UInt128{b.sig} << 62) >> shiftB);
      const Int128 ma = -static_cast<Int128>(a.neg), mb = -static_cast<Int128>(b.neg);
      const Int128 sum = ((x ^ ma) - ma) + ((y ^ mb) - mb);
      if (sum == 0) return {};  // x - x is +0 when rounding to nearest
      const Int128 ms = sum >> 127;  // all ones when negative
      return Round(ms != 0, static_cast<UInt128>((sum ^ ms) - ms), std::max(a.exp, b.exp) - 62, false);
    }
    if (a.exp < b.exp) std::swap(a, b);
    const int64_t gap = int64_t{a.exp} - b.exp;
    // Far apart, so |a| > |b| and at most one bit cancels. a's significand
    // at bits 126..63 leaves room for the carry of a sum and 63 bits below
    // it for the rounding; what falls off b is the sticky.
    const UInt128 big = UInt128{a.sig} << 63;
    const UInt128 wide = UInt128{b.sig} << 63;
    UInt128 small = 0;
    bool sticky = true;
    if (gap < 127) {
      small = wide >> gap;
      sticky = (wide & ((UInt128{1} << gap) - 1)) != 0;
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
    q += static_cast<uint64_t>(r > rest) | (static_cast<uint64_t>(r == rest) & q);
    if (q == 0) {
      q = uint64_t{1} << 63;
      ++exp;
    }
    return {q, exp, neg};
  }

 private:
  // Rounds m * 2^exp (m not zero) to a 64-bit significand, nearest, ties to
  // even. sticky says a nonzero tail lies below m's last bit.
  static Value Round(bool neg, UInt128 m, int32_t exp, bool sticky) {
    // Shifted so that the top bit is bit 127: the high half is the
    // significand, the low half what is rounded away.
    const auto hi = static_cast<uint64_t>(m >> 64);
    const int lz = hi != 0 ? std::countl_zero(hi) : 64 + std::countl_zero(static_cast<uint64_t>(m));
    m <<= lz;
    auto sig = static_cast<uint64_t>(m >> 64);
    const auto rest = static_cast<uint64_t>(m);
    int32_t e = exp + 64 - lz;
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    // Up when above one half, or at one half with a tail or an odd last bit;
    // computed without a branch, as the direction is data, not a pattern.
    sig += static_cast<uint64_t>(rest > kHalf) | (static_cast<uint64_t>(rest == kHalf) & (uint64_t{sticky} | sig) & 1);
    if (sig == 0) {  // carried into the next binade
      sig = kHalf;
      ++e;
    }
    return {sig, e, neg};
  }
};

}  // namespace tarven
