#include "reject/sight_flow.h"

#include "reject/line_cone.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory_resource>
#include <mutex>
#include <system_error>
#include <thread>

#include "reject/sight_floods.h"
#include "reject/sight_threads.h"

namespace tarven {

namespace {

// The clipping runs in IEEE double arithmetic and widens every result
// towards "can see": a clipped portal keeps kMargin map units beyond each
// cut; a line through two points closer than kJoin is not used to cut (the
// lines through a shared corner reach everywhere); a point within kOn of a
// line counts as on it.
constexpr double kMargin = 1.0 / 64;
constexpr double kJoin = 1.0 / 16;
constexpr double kOn = 1e-9;
// The exact walk's lines are exact; only the cells' corners are doubles,
// rounded far less than this: a cell counts as missed by a line only when
// it lies farther than kPassMargin map units off it.
constexpr double kPassMargin = 1.0 / 65536;

struct Segment {
  SightPoint a, b;
};

SightPoint Lerp(const Segment& s, double t) { return {s.a.x + (s.b.x - s.a.x) * t, s.a.y + (s.b.y - s.a.y) * t}; }

// Narrows [lo, hi] of `target` to the points a line from `source` through
// `pass` can reach; false when nothing is left. The region is cut by the
// lines through an end of each that have source and pass on either side.
// Keeps the part of [lo, hi] of `target` where f(t) = f0 + (f1 - f0) t >= 0.
bool KeepNonNegative(double f0, double f1, double& lo, double& hi) {
  if (f0 < 0 && f1 < 0) return false;
  if (f0 < 0) lo = std::max(lo, f0 / (f0 - f1));
  if (f1 < 0) hi = std::min(hi, f0 / (f0 - f1));
  return lo <= hi;
}

// When `other` lies on the line of `along` and apart from it, the one line
// through both is that line: keeps the part of `target` on it.
bool ClipToSharedLine(const Segment& along, const Segment& other, const Segment& target, double& lo, double& hi,
                      bool& done) {
  const double dx = along.b.x - along.a.x, dy = along.b.y - along.a.y;
  const double squared = dx * dx + dy * dy;
  if (squared < kJoin * kJoin) return true;
  // Sides scaled by the length, compared squared: no root on the usual path.
  auto scaled = [&](SightPoint q) { return dx * (q.y - along.a.y) - dy * (q.x - along.a.x); };
  const double ea = scaled(other.a), eb = scaled(other.b), limit = kOn * kOn * squared;
  if (ea * ea > limit || eb * eb > limit) return true;
  const double length = std::sqrt(squared);
  auto side = [&](SightPoint q) { return scaled(q) / length; };
  auto at = [&](SightPoint q) { return (dx * (q.x - along.a.x) + dy * (q.y - along.a.y)) / length; };
  const double o0 = std::min(at(other.a), at(other.b)), o1 = std::max(at(other.a), at(other.b));
  if (o0 <= length + kJoin && o1 >= -kJoin) return true;  // they touch: lines through the shared point
  done = true;
  const double f0 = side(target.a), f1 = side(target.b);
  return KeepNonNegative(f0 + kMargin, f1 + kMargin, lo, hi) && KeepNonNegative(kMargin - f0, kMargin - f1, lo, hi);
}

bool ClipThrough(const Segment& source, const Segment& pass, const Segment& target, double& lo, double& hi) {
  bool done = false;
  if (!ClipToSharedLine(pass, source, target, lo, hi, done)) return false;
  if (!done && !ClipToSharedLine(source, pass, target, lo, hi, done)) return false;
  if (done) return true;
  for (int i = 0; i < 2; ++i) {
    const SightPoint si = i == 0 ? source.a : source.b, so = i == 0 ? source.b : source.a;
    for (int j = 0; j < 2; ++j) {
      const SightPoint pj = j == 0 ? pass.a : pass.b, po = j == 0 ? pass.b : pass.a;
      const double dx = pj.x - si.x, dy = pj.y - si.y;
      const double squared = dx * dx + dy * dy;
      if (squared < kJoin * kJoin) continue;
      // Sides scaled by the length; the tests scale their bounds alike.
      auto scaled = [&](SightPoint q) { return dx * (q.y - si.y) - dy * (q.x - si.x); };
      const double a = scaled(so), b = scaled(po), on2 = kOn * kOn * squared;
      const bool aLow = a <= 0 || a * a <= on2, aHigh = a >= 0 || a * a <= on2;
      const bool bLow = b <= 0 || b * b <= on2, bHigh = b >= 0 || b * b <= on2;
      const bool keepPositive = aLow && bHigh;
      const bool keepNegative = aHigh && bLow;
      if (keepPositive == keepNegative) continue;
      const double sign = keepPositive ? 1.0 : -1.0;
      const double f0 = sign * scaled(target.a), f1 = sign * scaled(target.b);
      if (f0 >= 0 && f1 >= 0) continue;  // wholly on the kept side
      const double margin = kMargin * std::sqrt(squared);
      if (!KeepNonNegative(f0 + margin, f1 + margin, lo, hi)) return false;
    }
  }
  return true;
}

// Where a line from the source portal may cross a portal: the parts of the
// source and of this portal it may take.
struct Window {
  double sLo = 0, sHi = 1, qLo = 0, qHi = 1;
  // Made by joining windows that came by other paths: it may hold lines
  // that never passed the cells of this one.
  bool joined = false;
  bool Holds(const Window& w) const { return sLo <= w.sLo && sHi >= w.sHi && qLo <= w.qLo && qHi >= w.qHi; }
  double Size() const { return (sHi - sLo) + (qHi - qLo); }
};

// Windows remembered per portal crossing: a window held by one already
// explored (or being explored) needs no walk of its own. When all are
// taken, a new window is joined to the one it widens least, and the join,
// rounded out to steps of 2^-12 of each portal, is walked instead: every
// crossing is then walked a bounded number of times.
constexpr size_t kWindows = 6;
constexpr double kJoinStep = 4096.0;
// Before joining, each walk from a source may take this many crossings
// past the remembered windows as they are, exactly.
constexpr size_t kWindowWalks = 20000;

Window Join(const Window& a, const Window& b) {
  auto down = [](double t) { return std::max(0.0, std::floor(t * kJoinStep) / kJoinStep); };
  auto up = [](double t) { return std::min(1.0, std::ceil(t * kJoinStep) / kJoinStep); };
  return {down(std::min(a.sLo, b.sLo)), up(std::max(a.sHi, b.sHi)), down(std::min(a.qLo, b.qLo)),
          up(std::max(a.qHi, b.qHi)), true};
}

// Lines remembered per portal crossing: lines held by a polygon already
// walked (or being walked) need no walk of their own. Past kRemembered
// polygons, a walk from one source may go on the limits' exactWalks more
// times; then the source is walked again by windows, which cost less and
// hold more.
constexpr size_t kRemembered = 4;

class SectorFlow {
 public:
  SectorFlow(const SightCells& cells, const MightSee& might, uint32_t sectors, const SightWalkLimits& limits)
      : cells_(cells),
        might_(might),
        sectors_(sectors),
        limits_(limits),
        wanted_(might.words(), 0),
        memo_(cells.portals.size() * 2, &memoPool_),
        memoRowAt_(cells.portals.size() * 2, 0),
        onPath_(cells.regionCount, 0),
        wmemoAt_(cells.portals.size() * 2, 0),
        wmemoCount_(cells.portals.size() * 2, 0),
        wmemoRowAt_(cells.portals.size() * 2, 0) {}

