// The REJECT stage: the three modes, the layout engines read, and the built
// table checked against sight lines between random points of many maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/command_line.h"
#include "driver/run.h"
#include "reject/reject.h"
#include "reject/sight_cells.h"
#include "support/map_builder.h"
#include "support/sanitized.h"
#include "support/reject_check.h"
#include "support/sight_witness.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"
#include "tools/map_convert.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

struct Built {
  std::vector<uint8_t> wad;
  std::string console;
};

Built Build(const std::vector<uint8_t>& input, RejectMode mode, unsigned threads = 0) {
  Console console(nullptr, true);
  WadInput in;
  in.name = "in.wad";
  in.file = input;
  BuildOptions options;
  options.reject = mode;
  options.threads = threads;
  BuildState state(console, in, options);
  state.outputName = "out.wad";
  Built out;
  // A UDMF map is found by its marker, as the one-map command finds it.
  const std::vector<DirEntry> dir = Directory(input);
  const bool udmf = std::any_of(dir.begin(), dir.end(), [](const DirEntry& e) { return EntryName(e) == "TEXTMAP"; });
  out.wad = udmf ? ParseAndBuildFirstMap(in, state) : ParseAndBuild(in, state);
  out.console = console.captured();
  return out;
}

std::vector<uint8_t> LumpOf(const std::vector<uint8_t>& wad, const std::string& name) {
  for (const DirEntry& e : Directory(wad)) {
    if (EntryName(e) == name) return {wad.begin() + e.lumpOffset, wad.begin() + e.lumpOffset + e.lumpSize};
  }
  return {};
}

bool Bit(const std::vector<uint8_t>& reject, uint32_t sectors, uint32_t a, uint32_t b) {
  const uint64_t bit = uint64_t{a} * sectors + b;
  return (reject.at(bit >> 3) >> (bit & 7)) & 1;
}

// A map of axis-aligned rectangles, each of one sector (-1: a pillar, a
// hole in the rectangles before it); a later rectangle covers the earlier
// ones. Every boundary between two sectors becomes a two-sided linedef,
// between a sector and the void a one-sided one.
struct Rect {
  int16_t x0, y0, x1, y1;
  int sector;
};

MapSpec RectMap(const std::vector<Rect>& rects, uint32_t sectors) {
  std::vector<int16_t> xs, ys;
  for (const Rect& r : rects) {
    xs.insert(xs.end(), {r.x0, r.x1});
    ys.insert(ys.end(), {r.y0, r.y1});
  }
  for (auto* v : {&xs, &ys}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  // Doubled coordinates: the sector at the centre of a grid cell's side.
  auto sectorAt = [&](int x2, int y2) {
    int s = -1;
    for (const Rect& r : rects) {
      if (x2 > 2 * r.x0 && x2 < 2 * r.x1 && y2 > 2 * r.y0 && y2 < 2 * r.y1) s = r.sector;
    }
    return s;
  };
  MapSpec m;
  m.sectors = sectors;
  std::map<std::pair<int16_t, int16_t>, uint16_t> vertex;
  auto v = [&](int16_t x, int16_t y) {
    auto it = vertex.find({x, y});
    if (it == vertex.end()) it = vertex.emplace(std::pair{x, y}, m.AddVertex(x, y)).first;
    return it->second;
  };
  // from -> to with `right` on the right (south of an eastward line).
  auto line = [&](int16_t fx, int16_t fy, int16_t tx, int16_t ty, int right, int left) {
    if (right == left) return;
    if (right < 0) {
      std::swap(fx, tx);
      std::swap(fy, ty);
      std::swap(right, left);
    }
    const uint16_t a = v(fx, fy), b = v(tx, ty);
    const uint16_t rs = m.AddSidedef(static_cast<uint16_t>(right));
    if (left < 0) {
      m.AddLine(a, b, rs);
    } else {
      m.AddLine(a, b, rs, m.AddSidedef(static_cast<uint16_t>(left)));
      m.linedefs.back().flags |= 4;
    }
  };
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    for (int16_t y : ys) {
      const int mx = xs[i] + xs[i + 1];
      line(xs[i], y, xs[i + 1], y, sectorAt(mx, 2 * y - 1), sectorAt(mx, 2 * y + 1));
    }
  }
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    for (int16_t x : xs) {
      const int my = ys[i] + ys[i + 1];
      // Northward: the right is the east.
      line(x, ys[i], x, ys[i + 1], sectorAt(2 * x + 1, my), sectorAt(2 * x - 1, my));
    }
  }
  return m;
}

struct Pair {
  uint32_t a, b;
  bool sees;
};

