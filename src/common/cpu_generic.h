// Any other processor (and Windows, whose compilers do not keep the stack
// aligned for AVX2's values): the two-lane kernel only.
#pragma once

#define TARVEN_WIDE_LANES __attribute__((flatten))

namespace tarven {

inline bool CpuHasWideLanes() { return false; }

}  // namespace tarven
