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

}  // namespace tarven
