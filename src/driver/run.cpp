#include "driver/run.h"

#include <utility>

#include "blockmap/blockmap.h"
#include "common/console.h"
#include "geometry/segs.h"
#include "nodes/tree.h"
#include "wad/map_loader.h"
#include "wad/node_lumps.h"
#include "wad/output_file.h"
#include "wad/wad_reader.h"
#include "wad/wad_writer.h"

namespace tarven {

namespace {

constexpr char kUsage[] =
    "Builds the nodes, blockmap and reject of the first map in a WAD file\n"
    "and writes them with the map into a new one-map PWAD.\n"
    "\nUsage: TARVEN name.wad {output.wad}\n"
    "     : (If no output.wad is specified, TMP.WAD is written)\n";

void BuildTree(BuildState& state) {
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

}  // namespace

void LoadMap(BuildState& state) {
  ReadThingsLump(state);
  ReadLinedefsLump(state);
  ReadVertexesLump(state);
  ReadSidedefsLump(state);
  ReadSectorsLump(state);
}

void CompleteMap(BuildState& state) {
  NumberNodes(state, state.root);
  // The count of VERTEXES records: with extended nodes the cuts' vertices go to NODES.
  state.console.Printf("Found %lu used vertices\n", static_cast<unsigned long>(VertexesLumpCount(state)));
  if (UsesExtendedNodes(state)) {
    const std::optional<std::string> overflow = ClassicNodesOverflow(state);
    state.console.Printf("Extended nodes (XNOD), %s: NODES holds the tree with the %lu vertices of the cuts, "
                         "SEGS and SSECTORS are empty\n",
                         overflow ? overflow->c_str() : "as asked",
                         static_cast<unsigned long>(state.vertices.size() - state.mapVertexCount));
  }
  BuildBlockmap(state);
  state.console.Printf("Completed blockmap building and saved PWAD as %s\n", state.outputName.c_str());
}

std::vector<uint8_t> BuildFromFile(BuildState& state) {
  ParseWad(state);
  LoadMap(state);
  BuildTree(state);
  CompleteMap(state);
  return SerializeOutputWad(state);
}

int RunTarven(std::span<const std::string> args, Console& console, BuildOptions options) {
  console.Print("** TARVEN node builder " TARVEN_VERSION " **\n");
  if (args.size() < 2 || args.size() > 3) {
    console.Print(kUsage);
    console.Flush();
    return 0;
  }
  BuildState state(console, options);
  state.inputName = args[1];
  if (args.size() == 3) state.outputName = args[2];
  int status = 0;
  try {
    OpenWad(state, state.inputName);
    LoadMap(state);
    BuildTree(state);
    CompleteMap(state);
    WriteOutputWad(state);
  } catch (const PlainError& e) {
    console.Print(e.what());
    status = e.status();
  } catch (const FatalError& e) {
    console.Printf("\nProgram Error: *** %s ***\n", e.what());
    status = 5;
  } catch (const std::bad_alloc&) {
    console.Print("\nProgram Error: *** out of memory ***\n");
    status = 5;
  } catch (const std::exception& e) {
    // Nothing unexpected leaves the run unframed or loses what was printed.
    console.Printf("\nProgram Error: *** %s ***\n", e.what());
    status = 5;
  }
  console.Flush();
  return status;
}

}  // namespace tarven
