// The tree of a map whose vertices are 16.16 fixed point (a UDMF map with
// fractional coordinates): the rules of the whole-unit tree with 1/65536 of
// a unit for the unit. Sides are exact; a cut point is the exact meeting
// point rounded once to 16.16, to nearest, a half away from zero; an end of a
// crossing seg less than 2/65536 of a unit from the rounded cut point (at
// most 1/65536 off in x and in y), or with the line passing within 1/65536
// in x and in y of it, counts as on the line; nodeline choice,
// division, leaf test, order of subsectors and numbering of nodes as for the
// whole-unit tree. No float anywhere: the same tree on every platform.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/build_state.h"
#include "common/fixed_records.h"
#include "common/gl_records.h"
#include "common/map_records.h"
#include "common/partition_state.h"

namespace tarven {

struct FixedTree {
  std::vector<GlVertex> vertices;  // the map's, then one per cut
  std::vector<Seg> segs;           // leaf after leaf
  std::vector<SubSector> subsectors;
  std::vector<FixedNode> nodes;    // post-order, right subtree first: the root last
};

// Side flags of the seg from s to e against the line from `from` to `to`;
// `cut` receives the rounded cut point of a seg whose ends lie strictly on
// opposite sides (left as it is otherwise).
SideFlags ClassifyFixed(GlVertex from, GlVertex to, GlVertex s, GlVertex e, GlVertex& cut);

// The box of segs in whole units: floor of the smallest, ceiling of the
// largest coordinate, kept within 16 bits.
BBox FixedBox(std::span<const Seg> segs, std::span<const GlVertex> vertices);

// Builds the tree of the map: one seg per side with a sidedef, in linedef
// order (a seg's angle and offset are left 0: no lump of such a map holds
// them). Ends the run as the whole-unit tree does for a map without segs
// or with a single seg. `weighEveryPair` weighs every seg against every
// candidate in full, one pair at a time, on one thread, instead of the
// search's shortcuts: slower, the same tree. `threads` above 1 shares the
// nodeline choice with the process's worker pool (the building thread
// only); `wideLanes` lets it take the CPU's wide lanes (the same tree).
// A branch reaching `depthLimit` nodes (0: twice the map's segs, and 64)
// stops the build with a fatal error: no map's tree goes that deep, so it
// can only be a runaway of the roundings.
FixedTree BuildFixedTree(std::vector<GlVertex> vertices, std::span<const LineDef> linedefs,
                         std::span<const SideDef> sidedefs, bool weighEveryPair = false, unsigned threads = 1,
                         bool wideLanes = true, uint64_t depthLimit = 0);

// The tree stage of a map with fractional vertices: the tree of
// state.fixedVertices, its cuts appended there, its segs and subsectors in
// segsOut and subsectors, its nodes in fixedNodes, numbered as output; the
// extent is the segs' box in whole units, rounded outwards.
void BuildFixedTreeStage(BuildState& state);

}  // namespace tarven
