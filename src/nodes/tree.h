// The node tree: construction (left half first) and numbering into NODES
// (post-order, right subtree first, root last).
#pragma once

#include <cstdint>

#include "common/build_state.h"

namespace tarven {

// Builds the tree from the initial list; returns the root's index in
// state.nodes. Runs on an explicit stack, so degenerate maps with very
// deep trees cannot overflow the call stack.
int32_t BuildNode(BuildState& state, SegList&& list);

// Fills state.nodesOut from the tree below `root`.
void NumberNodes(BuildState& state, int32_t root);

}  // namespace tarven
