#include "wad/udmf_map_loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/console.h"
#include "udmf/parser.h"
#include "wad/wad_reader.h"

namespace tarven {

namespace {

// The largest numbers the map form's 16-bit references hold: a sidedef
// reference keeps 0xFFFF for "none".
constexpr size_t kMaxVertices = 0x10000;
constexpr size_t kMaxLinedefs = 0x10000;
constexpr size_t kMaxSidedefs = 0xFFFF;

struct Where {
  const std::string& map;
};

[[noreturn]] void Fail(const Where& w, uint32_t line, uint32_t column, const std::string& what) {
  ReportFatal("%s: TEXTMAP line %u, column %u: %s", w.map.c_str(), line, column, what.c_str());
}

const udmf::Field& Required(const Where& w, const udmf::Block& b, size_t number, const char* key) {
  const udmf::Field* f = b.Find(key);
  if (f == nullptr) Fail(w, b.line, b.column, Format("%s %zu has no %s", b.kind.c_str(), number, key));
  return *f;
}

int64_t IntegerOf(const Where& w, const udmf::Block& b, size_t number, const udmf::Field& f) {
  if (f.value.kind != udmf::Value::Kind::kInteger) {
    Fail(w, f.line, f.column, Format("%s %zu: %s must be an integer", b.kind.c_str(), number, f.key.c_str()));
  }
  return f.value.integer;
}

// A reference to record `value` of a table of `count`; -1 means none where allowed.
uint16_t Reference(const Where& w, const udmf::Block& b, size_t number, const udmf::Field& f, size_t count,
                   const char* table, bool noneAllowed) {
  const int64_t v = IntegerOf(w, b, number, f);
  if (noneAllowed && v == -1) return 0xFFFF;
  if (v < 0 || static_cast<uint64_t>(v) >= count) {
    Fail(w, f.line, f.column,
         Format("%s %zu: %s = %lld, but the map has %zu %s", b.kind.c_str(), number, f.key.c_str(),
                static_cast<long long>(v), count, table));
  }
  return static_cast<uint16_t>(v);
}

int16_t Coordinate(const Where& w, const udmf::Block& b, size_t number, const char* key) {
  const udmf::Field& f = Required(w, b, number, key);
  if (!f.value.IsNumber()) Fail(w, f.line, f.column, Format("vertex %zu: %s must be a number", number, key));
  const double v = f.value.real;
  if (v != std::floor(v) || v < -32768.0 || v > 32767.0) {
    Fail(w, f.line, f.column,
         Format("vertex %zu: %s = %.17g is fractional or past 16 bits, which TARVEN cannot build yet "
                "(it builds UDMF maps whose vertices are whole numbers from -32768 to 32767)",
                number, key, v));
  }
  return static_cast<int16_t>(v);
}

bool Flag(const udmf::Block& b, const char* key) {
  const udmf::Field* f = b.Find(key);
  return f != nullptr && f->value.kind == udmf::Value::Kind::kBoolean && f->value.boolean;
}

int16_t SmallInteger(const udmf::Block& b, const char* key) {
  const udmf::Field* f = b.Find(key);
  if (f == nullptr || !f->value.IsNumber()) return 0;
  return static_cast<int16_t>(std::clamp(f->value.real, -32768.0, 32767.0));
}

// A texture name as the 8-byte field of a sidedef record holds it.
void TextureField(const udmf::Block& b, const char* key, uint8_t* field) {
  std::memset(field, 0, 8);
  const udmf::Field* f = b.Find(key);
  const std::string name = f != nullptr && f->value.kind == udmf::Value::Kind::kString ? f->value.text : "-";
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), 8));
}

void PutS16(uint8_t* at, int16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

struct FlagBit {
  const char* key;
  uint16_t bit;
};
constexpr FlagBit kLineFlags[] = {{"blocking", 0x1},      {"blockmonsters", 0x2}, {"twosided", 0x4},
                                  {"dontpegtop", 0x8},    {"dontpegbottom", 0x10}, {"secret", 0x20},
                                  {"blocksound", 0x40},   {"dontdraw", 0x80},      {"mapped", 0x100}};

}  // namespace

