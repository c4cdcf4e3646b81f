// --all and --map: which map is built, every other lump kept in place, stale
// GL lumps dropped, UDMF maps refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"
#include "tools/map_convert.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;




// Lumps of other kinds around and between two maps, the first with stale
// nodes and GL lumps, the second with only its five input lumps.
std::vector<Lump> MixedLumps() {
  std::vector<Lump> lumps = {{"PLAYPAL", Bytes({1, 2, 3, 4, 5})}, {"S_START", {}}};
  // The entries follow the standard order after the marker at 0, which makes 5 the SEGS lump. Its
  // 12 bytes of 9 must not survive the rebuild.
  std::vector<Lump> first = StandardLumps(RoomWithPillar(512), "MAP01");
  first[0].data = Bytes({'#', '!', 's'});                         // a marker that carries data
  first[5].data = Bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});  // stale SEGS
  lumps.insert(lumps.end(), first.begin(), first.end());
  // These six directly follow MAP01's lumps, and the first carries its name after "GL_". They are
  // the six that the summary line of --all counts as dropped.
  for (const char* gl : {"GL_MAP01", "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS"}) {
    lumps.push_back({gl, Bytes({7, 7})});
  }
  lumps.push_back({"D_RUNNIN", Bytes({0x4d, 0x55, 0x53, 0x1a})});
  for (const Lump& l : StandardLumps(TwoRoomsMap(), "E1M2")) {
    // The marker and THINGS are kept by name, since they may be empty; the other lumps stay only
    // if they hold data, which leaves out the node lumps still to be built.
    if (l.name == "MAP01" || l.name == "E1M2" || !l.data.empty() || l.name == "THINGS") lumps.push_back(l);
  }
  lumps.push_back({"GL_VERT", Bytes({6})});  // no GL marker of a rebuilt map before it: kept
  lumps.push_back({"ENDOOM", Bytes({0x20, 0x07, 0x20, 0x07})});
  lumps.push_back({"S_END", {}});
  return lumps;
}

// Comparing names apart from bytes tests the order of the lumps on its own and keeps a failure
// readable.
std::vector<std::string> Names(const std::vector<NamedLump>& lumps) {
  std::vector<std::string> names;
  for (const auto& l : lumps) names.push_back(l.name);
  return names;
}

// A map's ten lumps after its marker in a built WAD.
std::vector<NamedLump> MapLumpsOf(const std::vector<NamedLump>& lumps, const std::string& marker) {
  // Adding 10 to i, rather than taking 10 from the size, avoids unsigned wraparound on a short
  // list. With 11 lumps only i = 0 is tried, and the copy then covers entries 1 to 10. A marker
  // that is absent, or has fewer than ten lumps after it, gives an empty list.
  for (size_t i = 0; i + 10 < lumps.size(); ++i) {
    if (lumps[i].name == marker) return std::vector<NamedLump>(lumps.begin() + i + 1, lumps.begin() + i + 11);
  }
  return {};
}

// The console of a run after its banner and "Opened" lines.
std::string AfterOpened(const std::string& output) {
  // The leading newline ties the match to the start of a line after the banner. The next search
  // starts at at + 1 to step over that same newline: in "B\nOpened x\nC\n" at is 1, the line ends
  // at 10, and the result is "C\n". Output without such a line gives an empty string.
  size_t at = output.find("\nOpened ");
  if (at == std::string::npos) return {};
  return output.substr(output.find('\n', at + 1) + 1);
}

// The order in which a built map's lumps follow its marker. With the marker as entry 0, SEGS is
// entry 5, SSECTORS 6 and NODES 7.
const std::vector<std::string> kStandard = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                            "SSECTORS", "NODES", "SECTORS", "REJECT", "BLOCKMAP"};

