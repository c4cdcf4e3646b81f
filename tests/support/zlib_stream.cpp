/*
 * Inflates a zlib stream 64 KiB at a time and accepts it only if its end is the input's end.
 */
#include "support/zlib_stream.h"

#define ZLIB_CONST
#include <zlib.h>

namespace tarven::testing {

std::optional<std::vector<uint8_t>> InflateZlib(std::span<const uint8_t> stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(65536);
  int code = Z_OK;
  // On truncated input inflate can make no more progress and returns Z_BUF_ERROR, which ends the
  // loop.
  while (code == Z_OK) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    code = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk.begin(), chunk.end() - z.avail_out);
  }
  inflateEnd(&z);
  if (code != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace tarven::testing
