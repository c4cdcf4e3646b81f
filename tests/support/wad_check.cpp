/*
 * Checks the bytes of a built one-map WAD and measures how well its tree locates points.
 * CheckBuiltWad brings a Hexen-format output into Doom's records, then CheckDoomWad goes through
 * directory, lumps, references, tree and blockmap. Findings gather as texts, with early returns
 * where later steps would index through references already found bad. LocatePoints and
 * LocatePointsThrough decode a LocatorMap instead, with the WAD's own tree or a caller's, and
 * Locate counts the random points that land in the wrong sector. The decoding takes its input as
 * well formed, so it suits a WAD that has passed the checks.
 */
#include "support/wad_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <span>

#include "common/console.h"
#include "support/zlib_stream.h"
#include "wad/record_codec.h"

namespace tarven::testing {

namespace {

constexpr std::array<const char*, 10> kNames = {"THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                                "SSECTORS", "NODES",    "SECTORS",  "REJECT",   "BLOCKMAP"};

// The cast keeps the bit pattern: a stored 0xFFFFFFFF comes back from GetS32 as -1 and becomes
// 4294967295 here.
uint32_t GetU32(std::span<const uint8_t> b, size_t at) { return static_cast<uint32_t>(GetS32(b, at)); }

bool IsExtendedNodes(std::span<const uint8_t> nodes) {
  return nodes.size() >= 4 && std::memcmp(nodes.data(), "XNOD", 4) == 0;
}

// Extended nodes: SEGS and SSECTORS empty; NODES holds the added vertices,
// the subsectors' seg counts, the segs and the nodes, every reference in
// range, each seg in one subsector facing one sector, each subsector and
// node used once, the root last.
// A node's child as NODES names it, whatever the record's width.
struct ChildRef {
  // Tells which table `index` points into: the subsectors when true, the nodes when false.
  bool subsector;
  uint64_t index;
};

// Every node's children come before it and each has one parent, the root
// is last and every subsector hangs from exactly one node. `child(n, k)`
// gives child k (0 right, 1 left) of node n.
template <typename ChildOf>
void CheckTreeShape(size_t nodes, size_t subsectors, ChildOf child, std::vector<std::string>& problems) {
  auto fail = [&](const std::string& p) { problems.push_back(p); };
  // Counts how often each node and subsector is named as a child. Indexes that fall from parent to
  // child rule out loops, and one parent for each node but the last then makes the whole tree hang
  // from the last one. Nodes 0 and 1 under node 2 give the counts 1, 1, 0.
  std::vector<int> parents(nodes, 0), subsectorUses(subsectors, 0);
  for (size_t n = 0; n < nodes; ++n) {
    for (int k : {0, 1}) {
      const ChildRef c = child(n, k);
      if (c.subsector) {
        if (c.index >= subsectors) fail(Format("node %zu names a missing subsector", n));
        else ++subsectorUses[c.index];
      } else if (c.index >= nodes) {
        fail(Format("node %zu names a missing node", n));
      } else {
        // Counted even when out of order, so that a parent of the last
        // node shows that the root is stored elsewhere.
        if (c.index >= n) {
          fail(Format("node %zu has child %llu that does not come before it", n,
                      static_cast<unsigned long long>(c.index)));
        }
        ++parents[c.index];
      }
    }
  }
  // Written as n + 1 < nodes because nodes - 1 would wrap to a huge number for an empty tree.
  for (size_t n = 0; n + 1 < nodes; ++n) {
    if (parents[n] != 1) fail(Format("node %zu has %d parents", n, parents[n]));
  }
  if (nodes > 0 && parents[nodes - 1] != 0) fail("the root is not the last node");
  for (size_t i = 0; i < subsectors; ++i) {
    if (subsectorUses[i] != 1) fail(Format("subsector %zu is used by %d nodes", i, subsectorUses[i]));
  }
}

// Reads NODES with one cursor, `at`, which passes the two vertex counts, the added vertices, the
// subsectors, the segs and the nodes in turn. Lump indexes count the map marker as 0, so 2 is
// LINEDEFS, 3 SIDEDEFS, 4 VERTEXES and 7 NODES.
void CheckExtendedNodes(const std::vector<std::span<const uint8_t>>& lump, std::vector<std::string>& problems) {
  auto fail = [&](const std::string& p) { problems.push_back(p); };
  // SSECTORS may hold the GL nodes of the same tree (CheckGlNodes reads them).
  const bool glNodes = lump[6].size() >= 4 && (std::memcmp(lump[6].data(), "XGL", 3) == 0 ||
                                               std::memcmp(lump[6].data(), "ZGL", 3) == 0);
  if (!lump[5].empty() || (!lump[6].empty() && !glNodes)) fail("extended nodes, but SEGS or SSECTORS is not empty");
  const auto nodes = lump[7];
  const size_t linedefs = lump[2].size() / 14, sidedefs = lump[3].size() / 30;
  size_t at = 4;
  // Must be called before the bytes it covers are read. It does not move `at`; the reading code
  // does that.
  auto need = [&](size_t bytes) {
    if (at + bytes > nodes.size()) {
      fail(Format("extended NODES ends inside its data at byte %zu", at));
      return false;
    }
    return true;
  };
  if (!need(8)) return;
  const uint32_t own = GetU32(nodes, at), added = GetU32(nodes, at + 4);
  at += 8;
  if (own != lump[4].size() / 4) {
    fail(Format("extended NODES counts %u map vertices, VERTEXES holds %zu", own, lump[4].size() / 4));
  }
  // Widened to 64 bits before the product: 0x20000000 added vertices times 8 would be 0 in 32 bits
  // and pass. The extra 4 bytes are the subsector count that follows the vertices.
  if (!need(uint64_t{added} * 8 + 4)) return;
  at += size_t{added} * 8;
  // Segs number the map's vertices first and the added ones after them: with 100 own and 5 added,
  // 0 to 104 are valid.
  const size_t vertices = size_t{own} + added;
  const uint32_t subsectors = GetU32(nodes, at);
  at += 4;
  if (!need(uint64_t{subsectors} * 4 + 4)) return;
  // Sized only after `need` has shown that the lump holds that many counts, so a wild count cannot
  // ask for a huge allocation.
  std::vector<uint32_t> segCounts(subsectors);
  uint64_t segSum = 0;
  for (uint32_t i = 0; i < subsectors; ++i, at += 4) segSum += segCounts[i] = GetU32(nodes, at);
  const uint32_t segs = GetU32(nodes, at);
  at += 4;
  if (segSum != segs) {
    fail(Format("subsectors hold %llu segs, NODES lists %u", static_cast<unsigned long long>(segSum), segs));
  }
  if (!need(uint64_t{segs} * 11 + 4)) return;
  std::vector<int> sector(segs, -1);
  for (uint32_t s = 0; s < segs; ++s, at += 11) {
    if (GetU32(nodes, at) >= vertices || GetU32(nodes, at + 4) >= vertices) {
      fail(Format("seg %u names a missing vertex", s));
    }
    // A seg takes 11 bytes here: two 32-bit vertex numbers, a 16-bit linedef and a single byte for
    // the side.
    const size_t l = GetU16(nodes, at + 8), side = nodes[at + 10];
    if (l >= linedefs || side > 1) {
      fail(Format("seg %u names a missing linedef or side", s));
      continue;
    }
    // A linedef record keeps its right sidedef at byte 10 and its left one at byte 12; a sidedef
    // record keeps its sector at byte 28.
    const size_t sd = GetU16(lump[2], l * 14 + (side == 0 ? 10 : 12));
    if (sd >= sidedefs) fail(Format("seg %u faces a missing sidedef", s));
    else sector[s] = GetU16(lump[3], sd * 30 + 28);
  }
  // The loop below relies on this return: with the seg counts known to add up to `segs`, first +
  // segCounts[i] stays within `sector`.
  if (!problems.empty()) return;
  size_t first = 0;
  for (uint32_t i = 0; i < subsectors; ++i) {
    if (segCounts[i] == 0) fail(Format("subsector %u has no segs", i));
    for (size_t s = first + 1; s < first + segCounts[i]; ++s) {
      if (sector[s] != sector[first]) {
        fail(Format("subsector %u faces more than one sector", i));
        break;
      }
    }
    first += segCounts[i];
  }
  const uint32_t count = GetU32(nodes, at);
  at += 4;
  if (!need(uint64_t{count} * 32)) return;
  // `need` accepts spare bytes at the end, so the exact size is demanded separately.
  if (at + size_t{count} * 32 != nodes.size()) fail("extended NODES has bytes after its last node");
  if (count == 0) fail("no nodes");
  CheckTreeShape(count, subsectors, [&](size_t n, int k) {
    // A node takes 32 bytes with its two children at byte 24, 32 bits each. The top bit marks a
    // subsector: 0x80000005 is subsector 5, while 5 is node 5.
    const uint32_t c = GetU32(nodes, at + n * 32 + 24 + 4 * static_cast<size_t>(k));
    return ChildRef{(c & 0x80000000u) != 0, c & 0x7FFFFFFFu};
  }, problems);
}

// The blockmap: empty (the engine builds its own), or a header, one offset
// per block and the lists back to back, each 0, ascending linedef numbers,
// 0xFFFF. Either every block has its own list in block order, or each
// distinct list is stored once in order of first use, and only where own
// lists would have started past word 65535.
void CheckBlockmap(std::span<const uint8_t> bm, size_t linedefs, std::vector<std::string>& problems) {
  auto fail = [&](const std::string& p) { problems.push_back(p); };
  if (bm.empty()) return;
  if (bm.size() < 8 || bm.size() % 2 != 0) return fail("blockmap too short");
  const int columns = GetS16(bm, 4), rows = GetS16(bm, 6);
  if (columns < 1 || rows < 1) return fail("blockmap grid is empty");
  const size_t words = bm.size() / 2, blocks = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  if (4 + blocks > words) return fail("blockmap offsets table runs past the lump");
  std::vector<size_t> starts, lengths;
  // Finds the lists by walking the words, without looking at the offsets table. The starts
  // therefore come out in ascending order, which the binary searches further down need.
  for (size_t w = 4 + blocks; w < words;) {
    if (GetU16(bm, 2 * w) != 0) return fail(Format("blockmap list at word %zu does not start with 0", w));
    starts.push_back(w);
    size_t e = w + 1;
    // Starting at -1 lets linedef 0 come first in a list. An equal number fails the comparison
    // below, so a linedef listed twice is refused too.
    int last = -1;
    for (; e < words && GetU16(bm, 2 * e) != 0xFFFF; ++e) {
      const int line = GetU16(bm, 2 * e);
      if (line <= last || static_cast<size_t>(line) >= linedefs) {
        return fail(Format("blockmap list at word %zu is out of order", w));
      }
      last = line;
    }
    if (e >= words) return fail(Format("blockmap list at word %zu has no end", w));
    // The length includes the leading 0 and the closing 0xFFFF: a list 0, 7, 0xFFFF at word 10
    // ends at word 12, has length 3, and the next one starts at word 13.
    lengths.push_back(e + 1 - w);
    w = e + 1;
  }
  std::vector<size_t> offsets(blocks);
  for (size_t b = 0; b < blocks; ++b) offsets[b] = GetU16(bm, 8 + 2 * b);
  // Equal vectors also have equal sizes, so this holds only when there is one list per block, in
  // block order.
  const bool own = offsets == starts;
  if (own) return;
  // Shared: every offset names a stored list; first uses in storage order.
  size_t nextNew = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const auto it = std::lower_bound(starts.begin(), starts.end(), offsets[b]);
    if (it == starts.end() || *it != offsets[b]) return fail(Format("block %zu list is misplaced", b));
    const auto k = static_cast<size_t>(it - starts.begin());
    // `nextNew` is the number of lists used so far, so a block may name one of those or the next
    // in storage. With lists A and B stored, blocks A A B A pass; a first block naming B has k = 1
    // against 0 and fails.
    if (k > nextNew) return fail(Format("block %zu uses a list out of the order of first use", b));
    if (k == nextNew) ++nextNew;
  }
  if (nextNew != starts.size()) fail("blockmap has a list no block uses");
  std::vector<std::vector<uint8_t>> seen;
  for (size_t k = 0; k < starts.size(); ++k) {
    std::vector<uint8_t> list(bm.begin() + static_cast<std::ptrdiff_t>(2 * starts[k]),
                              bm.begin() + static_cast<std::ptrdiff_t>(2 * (starts[k] + lengths[k])));
    if (std::find(seen.begin(), seen.end(), list) != seen.end()) return fail("a shared blockmap stores a list twice");
    seen.push_back(std::move(list));
  }
  // Where would the last own list have started?
  uint64_t lastOwnStart = 4 + blocks;
  // Adds up the lengths for all blocks but the last, because an offset has to reach only the start
  // of a list. Two blocks with lists of 3 words give 4 + 2 + 3 = 9 as the start of the last. The
  // offsets were matched to stored lists above, so each search finds its list exactly.
  for (size_t b = 0; b + 1 < blocks; ++b) {
    const auto k = static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), offsets[b]) - starts.begin());
    lastOwnStart += lengths[k];
  }
  // 65535 itself still fits a 16-bit offset, hence the comparison includes it.
  if (lastOwnStart <= 0xFFFF) fail("blockmap lists are shared although every own list would fit");
}

