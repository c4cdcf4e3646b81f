// Loading the five input lumps of the map, with compaction of the vertex table.
#pragma once

#include <cstdint>
#include <span>

#include "common/build_state.h"

namespace tarven {

// Finds the map's lump `name` and applies the empty-lump rule: an empty
// lump ends the run with `emptyMessage`, or, when that is null, with the
// zero-byte allocation failure. `index`, when given, receives its entry.
std::span<const uint8_t> FindMapLump(BuildState& state, const char* name, const char* emptyMessage,
                                     int32_t* index = nullptr);

void ReadThingsLump(BuildState& state);
void ReadLinedefsLump(BuildState& state);
void ReadVertexesLump(BuildState& state);  // after ReadLinedefsLump: it renumbers the linedefs
void ReadSidedefsLump(BuildState& state);
void ReadSectorsLump(BuildState& state);

// Drops every vertex no linedef names and renumbers the linedefs to match.
// Returns the number of vertices kept. Linear in linedefs plus vertices.
uint32_t CompactVertices(std::span<const Vertex> raw, std::vector<LineDef>& linedefs, std::vector<Vertex>& out);

}  // namespace tarven
