// tarven-mapgen --linedefs N [--seed S] [--room-scale K] [--pillars P] [--jitter J] OUT.wad
//
// Writes a one-map PWAD (MAP01 and the ten standard lumps, the generated
// ones empty) of roughly N linedefs, for benchmarks and stress tests. The map
// is a grid of rectangular rooms whose columns and rows have varied sizes;
// every room is its own sector, and neighbouring rooms meet at two-sided
// walls. Some rooms have their corners cut off by diagonal walls (the cut-off
// triangle is void) and some hold pillars: boxes, octagons and diamonds made
// of one-sided walls facing outward. Walls are broken into several collinear
// linedefs here and there, as drawn maps often are. The pillars and the
// diagonals sit at random places, so most partition lines cut something.
//
// Rooms are K times the usual size (--room-scale, default 1) and hold up to
// P x P pillars (--pillars, default 2) where there is room for them: large
// rooms with few lines give a wide map whose blockmap outgrows its 16-bit
// offsets; many pillars, with slanted walls (--jitter), give more subsectors
// and more cuts, so the built map
// outgrows the classic node records while every reference of the map itself
// stays within 16 bits.
//
// Only integer arithmetic and a generator of our own are used, so the same
// arguments give the same bytes on every machine.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wad/record_codec.h"

namespace {

using tarven::LineDef;
using tarven::SideDef;
using tarven::Vertex;

constexpr int kNone = -1;  // no sector: the void outside the map or a cut-off corner

// splitmix64: small, fast, and fully specified here.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in lo..hi, both included (the tiny modulo bias does not matter).
  int Range(int lo, int hi) { return hi <= lo ? lo : lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  bool Chance(int percent) { return static_cast<int>(Next() % 100) < percent; }

 private:
  uint64_t state_;
};

struct Point {
  int x = 0;
  int y = 0;
};

// Positive when q lies on the right of the line from a to b.
int64_t RightOf(Point a, Point b, Point q) {
  return int64_t{q.x - a.x} * (b.y - a.y) - int64_t{q.y - a.y} * (b.x - a.x);
}

enum Corner { kSW = 0, kSE = 1, kNE = 2, kNW = 3 };

struct Room {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int sector = 0;
  int cut[4] = {0, 0, 0, 0};  // leg length of the void triangle at each corner, 0 for none
};

struct SectorLook {
  int16_t floor = 0;
  int16_t ceiling = 128;
  int16_t light = 160;
};

void PutName(std::array<uint8_t, 28>& body, size_t at, const char* name) {
  std::memcpy(body.data() + at, name, std::min<size_t>(8, std::strlen(name)));
}

class Map {
 public:
  std::vector<Vertex> vertices;
  std::vector<LineDef> linedefs;
  std::vector<SideDef> sidedefs;
  std::vector<SectorLook> sectors;
  std::vector<uint8_t> things;
  size_t thingCount = 0;
  bool overflow = false;  // more vertices or sidedefs than 16-bit numbers can name, or coordinates past 16 bits

  // A wall from a to b with sector `right` on its right and `left` on its
  // left (kNone for void). Turned around when only the left side is a
  // sector, so that every one-sided wall has its sidedef on the right.
  void Wall(Point a, Point b, int right, int left, const char* texture) {
    if (right == kNone && left == kNone) return;
    if (right == kNone) {
      std::swap(a, b);
      std::swap(right, left);
    }
    LineDef l;
    l.start = VertexAt(a);
    l.end = VertexAt(b);
    l.right = AddSidedef(right, left == kNone ? texture : nullptr, left == kNone ? nullptr : texture);
    if (left == kNone) {
      l.flags = 0x0001;  // impassable
    } else {
      l.flags = 0x0004;  // two-sided
      l.left = AddSidedef(left, nullptr, texture);
    }
    linedefs.push_back(l);
  }

  // A one-sided wall from a to b facing the point `towards`.
  void Facing(Point a, Point b, Point towards, int sector, const char* texture) {
    if (RightOf(a, b, towards) < 0) std::swap(a, b);
    Wall(a, b, sector, kNone, texture);
  }

  void Thing(Point at, int16_t angle, int16_t type) {
    tarven::ByteWriter w(things);
    for (int16_t v : {static_cast<int16_t>(at.x), static_cast<int16_t>(at.y), angle, type, int16_t{7}}) w.S16(v);
    ++thingCount;
  }

