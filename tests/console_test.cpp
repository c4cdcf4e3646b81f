// The progress spinner and the fatal-error frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "wad/record_codec.h"

namespace tarven::testing {
namespace {

// Bytes that each single ShowProgress() call adds, for the first `calls` calls.
std::vector<std::string> PerCallBytes(int calls) {
  // With no file and capturing on, the output can be read back through captured().
  Console console(nullptr, true);
  std::vector<std::string> out;
  size_t seen = 0;
  for (int i = 0; i < calls; ++i) {
    console.ShowProgress();
    // When a call printed nothing, seen equals the captured size and substr yields an empty
    // string, which keeps one entry per call.
    out.push_back(console.captured().substr(seen));
    seen = console.captured().size();
  }
  return out;
}

TEST(Spinner, PrintsEverySixteenthCallAndWrapsWithTheCounter) {
  struct Case {
    int call;  // 1-based
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {1, "/\b"},   {2, ""},      {15, ""},     {16, ""},      {17, "-\b"},  {18, ""},    {33, "\\\b"},
      {49, "|\b"},  {65, "/\b"},  {81, "-\b"},  {97, "\\\b"},  {113, "|\b"}, {129, "/\b"}, {241, "|\b"},
      {256, ""},    {257, "/\b"}, {258, ""},    {273, "-\b"},  {513, "/\b"},
  };
  const std::vector<std::string> bytes = PerCallBytes(600);
  for (const Case& c : cases) EXPECT_EQ(bytes[c.call - 1], c.bytes) << "call " << c.call;
  // 600 calls cross the counter's wrap twice, after 256 and after 512, so the spacing is checked
  // over both.
  for (int call = 1; call <= 600; ++call) {
    EXPECT_EQ(bytes[call - 1].empty(), (call - 1) % 16 != 0) << "call " << call;
  }

  Console console(nullptr, true);
  for (int i = 0; i < 256; ++i) console.ShowProgress();
  EXPECT_EQ(console.spinnerCounter(), 0) << "the 8-bit counter wraps after 256 calls";
  // 256 calls print 256 / 16 = 16 glyphs, each followed by a backspace.
  EXPECT_EQ(console.captured().size(), 2u * 16u);
}

TEST(Spinner, AdvanceProgressEqualsThatManyShowProgressCalls) {
  // Starts and counts sit on and beside multiples of 16 and the wrap at 256. The count 70001 also
  // exceeds 16 bits, so a count cut to that width would show.
  const std::vector<unsigned> starts = {0, 1, 7, 15, 16, 17, 31, 128, 200, 240, 255};
  const std::vector<uint64_t> counts = {0, 1, 2, 15, 16, 17, 31, 32, 255, 256, 257, 1000, 4099, 70001};
  for (unsigned start : starts) {
    for (uint64_t n : counts) {
      Console stepped(nullptr, true);
      Console jumped(nullptr, true);
      // Both consoles reach the start by single steps, so AdvanceProgress is the one difference
      // between them.
      for (unsigned i = 0; i < start; ++i) {
        stepped.ShowProgress();
        jumped.ShowProgress();
      }
      // One offset serves both consoles because their output is identical so far. From start 15
      // with n = 2, the first step prints nothing and the second prints the dash and its
      // backspace.
      const size_t before = stepped.captured().size();
      for (uint64_t i = 0; i < n; ++i) stepped.ShowProgress();
      jumped.AdvanceProgress(n);
      EXPECT_EQ(jumped.captured().substr(before), stepped.captured().substr(before))
          << "start " << start << ", n " << n;
      EXPECT_EQ(jumped.spinnerCounter(), stepped.spinnerCounter()) << "start " << start << ", n " << n;
    }
  }
}

TEST(Spinner, BytesReachARedirectedFileUnchanged) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // The console lives in its own scope and is flushed there, so everything has reached the file
    // before it is rewound. The file itself stays open and is closed by the test.
    Console console(file);
    for (int i = 0; i < 33; ++i) console.ShowProgress();
    console.Flush();
  }
  std::rewind(file);
  std::string back;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(file)) != EOF;) back.push_back(static_cast<char>(c));
  std::fclose(file);
  EXPECT_EQ(back, std::string("/\b-\b\\\b"));
}

// Everything after the banner line.
std::string AfterBanner(const std::string& output) {
  // Without a line end the result is empty, and the caller's exact comparison then reports the
  // mismatch.
  const size_t end = output.find('\n');
  return end == std::string::npos ? std::string() : output.substr(end + 1);
}

TEST(FatalFrame, FramesTheMessageAndEndsWithStatusFive) {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 64}, {64, 64}, {64, 0}}, 0);
  std::vector<Lump> noSectors = StandardLumps(map);
  // The index relies on the order of StandardLumps, with the map marker at 0.
  noSectors.erase(noSectors.begin() + 8);  // SECTORS
  const std::vector<uint8_t> headerOnly = MakeWad({});

  struct Case {
    const char* what;
    std::vector<uint8_t> wad;
    std::string afterOpened;  // what follows the "Opened" line
  };
  // The first case fails after the vertices are loaded, so their message comes before the frame.
  // The second has no directory entries, and its request for 0 bytes is reported as out of memory.
  const std::vector<Case> cases = {
      {"no SECTORS lump", MakeWad(noSectors),
       "Loaded 4 vertices, but 0 were unused.\n\nProgram Error: *** Cannot find SECTORS ***\n"},
      {"empty directory", headerOnly, "\nProgram Error: *** out of memory (cannot allocate 0 bytes) ***\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string in = (dir / "in.wad").string();
    const std::string out = (dir / "out.wad").string();
    WriteFileBytes(in, c.wad);
    Console console(nullptr, true);
    const std::vector<std::string> args = {"tarven", in, out};
    // The program runs inside the test process, so its status is a return value and its output
    // stays in this console. The first argument is the program name.
    EXPECT_EQ(RunTarven(args, console), 5) << c.what;
    // The WAD header holds the entry count at byte 4 and the directory offset at byte 8. Reading
    // them from the input keeps the expected text independent of how MakeWad lays out the file.
    const auto count = static_cast<uint32_t>(GetS32(c.wad, 4));
    const auto offset = static_cast<uint32_t>(GetS32(c.wad, 8));
    EXPECT_EQ(AfterBanner(console.captured()),
              "Opened PWAD file : " + in + ". " + std::to_string(count) + " dir entries at " +
                  std::to_string(offset) + ".\n" + c.afterOpened)
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what << ": a failed run writes no output";
  }
}

}  // namespace
}  // namespace tarven::testing
