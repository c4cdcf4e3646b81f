// The output of a whole-WAD rebuild: the input's lumps in their order, each
// rebuilt map's lumps in place of its old ones.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/build_state.h"
#include "wad/map_directory.h"
#include "wad/wad_writer.h"

namespace tarven {

struct RebuiltMap {
  MapInfo info;
  std::vector<OutputLump> lumps;  // marker first, as MapLumps (or, for UDMF, UdmfMapLumps) gives them
};

struct WholeWad {
  std::vector<OutputLump> lumps;
  size_t kept = 0;       // lumps of no map, copied as they were
  size_t glDropped = 0;  // stale GL node lumps left out
};

// `maps` in directory order. Each map's marker keeps its bytes (a marker
// may carry data); the lumps after it are the rebuilt ones; every
// other lump is kept byte for byte, except the rebuilt maps' GL lumps.
// Kept lumps refer to the input's bytes, which must outlive the result.
WholeWad AssembleWholeWad(const WadInput& input, std::span<const RebuiltMap> maps);

}  // namespace tarven