 private:
  uint16_t VertexAt(Point p) {
    const auto [it, added] = index_.try_emplace({p.x, p.y}, vertices.size());
    if (added) vertices.push_back(Vertex{static_cast<int16_t>(p.x), static_cast<int16_t>(p.y)});
    if (p.x < INT16_MIN || p.x > INT16_MAX || p.y < INT16_MIN || p.y > INT16_MAX) overflow = true;
    if (it->second > 0xFFFF) overflow = true;
    return static_cast<uint16_t>(it->second);
  }

  uint16_t AddSidedef(int sector, const char* middle, const char* upperLower) {
    SideDef s;
    PutName(s.body, 4, upperLower ? upperLower : "-");
    PutName(s.body, 12, upperLower ? upperLower : "-");
    PutName(s.body, 20, middle ? middle : "-");
    s.sector = static_cast<uint16_t>(sector);
    sidedefs.push_back(s);
    // 0xFFFF means "no sidedef", so the last usable number is 0xFFFE.
    if (sidedefs.size() > 0xFFFF) overflow = true;
    return static_cast<uint16_t>(sidedefs.size() - 1);
  }

  std::map<std::pair<int, int>, size_t> index_;
};

constexpr const char* kStepTexture = "STEP6";
constexpr const char* kPillarTextures[] = {"STONE2", "SUPPORT2", "BROWN1", "GRAY1"};
constexpr const char* kCutTexture = "BROWN96";

// Breaks the wall from `lo` to `hi` along one axis at the cut-corner limits
// and at a few random places, and emits every piece with the sectors on its
// two sides: rightSector(a, b) and leftSector(a, b) give the sector on the
// right and on the left of the piece from a to b, walked in the growing
// direction.
template <typename MakePoint, typename RightSector, typename LeftSector>
void BrokenWall(Map& map, Rng& rng, int lo, int hi, std::initializer_list<int> cutPoints, MakePoint point,
                RightSector rightSector, LeftSector leftSector) {
  std::set<int> at{lo, hi};
  for (int p : cutPoints) at.insert(p);
  const int steps = (hi - lo) / 8;
  if (steps > 2 && rng.Chance(45)) at.insert(lo + 8 * rng.Range(1, steps - 1));
  if (steps > 2 && rng.Chance(20)) at.insert(lo + 8 * rng.Range(1, steps - 1));
  for (auto it = at.begin(); std::next(it) != at.end(); ++it) {
    const int a = *it;
    const int b = *std::next(it);
    map.Wall(point(a), point(b), rightSector(a, b), leftSector(a, b), kStepTexture);
  }
}

// `jitter` moves each corner of a box pillar by up to that many units (at
// most a quarter of its size, so it stays convex and inside its cell): its
// walls then lie on slanted lines that cross much of the map.
void AddPillar(Map& map, Rng& rng, int sector, int x0, int y0, int size, int jitter) {
  const Point c{x0 + size / 2, y0 + size / 2};
  std::vector<Point> ring;
  const int shape = rng.Range(0, 9);
  if (shape < 5) {
    ring = {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
    const int j = std::min(jitter, size / 4);
    if (j > 0) {
      for (Point& p : ring) {
        p.x += rng.Range(-j, j);
        p.y += rng.Range(-j, j);
      }
    }
  } else if (shape < 8) {
    const int e = std::max(2, size / 4);
    const int x1 = x0 + size, y1 = y0 + size;
    ring = {{x0 + e, y0}, {x1 - e, y0}, {x1, y0 + e}, {x1, y1 - e}, {x1 - e, y1}, {x0 + e, y1}, {x0, y1 - e}, {x0, y0 + e}};
  } else {
    const int r = size / 2;
    ring = {{c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}};
  }
  const char* texture = kPillarTextures[rng.Range(0, 3)];
  for (size_t i = 0; i < ring.size(); ++i) {
    const Point a = ring[i];
    const Point b = ring[(i + 1) % ring.size()];
    // The pillar is convex and centred on c, so the mirror image of c in an
    // edge's midpoint lies outside it, in the room.
    const Point outside{a.x + b.x - c.x, a.y + b.y - c.y};
    map.Facing(a, b, outside, sector, texture);
  }
}

struct Shape {
  int roomScale = 1;  // rooms this many times the usual 64 to 176 units
  int pillars = 2;    // at most this many pillars along each side of a room
  int jitter = 0;     // corners of box pillars moved by up to this many units
};

// One map over a grid of `columns` x `rows` rooms.
Map Generate(uint64_t seed, int columns, int rows, Shape shape) {
  Rng rng(seed);
  std::vector<int> xs{0}, ys{0};
  for (int c = 0; c < columns; ++c) xs.push_back(xs.back() + 16 * shape.roomScale * rng.Range(4, 11));
  for (int r = 0; r < rows; ++r) ys.push_back(ys.back() + 16 * shape.roomScale * rng.Range(4, 11));
  // Centre the map on the origin.
  const int shiftX = -(xs.back() / 2) & ~7, shiftY = -(ys.back() / 2) & ~7;
  for (int& x : xs) x += shiftX;
  for (int& y : ys) y += shiftY;

  Map map;
  std::vector<Room> rooms;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      Room room{xs[c], ys[r], xs[c + 1], ys[r + 1], static_cast<int>(rooms.size())};
      const int shortSide = std::min(room.x1 - room.x0, room.y1 - room.y0);
      // The first room is the start room: plain, so the player has room.
      if (!rooms.empty() && rng.Chance(30)) {
        const int corners = rng.Range(1, 2);
        for (int k = 0; k < corners; ++k) room.cut[rng.Range(0, 3)] = 8 * rng.Range(2, shortSide / 32);
      }
      rooms.push_back(room);
      SectorLook look;
      look.floor = static_cast<int16_t>(8 * rng.Range(0, 3));
      look.ceiling = static_cast<int16_t>(look.floor + 128 + 8 * rng.Range(0, 4));
      look.light = static_cast<int16_t>(128 + 16 * rng.Range(0, 6));
      map.sectors.push_back(look);
    }
  }
  auto roomAt = [&](int c, int r) -> const Room* {
    if (c < 0 || r < 0 || c >= columns || r >= rows) return nullptr;
    return &rooms[static_cast<size_t>(r * columns + c)];
  };
  // The sector of `room` along a stretch of its wall that runs from a to b,
  // or kNone where the stretch lies in the cut-off corner at its low end
  // (leg `lowCut`) or at its high end (leg `highCut`).
  auto along = [](const Room* room, int lo, int hi, int lowCut, int highCut, int a, int b) {
    if (room == nullptr) return kNone;
    if (b <= lo + lowCut || a >= hi - highCut) return kNone;
    return room->sector;
  };

  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Room& room = *roomAt(c, r);
      // Each room draws its south and west walls; the last row and column
      // also draw the map's north and east edges.
      for (int edge = 0; edge < 4; ++edge) {
        if (edge == 2 && c != columns - 1) continue;
        if (edge == 3 && r != rows - 1) continue;
        if (edge == 0 || edge == 3) {
          // Horizontal wall at y, walked east: south room on the right.
          const int y = edge == 0 ? room.y0 : room.y1;
          const Room* north = edge == 0 ? &room : nullptr;
          const Room* south = edge == 0 ? roomAt(c, r - 1) : &room;
          const int lo = room.x0, hi = room.x1;
          const int nLow = north ? north->cut[kSW] : 0, nHigh = north ? north->cut[kSE] : 0;
          const int sLow = south ? south->cut[kNW] : 0, sHigh = south ? south->cut[kNE] : 0;
          BrokenWall(
              map, rng, lo, hi, {lo + nLow, hi - nHigh, lo + sLow, hi - sHigh}, [&](int x) { return Point{x, y}; },
              [&](int a, int b) { return along(south, lo, hi, sLow, sHigh, a, b); },
              [&](int a, int b) { return along(north, lo, hi, nLow, nHigh, a, b); });
        } else {
          // Vertical wall at x, walked north: east room on the right.
          const int x = edge == 1 ? room.x0 : room.x1;
          const Room* east = edge == 1 ? &room : nullptr;
          const Room* west = edge == 1 ? roomAt(c - 1, r) : &room;
          const int lo = room.y0, hi = room.y1;
          const int eLow = east ? east->cut[kSW] : 0, eHigh = east ? east->cut[kNW] : 0;
          const int wLow = west ? west->cut[kSE] : 0, wHigh = west ? west->cut[kNE] : 0;
          BrokenWall(
              map, rng, lo, hi, {lo + eLow, hi - eHigh, lo + wLow, hi - wHigh}, [&](int yy) { return Point{x, yy}; },
              [&](int a, int b) { return along(east, lo, hi, eLow, eHigh, a, b); },
              [&](int a, int b) { return along(west, lo, hi, wLow, wHigh, a, b); });
        }
      }
      // Diagonal walls across the cut corners, facing the room.
      const Point centre{(room.x0 + room.x1) / 2, (room.y0 + room.y1) / 2};
      const int* d = room.cut;
      if (d[kSW]) map.Facing({room.x0, room.y0 + d[kSW]}, {room.x0 + d[kSW], room.y0}, centre, room.sector, kCutTexture);
      if (d[kSE]) map.Facing({room.x1 - d[kSE], room.y0}, {room.x1, room.y0 + d[kSE]}, centre, room.sector, kCutTexture);
      if (d[kNE]) map.Facing({room.x1, room.y1 - d[kNE]}, {room.x1 - d[kNE], room.y1}, centre, room.sector, kCutTexture);
      if (d[kNW]) map.Facing({room.x0 + d[kNW], room.y1}, {room.x0, room.y1 - d[kNW]}, centre, room.sector, kCutTexture);

