// The extended steps of the cut point on the x87 80-bit format, where long
// double is that format: each operation rounds to a 64-bit significand.
#pragma once

#include <cfloat>
#include <cstdint>

static_assert(LDBL_MANT_DIG == 64, "long double must be the x87 80-bit extended format");

namespace tarven {

struct X87Extended {
  using Value = long double;
  static Value FromInt(int64_t v) { return static_cast<Value>(v); }
  static Value FromDouble(double d) { return d; }
  static double ToDouble(Value v) { return static_cast<double>(v); }
  static Value Mul(Value a, Value b) { return a * b; }
  static Value Add(Value a, Value b) { return a + b; }
  static Value Sub(Value a, Value b) { return a - b; }
  static Value Div(Value a, Value b) { return a / b; }
};

}  // namespace tarven
