// The editors' configuration files as the tests read them: the block syntax
// of the presets for Ultimate Doom Builder, the JSON of the SLADE entry, and
// a UDMF map for the presets that build one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarven::testing {

// A block of `key = value;` settings and named sub-blocks `name { ... }`,
// in file order. String values are kept without their quotes and escapes.
// (A pair of a name and a block would need the block complete where it is
// declared; a vector of a struct declared ahead does not.)
struct NamedCfgBlock;
struct CfgBlock {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<NamedCfgBlock> blocks;

  const std::string* Value(const std::string& key) const;
  const CfgBlock* Block(const std::string& name) const;
};
struct NamedCfgBlock {
  std::string name;
  CfgBlock block;
};

// The whole file as the top block. `//` and `/* */` are comments. Throws
// std::runtime_error naming the line and column of a mistake.
CfgBlock ParseCfg(const std::string& text);

struct JsonMember;
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  const JsonValue* Member(const std::string& key) const;
};
struct JsonMember {
  std::string key;
  JsonValue value;
};

// Throws std::runtime_error naming the line and column of a mistake.
JsonValue ParseJson(const std::string& text);

// A square room of 256 units in the "doom" namespace: 4 vertices, 4
// linedefs, 4 sidedefs, 1 sector, 1 player start.
std::string SquareRoomTextmap();

// A WAD holding one UDMF map: its marker, TEXTMAP and ENDMAP.
std::vector<uint8_t> UdmfMapWad(const std::string& textmap, const std::string& marker = "MAP01");

}  // namespace tarven::testing
