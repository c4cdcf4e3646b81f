#include "support/wad_check.h"

#include <array>
#include <cstring>
#include <span>

#include "common/console.h"
#include "wad/records.h"

namespace tarven::testing {

namespace {

constexpr std::array<const char*, 10> kNames = {"THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                                "SSECTORS", "NODES",    "SECTORS",  "REJECT",   "BLOCKMAP"};

}  // namespace

std::vector<std::string> CheckBuiltWad(const std::vector<uint8_t>& wad) {
  std::vector<std::string> problems;
  auto fail = [&](const std::string& p) { problems.push_back(p); };
  const std::span<const uint8_t> file(wad);
  if (file.size() < kHeaderBytes) return {"shorter than a header"};
  const WadHeader h = DecodeHeader(file);
  if (h.lumpCount != 11) return {Format("lump count %d, not 11", h.lumpCount)};
  if (h.directoryOffset < 0 || static_cast<size_t>(h.directoryOffset) + 176 != file.size()) {
    return {"directory is not the last 176 bytes"};
  }
  std::vector<std::span<const uint8_t>> lump(11);
  int64_t expectOffset = 12;
  for (size_t i = 0; i < 11; ++i) {
    const DirEntry e = DecodeDirEntry(file.subspan(static_cast<size_t>(h.directoryOffset) + 16 * i, 16));
    if (i == 0) continue;
    std::string name(e.name.data(), 8);
    name = name.substr(0, name.find('\0'));
    if (name != kNames[i - 1]) fail(Format("entry %zu is named %s", i, name.c_str()));
    if (e.lumpOffset != expectOffset) fail(Format("lump %zu is not packed after the one before", i));
    if (e.lumpSize < 0 || static_cast<size_t>(e.lumpOffset) + static_cast<size_t>(e.lumpSize) > file.size()) {
      return {Format("lump %zu lies outside the file", i)};
    }
    expectOffset = int64_t{e.lumpOffset} + e.lumpSize;
    lump[i] = file.subspan(static_cast<size_t>(e.lumpOffset), static_cast<size_t>(e.lumpSize));
  }
  const std::array<size_t, 11> record = {0, 10, 14, 30, 4, 12, 4, 28, 26, 1, 2};
  for (size_t i = 1; i <= 8; ++i) {
    if (lump[i].size() % record[i] != 0) fail(Format("lump %s is not whole records", kNames[i - 1]));
  }
  if (!problems.empty()) return problems;
  const size_t linedefs = lump[2].size() / 14, sidedefs = lump[3].size() / 30, vertices = lump[4].size() / 4;
  const size_t segs = lump[5].size() / 12, subsectors = lump[6].size() / 4, nodes = lump[7].size() / 28;
  const size_t sectors = lump[8].size() / 26;
  if (lump[9].size() != (sectors * sectors + 7) / 8) fail("REJECT has the wrong size");
  for (uint8_t b : lump[9]) {
    if (b != 0) {
      fail("REJECT is not all zero");
      break;
    }
  }
  auto sideSector = [&](size_t seg) -> int {
    const size_t l = GetU16(lump[5], seg * 12 + 6);
    const size_t side = GetU16(lump[5], seg * 12 + 8);
    const size_t sd = GetU16(lump[2], l * 14 + (side == 0 ? 10 : 12));
    return sd < sidedefs ? GetU16(lump[3], sd * 30 + 28) : -1;
  };
  for (size_t l = 0; l < linedefs; ++l) {
    if (GetU16(lump[2], l * 14) >= vertices || GetU16(lump[2], l * 14 + 2) >= vertices) {
      fail(Format("linedef %zu names a missing vertex", l));
    }
  }
  for (size_t s = 0; s < segs; ++s) {
    if (GetU16(lump[5], s * 12) >= vertices || GetU16(lump[5], s * 12 + 2) >= vertices) {
      fail(Format("seg %zu names a missing vertex", s));
    }
    if (GetU16(lump[5], s * 12 + 6) >= linedefs) fail(Format("seg %zu names a missing linedef", s));
    else if (sideSector(s) < 0) fail(Format("seg %zu faces a missing sidedef", s));
  }
  if (!problems.empty()) return problems;
  size_t nextSeg = 0;
  for (size_t i = 0; i < subsectors; ++i) {
    const size_t count = GetU16(lump[6], i * 4), first = GetU16(lump[6], i * 4 + 2);
    if (first != nextSeg || count == 0) fail(Format("subsector %zu does not follow on from the one before", i));
    if (first + count > segs) {
      fail(Format("subsector %zu runs past the last seg", i));
      break;
    }
    for (size_t s = first + 1; s < first + count; ++s) {
      if (sideSector(s) != sideSector(first)) fail(Format("subsector %zu faces more than one sector", i));
    }
    nextSeg = first + count;
  }
  if (nextSeg != segs) fail("segs are left outside every subsector");
  if (nodes == 0) fail("no nodes");
  std::vector<int> parents(nodes, 0);
  std::vector<int> subsectorUses(subsectors, 0);
  for (size_t n = 0; n < nodes; ++n) {
    for (size_t at : {24u, 26u}) {
      const uint16_t child = GetU16(lump[7], n * 28 + at);
      if (child & 0x8000) {
        if ((child & 0x7FFFu) >= subsectors) fail(Format("node %zu names a missing subsector", n));
        else ++subsectorUses[child & 0x7FFFu];
      } else if (child >= n) {
        fail(Format("node %zu has child %u that does not come before it", n, child));
      } else {
        ++parents[child];
      }
    }
  }
  for (size_t n = 0; n + 1 < nodes; ++n) {
    if (parents[n] != 1) fail(Format("node %zu has %d parents", n, parents[n]));
  }
  if (nodes > 0 && parents[nodes - 1] != 0) fail("the root is not the last node");
  for (size_t i = 0; i < subsectors; ++i) {
    if (subsectorUses[i] != 1) fail(Format("subsector %zu is used by %d nodes", i, subsectorUses[i]));
  }
  // Blockmap.
  const auto bm = lump[10];
  if (bm.size() < 8 || bm.size() % 2 != 0) return problems.push_back("blockmap too short"), problems;
  const int columns = GetS16(bm, 4), rows = GetS16(bm, 6);
  if (columns < 1 || rows < 1) return problems.push_back("blockmap grid is empty"), problems;
  const size_t words = bm.size() / 2, blocks = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  size_t expect = 4 + blocks;
  for (size_t b = 0; b < blocks && 4 + b < words; ++b) {
    const size_t at = GetU16(bm, 8 + 2 * b);
    if (at != expect || at >= words || GetU16(bm, 2 * at) != 0) {
      fail(Format("block %zu list is misplaced", b));
      break;
    }
    size_t w = at + 1;
    int last = -1;
    for (; w < words && GetU16(bm, 2 * w) != 0xFFFF; ++w) {
      const int line = GetU16(bm, 2 * w);
      if (line <= last || static_cast<size_t>(line) >= linedefs) fail(Format("block %zu list is out of order", b));
      last = line;
    }
    if (w >= words) {
      fail(Format("block %zu list has no end", b));
      break;
    }
    expect = w + 1;
  }
  if (expect != words) fail("blockmap has words after the last list");
  return problems;
}

}  // namespace tarven::testing