TEST(WholeWad, KeepsOtherLumpsInPlaceReplacesMapsAndDropsTheirGlLumps) {
  ScratchDir dir;
  // The input is an IWAD because MakeWad gives a PWAD by default, which could not show that the
  // type is carried over to the output.
  const std::vector<uint8_t> input = MakeWad(MixedLumps(), "IWAD");
  WriteFileBytes(dir / "in.wad", input);
  const RunResult all = RunTarvenIn(dir.path(), {"--all", "in.wad", "out.wad"});
  ASSERT_EQ(all.status, 0) << all.output;
  const std::vector<uint8_t> out = ReadFileBytes(dir / "out.wad");
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "IWAD");
  const std::vector<NamedLump> got = NamedLumps(out);

  std::vector<std::string> names = {"PLAYPAL", "S_START", "MAP01"};
  names.insert(names.end(), kStandard.begin(), kStandard.end());
  names.insert(names.end(), {"D_RUNNIN", "E1M2"});
  // E1M2 came in with five lumps but leaves with all ten, like MAP01.
  names.insert(names.end(), kStandard.begin(), kStandard.end());
  names.insert(names.end(), {"GL_VERT", "ENDOOM", "S_END"});
  EXPECT_EQ(Names(got), names);
  // Every lump of no map, and the markers, byte for byte.
  const std::vector<NamedLump> in = NamedLumps(input);
  for (const std::string n : {"PLAYPAL", "S_START", "MAP01", "D_RUNNIN", "E1M2", "GL_VERT", "ENDOOM", "S_END"}) {
    const auto find = [&](const std::vector<NamedLump>& v) {
      // The search runs from the back because the input has two GL_VERT lumps. The first belongs
      // to MAP01 and is dropped; the last is the one that must come through.
      for (auto it = v.rbegin(); it != v.rend(); ++it) {
        if (it->name == n) return it->bytes;
      }
      // A missing lump must not look like an empty one: S_START and S_END hold no bytes, so an
      // empty result here would match them.
      return std::vector<uint8_t>{0xEE};
    };
    EXPECT_EQ(find(got), find(in)) << n;
  }

  // Each map as its one-map build gives it, and the console as if each had
  // been built alone.
  std::string expectedConsole;
  // The markers must be in the order of the WAD, because the expected console is put together as
  // the loop goes. These runs overwrite out.wad, whose --all contents were read above.
  for (const std::string marker : {"MAP01", "E1M2"}) {
    const RunResult one = RunTarvenIn(dir.path(), {"--map", marker, "in.wad", "out.wad"});
    ASSERT_EQ(one.status, 0) << one.output;
    const std::vector<uint8_t> oneWad = ReadFileBytes(dir / "out.wad");
    EXPECT_EQ(CheckBuiltWad(oneWad), std::vector<std::string>{}) << marker;
    const std::vector<NamedLump> oneLumps = NamedLumps(oneWad);
    EXPECT_EQ(oneLumps[0].name, marker);
    // The first lump of the one-map WAD is the marker, which MapLumpsOf leaves out, so it is
    // skipped here too.
    EXPECT_EQ(MapLumpsOf(got, marker), std::vector<NamedLump>(oneLumps.begin() + 1, oneLumps.end())) << marker;
    // The one-map run prints its own banner and "Opened" line; with --all these come once, and a
    // "Building" line introduces each map instead.
    expectedConsole += "Building " + marker + "\n" + AfterOpened(one.output);
  }
  // The six kept are PLAYPAL, S_START, D_RUNNIN, the last GL_VERT, ENDOOM and S_END. The map
  // markers are not counted among them.
  expectedConsole += "Rebuilt 2 maps, kept 6 other lumps, dropped 6 stale GL lumps; saved PWAD as out.wad\n";
  EXPECT_EQ(AfterOpened(all.output), expectedConsole);
  // Everything before the first "Building" is the banner and the "Opened" line. The directory is
  // the last thing in the input and takes 16 bytes an entry, so its offset is the file size less
  // that.
  EXPECT_EQ(all.output.substr(0, all.output.find("Building")),
            "** TARVEN node builder " TARVEN_VERSION " **\nOpened IWAD file : in.wad. " +
                std::to_string(Directory(input).size()) + " dir entries at " +
                std::to_string(input.size() - 16 * Directory(input).size()) + ".\n");
}

// The classic build of a WAD that holds `marker` alone.
std::vector<NamedLump> OneMapBuild(const std::vector<uint8_t>& wad, const std::string& marker) {
  Console console(nullptr);
  WadInput input;
  // The map is cut out and built by a direct call to ParseAndBuild, with default options and
  // without the driver, so the result does not come by way of the --all code it is compared with.
  input.file = OneMapWad(wad, marker);
  BuildState state(console, input);
  return NamedLumps(ParseAndBuild(input, state));
}

