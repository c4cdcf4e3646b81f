// Everything the stages of one build share. Each run (and each test) owns one.
#pragma once

#include <cstdint>
#include <climits>
#include <span>
#include <string>
#include <vector>

#include "common/fixed_records.h"
#include "common/gl_records.h"
#include "common/partition_state.h"
#include "common/map_records.h"

namespace tarven {

class Console;

// Partition line of the node being built, as the division leaves it.
// dx and dy fit 16 bits but where BuildOptions::longPartitions lets them run
// past (to 65535, the span of 16-bit vertices).
struct NodePartition {
  int16_t x = 0;
  int16_t y = 0;
  int32_t dx = 0;
  int32_t dy = 0;
};

using SegList = std::vector<Seg>;

// What the REJECT lump holds: all zero (every sector may see every other),
// the input map's own table, or one computed from sight lines.
enum class RejectMode { kZero, kKeep, kBuild };

struct BuildOptions {
  // Worker threads for the nodeline choice; 0 means as many as the process may use.
  unsigned threads = 0;
  // Follow the rules literally (every pair, every block): slow, for proving
  // that the accelerated paths give the same bytes.
  bool literal = false;
  // Bind segs lying on the nodeline's line by their direction instead of
  // their side field: sounder trees, other bytes than the classic build.
  bool byDirection = false;
  // Write extended nodes even where the classic records fit.
  bool forceExtended = false;
  // Write extended nodes compressed (ZNOD) wherever they are written.
  bool compress = false;
  // Let the nodeline search take the CPU's wide vector lanes where it has
  // them. Off, it keeps to the narrow ones: the same bytes, for proving so.
  bool wideLanes = true;
  // Write GL nodes (XGLN) in SSECTORS beside extended nodes in NODES.
  bool glNodes = false;
  RejectMode reject = RejectMode::kZero;
  // Partition lines may be longer than a 16-bit dx or dy holds: the nodes go
  // out only in a layout whose lines are 32-bit 16.16 (a UDMF map's XGL3).
  bool longPartitions = false;
};

// How the BLOCKMAP lists are laid out: each block its own list, each
// distinct list once (when the own lists would start past word 65535), or
// no blockmap at all (an empty lump) when even that does not fit.
enum class BlockmapLayout { kOwnLists, kSharedLists, kEmpty };

// The input WAD as read. Every map built from it only reads it, so that
// maps can be built side by side.
struct WadInput {
  std::string name;
  std::vector<uint8_t> file;
  WadHeader header;
  std::vector<DirEntry> directory;
};

// How a map's lumps hold it: Doom's records, Hexen's wider THINGS and
// LINEDEFS beside a BEHAVIOR lump, or UDMF's TEXTMAP text.
enum class MapFormat { kDoom, kHexen, kUdmf };

// The directory entries one map is read from.
struct MapEntries {
  // The map's marker entry; -1 when the map has none (THINGS is entry 0).
  int32_t marker = -1;
  // Its lumps are looked up in entries [first, end) only. The defaults
  // search the whole directory: the classic build of the first map.
  int32_t first = 0;
  int32_t end = INT32_MAX;
  // Set for a map chosen by its marker (--map, --all): the output's marker
  // is that entry (or MAP01) and its lumps take the standard names.
  bool named = false;
  MapFormat format = MapFormat::kDoom;
};

// What one map build reads, makes and writes, apart from the input
// container it reads from and the output WAD that holds it.
struct BuildState {
  BuildState(Console& out, const WadInput& in, BuildOptions opts = {}, MapEntries entries = {})
      : console(out), input(in), options(opts), map(entries) {}
  // A build with no input container, for stages that are given their data.
  explicit BuildState(Console& out, BuildOptions opts = {});

  Console& console;
  const WadInput& input;
  BuildOptions options;
  MapEntries map;

  // Run driver.
  std::string outputName = "tmp.wad";
  SegBounds extent;
  uint32_t nodeCount = 0;
  int32_t root = kNoNode;

  int32_t thingsEntry = -1;  // directory index the THINGS lump was loaded from

  // Map lumps.
  std::vector<uint8_t> things;
  uint32_t thingCount = 0;
  std::vector<LineDef> linedefs;
  // A Hexen-format map's LINEDEFS as read, written back with the ends
  // that `linedefs` holds after the vertex compaction.
  std::vector<HexenLineDef> hexenLinedefs;
  // Lumps of a Hexen-format map carried as they are (-1: none).
  int32_t behaviorEntry = -1;
  int32_t scriptsEntry = -1;
  std::vector<Vertex> vertices;
  uint32_t mapVertexCount = 0;  // the map's own vertices; the cuts' follow them
  // A UDMF map with a fractional vertex: its vertices in 16.16 (the map's,
  // then the cuts'), and its tree's nodes, numbered as output. Empty for
  // every other map. `vertices` then holds the map's own rounded to whole
  // units, for what reads a map in whole units only; segsOut and
  // subsectors are the 16.16 tree's.
  std::vector<GlVertex> fixedVertices;
  std::vector<FixedNode> fixedNodes;
  bool Fractional() const { return !fixedVertices.empty(); }
  std::vector<SideDef> sidedefs;
  std::vector<uint8_t> sectors;
  uint32_t sectorCount = 0;
  // The linedefs and sidedefs the tree stage reads: the map's own, or, in a
  // subtree built on a worker, the tables every such subtree shares rather
  // than a copy each (set together; they outlive the build).
  const std::vector<LineDef>* sharedLinedefs = nullptr;
  const std::vector<SideDef>* sharedSidedefs = nullptr;
  std::span<const LineDef> treeLinedefs() const { return sharedLinedefs ? *sharedLinedefs : linedefs; }
  std::span<const SideDef> treeSidedefs() const { return sharedSidedefs ? *sharedSidedefs : sidedefs; }

  // Geometry.
  SegBounds bounds;
  PartitionState partition;
  NodePartition nodePartition;

  // Tree output.
  std::vector<Seg> segsOut;
  std::vector<SubSector> subsectors;
  std::vector<Node> nodes;
  std::vector<NodeRecord> nodesOut;
  GlNodes gl;  // with BuildOptions::glNodes, after the numbering

  // Blockmap and reject.
  BlockmapLayout blockmapLayout = BlockmapLayout::kOwnLists;
  BlockmapHeader blockmapHeader;
  std::vector<uint16_t> blockOffsets;
  std::vector<uint16_t> blockLists;
  // The REJECT lump's bytes; empty for the all-zero table, which the writer makes.
  std::vector<uint8_t> reject;
};

}  // namespace tarven
