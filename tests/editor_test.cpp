// Builds run by a map editor: the presets for Ultimate Doom Builder and the
// SLADE entry, each run as the editor runs it (in its temporary folder, in
// a session without a terminal, standard input closed), and every failure
// as the one line the editor shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/editor_config.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

fs::path Source(const std::string& relative) { return fs::path(TARVEN_SOURCE_DIR) / relative; }

// What the editor reads back from the output.
enum class Readback {
  kDoom,  // the ten map lumps, nodes in NODES, SEGS and SSECTORS
  kGl,    // the ten map lumps, GL nodes in SSECTORS
  kUdmf,  // TEXTMAP, ZNODES, ENDMAP
};

// What a preset needs from the program beyond this branch's options, and
// what it is read back as.
struct PresetCase {
  Readback readback;
  std::string option;  // an option --help must list, or empty
};

const std::map<std::string, PresetCase>& UdbCases() {
  static const std::map<std::string, PresetCase> cases = {
      {"tarven_classic", {Readback::kDoom, ""}},
      {"tarven_by_direction", {Readback::kDoom, "--by-direction"}},
      {"tarven_extended", {Readback::kDoom, "--extended"}},
      {"tarven_gl", {Readback::kGl, "--gl"}},
      {"tarven_udmf", {Readback::kUdmf, ""}},
      {"tarven_reject_build", {Readback::kDoom, "--reject"}},
      {"tarven_reject_keep", {Readback::kDoom, "--reject"}},
  };
  return cases;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// How the editor leaves the program's standard input.
enum class Stdin { kDevNull, kClosed, kTerminal };

// Runs the program with `arguments` (split by the shell) in `dir`, its
// standard output and error being what the editor shows. With /dev/null or
// a closed standard input it runs in a session of its own, so that it has
// no controlling terminal; a terminal on standard input (and output) is a
// pseudo-terminal whose line ends are given back as "\n".
RunResult RunAsEditor(const fs::path& dir, const std::string& arguments, Stdin in) {
  const std::string program = ShellQuoted(TarvenBinary()) + " " + arguments;
  const std::string cd = "cd " + ShellQuoted(dir.string()) + " && ";
  if (in != Stdin::kTerminal) {
    return RunShell(cd + "setsid -w " + program + (in == Stdin::kDevNull ? " </dev/null" : " <&-") + " 2>&1");
  }
  // The terminal's input stays open and silent: a program that waited for
  // it would be stopped by the timeout (status 124).
  RunResult r = RunShell("bash -c " + ShellQuoted(cd + "timeout 20 script -qec " + ShellQuoted(program) +
                                                  " /dev/null < <(sleep 30 2>/dev/null) 2>&1"));
  r.output = Replaced(r.output, "\r\n", "\n");
  return r;
}

bool HelpLists(const std::string& option) {
  ScratchDir dir;
  return RunTarvenIn(dir.path(), {"--help"}).output.find(option) != std::string::npos;
}

// A UDMF map is built by a program that reads it: one that refuses it names
// the format it reads instead.
bool ReadsUdmf() {
  ScratchDir dir;
  WriteFileBytes(dir / "in.wad", UdmfMapWad(SquareRoomTextmap()));
  return RunTarvenIn(dir.path(), {"-q", "in.wad", "out.wad"}).output.find("reads Doom-format maps") ==
         std::string::npos;
}

// Skips (fails under CI) a case whose option or map format comes with
// another part of the program.
#define TARVEN_REQUIRE_SUPPORT(c)                                                                         \
  do {                                                                                                    \
    if (!(c).option.empty() && !HelpLists((c).option)) {                                                 \
      TARVEN_SKIP_OR_FAIL("this build of tarven has no " << (c).option << " option");                   \
    }                                                                                                     \
    if ((c).readback == Readback::kUdmf && !ReadsUdmf()) TARVEN_SKIP_OR_FAIL("this build reads no UDMF"); \
  } while (0)

std::vector<uint8_t> SampleMap() { return ReadFileBytes(Source("samples/sample.wad")); }

// A map that cannot be built: it has no linedefs.
std::vector<uint8_t> BrokenDoomMap() {
  std::vector<Lump> lumps = StandardLumps(TwoRoomsMap());
  for (Lump& l : lumps) {
    if (l.name == "LINEDEFS") l.data.clear();
  }
  return MakeWad(lumps);
}

std::vector<uint8_t> InputFor(Readback readback) {
  return readback == Readback::kUdmf ? UdmfMapWad(SquareRoomTextmap()) : SampleMap();
}

std::vector<uint8_t> BrokenInputFor(Readback readback) {
  return readback == Readback::kUdmf ? UdmfMapWad("namespace = \"doom\";\nvertex { x = ; }\n") : BrokenDoomMap();
}

// Problems with `wad` as the editor reads it back: the lumps of its format,
// and every byte of the file in the header, a lump or the directory (a
// console byte written into the file would be outside all of them).
std::vector<std::string> ReadbackProblems(const std::vector<uint8_t>& wad, Readback readback) {
  std::vector<std::string> problems;
  if (wad.size() < 12 || (std::string(wad.begin(), wad.begin() + 4) != "PWAD" &&
                          std::string(wad.begin(), wad.begin() + 4) != "IWAD")) {
    return {"not a WAD"};
  }
  const std::vector<DirEntry> dir = Directory(wad);
  std::vector<std::pair<uint32_t, uint32_t>> spans = {{0, 12}};
  uint32_t dirOffset = static_cast<uint32_t>(wad[8] | wad[9] << 8 | wad[10] << 16 | wad[11] << 24);
  spans.push_back({dirOffset, dirOffset + 16 * static_cast<uint32_t>(dir.size())});
  std::map<std::string, std::vector<uint8_t>> lumps;
  std::vector<std::string> names;
  for (const DirEntry& e : dir) {
    const uint32_t at = static_cast<uint32_t>(e.lumpOffset), size = static_cast<uint32_t>(e.lumpSize);
    if (size > 0) spans.push_back({at, at + size});
    names.push_back(EntryName(e));
    lumps[EntryName(e)] = std::vector<uint8_t>(wad.begin() + at, wad.begin() + at + size);
  }
  std::sort(spans.begin(), spans.end());
  uint32_t covered = 0;
  for (const auto& [from, to] : spans) {
    if (from > covered) problems.push_back("bytes " + std::to_string(covered) + " to " + std::to_string(from) +
                                           " belong to no lump");
    covered = std::max(covered, to);
  }
  if (covered != wad.size()) problems.push_back("the file runs past its last lump");

  const std::vector<std::string> expected =
      readback == Readback::kUdmf
          ? std::vector<std::string>{"TEXTMAP", "ZNODES", "ENDMAP"}
          : std::vector<std::string>{"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                     "SSECTORS", "NODES", "SECTORS", "REJECT", "BLOCKMAP"};
  // The marker, then the map's lumps in the order the editor looks for them.
  if (names.size() != expected.size() + 1 || std::vector<std::string>(names.begin() + 1, names.end()) != expected) {
    std::string got;
    for (const std::string& n : names) got += n + " ";
    problems.push_back("lumps: " + got);
    return problems;
  }
  const auto signature = [&](const std::string& lump) {
    const std::vector<uint8_t>& d = lumps[lump];
    return d.size() < 4 ? std::string() : std::string(d.begin(), d.begin() + 4);
  };
  const std::set<std::string> glSignatures = {"XGLN", "ZGLN", "XGL2", "ZGL2", "XGL3", "ZGL3"};
  if (readback == Readback::kGl && glSignatures.count(signature("SSECTORS")) == 0) {
    problems.push_back("SSECTORS holds no GL nodes: '" + signature("SSECTORS") + "'");
  }
  if (readback == Readback::kUdmf && glSignatures.count(signature("ZNODES")) == 0) {
    problems.push_back("ZNODES holds no GL nodes: '" + signature("ZNODES") + "'");
  }
  if (readback == Readback::kDoom) {
    for (const std::string& p : CheckBuiltWad(wad)) problems.push_back(p);
  }
  return problems;
}

// The editor's run of one command line and what it checks afterwards.
struct EditorRun {
  std::string arguments;  // placeholders substituted
  fs::path input;         // the map the editor wrote
  fs::path output;        // where it reads the result back
};

// Runs `run` on a good and on a broken map, under both kinds of closed
// standard input, and checks what the editor would see. `reference` gives
// the arguments of the same build run from a shell in a folder of its own.
void CheckEditorRuns(const EditorRun& run, const fs::path& dir, Readback readback,
                     const std::vector<std::string>& reference) {
  for (const Stdin in : {Stdin::kDevNull, Stdin::kClosed, Stdin::kTerminal}) {
    SCOPED_TRACE(in == Stdin::kDevNull ? "stdin /dev/null" : in == Stdin::kClosed ? "stdin closed" : "a terminal");
    if (in == Stdin::kTerminal && RunShell("command -v script").status != 0) {
      // util-linux's script makes the terminal; every Debian system has it.
      if (UnderCi()) ADD_FAILURE() << "script is not installed";
      continue;
    }
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    WriteFileBytes(run.input, InputFor(readback));
    const RunResult built = RunAsEditor(dir, run.arguments, in);
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(built.output, "") << "a quiet build prints nothing";
    EXPECT_EQ(built.output.find('\b'), std::string::npos);
    ASSERT_TRUE(fs::exists(run.output)) << built.output;
    const std::vector<uint8_t> wad = ReadFileBytes(run.output);
    for (const std::string& p : ReadbackProblems(wad, readback)) ADD_FAILURE() << p;

    ScratchDir plain;
    WriteFileBytes(plain / "in.wad", InputFor(readback));
    std::vector<std::string> args = reference;
    args.insert(args.end(), {"in.wad", "out.wad"});
    const RunResult shell = RunTarvenIn(plain.path(), args);
    ASSERT_EQ(shell.status, 0) << shell.output;
    EXPECT_EQ(wad, ReadFileBytes(plain / "out.wad")) << "the same bytes as from a shell";

    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    WriteFileBytes(run.input, BrokenInputFor(readback));
    const std::vector<uint8_t> brokenBytes = ReadFileBytes(run.input);
    const RunResult broken = RunAsEditor(dir, run.arguments, in);
    EXPECT_NE(broken.status, 0) << broken.output;
    EXPECT_FALSE(broken.output.empty());
    EXPECT_EQ(broken.output.find('\n'), broken.output.size() - 1) << "one line: " << broken.output;
    EXPECT_EQ(ReadFileBytes(run.input), brokenBytes) << "the editor's map is left as it was";
    if (run.output != run.input) {
      EXPECT_FALSE(fs::exists(run.output));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1) << "no file left behind";
  }
}

// The options of a preset's parameters, without the file placeholders.
std::vector<std::string> PresetOptions(const std::string& parameters) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < parameters.size()) {
    const size_t end = std::min(parameters.find(' ', at), parameters.size());
    const std::string word = parameters.substr(at, end - at);
    if (!word.empty() && word != "%FI" && word != "%FO") words.push_back(word);
    at = end + 1;
  }
  return words;
}