struct Fixture {
  const char* name;
  std::vector<Rect> rects;
  uint32_t sectors;
  std::vector<Pair> pairs;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

std::vector<Fixture> Fixtures() {
  return {
      // Room 0, a door 1, room 2 in a row.
      {"DoorBetweenRooms", {{0, 0, 256, 256, 0}, {256, 96, 272, 160, 1}, {272, 0, 528, 256, 2}}, 3,
       {{0, 2, true}, {0, 1, true}, {1, 2, true}}},
      // Two rooms 16 units apart: only one-sided walls between them.
      {"WallBetweenRooms", {{0, 0, 256, 256, 0}, {272, 0, 528, 256, 1}}, 2, {{0, 1, false}}},
      // Room 0 at the west end of an L-shaped corridor 1, room 2 at its north end.
      {"CorridorBend",
       {{0, 0, 64, 64, 0}, {64, 0, 512, 64, 1}, {448, 64, 512, 512, 1}, {448, 512, 512, 576, 2}},
       3,
       {{0, 2, false}, {0, 1, true}, {1, 2, true}}},
      // Two rooms that meet only at a corner: the one line through it
      // touches the ends of four walls, which an engine's sight check takes
      // as crossing them.
      {"RoomsMeetingAtACorner", {{0, 0, 128, 128, 0}, {128, 128, 256, 256, 1}}, 2, {{0, 1, false}}},
      // Room 0 with a pillar in front of a window (sector 1) into room 2;
      // room 3 lies past room 2's far wall.
      {"WindowPastPillar",
       {{0, 0, 512, 512, 0},
        {200, 200, 312, 312, -1},
        {512, 224, 528, 288, 1},
        {528, 0, 1040, 512, 2},
        {1056, 0, 1568, 512, 3}},
       4,
       {{0, 2, true}, {0, 1, true}, {0, 3, false}, {2, 3, false}}},
      // A corridor 0 looks through a window (sector 1) into room 2, which
      // holds two small sectors along its walls, one region with it: each
      // seen where a line through the window passes it.
      {"SectorsInOneRegion",
       {{0, 224, 512, 288, 0},
        {512, 224, 528, 288, 1},
        {528, 0, 1040, 512, 2},
        {912, 0, 1040, 64, 3},
        {976, 224, 1040, 288, 4}},
       5,
       {{0, 4, true}, {0, 2, true}, {1, 3, true}, {2, 3, true}, {3, 4, true}}},
  };
}

class RejectFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(RejectFixture, KnownAnswersSymmetricAndSound) {
  const Fixture& f = GetParam();
  const Built built = Build(MakeMapWad(RectMap(f.rects, f.sectors)), RejectMode::kBuild);
  const std::vector<uint8_t> reject = LumpOf(built.wad, "REJECT");
  ASSERT_EQ(reject.size(), (f.sectors * f.sectors + 7) / 8);
  for (const Pair& p : f.pairs) {
    EXPECT_EQ(Bit(reject, f.sectors, p.a, p.b), !p.sees) << p.a << " and " << p.b;
  }
  for (uint32_t a = 0; a < f.sectors; ++a) {
    EXPECT_FALSE(Bit(reject, f.sectors, a, a)) << "sector " << a << " must see itself";
    for (uint32_t b = 0; b < f.sectors; ++b) EXPECT_EQ(Bit(reject, f.sectors, a, b), Bit(reject, f.sectors, b, a));
  }
  const SightCheck check = CheckRejectSight(built.wad, 4000);
  EXPECT_GT(check.clear, 100u);
  EXPECT_EQ(check.unsound, 0u) << ::testing::PrintToString(check.examples);
}

INSTANTIATE_TEST_SUITE_P(Maps, RejectFixture, ::testing::ValuesIn(Fixtures()),
                         [](const auto& info) { return std::string(info.param.name); });

// A room with small sectors 1 and 2 against its east and west walls and a
// wall of one side only between them, from the south wall up to within 112
// units of the north one: on both sides of it the room's cells make a
// rectangle, yet the wall must keep them apart, and the two sectors with it.
TEST(RejectRegions, AOneSidedWallInsideARoomKeepsItsSidesApart) {
  MapSpec map =
      RectMap({{0, 0, 512, 512, 0}, {256, 0, 512, 64, 0}, {0, 224, 64, 288, 2}, {448, 224, 512, 288, 1}}, 3);
  uint16_t foot = 0;
  while (foot < map.vertices.size() && !(map.vertices[foot].x == 256 && map.vertices[foot].y == 0)) ++foot;
  ASSERT_LT(foot, map.vertices.size());
  map.AddLine(map.AddVertex(256, 400), foot, map.AddSidedef(0));  // its right, the west, faces the room
  const Built built = Build(MakeMapWad(map), RejectMode::kBuild);
  const std::vector<uint8_t> reject = LumpOf(built.wad, "REJECT");
  EXPECT_TRUE(Bit(reject, 3, 1, 2));
  EXPECT_FALSE(Bit(reject, 3, 0, 1));
  EXPECT_FALSE(Bit(reject, 3, 0, 2));
  const SightCheck check = CheckRejectSight(built.wad, 4000);
  EXPECT_GT(check.clear, 100u);
  EXPECT_EQ(check.unsound, 0u) << ::testing::PrintToString(check.examples);
}

// Sight lines of the golden synth map that a cell-by-cell reading of the
// tree once lost: where the tree splits again on an ancestor's line (for
// segs lying on it), clipping the region by that line again carved slivers
// of rounding off its edge and tagged it with the deeper node, so that the
// cells across, tagged by the ancestor, met no portal. Every pair sees.
TEST(RejectRegions, APartitionTakenAgainOnItsLineKeepsThePortalsAcross) {
  const auto dir = GoldenDir();
  if (!dir) TARVEN_SKIP_OR_FAIL("../shared/golden is absent");
  const Built built = Build(ReadFileBytes(*dir / "synth-n01000-s28.wad"), RejectMode::kBuild);
  const std::vector<uint8_t> reject = LumpOf(built.wad, "REJECT");
  for (const char* text : {"19 185 1170742 3401639 982824 3314584", "35 185 1351316 3507332 982868 3315810",
                           "36 185 1370128 3586039 982999 3319501", "57 185 1431808 3502787 982792 3313674",
                           "74 185 1675428 3596493 982782 3313405", "75 185 1633089 3595807 982801 3313939",
                           "121 185 1513216 3548673 982808 3314128", "174 185 1431808 3552036 982873 3315943",
                           "178 185 1490959 3637238 982952 3318174"}) {
    const std::optional<SightWitness> w = ParseWitness(text);
    ASSERT_TRUE(w.has_value()) << text;
    EXPECT_EQ(CheckWitness(built.wad, *w), "") << text;
    EXPECT_FALSE(Bit(reject, 188, w->a, w->b) || Bit(reject, 188, w->b, w->a)) << text;
  }
}

// The witness search against the same known answers: a sight line, checked
// exactly, for every pair that sees; none after every candidate for a pair
// that does not.
TEST_P(RejectFixture, WitnessSearchFindsExactlyThePairsThatSee) {
  const Fixture& f = GetParam();
  const Built built = Build(MakeMapWad(RectMap(f.rects, f.sectors)), RejectMode::kBuild);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const Pair& p : f.pairs) pairs.emplace_back(p.a, p.b);
  const WitnessSearch search = FindSightWitnesses(built.wad, pairs, 2);
  for (size_t k = 0; k < pairs.size(); ++k) {
    const Pair& p = f.pairs[k];
    EXPECT_EQ(search.found[k].has_value(), p.sees) << p.a << " and " << p.b;
    if (search.found[k]) {
      EXPECT_EQ(CheckWitness(built.wad, *search.found[k]), "") << FormatWitness(*search.found[k]);
    }
    if (!p.sees) {
      EXPECT_TRUE(search.complete[k]) << p.a << " and " << p.b;
    }
  }
}

