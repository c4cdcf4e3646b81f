// The integer arithmetic of the extended steps: single roundings at the
// hard spots, agreement with the x87 format where there is one, and the cut
// points it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/cut_point.h"
#include "geometry/partition.h"
#include "geometry/soft_extended.h"
#include "support/test_paths.h"

#if LDBL_MANT_DIG == 64
#include "geometry/x87_extended.h"
#endif

namespace tarven::testing {
namespace {

using V = SoftExtended::Value;
constexpr uint64_t kTop = uint64_t{1} << 63;

std::string Show(V v) {
  std::ostringstream s;
  s << (v.neg ? "-" : "+") << "0x" << std::hex << v.sig << std::dec << "*2^" << v.exp;
  return s.str();
}

bool Same(V a, V b) { return a.sig == b.sig && a.neg == b.neg && (a.sig == 0 || a.exp == b.exp); }

// Each case is one rounding where it is easy to get wrong.
TEST(SoftExtended, RoundsTiesToEvenWithTheStickyBitAndCarriesIntoTheNextBinade) {
  enum Op { kMul, kAdd, kDiv };
  struct Case {
    const char* what;
    Op op;
    V a, b, want;
  };
  const std::vector<Case> cases = {
      // (1 + 2^-63) * 1.5 = 1.5 + 2^-63 + 2^-64: a tie, and the last bit is odd.
      {"mul tie to even, up", kMul, {kTop + 1, -63}, {3 * (kTop >> 1), -63}, {3 * (kTop >> 1) + 2, -63}},
      // (1 + 2^-62) * 1.25 = 1.25 + 2^-62 + 2^-64: a tie, and the last bit is even.
      {"mul tie to even, down", kMul, {kTop + 2, -63}, {5 * (kTop >> 2), -63}, {5 * (kTop >> 2) + 2, -63}},
      // (1 + 2^-63) * (1 + 2^-63) = 1 + 2^-62 + 2^-126: just above exact, down.
      {"mul below half", kMul, {kTop + 1, -63}, {kTop + 1, -63}, {kTop + 2, -63}},
      // (2 - 2^-62) * (1 + 2^-63) = 2 - 2^-126: rounds up to 2.
      {"mul carry", kMul, {~uint64_t{0} - 1, -63}, {kTop + 1, -63}, {kTop, -62}},
      {"mul signs", kMul, {kTop, -63, true}, {kTop, -62}, {kTop, -62, true}},
      // (2 - 2^-63) + 2^-64: a tie between an odd significand and 2.
      {"add tie carries", kAdd, {~uint64_t{0}, -63}, {kTop, -127}, {kTop, -62}},
      // 1 + 2^-64 is a tie, kept at 1; 2^-127 further up, the sticky bit lifts it.
      {"add tie to even, down", kAdd, {kTop, -63}, {kTop, -127}, {kTop, -63}},
      {"add sticky", kAdd, {kTop, -63}, {kTop + 1, -127}, {kTop + 1, -63}},
      // (1 + 2^-63) + (1.5 + 2^-63) 2^-63: a tie but for b's last bit, 126 bits down.
      {"add sticky, 63 apart", kAdd, {kTop + 1, -63}, {kTop + (kTop >> 1) + 1, -126}, {kTop + 3, -63}},
      {"add far below", kAdd, {kTop, -63}, {kTop, -500}, {kTop, -63}},
      // 1 - 2^-65 is a tie between 1 - 2^-64 (odd) and 1; a little more off goes down.
      {"sub tie", kAdd, {kTop, -63}, {kTop, -128, true}, {kTop, -63}},
      {"sub sticky", kAdd, {kTop, -63}, {kTop + 1, -128, true}, {~uint64_t{0}, -64}},
      {"sub far below", kAdd, {kTop, -63}, {kTop, -500, true}, {kTop, -63}},
      {"sub exact to zero", kAdd, {kTop + 5, -60}, {kTop + 5, -60, true}, {0, 0}},
      {"sub cancels", kAdd, {kTop + 5, -60}, {kTop + 4, -60, true}, {kTop, -123}},
      {"sub smaller first", kAdd, {kTop, -70}, {kTop, -63, true}, {~uint64_t{0} - ((uint64_t{1} << 57) - 1), -64, true}},
      // 1 / (1 - 2^-64) = 1 + 2^-64 + ...: just above a tie, up.
      {"div up", kDiv, {kTop, -63}, {~uint64_t{0}, -64}, {kTop + 1, -63}},
      // 2/3 and 1/3 round up, 5/3 rounds down.
      {"div 2/3", kDiv, {kTop, -62}, {3 * (kTop >> 1), -62}, {0xAAAAAAAAAAAAAAABull, -64}},
      {"div 1/3", kDiv, {kTop, -63}, {3 * (kTop >> 1), -62}, {0xAAAAAAAAAAAAAAABull, -65}},
      {"div 5/3", kDiv, {5 * (kTop >> 2), -61}, {3 * (kTop >> 1), -62}, {0xD555555555555555ull, -63}},
      {"div exact", kDiv, {3 * (kTop >> 1), -61, true}, {kTop, -62}, {3 * (kTop >> 1), -62, true}},
  };
  for (const Case& c : cases) {
    const V got = c.op == kMul ? SoftExtended::Mul(c.a, c.b)
                  : c.op == kAdd ? SoftExtended::Add(c.a, c.b)
                                 : SoftExtended::Div(c.a, c.b);
    EXPECT_TRUE(Same(got, c.want)) << c.what << ": got " << Show(got) << ", want " << Show(c.want);
  }
}

TEST(SoftExtended, ConvertsIntegersAndDoublesExactlyAndRoundsToDouble) {
  const std::vector<int64_t> ints = {0, 1, -1, 65535, -65536, 92680, INT64_MAX, INT64_MIN + 1};
  for (int64_t i : ints) {
    EXPECT_EQ(SoftExtended::ToDouble(SoftExtended::FromInt(i)), static_cast<double>(i)) << i;
  }
  const std::vector<double> doubles = {0.0, -0.0, 1.0, -0.7071067811865476, 1e-300, 4.9e-324, 1e300, 0x1.fffffffffffffp-1};
  for (double d : doubles) {
    const double back = SoftExtended::ToDouble(SoftExtended::FromDouble(d));
    EXPECT_EQ(back, d) << d;
    EXPECT_EQ(std::signbit(back), std::signbit(d)) << d;
  }
  struct Case {
    uint64_t sig;
    double want;  // of sig * 2^-63
  };
  const std::vector<Case> cases = {
      {kTop + (1 << 10), 1.0},                                  // tie, even: down
      {kTop + (3 << 10), 1.0 + 0x1p-51},                        // tie, odd: up
      {kTop + (1 << 10) + 1, 1.0 + 0x1p-52},                    // above the tie
      {~uint64_t{0}, 2.0},                                      // up into the next binade
      {~uint64_t{0} - 1023, 2.0},                               // tie, odd: up into the next binade
      {~uint64_t{0} - 1024, 2.0 - 0x1p-52},                     // just below that tie
      {~uint64_t{0} - 3071, 2.0 - 0x1p-51},                     // tie, even: down
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SoftExtended::ToDouble({c.sig, -63}), c.want) << std::hex << c.sig;
    EXPECT_EQ(SoftExtended::ToDouble({c.sig, -63, true}), -c.want) << std::hex << c.sig;
  }
}

struct Pts {
  int32_t px, py, ex, ey, sx, sy, tx, ty;
};

PartitionState Load(const Pts& c) {
  PartitionState p;
  LoadNodeline(p, Vertex{static_cast<int16_t>(c.px), static_cast<int16_t>(c.py)},
               Vertex{static_cast<int16_t>(c.ex), static_cast<int16_t>(c.ey)});
  LoadSeg(p, Vertex{static_cast<int16_t>(c.sx), static_cast<int16_t>(c.sy)},
          Vertex{static_cast<int16_t>(c.tx), static_cast<int16_t>(c.ty)});
  return p;
}

bool Degenerate(const Pts& c) { return (c.px == c.ex && c.py == c.ey) || (c.sx == c.tx && c.sy == c.ty); }

// The largest coordinates, where lengths, products and quotients are widest.
TEST(SoftExtended, CutPointsAtTheLargestCoordinates) {
  struct Case {
    Pts pts;
    int16_t x, y;
  };
  // Checked against the steps evaluated in exact rationals.
  const std::vector<Case> cases = {
      // Exactly (-0.5, -0.5): the roundings put x just above, y just below.
      {{-32768, -32768, 32767, 32767, -32768, 32767, 32767, -32768}, 0, -1},
      {{-32768, 0, 32767, 0, 32767, -32768, 32766, 32767}, 32766, 0},  // 32766.49999...
      {{-32768, -32768, 32767, -32767, -32767, 32767, -32768, -32768}, -32768, -32768},
      {{32767, 32767, -32768, 32766, 0, -32768, 1, 32767}, 1, 32767},  // near-parallel long lines
      {{-4, 0, -2, 0, 3, -6, -6, 6}, -1, 0},
      {{-2, 3, 6, 0, 8, -1, 0, 5}, 7, -1},
  };
  for (const Case& c : cases) {
    int16_t x = 0, y = 0;
    CutPointWith<SoftExtended>(Load(c.pts), x, y);
    EXPECT_EQ(x, c.x) << c.pts.px << "," << c.pts.py << " " << c.pts.ex << "," << c.pts.ey << " / " << c.pts.sx
                      << "," << c.pts.sy << " " << c.pts.tx << "," << c.pts.ty;
    EXPECT_EQ(y, c.y) << c.pts.px << "," << c.pts.py << " " << c.pts.ex << "," << c.pts.ey << " / " << c.pts.sx
                      << "," << c.pts.sy << " " << c.pts.tx << "," << c.pts.ty;
  }
}

// The shared vectors' cut points through the integer arithmetic, whichever
// arithmetic this build chose for ComputeIntersection.
TEST(SoftExtended, GivesEveryCutPointOfTheVectorFile) {
  const auto path = VectorsFile();
  if (!path) TARVEN_SKIP_OR_FAIL("no geometry vectors: set TARVEN_VECTORS or provide ../shared/vectors/geometry.txt");
  std::ifstream in(*path);
  ASSERT_TRUE(in) << path->string();
  std::string line;
  size_t cases = 0, failures = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag, arrow;
    Pts c{};
    int wx = 0, wy = 0;
    if (!(s >> tag) || tag != "CI") continue;
    s >> c.px >> c.py >> c.ex >> c.ey >> c.sx >> c.sy >> c.tx >> c.ty >> arrow >> wx >> wy;
    ASSERT_TRUE(s && arrow == "->") << line;
    ++cases;
    int16_t x = 0, y = 0;
    CutPointWith<SoftExtended>(Load(c), x, y);
    if ((x != wx || y != wy) && ++failures <= 10) ADD_FAILURE() << line << "  got " << x << " " << y;
  }
  EXPECT_GT(cases, 0u);
  EXPECT_EQ(failures, 0u) << "of " << cases;
}

