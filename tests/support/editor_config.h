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
struct CfgBlock {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::pair<std::string, CfgBlock>> blocks;

  const std::string* Value(const std::string& key) const;
  const CfgBlock* Block(const std::string& name) const;
};

// The whole file as the top block. `//` and `/* */` are comments. Throws
// std::runtime_error naming the line and column of a mistake.
CfgBlock ParseCfg(const std::string& text);

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  const JsonValue* Member(const std::string& key) const;
};

// Throws std::runtime_error naming the line and column of a mistake.
JsonValue ParseJson(const std::string& text);

// A square room of 256 units in the "doom" namespace: 4 vertices, 4
// linedefs, 4 sidedefs, 1 sector, 1 player start.
std::string SquareRoomTextmap();

// A WAD holding one UDMF map: its marker, TEXTMAP and ENDMAP.
std::vector<uint8_t> UdmfMapWad(const std::string& textmap, const std::string& marker = "MAP01");

}  // namespace tarven::testing
