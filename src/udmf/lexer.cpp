#include "udmf/lexer.h"

#include <cstdio>

namespace tarven::udmf {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || IsDigit(c); }

}  // namespace

void Lexer::Advance(size_t count) {
  for (size_t k = 0; k < count && at_ < text_.size(); ++k) {
    if (text_[at_++] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }
}

void Lexer::SkipSpaceAndComments() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      Advance(1);
    } else if (text_.substr(at_, 2) == "//") {
      while (at_ < text_.size() && text_[at_] != '\n') Advance(1);
    } else if (text_.substr(at_, 2) == "/*") {
      const uint32_t line = line_, column = column_;
      const size_t close = text_.find("*/", at_ + 2);
      if (close == std::string_view::npos) throw SyntaxError("unterminated /* comment", line, column);
      Advance(close + 2 - at_);
    } else {
      return;
    }
  }
}

Token Lexer::Number(Token token) {
  const size_t start = at_;
  size_t end = at_;
  if (text_[end] == '+' || text_[end] == '-') ++end;
  bool isFloat = false;
  if (text_.substr(end, 2) == "0x" || text_.substr(end, 2) == "0X") {
    end += 2;
    const size_t digits = end;
    while (end < text_.size() && IsHexDigit(text_[end])) ++end;
    if (end == digits) throw SyntaxError("hexadecimal number without digits", token.line, token.column);
  } else {
    const size_t digits = end;
    while (end < text_.size() && IsDigit(text_[end])) ++end;
    const bool intDigits = end > digits;
    if (end < text_.size() && text_[end] == '.') {
      isFloat = true;
      ++end;
      const size_t fraction = end;
      while (end < text_.size() && IsDigit(text_[end])) ++end;
      if (!intDigits && end == fraction) throw SyntaxError("number without digits", token.line, token.column);
    } else if (!intDigits) {
      throw SyntaxError("number without digits", token.line, token.column);
    }
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      isFloat = true;
      ++end;
      if (end < text_.size() && (text_[end] == '+' || text_[end] == '-')) ++end;
      const size_t exponent = end;
      while (end < text_.size() && IsDigit(text_[end])) ++end;
      if (end == exponent) throw SyntaxError("exponent without digits", token.line, token.column);
    }
  }
  // A number runs into no name: "12abc" is a mistake, not two tokens.
  if (end < text_.size() && (IsIdentifierPart(text_[end]) || text_[end] == '.')) {
    throw SyntaxError("malformed number", token.line, token.column);
  }
  token.kind = isFloat ? TokenKind::kFloat : TokenKind::kInteger;
  token.text = text_.substr(start, end - start);
  Advance(end - start);
  return token;
}

Token Lexer::Next() {
  SkipSpaceAndComments();
  Token token;
  token.line = line_;
  token.column = column_;
  if (at_ >= text_.size()) return token;
  const char c = text_[at_];
  auto single = [&](TokenKind kind) {
    token.kind = kind;
    token.text = text_.substr(at_, 1);
    Advance(1);
    return token;
  };
  switch (c) {
    case '=':
      return single(TokenKind::kEquals);
    case ';':
      return single(TokenKind::kSemicolon);
    case '{':
      return single(TokenKind::kOpenBrace);
    case '}':
      return single(TokenKind::kCloseBrace);
    case '"': {
      size_t end = at_ + 1;
      while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
      if (end >= text_.size()) throw SyntaxError("unterminated string", token.line, token.column);
      token.kind = TokenKind::kString;
      token.text = text_.substr(at_ + 1, end - at_ - 1);
      Advance(end + 1 - at_);
      return token;
    }
    default:
      break;
  }
  if (IsDigit(c) || c == '+' || c == '-' || c == '.') return Number(token);
  if (IsIdentifierStart(c)) {
    size_t end = at_ + 1;
    while (end < text_.size() && IsIdentifierPart(text_[end])) ++end;
    token.kind = TokenKind::kIdentifier;
    token.text = text_.substr(at_, end - at_);
    Advance(end - at_);
    return token;
  }
  const unsigned byte = static_cast<unsigned char>(c);
  char what[48];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(what, sizeof what, "unexpected character '%c'", c);
  } else {
    std::snprintf(what, sizeof what, "unexpected byte 0x%02X", byte);
  }
  throw SyntaxError(what, token.line, token.column);
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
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