CfgBlock UdbPresets() { return ParseCfg(ReadFileText(Source("contrib/udb/tarven.cfg"))); }
JsonValue SladeEntry() { return ParseJson(ReadFileText(Source("contrib/slade/tarven.json"))); }

TEST(EditorPresets, UdbFileDeclaresTheCompilerAndQuietPresetsWithTheirPlaceholders) {
  for (const auto& [file, program] : {std::pair<fs::path, std::string>{Source("contrib/udb/tarven.cfg"), "tarven"},
                                      {fs::path(TARVEN_BUILD_DIR) / "windows/tarven.cfg", "tarven.exe"}}) {
    SCOPED_TRACE(file.string());
    const CfgBlock cfg = ParseCfg(ReadFileText(file));
    const CfgBlock* compiler = cfg.Block("compilers") ? cfg.Block("compilers")->Block("tarven") : nullptr;
    ASSERT_NE(compiler, nullptr);
    ASSERT_NE(compiler->Value("interface"), nullptr);
    EXPECT_EQ(*compiler->Value("interface"), "NodesCompiler");
    ASSERT_NE(compiler->Value("program"), nullptr);
    EXPECT_EQ(*compiler->Value("program"), program);

    const CfgBlock* builders = cfg.Block("nodebuilders");
    ASSERT_NE(builders, nullptr);
    std::set<std::string> keys;
    for (const auto& [key, preset] : builders->blocks) {
      keys.insert(key);
      EXPECT_TRUE(key.starts_with("tarven_")) << key;
      for (const char* field : {"title", "compiler", "parameters"}) {
        EXPECT_NE(preset.Value(field), nullptr) << key << " lacks " << field;
      }
      if (preset.Value("compiler") == nullptr || preset.Value("parameters") == nullptr) continue;
      EXPECT_EQ(*preset.Value("compiler"), "tarven") << key;
      const std::string& parameters = *preset.Value("parameters");
      EXPECT_TRUE(parameters.starts_with("-q ")) << key << ": " << parameters;
      EXPECT_NE(parameters.find("%FI"), std::string::npos) << key;
    }
    std::set<std::string> expected;
    for (const auto& [key, c] : UdbCases()) expected.insert(key);
    EXPECT_EQ(keys, expected) << "every preset has its case here";
  }
}

