// The REJECT stage: the table of sector pairs that can never see each
// other, all zero, kept from the input map, or built from sight lines.
#pragma once

#include <cstdint>

#include "common/build_state.h"
#include "reject/sight_flow.h"

namespace tarven {

// Bytes of a REJECT for `sectors` sectors: one bit per ordered pair.
uint64_t RejectSize(uint64_t sectors);

// Fills `state.reject` as its options ask (left empty for the all-zero
// table). Reads the finished tree; prints one line when a kept REJECT
// cannot be used and one when a table is built.
void BuildReject(BuildState& state);

// The table from sight lines: bit A * sectors + B (byte bit >> 3, bit
// bit & 7) set when no sight line joins a point of sector A to one of B.
std::vector<uint8_t> BuildSightReject(const BuildState& state, const SightWalkLimits& limits = {});

}  // namespace tarven
