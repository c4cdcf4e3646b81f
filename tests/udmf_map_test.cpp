// UDMF maps up to the tree: the reader's checks with the map, line and
// column; the tree of a converted Doom-format map is that map's own; the
// lumps a built UDMF map is written with.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "nodes/tree.h"
#include "support/map_builder.h"
#include "support/map_sources.h"
#include "support/test_paths.h"
#include "support/wad_maps.h"
#include "tools/map_convert.h"
#include "wad/map_directory.h"
#include "wad/udmf_fixed.h"
#include "wad/udmf_map_loader.h"
#include "wad/udmf_output.h"
#include "wad/wad_reader.h"
#include "wad/whole_wad.h"

namespace tarven::testing {
namespace {

// A 128-unit room: 4 vertices, 4 linedefs, 4 sidedefs, 1 sector, 1 thing;
// `vertex0`, `linedef0` and `sidedef0` stand in for the first of each.
std::string Room(const std::string& vertex0 = "x = 0; y = 0;",
                 const std::string& linedef0 = "v1 = 0; v2 = 1; sidefront = 0;",
                 const std::string& sidedef0 = "sector = 0;") {
  return "namespace = \"doom\";\n"
         "thing { x = 64; y = 64; type = 1; }\n"
         "vertex { " + vertex0 + " }\n"
         "vertex { x = 0; y = 128; }\n"
         "vertex { x = 128.0; y = 128.0; }\n"
         "vertex { x = 128; y = 0; }\n"
         "linedef { " + linedef0 + " }\n"
         "linedef { v1 = 1; v2 = 2; sidefront = 1; blocking = true; }\n"
         "linedef { v1 = 2; v2 = 3; sidefront = 2; twosided = true; sideback = -1; }\n"
         "linedef { v1 = 3; v2 = 0; sidefront = 3; }\n"
         "sidedef { " + sidedef0 + " }\n"
         "sidedef { sector = 0; texturemiddle = \"STARTAN3\"; offsetx = -2; }\n"
         "sidedef { sector = 0; }\n"
         "sidedef { sector = 0; }\n"
         "sector { heightceiling = 128; }\n";
}

TEST(UdmfReader, FillsTheMapForm) {
  Console console(nullptr, true);
  BuildState state(console);
  ReadTextmap(state, Room(), "MAP01");
  EXPECT_EQ(state.vertices, (std::vector<Vertex>{{0, 0}, {0, 128}, {128, 128}, {128, 0}}));
  EXPECT_EQ(state.mapVertexCount, 4u);
  ASSERT_EQ(state.linedefs.size(), 4u);
  EXPECT_EQ(state.linedefs[1].flags, 0x1);
  EXPECT_EQ(state.linedefs[2].flags, 0x4);
  EXPECT_EQ(state.linedefs[2].left, kNoSidedef);
  EXPECT_EQ(state.linedefs[3].start, 3);
  EXPECT_EQ(state.linedefs[3].right, 3);
  ASSERT_EQ(state.sidedefs.size(), 4u);
  const std::vector<uint8_t> body(state.sidedefs[1].body.begin(), state.sidedefs[1].body.end());
  EXPECT_EQ(body, (std::vector<uint8_t>{0xFE, 0xFF, 0, 0, '-', 0, 0, 0, 0, 0, 0, 0, '-', 0, 0, 0, 0, 0, 0, 0,
                                        'S', 'T', 'A', 'R', 'T', 'A', 'N', '3'}));
  EXPECT_EQ(state.sectorCount, 1u);
  EXPECT_EQ(state.thingCount, 1u);
  EXPECT_EQ(console.captured(), "UDMF map: 4 vertices, 4 linedefs, 4 sidedefs, 1 sectors, 1 things\n");
}

// A texture field takes the first 8 bytes of the name with its escapes
// undone, zero-filled; the name may be the text's last token.
TEST(UdmfReader, TexturesTakeTheFirstEightBytesOfTheirNames) {
  struct Case {
    const char* written;
    std::string field;
    bool last;  // the sidedef ends the text
  };
  const std::vector<Case> cases = {
      {R"("STARTAN3")", "STARTAN3", false},       {R"("SHORT")", std::string("SHORT\0\0\0", 8), false},
      {R"("")", std::string(8, '\0'), false},     {R"("LONGERNAME12")", "LONGERNA", false},
      {R"("A\"B")", std::string("A\"B\0\0\0\0\0", 8), false}, {R"("ABCDEFG\\H")", "ABCDEFG\\", false},
      {R"("ABCDEFGH\n")", "ABCDEFGH", false},     {R"("AB")", std::string("AB\0\0\0\0\0\0", 8), true},
      {R"("A\"")", std::string("A\"\0\0\0\0\0\0", 8), true},
  };
  for (const Case& c : cases) {
    const std::string side = std::string("sector = 0; texturetop = ") + c.written + ";";
    const std::string text = c.last ? Room() + "sidedef { " + side + "}" : Room("x = 0; y = 0;", "v1 = 0; v2 = 1; sidefront = 0;", side);
    Console console(nullptr, true);
    BuildState state(console);
    ReadTextmap(state, text, "MAP01");
    const SideDef& s = c.last ? state.sidedefs.back() : state.sidedefs[0];
    EXPECT_EQ(std::string(s.body.begin() + 4, s.body.begin() + 12), c.field) << c.written;
  }
}

