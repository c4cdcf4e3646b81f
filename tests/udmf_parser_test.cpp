// The UDMF text parser: values of every kind, comments, case, skipped
// blocks, and a mistake's line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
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
  // EXPECT only records a failure and runs on, and ASSERT cannot be used in a function that
  // returns a value, so the empty list has to be caught before blocks[0] is read.
  if (doc.blocks.empty()) return {};
  const Field* f = doc.blocks[0].Find(key);
  EXPECT_NE(f, nullptr) << text;
  // The value is returned as a copy because f points into doc, which dies on return. A missing key
  // gives a default Value, so the caller's own checks still run.
  return f != nullptr ? f->value : Value{};
}

TEST(UdmfParser, ReadsEveryKindOfValue) {
  // A row fills in what the parsed Value must hold: integer stays 0 for everything but integers,
  // text stays empty for numbers, and real counts only where the value is a number.
  struct Case {
    const char* written;
    Kind kind;
    int64_t integer;
    double real;
    const char* text;
  };
  // A leading zero makes an integer octal: 017 is 1*8 + 7 = 15, and 000123 is 1*64 + 2*8 + 3 = 83.
  // Both ends of the int64 range must be accepted. In a string a backslash is dropped and the next
  // character kept as it is, so \n gives the letter n and no line end.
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
    // Compared for every kind, so a float such as 64.0 must leave integer at 0 and not at 64.
    EXPECT_EQ(v.integer, c.integer) << c.written;
    if (v.IsNumber()) {
      // The comparison is exact, with no tolerance: the parser has to give the very double the
      // compiler gives for the same literal, also where more digits are written than a double can
      // hold.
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
  // The kind is checked too, as a false boolean would not by itself show that the word was read as
  // a boolean.
  EXPECT_EQ(no.kind, Kind::kBoolean);
  EXPECT_FALSE(no.boolean);
}

TEST(UdmfParser, KeepsTheFiveKindsInOrderSkipsOthersAndComments) {
  // Kinds and keys are written in mixed case here and expected in lower case below. The block of
  // another kind holds a '}' inside a string, which must not end the skipping early.
  const Document doc = Parse(
      "// a map\n"
      "NameSpace = \"doom\"; /* block\n comment */ version = 2;\n"
      "Vertex { X = 1; y = 2; }\n"
      "zdoom_extra { anything = \"}\"; }\n"
      "vertex{x=3;y=4;}//end\n"
      "linedef { v1 = 0; v2 = 1; sidefront = 0; }\n"
      "sidedef { sector = 0; } sector { } THING { x = 0; x = 9; }");
  // namespace and version: the comment between them takes nothing away, and fields inside blocks
  // do not count as globals.
  ASSERT_EQ(doc.globals.size(), 2u);
  EXPECT_EQ(doc.globals[0].key, "namespace");
  EXPECT_EQ(doc.globals[0].value.text, "doom");
  std::vector<std::string> kinds;
  for (const Block& b : doc.blocks) kinds.push_back(b.kind);
  // One list holds the blocks of all five kinds in the order of the text, with zdoom_extra left
  // out.
  EXPECT_EQ(kinds, (std::vector<std::string>{"vertex", "vertex", "linedef", "sidedef", "sector", "thing"}));
  ASSERT_NE(doc.blocks[0].Find("x"), nullptr);
  EXPECT_EQ(doc.blocks[0].Find("x")->value.integer, 1);
  EXPECT_EQ(doc.blocks[0].line, 4u);  // the block comment ran over a line end
  // Columns count from 1: in "Vertex { X = 1; y = 2; }" the X is at 10, the first ';' at 15 and
  // the y at 17.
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
  // A token in the wrong place is reported where that token starts: in "vertex { x = 1 }" the '}'
  // is at column 16. A malformed token is reported at its own first character, so 12ab gives 14
  // and not 16. The end of the text lies one past the last character: 18 characters give column
  // 19.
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
      // Reached only when Parse throws nothing, which is a failure for every row.
      ADD_FAILURE() << c.text << ": parsed";
    } catch (const SyntaxError& e) {
      // Making one side a std::string compares the characters; two char pointers would be compared
      // as addresses.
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
    // The array has no terminating zero. Reading from c.text itself would hide an overrun, since a
    // std::string keeps a zero byte after its last character.
    const auto exact = std::make_unique<char[]>(c.text.size());
    std::copy(c.text.begin(), c.text.end(), exact.get());
    const std::string_view text(exact.get(), c.text.size());
    try {
      const Document doc = Parse(text);
      // No exception came, so the row must be one that expects none.
      EXPECT_EQ(c.message, nullptr) << c.text << ": parsed";
    } catch (const SyntaxError& e) {
      // A std::string must not be made from a null pointer, so nullptr becomes "". A row that
      // should parse but throws then fails, as the message is not empty.
      EXPECT_EQ(e.what(), std::string(c.message != nullptr ? c.message : "")) << c.text;
    }
  }
}


