// Segs made from linedefs, their binary angles and the bounds of seg lists.
#pragma once

#include <cstdint>
#include <span>

#include "common/build_state.h"

namespace tarven {

// One seg per linedef side that has a sidedef, in linedef order.
SegList MakeSegs(BuildState& state);

// Binary angle (65536 to the turn) of the direction (dx, dy), rounded down.
uint16_t SegAngle(int32_t dx, int32_t dy);

// Bounds of a non-empty list into state.bounds (maxima start at -32767).
void FindSegBounds(BuildState& state, std::span<const Seg> list);
SegBounds SegListBounds(std::span<const Vertex> vertices, std::span<const Seg> list);

}  // namespace tarven
