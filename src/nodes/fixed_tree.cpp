#include "nodes/fixed_tree.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "common/console.h"
#include "common/worker_pool.h"
#include "nodes/fixed_nodeline.h"
#include "nodes/fixed_sides.h"
#include "nodes/nodeline.h"

namespace tarven {

namespace {

constexpr int32_t kNone = -1;

// Why the tree ends. A cut splits a seg at a point more than 1/65536 of a
// unit off each end in x or in y, and the cut point lies within half of
// that of the exact crossing: so each piece is shorter than the seg, in the
// larger of its x and y extents, by a raw unit at least. Weigh a seg 3^L
// for that extent L: the two pieces of a cut weigh less than the seg. A
// division sends every seg to one half, or a piece of it to each; the
// nodeline stays whole on the right and the left holds a seg or a piece
// (or, with nothing on the left, the nodeline goes there alone, uncut): so
// each half weighs less than the list it came from, and as weights are
// whole numbers every branch ends. The bound this gives is far too large
// to wait for (a seg peeled a raw unit per division takes up to 2^32 of
// them): that is what the snap beside the line prevents, and what the
// depth limit below stops should anything else come near it.
//
// A branch deeper than this is taken for a runaway. A tree sets a line
// aside at each division of a branch, so its depth stays within its segs
// and their few cuts; maps go a few dozen deep (freedoom2 made
// fractional: 41 at most, against a limit of thousands).
uint64_t DepthLimit(size_t segs) { return 2 * uint64_t{segs} + 64; }

// A node under construction; children are nodes (their index here) or
// subsectors (kSubsectorBit).
struct Draft {
  FixedLine line;
  BBox rightBox, leftBox;
  uint32_t rightChild = 0, leftChild = 0;
  int32_t rightLink = kNone, leftLink = kNone;
};

// Right halves below this size are not worth a plan; at most this many
// plans are alive at once, each holding a copy of the vertices.
constexpr size_t kPlanMin = 256;
constexpr int kMaxPlans = 4;

// A right half's subtree built on a worker, from copies of all it reads,
// while the building thread builds the left half. A subtree depends only
// on its segs and the vertices they name, so the building thread takes it
// over whole, its cuts, segs, subsectors and nodes renumbered after its
// own: the numbers its own build of the half would have given them.
struct Plan {
  Plan(std::vector<GlVertex> vertices, std::vector<Seg> list, std::span<const LineDef> linedefs,
       std::span<const SideDef> sidedefs, bool wideLanes, std::shared_ptr<std::atomic<int>> alive, const Plan* planner,
       uint64_t depth, uint64_t depthLimit)
      : vertices(std::move(vertices)), list(std::move(list)), linedefs(linedefs), sidedefs(sidedefs),
        wideLanes(wideLanes), alive(std::move(alive)), planner(planner), depth(depth), depthLimit(depthLimit) {
    ++*this->alive;
  }
  ~Plan() { --*alive; }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  void Make();
  // True once this plan or any plan above it has been cancelled.
  bool Stopped() const {
    for (const Plan* p = this; p != nullptr; p = p->planner) {
      if (p->cancelled.load(std::memory_order_relaxed)) return true;
    }
    return false;
  }

  std::vector<GlVertex> vertices;  // as the planner had them; its cuts follow
  std::vector<Seg> list;
  std::span<const LineDef> linedefs;
  std::span<const SideDef> sidedefs;
  bool wideLanes;
  std::shared_ptr<std::atomic<int>> alive;  // plans of the build alive
  const Plan* planner;  // the plan whose build made this one, null for the main build's
  uint64_t depth, depthLimit;  // of the subtree's root in the whole tree, and the build's limit
  std::atomic<bool> cancelled{false};
  // The subtree, numbered from 0, once made; a plan whose build failed is
  // not made, and the planner builds the half itself.
  bool made = false;
  size_t firstNewVertex = 0;
  FixedTree subtree;  // its cuts only, its segs and subsectors
  std::vector<Draft> drafts;  // the subtree's root first
};

// Ends a plan's build once its planner has stopped.
struct PlanCancelled : std::exception {};

struct Builder {
  FixedTree tree;
  std::span<const LineDef> linedefs;
  std::span<const SideDef> sidedefs;
  bool weighEveryPair = false;
  unsigned threads = 1;  // for the nodeline choice
  bool wideLanes = true;
  bool planAhead = false;  // right halves are planned on the worker pool
  std::shared_ptr<std::atomic<int>> plansAlive = std::make_shared<std::atomic<int>>(0);
  const Plan* plan = nullptr;  // the plan this build makes, if any
  uint64_t depthLimit = 0;  // DepthLimit of the map's segs
  FixedNodelineSearch search;  // kept from one division to the next
  std::vector<Draft> drafts;