  // The sectors past `sector` that some sight line from it may reach, as
  // bits of `row`. A line that leaves the sector's cells leaves them last
  // through some portal; the walk from each such portal finds what lies
  // beyond. Pairs with the sectors before it are settled by their own
  // walks, which found this one if any did.
  void Run(uint32_t sector, uint64_t* row) {
    std::fill(wanted_.begin(), wanted_.end(), 0);
    wantedCount_ = 0;
    for (uint32_t b = sector + 1; b < sectors_; ++b) {
      wanted_[b >> 6] |= uint64_t{1} << (b & 63);
      ++wantedCount_;
    }
    const std::vector<uint64_t> asked = wanted_;
    // Only the words from this sector's successor on are ever wanted: the
    // walk's reach and what it remembers hold those alone.
    first_ = std::min<size_t>((sector + 1) >> 6, wanted_.size());
    span_ = wanted_.size() - first_;
    for (uint32_t k = cells_.sectorCellStart[sector]; k < cells_.sectorCellStart[sector + 1]; ++k) {
      const uint32_t cell = cells_.sectorCells[k];
      const uint32_t region = cells_.cellRegion[cell];
      // Every point of a region sees every other.
      MarkRegion(region);
      for (uint32_t l = cells_.linkStart[cell]; l < cells_.linkStart[cell + 1] && wantedCount_ != 0; ++l) {
        const PortalLink& exit = cells_.links[l];
        if (Owns(exit.neighbour, sector)) continue;
        if (!HasLength(exit)) continue;
        // A portal inside the region leads on through the rest of it.
        onPath_[region] = cells_.cellRegion[exit.neighbour] == region ? 0 : 1;
        budget_ = limits_.exactWalks;
        const uint32_t directed = CellDirected(exit.portal, exit.neighbour);
        Enter(directed, LineCone::Through(Start(directed), End(directed)), 0);
        // Given back, so that a thread holds only what one walk remembers.
        for (uint32_t d : touched_) {
          memo_[d].clear();
          memo_[d].shrink_to_fit();
        }
        touched_.clear();
        rowStore_.clear();
        memoBytes_ = 0;
        if (exhausted_) {
          exhausted_ = false;
          const Segment whole = PortalSegment(exit.portal);
          wbudget_ = kWindowWalks;
          WindowEnter(whole, whole, whole, directed, Window{}, 0);
          for (uint32_t d : wtouched_) {
            wmemoCount_[d] = 0;
          }
          memoBytes_ = 0;
          wtouched_.clear();
          wmemo_.clear();
          rowStore_.clear();
        }
      }
      onPath_[region] = 0;
    }
    for (size_t w = 0; w < wanted_.size(); ++w) row[w] = asked[w] & ~wanted_[w];
  }

