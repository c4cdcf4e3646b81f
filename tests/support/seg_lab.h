// A bare build state for tests of the tree's parts: vertices, linedefs and
// sidedefs made one seg at a time, without a WAD around them.
#pragma once

#include <cstdint>

#include "common/build_state.h"
#include "common/console.h"
#include "geometry/segs.h"

namespace tarven::testing {

struct SegLab {
  Console console{nullptr, true};
  BuildState state;
  explicit SegLab(BuildOptions options = {}) : state(console, options) {}

  uint16_t AddVertex(Vertex v) {
    state.vertices.push_back(v);
    return static_cast<uint16_t>(state.vertices.size() - 1);
  }

  uint16_t AddSidedef(uint16_t sector) {
    SideDef s;
    s.sector = sector;
    state.sidedefs.push_back(s);
    return static_cast<uint16_t>(state.sidedefs.size() - 1);
  }

  // A linedef from a to b with a sidedef of `sector` on its right (side 0)
  // or its left (side 1).
  uint16_t AddLinedef(Vertex a, Vertex b, uint16_t side, uint16_t sector = 0) {
    LineDef l;
    l.start = AddVertex(a);
    l.end = AddVertex(b);
    (side == 0 ? l.right : l.left) = AddSidedef(sector);
    state.linedefs.push_back(l);
    return static_cast<uint16_t>(state.linedefs.size() - 1);
  }

  // A whole seg from a to b facing `sector`: side 0 of a linedef a->b, or
  // side 1 of a linedef b->a.
  Seg Wall(Vertex a, Vertex b, uint16_t side = 0, uint16_t sector = 0) {
    const uint16_t l = side == 0 ? AddLinedef(a, b, 0, sector) : AddLinedef(b, a, 1, sector);
    const LineDef& d = state.linedefs[l];
    const uint16_t from = side == 0 ? d.start : d.end, to = side == 0 ? d.end : d.start;
    return Seg{from, to, SegAngle(b.x - a.x, b.y - a.y), l, side, 0};
  }
};

}  // namespace tarven::testing