// Keys in any case; every linedef flag the map form keeps, set by true and
// cleared by a later false.
TEST(UdmfReader, ReadsKeysInAnyCaseAndEveryLinedefFlag) {
  struct Case {
    const char* key;
    uint16_t bit;
  };
  const std::vector<Case> flags = {{"Blocking", 0x1},    {"BLOCKMONSTERS", 0x2}, {"twoSided", 0x4},
                                   {"DontPegTop", 0x8},  {"dontpegbottom", 0x10}, {"Secret", 0x20},
                                   {"BlockSound", 0x40}, {"DONTDRAW", 0x80},      {"Mapped", 0x100}};
  for (const Case& c : flags) {
    for (const bool cleared : {false, true}) {
      Console console(nullptr, true);
      BuildState state(console);
      const std::string set = std::string(c.key) + " = true;" + (cleared ? std::string(" ") + c.key + " = FALSE;" : "");
      ReadTextmap(state, Room("X = 0; Y = 0;", "V1 = 0; v2 = 1; SideFront = 0; " + set, "Sector = 0; OffsetX = 3;"), "MAP01");
      EXPECT_EQ(state.linedefs[0].flags, cleared ? 0 : c.bit) << set;
      EXPECT_EQ(state.linedefs[0].right, 0) << set;
      EXPECT_EQ(state.sidedefs[0].body[0], 3) << set;
    }
  }
  // Names near a key's: another length, a key's start, '_' where a letter is.
  Console console(nullptr, true);
  BuildState state(console);
  ReadTextmap(state, Room("x = 0; y = 0;", "v1 = 0; v2 = 1; sidefront = 0; blockingx = true; blockin = true; blocking_ = true; "
                                          "v_ = 3; sidefront_ = 2; Sectors = 1;"),
              "MAP01");
  EXPECT_EQ(state.linedefs[0].flags, 0);
  EXPECT_EQ(state.linedefs[0].right, 0);
}

// With several references out of range, the first is named: vertices
// first, then sidedefs, then sectors, each in the text's order.
TEST(UdmfReader, NamesTheFirstReferenceOutOfRange) {
  Console console(nullptr, true);
  BuildState state(console);
  try {
    ReadTextmap(state, Room("x = 0; y = 0;", "v1 = 0; v2 = 1; sidefront = 7;", "sector = 5;") +
                           "linedef { v1 = 9; v2 = 8; sidefront = 0; }\n",
                "MAP07");
    ADD_FAILURE() << "read";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "MAP07: TEXTMAP line 16, column 11: linedef 4: v1 = 9, but the map has 4 vertices");
  }
}

// A text long enough to be read in pieces on several threads: `squares`
// squares of 4 vertices, linedefs and sidedefs, one block a line, each
// line followed by `filler` (a comment, say); `at(line)` may stand in a
// line of its own for block line `line` (0-based, fillers not counted).
std::string LongMap(size_t squares, const std::string& filler,
                    const std::function<std::string(size_t)>& at = [](size_t) { return std::string(); }) {
  std::vector<std::string> lines = {"namespace = \"doom\";", "thing { x = 64; y = 64; type = 1; }", "sector { }"};
  for (size_t q = 0; q < squares; ++q) {
    const int x = static_cast<int>(q % 200) * 150 - 15000, y = static_cast<int>(q / 200) * 150 - 15000;
    for (const auto& [dx, dy] : {std::pair{0, 0}, {0, 100}, {100, 100}, {100, 0}}) {
      lines.push_back("vertex { x = " + std::to_string(x + dx) + "; y = " + std::to_string(y + dy) + "; }");
    }
  }
  for (size_t l = 0; l < 4 * squares; ++l) {
    const size_t square = l / 4 * 4;
    lines.push_back("linedef { v1 = " + std::to_string(l) + "; v2 = " + std::to_string(square + (l + 1) % 4) +
                    "; sidefront = " + std::to_string(l) + "; blocking = true; id = " + std::to_string(l % 7) + "; }");
    lines.push_back("sidedef { sector = 0; offsetx = " + std::to_string(l % 300) +
                    "; texturemiddle = \"W" + std::to_string(l) + "\"; }");
  }
  std::string text;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string instead = at(k);
    text += (instead.empty() ? lines[k] : instead) + "\n" + filler;
  }
  return text;
}