 private:
  const SightCells& cells_;
  const MightSee& might_;
  uint32_t sectors_;
  SightWalkLimits limits_;
  // The sectors not yet seen.
  std::vector<uint64_t> wanted_;
  std::vector<SightPoint> framed_;  // per corner line of a cone: a point on it and its unit normal
  size_t wantedCount_ = 0;
  size_t first_ = 0, span_ = 0;
  size_t memoBytes_ = 0;  // what the walk of the current source remembers
  // Per depth of the walk, what every portal on its chain may reach.
  std::vector<uint64_t> reach_;
  // Per step of the walk, the words of its chain's reach still wanted.
  std::vector<uint32_t> live_;
  // What one source's walk remembered goes back to the thread's pool after
  // the walk, to be taken again by the next: a thread holds what one walk
  // remembers, not what all its walks did.
  std::pmr::unsynchronized_pool_resource memoPool_;
  std::pmr::vector<std::pmr::vector<LineCone>> memo_;  // per portal and direction
  // The reach of each chain remembered, kRemembered rows per portal from
  // memoRowAt_ (wmemoRowAt_ for windows) on, in one store kept from source
  // to source.
  std::vector<uint64_t> rowStore_;
  std::vector<uint32_t> memoRowAt_;
  std::vector<uint32_t> touched_;
  std::vector<uint8_t> onPath_;
  // The cheaper walk a source falls back on when its exact walk takes
  // too long: the parts of the source and of the last portals passed.
  // The windows of each portal touched by the current source's walk, from
  // wmemoAt_ on: only the portals a walk reaches take room.
  std::vector<std::array<Window, kWindows>> wmemo_;
  std::vector<uint32_t> wmemoAt_;
  std::vector<uint8_t> wmemoCount_;
  std::vector<uint32_t> wmemoRowAt_;
  std::vector<uint32_t> wtouched_;
  size_t wbudget_ = 0;
  bool exhausted_ = false;
  size_t budget_ = 0;

