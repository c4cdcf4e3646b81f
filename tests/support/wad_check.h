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
// sized for the sectors. Empty when the file is sound.
std::vector<std::string> CheckBuiltWad(const std::vector<uint8_t>& wad);

}  // namespace tarven::testing
