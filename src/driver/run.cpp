#include "driver/run.h"

#include <optional>
#include <utility>

#include "blockmap/blockmap.h"
#include "common/console.h"
#include "common/platform.h"
#include "common/work_beside.h"
#include "driver/command_line.h"
#include "driver/whole_wad_run.h"
#include "geometry/segs.h"
#include "glnodes/gl_subsectors.h"
#include "nodes/fixed_tree.h"
#include "nodes/nodeline.h"
#include "nodes/tree.h"
#include "reject/reject.h"
#include "wad/hexen_map_loader.h"
#include "wad/map_directory.h"
#include "wad/map_loader.h"
#include "wad/node_lumps.h"
#include "wad/output_file.h"
#include "wad/udmf_map_loader.h"
#include "wad/udmf_nodes.h"
#include "wad/udmf_output.h"
#include "wad/wad_reader.h"
#include "wad/wad_writer.h"

namespace tarven {

namespace {

constexpr char kBanner[] = "** TARVEN node builder " TARVEN_VERSION " **\n";

constexpr char kUsage[] =
    "Builds the nodes, blockmap and reject of the first map in a WAD file\n"
    "and writes them with the map into a new one-map PWAD.\n"
    "\nUsage: TARVEN name.wad {output.wad}\n"
    "     : (If no output.wad is specified, TMP.WAD is written)\n";

constexpr char kHelp[] =
    "Builds the nodes, blockmap and reject of Doom- and Hexen-format maps,\n"
    "and the GL nodes (ZNODES) of UDMF maps.\n"
    "\n"
    "Usage: tarven [options] name.wad [output.wad]\n"
    "\n"
    "Without options, builds the first map of name.wad and writes it with its\n"
    "new lumps into the one-map PWAD output.wad (tmp.wad when not given).\n"
    "Options come before the file names; -- ends them.\n"
    "\n"
    "  -a, --all           rebuild every map of the WAD and keep every other lump,\n"
    "                      in place and in order; stale GL node lumps of the\n"
    "                      rebuilt maps are dropped\n"
    "  -m, --map NAME      build the map whose marker is NAME (E1M1, MAP07, ...)\n"
    "                      instead of the first\n"
    "  -j, --jobs N        use N threads (default: every CPU the process may use);\n"
    "                      the output never depends on it\n"
    "  -o, --output FILE   write the output to FILE, as when it is named after\n"
    "                      the input (which it may be: the input is read whole\n"
    "                      first)\n"
    "  -q, --quiet         print only errors, each as one line: no banner,\n"
    "                      spinner or progress lines\n"
    "  -x, --extended      write extended nodes even where classic records fit\n"
    "  -z, --compress      write the extended nodes compressed (ZNOD, and ZGLN with\n"
    "                      -g: zlib, level 6; the same bytes on every platform);\n"
    "                      changes only maps\n"
    "                      written with extended nodes (-x or past the classic\n"
    "                      limits), not a map whose classic records fit\n"
    "  -d, --by-direction  bind segs that lie on a nodeline's line by their\n"
    "                      direction: sounder trees, output differs from the\n"
    "                      classic build's\n"
    "  -g, --gl            write GL nodes (XGLN) in SSECTORS beside extended\n"
    "                      nodes in NODES: every subsector a closed loop\n"
    "      --reject MODE   the REJECT table: zero (default, all zero), keep (the\n"
    "                      input map's own, for hand-made effects; all zero when\n"
    "                      it is missing or of the wrong size) or build (from\n"
    "                      sight lines: pairs of sectors that can never see\n"
    "                      each other)\n"
    "  -h, --help          show this text\n"
    "  -V, --version       show the name and version\n"
    "\n"
    "Exit status: 0 built (also help, version and the classic usage block);\n"
    "1 the input cannot be read or the output cannot be created; 2 a wrong\n"
    "command line; 5 any other error (a framed \"Program Error\" message).\n";

}  // namespace

MapEntries ChooseMap(const WadInput& input, const std::string& name) {
  const std::vector<MapInfo> maps = FindMaps(input.directory);
  if (name.empty()) {
    const MapInfo* first = FirstMap(maps, input.directory);
    if (first == nullptr || first->format == MapFormat::kDoom) return MapEntries{};
    // Its BEHAVIOR and SCRIPTS are looked up among its own lumps.
    MapEntries entries = first->entries;
    entries.named = false;
    return entries;
  }
  for (const MapInfo& m : maps) {
    if (m.name != name) continue;
    return m.entries;
  }
  ReportFatal("Cannot find map %s in %s", name.c_str(), input.name.c_str());
}

namespace {

void RunBuild(const CommandLine& cl, Console& console) {
  WadInput input;
  OpenWad(input, console, cl.input);
  if (cl.all) {
    RebuildWholeWad(input, cl.output, cl.build, console);
    return;
  }
  BuildState state(console, input, cl.build, ChooseMap(input, cl.map));
  state.outputName = cl.output;
  platform::ShareOneHeap();
  RunMapStages(state);
  platform::ReleaseFreeMemory();
  CommitWad(state.outputName, state.input.header, BuiltMapLumps(state));
}

// A failure's message as the console shows it. The classic frame starts
// with a line end that ends the spinner's or a progress line; quiet, nothing
// precedes the message, so it is the one whole line an editor shows.
// The framed message, printed in pieces so that no memory is needed. Quiet,
// nothing comes before it, so it starts without the line end that would
// close the spinner's line: one whole line for an editor.
void PrintFramed(Console& console, const char* what) {
  if (!console.quiet()) console.PrintError("\n");
  console.PrintError("Program Error: *** ");
  console.PrintError(what);
  console.PrintError(" ***\n");
}

// Runs `body`, turning every failure into its message; returns the status.
template <typename Body>
int Framed(Console& console, Body&& body) {
  try {
    body();
    return 0;
  } catch (const PlainError& e) {
    // The classic plain messages have no line end; quiet, they get one.
    console.PrintError(console.quiet() ? std::string(e.what()) + "\n" : std::string(e.what()));
    return e.status();
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(console);
  } catch (const std::exception& e) {
    // A fatal error, or anything unexpected: nothing leaves the run unframed
    // or loses what was printed.
    PrintFramed(console, e.what());
  }
  return 5;
}

}  // namespace

int ReportOutOfMemory(Console& console) {
  PrintFramed(console, "out of memory");
  return 5;
}

void LoadMap(BuildState& state) {
  if (state.map.format == MapFormat::kHexen) {
    LoadHexenMap(state);
    return;
  }
  if (state.map.format == MapFormat::kUdmf) {
    LoadUdmfMap(state);
    return;
  }
  ReadThingsLump(state);
  ReadLinedefsLump(state);
  ReadVertexesLump(state);
  ReadSidedefsLump(state);
  ReadSectorsLump(state);
}

void BuildTree(BuildState& state) {
  if (state.Fractional()) {
    // A map with fractional vertices gets the 16.16 tree.
    BuildFixedTreeStage(state);
    const SegBounds& e = state.extent;
    state.console.Printf("Map goes from X (%d,%d) Y (%d,%d)\n", e.minX, e.maxX, e.minY, e.maxY);
    state.console.Printf("%lu NODES created, with %lu SSECTORS.\n", static_cast<unsigned long>(state.nodeCount),
                         static_cast<unsigned long>(state.subsectors.size()));
    return;
  }
  SegList segs = MakeSegs(state);
  if (segs.empty()) ReportFatal("the map has no segs: no linedef has a sidedef on either side");
  FindSegBounds(state, segs);
  state.extent = state.bounds;
  const SegBounds& e = state.extent;
  state.console.Printf("Map goes from X (%d,%d) Y (%d,%d)\n", e.minX, e.maxX, e.minY, e.maxY);
  state.nodeCount = 0;
  state.root = BuildNode(state, std::move(segs));
  state.console.Printf("%lu NODES created, with %lu SSECTORS.\n", static_cast<unsigned long>(state.nodeCount),
                       static_cast<unsigned long>(state.subsectors.size()));
}

namespace {

void ReportStrayLeaves(const BuildState& state) {
  if (state.gl.strayLeaves == 0) return;
  state.console.Printf("%lu leaves hold segs that do not bound their region: their GL subsectors run out "
                       "along those and back\n",
                       static_cast<unsigned long>(state.gl.strayLeaves));
}

// A UDMF map carries only GL nodes (ZNODES); engines build its blockmap
// and reject themselves.
void CompleteUdmfMap(BuildState& state) {
  BuildGlSubsectors(state);
  const GlNodes& gl = state.gl;
  const size_t withCuts = state.Fractional() ? state.fixedVertices.size() : state.vertices.size();
  state.console.Printf("GL nodes (%s) in ZNODES: %lu subsectors closed with %lu minisegs and %lu vertices "
                       "beside the %lu of the cuts\n",
                       UdmfNodeMagic(state), static_cast<unsigned long>(gl.segCounts.size()),
                       static_cast<unsigned long>(gl.minisegs), static_cast<unsigned long>(gl.added.size()),
                       static_cast<unsigned long>(withCuts - state.mapVertexCount));
  ReportStrayLeaves(state);
  // A REJECT lump only when asked for one; a kept table that is missing or
  // of the wrong size is written all zero, as for the other formats.
  if (state.options.reject != RejectMode::kZero) {
    BuildReject(state);
    if (state.reject.empty()) state.reject.assign(static_cast<size_t>(RejectSize(state.sectorCount)), 0);
  }
  state.console.Printf("Completed the nodes and saved PWAD as %s\n", state.outputName.c_str());
}

}  // namespace

void CompleteMap(BuildState& state) {
  if (state.Fractional()) {
    // The 16.16 tree is numbered as it is built; its vertices are all 16.16.
    state.console.Printf("Found %lu used vertices\n", static_cast<unsigned long>(state.fixedVertices.size()));
    CompleteUdmfMap(state);
    return;
  }
  NumberNodes(state, state.root);
  // The count of VERTEXES records: with extended nodes the cuts' vertices go to NODES.
  state.console.Printf("Found %lu used vertices\n", static_cast<unsigned long>(VertexesLumpCount(state)));
  if (state.map.format == MapFormat::kUdmf) {
    CompleteUdmfMap(state);
    return;
  }
  std::optional<WorkBeside<Blockmap>> blockmap;
  if (state.options.glNodes) {
    // The tree's work space, given back before the GL stage takes its own;
    // the stage's arrays, freed step by step, are reused by the next steps.
    platform::ReleaseFreeMemory();
    platform::HoldFreedMemory();
    // The blockmap reads only the map's own lines, which the GL stage leaves
    // alone: it is made meanwhile on a worker, where the map has more than one thread.
    blockmap.emplace(SearchThreads(state) > 1, [&state] { return MakeBlockmap(state); });
    BuildGlSubsectors(state);
    const GlNodes& gl = state.gl;
    const bool z = state.options.compress;
    state.console.Printf("GL nodes (%s) in SSECTORS, extended nodes (%s) in NODES, SEGS empty: %lu subsectors "
                         "closed with %lu minisegs and %lu vertices beside the %lu of the cuts\n",
                         z ? "ZGLN" : "XGLN", z ? "ZNOD" : "XNOD", static_cast<unsigned long>(gl.segCounts.size()), static_cast<unsigned long>(gl.minisegs),
                         static_cast<unsigned long>(gl.added.size()),
                         static_cast<unsigned long>(state.vertices.size() - state.mapVertexCount));
    ReportStrayLeaves(state);
  } else if (UsesExtendedNodes(state)) {
    const std::optional<std::string> overflow = ClassicNodesOverflow(state);
    state.console.Printf("Extended nodes (%s), %s: NODES holds the tree with the %lu vertices of the cuts, "
                         "SEGS and SSECTORS are empty\n",
                         state.options.compress ? "ZNOD" : "XNOD", overflow ? overflow->c_str() : "as asked",
                         static_cast<unsigned long>(state.vertices.size() - state.mapVertexCount));
  }
  BuildReject(state);
  if (blockmap) {
    StoreBlockmap(state, blockmap->Take());
  } else {
    BuildBlockmap(state);
  }
  state.console.Printf("Completed blockmap building and saved PWAD as %s\n", state.outputName.c_str());
}

void RunMapStages(BuildState& state) {
  LoadMap(state);
  BuildTree(state);
  CompleteMap(state);
}

std::vector<uint8_t> BuildMap(BuildState& state) {
  RunMapStages(state);
  return SerializeWad(state.input.header, BuiltMapLumps(state));
}

std::vector<OutputLump> BuiltMapLumps(const BuildState& state) {
  return state.map.format == MapFormat::kUdmf ? UdmfMapLumps(state, EncodeUdmfNodes(state)) : MapLumps(state);
}

int RunTarven(std::span<const std::string> args, Console& console, BuildOptions options) {
  const CommandLine cl = ParseCommandLine(args, options);
  int status = 0;
  switch (cl.action) {
    case CommandLine::Action::kError:
      console.PrintError(Format("tarven: %s (see tarven --help)\n", cl.error.c_str()));
      status = 2;
      break;
    case CommandLine::Action::kVersion:
      console.Print("tarven " TARVEN_VERSION "\n");
      break;
    case CommandLine::Action::kHelp:
      console.Print(kBanner);
      console.Print(kHelp);
      break;
    case CommandLine::Action::kUsage:
      console.Print(kBanner);
      console.Print(kUsage);
      break;
    case CommandLine::Action::kBuild:
      console.SetQuiet(cl.quiet);
      console.Print(kBanner);
      status = Framed(console, [&] { RunBuild(cl, console); });
      break;
  }
  console.Flush();
  return status;
}

}  // namespace tarven
