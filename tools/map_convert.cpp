/*
 * Rewrites the Doom-format maps of a WAD as Hexen-format or UDMF maps and carries the other lumps
 * over unchanged. ConvertWad drives it: it parses the file, locates the maps, and walks the
 * directory once, building a list of output lumps that is serialised at the end. For UDMF a map's
 * five input lumps become one text through DoomMapToTextmap; for Hexen THINGS and LINEDEFS are
 * re-encoded record by record and an empty script lump is added. Sidedefs and sectors keep their
 * order in both formats, so references to them need no translation, while UDMF vertices are
 * compacted and the linedef ends renumbered to match.
 */
#include "tools/map_convert.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/console.h"
#include "wad/map_directory.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"
#include "wad/wad_writer.h"

namespace tarven::convert {

namespace {

constexpr size_t kDoomThingBytes = 10;

// Reads up to 8 bytes, stopping at a NUL, and escapes quotes and backslashes because the result
// goes between quotes in the TEXTMAP: A"B becomes A\"B. The span must have at least 8 bytes, even
// for a short name.
std::string TextureName(std::span<const uint8_t> field) {
  std::string name;
  for (uint8_t c : field.first(8)) {
    if (c == 0) break;
    if (c == '"' || c == '\\') name.push_back('\\');
    name.push_back(static_cast<char>(c));
  }
  return name;
}

// Formats one short piece and appends it. Whatever exceeds 127 characters is cut by snprintf, so
// longer text has to be added in several calls; the longest texture line, with all 8 characters
// escaped, stays far below that.
void Append(std::string& out, const char* format, auto... args) {
  char line[128];
  std::snprintf(line, sizeof line, format, args...);
  out += line;
}

// Integral coordinates keep a decimal point, as editors write them, so
// that readers meet floats in the common case.
void AppendCoordinate(std::string& out, const char* key, double value) {
  // A value that survives the trip through int64_t has no fraction: 64 is written as 64.0, while
  // 64.25 goes on to the other branch and becomes 64.2500. The callers pass 16-bit coordinates
  // plus at most a half, well within the range of the cast.
  if (value == static_cast<double>(static_cast<int64_t>(value))) {
    Append(out, "%s = %lld.0;\n", key, static_cast<long long>(value));
  } else {
    Append(out, "%s = %.4f;\n", key, value);
  }
}

struct FlagKey {
  uint16_t bit;
  const char* key;
};
constexpr FlagKey kLineFlags[] = {{0x1, "blocking"},      {0x2, "blockmonsters"}, {0x4, "twosided"},
                                  {0x8, "dontpegtop"},    {0x10, "dontpegbottom"}, {0x20, "secret"},
                                  {0x40, "blocksound"},   {0x80, "dontdraw"},      {0x100, "mapped"}};
// One Doom bit can stand for two UDMF keys: bit 0x1 sets skill1 and skill2, and 0x4 sets skill4
// and skill5. Flags of 7 therefore write all five skill keys.
constexpr FlagKey kThingFlags[] = {{0x1, "skill1"}, {0x1, "skill2"}, {0x2, "skill3"}, {0x4, "skill4"},
                                   {0x4, "skill5"}, {0x8, "ambush"}};

// Marks the vertices that linedefs refer to, then writes the marked ones in their original order.
// An end beyond the vertex list marks nothing. The marking must stay the same as in VertexNumbers,
// or the linedefs would name other vertices than the ones written here.
void AppendVertices(std::string& out, const DoomMap& map, uint32_t fractionalEvery) {
  const size_t lineCount = map.linedefs.size() / kLineDefBytes;
  const size_t vertexCount = map.vertexes.size() / kVertexBytes;
  std::vector<uint8_t> used(vertexCount, 0);
  for (size_t i = 0; i < lineCount; ++i) {
    const LineDef l = DecodeLineDef(map.linedefs.subspan(i * kLineDefBytes));
    if (l.start < vertexCount) used[l.start] = 1;
    if (l.end < vertexCount) used[l.end] = 1;
  }
  uint32_t written = 0;
  for (size_t v = 0; v < vertexCount; ++v) {
    if (!used[v]) continue;
    const Vertex p = DecodeVertex(map.vertexes.subspan(v * kVertexBytes));
    // Counts written vertices, not input indices, so unused ones do not disturb the spacing: with
    // 3, the written vertices 0, 3, 6 and so on move. The test for 0 comes first because it guards
    // the remainder.
    const bool shifted = fractionalEvery != 0 && written % fractionalEvery == 0;
    out += "vertex\n{\n";
    AppendCoordinate(out, "x", p.x + (shifted ? 0.5 : 0.0));
    AppendCoordinate(out, "y", p.y + (shifted ? 0.25 : 0.0));
    out += "}\n\n";
    ++written;
  }
}

// Renumbers the linedefs' ends as AppendVertices numbered the vertices.
std::vector<uint16_t> VertexNumbers(const DoomMap& map) {
  const size_t lineCount = map.linedefs.size() / kLineDefBytes;
  const size_t vertexCount = map.vertexes.size() / kVertexBytes;
  std::vector<uint8_t> used(vertexCount, 0);
  for (size_t i = 0; i < lineCount; ++i) {
    const LineDef l = DecodeLineDef(map.linedefs.subspan(i * kLineDefBytes));
    if (l.start < vertexCount) used[l.start] = 1;
    if (l.end < vertexCount) used[l.end] = 1;
  }
  // Unused vertices keep the number 0, which no linedef looks up. With four vertices of which the
  // second is unused, the numbers are 0, 0, 1, 2.
  std::vector<uint16_t> number(vertexCount, 0);
  uint16_t next = 0;
  for (size_t v = 0; v < vertexCount; ++v) {
    if (used[v]) number[v] = next++;
  }
  return number;
}

}  // namespace

// Writes things, vertices, linedefs, sidedefs and sectors, each block in input order, since UDMF
// refers to blocks by their position among those of the same kind. The divisions by record size
// leave out an incomplete record at the end of a lump.
std::string DoomMapToTextmap(const DoomMap& map, uint32_t fractionalEvery) {
  std::string out = "namespace = \"doom\";\n\n";
  for (size_t i = 0; i < map.things.size() / kDoomThingBytes; ++i) {
    const auto t = map.things.subspan(i * kDoomThingBytes);
    out += "thing\n{\n";
    AppendCoordinate(out, "x", GetS16(t, 0));
    AppendCoordinate(out, "y", GetS16(t, 2));
    Append(out, "angle = %d;\ntype = %d;\n", GetS16(t, 4), GetU16(t, 6));
    const uint16_t flags = GetU16(t, 8);
    for (const FlagKey& f : kThingFlags) {
      if (flags & f.bit) Append(out, "%s = true;\n", f.key);
    }
    // Doom's flags say where a thing is absent: 0x10 not in single play,
    // 0x20 not in deathmatch, 0x40 not in cooperative play.
    if (!(flags & 0x10)) out += "single = true;\n";
    if (!(flags & 0x40)) out += "coop = true;\n";
    if (!(flags & 0x20)) out += "dm = true;\n";
    out += "}\n\n";
  }
  AppendVertices(out, map, fractionalEvery);
  const std::vector<uint16_t> number = VertexNumbers(map);
  for (size_t i = 0; i < map.linedefs.size() / kLineDefBytes; ++i) {
    const LineDef l = DecodeLineDef(map.linedefs.subspan(i * kLineDefBytes));
    out += "linedef\n{\n";
    // An end outside the vertex list has no new number and is written as it was read.
    Append(out, "v1 = %u;\nv2 = %u;\n", l.start < number.size() ? number[l.start] : l.start,
           l.end < number.size() ? number[l.end] : l.end);
    // A Doom linedef may lack a right side, which UDMF cannot say: it is
    // written without sidefront, and readers refuse it.
    if (l.right != kNoSidedef) Append(out, "sidefront = %u;\n", l.right);
    if (l.left != kNoSidedef) Append(out, "sideback = %u;\n", l.left);
    for (const FlagKey& f : kLineFlags) {
      if (l.flags & f.bit) Append(out, "%s = true;\n", f.key);
    }
    // Zero is the UDMF default for these fields, so they are left out when zero.
    if (l.special != 0) Append(out, "special = %u;\n", l.special);
    // Doom has a single tag for what UDMF splits in two: the line's own id and the first argument
    // of its special. Both receive it.
    if (l.tag != 0) Append(out, "id = %u;\narg0 = %u;\n", l.tag, l.tag);
    out += "}\n\n";
  }
  for (size_t i = 0; i < map.sidedefs.size() / kSideDefBytes; ++i) {
    const auto s = map.sidedefs.subspan(i * kSideDefBytes);
    out += "sidedef\n{\n";
    Append(out, "offsetx = %d;\noffsety = %d;\n", GetS16(s, 0), GetS16(s, 2));
    // The record stores the upper texture at byte 4, the lower at 12 and the middle at 20, so the
    // middle one comes last. The sector number at 28 completes the 30 bytes.
    Append(out, "texturetop = \"%s\";\n", TextureName(s.subspan(4)).c_str());
    Append(out, "texturebottom = \"%s\";\n", TextureName(s.subspan(12)).c_str());
    Append(out, "texturemiddle = \"%s\";\n", TextureName(s.subspan(20)).c_str());
    Append(out, "sector = %u;\n}\n\n", GetU16(s, 28));
  }
  // No sector is dropped, used or not, because the sidedefs written above refer to sectors by
  // their input index.
  for (size_t i = 0; i < map.sectors.size() / kSectorBytes; ++i) {
    const auto s = map.sectors.subspan(i * kSectorBytes);
    out += "sector\n{\n";
    Append(out, "heightfloor = %d;\nheightceiling = %d;\n", GetS16(s, 0), GetS16(s, 2));
    Append(out, "texturefloor = \"%s\";\n", TextureName(s.subspan(4)).c_str());
    Append(out, "textureceiling = \"%s\";\n", TextureName(s.subspan(12)).c_str());
    Append(out, "lightlevel = %d;\n", GetS16(s, 20));
    if (GetU16(s, 22) != 0) Append(out, "special = %u;\n", GetU16(s, 22));
    if (GetU16(s, 24) != 0) Append(out, "id = %u;\n", GetU16(s, 24));
    out += "}\n\n";
  }
  return out;
}

// Turns each 10-byte thing into a 20-byte one: seven 16-bit fields, then the special and its five
// arguments as single bytes. The fields are written in file order, so the sequence of the writer
// calls is the record layout.
std::vector<uint8_t> HexenThings(std::span<const uint8_t> doomThings) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (size_t i = 0; i < doomThings.size() / kDoomThingBytes; ++i) {
    const auto t = doomThings.subspan(i * kDoomThingBytes);
    const uint16_t flags = GetU16(t, 8);
    // Skills and ambush keep their bits; every class; single player
    // always, cooperative and deathmatch unless the thing is multiplayer-only
    // the Doom way round (bit 4).
    uint16_t hexenFlags = static_cast<uint16_t>((flags & 0xF) | 0xE0 | 0x100);
    if (!(flags & 0x10)) hexenFlags |= 0x600;
    w.U16(0);  // tid
    w.S16(GetS16(t, 0));
    w.S16(GetS16(t, 2));
    w.S16(0);  // height
    w.U16(GetU16(t, 4));
    w.U16(GetU16(t, 6));
    w.U16(hexenFlags);
    for (int k = 0; k < 6; ++k) w.U8(0);  // special and its arguments
  }
  return out;
}

