/*
 * Searches a map for sight lines that prove two sectors can see each other, and checks such proofs
 * exactly. WitnessMap turns the lumps into lines, nodes and leaf sectors that are then read
 * without change, so threads share one. PairSearch proposes lines in floating point, labels their
 * stretches by sector and rounds two middles to the witness grid. ProbeTreePieces starts instead
 * from points where tree and linedefs disagree, and follows rays to sectors the REJECT marks as
 * unseen. Both pass each candidate through CheckOn, whose integer arithmetic decides, so rounding
 * in the search can lose a witness but not let a false one through.
 */
#include "support/sight_witness.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include "support/wad_maps.h"

namespace tarven::testing {

namespace {

// Lump numbers are little-endian: the bytes 0x34 0x12 read as 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }

// Here right and left hold sector numbers, not sidedef numbers; -1 stands for a side without a
// usable sector.
struct Line {
  int64_t x1, y1, x2, y2;  // map units
  int32_t right = -1, left = -1;
  bool blocks = false;
};

// A partition line through (x, y) along (dx, dy). The order of child matters: TreeSector and
// Descend index it with 0 for the right side and 1 for the left.
struct Node {
  int64_t x, y, dx, dy;
  uint16_t child[2];  // right, left
};

struct P {
  double x, y;
};

// The map as the checks need it: lines with their sectors, the tree and
// the sector of each of its leaves.
class WitnessMap {
 public:
  explicit WitnessMap(const std::vector<uint8_t>& wad) {
    auto lump = [&](const char* name) { return LumpOf(wad, name); };
    const std::vector<uint8_t> vx = lump("VERTEXES"), ld = lump("LINEDEFS"), sd = lump("SIDEDEFS"),
                               se = lump("SECTORS"), sg = lump("SEGS"), ss = lump("SSECTORS"), nd = lump("NODES");
    sectors = se.size() / 26;
    std::vector<std::pair<int64_t, int64_t>> v;
    for (size_t i = 0; i + 4 <= vx.size(); i += 4) v.emplace_back(S16(&vx[i]), S16(&vx[i + 2]));
    // Gives -1 for the absent sidedef 0xFFFF, for a sidedef past the end of the lump and for a
    // sector number out of range, so any result of 0 or more is a valid index below sectors.
    auto sectorOf = [&](uint16_t side) -> int32_t {
      if (side == 0xFFFF || size_t{side} * 30 + 30 > sd.size()) return -1;
      const uint16_t s = U16(&sd[size_t{side} * 30 + 28]);
      return s < sectors ? s : -1;
    };
    for (size_t i = 0; i + 14 <= ld.size(); i += 14) {
      const uint8_t* p = &ld[i];
      // at() throws when a linedef names a vertex the lump does not hold, so such a map stops the
      // constructor instead of yielding a wrong line.
      const auto a = v.at(U16(p)), b = v.at(U16(p + 2));
      Line l{a.first, a.second, b.first, b.second, sectorOf(U16(p + 10)), sectorOf(U16(p + 12))};
      // Blocking needs both conditions: no left sidedef and the two-sided flag (4) clear. With
      // left 0xFFFF, flags 1 block and flags 5 do not.
      l.blocks = U16(p + 12) == 0xFFFF && (U16(p + 4) & 4) == 0;
      lines.push_back(l);
    }
    // A lump in another form leaves nodes and leafSector empty. TreeSector then returns -1 and
    // points count by the linedefs alone. The loop below steps by whole records without a further
    // bound because the size is a multiple of 28.
    if (nd.size() >= 28 && nd.size() % 28 == 0 && std::memcmp(nd.data(), "XNOD", 4) != 0) {
      for (size_t i = 0; i < nd.size(); i += 28) {
        const uint8_t* n = &nd[i];
        nodes.push_back({S16(n), S16(n + 2), S16(n + 4), S16(n + 6), {U16(n + 24), U16(n + 26)}});
      }
      for (size_t i = 0; i + 4 <= ss.size(); i += 4) {
        const size_t first = U16(&ss[i + 2]);
        if (first * 12 + 12 > sg.size()) {
          // The placeholder keeps leafSector in step with the SSECTORS numbering, by which the
          // nodes refer to leaves.
          leafSector.push_back(-1);
          continue;
        }
        const uint8_t* seg = &sg[first * 12];
        const uint8_t* l = &ld.at(size_t{U16(seg + 6)} * 14);
        // A leaf takes its sector from its first seg: side 0 reads the linedef's right sidedef,
        // any other side the left one.
        leafSector.push_back(sectorOf(U16(seg + 8) == 0 ? U16(l + 10) : U16(l + 12)));
      }
    }
  }

