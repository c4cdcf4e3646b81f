/*
 * Handles what the lexer's inline scans hand over: comments, unusual numbers, strings with
 * escapes, and errors. The constructor sets the two stop pointers that let those scans run without
 * testing for the text's end. Each reading routine starts at p_ and moves it only once the whole
 * piece is accepted, so a failure is reported at the piece's first byte. Token texts are views
 * into the source, which must outlive them; Unescape makes a separate string.
 */
#include "udmf/lexer.h"

#include <cstdio>
#include <cstring>

namespace tarven::udmf {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsIdentifierPart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || IsDigit(c); }

}  // namespace

Position PositionOf(std::string_view text, const char* at) {
  Position where;
  const char* lineStart = text.data();
  for (const char* c = text.data(); c < at; ++c) {
    if (*c == '\n') {
      ++where.line;
      lineStart = c + 1;
    }
  }
  where.column = static_cast<uint32_t>(at - lineStart) + 1;
  return where;
}

Lexer::Lexer(std::string_view text, size_t from)
    : begin_(text.data()), p_(text.data() + from), end_(text.data() + text.size()), nameStop_(begin_), spaceStop_(begin_) {
  // Searches backwards from the end: for "a = b1", nameStop_ is the space before 'b' and
  // spaceStop_ is the '1'. A text of name bytes alone leaves nameStop_ at begin_, which keeps the
  // scans on their bounded loops.
  for (const char* c = end_; c > begin_; --c) {
    if ((kClasses[static_cast<uint8_t>(c[-1])] & kNamePart) == 0) {
      nameStop_ = c - 1;
      break;
    }
  }
  for (const char* c = end_; c > begin_; --c) {
    if (kClasses[static_cast<uint8_t>(c[-1])] != kSpace) {
      spaceStop_ = c - 1;
      break;
    }
  }
}

void Lexer::Fail(const char* what, const char* at) const {
  const Position where = PositionOf(std::string_view(begin_, static_cast<size_t>(end_ - begin_)), at);
  throw SyntaxError(what, where.line, where.column);
}

bool Lexer::SkipComment() {
  if (p_ + 1 < end_ && p_[1] == '/') {
    const void* eol = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
    // The newline itself stays unread; the caller's loop skips it as white space.
    p_ = eol != nullptr ? static_cast<const char*>(eol) : end_;
    return true;
  }
  if (p_ + 1 >= end_ || p_[1] != '*') return false;
  const char* close = nullptr;
  for (const char* at = p_ + 2; at + 1 < end_; ++at) {
    if (at[0] == '*' && at[1] == '/') {
      close = at;
      break;
    }
  }
  if (close == nullptr) Fail("unterminated /* comment", p_);
  p_ = close + 2;
  return true;
}

void Lexer::OtherNumber(Token& token) {
  const char* end = p_;
  if (*end == '+' || *end == '-') ++end;
  bool isFloat = false;
  if (end + 1 < end_ && end[0] == '0' && (end[1] == 'x' || end[1] == 'X')) {
    end += 2;
    const char* digits = end;
    while (end < end_ && IsHexDigit(*end)) ++end;
    if (end == digits) Fail("hexadecimal number without digits", p_);
  } else {
    const char* digits = end;
    while (end < end_ && IsDigit(*end)) ++end;
    const bool intDigits = end > digits;
    if (end < end_ && *end == '.') {
      isFloat = true;
      const char* fraction = ++end;
      while (end < end_ && IsDigit(*end)) ++end;
      // Digits on one side of the point are enough: "5." and ".5" pass, "." fails.
      if (!intDigits && end == fraction) Fail("number without digits", p_);
    } else if (!intDigits) {
      Fail("number without digits", p_);
    }
    if (end < end_ && (*end == 'e' || *end == 'E')) {
      isFloat = true;
      ++end;
      if (end < end_ && (*end == '+' || *end == '-')) ++end;
      const char* exponent = end;
      while (end < end_ && IsDigit(*end)) ++end;
      if (end == exponent) Fail("exponent without digits", p_);
    }
  }
  // A number runs into no name: "12abc" is a mistake, not two tokens.
  if (end < end_ && (IsIdentifierPart(*end) || *end == '.')) {
    Fail("malformed number", p_);
  }
  token.kind = isFloat ? TokenKind::kFloat : TokenKind::kInteger;
  token.text = std::string_view(p_, static_cast<size_t>(end - p_));
  p_ = end;
}

void Lexer::EscapedString(Token& token) {
  // A backslash takes the next byte with it, so in "a\"b" the inner quote does not end the string.
  // A backslash as the text's last byte steps by one, keeping end within end_.
  const char* end = p_ + 1;
  while (end < end_ && *end != '"') end += *end == '\\' && end + 1 < end_ ? 2 : 1;
  if (end >= end_) Fail("unterminated string", p_);
  token.kind = TokenKind::kString;
  token.text = std::string_view(p_ + 1, static_cast<size_t>(end - p_ - 1));
  p_ = end + 1;
}

void Lexer::Unexpected() const {
  const char c = *p_;
  const unsigned byte = static_cast<unsigned char>(c);
  char what[48];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(what, sizeof what, "unexpected character '%c'", c);
  } else {
    std::snprintf(what, sizeof what, "unexpected byte 0x%02X", byte);
  }
  Fail(what, p_);
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    // A trailing backslash has nothing to escape and is kept.
    if (text[k] != '\\' || k + 1 == text.size()) {
      out.push_back(text[k]);
      continue;
    }
    const char next = text[++k];
    out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
  }
  return out;
}

}  // namespace tarven::udmf
