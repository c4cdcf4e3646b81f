// UDMF numbers as 16.16 fixed point, the form GL nodes hold coordinates in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarven {

inline constexpr int32_t kFixedOne = 65536;

// The decimal number `text` (UDMF's float syntax: sign, digits, point,
// digits, exponent) times 65536, to the nearest integer, a half away from
// zero. Worked out on the digits as written, never through a float, so it
// is exact and the same everywhere. Empty when the result does not fit 32
// bits: the number lies beyond 16.16 fixed point.
std::optional<int32_t> FixedFromDecimal(std::string_view text);

// Up to this many digits a decimal's 16.16 value is worked out in 64 bits.
inline constexpr int kFewDigits = 14;

// FixedFromDecimal of a decimal without exponent given as its digits: the
// whole number `m` of at most kFewDigits digits, `after` of them after the
// point. m * 65536 / 10^after, rounded once, a half away from zero.
inline std::optional<int32_t> FixedFromDigits(uint64_t m, int after, bool negative) {
  static constexpr uint64_t kTens[kFewDigits + 1] = {1,           10,           100,           1000,
                                                     10000,       100000,       1000000,       10000000,
                                                     100000000,   1000000000,   10000000000,   100000000000,
                                                     1000000000000, 10000000000000, 100000000000000};
  const uint64_t scale = kTens[after];
  // m * 2 * 65536 + 10^after holds in 64 bits for kFewDigits digits.
  const uint64_t q = (m * 2 * kFixedOne + scale) / (2 * scale);
  if (q > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q));
}

}  // namespace tarven
