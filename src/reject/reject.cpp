/*
 * Fills state.reject as the options choose: left alone, copied from the input map when its size
 * fits, or computed from sight cells. The computed path first gathers visible pairs as set bits,
 * makes them symmetric, then inverts the table, so a bit changes meaning midway from "can see" to
 * "cannot see". The tree must be finished before the cells are made from it.
 */
#include "reject/reject.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <string_view>

#include "common/console.h"
#include "common/worker_pool.h"
#include "reject/sight_cells.h"
#include "reject/sight_flow.h"
#include "wad/wad_reader.h"

namespace tarven {

namespace {

// The input map's REJECT: among the lumps that follow its THINGS, up to the
// first that is not a map lump.
std::optional<std::span<const uint8_t>> InputReject(const BuildState& state) {
  constexpr std::string_view kMapLumps[] = {"LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",     "SSECTORS",
                                            "NODES",    "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR"};
  const auto& directory = state.input.directory;
  // A negative end counts as 0 before the cast, which would otherwise wrap to a huge size and be
  // cut only to the directory's length.
  const size_t end = std::min(directory.size(), static_cast<size_t>(std::max(state.map.end, 0)));
  if (state.map.format == MapFormat::kUdmf) {
    // A UDMF map's lumps run from TEXTMAP to ENDMAP, in any order.
    for (size_t i = static_cast<size_t>(std::max(state.map.first, 0)); i < end; ++i) {
      const std::string name = EntryName(directory[i]);
      if (name == "ENDMAP") break;
      if (name == "REJECT") return LumpBytes(state.input, static_cast<int32_t>(i));
    }
    return std::nullopt;
  }
  if (state.thingsEntry < 0) return std::nullopt;
  for (size_t i = static_cast<size_t>(state.thingsEntry) + 1; i < end; ++i) {
    const std::string name = EntryName(directory[i]);
    if (name == "REJECT") return LumpBytes(state.input, static_cast<int32_t>(i));
    // Stopping at the first foreign name keeps the scan from reaching a REJECT that belongs to a
    // later map.
    if (std::find(std::begin(kMapLumps), std::end(kMapLumps), name) == std::end(kMapLumps)) break;
  }
  return std::nullopt;
}

void KeepReject(BuildState& state) {
  const uint64_t size = RejectSize(state.sectorCount);
  const std::optional<std::span<const uint8_t>> kept = InputReject(state);
  if (!kept) {
    state.console.Print("REJECT not kept: the map has none; it is written all zero\n");
    return;
  }
  if (kept->size() != size) {
    state.console.Printf("REJECT not kept: it holds %zu bytes, but %lu sectors need %llu; it is written all zero\n",
                         kept->size(), static_cast<unsigned long>(state.sectorCount),
                         static_cast<unsigned long long>(size));
    return;
  }
  state.reject.assign(kept->begin(), kept->end());
}

}  // namespace

// Rounds up to whole bytes: 3 sectors give 9 pairs, and (9 + 7) / 8 is 2 bytes.
uint64_t RejectSize(uint64_t sectors) { return (sectors * sectors + 7) / 8; }

std::vector<uint8_t> BuildSightReject(const BuildState& state, const SightWalkLimits& limits) {
  const uint32_t n = state.sectorCount;
  std::vector<uint8_t> table(RejectSize(n), 0);
  const SightCells cells = MakeSightCells(state);
  const unsigned threads = state.options.threads != 0 ? state.options.threads : UsableCpus();
  MarkVisiblePairs(cells, n, threads, table, limits);
  // Seeing goes both ways, and a sector always sees itself.
  auto bit = [&](uint64_t b) { return (table[b >> 3] >> (b & 7)) & 1; };
  auto set = [&](uint64_t b) { table[b >> 3] = static_cast<uint8_t>(table[b >> 3] | (1u << (b & 7))); };
  for (uint64_t a = 0; a < n; ++a) {
    set(a * n + a);
    // Each unordered pair is met once, so both its bits can be settled here without affecting a
    // later test.
    for (uint64_t b = a + 1; b < n; ++b) {
      if (bit(a * n + b) || bit(b * n + a)) {
        set(a * n + b);
        set(b * n + a);
      }
    }
  }
  // What was marked may see; REJECT marks the rest. The bits past the last
  // pair stay zero.
  for (uint8_t& byte : table) byte = static_cast<uint8_t>(~byte);
  const uint64_t pairs = uint64_t{n} * n;
  // With 3 sectors, 9 % 8 is 1 and the mask is 1, so the second byte keeps only bit 0. With none,
  // pairs is 0 and back() is not called on the empty table.
  if (pairs % 8 != 0) table.back() = static_cast<uint8_t>(table.back() & ((1u << (pairs % 8)) - 1));
  return table;
}

void BuildReject(BuildState& state) {
  switch (state.options.reject) {
    case RejectMode::kZero: return;
    case RejectMode::kKeep: KeepReject(state); return;
    case RejectMode::kBuild: {
      state.reject = BuildSightReject(state);
      uint64_t marked = 0;
      // Padding bits are already zero, so this counts real pairs only; they are ordered, so two
      // sectors hidden from each other add 2.
      for (uint8_t byte : state.reject) marked += static_cast<uint64_t>(std::popcount(byte));
      state.console.Printf("REJECT built from sight lines: %llu of %llu sector pairs cannot see each other\n",
                           static_cast<unsigned long long>(marked),
                           static_cast<unsigned long long>(uint64_t{state.sectorCount} * state.sectorCount));
      return;
    }
  }
}

}  // namespace tarven