// Produces one record per input linedef in the same order, so line numbers stay valid. An argument
// is a single byte, and a larger tag keeps its low 8 bits: 300 becomes 44.
std::vector<uint8_t> HexenLinedefs(std::span<const uint8_t> doomLinedefs) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (size_t i = 0; i < doomLinedefs.size() / kLineDefBytes; ++i) {
    const LineDef l = DecodeLineDef(doomLinedefs.subspan(i * kLineDefBytes));
    HexenLineDef h;
    h.start = l.start;
    h.end = l.end;
    h.flags = static_cast<uint16_t>(l.flags & 0x1FF);  // the bits both formats mean alike
    // Doom's specials have no Hexen numbers; the tag is kept in the first argument.
    h.args[0] = static_cast<uint8_t>(l.tag);
    h.right = l.right;
    h.left = l.left;
    EncodeHexenLineDef(w, h);
  }
  return out;
}

// 16 bytes in all: the identifier, the position of the directory, and the two counts, both zero,
// that make up the directory at byte 8.
std::vector<uint8_t> EmptyBehavior() {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The length is given because the literal has a fifth byte, its own terminating NUL, which does
  // not belong in the lump.
  w.Bytes(std::span<const char>("ACS\0", 4));
  w.U32(8);  // the directory follows the header
  w.U32(0);  // scripts
  w.U32(0);  // strings
  return out;
}

