// The output PWAD: one map, ten lumps in a fixed order, eleven entries.
#pragma once

#include <cstdint>
#include <vector>

#include "common/build_state.h"

namespace tarven {

// Lays out the lumps of a finished build (numbered nodes, built blockmap)
// and returns the file's bytes. Prints nothing.
std::vector<uint8_t> SerializeOutputWad(const BuildState& state);

// SerializeOutputWad, then the file itself, written whole or not at all.
void WriteOutputWad(const BuildState& state);

// The eleven directory entries of the output (offsets and sizes not yet set).
std::vector<DirEntry> OutputDirectoryTemplate(const BuildState& state);

}  // namespace tarven