  Segment PortalSegment(uint32_t p) const { return {cells_.portals[p].a, cells_.portals[p].b}; }
  // A portal crossed towards a region, or towards a cell.
  uint32_t Directed(uint32_t portal, uint32_t towards) const {
    return portal * 2 + (cells_.portals[portal].regions[1] == towards ? 1u : 0u);
  }
  uint32_t CellDirected(uint32_t portal, uint32_t towards) const {
    return portal * 2 + (cells_.portals[portal].cells[1] == towards ? 1u : 0u);
  }
  bool Owns(uint32_t cell, uint32_t sector) const {
    const auto first = cells_.owners.begin() + cells_.ownerStart[cell];
    const auto last = cells_.owners.begin() + cells_.ownerStart[cell + 1];
    return std::binary_search(first, last, static_cast<uint16_t>(sector));
  }
  void MarkRegion(uint32_t region) {
    MarkOwners(cells_.regionOwnerStart[region], cells_.regionOwnerStart[region + 1], cells_.regionOwners);
  }
  bool AnyWanted(uint32_t first, uint32_t last, const std::vector<uint16_t>& owners) const {
    for (uint32_t k = first; k < last; ++k) {
      if ((wanted_[owners[k] >> 6] >> (owners[k] & 63)) & 1) return true;
    }
    return false;
  }

  // The sectors of the cells of `region` that `passes` finds a line
  // through, once the line has entered it; a region of one cell is passed
  // whole, and cells whose sectors are all seen already are not tested.
  template <typename Passes>
  void MarkPassedCells(uint32_t region, Passes&& passes) {
    const uint32_t first = cells_.memberStart[region], last = cells_.memberStart[region + 1];
    if (last - first == 1) {
      MarkRegion(region);
      return;
    }
    if (!AnyWanted(cells_.regionOwnerStart[region], cells_.regionOwnerStart[region + 1], cells_.regionOwners)) return;
    for (uint32_t k = first; k < last; ++k) {
      const uint32_t cell = cells_.members[k];
      const uint32_t o0 = cells_.ownerStart[cell], o1 = cells_.ownerStart[cell + 1];
      if (AnyWanted(o0, o1, cells_.owners) && passes(cell)) MarkOwners(o0, o1, cells_.owners);
    }
  }

  // Each corner line of `lines` as a point on it and its unit normal to
  // the left, in doubles.
  void Frame(const LineCone& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const GridPoint p = lines.From(i), q = lines.To(i);
      const double px = double(p.x) * kGridUnit, py = double(p.y) * kGridUnit;
      const double dx = double(q.x - p.x) * kGridUnit, dy = double(q.y - p.y) * kGridUnit;
      const double length = std::sqrt(dx * dx + dy * dy) * lines.Turn(i);
      // Left of the line is positive.
      framed_.push_back({px, py});
      framed_.push_back({-dy / length, dx / length});
    }
  }

