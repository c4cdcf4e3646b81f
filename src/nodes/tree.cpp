#include "nodes/tree.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "geometry/segs.h"
#include "nodes/divide.h"
#include "nodes/leaf.h"
#include "nodes/nodeline.h"
#include "nodes/worker_pool.h"

namespace tarven {

namespace {

// The choices of a build: the nodeline of every division and the outcome
// of every leaf test, in the order the build meets them. A build of a right
// half on a worker records them while the building thread builds the left
// half; replayed, they give the same divisions without the searches. The
// divisions themselves (the cuts, their vertex numbers, the offsets) are
// still made by the building thread, in their order, so no byte changes.
struct Choices {
  std::vector<int32_t> nodelines;
  std::vector<bool> leaves;
};

// A right half's subtree built on a worker, from copies of all it reads.
// Where nothing but the spinner would print and every count stays far
// from the limits of the record fields, the building thread takes the
// finished subtree over whole (renumbered: its cuts get the next vertex
// numbers, in the same order as its own divisions would give them);
// elsewhere it replays the choices.
struct Plan {
  Plan(const BuildState& state, const SegList& list)
      : linedefs(state.linedefs), sidedefs(state.sidedefs), vertices(state.vertices), list(list) {}
  void Make();

  std::vector<LineDef> linedefs;
  std::vector<SideDef> sidedefs;
  std::vector<Vertex> vertices;
  SegList list;
  Choices choices;
  bool made = false;  // false when the build stopped (the building thread will meet the same stop)
  // The subtree as the worker's build left it, numbered from 0, and the
  // ShowProgress calls it made.
  size_t firstNewVertex = 0;
  std::vector<Vertex> newVertices;
  std::vector<Node> nodes;
  std::vector<SubSector> subsectors;
  std::vector<Seg> segs;
  uint64_t progress = 0;
  bool onlySpinner = false;
};

// A plan being replayed: where the next choice is.
struct Replay {
  std::shared_ptr<const Plan> plan;
  size_t nodeline = 0, leaf = 0;
};

// One half of a divided node still to be measured and finished. A right
// half may already know that it is no leaf and have its subtree planned on
// a worker while the left half is built: neither prints or numbers
// anything, so doing them early changes no byte.
struct Half {
  SegList list;
  int32_t node;
  bool isLeft;
  std::optional<bool> leaf;
  std::shared_ptr<Plan> plan;
  std::shared_ptr<BackgroundTask> task;
  std::shared_ptr<Replay> replay;  // the plan this half's subtree follows
};

// Right halves below this size are not worth a plan.
constexpr size_t kPlanMin = 256;

BBox BoxOf(const SegBounds& b) { return BBox{b.maxY, b.minY, b.minX, b.maxX}; }

class TreeBuilder {
 public:
  // `planAhead`: right halves are planned on the worker pool. `record`:
  // where the choices made go (for a plan).
  TreeBuilder(BuildState& state, bool planAhead, Choices* record)
      : state_(state), planAhead_(planAhead), record_(record) {}
  int32_t Build(SegList&& list);
  // ShowProgress calls made so far.
  uint64_t progress() const { return progress_; }

 private:
  // Takes a finished plan's subtree over; kNoNode where it may not.
  int32_t Graft(const Plan& plan);
  int32_t StartNode(SegList&& list, const std::shared_ptr<Replay>& replay);
  // The outcome of the half's leaf test: made here, or replayed.
  bool LeafTest(const Half& half);
  // The replay a half's subtree follows: its own finished plan, else that
  // of its parent, else none.
  std::shared_ptr<Replay> ReplayFor(const Half& half);

