#include "support/gl_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <tuple>

#include "common/console.h"
#include "support/map_builder.h"
#include "support/zlib_stream.h"
#include "wad/udmf_map_loader.h"
#include "wad/record_codec.h"

namespace tarven::testing {

namespace {

// How far a loop may stray from exact convexity, and a GL seg's ends from
// its linedef, in map units: a cut point is rounded to whole units and a seg
// ending within a unit of a partition is not cut by it.
constexpr double kTolerance = 2.0;

uint32_t U32(std::span<const uint8_t> b, size_t at) { return static_cast<uint32_t>(GetS32(b, at)); }

std::span<const uint8_t> LumpIn(const std::vector<uint8_t>& file, const char* name) {
  const WadHeader h = DecodeHeader(file);
  for (int32_t i = 0; i < h.lumpCount; ++i) {
    const DirEntry e = DecodeDirEntry(std::span(file).subspan(static_cast<size_t>(h.directoryOffset) + 16 * size_t(i), 16));
    if (std::strncmp(e.name.data(), name, 8) == 0) {
      return std::span(file).subspan(static_cast<size_t>(e.lumpOffset), static_cast<size_t>(e.lumpSize));
    }
  }
  return {};
}

// A reader that stops at the end of its lump instead of reading past it.
struct Reader {
  std::span<const uint8_t> b;
  size_t at = 0;
  bool bad = false;
  bool Has(size_t n) {
    if (bad || b.size() - at < n) bad = true;
    return !bad;
  }
  uint32_t U32() { return Has(4) ? (at += 4, testing::U32(b, at - 4)) : 0; }
  uint16_t U16() { return Has(2) ? (at += 2, GetU16(b, at - 2)) : 0; }
  uint8_t U8() { return Has(1) ? b[at++] : 0; }
};

// The seg records of XNOD, for comparing a leaf's segs with its GL subsector's.
struct ClassicLeafSeg {
  uint32_t linedef, side;
  GlNodesData::Point a, b;
  auto operator<=>(const ClassicLeafSeg&) const = default;
};

struct Xnod {
  std::vector<std::vector<ClassicLeafSeg>> leaves;
  std::vector<std::array<uint8_t, 32>> nodes;
};

std::optional<Xnod> DecodeXnod(std::span<const uint8_t> lump, const std::vector<GlNodesData::Point>& own) {
  if (lump.size() < 4 || std::memcmp(lump.data(), "XNOD", 4) != 0) return std::nullopt;
  Reader r{lump, 4};
  std::vector<GlNodesData::Point> v(own.begin(), own.begin() + std::min<size_t>(own.size(), r.U32()));
  const uint32_t added = r.U32();
  for (uint32_t i = 0; i < added && r.Has(8); ++i) {
    const auto x = static_cast<int32_t>(r.U32()), y = static_cast<int32_t>(r.U32());
    v.push_back({x, y});
  }
  std::vector<uint32_t> counts(r.Has(4) ? r.U32() : 0);
  for (uint32_t& c : counts) c = r.U32();
  const uint32_t segCount = r.U32();
  std::vector<ClassicLeafSeg> segs;
  for (uint32_t i = 0; i < segCount && r.Has(11); ++i) {
    const uint32_t a = r.U32(), b = r.U32(), l = r.U16(), s = r.U8();
    if (a >= v.size() || b >= v.size()) return std::nullopt;
    segs.push_back({l, s, v[a], v[b]});
  }
  Xnod x;
  size_t next = 0;
  for (uint32_t c : counts) {
    if (next + c > segs.size()) return std::nullopt;
    x.leaves.emplace_back(segs.begin() + static_cast<std::ptrdiff_t>(next), segs.begin() + static_cast<std::ptrdiff_t>(next + c));
    next += c;
  }
  const uint32_t nodes = r.U32();
  for (uint32_t i = 0; i < nodes && r.Has(32); ++i, r.at += 32) {
    std::array<uint8_t, 32> rec;
    std::copy_n(lump.begin() + static_cast<std::ptrdiff_t>(r.at), 32, rec.begin());
    x.nodes.push_back(rec);
  }
  if (r.bad) return std::nullopt;
  return x;
}

struct Pt {
  double x, y;
};
Pt ToPt(const GlNodesData::Point& p) { return {static_cast<double>(p.x) / 65536.0, static_cast<double>(p.y) / 65536.0}; }
double Cross(Pt o, Pt a, Pt b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
double Dist(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A UDMF map's ZNODES as its uncompressed layout: a Z form's stream
// inflated behind the X form's magic; nullopt when it does not inflate.
std::optional<std::vector<uint8_t>> PlainGlLump(std::span<const uint8_t> lump) {
  if (lump.size() < 4 || lump[0] != 'Z') return std::vector<uint8_t>(lump.begin(), lump.end());
  std::optional<std::vector<uint8_t>> body = InflateZlib(lump.subspan(4));
  if (!body) return std::nullopt;
  std::vector<uint8_t> plain{'X', lump[1], lump[2], lump[3]};
  plain.insert(plain.end(), body->begin(), body->end());
  return plain;
}

}  // namespace

std::optional<std::vector<uint8_t>> DoomViewOfUdmf(const std::vector<uint8_t>& wad, std::string& error,
                                                   std::vector<GlNodesData::Point>& own) {
  const auto textmap = LumpIn(wad, "TEXTMAP");
  const std::optional<std::vector<uint8_t>> nodes = PlainGlLump(LumpIn(wad, "ZNODES"));
  if (!nodes) {
    error = "ZNODES holds no sound zlib stream";
    return std::nullopt;
  }
  Console console(nullptr, true);
  BuildState state(console);
  try {
    ReadTextmap(state, std::string_view(reinterpret_cast<const char*>(textmap.data()), textmap.size()), "MAP01");
  } catch (const std::exception& e) {
    error = std::string("TEXTMAP does not read: ") + e.what();
    return std::nullopt;
  }
  std::vector<uint8_t> linedefs, sidedefs, vertexes;
  ByteWriter l(linedefs), s(sidedefs), v(vertexes);
  for (const LineDef& d : state.linedefs) EncodeLineDef(l, d);
  for (const SideDef& d : state.sidedefs) EncodeSideDef(s, d);
  for (const Vertex& d : state.vertices) EncodeVertex(v, d);
  own.clear();
  for (size_t i = 0; i < state.vertices.size(); ++i) {
    if (state.Fractional()) {
      own.push_back({state.fixedVertices[i].x, state.fixedVertices[i].y});
    } else {
      own.push_back({int64_t{state.vertices[i].x} * 65536, int64_t{state.vertices[i].y} * 65536});
    }
  }
  return MakeWad({{"MAP01", {}},
                  {"LINEDEFS", linedefs},
                  {"SIDEDEFS", sidedefs},
                  {"VERTEXES", vertexes},
                  {"SSECTORS", *nodes},
                  {"SECTORS", std::vector<uint8_t>(size_t{26} * state.sectorCount)}});
}

std::optional<GlNodesData> DecodeGlNodes(const std::vector<uint8_t>& lump, const std::vector<uint8_t>& vertexes,
                                         std::string& error, const std::vector<GlNodesData::Point>* own) {
  if (lump.size() < 4) {
    error = "GL nodes lump shorter than its magic";
    return std::nullopt;
  }
  const std::string magic(lump.begin(), lump.begin() + 4);
  if (magic != "XGLN" && magic != "XGL2" && magic != "XGL3") {
    error = "GL nodes lump starts with '" + magic + "'";
    return std::nullopt;
  }
  const bool wideLinedefs = magic != "XGLN", fixedLines = magic == "XGL3";
  GlNodesData g;
  Reader r{lump, 4};
  g.ownVertices = r.U32();
  if (g.ownVertices != vertexes.size() / 4) {
    error = Format("GL nodes name %u vertices in VERTEXES, which holds %zu", g.ownVertices, vertexes.size() / 4);
    return std::nullopt;
  }
  for (size_t i = 0; i < g.ownVertices; ++i) {
    if (own != nullptr && i < own->size()) {
      g.vertices.push_back((*own)[i]);
    } else {
      g.vertices.push_back({int64_t{GetS16(vertexes, i * 4)} * 65536, int64_t{GetS16(vertexes, i * 4 + 2)} * 65536});
    }
  }
  const uint32_t added = r.U32();
  for (uint32_t i = 0; i < added && r.Has(8); ++i) {
    const auto x = static_cast<int32_t>(r.U32()), y = static_cast<int32_t>(r.U32());
    g.vertices.push_back({x, y});
  }
  const uint32_t subsectors = r.U32();
  for (uint32_t i = 0; i < subsectors && r.Has(4); ++i) g.segCounts.push_back(r.U32());
  const uint32_t segs = r.U32();
  for (uint32_t i = 0; i < segs && r.Has(wideLinedefs ? 13 : 11); ++i) {
    GlNodesData::Seg s{};
    s.start = r.U32();
    s.partner = r.U32();
    s.linedef = wideLinedefs ? r.U32() : r.U16();
    if (!wideLinedefs && s.linedef == 0xFFFF) s.linedef = 0xFFFFFFFF;
    s.side = r.U8();
    g.segs.push_back(s);
  }
  const uint32_t nodes = r.U32();
  for (uint32_t i = 0; i < nodes && r.Has(fixedLines ? 40 : 32); ++i) {
    GlNodesData::Node n{};
    for (int64_t* v : {&n.x, &n.y, &n.dx, &n.dy}) {
      *v = fixedLines ? int64_t{static_cast<int32_t>(r.U32())} : int64_t{static_cast<int16_t>(r.U16())} * 65536;
    }
    for (int16_t& b : n.box) b = static_cast<int16_t>(r.U16());
    n.child[0] = r.U32();
    n.child[1] = r.U32();
    g.nodes.push_back(n);
  }
  if (r.bad) {
    error = "GL nodes lump ends inside a record";
    return std::nullopt;
  }
  if (r.at != lump.size()) {
    error = Format("GL nodes lump has %zu bytes after its nodes", lump.size() - r.at);
    return std::nullopt;
  }
  return g;
}

GlCheck CheckGlNodes(const std::vector<uint8_t>& built, size_t pointsPerSector) {
  GlCheck out;
  auto fail = [&](std::string p) {
    if (out.problems.size() < 20) out.problems.push_back(std::move(p));
  };
  std::string error;
  const bool udmf = !LumpIn(built, "TEXTMAP").empty();
  std::optional<std::vector<uint8_t>> view;
  std::vector<GlNodesData::Point> own;
  if (udmf) {
    view = DoomViewOfUdmf(built, error, own);
    if (!view) {
      fail(error);
      return out;
    }
  }
  const std::vector<uint8_t>& wad = udmf ? *view : built;
  const auto ssectors = LumpIn(wad, "SSECTORS"), vertexesLump = LumpIn(wad, "VERTEXES");
  const auto linedefs = LumpIn(wad, "LINEDEFS"), sidedefs = LumpIn(wad, "SIDEDEFS");
  const std::vector<uint8_t> vertexes(vertexesLump.begin(), vertexesLump.end());
  const auto decoded =
      DecodeGlNodes(std::vector<uint8_t>(ssectors.begin(), ssectors.end()), vertexes, error, udmf ? &own : nullptr);
  if (!decoded) {
    fail(error);
    return out;
  }
  const GlNodesData& g = *decoded;
  std::optional<Xnod> xnod = DecodeXnod(LumpIn(wad, "NODES"), g.vertices);
  if (udmf) xnod = Xnod{{}, {}};
  if (!xnod) {
    fail("NODES holds no sound extended nodes (XNOD)");
    return out;
  }
  // The same tree: record for record, as XNOD writes them.
  if (!udmf && xnod->nodes.size() != g.nodes.size()) fail(Format("%zu GL nodes, %zu in NODES", g.nodes.size(), xnod->nodes.size()));
  for (size_t i = 0; i < std::min(g.nodes.size(), xnod->nodes.size()); ++i) {
    const auto& rec = xnod->nodes[i];
    const GlNodesData::Node& n = g.nodes[i];
    bool same = n.child[0] == U32(rec, 24) && n.child[1] == U32(rec, 28);
    const int64_t line[4] = {n.x, n.y, n.dx, n.dy};
    for (size_t k = 0; k < 4; ++k) same = same && line[k] == int64_t{GetS16(rec, 2 * k)} * 65536;
    for (size_t k = 0; k < 8; ++k) same = same && n.box[k] == GetS16(rec, 8 + 2 * k);
    if (!same) fail(Format("GL node %zu differs from node %zu of NODES", i, i));
  }
  if (!udmf && xnod->leaves.size() != g.segCounts.size()) {
    fail(Format("%zu GL subsectors, %zu in NODES", g.segCounts.size(), xnod->leaves.size()));
    return out;
  }
  const size_t lines = linedefs.size() / 14;
  auto vertex = [&](uint32_t v) { return ToPt(g.vertices[v]); };
  for (const GlNodesData::Seg& s : g.segs) {
    if (s.start >= g.vertices.size() || (s.linedef != 0xFFFFFFFF && s.linedef >= lines) ||
        (s.partner != 0xFFFFFFFF && s.partner >= g.segs.size()) || s.side > 1) {
      fail("a GL seg's vertex, linedef, partner or side is out of range");
      return out;
    }
  }
  size_t total = 0;
  for (uint32_t c : g.segCounts) total += c;
  if (total != g.segs.size()) {
    fail(Format("the GL subsectors hold %zu segs, the lump %zu", total, g.segs.size()));
    return out;
  }
  std::vector<size_t> firstOf(g.segCounts.size());
  std::vector<uint32_t> endOf(g.segs.size());  // each seg's end vertex: where the next starts
  LocatorTree tree;
  struct Inner {
    uint32_t subsector;
    Pt at;
  };
  std::vector<Inner> inner;  // a point deep inside each loop wide enough to have one
  size_t first = 0;
  for (size_t ss = 0; ss < g.segCounts.size(); ++ss) {
    const size_t n = g.segCounts[ss];
    firstOf[ss] = first;
    for (size_t k = 0; k < n; ++k) endOf[first + k] = g.segs[first + (k + 1) % n].start;
    // The leaf's segs that the GL subsector holds, against those NODES gives it.
    std::vector<ClassicLeafSeg> real;
    int32_t sector = -1;
    for (size_t k = 0; k < n; ++k) {
      const GlNodesData::Seg& s = g.segs[first + k];
      if (s.linedef == 0xFFFFFFFF) continue;
      real.push_back({s.linedef, s.side, g.vertices[s.start], g.vertices[endOf[first + k]]});
      if (sector < 0) {
        const uint16_t side = GetU16(linedefs, s.linedef * 14 + 10 + 2 * size_t{s.side});
        if (side < sidedefs.size() / 30) sector = GetU16(sidedefs, size_t{side} * 30 + 28);
      }
    }
    tree.subsectorSector.push_back(sector);
    // Without a classic tree, the leaf is taken to be what its loop holds.
    std::vector<ClassicLeafSeg> leaf = udmf ? real : xnod->leaves[ss];
    // A seg of no length is no wall to draw (a leaf of nothing else keeps
    // one in its GL subsector, for its sector).
    auto walls = [](std::vector<ClassicLeafSeg> segs) {
      std::erase_if(segs, [](const ClassicLeafSeg& c) { return c.a == c.b; });
      std::sort(segs.begin(), segs.end());
      return segs;
    };
    // An engine draws the walls of the GL segs: a seg left out is a wall missing.
    const std::vector<ClassicLeafSeg> drawn = walls(real), due = walls(leaf);
    if (drawn != due) {
      fail(Format(std::includes(due.begin(), due.end(), drawn.begin(), drawn.end())
                      ? "GL subsector %zu leaves out a seg of its leaf"
                      : "GL subsector %zu holds a seg that its leaf does not",
                  ss));
    }
    if (real.empty()) fail(Format("GL subsector %zu has no seg of a linedef: engines find no sector for it", ss));
    // Closed: no seg of no length but one of a linedef of no length.
    auto ofNoLength = [&](const GlNodesData::Seg& s) {
      if (s.linedef == 0xFFFFFFFF) return false;
      const size_t at = size_t{s.linedef} * 14;
      const Pt la = vertex(GetU16(linedefs, at)), lb = vertex(GetU16(linedefs, at + 2));
      return Dist(la, lb) == 0;
    };
    // One seg closes a loop only where it has no length: the loop of a leaf
    // with no region whose only segs have none (the left of a partition of
    // no length), a point.
    if (n == 0 || (n == 1 && !ofNoLength(g.segs[first]))) {
      fail(Format("GL subsector %zu has %zu segs: no closed loop", ss, n));
      first += n;
      continue;
    }
    // Closed: no seg of no length. Clockwise, once round, convex, once the
    // detours out to a seg and straight back (of no area) are left aside.
    std::vector<Pt> p(n);
    for (size_t k = 0; k < n; ++k) p[k] = vertex(g.segs[first + k].start);
    for (size_t k = 0; k < n; ++k) {
      if (Dist(p[k], p[(k + 1) % n]) == 0 && !ofNoLength(g.segs[first + k])) {
        fail(Format("GL subsector %zu: seg %zu has no length", ss, first + k));
      }
    }
    std::vector<Pt> hull = p;
    for (size_t k = 0; hull.size() > 2 && k < hull.size();) {
      const size_t m = hull.size();
      const Pt a = hull[(k + m - 1) % m], b = hull[k], c = hull[(k + 1) % m];
      if (a.x != c.x || a.y != c.y) {
        // Straight back along the same line: the tip of a detour along an edge.
        const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
        if (dot < 0 && std::abs(Cross(a, b, c)) <= 1e-3 * Dist(a, b) * Dist(b, c)) {
          hull.erase(hull.begin() + static_cast<std::ptrdiff_t>(k));
          k = k == 0 ? 0 : k - 1;
        } else {
          ++k;
        }
        continue;
      }
      // Out to hull[k] and back: both the tip and the return go.
      const size_t back = (k + 1) % m;
      hull.erase(hull.begin() + static_cast<std::ptrdiff_t>(std::max(k, back)));
      hull.erase(hull.begin() + static_cast<std::ptrdiff_t>(std::min(k, back)));
      k = k == 0 ? 0 : k - 1;
    }
    bool flat = true;
    for (size_t k = 0, h = hull.size(); k < h; ++k) {
      const Pt a = hull[(k + h - 1) % h], b = hull[k], c = hull[(k + 1) % h];
      const double chord = Dist(a, c);
      const double cross = Cross(a, b, c);
      if (std::abs(cross) > 1e-9) flat = false;
      // A right turn is convex; a left one only by the rounding of a cut point.
      if (cross > 0 && chord > 0 && cross / chord > kTolerance) {
        fail(Format("GL subsector %zu is not convex at (%.3f,%.3f)", ss, b.x, b.y));
      }
    }
    // Clockwise and once round, at the scale of the map: the loop without
    // the points that lie within the rounding of the one before (a seg end
    // beside the corner it stands for turns any way).
    std::vector<Pt> coarse;
    for (const Pt& q : hull) {
      if (coarse.empty() || Dist(coarse.back(), q) > kTolerance) coarse.push_back(q);
    }
    while (coarse.size() > 1 && Dist(coarse.back(), coarse.front()) <= kTolerance) coarse.pop_back();
    // A sliver no wider than the rounding may run either way at that scale.
    double area = 0, perimeter = 0;
    for (size_t k = 0, h = hull.size(); k < h; ++k) {
      area += hull[k].x * hull[(k + 1) % h].y - hull[(k + 1) % h].x * hull[k].y;
      perimeter += Dist(hull[k], hull[(k + 1) % h]);
    }
    const bool sliver = std::abs(area) / 2 <= kTolerance * perimeter / 2;
    // A leaf holding a seg that does not bound its region: a loop of no
    // area, or one with a real seg that has the loop's inside on its left
    // or a detour out to it and straight back.
    double cx = 0, cy = 0, twice = 0;
    for (size_t k = 0; k < n; ++k) {
      const Pt a = p[k], b = p[(k + 1) % n];
      const double c = a.x * b.y - b.x * a.y;
      twice += c;
      cx += (a.x + b.x) * c;
      cy += (a.y + b.y) * c;
    }
    bool stray = flat, facingAway = false;
    if (!flat && twice != 0) {
      const Pt centre{cx / (3 * twice), cy / (3 * twice)};
      // Wide beside its rim (at least 8 units across), its centre lies well
      // inside its region: the GL tree must lead there. A loop over another's
      // region leads elsewhere.
      if (!sliver && std::abs(area) / 2 > 4 * perimeter) inner.push_back({static_cast<uint32_t>(ss), centre});
      for (size_t k = 0; k < n && !stray; ++k) {
        if (g.segs[first + k].linedef == 0xFFFFFFFF) continue;
        const Pt a = p[k], b = p[(k + 1) % n];
        if (Dist(a, b) == 0) continue;
        // Its inside on its right, as a seg bounding the region has it; and
        // not a detour out to it and straight back.
        const Pt after = p[(k + 2) % n];
        facingAway = !sliver && Cross(a, b, centre) >= 0;
        stray = facingAway || (!sliver && after.x == a.x && after.y == a.y);
      }
    }
    if (stray) out.strayLeaves.push_back(static_cast<uint32_t>(ss));
    if (facingAway) ++out.facingAway;
    if (!flat && !sliver && area >= 0) fail(Format("GL subsector %zu does not run clockwise", ss));
    if (!flat && !sliver && coarse.size() >= 3) {
      double turning = 0;
      const size_t m = coarse.size();
      for (size_t k = 0; k < m; ++k) {
        const Pt a = coarse[(k + m - 1) % m], b = coarse[k], c = coarse[(k + 1) % m];
        const double cross = Cross(a, b, c);
        // Straight back (the tip of a sliver whose corners round together) is a clockwise half turn.
        const double turn = std::atan2(cross, (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y));
        turning += cross == 0 && turn > 0 ? -turn : turn;
      }
      if (std::abs(turning + 2 * M_PI) > 0.5) fail(Format("GL subsector %zu winds more than once round", ss));
    }
    // Each real seg on its linedef, running its side's way.
    for (size_t k = 0; k < n; ++k) {
      const GlNodesData::Seg& s = g.segs[first + k];
      if (s.linedef == 0xFFFFFFFF) continue;
      const size_t at = size_t{s.linedef} * 14;
      Pt la = vertex(GetU16(linedefs, at)), lb = vertex(GetU16(linedefs, at + 2));
      if (s.side == 1) std::swap(la, lb);
      const Pt a = p[k], b = p[(k + 1) % n];
      const double len = Dist(la, lb);
      if (len == 0) {
        // A linedef of no length: its seg stands at its one point.
        if (Dist(a, la) > kTolerance || Dist(b, la) > kTolerance) {
          fail(Format("GL seg %zu does not lie on linedef %u's side %u", first + k, s.linedef, s.side));
        }
        continue;
      }
      bool on = true;
      for (const Pt q : {a, b}) {
        const double along = ((q.x - la.x) * (lb.x - la.x) + (q.y - la.y) * (lb.y - la.y)) / len;
        on = on && std::abs(Cross(la, lb, q)) / len <= kTolerance && along >= -kTolerance && along <= len + kTolerance;
      }
      on = on && (b.x - a.x) * (lb.x - la.x) + (b.y - a.y) * (lb.y - la.y) > 0;
      if (!on) fail(Format("GL seg %zu does not lie on linedef %u's side %u", first + k, s.linedef, s.side));
    }
    first += n;
  }
  // Partners: each other's, over the same two points the other way.
  for (size_t i = 0; i < g.segs.size(); ++i) {
    const uint32_t j = g.segs[i].partner;
    if (j == 0xFFFFFFFF) continue;
    if (g.segs[j].partner != i) fail(Format("GL seg %zu names seg %u as partner, which names another", i, j));
    if (!(g.vertices[g.segs[j].start] == g.vertices[endOf[i]]) || !(g.vertices[endOf[j]] == g.vertices[g.segs[i].start])) {
      fail(Format("GL seg %zu and its partner %u do not share their two ends", i, j));
    }
  }
  std::vector<uint32_t> subsectorOf(g.segs.size());
  for (size_t ss = 0; ss < g.segCounts.size(); ++ss) {
    for (size_t k = 0; k < g.segCounts[ss]; ++k) subsectorOf[firstOf[ss] + k] = static_cast<uint32_t>(ss);
  }
  // Pairing misses none: two minisegs of two loops over the same two ends,
  // the one running back over the other, are partners.
  {
    using Ends = std::pair<GlNodesData::Point, GlNodesData::Point>;
    std::map<Ends, std::vector<uint32_t>> unpaired;
    for (size_t i = 0; i < g.segs.size(); ++i) {
      if (g.segs[i].linedef != 0xFFFFFFFF || g.segs[i].partner != 0xFFFFFFFF) continue;
      const GlNodesData::Point& a = g.vertices[g.segs[i].start];
      const GlNodesData::Point& b = g.vertices[endOf[i]];
      if (a == b) continue;
      unpaired[Ends{a, b}].push_back(static_cast<uint32_t>(i));
    }
    for (const auto& [ends, segs] : unpaired) {
      const auto back = unpaired.find(Ends{ends.second, ends.first});
      if (back == unpaired.end()) continue;
      for (const uint32_t i : segs) {
        for (const uint32_t j : back->second) {
          if (subsectorOf[i] == subsectorOf[j]) continue;
          fail(Format("minisegs %u (GL subsector %u) and %u (GL subsector %u) run over the same two ends, each "
                      "the other's way back, and are no partners",
                      i, subsectorOf[i], j, subsectorOf[j]));
        }
      }
    }
  }
  for (const GlNodesData::Node& n : g.nodes) {
    tree.nodes.push_back(LocatorTree::Node{n.x, n.y, n.dx, n.dy, {n.child[0], n.child[1]}});
  }
  // A miniseg facing open space has a partner: a point a little beyond its
  // middle, located through the GL tree, lands inside another loop there.
  auto locate = [&](Pt q) {
    size_t at = g.nodes.size() - 1;
    for (;;) {
      const GlNodesData::Node& nd = g.nodes[at];
      const double x = static_cast<double>(nd.x) / 65536, y = static_cast<double>(nd.y) / 65536;
      // A partition of no length sends every point right, as in the engine.
      const bool right = (nd.dx == 0 && nd.dy == 0) ||
                         (q.x - x) * static_cast<double>(nd.dy) - (q.y - y) * static_cast<double>(nd.dx) > 0;
      const uint32_t c = nd.child[right ? 0 : 1];
      if (c & 0x80000000u) return c & 0x7FFFFFFFu;
      at = c;
    }
  };
  for (const Inner& in : inner) {
    if (g.nodes.empty()) break;
    const uint32_t found = locate(in.at);
    if (found != in.subsector) {
      fail(Format("GL subsector %u: a point deep inside it, (%.3f,%.3f), lies in GL subsector %u by the GL tree",
                  in.subsector, in.at.x, in.at.y, found));
    }
  }
  // Inside the loop by a margin, and across a miniseg of it (not the back of a wall).
  auto openAcross = [&](uint32_t ss, Pt q) {
    const size_t n = g.segCounts[ss];
    double nearest = 1e300;
    bool mini = false;
    for (size_t k = 0; k < n; ++k) {
      const Pt a = vertex(g.segs[firstOf[ss] + k].start), b = vertex(endOf[firstOf[ss] + k]);
      const double len = Dist(a, b);
      const double d = len == 0 ? 0 : -Cross(a, b, q) / len;
      if (d < 0.125) return false;  // on the right of every seg, by a margin
      if (d < nearest) {
        nearest = d;
        mini = g.segs[firstOf[ss] + k].linedef == 0xFFFFFFFF;
      }
    }
    return n >= 3 && mini;
  };
  for (size_t i = 0; i < g.segs.size() && !g.nodes.empty(); ++i) {
    if (g.segs[i].linedef != 0xFFFFFFFF || g.segs[i].partner != 0xFFFFFFFF) continue;
    const Pt a = vertex(g.segs[i].start), b = vertex(endOf[i]);
    const double len = Dist(a, b);
    // One no longer than the rounding may be a sliver's on one side only.
    if (len <= kTolerance) continue;
    // A quarter unit to the left: across the miniseg from its own loop.
    const Pt q{(a.x + b.x) / 2 - (b.y - a.y) / len * 0.25, (a.y + b.y) / 2 + (b.x - a.x) / len * 0.25};
    const uint32_t across = locate(q);
    if (across == subsectorOf[i] || !openAcross(across, q)) continue;
    ++out.openWithoutPartner;
    const bool nearStray = std::binary_search(out.strayLeaves.begin(), out.strayLeaves.end(), across) ||
                           std::binary_search(out.strayLeaves.begin(), out.strayLeaves.end(), subsectorOf[i]);
    if (nearStray) {
      ++out.openWithoutPartnerByStray;
    } else if (out.openExamples.size() < 5) {
      out.openExamples.push_back(Format("miniseg %zu of GL subsector %u, (%.3f,%.3f) to (%.3f,%.3f), faces GL subsector %u",
                                        i, subsectorOf[i], a.x, a.y, b.x, b.y, across));
    }
  }
  // Points of each sector, located through the GL tree.
  out.points = LocatePointsThrough(wad, tree, pointsPerSector);
  for (uint32_t sub : out.points.missedIn) {
    if (std::binary_search(out.strayLeaves.begin(), out.strayLeaves.end(), sub)) ++out.strayMisses;
  }
  return out;
}

}  // namespace tarven::testing
