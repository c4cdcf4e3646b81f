#include "udmf/parser.h"

#include <array>
#include <charconv>
#include <cstdint>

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

[[noreturn]] void FailAt(std::string_view text, const Token& t, const std::string& what) {
  const Position where = PositionOf(text, t.start());
  throw SyntaxError(what, where.line, where.column);
}

[[noreturn]] void Expected(std::string_view text, const char* what, const Token& got) {
  FailAt(text, got, std::string("expected ") + what + ", found " + Describe(got.kind));
}

bool IsValue(TokenKind kind) {
  return kind == TokenKind::kInteger || kind == TokenKind::kFloat || kind == TokenKind::kString ||
         kind == TokenKind::kIdentifier;
}

// Room for the fields of most blocks at once.
constexpr size_t kFewFields = 16;

class Walker {
 public:
  Walker(std::string_view text, Visitor& visitor, size_t from = 0, bool tokenByToken = false)
      : text_(text), lexer_(text, from), visitor_(visitor), tokenByToken_(tokenByToken) {}

  // Walks to the first top-level place at or past `stop`, or to the end;
  // returns where it stopped.
  size_t Run(size_t stop = SIZE_MAX) {
    RawField global;
    RawBlock block;
    std::vector<RawField> fields;
    size_t room = 0;  // fields.size()
    // Tokens are read into the records that keep them, never copied: a
    // token just stored field by field is slow to load whole.
    for (;;) {
      if (lexer_.offset() >= stop) return lexer_.offset();
      // Most blocks open as `name {` with white space only around the name.
      if (tokenByToken_ || !lexer_.BlockOpensAtOnce(block.name)) {
        if (!lexer_.NextName(block.name)) {
          Token got;
          lexer_.Next(got);
          if (got.kind == TokenKind::kEnd) return text_.size();
          Expected(text_, "a name", got);
        }
        if (lexer_.Take('=')) {
          global.key = block.name;
          Value(global);
          visitor_.Global(global);
          continue;
        }
        if (!lexer_.Take('{')) Found("'=' or '{'");
      }
      // The fields go into room kept from block to block, made only when
      // a block has more fields than any before it.
      size_t count = 0;
      for (;;) {
        if (!tokenByToken_) {
          // Fields written the common way at once, as long as they come.
          if (room < count + kFewFields) {
            room = count + kFewFields;
            fields.resize(room);
          }
          bool closed = false;
          count += lexer_.FieldsAtOnce(fields.data() + count, room - count, closed);
          if (closed) break;
          if (count == room) continue;  // out of room: more is made above
        }
        if (count == room) {
          fields.emplace_back();
          ++room;
        }
        RawField& field = fields[count];
        field.digits.count = 0;
        if (!lexer_.NextName(field.key)) {
          if (lexer_.Take('}')) break;
          Found("a name or '}'");
        }
        if (!lexer_.Take('=')) Found("'='");
        Value(field);
        ++count;
      }
      block.fields = std::span<const RawField>(fields.data(), count);
      visitor_.Block(block);
    }
  }

 private:
  // The key and its '=' taken: the value and the ';'.
  void Value(RawField& field) {
    lexer_.Next(field.value);
    if (!IsValue(field.value.kind)) Expected(text_, "a value", field.value);
    if (!lexer_.Take(';')) Found("';'");
  }

  // Fails: `what` was expected where the next token is.
  [[noreturn]] void Found(const char* what) {
    Token got;
    lexer_.Next(got);
    Expected(text_, what, got);
  }

  std::string_view text_;
  Lexer lexer_;
  Visitor& visitor_;
  bool tokenByToken_;
};

class DocumentBuilder : public Visitor {
 public:
  explicit DocumentBuilder(std::string_view text) : text_(text), lineStart_(text.data()), passed_(text.data()) {}