TEST(WholeWad, FreedoomKeepsEveryLumpAndGivesEachMapItsOneMapBuild) {
  for (const std::string name : {"freedoom1.wad", "freedoom2.wad"}) {
    SCOPED_TRACE(name);
    const auto path = FreedoomWad(name);
    if (!path) TARVEN_SKIP_OR_FAIL(name << " is not installed (Debian package freedoom)");
    ScratchDir dir;
    const RunResult r = RunTarvenIn(dir.path(), {"-q", "--all", path->string(), "out.wad"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> wad = ReadFileBytes(*path);
    const std::vector<NamedLump> in = NamedLumps(wad);
    std::vector<NamedLump> expected;
    size_t maps = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      // A marker passes through here as well, with whatever bytes it carries; only the lumps after
      // it are replaced.
      expected.push_back(in[i]);
      // A map is known by the THINGS lump after its marker. The test for the last entry comes
      // first, so that in[i + 1] is not read past the end.
      if (i + 1 == in.size() || in[i + 1].name != "THINGS") continue;
      const std::vector<NamedLump> built = OneMapBuild(wad, in[i].name);
      ASSERT_EQ(built.size(), 11u) << in[i].name;
      // The built lumps go in without their marker, which is already there. The loop below then
      // moves i to the last of the map's old lumps, and the step of the outer loop goes on to the
      // lump after it.
      expected.insert(expected.end(), built.begin() + 1, built.end());
      while (i + 1 < in.size() && IsMapLump(in[i + 1].name)) ++i;
      ++maps;
    }
    // Without these counts, a walk that found no map would expect a plain copy of the input and
    // say nothing about building.
    EXPECT_EQ(maps, name == "freedoom1.wad" ? 36u : 32u);
    const std::vector<uint8_t> out = ReadFileBytes(dir / "out.wad");
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), std::string(wad.begin(), wad.begin() + 4));
    const std::vector<NamedLump> got = NamedLumps(out);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // One message is enough: the loop stops at the first lump that differs instead of reporting
      // the rest of a large WAD.
      if (got[i] != expected[i]) {
        ADD_FAILURE() << "lump " << i << " (" << expected[i].name << ") differs";
        break;
      }
    }
  }
}

TEST(WholeWad, OutputAndConsoleDoNotDependOnTheThreadCount) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(MixedLumps()));
  const RunResult one = RunTarvenIn(dir.path(), {"-a", "-j", "1", "in.wad", "one.wad"});
  const RunResult many = RunTarvenIn(dir.path(), {"-a", "-j", "8", "in.wad", "many.wad"});
  ASSERT_EQ(one.status, 0) << one.output;
  ASSERT_EQ(many.status, 0) << many.output;
  EXPECT_EQ(ReadFileBytes(dir / "one.wad"), ReadFileBytes(dir / "many.wad"));
  const auto withoutName = [](std::string s, const std::string& name) {
    // The summary line names the output file, the one difference allowed between the two consoles.
    // Each pass searches from the start again, and the loop ends because "OUT" does not contain
    // either name.
    for (size_t at; (at = s.find(name)) != std::string::npos;) s.replace(at, name.size(), "OUT");
    return s;
  };
  EXPECT_EQ(withoutName(one.output, "one.wad"), withoutName(many.output, "many.wad"));
  // Without -j this run takes the default number of threads, and its file must still equal the one
  // made with a single thread.
  const RunResult quiet = RunTarvenIn(dir.path(), {"-a", "-q", "in.wad", "quiet.wad"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
  EXPECT_EQ(ReadFileBytes(dir / "quiet.wad"), ReadFileBytes(dir / "one.wad"));
}

TEST(WholeWad, AMapThatCannotBeBuiltStopsTheRunAndLeavesTheOutput) {
  std::vector<Lump> lumps = StandardLumps(RoomWithPillar(256), "MAP01");
  std::vector<Lump> broken = StandardLumps(RoomWithPillar(256), "MAP02");
  // Entry 2, counting the marker as 0, is LINEDEFS. The lump stays in the directory but has no
  // records, so MAP02 is found and then fails in the build.
  broken[2].data.clear();  // no linedefs
  lumps.insert(lumps.end(), broken.begin(), broken.end());
  const std::vector<Lump> third = StandardLumps(RoomWithPillar(128), "MAP03");
  lumps.insert(lumps.end(), third.begin(), third.end());
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(lumps));
  // These three bytes stand for an earlier output. If the run opened or replaced the file before
  // every map was built, they would be gone.
  WriteFileBytes(dir / "out.wad", {4, 5, 6});
  // With four threads MAP03 may be under way, or done, by the time MAP02 fails. The console must
  // still end at the failure, as it does with one thread.
  for (const std::string jobs : {"1", "4"}) {
    const RunResult r = RunTarvenIn(dir.path(), {"-a", "-j", jobs, "in.wad", "out.wad"});
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_TRUE(r.output.ends_with("Building MAP02\n\nProgram Error: *** MAP02: Couldn't find any Linedefs ***\n"))
        << r.output;
    EXPECT_NE(r.output.find("Building MAP01\n"), std::string::npos) << "the maps before it are shown";
    EXPECT_EQ(r.output.find("MAP03"), std::string::npos) << "the maps after it are not";
    EXPECT_EQ(ReadFileBytes(dir / "out.wad"), Bytes({4, 5, 6}));
  }
}