// What a walk hands its visitor, as offsets into the text, and the value
// the reader would take of every integer; or the mistake it stops at.
struct WalkRecord {
  std::vector<std::string> events;
  std::string error;
  // Two walks are equal only if their events match in content and order and they stopped with the
  // same error, or both with none.
  bool operator==(const WalkRecord&) const = default;
};

// Turns each callback into a line of text, so that two walks can be compared as lists of strings.
// It must be given the same view that is walked, because a token's place is worked out as a
// pointer difference from the start of that view.
class Recorder : public Visitor {
 public:
  explicit Recorder(std::string_view text) : text_(text) {}
  void Global(const RawField& f) override { Field("global", f); }
  void Block(const RawBlock& b) override {
    record.events.push_back("block " + Place(b.name));
    for (const RawField& f : b.fields) Field("field", f);
  }
  WalkRecord record;

 private:
  std::string Place(const Token& t) const {
    // Written as kind@offset+length. Offsets rather than addresses keep a record meaningful apart
    // from its buffer.
    return std::to_string(static_cast<int>(t.kind)) + "@" + std::to_string(t.start() - text_.data()) + "+" +
           std::to_string(t.text.size());
  }
  void Field(const char* what, const RawField& f) {
    std::string e = std::string(what) + " " + Place(f.key) + " " + Place(f.value);
    // The visitor gets raw tokens, and an integer may prove out of range only when converted. That
    // error is caught here and becomes part of the event after a '!', so it does not end the walk
    // or pass for the walk's own mistake.
    if (f.value.kind == TokenKind::kInteger) {
      try {
        e += " = " + std::to_string(IntegerValue(f, text_));
      } catch (const SyntaxError& error) {
        e += std::string(" ! ") + error.what();
      }
    }
    record.events.push_back(e);
  }
  std::string_view text_;
};

template <typename WalkFunction>
WalkRecord Record(std::string_view text, WalkFunction walk) {
  // Declared outside the try so that the events seen before a mistake are kept and compared too.
  Recorder recorder(text);
  try {
    walk(text, recorder);
  } catch (const SyntaxError& e) {
    recorder.record.error = std::string(e.what()) + " at " + std::to_string(e.line()) + ":" + std::to_string(e.column());
  }
  return recorder.record;
}

