// The compressed forms of the node lumps: the uncompressed lump's 4-byte
// magic replaced by the compressed format's, the rest deflated as one zlib
// stream (header, deflate data, Adler-32).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarven {

// The compression every compressed lump uses, fixed so that a map gives the
// same bytes on every platform (each links the same zlib, statically):
// zlib level 6 (its default), the default strategy, a 32 KB window, memory
// level 8. On node lumps level 9 takes more than twice the time and gives
// slightly larger lumps.
inline constexpr int kCompressionLevel = 6;

// Where deflate takes its working memory; the defaults are zlib's own.
// (The signatures are zlib's allocation hooks, without its header.)
struct DeflateMemory {
  void* (*alloc)(void* opaque, unsigned items, unsigned size) = nullptr;
  void (*release)(void* opaque, void* block) = nullptr;
  void* opaque = nullptr;
};

// `magic` followed by the zlib stream of `lump` after its first 4 bytes
// (its own magic), deflated in one call. Out of memory throws
// std::bad_alloc, which the run frames as such; any other zlib failure,
// and a lump without its 4 bytes, stop the build with a message.
std::vector<uint8_t> CompressLump(std::span<const uint8_t> lump, std::array<char, 4> magic,
                                  const DeflateMemory& memory = {});

}  // namespace tarven
