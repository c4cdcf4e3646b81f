// Writing a whole file so that it either appears complete or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarven {

// Writes `bytes` to a temporary file beside `path` (beside the target when
// `path` is a symbolic link), then puts it in the file's place, keeping an
// existing file's permissions. A file that cannot be created ends with the
// plain "Could not open" error; a failed write, close or replace removes the
// temporary file, leaves any existing file untouched and ends the run as a
// fatal error.
void CommitFile(const std::string& path, std::span<const uint8_t> bytes);
// The same for contents in runs of bytes, written one after the other.
void CommitFile(const std::string& path, std::span<const std::span<const uint8_t>> runs);

}  // namespace tarven
