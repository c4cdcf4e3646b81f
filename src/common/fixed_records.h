// The tree of a map whose vertices are 16.16 fixed point, as TARVEN holds it
// in memory: nodes/fixed_tree.h builds it, the GL stage and the ZNODES
// encoder read it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/gl_records.h"
#include "common/map_records.h"

namespace tarven {

// A partition line in 16.16: its start and its direction (end minus start),
// which may need 33 bits.
struct FixedLine {
  int32_t x = 0;
  int32_t y = 0;
  int64_t dx = 0;
  int64_t dy = 0;
  bool operator==(const FixedLine&) const = default;
};

// A node record: the line, the boxes (whole units, rounded outwards, so
// that they hold every seg), the children (kSubsectorBit for a subsector).
struct FixedNode {
  FixedLine line;
  BBox rightBox;
  BBox leftBox;
  uint32_t rightChild = 0;
  uint32_t leftChild = 0;
};

}  // namespace tarven
