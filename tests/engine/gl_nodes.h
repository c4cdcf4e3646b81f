// Reading and damaging the GL nodes of a built map (XGLN in SSECTORS, or
// ZGLN, the same deflated), to prove that an engine renders from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarven::testing {

// Where the parts of an uncompressed GL nodes lump (after its 4 bytes) lie.
struct GlNodesLayout {
  uint32_t subsectors = 0;
  uint32_t segs = 0;
  uint32_t nodes = 0;
  size_t nodesAt = 0;  // offset of the first node record in the lump's body
};

// Parses the body of an XGLN lump (everything after "XGLN"); throws
// std::runtime_error when its counts run past its end or leave bytes over.
GlNodesLayout ParseGlNodes(const std::vector<uint8_t>& body);

// The first 4 bytes of the map's SSECTORS lump ("XGLN", "ZGLN" for GL
// nodes), or what there is of them.
std::string GlNodesMagic(const std::vector<uint8_t>& wad);

// The lump's body, inflated for ZGLN; throws for any other lump.
std::vector<uint8_t> GlNodesBody(const std::vector<uint8_t>& lump);

// A copy of a one-map WAD whose GL nodes have the root node's right and
// left children swapped (the boxes stay): every point is then located on
// the wrong side of the first partition. A ZGLN lump stays compressed.
// Throws std::runtime_error when the map carries no GL nodes.
std::vector<uint8_t> SwapGlRootChildren(const std::vector<uint8_t>& wad);

}  // namespace tarven::testing
