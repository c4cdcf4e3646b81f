// Finding the maps of a WAD's directory: their markers, lumps and formats,
// and the GL node lumps that belong to them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/build_state.h"

namespace tarven {

struct MapInfo {
  std::string name;  // the marker's name; MAP01 for a map without marker
  MapEntries entries;
  MapFormat format = MapFormat::kDoom;
};

// The maps of a directory in directory order. A map is a marker followed by
// THINGS, its lumps running while they are map lump names (none twice), or
// a marker followed by TEXTMAP, its lumps running to ENDMAP. A map with a
// BEHAVIOR lump is Hexen-format, and a SCRIPTS right after it is its own.
// THINGS as entry 0 is a map without marker.
std::vector<MapInfo> FindMaps(std::span<const DirEntry> directory);

// The map the classic build reads (the one that holds the first THINGS), or
// when there is no THINGS at all, the first UDMF map; null when neither.
const MapInfo* FirstMap(std::span<const MapInfo> maps, std::span<const DirEntry> directory);

// Entries of the GL node lumps built for `map` (its GL marker and the
// GL_VERT, GL_SEGS, GL_SSECT, GL_NODES and GL_PVS after it), in order.
std::vector<int32_t> GlLumpsOf(const MapInfo& map, std::span<const DirEntry> directory);

}  // namespace tarven
