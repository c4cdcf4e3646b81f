#include "support/reject_check.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "support/wad_maps.h"

namespace tarven::testing {

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }

struct Line {
  int64_t x1, y1, x2, y2;
  int32_t rightSector = -1, leftSector = -1;
  bool blocks = false;
};

struct Pt {
  int64_t x, y;
};

int Orient(Pt a, Pt b, Pt c) {
  const int64_t v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  return (v > 0) - (v < 0);
}

// The map in doubled coordinates: vertices even, sampled points odd, so
// that no point is a vertex and no ray from one passes through a vertex.
class SightMap {
 public:
  explicit SightMap(const std::vector<uint8_t>& wad) {
    const std::vector<DirEntry> dir = Directory(wad);
    auto lump = [&](const char* name) -> std::pair<const uint8_t*, size_t> {
      for (const DirEntry& e : dir) {
        if (EntryName(e) == name) return {wad.data() + e.lumpOffset, static_cast<size_t>(e.lumpSize)};
      }
      return {nullptr, 0};
    };
    const auto [vx, vxSize] = lump("VERTEXES");
    const auto [ld, ldSize] = lump("LINEDEFS");
    const auto [sd, sdSize] = lump("SIDEDEFS");
    const auto [se, seSize] = lump("SECTORS");
    const auto [sg, sgSize] = lump("SEGS");
    const auto [ss, ssSize] = lump("SSECTORS");
    const auto [nd, ndSize] = lump("NODES");
    const auto [rj, rjSize] = lump("REJECT");
    sectors = seSize / 26;
    reject.assign(rj, rj + rjSize);
    std::vector<Pt> vertices;
    for (size_t i = 0; i + 4 <= vxSize; i += 4) vertices.push_back({2 * S16(vx + i), 2 * S16(vx + i + 2)});
    // A lambda may not capture a structured binding in every compiler this builds with.
    const uint8_t* const sides = sd;
    const size_t sidesSize = sdSize;
    auto sectorOf = [&](uint16_t side) -> int32_t {
      if (side == 0xFFFF || size_t{side} * 30 + 30 > sidesSize) return -1;
      const uint16_t s = U16(sides + side * 30 + 28);
      return s < sectors ? s : -1;
    };
    for (size_t i = 0; i + 14 <= ldSize; i += 14) {
      const uint8_t* p = ld + i;
      const Pt a = vertices.at(U16(p)), b = vertices.at(U16(p + 2));
      Line l{a.x, a.y, b.x, b.y, sectorOf(U16(p + 10)), sectorOf(U16(p + 12))};
      l.blocks = U16(p + 12) == 0xFFFF && (U16(p + 4) & 4) == 0;
      lines.push_back(l);
      minX = std::min({minX, a.x, b.x});
      maxX = std::max({maxX, a.x, b.x});
      minY = std::min({minY, a.y, b.y});
      maxY = std::max({maxY, a.y, b.y});
    }
    // The tree, when written as classic records.
    if (ndSize >= 28 && ndSize % 28 == 0 && std::memcmp(nd, "XNOD", 4) != 0) {
      for (size_t i = 0; i < ndSize; i += 28) nodes.push_back(nd + i);
      for (size_t i = 0; i + 4 <= ssSize; i += 4) {
        const uint16_t first = U16(ss + i + 2);
        const uint8_t* seg = sg + size_t{first} * 12;
        if (size_t{first} * 12 + 12 > sgSize) {
          subsectorSector.push_back(-1);
          continue;
        }
        const size_t line = U16(seg + 6);
        const uint8_t* l = ld + line * 14;
        subsectorSector.push_back(sectorOf(U16(seg + 8) == 0 ? U16(l + 10) : U16(l + 12)));
      }
    }
  }

  // The sector whose side faces the point from the nearest linedef to the
  // east; -1 for the void, -2 when the point lies on a linedef.
  int32_t GeometricSector(Pt p) const {
    int64_t bestNum = 0, bestDen = 0;
    const Line* best = nullptr;
    for (const Line& l : lines) {
      if ((l.y1 < p.y) == (l.y2 < p.y)) continue;
      int64_t den = l.y2 - l.y1;
      int64_t num = l.x1 * den + (p.y - l.y1) * (l.x2 - l.x1);
      if (den < 0) {
        den = -den;
        num = -num;
      }
      if (num == p.x * den) return -2;
      if (num < p.x * den) continue;
      if (best == nullptr || num * bestDen < bestNum * den) {
        best = &l;
        bestNum = num;
        bestDen = den;
      }
    }
    if (best == nullptr) return -1;
    const int64_t side = (p.x - best->x1) * (best->y2 - best->y1) - (p.y - best->y1) * (best->x2 - best->x1);
    return side > 0 ? best->rightSector : best->leftSector;
  }

