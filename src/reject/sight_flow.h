// Which sectors may see which: sight flows from every portal of a sector's
// cells through the chains of portals beyond, narrowed at each step to the
// lines that can pass through all of them.
#pragma once

#include <cstdint>
#include <vector>

#include "reject/sight_cells.h"

namespace tarven {

// Sets bit A * sectors + B of `table` (already sized, all zero) for every
// pair A, B where some sight line may join the two. Each sector's row is
// found on its own, so `threads` changes the time, never the bits.
void MarkVisiblePairs(const SightCells& cells, uint32_t sectors, unsigned threads, std::vector<uint8_t>& table);

}  // namespace tarven
