// The tokens of UDMF text, each with the line and column it starts at.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "udmf/byte_lanes.h"

namespace tarven::udmf {

// Bad text: what is wrong and where (both 1-based; a column counts bytes).
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(const std::string& what, uint32_t line, uint32_t column)
      : std::runtime_error(what), line_(line), column_(column) {}
  uint32_t line() const { return line_; }
  uint32_t column() const { return column_; }

 private:
  uint32_t line_;
  uint32_t column_;
};

enum class TokenKind { kIdentifier, kInteger, kFloat, kString, kEquals, kSemicolon, kOpenBrace, kCloseBrace, kEnd };

// Where a token starts: not kept in the token, which is copied at every
// step, but worked out from its place in the text when a message needs it.
struct Position {
  uint32_t line = 1;
  uint32_t column = 1;
};

// The line and column of `at` in `text` (a column counts bytes).
Position PositionOf(std::string_view text, const char* at);

struct Token {
  TokenKind kind = TokenKind::kEnd;
  // As written; a string's without its quotes, escapes not yet undone. At
  // the end of the text, empty and at its end.
  std::string_view text;
  // Where the token itself starts (a string's opening quote included).
  const char* start() const { return kind == TokenKind::kString ? text.data() - 1 : text.data(); }
};

// A plain decimal's digits as one whole number, as a field read at once
// saw them: `count` digits, `after` of them after the point. `count` is 0
// when the number is to be read from its text instead: a string or a name,
// more digits than 64 bits hold, or an integer with a leading 0 (octal).
struct Digits {
  uint64_t whole = 0;
  uint8_t count = 0;
  uint8_t after = 0;
  bool negative = false;
};

// An assignment as written: its key, its value's token, and a plain
// decimal's digits when the lexer took them in on the way.
struct RawField {
  Token key;
  Token value;
  Digits digits;
};

// Reads tokens one at a time, skipping white space and // and /* */
// comments. Throws SyntaxError for a character no token starts with, an
// unterminated string or comment, or a malformed number. A map's text
// runs to megabytes: the lexer walks it once and counts no lines.
class Lexer {
 public:
  // Reads from `from` bytes into `text`; errors are placed in the whole.
  explicit Lexer(std::string_view text, size_t from = 0);
  // How far into the text the lexer has read.
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  // The next token into `out`, field by field: a token is read back soon
  // after, and a whole-record copy of fields just stored one by one is slow
  // to load. Inline: it runs once a token, and most tokens are a name, a
  // number or a punctuation mark.
  void Next(Token& out) {
    SkipSpaceAndComments();
    if (p_ >= end_) {
      out.kind = TokenKind::kEnd;
      out.text = std::string_view(end_, 0);
      return;
    }
    const uint8_t c = static_cast<uint8_t>(*p_);
    switch (kClasses[c]) {
      case kPunctuation:
        out.kind = c == '=' ? TokenKind::kEquals
                   : c == ';' ? TokenKind::kSemicolon
                   : c == '{' ? TokenKind::kOpenBrace
                              : TokenKind::kCloseBrace;
        out.text = std::string_view(p_++, 1);
        return;
      case kNameStart:
        Name(out);
        return;
      case kDigit:
      case kNumberStart:
        Number(out);
        return;
      case kQuote:
        String(out);
        return;
      default:
        Unexpected();
    }
  }

  // Reads the next token into `out` when it is a name; leaves the text as
  // it is otherwise. A key and a block's kind are names, nothing else.
  bool NextName(Token& out) {
    SkipSpaceAndComments();
    if (p_ == end_ || kClasses[static_cast<uint8_t>(*p_)] != kNameStart) return false;
    Name(out);
    return true;
  }

