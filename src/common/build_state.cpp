#include "common/build_state.h"

namespace tarven {

namespace {

// Stands in for the input of a build that reads no container.
const WadInput kNoInput{};

}  // namespace

BuildState::BuildState(Console& out, BuildOptions opts) : BuildState(out, kNoInput, opts) {}

}  // namespace tarven
