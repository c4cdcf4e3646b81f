// Choice of the nodeline of a seg list: the hot kernel of the tree build.
#pragma once

#include <cstdint>
#include <span>

#include "common/build_state.h"

namespace tarven {

inline constexpr int32_t kNoSeg = -1;

// Index in `list` of the chosen nodeline (kNoSeg for an empty list). Every
// seg is tried; cost = 8 x splits + the larger side; the first of equal
// costs wins; with no qualifying candidate, the head. Turns the spinner once
// per candidate.
int32_t ChooseNodeline(BuildState& state, std::span<const Seg> list);

// The rules followed literally: every ordered pair classified, one at a time.
int32_t ChooseNodelineLiteral(BuildState& state, std::span<const Seg> list);

}  // namespace tarven
