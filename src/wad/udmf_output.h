// Where a built UDMF map's lumps go in the output.
#pragma once

#include <cstdint>
#include <vector>

#include "common/build_state.h"
#include "wad/wad_writer.h"

namespace tarven {

// The lumps of a UDMF map as written: its marker, TEXTMAP byte for byte,
// `znodes` as its ZNODES lump, every other lump of the map in its order
// but a stale ZNODES, BLOCKMAP and REJECT (engines build their own
// blockmap and reject for UDMF maps), then ENDMAP (an empty one when the
// input's map ran to the end of the directory without one). Kept lumps
// refer to the input's bytes.
std::vector<OutputLump> UdmfMapLumps(const BuildState& state, std::vector<uint8_t> znodes);

}  // namespace tarven
