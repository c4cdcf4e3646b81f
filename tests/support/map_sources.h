// The golden maps and every Freedoom map, as one-map WADs, for the tests
// that build the same geometry in each map format.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarven::testing {

struct MapSource {
  std::string label;  // a test name: golden_NAME or freedoomN_MAP
  std::string wad;    // the file; empty when neither source is present
  std::string map;    // the marker of a Freedoom map; empty: the golden WAD as it is
};

inline void PrintTo(const MapSource& s, std::ostream* os) { *os << s.label; }

// Sorted by label; one entry with an empty `wad` when nothing is present.
std::vector<MapSource> GoldenAndFreedoomMaps();

// The source's bytes: the golden WAD, or the Freedoom map as a one-map WAD.
std::vector<uint8_t> MapSourceBytes(const MapSource& source);

}  // namespace tarven::testing
