// The map cut into convex cells for sight: each subsector's region, as the
// tree bounds it, less what lies behind its blocking walls; the open
// stretches of partition line between two cells are the portals sight
// passes through, and each cell lists every sector a thing standing in it
// may count for.
#pragma once

#include <cstdint>
#include <vector>

#include "common/build_state.h"
#include "reject/line_cone.h"

namespace tarven {

struct SightPoint {
  double x = 0;
  double y = 0;
};

struct SightPortal {
  SightPoint a, b;
  uint32_t cells[2] = {0, 0};    // the cells on its two sides
  uint32_t regions[2] = {0, 0};  // and their regions
  // The same ends exactly on the partition line, each at or beyond its
  // double: the ends the exact walk clips with.
  GridPoint gridA, gridB;
};

// One cell's (or region's) portal: the portal and the cell (region) beyond.
struct PortalLink {
  uint32_t portal = 0;
  uint32_t neighbour = 0;
};

// Neighbouring cells whose union is convex with no blocking wall inside
// form one region: every point of a region sees every other, and a line
// through it is one line through it however the tree cut it, so sight is
// walked region by region. The cells stay for what a line passes: a
// thing in a cell counts for the cell's sectors, not the whole region's.
struct SightCells {
  uint32_t cellCount = 0;
  std::vector<SightPortal> portals;
  // Per cell, in index ranges [start[c], start[c + 1]): its portals (to
  // cells), its sectors (ascending) and its corners.
  std::vector<uint32_t> linkStart;
  std::vector<PortalLink> links;
  std::vector<uint32_t> ownerStart;
  std::vector<uint16_t> owners;
  std::vector<uint32_t> cornerStart;
  std::vector<SightPoint> corners;
  // Per corner, what the cell's edge from it to the next lies on: node * 2
  // + side (0 right of the node's line, 1 left) on a partition line, else
  // negative.
  std::vector<int32_t> cornerTags;
  // The partition lines in 16.16, as the tree the cells were read from.
  std::vector<FixedLine> nodeLines;
  std::vector<uint32_t> cellRegion;
  // Per sector, the cells it owns.
  std::vector<uint32_t> sectorCellStart;
  std::vector<uint32_t> sectorCells;
  // Per region: the portals that leave it (to regions), the sectors of its
  // cells (ascending) and its cells.
  uint32_t regionCount = 0;
  std::vector<uint32_t> regionLinkStart;
  std::vector<PortalLink> regionLinks;
  std::vector<uint32_t> regionOwnerStart;
  std::vector<uint16_t> regionOwners;
  std::vector<uint32_t> memberStart;
  std::vector<uint32_t> members;
};

// A linedef stops sight only when it has no second side and no two-sided flag.
bool BlocksSight(const LineDef& line);

// The cells of a finished build (numbered tree, its SEGS and SSECTORS): of
// the 16.16 tree (fixedNodes, fixedVertices) for a map with fractional
// vertices, the tree its ZNODES holds.
SightCells MakeSightCells(const BuildState& state);

}  // namespace tarven
