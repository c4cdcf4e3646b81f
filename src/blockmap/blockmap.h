// The BLOCKMAP: a grid of 128-unit blocks over the map extent, each with the
// ascending list of linedefs that touch it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/build_state.h"

namespace tarven {

// A blockmap as made, before it goes into the state and to the console.
struct Blockmap {
  BlockmapLayout layout = BlockmapLayout::kOwnLists;
  BlockmapHeader header;
  std::vector<uint16_t> offsets;
  std::vector<uint16_t> lists;
  uint64_t blocks = 0;  // the grid's blocks, each a turn of the spinner
  std::string note;     // the console line of a shared or empty layout
};

// Reads only the map's own linedefs and vertices and its extent, and writes
// nothing: it may run beside a stage that leaves those alone.
Blockmap MakeBlockmap(const BuildState& state);

// Puts `made` into the state and prints what its making would have: the
// spinner's turns, then its note. Returns the byte size of the block lists.
uint32_t StoreBlockmap(BuildState& state, Blockmap&& made);

// MakeBlockmap and StoreBlockmap: fills the blockmap header, offsets and
// lists of the state; returns the byte size of the block lists.
uint32_t BuildBlockmap(BuildState& state);

// Cohen-Sutherland clip of the linedef against a rectangle, edges included.
bool LineTouchesBlock(const BuildState& state, uint32_t linedef, int32_t xmin, int32_t ymin, int32_t xmax,
                      int32_t ymax);
bool SegmentTouchesBlock(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t xmin, int64_t ymin, int64_t xmax,
                         int64_t ymax);

}  // namespace tarven
