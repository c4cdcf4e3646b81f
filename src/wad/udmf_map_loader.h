// Loading a UDMF map: its TEXTMAP parsed into the one map form the stages
// share, the vertices numbered as TEXTMAP lists them.
#pragma once

#include <string>
#include <string_view>

#include "common/build_state.h"

namespace tarven {

// Fills the vertex, linedef and sidedef tables and the sector and thing
// counts from `text`. Ends the run, naming `mapName` and the line and
// column, on a syntax error, a missing required field, a reference out of
// range, a vertex coordinate beyond 16.16 fixed point (the text rounded
// once, FixedFromDecimal), or a vertex, linedef or sidedef number past 16
// bits. A map with a fractional 16.16 vertex also gets the 16.16 table
// (BuildState::fixedVertices). Vertices are not compacted: the nodes refer
// to TEXTMAP's own.
// A long text is read in pieces on `state.options.threads` threads (the
// worker pool's when 0): the tables and the first mistake are the same as
// on one.
void ReadTextmap(BuildState& state, std::string_view text, const std::string& mapName);

// ReadTextmap on the map's TEXTMAP lump, named by the map's marker.
void LoadUdmfMap(BuildState& state);

}  // namespace tarven
