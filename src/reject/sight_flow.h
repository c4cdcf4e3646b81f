// Which sectors may see which: sight flows from every portal of a sector's
// cells through the chains of portals beyond, narrowed at each step to the
// lines that can pass through all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reject/sight_cells.h"

namespace tarven {

// How far the walk from one source portal may go before it settles for
// less: past `exactWalks` crossings beyond the lines it remembers, or past
// `memoBytes` remembered, it falls back on cheaper walks that only ever
// count more pairs as seeing each other. The defaults make the built table.
struct SightWalkLimits {
  // What one thread's walk may remember at a time, whatever the map's size.
  size_t memoBytes = size_t{16} << 20;
  size_t exactWalks = 20000;
  // Off, no crossing is skipped as held by a remembered walk and none falls
  // back: every line is walked exactly, however long that takes.
  bool remember = true;
};

// Sets bit A * sectors + B of `table` (already sized, all zero) for every
// pair A, B where some sight line may join the two. Each sector's row is
// found on its own, so `threads` changes the time, never the bits.
void MarkVisiblePairs(const SightCells& cells, uint32_t sectors, unsigned threads, std::vector<uint8_t>& table,
                      const SightWalkLimits& limits = {});

}  // namespace tarven