  // For the lines of `lines`: a line misses a cell when all the cell's
  // corners lie on one side of it, for every corner of `lines` alike (both
  // are convex), with the margin towards passing. A lune's corners are one
  // line both ways round: it misses no cell.
  void MarkPassed(uint32_t region, const LineCone& lines) {
    framed_.clear();
    if (lines.lune()) {
      MarkPassedCells(region, [](uint32_t) { return true; });
      return;
    }
    MarkPassedCells(region, [&](uint32_t cell) {
      if (framed_.empty()) Frame(lines);
      bool allAbove = true, allBelow = true;
      for (size_t i = 0; i < framed_.size(); i += 2) {
        const SightPoint p = framed_[i], n = framed_[i + 1];
        bool above = true, below = true;
        for (uint32_t c = cells_.cornerStart[cell]; c < cells_.cornerStart[cell + 1]; ++c) {
          const SightPoint q = cells_.corners[c];
          const double side = (q.x - p.x) * n.x + (q.y - p.y) * n.y;
          above = above && side > kPassMargin;
          below = below && side < -kPassMargin;
        }
        // A cell along the corner's line, as one along a portal the lines
        // came through: its side of the line is known exactly from the tree.
        if (!above && !below) SideAlong(cell, lines, i / 2, above, below);
        allAbove = allAbove && above;
        allBelow = allBelow && below;
        if (!allAbove && !allBelow) break;
      }
      // Every line of the open set is a mix, all weights positive, of the
      // corners: with each corner's line keeping the cell on one side (or
      // on it), so does every line, strictly, as no point lies on them all.
      return !allAbove && !allBelow;
    });
  }

  // When an edge of the cell lies on the line of corner `i` of `lines`
  // exactly (both its ends on that partition line), the whole cell lies on
  // the edge's side of it: sets `above` (left of the corner's line) or
  // `below` (right).
  void SideAlong(uint32_t cell, const LineCone& lines, size_t i, bool& above, bool& below) const {
    const GridPoint p = lines.From(i), q = lines.To(i);
    for (uint32_t c = cells_.cornerStart[cell]; c < cells_.cornerStart[cell + 1]; ++c) {
      const int32_t tag = cells_.cornerTags[c];
      if (tag < 0) continue;
      const FixedLine& n = cells_.nodeLines[static_cast<size_t>(tag / 2)];
      const GridPoint o{int64_t{n.x} * 16777216, int64_t{n.y} * 16777216};
      auto on = [&](GridPoint r) { return GridWide{n.dx} * (r.y - o.y) - GridWide{n.dy} * (r.x - o.x) == 0; };
      if ((n.dx == 0 && n.dy == 0) || !on(p) || !on(q)) continue;
      // The cell lies right of the node's line for side 0; the corner's
      // line runs along the node's or against it.
      const GridWide along = (GridWide{q.x - p.x} * n.dx + GridWide{q.y - p.y} * n.dy) * lines.Turn(i);
      const bool right = (tag & 1) == 0;
      if ((along > 0) == right) {
        below = true;
      } else {
        above = true;
      }
      return;
    }
  }

  // For the lines through `from` and `pass`: a cell is passed where some
  // part of its edges lies within their reach.
  void MarkPassed(uint32_t region, const Segment& from, const Segment& pass) {
    MarkPassedCells(region, [&](uint32_t cell) {
      const uint32_t c0 = cells_.cornerStart[cell], c1 = cells_.cornerStart[cell + 1];
      for (uint32_t c = c0; c < c1; ++c) {
        const Segment edge{cells_.corners[c], cells_.corners[c + 1 == c1 ? c0 : c + 1]};
        double lo = 0, hi = 1;
        if (ClipThrough(from, pass, edge, lo, hi)) return true;
      }
      return false;
    });
  }

  void MarkOwners(uint32_t first, uint32_t last, const std::vector<uint16_t>& owners) {
    for (uint32_t k = first; k < last; ++k) {
      const uint16_t s = owners[k];
      uint64_t& word = wanted_[s >> 6];
      const uint64_t bit = uint64_t{1} << (s & 63);
      if (word & bit) {
        word &= ~bit;
        --wantedCount_;
      }
    }
  }

  // Whether the chain of the walk at `depth`, crossing `onward` next, may
  // still reach a sector wanted: tested before the lines are clipped. Only
  // the words listed from `live` on (by LiveWords) can hold such a sector:
  // what is wanted only ever shrinks.
  bool MayReach(uint32_t onward, size_t depth, size_t live) const {
    const uint64_t* chain = reach_.data() + (depth + 1) * span_;
    const uint64_t* portal = might_.Row(onward) + first_;
    const uint64_t* wanted = wanted_.data() + first_;
    for (size_t k = live; k < live_.size(); ++k) {
      const uint32_t w = live_[k];
      if ((chain[w] & portal[w] & wanted[w]) != 0) return true;
    }
    return false;
  }