      // Pillars in the middle of the room, clear of the walls and of the
      // cut corners (a leg is at most a quarter of the shorter side, the
      // margin is that quarter).
      const int margin = std::min(room.x1 - room.x0, room.y1 - room.y0) / 4;
      const int zoneX = room.x0 + margin, zoneY = room.y0 + margin;
      const int zoneW = room.x1 - room.x0 - 2 * margin, zoneH = room.y1 - room.y0 - 2 * margin;
      if (room.sector == 0) {
        map.Thing(centre, 90, 1);  // player 1 start
      } else if (rng.Chance(70)) {
        const int kx = std::clamp(zoneW / 40, 1, shape.pillars), ky = std::clamp(zoneH / 40, 1, shape.pillars);
        const int cellW = zoneW / kx, cellH = zoneH / ky;
        for (int j = 0; j < ky; ++j) {
          for (int i = 0; i < kx; ++i) {
            if (kx * ky > 1 && !rng.Chance(70)) continue;
            // Pillars keep 4 units clear of their cell's edges, so they never touch.
            const int size = 2 * rng.Range(4, (std::min(cellW, cellH) - 8) / 2);
            const int px = zoneX + i * cellW + 4 + rng.Range(0, cellW - 8 - size);
            const int py = zoneY + j * cellH + 4 + rng.Range(0, cellH - 8 - size);
            AddPillar(map, rng, room.sector, px, py, size, shape.jitter);
          }
        }
      }
      if (room.sector % 5 == 3) map.Thing({centre.x, room.y0 + margin / 2}, 0, 2014);  // health bonus
    }
  }
  return map;
}

