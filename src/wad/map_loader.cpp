/*
 * Turns a map's lumps into the tables of BuildState, each reader taking its bytes through
 * FindMapLump and counting whole records by integer division. Linedefs have to be loaded before
 * vertexes and sidedefs, whose readers check the linedefs' references against their own record
 * counts. Reading the vertexes also rewrites the linedefs' ends to new numbers, so it may run only
 * once per load of the linedefs.
 */
#include "wad/map_loader.h"

#include "common/console.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"

namespace tarven {

std::span<const uint8_t> FindMapLump(BuildState& state, const char* name, const char* emptyMessage,
                                     int32_t* index) {
  const int32_t entry = FindLump(state, name);
  // Stored before the size check and kept as a directory index, so a caller can get back to the
  // entry later.
  if (index != nullptr) *index = entry;
  if (state.input.directory[static_cast<size_t>(entry)].lumpSize == 0) {
    if (emptyMessage != nullptr) ReportFatal("%s", emptyMessage);
    ReportFatal("out of memory (cannot allocate %u bytes)", 0u);
  }
  return LumpBytes(state.input, entry);
}

void ReadThingsLump(BuildState& state) {
  const auto bytes = FindMapLump(state, "THINGS", "Must have at least 1 thing", &state.thingsEntry);
  // A trailing partial record is left out of the count, yet its bytes stay in `things`, which
  // takes the lump whole.
  state.thingCount = static_cast<uint32_t>(bytes.size() / kThingBytes);
  state.things.assign(bytes.begin(), bytes.end());
}

void ReadLinedefsLump(BuildState& state) {
  const auto bytes = FindMapLump(state, "LINEDEFS", "Couldn't find any Linedefs");
  const size_t count = bytes.size() / kLineDefBytes;
  state.linedefs.clear();
  state.linedefs.reserve(count);
  for (size_t i = 0; i < count; ++i) state.linedefs.push_back(DecodeLineDef(bytes.subspan(i * kLineDefBytes)));
}

// Drops the vertices no linedef uses, keeping the order of the rest. With four raw vertices and
// one linedef from 1 to 3, the linedef becomes 0 to 1 and the result is 2. Both ends index `used`
// unchecked, so they must be below raw.size().
uint32_t CompactVertices(std::span<const Vertex> raw, std::vector<LineDef>& linedefs, std::vector<Vertex>& out) {
  std::vector<uint8_t> used(raw.size(), 0);
  for (const LineDef& l : linedefs) {
    used[l.start] = 1;
    used[l.end] = 1;
  }
  // A vertex's new number is the count of used vertices below it.
  std::vector<uint16_t> renumber(raw.size(), 0);
  out.clear();
  for (size_t v = 0; v < raw.size(); ++v) {
    if (!used[v]) continue;
    // Fits 16 bits: a used vertex was named by a 16-bit linedef end, and its new number is never
    // above its old one.
    renumber[v] = static_cast<uint16_t>(out.size());
    out.push_back(raw[v]);
  }
  for (LineDef& l : linedefs) {
    l.start = renumber[l.start];
    l.end = renumber[l.end];
  }
  return static_cast<uint32_t>(out.size());
}

void ReadVertexesLump(BuildState& state) {
  const auto bytes = FindMapLump(state, "VERTEXES", "Couldn't find any Vertices");
  const size_t lumpCount = bytes.size() / kVertexBytes;
  // Reached by a lump that has bytes but fewer than one record.
  if (lumpCount == 0) ReportFatal("out of memory (cannot allocate %u bytes)", 0u);
  // Has to come before CompactVertices, which indexes by these numbers.
  for (size_t i = 0; i < state.linedefs.size(); ++i) {
    for (uint16_t v : {state.linedefs[i].start, state.linedefs[i].end}) {
      if (v >= lumpCount) {
        ReportFatal("linedef %zu refers to vertex %u, but VERTEXES holds only %zu vertices", i, v, lumpCount);
      }
    }
  }
  std::vector<Vertex> raw;
  raw.reserve(lumpCount);
  for (size_t i = 0; i < lumpCount; ++i) raw.push_back(DecodeVertex(bytes.subspan(i * kVertexBytes)));
  const uint32_t kept = CompactVertices(raw, state.linedefs, state.vertices);
  // Marks where the map's own vertices end; EncodeGlNodes writes those from this index on as
  // additions.
  state.mapVertexCount = kept;
  state.console.Printf("Loaded %lu vertices, but %lu were unused.\n", static_cast<unsigned long>(lumpCount),
                       static_cast<unsigned long>(lumpCount - kept));
}

void ReadSidedefsLump(BuildState& state) {
  const auto bytes = FindMapLump(state, "SIDEDEFS", "Couldn't find any Sidedefs");
  const size_t count = bytes.size() / kSideDefBytes;
  for (size_t i = 0; i < state.linedefs.size(); ++i) {
    for (uint16_t s : {state.linedefs[i].right, state.linedefs[i].left}) {
      // kNoSidedef stands for an absent side, so it passes whatever the count.
      if (s != kNoSidedef && s >= count) {
        ReportFatal("linedef %zu refers to sidedef %u, but SIDEDEFS holds only %zu sidedefs", i, s, count);
      }
    }
  }
  state.sidedefs.clear();
  state.sidedefs.reserve(count);
  for (size_t i = 0; i < count; ++i) state.sidedefs.push_back(DecodeSideDef(bytes.subspan(i * kSideDefBytes)));
}

void ReadSectorsLump(BuildState& state) {
  const auto bytes = FindMapLump(state, "SECTORS", nullptr);
  state.sectorCount = static_cast<uint32_t>(bytes.size() / kSectorBytes);
  // Cut to whole records, unlike `things`.
  state.sectors.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(state.sectorCount * kSectorBytes));
}

}  // namespace tarven
