// The BLOCKMAP: a grid of 128-unit blocks over the map extent, each with the
// ascending list of linedefs that touch it.
#pragma once

#include <cstdint>

#include "common/build_state.h"

namespace tarven {

// Fills the blockmap header, offsets and lists of the state; returns the
// byte size of the block lists. Turns the spinner once per block.
uint32_t BuildBlockmap(BuildState& state);

// Cohen-Sutherland clip of the linedef against a rectangle, edges included.
bool LineTouchesBlock(const BuildState& state, uint32_t linedef, int32_t xmin, int32_t ymin, int32_t xmax,
                      int32_t ymax);
bool SegmentTouchesBlock(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t xmin, int64_t ymin, int64_t xmax,
                         int64_t ymax);

}  // namespace tarven