// Grid shape for about `rooms` rooms, a little wider than tall.
std::pair<int, int> GridFor(double rooms) {
  const int rows = std::max(1, static_cast<int>(std::lround(std::sqrt(rooms / 1.25))));
  const int columns = std::max(1, static_cast<int>(std::lround(rooms / rows)));
  return {columns, rows};
}

// Searches grid sizes until the linedef count is close to `target`.
Map GenerateAbout(uint64_t seed, long target, Shape shape) {
  double rooms = std::max(1.0, static_cast<double>(target) / 11.0);
  Map best;
  long bestMiss = -1;
  std::set<std::pair<int, int>> tried;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto [columns, rows] = GridFor(rooms);
    if (!tried.insert({columns, rows}).second) break;
    Map map = Generate(seed, columns, rows, shape);
    const long count = static_cast<long>(map.linedefs.size());
    const long miss = std::labs(count - target);
    if (bestMiss < 0 || miss < bestMiss) {
      bestMiss = miss;
      best = std::move(map);
    }
    if (miss * 50 <= target) break;  // within 2 %
    rooms = std::max(1.0, rooms * static_cast<double>(target) / static_cast<double>(std::max(1L, count)));
  }
  return best;
}

void Entry(std::vector<tarven::DirEntry>& dir, const char* name, size_t offset, size_t size) {
  tarven::DirEntry e;
  e.lumpOffset = static_cast<int32_t>(offset);
  e.lumpSize = static_cast<int32_t>(size);
  std::memcpy(e.name.data(), name, std::strlen(name));
  dir.push_back(e);
}

