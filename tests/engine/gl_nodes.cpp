/*
 * Reads the GL nodes kept in a map's SSECTORS lump and makes a copy of the wad in which the root
 * node's two children are swapped. The lump is a four-byte tag followed by a body, plain for XGLN
 * and a zlib stream for ZGLN; the body is unpacked first, so one parser serves both. Parsing walks
 * the counted tables in order, since each table's start is known only from the count before it.
 * Malformed data ends in a std::runtime_error.
 */
#include "engine/gl_nodes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/map_builder.h"
#include "support/wad_maps.h"

namespace tarven::testing {

namespace {

// Records are packed, 4 + 4 + 2 + 1 bytes, so offsets come from this number and not from a padded
// struct.
constexpr size_t kSegSize = 11;   // start vertex, partner, linedef, side
constexpr size_t kNodeSize = 32;  // partition, two boxes, two children

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("GL nodes cut short at byte " + std::to_string(at));
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// `count` records of `size` bytes from `at`, within the lump.
size_t Skip(const std::vector<uint8_t>& b, size_t at, uint32_t count, size_t size) {
  // Widened to 64 bits before multiplying, so a huge count from a damaged lump cannot wrap round
  // and pass the check.
  const uint64_t end = at + static_cast<uint64_t>(count) * size;
  if (end > b.size()) throw std::runtime_error("GL nodes: " + std::to_string(count) + " records run past the lump");
  return static_cast<size_t>(end);
}

std::vector<uint8_t> Inflate(const uint8_t* data, size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  std::vector<uint8_t> out;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  int status = Z_OK;
  while (status == Z_OK) {
    // Grows by 64 KiB a round, then trims what inflate left unused, so the size always equals the
    // bytes produced.
    out.resize(out.size() + 65536);
    z.next_out = out.data() + out.size() - 65536;
    z.avail_out = 65536;
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // A truncated stream stops with Z_BUF_ERROR, so anything but Z_STREAM_END means incomplete
  // output.
  if (status != Z_STREAM_END) throw std::runtime_error("ZGLN: the deflate stream is damaged or cut short");
  return out;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& body) {
  uLongf size = compressBound(static_cast<uLong>(body.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, body.data(), static_cast<uLong>(body.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  // compress2 has replaced the worst-case bound in size with the real length.
  out.resize(size);
  return out;
}

}  // namespace

// With all four counts zero the tables end at 4 + 4 * 4 = 20, the smallest body accepted.
GlNodesLayout ParseGlNodes(const std::vector<uint8_t>& body) {
  GlNodesLayout layout;
  size_t at = 4;  // the vertex count of VERTEXES
  const uint32_t added = U32(body, at);
  at = Skip(body, at + 4, added, 8);
  layout.subsectors = U32(body, at);
  at = Skip(body, at + 4, layout.subsectors, 4);
  layout.segs = U32(body, at);
  at = Skip(body, at + 4, layout.segs, kSegSize);
  layout.nodes = U32(body, at);
  layout.nodesAt = at + 4;
  at = Skip(body, layout.nodesAt, layout.nodes, kNodeSize);
  if (at != body.size()) throw std::runtime_error("GL nodes: " + std::to_string(body.size() - at) + " bytes over");
  return layout;
}

std::string GlNodesMagic(const std::vector<uint8_t>& wad) {
  for (const DirEntry& e : Directory(wad)) {
    if (EntryName(e) == "SSECTORS") {
      // A lump under four bytes gives a shorter string.
      return std::string(wad.begin() + e.lumpOffset, wad.begin() + e.lumpOffset + std::min(e.lumpSize, 4));
    }
  }
  return "";
}

std::vector<uint8_t> GlNodesBody(const std::vector<uint8_t>& lump) {
  if (lump.size() >= 4 && std::memcmp(lump.data(), "XGLN", 4) == 0) return {lump.begin() + 4, lump.end()};
  if (lump.size() >= 4 && std::memcmp(lump.data(), "ZGLN", 4) == 0) return Inflate(lump.data() + 4, lump.size() - 4);
  throw std::runtime_error("SSECTORS holds no XGLN or ZGLN GL nodes");
}

std::vector<uint8_t> SwapGlRootChildren(const std::vector<uint8_t>& wad) {
  const std::vector<uint8_t> lump = LumpOf(wad, "SSECTORS");
  const bool compressed = GlNodesMagic(wad) == "ZGLN";
  std::vector<uint8_t> body = GlNodesBody(lump);
  const GlNodesLayout layout = ParseGlNodes(body);
  // Must come before the offset below, where nodes - 1 would wrap at zero.
  if (layout.nodes == 0) throw std::runtime_error("GL nodes without a node: nothing to swap");
  // The root is the last node; its children follow the partition and the two boxes.
  const auto children = body.begin() + static_cast<std::ptrdiff_t>(layout.nodesAt + (layout.nodes - 1) * kNodeSize + 24);
  // With nodesAt 100 and 3 nodes, the root starts at 164 and bytes 188-191 trade places with
  // 192-195.
  std::swap_ranges(children, children + 4, children + 4);
  std::vector<uint8_t> damaged(lump.begin(), lump.begin() + 4);
  const std::vector<uint8_t> packed = compressed ? Deflate(body) : body;
  damaged.insert(damaged.end(), packed.begin(), packed.end());
  return WithLump(wad, "SSECTORS", damaged);
}

}  // namespace tarven::testing
