// An independent check of a built REJECT against sight lines drawn between
// random points of the map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarven::testing {

struct SightCheck {
  size_t pairs = 0;      // pairs of points drawn
  size_t clear = 0;      // of them, joined by a line that crosses no blocking linedef
  size_t unsound = 0;    // of those, pairs whose sectors the REJECT says cannot see each other
  uint64_t rejected = 0; // bits set in the REJECT (sector pairs marked)
  uint64_t sectors = 0;
  std::vector<std::string> examples;  // the first few unsound pairs
  std::string error;  // why a built UDMF map's TEXTMAP or ZNODES does not read
  size_t points = 0;       // points drawn inside a sector
  size_t treeAgrees = 0;   // of them, those the written tree locates in a leaf of their sector
};

// Draws `pairs` pairs of random points inside the map (inside a sector by
// its linedefs: the nearest linedef to the east faces the point with a
// sidedef), half of them near each other. Each point counts for its sector
// by the geometry and for the sector of the subsector the written tree
// locates it in (as an engine does: classic NODES, or a UDMF map's ZNODES
// read against its TEXTMAP's 16.16 vertices, points then drawn to 1/131072
// of a unit). A line between two
// points is clear when it crosses no linedef without a second side and
// without the two-sided flag (touching one is not crossing). Every clear
// pair must be a pair of sectors the REJECT lets see each other.
SightCheck CheckRejectSight(const std::vector<uint8_t>& wad, size_t pairs, uint64_t seed = 1);

}  // namespace tarven::testing
