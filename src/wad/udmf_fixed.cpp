#include "wad/udmf_fixed.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace tarven {

namespace {

// Past this many digits before the point the value is far beyond 2^31.
constexpr int64_t kMostWholeDigits = 12;
// An exponent this large already says "beyond range" or "zero".
constexpr int64_t kExponentCap = 1000000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `digits` (most significant first) times 65536.
std::string TimesFixedOne(const std::string& digits) {
  std::string out(digits.size() + 5, '0');
  uint64_t carry = 0;
  size_t at = out.size();
  for (size_t i = digits.size(); i-- > 0;) {
    const uint64_t v = uint64_t(digits[i] - '0') * kFixedOne + carry;
    out[--at] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry != 0) {
    out[--at] = static_cast<char>('0' + carry % 10);
    carry /= 10;
  }
  return out.substr(at);
}

// A decimal of few digits and no exponent, as nearly every coordinate is:
// FixedFromDigits of its digits. False for any other text, which the
// digit-string rule below reads.
bool ShortDecimal(std::string_view text, std::optional<int32_t>& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t m = 0;
  int digits = 0, k = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) m = m * 10 + static_cast<uint64_t>(text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits, ++k) m = m * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i != text.size() || digits > kFewDigits) return false;
  out = FixedFromDigits(m, k, negative);
  return true;
}

}  // namespace

std::optional<int32_t> FixedFromDecimal(std::string_view text) {
  if (std::optional<int32_t> fixed; ShortDecimal(text, fixed)) return fixed;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The digits as one whole number m, and the power of ten e it is scaled by.
  std::string m;
  int64_t e = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) m += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
      m += text[i];
      --e;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool down = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) down = text[i++] == '-';
    int64_t x = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) x = std::min(kExponentCap, x * 10 + (text[i] - '0'));
    e += down ? -x : x;
  }
  const size_t nonzero = m.find_first_not_of('0');
  if (nonzero == std::string::npos) return 0;
  const std::string p = TimesFixedOne(m.substr(nonzero));
  // p * 10^e: `whole` digits before the point; the first digit after it decides the rounding.
  const int64_t whole = static_cast<int64_t>(p.size()) + e;
  if (whole > kMostWholeDigits) return std::nullopt;
  int64_t q = 0;
  for (int64_t k = 0; k < whole; ++k) q = q * 10 + (k < static_cast<int64_t>(p.size()) ? p[static_cast<size_t>(k)] - '0' : 0);
  if (whole >= 0 && whole < static_cast<int64_t>(p.size()) && p[static_cast<size_t>(whole)] >= '5') ++q;
  const int64_t v = negative ? -q : q;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace tarven
