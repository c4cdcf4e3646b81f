// Names matched against the WAD's directory: the marker --map picks (eight
// characters, case, names that only share a start), and the GL node lumps
// --all drops as a rebuilt map's stale ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;


struct NamedMap {
  std::string marker;
  int16_t size;
};

// Names that share their start, one of eight characters, one of non-ASCII
// bytes; the longer of each pair first, so that a match by prefix shows.
const std::vector<NamedMap> kMaps = {
    {"E1M10", 256}, {"E1M1", 320}, {"MAP01", 384}, {"MAP0", 448},
    {"ABCDEFGH", 512}, {"MAP\xc3\xa9", 576}, {"ABCDEFG", 640},
};

std::vector<uint8_t> ManyMapWad() {
  std::vector<Lump> lumps = {{"PLAYPAL", {1, 2, 3}}};
  for (const NamedMap& m : kMaps) {
    const std::vector<Lump> map = StandardLumps(RoomWithPillar(m.size), m.marker);
    lumps.insert(lumps.end(), map.begin(), map.end());
  }
  return MakeWad(lumps);
}


// The classic build of a WAD that holds only the map of `size`.
std::vector<uint8_t> AloneBuild(int16_t size, const std::string& marker) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(StandardLumps(RoomWithPillar(size), marker)));
  EXPECT_EQ(RunTarvenIn(dir.path(), {"-q", "in.wad", "out.wad"}).status, 0);
  return ReadFileBytes(dir / "out.wad");
}

