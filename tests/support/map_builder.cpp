/*
 * Turns small maps described in code into WAD bytes, and runs WADs held in memory through the
 * parser and the builder. A MapSpec gathers the geometry: AddVertex and AddSidedef hand back the
 * index that AddLine stores. StandardLumps then encodes the arrays through the record codec and
 * sets them in map order, and MakeWad lays them out between a header and a directory.
 */
#include "support/map_builder.h"

#include <cstring>

#include "driver/run.h"
#include "nodes/tree.h"
#include "wad/map_directory.h"
#include "wad/udmf_map_loader.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"

namespace tarven::testing {

uint16_t MapSpec::AddVertex(int16_t x, int16_t y) {
  vertices.push_back(Vertex{x, y});
  return static_cast<uint16_t>(vertices.size() - 1);
}

uint16_t MapSpec::AddSidedef(uint16_t sector) {
  sidedefSectors.push_back(sector);
  // The sector count follows the highest number used, so a sidedef of sector 1 raises it from 1 to
  // 2 and SectorsLump writes a record for it.
  if (sector >= sectors) sectors = sector + 1u;
  return static_cast<uint16_t>(sidedefSectors.size() - 1);
}

void MapSpec::AddLine(uint16_t from, uint16_t to, uint16_t right, uint16_t left) {
  linedefs.push_back(LineDef{from, to, 0, 0, 0, right, left});
}

void MapSpec::AddLoop(const std::vector<Vertex>& points, uint16_t sector) {
  // Taken before the points go in, so that a loop can follow others in the same map: its indices
  // start where theirs end.
  const auto first = static_cast<uint16_t>(vertices.size());
  for (const Vertex& p : points) AddVertex(p.x, p.y);
  for (size_t i = 0; i < points.size(); ++i) {
    const auto a = static_cast<uint16_t>(first + i);
    // The remainder closes the loop: with four points, i = 3 joins first + 3 back to first + 0.
    const auto b = static_cast<uint16_t>(first + (i + 1) % points.size());
    AddLine(a, b, AddSidedef(sector));
  }
}

MapSpec RoomWithPillar(int16_t size) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, size}, {size, size}, {size, 0}}, 0);
  const auto a = static_cast<int16_t>(size / 3);
  // The product is an int, so it does not overflow 16 bits before the division: a size of 512
  // gives corners at 170 and 341.
  const auto b = static_cast<int16_t>(2 * size / 3);
  // Wound the other way from the outer loop, so that the right sides face outward, into the room,
  // and the pillar's inside stays void.
  map.AddLoop({{a, a}, {b, a}, {b, b}, {a, b}}, 0);
  return map;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) { return std::vector<uint8_t>(values.begin(), values.end()); }

std::vector<uint8_t> TwoMapWad() {
  std::vector<Lump> lumps = StandardLumps(TwoRoomsMap(), "MAP01");
  MapSpec second;
  second.AddLoop({{0, 0}, {0, 512}, {512, 512}, {512, 0}}, 0);
  second.AddLoop({{200, 200}, {300, 200}, {300, 300}, {200, 300}}, 0);
  const std::vector<Lump> more = StandardLumps(second, "MAP02");
  lumps.insert(lumps.end(), more.begin(), more.end());
  return MakeWad(lumps);
}

MapSpec TwoRoomsMap() {
  MapSpec m;
  const uint16_t a = m.AddVertex(0, 0), b = m.AddVertex(0, 128), c = m.AddVertex(128, 128), d = m.AddVertex(128, 0);
  const uint16_t e = m.AddVertex(256, 128), f = m.AddVertex(256, 0);
  m.AddLine(a, b, m.AddSidedef(0));
  m.AddLine(b, c, m.AddSidedef(0));
  // Runs south from (128,128) to (128,0), so its right side faces west into sector 0 and its left
  // side faces sector 1.
  m.AddLine(c, d, m.AddSidedef(0), m.AddSidedef(1));
  m.AddLine(d, a, m.AddSidedef(0));
  m.AddLine(c, e, m.AddSidedef(1));
  m.AddLine(e, f, m.AddSidedef(1));
  m.AddLine(f, d, m.AddSidedef(1));
  return m;
}