// A Hexen-format one-map output (the ten lumps, then BEHAVIOR and maybe
// SCRIPTS) as the Doom-format WAD of the same map: THINGS and LINEDEFS
// repacked into Doom's records, the lumps after BLOCKMAP left out. Null
// when `wad` is no such output; `problems` gets what is wrong with its
// Hexen-format parts.
std::optional<std::vector<uint8_t>> HexenAsDoom(std::span<const uint8_t> file, std::vector<std::string>& problems) {
  if (file.size() < kHeaderBytes) return std::nullopt;
  const WadHeader h = DecodeHeader(file);
  // Twelve entries are the marker, the ten map lumps and BEHAVIOR; a thirteenth is SCRIPTS. The
  // directory must also end exactly at the end of the file.
  if ((h.lumpCount != 12 && h.lumpCount != 13) || h.directoryOffset < 0 ||
      static_cast<size_t>(h.directoryOffset) + 16 * static_cast<size_t>(h.lumpCount) != file.size()) {
    return std::nullopt;
  }
  std::vector<DirEntry> dir;
  for (int32_t i = 0; i < h.lumpCount; ++i) {
    dir.push_back(DecodeDirEntry(file.subspan(static_cast<size_t>(h.directoryOffset) + 16 * static_cast<size_t>(i), 16)));
  }
  auto named = [&](size_t i, const char* name) { return std::strncmp(dir[i].name.data(), name, 8) == 0; };
  if (!named(11, "BEHAVIOR") || (h.lumpCount == 13 && !named(12, "SCRIPTS"))) return std::nullopt;
  std::vector<std::vector<uint8_t>> lumps;
  for (size_t i = 1; i <= 10; ++i) {
    const DirEntry& e = dir[i];
    if (e.lumpOffset < 0 || e.lumpSize < 0 || static_cast<size_t>(e.lumpOffset) + static_cast<size_t>(e.lumpSize) > file.size()) {
      // Null along with a problem marks a Hexen output that cannot be unpacked. The returns above
      // leave `problems` untouched, and by that difference CheckBuiltWad knows whether to go on to
      // the Doom check.
      problems.push_back(Format("lump %zu lies outside the file", i));
      return std::nullopt;
    }
    const auto bytes = file.subspan(static_cast<size_t>(e.lumpOffset), static_cast<size_t>(e.lumpSize));
    lumps.emplace_back(bytes.begin(), bytes.end());
  }
  if (lumps[0].size() % kHexenThingBytes != 0) problems.push_back("Hexen THINGS is not whole records");
  if (lumps[1].size() % kHexenLineDefBytes != 0) problems.push_back("Hexen LINEDEFS is not whole records");
  std::vector<uint8_t> things, lines;
  ByteWriter t(things), l(lines);
  // Takes whole records only; a broken tail is left out here, having been reported above.
  for (size_t at = 0; at + kHexenThingBytes <= lumps[0].size(); at += kHexenThingBytes) {
    // Copies position, angle, type and flags, five 16-bit fields that make Doom's 10-byte record.
    // The id at byte 0, the height at byte 6 and the special with its arguments from byte 14 on
    // have no place there.
    for (size_t field : {2, 4, 8, 10, 12}) t.U16(GetU16(lumps[0], at + field));
  }
  for (size_t at = 0; at + kHexenLineDefBytes <= lumps[1].size(); at += kHexenLineDefBytes) {
    const HexenLineDef x = DecodeHexenLineDef(std::span<const uint8_t>(lumps[1]).subspan(at));
    // The 0 stands where Doom's record has its tag; the checks and the point location do not read
    // that field.
    EncodeLineDef(l, LineDef{x.start, x.end, x.flags, x.special, 0, x.right, x.left});
  }
  lumps[0] = std::move(things);
  lumps[1] = std::move(lines);
  std::vector<uint8_t> out;
  ByteWriter w(out);
  size_t total = kHeaderBytes;
  for (const auto& lump : lumps) total += lump.size();
  // `total` is the header plus all the lumps, which is where the directory goes. That gives the
  // layout CheckDoomWad demands: lumps back to back from byte 12, then eleven entries to the end
  // of the file.
  EncodeHeader(w, WadHeader{h.identification, 11, static_cast<int32_t>(total)});
  for (const auto& lump : lumps) w.Bytes(std::span<const uint8_t>(lump));
  EncodeDirEntry(w, dir[0]);
  size_t offset = kHeaderBytes;
  for (size_t i = 0; i < lumps.size(); ++i) {
    EncodeDirEntry(w, DirEntry{static_cast<int32_t>(offset), static_cast<int32_t>(lumps[i].size()), dir[i + 1].name});
    offset += lumps[i].size();
  }
  return out;
}

