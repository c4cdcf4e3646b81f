#include "wad/udmf_map_loader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/console.h"
#include "common/worker_pool.h"
#include "udmf/parser.h"
#include "wad/udmf_fixed.h"
#include "wad/wad_reader.h"

namespace tarven {

namespace {

// The largest numbers the map form's 16-bit references hold: a sidedef
// reference keeps 0xFFFF for "none".
constexpr size_t kMaxVertices = 0x10000;
constexpr size_t kMaxLinedefs = 0x10000;
constexpr size_t kMaxSidedefs = 0xFFFF;

[[noreturn]] void Fail(const std::string& map, uint32_t line, uint32_t column, const std::string& what) {
  ReportFatal("%s: TEXTMAP line %u, column %u: %s", map.c_str(), line, column, what.c_str());
}

void PutS16(uint8_t* at, int16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// The bit of the linedef flag `key` names, 0 for another key. By length
// first: a key is compared with the few of its length.
uint16_t LineFlag(std::string_view key) {
  switch (key.size()) {
    case 6:
      return udmf::Spells(key, "secret") ? 0x20 : udmf::Spells(key, "mapped") ? 0x100 : 0;
    case 8:
      return udmf::Spells(key, "blocking") ? 0x1 : udmf::Spells(key, "twosided") ? 0x4 : udmf::Spells(key, "dontdraw") ? 0x80 : 0;
    case 10:
      return udmf::Spells(key, "dontpegtop") ? 0x8 : udmf::Spells(key, "blocksound") ? 0x40 : 0;
    case 13:
      return udmf::Spells(key, "blockmonsters") ? 0x2 : udmf::Spells(key, "dontpegbottom") ? 0x10 : 0;
    default:
      return 0;
  }
}

// A reference to a record of a table whose size is known only once the
// whole text is read: checked then, and named where it is written.
struct Reference {
  int64_t value = 0;
  const char* at = nullptr;  // where its key is written
  uint32_t record = 0;   // the linedef or sidedef it belongs to
  const char* key = "";
};

// The references of one kind. Only their range is needed while every one
// is in range: each is kept only once the range shows one is not, to find
// the first.
struct References {
  int64_t least = INT64_MAX;
  int64_t most = INT64_MIN;
  std::vector<Reference> kept;
  bool Within(size_t count) const { return least >= 0 && (most < 0 || static_cast<uint64_t>(most) < count); }
};

// The records a text (or a piece of it) gives, in their order.
struct Tables {
  std::vector<Vertex> vertices;
  // The vertices in 16.16, once one is fractional; empty while all are whole.
  std::vector<GlVertex> fixed;
  std::vector<LineDef> linedefs;
  std::vector<SideDef> sidedefs;

  // The 16.16 table from the whole one, for a fractional vertex to join.
  void MakeFixed() {
    if (fixed.size() == vertices.size()) return;
    fixed.clear();
    fixed.reserve(vertices.capacity());
    for (const Vertex& v : vertices) fixed.push_back(GlVertex{v.x * kFixedOne, v.y * kFixedOne});
  }
};

class TextmapReader : public udmf::Visitor {
 public:
  // `keepReferences`: keep every reference, not only their range.
  TextmapReader(Tables& tables, std::string_view text, const std::string& map, bool keepReferences = false)
      : tables_(tables), text_(text), map_(map), keepReferences_(keepReferences) {}

  void Global(const udmf::RawField&) override {}

  void Block(const udmf::RawBlock& b) override {
    const std::string_view kind = b.name.text;
    if (udmf::Spells(kind, "vertex")) {
      Vertex(b);
    } else if (udmf::Spells(kind, "linedef")) {
      Linedef(b);
    } else if (udmf::Spells(kind, "sidedef")) {
      Sidedef(b);
    } else if (udmf::Spells(kind, "sector")) {
      ++sectors_;
    } else if (udmf::Spells(kind, "thing")) {
      ++things_;
    }
  }

  // The references, once every table's size is known.
  void Check() {
    const size_t vertices = tables_.vertices.size(), sidedefs = tables_.sidedefs.size();
    if (lineVertices_.Within(vertices) && lineSides_.Within(sidedefs) && sideSectors_.Within(sectors_)) return;
    if (!keepReferences_) {
      // One is out of range: the text again, every reference kept, to name
      // the first (it read whole once: it does again).
      tables_.vertices.clear();
      tables_.fixed.clear();
      tables_.linedefs.clear();
      tables_.sidedefs.clear();
      TextmapReader again(tables_, text_, map_, true);
      udmf::Walk(text_, again);
      again.Check();
      return;
    }
    for (const Reference& r : lineVertices_.kept) CheckOne(r, "linedef", vertices, "vertices");
    for (const Reference& r : lineSides_.kept) CheckOne(r, "linedef", sidedefs, "sidedefs");
    for (const Reference& r : sideSectors_.kept) CheckOne(r, "sidedef", sectors_, "sectors");
  }

  size_t sectors() const { return sectors_; }
  size_t things() const { return things_; }

  // Takes in what the reader of the piece after this one's read: its
  // records follow, its references join these (ranges only: a piece reads
  // without keeping them).
  void Append(const TextmapReader& next) {
    const Tables& more = next.tables_;
    if (!more.fixed.empty() || !tables_.fixed.empty()) {
      tables_.MakeFixed();
      Tables whole{more.vertices, more.fixed, {}, {}};
      whole.MakeFixed();
      tables_.fixed.insert(tables_.fixed.end(), whole.fixed.begin(), whole.fixed.end());
    }
    tables_.vertices.insert(tables_.vertices.end(), more.vertices.begin(), more.vertices.end());
    tables_.linedefs.insert(tables_.linedefs.end(), more.linedefs.begin(), more.linedefs.end());
    tables_.sidedefs.insert(tables_.sidedefs.end(), more.sidedefs.begin(), more.sidedefs.end());
    sectors_ += next.sectors_;
    things_ += next.things_;
    Join(lineVertices_, next.lineVertices_);
    Join(lineSides_, next.lineSides_);
    Join(sideSectors_, next.sideSectors_);
  }
  // Would a single reader of the whole text stop where this one did not?
  // Only at a table grown past its limit: the pieces each count their own.
  bool Overfull() const {
    return tables_.vertices.size() > kMaxVertices || tables_.linedefs.size() > kMaxLinedefs ||
           tables_.sidedefs.size() > kMaxSidedefs;
  }

 private:
  [[noreturn]] void Missing(const udmf::RawBlock& b, size_t number, const char* key) const {
    FailAt(b.name, Format("%s %zu has no %s", Lower(b.name.text).c_str(), number, key));
  }

  static std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  void CheckOne(const Reference& r, const char* kind, size_t count, const char* table) const {
    if (r.value >= 0 && static_cast<uint64_t>(r.value) < count) return;
    FailAt(r.at,
         Format("%s %u: %s = %lld, but the map has %zu %s", kind, r.record, r.key, static_cast<long long>(r.value),
                count, table));
  }

  Reference Integer(const char* kind, size_t number, const udmf::RawField& f, const char* key) const {
    if (f.value.kind != udmf::TokenKind::kInteger) {
      FailAt(f.key, Format("%s %zu: %s must be an integer", kind, number, key));
    }
    return Reference{Evaluated(f), f.key.start(), static_cast<uint32_t>(number), key};
  }

  static void Join(References& into, const References& more) {
    into.least = std::min(into.least, more.least);
    into.most = std::max(into.most, more.most);
  }

  // Counts `r` in `into`, to be checked once every table's size is known.
  int64_t Refer(References& into, const Reference& r) const {
    into.least = std::min(into.least, r.value);
    into.most = std::max(into.most, r.value);
    if (keepReferences_) into.kept.push_back(r);
    return r.value;
  }

  int64_t Evaluated(const udmf::RawField& f) const {
    try {
      return udmf::IntegerValue(f, text_);
    } catch (const udmf::SyntaxError& e) {
      Fail(map_, e.line(), e.column(), e.what());
    }
  }

  // A vertex coordinate in 16.16 fixed point, rounded once from its text.
  int32_t Coordinate(const udmf::RawField& f, size_t number, const char* key) const {
    std::optional<int32_t> fixed;
    try {
      if (f.value.kind == udmf::TokenKind::kInteger) {
        const int64_t v = udmf::IntegerValue(f, text_);
        if (v >= -32768 && v <= 32767) fixed = static_cast<int32_t>(v * kFixedOne);
      } else if (f.value.kind == udmf::TokenKind::kFloat) {
        const udmf::Digits& d = f.digits;
        fixed = d.count != 0 && d.count <= kFewDigits ? FixedFromDigits(d.whole, d.after, d.negative)
                                                      : FixedFromDecimal(f.value.text);
      } else {
        FailAt(f.key, Format("vertex %zu: %s must be a number", number, key));
      }
    } catch (const udmf::SyntaxError& e) {
      Fail(map_, e.line(), e.column(), e.what());
    }
    if (!fixed) {
      const std::string written(f.value.text);
      FailAt(f.key, Format("vertex %zu: %s = %s lies beyond 16.16 fixed point (-32768 to 32767.99998), "
                           "which no node format holds",
                           number, key, written.c_str()));
    }
    return *fixed;
  }

  // A 16.16 coordinate to the nearest whole unit (a half away from zero),
  // within 16 bits: what reads the map in whole units sees of a fractional one.
  static int16_t Whole(int32_t fixed) {
    const int64_t m = fixed < 0 ? -int64_t{fixed} : fixed;
    const int64_t q = (m + kFixedOne / 2) / kFixedOne;
    return static_cast<int16_t>(std::clamp<int64_t>(fixed < 0 ? -q : q, INT16_MIN, INT16_MAX));
  }

  // A small number a record field holds as it is (offsets, specials, tags).
  int16_t Small(const udmf::RawField* f) const {
    if (f == nullptr) return 0;
    // Past 16 bits either way the field holds its limit, for an integer as
    // for a float.
    if (f->digits.count != 0 && f->value.kind == udmf::TokenKind::kInteger) {
      return static_cast<int16_t>(std::clamp<int64_t>(udmf::IntegerValue(*f, text_), -32768, 32767));
    }
    double v = 0;
    try {
      if (f->value.kind == udmf::TokenKind::kInteger) v = static_cast<double>(udmf::IntegerValue(*f, text_));
      if (f->value.kind == udmf::TokenKind::kFloat) v = udmf::FloatValue(f->value, text_);
    } catch (const udmf::SyntaxError& e) {
      Fail(map_, e.line(), e.column(), e.what());
    }
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }

  static bool True(const udmf::RawField& f) {
    return f.value.kind == udmf::TokenKind::kIdentifier && udmf::Spells(f.value.text, "true");
  }

  void Vertex(const udmf::RawBlock& b) {
    const size_t n = tables_.vertices.size();
    if (n == kMaxVertices) FailAt(b.name, Format("vertex %zu is past the 65536 vertices a map holds", n));
    const udmf::RawField *x = nullptr, *y = nullptr;
    for (const udmf::RawField& f : b.fields) {
      if (udmf::Spells(f.key.text, "x")) x = &f;
      if (udmf::Spells(f.key.text, "y")) y = &f;
    }
    if (x == nullptr) Missing(b, n, "x");
    if (y == nullptr) Missing(b, n, "y");
    const int32_t fx = Coordinate(*x, n, "x");
    const int32_t fy = Coordinate(*y, n, "y");
    const bool fractional = fx % kFixedOne != 0 || fy % kFixedOne != 0;
    if (fractional || !tables_.fixed.empty()) {
      tables_.MakeFixed();
      tables_.fixed.push_back(GlVertex{fx, fy});
    }
    tables_.vertices.push_back(tarven::Vertex{Whole(fx), Whole(fy)});
  }

  void Linedef(const udmf::RawBlock& b) {
    const size_t n = tables_.linedefs.size();
    if (n == kMaxLinedefs) FailAt(b.name, Format("linedef %zu is past the 65536 linedefs a map holds", n));
    const udmf::RawField *v1 = nullptr, *v2 = nullptr, *front = nullptr, *back = nullptr;
    const udmf::RawField *special = nullptr, *id = nullptr;
    LineDef l;
    for (const udmf::RawField& f : b.fields) {
      const std::string_view key = f.key.text;
      switch (key.size()) {
        case 2:
          if (udmf::Spells(key, "v1")) v1 = &f;
          if (udmf::Spells(key, "v2")) v2 = &f;
          if (udmf::Spells(key, "id")) id = &f;
          continue;
        case 7:
          if (udmf::Spells(key, "special")) special = &f;
          continue;
        case 8:
          if (udmf::Spells(key, "sideback")) {
            back = &f;
            continue;
          }
          break;
        case 9:
          if (udmf::Spells(key, "sidefront")) front = &f;
          continue;
        default:
          break;
      }
      if (const uint16_t bit = LineFlag(key); bit != 0) {
        l.flags = static_cast<uint16_t>(True(f) ? l.flags | bit : l.flags & ~bit);
      }
    }
    if (v1 == nullptr) Missing(b, n, "v1");
    if (v2 == nullptr) Missing(b, n, "v2");
    if (front == nullptr) Missing(b, n, "sidefront");
    l.start = static_cast<uint16_t>(Refer(lineVertices_, Integer("linedef", n, *v1, "v1")));
    l.end = static_cast<uint16_t>(Refer(lineVertices_, Integer("linedef", n, *v2, "v2")));
    l.right = static_cast<uint16_t>(Refer(lineSides_, Integer("linedef", n, *front, "sidefront")));
    if (back != nullptr) {
      const Reference left = Integer("linedef", n, *back, "sideback");
      if (left.value != -1) {  // -1: no back side
        l.left = static_cast<uint16_t>(Refer(lineSides_, left));
      }
    }
    l.special = static_cast<uint16_t>(Small(special));
    l.tag = static_cast<uint16_t>(Small(id));
    tables_.linedefs.push_back(l);
  }

  void Sidedef(const udmf::RawBlock& b) {
    const size_t n = tables_.sidedefs.size();
    if (n == kMaxSidedefs) FailAt(b.name, Format("sidedef %zu is past the 65535 sidedefs a map holds", n));
    const udmf::RawField *sector = nullptr, *offsetX = nullptr, *offsetY = nullptr;
    const udmf::RawField *top = nullptr, *bottom = nullptr, *middle = nullptr;
    for (const udmf::RawField& f : b.fields) {
      const std::string_view key = f.key.text;
      switch (key.size()) {
        case 6:
          if (udmf::Spells(key, "sector")) sector = &f;
          break;
        case 7:
          if (udmf::Spells(key, "offsetx")) offsetX = &f;
          if (udmf::Spells(key, "offsety")) offsetY = &f;
          break;
        case 10:
          if (udmf::Spells(key, "texturetop")) top = &f;
          break;
        case 13:
          if (udmf::Spells(key, "texturebottom")) bottom = &f;
          if (udmf::Spells(key, "texturemiddle")) middle = &f;
          break;
        default:
          break;
      }
    }
    if (sector == nullptr) Missing(b, n, "sector");
    SideDef s;
    s.sector = static_cast<uint16_t>(Refer(sideSectors_, Integer("sidedef", n, *sector, "sector")));
    PutS16(s.body.data(), Small(offsetX));
    PutS16(s.body.data() + 2, Small(offsetY));
    Texture(top, s.body.data() + 4);
    Texture(bottom, s.body.data() + 12);
    Texture(middle, s.body.data() + 20);
    tables_.sidedefs.push_back(s);
  }

  // A texture name as the 8-byte field of a sidedef record holds it.
  void Texture(const udmf::RawField* f, uint8_t* field) const {
    std::memset(field, 0, 8);
    if (f == nullptr || f->value.kind != udmf::TokenKind::kString) {
      field[0] = '-';
      return;
    }
    const std::string_view text = f->value.text;
    // Its first 8 bytes in one load where the text has them, kept whole
    // when no backslash is among those the field takes: an escape further
    // on changes nothing the field holds.
    if constexpr (std::endian::native == std::endian::little) {
      if (text.data() + 8 <= text_.data() + text_.size()) {
        uint64_t word;
        std::memcpy(&word, text.data(), 8);
        if (text.size() < 8) word &= (uint64_t{1} << (8 * text.size())) - 1;
        const uint64_t backslashes = word ^ 0x5C5C5C5C5C5C5C5Cu;  // a zero byte where one is
        if (((backslashes - 0x0101010101010101u) & ~backslashes & 0x8080808080808080u) == 0) {
          std::memcpy(field, &word, 8);
          return;
        }
      }
    }
    if (std::find(text.begin(), text.end(), '\\') == text.end()) {  // inline: most names are short
      std::memcpy(field, text.data(), std::min<size_t>(text.size(), 8));
      return;
    }
    const std::string name = udmf::Unescape(text);
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), 8));
  }

