// The GL nodes of a built tree as TARVEN holds them in memory: each
// subsector a closed loop of segs, minisegs included. wad/gl_node_lumps.h
// encodes them.
#pragma once

#include <cstdint>
#include <vector>

namespace tarven {

// A point in 16.16 fixed point.
struct GlVertex {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const GlVertex&) const = default;
};

inline constexpr uint32_t kNoPartner = 0xFFFFFFFF;
inline constexpr uint32_t kMiniseg = 0xFFFFFFFF;

// A seg of a GL subsector's loop; it ends where the next of its loop starts.
struct GlSeg {
  // Vertex number: the build's vertices first, then GlNodes::added.
  uint32_t start = 0;
  uint32_t partner = kNoPartner;
  uint32_t linedef = kMiniseg;
  uint8_t side = 0;
};

struct GlNodes {
  bool built = false;
  // The loops' corners that are no vertex of the build, numbered after the
  // build's vertices.
  std::vector<GlVertex> added;
  // Per subsector, in subsector order, the number of its segs.
  std::vector<uint32_t> segCounts;
  std::vector<GlSeg> segs;
  // Leaves holding a seg that does not bound their region (left out of the loop).
  uint32_t strayLeaves = 0;
  uint32_t minisegs = 0;
};

}  // namespace tarven
