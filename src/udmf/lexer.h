// The tokens of UDMF text, each with the line and column it starts at.
#pragma once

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

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string_view text;  // as written; a string's without its quotes, escapes not yet undone
  uint32_t line = 1;
  uint32_t column = 1;
};

// Reads tokens one at a time, skipping white space and // and /* */
// comments. Throws SyntaxError for a character no token starts with, an
// unterminated string or comment, or a malformed number.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}
  Token Next();

 private:
  void SkipSpaceAndComments();
  Token Number(Token token);
  void Advance(size_t count);

  std::string_view text_;
  size_t at_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
};

// A string token's text with its escapes undone: a backslash takes the
// character after it as it is, but for \n and \t.
std::string Unescape(std::string_view text);

}  // namespace tarven::udmf