std::vector<std::string> CheckDoomWad(const std::vector<uint8_t>& wad);

}  // namespace

std::vector<std::string> CheckBuiltWad(const std::vector<uint8_t>& wad) {
  std::vector<std::string> problems;
  // Three outcomes: a converted map is checked as Doom data, with those findings added after the
  // Hexen ones; a failed conversion returns its problems alone; any other input is checked as it
  // stands.
  if (const auto doom = HexenAsDoom(wad, problems)) {
    for (const std::string& p : CheckDoomWad(*doom)) problems.push_back(p);
    return problems;
  }
  if (!problems.empty()) return problems;
  return CheckDoomWad(wad);
}

namespace {

// Works in stages, and the returns between them matter: record sizes are settled before records
// are counted, and references are found in range before anything is looked up through them.
std::vector<std::string> CheckDoomWad(const std::vector<uint8_t>& wad) {
  std::vector<std::string> problems;
  auto fail = [&](const std::string& p) { problems.push_back(p); };
  const std::span<const uint8_t> file(wad);
  if (file.size() < kHeaderBytes) return {"shorter than a header"};
  const WadHeader h = DecodeHeader(file);
  if (h.lumpCount != 11) return {Format("lump count %d, not 11", h.lumpCount)};
  // Eleven directory entries of 16 bytes make 176.
  if (h.directoryOffset < 0 || static_cast<size_t>(h.directoryOffset) + 176 != file.size()) {
    return {"directory is not the last 176 bytes"};
  }
  std::vector<std::span<const uint8_t>> lump(11);
  int64_t expectOffset = 12;
  for (size_t i = 0; i < 11; ++i) {
    const DirEntry e = DecodeDirEntry(file.subspan(static_cast<size_t>(h.directoryOffset) + 16 * i, 16));
    if (i == 0) continue;
    std::string name(e.name.data(), 8);
    // Short names are padded with zero bytes. One of eight letters, such as LINEDEFS, has no zero,
    // so find gives npos and substr keeps the whole name.
    name = name.substr(0, name.find('\0'));
    if (name != kNames[i - 1]) fail(Format("entry %zu is named %s", i, name.c_str()));
    if (e.lumpOffset != expectOffset) fail(Format("lump %zu is not packed after the one before", i));
    if (e.lumpSize < 0 || static_cast<size_t>(e.lumpOffset) + static_cast<size_t>(e.lumpSize) > file.size()) {
      return {Format("lump %zu lies outside the file", i)};
    }
    // Continues from where the lump really lies and not from where it was expected, so one gap is
    // reported once and not again for each lump after it.
    expectOffset = int64_t{e.lumpOffset} + e.lumpSize;
    lump[i] = file.subspan(static_cast<size_t>(e.lumpOffset), static_cast<size_t>(e.lumpSize));
  }
  // Compressed nodes are checked as the extended nodes they hold.
  std::vector<uint8_t> inflated;
  if (lump[7].size() >= 4 && std::memcmp(lump[7].data(), "ZNOD", 4) == 0) {
    const std::optional<std::vector<uint8_t>> body = InflateZlib(lump[7].subspan(4));
    if (!body) return {"NODES (ZNOD) is not one whole zlib stream"};
    // The body gets the tag of uncompressed extended nodes in front, so the code below sees the
    // same bytes, at the same positions, in both cases.
    inflated = {'X', 'N', 'O', 'D'};
    inflated.insert(inflated.end(), body->begin(), body->end());
    // lump[7] is now a view into `inflated`, which is why the vector is declared outside this
    // block; resizing it later would leave the view dangling.
    lump[7] = inflated;
  }
  // Bytes per record by directory index, with slot 0 for the marker. The loop stops at SECTORS,
  // since REJECT and BLOCKMAP have checks of their own.
  const std::array<size_t, 11> record = {0, 10, 14, 30, 4, 12, 4, 28, 26, 1, 2};
  const bool extended = IsExtendedNodes(lump[7]);
  for (size_t i = 1; i <= 8; ++i) {
    if ((i == 7 || i == 6) && extended) continue;
    if (lump[i].size() % record[i] != 0) fail(Format("lump %s is not whole records", kNames[i - 1]));
  }
  if (!problems.empty()) return problems;
  const size_t linedefs = lump[2].size() / 14, sidedefs = lump[3].size() / 30, vertices = lump[4].size() / 4;
  const size_t segs = lump[5].size() / 12, subsectors = lump[6].size() / 4, nodes = lump[7].size() / 28;
  const size_t sectors = lump[8].size() / 26;
  // One bit for each ordered pair of sectors, rounded up to whole bytes: 5 sectors need 25 bits,
  // so 4 bytes.
  if (lump[9].size() != (sectors * sectors + 7) / 8) fail("REJECT has the wrong size");
  for (uint8_t b : lump[9]) {
    if (b != 0) {
      fail("REJECT is not all zero");
      break;
    }
  }
  // The sector a seg faces, or -1 when its sidedef is missing. The seg's linedef number must
  // already be known to be in range.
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
  if (extended) {
    // CheckExtendedNodes stops midway when `problems` holds anything, so it has to start with an
    // empty list.
    if (!problems.empty()) return problems;
    CheckExtendedNodes(lump, problems);
    CheckBlockmap(lump[10], linedefs, problems);
    return problems;
  }
  for (size_t s = 0; s < segs; ++s) {
    if (GetU16(lump[5], s * 12) >= vertices || GetU16(lump[5], s * 12 + 2) >= vertices) {
      fail(Format("seg %zu names a missing vertex", s));
    }
    // The order matters: sideSector indexes LINEDEFS with this number, so it may run only after
    // the range test.
    if (GetU16(lump[5], s * 12 + 6) >= linedefs) fail(Format("seg %zu names a missing linedef", s));
    else if (sideSector(s) < 0) fail(Format("seg %zu faces a missing sidedef", s));
  }
  if (!problems.empty()) return problems;
  size_t nextSeg = 0;
  for (size_t i = 0; i < subsectors; ++i) {
    const size_t count = GetU16(lump[6], i * 4), first = GetU16(lump[6], i * 4 + 2);
    // Each subsector must start where the last one ended. Counts of 3 and 4 must start at segs 0
    // and 3 and leave `nextSeg` at 7, and comparing that with `segs` after the loop shows that no
    // seg is left over.
    if (first != nextSeg || count == 0) fail(Format("subsector %zu does not follow on from the one before", i));
    if (first + count > segs) {
      fail(Format("subsector %zu runs past the last seg", i));
      // Leaving before the comparison below keeps sideSector from reading past the end of SEGS.
      break;
    }
    for (size_t s = first + 1; s < first + count; ++s) {
      if (sideSector(s) != sideSector(first)) fail(Format("subsector %zu faces more than one sector", i));
    }
    nextSeg = first + count;
  }
  if (nextSeg != segs) fail("segs are left outside every subsector");
  if (nodes == 0) fail("no nodes");
  CheckTreeShape(nodes, subsectors, [&](size_t n, int k) {
    // Classic nodes have 28 bytes and 16-bit children, again with the top bit for a subsector:
    // 0x8003 is subsector 3.
    const uint16_t c = GetU16(lump[7], n * 28 + 24 + 2 * static_cast<size_t>(k));
    return ChildRef{(c & 0x8000u) != 0, c & 0x7FFFu};
  }, problems);
  CheckBlockmap(lump[10], linedefs, problems);
  return problems;
}


// The map as point location sees it: lines with the sectors on their two
// sides, and the tree down to the sector each subsector faces.
struct LocatorMap {
  struct Line {
    int64_t ax, ay, bx, by;  // in 1/kScale units
    int32_t right, left;     // sectors, -1 for none
  };
  struct TreeNode {
    int64_t x, y, dx, dy;   // partition line in 16.16 (a fractional one stays exact)
    uint32_t child[2];      // right, left: kLeaf | subsector, or a node
  };
  // Map coordinates are whole units, so this scale lets a point fall between them while the sums
  // stay in integers.
  static constexpr int64_t kScale = 256;
  static constexpr uint32_t kLeaf = 0x80000000u;
  std::vector<Line> lines;
  std::vector<TreeNode> nodes;          // the root last
  std::vector<int32_t> subsectorSector;
  size_t sectors = 0;
};

// Gives the first entry of that name, or an empty span, which the decoders read as a table of no
// records. Offset and size are used as stored, so the directory must be sound.
std::span<const uint8_t> FindLump(std::span<const uint8_t> file, const char* name) {
  const WadHeader h = DecodeHeader(file);
  for (int32_t i = 0; i < h.lumpCount; ++i) {
    const DirEntry e = DecodeDirEntry(file.subspan(static_cast<size_t>(h.directoryOffset) + 16 * static_cast<size_t>(i), 16));
    if (std::strncmp(e.name.data(), name, 8) == 0) {
      return file.subspan(static_cast<size_t>(e.lumpOffset), static_cast<size_t>(e.lumpSize));
    }
  }
  return {};
}

// The linedefs with the sectors on their sides.
LocatorMap DecodeLines(std::span<const uint8_t> file) {
  LocatorMap m;
  const auto vertexes = FindLump(file, "VERTEXES"), linedefs = FindLump(file, "LINEDEFS");
  const auto sidedefs = FindLump(file, "SIDEDEFS");
  m.sectors = FindLump(file, "SECTORS").size() / 26;
  auto sectorOf = [&](uint16_t sidedef) -> int32_t {
    // A one-sided line stores 0xFFFF for its missing side; that lies past the end of a table with
    // fewer records and so becomes -1.
    return sidedef < sidedefs.size() / 30 ? GetU16(sidedefs, size_t{sidedef} * 30 + 28) : -1;
  };
  auto coord = [&](uint16_t v, size_t at) { return int64_t{GetS16(vertexes, size_t{v} * 4 + at)} * LocatorMap::kScale; };
  for (size_t l = 0; l < linedefs.size() / 14; ++l) {
    const uint16_t a = GetU16(linedefs, l * 14), b = GetU16(linedefs, l * 14 + 2);
    m.lines.push_back({coord(a, 0), coord(a, 2), coord(b, 0), coord(b, 2), sectorOf(GetU16(linedefs, l * 14 + 10)),
                       sectorOf(GetU16(linedefs, l * 14 + 12))});
  }
  return m;
}

// The classic lumps: SEGS, SSECTORS and NODES of 16-bit fields.
LocatorMap DecodeClassic(std::span<const uint8_t> file) {
  LocatorMap m = DecodeLines(file);
  const auto segs = FindLump(file, "SEGS");
  const auto ssectors = FindLump(file, "SSECTORS"), nodes = FindLump(file, "NODES");
  for (size_t i = 0; i < ssectors.size() / 4; ++i) {
    // The first seg is enough to tell the sector, because CheckDoomWad requires the segs of a
    // subsector to face the same one.
    const size_t seg = GetU16(ssectors, i * 4 + 2);
    const uint16_t linedef = GetU16(segs, seg * 12 + 6), side = GetU16(segs, seg * 12 + 8);
    m.subsectorSector.push_back(side == 0 ? m.lines[linedef].right : m.lines[linedef].left);
  }
  for (size_t n = 0; n < nodes.size() / 28; ++n) {
    LocatorMap::TreeNode t{};
    t.x = int64_t{GetS16(nodes, n * 28)} * 65536;
    t.y = int64_t{GetS16(nodes, n * 28 + 2)} * 65536;
    // The direction stays in whole units while the origin is in 16.16. LocateSubsector uses just
    // the sign of the result, which a positive common factor does not change.
    t.dx = GetS16(nodes, n * 28 + 4);
    t.dy = GetS16(nodes, n * 28 + 6);
    for (size_t c = 0; c < 2; ++c) {
      const uint16_t child = GetU16(nodes, n * 28 + 24 + 2 * c);
      // Moves the leaf mark from bit 15 to bit 31: 0x8003 becomes 0x80000003, and node numbers
      // pass unchanged.
      t.child[c] = (child & 0x8000) ? LocatorMap::kLeaf | (child & 0x7FFFu) : child;
    }
    m.nodes.push_back(t);
  }
  return m;
}

// Walks down from the last node, the root, to a leaf and returns its subsector number. The walk
// ends because children come before their parents in the table, as CheckTreeShape demands. A map
// without nodes answers subsector 0.
uint32_t LocateSubsector(const LocatorMap& m, int64_t qx, int64_t qy) {
  if (m.nodes.empty()) return 0;
  uint32_t at = static_cast<uint32_t>(m.nodes.size() - 1);
  for (;;) {
    const LocatorMap::TreeNode& n = m.nodes[at];
    // On the line counts as left, as in the engine; but a partition of no
    // length sends every point right, as the engine's side test does. The
    // point in 16.16 against a 16.16 line: products of up to 66 bits.
    constexpr int64_t kTo1616 = 65536 / LocatorMap::kScale;
    __extension__ typedef __int128 Wide;
    // The sign of a cross product picks the side. For a partition through the origin with dx 0 and
    // dy 1, a point one unit east gives 65536 * 1 - 0 > 0, so right; a point on the line gives 0,
    // so left.
    const bool right = (n.dx == 0 && n.dy == 0) || Wide{qx * kTo1616 - n.x} * n.dy - Wide{qy * kTo1616 - n.y} * n.dx > 0;
    const uint32_t child = n.child[right ? 0 : 1];
    if (child & LocatorMap::kLeaf) return child & ~LocatorMap::kLeaf;
    at = child;
  }
}

// Inside by the even-odd rule over the lines that have the sector on one side only.
bool InsideSector(const std::vector<const LocatorMap::Line*>& boundary, int64_t qx, int64_t qy) {
  bool inside = false;
  for (const LocatorMap::Line* l : boundary) {
    // A line counts when one end is above q and the other is level with it or below. Two lines
    // meeting at q's height are thus not miscounted, and a horizontal line, whose by - ay would be
    // 0, never reaches the next step.
    if ((l->ay > qy) == (l->by > qy)) continue;
    // The crossing of the ray eastwards from q: sign of t / (by - ay).
    const int64_t t = (qy - l->ay) * (l->bx - l->ax) - (qx - l->ax) * (l->by - l->ay);
    if ((t > 0) == (l->by > l->ay)) inside = !inside;
  }
  return inside;
}

double DistanceSq(const LocatorMap::Line& l, int64_t qx, int64_t qy) {
  const double dx = static_cast<double>(l.bx - l.ax), dy = static_cast<double>(l.by - l.ay);
  const double px = static_cast<double>(qx - l.ax), py = static_cast<double>(qy - l.ay);
  const double len = dx * dx + dy * dy;
  // Position of the nearest point along the line, held between its two ends; a line of no length
  // is measured from its single point.
  const double t = len == 0 ? 0 : std::clamp((px * dx + py * dy) / len, 0.0, 1.0);
  const double ex = px - t * dx, ey = py - t * dy;
  return ex * ex + ey * ey;
}

PointLocation Locate(const LocatorMap& m, size_t perSector, uint64_t seed);

}  // namespace