void ReadTextmap(BuildState& state, std::string_view text, const std::string& mapName) {
  const Where w{mapName};
  udmf::Document doc;
  try {
    doc = udmf::Parse(text);
  } catch (const udmf::SyntaxError& e) {
    Fail(w, e.line(), e.column(), e.what());
  }
  // Records refer to later kinds as often as to earlier ones: count first.
  size_t vertexCount = 0, sidedefCount = 0, sectorCount = 0, thingCount = 0;
  for (const udmf::Block& b : doc.blocks) {
    if (b.kind == "vertex") ++vertexCount;
    if (b.kind == "sidedef") ++sidedefCount;
    if (b.kind == "sector") ++sectorCount;
    if (b.kind == "thing") ++thingCount;
  }
  state.vertices.clear();
  state.linedefs.clear();
  state.sidedefs.clear();
  state.things.clear();
  state.sectors.clear();
  state.vertices.reserve(vertexCount);
  state.sidedefs.reserve(sidedefCount);
  for (const udmf::Block& b : doc.blocks) {
    if (b.kind == "vertex") {
      const size_t n = state.vertices.size();
      if (n == kMaxVertices) Fail(w, b.line, b.column, Format("vertex %zu is past the 65536 vertices a map holds", n));
      state.vertices.push_back(Vertex{Coordinate(w, b, n, "x"), Coordinate(w, b, n, "y")});
    } else if (b.kind == "linedef") {
      const size_t n = state.linedefs.size();
      if (n == kMaxLinedefs) Fail(w, b.line, b.column, Format("linedef %zu is past the 65536 linedefs a map holds", n));
      LineDef l;
      l.start = Reference(w, b, n, Required(w, b, n, "v1"), vertexCount, "vertices", false);
      l.end = Reference(w, b, n, Required(w, b, n, "v2"), vertexCount, "vertices", false);
      l.right = Reference(w, b, n, Required(w, b, n, "sidefront"), sidedefCount, "sidedefs", false);
      if (const udmf::Field* back = b.Find("sideback")) {
        l.left = Reference(w, b, n, *back, sidedefCount, "sidedefs", true);
      }
      for (const FlagBit& f : kLineFlags) {
        if (Flag(b, f.key)) l.flags |= f.bit;
      }
      l.special = static_cast<uint16_t>(SmallInteger(b, "special"));
      l.tag = static_cast<uint16_t>(SmallInteger(b, "id"));
      state.linedefs.push_back(l);
    } else if (b.kind == "sidedef") {
      const size_t n = state.sidedefs.size();
      if (n == kMaxSidedefs) Fail(w, b.line, b.column, Format("sidedef %zu is past the 65535 sidedefs a map holds", n));
      SideDef s;
      s.sector = Reference(w, b, n, Required(w, b, n, "sector"), sectorCount, "sectors", false);
      PutS16(s.body.data(), SmallInteger(b, "offsetx"));
      PutS16(s.body.data() + 2, SmallInteger(b, "offsety"));
      TextureField(b, "texturetop", s.body.data() + 4);
      TextureField(b, "texturebottom", s.body.data() + 12);
      TextureField(b, "texturemiddle", s.body.data() + 20);
      state.sidedefs.push_back(s);
    }
  }
  state.mapVertexCount = static_cast<uint32_t>(state.vertices.size());
  state.sectorCount = static_cast<uint32_t>(sectorCount);
  state.thingCount = static_cast<uint32_t>(thingCount);
  if (thingCount == 0) ReportFatal("%s: Must have at least 1 thing", mapName.c_str());
  if (state.linedefs.empty()) ReportFatal("%s: Couldn't find any Linedefs", mapName.c_str());
  if (state.vertices.empty()) ReportFatal("%s: Couldn't find any Vertices", mapName.c_str());
  if (state.sidedefs.empty()) ReportFatal("%s: Couldn't find any Sidedefs", mapName.c_str());
  state.console.Printf("UDMF map: %zu vertices, %zu linedefs, %zu sidedefs, %zu sectors, %zu things\n",
                       state.vertices.size(), state.linedefs.size(), state.sidedefs.size(), sectorCount, thingCount);
}

void LoadUdmfMap(BuildState& state) {
  const int32_t entry = FindLump(state, "TEXTMAP");
  const auto bytes = LumpBytes(state.input, entry);
  const std::string name =
      state.map.marker >= 0 ? EntryName(state.input.directory[static_cast<size_t>(state.map.marker)]) : "MAP01";
  ReadTextmap(state, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
}

}  // namespace tarven
