#include "wad/compressed_lump.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#define ZLIB_CONST
#include <zlib.h>

#include "common/console.h"

namespace tarven {

namespace {

constexpr int kWindowBits = 15;  // a 32 KB window, with the zlib header and trailer
constexpr int kMemoryLevel = 8;

std::string MagicText(const std::array<char, 4>& magic) { return std::string(magic.begin(), magic.end()); }

[[noreturn]] void Refuse(const std::array<char, 4>& magic, int code, const z_stream& z) {
  ReportFatal("cannot compress the %s lump: zlib error %d (%s)", MagicText(magic).c_str(), code,
              z.msg != nullptr ? z.msg : zError(code));
}

// Turns zlib's out-of-memory code into the run's out-of-memory failure.
void Check(int code, int expected, const std::array<char, 4>& magic, const z_stream& z) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  if (code != expected) Refuse(magic, code, z);
}

// Frees the stream's state on every way out; a clean end is checked by Finish.
class DeflateStream {
 public:
  explicit DeflateStream(z_stream& z) : z_(z) {}
  ~DeflateStream() {
    if (open_) deflateEnd(&z_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  int Finish() {
    open_ = false;
    return deflateEnd(&z_);
  }

 private:
  z_stream& z_;
  bool open_ = true;
};

}  // namespace

std::vector<uint8_t> CompressLump(std::span<const uint8_t> lump, std::array<char, 4> magic,
                                  const DeflateMemory& memory) {
  if (lump.size() < 4) {
    ReportFatal("cannot compress a %zu-byte lump as %s: it lacks its 4-byte magic", lump.size(),
                MagicText(magic).c_str());
  }
  const std::span<const uint8_t> body = lump.subspan(4);
  // zlib counts in 32 bits; no lump of a WAD, whose offsets are 31-bit, is larger.
  if (body.size() > INT32_MAX) {
    ReportFatal("the %s lump would exceed the 2 GB a WAD's offsets can address", MagicText(magic).c_str());
  }
  z_stream z{};
  z.zalloc = memory.alloc;
  z.zfree = memory.release;
  z.opaque = memory.opaque;
  Check(deflateInit2(&z, kCompressionLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY), Z_OK, magic,
        z);
  DeflateStream stream(z);
  // The bound holds the whole stream, so that one call deflates it all.
  const uLong bound = deflateBound(&z, static_cast<uLong>(body.size()));
  std::vector<uint8_t> out(4 + static_cast<size_t>(bound));
  std::copy(magic.begin(), magic.end(), out.begin());
  z.next_in = body.data();
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = out.data() + 4;
  z.avail_out = static_cast<uInt>(bound);
  Check(deflate(&z, Z_FINISH), Z_STREAM_END, magic, z);
  out.resize(4 + static_cast<size_t>(z.total_out));
  Check(stream.Finish(), Z_OK, magic, z);
  return out;
}

}  // namespace tarven