  // Lists the words where the chain at `depth` still reaches a sector
  // wanted, after what the walk holds now; returns where the list starts.
  // The caller drops the list (DropLiveWords) before it returns.
  size_t LiveWords(size_t depth) {
    const size_t start = live_.size();
    const uint64_t* chain = reach_.data() + (depth + 1) * span_;
    const uint64_t* wanted = wanted_.data() + first_;
    for (size_t w = 0; w < span_; ++w) {
      if ((chain[w] & wanted[w]) != 0) live_.push_back(static_cast<uint32_t>(w));
    }
    return start;
  }
  void DropLiveWords(size_t start) { live_.resize(start); }

  // Narrows the reach of the chain at `depth` by the portal `directed` into
  // the row of depth + 1; false when nothing wanted is left in it.
  enum class Chain { kWhole, kNone };
  bool Reaches(uint32_t directed, size_t depth, Chain chain) {
    const size_t words = span_;
    if (wantedCount_ == 0) return false;
    if (reach_.size() < (depth + 2) * words) reach_.resize((depth + 2) * words);
    const uint64_t* portal = might_.Row(directed) + first_;
    const uint64_t* wanted = wanted_.data() + first_;
    uint64_t* next = reach_.data() + (depth + 1) * words;
    uint64_t any = 0;
    if (chain == Chain::kNone) {
      std::fill(next, next + words, ~uint64_t{0});
      return true;
    }
    if (depth == 0) {
      for (size_t w = 0; w < words; ++w) any |= (next[w] = portal[w]) & wanted[w];
    } else {
      const uint64_t* chain = reach_.data() + depth * words;
      for (size_t w = 0; w < words; ++w) any |= (next[w] = chain[w] & portal[w]) & wanted[w];
    }
    return any != 0;
  }

  // A directed portal's ends, ordered so that the cell it leads into lies
  // on the left from start to end: portals run along their node's line,
  // whose right side is cells[0].
  GridPoint Start(uint32_t directed) const {
    const SightPortal& p = cells_.portals[directed / 2];
    return (directed & 1) ? p.gridA : p.gridB;
  }
  GridPoint End(uint32_t directed) const {
    const SightPortal& p = cells_.portals[directed / 2];
    return (directed & 1) ? p.gridB : p.gridA;
  }

  bool HasLength(const PortalLink& exit) const {
    const SightPortal& p = cells_.portals[exit.portal];
    return p.gridA != p.gridB;  // portals are never shorter than their widening
  }

  // Keeps the lines that cross the portal `directed` into its cell: its
  // start on their left, its end on their right.
  static bool Cross(const LineCone& in, GridPoint start, GridPoint end, LineCone& out) {
    return in.CrossInto(start, end, out);
  }

