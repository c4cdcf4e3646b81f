// The UDMF text parser: values of every kind, comments, case, skipped
// blocks, and a mistake's line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "udmf/parser.h"

namespace tarven::udmf {
namespace {

using Kind = Value::Kind;

// The value of `key` in the only block of `text`.
Value BlockValue(const std::string& text, const std::string& key) {
  const Document doc = Parse(text);
  EXPECT_EQ(doc.blocks.size(), 1u) << text;
  if (doc.blocks.empty()) return {};
  const Field* f = doc.blocks[0].Find(key);
  EXPECT_NE(f, nullptr) << text;
  return f != nullptr ? f->value : Value{};
}

TEST(UdmfParser, ReadsEveryKindOfValue) {
  struct Case {
    const char* written;
    Kind kind;
    int64_t integer;
    double real;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"42", Kind::kInteger, 42, 42, ""},
      {"-17", Kind::kInteger, -17, -17, ""},
      {"+5", Kind::kInteger, 5, 5, ""},
      {"0", Kind::kInteger, 0, 0, ""},
      {"0x1F", Kind::kInteger, 31, 31, ""},
      {"-0X10", Kind::kInteger, -16, -16, ""},
      {"017", Kind::kInteger, 15, 15, ""},
      {"9223372036854775807", Kind::kInteger, INT64_MAX, 9223372036854775807.0, ""},
      {"-9223372036854775808", Kind::kInteger, INT64_MIN, -9223372036854775808.0, ""},
      {"64.0", Kind::kFloat, 0, 64, ""},
      {"-0.25", Kind::kFloat, 0, -0.25, ""},
      {".5", Kind::kFloat, 0, 0.5, ""},
      {"3.", Kind::kFloat, 0, 3, ""},
      {"1.5e3", Kind::kFloat, 0, 1500, ""},
      {"2E-1", Kind::kFloat, 0, 0.2, ""},
      {"0.3", Kind::kFloat, 0, 0.3, ""},
      {"-1234.5678", Kind::kFloat, 0, -1234.5678, ""},
      {"0.1000000000000000055511151231257827", Kind::kFloat, 0, 0.1, ""},
      {"123456789012345678.5", Kind::kFloat, 0, 123456789012345678.5, ""},
      {"-0.0", Kind::kFloat, 0, -0.0, ""},
      {"9007199254740993.0", Kind::kFloat, 0, 9007199254740992.0, ""},  // 2^53 + 1: a tie, to even
      {"000123", Kind::kInteger, 83, 83, ""},
      {"-999999999999999999", Kind::kInteger, -999999999999999999, -999999999999999999.0, ""},
      {"1000000000000000000", Kind::kInteger, 1000000000000000000, 1000000000000000000.0, ""},
      {"\"STARTAN3\"", Kind::kString, 0, 0, "STARTAN3"},
      {R"("say \"hi\"\\ \n\q")", Kind::kString, 0, 0, "say \"hi\"\\ \nq"},
      {"\"\"", Kind::kString, 0, 0, ""},
      {"someword", Kind::kKeyword, 0, 0, "someword"},
  };
  for (const Case& c : cases) {
    const Value v = BlockValue(std::string("thing { k = ") + c.written + "; }", "k");
    EXPECT_EQ(v.kind, c.kind) << c.written;
    EXPECT_EQ(v.integer, c.integer) << c.written;
    if (v.IsNumber()) {
      EXPECT_EQ(v.real, c.real) << c.written;
    }
    EXPECT_EQ(v.text, c.text) << c.written;
  }
  for (const char* t : {"true", "TRUE", "True"}) EXPECT_TRUE(BlockValue(std::string("thing { k = ") + t + "; }", "k").boolean) << t;
  // However the '=' is spaced.
  for (const char* t : {"thing { k =7; }", "thing { k= 7; }", "thing { k=7; }", "thing { k\t=\t7 ; }", "thing { k  =  7; }"}) {
    EXPECT_EQ(BlockValue(t, "k").integer, 7) << t;
  }
  const Value no = BlockValue("thing { k = false; }", "k");
  EXPECT_EQ(no.kind, Kind::kBoolean);
  EXPECT_FALSE(no.boolean);
}

