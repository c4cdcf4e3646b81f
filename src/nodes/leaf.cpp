/*
 * Decides whether a seg list needs no further division, and writes a finished list out as a
 * subsector. A list passes when its segs share one sector and none has an end left of another's
 * line; ends on the line are allowed. The cheap sector test runs first, then convexity is tested
 * pair by pair or, for long lists, over a grid. The tests read the list's first seg, so it must
 * not be empty.
 */
#include "nodes/leaf.h"

#include "common/console.h"
#include "geometry/partition.h"
#include "nodes/seg_grid.h"

namespace tarven {

namespace {

bool OneSector(const BuildState& state, std::span<const Seg> list) {
  const uint16_t sector = SegSector(state, list.front());
  for (const Seg& s : list.subspan(1)) {
    if (SegSector(state, s) != sector) return false;
  }
  return true;
}

// Convexity over the grid: a cell wholly right of a seg's line cannot fail it.
bool ConvexByGrid(const BuildState& state, std::span<const Seg> list) {
  SegGrid grid;
  grid.Build(state.vertices, list, true, 1);
  PartitionState p;
  for (size_t s = 0; s < list.size(); ++s) {
    const Vertex& a = state.vertices[list[s].start];
    const Vertex& b = state.vertices[list[s].end];
    const LineEq line = MakeLineEq(a.x, a.y, b.x, b.y);
    LoadNodeline(p, a, b);
    const double lengthSq = LengthSq(p);
    for (const GridCell& cell : grid.cells) {
      const int whole = line.CellSide(cell);
      if (whole > 0) continue;
      if (whole < 0) return false;  // s itself is never strictly off its own line
      for (uint32_t i = cell.first; i < cell.first + cell.count; ++i) {
        // The grid keeps its own order, so the seg is recognised by its list position.
        if (grid.listIndex[i] == s) continue;
        const double sx = grid.sx[i], sy = grid.sy[i], ex = grid.ex[i], ey = grid.ey[i];
        int64_t sa = line.At(static_cast<int64_t>(sx), static_cast<int64_t>(sy));
        int64_t sb = line.At(static_cast<int64_t>(ex), static_cast<int64_t>(ey));
        // An end of a crossing seg close to the cut point may be moved onto the line here, so the
        // signs are tested only afterwards.
        SettleSides(p, lengthSq, sa, sb, sx, sy, ex, ey);
        if (sa < 0 || sb < 0) return false;
      }
    }
  }
  return true;
}

}  // namespace

uint16_t SegSector(const BuildState& state, const Seg& seg) {
  const LineDef& l = state.treeLinedefs()[seg.linedef];
  return state.treeSidedefs()[seg.side == 0 ? l.right : l.left].sector;
}

bool SegListIsLeafLiteral(BuildState& state, std::span<const Seg> list) {
  if (!OneSector(state, list)) return false;
  // Shared scratch: the nodeline loaded per outer pass must survive the inner loop, which replaces
  // only the seg.
  PartitionState& p = state.partition;
  for (size_t s = 0; s < list.size(); ++s) {
    LoadNodeline(p, state.vertices[list[s].start], state.vertices[list[s].end]);
    for (size_t t = 0; t < list.size(); ++t) {
      if (t == s) continue;
      LoadSeg(p, state.vertices[list[t].start], state.vertices[list[t].end]);
      if (ClassifySeg(p) & (kStartLeft | kEndLeft)) return false;
    }
  }
  return true;
}

bool SegListIsLeaf(BuildState& state, std::span<const Seg> list) {
  if (state.options.literal || list.size() < 64) return SegListIsLeafLiteral(state, list);
  return OneSector(state, list) && ConvexByGrid(state, list);
}

// Numbers past the classic fields are kept whole: the encoder chooses
// extended nodes for them.
uint32_t EmitSubsector(BuildState& state, std::span<const Seg> list) {
  if (state.segsOut.size() + list.size() > 0x7FFFFFFF || state.subsectors.size() >= 0x7FFFFFFF) {
    ReportFatal("more segs or subsectors than a 31-bit reference names");
  }
  // Taken before the append, while the size is still the first seg's index: 3 segs after 10 give
  // count 3, first 10.
  const SubSector record{static_cast<uint32_t>(list.size()), static_cast<uint32_t>(state.segsOut.size())};
  state.segsOut.insert(state.segsOut.end(), list.begin(), list.end());
  state.subsectors.push_back(record);
  return static_cast<uint32_t>(state.subsectors.size() - 1);
}

}  // namespace tarven