  void WindowEnter(const Segment& source, const Segment& before, const Segment& pass, uint32_t directed, Window w,
                   size_t depth) {
    const uint32_t portal = directed / 2;
    const uint32_t cell = cells_.portals[portal].regions[directed & 1];
    // A straight line enters a convex region once.
    if (!w.joined && onPath_[cell]) return;
    if (!Reaches(directed, depth, Chain::kWhole)) return;
    // A window remembered here holds the lines of this one only where its
    // chain reached no less; a join reaches what both reached.
    const size_t words = span_;
    uint64_t* reach = reach_.data() + (depth + 1) * words;
    uint8_t& count = wmemoCount_[directed];
    const uint32_t& rowAt = wmemoRowAt_[directed];
    for (uint8_t k = 0; k < count; ++k) {
      if (!wmemo_[wmemoAt_[directed]][k].Holds(w)) continue;
      const uint64_t* held = rowStore_.data() + rowAt + size_t{k} * words;
      uint64_t more = 0;
      for (size_t i = 0; i < words; ++i) more |= reach[i] & ~held[i];
      if (more == 0) return;
    }
    if (count == 0) {
      const size_t rows = kRemembered * words * sizeof(uint64_t);
      if (memoBytes_ + rows > limits_.memoBytes) {
        // No room to remember more: whatever the chain may reach counts as seen.
        const uint64_t* wanted = wanted_.data() + first_;
        for (size_t i = 0; i < words; ++i) {
          const uint64_t give = reach[i] & wanted[i];
          wantedCount_ -= static_cast<size_t>(std::popcount(give));
          wanted_[first_ + i] &= ~give;
        }
        return;
      }
      memoBytes_ += rows;
      wtouched_.push_back(directed);
      wmemoAt_[directed] = static_cast<uint32_t>(wmemo_.size());
      wmemo_.emplace_back();
      wmemoRowAt_[directed] = static_cast<uint32_t>(rowStore_.size());
      rowStore_.resize(rowStore_.size() + kRemembered * words);
    }
    // Taken only here: the walks beyond add windows of their own.
    auto& memo = wmemo_[wmemoAt_[directed]];
    Segment joinedPass = pass;
    if (count < kRemembered) {
      std::copy(reach, reach + words, rowStore_.begin() + static_cast<ptrdiff_t>(rowAt + count * words));
      memo[count++] = w;
    } else if (wbudget_ > 0) {
      --wbudget_;  // walked as it is, not remembered
    } else {
      size_t best = 0;
      for (size_t k = 1; k < kRemembered; ++k) {
        if (Join(memo[k], w).Size() - memo[k].Size() < Join(memo[best], w).Size() - memo[best].Size()) best = k;
      }
      w = memo[best] = Join(memo[best], w);
      uint64_t* held = rowStore_.data() + rowAt + best * words;
      for (size_t i = 0; i < words; ++i) reach[i] = held[i] |= reach[i];
      const Segment whole = PortalSegment(portal);
      joinedPass = {Lerp(whole, w.qLo), Lerp(whole, w.qHi)};
    }
    const bool wasOnPath = onPath_[cell] != 0;
    onPath_[cell] = 1;
    const Segment s{Lerp(source, w.sLo), Lerp(source, w.sHi)};
    if (depth == 0) {
      MarkRegion(cell);
    } else {
      MarkPassed(cell, s, joinedPass);
    }
    const size_t live = LiveWords(depth);
    for (uint32_t l = cells_.regionLinkStart[cell]; l < cells_.regionLinkStart[cell + 1]; ++l) {
      const PortalLink& next = cells_.regionLinks[l];
      if (next.portal == portal || (!w.joined && onPath_[next.neighbour])) continue;
      if (!MayReach(Directed(next.portal, next.neighbour), depth, live)) continue;
      const Segment target = PortalSegment(next.portal);
      double qLo = 0, qHi = 1;
      if (!ClipThrough(s, joinedPass, target, qLo, qHi)) continue;
      // The portal passed before this one bounds the lines as well.
      if (!w.joined && !ClipThrough(before, joinedPass, target, qLo, qHi)) continue;
      // Only the part of the source that sees what is left of the target.
      const Segment seen{Lerp(target, qLo), Lerp(target, qHi)};
      double lo = 0, hi = 1;
      if (!ClipThrough(seen, joinedPass, s, lo, hi)) continue;
      const double span = w.sHi - w.sLo;
      WindowEnter(source, joinedPass, seen, Directed(next.portal, next.neighbour),
                  {w.sLo + span * lo, w.sLo + span * hi, qLo, qHi, w.joined}, depth + 1);
    }
    DropLiveWords(live);
    onPath_[cell] = wasOnPath ? 1 : 0;
  }


