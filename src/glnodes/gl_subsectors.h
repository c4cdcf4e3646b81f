// The GL subsector stage, after the tree is numbered: each leaf's region as
// one closed clockwise loop of its segs and of minisegs along its open sides,
// with partners across them, in BuildState::gl.
#pragma once

#include "common/build_state.h"

namespace tarven {

void BuildGlSubsectors(BuildState& state);

}  // namespace tarven