  BuildState& state_;
  const bool planAhead_;
  Choices* const record_;
  std::vector<Half> pending_;
  uint64_t progress_ = 0;
};

void Plan::Make() {
  Console captured(nullptr, true);
  BuildOptions options;
  options.threads = 1;
  BuildState scratch(captured, options);
  scratch.linedefs = std::move(linedefs);
  scratch.sidedefs = std::move(sidedefs);
  firstNewVertex = vertices.size();
  scratch.vertices = std::move(vertices);
  try {
    TreeBuilder builder(scratch, true, &choices);
    builder.Build(std::move(list));
    progress = builder.progress();
    made = true;
  } catch (const std::exception&) {
    made = false;
    return;
  }
  newVertices.assign(scratch.vertices.begin() + static_cast<std::ptrdiff_t>(firstNewVertex), scratch.vertices.end());
  nodes = std::move(scratch.nodes);
  subsectors = std::move(scratch.subsectors);
  segs = std::move(scratch.segsOut);
  onlySpinner = captured.captured().find_first_not_of("/-\\|\b") == std::string::npos;
}

int32_t TreeBuilder::Graft(const Plan& plan) {
  const size_t n0 = state_.nodes.size(), s0 = state_.subsectors.size(), g0 = state_.segsOut.size();
  const size_t v0 = state_.vertices.size();
  // Well inside every limit a division or an emission checks, so that none
  // of those checks could have stopped the build on the way.
  const bool roomy = n0 + plan.nodes.size() < 0x7000 && s0 + plan.subsectors.size() < 0x7000 &&
                     g0 + plan.segs.size() < 0xF000 && v0 + plan.newVertices.size() < 0xF000;
  if (!plan.onlySpinner || !roomy) return kNoNode;
  state_.console.AdvanceProgress(plan.progress);
  progress_ += plan.progress;
  state_.vertices.insert(state_.vertices.end(), plan.newVertices.begin(), plan.newVertices.end());
  auto vertex = [&](uint16_t v) { return static_cast<uint16_t>(v >= plan.firstNewVertex ? v - plan.firstNewVertex + v0 : v); };
  for (Seg seg : plan.segs) {
    seg.start = vertex(seg.start);
    seg.end = vertex(seg.end);
    state_.segsOut.push_back(seg);
  }
  for (SubSector sub : plan.subsectors) {
    sub.firstSeg = static_cast<uint16_t>(sub.firstSeg + g0);
    state_.subsectors.push_back(sub);
  }
  auto child = [&](uint16_t ref) {
    return (ref & kSubsectorBit) ? static_cast<uint16_t>(((ref & ~kSubsectorBit) + s0) | kSubsectorBit) : ref;
  };
  for (Node node : plan.nodes) {
    if (node.leftLink != kNoNode) node.leftLink += static_cast<int32_t>(n0);
    if (node.rightLink != kNoNode) node.rightLink += static_cast<int32_t>(n0);
    node.record.leftChild = child(node.record.leftChild);
    node.record.rightChild = child(node.record.rightChild);
    state_.nodes.push_back(node);
  }
  state_.nodeCount += static_cast<uint32_t>(plan.nodes.size());
  if (record_ != nullptr) {
    record_->nodelines.insert(record_->nodelines.end(), plan.choices.nodelines.begin(), plan.choices.nodelines.end());
    record_->leaves.insert(record_->leaves.end(), plan.choices.leaves.begin(), plan.choices.leaves.end());
  }
  return static_cast<int32_t>(n0);
}

std::shared_ptr<Replay> TreeBuilder::ReplayFor(const Half& half) {
  if (half.replay) return half.replay;
  if (!half.task) return nullptr;
  WorkerPool& pool = WorkerPool::Shared();
  // Not taken up yet: this thread builds the half itself, searching with every thread.
  if (pool.Withdraw(*half.task)) return nullptr;
  pool.Wait(*half.task);
  if (!half.plan->made) return nullptr;
  return std::make_shared<Replay>(Replay{half.plan, 0, 0});
}

bool TreeBuilder::LeafTest(const Half& half) {
  if (half.replay) return half.replay->plan->choices.leaves[half.replay->leaf++];
  return SegListIsLeaf(state_, half.list);
}

// Creates a node from `list` and queues its halves so that the left one is
// finished first.
int32_t TreeBuilder::StartNode(SegList&& list, const std::shared_ptr<Replay>& replay) {
  if (state_.nodes.size() > 0x7FFF) {
    ReportFatal("more than 32768 nodes: a child reference cannot hold node %zu", state_.nodes.size());
  }
  const auto id = static_cast<int32_t>(state_.nodes.size());
  state_.nodes.emplace_back();
  int32_t chosen = kNoSeg;
  if (replay) {
    chosen = replay->plan->choices.nodelines[replay->nodeline++];
    // The spinner turns for the choice as if it were made here.
    state_.console.AdvanceProgress(list.size());
  } else {
    chosen = ChooseNodeline(state_, list);
  }
  if (record_ != nullptr) record_->nodelines.push_back(chosen);
  // The choice and the walk turn the spinner once per seg each.
  progress_ += 2 * list.size();
  SegList right, left;
  DivideSegListBy(state_, std::move(list), chosen, right, left);
  if (right.empty()) ReportFatal("the map has a single seg: a node needs segs on both sides of its partition");
  ++state_.nodeCount;
  NodeRecord& r = state_.nodes[static_cast<size_t>(id)].record;
  r.x = state_.nodePartition.x;
  r.y = state_.nodePartition.y;
  r.dx = state_.nodePartition.dx;
  r.dy = state_.nodePartition.dy;
  Half rightHalf{std::move(right), id, false, std::nullopt, {}, {}, replay};
  if (!replay && planAhead_ && rightHalf.list.size() >= kPlanMin && WorkerPool::Shared().Available()) {
    // The leaf test is made now, in its turn, so that only a half to be
    // divided is planned.
    rightHalf.leaf = LeafTest(rightHalf);
    if (!*rightHalf.leaf) {
      auto plan = std::make_shared<Plan>(state_, rightHalf.list);
      rightHalf.plan = plan;
      rightHalf.task = std::make_shared<BackgroundTask>([plan] { plan->Make(); });
      WorkerPool::Shared().Post(rightHalf.task);
    }
  }
  pending_.push_back(std::move(rightHalf));
  pending_.push_back(Half{std::move(left), id, true, std::nullopt, {}, {}, replay});
  return id;
}

int32_t TreeBuilder::Build(SegList&& list) {
  const int32_t root = StartNode(std::move(list), nullptr);
  while (!pending_.empty()) {
    Half half = std::move(pending_.back());
    pending_.pop_back();
    FindSegBounds(state_, half.list);
    const BBox box = BoxOf(state_.bounds);
    int32_t link = kNoNode;
    uint16_t child = 0;
    // Recorded in this order, the order in which a replay meets them.
    const bool leaf = half.leaf ? *half.leaf : LeafTest(half);
    if (record_ != nullptr) record_->leaves.push_back(leaf);
    if (!leaf) {
      std::shared_ptr<Replay> replay = ReplayFor(half);
      if (replay && !half.replay) link = Graft(*replay->plan);
      if (link == kNoNode) link = StartNode(std::move(half.list), replay);
    } else {
      child = static_cast<uint16_t>(EmitSubsector(state_, half.list) | kSubsectorBit);
    }
    Node& node = state_.nodes[static_cast<size_t>(half.node)];
    (half.isLeft ? node.record.leftBox : node.record.rightBox) = box;
    (half.isLeft ? node.leftLink : node.rightLink) = link;
    (half.isLeft ? node.record.leftChild : node.record.rightChild) = child;
  }
  return root;
}

}  // namespace

int32_t BuildNode(BuildState& state, SegList&& list) {
  const bool planAhead = !state.options.literal && SearchThreads(state) > 1;
  return TreeBuilder(state, planAhead, nullptr).Build(std::move(list));
}

void NumberNodes(BuildState& state, int32_t root) {
  state.nodesOut.clear();
  state.nodesOut.reserve(state.nodes.size());
  // Each entry: a node and how far it has got (0: right next, 1: left next, 2: itself).
  std::vector<std::pair<int32_t, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto& [id, stage] = stack.back();
    Node& node = state.nodes[static_cast<size_t>(id)];
    if (stage == 0) {
      stage = 1;
      if (!(node.record.rightChild & kSubsectorBit)) {
        stack.emplace_back(node.rightLink, 0);
        continue;
      }
    }
    if (stage == 1) {
      stage = 2;
      if (!(node.record.rightChild & kSubsectorBit)) {
        node.record.rightChild = state.nodes[static_cast<size_t>(node.rightLink)].outputIndex;
      }
      if (!(node.record.leftChild & kSubsectorBit)) {
        stack.emplace_back(node.leftLink, 0);
        continue;
      }
    }
    if (!(node.record.leftChild & kSubsectorBit)) {
      node.record.leftChild = state.nodes[static_cast<size_t>(node.leftLink)].outputIndex;
    }
    state.nodesOut.push_back(node.record);
    node.outputIndex = static_cast<uint16_t>(state.nodesOut.size() - 1);
    stack.pop_back();
  }
}

}  // namespace tarven
