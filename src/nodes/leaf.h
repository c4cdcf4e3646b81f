// Recognising a finished seg list and turning it into a subsector.
#pragma once

#include <cstdint>
#include <span>

#include "common/build_state.h"

namespace tarven {

uint16_t SegSector(const BuildState& state, const Seg& seg);

// True when every seg faces one sector and no seg has an end on the left
// of another seg's line.
bool SegListIsLeaf(BuildState& state, std::span<const Seg> list);
bool SegListIsLeafLiteral(BuildState& state, std::span<const Seg> list);

// Appends the list to the SEGS output and one SSECTORS record; returns its number.
uint32_t EmitSubsector(BuildState& state, std::span<const Seg> list);

}  // namespace tarven