TEST(MapChoice, MapIsFoundByItsMarkerOrNamedWhenAbsent) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(MixedLumps()));
  // The second map's lumps come from after its own marker, not the first THINGS.
  const RunResult second = RunTarvenIn(dir.path(), {"-m", "E1M2", "in.wad", "out.wad"});
  ASSERT_EQ(second.status, 0) << second.output;
  const std::vector<NamedLump> got = NamedLumps(ReadFileBytes(dir / "out.wad"));
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[0].name, "E1M2");
  // E1M2 alone in a WAD can only be built from its own lumps, so an equal result shows that --map
  // did not take MAP01's.
  WriteFileBytes(dir / "alone.wad", OneMapWad(MakeWad(MixedLumps()), "E1M2"));
  ASSERT_EQ(RunTarvenIn(dir.path(), {"alone.wad", "alone-out.wad"}).status, 0);
  const std::vector<NamedLump> alone = NamedLumps(ReadFileBytes(dir / "alone-out.wad"));
  EXPECT_EQ(std::vector<NamedLump>(got.begin() + 1, got.end()), std::vector<NamedLump>(alone.begin() + 1, alone.end()));

  const RunResult absent = RunTarvenIn(dir.path(), {"--map", "MAP07", "in.wad", "new.wad"});
  EXPECT_EQ(absent.status, 5);
  EXPECT_TRUE(absent.output.ends_with("\nProgram Error: *** Cannot find map MAP07 in in.wad ***\n")) << absent.output;
  // The name is refused before an output file is created.
  EXPECT_FALSE(fs::exists(dir / "new.wad"));
}

// A map in another format: the standard lumps converted, under `marker`.
std::vector<Lump> Converted(const MapSpec& map, convert::Target target, const std::string& marker) {
  std::vector<Lump> lumps;
  for (const NamedLump& l : NamedLumps(convert::ConvertWad(MakeWad(StandardLumps(map)), {target, 0}))) {
    // The list is empty only for the first lump, the converted marker, which gets the wanted name;
    // the others keep theirs.
    lumps.push_back({lumps.empty() ? marker : l.name, l.bytes});
  }
  return lumps;
}

