// Writing a whole file so that it either appears complete or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarven {

// Writes `bytes` to a temporary file beside `path`, then renames it over
// `path`. A file that cannot be created ends with the plain "Could not open"
// error; a failed write, close or rename removes the temporary file, leaves
// any existing `path` untouched and ends the run as a fatal error.
void CommitFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace tarven
