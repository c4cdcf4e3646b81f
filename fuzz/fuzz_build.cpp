// libFuzzer target: the fuzzer's bytes are the input WAD, built whole in
// memory. A run may end normally, with a structurally sound output, or with
// FatalError/PlainError (the paths that print a message and exit non-zero).
// Anything else (a crash, a sanitizer report, an unsound output, or a
// difference between the accelerated and the literal build, or between
// thread counts) is a finding.
//
// Random byte flips rarely keep a WAD's directory consistent, so most of them
// only exercise the container checks. The custom mutator below therefore
// usually edits the map itself (a lump's bytes, a vertex, a linedef's
// references, whole records, or a TEXTMAP's numbers, marks and keys) and
// writes a consistent WAD around it; now and
// then it mutates the raw bytes or the directory, so that broken containers
// stay covered. Inputs remain plain WAD files either way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_state.h"
#include "common/console.h"
#include "driver/run.h"
#include "support/gl_check.h"
#include "support/map_builder.h"
#include "support/wad_check.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

struct WadLump {
  std::array<char, 8> name{};
  std::vector<uint8_t> data;
};

struct Wad {
  std::array<char, 4> id{};
  std::vector<WadLump> lumps;
};

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool Parse(const uint8_t* data, size_t size, Wad& wad) {
  if (size < 12) return false;
  const uint32_t count = U32(data + 4), dir = U32(data + 8);
  if (count == 0 || count > 256 || dir > size || size - dir < 16ull * count) return false;
  std::memcpy(wad.id.data(), data, 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = data + dir + 16 * i;
    const uint32_t offset = U32(e), length = U32(e + 4);
    if (offset > size || length > size - offset) return false;
    WadLump lump;
    std::memcpy(lump.name.data(), e + 8, 8);
    lump.data.assign(data + offset, data + offset + length);
    wad.lumps.push_back(std::move(lump));
  }
  return true;
}

std::vector<uint8_t> Serialize(const Wad& wad) {
  std::vector<uint8_t> out(wad.id.begin(), wad.id.end());
  Put32(out, static_cast<uint32_t>(wad.lumps.size()));
  size_t total = 12;
  for (const WadLump& l : wad.lumps) total += l.data.size();
  Put32(out, static_cast<uint32_t>(total));
  std::vector<uint32_t> offsets;
  for (const WadLump& l : wad.lumps) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    out.insert(out.end(), l.data.begin(), l.data.end());
  }
  for (size_t i = 0; i < wad.lumps.size(); ++i) {
    Put32(out, offsets[i]);
    Put32(out, static_cast<uint32_t>(wad.lumps[i].data.size()));
    out.insert(out.end(), wad.lumps[i].name.begin(), wad.lumps[i].name.end());
  }
  return out;
}

WadLump* FindLump(Wad& wad, const char* name) {
  for (WadLump& l : wad.lumps) {
    if (std::strncmp(l.name.data(), name, 8) == 0) return &l;
  }
  return nullptr;
}

size_t Records(const WadLump* lump, size_t bytes) { return lump == nullptr ? 0 : lump->data.size() / bytes; }

void Set16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

int16_t InterestingCoordinate(std::mt19937& rng, const std::vector<uint8_t>& vertexes) {
  static constexpr int16_t kEdges[] = {-32768, -32767, -32640, -129, -128, -127, -1, 0, 1, 127, 128, 129, 32640, 32767};
  switch (rng() % 4) {
    case 0: return kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
    case 1: return static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);
    case 2:
      if (vertexes.size() >= 4) {  // another vertex's coordinate, give or take a unit
        const size_t at = 2 * (rng() % (vertexes.size() / 2));
        return static_cast<int16_t>(Get16(vertexes, at) + static_cast<int>(rng() % 3) - 1);
      }
      [[fallthrough]];
    default: return static_cast<int16_t>(rng());
  }
}

uint16_t SidedefRef(std::mt19937& rng, size_t sidedefs) {
  if (sidedefs == 0 || rng() % 3 == 0) return 0xFFFF;
  return static_cast<uint16_t>(rng() % sidedefs);
}

