/*
 * Decides whether the finished tree fits the classic records and, when it does not or extended
 * nodes are wanted, builds the extended lump. The layout choice and the VERTEXES count both rest
 * on the same overflow test, so the two lumps agree on where the added vertices go. The state must
 * hold the final tree before any of this is asked, since a later change in size could flip the
 * answer.
 */
#include "wad/node_lumps.h"

#include "common/console.h"
#include "wad/record_codec.h"

namespace tarven {

std::optional<std::string> ClassicNodesOverflow(const BuildState& state) {
  if (state.vertices.size() > 0x10000) {
    return Format("%zu vertices with the cuts, past the 65536 that 16-bit vertex numbers name",
                  state.vertices.size());
  }
  // Bit 15 of a classic child reference flags a subsector, which leaves 15 bits for the index: 0
  // to 32767.
  if (state.nodesOut.size() > 0x8000) {
    return Format("%zu nodes, past the 32768 that a child reference names", state.nodesOut.size());
  }
  if (state.subsectors.size() > 0x8000) {
    return Format("%zu subsectors, past the 32768 that a child reference names", state.subsectors.size());
  }
  for (size_t i = 0; i < state.subsectors.size(); ++i) {
    const SubSector& s = state.subsectors[i];
    if (s.firstSeg > 0xFFFF) {
      return Format("subsector %zu starts at seg %u, past the first-seg field's 65535", i, s.firstSeg);
    }
    if (s.segCount > 0xFFFF) return Format("subsector %zu has %u segs, past its seg count's 65535", i, s.segCount);
  }
  return std::nullopt;
}

bool UsesExtendedNodes(const BuildState& state) {
  return state.options.forceExtended || state.options.glNodes || ClassicNodesOverflow(state).has_value();
}

uint32_t VertexesLumpCount(const BuildState& state) {
  return static_cast<uint32_t>(UsesExtendedNodes(state) ? state.mapVertexCount : state.vertices.size());
}

std::vector<uint8_t> EncodeExtendedNodes(const BuildState& state) {
  const uint32_t own = state.mapVertexCount;
  std::vector<uint8_t> bytes;
  // Reserved whole: grown by doubling, the lump of a big map would hold up
  // to twice its size, and for a while both the old and the new buffer.
  bytes.reserve(4 + 8 + 8 * (state.vertices.size() - own) + 4 + 4 * state.subsectors.size() + 4 +
                11 * state.segsOut.size() + 4 + 32 * state.nodesOut.size());
  ByteWriter w(bytes);
  w.Bytes(std::span<const char>("XNOD", 4));
  // The first `own` vertices stay in VERTEXES. Seg vertex numbers run on from them, so the vertex
  // at `own` is the first one written here.
  w.U32(own);
  w.U32(static_cast<uint32_t>(state.vertices.size() - own));
  for (size_t v = own; v < state.vertices.size(); ++v) {
    // 16.16 fixed point: the integer coordinate times 65536.
    w.U32(static_cast<uint32_t>(state.vertices[v].x) << 16);
    w.U32(static_cast<uint32_t>(state.vertices[v].y) << 16);
  }
  w.U32(static_cast<uint32_t>(state.subsectors.size()));
  // No first seg is stored: it is the sum of the counts before it. Counts of 3 and 4 put the third
  // subsector at seg 7, so the segs must lie in subsector order without gaps.
  for (const SubSector& s : state.subsectors) w.U32(s.segCount);
  w.U32(static_cast<uint32_t>(state.segsOut.size()));
  for (const Seg& s : state.segsOut) {
    if (s.linedef == 0xFFFF) {
      ReportFatal("a seg lies on linedef 65535, which extended nodes cannot name: that number marks a seg "
                  "without a linedef");
    }
    w.U32(s.start);
    w.U32(s.end);
    w.U16(s.linedef);
    w.U8(static_cast<uint8_t>(s.side));
  }
  w.U32(static_cast<uint32_t>(state.nodesOut.size()));
  for (const NodeRecord& n : state.nodesOut) {
    for (int16_t v : {n.x, n.y, ShortDelta(n.dx), ShortDelta(n.dy)}) w.S16(v);
    for (const BBox& b : {n.rightBox, n.leftBox}) {
      for (int16_t v : {b.top, b.bottom, b.left, b.right}) w.S16(v);
    }
    // Child references go out in full, with the subsector flag left where the tree has it.
    w.U32(n.rightChild);
    w.U32(n.leftChild);
  }
  return bytes;
}

}  // namespace tarven
