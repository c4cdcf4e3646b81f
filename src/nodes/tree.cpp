#include "nodes/tree.h"

#include <algorithm>
#include <atomic>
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
#include "common/worker_pool.h"

namespace tarven {

namespace {

// A right half's subtree built on a worker, from copies of all it reads,
// while the building thread builds the left half. Where nothing but the
// spinner printed, the building thread takes the finished subtree over whole,
// renumbered: its cuts get the next vertex numbers in the order its own
// divisions would have given them, and the spinner turns as often. Else
// the plan is dropped and the half built as if there had been none.
//
// What a plan's build reads of the map besides the vertices, made once per
// build and shared by all its plans: the linedefs and, for the leaf test's
// sector look-ups, one sidedef per sector (each linedef's sidedef numbers
// replaced by its sidedefs' sector numbers) where the numbers allow it.
struct MapTables {
  explicit MapTables(const BuildState& state);
  std::vector<LineDef> linedefs;
  std::vector<SideDef> sidedefs;
  // Plans alive: each holds copies of the vertices, its list and its
  // subtree, so their number is held down to keep the peak memory low.
  mutable std::atomic<int> plans{0};
};

constexpr int kMaxPlans = 4;

MapTables::MapTables(const BuildState& state) : linedefs(state.linedefs) {
  const size_t count = state.sidedefs.size();
  size_t sectors = 0;
  bool compact = true;
  for (const SideDef& side : state.sidedefs) {
    compact = compact && side.sector != kNoSidedef;
    sectors = std::max<size_t>(sectors, size_t{side.sector} + 1);
  }
  for (const LineDef& l : linedefs) {
    compact = compact && (l.right == kNoSidedef || l.right < count) && (l.left == kNoSidedef || l.left < count);
  }
  if (!compact || sectors >= count) {
    sidedefs = state.sidedefs;
    return;
  }
  sidedefs.resize(sectors);
  for (size_t k = 0; k < sectors; ++k) sidedefs[k].sector = static_cast<uint16_t>(k);
  for (LineDef& l : linedefs) {
    if (l.right != kNoSidedef) l.right = state.sidedefs[l.right].sector;
    if (l.left != kNoSidedef) l.left = state.sidedefs[l.left].sector;
  }
}

struct Plan {
  Plan(std::shared_ptr<const MapTables> tables, const BuildState& state, const SegList& list, const Plan* planner)
      : tables(std::move(tables)), vertices(state.vertices), list(list), options(state.options), planner(planner) {
    // Its build is one thread among the pool's.
    options.threads = 1;
    ++this->tables->plans;
  }
  ~Plan() { --tables->plans; }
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

  std::shared_ptr<const MapTables> tables;
  std::vector<Vertex> vertices;
  SegList list;
  BuildOptions options;
  // The plan whose build made this one (null for the main build's). It
  // outlives this plan's build: a build waits for each plan it started.
  const Plan* planner;
  // Set when the build that planned it has stopped: the plan's own build,
  // and every plan below it, then stops at its next division instead of
  // finishing for nothing (a plan waiting for a plan of its own included).
  std::atomic<bool> cancelled{false};
  // The subtree as the worker's build left it, numbered from 0, and the
  // ShowProgress calls it made. `made` is false when that build stopped;
  // `fatal` then holds the fatal error it stopped with, if it was one, and
  // `progress` the calls made before it.
  bool made = false;
  std::optional<std::string> fatal;
  bool onlySpinner = false;
  size_t firstNewVertex = 0;
  std::vector<Vertex> newVertices;
  std::vector<Node> nodes;
  std::vector<SubSector> subsectors;
  std::vector<Seg> segs;
  uint64_t progress = 0;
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
};

// Right halves below this size are not worth a plan.
constexpr size_t kPlanMin = 256;

BBox BoxOf(const SegBounds& b) { return BBox{b.maxY, b.minY, b.minX, b.maxX}; }

// Ends a plan's build once its planner has stopped.
struct PlanCancelled : std::exception {};

class TreeBuilder {
 public:
  // `planAhead`: right halves are planned on the worker pool.
  TreeBuilder(BuildState& state, bool planAhead, std::shared_ptr<const MapTables> tables = nullptr,
              const Plan* plan = nullptr)
      : state_(state), planAhead_(planAhead), tables_(std::move(tables)), plan_(plan) {
    // A plan's build stops within its search too, not only between
    // divisions: a search of a long list would keep its planner, which
    // waits for it, long after nobody needs its result.
    if (plan_ != nullptr) {
      search_.SetCheckpoint([plan] {
        if (plan->Stopped()) throw PlanCancelled();
      });
    }
  }
  // A build that stopped (a fatal error) leaves halves with plans behind:
  // those not started are taken back, the others told to stop and waited
  // for, so that no work of a stopped build goes on behind it.
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;
  int32_t Build(SegList&& list);
  // ShowProgress calls made so far.
  uint64_t progress() const { return progress_; }

