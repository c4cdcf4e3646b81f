// Hexen-format maps: the same geometry as a Doom-format map builds the same
// tree, blockmap and reject; THINGS, LINEDEFS, BEHAVIOR and SCRIPTS go back
// out as read; the loaders' checks hold for the wider records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/map_sources.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"
#include "tools/map_convert.h"
#include "wad/map_directory.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;


struct Built {
  std::vector<uint8_t> wad;
  std::string console;
};

// Builds the WAD's first map as the one-map command does, in process.
Built BuildFirstMap(const std::vector<uint8_t>& file) {
  Console console(nullptr, true);
  WadInput input = ParsedWad(file, console, "in.wad");
  const std::vector<MapInfo> maps = FindMaps(input.directory);
  const MapInfo* first = FirstMap(maps, input.directory);
  MapEntries entries;
  // With no map found, or a Doom-format one, the entries stay default-constructed; a map in
  // another format has to hand its own range of directory entries to the build.
  if (first != nullptr && first->format != MapFormat::kDoom) {
    entries = first->entries;
    entries.named = false;
  }
  BuildState state(console, input, BuildOptions{}, entries);
  Built out;
  out.wad = BuildMap(state);
  out.console = console.captured();
  return out;
}

// Converts in memory, so both twins come from the same source geometry.
std::vector<uint8_t> ToHexen(const std::vector<uint8_t>& wad) {
  return convert::ConvertWad(wad, {convert::Target::kHexen, 0});
}

class HexenTwin : public ::testing::TestWithParam<MapSource> {};

