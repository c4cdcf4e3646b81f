// Opening the input WAD: header, directory and lookup of lumps by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/build_state.h"

namespace tarven {

// Reads the named file whole into `input`, then parses it with ParseWad.
void OpenWad(WadInput& input, Console& console, const std::string& name);
// Parses `input.file` (already filled): header, report line, whole directory,
// checked against the file's size before anything is allocated for it.
void ParseWad(WadInput& input, Console& console);
// A parsed copy of `file`, for callers that hold the bytes already.
WadInput ParsedWad(std::vector<uint8_t> file, Console& console, const std::string& name = "");

// Index of the first entry of the map's entries whose name is `name` (bytes
// before the first NUL, case-sensitive). Ends the run when none matches.
int32_t FindLump(const BuildState& state, const char* name);
// The name rule alone: does an 8-byte name field carry `name`?
bool LumpNameIs(std::span<const char, 8> field, const char* name);
// A lump's name: the bytes of its name field before the first NUL.
std::string EntryName(const DirEntry& e);

// The bytes of directory entry `index`, checked to lie inside the file.
std::span<const uint8_t> LumpBytes(const WadInput& input, int32_t index);

}  // namespace tarven
