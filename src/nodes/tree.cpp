#include "nodes/tree.h"

#include <future>
#include <memory>
#include <optional>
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

// One half of a divided node still to be measured and finished. A right
// half may already know whether it is a leaf and have its nodeline search
// running on another thread while the left half is built: neither prints
// or numbers anything, so doing them early changes no byte.
struct Half {
  SegList list;
  int32_t node;
  bool isLeft;
  std::optional<bool> leaf;
  std::future<int32_t> nodeline;
};

// Lists below this size are searched when their turn comes.
constexpr size_t kSearchAheadMin = 256;

bool SearchAhead(const BuildState& state) {
  return !state.options.literal && state.options.threads != 1 && UsableCpus() > 1;
}

BBox BoxOf(const SegBounds& b) { return BBox{b.maxY, b.minY, b.minX, b.maxX}; }

// Creates a node from `list` and queues its halves so that the left one is
// finished first.
int32_t StartNode(BuildState& state, SegList&& list, std::vector<Half>& pending,
                  std::future<int32_t> nodeline = {}) {
  if (state.nodes.size() > 0x7FFF) {
    ReportFatal("more than 32768 nodes: a child reference cannot hold node %zu", state.nodes.size());
  }
  const auto id = static_cast<int32_t>(state.nodes.size());
  state.nodes.emplace_back();
  SegList right, left;
  if (nodeline.valid()) {
    const int32_t chosen = nodeline.get();
    state.console.AdvanceProgress(list.size());
    DivideSegListBy(state, std::move(list), chosen, right, left);
  } else {
    DivideSegList(state, std::move(list), right, left);
  }
  if (right.empty()) ReportFatal("the map has a single seg: a node needs segs on both sides of its partition");
  ++state.nodeCount;
  NodeRecord& r = state.nodes[static_cast<size_t>(id)].record;
  r.x = state.nodePartition.x;
  r.y = state.nodePartition.y;
  r.dx = state.nodePartition.dx;
  r.dy = state.nodePartition.dy;
  Half rightHalf{std::move(right), id, false, std::nullopt, {}};
  if (rightHalf.list.size() >= kSearchAheadMin && SearchAhead(state)) {
    rightHalf.leaf = SegListIsLeaf(state, rightHalf.list);
    if (!*rightHalf.leaf) {
      auto search = std::make_shared<const NodelineSearch>(state.vertices, rightHalf.list,
                                                                state.options.byDirection);
      rightHalf.nodeline = std::async(std::launch::async, [search] { return search->Run(1); });
    }
  }
  pending.push_back(std::move(rightHalf));
  pending.push_back(Half{std::move(left), id, true, std::nullopt, {}});
  return id;
}

}  // namespace

int32_t BuildNode(BuildState& state, SegList&& list) {
  std::vector<Half> pending;
  const int32_t root = StartNode(state, std::move(list), pending);
  while (!pending.empty()) {
    Half half = std::move(pending.back());
    pending.pop_back();
    FindSegBounds(state, half.list);
    const BBox box = BoxOf(state.bounds);
    int32_t link = kNoNode;
    uint16_t child = 0;
    const bool leaf = half.leaf ? *half.leaf : SegListIsLeaf(state, half.list);
    if (!leaf) {
      link = StartNode(state, std::move(half.list), pending, std::move(half.nodeline));
    } else {
      child = static_cast<uint16_t>(EmitSubsector(state, half.list) | kSubsectorBit);
    }
    Node& node = state.nodes[static_cast<size_t>(half.node)];
    (half.isLeft ? node.record.leftBox : node.record.rightBox) = box;
    (half.isLeft ? node.leftLink : node.rightLink) = link;
    (half.isLeft ? node.record.leftChild : node.record.rightChild) = child;
  }
  return root;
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
