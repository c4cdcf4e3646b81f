/*
 * Sorts the segs of one list into grid cells by midpoint and lays them out cell after cell in flat
 * arrays of doubles, for scans that run in whole lanes. The work is a counting sort: bounds of the
 * list, a cell number per seg, counts, padded range starts, then placement. Each occupied cell
 * then gets its padding and its bounding box, repeated in one array per field. Both vertex types
 * go through the same template, and the working arrays are kept between calls.
 */
#include "nodes/seg_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nodes/lanes.h"

namespace tarven {

template <class V>
void SegGrid::BuildOf(std::span<const V> vertices, std::span<const Seg> list, bool bucket, size_t lanes) {
  const size_t n = list.size();
  // These arrays grow by push_back below, so they must start empty; the seg arrays are resized and
  // overwritten instead.
  cells.clear();
  cellMinX.clear();
  cellMinY.clear();
  cellMaxX.clear();
  cellMaxY.clear();
  cellCount.clear();
  if (n == 0) {
    for (std::vector<double>* v : {&sx, &sy, &ex, &ey}) v->clear();
    side.clear();
    listIndex.clear();
    return;
  }

  // Cell of each seg by its midpoint; about (2n)^(1/3) cells a side balances
  // the cells tested against the segs classified one by one.
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (const Seg& s : list) {
    for (uint32_t v : {s.start, s.end}) {
      minX = std::min<int32_t>(minX, vertices[v].x);
      maxX = std::max<int32_t>(maxX, vertices[v].x);
      minY = std::min<int32_t>(minY, vertices[v].y);
      maxY = std::max<int32_t>(maxY, vertices[v].y);
    }
  }
  // With 256 segs, cbrt(128) is about 5.04, giving 5 cells a side and 25 in all; below 16 segs the
  // grid is a single cell.
  const int32_t g = bucket ? std::max(1, static_cast<int32_t>(std::cbrt(0.5 * static_cast<double>(n)))) : 1;
  // The + 1 keeps the divisors below from being zero when all points share a coordinate; 64 bits
  // hold the difference of two far apart 32-bit values.
  const int64_t spanX = int64_t{maxX} - minX + 1, spanY = int64_t{maxY} - minY + 1;
  std::vector<uint32_t>& cellOf = cellOf_;
  std::vector<uint32_t>& cellStart = cellStart_;
  cellOf.resize(n);
  cellStart.assign(static_cast<size_t>(g) * g + 1, 0);
  // Which cell a seg falls in decides only how much work a scan does, never
  // a count, so the scale may round.
  const double scaleX = g / static_cast<double>(spanX), scaleY = g / static_cast<double>(spanY);
  const auto last = static_cast<uint32_t>(g - 1);
  for (size_t i = 0; i < n; ++i) {
    if (g == 1) {
      cellOf[i] = 0;
      continue;
    }
    const V& a = vertices[list[i].start];
    const V& b = vertices[list[i].end];
    const double mx = static_cast<double>((int64_t{a.x} + b.x) / 2 - minX);
    const double my = static_cast<double>((int64_t{a.y} + b.y) / 2 - minY);
    // The clamp keeps a product that rounds up to g inside the last column.
    const uint32_t cx = std::min(last, static_cast<uint32_t>(mx * scaleX));
    const uint32_t cy = std::min(last, static_cast<uint32_t>(my * scaleY));
    cellOf[i] = cy * static_cast<uint32_t>(g) + cx;
  }
  std::vector<uint32_t>& count = count_;
  count.assign(cellStart.size() - 1, 0);
  for (size_t i = 0; i < n; ++i) ++count[cellOf[i]];
  // Each cell's range padded to whole lanes.
  for (size_t c = 0; c < count.size(); ++c) {
    cellStart[c + 1] = cellStart[c] + static_cast<uint32_t>(RoundUpToLanes(count[c], lanes));
  }
  for (std::vector<double>* v : {&sx, &sy, &ex, &ey}) v->resize(cellStart.back());
  side.resize(cellStart.back());
  listIndex.resize(cellStart.back());
  std::vector<uint32_t>& fill = fill_;
  // Next free slot of each cell. Walking the list in order keeps the segs of a cell in list order.
  fill.assign(cellStart.begin(), cellStart.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t at = fill[cellOf[i]]++;
    const V& a = vertices[list[i].start];
    const V& b = vertices[list[i].end];
    sx[at] = a.x;
    sy[at] = a.y;
    ex[at] = b.x;
    ey[at] = b.y;
    side[at] = list[i].side;
    listIndex[at] = static_cast<uint32_t>(i);
  }
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  for (size_t c = 0; c < count.size(); ++c) {
    // Empty cells get no entry, so an index into `cells` is not the cell number used in cellOf.
    if (count[c] == 0) continue;
    const uint32_t first = cellStart[c];
    GridCell cell{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, first, count[c], cellStart[c + 1]};
    // Resizing leaves values of an earlier list in place, so the padding is written afresh each
    // time.
    for (uint32_t i = first + cell.count; i < cell.end; ++i) {
      sx[i] = sy[i] = ex[i] = ey[i] = kNone;
      side[i] = 0;
      listIndex[i] = UINT32_MAX;
    }
    for (uint32_t i = first; i < first + cell.count; ++i) {
      cell.minX = std::min({cell.minX, static_cast<int32_t>(sx[i]), static_cast<int32_t>(ex[i])});
      cell.maxX = std::max({cell.maxX, static_cast<int32_t>(sx[i]), static_cast<int32_t>(ex[i])});
      cell.minY = std::min({cell.minY, static_cast<int32_t>(sy[i]), static_cast<int32_t>(ey[i])});
      cell.maxY = std::max({cell.maxY, static_cast<int32_t>(sy[i]), static_cast<int32_t>(ey[i])});
    }
    cells.push_back(cell);
    cellMinX.push_back(cell.minX);
    cellMinY.push_back(cell.minY);
    cellMaxX.push_back(cell.maxX);
    cellMaxY.push_back(cell.maxY);
    cellCount.push_back(cell.count);
  }
  // Empty cells up to whole lanes, so that the scan needs no tail.
  const size_t padded = RoundUpToLanes(cells.size(), lanes);
  // A count of zero adds nothing to a tally, whichever side the zero box falls on. `cells` itself
  // is not padded, so indexes past its size are valid only in these arrays.
  cellMinX.resize(padded, 0);
  cellMinY.resize(padded, 0);
  cellMaxX.resize(padded, 0);
  cellMaxY.resize(padded, 0);
  cellCount.resize(padded, 0);
}

void SegGrid::Build(std::span<const Vertex> vertices, std::span<const Seg> list, bool bucket, size_t lanes) {
  BuildOf(vertices, list, bucket, lanes);
}

// Coordinates are stored unscaled, so lines tested against this grid must be in 16.16 units too.
void SegGrid::Build(std::span<const GlVertex> vertices, std::span<const Seg> list, bool bucket, size_t lanes) {
  BuildOf(vertices, list, bucket, lanes);
}

}  // namespace tarven
