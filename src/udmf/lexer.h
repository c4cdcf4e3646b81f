// The tokens of UDMF text, each with the line and column it starts at.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Reads tokens one at a time, skipping white space and // and /* */
// comments. Throws SyntaxError for a character no token starts with, an
// unterminated string or comment, or a malformed number. A map's text
// runs to megabytes: the lexer walks it once and counts no lines.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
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
      case kNameStart: {
        const char* end = p_ + 1;
        while (end < end_ && (kClasses[static_cast<uint8_t>(*end)] & kNamePart) != 0) ++end;
        out.kind = TokenKind::kIdentifier;
        out.text = std::string_view(p_, static_cast<size_t>(end - p_));
        p_ = end;
        return;
      }
      default:
        Other(out);
    }
  }

 private:
  // Byte classes; a digit is also a part of a name.
  enum : uint8_t { kOther = 0, kSpace = 1, kPunctuation = 2, kNameStart = 4 | 8, kDigit = 16 | 8, kNamePart = 8 };
  static constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[static_cast<size_t>(c)] = kSpace;
    for (int c : {'=', ';', '{', '}'}) t[static_cast<size_t>(c)] = kPunctuation;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = kNameStart;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = kNameStart;
    t['_'] = kNameStart;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = kDigit;
    return t;
  }();

  void SkipSpaceAndComments() {
    while (p_ < end_) {
      const char c = *p_;
      if (kClasses[static_cast<uint8_t>(c)] == kSpace) {
        ++p_;
      } else if (c == '/') {
        if (!SkipComment()) return;
      } else {
        return;
      }
    }
  }
  // Past the comment at p_; false when p_ starts none.
  bool SkipComment();
  // A number, a string, or a byte no token starts with.
  void Other(Token& out);
  void Number(Token& out);
  [[noreturn]] void Fail(const char* what, const char* at) const;

  const char* begin_;
  const char* p_;
  const char* end_;
};

// A string token's text with its escapes undone: a backslash takes the
// character after it as it is, but for \n and \t.
std::string Unescape(std::string_view text);

}  // namespace tarven::udmf