  // Ends the run with `what`, placed where `token` starts.
  [[noreturn]] void FailAt(const udmf::Token& token, const std::string& what) const { FailAt(token.start(), what); }
  [[noreturn]] void FailAt(const char* at, const std::string& what) const {
    const udmf::Position where = udmf::PositionOf(text_, at);
    Fail(map_, where.line, where.column, what);
  }

  Tables& tables_;
  std::string_view text_;
  const std::string& map_;
  size_t sectors_ = 0;
  size_t things_ = 0;
  bool keepReferences_;
  References lineVertices_, lineSides_, sideSectors_;
};

// A text of this many bytes is worth a thread.
constexpr size_t kPieceBytes = 256 * 1024;

// The text from its start into `reader`, ready to be checked.
void ReadWhole(TextmapReader& reader, std::string_view text, const std::string& mapName) {
  try {
    udmf::Walk(text, reader);
  } catch (const udmf::SyntaxError& e) {
    Fail(mapName, e.line(), e.column(), e.what());
  }
}

// Where pieces of the text may start for `count` threads: after the first
// '}' past each equal share. Such a brace may lie in a string or a comment:
// whether it closes a block shows only once the piece before is read.
std::vector<size_t> PieceStarts(std::string_view text, size_t count) {
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < count; ++k) {
    const size_t share = text.size() / count * k;
    if (share <= starts.back()) continue;
    const size_t brace = text.find('}', share);
    if (brace == std::string_view::npos || brace + 1 >= text.size()) break;
    starts.push_back(brace + 1);
  }
  return starts;
}