std::vector<uint8_t> EncodeWad(const Map& map) {
  std::vector<uint8_t> out;
  tarven::ByteWriter w(out);
  tarven::WadHeader header;
  std::memcpy(header.identification.data(), "PWAD", 4);
  tarven::EncodeHeader(w, header);  // counts patched below
  std::vector<tarven::DirEntry> dir;
  auto lump = [&](const char* name, auto&& write) {
    const size_t at = out.size();
    write();
    Entry(dir, name, at, out.size() - at);
  };
  auto none = [] {};
  lump("MAP01", none);
  lump("THINGS", [&] { w.Bytes(std::span<const uint8_t>(map.things)); });
  lump("LINEDEFS", [&] {
    for (const LineDef& l : map.linedefs) tarven::EncodeLineDef(w, l);
  });
  lump("SIDEDEFS", [&] {
    for (const SideDef& s : map.sidedefs) tarven::EncodeSideDef(w, s);
  });
  lump("VERTEXES", [&] {
    for (const Vertex& v : map.vertices) tarven::EncodeVertex(w, v);
  });
  lump("SEGS", none);
  lump("SSECTORS", none);
  lump("NODES", none);
  lump("SECTORS", [&] {
    for (const SectorLook& s : map.sectors) {
      w.S16(s.floor);
      w.S16(s.ceiling);
      w.Bytes(std::span<const char>("FLOOR4_8", 8));
      w.Bytes(std::span<const char>("CEIL3_5\0", 8));
      w.S16(s.light);
      w.U16(0);  // special
      w.U16(0);  // tag
    }
  });
  lump("REJECT", none);
  lump("BLOCKMAP", none);
  const size_t dirOffset = out.size();
  for (const auto& e : dir) tarven::EncodeDirEntry(w, e);
  for (int b = 0; b < 4; ++b) out[4 + b] = static_cast<uint8_t>(dir.size() >> (8 * b));
  for (int b = 0; b < 4; ++b) out[8 + b] = static_cast<uint8_t>(dirOffset >> (8 * b));
  return out;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

int Usage() {
  std::fprintf(stderr,
               "usage: tarven-mapgen --linedefs N [--seed S] [--room-scale K] [--pillars P] [--jitter J] OUT.wad\n"
               "  writes a one-map PWAD (MAP01) of about N linedefs (1 to 65535); the same\n"
               "  arguments always give the same bytes. Rooms are K (1 to 16, default 1)\n"
               "  times the usual size and hold up to P x P pillars (1 to 8, default 2),\n"
               "  whose box corners move by up to J units (0 to 3, default 0)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long linedefs = -1;
  uint64_t seed = 1;
  Shape shape;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--linedefs" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], linedefs)) return Usage();
    } else if (arg == "--seed" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], seed)) return Usage();
    } else if (arg == "--room-scale" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], shape.roomScale) || shape.roomScale < 1 || shape.roomScale > 16) return Usage();
    } else if (arg == "--jitter" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], shape.jitter) || shape.jitter < 0 || shape.jitter > 3) return Usage();
    } else if (arg == "--pillars" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], shape.pillars) || shape.pillars < 1 || shape.pillars > 8) return Usage();
    } else if (!arg.starts_with("-") && output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (linedefs < 1 || linedefs > 65535 || output.empty()) return Usage();

  const Map map = GenerateAbout(seed, linedefs, shape);
  if (map.overflow) {
    std::fprintf(stderr, "tarven-mapgen: %zu vertices or %zu sidedefs, or the map's extent, do not fit 16 bits\n",
                 map.vertices.size(), map.sidedefs.size());
    return 1;
  }
  const std::vector<uint8_t> bytes = EncodeWad(map);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "tarven-mapgen: cannot write %s\n", output.c_str());
    return 1;
  }
  int minX = 32767, maxX = -32768, minY = 32767, maxY = -32768;
  for (const Vertex& v : map.vertices) {
    minX = std::min<int>(minX, v.x);
    maxX = std::max<int>(maxX, v.x);
    minY = std::min<int>(minY, v.y);
    maxY = std::max<int>(maxY, v.y);
  }
  std::printf("%s: %zu linedefs, %zu sidedefs, %zu vertices, %zu sectors, %zu things, X (%d,%d) Y (%d,%d)\n",
              output.c_str(), map.linedefs.size(), map.sidedefs.size(), map.vertices.size(), map.sectors.size(),
              map.thingCount, minX, maxX, minY, maxY);
  return 0;
}
