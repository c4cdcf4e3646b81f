#include "wad/wad_writer.h"

#include <array>
#include <cstring>

#include "blockmap/reject.h"
#include "common/console.h"
#include "wad/output_file.h"
#include "wad/records.h"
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

}  // namespace

std::vector<DirEntry> OutputDirectoryTemplate(const BuildState& state) {
  const auto& in = state.directory;
  if (HasStandardLayout(in)) return std::vector<DirEntry>(in.begin(), in.begin() + 11);
  // Any other layout: the map's own marker, then the standard names.
  std::vector<DirEntry> out(11);
  out[0] = in[static_cast<size_t>(state.thingsEntry > 0 ? state.thingsEntry - 1 : 0)];
  for (size_t k = 0; k < kStandardNames.size(); ++k) {
    out[k + 1].name.fill('\0');
    std::memcpy(out[k + 1].name.data(), kStandardNames[k], std::strlen(kStandardNames[k]));
  }
  return out;
}

std::vector<uint8_t> SerializeOutputWad(const BuildState& state) {
  std::vector<DirEntry> dir = OutputDirectoryTemplate(state);

  uint64_t running = kHeaderBytes;
  auto place = [&](size_t entry, uint64_t size) {
    if (running + size > INT32_MAX) ReportFatal("output PWAD would exceed the 2 GB a WAD's offsets can address");
    dir[entry].lumpOffset = static_cast<int32_t>(running);
    dir[entry].lumpSize = static_cast<int32_t>(size);
    running += size;
  };
  place(1, uint64_t{state.thingCount} * kThingBytes);
  place(2, state.linedefs.size() * kLineDefBytes);
  place(3, state.sidedefs.size() * kSideDefBytes);
  place(4, state.vertices.size() * kVertexBytes);
  place(5, state.segsOut.size() * kSegBytes);
  place(6, state.subsectors.size() * kSubSectorBytes);
  place(7, state.nodesOut.size() * kNodeBytes);
  place(8, uint64_t{state.sectorCount} * kSectorBytes);
  const uint64_t reject = RejectSize(state.sectorCount);
  place(9, reject);
  place(10, 8 + 2 * (uint64_t{state.blockOffsets.size()} + state.blockLists.size()));

  std::vector<uint8_t> bytes;
  bytes.reserve(running + 11 * kDirEntryBytes);
  ByteWriter w(bytes);
  WadHeader header = state.header;
  header.lumpCount = 11;
  header.directoryOffset = static_cast<int32_t>(running);
  EncodeHeader(w, header);
  w.Bytes(std::span<const uint8_t>(state.things).first(uint64_t{state.thingCount} * kThingBytes));
  for (const LineDef& l : state.linedefs) EncodeLineDef(w, l);
  for (const SideDef& s : state.sidedefs) EncodeSideDef(w, s);
  for (const Vertex& v : state.vertices) EncodeVertex(w, v);
  for (const Seg& s : state.segsOut) EncodeSeg(w, s);
  for (const SubSector& s : state.subsectors) EncodeSubSector(w, s);
  for (const NodeRecord& n : state.nodesOut) EncodeNode(w, n);
  w.Bytes(std::span<const uint8_t>(state.sectors));
  bytes.resize(bytes.size() + reject, 0);
  const BlockmapHeader& b = state.blockmapHeader;
  for (int16_t v : {b.xOrigin, b.yOrigin, b.columns, b.rows}) w.S16(v);
  for (uint16_t v : state.blockOffsets) w.U16(v);
  for (uint16_t v : state.blockLists) w.U16(v);
  for (const DirEntry& e : dir) EncodeDirEntry(w, e);
  return bytes;
}

void WriteOutputWad(const BuildState& state) { CommitFile(state.outputName, SerializeOutputWad(state)); }

}  // namespace tarven
