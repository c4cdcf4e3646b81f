// Doom-format maps rewritten in the other two map formats, with the same
// geometry: for checking that every format builds the same tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarven::convert {

enum class Target { kHexen, kUdmf };

struct ConvertOptions {
  Target target = Target::kHexen;
  // UDMF only: when not 0, every this-many-th vertex (the first included)
  // moves by (+0.5, +0.25), so that the map has fractional vertices.
  uint32_t fractionalEvery = 0;
};

// A Doom-format map's five input lumps as read from its WAD.
struct DoomMap {
  std::span<const uint8_t> things, linedefs, sidedefs, vertexes, sectors;
};

// The map's TEXTMAP in the "doom" namespace. Vertices that no linedef
// uses are left out and the others renumbered in their order, as a Doom
// build compacts them, so that vertex numbers agree with that build.
std::string DoomMapToTextmap(const DoomMap& map, uint32_t fractionalEvery = 0);

// Hexen-format THINGS and LINEDEFS of the same things and lines.
std::vector<uint8_t> HexenThings(std::span<const uint8_t> doomThings);
std::vector<uint8_t> HexenLinedefs(std::span<const uint8_t> doomLinedefs);
// The smallest BEHAVIOR lump: a script object with no scripts and no strings.
std::vector<uint8_t> EmptyBehavior();

// `wad` with every Doom-format map rewritten in `options.target`'s format;
// every other lump is kept in place. Hexen: THINGS and LINEDEFS rewritten,
// an empty BEHAVIOR after the map's lumps. UDMF: the marker, TEXTMAP and
// ENDMAP (the built lumps are left out). Throws std::runtime_error on a
// file that is not a WAD.
std::vector<uint8_t> ConvertWad(std::span<const uint8_t> wad, const ConvertOptions& options);

}  // namespace tarven::convert
