// The set of sight lines a walk may still take, held exactly: an open,
// convex set of oriented lines bounded only by lines through portal ends.
// A line that crosses a portal from its right into the cell on its left has
// the portal's start on its left and its end on its right; each such
// condition is an open half-space of lines (as coefficients), so the lines
// past a chain of portals are an open convex cone: a polygon of lines.
// Its corners are the lines through two consecutive bounding ends, its
// edges the pencils of lines through one end. Clipping needs only the side
// of a new end to each corner's line: no point is ever made, and with ends
// on a common grid every side is exact. A set pinned at a point (lines
// through two ends and nothing beside them) is empty, as it should be.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarven {

// A portal end in units of 2^-40 map units (exact on a partition line:
// whole or 16.16 points plus multiples of 2^-24 of the line's primitive
// direction in 16.16 units). Coordinates stay below 2^56.
struct GridPoint {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const GridPoint&) const = default;
};

constexpr double kGridUnit = 1.0 / 1099511627776.0;  // 2^-40

__extension__ typedef __int128 GridWide;

// Positive when r lies left of the line from p to q, 0 on it; exact:
// differences below 2^57, products below 2^114.
inline int Orient(GridPoint p, GridPoint q, GridPoint r) {
  const GridWide cross = GridWide{q.x - p.x} * (r.y - p.y) - GridWide{q.y - p.y} * (r.x - p.x);
  return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
}

class LineCone {
 public:
  // At most this many corners; a clip that would make more is not taken
  // (the set then holds more lines than the chain lets through: `loose`).
  static constexpr size_t kCapacity = 16;

  // Every line that crosses the portal from `start` to `end` into the cell
  // on its left: a lune whose two corners are the line through both ends,
  // one way and the other.
  static LineCone Through(GridPoint start, GridPoint end) {
    LineCone cone;
    cone.point_[0] = start;
    cone.point_[1] = end;
    cone.side_[0] = 1;
    cone.side_[1] = -1;
    cone.count_ = start == end ? 0 : 2;
    return cone;
  }

  // Copies only the corners in use.
  void Assign(const LineCone& other) {
    std::copy(other.point_.begin(), other.point_.begin() + static_cast<ptrdiff_t>(other.count_), point_.begin());
    std::copy(other.turn_.begin(), other.turn_.begin() + static_cast<ptrdiff_t>(other.count_), turn_.begin());
    std::copy(other.side_.begin(), other.side_.begin() + static_cast<ptrdiff_t>(other.count_), side_.begin());
    count_ = other.count_;
    loose = other.loose;
  }

  bool empty() const { return count_ == 0; }
  bool lune() const { return count_ == 2; }
  size_t size() const { return count_; }
  bool loose = false;

  // Corner i: the line through ends i and i + 1, oriented along them when
  // `Turn(i)` is 1 and against them when -1 (a lune's corners are its two
  // ends one way and the other).
  GridPoint From(size_t i) const { return point_[i]; }
  GridPoint To(size_t i) const { return point_[i + 1 == count_ ? 0 : i + 1]; }
  int Turn(size_t i) const { return lune() ? 1 : turn_[i]; }

  // Keeps the lines that have `r` strictly on their left (side 1) or
  // strictly on their right (side -1). False when none is left.
  bool Clip(GridPoint r, int side) {
    if (count_ == 0) return false;
    if (lune()) return ClipLune(r, side);
    std::array<int, kCapacity> f;
    bool anyIn = false, anyOut = false;
    for (size_t i = 0; i < count_; ++i) {
      f[i] = side * turn_[i] * Orient(point_[i], To(i), r);
      anyIn = anyIn || f[i] > 0;
      anyOut = anyOut || f[i] < 0;
    }
    if (!anyIn) {
      count_ = 0;
      return false;
    }
    if (!anyOut) return true;
    // The corners strictly inside form one run a..b (the cone is convex and
    // the plane of lines through r cuts it once); at most one corner on that
    // plane stands at each end of the run.
    const size_t n = count_;
    size_t a = 0;
    while (!(f[a] > 0 && f[(a + n - 1) % n] <= 0)) ++a;
    size_t run = 1;
    while (f[(a + run) % n] > 0) ++run;
    const size_t b = (a + run - 1) % n;
    if (run + 2 > kCapacity) {
      loose = true;
      return true;
    }
    auto at = [&](size_t k) { return point_[k % n]; };
    auto turnAt = [&](size_t k) { return turn_[k % n]; };
    // The line through r and end a, between corners a - 1 and a: a positive
    // mix of the two, so it takes end a + 1 to the side corner a - 1 does.
    const GridPoint ca = at(a), caPrev = at(a + n - 1), caNext = at(a + 1);
    const int startTurn = turnAt(a + n - 1) * Orient(caPrev, ca, caNext) * Orient(r, ca, caNext);
    // The line through end b + 1 and r, between corners b and b + 1: it
    // takes end b to the side corner b + 1 does.
    const GridPoint cb = at(b + 1), cbPrev = at(b), cbNext = at(b + 2);
    const int endTurn = turnAt(b + 1) * Orient(cb, cbNext, cbPrev) * Orient(cb, r, cbPrev);
    // The ends a..b + 1 stay, in order, after r: rotate them to the front.
    std::array<GridPoint, kCapacity> points;
    std::array<int8_t, kCapacity> turns, sides;
    points[0] = r;
    turns[0] = static_cast<int8_t>(startTurn);
    sides[0] = static_cast<int8_t>(side);
    for (size_t k = 0; k <= run; ++k) {
      const size_t from = (a + k) % n;
      points[k + 1] = point_[from];
      turns[k + 1] = turn_[from];
      sides[k + 1] = side_[from];
    }
    turns[run + 1] = static_cast<int8_t>(endTurn);
    count_ = run + 2;
    std::copy(points.begin(), points.begin() + static_cast<ptrdiff_t>(count_), point_.begin());
    std::copy(turns.begin(), turns.begin() + static_cast<ptrdiff_t>(count_), turn_.begin());
    std::copy(sides.begin(), sides.begin() + static_cast<ptrdiff_t>(count_), side_.begin());
    return true;
  }

