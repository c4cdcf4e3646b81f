// Opening the input WAD: the report line and the lump-name rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/console.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "wad/map_loader.h"
#include "wad/record_codec.h"
#include "wad/wad_reader.h"

namespace tarven::testing {
namespace {

// Checks how lump names are matched, which entry that match picks from a directory, and what is
// printed when a WAD is opened. Field makes the names for the first two tests: it copies at most 8
// bytes and leaves the rest NUL. The directory search is judged on names alone, so its test fills
// input.directory by hand, while the later ones make a WAD in memory or on disk and let ParseWad
// or OpenWad read it. The printed line is read back from console.captured().
std::array<char, 8> Field(const std::string& bytes) {
  std::array<char, 8> field{};
  std::memcpy(field.data(), bytes.data(), std::min<size_t>(8, bytes.size()));
  return field;
}

TEST(LumpName, MatchesTheBytesBeforeTheFirstNul) {
  struct Case {
    std::string field;  // up to 8 bytes, padded with NUL
    const char* name;
    bool matches;
  };
  // The explicit lengths keep what follows an embedded NUL, which a string made from the bare
  // literal would lose. With "THINGS\0X" the name ends at byte 6, so the X has no say; with
  // "\0THINGS" it ends at byte 0, which leaves an empty name.
  const std::vector<Case> cases = {
      {std::string("THINGS\0\0", 8), "THINGS", true},
      {std::string("THINGS\0X", 8), "THINGS", true},
      {std::string("THINGS\0\xff", 8), "THINGS", true},
      {std::string("MAP01\0\x01\x7f", 8), "MAP01", true},
      {"VERTEXES", "VERTEXES", true},  // eight characters, no NUL
      {"things", "THINGS", false},
      {"Things", "THINGS", false},
      {"THINGS", "things", false},
      {"THING", "THINGS", false},
      {"THINGSXX", "THINGS", false},
      {std::string("\0THINGS", 7), "THINGS", false},
      {"VERTEXES", "VERTEXESS", false},  // a name longer than 8 never matches
      {"SSECTORS", "SSECTORSX", false},
      {"VERTEXES", "VERTEXE", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LumpNameIs(Field(c.field), c.name), c.matches) << "field '" << c.field << "', name " << c.name;
  }
}

TEST(LumpName, FirstMatchInDirectoryOrderWins) {
  struct Case {
    std::vector<std::string> names;
    int32_t expected;  // -1: no match
  };
  const std::vector<Case> cases = {
      {{"MAP01", "THINGS", "LINEDEFS", "THINGS"}, 1},
      {{"THINGS", "MAP01", "THINGS"}, 0},                  // before the marker still counts
      {{"MAP01", "LINEDEFS", "MAP02", "THINGS"}, 3},       // the whole directory is searched
      {{"things", "MAP01", "THINGS"}, 2},                  // lower case is skipped
      {{std::string("THINGS\0Z", 8), "THINGS"}, 0},        // junk after the NUL
      {{"MAP01", "THINGSX", "THING", "things"}, -1},
  };
  for (const Case& c : cases) {
    Console console(nullptr, true);
    WadInput input;
    for (const std::string& n : c.names) {
      DirEntry e;
      e.name = Field(n);
      input.directory.push_back(e);
    }
    BuildState state(console, input);
    // The -1 is only the table's mark: for a missing name FindLump throws a FatalError that names
    // the lump. In the last case THINGSX is too long, THING too short and things in the wrong
    // case.
    if (c.expected >= 0) {
      EXPECT_EQ(FindLump(state, "THINGS"), c.expected) << ::testing::PrintToString(c.names);
    } else {
      try {
        FindLump(state, "THINGS");
        ADD_FAILURE() << "no entry should match in " << ::testing::PrintToString(c.names);
      } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Cannot find THINGS");
      }
    }
  }
}

TEST(LumpName, LoaderTakesTheFirstOfTwoThingsLumps) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  std::vector<Lump> lumps = StandardLumps(map);
  lumps.push_back({"MAP02", {}});
  lumps.push_back({"THINGS", ThingsLump(7)});
  // The two lumps differ in length so that the count tells which was read. The 11 standard lumps
  // are entries 0 to 10, MAP02 is 11 and the second THINGS, with 7 things, is 12; the loader must
  // take entry 1 with its 3.
  lumps[1].data = ThingsLump(3);
  Console console(nullptr, true);
  WadInput input;
  input.file = MakeWad(lumps);
  BuildState state(console, input);
  // The state was made before this call fills input.directory, so the expectations below hold only
  // if it sees the directory as it is now.
  ParseWad(input, console);
  ReadThingsLump(state);
  EXPECT_EQ(state.thingCount, 3u);
  EXPECT_EQ(state.thingsEntry, 1);
}