TEST(EditorPresets, ReadmeShowsThePresetsAndTheSladeEntryAsTheyAre) {
  const std::string readme = ReadFileText(Source("README.md"));
  const CfgBlock cfg = UdbPresets();
  for (const auto& [key, preset] : cfg.Block("nodebuilders")->blocks) {
    const std::string row = "| `" + key + "` | `" + *preset.Value("parameters") + "` |";
    EXPECT_NE(readme.find(row), std::string::npos) << row;
  }
  const JsonValue entry = SladeEntry();
  for (const std::string& line :
       {"name = \"" + entry.Member("name")->text + "\";", "command = \"" + entry.Member("command")->text + "\";",
        "executable = \"" + entry.Member("executable")->text + "\";",
        "executable = \"" + entry.Member("executable_windows")->text + "\";"}) {
    EXPECT_NE(readme.find(line), std::string::npos) << line;
  }
  for (const JsonValue& o : entry.Member("options")->items) {
    const std::string line = "option \"" + o.Member("option")->text + "\" = \"" + o.Member("description")->text + "\";";
    EXPECT_NE(readme.find(line), std::string::npos) << line;
  }
}

TEST(EditorPresets, CfgParserNamesWhereAMistakeIs) {
  EXPECT_EQ(*ParseCfg("a { /* x */ b = \"q\\\"r\"; // c\n}").Block("a")->Value("b"), "q\"r");
  for (const auto& [text, where] : std::vector<std::pair<std::string, std::string>>{
           {"a {\n  b = \"x\"\n}", "line 3, column 1"}, {"a {\n b = 1;", "line 2, column 8"},
           {"a = \"x;\n", "line 1, column 8"}}) {
    try {
      ParseCfg(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(where)) << e.what();
    }
  }
}