 private:
  int32_t StartNode(SegList&& list);
  // The node of a half's finished plan, taken over; kNoNode where there is
  // no plan, it is not finished or may not be taken over.
  int32_t TakePlan(const Half& half);
  int32_t Graft(const Plan& plan);

  BuildState& state_;
  const bool planAhead_;
  std::shared_ptr<const MapTables> tables_;  // made for the first plan
  const Plan* plan_;  // the plan this build makes, if any
  std::vector<Half> pending_;
  uint64_t progress_ = 0;
  NodelineSearch search_;  // its buffers serve every division of this build
};

TreeBuilder::~TreeBuilder() { CancelPosted(pending_); }

void Plan::Make() {
  Console captured(nullptr, true);
  BuildState scratch(captured, options);
  scratch.sharedLinedefs = &tables->linedefs;
  scratch.sharedSidedefs = &tables->sidedefs;
  firstNewVertex = vertices.size();
  scratch.vertices = std::move(vertices);
  try {
    TreeBuilder builder(scratch, true, tables, this);
    builder.Build(std::move(list));
    progress = builder.progress();
    made = true;
  } catch (const FatalError& e) {
    fatal = e.what();
    progress = captured.progressCalls();
  } catch (const std::exception&) {
    return;
  }
  onlySpinner = captured.captured().find_first_not_of("/-\\|\b") == std::string::npos;
  if (!made) return;
  newVertices.assign(scratch.vertices.begin() + static_cast<std::ptrdiff_t>(firstNewVertex), scratch.vertices.end());
  nodes = std::move(scratch.nodes);
  subsectors = std::move(scratch.subsectors);
  segs = std::move(scratch.segsOut);
}

int32_t TreeBuilder::TakePlan(const Half& half) {
  if (!half.task) return kNoNode;
  WorkerPool& pool = WorkerPool::Shared();
  // Not taken up yet: this thread builds the half itself, searching with every thread.
  if (pool.Withdraw(*half.task)) return kNoNode;
  pool.Wait(*half.task);
  const Plan& plan = *half.plan;
  // The half's build here would stop with the same error after the same
  // spinner turns: the plan's stop is taken over rather than found again
  // (a plan of its own would stop the same way, and so on down).
  if (plan.fatal && plan.onlySpinner) {
    state_.console.AdvanceProgress(plan.progress);
    throw FatalError(*plan.fatal);
  }
  return plan.made ? Graft(plan) : kNoNode;
}

int32_t TreeBuilder::Graft(const Plan& plan) {
  const size_t n0 = state_.nodes.size(), s0 = state_.subsectors.size(), g0 = state_.segsOut.size();
  const size_t v0 = state_.vertices.size();
  // No count stops a build (the output chooses a format that holds it), so
  // a finished plan is taken over whenever it printed nothing but the spinner.
  if (!plan.onlySpinner) return kNoNode;
  state_.console.AdvanceProgress(plan.progress);
  progress_ += plan.progress;
  state_.vertices.insert(state_.vertices.end(), plan.newVertices.begin(), plan.newVertices.end());
  auto vertex = [&](uint32_t v) {
    return static_cast<uint32_t>(v >= plan.firstNewVertex ? v - plan.firstNewVertex + v0 : v);
  };
  for (Seg seg : plan.segs) {
    seg.start = vertex(seg.start);
    seg.end = vertex(seg.end);
    state_.segsOut.push_back(seg);
  }
  for (SubSector sub : plan.subsectors) {
    sub.firstSeg = static_cast<uint32_t>(sub.firstSeg + g0);
    state_.subsectors.push_back(sub);
  }
  auto child = [&](uint32_t ref) {
    return (ref & kSubsectorBit) ? static_cast<uint32_t>(((ref & ~kSubsectorBit) + s0) | kSubsectorBit) : ref;
  };
  for (Node node : plan.nodes) {
    if (node.leftLink != kNoNode) node.leftLink += static_cast<int32_t>(n0);
    if (node.rightLink != kNoNode) node.rightLink += static_cast<int32_t>(n0);
    node.record.leftChild = child(node.record.leftChild);
    node.record.rightChild = child(node.record.rightChild);
    state_.nodes.push_back(node);
  }
  state_.nodeCount += static_cast<uint32_t>(plan.nodes.size());
  return static_cast<int32_t>(n0);
}

// Creates a node from `list` and queues its halves so that the left one is
// finished first.
int32_t TreeBuilder::StartNode(SegList&& list) {
  if (plan_ != nullptr && plan_->Stopped()) throw PlanCancelled();
  // Room for both halves first: once a plan is posted its half must be
  // recorded, or a failure would leave the plan running without an owner.
  pending_.reserve(pending_.size() + 2);
  const auto id = static_cast<int32_t>(state_.nodes.size());
  state_.nodes.emplace_back();
  // The choice and the walk turn the spinner once per seg each.
  progress_ += 2 * list.size();
  SegList right, left;
  const int32_t chosen = ChooseNodeline(state_, list, search_);
  DivideSegListBy(state_, std::move(list), chosen, right, left);
  if (right.empty()) ReportFatal("the map has a single seg: a node needs segs on both sides of its partition");
  ++state_.nodeCount;
  NodeRecord& r = state_.nodes[static_cast<size_t>(id)].record;
  r.x = state_.nodePartition.x;
  r.y = state_.nodePartition.y;
  r.dx = state_.nodePartition.dx;
  r.dy = state_.nodePartition.dy;
  Half rightHalf{std::move(right), id, false, std::nullopt, {}, {}};
  if (planAhead_ && rightHalf.list.size() >= kPlanMin && (!tables_ || tables_->plans < kMaxPlans) &&
      WorkerPool::Shared().Available()) {
    // Only a half that will be divided is planned.
    rightHalf.leaf = SegListIsLeaf(state_, rightHalf.list);
    if (!*rightHalf.leaf) {
      if (!tables_) tables_ = std::make_shared<const MapTables>(state_);
      auto plan = std::make_shared<Plan>(tables_, state_, rightHalf.list, plan_);
      rightHalf.plan = plan;
      rightHalf.task = std::make_shared<BackgroundTask>([plan] { plan->Make(); });
      WorkerPool::Shared().Post(rightHalf.task);
    }
  }
  pending_.push_back(std::move(rightHalf));
  pending_.push_back(Half{std::move(left), id, true, std::nullopt, {}, {}});
  return id;
}

int32_t TreeBuilder::Build(SegList&& list) {
  const int32_t root = StartNode(std::move(list));
  while (!pending_.empty()) {
    // The half stays in pending_ until its plan is taken over or dropped,
    // so that a failure on the way still finds the plan and stops it.
    Half& half = pending_.back();
    const int32_t parent = half.node;
    const bool isLeft = half.isLeft;
    FindSegBounds(state_, half.list);
    const BBox box = BoxOf(state_.bounds);
    int32_t link = kNoNode;
    uint32_t child = 0;
    const bool leaf = half.leaf ? *half.leaf : SegListIsLeaf(state_, half.list);
    if (!leaf) {
      link = TakePlan(half);
      SegList list = std::move(half.list);
      pending_.pop_back();
      if (link == kNoNode) link = StartNode(std::move(list));
    } else {
      child = EmitSubsector(state_, half.list) | kSubsectorBit;
      pending_.pop_back();
    }
    Node& node = state_.nodes[static_cast<size_t>(parent)];
    (isLeft ? node.record.leftBox : node.record.rightBox) = box;
    (isLeft ? node.leftLink : node.rightLink) = link;
    (isLeft ? node.record.leftChild : node.record.rightChild) = child;
  }
  return root;
}

}  // namespace

int32_t BuildNode(BuildState& state, SegList&& list) {
  const bool planAhead = !state.options.literal && SearchThreads(state) > 1;
  return TreeBuilder(state, planAhead).Build(std::move(list));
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
    node.outputIndex = static_cast<uint32_t>(state.nodesOut.size() - 1);
    stack.pop_back();
  }
}

}  // namespace tarven