// The walk reads common fields at once; token by token, every text gives
// the same tokens, the same integers and the same first mistake. Texts are
// put together from pieces near and inside what is read at once, and every
// prefix of each is walked too (in a buffer of exactly its size), so that
// a text ends at every place a scan can reach.
TEST(UdmfParser, ReadingFieldsAtOnceAgreesWithReadingTokenByToken) {
  // The long key has 35 characters, well past sixteen, and "true" is a key that reads as a boolean
  // when it stands as a value.
  const std::vector<std::string> keys = {"x", "Y", "v1", "sidefront", "textureMiddle", "a_b", "_k", "k9z",
                                         "averyveryverylongkeyname_0123456789", "true"};
  // The integers lie round the limits of 18 and 19 digits and of int64. Others put a foreign byte
  // straight after a digit; ':' and '<' are the ASCII neighbours of the digits and ';'.
  const std::vector<std::string> values = {
      "0", "7", "-0", "12345", "-32768", "017", "00", "0x1F", "+5", "-", ".", "-.5", ".5", "5.", "1.5",
      "-191.5000", "1e5", "1.5e-3", "12ab", "1.2.3", "999999999999999999", "1000000000000000000",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "12345678901234567890123",
      "0.000000000000000001", "\"STARTAN3\"", "\"\"", "\"a\\\"b\"", "\"open", "true", "False", "word", "x_1",
      "@", "\xc3\xa9", ";", "}", "1;2", "12=4", "0:99", "5678<", "-1234.5678", "9876.54321"};
  const std::vector<std::string> equals = {" = ", "=", " =", "= ", "\t=\t", "  =  ", " = /*c*/", " == "};
  const std::vector<std::string> gaps = {"\n", " ", "", "\r\n", "\n\n\t", "// note\n", "/* a\nb */", "/*", "/", "\n/"};
  // A fixed seed repeats the same texts on every run of a build, so a failure can be reproduced.
  std::mt19937 random(22);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 400; ++round) {
    std::string text = "namespace = \"doom\";\n";
    const int blocks = 1 + static_cast<int>(random() % 3);
    for (int b = 0; b < blocks; ++b) {
      text += pick({"vertex", "Linedef", "sidedef", "thing", "zdoom_extra"}) + pick({"\n{", " {", "{"});
      const int fields = static_cast<int>(random() % 5);
      for (int f = 0; f < fields; ++f) {
        // Mostly the common shape, now and then any piece anywhere.
        const bool plain = random() % 4 != 0;
        // Three fields in four have the plain " = ", and half of those also take a common value;
        // the rest draw from every value. Seven in eight end in a plain ';', so most texts get
        // past their first field before something odd comes.
        text += pick(gaps) + pick(keys) + (plain ? " = " : pick(equals)) +
                (plain && random() % 2 ? pick({"0", "12345", "-191.5000", "\"STARTAN3\"", "true"}) : pick(values)) +
                (random() % 8 ? ";" : pick({"", " ;", "}", ";;"}));
      }
      text += pick(gaps) + "}";
    }
    for (size_t size = 0; size <= text.size(); ++size) {
      const auto exact = std::make_unique<char[]>(size + 1);
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size), exact.get());
      const std::string_view prefix(exact.get(), size);
      const WalkRecord atOnce = Record(prefix, [](std::string_view t, Visitor& v) { Walk(t, v); });
      const WalkRecord byToken = Record(prefix, [](std::string_view t, Visitor& v) { WalkTokenByToken(t, v); });
      // Sizes rise from 0 and ASSERT stops the test, so the text shown is the shortest prefix on
      // which the two walks differ.
      ASSERT_EQ(atOnce, byToken) << "text: " << prefix;
    }
  }
}

// Names run to the first byte that is no letter, digit or '_', and plain
// strings to the first quote or backslash, wherever it lies: within the
// first sixteen bytes, past them, or near the text's end.
TEST(UdmfLexer, NamesAndStringsEndAtTheirFirstForeignByte) {
  // Spelled out as ASCII ranges so that the expectation depends neither on the locale nor on the
  // lexer under test.
  auto isNamePart = [](int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // Lengths on both sides of 16 and 32 put the deciding byte just before, on and just after a
  // sixteen-byte border.
  for (size_t length : {1u, 2u, 7u, 15u, 16u, 17u, 31u, 40u}) {
    for (size_t tail : {0u, 1u, 20u}) {
      for (int c = 0; c < 256; ++c) {
        std::string text(length, 'Z');
        text[0] = 'n';
        text.push_back(static_cast<char>(c));
        text.append(tail, 'q');
        Lexer names(text);
        Token got;
        names.Next(got);
        // With length 7 and tail 20, a '_' joins both parts into a name of 7 + 1 + 20 = 28, while
        // a space ends it at 7.
        const size_t wanted = isNamePart(c) ? length + 1 + tail : length;
        EXPECT_EQ(got.text.size(), wanted) << "name of " << length << " then byte " << c << ", " << tail << " more";

        // A quote would end the string early and a backslash would start an escape, so neither can
        // be a plain byte within it.
        if (c == '"' || c == '\\') continue;
        // The opening quote takes index 0, leaving length bytes of content with c as the last. The
        // token's text is expected without its quotes, hence length below. The spaces after the
        // closing quote vary how near the text's end it lies.
        std::string string(length + 1, 'a');
        string[0] = '"';
        string.back() = static_cast<char>(c);
        string.push_back('"');
        string.append(tail, ' ');
        Lexer strings(string);
        strings.Next(got);
        EXPECT_EQ(got.kind, TokenKind::kString);
        EXPECT_EQ(got.text.size(), length) << "string of " << length << " with byte " << c;
      }
    }
  }
}

}  // namespace
}  // namespace tarven::udmf
