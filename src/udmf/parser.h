// UDMF text parsed: the top-level assignments and the blocks of the kinds
// a map is built from, every key in lower case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "udmf/lexer.h"

namespace tarven::udmf {

struct Value {
  enum class Kind { kInteger, kFloat, kString, kBoolean, kKeyword };
  Kind kind = Kind::kInteger;
  int64_t integer = 0;
  double real = 0;     // a float's value; an integer's too, so that numbers read alike
  bool boolean = false;
  std::string text;    // a string with its escapes undone, or a keyword
  bool IsNumber() const { return kind == Kind::kInteger || kind == Kind::kFloat; }
};

struct Field {
  std::string key;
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

// Parses `text` whole: assignments `key = value;` at the top level and in
// blocks `name { ... }`. Blocks of other kinds than the five are checked
// and left out. Throws SyntaxError at the first mistake.
Document Parse(std::string_view text);

}  // namespace tarven::udmf
