// The map cut into convex cells for sight: each subsector's region, as the
// tree bounds it, less what lies behind its blocking walls; the open
// stretches of partition line between two cells are the portals sight
// passes through, and each cell lists every sector a thing standing in it
// may count for.
#pragma once

#include <cstdint>
#include <vector>

#include "common/build_state.h"

namespace tarven {

struct SightPoint {
  double x = 0;
  double y = 0;
};

struct SightPortal {
  SightPoint a, b;
  uint32_t cells[2] = {0, 0};  // the cells on its two sides
};

// One cell's portal: the portal and the cell beyond it.
struct PortalLink {
  uint32_t portal = 0;
  uint32_t neighbour = 0;
};

struct SightCells {
  uint32_t cellCount = 0;
  std::vector<SightPortal> portals;
  // Per cell, in index ranges [start[c], start[c + 1]).
  std::vector<uint32_t> linkStart;
  std::vector<PortalLink> links;
  std::vector<uint32_t> ownerStart;
  std::vector<uint16_t> owners;  // sector numbers, ascending within a cell
  // Per sector, the cells it owns.
  std::vector<uint32_t> sectorCellStart;
  std::vector<uint32_t> sectorCells;
};

// A linedef stops sight only when it has no second side and no two-sided flag.
bool BlocksSight(const LineDef& line);

// The cells of a finished build (numbered tree, its SEGS and SSECTORS).
SightCells MakeSightCells(const BuildState& state);

}  // namespace tarven