  // A block's name and its '{', with nothing but white space before, between
  // and after them, read at once into `name`. False for any other text, the
  // lexer's place left as it was.
  bool BlockOpensAtOnce(Token& name) {
    const char* p = p_;
    if (p >= spaceStop_) return false;
    while (kClasses[static_cast<uint8_t>(*p)] == kSpace) ++p;
    if (kClasses[static_cast<uint8_t>(*p)] != kNameStart || p >= nameStop_) return false;
    const char* end = NameEnd(p + 1, end_);
    const char* q = end;
    if (q >= spaceStop_) return false;
    while (kClasses[static_cast<uint8_t>(*q)] == kSpace) ++q;
    if (*q != '{') return false;
    name.kind = TokenKind::kIdentifier;
    name.text = std::string_view(p, static_cast<size_t>(end - p));
    p_ = q + 1;
    return true;
  }

  // A field as maps write nearly all of theirs, `key = value;` with one
  // space either side of the '=' and a plain decimal (no '+', no
  // exponent), a string without escapes or a name for value, read at once
  // into `key` and `value`. kNo for any other text, the lexer's place
  // left as it was: token by token it reads the same, or fails where it
  // fails. A number's digits are taken in on the way (`digits`). A block's
  // closing brace is taken too (kClosed), as token by token: past the
  // white space no name starts, and the brace is taken.
  //
  // Read one after another into `out` while they come so, until `room`
  // are read or the block closes (`closed`); returns how many. The
  // lexer's bounds are kept in locals meanwhile: the tokens stored hold
  // pointers, which could be the lexer's own for all the compiler knows.
  size_t FieldsAtOnce(RawField* out, size_t room, bool& closed) {
    const Bounds bounds{end_, nameStop_, spaceStop_};
    const char* p = p_;
    size_t count = 0;
    AtOnce read = AtOnce::kNo;
    while (count < room && (read = FieldAtOnce(bounds, p, out[count])) == AtOnce::kField) ++count;
    closed = read == AtOnce::kClosed;
    p_ = p;
    return count;
  }

 private:
  struct Bounds {
    const char* end;
    const char* nameStop;
    const char* spaceStop;
  };
  enum class AtOnce { kNo, kField, kClosed };
  // One field from `at` into `field`; `at` moves past it (or the brace)
  // only when it is read.
  static AtOnce FieldAtOnce(const Bounds bounds, const char*& at, RawField& field) {
    const char* const end_ = bounds.end;
    const char* const nameStop_ = bounds.nameStop;
    const char* const spaceStop_ = bounds.spaceStop;
    Token& key = field.key;
    Token& value = field.value;
    Digits& digits = field.digits;
    const char* p = at;
    if (p >= spaceStop_) return AtOnce::kNo;
    p += *p == '\n';  // a field to a line, as a rule
    while (kClasses[static_cast<uint8_t>(*p)] == kSpace) ++p;
    if (*p == '}') {
      at = p + 1;
      return AtOnce::kClosed;
    }
    // A name's scan stops at the text's end at the latest; a number's
    // starts at or before nameStop_ and so stops there.
    if (kClasses[static_cast<uint8_t>(*p)] != kNameStart) return AtOnce::kNo;
    const char* k = p;
    p = NameEnd(p + 1, end_);
    if (end_ - p < 5 || !SpacedEquals(p)) return AtOnce::kNo;
    const char* v = p + 3;
    const char* e = v;
    TokenKind kind = TokenKind::kInteger;
    const uint8_t c = static_cast<uint8_t>(*v);
    digits.count = 0;
    if (kClasses[c] == kDigit || c == '-') {
      const char* first = e += c == '-';
      if (e > nameStop_) return AtOnce::kNo;
      uint64_t whole = 0;  // wraps past 19 digits: then not kept
      e = FourDigits(e, end_, whole);
      for (uint32_t d; (d = static_cast<uint8_t>(*e) - uint32_t{'0'}) <= 9; ++e) whole = whole * 10 + d;
      const char* point = e;
      if (*e == '.') {
        if (e == nameStop_) return AtOnce::kNo;
        kind = TokenKind::kFloat;
        e = FourDigits(e + 1, end_, whole);
        for (uint32_t d; (d = static_cast<uint8_t>(*e) - uint32_t{'0'}) <= 9; ++e) whole = whole * 10 + d;
      }
      const bool isFloat = kind == TokenKind::kFloat;
      const std::ptrdiff_t count = e - first - isFloat;
      if (count <= 0) return AtOnce::kNo;
      if (count <= 18 && (isFloat || *first != '0' || count == 1)) {
        digits.whole = whole;
        digits.count = static_cast<uint8_t>(count);
        digits.after = static_cast<uint8_t>(isFloat ? e - point - 1 : 0);
        digits.negative = c == '-';
      }
    } else if (c == '"') {
      e = StringEnd(e + 1, end_);
      if (e == end_ || *e != '"') return AtOnce::kNo;
      kind = TokenKind::kString;
      ++v;
      ++e;
    } else if (kClasses[c] == kNameStart) {
      kind = TokenKind::kIdentifier;
      e = NameEnd(e + 1, end_);
    } else {
      return AtOnce::kNo;
    }
    if (e == end_ || *e != ';') return AtOnce::kNo;
    key.kind = TokenKind::kIdentifier;
    key.text = std::string_view(k, static_cast<size_t>(p - k));
    value.kind = kind;
    value.text = std::string_view(v, static_cast<size_t>(e - v - (kind == TokenKind::kString)));
    at = e + 1;
    return AtOnce::kField;
  }