std::vector<uint8_t> ConvertWad(std::span<const uint8_t> wad, const ConvertOptions& options) {
  Console quiet(nullptr, false);
  WadInput input;
  try {
    input = ParsedWad(std::vector<uint8_t>(wad.begin(), wad.end()), quiet);
  } catch (const FatalError& e) {
    // Callers are promised std::runtime_error, so the parser's own error type is translated here
    // with its message.
    throw std::runtime_error(e.what());
  }
  const std::vector<MapInfo> maps = FindMaps(input.directory);
  auto lumpOf = [&](const MapInfo& m, const char* name) -> std::span<const uint8_t> {
    // `end` is exclusive, and the first entry with the name wins. A lump the map lacks gives an
    // empty span, which DoomMapToTextmap treats as no records of that kind.
    for (int32_t i = m.entries.first; i < m.entries.end; ++i) {
      if (LumpNameIs(input.directory[static_cast<size_t>(i)].name, name)) return LumpBytes(input, i);
    }
    return {};
  };
  // Makes a lump that owns its bytes. The name is copied without a terminator and may have at most
  // 8 characters; callers that pass "" fill in the name afterwards from the input entry.
  auto named = [](const char* name, std::vector<uint8_t> bytes) {
    OutputLump lump;
    std::memcpy(lump.name.data(), name, std::strlen(name));
    lump.bytes = std::move(bytes);
    return lump;
  };
  std::vector<OutputLump> out;
  // Index of the next map to convert, moving forward together with i, which relies on the maps
  // being in directory order. Maps in other formats are stepped over, so their entries are copied
  // like ordinary lumps.
  size_t next = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(input.directory.size());) {
    while (next < maps.size() && maps[next].format != MapFormat::kDoom) ++next;
    // A map begins at its marker or, when it has none, at its first lump.
    const bool mapStarts = next < maps.size() && (maps[next].entries.marker == i ||
                                                  (maps[next].entries.marker < 0 && maps[next].entries.first == i));
    if (!mapStarts) {
      out.push_back(named("", {}));
      // Copies the name as its raw 8 bytes, so anything after a NUL is preserved too.
      out.back().name = input.directory[static_cast<size_t>(i)].name;
      out.back().kept = LumpBytes(input, i);
      ++i;
      continue;
    }
    const MapInfo& m = maps[next++];
    // A map without a marker gets an empty MAP01, because the lumps that follow need one to be
    // found as a map.
    OutputLump marker = named(m.entries.marker < 0 ? "MAP01" : "", {});
    if (m.entries.marker >= 0) {
      marker.name = input.directory[static_cast<size_t>(m.entries.marker)].name;
      marker.kept = LumpBytes(input, m.entries.marker);
    }
    out.push_back(std::move(marker));
    if (options.target == Target::kUdmf) {
      const DoomMap map{lumpOf(m, "THINGS"), lumpOf(m, "LINEDEFS"), lumpOf(m, "SIDEDEFS"), lumpOf(m, "VERTEXES"),
                        lumpOf(m, "SECTORS")};
      const std::string text = DoomMapToTextmap(map, options.fractionalEvery);
      out.push_back(named("TEXTMAP", std::vector<uint8_t>(text.begin(), text.end())));
      out.push_back(named("ENDMAP", {}));
    } else {
      // Entries other than THINGS and LINEDEFS go through as views of the input, with their names
      // and order untouched.
      for (int32_t k = m.entries.first; k < m.entries.end; ++k) {
        const std::string name = EntryName(input.directory[static_cast<size_t>(k)]);
        const auto bytes = LumpBytes(input, k);
        if (name == "THINGS") {
          out.push_back(named("THINGS", HexenThings(bytes)));
        } else if (name == "LINEDEFS") {
          out.push_back(named("LINEDEFS", HexenLinedefs(bytes)));
        } else {
          out.push_back(named("", {}));
          out.back().name = input.directory[static_cast<size_t>(k)].name;
          out.back().kept = bytes;
        }
      }
      out.push_back(named("BEHAVIOR", EmptyBehavior()));
    }
    // Continues after the map's last entry, which also passes the marker and any lumps left out
    // for UDMF. The loop header has no increment, so each path through the body has to advance i
    // itself.
    i = m.entries.end;
  }
  // The kept lumps point into `input`, which ends here: serialise now.
  return SerializeWad(input.header, out);
}

}  // namespace tarven::convert