#if LDBL_MANT_DIG == 64

V FromLong(long double v) {
  if (v == 0) return {0, 0, std::signbit(v)};
  int e = 0;
  const long double m = std::frexp(std::fabs(v), &e);  // in [0.5, 1)
  return {static_cast<uint64_t>(std::ldexp(m, 64)), e - 64, v < 0};
}

// Random significands at exponent gaps where alignment and cancellation
// differ, and near-equal operands, against the hardware format.
TEST(SoftExtended, EveryOperationMatchesTheX87Format) {
  std::mt19937_64 rng(20261222);
  const int gaps[] = {0, 1, 2, 31, 60, 61, 62, 63, 64, 65, 66, 126, 127, 128, 129, 300};
  auto randomValue = [&](int exp) {
    uint64_t sig = rng() | kTop;
    switch (rng() % 4) {  // significands with long runs of zeros or ones
      case 0: sig = kTop | (rng() % 16); break;
      case 1: sig = ~(rng() % 16); break;
      default: break;
    }
    return V{sig, exp, (rng() & 1) != 0};
  };
  auto toLong = [](V v) { return v.neg ? -std::ldexp(static_cast<long double>(v.sig), v.exp)
                                       : std::ldexp(static_cast<long double>(v.sig), v.exp); };
  size_t failures = 0;
  for (int i = 0; i < 400000 && failures < 10; ++i) {
    const V a = randomValue(-63 - static_cast<int>(rng() % 40));
    V b = randomValue(a.exp - gaps[rng() % std::size(gaps)]);
    if (rng() % 8 == 0) b = V{std::max(a.sig - rng() % 3, kTop), a.exp, !a.neg};  // near-total cancellation
    const long double la = toLong(a), lb = toLong(b);
    const struct {
      const char* op;
      V got;
      long double want;
    } results[] = {
        {"mul", SoftExtended::Mul(a, b), la * lb},
        {"add", SoftExtended::Add(a, b), la + lb},
        {"sub", SoftExtended::Sub(b, a), lb - la},
        {"div", SoftExtended::Div(a, b), la / lb},
        {"div", SoftExtended::Div(b, a), lb / la},
    };
    for (const auto& r : results) {
      if (!Same(r.got, FromLong(r.want)) && ++failures <= 10) {
        ADD_FAILURE() << r.op << " of " << Show(a) << " and " << Show(b) << ": got " << Show(r.got) << ", x87 "
                      << Show(FromLong(r.want));
      }
    }
    const double d = SoftExtended::ToDouble(a);
    if (d != static_cast<double>(la) && ++failures <= 10) ADD_FAILURE() << "to double of " << Show(a);
  }
}