// The text read in pieces at once, one a thread, into `into`; false when a
// piece failed or did not start where a block closes, or the whole read
// would fail: then the text is to be read whole, which reports the first
// mistake in the text's order, with its line and column.
bool ReadInPieces(TextmapReader& into, std::string_view text, const std::string& mapName, size_t threads) {
  const std::vector<size_t> starts = PieceStarts(text, threads);
  const size_t count = starts.size();
  if (count < 2) return false;
  struct Piece {
    Tables tables;
    std::optional<TextmapReader> reader;
    size_t stopped = 0;
    bool failed = false;
  };
  std::vector<Piece> pieces(count);
  std::atomic<size_t> next{0};
  WorkerPool::Shared().Run(static_cast<unsigned>(count - 1), [&] {
    for (size_t k = next++; k < count; k = next++) {
      Piece& piece = pieces[k];
      try {
        const size_t stop = k + 1 < count ? starts[k + 1] : text.size();
        piece.tables.linedefs.reserve((stop - starts[k]) / 300);
        piece.tables.sidedefs.reserve((stop - starts[k]) / 300);
        piece.tables.vertices.reserve((stop - starts[k]) / 600);
        piece.reader.emplace(piece.tables, text, mapName);
        piece.stopped = udmf::WalkPart(text, starts[k], stop, *piece.reader);
        piece.failed = piece.stopped != stop;
      } catch (...) {
        piece.failed = true;
      }
    }
  });
  for (const Piece& piece : pieces) {
    if (piece.failed) return false;
  }
  for (const Piece& piece : pieces) into.Append(*piece.reader);
  return !into.Overfull();
}

}  // namespace

