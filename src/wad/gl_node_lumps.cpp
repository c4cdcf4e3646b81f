#include "wad/gl_node_lumps.h"

#include <span>

#include "common/console.h"
#include "wad/record_codec.h"

namespace tarven {

namespace {

// Writes little-endian fields into a lump sized whole beforehand: the GL
// segs are many, and a size check per byte would cost more than the rest.
class InPlace {
 public:
  explicit InPlace(std::vector<uint8_t>& out) : at_(out.data()) {}
  void U8(uint8_t v) { *at_++ = v; }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void S16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Bytes(std::span<const char> bytes) {
    for (char c : bytes) U8(static_cast<uint8_t>(c));
  }

 private:
  uint8_t* at_;
};

}  // namespace

std::vector<uint8_t> EncodeGlNodes(const BuildState& state, GlNodeFormat format) {
  const GlNodes& gl = state.gl;
  const uint32_t own = state.mapVertexCount;
  const size_t cuts = state.vertices.size() - own;
  const bool wideLinedefs = format != GlNodeFormat::kXgln;
  const bool fixedLines = format == GlNodeFormat::kXgl3;
  // Sized whole, so that a big map's lump is never held twice while it grows.
  std::vector<uint8_t> bytes(4 + 8 + 8 * (cuts + gl.added.size()) + 4 + 4 * gl.segCounts.size() + 4 +
                             (wideLinedefs ? 13 : 11) * gl.segs.size() + 4 +
                             (fixedLines ? 40 : 32) * state.nodesOut.size());
  InPlace w(bytes);
  const char* magic = format == GlNodeFormat::kXgln ? "XGLN" : (format == GlNodeFormat::kXgl2 ? "XGL2" : "XGL3");
  w.Bytes(std::span<const char>(magic, 4));
  w.U32(own);
  w.U32(static_cast<uint32_t>(cuts + gl.added.size()));
  for (size_t v = own; v < state.vertices.size(); ++v) {
    w.U32(static_cast<uint32_t>(state.vertices[v].x) << 16);
    w.U32(static_cast<uint32_t>(state.vertices[v].y) << 16);
  }
  for (const GlVertex& v : gl.added) {
    w.U32(static_cast<uint32_t>(v.x));
    w.U32(static_cast<uint32_t>(v.y));
  }
  w.U32(static_cast<uint32_t>(gl.segCounts.size()));
  for (uint32_t c : gl.segCounts) w.U32(c);
  w.U32(static_cast<uint32_t>(gl.segs.size()));
  for (const GlSeg& s : gl.segs) {
    w.U32(s.start);
    w.U32(s.partner);
    if (wideLinedefs) {
      w.U32(s.linedef);
    } else {
      if (s.linedef == 0xFFFF) {
        ReportFatal("a seg lies on linedef 65535, which GL nodes (XGLN) cannot name: that number marks a miniseg");
      }
      w.U16(s.linedef == kMiniseg ? uint16_t{0xFFFF} : static_cast<uint16_t>(s.linedef));
    }
    w.U8(s.side);
  }
  w.U32(static_cast<uint32_t>(state.nodesOut.size()));
  for (const NodeRecord& n : state.nodesOut) {
    if (fixedLines) {
      w.U32(static_cast<uint32_t>(n.x) << 16);
      w.U32(static_cast<uint32_t>(n.y) << 16);
      // A direction past 16 bits is written halved: the same line, exactly,
      // for the whole dx and dy of 16-bit vertices (at most 65535) halve to
      // 16.16 values that fit.
      auto fits = [](int32_t d) { return d >= INT16_MIN && d <= INT16_MAX; };
      const int64_t scale = fits(n.dx) && fits(n.dy) ? 65536 : 32768;
      w.U32(static_cast<uint32_t>(n.dx * scale));
      w.U32(static_cast<uint32_t>(n.dy * scale));
    } else {
      for (int16_t v : {n.x, n.y, ShortDelta(n.dx), ShortDelta(n.dy)}) w.S16(v);
    }
    for (const BBox& b : {n.rightBox, n.leftBox}) {
      for (int16_t v : {b.top, b.bottom, b.left, b.right}) w.S16(v);
    }
    w.U32(n.rightChild);
    w.U32(n.leftChild);
  }
  return bytes;
}

}  // namespace tarven
