// Structural checks that any valid built map passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarven::testing {

// Problems found in a one-map WAD as TARVEN writes it, Doom- or
// Hexen-format (its THINGS and LINEDEFS checked for whole records, BEHAVIOR
// and SCRIPTS for their places, the rest as for its Doom-format twin): the eleven-entry
// directory and lump sizes; every vertex, linedef, seg, subsector and node
// reference in range; each seg in exactly one subsector; subsectors facing
// one sector; the root last; blockmap offsets and lists well formed; REJECT
// sized for the sectors. Reads extended nodes (XNOD, and ZNOD inflated) as
// well as the classic records, and a blockmap of own lists, of shared lists or an empty one.
// Empty when the file is sound.
std::vector<std::string> CheckBuiltWad(const std::vector<uint8_t>& wad);

// Random points of each sector located through the node tree.
struct PointLocation {
  size_t points = 0;                  // points sampled
  size_t misses = 0;                  // of them, those landing in a subsector of another sector
  size_t subsectors = 0;              // in the built map
  std::vector<std::string> examples;  // the first few misses
  std::vector<uint32_t> missedIn;     // the subsector each miss landed in
};

// Up to `perSector` random points inside each sector (inside by the
// sector's linedefs, at least a unit from every line near it), each located
// from the root of NODES as an engine locates the player: right of a
// partition line to the right child, else to the left one. A miss is a
// point whose subsector faces another sector. Expects a WAD that passes
// CheckBuiltWad; the same seed gives the same points.
PointLocation LocatePoints(const std::vector<uint8_t>& wad, size_t perSector = 16, uint64_t seed = 1);

// A tree to locate points through instead of the classic lumps' (the GL
// nodes'): partition lines in 16.16, children with bit 31 set for a
// subsector, the root last, and the sector each subsector faces (-1 none).
struct LocatorTree {
  struct Node {
    int64_t x, y, dx, dy;
    uint32_t child[2];  // right, left
  };
  std::vector<Node> nodes;
  std::vector<int32_t> subsectorSector;
};
PointLocation LocatePointsThrough(const std::vector<uint8_t>& wad, const LocatorTree& tree, size_t perSector = 16,
                                  uint64_t seed = 1);

}  // namespace tarven::testing