// Everything the reader puts into the map form, as one comparable text.
std::string Read(const std::string& text, unsigned threads) {
  Console console(nullptr, true);
  BuildOptions options;
  options.threads = threads;
  BuildState state(console, options);
  try {
    ReadTextmap(state, text, "MAP03");
  } catch (const FatalError& e) {
    return e.what();
  }
  std::string all = console.captured();
  for (const Vertex& v : state.vertices) all += Format("v %d %d\n", v.x, v.y);
  for (const GlVertex& v : state.fixedVertices) all += Format("f %d %d\n", v.x, v.y);
  for (const LineDef& l : state.linedefs) {
    all += Format("l %u %u %u %u %u %u %u\n", l.start, l.end, l.flags, l.special, l.tag, l.right, l.left);
  }
  for (const SideDef& s : state.sidedefs) {
    all += Format("s %u ", s.sector) + std::string(s.body.begin(), s.body.end()) + "\n";
  }
  return all + Format("%u sectors, %u things\n", state.sectorCount, state.thingCount);
}

// A long text is read on several threads as one thread reads it, also
// where braces in comments and strings look like the end of a block: a
// piece started there would read a thing that is not in the map.
TEST(UdmfReader, ReadsALongTextOnSeveralThreadsAsOnOne) {
  const std::string pad(240, '.');
  const std::vector<std::string> fillers = {"", "// " + pad + " } thing { type = 2; }\n",
                                            "/* " + pad + " } */ /* } thing { type = 2; } */\n",
                                            "comment { text = \"" + pad + "} thing { type = 2; }\"; }\n"};
  for (const std::string& filler : fillers) {
    const std::string text = LongMap(3000, filler);
    ASSERT_GT(text.size(), 2'000'000u);
    const std::string one = Read(text, 1);
    ASSERT_EQ(one.find("TEXTMAP"), std::string::npos) << one.substr(0, 200);
    for (const unsigned threads : {2u, 5u, 16u}) {
      // The first line that differs: a whole map's text is too long to show.
      const std::string many = Read(text, threads);
      const size_t at = std::mismatch(one.begin(), one.end(), many.begin(), many.end()).first - one.begin();
      const size_t line = one.rfind('\n', at) == std::string::npos ? 0 : one.rfind('\n', at) + 1;
      EXPECT_EQ(many.substr(line, 80), one.substr(line, 80)) << threads << " threads, " << filler;
    }
  }
  // One fractional vertex, in the first piece or in the last: every piece's
  // vertices join the 16.16 table, in their order.
  for (const size_t line : {size_t{3}, size_t{3 + 12000 - 1}}) {
    const std::string text = LongMap(3000, "", [&](size_t k) { return k == line ? "vertex { x = 0.25; y = -7.5; }" : ""; });
    const std::string one = Read(text, 1);
    ASSERT_NE(one.find("\nf 16384 -491520\n"), std::string::npos) << one.substr(0, 200);
    size_t fixedLines = 0;
    for (size_t at = one.find("\nf "); at != std::string::npos; at = one.find("\nf ", at + 1)) ++fixedLines;
    ASSERT_EQ(fixedLines, 12000u);
    for (const unsigned threads : {2u, 5u, 16u}) {
      const std::string many = Read(text, threads);
      const size_t at = std::mismatch(one.begin(), one.end(), many.begin(), many.end()).first - one.begin();
      const size_t from = one.rfind('\n', at) == std::string::npos ? 0 : one.rfind('\n', at) + 1;
      EXPECT_EQ(many.substr(from, 80), one.substr(from, 80)) << threads << " threads, vertex line " << line;
    }
  }
}