void ReadTextmap(BuildState& state, std::string_view text, const std::string& mapName) {
  state.things.clear();
  state.sectors.clear();
  Tables tables;
  std::optional<TextmapReader> reader;
  // A long text is read in pieces at once, one a thread; a short one, or
  // one the pieces cannot read, whole.
  const size_t threads = state.options.threads != 0 ? state.options.threads : WorkerPool::Shared().threads();
  const size_t pieces = std::min(threads, text.size() / kPieceBytes);
  if (pieces >= 2) {
    reader.emplace(tables, text, mapName);
    if (!ReadInPieces(*reader, text, mapName, pieces)) reader.reset();
  }
  if (!reader) {
    tables = Tables{};
    // Some 30 bytes of text a vertex, 60 a sidedef, 80 a linedef.
    tables.vertices.reserve(text.size() / 600);
    tables.linedefs.reserve(text.size() / 300);
    tables.sidedefs.reserve(text.size() / 300);
    reader.emplace(tables, text, mapName);
    ReadWhole(*reader, text, mapName);
  }
  reader->Check();
  state.vertices = std::move(tables.vertices);
  state.fixedVertices = std::move(tables.fixed);
  state.linedefs = std::move(tables.linedefs);
  state.sidedefs = std::move(tables.sidedefs);
  state.mapVertexCount = static_cast<uint32_t>(state.vertices.size());
  state.sectorCount = static_cast<uint32_t>(reader->sectors());
  state.thingCount = static_cast<uint32_t>(reader->things());
  if (state.thingCount == 0) ReportFatal("%s: Must have at least 1 thing", mapName.c_str());
  if (state.linedefs.empty()) ReportFatal("%s: Couldn't find any Linedefs", mapName.c_str());
  if (state.vertices.empty()) ReportFatal("%s: Couldn't find any Vertices", mapName.c_str());
  if (state.sidedefs.empty()) ReportFatal("%s: Couldn't find any Sidedefs", mapName.c_str());
  state.console.Printf("UDMF map: %zu vertices, %zu linedefs, %zu sidedefs, %zu sectors, %zu things\n",
                       state.vertices.size(), state.linedefs.size(), state.sidedefs.size(), reader->sectors(),
                       reader->things());
}

void LoadUdmfMap(BuildState& state) {
  const int32_t entry = FindLump(state, "TEXTMAP");
  const auto bytes = LumpBytes(state.input, entry);
  const std::string name =
      state.map.marker >= 0 ? EntryName(state.input.directory[static_cast<size_t>(state.map.marker)]) : "MAP01";
  ReadTextmap(state, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
  // Its nodes go out as ZNODES, which has a layout for any partition line.
  state.options.longPartitions = true;
}

}  // namespace tarven