 public:
  // Takes `c` (one of = ; { }) when it is the next token; leaves the text
  // as it is otherwise, for Next to say what comes instead. Most marks come
  // where the grammar expects them: no token need be made for them.
  bool Take(char c) {
    // Most maps put one space on either side of a '=': passed at once.
    if (c == '=' && p_ + 3 <= end_ && p_[0] == ' ' && p_[1] == '=' && p_[2] == ' ') {
      p_ += 3;
      return true;
    }
    SkipSpaceAndComments();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

 private:
  // The name that starts at p_ (its first byte is a name's start).
  void Name(Token& out) {
    const char* end = p_ + 1;
    if (end <= nameStop_) {
      end = NameEnd(end, end_);
    } else {
      while (end < end_ && (kClasses[static_cast<uint8_t>(*end)] & kNamePart) != 0) ++end;
    }
    out.kind = TokenKind::kIdentifier;
    out.text = std::string_view(p_, static_cast<size_t>(end - p_));
    p_ = end;
  }

  // Byte classes; a digit is also a part of a name.
  enum : uint8_t {
    kOther = 0,
    kSpace = 1,
    kPunctuation = 2,
    kNameStart = 4 | 8,
    kDigit = 16 | 8,
    kNamePart = 8,
    kNumberStart = 32,  // a sign or a point
    kQuote = 64,
  };
  static constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[static_cast<size_t>(c)] = kSpace;
    for (int c : {'=', ';', '{', '}'}) t[static_cast<size_t>(c)] = kPunctuation;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = kNameStart;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = kNameStart;
    t['_'] = kNameStart;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = kDigit;
    for (int c : {'+', '-', '.'}) t[static_cast<size_t>(c)] = kNumberStart;
    t['"'] = kQuote;
    return t;
  }();
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Past four digits at `p`, taken into `whole`, when the four bytes there
  // are digits; `p` itself otherwise. One load and a few word operations
  // instead of four rounds of a byte loop: references and coordinates run
  // to four and five digits.
  static const char* FourDigits(const char* p, const char* end, uint64_t& whole) {
    if constexpr (std::endian::native == std::endian::little) {
      if (end - p >= 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        // Digits are 0x30 to 0x39: high halves 3, and no carry out of a low
        // half when 6 is added.
        if ((word & 0xF0F0F0F0u) == 0x30303030u && ((word + 0x06060606u) & 0xF0F0F0F0u) == 0x30303030u) {
          uint32_t v = word & 0x0F0F0F0Fu;        // the first digit lowest
          v = (v * 10 + (v >> 8)) & 0x00FF00FFu;  // two pairs
          v = (v * 100 + (v >> 16)) & 0xFFFFu;    // one number
          whole = whole * 10000 + v;
          return p + 4;
        }
      }
    }
    return p;
  }

