// A few doubles or 64-bit integers handled as one value: the compiler's
// portable vector types, which become SIMD instructions where the machine
// has them and plain code where it has not. Lane arithmetic rounds exactly
// as the same arithmetic on one double does.
//
// Two widths: the narrow lanes, which every 64-bit processor has, and the
// wide ones, which run only inside a function marked TARVEN_WIDE_LANES on a
// CPU that has them (see CpuHasWideLanes). Code written once for either
// takes the width as a type parameter `L`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The build names the header of its processor; without it, the narrow lanes only.
#ifndef TARVEN_CPU_HEADER
#define TARVEN_CPU_HEADER "common/cpu_generic.h"
#endif
#include TARVEN_CPU_HEADER

// Every function that takes or gives lanes is always inlined
// (TARVEN_LANE_INLINE), so no call ever passes them: the warning that a
// function compiled without AVX would pass wide lanes another way than one
// compiled with it does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#define TARVEN_LANE_INLINE [[gnu::always_inline]] inline

namespace tarven {

struct NarrowLanes {
  static constexpr size_t n = 2;
  using Doubles = double __attribute__((vector_size(n * sizeof(double))));
  // A lane comparison gives -1 where it holds and 0 where it does not.
  using Ints = int64_t __attribute__((vector_size(n * sizeof(int64_t))));
};

struct WideLanes {
  static constexpr size_t n = 4;
  using Doubles = double __attribute__((vector_size(n * sizeof(double))));
  using Ints = int64_t __attribute__((vector_size(n * sizeof(int64_t))));
};

inline constexpr size_t kMaxLanes = WideLanes::n;

// Runs f(WideLanes{}) compiled for the wide lanes, everything it calls
// inlined into it.
template <class F>
TARVEN_WIDE_LANES void RunOnWideLanes(const F& f) {
  f(WideLanes{});
}

// Runs f(lanes) with the wide lanes where `wide` (see RunOnWideLanes), else
// with the narrow ones: `f` takes the lanes' type by its argument's.
template <class F>
void RunOnLanes(bool wide, const F& f) {
  if (wide) {
    RunOnWideLanes(f);
  } else {
    f(NarrowLanes{});
  }
}

// Unaligned loads and stores of L::n values.
template <class L>
TARVEN_LANE_INLINE typename L::Doubles LoadLanes(const double* p) {
  typename L::Doubles v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class L>
TARVEN_LANE_INLINE typename L::Ints LoadLanes(const int64_t* p) {
  typename L::Ints v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
TARVEN_LANE_INLINE void StoreLanes(int64_t* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

template <class L>
TARVEN_LANE_INLINE typename L::Doubles SplatLanes(double x) {
  return typename L::Doubles{} + x;
}

template <class V>
TARVEN_LANE_INLINE int64_t SumLanes(const V& v) {
  int64_t sum = 0;
  for (size_t i = 0; i < sizeof v / sizeof(int64_t); ++i) sum += v[i];
  return sum;
}

template <class V>
TARVEN_LANE_INLINE bool AnyLane(const V& v) {
  int64_t any = 0;
  for (size_t i = 0; i < sizeof v / sizeof(int64_t); ++i) any |= v[i];
  return any != 0;
}

// `n` rounded up to whole lanes of `lanes` values.
constexpr size_t RoundUpToLanes(size_t n, size_t lanes) { return (n + lanes - 1) / lanes * lanes; }

}  // namespace tarven
