// Writes the fuzzer's seed corpus: small sound maps of several shapes and
// broken files of every kind the loaders must refuse. Run by
// scripts/fuzz.sh --make-corpus; the output is committed in fuzz/corpus/.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/map_builder.h"
#include "tools/map_convert.h"
#include "wad/record_codec.h"

using namespace tarven;
using namespace tarven::testing;

namespace {

std::filesystem::path outDir;

void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  const auto path = outDir / name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

void PutS32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

MapSpec SquareRoom() {
  MapSpec m;
  m.AddLoop({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, 0);
  return m;
}


MapSpec LRoom() {
  MapSpec m;
  m.AddLoop({{0, 0}, {0, 192}, {64, 192}, {64, 64}, {192, 64}, {192, 0}}, 0);
  return m;
}

// A room with a square pillar (walked the other way round) and a diagonal.
MapSpec PillarRoom() {
  MapSpec m;
  m.AddLoop({{-200, -200}, {-200, 200}, {200, 200}, {250, 0}, {200, -200}}, 0);
  m.AddLoop({{-40, -40}, {40, -40}, {40, 40}, {-40, 40}}, 0);
  return m;
}

// n x n sectors of `size` units, shared walls two-sided.
MapSpec Grid(int n, int size) {
  MapSpec m;
  auto v = [&](int i, int j) { return static_cast<uint16_t>(j * (n + 1) + i); };
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.AddVertex(static_cast<int16_t>(i * size), static_cast<int16_t>(j * size));
  auto sector = [&](int i, int j) { return static_cast<uint16_t>(j * n + i); };
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i < n; ++i) {  // walked east, the sector below is on the right
      const uint16_t below = j > 0 ? m.AddSidedef(sector(i, j - 1)) : kNoSidedef;
      const uint16_t above = j < n ? m.AddSidedef(sector(i, j)) : kNoSidedef;
      if (below != kNoSidedef) m.AddLine(v(i, j), v(i + 1, j), below, above);
      else m.AddLine(v(i + 1, j), v(i, j), above);
    }
  }
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j < n; ++j) {  // vertical wall from (i,j) to (i,j+1): sector to the east on its right
      const uint16_t east = i < n ? m.AddSidedef(sector(i, j)) : kNoSidedef;
      const uint16_t west = i > 0 ? m.AddSidedef(sector(i - 1, j)) : kNoSidedef;
      if (east != kNoSidedef) m.AddLine(v(i, j), v(i, j + 1), east, west);
      else m.AddLine(v(i, j + 1), v(i, j), west);
    }
  }
  return m;
}

// A grid whose inner corners are moved by up to 20 units (a fixed
// sequence): no symmetry, and long enough lists that the nodeline search
// runs on the worker pool and the search-ahead starts.
MapSpec JitteredGrid(int n, int size) {
  MapSpec m = Grid(n, size);
  uint32_t seed = 12345;
  const auto jitter = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int16_t>(static_cast<int>((seed >> 16) % 41) - 20);
  };
  for (int j = 1; j < n; ++j) {
    for (int i = 1; i < n; ++i) {
      Vertex& v = m.vertices[static_cast<size_t>(j * (n + 1) + i)];
      v.x = static_cast<int16_t>(v.x + jitter());
      v.y = static_cast<int16_t>(v.y + jitter());
    }
  }
  return m;
}

// A convex polygon of n sides: one leaf of n segs.
MapSpec Polygon(int n, double radius) {
  MapSpec m;
  std::vector<Vertex> points;
  for (int i = 0; i < n; ++i) {
    const double a = -2.0 * 3.141592653589793 * i / n;  // clockwise
    points.push_back(Vertex{static_cast<int16_t>(std::lround(radius * std::cos(a))),
                            static_cast<int16_t>(std::lround(radius * std::sin(a)))});
  }
  m.AddLoop(points, 0);
  return m;
}

// One sector: a room with k x k square pillars, so that lists of one sector
// that are not convex get divided.
MapSpec PillarHall(int k) {
  MapSpec m;
  m.AddLoop({{0, 0}, {0, static_cast<int16_t>(128 * k + 64)}, {static_cast<int16_t>(128 * k + 64),
             static_cast<int16_t>(128 * k + 64)}, {static_cast<int16_t>(128 * k + 64), 0}}, 0);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      const auto x = static_cast<int16_t>(64 + 128 * i), y = static_cast<int16_t>(64 + 128 * j);
      m.AddLoop({{x, y}, {static_cast<int16_t>(x + 32), y}, {static_cast<int16_t>(x + 32), static_cast<int16_t>(y + 32)},
                 {x, static_cast<int16_t>(y + 32)}}, 0);
    }
  }
  return m;
}

