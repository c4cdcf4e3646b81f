// Loading a Hexen-format map: THINGS and LINEDEFS in their wider records,
// the other lumps as for Doom format, BEHAVIOR and SCRIPTS carried along.
#pragma once

#include "common/build_state.h"

namespace tarven {

// Fills the same tables as the Doom-format loaders, in the same order and
// with the same checks and console lines, so that the stages after it see
// one map form; also keeps the Hexen records and the BEHAVIOR and SCRIPTS
// entries for the output.
void LoadHexenMap(BuildState& state);

}  // namespace tarven
