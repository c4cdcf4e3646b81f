// Structural checks that any valid built map passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarven::testing {

// Problems found in a one-map WAD as TARVEN writes it: the eleven-entry
// directory and lump sizes; every vertex, linedef, seg, subsector and node
// reference in range; each seg in exactly one subsector; subsectors facing
// one sector; the root last; blockmap offsets and lists well formed; REJECT
// sized for the sectors. Reads extended (XNOD) nodes as well as the classic
// records, and a blockmap of own lists, of shared lists or an empty one.
// Empty when the file is sound.
std::vector<std::string> CheckBuiltWad(const std::vector<uint8_t>& wad);

}  // namespace tarven::testing
