#include "udmf/parser.h"

#include <array>
#include <charconv>
#include <limits>

namespace tarven::udmf {

namespace {

constexpr std::array<std::string_view, 5> kKinds = {"vertex", "linedef", "sidedef", "sector", "thing"};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const char* Describe(TokenKind kind) {
  switch (kind) {
    case TokenKind::kIdentifier:
      return "a name";
    case TokenKind::kInteger:
    case TokenKind::kFloat:
      return "a number";
    case TokenKind::kString:
      return "a string";
    case TokenKind::kEquals:
      return "'='";
    case TokenKind::kSemicolon:
      return "';'";
    case TokenKind::kOpenBrace:
      return "'{'";
    case TokenKind::kCloseBrace:
      return "'}'";
    case TokenKind::kEnd:
      break;
  }
  return "the end of the text";
}

[[noreturn]] void Expected(const char* what, const Token& got) {
  throw SyntaxError(std::string("expected ") + what + ", found " + Describe(got.kind), got.line, got.column);
}

// Decimal, octal (a leading 0) or hexadecimal (0x), with an optional sign.
int64_t IntegerValue(const Token& t) {
  std::string_view text = t.text;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error == std::errc::result_out_of_range) throw SyntaxError("integer out of range", t.line, t.column);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw SyntaxError("malformed octal number", t.line, t.column);
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) throw SyntaxError("integer out of range", t.line, t.column);
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

double FloatValue(const Token& t) {
  std::string_view text = t.text;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw SyntaxError("float out of range", t.line, t.column);
  }
  return value;
}

Value ValueOf(const Token& t) {
  Value v;
  switch (t.kind) {
    case TokenKind::kInteger:
      v.kind = Value::Kind::kInteger;
      v.integer = IntegerValue(t);
      v.real = static_cast<double>(v.integer);
      return v;
    case TokenKind::kFloat:
      v.kind = Value::Kind::kFloat;
      v.real = FloatValue(t);
      return v;
    case TokenKind::kString:
      v.kind = Value::Kind::kString;
      v.text = Unescape(t.text);
      return v;
    case TokenKind::kIdentifier: {
      const std::string word = Lower(t.text);
      if (word == "true" || word == "false") {
        v.kind = Value::Kind::kBoolean;
        v.boolean = word == "true";
      } else {
        v.kind = Value::Kind::kKeyword;
        v.text = std::string(t.text);
      }
      return v;
    }
    default:
      Expected("a value", t);
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) { next_ = lexer_.Next(); }

  Document Run() {
    Document doc;
    while (next_.kind != TokenKind::kEnd) {
      const Token name = Take();
      if (name.kind != TokenKind::kIdentifier) Expected("a name", name);
      if (next_.kind == TokenKind::kEquals) {
        doc.globals.push_back(Assignment(name));
        continue;
      }
      if (next_.kind != TokenKind::kOpenBrace) Expected("'=' or '{'", next_);
      Take();
      Block block;
      block.kind = Lower(name.text);
      block.line = name.line;
      block.column = name.column;
      while (next_.kind != TokenKind::kCloseBrace) {
        const Token key = Take();
        if (key.kind != TokenKind::kIdentifier) Expected("a name or '}'", key);
        if (next_.kind != TokenKind::kEquals) Expected("'='", next_);
        block.fields.push_back(Assignment(key));
      }
      Take();
      for (std::string_view kind : kKinds) {
        if (block.kind == kind) {
          doc.blocks.push_back(std::move(block));
          break;
        }
      }
    }
    return doc;
  }

 private:
  Token Take() {
    const Token t = next_;
    next_ = lexer_.Next();
    return t;
  }

  // `key` taken; the '=' is next.
  Field Assignment(const Token& key) {
    Take();
    Field field;
    field.key = Lower(key.text);
    field.line = key.line;
    field.column = key.column;
    field.value = ValueOf(Take());
    const Token end = Take();
    if (end.kind != TokenKind::kSemicolon) Expected("';'", end);
    return field;
  }

  Lexer lexer_;
  Token next_;
};

}  // namespace

const Field* Block::Find(std::string_view key) const {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

Document Parse(std::string_view text) { return Parser(text).Run(); }

}  // namespace tarven::udmf
