#include "wad/wad_writer.h"

#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "reject/reject.h"
#include "common/console.h"
#include "common/work_beside.h"
#include "common/worker_pool.h"
#include "wad/compressed_lump.h"
#include "wad/gl_node_lumps.h"
#include "wad/node_lumps.h"
#include "wad/output_file.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"

namespace tarven {

namespace {

constexpr std::array<const char*, 10> kStandardNames = {"THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                                        "SSECTORS", "NODES",    "SECTORS",  "REJECT",   "BLOCKMAP"};

bool HasStandardLayout(const std::vector<DirEntry>& directory) {
  if (directory.size() < 11) return false;
  for (size_t k = 0; k < kStandardNames.size(); ++k) {
    if (!LumpNameIs(directory[k + 1].name, kStandardNames[k])) return false;
  }
  return true;
}

DirEntry Map01Marker() {
  DirEntry e;
  std::memcpy(e.name.data(), "MAP01", 5);
  return e;
}

const DirEntry kMap01Marker = Map01Marker();

// The input's entry that marks the map: the classic build takes the entry
// before THINGS. None when THINGS is entry 0.
std::optional<DirEntry> MarkerEntry(const BuildState& state) {
  const auto& in = state.input.directory;
  const int32_t marker = state.map.named ? state.map.marker : state.thingsEntry - 1;
  if (marker >= 0) return in[static_cast<size_t>(marker)];
  return std::nullopt;
}

}  // namespace

std::vector<DirEntry> OutputDirectoryTemplate(const BuildState& state) {
  const auto& in = state.input.directory;
  if (!state.map.named && HasStandardLayout(in)) return std::vector<DirEntry>(in.begin(), in.begin() + 11);
  // Any other layout: the map's own marker, then the standard names.
  std::vector<DirEntry> out(11);
  out[0] = MarkerEntry(state).value_or(kMap01Marker);
  for (size_t k = 0; k < kStandardNames.size(); ++k) {
    out[k + 1].name.fill('\0');
    std::memcpy(out[k + 1].name.data(), kStandardNames[k], std::strlen(kStandardNames[k]));
  }
  return out;
}

namespace {

// Writes THINGS, LINEDEFS, SIDEDEFS and VERTEXES, and the classic SEGS,
// SSECTORS and NODES where the tree fits them.
void WriteMapRecords(const BuildState& state, std::vector<OutputLump>& lumps, bool extended) {
  // Each lump's bytes reserved whole first, so that appending its records never reallocates.
  auto writer = [&](size_t entry, size_t records, size_t recordBytes) {
    lumps[entry].bytes.reserve(records * recordBytes);
    return ByteWriter(lumps[entry].bytes);
  };
  const bool hexen = state.map.format == MapFormat::kHexen;
  const size_t thingBytes = hexen ? kHexenThingBytes : kThingBytes;
  lumps[1].bytes.assign(state.things.begin(), state.things.begin() + uint64_t{state.thingCount} * thingBytes);
  if (hexen) {
    // As read, but for the ends the vertex compaction renumbered.
    ByteWriter w = writer(2, state.hexenLinedefs.size(), kHexenLineDefBytes);
    for (size_t i = 0; i < state.hexenLinedefs.size(); ++i) {
      HexenLineDef h = state.hexenLinedefs[i];
      h.start = state.linedefs[i].start;
      h.end = state.linedefs[i].end;
      EncodeHexenLineDef(w, h);
    }
  } else {
    ByteWriter w = writer(2, state.linedefs.size(), kLineDefBytes);
    for (const LineDef& l : state.linedefs) EncodeLineDef(w, l);
  }
  {
    ByteWriter w = writer(3, state.sidedefs.size(), kSideDefBytes);
    for (const SideDef& s : state.sidedefs) EncodeSideDef(w, s);
  }
  {
    const uint32_t count = VertexesLumpCount(state);
    ByteWriter w = writer(4, count, kVertexBytes);
    for (uint32_t v = 0; v < count; ++v) EncodeVertex(w, state.vertices[v]);
  }
  if (extended) return;
  {
    ByteWriter w = writer(5, state.segsOut.size(), kSegBytes);
    for (const Seg& s : state.segsOut) EncodeSeg(w, s);
  }
  {
    ByteWriter w = writer(6, state.subsectors.size(), kSubSectorBytes);
    for (const SubSector& s : state.subsectors) EncodeSubSector(w, s);
  }
  ByteWriter w = writer(7, state.nodesOut.size(), kNodeBytes);
  for (const NodeRecord& n : state.nodesOut) EncodeNode(w, n);
}

// Writes SECTORS, REJECT and BLOCKMAP.
void WriteSectorLumps(const BuildState& state, std::vector<OutputLump>& lumps) {
  lumps[8].bytes = state.sectors;
  if (state.reject.empty()) {
    lumps[9].bytes.assign(RejectSize(state.sectorCount), 0);
  } else {
    lumps[9].bytes = state.reject;
  }
  if (state.blockmapLayout != BlockmapLayout::kEmpty) {
    std::vector<uint8_t>& bytes = lumps[10].bytes;
    bytes.reserve(2 * (4 + state.blockOffsets.size() + state.blockLists.size()));
    ByteWriter w(bytes);
    const BlockmapHeader& b = state.blockmapHeader;
    for (int16_t v : {b.xOrigin, b.yOrigin, b.columns, b.rows}) w.S16(v);
    for (uint16_t v : state.blockOffsets) w.U16(v);
    for (uint16_t v : state.blockLists) w.U16(v);
  }
}

}  // namespace

std::vector<OutputLump> MapLumps(const BuildState& state) {
  const std::vector<DirEntry> names = OutputDirectoryTemplate(state);
  std::vector<OutputLump> lumps(11);
  for (size_t k = 0; k < lumps.size(); ++k) lumps[k].name = names[k].name;
  // The marker's entry is the input's, offset and size included. A map
  // without one gets an empty MAP01, the marker an engine looks it up by.
  if (MarkerEntry(state)) lumps[0].keptEntry = names[0];
  const bool extended = UsesExtendedNodes(state);
  const auto records = [&] { WriteMapRecords(state, lumps, extended); };
  const auto sectors = [&] { WriteSectorLumps(state, lumps); };
  if (!extended) {
    records();
    sectors();
  } else {
    // SEGS and SSECTORS stay empty: the extended NODES lump holds them, and
    // GL nodes of the same tree go to SSECTORS, where GL engines look for
    // them. The node lumps are the largest and need nothing from the others:
    // on more than one thread, each is made (and compressed) on its own.
    const auto nodes = [&] {
      lumps[7].bytes = EncodeExtendedNodes(state);
      if (state.options.compress) lumps[7].bytes = CompressLump(lumps[7].bytes, {'Z', 'N', 'O', 'D'});
    };
    const auto glNodes = [&] {
      if (!state.gl.built) return;
      lumps[6].bytes = EncodeGlNodes(state);
      if (state.options.compress) lumps[6].bytes = CompressLump(lumps[6].bytes, {'Z', 'G', 'L', 'N'});
    };
    const std::function<void()> pieces[] = {records, nodes, glNodes, sectors};
    RunPieces(pieces, state.options.threads != 0 ? state.options.threads : WorkerPool::Shared().threads());
  }
  // A Hexen map's scripts follow its lumps, under their own names.
  for (const int32_t entry : {state.behaviorEntry, state.scriptsEntry}) {
    if (entry < 0) continue;
    OutputLump lump;
    lump.name = state.input.directory[static_cast<size_t>(entry)].name;
    lump.kept = LumpBytes(state.input, entry);
    lumps.push_back(std::move(lump));
  }
  return lumps;
}

WadFrame FrameWad(const WadHeader& identity, std::span<const OutputLump> lumps) {
  uint64_t total = kHeaderBytes;
  for (const OutputLump& l : lumps) total += l.data().size();
  if (total + lumps.size() * kDirEntryBytes > INT32_MAX) {
    ReportFatal("output PWAD would exceed the 2 GB a WAD's offsets can address");
  }
  WadFrame frame;
  ByteWriter head(frame.header);
  WadHeader header = identity;
  header.lumpCount = static_cast<int32_t>(lumps.size());
  header.directoryOffset = static_cast<int32_t>(total);
  EncodeHeader(head, header);
  ByteWriter w(frame.directory);
  uint64_t offset = kHeaderBytes;
  for (const OutputLump& l : lumps) {
    DirEntry e;
    e.lumpOffset = static_cast<int32_t>(offset);
    e.lumpSize = static_cast<int32_t>(l.data().size());
    e.name = l.name;
    EncodeDirEntry(w, l.keptEntry ? *l.keptEntry : e);
    offset += l.data().size();
  }
  return frame;
}

std::vector<uint8_t> SerializeWad(const WadHeader& identity, std::span<const OutputLump> lumps) {
  const WadFrame frame = FrameWad(identity, lumps);
  std::vector<uint8_t> bytes = frame.header;
  for (const OutputLump& l : lumps) bytes.insert(bytes.end(), l.data().begin(), l.data().end());
  bytes.insert(bytes.end(), frame.directory.begin(), frame.directory.end());
  return bytes;
}

void CommitWad(const std::string& path, const WadHeader& identity, std::span<const OutputLump> lumps) {
  const WadFrame frame = FrameWad(identity, lumps);
  std::vector<std::span<const uint8_t>> runs{frame.header};
  for (const OutputLump& l : lumps) {
    if (!l.data().empty()) runs.push_back(l.data());
  }
  runs.push_back(frame.directory);
  CommitFile(path, runs);
}

std::vector<uint8_t> SerializeOutputWad(const BuildState& state) {
  return SerializeWad(state.input.header, MapLumps(state));
}

void WriteOutputWad(const BuildState& state) {
  CommitWad(state.outputName, state.input.header, MapLumps(state));
}

}  // namespace tarven
