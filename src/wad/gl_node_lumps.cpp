#include "wad/gl_node_lumps.h"

#include <span>
#include <utility>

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

// A 16.16 direction as XGL3's int32 fields hold it: as it is, or, past 32
// bits, halved while both halve exactly (the same line); a line that cannot
// be held so stops the build rather than wrap.
std::pair<int32_t, int32_t> FixedDirection(int64_t dx, int64_t dy) {
  auto fits = [](int64_t d) { return d >= INT32_MIN && d <= INT32_MAX; };
  while (!(fits(dx) && fits(dy)) && dx % 2 == 0 && dy % 2 == 0) {
    dx /= 2;
    dy /= 2;
  }
  if (!(fits(dx) && fits(dy))) {
    ReportFatal("a partition line's direction (%lld, %lld) in 16.16 fits no GL node record (XGL3 holds 32 bits)",
                static_cast<long long>(dx), static_cast<long long>(dy));
  }
  return {static_cast<int32_t>(dx), static_cast<int32_t>(dy)};
}

void PutBoxesAndChildren(InPlace& w, const BBox& right, const BBox& left, uint32_t rightChild, uint32_t leftChild) {
  for (const BBox& b : {right, left}) {
    for (int16_t v : {b.top, b.bottom, b.left, b.right}) w.S16(v);
  }
  w.U32(rightChild);
  w.U32(leftChild);
}

// The 16.16 tree's nodes: XGL3 keeps their lines as they are; the 16-bit
// layouts take them only when every line is whole (UdmfNodeFormat).
void PutFixedNodes(InPlace& w, const std::vector<FixedNode>& nodes, bool fixedLines) {
  for (const FixedNode& n : nodes) {
    const FixedLine& l = n.line;
    if (fixedLines) {
      const auto [dx, dy] = FixedDirection(l.dx, l.dy);
      w.U32(static_cast<uint32_t>(l.x));
      w.U32(static_cast<uint32_t>(l.y));
      w.U32(static_cast<uint32_t>(dx));
      w.U32(static_cast<uint32_t>(dy));
    } else {
      for (int64_t v : {int64_t{l.x}, int64_t{l.y}, l.dx, l.dy}) w.S16(static_cast<int16_t>(v / 65536));
    }
    PutBoxesAndChildren(w, n.rightBox, n.leftBox, n.rightChild, n.leftChild);
  }
}

}  // namespace

std::vector<uint8_t> EncodeGlNodes(const BuildState& state, GlNodeFormat format) {
  const GlNodes& gl = state.gl;
  const uint32_t own = state.mapVertexCount;
  const bool fractional = state.Fractional();
  const size_t cuts = (fractional ? state.fixedVertices.size() : state.vertices.size()) - own;
  const size_t nodes = fractional ? state.fixedNodes.size() : state.nodesOut.size();
  const bool wideLinedefs = format != GlNodeFormat::kXgln;
  const bool fixedLines = format == GlNodeFormat::kXgl3;
  // Sized whole, so that a big map's lump is never held twice while it grows.
  std::vector<uint8_t> bytes(4 + 8 + 8 * (cuts + gl.added.size()) + 4 + 4 * gl.segCounts.size() + 4 +
                             (wideLinedefs ? 13 : 11) * gl.segs.size() + 4 +
                             (fixedLines ? 40 : 32) * nodes);
  InPlace w(bytes);
  const char* magic = format == GlNodeFormat::kXgln ? "XGLN" : (format == GlNodeFormat::kXgl2 ? "XGL2" : "XGL3");
  w.Bytes(std::span<const char>(magic, 4));
  w.U32(own);
  w.U32(static_cast<uint32_t>(cuts + gl.added.size()));
  if (fractional) {
    for (size_t v = own; v < state.fixedVertices.size(); ++v) {
      w.U32(static_cast<uint32_t>(state.fixedVertices[v].x));
      w.U32(static_cast<uint32_t>(state.fixedVertices[v].y));
    }
  } else {
    for (size_t v = own; v < state.vertices.size(); ++v) {
      w.U32(static_cast<uint32_t>(state.vertices[v].x) << 16);
      w.U32(static_cast<uint32_t>(state.vertices[v].y) << 16);
    }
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
  w.U32(static_cast<uint32_t>(nodes));
  if (fractional) {
    PutFixedNodes(w, state.fixedNodes, fixedLines);
    return bytes;
  }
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
    PutBoxesAndChildren(w, n.rightBox, n.leftBox, n.rightChild, n.leftChild);
  }
  return bytes;
}

}  // namespace tarven