// What the exact check refuses, on the room with a pillar before a window
// (room 0: 0-512 square, pillar 200-312, window 512-528 x 224-288, room 2
// beyond). Points in 1/256 map unit.
TEST(SightWitnessCheck, RefusesAllButARealSightLine) {
  const std::vector<Fixture> all = Fixtures();
  const Fixture& f = *std::find_if(all.begin(), all.end(),
                                   [](const Fixture& x) { return std::string(x.name) == "WindowPastPillar"; });
  const Built built = Build(MakeMapWad(RectMap(f.rects, f.sectors)), RejectMode::kBuild);
  constexpr int64_t u = kWitnessScale;
  struct Case {
    const char* what;
    SightWitness w;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"through the window", {0, 2, 400 * u, 256 * u, 700 * u, 256 * u}, ""},
      {"1/256 above the window's corners", {0, 2, 511 * u, 224 * u + 1, 529 * u, 224 * u + 1}, ""},
      {"across the pillar", {0, 2, 100 * u, 256 * u, 700 * u, 256 * u}, "a blocking linedef stands between the points"},
      {"touching the pillar's corner", {0, 0, 212 * u, 412 * u, 412 * u, 212 * u},
       "a blocking linedef stands between the points"},
      {"across the window's wall", {0, 2, 400 * u, 200 * u, 700 * u, 200 * u},
       "a blocking linedef stands between the points"},
      {"an end in the void", {0, 2, 400 * u, 256 * u, 520 * u, 100 * u},
       "the second point does not count for sector 2"},
      {"an end on the window's line", {0, 1, 400 * u, 256 * u, 512 * u, 256 * u},
       "the second point does not count for sector 1"},
      {"an end in the pillar", {0, 2, 256 * u, 256 * u, 700 * u, 256 * u},
       "the first point does not count for sector 0"},
      {"the wrong sector", {0, 3, 400 * u, 256 * u, 700 * u, 256 * u},
       "the second point does not count for sector 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckWitness(built.wad, c.w), c.error) << c.what;
  const SightWitness back = *ParseWitness(FormatWitness(cases[1].w));
  EXPECT_EQ(FormatWitness(back), FormatWitness(cases[1].w));
}

// The bits of a small table whose byte and bit order a slip would change:
// 3 sectors, sector 2 apart from 0 and 1. Bits 2, 5, 6, 7 are set: byte 0
// is 0xE4, and byte 1 holds only the ninth pair's bit (2 sees itself: 0).
TEST(RejectLayout, BitOrderOfAThreeSectorTable) {
  const Built built = Build(MakeMapWad(RectMap({{0, 0, 128, 128, 0}, {128, 0, 256, 128, 1}, {272, 0, 400, 128, 2}}, 3)),
                            RejectMode::kBuild);
  EXPECT_EQ(LumpOf(built.wad, "REJECT"), (std::vector<uint8_t>{0xE4, 0x00}));
  EXPECT_NE(built.console.find("REJECT built from sight lines: 4 of 9 sector pairs cannot see each other\n"),
            std::string::npos)
      << built.console;
}

TEST(RejectCommandLine, ModesAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    RejectMode mode;
    const char* error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"in.wad"}, RejectMode::kZero, ""},
      {{"--reject", "build", "in.wad"}, RejectMode::kBuild, ""},
      {{"--reject=keep", "in.wad"}, RejectMode::kKeep, ""},
      {{"--reject=build", "--reject", "zero", "in.wad"}, RejectMode::kZero, ""},  // the last one counts
      {{"--reject=all", "in.wad"}, RejectMode::kZero, "--reject needs zero, keep or build, not 'all'"},
      {{"--reject=", "in.wad"}, RejectMode::kZero, "--reject needs zero, keep or build, not ''"},
      {{"--reject"}, RejectMode::kZero, "option '--reject' needs a value"},
      {{"-r", "build", "in.wad"}, RejectMode::kZero, "unknown option '-r'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"tarven"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandLine cl = ParseCommandLine(args);
    if (*c.error == '\0') {
      EXPECT_EQ(cl.action, CommandLine::Action::kBuild) << cl.error;
      EXPECT_EQ(cl.build.reject, c.mode) << args[1];
      continue;
    }
    Console console(nullptr, true);
    EXPECT_EQ(RunTarven(args, console), 2) << c.error;
    EXPECT_EQ(console.captured(), std::string("tarven: ") + c.error + " (see tarven --help)\n");
  }
  Console help(nullptr, true);
  const std::vector<std::string> args{"tarven", "--help"};
  RunTarven(args, help);
  for (const char* word : {"--reject MODE", "zero", "keep", "build"}) {
    EXPECT_NE(help.captured().find(word), std::string::npos) << word;
  }
}

