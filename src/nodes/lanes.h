// A few doubles or 64-bit integers handled as one value: the compiler's
// portable vector types, which become SIMD instructions where the machine
// has them and plain code where it has not. Lane arithmetic rounds exactly
// as the same arithmetic on one double does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarven {

inline constexpr size_t kLanes = 2;
using DoubleLanes = double __attribute__((vector_size(kLanes * sizeof(double))));
// A lane comparison gives -1 where it holds and 0 where it does not.
using IntLanes = int64_t __attribute__((vector_size(kLanes * sizeof(int64_t))));

// Unaligned loads and stores of kLanes values.
inline DoubleLanes LoadLanes(const double* p) {
  DoubleLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline IntLanes LoadLanes(const int64_t* p) {
  IntLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreLanes(int64_t* p, IntLanes v) { std::memcpy(p, &v, sizeof v); }

inline DoubleLanes SplatLanes(double x) { return DoubleLanes{} + x; }
inline int64_t SumLanes(IntLanes v) {
  int64_t sum = 0;
  for (size_t i = 0; i < kLanes; ++i) sum += v[i];
  return sum;
}

inline bool AnyLane(IntLanes v) {
  int64_t any = 0;
  for (size_t i = 0; i < kLanes; ++i) any |= v[i];
  return any != 0;
}

// `n` rounded up to whole lanes.
constexpr size_t RoundUpToLanes(size_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

}  // namespace tarven