  // Exact, at the witness scale. The sector whose side faces the point from
  // the nearest linedef to the east; -1 for the void, -2 on a linedef.
  int32_t GeometricSector(int64_t px, int64_t py) const {
    const Line* best = nullptr;
    __int128 bestNum = 0, bestDen = 0;
    for (const Line& l : lines) {
      const int64_t y1 = l.y1 * kWitnessScale, y2 = l.y2 * kWitnessScale;
      const int64_t x1 = l.x1 * kWitnessScale, x2 = l.x2 * kWitnessScale;
      // The half-open test counts a vertex shared by two lines that continue upward once, not
      // twice. It also skips horizontal lines, so den below is not zero.
      if ((y1 < py) == (y2 < py)) continue;
      __int128 den = y2 - y1;
      // The line meets the point's height at x = num / den. Keeping the fraction avoids division
      // and rounding; den is made positive next, so that comparisons can be cross-multiplied
      // without turning the inequality.
      __int128 num = __int128{x1} * den + __int128{py - y1} * (x2 - x1);
      if (den < 0) den = -den, num = -num;
      if (num == __int128{px} * den) return -2;
      if (num < __int128{px} * den) continue;
      if (best == nullptr || num * bestDen < bestNum * den) best = &l, bestNum = num, bestDen = den;
    }
    if (best == nullptr) return -1;
    // Positive means the point lies right of the linedef. For a linedef from (0,0) to (0,10) and a
    // point at (-5,5), in unscaled units, this is -5 * 10 - 5 * 0 = -50, so the left sector is
    // taken.
    const __int128 side = __int128{px - best->x1 * kWitnessScale} * (best->y2 - best->y1) -
                          __int128{py - best->y1 * kWitnessScale} * (best->x2 - best->x1);
    return side > 0 ? best->right : best->left;
  }

  // As an engine locates a thing, from the root: the right child when the
  // point is in front of the partition line.
  int32_t TreeSector(int64_t px, int64_t py) const {
    if (nodes.empty()) return -1;
    // The root is the last node of the lump.
    size_t child = nodes.size() - 1;
    // The count bounds the walk: a path without repeats visits at most nodes.size() nodes, so
    // children that form a loop end in -1 instead of hanging.
    for (size_t guard = 0; guard <= nodes.size(); ++guard) {
      const Node& n = nodes[child];
      const int64_t nx = n.x * kWitnessScale, ny = n.y * kWitnessScale;
      int back;
      // Points on the partition line need the same tie rule as an engine. On a vertical line they
      // go left when dy > 0 and right when dy < 0; on a sloped line equality gives the left child.
      // Merging the three cases into one formula would change those ties.
      if (n.dx == 0) {
        back = px <= nx ? n.dy > 0 : n.dy < 0;
      } else if (n.dy == 0) {
        back = py <= ny ? n.dx < 0 : n.dx > 0;
      } else {
        back = __int128{py - ny} * n.dx < __int128{n.dy} * (px - nx) ? 0 : 1;
      }
      const uint16_t next = n.child[back];
      // The high bit marks a leaf and the other 15 bits are its number: 0x8003 is leaf 3.
      if (next & 0x8000) {
        const size_t leaf = next & 0x7FFF;
        return leaf < leafSector.size() ? leafSector[leaf] : -1;
      }
      if (next >= nodes.size()) return -1;
      child = next;
    }
    return -1;
  }