  void Global(const RawField& field) override { doc.globals.push_back(Evaluated(field)); }
  void Block(const RawBlock& raw) override {
    udmf::Block block;
    block.kind = Lower(raw.name.text);
    const Position where = Advance(raw.name.start());
    block.line = where.line;
    block.column = where.column;
    for (const RawField& f : raw.fields) block.fields.push_back(Evaluated(f));
    for (std::string_view kind : kKinds) {
      if (block.kind == kind) {
        doc.blocks.push_back(std::move(block));
        return;
      }
    }
  }
  Document doc;

 private:
  Field Evaluated(const RawField& raw) {
    const Position where = Advance(raw.key.start());
    return Field{Lower(raw.key.text), Evaluate(raw.value, text_), where.line, where.column};
  }

  // Tokens come in text order: the lines are counted once, as they pass.
  Position Advance(const char* at) {
    for (; passed_ < at; ++passed_) {
      if (*passed_ == '\n') {
        ++line_;
        lineStart_ = passed_ + 1;
      }
    }
    return Position{line_, static_cast<uint32_t>(at - lineStart_) + 1};
  }

  std::string_view text_;
  uint32_t line_ = 1;
  const char* lineStart_;
  const char* passed_;
};

}  // namespace

void Walk(std::string_view text, Visitor& visitor) { Walker(text, visitor).Run(); }

void WalkTokenByToken(std::string_view text, Visitor& visitor) { Walker(text, visitor, 0, true).Run(); }

size_t WalkPart(std::string_view text, size_t from, size_t stop, Visitor& visitor) {
  return Walker(text, visitor, from).Run(stop);
}

int64_t OtherIntegerValue(const Token& t, std::string_view source) {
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
  if (error == std::errc::result_out_of_range) FailAt(source, t, "integer out of range");
  if (error != std::errc() || end != text.data() + text.size()) {
    FailAt(source, t, "malformed octal number");
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) FailAt(source, t, "integer out of range");
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

double FloatValue(const Token& t, std::string_view source) {
  std::string_view text = t.text;
  if (text.front() == '+') text.remove_prefix(1);
  // Digits and a point, as maps write coordinates: when all the digits,
  // read as one integer, stay below 2^53 and the fraction has at most 22
  // of them, the integer and the power of ten are exact doubles and one
  // division rounds their quotient once, to the double from_chars gives.
  {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = text.front() == '-';
    uint64_t digits = 0;
    int count = 0, fraction = -1;  // fraction: digits after the point; -1 before it
    size_t k = negative ? 1 : 0;
    for (; k < text.size() && count <= 15; ++k) {
      const char c = text[k];
      if (c == '.' && fraction < 0) {
        fraction = 0;
        continue;
      }
      const unsigned d = static_cast<unsigned>(c - '0');
      if (d > 9) break;
      digits = digits * 10 + d;
      ++count;
      if (fraction >= 0) ++fraction;
    }
    if (k == text.size() && count <= 15) {
      const double value = static_cast<double>(digits) / kTens[fraction < 0 ? 0 : fraction];
      return negative ? -value : value;
    }
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    FailAt(source, t, "float out of range");
  }
  return value;
}

Value Evaluate(const Token& t, std::string_view source) {
  Value v;
  switch (t.kind) {
    case TokenKind::kInteger:
      v.kind = Value::Kind::kInteger;
      v.integer = IntegerValue(t, source);
      v.real = static_cast<double>(v.integer);
      return v;
    case TokenKind::kFloat:
      v.kind = Value::Kind::kFloat;
      v.real = FloatValue(t, source);
      return v;
    case TokenKind::kString:
      v.kind = Value::Kind::kString;
      v.text = Unescape(t.text);
      return v;
    case TokenKind::kIdentifier:
      if (NameIs(t.text, "true") || NameIs(t.text, "false")) {
        v.kind = Value::Kind::kBoolean;
        v.boolean = NameIs(t.text, "true");
      } else {
        v.kind = Value::Kind::kKeyword;
        v.text = std::string(t.text);
      }
      return v;
    default:
      Expected(source, "a value", t);
  }
}

const Field* Block::Find(std::string_view key) const {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

Document Parse(std::string_view text) {
  DocumentBuilder builder(text);
  Walk(text, builder);
  return std::move(builder.doc);
}

}  // namespace tarven::udmf