// A map WAD whose REJECT lump holds `reject` (none when absent).
std::vector<uint8_t> WithReject(const MapSpec& map, const std::vector<uint8_t>* reject) {
  std::vector<Lump> lumps = StandardLumps(map);
  for (auto it = lumps.begin(); it != lumps.end(); ++it) {
    if (it->name != "REJECT") continue;
    if (reject == nullptr) {
      lumps.erase(it);
    } else {
      it->data = *reject;
    }
    break;
  }
  return MakeWad(lumps);
}

TEST(RejectKeep, KeepsTheRightSizeAndExplainsTheRest) {
  const MapSpec map = RectMap({{0, 0, 128, 128, 0}, {128, 0, 256, 128, 1}, {272, 0, 400, 128, 2}}, 3);
  const std::vector<uint8_t> handMade{0x5A, 0x01};  // any bits: a mapper's effect
  const Built kept = Build(WithReject(map, &handMade), RejectMode::kKeep);
  EXPECT_EQ(LumpOf(kept.wad, "REJECT"), handMade);
  EXPECT_EQ(kept.console.find("REJECT not kept"), std::string::npos);
  // The zero mode writes zeros whatever the input holds.
  EXPECT_EQ(LumpOf(Build(WithReject(map, &handMade), RejectMode::kZero).wad, "REJECT"), std::vector<uint8_t>(2, 0));

  struct Case {
    std::vector<uint8_t> reject;
    bool absent;
    const char* line;
  };
  const std::vector<Case> cases = {
      {{0x5A}, false, "REJECT not kept: it holds 1 bytes, but 3 sectors need 2; it is written all zero\n"},
      {{1, 2, 3}, false, "REJECT not kept: it holds 3 bytes, but 3 sectors need 2; it is written all zero\n"},
      {{}, true, "REJECT not kept: the map has none; it is written all zero\n"},
  };
  for (const Case& c : cases) {
    const Built b = Build(WithReject(map, c.absent ? nullptr : &c.reject), RejectMode::kKeep);
    EXPECT_EQ(LumpOf(b.wad, "REJECT"), std::vector<uint8_t>(2, 0)) << c.line;
    EXPECT_NE(b.console.find(c.line), std::string::npos) << b.console;
  }
}