// Whole cut points: random lines over the full coordinate range, short
// lines where half-integer crossings are common, near-parallel pairs, and
// corners of the coordinate range.
TEST(SoftExtended, CutPointsMatchTheX87Format) {
  std::mt19937_64 rng(7);
  const int32_t extremes[] = {-32768, -32767, -32766, -1, 0, 1, 32766, 32767};
  auto coord = [&](int kind) -> int32_t {
    switch (kind) {
      case 0: return static_cast<int32_t>(rng() % 65536) - 32768;
      case 1: return static_cast<int32_t>(rng() % 41) - 20;
      default: return extremes[rng() % std::size(extremes)];
    }
  };
  size_t failures = 0, compared = 0;
  for (int i = 0; i < 600000 && failures < 10; ++i) {
    const int kind = static_cast<int>(rng() % 3);
    Pts c{coord(kind), coord(kind), coord(kind), coord(kind), coord(kind), coord(kind), coord(kind), coord(kind)};
    if (i % 5 == 0) {  // nearly parallel: the seg is the nodeline moved and tilted by a unit
      c.sx = c.px + static_cast<int32_t>(rng() % 3) - 1;
      c.sy = c.py + static_cast<int32_t>(rng() % 3) - 1;
      c.tx = c.ex + static_cast<int32_t>(rng() % 3) - 1;
      c.ty = c.ey + static_cast<int32_t>(rng() % 3) - 1;
      for (int32_t* v : {&c.sx, &c.sy, &c.tx, &c.ty}) *v = std::clamp(*v, -32768, 32767);
    }
    if (Degenerate(c)) continue;
    const PartitionState p = Load(c);
    int16_t sx = 0, sy = 0, hx = 0, hy = 0;
    CutPointWith<SoftExtended>(p, sx, sy);
    CutPointWith<X87Extended>(p, hx, hy);
    ++compared;
    if ((sx != hx || sy != hy) && ++failures <= 10) {
      ADD_FAILURE() << c.px << " " << c.py << " " << c.ex << " " << c.ey << " " << c.sx << " " << c.sy << " " << c.tx
                    << " " << c.ty << ": integer " << sx << "," << sy << ", x87 " << hx << "," << hy;
    }
  }
  EXPECT_GT(compared, 500000u);
}

#endif

}  // namespace
}  // namespace tarven::testing