  // As an engine locates a thing: from the root, right child when the
  // point is on the front of the partition line.
  int32_t TreeSector(Pt p) const {
    if (nodes.empty()) return -1;
    uint16_t child = static_cast<uint16_t>(nodes.size() - 1);
    for (size_t guard = 0; guard <= nodes.size(); ++guard) {
      const uint8_t* n = nodes[child];
      const int64_t nx = 2 * int64_t{S16(n)}, ny = 2 * int64_t{S16(n + 2)}, ndx = S16(n + 4), ndy = S16(n + 6);
      int back;
      if (ndx == 0) {
        back = p.x <= nx ? ndy > 0 : ndy < 0;
      } else if (ndy == 0) {
        back = p.y <= ny ? ndx < 0 : ndx > 0;
      } else {
        back = (p.y - ny) * ndx < ndy * (p.x - nx) ? 0 : 1;
      }
      const uint16_t next = U16(n + 24 + 2 * back);
      if (next & 0x8000) {
        const size_t leaf = next & 0x7FFF;
        return leaf < subsectorSector.size() ? subsectorSector[leaf] : -1;
      }
      if (next >= nodes.size()) return -1;
      child = next;
    }
    return -1;
  }

  bool Clear(Pt p, Pt q) const {
    for (const Line& l : lines) {
      if (!l.blocks) continue;
      const Pt a{l.x1, l.y1}, b{l.x2, l.y2};
      if (Orient(a, b, p) * Orient(a, b, q) < 0 && Orient(p, q, a) * Orient(p, q, b) < 0) return false;
    }
    return true;
  }

  bool Rejected(int32_t a, int32_t b) const {
    const uint64_t bit = uint64_t(a) * sectors + uint64_t(b);
    return (bit >> 3) < reject.size() && ((reject[bit >> 3] >> (bit & 7)) & 1);
  }

  uint64_t sectors = 0;
  std::vector<uint8_t> reject;
  std::vector<Line> lines;
  std::vector<const uint8_t*> nodes;
  std::vector<int32_t> subsectorSector;
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
};

}  // namespace

SightCheck CheckRejectSight(const std::vector<uint8_t>& wad, size_t pairs, uint64_t seed) {
  const SightMap map(wad);
  SightCheck out;
  out.sectors = map.sectors;
  for (uint8_t b : map.reject) out.rejected += static_cast<uint64_t>(__builtin_popcount(b));
  if (map.lines.empty() || map.sectors == 0) return out;
  std::mt19937_64 random(seed);
  auto odd = [&](int64_t lo, int64_t hi) {
    std::uniform_int_distribution<int64_t> d(lo / 2, hi / 2);
    return 2 * d(random) + 1;
  };
  struct Sample {
    Pt p;
    int32_t geometric, tree;
  };
  // A point inside the map near `around` (anywhere when radius is 0).
  auto draw = [&](Pt around, int64_t radius, Sample& s) {
    for (int tries = 0; tries < 200; ++tries) {
      const Pt p = radius == 0 ? Pt{odd(map.minX, map.maxX - 1), odd(map.minY, map.maxY - 1)}
                               : Pt{odd(around.x - radius, around.x + radius), odd(around.y - radius, around.y + radius)};
      const int32_t g = map.GeometricSector(p);
      if (g < 0) continue;
      s = {p, g, map.TreeSector(p)};
      return true;
    }
    return false;
  };
  for (size_t k = 0; k < pairs; ++k) {
    Sample a, b;
    if (!draw({}, 0, a)) break;
    const int64_t radius = k % 2 == 0 ? 0 : int64_t{64} << (k / 2 % 5);
    if (!draw(a.p, radius, b)) continue;
    ++out.pairs;
    if (!map.Clear(a.p, b.p)) continue;
    ++out.clear;
    bool bad = false;
    for (int32_t sa : {a.geometric, a.tree}) {
      for (int32_t sb : {b.geometric, b.tree}) {
        if (sa < 0 || sb < 0 || !map.Rejected(sa, sb)) continue;
        bad = true;
        if (out.examples.size() < 5) {
          std::ostringstream text;
          text << "(" << a.p.x / 2.0 << "," << a.p.y / 2.0 << ") sector " << sa << " sees (" << b.p.x / 2.0 << ","
               << b.p.y / 2.0 << ") sector " << sb;
          out.examples.push_back(text.str());
        }
      }
    }
    if (bad) ++out.unsound;
  }
  return out;
}

}  // namespace tarven::testing