  // One half of a divided node still to be measured and finished; a right
  // half that is no leaf may have its subtree planned.
  struct Half {
    std::vector<Seg> list;
    int32_t parent;
    uint64_t depth;  // of the node that divides it
    bool right;
    std::optional<bool> leaf;
    std::shared_ptr<Plan> plan;
    std::shared_ptr<BackgroundTask> task;
  };
  std::vector<Half> stack;

  Builder() = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  // A build that stopped leaves halves with plans behind.
  ~Builder() { CancelPosted(stack); }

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
  // candidate has anything on its left.
  size_t ChooseNodeline(const std::vector<Seg>& list) {
    if (weighEveryPair) return WeighEveryPair(list);
    search.Reset(tree.vertices, list, wideLanes);
    return search.Run(threads);
  }

  // The rule followed literally, every candidate against every seg, one
  // pair at a time, on one thread: slower, the same choice as the search.
  size_t WeighEveryPair(const std::vector<Seg>& list) const {
    int64_t best = INT64_MAX;
    size_t chosen = 0;
    for (size_t c = 0; c < list.size(); ++c) {
      int64_t total = 0, right = 0, left = 0;
      for (size_t i = 0; i < list.size(); ++i) {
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
      if (right == 0 || left == 0) continue;
      const int64_t cost = (right + left - total) * 8 + std::max(right, left);
      if (cost < best) {
        best = cost;
        chosen = c;
      }
    }
    return chosen;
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
  int32_t Build(std::vector<Seg>&& initial, uint64_t depth = 0) {
    const int32_t root = Start(std::move(initial), depth);
    while (!stack.empty()) {
      // The half stays on the stack until its plan is taken over or
      // dropped, so that a failure on the way still finds the plan.
      Half& h = stack.back();
      const size_t parent = static_cast<size_t>(h.parent);
      const uint64_t depth = h.depth;
      const bool right = h.right;
      const BBox box = FixedBox(h.list, tree.vertices);
      (right ? drafts[parent].rightBox : drafts[parent].leftBox) = box;
      if (h.leaf ? *h.leaf : IsLeaf(h.list)) {
        const uint32_t child = Emit(h.list);
        stack.pop_back();
        (right ? drafts[parent].rightChild : drafts[parent].leftChild) = child;
        continue;
      }
      int32_t id = TakePlan(h);
      std::vector<Seg> list = std::move(h.list);
      stack.pop_back();
      if (id == kNone) id = Start(std::move(list), depth);
      (right ? drafts[parent].rightLink : drafts[parent].leftLink) = id;
    }
    return root;
  }

  // Divides `list` into a new node and queues its halves, the left one to
  // be finished first.
  int32_t Start(std::vector<Seg>&& list, uint64_t depth) {
    if (plan != nullptr && plan->Stopped()) throw PlanCancelled();
    if (depth >= depthLimit) {
      ReportFatal("the tree of fractional vertices does not end: a branch passes %llu nodes deep",
                  static_cast<unsigned long long>(depthLimit));
    }
    // Room for both halves first: once a plan is posted its half must be
    // on the stack, or a failure would leave the plan without an owner.
    stack.reserve(stack.size() + 2);
    std::vector<Seg> right, left;
    const FixedLine line = Divide(std::move(list), right, left);
    if (right.empty()) ReportFatal("the map has a single seg: a node needs segs on both sides of its partition");
    const auto id = static_cast<int32_t>(drafts.size());
    drafts.push_back(Draft{line, {}, {}, 0, 0, kNone, kNone});
    Half rightHalf{std::move(right), id, depth + 1, true, std::nullopt, {}, {}};
    if (planAhead && rightHalf.list.size() >= kPlanMin && *plansAlive < kMaxPlans && WorkerPool::Shared().Available()) {
      // Only a half that will be divided is planned.
      rightHalf.leaf = IsLeaf(rightHalf.list);
      if (!*rightHalf.leaf) {
        auto made = std::make_shared<Plan>(tree.vertices, rightHalf.list, linedefs, sidedefs, wideLanes,
                                                 plansAlive, plan, depth + 1, depthLimit);
        rightHalf.plan = made;
        rightHalf.task = std::make_shared<BackgroundTask>([made] { made->Make(); });
        WorkerPool::Shared().Post(rightHalf.task);
      }
    }
    stack.push_back(std::move(rightHalf));
    stack.push_back(Half{std::move(left), id, depth + 1, false, std::nullopt, {}, {}});
    return id;
  }

  // The node of a half's finished plan, taken over; kNone where there is
  // no plan or it was not made.
  int32_t TakePlan(const Half& half) {
    if (!half.task) return kNone;
    WorkerPool& pool = WorkerPool::Shared();
    // Not taken up yet: this thread builds the half itself, searching with every thread.
    if (pool.Withdraw(*half.task)) return kNone;
    pool.Wait(*half.task);
    return half.plan->made ? Graft(*half.plan) : kNone;
  }

  int32_t Graft(const Plan& p) {
    const size_t v0 = tree.vertices.size(), g0 = tree.segs.size(), s0 = tree.subsectors.size();
    const auto d0 = static_cast<int32_t>(drafts.size());
    if (v0 + p.subtree.vertices.size() >= 0xFFFFFFFF) ReportFatal("a cut needs a vertex number past 32 bits");
    if (g0 + p.subtree.segs.size() > 0x7FFFFFFF) ReportFatal("more segs or subsectors than a 31-bit reference names");
    tree.vertices.insert(tree.vertices.end(), p.subtree.vertices.begin(), p.subtree.vertices.end());
    auto vertex = [&](uint32_t v) { return static_cast<uint32_t>(v >= p.firstNewVertex ? v - p.firstNewVertex + v0 : v); };
    for (Seg seg : p.subtree.segs) {
      seg.start = vertex(seg.start);
      seg.end = vertex(seg.end);
      tree.segs.push_back(seg);
    }
    for (SubSector sub : p.subtree.subsectors) {
      sub.firstSeg = static_cast<uint32_t>(sub.firstSeg + g0);
      tree.subsectors.push_back(sub);
    }
    auto child = [&](uint32_t ref) {
      return (ref & kSubsectorBit) ? static_cast<uint32_t>(((ref & ~kSubsectorBit) + s0) | kSubsectorBit) : ref;
    };
    for (Draft d : p.drafts) {
      if (d.rightLink != kNone) d.rightLink += d0;
      if (d.leftLink != kNone) d.leftLink += d0;
      d.rightChild = child(d.rightChild);
      d.leftChild = child(d.leftChild);
      drafts.push_back(d);
    }
    return d0;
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

void Plan::Make() {
  try {
    Builder b;
    b.linedefs = linedefs;
    b.sidedefs = sidedefs;
    b.wideLanes = wideLanes;
    b.planAhead = true;
    b.plansAlive = alive;
    b.plan = this;
    b.depthLimit = depthLimit;
    firstNewVertex = vertices.size();
    b.tree.vertices = std::move(vertices);
    b.Build(std::move(list), depth);
    subtree.vertices.assign(b.tree.vertices.begin() + static_cast<std::ptrdiff_t>(firstNewVertex), b.tree.vertices.end());
    subtree.segs = std::move(b.tree.segs);
    subtree.subsectors = std::move(b.tree.subsectors);
    drafts = std::move(b.drafts);
    made = true;
  } catch (...) {
    // Cancelled, or failed: the planner builds the half itself, and stops
    // there with its own error if there is one.
  }
}

int16_t Whole(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

SideFlags ClassifyFixed(GlVertex from, GlVertex to, GlVertex s, GlVertex e, GlVertex& cut) {
  const int64_t dx = int64_t{from.x} - to.x, dy = int64_t{from.y} - to.y;
  const fixed::SnappedSides f =
      fixed::Snap(s, e, fixed::SideValue(from, dx, dy, s), fixed::SideValue(from, dx, dy, e), dx, dy, cut);
  const SideFlags start = f.start == 0 ? kStartOn : (f.start < 0 ? kStartLeft : kStartRight);
  const SideFlags end = f.end == 0 ? kEndOn : (f.end < 0 ? kEndLeft : kEndRight);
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
                         std::span<const SideDef> sidedefs, bool weighEveryPair, unsigned threads, bool wideLanes,
                         uint64_t depthLimit) {
  Builder b;
  b.weighEveryPair = weighEveryPair;
  b.wideLanes = wideLanes;
  b.planAhead = !weighEveryPair && threads > 1;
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
  b.depthLimit = depthLimit != 0 ? depthLimit : DepthLimit(segs.size());
  const int32_t root = b.Build(std::move(segs));
  b.Number(root);
  return std::move(b.tree);
}

void BuildFixedTreeStage(BuildState& state) {
  FixedTree tree = BuildFixedTree(std::move(state.fixedVertices), state.treeLinedefs(), state.treeSidedefs(), false,
                                  SearchThreads(state), state.options.wideLanes);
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