// One edit of the map's records; false when the map lacks what it needs.
bool EditRecords(Wad& wad, std::mt19937& rng) {
  WadLump* lines = FindLump(wad, "LINEDEFS");
  WadLump* verts = FindLump(wad, "VERTEXES");
  WadLump* sides = FindLump(wad, "SIDEDEFS");
  const size_t nl = Records(lines, 14), nv = Records(verts, 4), ns = Records(sides, 30);
  switch (rng() % 8) {
    case 0:  // move a vertex
      if (nv == 0) return false;
      Set16(verts->data, 4 * (rng() % nv) + 2 * (rng() % 2),
            static_cast<uint16_t>(InterestingCoordinate(rng, verts->data)));
      return true;
    case 1: {  // add a vertex
      if (verts == nullptr) return false;
      verts->data.resize(4 * nv + 4);
      Set16(verts->data, 4 * nv, static_cast<uint16_t>(InterestingCoordinate(rng, verts->data)));
      Set16(verts->data, 4 * nv + 2, static_cast<uint16_t>(InterestingCoordinate(rng, verts->data)));
      return true;
    }
    case 2: {  // reconnect a linedef end, sometimes to its other end (zero length)
      if (nl == 0 || nv == 0) return false;
      const size_t at = 14 * (rng() % nl);
      const size_t end = rng() % 2;
      const uint16_t v = rng() % 4 == 0 ? Get16(lines->data, at + 2 * (1 - end)) : static_cast<uint16_t>(rng() % nv);
      Set16(lines->data, at + 2 * end, v);
      return true;
    }
    case 3:  // change a linedef's sides
      if (nl == 0) return false;
      Set16(lines->data, 14 * (rng() % nl) + 10 + 2 * (rng() % 2), SidedefRef(rng, ns));
      return true;
    case 4: {  // a new linedef between existing vertices, or a copy of one (overlap)
      if (lines == nullptr || nv == 0) return false;
      std::vector<uint8_t> rec(14, 0);
      if (nl > 0 && rng() % 3 == 0) {
        const size_t at = 14 * (rng() % nl);
        rec.assign(lines->data.begin() + static_cast<long>(at), lines->data.begin() + static_cast<long>(at + 14));
        if (rng() % 2) {  // the same wall the other way round
          const uint16_t a = Get16(rec, 0);
          Set16(rec, 0, Get16(rec, 2));
          Set16(rec, 2, a);
        }
      } else {
        Set16(rec, 0, static_cast<uint16_t>(rng() % nv));
        Set16(rec, 2, static_cast<uint16_t>(rng() % nv));
        Set16(rec, 10, SidedefRef(rng, ns));
        Set16(rec, 12, SidedefRef(rng, ns));
      }
      lines->data.resize(14 * nl);
      lines->data.insert(lines->data.begin() + static_cast<long>(14 * (rng() % (nl + 1))), rec.begin(), rec.end());
      return true;
    }
    case 5: {  // drop a record of some map lump
      WadLump* lump = rng() % 2 ? lines : verts;
      const size_t bytes = lump == lines ? 14 : 4;
      const size_t n = Records(lump, bytes);
      if (n == 0) return false;
      const size_t at = bytes * (rng() % n);
      lump->data.erase(lump->data.begin() + static_cast<long>(at), lump->data.begin() + static_cast<long>(at + bytes));
      return true;
    }
    case 6: {  // a sidedef's sector, or a new sidedef
      if (sides == nullptr) return false;
      WadLump* sectors = FindLump(wad, "SECTORS");
      const size_t nsec = Records(sectors, 26);
      if (ns == 0 || rng() % 4 == 0) {
        sides->data.resize(30 * ns + 30, 0);
        Set16(sides->data, 30 * ns + 28, static_cast<uint16_t>(rng() % (nsec + 1)));
      } else {
        Set16(sides->data, 30 * (rng() % ns) + 28, static_cast<uint16_t>(rng() % (nsec + 2)));
      }
      return true;
    }
    default: {  // more or fewer sectors
      WadLump* sectors = FindLump(wad, "SECTORS");
      if (sectors == nullptr) return false;
      const size_t n = Records(sectors, 26);
      sectors->data.resize(rng() % 2 || n == 0 ? 26 * (n + 1 + rng() % 64) : 26 * (n - 1), 0);
      return true;
    }
  }
}

