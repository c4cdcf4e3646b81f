// --all: every map of the WAD rebuilt side by side, every other lump kept.
#pragma once

#include <string>

#include "common/build_state.h"

namespace tarven {

class Console;

// Builds every map of `input` and writes the whole WAD to `outputName`.
// Each map's console lines are shown in map order, as if it had been built
// alone, then one summary line. A map that cannot be built stops the run
// (FatalError naming it) before anything is written.
void RebuildWholeWad(const WadInput& input, const std::string& outputName, BuildOptions options,
                     Console& console);

}  // namespace tarven