// --all: each map keeps its own table.
TEST(RejectKeep, WholeWadKeepsEachMapsOwn) {
  const MapSpec map = RectMap({{0, 0, 128, 128, 0}, {128, 0, 256, 128, 1}, {272, 0, 400, 128, 2}}, 3);
  std::vector<Lump> lumps;
  const std::vector<std::vector<uint8_t>> tables = {{0x11, 0x00}, {0x22, 0x01}};
  for (size_t k = 0; k < tables.size(); ++k) {
    for (Lump l : StandardLumps(map, k == 0 ? "MAP01" : "MAP02")) {
      if (l.name == "REJECT") l.data = tables[k];
      lumps.push_back(l);
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("tarven-reject-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "in.wad", out = dir / "out.wad";
  {
    const std::vector<uint8_t> bytes = MakeWad(lumps);
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  Console console(nullptr, true);
  const std::vector<std::string> args = {"tarven", "--all", "--reject", "keep", in.string(), out.string()};
  ASSERT_EQ(RunTarven(args, console), 0) << console.captured();
  const std::vector<uint8_t> result = ReadFileBytes(out);
  size_t seen = 0;
  for (const DirEntry& e : Directory(result)) {
    if (EntryName(e) != "REJECT") continue;
    EXPECT_EQ(std::vector<uint8_t>(result.begin() + e.lumpOffset, result.begin() + e.lumpOffset + e.lumpSize),
              tables.at(seen));
    ++seen;
  }
  EXPECT_EQ(seen, 2u);
  fs::remove_all(dir);
}

// Every map of a set: no unsound pair, and the same bytes on one thread as on many.
void CheckSound(const std::vector<uint8_t>& oneMap, const std::string& label, size_t pairs) {
  const Built built = Build(oneMap, RejectMode::kBuild);
  const SightCheck check = CheckRejectSight(built.wad, pairs, 7);
  EXPECT_EQ(check.unsound, 0u) << label << ": " << ::testing::PrintToString(check.examples);
  EXPECT_GT(check.clear, 0u) << label;
}

TEST(RejectSound, GoldenMaps) {
  const auto dir = GoldenDir();
  if (!dir) TARVEN_SKIP_OR_FAIL("../shared/golden is absent");
  size_t maps = 0;
  for (const auto& entry : fs::directory_iterator(*dir)) {
    if (entry.path().extension() != ".wad") continue;
    const std::vector<uint8_t> file = ReadFileBytes(entry.path());
    for (const std::string& marker : MapMarkers(file)) {
      CheckSound(OneMapWad(file, marker), entry.path().filename().string() + " " + marker, 3000);
      ++maps;
    }
  }
  EXPECT_GT(maps, 0u);
}

// The share of all sector pairs a built map's REJECT marks.
double MarkedShare(const SightCheck& check) {
  return check.sectors == 0 ? 0 : double(check.rejected) / double(check.sectors * check.sectors);
}

struct UdmfShares {
  double whole = 0, fractional = 0;
};

// A map's UDMF forms, read back by the checker through TEXTMAP's 16.16
// vertices and the ZNODES tree: with whole vertices the table of the
// Doom-format build, byte for byte; with fractional ones (every second
// vertex moved by (+0.5, +0.25)) sound, and marking within five points of
// the share the whole form marks: the moves change what sees what (on
// freedoom2 up to 3.9 points fewer pairs, while the whole-unit build of
// the moved map scaled by 4 marks within 1.7 points of the fractional one
// on all but one map). `threads` also builds the fractional one on one
// thread, for the same bytes.
UdmfShares CheckSoundUdmf(const std::vector<uint8_t>& oneMap, const std::string& label, size_t pairs,
                          bool threads = false) {
  UdmfShares shares;
  const Built doom = Build(oneMap, RejectMode::kBuild);
  const Built whole = Build(convert::ConvertWad(oneMap, {convert::Target::kUdmf, 0}), RejectMode::kBuild);
  EXPECT_EQ(LumpOf(whole.wad, "REJECT"), LumpOf(doom.wad, "REJECT")) << label;
  const std::vector<uint8_t> fractionalInput = convert::ConvertWad(oneMap, {convert::Target::kUdmf, 2});
  const Built fractional = Build(fractionalInput, RejectMode::kBuild);
  EXPECT_NE(fractional.console.find("GL nodes (XGL3) in ZNODES"), std::string::npos) << label;
  const SightCheck wholeCheck = CheckRejectSight(whole.wad, pairs / 4, 7);
  const SightCheck check = CheckRejectSight(fractional.wad, pairs, 7);
  for (const SightCheck* c : {&wholeCheck, &check}) {
    const std::string form = label + (c == &check ? " fractional" : " whole");
    EXPECT_EQ(c->error, "") << form;
    EXPECT_EQ(c->unsound, 0u) << form << ": " << ::testing::PrintToString(c->examples);
    EXPECT_GT(c->clear, 0u) << form;
  }
  // ZNODES read back locates points in their own sector as often as the
  // classic tree of the Doom-format build does (the rules leave some pieces
  // of a sector in leaves of another: up to 7% of the points on these maps).
  auto agree = [](const SightCheck& c) { return c.points == 0 ? 0 : double(c.treeAgrees) / double(c.points); };
  const SightCheck doomCheck = CheckRejectSight(doom.wad, pairs / 4, 7);
  EXPECT_NEAR(agree(wholeCheck), agree(doomCheck), 0.01) << label;
  EXPECT_GE(agree(check), agree(wholeCheck) - 0.03) << label;
  shares = {MarkedShare(wholeCheck), MarkedShare(check)};
  EXPECT_NEAR(shares.fractional, shares.whole, 0.05) << label;
  if (threads) {
    EXPECT_EQ(LumpOf(Build(fractionalInput, RejectMode::kBuild, 1).wad, "REJECT"), LumpOf(fractional.wad, "REJECT"))
        << label;
  }
  return shares;
}

TEST(RejectSound, GoldenMapsInUdmfWholeAndFractional) {
  const auto dir = GoldenDir();
  if (!dir) TARVEN_SKIP_OR_FAIL("../shared/golden is absent");
  size_t maps = 0;
  for (const auto& entry : fs::directory_iterator(*dir)) {
    // A linedef with only a left side has no UDMF form.
    if (entry.path().extension() != ".wad" || entry.path().stem() == "odd-leftonly") continue;
    const std::vector<uint8_t> file = ReadFileBytes(entry.path());
    for (const std::string& marker : MapMarkers(file)) {
      CheckSoundUdmf(OneMapWad(file, marker), entry.path().filename().string() + " " + marker, 3000, maps == 0);
      ++maps;
    }
  }
  EXPECT_GT(maps, 0u);
}

TEST(RejectSound, GeneratedMaps) {
  const fs::path dir = fs::temp_directory_path() / ("tarven-reject-gen-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const std::string& args : {std::string("--linedefs 400 --seed 3"), std::string("--linedefs 1500 --seed 9 --pillars 4 --jitter 2"),
                                  std::string("--linedefs 800 --seed 5 --room-scale 3")}) {
    const fs::path wad = dir / "gen.wad";
    ASSERT_EQ(std::system((MapgenBinary() + " " + args + " " + wad.string() + " > /dev/null").c_str()), 0) << args;
    CheckSound(ReadFileBytes(wad), args, 3000);
    if (args.find("pillars") != std::string::npos) CheckSoundUdmf(ReadFileBytes(wad), args + " in UDMF", 3000);
  }
  fs::remove_all(dir);
}


// Under the sanitizers the sight walk runs many times slower: every eighth
// map of each WAD (its first among them) stands for the rest there, and the
// optimised builds check them all.
constexpr size_t kSanitizedMapStride = TARVEN_SANITIZED ? 8 : 1;

struct FreedoomCase {
  std::string wad, map;
};
void PrintTo(const FreedoomCase& c, std::ostream* os) { *os << c.wad << " " << c.map; }

std::vector<FreedoomCase> FreedoomMaps() {
  std::vector<FreedoomCase> maps;
  for (const std::string wad : {"freedoom1.wad", "freedoom2.wad"}) {
    const auto path = FreedoomWad(wad);
    if (!path) {
      maps.push_back({wad, ""});
      continue;
    }
    const std::vector<std::string> markers = MapMarkers(ReadFileBytes(*path));
    for (size_t i = 0; i < markers.size(); i += kSanitizedMapStride) maps.push_back({wad, markers[i]});
  }
  return maps;
}

const std::vector<uint8_t>& FreedoomBytes(const std::string& wad) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(wad);
  if (it == cache.end()) it = cache.emplace(wad, ReadFileBytes(*FreedoomWad(wad))).first;
  return it->second;
}

uint64_t SetBits(const std::vector<uint8_t>& bytes, uint64_t pairs) {
  uint64_t n = 0;
  for (uint64_t b = 0; b < pairs; ++b) n += (bytes.at(b >> 3) >> (b & 7)) & 1;
  return n;
}

class RejectFreedoom : public ::testing::TestWithParam<FreedoomCase> {};

// The share of pairs each freedoom2 map's table marks, in tenths of a
// percent, as the walk of regions marks it with ground outside every cell
// counted for its leaf's sector (sound where the cell-by-cell walk was not:
// some maps marked a little more before) and its sets of lines exact: any
// speed-up must not mark fewer.
const std::map<std::string, uint64_t> kFreedoom2Floor = {
    {"MAP01", 685}, {"MAP02", 639}, {"MAP03", 882}, {"MAP04", 774}, {"MAP05", 852}, {"MAP06", 680}, {"MAP07", 438},
    {"MAP08", 834}, {"MAP09", 832}, {"MAP10", 880}, {"MAP11", 921}, {"MAP12", 884}, {"MAP13", 810}, {"MAP14", 713},
    {"MAP15", 901}, {"MAP16", 774}, {"MAP17", 650}, {"MAP18", 775}, {"MAP19", 863}, {"MAP20", 905}, {"MAP21", 758},
    {"MAP22", 763}, {"MAP23", 908}, {"MAP24", 809}, {"MAP25", 929}, {"MAP26", 880}, {"MAP27", 928}, {"MAP28", 924},
    {"MAP29", 595}, {"MAP30", 718}, {"MAP31", 649}, {"MAP32", 725}};

// Sound on every map; on freedoom2's maps within two points of the share
// of pairs the REJECT they ship with marks (the built table marks 79.0% of
// pairs on average against the shipped 79.4%, each map within 1.1 points);
// one thread gives the bytes many do.
TEST_P(RejectFreedoom, SoundAndAtLeastTheShippedShare) {
  const FreedoomCase& c = GetParam();
  if (c.map.empty()) TARVEN_SKIP_OR_FAIL(c.wad + " is not installed (Debian's freedoom package)");
  const std::vector<uint8_t> input = OneMapWad(FreedoomBytes(c.wad), c.map);
  const Built built = Build(input, RejectMode::kBuild);
  const SightCheck check = CheckRejectSight(built.wad, 3000, 11);
  EXPECT_EQ(check.unsound, 0u) << ::testing::PrintToString(check.examples);
  EXPECT_GT(check.clear, 100u);
  if (c.wad == "freedoom2.wad") {
    const uint64_t sectors = LumpOf(input, "SECTORS").size() / 26;
    const uint64_t shipped = SetBits(LumpOf(input, "REJECT"), sectors * sectors);
    const uint64_t ours = SetBits(LumpOf(built.wad, "REJECT"), sectors * sectors);
    EXPECT_GE(ours + sectors * sectors * 2 / 100, shipped) << "of " << sectors * sectors << " pairs";
    const auto floor = kFreedoom2Floor.find(c.map);
    ASSERT_NE(floor, kFreedoom2Floor.end()) << c.map;
    EXPECT_GE(ours * 1000, floor->second * sectors * sectors) << ours << " of " << sectors * sectors << " pairs";
  }
  if (c.map == "MAP01" || c.map == "E1M1") {
    EXPECT_EQ(LumpOf(Build(input, RejectMode::kBuild, 1).wad, "REJECT"), LumpOf(built.wad, "REJECT"));
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, RejectFreedoom, ::testing::ValuesIn(FreedoomMaps()), [](const auto& info) {
  std::string name = info.param.wad.substr(0, info.param.wad.find('.')) + "_" + info.param.map;
  return info.param.map.empty() ? info.param.wad.substr(0, info.param.wad.find('.')) + "_absent" : name;
});

// Each freedoom2 map in UDMF, with whole vertices and with fractional ones:
// sound by the 16.16 geometry and the ZNODES tree, near the share its whole
// form marks (78.1% of pairs on average against 79.0%) and no less than
// the share, in tenths of a percent, it marks today; one thread gives the
// bytes many do.
class RejectFractional : public ::testing::TestWithParam<FreedoomCase> {};

const std::map<std::string, uint64_t> kFractionalFloor = {
    {"MAP01", 679}, {"MAP02", 632}, {"MAP03", 879}, {"MAP04", 766}, {"MAP05", 840}, {"MAP06", 677}, {"MAP07", 428},
    {"MAP08", 829}, {"MAP09", 830}, {"MAP10", 875}, {"MAP11", 916}, {"MAP12", 880}, {"MAP13", 795}, {"MAP14", 694},
    {"MAP15", 895}, {"MAP16", 768}, {"MAP17", 620}, {"MAP18", 767}, {"MAP19", 856}, {"MAP20", 897}, {"MAP21", 740},
    {"MAP22", 757}, {"MAP23", 902}, {"MAP24", 803}, {"MAP25", 925}, {"MAP26", 874}, {"MAP27", 922}, {"MAP28", 918},
    {"MAP29", 584}, {"MAP30", 679}, {"MAP31", 634}, {"MAP32", 719}};

TEST_P(RejectFractional, SoundAndNearTheShareOfWholeVertices) {
  const FreedoomCase& c = GetParam();
  if (c.map.empty()) TARVEN_SKIP_OR_FAIL(c.wad + " is not installed (Debian's freedoom package)");
  const UdmfShares shares = CheckSoundUdmf(OneMapWad(FreedoomBytes(c.wad), c.map), c.map, 3000, c.map == "MAP01");
  std::printf("[ REJECT   ] %s fractional: %.2f%% of pairs marked, %.2f%% with whole vertices\n", c.map.c_str(),
              100 * shares.fractional, 100 * shares.whole);
  const auto floor = kFractionalFloor.find(c.map);
  ASSERT_NE(floor, kFractionalFloor.end()) << c.map;
  EXPECT_GE(shares.fractional * 1000, double(floor->second)) << c.map;
}

std::vector<FreedoomCase> Freedoom2Maps() {
  std::vector<FreedoomCase> maps;
  for (const FreedoomCase& c : FreedoomMaps()) {
    if (c.wad == "freedoom2.wad") maps.push_back(c);
  }
  return maps;
}

INSTANTIATE_TEST_SUITE_P(Maps, RejectFractional, ::testing::ValuesIn(Freedoom2Maps()), [](const auto& info) {
  return info.param.map.empty() ? std::string("freedoom2_absent") : info.param.map;
});

// Pairs of sectors of freedoom2 that can see each other, each with a sight
// line found by the witness search (tests/data/reject_witnesses.txt): the
// line still holds on the tree the build writes, and the build never marks
// the pair. The shipped table marks them all; some end in ground the tree
// gives to another sector's leaf.
TEST(RejectWitnesses, FreedoomPairsWithASightLineStaySeen) {
  if (!FreedoomWad("freedoom2.wad")) TARVEN_SKIP_OR_FAIL("freedoom2.wad is not installed (Debian's freedoom package)");
  std::ifstream in(fs::path(TARVEN_SOURCE_DIR) / "tests" / "data" / "reject_witnesses.txt");
  ASSERT_TRUE(in) << "tests/data/reject_witnesses.txt";
  std::map<std::string, std::vector<std::pair<SightWitness, bool>>> byMap;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string map, rest;
    int shipped = -1;
    fields >> map;
    std::getline(fields, rest);
    const std::optional<SightWitness> w = ParseWitness(rest);
    ASSERT_TRUE(w.has_value()) << line;
    std::istringstream(rest.substr(rest.find_last_of(' ') + 1)) >> shipped;
    ASSERT_TRUE(shipped == 0 || shipped == 1) << line;
    byMap[map].emplace_back(*w, shipped == 1);
  }
  ASSERT_FALSE(byMap.empty());
  for (const auto& [map, witnesses] : byMap) {
    const std::vector<uint8_t> input = OneMapWad(FreedoomBytes("freedoom2.wad"), map);
    const Built built = Build(input, RejectMode::kBuild);
    const uint32_t sectors = static_cast<uint32_t>(LumpOf(input, "SECTORS").size() / 26);
    const std::vector<uint8_t> ours = LumpOf(built.wad, "REJECT"), theirs = LumpOf(input, "REJECT");
    for (const auto& [w, shipped] : witnesses) {
      const std::string label = map + " " + FormatWitness(w);
      EXPECT_EQ(CheckWitness(built.wad, w), "") << label;
      EXPECT_FALSE(Bit(ours, sectors, w.a, w.b) || Bit(ours, sectors, w.b, w.a)) << label;
      EXPECT_EQ(Bit(theirs, sectors, w.a, w.b) || Bit(theirs, sectors, w.b, w.a), shipped) << label;
    }
  }
}

// Ground the tree places in a leaf of another sector (slivers between a
// wall and the rounded partition line of its split seg, hundredths of a
// unit thick, which random points never hit) counts for the leaf's sector:
// nothing such ground sees may be marked against it. The maps are those
// where the probe once found such pairs.
TEST(RejectTreePieces, GroundTheTreeGivesALeafSeesForItsSector) {
  const std::pair<const char*, const char*> maps[] = {
      {"freedoom2.wad", "MAP02"}, {"freedoom2.wad", "MAP10"}, {"freedoom2.wad", "MAP20"},
      {"freedoom2.wad", "MAP27"}, {"freedoom1.wad", "E1M1"},  {"freedoom1.wad", "E4M5"}};
  for (const auto& [wad, map] : maps) {
    if (!FreedoomWad(wad)) TARVEN_SKIP_OR_FAIL(std::string(wad) + " is not installed (Debian's freedoom package)");
    const Built built = Build(OneMapWad(FreedoomBytes(wad), map), RejectMode::kBuild);
    const std::vector<SightWitness> bad = ProbeTreePieces(built.wad, 400, 720, 2);
    EXPECT_TRUE(bad.empty()) << wad << " " << map << ": " << bad.size() << " sight lines, first "
                             << (bad.empty() ? "" : FormatWitness(bad.front()));
  }
}

// A map built and kept in hand: its table made again under other limits of
// the walk, and on other thread counts.
struct KeptBuild {
  Console console{nullptr, true};
  WadInput in;
  std::unique_ptr<BuildState> state;
  std::vector<uint8_t> wad;

  std::vector<uint8_t> Table(const SightWalkLimits& limits, unsigned threads) {
    state->options.threads = threads;
    return BuildSightReject(*state, limits);
  }
  // The built map with `table` as its REJECT, for the sight check.
  std::vector<uint8_t> WithTable(const std::vector<uint8_t>& table) const {
    std::vector<uint8_t> out = wad;
    for (const DirEntry& e : Directory(out)) {
      if (EntryName(e) != "REJECT") continue;
      EXPECT_EQ(e.lumpSize, table.size());
      std::copy(table.begin(), table.end(), out.begin() + e.lumpOffset);
    }
    return out;
  }
};

std::unique_ptr<KeptBuild> BuildKept(const std::vector<uint8_t>& input) {
  auto kept = std::make_unique<KeptBuild>();
  kept->in.name = "in.wad";
  kept->in.file = input;
  BuildOptions options;
  options.reject = RejectMode::kBuild;
  kept->state = std::make_unique<BuildState>(kept->console, kept->in, options);
  kept->state->outputName = "out.wad";
  kept->wad = ParseAndBuild(kept->in, *kept->state);
  return kept;
}

// Every pair `narrow` rejects, `wide` rejects too.
void ExpectRejectsNoMore(const std::vector<uint8_t>& narrow, const std::vector<uint8_t>& wide,
                         const std::string& label) {
  ASSERT_EQ(narrow.size(), wide.size()) << label;
  size_t extra = 0;
  for (size_t i = 0; i < narrow.size(); ++i) extra += static_cast<size_t>(std::popcount<uint8_t>(narrow[i] & ~wide[i]));
  EXPECT_EQ(extra, 0u) << label << ": pairs rejected that the exact walk lets see each other";
}

struct LimitedMap {
  std::string label;
  std::vector<uint8_t> input;
};

std::vector<LimitedMap> LimitedMaps() {
  std::vector<LimitedMap> maps;
  for (const Fixture& f : Fixtures()) maps.push_back({f.name, MakeMapWad(RectMap(f.rects, f.sectors))});
  const fs::path dir = fs::temp_directory_path() / ("tarven-reject-limits-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path wad = dir / "gen.wad";
  for (const std::string args : {"--linedefs 300 --seed 3", "--linedefs 600 --seed 9 --pillars 4 --jitter 2"}) {
    EXPECT_EQ(std::system((MapgenBinary() + " " + args + " " + wad.string() + " > /dev/null").c_str()), 0) << args;
    maps.push_back({args, ReadFileBytes(wad)});
  }
  fs::remove_all(dir);
  // Big enough for the limits to bite; under the sanitizers the first
  // stands for the rest.
  if (const auto golden = GoldenDir()) {
    const std::vector<std::string> names = {"freedoom2-MAP01.wad", "synth-n01000-s28.wad", "freedoom1-E1M1.wad"};
    for (size_t i = 0; i < (TARVEN_SANITIZED ? 1 : names.size()); ++i) {
      if (fs::exists(*golden / names[i])) maps.push_back({names[i], ReadFileBytes(*golden / names[i])});
    }
  }
  return maps;
}

// The ends the exact walk clips with: each portal's two ends on one
// partition line exactly, at or just past the ends its cells give it (a
// portal cut short would lose the sight lines through its ends).
TEST(RejectRegions, PortalEndsLieOnTheirLineAtOrPastTheirCells) {
  size_t portals = 0;
  for (const LimitedMap& map : LimitedMaps()) {
    const std::unique_ptr<KeptBuild> kept = BuildKept(map.input);
    const SightCells cells = MakeSightCells(*kept->state);
    portals += cells.portals.size();
    size_t off = 0, short_ = 0, far = 0;
    for (const SightPortal& p : cells.portals) {
      bool on = false;
      for (const FixedLine& n : cells.nodeLines) {
        const GridPoint o{int64_t{n.x} * 16777216, int64_t{n.y} * 16777216};
        auto at = [&](GridPoint r) { return GridWide{n.dx} * (r.y - o.y) - GridWide{n.dy} * (r.x - o.x) == 0; };
        on = on || ((n.dx != 0 || n.dy != 0) && at(p.gridA) && at(p.gridB));
      }
      off += on ? 0 : 1;
      const double dx = p.b.x - p.a.x, dy = p.b.y - p.a.y, length = std::sqrt(dx * dx + dy * dy);
      // Along the portal from its start, in map units.
      auto along = [&](GridPoint g) { return ((g.x * kGridUnit - p.a.x) * dx + (g.y * kGridUnit - p.a.y) * dy) / length; };
      const double start = along(p.gridA), end = along(p.gridB) - length;
      short_ += start > 0 || end < 0 ? 1 : 0;
      far += start < -1.0 / 4096 || end > 1.0 / 4096 ? 1 : 0;
    }
    EXPECT_EQ(off, 0u) << map.label << ": portals with an end off every partition line";
    EXPECT_EQ(short_, 0u) << map.label << ": portals shorter than their cells' stretch";
    EXPECT_EQ(far, 0u) << map.label << ": portals longer than their cells' stretch by a 4096th of a unit";
  }
  EXPECT_GT(portals, 1000u);
}

// The walk's shortcuts and fallbacks on maps small enough to walk every
// line exactly: remembering walks changes no bit; a walk that runs out of
// memory, or of exact crossings, only ever counts more pairs as seeing,
// stays sound, and gives the same bytes on one thread as on many.
TEST(RejectWalkLimits, ShortcutsChangeNothingAndFallbacksOnlyWiden) {
  struct Limited {
    const char* name;
    SightWalkLimits limits;
    size_t widened = 0;  // maps where the table came out wider than the exact one
  };
  SightWalkLimits noRoom, noExact, little;
  noRoom.memoBytes = 0;
  noRoom.exactWalks = 0;
  noExact.exactWalks = 0;
  little.memoBytes = 8192;
  little.exactWalks = 0;
  Limited cases[] = {{"nothing remembered", noRoom}, {"no exact walk past the remembered", noExact},
                     {"little remembered", little}};
  SightWalkLimits exact;
  exact.remember = false;
  for (const LimitedMap& map : LimitedMaps()) {
    const std::unique_ptr<KeptBuild> kept = BuildKept(map.input);
    const std::vector<uint8_t> built = LumpOf(kept->wad, "REJECT");
    const std::vector<uint8_t> walked = kept->Table(exact, 2);
    EXPECT_EQ(built, walked) << map.label << ": the remembered walks changed the table";
    for (Limited& c : cases) {
      const std::string label = map.label + ", " + c.name;
      const std::vector<uint8_t> one = kept->Table(c.limits, 1);
      EXPECT_EQ(kept->Table(c.limits, 2), one) << label;
      ExpectRejectsNoMore(one, walked, label);
      c.widened += one != walked;
      const SightCheck check = CheckRejectSight(kept->WithTable(one), TARVEN_SANITIZED ? 500 : 2000, 5);
      EXPECT_EQ(check.unsound, 0u) << label << ": " << ::testing::PrintToString(check.examples);
    }
  }
  // Each limit bites: on some map its table comes out wider than the exact one.
  if (GoldenDir()) {
    for (const Limited& c : cases) EXPECT_GT(c.widened, 0u) << c.name;
  }
}

}  // namespace
}  // namespace tarven::testing