// Doom, Hexen and UDMF maps in one WAD: each builds alone (by name, or as
// the first map) and with --all, in its own format; --all gives each map
// the lumps of its one-map build. A UDMF map's stale ZNODES, BLOCKMAP and
// REJECT are dropped, its other lumps kept in order.
TEST(MapChoice, DoomHexenAndUdmfMapsBuildEachInItsFormat) {
  // One map serves in all three formats, so the results can be compared with each other below.
  const MapSpec map = RoomWithPillar(256);
  std::vector<Lump> lumps = StandardLumps(map, "MAP01");
  for (const Lump& l : Converted(map, convert::Target::kHexen, "MAP02")) lumps.push_back(l);
  std::vector<Lump> udmf = Converted(map, convert::Target::kUdmf, "MAP03");
  ASSERT_EQ(udmf.back().name, "ENDMAP");
  // A UDMF map ends at ENDMAP, so the extra lumps must go in before it to belong to the map. The
  // check above makes sure that the last entry is that lump.
  udmf.insert(udmf.end() - 1, {{"ZNODES", Bytes({1, 2})}, {"BLOCKMAP", Bytes({3})}, {"DIALOGUE", Bytes({4})}, {"REJECT", {}}});
  lumps.insert(lumps.end(), udmf.begin(), udmf.end());
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(lumps));
  const RunResult all = RunTarvenIn(dir.path(), {"--all", "in.wad", "all.wad"});
  ASSERT_EQ(all.status, 0) << all.output;
  const std::vector<NamedLump> got = NamedLumps(ReadFileBytes(dir / "all.wad"));
  std::vector<std::string> names = {"MAP01"};
  names.insert(names.end(), kStandard.begin(), kStandard.end());
  names.push_back("MAP02");
  names.insert(names.end(), kStandard.begin(), kStandard.end());
  // BEHAVIOR closes the Hexen map after its ten lumps. In the UDMF map the new ZNODES comes right
  // after TEXTMAP, and DIALOGUE stays although it stood between two dropped lumps.
  names.insert(names.end(), {"BEHAVIOR", "MAP03", "TEXTMAP", "ZNODES", "DIALOGUE", "ENDMAP"});
  EXPECT_EQ(Names(got), names);
  EXPECT_NE(all.output.find("GL nodes (XGLN) in ZNODES: "), std::string::npos) << all.output;
  // This is where the current map starts in the --all output, moved on by the size of each one-map
  // build: MAP01 has 11 lumps and starts at 0, MAP02 has 12 and starts at 11, MAP03 has 5 and
  // starts at 23.
  size_t at = 0;
  for (const std::string marker : {"MAP01", "MAP02", "MAP03"}) {
    const RunResult one = RunTarvenIn(dir.path(), {"-m", marker, "in.wad", "one.wad"});
    ASSERT_EQ(one.status, 0) << one.output;
    const std::vector<NamedLump> oneLumps = NamedLumps(ReadFileBytes(dir / "one.wad"));
    ASSERT_EQ(got[at].name, marker);
    EXPECT_EQ(std::vector<NamedLump>(got.begin() + static_cast<std::ptrdiff_t>(at), got.begin() + static_cast<std::ptrdiff_t>(at + oneLumps.size())),
              oneLumps)
        << marker;
    at += oneLumps.size();
  }
  // The UDMF map's nodes are the Doom map's GL nodes; alone, it is built as the first map.
  ASSERT_EQ(RunTarvenIn(dir.path(), {"-g", "-m", "MAP01", "in.wad", "gl.wad"}).status, 0);
  // Counted from the end, ENDMAP is 1, DIALOGUE 2 and ZNODES 3. On the other side entry 6 is
  // SSECTORS, the lump compared for a Doom map built with -g.
  EXPECT_EQ(got[got.size() - 3].bytes, NamedLumps(ReadFileBytes(dir / "gl.wad"))[6].bytes);
  std::vector<Lump> alone(udmf.begin(), udmf.end());
  WriteFileBytes(dir / "udmf.wad", MakeWad(alone));
  // -g changes nothing for a UDMF map: its nodes are GL nodes either way.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"udmf.wad", "first.wad"}, {"-g", "udmf.wad", "first.wad"}}) {
    ASSERT_EQ(RunTarvenIn(dir.path(), args).status, 0);
    // The last five lumps of the --all output are MAP03 from its marker to ENDMAP, so the map must
    // come out the same with or without other maps before it.
    EXPECT_EQ(NamedLumps(ReadFileBytes(dir / "first.wad")), std::vector<NamedLump>(got.end() - 5, got.end()))
        << ::testing::PrintToString(args);
  }
}

TEST(MapChoice, WadStartingWithThingsGetsAMap01Marker) {
  std::vector<Lump> lumps = StandardLumps(RoomWithPillar(256), "MAP01");
  // Without its marker the WAD begins with THINGS, and no entry gives the map a name.
  lumps.erase(lumps.begin());
  lumps.push_back({"ENDOOM", Bytes({1})});
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(lumps));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"in.wad", "one.wad"}, {"-a", "in.wad", "all.wad"}, {"-m", "MAP01", "in.wad", "m.wad"}}) {
    const RunResult r = RunTarvenIn(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<NamedLump> got = NamedLumps(ReadFileBytes(dir / args.back()));
    // At least 11 and not exactly 11, because --all also keeps ENDOOM after the map, while a
    // one-map output ends with the map's lumps.
    ASSERT_GE(got.size(), 11u);
    // The added marker has no data. With -m MAP01 the map is found by that name too, although the
    // input has no such entry.
    EXPECT_EQ(got[0], (NamedLump{"MAP01", {}})) << ::testing::PrintToString(args);
    EXPECT_EQ(got[1].name, "THINGS");
  }
  EXPECT_EQ(MapLumpsOf(NamedLumps(ReadFileBytes(dir / "all.wad")), "MAP01"),
            MapLumpsOf(NamedLumps(ReadFileBytes(dir / "one.wad")), "MAP01"));
}

}  // namespace
}  // namespace tarven::testing