  void Enter(uint32_t directed, const LineCone& lines, size_t depth) {
    const uint32_t portal = directed / 2;
    const uint32_t cell = cells_.portals[portal].regions[directed & 1];
    // A straight line enters a convex region once.
    if (exhausted_ || onPath_[cell]) return;
    if (!Reaches(directed, depth, lines.loose ? Chain::kNone : Chain::kWhole)) return;
    if (!limits_.remember) {
      WalkOn(directed, lines, depth);
      return;
    }
    // Lines held by a remembered walk whose chain reached no less need no
    // walk of their own.
    const size_t words = span_;
    const uint64_t* reach = reach_.data() + (depth + 1) * words;
    auto& memo = memo_[directed];
    const uint32_t& rowAt = memoRowAt_[directed];
    for (size_t k = 0; k < memo.size(); ++k) {
      if (!memo[k].Holds(lines)) continue;
      const uint64_t* held = rowStore_.data() + rowAt + k * words;
      uint64_t more = 0;
      for (size_t w = 0; w < words; ++w) more |= reach[w] & ~held[w];
      if (more == 0) return;
    }
    const size_t entry = sizeof(LineCone) + (memo.empty() ? kRemembered * words * sizeof(uint64_t) : 0);
    if (memo.size() < kRemembered && memoBytes_ + entry <= limits_.memoBytes) {
      if (memo.empty()) touched_.push_back(directed);
      memoBytes_ += entry;
      memo.push_back(lines);
      if (memo.size() == 1) {
        memoRowAt_[directed] = static_cast<uint32_t>(rowStore_.size());
        rowStore_.resize(rowStore_.size() + kRemembered * words);
      }
      std::copy(reach, reach + words, rowStore_.begin() + static_cast<ptrdiff_t>(rowAt + (memo.size() - 1) * words));
    } else if (budget_ > 0) {
      --budget_;  // walked as it is, not remembered
    } else {
      exhausted_ = true;  // the source is walked again the cheaper way
      return;
    }
    WalkOn(directed, lines, depth);
  }

  // Walks the lines on from the cell the portal `directed` leads into.
  void WalkOn(uint32_t directed, const LineCone& lines, size_t depth) {
    const uint32_t portal = directed / 2;
    const uint32_t cell = cells_.portals[portal].regions[directed & 1];
    const bool wasOnPath = onPath_[cell] != 0;
    onPath_[cell] = 1;
    MarkPassed(cell, lines);
    LineCone next;
    const size_t live = LiveWords(depth);
    for (uint32_t l = cells_.regionLinkStart[cell]; l < cells_.regionLinkStart[cell + 1]; ++l) {
      const PortalLink& link = cells_.regionLinks[l];
      if (link.portal == portal) continue;
      if (onPath_[link.neighbour]) continue;
      const uint32_t onward = Directed(link.portal, link.neighbour);
      if (!MayReach(onward, depth, live) || !Cross(lines, Start(onward), End(onward), next)) continue;
      Enter(onward, next, depth + 1);
    }
    DropLiveWords(live);
    onPath_[cell] = wasOnPath ? 1 : 0;
  }
};

}  // namespace

void MarkVisiblePairs(const SightCells& cells, uint32_t sectors, unsigned threads, std::vector<uint8_t>& table,
                      const SightWalkLimits& limits) {
  if (sectors == 0 || cells.sectorCellStart.size() != sectors + 1) return;
  const MightSee might(cells, sectors, threads);
  std::atomic<uint32_t> next{0};
  RunOnThreads(threads, [&](const std::atomic<bool>& stop) {
    SectorFlow flow(cells, might, sectors, limits);
    std::vector<uint64_t> row(might.words());
    for (uint32_t a = next.fetch_add(1); a < sectors && !stop; a = next.fetch_add(1)) {
      flow.Run(a, row.data());
      for (uint32_t b = a + 1; b < sectors; ++b) {
        if (!((row[b >> 6] >> (b & 63)) & 1)) continue;
        const uint64_t bit = uint64_t{a} * sectors + b;
        // Rows meet inside a byte: the bits are set atomically.
        std::atomic_ref<uint8_t>(table[bit >> 3]).fetch_or(static_cast<uint8_t>(1u << (bit & 7)));
      }
    }
  });
}

}  // namespace tarven
