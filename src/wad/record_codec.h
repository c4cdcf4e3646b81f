// Little-endian byte images of the on-disk records.
#pragma once

#include <cstddef>
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/map_records.h"

namespace tarven {

inline constexpr size_t kHeaderBytes = 12;
inline constexpr size_t kDirEntryBytes = 16;
inline constexpr size_t kThingBytes = 10;
inline constexpr size_t kLineDefBytes = 14;
inline constexpr size_t kHexenThingBytes = 20;
inline constexpr size_t kHexenLineDefBytes = 16;
inline constexpr size_t kSideDefBytes = 30;
inline constexpr size_t kVertexBytes = 4;
inline constexpr size_t kSectorBytes = 26;
inline constexpr size_t kSegBytes = 12;
inline constexpr size_t kSubSectorBytes = 4;
inline constexpr size_t kNodeBytes = 28;

inline uint16_t GetU16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline int16_t GetS16(std::span<const uint8_t> b, size_t at) { return static_cast<int16_t>(GetU16(b, at)); }
inline int32_t GetS32(std::span<const uint8_t> b, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
                              (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

// Appends little-endian values to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void S16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Bytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Bytes(std::span<const char> bytes) {
    for (char c : bytes) out_.push_back(static_cast<uint8_t>(c));
  }

 private:
  std::vector<uint8_t>& out_;
};

// Builds one fixed-size record in place, to be appended whole: a record
// costs one copy instead of a size check per byte.
template <size_t N>
class RecordWriter {
 public:
  void U16(uint16_t v) {
    bytes_[at_++] = static_cast<uint8_t>(v);
    bytes_[at_++] = static_cast<uint8_t>(v >> 8);
  }
  void S16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void Bytes(std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += bytes.size();
  }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::array<uint8_t, N> bytes_{};
  size_t at_ = 0;
};

WadHeader DecodeHeader(std::span<const uint8_t> bytes);
DirEntry DecodeDirEntry(std::span<const uint8_t> bytes);
LineDef DecodeLineDef(std::span<const uint8_t> bytes);
HexenLineDef DecodeHexenLineDef(std::span<const uint8_t> bytes);
SideDef DecodeSideDef(std::span<const uint8_t> bytes);
Vertex DecodeVertex(std::span<const uint8_t> bytes);

void EncodeHeader(ByteWriter& w, const WadHeader& h);
void EncodeDirEntry(ByteWriter& w, const DirEntry& e);
void EncodeLineDef(ByteWriter& w, const LineDef& l);
void EncodeHexenLineDef(ByteWriter& w, const HexenLineDef& l);
void EncodeSideDef(ByteWriter& w, const SideDef& s);
void EncodeVertex(ByteWriter& w, const Vertex& v);
// The classic SEGS, SSECTORS and NODES records keep the low 16 bits of
// each index: the caller has checked that they fit (ClassicNodesFit).
void EncodeSeg(ByteWriter& w, const Seg& s);
void EncodeSubSector(ByteWriter& w, const SubSector& s);
void EncodeNode(ByteWriter& w, const NodeRecord& n);

// A node's dx or dy in a 16-bit field. The division keeps them to 16 bits
// for every build whose nodes may go out in such a layout; a longer one
// stops the run rather than wrap.
int16_t ShortDelta(int32_t d);

// The classic NODES record flags a subsector child in bit 15.
inline constexpr uint16_t kClassicSubsectorBit = 0x8000;
uint16_t ClassicChildReference(uint32_t child);

}  // namespace tarven