// Builds one source map as it stands and once converted, then takes the Doom build as the
// reference for all that the format should not change. What the format does change is compared
// with the converted input instead.
TEST_P(HexenTwin, BuildsTheDoomTwinsLumpsAndKeepsItsOwn) {
  if (GetParam().wad.empty()) TARVEN_SKIP_OR_FAIL("neither the golden maps nor Freedoom are present");
  const std::vector<uint8_t> doomWad = MapSourceBytes(GetParam());
  const std::vector<uint8_t> hexenWad = ToHexen(doomWad);
  const Built doom = BuildFirstMap(doomWad);
  const Built hexen = BuildFirstMap(hexenWad);
  const std::vector<NamedLump> d = NamedLumps(doom.wad);
  const std::vector<NamedLump> h = NamedLumps(hexen.wad);
  // Eleven lumps are the marker and the ten standard ones; BEHAVIOR makes the twelfth, at index
  // 11. These are assertions because the fixed indexes below rely on the counts.
  ASSERT_EQ(d.size(), 11u);
  ASSERT_EQ(h.size(), 12u);
  for (size_t k = 0; k < 11; ++k) EXPECT_EQ(h[k].name, d[k].name) << k;
  // SIDEDEFS, VERTEXES, SEGS, SSECTORS, NODES, SECTORS, REJECT, BLOCKMAP.
  for (size_t k = 3; k < 11; ++k) EXPECT_TRUE(h[k].bytes == d[k].bytes) << d[k].name;

  // THINGS and LINEDEFS as read, but for the ends the compaction renumbers,
  // which are the Doom build's; then BEHAVIOR.
  Console quiet(nullptr, false);
  // The converted WAD is parsed again to get at its lumps as they were before the build.
  const WadInput in = ParsedWad(hexenWad, quiet);
  const std::vector<MapInfo> maps = FindMaps(in.directory);
  const MapInfo& map = *FirstMap(maps, in.directory);
  std::map<std::string, std::vector<uint8_t>> read;
  // The entries form a half-open range, with end one past the map's last lump. They are stored by
  // name, so the checks below don't depend on their positions in the input.
  for (int32_t i = map.entries.first; i < map.entries.end; ++i) {
    const auto bytes = LumpBytes(in, i);
    read.emplace(testing::EntryName(in.directory[static_cast<size_t>(i)]), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  EXPECT_TRUE(h[1].bytes == read["THINGS"]);
  // This reference stays valid when a later lookup by name inserts an entry, since std::map
  // doesn't move its elements.
  const std::vector<uint8_t>& lines = read["LINEDEFS"];
  // Dividing and multiplying again rounds down to whole records: with 16-byte records, 35 bytes of
  // input would give 32 bytes of output.
  ASSERT_EQ(h[2].bytes.size(), lines.size() / kHexenLineDefBytes * kHexenLineDefBytes);
  for (size_t r = 0; r * kHexenLineDefBytes < h[2].bytes.size(); ++r) {
    const size_t at = r * kHexenLineDefBytes;
    // The first four bytes hold the two vertex numbers. Records have different strides in the two
    // formats, so for linedef 2 bytes 32 to 35 of the Hexen lump are compared with bytes 28 to 31
    // of the Doom one.
    ASSERT_TRUE(std::equal(h[2].bytes.begin() + at, h[2].bytes.begin() + at + 4, d[2].bytes.begin() + r * kLineDefBytes))
        << "linedef " << r << " ends";
    // The remaining twelve bytes, which hold the flags, special, arguments and sidedef numbers,
    // must match the input at the same offset.
    ASSERT_TRUE(std::equal(h[2].bytes.begin() + at + 4, h[2].bytes.begin() + at + 16, lines.begin() + at + 4))
        << "linedef " << r;
  }
  EXPECT_EQ(h[11], (NamedLump{"BEHAVIOR", read["BEHAVIOR"]}));

  // The classic lines, and one more that names the format (the report
  // line on opening describes another file).
  auto afterOpened = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
  std::string console = afterOpened(hexen.console);
  const std::string extra = "Hexen-format map: THINGS, LINEDEFS and BEHAVIOR kept as read\n";
  const size_t at = console.find(extra);
  ASSERT_NE(at, std::string::npos) << console;
  // Once the extra line is cut out, the rest must equal the Doom build's text. The test accepts
  // the line at whatever place it appears.
  console.erase(at, extra.size());
  EXPECT_EQ(console, afterOpened(doom.console));
}

INSTANTIATE_TEST_SUITE_P(Maps, HexenTwin, ::testing::ValuesIn(GoldenAndFreedoomMaps()),
                         [](const ::testing::TestParamInfo<MapSource>& info) { return info.param.label; });



// A Hexen-format map: its THINGS and LINEDEFS in the wider records, then BEHAVIOR.
std::vector<Lump> HexenLumps(const MapSpec& map, const std::string& marker) {
  // StandardLumps puts the marker at 0, THINGS at 1 and LINEDEFS at 2, so those two are converted
  // in place. BEHAVIOR goes last, at index 11, giving 12 lumps in all; the offsets in the tests
  // below count on this.
  std::vector<Lump> lumps = StandardLumps(map, marker);
  lumps[1].data = convert::HexenThings(lumps[1].data);
  lumps[2].data = convert::HexenLinedefs(lumps[2].data);
  lumps.push_back({"BEHAVIOR", Bytes({'A', 'C', 'S', 0, 8, 0, 0, 0, 0, 0, 0, 0})});
  return lumps;
}

std::vector<std::string> Names(const std::vector<NamedLump>& lumps) {
  std::vector<std::string> names;
  for (const auto& l : lumps) names.push_back(l.name);
  return names;
}

TEST(HexenOutput, OneMapAndWholeWadLayouts) {
  // MAP01 Doom-format; MAP02 Hexen-format with its SCRIPTS; MAP03 Hexen with
  // a lump between its BEHAVIOR and a SCRIPTS, which is then no lump of it.
  std::vector<Lump> lumps = {{"PLAYPAL", Bytes({1, 2, 3})}};
  // The three rooms differ in size, so that one map's lumps landing in another's place would show
  // up in the byte comparisons.
  for (const Lump& l : StandardLumps(RoomWithPillar(256), "MAP01")) lumps.push_back(l);
  for (const Lump& l : HexenLumps(RoomWithPillar(384), "MAP02")) lumps.push_back(l);
  lumps.push_back({"SCRIPTS", Bytes({'s', 'c', 'r', 'i', 'p', 't'})});
  for (const Lump& l : HexenLumps(RoomWithPillar(512), "MAP03")) lumps.push_back(l);
  lumps.push_back({"DIALOGUE", Bytes({4})});
  lumps.push_back({"SCRIPTS", Bytes({5})});
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(lumps));
  const std::vector<std::string> ten = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                        "SSECTORS", "NODES", "SECTORS", "REJECT", "BLOCKMAP"};
  // Builds an expected list of names: the head, the ten standard lumps, then the tail. Both
  // arguments are taken by value, so the caller's lists are left alone.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), ten.begin(), ten.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  const RunResult one = RunTarvenIn(dir.path(), {"-m", "MAP02", "in.wad", "two.wad"});
  ASSERT_EQ(one.status, 0) << one.output;
  const std::vector<NamedLump> two = NamedLumps(ReadFileBytes(dir / "two.wad"));
  EXPECT_EQ(Names(two), with({"MAP02"}, {"BEHAVIOR", "SCRIPTS"}));
  // In the input, PLAYPAL is at 0, MAP01 takes 1 to 11 and MAP02 begins at 12, so its BEHAVIOR is
  // at 23 and its SCRIPTS at 24.
  EXPECT_EQ(two[11].bytes, lumps[23].data);
  EXPECT_EQ(two[12].bytes, lumps[24].data);
  // The comma operator runs the build first and then yields the path, so the file is written
  // before it is read.
  const std::vector<NamedLump> three = NamedLumps(ReadFileBytes(
      (RunTarvenIn(dir.path(), {"-m", "MAP03", "in.wad", "three.wad"}), dir / "three.wad")));
  EXPECT_EQ(Names(three), with({"MAP03"}, {"BEHAVIOR"}));

  const RunResult all = RunTarvenIn(dir.path(), {"--all", "in.wad", "all.wad"});
  ASSERT_EQ(all.status, 0) << all.output;
  // A whole-WAD build must also keep the lumps that belong to no map in their places: PLAYPAL in
  // front, DIALOGUE and the second SCRIPTS behind MAP03.
  std::vector<std::string> want = {"PLAYPAL"};
  for (const auto& part : {with({"MAP01"}, {}), with({"MAP02"}, {"BEHAVIOR", "SCRIPTS"}),
                           with({"MAP03"}, {"BEHAVIOR", "DIALOGUE", "SCRIPTS"})}) {
    want.insert(want.end(), part.begin(), part.end());
  }
  const std::vector<NamedLump> whole = NamedLumps(ReadFileBytes(dir / "all.wad"));
  EXPECT_EQ(Names(whole), want);
  // Each map as its one-map build gives it.
  EXPECT_TRUE(std::equal(two.begin(), two.end(), whole.begin() + 12));
  // MAP02 starts at 12, after PLAYPAL and the 11 lumps of MAP01; its own 13 lumps put MAP03 at 25.
  EXPECT_TRUE(std::equal(three.begin(), three.end(), whole.begin() + 25));
  EXPECT_NE(all.output.find("Hexen-format map"), std::string::npos);

  // A WAD whose first map is Hexen-format: the classic command builds it alike.
  std::vector<Lump> first(lumps.begin() + 12, lumps.begin() + 25);
  // Lumps 12 to 24 are MAP02 with its BEHAVIOR and SCRIPTS, now standing first in a WAD of their
  // own.
  WriteFileBytes(dir / "first.wad", MakeWad(first));
  const RunResult classic = RunTarvenIn(dir.path(), {"first.wad"});
  ASSERT_EQ(classic.status, 0) << classic.output;
  // With no output name given, the result is read from tmp.wad. It must equal the build that asked
  // for MAP02 by name.
  EXPECT_EQ(NamedLumps(ReadFileBytes(dir / "tmp.wad")), two);
}

