// Segs of one list in flat arrays, bucketed into a grid of cells whose
// bounding boxes let a whole cell be counted at once when it lies strictly
// on one side of a line.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>
#include <span>
#include <vector>

#include "common/gl_records.h"
#include "common/map_records.h"

namespace tarven {

struct GridCell {
  int32_t minX, minY, maxX, maxY;  // bounds of every end point of the cell's segs
  uint32_t first, count;           // range in the SegGrid arrays
  // The range padded to whole lanes: the segs past `count` have coordinates
  // that compare false to everything (NaN), so that a scan in lanes counts
  // them nowhere and needs no tail.
  uint32_t end;
};

struct SegGrid {
  // Per seg, in cell order. Coordinates are kept as doubles: every side value
  // of 16-bit points is an integer below 2^53, so double arithmetic is exact
  // and the loops over them vectorise.
  std::vector<double> sx, sy, ex, ey;
  std::vector<uint16_t> side;
  std::vector<uint32_t> listIndex;  // position in the original list
  std::vector<GridCell> cells;
  // The cells' bounds and seg counts again, one array each, for the scan,
  // padded with empty cells to whole lanes.
  std::vector<double> cellMinX, cellMinY, cellMaxX, cellMaxY;
  std::vector<int64_t> cellCount;

  // Fills the grid from `list`, keeping the buffers of an earlier list;
  // each cell's segs, and the cells, padded to multiples of `lanes`. The
  // vertices are whole units (Vertex) or 16.16 (GlVertex): both are held
  // exactly by doubles.
  void Build(std::span<const Vertex> vertices, std::span<const Seg> list, bool bucket, size_t lanes);
  void Build(std::span<const GlVertex> vertices, std::span<const Seg> list, bool bucket, size_t lanes);
  size_t size() const { return sx.size(); }  // with the padding

 private:
  template <class V>
  void BuildOf(std::span<const V> vertices, std::span<const Seg> list, bool bucket, size_t lanes);
  std::vector<uint32_t> cellOf_, cellStart_, count_, fill_;  // Build's working arrays
};

// A line in the form side(x, y) = k - dy * x + dx * y, where (dx, dy) is the
// nodeline's start minus its end; the same value as SideOf.
struct LineEq {
  int64_t k, dx, dy;
  int64_t At(int64_t x, int64_t y) const { return k - dy * x + dx * y; }
  // Side of a cell: +1 when every point of it is strictly right, -1 strictly
  // left, 0 when the line may touch it.
  int CellSide(const GridCell& c) const {
    // The extremes of a linear function over a box lie at its corners:
    // -dy*x is least at maxX when dy > 0, dx*y least at minY when dx > 0.
    const int64_t lo = k - dy * (dy > 0 ? c.maxX : c.minX) + dx * (dx > 0 ? c.minY : c.maxY);
    if (lo > 0) return 1;
    const int64_t hi = k - dy * (dy > 0 ? c.minX : c.maxX) + dx * (dx > 0 ? c.maxY : c.minY);
    if (hi < 0) return -1;
    return 0;
  }
};

// Greatest common divisor of |a| and |b| (0 for two zeros), by halving:
// no divisions, which the line table would pay for once per candidate.
inline int64_t Gcd(int64_t a, int64_t b) {
  uint64_t u = static_cast<uint64_t>(a < 0 ? -a : a), v = static_cast<uint64_t>(b < 0 ? -b : b);
  if (u == 0) return static_cast<int64_t>(v);
  if (v == 0) return static_cast<int64_t>(u);
  const int shift = std::countr_zero(u | v);
  u >>= std::countr_zero(u);
  do {
    v >>= std::countr_zero(v);
    if (u > v) std::swap(u, v);
    v -= u;
  } while (v != 0);
  return static_cast<int64_t>(u << shift);
}

inline LineEq MakeLineEq(int32_t startX, int32_t startY, int32_t endX, int32_t endY) {
  const int64_t dx = int64_t{startX} - endX;
  const int64_t dy = int64_t{startY} - endY;
  return LineEq{dy * startX - dx * startY, dx, dy};
}

}  // namespace tarven