  // Exact: no blocking linedef crossed or touched between the two points.
  bool Clear(int64_t ax, int64_t ay, int64_t bx, int64_t by) const {
    auto orient = [](int64_t px, int64_t py, int64_t qx, int64_t qy, int64_t rx, int64_t ry) {
      const __int128 v = __int128{qx - px} * (ry - py) - __int128{qy - py} * (rx - px);
      return (v > 0) - (v < 0);
    };
    auto onSegment = [&](int64_t x, int64_t y) {
      return orient(ax, ay, bx, by, x, y) == 0 && std::min(ax, bx) <= x && x <= std::max(ax, bx) &&
             std::min(ay, by) <= y && y <= std::max(ay, by);
    };
    for (const Line& l : lines) {
      if (!l.blocks) continue;
      const int64_t x1 = l.x1 * kWitnessScale, y1 = l.y1 * kWitnessScale;
      const int64_t x2 = l.x2 * kWitnessScale, y2 = l.y2 * kWitnessScale;
      // An end of a blocking linedef lying on the sight gives an orientation of 0, which the
      // strict sign test below would let pass, so touching is refused here first.
      if (onSegment(x1, y1) || onSegment(x2, y2)) return false;
      // A proper crossing needs the ends of each segment on opposite sides of the other, so both
      // products must be negative.
      if (orient(x1, y1, x2, y2, ax, ay) * orient(x1, y1, x2, y2, bx, by) < 0 &&
          orient(ax, ay, bx, by, x1, y1) * orient(ax, ay, bx, by, x2, y2) < 0) {
        return false;
      }
    }
    return true;
  }

