// The GL subsector stage, after the tree is numbered: each leaf's region as
// one closed clockwise loop of its segs and of minisegs along its open sides,
// with partners across them, in BuildState::gl.
#pragma once

#include "common/build_state.h"

namespace tarven {

// How a 16.16 tree's loops take the points of the loops across their
// minisegs (so that partners meet end to end) and how near a seg's end must
// lie to a corner to stand for it: only points within the lines of the
// loop's edges beside the miniseg, and within the 16.16 tree's rounding
// (2/65536 of a unit); or, as the whole-unit stage does, any point near the
// miniseg, within 1.5 units (which can fold a sliver's loop; kept so that a
// test can show both scales otherwise make the same loops).
enum class GainedPoints { kWithinNeighbours, kAsWholeUnits };

// A whole-unit tree's loops, or, for a map with fractional vertices, the
// 16.16 tree's.
void BuildGlSubsectors(BuildState& state, GainedPoints fixedGains = GainedPoints::kWithinNeighbours);

}  // namespace tarven
