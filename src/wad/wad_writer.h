// The output PWAD: one map, ten lumps in a fixed order, eleven entries.
#pragma once

#include <cstdint>
#include <vector>

#include "common/build_state.h"

namespace tarven {

// Numbers the nodes, lays out the lumps (sizing REJECT and building the
// blockmap on the way), prints the completion line and returns the file's bytes.
std::vector<uint8_t> LayOutOutputWad(BuildState& state);

// LayOutOutputWad, then the file itself, written whole or not at all.
void WriteOutputWad(BuildState& state);

// The eleven directory entries of the output (offsets and sizes not yet set).
std::vector<DirEntry> OutputDirectoryTemplate(const BuildState& state);

}  // namespace tarven