// The same map as Hexen-format lumps: THINGS and LINEDEFS rewritten, BEHAVIOR after.
std::vector<Lump> HexenLumps(const MapSpec& map, const std::string& marker = "MAP01") {
  std::vector<Lump> lumps = StandardLumps(map, marker);
  lumps[1].data = convert::HexenThings(lumps[1].data);
  lumps[2].data = convert::HexenLinedefs(lumps[2].data);
  lumps.push_back({"BEHAVIOR", convert::EmptyBehavior()});
  return lumps;
}

std::vector<uint8_t> UdmfWad(const std::string& text) {
  return MakeWad({{"MAP01", {}}, {"TEXTMAP", std::vector<uint8_t>(text.begin(), text.end())}, {"ENDMAP", {}}});
}

std::string TextmapOf(const MapSpec& map) {
  const std::vector<Lump> lumps = StandardLumps(map);
  return convert::DoomMapToTextmap({lumps[1].data, lumps[2].data, lumps[3].data, lumps[4].data, lumps[8].data});
}

// Hexen-format and UDMF maps, sound and broken.
void WriteOtherFormats() {
  Write("hexen-pillar.wad", MakeWad(HexenLumps(PillarRoom())));
  {
    std::vector<Lump> lumps = HexenLumps(TwoRoomsMap());
    lumps.push_back({"SCRIPTS", {'s', 'c', 'r', 'i', 'p', 't'}});
    const std::vector<Lump> doom = StandardLumps(SquareRoom(), "MAP02");
    lumps.insert(lumps.end(), doom.begin(), doom.end());
    Write("hexen-scripts-then-doom.wad", MakeWad(lumps));
  }
  {
    std::vector<Lump> lumps = HexenLumps(TwoRoomsMap());
    lumps[1].data.resize(19);  // THINGS shorter than one record
    Write("hexen-short-things.wad", MakeWad(lumps));
    lumps = HexenLumps(TwoRoomsMap());
    lumps[2].data[16 * 3 + 14] = 90;  // linedef 3's left sidedef: 90
    lumps[2].data[16 * 3 + 15] = 0;
    Write("hexen-bad-sidedef-ref.wad", MakeWad(lumps));
    lumps = HexenLumps(TwoRoomsMap());
    lumps[2].data = LinedefsLump(TwoRoomsMap().linedefs);  // Doom's records under BEHAVIOR
    Write("hexen-doom-linedefs.wad", MakeWad(lumps));
  }
  Write("udmf-pillar.wad", UdmfWad(TextmapOf(PillarRoom())));
  Write("udmf-grid-4x4.wad", UdmfWad(TextmapOf(Grid(4, 64))));
  // Every kind of token, comments and a block of no known kind.
  Write("udmf-tokens.wad",
        UdmfWad("// all kinds\nNAMESPACE = \"zdoom\"; /* c */ version = 0x2;\n"
                "extra_block { a = -1.5e2; b = \"q\\\"s\"; c = true; d = keyword; }\n" +
                TextmapOf(TwoRoomsMap()) + "thing { x = 010; y = +.5; }\n"));
  const std::string room = TextmapOf(SquareRoom());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = room;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  Write("udmf-syntax-error.wad", UdmfWad(replaced("v2 = 1;", "v2 = 1")));
  Write("udmf-no-v1.wad", UdmfWad(replaced("v1 = 0;", "")));
  Write("udmf-bad-ref.wad", UdmfWad(replaced("sidefront = 0;", "sidefront = 7;")));
  Write("udmf-fractional.wad", UdmfWad(replaced("x = 256.0;", "x = 256.5;")));
  Write("udmf-unterminated.wad", UdmfWad(room + "/* open"));
  // Two long lines crossing at 16 degrees off the unit grid: each division
  // once peeled a raw unit off the other line, without end.
  Write("udmf-shallow-crossing.wad",
        UdmfWad("namespace = \"doom\";\nthing { x = 0; y = 0; type = 1; }\nsector { texturefloor = \"F\"; }\n"
                "vertex { x = 5066.73089599609375; y = -8668.052825927734375; }\n"
                "vertex { x = -3964.701507568359375; y = 15575.9456634521484375; }\n"
                "vertex { x = -8723.811431884765625; y = 11854.5883331298828125; }\n"
                "vertex { x = 8749.908050537109375; y = -11857.8927459716796875; }\n"
                "sidedef { sector = 0; }\nsidedef { sector = 0; }\nsidedef { sector = 0; }\nsidedef { sector = 0; }\n"
                "linedef { v1 = 0; v2 = 1; sidefront = 0; sideback = 1; twosided = true; }\n"
                "linedef { v1 = 2; v2 = 3; sidefront = 2; sideback = 3; twosided = true; }\n"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  outDir = argv[1];
  std::filesystem::create_directories(outDir);

  // Sound maps.
  Write("square.wad", MakeMapWad(SquareRoom()));
  Write("two-rooms.wad", MakeMapWad(TwoRoomsMap()));
  Write("l-room.wad", MakeMapWad(LRoom()));
  Write("pillar.wad", MakeMapWad(PillarRoom()));
  Write("grid-4x4.wad", MakeMapWad(Grid(4, 64)));
  Write("iwad.wad", MakeWad(StandardLumps(LRoom()), "IWAD"));
  Write("polygon-100.wad", MakeMapWad(Polygon(100, 2000)));
  Write("pillar-hall.wad", MakeMapWad(PillarHall(5)));
  Write("grid-12x12.wad", MakeMapWad(Grid(12, 48)));
  Write("grid-14x14-jittered.wad", MakeMapWad(JitteredGrid(14, 64)));
  {
    // The five input lumps only, behind two other lumps.
    const auto all = StandardLumps(TwoRoomsMap());
    std::vector<Lump> lumps = {{"PLAYPAL", std::vector<uint8_t>(8, 1)}, {"MAP07", {}}};
    for (size_t i : {1, 2, 3, 4, 8}) lumps.push_back(all[i]);
    Write("five-lumps.wad", MakeWad(lumps));
  }
  {
    // Two maps: the first one found is built.
    auto lumps = StandardLumps(SquareRoom(), "MAP01");
    const auto second = StandardLumps(PillarRoom(), "MAP02");
    lumps.insert(lumps.end(), second.begin(), second.end());
    Write("two-maps.wad", MakeWad(lumps));
  }
  {
    MapSpec m = SquareRoom();
    const uint16_t a = m.AddVertex(32, 32);
    m.AddLine(a, a, m.AddSidedef(0));  // zero length
    m.AddVertex(999, 999);             // unused
    const uint16_t b = m.AddVertex(-500, 10), c = m.AddVertex(-400, 10);
    m.AddLine(b, c, kNoSidedef, kNoSidedef);  // no sides
    Write("odd-lines.wad", MakeMapWad(m));
  }
  {
    MapSpec m;  // the whole coordinate range
    m.AddLoop({{-32768, -32768}, {-32768, 32767}, {32767, 32767}, {32767, -32768}}, 0);
    Write("full-range.wad", MakeMapWad(m));
  }

  // Broken files.
  const std::vector<uint8_t> good = MakeMapWad(TwoRoomsMap());
  Write("short-header.wad", std::vector<uint8_t>(good.begin(), good.begin() + 7));
  {
    auto b = good;
    PutS32(b, 8, static_cast<int32_t>(b.size()) - 8);
    Write("dir-past-end.wad", b);
  }
  {
    auto b = good;
    PutS32(b, 4, 2000000000);
    Write("huge-count.wad", b);
    PutS32(b, 4, -3);
    Write("negative-count.wad", b);
    PutS32(b, 4, 0);
    Write("zero-count.wad", b);
  }
  {
    auto lumps = StandardLumps(TwoRoomsMap());
    lumps[8].data.clear();  // SECTORS
    Write("empty-sectors.wad", MakeWad(lumps));
    lumps = StandardLumps(TwoRoomsMap());
    lumps[4].data.resize(3);  // VERTEXES
    Write("vertexes-3.wad", MakeWad(lumps));
    lumps = StandardLumps(TwoRoomsMap());
    lumps.erase(lumps.begin() + 3);  // SIDEDEFS
    Write("no-sidedefs-lump.wad", MakeWad(lumps));
  }
  {
    MapSpec m = TwoRoomsMap();
    m.linedefs[2].end = 40;
    Write("bad-vertex-ref.wad", MakeMapWad(m));
    m = TwoRoomsMap();
    m.linedefs[4].left = 77;
    Write("bad-sidedef-ref.wad", MakeMapWad(m));
    m = TwoRoomsMap();
    for (auto& l : m.linedefs) l.right = l.left = kNoSidedef;
    Write("no-sides.wad", MakeMapWad(m));
  }
  {
    MapSpec m;
    m.AddLine(m.AddVertex(0, 0), m.AddVertex(64, 0), m.AddSidedef(0));
    Write("one-line.wad", MakeMapWad(m));
  }
  WriteOtherFormats();
  return 0;
}