  // Do the 3 bytes at `p` read " = "? One load of 4 bytes; there are.
  static bool SpacedEquals(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    constexpr uint32_t kWanted = std::endian::native == std::endian::little ? 0x203D20 : 0x203D2000;
    constexpr uint32_t kMask = std::endian::native == std::endian::little ? 0xFFFFFF : 0xFFFFFF00;
    return (word & kMask) == kWanted;
  }

  // The first quote or backslash at or after `p`, or `end`.
  static const char* StringEnd(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
      if (const uint32_t ends = QuotesOrEscapes(p); ends != 0) return p + std::countr_zero(ends);
    }
    while (p < end && *p != '"' && *p != '\\') ++p;
    return p;
  }

  // The first byte at or after `p` that is no part of a name, or `end`,
  // the text's end. Sixteen bytes at a time where they lie in the text:
  // keys run to a dozen bytes, and a byte at a time costs a load, a look-up
  // and a branch each.
  static const char* NameEnd(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
      if (const uint32_t others = NotNameParts(p); others != 0) return p + std::countr_zero(others);
    }
    while (p < end && (kClasses[static_cast<uint8_t>(*p)] & kNamePart) != 0) ++p;
    return p;
  }

  void SkipSpaceAndComments() {
    for (;;) {
      if (p_ < spaceStop_) {
        while (kClasses[static_cast<uint8_t>(*p_)] == kSpace) ++p_;
      } else {
        while (p_ < end_ && kClasses[static_cast<uint8_t>(*p_)] == kSpace) ++p_;
        if (p_ == end_) return;
      }
      if (*p_ != '/' || !SkipComment()) return;
    }
  }
  // Past the comment at p_; false when p_ starts none.
  bool SkipComment();

  // A number at p_ (a digit, a sign or a point). Inline: half the values
  // of a map are numbers, nearly all of them plain decimals; a hexadecimal
  // one, one with an exponent and a mistake take the longer way.
  void Number(Token& out) {
    const char* end = p_;
    if (*end == '+' || *end == '-') ++end;
    const char* digits = end;
    bool isFloat = false;
    if (end < nameStop_) {
      while (IsDigit(*end)) ++end;
    } else {
      while (end < end_ && IsDigit(*end)) ++end;
    }
    if (end < end_ && *end == '.') {
      isFloat = true;
      ++end;
      if (end < nameStop_) {
        while (IsDigit(*end)) ++end;
      } else {
        while (end < end_ && IsDigit(*end)) ++end;
      }
    }
    // A letter or a point after the digits, or no digit at all: an
    // exponent, a hexadecimal number, or a mistake.
    if (end - digits <= static_cast<std::ptrdiff_t>(isFloat) ||
        (end < end_ && ((kClasses[static_cast<uint8_t>(*end)] & kNamePart) != 0 || *end == '.'))) {
      OtherNumber(out);
      return;
    }
    out.kind = isFloat ? TokenKind::kFloat : TokenKind::kInteger;
    out.text = std::string_view(p_, static_cast<size_t>(end - p_));
    p_ = end;
  }
  // A number with a letter in it (hexadecimal, with an exponent), or a
  // malformed one.
  void OtherNumber(Token& out);
  // A string at p_. Inline for one without escapes, as texture names are.
  void String(Token& out) {
    const char* end = StringEnd(p_ + 1, end_);
    if (end == end_ || *end != '"') {
      EscapedString(out);
      return;
    }
    out.kind = TokenKind::kString;
    out.text = std::string_view(p_ + 1, static_cast<size_t>(end - p_ - 1));
    p_ = end + 1;
  }
  // A string with an escape in it, or an unterminated one.
  void EscapedString(Token& out);
  // Fails for the byte at p_, which starts no token.
  [[noreturn]] void Unexpected() const;
  [[noreturn]] void Fail(const char* what, const char* at) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  // The last byte that is no part of a name, and the last that is no
  // space (the text's start when there is none): a scan of a name, a
  // number or a space starting before them stops there at the latest, and
  // need not look for the text's end.
  const char* nameStop_;
  const char* spaceStop_;
};

// A string token's text with its escapes undone: a backslash takes the
// character after it as it is, but for \n and \t.
std::string Unescape(std::string_view text);

}  // namespace tarven::udmf
