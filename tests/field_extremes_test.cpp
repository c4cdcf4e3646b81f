// Values read from a file at the ends of their fields: directory and lump
// offsets and sizes whose sums pass 31 and 32 bits, the last byte of the
// file and one past it. A narrower type or a wrapped sum reads outside the
// file or refuses a sound one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "wad/wad_reader.h"

namespace tarven::testing {
namespace {

// Stores `v` low byte first, as WAD integers lie. The cast to unsigned makes the shifts work on
// the plain bit pattern, so INT32_MIN and -1 go in unchanged. The caller must leave four bytes
// from `at`: the indexing has no bounds check.
void PutS32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

int32_t GetS32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  // Each byte is widened to uint32_t before the shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return static_cast<int32_t>(v);
}

// The fatal message of parsing `wad` and reading every lump, or empty.
std::string ReadAll(const std::vector<uint8_t>& wad, std::vector<size_t>* sizes = nullptr) {
  Console console(nullptr, true);
  // Parsing and lump reading share one try block, so a refusal by either comes back as the same
  // kind of string. On a failure `sizes` keeps the lumps read before it.
  try {
    const WadInput input = ParsedWad(wad, console, "in.wad");
    for (size_t i = 0; i < input.directory.size(); ++i) {
      const std::span<const uint8_t> bytes = LumpBytes(input, static_cast<int32_t>(i));
      if (sizes != nullptr) sizes->push_back(bytes.size());
    }
  } catch (const FatalError& e) {
    return e.what();
  }
  return {};
}

// A WAD of three lumps ("AB", "CDEF", "") with its directory at the end.
std::vector<uint8_t> Small() { return MakeWad({{"FIRST", {'A', 'B'}}, {"SECOND", {'C', 'D', 'E', 'F'}}, {"EMPTY", {}}}); }

TEST(FieldExtremes, DirectoryBoundsAtTheEndsOfTheirFields) {
  const std::vector<uint8_t> good = Small();
  // Three directory entries of 16 bytes make the 48.
  const auto dirAt = static_cast<int32_t>(good.size() - 48);
  const auto size = static_cast<int32_t>(good.size());
  struct Case {
    const char* label;
    int32_t count, offset;
    std::string message;  // empty: read whole
  };
  const std::string past = "extends past end of file";
  // The sums are picked to look harmless once wrapped. INT32_MAX - 15 plus one 16-byte entry is
  // 2^31, negative in a signed 32-bit type. A count of 2^28 gives 2^32 bytes, which wraps to 0, so
  // a directory at 12 would seem to end at 12; one entry more wraps to 16, which would fit at
  // dirAt. The sound limit is dirAt + 16 with two entries: 32 bytes, ending exactly at the file's
  // size.
  const std::vector<Case> cases = {
      {"as written", 3, dirAt, ""},
      {"fewer entries than there are", 2, dirAt, ""},
      {"ending on the last byte", 2, dirAt + 16, ""},
      {"ending one byte past the end", 2, dirAt + 17, past},
      {"one entry more than the file holds", 4, dirAt, past},
      {"offset at the file's end", 1, size, past},
      {"offset of the largest value", 1, INT32_MAX, past},
      {"offset plus one entry passing 31 bits by one", 1, INT32_MAX - 15, past},
      {"count times 16 is 2^31", 1 << 27, dirAt, past},
      {"count times 16 is 2^32", 1 << 28, 12, past},
      {"count times 16 is 2^32 plus an entry", (1 << 28) + 1, dirAt, past},
      {"largest count and offset", INT32_MAX, INT32_MAX, past},
      {"smallest offset", 1, INT32_MIN, "negative directory offset"},
      {"smallest count", INT32_MIN, dirAt, "negative lump count"},
      {"count of -1", -1, dirAt, "negative lump count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> wad = good;
    // The header holds the lump count at byte 4 and the directory offset at byte 8. Each case
    // patches a new copy, so no damage carries over to the next.
    PutS32(wad, 4, c.count);
    PutS32(wad, 8, c.offset);
    const std::string got = ReadAll(wad);
    if (c.message.empty()) EXPECT_EQ(got, "");
    else EXPECT_NE(got.find(c.message), std::string::npos) << got;
  }
}

TEST(FieldExtremes, LumpBoundsAtTheEndsOfTheirFields) {
  const std::vector<uint8_t> good = Small();
  const auto dirAt = static_cast<size_t>(GetS32At(good, 8));
  const auto size = static_cast<int32_t>(good.size());
  struct Case {
    const char* label;
    int32_t offset, length;  // of the second lump
    std::string message;     // empty: read, `length` bytes
  };
  const std::string past = "lump SECOND extends past end of file";
  // An end equal to the file's size is accepted, even for an empty lump starting there, but a
  // start one past it is refused although no byte would be read. INT32_MAX twice adds up to
  // 4294967294, which is -2 in a signed 32-bit type and would pass a plain "end <= size" test; 1 +
  // INT32_MAX likewise turns into INT32_MIN.
  const std::vector<Case> cases = {
      {"ending on the file's last byte", size - 4, 4, ""},
      {"ending one byte past it", size - 3, 4, past},
      {"empty at the file's end", size, 0, ""},
      {"empty one byte past it", size + 1, 0, past},
      {"the whole file", 0, size, ""},
      {"the whole file and a byte", 0, size + 1, past},
      {"largest offset, one byte", INT32_MAX, 1, past},
      {"largest offset, empty", INT32_MAX, 0, past},
      {"largest size", 1, INT32_MAX, past},
      {"largest offset and size: the sum passes 32 bits in a signed type", INT32_MAX, INT32_MAX, past},
      {"smallest offset", INT32_MIN, 4, "lump SECOND has a negative offset or size"},
      {"smallest size", 12, INT32_MIN, "lump SECOND has a negative offset or size"},
      {"size of -1", 12, -1, "lump SECOND has a negative offset or size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> wad = good;
    // The second entry starts 16 bytes into the directory, with the lump's offset first and its
    // size 4 bytes later. The name after them stays, so the message can still say SECOND.
    PutS32(wad, dirAt + 16, c.offset);
    PutS32(wad, dirAt + 16 + 4, c.length);
    std::vector<size_t> sizes;
    const std::string got = ReadAll(wad, &sizes);
    if (c.message.empty()) {
      EXPECT_EQ(got, "");
      // The neighbours must still read as 2 and 0 bytes: the patched entry affects its own lump
      // alone.
      EXPECT_EQ(sizes, (std::vector<size_t>{2, static_cast<size_t>(c.length), 0}));
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
}

// The same bounds through the program: refused before anything is written.
TEST(FieldExtremes, TheProgramRefusesAMapLumpPastTheEndAndWritesNothing) {
  // The ends are 2^31, 2^31 and 2^32 - 2, so all three overflow a signed 32-bit sum.
  for (const auto& [offset, length] : {std::pair{INT32_MAX, 1}, std::pair{1, INT32_MAX}, std::pair{INT32_MAX, INT32_MAX}}) {
    std::vector<uint8_t> wad = MakeMapWad(TwoRoomsMap());
    const auto dirAt = static_cast<size_t>(GetS32At(wad, 8));
    // Entry 2, counted from zero, follows the map marker and THINGS.
    PutS32(wad, dirAt + 16 * 2, offset);  // LINEDEFS
    PutS32(wad, dirAt + 16 * 2 + 4, length);
    // A new directory for each pair, so an out.wad found below can only come from this run.
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", wad);
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", "out.wad"});
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_TRUE(r.output.ends_with("\nProgram Error: *** lump LINEDEFS extends past end of file ***\n")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wad"));
  }
}

// Record counts past 16 bits are read whole: every count the lumps give,
// not one wrapped at 65536.
TEST(FieldExtremes, RecordCountsPast16BitsAreReadWhole) {
  MapSpec map = TwoRoomsMap();
  // 2^16 + 1: a count cut to 16 bits would come out as 1, not as 0, and so could pass for a small
  // but valid map.
  constexpr uint32_t kMany = 65537;
  map.things = kMany;
  map.sectors = kMany;
  while (map.sidedefSectors.size() < kMany) map.sidedefSectors.push_back(0);
  while (map.vertices.size() < kMany) map.vertices.push_back({-32768, 32767});
  Console console(nullptr, true);
  WadInput input;
  input.name = "in.wad";
  input.file = MakeMapWad(map);
  // The directory has to be parsed before LoadMap can find the map's lumps.
  ParseWad(input, console);
  BuildState state(console, input);
  LoadMap(state);
  EXPECT_EQ(state.thingCount, kMany);
  // Things and sectors are held as raw bytes, 10 and 26 to a record, so the sizes show that the
  // data was kept whole along with the counts. Sidedefs, checked below, are one element each, and
  // the added ones stay although no linedef names them.
  EXPECT_EQ(state.things.size(), size_t{kMany} * 10);
  EXPECT_EQ(state.sectorCount, kMany);
  EXPECT_EQ(state.sectors.size(), size_t{kMany} * 26);
  EXPECT_EQ(state.sidedefs.size(), size_t{kMany});
  // No linedef uses the added vertices, so loading drops them: 65537 - 65531 leaves the 6 of the
  // two rooms.
  EXPECT_EQ(state.vertices.size(), 6u);
  EXPECT_NE(console.captured().find("Loaded 65537 vertices, but 65531 were unused.\n"), std::string::npos)
      << console.captured();
}

}  // namespace
}  // namespace tarven::testing
