// The correctly rounded arc tangent: its table, its fast path against the
// exact one, and the C library's atan2 where the two differ.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "geometry/arc_tangent.h"

namespace tarven::testing {
namespace {

TEST(ArcTangent, TableIsTheExactSeriesRounded) {
  for (int i = 0; i <= 128; ++i) {
    const DoubleDouble got = ArcTangentTableEntry(i), want = ArcTangentTableEntryExact(i);
    EXPECT_EQ(got.hi, want.hi) << "atan(" << i << "/128)";
    EXPECT_EQ(got.lo, want.lo) << "atan(" << i << "/128)";
  }
}

struct Direction {
  int32_t y, x;
};

// Directions of every kind: seg differences of 16-bit coordinates, small
// ones, near the axes and diagonals, and the widest 32-bit ones.
std::vector<Direction> Directions(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto in = [&](int64_t lo, int64_t hi) { return static_cast<int32_t>(lo + static_cast<int64_t>(rng() % (hi - lo + 1))); };
  std::vector<Direction> out;
  while (out.size() < count) {
    switch (rng() % 6) {
      case 0: out.push_back({in(-65535, 65535), in(-65535, 65535)}); break;
      case 1: out.push_back({in(-40, 40), in(-40, 40)}); break;
      case 2: {  // near the diagonals
        const int32_t a = in(-65535, 65535);
        out.push_back({a + in(-3, 3), (rng() & 1) ? a : -a});
        break;
      }
      case 3: out.push_back({in(-3, 3), in(-65535, 65535)}); break;  // near the axes
      case 4: out.push_back({in(-65535, 65535), in(-3, 3)}); break;
      default: out.push_back({in(INT32_MIN, INT32_MAX), in(INT32_MIN, INT32_MAX)}); break;
    }
  }
  out.push_back({INT32_MIN, INT32_MIN});
  out.push_back({INT32_MAX, INT32_MIN});
  out.push_back({1, INT32_MIN});
  out.push_back({INT32_MIN, 1});
  out.push_back({-1, INT32_MAX});
  return out;
}

TEST(ArcTangent, FastPathGivesTheExactlyRoundedValue) {
  const std::vector<Direction> dirs = Directions(60000, 11);
  size_t failures = 0;
  for (const Direction& d : dirs) {
    const double fast = ArcTangent(d.y, d.x), exact = ArcTangentExact(d.y, d.x);
    if (fast != exact && ++failures <= 10) {
      ADD_FAILURE() << "atan2(" << d.y << ", " << d.x << "): " << fast << " against exactly " << exact;
    }
  }
  const struct {
    int32_t y, x;
    double want;
  } fixed[] = {
      {0, 0, 0.0},          {0, 5, 0.0},           {0, -5, 0x1.921fb54442d18p+1},  {7, 0, 0x1.921fb54442d18p+0},
      {-7, 0, -0x1.921fb54442d18p+0}, {3, 3, 0x1.921fb54442d18p-1}, {-3, -3, -0x1.2d97c7f3321d2p+1},
  };
  for (const auto& f : fixed) {
    EXPECT_EQ(ArcTangent(f.y, f.x), f.want) << f.y << "," << f.x;
    EXPECT_EQ(ArcTangentExact(f.y, f.x), f.want) << f.y << "," << f.x;
  }
}

// Angles within 2^-74 of a boundary between two doubles, found by a sweep of
// all 16-bit directions: evaluated without the exact fallback (with an error
// bound that is too tight), these round the wrong way.
TEST(ArcTangent, HardestDirectionsRoundCorrectly) {
  const struct {
    int32_t y, x;
    double want;
  } hard[] = {
      {4477, 42539, 0x1.ad80319cc780bp-4},   {2691, 7123, 0x1.71e24291bab9ep-2},
      {-2691, 7123, -0x1.71e24291bab9ep-2},  {9529, 21217, 0x1.b040eec44626dp-2},
      {25312, 49549, 0x1.e39f832328b75p-2}, {2002, 60013, 0x1.112de1234d6afp-5},
      {12674, 53291, 0x1.de2f499c654d5p-3}, {17912, 62466, 0x1.1df50bb0da675p-2},
      {1857, 43900, 0x1.5a521b9de8b8ap-5},  {23937, 60286, 0x1.8309cb2ade457p-2},
      {57723, -18316, 0x1.e0c8457986db8p+0},
  };
  for (const auto& f : hard) {
    EXPECT_EQ(ArcTangent(f.y, f.x), f.want) << f.y << "," << f.x;
    EXPECT_EQ(ArcTangentExact(f.y, f.x), f.want) << f.y << "," << f.x;
  }
}

#if LDBL_MANT_DIG == 64
// Where the C library's atan2 differs, an x87 atan2l (64-bit significand,
// within a unit or two of its last place) shows which double is nearer,
// whenever it lies clearly off the midpoint between them.
TEST(ArcTangent, WhereTheCLibraryDiffersItIsTheOneFurtherOff) {
  const std::vector<Direction> dirs = Directions(2000000, 12);
  size_t differ = 0, decided = 0, wrong = 0;
  for (const Direction& d : dirs) {
    const double ours = ArcTangent(d.y, d.x);
    const double libc = std::atan2(static_cast<double>(d.y), static_cast<double>(d.x));
    if (ours == libc) continue;
    ++differ;
    const long double ref = std::atan2(static_cast<long double>(d.y), static_cast<long double>(d.x));
    const long double mid = (static_cast<long double>(ours) + libc) / 2;
    if (std::fabs(ref - mid) <= std::fabs(ref) * 0x1p-60L) continue;  // too close for the reference
    ++decided;
    const bool oursNearer = std::fabs(ref - ours) < std::fabs(ref - libc);
    if (!oursNearer && ++wrong <= 10) {
      ADD_FAILURE() << "atan2(" << d.y << ", " << d.x << "): ours " << ours << ", C library " << libc;
    }
  }
  std::printf("C library's atan2 differs on %zu of %zu directions; the reference decides %zu, ours nearer in all\n",
              differ, dirs.size(), decided);
}
#endif

}  // namespace
}  // namespace tarven::testing