// A long text's first mistake in the text's order is the one reported, with
// its own line and column and its record's number in the whole map, as one
// thread reads it: also when a later piece has a mistake of its own, and
// when the mistake shows only once every piece is read.
TEST(UdmfReader, RefusesALongTextAtItsFirstMistakeOnEveryThreadCount) {
  // Block lines: 3 of the head, then 12000 vertices, then linedef and
  // sidedef by turns; the text's line is one more (no filler).
  const auto linedef = [](size_t l) { return 3 + 12000 + 2 * l; };
  struct Case {
    std::function<std::string(size_t)> at;
    size_t squares;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&](size_t k) { return k == linedef(9000) ? std::string("linedef { v1 = 1 v2 = 2; }") : ""; }, 3000,
       Format("MAP03: TEXTMAP line %zu, column 18: expected ';', found a name", linedef(9000) + 1)},
      {[&](size_t k) {
         return k == linedef(4000)    ? std::string("linedef { v1 = 1; sidefront = 2; }")
                : k == linedef(11000) ? std::string("linedef { v1 = 1 v2 = 2; }")
                                      : "";
       },
       3000, Format("MAP03: TEXTMAP line %zu, column 1: linedef 4000 has no v2", linedef(4000) + 1)},
      {[&](size_t k) { return k == linedef(11500) ? std::string("linedef { v1 = 1; v2 = 12000; sidefront = 0; }") : ""; },
       3000,
       Format("MAP03: TEXTMAP line %zu, column 19: linedef 11500: v2 = 12000, but the map has 12000 vertices",
              linedef(11500) + 1)},
      {[&](size_t k) { return k == linedef(200) + 1 ? std::string("sidedef { sector = 1; }") : ""; }, 3000,
       Format("MAP03: TEXTMAP line %zu, column 11: sidedef 200: sector = 1, but the map has 1 sectors",
              linedef(200) + 2)},
      {[](size_t) { return std::string(); }, 16385,
       "MAP03: TEXTMAP line 65540, column 1: vertex 65536 is past the 65536 vertices a map holds"},
  };
  for (const Case& c : cases) {
    const std::string text = LongMap(c.squares, "", c.at);
    for (const unsigned threads : {1u, 3u, 16u}) EXPECT_EQ(Read(text, threads), c.message) << threads;
  }
}

