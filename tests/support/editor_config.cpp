/*
 * Reads two syntaxes by recursive descent over one shared cursor, and writes a small map as text
 * and as a WAD. Each parse function puts a cursor on its text and passes it by reference down the
 * recursion, so that every level goes on where the one before stopped. The first mistake throws
 * with the place reached, and no partial tree comes back. Lookups then walk the finished tree and
 * return pointers into it.
 */
#include "support/editor_config.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "support/map_builder.h"

namespace tarven::testing {

namespace {

// Characters of a text with the line and column of the next one.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool AtEnd() const { return at_ >= text_.size(); }
  // Past the end this gives '\0', which matches none of the characters the parsers look for, so
  // they can test it without asking AtEnd() first.
  char Peek(size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  // Has no bounds check: the caller must know that a character is left.
  char Next() {
    const char c = text_[at_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " + what);
  }
  void Expect(char c) {
    if (AtEnd() || Peek() != c) Fail(std::string("expected '") + c + "'");
    Next();
  }

  // Skips white space and, where `comments` is set, // and /* */ comments.
  void SkipSpace(bool comments) {
    while (!AtEnd()) {
      if (std::isspace(static_cast<unsigned char>(Peek())) != 0) {
        Next();
      } else if (comments && Peek() == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') Next();
      } else if (comments && Peek() == '/' && Peek(1) == '*') {
        Next();
        Next();
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Next();
        if (AtEnd()) Fail("comment not closed");
        Next();
        Next();
      } else {
        return;
      }
    }
  }

  // A double-quoted string with backslash escapes, after its opening quote.
  std::string QuotedRest() {
    std::string out;
    for (;;) {
      // Tested before the newline is read, so that the error still names the line the string is
      // on.
      if (AtEnd() || Peek() == '\n') Fail("string not closed on its line");
      const char c = Next();
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) Fail("string not closed");
      switch (const char e = Next()) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '"':
        case '\\':
        case '/': out += e; break;
        default: Fail(std::string("unknown escape '\\") + e + "'");
      }
    }
  }

  // The longest run of word characters, enough for a key, true or -1.5e+3. It may be empty, which
  // callers must check.
  std::string Word() {
    std::string out;
    while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) != 0 || Peek() == '_' || Peek() == '.' ||
                        Peek() == '-' || Peek() == '+')) {
      out += Next();
    }
    return out;
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// Fills `block` up to its end, which is the end of the text for the top block and a '}' for a
// nested one, whose '{' the caller has already read.
void ParseCfgBlock(Reader& r, CfgBlock& block, bool top) {
  for (;;) {
    r.SkipSpace(true);
    if (r.AtEnd()) {
      if (!top) r.Fail("block not closed");
      return;
    }
    if (r.Peek() == '}') {
      if (top) r.Fail("'}' without a block");
      r.Next();
      return;
    }
    const std::string key = r.Word();
    if (key.empty()) r.Fail(std::string("expected a key, not '") + r.Peek() + "'");
    r.SkipSpace(true);
    if (r.Peek() == '{') {
      r.Next();
      CfgBlock sub;
      ParseCfgBlock(r, sub, false);
      // A repeated name is kept as a further entry; Block() finds the first.
      block.blocks.push_back(NamedCfgBlock{key, std::move(sub)});
      continue;
    }
    r.Expect('=');
    r.SkipSpace(true);
    std::string value;
    if (r.Peek() == '"') {
      r.Next();
      value = r.QuotedRest();
    } else {
      value = r.Word();
      // Only a bare value must not be empty; a quoted "" is accepted.
      if (value.empty()) r.Fail("expected a value");
    }
    r.SkipSpace(true);
    r.Expect(';');
    block.values.emplace_back(key, std::move(value));
  }
}