TEST(HexenInput, TheLoadersChecksApplyToTheWiderRecords) {
  struct Case {
    const char* label;
    size_t lump;            // index in HexenLumps
    std::vector<uint8_t> data;
    std::string message;    // empty: it builds
  };
  const MapSpec map = RoomWithPillar(256);
  std::vector<uint8_t> farSide = convert::HexenLinedefs(LinedefsLump(map.linedefs));
  // The right sidedef follows the ends (4 bytes), flags (2), special (1) and arguments (5), hence
  // offset 12. This is the low byte of a little-endian number; the map has just 8 sidedefs, so the
  // high byte is 0 and the value reads as 200.
  farSide[12] = 200;  // linedef 0's right sidedef
  // An empty lump and one too short for a record are different cases. A Hexen thing takes 20
  // bytes, so 19 bytes pass the check for emptiness yet hold no whole record, and the map builds.
  // Likewise 14 bytes of LINEDEFS hold no 16-byte record, so the build gets past the first check
  // and stops later for want of segs.
  const std::vector<Case> cases = {
      {"empty THINGS", 1, {}, "Must have at least 1 thing"},
      {"THINGS shorter than one record", 1, std::vector<uint8_t>(19, 7), ""},
      {"empty LINEDEFS", 2, {}, "Couldn't find any Linedefs"},
      {"a Doom-sized LINEDEFS record", 2, std::vector<uint8_t>(14, 0), "the map has no segs: no linedef has a sidedef on either side"},
      {"sidedef out of range", 2, farSide, "linedef 0 refers to sidedef 200, but SIDEDEFS holds only 8 sidedefs"},
  };
  for (const Case& c : cases) {
    std::vector<Lump> lumps = HexenLumps(map, "MAP01");
    lumps[c.lump].data = c.data;
    Console console(nullptr, true);
    try {
      const Built b = BuildFirstMap(MakeWad(lumps));
      // Reaching this line means nothing was thrown, which is right just for a case without a
      // message. The handler below covers the reverse: an unexpected error fails there, as its
      // text differs from the empty message.
      EXPECT_TRUE(c.message.empty()) << c.label << " built";
      if (c.message.empty()) {
        // The incomplete record is dropped, so THINGS goes out empty.
        EXPECT_TRUE(NamedLumps(b.wad)[1].bytes.empty()) << c.label;
      }
    } catch (const FatalError& e) {
      EXPECT_EQ(e.what(), c.message) << c.label;
    }
  }
}

