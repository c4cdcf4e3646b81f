// Sight lines that prove two sectors can see each other: a search for a
// witness segment between a point of one sector and a point of the other,
// and an exact check of a witness once found. Independent of the REJECT
// stage: it reads only a built one-map WAD (lines, sectors and its tree).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarven::testing {

// Witness points are held exactly, in units of 1/kWitnessScale map unit.
constexpr int64_t kWitnessScale = 256;

struct SightWitness {
  uint32_t a = 0, b = 0;    // the sectors, as asked
  int64_t ax = 0, ay = 0;   // a point that counts for sector a
  int64_t bx = 0, by = 0;   // a point that counts for sector b
  int32_t through = -1;     // a see-through linedef the segment crosses (-1: none)
  bool byTree = false;      // an end counts for its sector only through the tree
};

struct WitnessSearch {
  // Per asked pair, in order: the witness, or nothing when none was found.
  std::vector<std::optional<SightWitness>> found;
  // Per asked pair: every candidate line was tried (false: the search
  // stopped at its cap first).
  std::vector<bool> complete;
};

// Looks for a sight line for each pair of sectors: candidate lines run
// near two vertices of the lines about the pair (nudged off them so that
// they touch none), each labelled by the sectors it passes between two
// blocking linedefs, by the linedefs' sides and by the tree's leaves. Every
// witness returned has passed CheckWitness.
WitnessSearch FindSightWitnesses(const std::vector<uint8_t>& wad,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& pairs, unsigned threads,
                                 size_t linesPerPair = 2000000);

// Exact: the segment between the two points crosses no blocking linedef,
// touches no end of one, and each point lies inside a sector (by the
// nearest linedef to the east) and counts for its asked sector by that
// geometry or by the leaf the tree locates it in. Empty when it holds, else
// what fails.
std::string CheckWitness(const std::vector<uint8_t>& wad, const SightWitness& w);

// Ground the tree places in a leaf of another sector, looked for just off
// every linedef (at most `maxPoints` such points, spread over the map):
// from each, rays in `rays` directions; every sector a ray reaches before
// a blocking linedef that the WAD's REJECT marks against the leaf's sector
// gives a witness (checked exactly) of an unsound pair.
std::vector<SightWitness> ProbeTreePieces(const std::vector<uint8_t>& wad, size_t maxPoints, size_t rays,
                                          unsigned threads);

// "a b ax ay bx by" in map units (ends as exact decimals of the scale).
std::string FormatWitness(const SightWitness& w);
std::optional<SightWitness> ParseWitness(const std::string& text);

}  // namespace tarven::testing