  // The lines of this set that cross a portal from `start` to `end` into
  // the cell on its left (start on their left, end on their right), into
  // `out`. One pass over the corners settles the usual cases: a portal that
  // every corner or no corner crosses. False when no line crosses.
  bool CrossInto(GridPoint start, GridPoint end, LineCone& out) const {
    out.count_ = 0;
    out.loose = false;
    if (count_ == 0) return false;
    if (!lune()) {
      bool startIn = false, startOut = false, endIn = false, endOut = false;
      for (size_t i = 0; i < count_; ++i) {
        const GridPoint p = point_[i], q = To(i);
        const int s = turn_[i] * Orient(p, q, start), e = -turn_[i] * Orient(p, q, end);
        startIn = startIn || s > 0;
        startOut = startOut || s < 0;
        endIn = endIn || e > 0;
        endOut = endOut || e < 0;
      }
      if (!startIn || !endIn) return false;
      out.Assign(*this);
      out.loose = false;
      return (!startOut || out.Clip(start, 1)) && (!endOut || out.Clip(end, -1));
    }
    out.Assign(*this);
    out.loose = false;
    return out.Clip(start, 1) && out.Clip(end, -1);
  }

  // Whether every line of `inner` lies in the closure of this set: each
  // corner of `inner` keeps every bounding end of this one on its side.
  bool Holds(const LineCone& inner) const {
    if (count_ == 0 || inner.count_ == 0) return inner.count_ == 0;
    if (inner.lune()) return lune() && point_[0] == inner.point_[0] && point_[1] == inner.point_[1];
    for (size_t j = 0; j < inner.count_; ++j) {
      for (size_t i = 0; i < count_; ++i) {
        if (Side(i) * inner.Turn(j) * Orient(inner.From(j), inner.To(j), point_[i]) < 0) return false;
      }
    }
    return true;
  }

 private:
  std::array<GridPoint, kCapacity> point_{};
  std::array<int8_t, kCapacity> turn_{};
  std::array<int8_t, kCapacity> side_{};
  size_t count_ = 0;

  // The side every line of the set keeps end i on (1 left, -1 right).
  int Side(size_t i) const { return side_[i]; }

  bool ClipLune(GridPoint r, int side) {
    const GridPoint a = point_[0], b = point_[1];
    const int o = Orient(a, b, r);
    if (o != 0) {
      // Three independent conditions: a left, b right, r on `side`.
      point_[2] = r;
      side_[2] = static_cast<int8_t>(side);
      turn_[0] = static_cast<int8_t>(side * o);
      turn_[1] = static_cast<int8_t>(o);
      turn_[2] = static_cast<int8_t>(-o);
      count_ = 3;
      return true;
    }
    // r on the portal's line: beyond b every line has it on the right,
    // beyond a on the left; between them it splits the portal.
    const GridWide along = GridWide{r.x - a.x} * (b.x - a.x) + GridWide{r.y - a.y} * (b.y - a.y);
    const GridWide whole = GridWide{b.x - a.x} * (b.x - a.x) + GridWide{b.y - a.y} * (b.y - a.y);
    if (along >= whole || along <= 0) {
      const int rSide = along >= whole ? -1 : 1;
      if (rSide != side) count_ = 0;
      return count_ != 0;
    }
    point_[side > 0 ? 0 : 1] = r;
    return true;
  }
};

}  // namespace tarven
