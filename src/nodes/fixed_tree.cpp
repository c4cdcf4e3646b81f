#include "nodes/fixed_tree.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "common/console.h"
#include "common/worker_pool.h"
#include "nodes/nodeline.h"

namespace tarven {

namespace {

__extension__ typedef __int128 Int128;

constexpr int32_t kNone = -1;

// Side value of q against the line from `from` to `to`, as the whole-unit
// rules form it (deltas start minus end): positive on the right. Exact: the
// products of 33-bit differences need 66 bits.
Int128 SideValue(GlVertex from, GlVertex to, GlVertex q) {
  const int64_t ldx = int64_t{from.x} - to.x, ldy = int64_t{from.y} - to.y;
  return Int128{ldy} * (int64_t{from.x} - q.x) - Int128{ldx} * (int64_t{from.y} - q.y);
}

// n / d (d > 0) to the nearest integer, a half away from zero.
int64_t Rounded(Int128 n, Int128 d) {
  const Int128 m = n < 0 ? -n : n;
  const Int128 q = (2 * m + d) / (2 * d);
  return static_cast<int64_t>(n < 0 ? -q : q);
}

// Where the seg from s to e, with side values a and b of opposite signs,
// meets the line: s + (e - s) * a / (a - b), rounded once. It lies between
// s and e, so it is a 16.16 value.
GlVertex CutPoint(GlVertex s, GlVertex e, Int128 a, Int128 b) {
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
bool NearCut(GlVertex p, GlVertex cut) {
  return std::llabs(int64_t{p.x} - cut.x) <= 1 && std::llabs(int64_t{p.y} - cut.y) <= 1;
}

int Sign(Int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

struct Builder {
  FixedTree tree;
  std::span<const LineDef> linedefs;
  std::span<const SideDef> sidedefs;
  bool weighEveryPair = false;
  unsigned threads = 1;  // for the nodeline choice

  // A node under construction; children are nodes (their index here) or
  // subsectors (kSubsectorBit).
  struct Draft {
    FixedLine line;
    BBox rightBox, leftBox;
    uint32_t rightChild = 0, leftChild = 0;
    int32_t rightLink = kNone, leftLink = kNone;
  };
  std::vector<Draft> drafts;

  GlVertex At(uint32_t v) const { return tree.vertices[v]; }

  SideFlags Classify(const Seg& line, const Seg& seg, GlVertex& cut) const {
    return ClassifyFixed(At(line.start), At(line.end), At(seg.start), At(seg.end), cut);
  }

  uint16_t SectorOf(const Seg& s) const {
    const LineDef& l = linedefs[s.linedef];
    return sidedefs[s.side == 0 ? l.right : l.left].sector;
  }

  // The candidate whose line cuts fewest segs (8 points each) and leaves
  // the smaller larger side; the first of equal cost; the head when no
  // candidate has anything on its left. A candidate's cost over the segs
  // weighed so far only grows with each seg, so it is dropped as soon as
  // it can no longer beat the best (cost, then place in the list) found so
  // far: the choice is the one of weighing every pair (`weighEveryPair`,
  // kept to show it), whichever thread finds which candidate first.
  size_t ChooseNodeline(const std::vector<Seg>& list) const {
    constexpr uint64_t kNoBest = UINT64_MAX;
    std::atomic<uint64_t> best{kNoBest};  // cost << 32 | index
    std::atomic<size_t> next{0};
    const size_t n = list.size();
    auto key = [](int64_t cost, size_t c) { return static_cast<uint64_t>(cost) << 32 | c; };
    auto weigh = [&](size_t c) {
      int64_t total = 0, right = 0, left = 0;
      for (size_t i = 0; i < n; ++i) {
        if (!weighEveryPair && key((right + left - total) * 8 + std::max(right, left), c) > best.load(std::memory_order_relaxed)) {
          return;
        }
        ++total;
        if (i == c) {
          ++right;
          continue;
        }
        GlVertex cut;
        const SideFlags f = Classify(list[c], list[i], cut);
        if (((f & kEndLeft) && (f & kStartRight)) || ((f & kEndRight) && (f & kStartLeft))) {
          ++right;
          ++left;
        } else if ((f & kEndOn) && (f & kStartOn)) {
          ++(list[i].side == list[c].side ? right : left);
        } else {
          if (f & (kStartLeft | kEndLeft)) ++left;
          if (f & (kStartRight | kEndRight)) ++right;
        }
      }
      if (right == 0 || left == 0) return;
      const uint64_t mine = key((right + left - total) * 8 + std::max(right, left), c);
      uint64_t seen = best.load(std::memory_order_relaxed);
      while (mine < seen && !best.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
      }
    };
    constexpr size_t kChunk = 16;
    auto work = [&] {
      for (;;) {
        const size_t from = next.fetch_add(kChunk, std::memory_order_relaxed);
        if (from >= n) return;
        for (size_t c = from; c < std::min(n, from + kChunk); ++c) weigh(c);
      }
    };
    // About one helper per 200 segs: a thread's start costs as much as
    // weighing a short list.
    const unsigned use = static_cast<unsigned>(std::min<size_t>(threads, 1 + n / 200));
    if (use <= 1 || weighEveryPair) {
      work();
    } else {
      WorkerPool::Shared().Run(use - 1, work);
    }
    const uint64_t result = best.load();
    return result == kNoBest ? 0 : static_cast<size_t>(result & 0xFFFFFFFFu);
  }

  // Divides `list` by its nodeline into right and left; returns the line.
  FixedLine Divide(std::vector<Seg>&& list, std::vector<Seg>& right, std::vector<Seg>& left) {
    if (list.empty()) ReportFatal("Couldn't pick nodeline!");
    const size_t chosen = ChooseNodeline(list);
    const Seg nodeline = list[chosen];
    const GlVertex s = At(nodeline.start), e = At(nodeline.end);
    const FixedLine line{s.x, s.y, int64_t{e.x} - s.x, int64_t{e.y} - s.y};
    size_t nodelineCopy = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const Seg& seg = list[i];
      if (i == chosen) {
        nodelineCopy = right.size();
        right.push_back(seg);
        continue;
      }
      GlVertex cut;
      const SideFlags f = Classify(nodeline, seg, cut);
      const bool startRight = f & kStartRight, startLeft = f & kStartLeft;
      if ((startRight && (f & kEndLeft)) || (startLeft && (f & kEndRight))) {
        if (tree.vertices.size() >= 0xFFFFFFFF) ReportFatal("a cut needs a vertex number past 32 bits");
        tree.vertices.push_back(cut);
        const auto v = static_cast<uint32_t>(tree.vertices.size() - 1);
        Seg first = seg, second = seg;
        first.end = v;
        second.start = v;
        (startRight ? right : left).push_back(first);
        (startRight ? left : right).push_back(second);
      } else if (f & (kStartLeft | kEndLeft)) {
        left.push_back(seg);
      } else if (f & (kStartRight | kEndRight)) {
        right.push_back(seg);
      } else {
        (seg.side == nodeline.side ? right : left).push_back(seg);
      }
    }
    if (left.empty()) {
      left.push_back(right[nodelineCopy]);
      right.erase(right.begin() + static_cast<std::ptrdiff_t>(nodelineCopy));
    }
    std::vector<Seg>().swap(list);
    return line;
  }

  bool IsLeaf(const std::vector<Seg>& list) const {
    const uint16_t sector = SectorOf(list.front());
    for (const Seg& s : list) {
      if (SectorOf(s) != sector) return false;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      for (size_t j = 0; j < list.size(); ++j) {
        GlVertex cut;
        if (i != j && (Classify(list[i], list[j], cut) & (kStartLeft | kEndLeft))) return false;
      }
    }
    return true;
  }

  uint32_t Emit(const std::vector<Seg>& list) {
    if (tree.segs.size() + list.size() > 0x7FFFFFFF) ReportFatal("more segs or subsectors than a 31-bit reference names");
    tree.subsectors.push_back(SubSector{static_cast<uint32_t>(list.size()), static_cast<uint32_t>(tree.segs.size())});
    tree.segs.insert(tree.segs.end(), list.begin(), list.end());
    return static_cast<uint32_t>(tree.subsectors.size() - 1) | kSubsectorBit;
  }

  // Left half first, each half measured, tested and emitted or divided in
  // the order the recursion of the whole-unit tree takes; on a stack of
  // its own, so that a deep tree cannot overflow the call stack.
  int32_t Build(std::vector<Seg>&& initial) {
    struct Half {
      std::vector<Seg> list;
      int32_t parent;
      bool right;
    };
    int32_t root = kNone;
    std::vector<Half> stack;
    auto divide = [&](std::vector<Seg>&& list) {
      std::vector<Seg> right, left;
      const FixedLine line = Divide(std::move(list), right, left);
      if (right.empty()) ReportFatal("the map has a single seg: a node needs segs on both sides of its partition");
      const auto id = static_cast<int32_t>(drafts.size());
      drafts.push_back(Draft{line, {}, {}, 0, 0, kNone, kNone});
      stack.push_back(Half{std::move(right), id, true});
      stack.push_back(Half{std::move(left), id, false});
      return id;
    };
    root = divide(std::move(initial));
    while (!stack.empty()) {
      Half h = std::move(stack.back());
      stack.pop_back();
      const BBox box = FixedBox(h.list, tree.vertices);
      (h.right ? drafts[static_cast<size_t>(h.parent)].rightBox : drafts[static_cast<size_t>(h.parent)].leftBox) = box;
      if (IsLeaf(h.list)) {
        const uint32_t child = Emit(h.list);
        (h.right ? drafts[static_cast<size_t>(h.parent)].rightChild : drafts[static_cast<size_t>(h.parent)].leftChild) = child;
        continue;
      }
      const int32_t id = divide(std::move(h.list));
      (h.right ? drafts[static_cast<size_t>(h.parent)].rightLink : drafts[static_cast<size_t>(h.parent)].leftLink) = id;
    }
    return root;
  }

  // Post-order, right subtree first, the root last.
  void Number(int32_t root) {
    std::vector<uint32_t> index(drafts.size(), 0);
    std::vector<std::pair<int32_t, bool>> stack{{root, false}};
    while (!stack.empty()) {
      auto [id, expanded] = stack.back();
      stack.pop_back();
      const Draft& d = drafts[static_cast<size_t>(id)];
      if (!expanded) {
        stack.push_back({id, true});
        if (d.leftLink != kNone) stack.push_back({d.leftLink, false});
        if (d.rightLink != kNone) stack.push_back({d.rightLink, false});
        continue;
      }
      FixedNode n{d.line, d.rightBox, d.leftBox, d.rightChild, d.leftChild};
      if (d.rightLink != kNone) n.rightChild = index[static_cast<size_t>(d.rightLink)];
      if (d.leftLink != kNone) n.leftChild = index[static_cast<size_t>(d.leftLink)];
      index[static_cast<size_t>(id)] = static_cast<uint32_t>(tree.nodes.size());
      tree.nodes.push_back(n);
    }
  }
};

int16_t Whole(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

SideFlags ClassifyFixed(GlVertex from, GlVertex to, GlVertex s, GlVertex e, GlVertex& cut) {
  int a = Sign(SideValue(from, to, s)), b = Sign(SideValue(from, to, e));
  if ((a < 0 && b > 0) || (a > 0 && b < 0)) {
    cut = CutPoint(s, e, SideValue(from, to, s), SideValue(from, to, e));
    if (NearCut(s, cut)) a = 0;
    if (NearCut(e, cut)) b = 0;
  }
  const SideFlags start = a == 0 ? kStartOn : (a < 0 ? kStartLeft : kStartRight);
  const SideFlags end = b == 0 ? kEndOn : (b < 0 ? kEndLeft : kEndRight);
  return static_cast<SideFlags>(start | end);
}

BBox FixedBox(std::span<const Seg> segs, std::span<const GlVertex> vertices) {
  int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
  for (const Seg& s : segs) {
    for (const uint32_t v : {s.start, s.end}) {
      minX = std::min(minX, vertices[v].x);
      maxX = std::max(maxX, vertices[v].x);
      minY = std::min(minY, vertices[v].y);
      maxY = std::max(maxY, vertices[v].y);
    }
  }
  // Floor and ceiling in whole units: an arithmetic shift floors.
  auto floor = [](int32_t v) { return int64_t{v} >> 16; };
  auto ceil = [](int32_t v) { return -((-int64_t{v}) >> 16); };
  return BBox{Whole(ceil(maxY)), Whole(floor(minY)), Whole(floor(minX)), Whole(ceil(maxX))};
}

FixedTree BuildFixedTree(std::vector<GlVertex> vertices, std::span<const LineDef> linedefs,
                         std::span<const SideDef> sidedefs, bool weighEveryPair, unsigned threads) {
  Builder b;
  b.weighEveryPair = weighEveryPair;
  b.threads = std::max(1u, threads);
  b.tree.vertices = std::move(vertices);
  b.linedefs = linedefs;
  b.sidedefs = sidedefs;
  std::vector<Seg> segs;
  for (size_t i = 0; i < linedefs.size(); ++i) {
    const LineDef& l = linedefs[i];
    if (l.right != kNoSidedef) segs.push_back(Seg{l.start, l.end, 0, static_cast<uint16_t>(i), 0, 0});
    if (l.left != kNoSidedef) segs.push_back(Seg{l.end, l.start, 0, static_cast<uint16_t>(i), 1, 0});
  }
  if (segs.empty()) ReportFatal("the map has no segs: no linedef has a sidedef on either side");
  const int32_t root = b.Build(std::move(segs));
  b.Number(root);
  return std::move(b.tree);
}

void BuildFixedTreeStage(BuildState& state) {
  FixedTree tree = BuildFixedTree(std::move(state.fixedVertices), state.treeLinedefs(), state.treeSidedefs(), false,
                                  SearchThreads(state));
  const BBox box = FixedBox(tree.segs, tree.vertices);
  state.extent = SegBounds{box.left, box.right, box.bottom, box.top};
  state.bounds = state.extent;
  state.fixedVertices = std::move(tree.vertices);
  state.segsOut = std::move(tree.segs);
  state.subsectors = std::move(tree.subsectors);
  state.fixedNodes = std::move(tree.nodes);
  state.nodeCount = static_cast<uint32_t>(state.fixedNodes.size());
}

}  // namespace tarven