class UdbPreset : public ::testing::TestWithParam<std::string> {};

TEST_P(UdbPreset, BuildsAsTheEditorRunsIt) {
  const PresetCase& c = UdbCases().at(GetParam());
  TARVEN_REQUIRE_SUPPORT(c);
  const CfgBlock cfg = UdbPresets();
  const CfgBlock* preset = cfg.Block("nodebuilders")->Block(GetParam());
  ASSERT_NE(preset, nullptr);
  const std::string parameters = *preset->Value("parameters");
  ScratchDir dir;
  // The editor's temporary files are bare names in its temporary folder; no
  // %FO means the result is read back from %FI.
  const bool inPlace = parameters.find("%FO") == std::string::npos;
  const EditorRun run{Replaced(Replaced(parameters, "%FI", "tempmap.wad"), "%FO", "tempmap_out.wad"),
                      dir / "tempmap.wad", dir / (inPlace ? "tempmap.wad" : "tempmap_out.wad")};
  CheckEditorRuns(run, dir.path(), c.readback, PresetOptions(parameters));
}

INSTANTIATE_TEST_SUITE_P(Presets, UdbPreset,
                         ::testing::Values("tarven_classic", "tarven_by_direction", "tarven_extended", "tarven_gl",
                                           "tarven_udmf", "tarven_reject_build", "tarven_reject_keep"));

