// Everything the stages of one build share. Each run (and each test) owns one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/partition_state.h"
#include "common/records.h"

namespace tarven {

class Console;

// Partition line of the node being built, as the division leaves it.
struct NodePartition {
  int16_t x = 0;
  int16_t y = 0;
  int16_t dx = 0;
  int16_t dy = 0;
};

using SegList = std::vector<Seg>;

struct BuildOptions {
  // Worker threads for the nodeline choice; 0 means as many as the process may use.
  unsigned threads = 0;
  // Follow the rules literally (every pair, every block): slow, for proving
  // that the accelerated paths give the same bytes.
  bool literal = false;
  // Bind a seg lying on the partition line by the way it points rather than
  // by its side value: a sounder tree, other bytes than the classic build.
  bool byDirection = false;
};

struct BuildState {
  explicit BuildState(Console& out, BuildOptions opts = {}) : console(out), options(opts) {}

  Console& console;
  BuildOptions options;

  // Run driver.
  std::string inputName;
  std::string outputName = "tmp.wad";
  SegBounds extent;
  uint32_t nodeCount = 0;
  int32_t root = kNoNode;

  // Input container.
  std::vector<uint8_t> file;
  WadHeader header;
  std::vector<DirEntry> directory;
  int32_t thingsEntry = -1;  // directory index the THINGS lump was loaded from

  // Map lumps.
  std::vector<uint8_t> things;
  uint32_t thingCount = 0;
  std::vector<LineDef> linedefs;
  std::vector<Vertex> vertices;
  std::vector<SideDef> sidedefs;
  std::vector<uint8_t> sectors;
  uint32_t sectorCount = 0;

  // Geometry.
  SegBounds bounds;
  PartitionState partition;
  NodePartition nodePartition;

  // Tree output.
  std::vector<Seg> segsOut;
  std::vector<SubSector> subsectors;
  std::vector<Node> nodes;
  std::vector<NodeRecord> nodesOut;

  // Blockmap and reject.
  BlockmapHeader blockmapHeader;
  std::vector<uint16_t> blockOffsets;
  std::vector<uint16_t> blockLists;
};

}  // namespace tarven
