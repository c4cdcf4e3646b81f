/*
 * Translates between records in memory and their little-endian bytes on disk. Decoders read at
 * fixed offsets and check no length, so the caller passes a span of at least one whole record.
 * Most encoders fill a fixed-size record and append it in one go, and there the order of the
 * writes is the layout.
 */
#include "wad/record_codec.h"

#include <algorithm>

#include "common/console.h"

namespace tarven {

WadHeader DecodeHeader(std::span<const uint8_t> b) {
  WadHeader h;
  std::copy_n(b.begin(), 4, h.identification.begin());
  h.lumpCount = GetS32(b, 4);
  h.directoryOffset = GetS32(b, 8);
  return h;
}

DirEntry DecodeDirEntry(std::span<const uint8_t> b) {
  DirEntry e;
  e.lumpOffset = GetS32(b, 0);
  e.lumpSize = GetS32(b, 4);
  std::copy_n(b.begin() + 8, 8, e.name.begin());
  return e;
}

LineDef DecodeLineDef(std::span<const uint8_t> b) {
  return LineDef{GetU16(b, 0), GetU16(b, 2), GetU16(b, 4), GetU16(b, 6), GetU16(b, 8), GetU16(b, 10), GetU16(b, 12)};
}

HexenLineDef DecodeHexenLineDef(std::span<const uint8_t> b) {
  HexenLineDef l;
  l.start = GetU16(b, 0);
  l.end = GetU16(b, 2);
  l.flags = GetU16(b, 4);
  l.special = b[6];
  std::copy_n(b.begin() + 7, 5, l.args.begin());
  l.right = GetU16(b, 12);
  l.left = GetU16(b, 14);
  return l;
}

SideDef DecodeSideDef(std::span<const uint8_t> b) {
  SideDef s;
  // The first 28 bytes are carried through undecoded, so EncodeSideDef gives them back unchanged;
  // just the sector number is interpreted.
  std::copy_n(b.begin(), 28, s.body.begin());
  s.sector = GetU16(b, 28);
  return s;
}

Vertex DecodeVertex(std::span<const uint8_t> b) { return Vertex{GetS16(b, 0), GetS16(b, 2)}; }

void EncodeHeader(ByteWriter& w, const WadHeader& h) {
  w.Bytes(std::span<const char>(h.identification));
  w.U32(static_cast<uint32_t>(h.lumpCount));
  w.U32(static_cast<uint32_t>(h.directoryOffset));
}

void EncodeDirEntry(ByteWriter& w, const DirEntry& e) {
  w.U32(static_cast<uint32_t>(e.lumpOffset));
  w.U32(static_cast<uint32_t>(e.lumpSize));
  w.Bytes(std::span<const char>(e.name));
}

void EncodeLineDef(ByteWriter& w, const LineDef& l) {
  RecordWriter<kLineDefBytes> r;
  for (uint16_t v : {l.start, l.end, l.flags, l.special, l.tag, l.right, l.left}) r.U16(v);
  w.Bytes(r.bytes());
}

void EncodeHexenLineDef(ByteWriter& w, const HexenLineDef& l) {
  RecordWriter<kHexenLineDefBytes> r;
  for (uint16_t v : {l.start, l.end, l.flags}) r.U16(v);
  // The special is a single byte here, unlike the 16-bit one of LineDef, and the five argument
  // bytes follow it directly.
  r.Bytes(std::span<const uint8_t>(&l.special, 1));
  r.Bytes(l.args);
  for (uint16_t v : {l.right, l.left}) r.U16(v);
  w.Bytes(r.bytes());
}

void EncodeSideDef(ByteWriter& w, const SideDef& s) {
  RecordWriter<kSideDefBytes> r;
  r.Bytes(s.body);
  r.U16(s.sector);
  w.Bytes(r.bytes());
}

void EncodeVertex(ByteWriter& w, const Vertex& v) {
  RecordWriter<kVertexBytes> r;
  r.S16(v.x);
  r.S16(v.y);
  w.Bytes(r.bytes());
}

void EncodeSeg(ByteWriter& w, const Seg& s) {
  RecordWriter<kSegBytes> r;
  // Vertex numbers are wider in memory; one past 65535 would wrap silently here.
  r.U16(static_cast<uint16_t>(s.start));
  r.U16(static_cast<uint16_t>(s.end));
  for (uint16_t v : {s.angle, s.linedef, s.side, s.offset}) r.U16(v);
  w.Bytes(r.bytes());
}

void EncodeSubSector(ByteWriter& w, const SubSector& s) {
  RecordWriter<kSubSectorBytes> r;
  // The seg count comes before the first seg on disk.
  r.U16(static_cast<uint16_t>(s.segCount));
  r.U16(static_cast<uint16_t>(s.firstSeg));
  w.Bytes(r.bytes());
}

// Moves the subsector flag from its place in the 32-bit reference to bit 15: subsector 5 becomes
// 0x8005, while node 5 stays 5. An index of 32768 or more would run into the flag.
uint16_t ClassicChildReference(uint32_t child) {
  return child & kSubsectorBit ? static_cast<uint16_t>(kClassicSubsectorBit | (child & ~kSubsectorBit))
                               : static_cast<uint16_t>(child);
}

int16_t ShortDelta(int32_t d) {
  // Tested before the cast, which would turn 32768 into -32768 and reverse the partition line's
  // direction.
  if (d < INT16_MIN || d > INT16_MAX) ReportFatal("a partition line's dx or dy of %d does not fit a 16-bit node record", d);
  return static_cast<int16_t>(d);
}

void EncodeNode(ByteWriter& w, const NodeRecord& n) {
  RecordWriter<kNodeBytes> r;
  for (int16_t v : {n.x, n.y, ShortDelta(n.dx), ShortDelta(n.dy)}) r.S16(v);
  // Right comes before left, for the boxes as for the children below, so each box stays matched to
  // its child.
  for (const BBox* b : {&n.rightBox, &n.leftBox}) {
    for (int16_t v : {b->top, b->bottom, b->left, b->right}) r.S16(v);
  }
  r.U16(ClassicChildReference(n.rightChild));
  r.U16(ClassicChildReference(n.leftChild));
  w.Bytes(r.bytes());
}

}  // namespace tarven