TEST(OpenedLine, ReportsIdentificationNameCountAndOffset) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  struct Case {
    const char* identification;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"PWAD", "in.wad"}, {"IWAD", "DOOM2.WAD"}, {"ZZ9a", "some dir/./My Map.wad"}, {"pwad", "x"}};
  for (const Case& c : cases) {
    Console console(nullptr, true);
    WadInput input;
    input.name = c.name;
    input.file = MakeWad(StandardLumps(map), c.identification);
    ParseWad(input, console);
    // The directory offset stands in bytes 8 to 11 of the header.
    const auto offset = static_cast<uint32_t>(GetS32(input.file, 8));
    EXPECT_EQ(console.captured(), std::string("Opened ") + c.identification + " file : " + c.name +
                                      ". 11 dir entries at " + std::to_string(offset) + ".\n");
    EXPECT_EQ(input.directory.size(), 11u);
  }
}

TEST(OpenedLine, PrintsTheLumpCountUnsignedBeforeRefusingIt) {
  std::vector<uint8_t> header = MakeWad({});
  // Bytes 4 to 7 hold the count. All ones is -1 when read as signed and 4294967295 as unsigned,
  // and the line must be out before ParseWad throws.
  for (int b = 0; b < 4; ++b) header[4 + b] = 0xFF;  // lump count -1
  Console console(nullptr, true);
  WadInput input;
  input.name = "neg.wad";
  input.file = header;
  EXPECT_THROW(ParseWad(input, console), FatalError);
  EXPECT_EQ(console.captured(), "Opened PWAD file : neg.wad. 4294967295 dir entries at 12.\n");
}

TEST(OpenWad, ReadsTheFileByTheNameAsGivenOrFailsPlainly) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  ScratchDir dir;
  const std::vector<uint8_t> wad = MakeWad(StandardLumps(map), "IWAD");
  WriteFileBytes(dir / "in.wad", wad);
  {
    Console console(nullptr, true);
    WadInput input;
    // Joining paths does not normalize them, so the "/./" stays in the name and shows whether the
    // report repeats it unchanged.
    const std::string name = (dir / "." / "in.wad").string();
    OpenWad(input, console, name);
    EXPECT_EQ(input.file, wad);
    EXPECT_EQ(console.captured(), "Opened IWAD file : " + name + ". 11 dir entries at " +
                                      std::to_string(GetS32(wad, 8)) + ".\n");
  }
  {
    Console console(nullptr, true);
    WadInput input;
    const std::string name = (dir / "missing.wad").string();
    try {
      OpenWad(input, console, name);
      ADD_FAILURE() << "a missing file must not open";
    } catch (const PlainError& e) {
      EXPECT_EQ(std::string(e.what()), "Error: Cannot find WAD file " + name);
      EXPECT_EQ(e.status(), 1);
    }
    // The file is missed before the "Opened" line, so nothing is printed.
    EXPECT_EQ(console.captured(), "");
  }
}

}  // namespace
}  // namespace tarven::testing
