// A correctly rounded two-argument arc tangent of integer directions, the
// same on every platform and C library: the seg angles depend on its last bit.
#pragma once

#include <cstdint>

namespace tarven {

// The double nearest atan2(y, x), in -pi..pi; atan2(0, 0) is 0.
double ArcTangent(int32_t y, int32_t x);

// The same value computed only with exact integer arithmetic, to as many
// bits as the rounding needs. Much slower; ArcTangent falls back to it.
double ArcTangentExact(int32_t y, int32_t x);

// The double-double table of atan(i/128), i = 0..128, that ArcTangent's
// fast path starts from, and the same entries worked out exactly.
struct DoubleDouble {
  double hi, lo;
};
DoubleDouble ArcTangentTableEntry(int i);
DoubleDouble ArcTangentTableEntryExact(int i);

}  // namespace tarven