TEST(UdmfReader, RefusesWithTheMapLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string beyond = " lies beyond 16.16 fixed point (-32768 to 32767.99998), which no node format holds";
  const std::vector<Case> cases = {
      {Room("x = 0 y = 0;"), "MAP07: TEXTMAP line 3, column 16: expected ';', found a name"},
      {Room("y = 0;"), "MAP07: TEXTMAP line 3, column 1: vertex 0 has no x"},
      {Room("x = 0;"), "MAP07: TEXTMAP line 3, column 1: vertex 0 has no y"},
      {Room("x = \"0\"; y = 0;"), "MAP07: TEXTMAP line 3, column 10: vertex 0: x must be a number"},
      {Room("x = 0; y = -32768.25;"), "MAP07: TEXTMAP line 3, column 17: vertex 0: y = -32768.25" + beyond},
      {Room("x = 32768; y = 0;"), "MAP07: TEXTMAP line 3, column 10: vertex 0: x = 32768" + beyond},
      {Room("x = 0x8000; y = 0;"), "MAP07: TEXTMAP line 3, column 10: vertex 0: x = 0x8000" + beyond},
      {Room("x = 32767.999995; y = 0;"), "MAP07: TEXTMAP line 3, column 10: vertex 0: x = 32767.999995" + beyond},
      {Room("x = 0; y = -327.68e2000;"), "MAP07: TEXTMAP line 3, column 17: vertex 0: y = -327.68e2000" + beyond},
      {Room("x = -32768; y = 32767;", "v2 = 1; sidefront = 0;"), "MAP07: TEXTMAP line 7, column 1: linedef 0 has no v1"},
      {Room("x = 0; y = 0;", "v1 = 0; sidefront = 0;"), "MAP07: TEXTMAP line 7, column 1: linedef 0 has no v2"},
      {Room("x = 0; y = 0;", "v1 = 0; v2 = 1;"), "MAP07: TEXTMAP line 7, column 1: linedef 0 has no sidefront"},
      {Room("x = 0; y = 0;", "v1 = 0; v2 = 4; sidefront = 0;"),
       "MAP07: TEXTMAP line 7, column 19: linedef 0: v2 = 4, but the map has 4 vertices"},
      {Room("x = 0; y = 0;", "v1 = -1; v2 = 1; sidefront = 0;"),
       "MAP07: TEXTMAP line 7, column 11: linedef 0: v1 = -1, but the map has 4 vertices"},
      {Room("x = 0; y = 0;", "v1 = 0.0; v2 = 1; sidefront = 0;"),
       "MAP07: TEXTMAP line 7, column 11: linedef 0: v1 must be an integer"},
      {Room("x = 0; y = 0;", "v1 = 0; v2 = 1; sidefront = 0; sideback = 4;"),
       "MAP07: TEXTMAP line 7, column 42: linedef 0: sideback = 4, but the map has 4 sidedefs"},
      {Room("x = 0; y = 0;", "v1 = 0; v2 = 1; sidefront = -1;"),
       "MAP07: TEXTMAP line 7, column 27: linedef 0: sidefront = -1, but the map has 4 sidedefs"},
      {Room("x = 0; y = 0;", "v1 = 0; v2 = 1; sidefront = 0;", "texturemiddle = \"-\";"),
       "MAP07: TEXTMAP line 11, column 1: sidedef 0 has no sector"},
      {Room("x = 0; y = 0;", "v1 = 0; v2 = 1; sidefront = 0;", "sector = 1;"),
       "MAP07: TEXTMAP line 11, column 11: sidedef 0: sector = 1, but the map has 1 sectors"},
  };
  for (const Case& c : cases) {
    Console console(nullptr, true);
    BuildState state(console);
    try {
      ReadTextmap(state, c.text, "MAP07");
      ADD_FAILURE() << c.message << ": read";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Coordinates are rounded once, from their digits, to 16.16: to nearest, a
// half away from zero. Texts a double would round otherwise are included.
TEST(UdmfReader, DecimalsRoundOnceToSixteenSixteen) {
  struct Case {
    const char* text;
    std::optional<int32_t> fixed;
  };
  const std::vector<Case> cases = {
      {"0", 0}, {"-0.0", 0}, {".5", 32768}, {"+1.", 65536}, {"-1.5", -98304},
      {"0.00000762939453125", 1},         // exactly half of 1/65536: away from zero
      {"-0.00000762939453125", -1},
      {"0.00000762939453124999999999999999", 0},  // a double holds this as the half above
      {"0.0000076293945312500000000000001", 1},
      {"1.000001", 65536}, {"1e-300", 0}, {"3.0517578125E-5", 2}, {"0.000015258789", 1},
      {"32767.99998474121", INT32_MAX}, {"32767.999992370605", INT32_MAX},  // just below the half past the top
      {"32767.99999237060546875", std::nullopt},                         // the half: away from zero, beyond
      {"-32768", INT32_MIN}, {"-32768.0000076293945", INT32_MIN}, {"-32768.00000762939453125", std::nullopt},
      {"327.68e2", std::nullopt}, {"3276.7e1", 32767 * 65536}, {"0.0000000000000000000000000000032767e34", 32767 * 65536},
      {"1e1000000000000000000000", std::nullopt}, {"0e1000000000000000000000", 0},
      {"00000000000000000000000000012.25", 12 * 65536 + 16384},
      // Either side of 14 digits, read by whole numbers up to it and by
      // digit strings past it: below and above the half past the top.
      {"32767.999992370", INT32_MAX}, {"32767.9999923707", std::nullopt},
      {"-32768.000007629", INT32_MIN}, {"-32768.0000076294", std::nullopt},
      {"99999999999999", std::nullopt}, {"0.0000000000001", 0}, {"0.00000762939454", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixedFromDecimal(c.text), c.fixed) << c.text;
    // The same as a vertex's x, however the reader comes by its digits.
    Console console(nullptr, true);
    BuildState state(console);
    try {
      ReadTextmap(state, Room(std::string("x = ") + c.text + "; y = 0;"), "MAP01");
      const int32_t x = state.fixedVertices.empty() ? state.vertices[0].x * kFixedOne : state.fixedVertices[0].x;
      EXPECT_EQ(std::optional<int32_t>(x), c.fixed) << c.text;
    } catch (const FatalError&) {
      EXPECT_EQ(c.fixed, std::nullopt) << c.text;
    }
  }
}

// A fractional vertex gives the map its 16.16 table, every vertex in it,
// and the whole table rounded to the nearest unit (a half away from zero);
// a map whose vertices round to whole 16.16 values has no 16.16 table.
TEST(UdmfReader, AFractionalVertexKeepsTheSixteenSixteenTable) {
  struct Case {
    const char* vertex0;
    std::vector<GlVertex> fixed;  // empty: the map is whole
    Vertex rounded;
  };
  const std::vector<Case> cases = {
      {"x = 0.5; y = -0.5;", {{32768, -32768}, {0, 128 << 16}, {128 << 16, 128 << 16}, {128 << 16, 0}}, {1, -1}},
      {"x = 0; y = 2.0000077e1;", {{0, 1310725}, {0, 128 << 16}, {128 << 16, 128 << 16}, {128 << 16, 0}}, {0, 20}},
      {"x = 32767.99998; y = -32767.75;", {{INT32_MAX, -2147467264}, {0, 128 << 16}, {128 << 16, 128 << 16}, {128 << 16, 0}},
       {32767, -32768}},
      {"x = 1.000001; y = 0;", {}, {1, 0}},
  };
  for (const Case& c : cases) {
    Console console(nullptr, true);
    BuildState state(console);
    ReadTextmap(state, Room(c.vertex0), "MAP07");
    EXPECT_EQ(state.fixedVertices, c.fixed) << c.vertex0;
    EXPECT_EQ(state.Fractional(), !c.fixed.empty()) << c.vertex0;
    ASSERT_EQ(state.vertices.size(), 4u);
    EXPECT_EQ(state.vertices[0], c.rounded) << c.vertex0;
    EXPECT_EQ(state.vertices[2], (Vertex{128, 128})) << c.vertex0;
  }
}

// Past what the map form's 16-bit numbers hold, at the first record too many.
TEST(UdmfReader, RefusesNumbersPastSixteenBits) {
  struct Case {
    const char* block;
    size_t count;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"vertex { x = 0; y = 0; }\n", 65537, "vertex 65536 is past the 65536 vertices a map holds"},
      {"linedef { v1 = 0; v2 = 1; sidefront = 0; }\n", 65537, "linedef 65536 is past the 65536 linedefs a map holds"},
      {"sidedef { sector = 0; }\n", 65536, "sidedef 65535 is past the 65535 sidedefs a map holds"},
  };
  for (const Case& c : cases) {
    std::string text = Room();
    for (size_t k = 4; k < c.count; ++k) text += c.block;
    Console console(nullptr, true);
    BuildState state(console);
    try {
      ReadTextmap(state, text, "MAP01");
      ADD_FAILURE() << c.message << ": read";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.what(), "MAP01: TEXTMAP line " + std::to_string(15 + c.count - 4) + ", column 1: " + c.message);
    }
  }
}

struct Tree {
  std::vector<Vertex> vertices;
  std::vector<Seg> segs;
  std::vector<SubSector> subsectors;
  std::vector<NodeRecord> nodes;
};

Tree TreeOf(BuildState& state) {
  BuildTree(state);
  NumberNodes(state, state.root);
  return {state.vertices, state.segsOut, state.subsectors, state.nodesOut};
}

class UdmfTwin : public ::testing::TestWithParam<MapSource> {};

// The same partitions, the same leaves, the same cuts as the Doom-format
// build: vertex numbers agree because the converter leaves out the unused
// vertices the Doom build drops.
TEST_P(UdmfTwin, BuildsTheDoomTwinsTree) {
  if (GetParam().wad.empty()) TARVEN_SKIP_OR_FAIL("neither the golden maps nor Freedoom are present");
  const std::vector<uint8_t> doomWad = MapSourceBytes(GetParam());
  Console console(nullptr, false);
  const WadInput doomIn = ParsedWad(doomWad, console);
  BuildState doom(console, doomIn);
  LoadMap(doom);
  for (const LineDef& l : doom.linedefs) {
    // UDMF requires a front side; such a map has no UDMF twin.
    if (l.right == kNoSidedef) GTEST_SKIP() << "a linedef without a right side";
  }
  const Tree want = TreeOf(doom);

  const WadInput udmfIn = ParsedWad(convert::ConvertWad(doomWad, {convert::Target::kUdmf, 0}), console);
  const std::vector<MapInfo> maps = FindMaps(udmfIn.directory);
  const MapInfo* map = FirstMap(maps, udmfIn.directory);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->format, MapFormat::kUdmf);
  BuildState udmf(console, udmfIn, BuildOptions{}, map->entries);
  LoadUdmfMap(udmf);
  const Tree got = TreeOf(udmf);
  EXPECT_EQ(got.vertices, want.vertices);
  EXPECT_EQ(got.segs, want.segs);
  ASSERT_EQ(got.subsectors.size(), want.subsectors.size());
  for (size_t i = 0; i < got.subsectors.size(); ++i) {
    ASSERT_EQ(got.subsectors[i].firstSeg, want.subsectors[i].firstSeg) << i;
    ASSERT_EQ(got.subsectors[i].segCount, want.subsectors[i].segCount) << i;
  }
  ASSERT_EQ(got.nodes.size(), want.nodes.size());
  for (size_t i = 0; i < got.nodes.size(); ++i) {
    const NodeRecord& g = got.nodes[i];
    const NodeRecord& w = want.nodes[i];
    ASSERT_TRUE(g.x == w.x && g.y == w.y && g.dx == w.dx && g.dy == w.dy) << "node " << i << " partition";
    ASSERT_TRUE(g.rightChild == w.rightChild && g.leftChild == w.leftChild) << "node " << i << " children";
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, UdmfTwin, ::testing::ValuesIn(GoldenAndFreedoomMaps()),
                         [](const ::testing::TestParamInfo<MapSource>& info) { return info.param.label; });

TEST(UdmfConverter, FractionalVerticesReadAsWritten) {
  const std::vector<uint8_t> doomWad = MakeMapWad(TwoRoomsMap());
  Console console(nullptr, false);
  const WadInput in = ParsedWad(convert::ConvertWad(doomWad, {convert::Target::kUdmf, 3}), console);
  const std::vector<MapInfo> maps = FindMaps(in.directory);
  const MapInfo* map = FirstMap(maps, in.directory);
  ASSERT_NE(map, nullptr);
  BuildState state(console, in, BuildOptions{}, map->entries);
  LoadUdmfMap(state);
  // Every third vertex moved by (+0.5, +0.25), the first among them.
  ASSERT_TRUE(state.Fractional());
  ASSERT_EQ(state.fixedVertices.size(), state.vertices.size());
  auto fraction = [](int32_t v) { return (v % 65536 + 65536) % 65536; };
  for (size_t i = 0; i < state.fixedVertices.size(); ++i) {
    const bool moved = i % 3 == 0;
    EXPECT_EQ(fraction(state.fixedVertices[i].x), moved ? 32768 : 0) << i;
    EXPECT_EQ(fraction(state.fixedVertices[i].y), moved ? 16384 : 0) << i;
  }
}

// Doom's thing flags say where a thing is absent (0x10 single play, 0x20
// deathmatch, 0x40 cooperative play); UDMF's keys say where it is present.
TEST(UdmfConverter, ThingsKeepTheGameModesTheyAppearIn) {
  struct Case {
    uint16_t flags;
    std::string keys;
  };
  for (const Case& c : std::vector<Case>{{0x07, "single coop dm"}, {0x17, "coop dm"}, {0x27, "single coop"},
                                         {0x47, "single dm"}}) {
    std::vector<uint8_t> thing(10, 0);
    thing[8] = static_cast<uint8_t>(c.flags);
    const std::string text = convert::DoomMapToTextmap(convert::DoomMap{thing, {}, {}, {}, {}});
    std::string keys;
    for (const std::string_view key : {"\nsingle = true;", "\ncoop = true;", "\ndm = true;"}) {
      if (text.find(key) == std::string::npos) continue;
      if (!keys.empty()) keys.push_back(' ');
      keys.append(key.substr(1, key.find(' ') - 1));
    }
    EXPECT_EQ(keys, c.keys) << c.flags;
  }
}


std::vector<std::string> Names(std::span<const OutputLump> lumps) {
  std::vector<std::string> names;
  for (const OutputLump& l : lumps) names.push_back(std::string(l.name.data(), strnlen(l.name.data(), 8)));
  return names;
}

TEST(UdmfOutput, TextmapThenNodesThenTheMapsOtherLumpsButStaleOnes) {
  const std::string text = Room();
  const std::vector<Lump> lumps = {
      {"PLAYPAL", Bytes({1})},
      {"MAP05", Bytes({'m'})},
      {"TEXTMAP", std::vector<uint8_t>(text.begin(), text.end())},
      {"ZNODES", Bytes({9, 9})},
      {"BEHAVIOR", Bytes({'A', 'C', 'S', 0})},
      {"BLOCKMAP", Bytes({8})},
      {"DIALOGUE", Bytes({7})},
      {"REJECT", Bytes({6})},
      {"SCRIPTS", Bytes({5})},
      {"ENDMAP", {}},
      {"ENDOOM", Bytes({4})},
  };
  Console console(nullptr, false);
  const WadInput in = ParsedWad(MakeWad(lumps), console);
  const std::vector<MapInfo> maps = FindMaps(in.directory);
  ASSERT_EQ(maps.size(), 1u);
  BuildState state(console, in, BuildOptions{}, maps[0].entries);
  const std::vector<OutputLump> out = UdmfMapLumps(state, Bytes({1, 2, 3}));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"MAP05", "TEXTMAP", "ZNODES", "BEHAVIOR", "DIALOGUE", "SCRIPTS", "ENDMAP"}));
  EXPECT_TRUE(std::ranges::equal(out[1].data(), lumps[2].data));
  EXPECT_EQ(out[2].bytes, Bytes({1, 2, 3}));
  EXPECT_TRUE(std::ranges::equal(out[4].data(), lumps[6].data));
  // A marker that holds bytes keeps them in the written file, where its old
  // entry would point into another lump.
  EXPECT_TRUE(std::ranges::equal(out[0].data(), lumps[1].data));
  BuildState built(console, in, BuildOptions{}, maps[0].entries);
  EXPECT_EQ(LumpOf(BuildMap(built), "MAP05"), Bytes({'m'}));

  // In a whole WAD the map's lumps take its old ones' place.
  const WholeWad whole = AssembleWholeWad(in, std::vector<RebuiltMap>{{maps[0], out}});
  EXPECT_EQ(Names(whole.lumps), (std::vector<std::string>{"PLAYPAL", "MAP05", "TEXTMAP", "ZNODES", "BEHAVIOR",
                                                          "DIALOGUE", "SCRIPTS", "ENDMAP", "ENDOOM"}));

  // A map that runs to the end of the directory without ENDMAP gets one.
  const std::vector<Lump> open = {{"MAP01", {}}, {"TEXTMAP", std::vector<uint8_t>(text.begin(), text.end())}};
  const WadInput openIn = ParsedWad(MakeWad(open), console);
  BuildState openState(console, openIn, BuildOptions{}, FindMaps(openIn.directory)[0].entries);
  EXPECT_EQ(Names(UdmfMapLumps(openState, {})), (std::vector<std::string>{"MAP01", "TEXTMAP", "ZNODES", "ENDMAP"}));
}

