/*
 * Tests a written REJECT table against lines of sight worked out from the map's own linedefs.
 * SightMap's constructor decodes the built WAD once into walls, sectors, tree nodes and reject
 * bits, which its const queries then read. CheckRejectSight samples pairs of points, finds the
 * sector of each both from the geometry and through the tree, and counts a pair as unsound when no
 * solid wall parts the points and yet the table rejects their sectors. A UDMF map that cannot be
 * converted leaves no lines, and the check then returns early with the error.
 */
#include "support/reject_check.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "support/gl_check.h"
#include "support/wad_maps.h"

namespace tarven::testing {

namespace {

// Doubled 16.16 coordinates reach about 2^32 and their differences 2^33, so a product of two
// differences can need 66 bits.
__extension__ typedef __int128 Int128;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }

constexpr uint32_t kLeaf = 0x80000000;

// A linedef in doubled coordinates. A sector of -1 stands for a side that is missing or whose
// numbers are out of range.
struct Line {
  int64_t x1, y1, x2, y2;
  int32_t rightSector = -1, leftSector = -1;
  bool blocks = false;
};

struct Pt {
  int64_t x, y;
};

// The sign of the cross product: 1 when c lies left of a to b, -1 when right, 0 when on the line.
// For a (0,0), b (0,2) and c (2,0) the product is -4, so c is on the right.
int Orient(Pt a, Pt b, Pt c) {
  const Int128 v = Int128{b.x - a.x} * (c.y - a.y) - Int128{b.y - a.y} * (c.x - a.x);
  return (v > 0) - (v < 0);
}

// A node of the written tree: its line in the map's coordinates (the
// direction in any scale), its right and left children (kLeaf for a leaf).
struct TreeNode {
  int64_t x, y, dx, dy;
  uint32_t child[2];
};

// The map in doubled coordinates, whole units (a Doom-format map) or 16.16
// (a UDMF map, whose vertices may be fractional): vertices even, sampled
// points odd, so that no point is a vertex and no ray from one passes
// through a vertex.
class SightMap {
 public:
  explicit SightMap(const std::vector<uint8_t>& built) {
    std::vector<GlNodesData::Point> own;
    std::optional<std::vector<uint8_t>> view;
    const bool udmf = HasLump(built, "TEXTMAP");
    if (udmf) {
      view = DoomViewOfUdmf(built, error, own);
      if (!view) return;
      // 65536 steps of 16.16 to a map unit, doubled like the coordinates.
      unit = 2 * 65536;
    }
    const std::vector<uint8_t>& wad = udmf ? *view : built;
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
    sectors = seSize / 26;
    for (const DirEntry& e : Directory(built)) {
      if (EntryName(e) != "REJECT") continue;
      reject.assign(built.begin() + e.lumpOffset, built.begin() + e.lumpOffset + e.lumpSize);
      break;
    }
    std::vector<Pt> vertices;
    if (udmf) {
      for (const GlNodesData::Point& v : own) vertices.push_back({2 * v.x, 2 * v.y});
    } else {
      for (size_t i = 0; i + 4 <= vxSize; i += 4) vertices.push_back({2 * S16(vx + i), 2 * S16(vx + i + 2)});
    }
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
      // A vertex index out of range throws here rather than reading past the array.
      const Pt a = vertices.at(U16(p)), b = vertices.at(U16(p + 2));
      Line l{a.x, a.y, b.x, b.y, sectorOf(U16(p + 10)), sectorOf(U16(p + 12))};
      // Solid means no left sidedef and the two-sided flag (4) clear. A two-sided line does not
      // block, whatever the heights of its sectors.
      l.blocks = U16(p + 12) == 0xFFFF && (U16(p + 4) & 4) == 0;
      lines.push_back(l);
      // The sampling box grows from the ends of linedefs, so vertices no line uses do not stretch
      // it.
      minX = std::min({minX, a.x, b.x});
      maxX = std::max({maxX, a.x, b.x});
      minY = std::min({minY, a.y, b.y});
      maxY = std::max({maxY, a.y, b.y});
    }
    // The tree, when written as classic records or as a UDMF map's ZNODES.
    if (udmf) {
      const std::optional<GlNodesData> g =
          DecodeGlNodes(std::vector<uint8_t>(ss, ss + ssSize), std::vector<uint8_t>(vx, vx + vxSize), error, &own);
      if (!g) return;
      // The origin is doubled to match the points; the direction is not, since its length does not
      // change which side a point is on.
      for (const GlNodesData::Node& n : g->nodes) nodes.push_back({2 * n.x, 2 * n.y, n.dx, n.dy, {n.child[0], n.child[1]}});
      // A leaf's sector is that of its first seg on a linedef: its segs are all of one sector.
      size_t next = 0;
      for (const uint32_t count : g->segCounts) {
        int32_t sector = -1;
        for (size_t k = next; k < next + count && k < g->segs.size() && sector == -1; ++k) {
          const GlNodesData::Seg& seg = g->segs[k];
          if (seg.linedef == 0xFFFFFFFF || size_t{seg.linedef} * 14 + 14 > ldSize) continue;
          const uint8_t* l = ld + size_t{seg.linedef} * 14;
          sector = sectorOf(seg.side == 0 ? U16(l + 10) : U16(l + 12));
        }
        // Pushed even when no sector was found, because the tree's children refer to leaves by
        // position.
        subsectorSector.push_back(sector);
        next += count;
      }
    } else if (ndSize >= 28 && ndSize % 28 == 0 && std::memcmp(nd, "XNOD", 4) != 0) {
      for (size_t i = 0; i < ndSize; i += 28) {
        const uint8_t* n = nd + i;
        auto child = [&](size_t at) {
          const uint16_t c = U16(n + at);
          // Moves the leaf mark from bit 15 to bit 31, so 0x8005 becomes 0x80000005 and TreeSector
          // handles both layouts alike.
          return (c & 0x8000) ? kLeaf | (c & 0x7FFF) : uint32_t{c};
        };
        nodes.push_back({2 * int64_t{S16(n)}, 2 * int64_t{S16(n + 2)}, S16(n + 4), S16(n + 6), {child(24), child(26)}});
      }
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
    // The nearest crossing so far, kept as an exact fraction so that no rounding can pick the
    // wrong line.
    Int128 bestNum = 0, bestDen = 0;
    const Line* best = nullptr;
    for (const Line& l : lines) {
      // Skips lines that do not span the point's height. Horizontal ones are among them, so den
      // below is not zero.
      if ((l.y1 < p.y) == (l.y2 < p.y)) continue;
      Int128 den = l.y2 - l.y1;
      Int128 num = l.x1 * den + Int128{p.y - l.y1} * (l.x2 - l.x1);
      // The denominator is made positive so that the cross-multiplied comparisons below keep their
      // direction. A line from (256,256) to (256,0) and the point (101,51) give -65536 / -256,
      // turned into 65536 / 256: a crossing at x = 256, east of the point.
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
    const Int128 side = Int128{p.x - best->x1} * (best->y2 - best->y1) - Int128{p.y - best->y1} * (best->x2 - best->x1);
    return side > 0 ? best->rightSector : best->leftSector;
  }

  // As an engine locates a thing: from the root, right child when the
  // point is on the front of the partition line.
  int32_t TreeSector(Pt p) const {
    if (nodes.empty()) return -1;
    // The root is the last node written.
    uint32_t child = static_cast<uint32_t>(nodes.size() - 1);
    // The count of steps is bounded, so a tree whose children form a cycle ends in -1 instead of
    // looping for ever.
    for (size_t guard = 0; guard <= nodes.size(); ++guard) {
      const TreeNode& n = nodes[child];
      const int64_t nx = n.x, ny = n.y, ndx = n.dx, ndy = n.dy;
      int back;
      if (ndx == 0) {
        back = p.x <= nx ? ndy > 0 : ndy < 0;
      } else if (ndy == 0) {
        back = p.y <= ny ? ndx < 0 : ndx > 0;
      } else {
        back = Int128{p.y - ny} * ndx < Int128{ndy} * (p.x - nx) ? 0 : 1;
      }
      const uint32_t next = n.child[back];
      if (next & kLeaf) {
        const size_t leaf = next & ~kLeaf;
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
      // Both tests must be strict: p and q on opposite sides of the wall, and its ends on opposite
      // sides of the sight line. The wall (0,0) to (0,4) blocks (-1,1) from (3,3).
      if (Orient(a, b, p) * Orient(a, b, q) < 0 && Orient(p, q, a) * Orient(p, q, b) < 0) return false;
    }
    return true;
  }

  bool Rejected(int32_t a, int32_t b) const {
    // Row a, column b, low bit first: with 3 sectors, a = 2 and b = 1 give bit 7, the top bit of
    // byte 0. Bits past the end of the table count as not rejected. Callers must rule out negative
    // sectors first.
    const uint64_t bit = uint64_t(a) * sectors + uint64_t(b);
    return (bit >> 3) < reject.size() && ((reject[bit >> 3] >> (bit & 7)) & 1);
  }

  static bool HasLump(const std::vector<uint8_t>& wad, const char* name) {
    const std::vector<DirEntry> dir = Directory(wad);
    return std::any_of(dir.begin(), dir.end(), [&](const DirEntry& e) { return EntryName(e) == name; });
  }

  std::string error;     // why a built UDMF map could not be read
  int64_t unit = 2;      // coordinate steps per map unit
  uint64_t sectors = 0;
  std::vector<uint8_t> reject;
  std::vector<Line> lines;
  std::vector<TreeNode> nodes;
  std::vector<int32_t> subsectorSector;
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
};

}  // namespace

SightCheck CheckRejectSight(const std::vector<uint8_t>& wad, size_t pairs, uint64_t seed) {
  const SightMap map(wad);
  SightCheck out;
  out.error = map.error;
  out.sectors = map.sectors;
  for (uint8_t b : map.reject) out.rejected += static_cast<uint64_t>(__builtin_popcount(b));
  if (map.lines.empty() || map.sectors == 0) return out;
  std::mt19937_64 random(seed);
  auto odd = [&](int64_t lo, int64_t hi) {
    std::uniform_int_distribution<int64_t> d(lo / 2, hi / 2);
    // Halving and then taking 2d + 1 yields odd numbers only: 0 to 255 draws d from 0 to 127 and
    // gives 1 to 255.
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
      // Drops points in the void (-1) and on a linedef (-2), then tries again.
      if (g < 0) continue;
      s = {p, g, map.TreeSector(p)};
      ++out.points;
      out.treeAgrees += s.tree == g;
      return true;
    }
    return false;
  };
  for (size_t k = 0; k < pairs; ++k) {
    Sample a, b;
    if (!draw({}, 0, a)) break;
    // Even pairs span the whole map; odd ones take the second point within 32, 64, 128, 256 or 512
    // units in turn, so k = 1 gives 32, k = 9 gives 512 and k = 11 starts over at 32.
    const int64_t radius = k % 2 == 0 ? 0 : (int64_t{32} << (k / 2 % 5)) * map.unit;
    // Only this pair is given up, since another first point may have better surroundings; a failed
    // draw over the whole map ends the loop above.
    if (!draw(a.p, radius, b)) continue;
    ++out.pairs;
    if (!map.Clear(a.p, b.p)) continue;
    ++out.clear;
    bool bad = false;
    // The two ways of finding a sector can disagree, so all four combinations are tried. The pair
    // still counts once in unsound, however many of them are rejected.
    for (int32_t sa : {a.geometric, a.tree}) {
      for (int32_t sb : {b.geometric, b.tree}) {
        if (sa < 0 || sb < 0 || !map.Rejected(sa, sb)) continue;
        bad = true;
        if (out.examples.size() < 5) {
          std::ostringstream text;
          const double u = static_cast<double>(map.unit);
          text.precision(12);
          text << "(" << a.p.x / u << "," << a.p.y / u << ") sector " << sa << " sees (" << b.p.x / u << ","
               << b.p.y / u << ") sector " << sb;
          out.examples.push_back(text.str());
        }
      }
    }
    if (bad) ++out.unsound;
  }
  return out;
}

}  // namespace tarven::testing
