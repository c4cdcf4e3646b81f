// How the finished tree goes into SEGS, SSECTORS and NODES: the classic
// records when every index fits their fields, else extended nodes (XNOD).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/build_state.h"

namespace tarven {

// The first classic field that cannot hold its value, in words for the
// console, or nullopt when the classic records hold the whole tree.
std::optional<std::string> ClassicNodesOverflow(const BuildState& state);

// True when the tree is written as extended nodes: asked for, or needed.
bool UsesExtendedNodes(const BuildState& state);

// The vertices written to VERTEXES: all of them in the classic layout,
// only the map's own ones with extended nodes (NODES holds the rest).
uint32_t VertexesLumpCount(const BuildState& state);

// The NODES lump of extended nodes: "XNOD", the added vertices in 16.16
// fixed point, the subsectors' seg counts, the segs, then the nodes with
// 32-bit child references. Refuses a seg on linedef 65535, a number this
// format keeps for segs without a linedef.
std::vector<uint8_t> EncodeExtendedNodes(const BuildState& state);

}  // namespace tarven
