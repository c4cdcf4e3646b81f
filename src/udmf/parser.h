// UDMF text parsed: the top-level assignments and the blocks, every key
// matched without regard to case.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "udmf/lexer.h"

namespace tarven::udmf {

struct RawBlock {
  Token name;
  std::span<const RawField> fields;  // valid while the visitor looks at the block
};

// Receives a text's assignments and blocks in their order.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void Global(const RawField& field) = 0;
  virtual void Block(const RawBlock& block) = 0;
};

// Walks `text` whole: assignments `key = value;` at the top level and in
// blocks `name { ... }`. Throws SyntaxError at the first mistake of the
// grammar; a value's range is checked when it is evaluated.
void Walk(std::string_view text, Visitor& visitor);
// Walk without reading a common field at once: every token on its own, the
// way the fast reading must agree with.
void WalkTokenByToken(std::string_view text, Visitor& visitor);

// Walks `text` from `from` bytes in, which must be where the top level
// goes on, and stops at the first place at or past `stop` where it goes on
// again (or at the text's end): returns that place. A walk from where a
// block closes is the whole walk's from there on, so a text can be walked
// in pieces; whether a piece's `from` was such a place shows when the
// piece before it stops exactly there.
size_t WalkPart(std::string_view text, size_t from, size_t stop, Visitor& visitor);

// Does `written` (any case) spell `lower` (lower case)? Inline: the
// reader asks it of every key it meets.
inline bool NameIs(std::string_view written, std::string_view lower) {
  if (written.size() != lower.size()) return false;
  for (size_t k = 0; k < written.size(); ++k) {
    const char c = written[k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c) != lower[k]) return false;
  }
  return true;
}

// `n` bytes of `text` from `from` as an n-byte word read from memory
// holds them. Folded to a constant for a literal.
constexpr uint64_t WordOf(const char* text, size_t from, size_t n) {
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t byte = static_cast<uint8_t>(text[from + i]);
    word |= byte << (8 * (std::endian::native == std::endian::little ? i : n - 1 - i));
  }
  return word;
}

// Do the bytes of `name` from `from`, lowered, equal those of
// `lower`? One load of a whole word: a word put together from smaller
// loads through memory is slow to read back.
template <typename Word>
inline bool SameWord(std::string_view name, const char* lower, size_t from) {
  Word written;
  std::memcpy(&written, name.data() + from, sizeof(Word));
  const Word wanted = static_cast<Word>(WordOf(lower, from, sizeof(Word)));
  const Word lowering = static_cast<Word>(WordOf("        ", 0, sizeof(Word)));  // 0x20 in each byte
  return static_cast<Word>(written | lowering) == wanted;
}

// NameIs for a literal of lower-case letters and digits, compared a word
// at a time (the last word may overlap the one before). A name holds only
// letters, digits and '_', so setting bit 5 of each byte lowers a letter,
// keeps a digit, and turns '_' into a byte no such literal holds.
template <size_t N>
inline bool Spells(std::string_view name, const char (&lower)[N]) {
  constexpr size_t kSize = N - 1;
  if (name.size() != kSize) return false;
  if constexpr (kSize >= 8) {
    for (size_t k = 0; k + 8 < kSize; k += 8) {
      if (!SameWord<uint64_t>(name, lower, k)) return false;
    }
    return SameWord<uint64_t>(name, lower, kSize - 8);
  } else if constexpr (kSize >= 4) {
    return SameWord<uint32_t>(name, lower, 0) && SameWord<uint32_t>(name, lower, kSize - 4);
  } else if constexpr (kSize >= 2) {
    return SameWord<uint16_t>(name, lower, 0) && SameWord<uint16_t>(name, lower, kSize - 2);
  } else {
    for (size_t k = 0; k < kSize; ++k) {
      if (static_cast<char>(name[k] | 0x20) != lower[k]) return false;
    }
    return true;
  }
}

struct Value {
  enum class Kind { kInteger, kFloat, kString, kBoolean, kKeyword };
  Kind kind = Kind::kInteger;
  int64_t integer = 0;
  double real = 0;     // a float's value; an integer's too, so that numbers read alike
  bool boolean = false;
  std::string text;    // a string with its escapes undone, or a keyword
  bool IsNumber() const { return kind == Kind::kInteger || kind == Kind::kFloat; }
};

// A value token's value: an integer (decimal, octal with a leading 0,
// hexadecimal with 0x), a float, a string, true or false (any case), or
// another word, a keyword. Throws SyntaxError, placed in `text` (the text
// the token is of), for a number out of range or a token that is no value.
Value Evaluate(const Token& token, std::string_view text);
// The same for the numbers alone, without building a Value.
// IntegerValue for all but the short decimal integers.
int64_t OtherIntegerValue(const Token& token, std::string_view text);
// Inline: nearly every integer of a map is a short decimal one, read at
// once; the others (octal, hexadecimal, long) take from_chars's way.
inline int64_t IntegerValue(const Token& token, std::string_view text) {
  const std::string_view t = token.text;
  const size_t sign = t.front() == '+' || t.front() == '-' ? 1 : 0;
  const size_t digits = t.size() - sign;
  if (digits >= 1 && digits <= 18 && (t[sign] != '0' || digits == 1)) {
    int64_t value = 0;
    size_t k = sign;
    for (; k < t.size(); ++k) {
      const unsigned d = static_cast<unsigned>(t[k] - '0');
      if (d > 9) break;
      value = value * 10 + static_cast<int64_t>(d);
    }
    if (k == t.size()) return t.front() == '-' ? -value : value;
  }
  return OtherIntegerValue(token, text);
}
double FloatValue(const Token& token, std::string_view text);
// IntegerValue of a field's integer value, from the digits the walk took
// in when it did.
inline int64_t IntegerValue(const RawField& field, std::string_view text) {
  const Digits& d = field.digits;
  if (d.count != 0 && field.value.kind == TokenKind::kInteger) return d.negative ? -static_cast<int64_t>(d.whole) : static_cast<int64_t>(d.whole);
  return IntegerValue(field.value, text);
}

struct Field {
  std::string key;      // in lower case
  Value value;
  uint32_t line = 0;    // where the key is written
  uint32_t column = 0;
};

struct Block {
  std::string kind;     // vertex, linedef, sidedef, sector or thing
  uint32_t line = 0;    // where its name is written
  uint32_t column = 0;
  std::vector<Field> fields;
  // The field of that (lower-case) key; the last one when it is given twice.
  const Field* Find(std::string_view key) const;
};

struct Document {
  std::vector<Field> globals;  // namespace and the like
  std::vector<Block> blocks;   // in the order written
};

// Walks `text` and keeps everything evaluated: blocks of other kinds than
// the five are checked and left out.
Document Parse(std::string_view text);

}  // namespace tarven::udmf