// One edit of a TEXTMAP's text where the parser and the reader decide:
// a number swapped for an edge value, a mark of the grammar dropped or
// doubled, a required key renamed. False when the WAD has no TEXTMAP.
bool EditTextmap(Wad& wad, std::mt19937& rng) {
  WadLump* text = FindLump(wad, "TEXTMAP");
  if (text == nullptr || text->data.empty()) return false;
  std::vector<uint8_t>& d = text->data;
  const size_t at = rng() % d.size();
  static const char* const kNumbers[] = {"0", "-1", "65535", "65536", "32767", "-32768", "32768", "0.5",
                                         "0.0000152587890625", "-16383.75", "32767.99998", "7.33333",
                                         "1e999", "0x7FFFFFFFFFFFFFFF", "99999999999999999999", "017", "09"};
  static const char* const kKeys[] = {"v1", "v2", "sidefront", "sideback", "sector", "x", "y", "vertex", "linedef"};
  auto replace = [&](size_t from, size_t to, std::string_view with) {
    d.erase(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(to));
    d.insert(d.begin() + static_cast<long>(from), with.begin(), with.end());
  };
  auto isNumber = [](uint8_t c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'x' || c == 'e'; };
  switch (rng() % 4) {
    case 0: {  // the number at or after `at`
      size_t from = at;
      while (from < d.size() && !(d[from] >= '0' && d[from] <= '9')) ++from;
      if (from == d.size()) return false;
      while (from > 0 && isNumber(d[from - 1])) --from;
      size_t to = from;
      while (to < d.size() && isNumber(d[to])) ++to;
      replace(from, to, kNumbers[rng() % (sizeof kNumbers / sizeof kNumbers[0])]);
      return true;
    }
    case 1: {  // a ';', '{', '}' or '=' dropped or doubled
      size_t from = at;
      while (from < d.size() && d[from] != ';' && d[from] != '{' && d[from] != '}' && d[from] != '=') ++from;
      if (from == d.size()) return false;
      if (rng() % 2) {
        d.erase(d.begin() + static_cast<long>(from));
      } else {
        d.insert(d.begin() + static_cast<long>(from), d[from]);
      }
      return true;
    }
    case 2: {  // the name at or after `at` becomes a key the reader looks for
      size_t from = at;
      while (from < d.size() && !((d[from] | 0x20) >= 'a' && (d[from] | 0x20) <= 'z')) ++from;
      if (from == d.size()) return false;
      size_t to = from;
      while (to < d.size() && (((d[to] | 0x20) >= 'a' && (d[to] | 0x20) <= 'z') || (d[to] >= '0' && d[to] <= '9') || d[to] == '_')) ++to;
      replace(from, to, kKeys[rng() % (sizeof kKeys / sizeof kKeys[0])]);
      return true;
    }
    default: {  // a comment or a string opened and maybe not closed
      static const char* const kOpeners[] = {"/*", "*/", "//", "\"", "\\"};
      replace(at, at, kOpeners[rng() % (sizeof kOpeners / sizeof kOpeners[0])]);
      return true;
    }
  }
}