std::vector<uint8_t> ThingsLump(uint32_t count) { return std::vector<uint8_t>(count * kThingBytes, 0); }

std::vector<uint8_t> LinedefsLump(const std::vector<LineDef>& linedefs) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (const LineDef& l : linedefs) EncodeLineDef(w, l);
  return out;
}

std::vector<uint8_t> SidedefsLump(const std::vector<uint16_t>& sectors) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (uint16_t s : sectors) {
    SideDef side;
    // Offset 4, past the two 16-bit texture offsets, is where the upper texture's name starts; "-"
    // means no texture there. Only the one character is copied, without its terminator.
    std::memcpy(side.body.data() + 4, "-", 1);
    side.sector = s;
    EncodeSideDef(w, side);
  }
  return out;
}

std::vector<uint8_t> VertexesLump(const std::vector<Vertex>& vertices) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (const Vertex& v : vertices) EncodeVertex(w, v);
  return out;
}

std::vector<uint8_t> SectorsLump(uint32_t count) { return std::vector<uint8_t>(count * kSectorBytes, 0); }

std::vector<uint8_t> MakeWad(const std::vector<Lump>& lumps, const char* identification) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  WadHeader header;
  // Copies exactly four bytes, so the identification must have at least four characters.
  std::memcpy(header.identification.data(), identification, 4);
  header.lumpCount = static_cast<int32_t>(lumps.size());
  EncodeHeader(w, header);
  std::vector<DirEntry> dir;
  for (const Lump& l : lumps) {
    DirEntry e;
    // Has to be read before the lump's bytes are appended, since the size of the output so far is
    // the lump's offset. An empty lump shares its offset with the next one.
    e.lumpOffset = static_cast<int32_t>(out.size());
    e.lumpSize = static_cast<int32_t>(l.data.size());
    // Names are padded with NULs to eight bytes; one of eight letters, such as BLOCKMAP, fills the
    // field and has no terminator.
    e.name.fill('\0');
    std::memcpy(e.name.data(), l.name.data(), std::min<size_t>(8, l.name.size()));
    dir.push_back(e);
    w.Bytes(std::span<const uint8_t>(l.data));
  }
  const auto dirOffset = static_cast<uint32_t>(out.size());
  for (const DirEntry& e : dir) EncodeDirEntry(w, e);
  // The header went out before the directory's place was known, so bytes 8 to 11 are filled in
  // here, low byte first: 0x0123 becomes 23 01 00 00.
  for (int b = 0; b < 4; ++b) out[8 + b] = static_cast<uint8_t>(dirOffset >> (8 * b));
  return out;
}

std::vector<Lump> StandardLumps(const MapSpec& map, const std::string& marker) {
  return {{marker, {}},
          {"THINGS", ThingsLump(map.things)},
          {"LINEDEFS", LinedefsLump(map.linedefs)},
          {"SIDEDEFS", SidedefsLump(map.sidedefSectors)},
          {"VERTEXES", VertexesLump(map.vertices)},
          {"SEGS", {}},
          {"SSECTORS", {}},
          {"NODES", {}},
          {"SECTORS", SectorsLump(map.sectors)},
          {"REJECT", {}},
          {"BLOCKMAP", {}}};
}

std::vector<uint8_t> MakeMapWad(const MapSpec& map) { return MakeWad(StandardLumps(map)); }

std::vector<uint8_t> ParseAndBuild(WadInput& input, BuildState& state) {
  ParseWad(input, state.console);
  return BuildMap(state);
}

std::vector<uint8_t> ParseAndBuildFirstMap(WadInput& input, BuildState& state) {
  ParseWad(input, state.console);
  const std::vector<MapInfo> maps = FindMaps(input.directory);
  const MapInfo* first = FirstMap(maps, input.directory);
  // A UDMF map's entries go straight into the state. Other formats, and a WAD where no map is
  // found, go through ChooseMap.
  if (first != nullptr && first->format == MapFormat::kUdmf) {
    state.map = first->entries;
    return BuildMap(state);
  }
  state.map = ChooseMap(input, "");
  return BuildMap(state);
}

}  // namespace tarven::testing
