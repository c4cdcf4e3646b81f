// The exact arithmetic of the 16.16 tree: side values, cut points and the
// snap of an end beside its cut point or its line, in integers, the same
// on every platform. Shared by the division and the nodeline choice, which
// must agree to the last 1/65536.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "common/gl_records.h"

namespace tarven::fixed {

__extension__ typedef __int128 Int128;

// Side value of q against the line through `from` with direction deltas
// (dx, dy) taken start minus end, as the whole-unit rules form them:
// positive on the right. Exact: products of 34-bit values need 67 bits.
inline Int128 SideValue(GlVertex from, int64_t dx, int64_t dy, GlVertex q) {
  return Int128{dy} * (int64_t{from.x} - q.x) - Int128{dx} * (int64_t{from.y} - q.y);
}

inline Int128 SideValue(GlVertex from, GlVertex to, GlVertex q) {
  return SideValue(from, int64_t{from.x} - to.x, int64_t{from.y} - to.y, q);
}

inline int Sign(Int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// n / d (d > 0) to the nearest integer, a half away from zero.
inline int64_t Rounded(Int128 n, Int128 d) {
  const Int128 m = n < 0 ? -n : n;
  const Int128 q = (2 * m + d) / (2 * d);
  return static_cast<int64_t>(n < 0 ? -q : q);
}

// Where the seg from s to e, with side values a and b of opposite signs,
// meets the line: s + (e - s) * a / (a - b), rounded once. It lies between
// s and e, so it is a 16.16 value. Only the ratio of a and b counts: any
// line through the same points gives the same cut.
inline GlVertex CutPoint(GlVertex s, GlVertex e, Int128 a, Int128 b) {
  Int128 d = a - b, na = a;
  if (d < 0) {
    d = -d;
    na = -na;
  }
  const Int128 x = Int128{s.x} * d + Int128{int64_t{e.x} - s.x} * na;
  const Int128 y = Int128{s.y} * d + Int128{int64_t{e.y} - s.y} * na;
  return GlVertex{static_cast<int32_t>(Rounded(x, d)), static_cast<int32_t>(Rounded(y, d))};
}

// Less than 2/65536 of a unit from the cut point: the whole-unit rule (a
// squared distance below 4, that is at most 1 off in x and in y) with
// 1/65536 for the unit. It takes only the ends that the rounding of the
// cut point may have put across the line; a snap of whole units would keep
// a seg that crosses the line by up to 2 units wholly on one side, and a
// sliver of its sector beyond the line in a leaf of another.
inline bool NearCut(GlVertex p, GlVertex cut) {
  return std::llabs(int64_t{p.x} - cut.x) <= 1 && std::llabs(int64_t{p.y} - cut.y) <= 1;
}

// Within 1/65536 of a unit, in x and in y, of the line with direction
// deltas (dx, dy), given the point's side value: the line passes through
// the square of side 2/65536 about the point (the side values of its
// corners are side -+ (|dx| + |dy|) at most). Scaling the line's deltas
// scales both sides alike, so any line through the same points agrees.
inline bool NearLine(Int128 side, int64_t dx, int64_t dy) {
  return (side < 0 ? -side : side) <= Int128{std::llabs(dx)} + std::llabs(dy);
}

// The signs of the side values of a seg's ends after the snap, given their
// exact side values a and b against the line with deltas (dx, dy): an end
// of a crossing seg beside its cut point, or beside the line itself,
// counts as on the line. `cut` receives the cut point of a seg that still
// crosses (left as it is otherwise).
//
// The end beside the line matters where a seg meets the line at a shallow
// angle: its end may lie a rounding off the line and yet several raw units
// from the cut point along it. Such an end is where an earlier cut left a
// rounded point: the ends of two pieces that met on an earlier line, and
// the lines of those pieces, differ by roundings only. Cutting it would
// leave a new piece a few raw units long, whose own rounded end lies off
// the next line in turn, one piece per division until the seg is used up
// (up to 2^32 divisions on a map's span). Taken as on the line, the end
// is not cut. Why the tree ends is told beside the tree.
struct SnappedSides {
  int start, end;
};
inline SnappedSides Snap(GlVertex s, GlVertex e, Int128 a, Int128 b, int64_t dx, int64_t dy, GlVertex& cut) {
  SnappedSides r{Sign(a), Sign(b)};
  if (r.start * r.end < 0) {
    cut = CutPoint(s, e, a, b);
    if (NearCut(s, cut) || NearLine(a, dx, dy)) r.start = 0;
    if (NearCut(e, cut) || NearLine(b, dx, dy)) r.end = 0;
  }
  return r;
}

}  // namespace tarven::fixed
