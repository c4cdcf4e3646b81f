// The fixed-size records of a Doom map as TARVEN holds them in memory.
// Their on-disk byte images are produced by wad/record_codec.h, never by casting.
#pragma once

#include <array>
#include <cstdint>

namespace tarven {

struct WadHeader {
  std::array<char, 4> identification{};
  int32_t lumpCount = 0;
  int32_t directoryOffset = 0;
};

struct DirEntry {
  int32_t lumpOffset = 0;
  int32_t lumpSize = 0;
  std::array<char, 8> name{};
};

struct Vertex {
  int16_t x = 0;
  int16_t y = 0;
  bool operator==(const Vertex&) const = default;
};

inline constexpr uint16_t kNoSidedef = 0xFFFF;

struct LineDef {
  uint16_t start = 0;
  uint16_t end = 0;
  uint16_t flags = 0;
  uint16_t special = 0;
  uint16_t tag = 0;
  uint16_t right = kNoSidedef;
  uint16_t left = kNoSidedef;
};

// A Hexen-format LINEDEFS record. The stages read only what LineDef holds
// (its ends and sides); the rest goes back out as it was read.
struct HexenLineDef {
  uint16_t start = 0;
  uint16_t end = 0;
  uint16_t flags = 0;
  uint8_t special = 0;
  std::array<uint8_t, 5> args{};
  uint16_t right = kNoSidedef;
  uint16_t left = kNoSidedef;
};

struct SideDef {
  std::array<uint8_t, 28> body{};  // offsets and texture names, carried unchanged
  uint16_t sector = 0;
};

// One side of a linedef, or a piece of one; the fields of the 12-byte SEGS
// record, with vertex numbers wide enough for the maps whose cuts pass
// vertex 65535 (the encoder writes those as extended nodes).
struct Seg {
  uint32_t start = 0;
  uint32_t end = 0;
  uint16_t angle = 0;
  uint16_t linedef = 0;
  uint16_t side = 0;
  uint16_t offset = 0;
  bool operator==(const Seg&) const = default;
};

struct SegBounds {
  int16_t minX = 0;
  int16_t maxX = 0;
  int16_t minY = 0;
  int16_t maxY = 0;
};

// Wider than the 4-byte SSECTORS record; the encoder checks the fit.
struct SubSector {
  uint32_t segCount = 0;
  uint32_t firstSeg = 0;
};

struct BBox {
  int16_t top = 0;
  int16_t bottom = 0;
  int16_t left = 0;
  int16_t right = 0;
};

// A child reference names a subsector when this bit is set, else a node.
// The classic record keeps the flag in bit 15 instead (wad/record_codec.h).
inline constexpr uint32_t kSubsectorBit = 0x80000000u;

// The fields of the NODES record, with child references of 32 bits, and dx
// and dy of 32: a long partition's, where its layout holds them (16.16).
struct NodeRecord {
  int16_t x = 0;
  int16_t y = 0;
  int32_t dx = 0;
  int32_t dy = 0;
  BBox rightBox;
  BBox leftBox;
  uint32_t rightChild = 0;
  uint32_t leftChild = 0;
};

inline constexpr int32_t kNoNode = -1;

// A node of the tree under construction; links are indices into BuildState::nodes.
struct Node {
  NodeRecord record;
  int32_t rightLink = kNoNode;
  int32_t leftLink = kNoNode;
  uint32_t outputIndex = 0;
};

struct BlockmapHeader {
  int16_t xOrigin = 0;
  int16_t yOrigin = 0;
  int16_t columns = 0;
  int16_t rows = 0;
};

}  // namespace tarven