// A UDMF map's REJECT: none by default (engines make their own), the one
// built or kept when asked for, all zero when the kept one cannot serve.
TEST(UdmfOutput, RejectOnlyWhenAskedFor) {
  struct Case {
    RejectMode mode;
    std::vector<uint8_t> input;  // the map's own REJECT; empty: none
    std::vector<std::string> names;
    std::vector<uint8_t> reject;
  };
  const std::vector<std::string> without = {"MAP01", "TEXTMAP", "ZNODES", "ENDMAP"};
  const std::vector<std::string> with = {"MAP01", "TEXTMAP", "ZNODES", "REJECT", "ENDMAP"};
  const std::vector<Case> cases = {
      {RejectMode::kZero, {}, without, {}},
      {RejectMode::kZero, Bytes({0xFE}), without, {}},
      {RejectMode::kBuild, {}, with, Bytes({0})},
      {RejectMode::kKeep, Bytes({0xFE}), with, Bytes({0xFE})},
      {RejectMode::kKeep, Bytes({1, 2}), with, Bytes({0})},
      {RejectMode::kKeep, {}, with, Bytes({0})},
  };
  const std::string text = Room();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << ", input REJECT of "
                                      << c.input.size() << " bytes");
    std::vector<Lump> lumps = {{"MAP01", {}}, {"TEXTMAP", std::vector<uint8_t>(text.begin(), text.end())}};
    if (!c.input.empty()) lumps.push_back({"REJECT", c.input});
    lumps.push_back({"ENDMAP", {}});
    Console console(nullptr, false);
    const WadInput in = ParsedWad(MakeWad(lumps), console);
    BuildOptions options;
    options.reject = c.mode;
    BuildState state(console, in, options, FindMaps(in.directory)[0].entries);
    const std::vector<uint8_t> out = BuildMap(state);
    std::vector<std::string> names;
    for (const DirEntry& e : Directory(out)) names.push_back(testing::EntryName(e));
    EXPECT_EQ(names, c.names);
    if (!c.reject.empty()) {
      EXPECT_EQ(LumpOf(out, "REJECT"), c.reject);
    }
  }
}

}  // namespace
}  // namespace tarven::testing