// Reads one value and leaves the cursor right behind it; what may follow is for the caller to
// check.
JsonValue ParseJsonValue(Reader& r) {
  r.SkipSpace(false);
  JsonValue v;
  if (r.AtEnd()) r.Fail("expected a value");
  const char c = r.Peek();
  if (c == '{') {
    v.kind = JsonValue::Kind::kObject;
    r.Next();
    r.SkipSpace(false);
    // The empty object is settled here because the loop below demands a key each time round, which
    // also makes a comma before '}' an error.
    if (r.Peek() == '}') {
      r.Next();
      return v;
    }
    for (;;) {
      r.SkipSpace(false);
      r.Expect('"');
      std::string key = r.QuotedRest();
      r.SkipSpace(false);
      r.Expect(':');
      v.members.push_back(JsonMember{std::move(key), ParseJsonValue(r)});
      r.SkipSpace(false);
      if (r.Peek() == ',') {
        r.Next();
        continue;
      }
      r.Expect('}');
      return v;
    }
  }
  if (c == '[') {
    v.kind = JsonValue::Kind::kArray;
    r.Next();
    r.SkipSpace(false);
    if (r.Peek() == ']') {
      r.Next();
      return v;
    }
    for (;;) {
      v.items.push_back(ParseJsonValue(r));
      r.SkipSpace(false);
      if (r.Peek() == ',') {
        r.Next();
        continue;
      }
      r.Expect(']');
      return v;
    }
  }
  if (c == '"') {
    r.Next();
    v.kind = JsonValue::Kind::kString;
    v.text = r.QuotedRest();
    return v;
  }
  const std::string word = r.Word();
  if (word == "true" || word == "false") {
    v.kind = JsonValue::Kind::kBool;
    v.boolean = word == "true";
  } else if (word == "null") {
    v.kind = JsonValue::Kind::kNull;
  } else {
    char* end = nullptr;
    v.number = std::strtod(word.c_str(), &end);
    // strtod stops at the x of "1.5x", which fails here. An empty word needs its own test: there
    // `end` is already at the terminator, and it would pass as 0.
    if (word.empty() || *end != '\0') r.Fail("expected a value, not '" + word + "'");
    v.kind = JsonValue::Kind::kNumber;
  }
  return v;
}

}  // namespace

// Looks in this block only, not in its sub-blocks. The first of several equal keys wins, null
// means none, and the pointer lasts only while `values` is left unchanged.
const std::string* CfgBlock::Value(const std::string& key) const {
  for (const auto& [k, v] : values) {
    if (k == key) return &v;
  }
  return nullptr;
}

const CfgBlock* CfgBlock::Block(const std::string& name) const {
  for (const auto& [k, b] : blocks) {
    if (k == name) return &b;
  }
  return nullptr;
}

CfgBlock ParseCfg(const std::string& text) {
  Reader r(text);
  CfgBlock top;
  ParseCfgBlock(r, top, true);
  return top;
}

// A value of another kind has no members, so the parsed tree gives null for it too.
const JsonValue* JsonValue::Member(const std::string& key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

JsonValue ParseJson(const std::string& text) {
  Reader r(text);
  JsonValue v = ParseJsonValue(r);
  r.SkipSpace(false);
  if (!r.AtEnd()) r.Fail("text after the value");
  return v;
}

std::string SquareRoomTextmap() {
  std::string t = "namespace = \"doom\";\n";
  // The order matters, as linedef i joins corner i to the next: the last runs from corner 3,
  // (256,0), back to corner 0 through (3 + 1) % 4.
  const int corners[4][2] = {{0, 0}, {0, 256}, {256, 256}, {256, 0}};
  for (const auto& c : corners) t += "vertex { x = " + std::to_string(c[0]) + ".0; y = " + std::to_string(c[1]) + ".0; }\n";
  // Clockwise, so that each line's front side faces into the room.
  for (int i = 0; i < 4; ++i) {
    t += "linedef { v1 = " + std::to_string(i) + "; v2 = " + std::to_string((i + 1) % 4) +
         "; sidefront = " + std::to_string(i) + "; blocking = true; }\n";
    // Written once per linedef, so that sidedef i is the one that linedef i names as its
    // sidefront.
    t += "sidedef { sector = 0; texturemiddle = \"STARTAN3\"; }\n";
  }
  t += "sector { heightfloor = 0; heightceiling = 128; texturefloor = \"FLOOR4_8\"; "
       "textureceiling = \"CEIL3_5\"; lightlevel = 160; }\n";
  t += "thing { x = 128.0; y = 128.0; angle = 90; type = 1; skill1 = true; skill2 = true; skill3 = true; "
       "skill4 = true; skill5 = true; single = true; }\n";
  return t;
}

std::vector<uint8_t> UdmfMapWad(const std::string& textmap, const std::string& marker) {
  return MakeWad({Lump{marker, {}}, Lump{"TEXTMAP", std::vector<uint8_t>(textmap.begin(), textmap.end())},
                  Lump{"ENDMAP", {}}});
}

}  // namespace tarven::testing