TEST(UdmfParser, KeepsTheFiveKindsInOrderSkipsOthersAndComments) {
  const Document doc = Parse(
      "// a map\n"
      "NameSpace = \"doom\"; /* block\n comment */ version = 2;\n"
      "Vertex { X = 1; y = 2; }\n"
      "zdoom_extra { anything = \"}\"; }\n"
      "vertex{x=3;y=4;}//end\n"
      "linedef { v1 = 0; v2 = 1; sidefront = 0; }\n"
      "sidedef { sector = 0; } sector { } THING { x = 0; x = 9; }");
  ASSERT_EQ(doc.globals.size(), 2u);
  EXPECT_EQ(doc.globals[0].key, "namespace");
  EXPECT_EQ(doc.globals[0].value.text, "doom");
  std::vector<std::string> kinds;
  for (const Block& b : doc.blocks) kinds.push_back(b.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"vertex", "vertex", "linedef", "sidedef", "sector", "thing"}));
  ASSERT_NE(doc.blocks[0].Find("x"), nullptr);
  EXPECT_EQ(doc.blocks[0].Find("x")->value.integer, 1);
  EXPECT_EQ(doc.blocks[0].line, 4u);  // the block comment ran over a line end
  EXPECT_EQ(doc.blocks[0].Find("y")->column, 17u);
  EXPECT_EQ(doc.blocks[1].line, 6u);
  EXPECT_EQ(doc.blocks[5].Find("x")->value.integer, 9);  // the last of a key given twice
  EXPECT_TRUE(Parse("").blocks.empty());
  EXPECT_TRUE(Parse("  // only a comment").globals.empty());
}

TEST(UdmfParser, AMistakeIsReportedWhereItIs) {
  struct Case {
    const char* text;
    uint32_t line, column;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"vertex { x = 1 }", 1, 16, "expected ';', found '}'"},
      {"vertex { x 1; }", 1, 12, "expected '=', found a number"},
      {"vertex {\n  x = ;\n}", 2, 7, "expected a value, found ';'"},
      {"vertex { x = 1;", 1, 16, "expected a name or '}', found the end of the text"},
      {"namespace = \"doom\"", 1, 19, "expected ';', found the end of the text"},
      {"vertex\n{\n  x = \"open;\n}", 3, 7, "unterminated string"},
      {"/* never closed", 1, 1, "unterminated /* comment"},
      {"vertex { x = 1; }\n  @", 2, 3, "unexpected character '@'"},
      {"vertex { x = 12ab; }", 1, 14, "malformed number"},
      {"vertex { x = 0x; }", 1, 14, "hexadecimal number without digits"},
      {"vertex { x = 019; }", 1, 14, "malformed octal number"},
      {"vertex { x = 9223372036854775808; }", 1, 14, "integer out of range"},
      {"vertex { x = 1e999; }", 1, 14, "float out of range"},
      {"vertex { x = -; }", 1, 14, "number without digits"},
      {"vertex { x = 1e; }", 1, 14, "exponent without digits"},
      {"= 3;", 1, 1, "expected a name, found '='"},
      {"vertex;", 1, 7, "expected '=' or '{', found ';'"},
      {"vertex { 5 = 1; }", 1, 10, "expected a name or '}', found a number"},
      {"vertex { x = 1; }\n\xff", 2, 1, "unexpected byte 0xFF"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << c.text << ": parsed";
    } catch (const SyntaxError& e) {
      EXPECT_EQ(e.what(), std::string(c.message)) << c.text;
      EXPECT_EQ(e.line(), c.line) << c.text;
      EXPECT_EQ(e.column(), c.column) << c.text;
    }
  }
}

// A text that ends inside a token, in a buffer of exactly its size (the
// sanitizers see a read past it): the token is read to the end and no
// further.
TEST(UdmfParser, ReadsNoByteBeyondTheText) {
  struct Case {
    std::string text;
    const char* message;  // nullptr: parses
  };
  const std::vector<Case> cases = {
      {"vertex { x = 1; } thing", "expected '=' or '{', found the end of the text"},
      {"vertex { x = 12", "expected ';', found the end of the text"},
      {"vertex { x = 1.5", "expected ';', found the end of the text"},
      {"vertex { x = 1.", "expected ';', found the end of the text"},
      {"vertex { x = -", "number without digits"},
      {"vertex { x = \"ab", "unterminated string"},
      {"vertex { x = \"ab\\", "unterminated string"},
      {"vertex { x = 1; }   ", nullptr},
      {"vertex { x = 1; } // note", nullptr},
      {"x", "expected '=' or '{', found the end of the text"},
      {"vertex { x = 1; }", nullptr},
  };
  for (const Case& c : cases) {
    const auto exact = std::make_unique<char[]>(c.text.size());
    std::copy(c.text.begin(), c.text.end(), exact.get());
    const std::string_view text(exact.get(), c.text.size());
    try {
      const Document doc = Parse(text);
      EXPECT_EQ(c.message, nullptr) << c.text << ": parsed";
    } catch (const SyntaxError& e) {
      EXPECT_EQ(e.what(), std::string(c.message != nullptr ? c.message : "")) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarven::udmf
