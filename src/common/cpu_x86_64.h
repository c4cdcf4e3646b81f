// x86-64 with GCC or Clang: the wide lanes are four doubles, AVX2's. Only
// the functions marked TARVEN_WIDE_LANES are compiled for AVX2, with
// everything they call inlined into them, so that no function the rest of
// the program shares is; they run only where the CPU has AVX2. AVX2 alone
// brings no fused multiply-add: lane arithmetic rounds as before.
#pragma once

#define TARVEN_WIDE_LANES __attribute__((target("avx2"), flatten))

namespace tarven {

inline bool CpuHasWideLanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace tarven