// One edit of the directory or of one lump's raw bytes.
bool EditContainer(Wad& wad, std::mt19937& rng, size_t budget) {
  if (wad.lumps.empty()) return false;
  WadLump& lump = wad.lumps[rng() % wad.lumps.size()];
  switch (rng() % 6) {
    case 0:  // drop a lump
      wad.lumps.erase(wad.lumps.begin() + static_cast<long>(&lump - wad.lumps.data()));
      return true;
    case 1:  // duplicate a lump somewhere
      wad.lumps.insert(wad.lumps.begin() + static_cast<long>(rng() % (wad.lumps.size() + 1)), WadLump(lump));
      return true;
    case 2:  // swap two entries
      std::swap(lump, wad.lumps[rng() % wad.lumps.size()]);
      return true;
    case 3:  // cut a lump short
      lump.data.resize(lump.data.empty() ? 0 : rng() % lump.data.size());
      return true;
    default: {  // a lump's raw bytes
      const size_t size = lump.data.size();
      const size_t room = size + std::min<size_t>(budget, 4096);
      lump.data.resize(std::max<size_t>(room, 1));
      lump.data.resize(LLVMFuzzerMutate(lump.data.data(), size, lump.data.size()));
      return true;
    }
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  std::mt19937 rng(seed);
  Wad wad;
  if (rng() % 5 == 0 || !Parse(data, size, wad)) return LLVMFuzzerMutate(data, size, maxSize);
  const size_t budget = maxSize > size ? maxSize - size : 0;
  const int edits = 1 + static_cast<int>(rng() % 3);
  bool changed = false;
  for (int i = 0; i < edits; ++i) {
    const unsigned pick = rng() % 4;
    changed |= pick == 0 ? EditContainer(wad, rng, budget) : EditTextmap(wad, rng) || EditRecords(wad, rng);
  }
  if (!changed) return LLVMFuzzerMutate(data, size, maxSize);
  const std::vector<uint8_t> out = Serialize(wad);
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

namespace {

struct Outcome {
  std::vector<uint8_t> wad;
  bool udmf = false;
  std::string fatal;  // "fatal: ..." or "plain: ..." when the build stopped
  std::string console;
};

// The input also picks the thread count, 1 to 4, so that the worker pool
// and the search-ahead are fuzzed with the rest; a finding replays on the
// same count.
unsigned ThreadsFor(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return 1 + hash % 4;
}

Outcome Build(const uint8_t* data, size_t size, unsigned threads, bool literal) {
  tarven::Console console(nullptr, true);
  tarven::WadInput input;
  input.name = "fuzz.wad";
  input.file.assign(data, data + size);
  tarven::BuildState state(console, input, tarven::BuildOptions{threads, literal});
  Outcome o;
  try {
    o.wad = tarven::testing::ParseAndBuildFirstMap(input, state);
    o.udmf = state.map.format == tarven::MapFormat::kUdmf;
  } catch (const tarven::FatalError& e) {
    o.fatal = std::string("fatal: ") + e.what();
  } catch (const tarven::PlainError& e) {
    o.fatal = std::string("plain: ") + e.what();
  }
  o.console = console.captured();
  return o;
}

// Inputs small enough for the literal rules (every pair, every block) to be
// quick are built both ways: the accelerated paths must give the same bytes.
// The literal blockmap tests every linedef against every block: wide maps
// are left to the accelerated build alone.
constexpr size_t kLiteralLimit = 6000;
constexpr int64_t kLiteralBlocks = 4096;

// Blocks of the grid over the extent the build printed (0 if it printed none).
int64_t BlockCount(const std::string& console) {
  const size_t at = console.find("Map goes from X (");
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  if (at == std::string::npos ||
      std::sscanf(console.c_str() + at, "Map goes from X (%d,%d) Y (%d,%d)", &minX, &maxX, &minY, &maxY) != 4) {
    return 0;
  }
  const auto count = [](int lo, int hi) { return (int64_t{hi} - (lo & ~7)) / 128 + 1; };
  return count(minX, maxX) * count(minY, maxY);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const unsigned threads = ThreadsFor(data, size);
  const Outcome fast = Build(data, size, threads, false);
  // The GL stage's stop on an unsound loop of its own making is a fault of
  // the stage, whatever the input: no input may end there.
  if (fast.fatal.starts_with("fatal: GL subsector ")) {
    std::fprintf(stderr, "the GL stage refused its own loops: %s\n", fast.fatal.c_str());
    __builtin_trap();
  }
  if (fast.fatal.empty()) {
    const std::vector<std::string> problems =
        fast.udmf ? tarven::testing::CheckGlNodes(fast.wad).problems : tarven::testing::CheckBuiltWad(fast.wad);
    if (!problems.empty()) {
      for (const std::string& p : problems) std::fprintf(stderr, "unsound output: %s\n", p.c_str());
      __builtin_trap();
    }
  }
  const bool literalToo = size <= kLiteralLimit && BlockCount(fast.console) <= kLiteralBlocks;
  if (!literalToo && threads > 1) {  // larger maps: the thread count changes no byte
    const Outcome one = Build(data, size, 1, false);
    if (one.fatal != fast.fatal || one.wad != fast.wad || one.console != fast.console) {
      std::fprintf(stderr, "builds on %u threads and on one differ:\n  %u: %s (%zu bytes)\n  1: %s (%zu bytes)\n",
                   threads, threads, fast.fatal.c_str(), fast.wad.size(), one.fatal.c_str(), one.wad.size());
      __builtin_trap();
    }
  }
  if (literalToo) {
    const Outcome literal = Build(data, size, 1, true);
    if (literal.fatal != fast.fatal || literal.wad != fast.wad || literal.console != fast.console) {
      std::fprintf(stderr,
                   "accelerated (%u threads) and literal builds differ:\n  fast:    %s (%zu bytes)\n"
                   "  literal: %s (%zu bytes)\n",
                   threads, fast.fatal.c_str(), fast.wad.size(), literal.fatal.c_str(), literal.wad.size());
      __builtin_trap();
    }
  }
  return 0;
}
