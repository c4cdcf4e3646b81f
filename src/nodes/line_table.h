// Candidate nodelines grouped by the line they lie on, for the searches of
// both trees: candidates on one line share their cut points, so each line
// is weighed once for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nodes/seg_grid.h"

namespace tarven {

// Turns (dx, dy) into its primitive direction, the same way round for both
// directions; returns the divisor, negative when the direction was turned,
// 0 for a direction of no length (left (0, 0): every seg is on it).
inline int64_t MakePrimitive(int64_t& dx, int64_t& dy) {
  const int64_t g = Gcd(dx, dy);
  if (g == 0) return 0;
  dx /= g;
  dy /= g;
  if (dx < 0 || (dx == 0 && dy < 0)) {
    dx = -dx;
    dy = -dy;
    return -g;
  }
  return g;
}

// The line of a candidate in an open-addressing table over a power of two
// of slots (UINT32_MAX: empty): the number of the line in `lines` for which
// `same(line)` holds, or a new one, `make()`, pushed there.
template <class Line, class Same, class Make>
uint32_t FindOrAddLine(std::vector<uint32_t>& table, std::vector<Line>& lines, uint64_t hash, Same same, Make make) {
  const size_t mask = table.size() - 1;
  for (size_t slot = (hash ^ (hash >> 29)) & mask;; slot = (slot + 1) & mask) {
    const uint32_t at = table[slot];
    if (at == UINT32_MAX) {
      const auto made = static_cast<uint32_t>(lines.size());
      table[slot] = made;
      lines.push_back(make());
      return made;
    }
    if (same(lines[at])) return at;
  }
}

// An empty table for `n` candidates: a power of two at least twice as many slots.
inline void ClearLineTable(std::vector<uint32_t>& table, size_t n) {
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  table.assign(size, UINT32_MAX);
}

// The members of each line together, in list order: sets each line's
// `first` and `count` (pushed as 0) and fills `members`.
template <class Line>
void GroupMembers(std::vector<Line>& lines, const std::vector<uint32_t>& lineOf, std::vector<uint32_t>& members) {
  const auto n = static_cast<uint32_t>(lineOf.size());
  const uint32_t* of = lineOf.data();
  for (uint32_t c = 0; c < n; ++c) ++lines[of[c]].count;
  uint32_t first = 0;
  for (Line& line : lines) {
    line.first = first;
    first += line.count;
    line.count = 0;
  }
  members.resize(n);
  uint32_t* out = members.data();
  for (uint32_t c = 0; c < n; ++c) {
    Line& line = lines[of[c]];
    out[line.first + line.count++] = c;
  }
}

}  // namespace tarven
