// Opening the input WAD: header, directory and lookup of lumps by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/build_state.h"

namespace tarven {

// Reads the named file whole into the state, then parses it with ParseWad.
void OpenWad(BuildState& state, const std::string& name);
// Parses `state.file` (already filled): header, report line, whole directory,
// checked against the file's size before anything is allocated for it.
void ParseWad(BuildState& state);

// Index of the first directory entry whose name is `name` (bytes before the
// first NUL, case-sensitive). Ends the run when none matches.
int32_t FindLump(const BuildState& state, const char* name);
// The name rule alone: does an 8-byte name field carry `name`?
bool LumpNameIs(std::span<const char, 8> field, const char* name);

// The bytes of directory entry `index`, checked to lie inside the file.
std::span<const uint8_t> LumpBytes(const BuildState& state, int32_t index);

}  // namespace tarven