TEST(EditorPresets, MapWrittenInPlaceWhenNoOutputIsNamed) {
  // A preset may leave %FO out: then the editor reads %FI back, which -o names.
  ScratchDir dir;
  const EditorRun run{"-q -o tempmap.wad tempmap.wad", dir / "tempmap.wad", dir / "tempmap.wad"};
  CheckEditorRuns(run, dir.path(), Readback::kDoom, {"-q"});
}

TEST(EditorPresets, SladeEntryNamesTheProgramItsPlaceholdersAndOptions) {
  const JsonValue entry = SladeEntry();
  ASSERT_EQ(entry.kind, JsonValue::Kind::kObject);
  for (const char* field : {"id", "name", "executable", "executable_windows", "command"}) {
    ASSERT_NE(entry.Member(field), nullptr) << field;
    EXPECT_EQ(entry.Member(field)->kind, JsonValue::Kind::kString) << field;
  }
  EXPECT_EQ(entry.Member("executable")->text, fs::path(TarvenBinary()).filename().string());
  EXPECT_EQ(entry.Member("executable_windows")->text, "tarven.exe");
  const std::string& command = entry.Member("command")->text;
  EXPECT_TRUE(command.starts_with("-q ")) << command;
  // The options ($o) go before the file names ($f).
  EXPECT_LT(command.find("$o"), command.find("$f")) << command;
  const JsonValue* options = entry.Member("options");
  ASSERT_NE(options, nullptr);
  ASSERT_EQ(options->kind, JsonValue::Kind::kArray);
  EXPECT_FALSE(options->items.empty());
  for (const JsonValue& o : options->items) {
    ASSERT_NE(o.Member("option"), nullptr);
    ASSERT_NE(o.Member("description"), nullptr);
    EXPECT_TRUE(o.Member("option")->text.starts_with("-")) << o.Member("option")->text;
  }
}

TEST(EditorPresets, JsonParserNamesWhereAMistakeIs) {
  EXPECT_EQ(ParseJson("{\"a\": [1, true, \"x\\\\y\"]}").Member("a")->items[2].text, "x\\y");
  for (const auto& [text, where] : std::vector<std::pair<std::string, std::string>>{
           {"{\"a\": 1,\n}", "line 2, column 1"}, {"[1 2]", "line 1, column 4"}, {"{\"a\" 1}", "line 1, column 6"}}) {
    try {
      ParseJson(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(where)) << e.what();
    }
  }
}

// Each option of the SLADE entry alone, and none; SLADE writes the map to a
// temporary file (its path quoted in place of $f) and reads the same file back.
class SladeOption : public ::testing::TestWithParam<std::string> {};

TEST_P(SladeOption, BuildsAsTheEditorRunsIt) {
  const JsonValue entry = SladeEntry();
  const std::string option = GetParam();
  std::set<std::string> listed;
  for (const JsonValue& o : entry.Member("options")->items) listed.insert(o.Member("option")->text);
  if (!option.empty()) {
    ASSERT_EQ(listed.count(option), 1u) << option << " is not in the entry";
  }
  const PresetCase c{option == "-g" ? Readback::kGl : Readback::kDoom,
                     option.starts_with("--reject") ? "--reject" : option == "-g" ? "--gl" : ""};
  TARVEN_REQUIRE_SUPPORT(c);
  ScratchDir dir;
  const fs::path map = dir / "slade temp map.wad";
  const std::string command = Replaced(Replaced(entry.Member("command")->text, "$o", option),
                                       "$f", ShellQuoted(map.string()));
  std::vector<std::string> reference = {"-q"};
  if (!option.empty()) reference.push_back(option);
  CheckEditorRuns(EditorRun{command, map, map}, dir.path(), c.readback, reference);
}