TEST(MapNames, MapPicksTheMarkerOfExactlyThatName) {
  struct Case {
    std::string asked;
    std::string marker;  // the map built; empty: none is there
  };
  const std::vector<Case> cases = {
      {"E1M1", "E1M1"},         {"E1M10", "E1M10"},     {"e1m10", "E1M10"},   {"MAP0", "MAP0"},
      {"MAP01", "MAP01"},       {"ABCDEFGH", "ABCDEFGH"}, {"abcdefgh", "ABCDEFGH"}, {"ABCDEFG", "ABCDEFG"},
      {"map\xc3\xa9", "MAP\xc3\xa9"},
      // Only a start, or more than a name, or a name that is not a marker.
      {"E1M", ""},              {"E1M100", ""},         {"MAP", ""},          {"ABCDEF", ""},
      {"MAP\xc3", ""},          {"MAP\xc3\x89", ""},    {"THINGS", ""},       {"PLAYPAL", ""},
      {"LINEDEFS", ""},
  };
  const std::vector<uint8_t> wad = ManyMapWad();
  for (const Case& c : cases) {
    SCOPED_TRACE("--map " + c.asked);
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", wad);
    const RunResult r = RunTarvenIn(dir.path(), {"-q", "--map", c.asked, "in.wad", "out.wad"});
    if (c.marker.empty()) {
      EXPECT_EQ(r.status, 5) << r.output;
      std::string upper;
      for (char ch : c.asked) upper += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      EXPECT_EQ(r.output, "Program Error: *** Cannot find map " + upper + " in in.wad ***\n");
      EXPECT_FALSE(fs::exists(dir / "out.wad"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.output;
    int16_t size = 0;
    for (const NamedMap& m : kMaps) {
      if (m.marker == c.marker) size = m.size;
    }
    const std::vector<uint8_t> out = ReadFileBytes(dir / "out.wad");
    EXPECT_EQ(NamedLumps(out), NamedLumps(AloneBuild(size, c.marker)));
    // The marker keeps all its bytes, eight without a NUL included.
    ASSERT_FALSE(Directory(out).empty());
    EXPECT_EQ(EntryName(Directory(out)[0]), c.marker);
  }
}

// The console of --all names every map in full, eight characters included.
TEST(MapNames, AllNamesEachMapInFull) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", ManyMapWad());
  const RunResult r = RunTarvenIn(dir.path(), {"--all", "in.wad", "out.wad"});
  ASSERT_EQ(r.status, 0) << r.output;
  size_t from = 0;
  for (const NamedMap& m : kMaps) {
    const size_t at = r.output.find("\nBuilding " + m.marker + "\n", from);
    EXPECT_NE(at, std::string::npos) << m.marker << " in order";
    if (at != std::string::npos) from = at + 1;
  }
  EXPECT_TRUE(r.output.ends_with("Rebuilt 7 maps, kept 1 other lumps, dropped 0 stale GL lumps; saved PWAD as out.wad\n"))
      << r.output;
  std::vector<std::string> markers;
  for (const NamedMap& m : kMaps) markers.push_back(m.marker);
  EXPECT_EQ(MapMarkers(ReadFileBytes(dir / "out.wad")), markers);
}

std::vector<std::string> Names(const std::vector<uint8_t>& wad) {
  std::vector<std::string> names;
  for (const DirEntry& e : Directory(wad)) names.push_back(EntryName(e));
  return names;
}

const std::vector<std::string> kGl = {"GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS"};

// Which GL node lumps --all drops: those of a rebuilt map, found by the
// marker GL_ and the map's name (GL_LEVEL right after the map when that name
// would pass eight characters), with the GL lumps right after it.
TEST(MapNames, AllDropsTheGlLumpsOfRebuiltMapsOnly) {
  struct Part {
    std::string name;   // a map marker (when `map`), else a lump
    bool map = false;
  };
  struct Case {
    const char* label;
    std::vector<Part> parts;
    std::vector<std::string> dropped;  // the names gone from the output, in order
  };
  const auto gl = [](std::string marker) {
    std::vector<Part> parts = {{std::move(marker)}};
    for (const std::string& n : kGl) parts.push_back({n});
    return parts;
  };
  const auto join = [](std::vector<std::vector<Part>> pieces) {
    std::vector<Part> all;
    for (auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const auto withGl = [](std::string marker) {
    std::vector<std::string> names = {std::move(marker)};
    names.insert(names.end(), kGl.begin(), kGl.end());
    return names;
  };
  const std::vector<Case> cases = {
      {"marker of the map right after it", join({{{"E1M1", true}}, gl("GL_E1M1")}), withGl("GL_E1M1")},
      {"marker of a five-character name", join({{{"E1M10", true}}, gl("GL_E1M10")}), withGl("GL_E1M10")},
      {"GL_LEVEL after an eight-character map", join({{{"ABCDEFGH", true}}, gl("GL_LEVEL")}), withGl("GL_LEVEL")},
      {"GL_LEVEL after a six-character map", join({{{"MAPXYZ", true}}, gl("GL_LEVEL")}), withGl("GL_LEVEL")},
      {"GL_LEVEL not right after the map is kept",
       join({{{"ABCDEFGH", true}, {"D_RUNNIN"}}, gl("GL_LEVEL")}),
       {}},
      {"GL_LEVEL after a map of a short name is kept", join({{{"MAP01", true}}, gl("GL_LEVEL")}), {}},
      {"a shortened name is no marker of a long one", join({{{"ABCDEFGH", true}}, gl("GL_ABCDE")}), {}},
      {"marker of a map that is not there is kept", join({{{"MAP01", true}}, gl("GL_MAP02")}), {}},
      {"marker of a longer name is kept", join({{{"MAP0", true}}, gl("GL_MAP01")}), {}},
      {"marker of a shorter name is kept", join({{{"MAP01", true}}, gl("GL_MAP0")}), {}},
      {"marker of the map before it is dropped as that map's",
       join({{{"E1M1", true}, {"E1M2", true}}, gl("GL_E1M1")}),
       withGl("GL_E1M1")},
      {"each map's own marker", join({{{"E1M1", true}}, gl("GL_E1M1"), {{"E1M10", true}}, gl("GL_E1M10")}),
       [&] {
         std::vector<std::string> both = withGl("GL_E1M1");
         const std::vector<std::string> more = withGl("GL_E1M10");
         both.insert(both.end(), more.begin(), more.end());
         return both;
       }()},
      {"only the GL lumps right after the marker, each once",
       join({{{"E1M1", true}, {"GL_E1M1"}, {"GL_VERT"}, {"GL_SEGS"}, {"GL_VERT"}, {"GL_NODES"}}}),
       {"GL_E1M1", "GL_VERT", "GL_SEGS"}},
      {"GL lumps after another lump are kept",
       join({{{"E1M1", true}, {"GL_E1M1"}, {"ENDOOM"}, {"GL_VERT"}}}),
       {"GL_E1M1"}},
      {"GL lumps without their marker are kept", join({{{"E1M1", true}, {"GL_VERT"}, {"GL_SEGS"}}}), {}},
  };
  int16_t size = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Lump> lumps;
    for (const Part& p : c.parts) {
      if (!p.map) {
        lumps.push_back({p.name, {7, 7}});
        continue;
      }
      const std::vector<Lump> map = StandardLumps(RoomWithPillar(size), p.name);
      size = static_cast<int16_t>(size + 64);
      lumps.insert(lumps.end(), map.begin(), map.end());
    }
    ScratchDir dir;
    const std::vector<uint8_t> input = MakeWad(lumps);
    WriteFileBytes(dir / "in.wad", input);
    const RunResult r = RunTarvenIn(dir.path(), {"--all", "in.wad", "out.wad"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The input's names less the dropped ones, in order.
    std::vector<std::string> expected;
    size_t next = 0;
    for (const std::string& n : Names(input)) {
      if (next < c.dropped.size() && n == c.dropped[next]) {
        ++next;
        continue;
      }
      expected.push_back(n);
    }
    ASSERT_EQ(next, c.dropped.size()) << "the case names lumps it does not have";
    EXPECT_EQ(Names(ReadFileBytes(dir / "out.wad")), expected);
    const std::string dropped = "dropped " + std::to_string(c.dropped.size()) + " stale GL lumps;";
    EXPECT_NE(r.output.find(dropped), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace tarven::testing
