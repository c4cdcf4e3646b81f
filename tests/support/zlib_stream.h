// Reading back the compressed node lumps in the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarven::testing {

// The bytes a zlib stream (header, deflate data, Adler-32) holds, or
// nullopt unless `stream` is exactly one whole, sound stream: nothing
// missing, a right checksum, nothing after it.
std::optional<std::vector<uint8_t>> InflateZlib(std::span<const uint8_t> stream);

}  // namespace tarven::testing