  size_t sectors = 0;
  std::vector<Line> lines;
  std::vector<Node> nodes;
  std::vector<int32_t> leafSector;
};

// A stretch of a candidate line, in its parameter, with the sector its
// linedefs' sides give and the sector of the tree's leaf.
struct Piece {
  double t0, t1;
  // geometric is -3 where the linedefs at the two ends of the stretch name different sectors, or
  // where no linedef is crossed at all. tree is -1 without a tree or for a leaf without a sector.
  int32_t geometric, tree;
  // Otherwise the index of the linedef crossed at t0, or -1 when the piece begins at the start of
  // the line or at a partition line.
  int32_t through;  // -2: a blocking linedef is crossed at t0
};

// One linedef met by the candidate line at parameter t, with the sectors on the side it leaves and
// the side it enters.
struct Crossing {
  double t;
  int32_t line;
  int32_t before, after;
  bool blocks;
};

class PairSearch {
 public:
  PairSearch(const WitnessMap& map, uint32_t a, uint32_t b) : map_(map), a_(a), b_(b) {
    // A sight segment joining the two sectors lies in the box of both.
    bool first = true;
    for (const Line& l : map.lines) {
      const bool touches = l.right == int32_t(a) || l.left == int32_t(a) || l.right == int32_t(b) ||
                           l.left == int32_t(b);
      if (!touches) continue;
      const int64_t x0 = std::min(l.x1, l.x2), x1 = std::max(l.x1, l.x2);
      const int64_t y0 = std::min(l.y1, l.y2), y1 = std::max(l.y1, l.y2);
      // The first line sets the box outright; starting from the zeros of the members would stretch
      // it to the map's origin.
      if (first) minX_ = x0, maxX_ = x1, minY_ = y0, maxY_ = y1, first = false;
      minX_ = std::min(minX_, x0), maxX_ = std::max(maxX_, x1);
      minY_ = std::min(minY_, y0), maxY_ = std::max(maxY_, y1);
    }
    // The tree may give either sector ground beyond its own lines: widen to
    // the leaves' boxes would need the leaves; a margin covers most.
    minX_ -= 64, minY_ -= 64, maxX_ += 64, maxY_ += 64;
    for (size_t i = 0; i < map.lines.size(); ++i) {
      const Line& l = map.lines[i];
      // TryLine cuts its candidates to this box, so a linedef wholly outside it cannot meet one.
      // CheckOn still tests against the whole map.
      if (std::max(l.x1, l.x2) < minX_ || std::min(l.x1, l.x2) > maxX_ || std::max(l.y1, l.y2) < minY_ ||
          std::min(l.y1, l.y2) > maxY_) {
        continue;
      }
      near_.push_back(static_cast<uint32_t>(i));
      if (l.blocks) blocking_.push_back(static_cast<uint32_t>(i));
      const bool own = l.right == int32_t(a) || l.left == int32_t(a) || l.right == int32_t(b) ||
                       l.left == int32_t(b);
      for (auto [x, y] : {std::pair{l.x1, l.y1}, std::pair{l.x2, l.y2}}) (own ? ownVertices_ : vertices_).push_back({double(x), double(y)});
    }
    auto dedupe = [](std::vector<P>& v) {
      std::sort(v.begin(), v.end(), [](P p, P q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
      v.erase(std::unique(v.begin(), v.end(), [](P p, P q) { return p.x == q.x && p.y == q.y; }), v.end());
    };
    dedupe(ownVertices_);
    dedupe(vertices_);
    std::vector<P> others;
    // Both inputs must be sorted by this same order, which dedupe ensures. Removing the pair's own
    // vertices keeps Run from trying the same two vertices again in a later set.
    std::set_difference(vertices_.begin(), vertices_.end(), ownVertices_.begin(), ownVertices_.end(),
                        std::back_inserter(others),
                        [](P p, P q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
    vertices_ = std::move(others);
  }

  // Returns the first witness found. complete becomes true only when the candidates ran out
  // without one; it stays false both when a witness is found and when cap stops the search.
  std::optional<SightWitness> Run(size_t cap, bool& complete) {
    complete = false;
    size_t tried = 0;
    // Lines near two vertices of the pair's own linedefs first, then near
    // one of them and another vertex, then near two others.
    const std::vector<P>* sets[3][2] = {{&ownVertices_, &ownVertices_},
                                        {&ownVertices_, &vertices_},
                                        {&vertices_, &vertices_}};
    for (auto& [first, second] : sets) {
      for (size_t i = 0; i < first->size(); ++i) {
        // Within one set, starting at i + 1 takes each pair once and keeps a vertex from being
        // paired with itself.
        const size_t j0 = first == second ? i + 1 : 0;
        for (size_t j = j0; j < second->size(); ++j) {
          // The lines of a witness turned and moved until they rest on two
          // vertices hold both on the free part: only pairs that see each
          // other are worth a try.
          if (!Sees((*first)[i], (*second)[j])) continue;
          // Only pairs that pass Sees use up the cap. With cap 3, the fourth such pair ends the
          // search.
          if (tried++ >= cap) return std::nullopt;
          if (auto w = TryNear((*first)[i], (*second)[j])) return w;
        }
      }
    }
    complete = true;
    return std::nullopt;
  }

 private:
  const WitnessMap& map_;
  uint32_t a_, b_;
  int64_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
  std::vector<uint32_t> near_, blocking_;
  std::vector<P> ownVertices_, vertices_;
  std::vector<Crossing> crossings_;
  std::vector<Piece> pieces_;

  // Exact: no blocking linedef crosses the segment between two vertices
  // (touching is allowed).
  bool Sees(P u, P v) const {
    const int64_t ux = int64_t(u.x), uy = int64_t(u.y), vx = int64_t(v.x), vy = int64_t(v.y);
    auto orient = [](int64_t px, int64_t py, int64_t qx, int64_t qy, int64_t rx, int64_t ry) {
      // Vertices come from 16-bit numbers, so the products stay far inside 64 bits and the casts
      // from double lose nothing.
      const int64_t w = (qx - px) * (ry - py) - (qy - py) * (rx - px);
      return (w > 0) - (w < 0);
    };
    for (uint32_t i : blocking_) {
      const Line& l = map_.lines[i];
      if (orient(l.x1, l.y1, l.x2, l.y2, ux, uy) * orient(l.x1, l.y1, l.x2, l.y2, vx, vy) < 0 &&
          orient(ux, uy, vx, vy, l.x1, l.y1) * orient(ux, uy, vx, vy, l.x2, l.y2) < 0) {
        return false;
      }
    }
    return true;
  }

  // Lines a little off the one through u and v: shifted either way, and
  // turned about its middle, about u and about v, by two sizes of nudge.
  std::optional<SightWitness> TryNear(P u, P v) {
    const double dx = v.x - u.x, dy = v.y - u.y, length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) return std::nullopt;
    const double nx = -dy / length, ny = dx / length;
    for (double e : {1.0 / 16, 1.0 / 512}) {
      for (double s : {1.0, -1.0}) {
        const double k = s * e;
        // For u (0,0), v (100,0) and k 1/16 the normal is (0,1): the first line runs along y =
        // 1/16, the second falls from 1/16 to -1/16 and crosses the original at x = 50, and the
        // last two keep u or v fixed.
        const P shifts[4][2] = {{{u.x + nx * k, u.y + ny * k}, {v.x + nx * k, v.y + ny * k}},
                                {{u.x + nx * k, u.y + ny * k}, {v.x - nx * k, v.y - ny * k}},
                                {u, {v.x + nx * k, v.y + ny * k}},
                                {{u.x + nx * k, u.y + ny * k}, v}};
        for (const auto& [p, q] : shifts) {
          if (auto w = TryLine(p, q)) return w;
        }
      }
    }
    return std::nullopt;
  }

  // The line through p and q, cut to the pair's box.
  std::optional<SightWitness> TryLine(P p, P q) {
    double t0 = -1e30, t1 = 1e30;
    const double dx = q.x - p.x, dy = q.y - p.y;
    // Narrows [t0, t1] to the part inside one pair of box sides. The range may pass beyond p and
    // q: from x 0 with dx 10, a box from -64 to 164 gives -6.4 to 16.4. A line parallel to the
    // sides sets no limit and need only lie between them.
    auto clip = [&](double origin, double d, double lo, double hi) {
      if (d == 0) return origin >= lo && origin <= hi;
      double a = (lo - origin) / d, b = (hi - origin) / d;
      if (a > b) std::swap(a, b);
      t0 = std::max(t0, a), t1 = std::min(t1, b);
      return t0 < t1;
    };
    if (!clip(p.x, dx, double(minX_), double(maxX_)) || !clip(p.y, dy, double(minY_), double(maxY_))) {
      return std::nullopt;
    }
    const P s{p.x + dx * t0, p.y + dy * t0}, e{p.x + dx * t1, p.y + dy * t1};
    const double ex = e.x - s.x, ey = e.y - s.y;
    crossings_.clear();
    for (uint32_t i : near_) {
      const Line& l = map_.lines[i];
      const double c1 = ex * (double(l.y1) - s.y) - ey * (double(l.x1) - s.x);
      const double c2 = ex * (double(l.y2) - s.y) - ey * (double(l.x2) - s.x);
      // c1 and c2 tell on which side of the candidate each end of the linedef lies; equal signs
      // mean no crossing. Past the next line the signs are opposite, and den equals c2 - c1, so it
      // is not zero.
      if ((c1 > 0 && c2 > 0) || (c1 < 0 && c2 < 0)) continue;
      if (c1 == 0 || c2 == 0) return std::nullopt;  // through a vertex: leave it to another nudge
      const double lx = double(l.x2 - l.x1), ly = double(l.y2 - l.y1);
      const double den = ex * ly - ey * lx;
      const double t = ((double(l.x1) - s.x) * ly - (double(l.y1) - s.y) * lx) / den;
      if (t <= 0 || t >= 1) continue;
      // Crossing from the line's left to its right when the segment turns
      // clockwise of it (right of a linedef: (p - a) x (b - a) > 0).
      const bool intoRight = den > 0;
      // Heading east (ex > 0, ey = 0) across a linedef that runs north gives den > 0: the line
      // leaves the left sector and enters the right one.
      crossings_.push_back({t, int32_t(i), intoRight ? l.left : l.right, intoRight ? l.right : l.left, l.blocks});
    }
    std::sort(crossings_.begin(), crossings_.end(), [](const Crossing& x, const Crossing& y) { return x.t < y.t; });
    // The stretches between crossings, labelled by the sides on both ends.
    pieces_.clear();
    double from = 0;
    int32_t label = crossings_.empty() ? -3 : crossings_.front().before, through = -1;
    auto close = [&](double to, int32_t ending) {
      // A stretch keeps its sector only if the linedef behind it and the one ahead agree. Entering
      // 3 and then leaving 3 gives 3; entering 3 and then leaving 5 gives -3, which Witness does
      // not count.
      const int32_t g = label == ending ? label : -3;
      if (to > from) Split(s, ex, ey, from, to, g, through);
    };
    for (const Crossing& c : crossings_) {
      close(c.t, c.before);
      from = c.t;
      label = c.after;
      through = c.blocks ? -2 : c.line;
    }
    close(1.0, label);
    return Witness(s, ex, ey);
  }

  // Cuts [t0, t1] by the tree's leaves.
  void Split(P s, double ex, double ey, double t0, double t1, int32_t geometric, int32_t through) {
    if (map_.nodes.empty()) {
      pieces_.push_back({t0, t1, geometric, -1, through});
      return;
    }
    Descend(map_.nodes.size() - 1, s, ex, ey, t0, t1, geometric, through);
  }

  // Follows the stretch down the tree and adds one piece per leaf reached. The nearer child is
  // taken first, so pieces_ stays in order of t, which Witness relies on when it drops what lies
  // before a blocking linedef.
  void Descend(size_t node, P s, double ex, double ey, double t0, double t1, int32_t geometric, int32_t through) {
    const Node& n = map_.nodes[node];
    auto side = [&](double t) {
      const double x = s.x + ex * t - double(n.x), y = s.y + ey * t - double(n.y);
      return y * double(n.dx) - double(n.dy) * x;  // < 0: right
    };
    const double f0 = side(t0), f1 = side(t1);
    auto child = [&](int which, double lo, double hi, int32_t via) {
      const uint16_t c = n.child[which];
      if (c & 0x8000) {
        const size_t leaf = c & 0x7FFF;
        pieces_.push_back({lo, hi, geometric, leaf < map_.leafSector.size() ? map_.leafSector[leaf] : -1, via});
      } else if (c < map_.nodes.size()) {
        Descend(c, s, ex, ey, lo, hi, geometric, via);
      }
    };
    if ((f0 < 0) == (f1 < 0)) {
      child(f0 < 0 ? 0 : 1, t0, t1, through);
      return;
    }
    // side is linear in t, so its zero follows from the two end values: f0 = -2 and f1 = 6 put the
    // cut a quarter of the way along. The signs differ here, so the divisor is not zero.
    const double tm = t0 + (t1 - t0) * (f0 / (f0 - f1));
    child(f0 < 0 ? 0 : 1, t0, tm, through);
    // The far part begins at a partition line, not at a linedef, so it must not inherit the
    // blocking mark of the near part.
    child(f0 < 0 ? 1 : 0, tm, t1, -1);
  }

  // Between two blocking crossings, a piece of each sector makes a witness:
  // the middles of the two, checked exactly.
  std::optional<SightWitness> Witness(P s, double ex, double ey) {
    std::vector<const Piece*> ofA, ofB;
    // The same rule as CheckEnd: the tree's sector counts only where the linedefs put the piece
    // inside some sector.
    auto counts = [](const Piece& p, uint32_t sector) {
      return p.geometric >= 0 && (p.geometric == int32_t(sector) || p.tree == int32_t(sector));
    };
    auto at = [&](const Piece& q, int64_t& x, int64_t& y) {
      const double t = (q.t0 + q.t1) / 2;
      x = std::llround((s.x + ex * t) * kWitnessScale);
      y = std::llround((s.y + ey * t) * kWitnessScale);
    };
    auto attempt = [&](const Piece& pa, const Piece& pb) -> std::optional<SightWitness> {
      // The last value is true when at least one end belongs to its sector by the tree and not by
      // the linedefs.
      SightWitness w{a_, b_, 0, 0, 0, 0, -1, pa.geometric != int32_t(a_) || pb.geometric != int32_t(b_)};
      at(pa, w.ax, w.ay);
      at(pb, w.bx, w.by);
      if (!CheckOn(map_, w).empty()) return std::nullopt;
      const double lo = std::min(pa.t1, pb.t1), hi = std::max(pa.t0, pb.t0);
      for (const Crossing& c : crossings_) {
        if (c.t > lo && c.t < hi && !c.blocks) {
          w.through = c.line;
          break;
        }
      }
      return w;
    };
    // A piece must span at least 4 steps of the witness grid. Its middle is then 2 steps from
    // either end, while rounding moves each coordinate by at most half a step.
    const double shortest = 4.0 / (kWitnessScale * std::max(1.0, std::hypot(ex, ey)));
    for (const Piece& p : pieces_) {
      // Pieces before a blocking crossing cannot be joined to later ones, so both lists start
      // afresh.
      if (p.through == -2) ofA.clear(), ofB.clear();
      if (p.t1 - p.t0 < shortest) continue;
      const bool inA = counts(p, a_), inB = counts(p, b_);
      if (inA) {
        // Trying at most four earlier pieces bounds the number of exact checks, each of which goes
        // through the map's lines.
        for (size_t k = 0; k < std::min<size_t>(ofB.size(), 4); ++k) {
          if (auto w = attempt(p, *ofB[k])) return w;
        }
      }
      if (inB) {
        for (size_t k = 0; k < std::min<size_t>(ofA.size(), 4); ++k) {
          if (auto w = attempt(*ofA[k], p)) return w;
        }
      }
      // Added after the attempts, so a piece that counts for both sectors is not paired with
      // itself. The pointers stay valid because pieces_ does not change during this loop.
      if (inA) ofA.push_back(&p);
      if (inB) ofB.push_back(&p);
    }
    return std::nullopt;
  }

 public:
  static bool CheckEnd(const WitnessMap& map, int64_t x, int64_t y, uint32_t sector) {
    const int32_t g = map.GeometricSector(x, y);
    return g >= 0 && (g == int32_t(sector) || map.TreeSector(x, y) == int32_t(sector));
  }

  // Returns an empty string when the witness holds, otherwise the first reason it fails. The ends
  // are tested before the line between them.
  static std::string CheckOn(const WitnessMap& map, const SightWitness& w) {
    if (!CheckEnd(map, w.ax, w.ay, w.a)) return "the first point does not count for sector " + std::to_string(w.a);
    if (!CheckEnd(map, w.bx, w.by, w.b)) return "the second point does not count for sector " + std::to_string(w.b);
    if (!map.Clear(w.ax, w.ay, w.bx, w.by)) return "a blocking linedef stands between the points";
    return {};
  }
};

}  // namespace

WitnessSearch FindSightWitnesses(const std::vector<uint8_t>& wad,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& pairs, unsigned threads,
                                 size_t linesPerPair) {
  const WitnessMap map(wad);
  WitnessSearch out;
  out.found.resize(pairs.size());
  // One byte per pair lets threads write neighbouring entries at once; the packed bits of a
  // vector<bool> would share bytes and race.
  std::vector<uint8_t> complete(pairs.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to one thread, which alone writes found[k] and complete[k], so no
    // lock is needed.
    for (size_t k = next.fetch_add(1); k < pairs.size(); k = next.fetch_add(1)) {
      PairSearch search(map, pairs[k].first, pairs[k].second);
      bool done = false;
      out.found[k] = search.Run(linesPerPair, done);
      complete[k] = done;
    }
  };
  std::vector<std::thread> helpers;
  // The calling thread works too, so only threads - 1 helpers are started, and 0 behaves as 1.
  for (unsigned t = 1; t < std::max(threads, 1u); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  out.complete.assign(complete.begin(), complete.end());
  return out;
}

std::string CheckWitness(const std::vector<uint8_t>& wad, const SightWitness& w) {
  const WitnessMap map(wad);
  if (w.a >= map.sectors || w.b >= map.sectors) return "no such sector";
  return PairSearch::CheckOn(map, w);
}

namespace {

// Row a, column b, lowest bit first. With 10 sectors, a = 2 and b = 5 give bit 25, which is bit 1
// of byte 3. A bit beyond the end of the table reads as not rejected.
bool RejectBit(const std::vector<uint8_t>& table, size_t sectors, uint32_t a, uint32_t b) {
  const uint64_t bit = uint64_t{a} * sectors + b;
  return (bit >> 3) < table.size() && ((table[bit >> 3] >> (bit & 7)) & 1);
}

// What a point sees along rays in every direction: per ray, the sectors
// between the linedefs it crosses before the first blocking one, each with
// a point of it.
void SeenAlongRays(const WitnessMap& map, P from, size_t rays, std::vector<std::pair<int32_t, P>>& seen) {
  std::vector<std::pair<double, int32_t>> hits;  // t, sector after (-4: blocking)
  for (size_t k = 0; k < rays; ++k) {
    // The half step turns the fan off the axes for even divisions: 4 rays point at 45, 135, 225
    // and 315 degrees.
    const double angle = (double(k) + 0.5) * 6.283185307179586 / double(rays);
    const double ex = std::cos(angle), ey = std::sin(angle);
    hits.clear();
    for (const Line& l : map.lines) {
      const double c1 = ex * (double(l.y1) - from.y) - ey * (double(l.x1) - from.x);
      const double c2 = ex * (double(l.y2) - from.y) - ey * (double(l.x2) - from.x);
      if ((c1 > 0 && c2 > 0) || (c1 < 0 && c2 < 0) || c1 == 0 || c2 == 0) continue;
      const double lx = double(l.x2 - l.x1), ly = double(l.y2 - l.y1);
      const double den = ex * ly - ey * lx;
      const double t = ((double(l.x1) - from.x) * ly - (double(l.y1) - from.y) * lx) / den;
      if (t <= 0) continue;
      hits.emplace_back(t, l.blocks ? -4 : (den > 0 ? l.right : l.left));
    }
    // At equal t the pair order puts -4 before any sector, so a blocking linedef met together with
    // an open one still ends the ray.
    std::sort(hits.begin(), hits.end());
    // Each sector needs a next hit to bound it, so the last one is not reported. Nor is the
    // stretch before the first hit, where the point itself stands.
    for (size_t i = 0; i + 1 < hits.size() && hits[i].second != -4; ++i) {
      if (hits[i + 1].first - hits[i].first < 1.0 / 16) continue;
      const double t = (hits[i].first + hits[i + 1].first) / 2;
      if (hits[i].second >= 0) seen.emplace_back(hits[i].second, P{from.x + ex * t, from.y + ey * t});
    }
  }
}

}  // namespace

std::vector<SightWitness> ProbeTreePieces(const std::vector<uint8_t>& wad, size_t maxPoints, size_t rays,
                                          unsigned threads) {
  const WitnessMap map(wad);
  const std::vector<uint8_t> reject = LumpOf(wad, "REJECT");
  struct Piece {
    int64_t x, y;
    int32_t sector;  // the tree's, not the geometry's
  };
  std::vector<Piece> pieces;
  for (const Line& l : map.lines) {
    const double dx = double(l.x2 - l.x1), dy = double(l.y2 - l.y1), length = std::hypot(dx, dy);
    if (length == 0) continue;
    for (double side : {1.0, -1.0}) {
      const int32_t facing = side > 0 ? l.right : l.left;
      if (facing < 0) continue;
      for (double off : {1.0 / 128, 1.0 / 16, 0.5}) {
        for (double t : {0.02, 0.1, 0.5, 0.9, 0.98}) {
          // Right of a linedef: (dy, -dx).
          const int64_t x = std::llround((l.x1 + dx * t + side * off * dy / length) * kWitnessScale);
          const int64_t y = std::llround((l.y1 + dy * t - side * off * dx / length) * kWitnessScale);
          const int32_t tree = map.TreeSector(x, y);
          // The walk down the tree is cheap, so it filters the samples before GeometricSector has
          // to scan all the lines.
          if (tree < 0 || tree == facing) continue;
          const int32_t g = map.GeometricSector(x, y);
          if (g >= 0 && g != tree) pieces.push_back({x, y, tree});
        }
      }
    }
  }
  if (pieces.size() > maxPoints) {
    std::vector<Piece> spread;
    // Picks evenly over the whole list instead of its start: 10 pieces cut to 4 keep indexes 0, 2,
    // 5 and 7.
    for (size_t k = 0; k < maxPoints; ++k) spread.push_back(pieces[k * pieces.size() / maxPoints]);
    pieces = std::move(spread);
  }
  // One list per piece avoids locking and makes the order of the result independent of how the
  // threads are scheduled.
  std::vector<std::vector<SightWitness>> found(pieces.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<std::pair<int32_t, P>> seen;
    for (size_t k = next.fetch_add(1); k < pieces.size(); k = next.fetch_add(1)) {
      const Piece& p = pieces[k];
      seen.clear();
      SeenAlongRays(map, {double(p.x) / kWitnessScale, double(p.y) / kWitnessScale}, rays, seen);
      std::vector<int32_t> done;
      for (const auto& [sector, q] : seen) {
        if (!RejectBit(reject, map.sectors, uint32_t(p.sector), uint32_t(sector)) ||
            std::find(done.begin(), done.end(), sector) != done.end()) {
          continue;
        }
        SightWitness w{uint32_t(p.sector), uint32_t(sector), p.x, p.y, std::llround(q.x * kWitnessScale),
                       std::llround(q.y * kWitnessScale), -1, true};
        if (PairSearch::CheckOn(map, w).empty()) {
          found[k].push_back(w);
          // A sector is marked done only after a witness holds, so if one seen point fails the
          // check, later points of that sector still get their turn.
          done.push_back(sector);
        }
      }
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < std::max(threads, 1u); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  std::vector<SightWitness> out;
  for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// Writes the sectors and the grid coordinates, which is all CheckWitness reads. The linedef passed
// through and the tree flag are left out, so ParseWitness does not restore them.
std::string FormatWitness(const SightWitness& w) {
  std::ostringstream text;
  text << w.a << ' ' << w.b << ' ' << w.ax << ' ' << w.ay << ' ' << w.bx << ' ' << w.by;
  return text.str();
}

std::optional<SightWitness> ParseWitness(const std::string& text) {
  std::istringstream in(text);
  SightWitness w;
  // Any missing or malformed number among the six gives nullopt; text after the sixth is ignored.
  if (!(in >> w.a >> w.b >> w.ax >> w.ay >> w.bx >> w.by)) return std::nullopt;
  return w;
}

}  // namespace tarven::testing
