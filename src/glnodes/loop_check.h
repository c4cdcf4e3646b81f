// The GL stage's own check of the loops it made, before any lump is written:
// a loop an engine would misdraw stops the build with a message naming its
// subsector, rather than going out in a lump that reports success.
#pragma once

#include "common/build_state.h"

namespace tarven {

// Every GL subsector in state.gl: closed (a seg of no length only on a
// linedef of no length, a lone seg only such a one), and, where it is wide
// beside its rim, clockwise, once round the point at its centre, and that
// point found in it through the tree. Throws FatalError otherwise.
void CheckGlLoops(const BuildState& state);

}  // namespace tarven
