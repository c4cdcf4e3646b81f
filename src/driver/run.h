// The run sequence: banner, arguments, and every stage once, in order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/build_state.h"
#include "wad/wad_writer.h"

namespace tarven {

class Console;

// The map a one-map build reads: the one whose marker is `name`, or, when
// `name` is empty, the first (the classic choice); ends the run when there
// is no such map or its format cannot be built.
MapEntries ChooseMap(const WadInput& input, const std::string& name);

// The map's loaders for its format, in their fixed order (LINEDEFS before
// VERTEXES, whose compaction renumbers them).
void LoadMap(BuildState& state);

// Segs, the extent line, the tree and the counts line.
void BuildTree(BuildState& state);

// The stages after the tree: numbering, the vertex count line, the
// blockmap and the completion line.
void CompleteMap(BuildState& state);

// Every stage of one map from its parsed container up to its output: the
// loaders, the tree and CompleteMap, in that order.
void RunMapStages(BuildState& state);

// Every stage of one map from its parsed container to the laid-out output:
// loaders, segs, extent line, tree, counts line, numbering, blockmap.
// Returns the one-map output file's bytes. Throws FatalError/PlainError.
std::vector<uint8_t> BuildMap(BuildState& state);

// The output lumps of a finished build in the map's own format: the
// classic lumps of a Doom- or Hexen-format map, TEXTMAP and ZNODES of a
// UDMF map.
std::vector<OutputLump> BuiltMapLumps(const BuildState& state);

// The framed message of a run that ran out of memory, which needs no memory
// to print; returns the run's exit status (5).
int ReportOutOfMemory(Console& console);

// The whole program: prints to `console`, returns the exit status. Out of
// memory outside the build itself (reading the command line), it throws
// std::bad_alloc.
// `options` are the build options before the command line's.
int RunTarven(std::span<const std::string> args, Console& console, BuildOptions options = {});

}  // namespace tarven