// Needs the 16-bit SEGS, SSECTORS and NODES, since DecodeClassic reads no extended nodes. What the
// Hexen conversion finds wrong is dropped here; reporting it is CheckBuiltWad's task.
PointLocation LocatePoints(const std::vector<uint8_t>& wad, size_t perSector, uint64_t seed) {
  std::vector<std::string> problems;
  const auto doom = HexenAsDoom(wad, problems);
  return Locate(DecodeClassic(doom ? *doom : wad), perSector, seed);
}

// Takes the lines from the WAD, read as Doom records, and the nodes from `tree` unchanged. The
// tree must therefore follow LocatorMap's conventions: partitions in 16.16, kLeaf set on subsector
// children and the root last.
PointLocation LocatePointsThrough(const std::vector<uint8_t>& wad, const LocatorTree& tree, size_t perSector,
                                  uint64_t seed) {
  LocatorMap m = DecodeLines(wad);
  for (const LocatorTree::Node& n : tree.nodes) {
    m.nodes.push_back(LocatorMap::TreeNode{n.x, n.y, n.dx, n.dy, {n.child[0], n.child[1]}});
  }
  m.subsectorSector = tree.subsectorSector;
  return Locate(m, perSector, seed);
}

namespace {

PointLocation Locate(const LocatorMap& m, size_t perSector, uint64_t seed) {
  PointLocation result;
  result.subsectors = m.subsectorSector.size();
  constexpr int64_t kScale = LocatorMap::kScale;
  // One generator serves all the sectors in turn, and its output is reduced with % and no library
  // distribution, so a seed gives the same points with any standard library.
  std::mt19937_64 random(seed);
  for (size_t sector = 0; sector < m.sectors; ++sector) {
    std::vector<const LocatorMap::Line*> boundary;
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (const LocatorMap::Line& l : m.lines) {
      const bool onRight = l.right == static_cast<int32_t>(sector), onLeft = l.left == static_cast<int32_t>(sector);
      // Skips lines that do not touch the sector and lines that have it on both sides; neither
      // kind separates inside from outside.
      if (onRight == onLeft) continue;
      boundary.push_back(&l);
      minX = std::min({minX, l.ax, l.bx});
      maxX = std::max({maxX, l.ax, l.bx});
      minY = std::min({minY, l.ay, l.by});
      maxY = std::max({maxY, l.ay, l.by});
    }
    // A box without width or height would make the % below divide by zero.
    if (boundary.empty() || maxX == minX || maxY == minY) continue;
    // Every line near the sector's box, whichever sectors it divides.
    std::vector<const LocatorMap::Line*> near;
    for (const LocatorMap::Line& l : m.lines) {
      // The boxes are compared with one map unit to spare, the same as the margin below, so a line
      // left out here could not have ruled out a point.
      if (std::max(l.ax, l.bx) + kScale >= minX && std::min(l.ax, l.bx) - kScale <= maxX &&
          std::max(l.ay, l.by) + kScale >= minY && std::min(l.ay, l.by) - kScale <= maxY) {
        near.push_back(&l);
      }
    }
    size_t found = 0;
    // Allows 64 draws per wanted point, so a sector that fills little of its box may yield fewer
    // than `perSector` points, or none.
    for (size_t attempt = 0; attempt < perSector * 64 && found < perSector; ++attempt) {
      const int64_t qx = minX + static_cast<int64_t>(random() % static_cast<uint64_t>(maxX - minX));
      const int64_t qy = minY + static_cast<int64_t>(random() % static_cast<uint64_t>(maxY - minY));
      if (!InsideSector(boundary, qx, qy)) continue;
      // One map unit squared, 256 * 256 = 65536, to match DistanceSq. Points nearer than that to a
      // line are not judged.
      const double margin = static_cast<double>(kScale) * kScale;
      if (std::any_of(near.begin(), near.end(), [&](const auto* l) { return DistanceSq(*l, qx, qy) < margin; })) {
        continue;
      }
      ++found;
      ++result.points;
      const uint32_t sub = LocateSubsector(m, qx, qy);
      // A subsector number past the table gives -1, which equals no sector and so counts as a
      // miss.
      const int32_t landed = sub < m.subsectorSector.size() ? m.subsectorSector[sub] : -1;
      if (landed != static_cast<int32_t>(sector)) {
        ++result.misses;
        // Gets one entry per miss, so a subsector can appear many times, while the example texts
        // stop at five.
        result.missedIn.push_back(sub);
        if (result.examples.size() < 5) {
          result.examples.push_back(Format("point (%.2f,%.2f) of sector %zu lands in subsector %u of sector %d",
                                           static_cast<double>(qx) / kScale, static_cast<double>(qy) / kScale,
                                           sector, sub, landed));
        }
      }
    }
  }
  return result;
}

}  // namespace

}  // namespace tarven::testing