// The converter as a program: its usage, and a Hexen-format WAD that
// builds; a fractional UDMF map gets its fractions.
TEST(ConvertTool, WritesHexenAndUdmfWadsAndRefusesBadCommandLines) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", MakeWad(StandardLumps(RoomWithPillar(256), "MAP01")));
  const std::string tool = ShellQuoted(ConvertBinary());
  // In turn: no arguments, no output name, an unknown target, --fractional with hexen, a fraction
  // count of 0, and no --to. The strings go to the shell unquoted so that it splits them into
  // separate arguments.
  for (const std::string args : {"", "--to hexen in.wad", "--to doom in.wad out.wad", "--to hexen --fractional 2 in.wad out.wad",
                                 "--to udmf --fractional 0 in.wad out.wad", "in.wad out.wad"}) {
    const RunResult r = RunShell("cd " + ShellQuoted(dir.path().string()) + " && " + tool + " " + args + " 2>&1");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.output, "usage: tarven-convert --to hexen|udmf [--fractional N] IN.wad OUT.wad\n") << args;
  }
  const RunResult absent = RunShell("cd " + ShellQuoted(dir.path().string()) + " && " + tool + " --to hexen no.wad out.wad 2>&1");
  // A missing input file gives status 1, which sets it apart from the 2 of a bad command line.
  EXPECT_EQ(absent.status, 1);
  ASSERT_EQ(RunShell("cd " + ShellQuoted(dir.path().string()) + " && " + tool + " --to hexen in.wad hexen.wad").status, 0);
  const RunResult built = RunTarvenIn(dir.path(), {"hexen.wad", "out.wad"});
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_NE(built.output.find("Hexen-format map"), std::string::npos);
  ASSERT_EQ(RunShell("cd " + ShellQuoted(dir.path().string()) + " && " + tool + " --to udmf --fractional 2 in.wad udmf.wad").status, 0);
  const std::vector<NamedLump> udmf = NamedLumps(ReadFileBytes(dir / "udmf.wad"));
  // A UDMF map keeps its content in one TEXTMAP lump between the marker and ENDMAP, so index 1 is
  // the text searched below.
  ASSERT_EQ(Names(udmf), (std::vector<std::string>{"MAP01", "TEXTMAP", "ENDMAP"}));
  const std::string text(udmf[1].bytes.begin(), udmf[1].bytes.end());
  // The text must hold both a coordinate pair with fractions and one without, so the option may
  // not shift every vertex.
  EXPECT_NE(text.find("x = 0.5000;\ny = 0.2500;"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("x = 0.0;\ny = 256.0;"), std::string::npos) << text.substr(0, 400);
}

}  // namespace
}  // namespace tarven::testing
