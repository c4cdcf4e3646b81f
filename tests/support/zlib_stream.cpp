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
  int code = Z_OK;
  while (code == Z_OK) {
    const size_t had = out.size();
    out.resize(had + 65536);
    z.next_out = out.data() + had;
    z.avail_out = 65536;
    code = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
  }
  inflateEnd(&z);
  if (code != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace tarven::testing