INSTANTIATE_TEST_SUITE_P(Options, SladeOption,
                         ::testing::Values("", "-d", "-x", "-g", "--reject=build", "--reject=keep"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.empty() ? "none" : info.param;
                           std::string out;
                           for (char ch : name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return out;
                         });

TEST(EditorPresets, SladeEntryListsEveryOptionTested) {
  const JsonValue entry = SladeEntry();
  std::set<std::string> listed;
  for (const JsonValue& o : entry.Member("options")->items) listed.insert(o.Member("option")->text);
  EXPECT_EQ(listed, (std::set<std::string>{"-d", "-x", "-g", "--reject=build", "--reject=keep"}));
}

// Every failure an editor can meet, run as it runs the program: quiet, the
// status is not 0 and the output is one whole line; otherwise that line is
// the last of the console. No file is left behind either way.
TEST(EditorFailures, EveryFatalErrorAndRefusalIsOneLine) {
  struct Case {
    std::string label;
    std::vector<uint8_t> input;  // written as in.wad unless empty
    std::string arguments;       // after the program name, without -q
    int status;
  };
  std::vector<Lump> noThings = StandardLumps(TwoRoomsMap());
  noThings.erase(noThings.begin() + 1);
  std::vector<Lump> twoMaps = StandardLumps(TwoRoomsMap(), "MAP01");
  for (Lump l : StandardLumps(TwoRoomsMap(), "MAP02")) {
    if (l.name == "LINEDEFS") l.data.clear();
    twoMaps.push_back(l);
  }
  MapSpec lone;
  lone.AddVertex(0, 0);
  lone.AddVertex(64, 0);
  lone.AddLine(0, 1, kNoSidedef, kNoSidedef);
  const std::vector<uint8_t> good = MakeMapWad(TwoRoomsMap());
  const std::vector<Case> cases = {
      {"missing input", {}, "nope.wad out.wad", 1},
      {"output is a folder", good, "in.wad folder", 1},
      {"empty file", std::vector<uint8_t>{}, "empty.wad out.wad", 5},
      {"truncated header", {'P', 'W', 'A', 'D', 1}, "in.wad out.wad", 5},
      {"no THINGS", MakeWad(noThings), "in.wad out.wad", 5},
      {"no linedefs", BrokenDoomMap(), "in.wad out.wad", 5},
      {"no sidedefs", MakeMapWad(lone), "in.wad out.wad", 5},
      {"map not there", good, "-m E1M1 in.wad out.wad", 5},
      {"whole WAD, second map broken", MakeWad(twoMaps), "--all in.wad out.wad", 5},
      {"unknown option", good, "--bogus in.wad out.wad", 2},
      {"output named twice", good, "-o out.wad in.wad other.wad", 2},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {true, false}) {
      SCOPED_TRACE(c.label + (quiet ? ", quiet" : ""));
      ScratchDir dir;
      if (!c.input.empty()) WriteFileBytes(dir / "in.wad", c.input);
      if (c.label == "empty file") WriteFileBytes(dir / "empty.wad", {});
      fs::create_directory(dir / "folder");
      std::set<std::string> before;
      for (const auto& e : fs::directory_iterator(dir.path())) before.insert(e.path().filename().string());
      const RunResult r = RunAsEditor(dir.path(), (quiet ? "-q " : "") + c.arguments, Stdin::kClosed);
      EXPECT_EQ(r.status, c.status) << r.output;
      std::set<std::string> after;
      for (const auto& e : fs::directory_iterator(dir.path())) after.insert(e.path().filename().string());
      EXPECT_EQ(after, before) << "no file is written";
      ASSERT_FALSE(r.output.empty());
      if (quiet) {
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one whole line: " << r.output;
      }
      std::string last = r.output.ends_with("\n") ? r.output.substr(0, r.output.size() - 1) : r.output;
      last = last.substr(last.rfind('\n') + 1);
      EXPECT_TRUE(last.starts_with("Error: ") || last.starts_with("Program Error: ") || last.starts_with("tarven: "))
          << "the message is the last line: " << r.output;
    }
  }
}

}  // namespace
}  // namespace tarven::testing
