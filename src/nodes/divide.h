// One division of a seg list by its nodeline, cutting the segs that cross it.
#pragma once

#include <cstdint>

#include "common/build_state.h"

namespace tarven {

// Consumes `list`; fills `right` and `left` with fresh copies in walk order
// and leaves the partition line in state.nodePartition. Every cut appends a
// new vertex. Turns the spinner twice per seg.
void DivideSegList(BuildState& state, SegList&& list, SegList& right, SegList& left);

// The walk alone, with the nodeline already chosen by ChooseNodeline on
// this very list (which turned the spinner for the choice).
void DivideSegListBy(BuildState& state, SegList&& list, int32_t chosen, SegList& right, SegList& left);

}  // namespace tarven
