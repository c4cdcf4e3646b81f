// Sixteen bytes of text classified at once, for the lexer's longest runs.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarven::udmf {

// Bit k set when byte k of the 16 at `p` is no part of a name: neither a
// letter, nor a digit, nor '_'.
inline uint32_t NotNameParts(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Each range moved to start at -128: a byte lies in it when it is less
  // than -128 plus the range's size, signed.
  const __m128i letter = _mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
  const __m128i digit = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
  const __m128i isLetter = _mm_cmplt_epi8(letter, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  const __m128i isDigit = _mm_cmplt_epi8(digit, _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const __m128i isUnderscore = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
  const auto parts = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isLetter, isDigit), isUnderscore)));
  return parts ^ 0xFFFF;
#else
  uint32_t others = 0;
  for (int k = 0; k < 16; ++k) {
    const auto c = static_cast<uint8_t>(p[k]);
    const auto letter = static_cast<uint8_t>((c | 0x20) - 'a');
    const auto digit = static_cast<uint8_t>(c - '0');
    others |= static_cast<uint32_t>(!(letter < 26 || digit < 10 || c == '_')) << k;
  }
  return others;
#endif
}

// Bit k set when byte k of the 16 at `p` ends a plain string's run: a
// quote or a backslash.
inline uint32_t QuotesOrEscapes(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return static_cast<uint32_t>(_mm_movemask_epi8(ends));
#else
  uint32_t ends = 0;
  for (int k = 0; k < 16; ++k) ends |= static_cast<uint32_t>(p[k] == '"' || p[k] == '\\') << k;
  return ends;
#endif
}

}  // namespace tarven::udmf
