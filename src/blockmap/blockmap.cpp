#include "blockmap/blockmap.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"

namespace tarven {

namespace {

int Outcode(int64_t x, int64_t y, int64_t xmin, int64_t ymin, int64_t xmax, int64_t ymax) {
  int code = 0;
  if (y > ymax) code |= 1;
  if (y < ymin) code |= 2;
  if (x > xmax) code |= 4;
  if (x < xmin) code |= 8;
  return code;
}

struct Grid {
  int32_t xOrigin, yOrigin, columns, rows;
};

Grid GridOver(const SegBounds& e) {
  // Origins move down to a multiple of 8; the counts are in 32 bits so a map
  // wider than 32767 units still gets its whole grid.
  const int32_t xo = static_cast<int16_t>(e.minX & 0xFFF8);
  const int32_t yo = static_cast<int16_t>(e.minY & 0xFFF8);
  return Grid{xo, yo, (int32_t{e.maxX} - xo) / 128 + 1, (int32_t{e.maxY} - yo) / 128 + 1};
}

// The linedef numbers of one block, ascending.
using BlockList = std::vector<uint32_t>;

// Block lists, one per block in offsets-table order.
std::vector<BlockList> ListsLiteral(const BuildState& state, const Grid& g) {
  std::vector<BlockList> lists(static_cast<size_t>(g.columns) * static_cast<size_t>(g.rows));
  for (int32_t r = 0; r < g.rows; ++r) {
    for (int32_t i = 0; i < g.columns; ++i) {
      const int32_t x0 = g.xOrigin + 128 * i, y0 = g.yOrigin + 128 * r;
      auto& list = lists[static_cast<size_t>(r) * static_cast<size_t>(g.columns) + static_cast<size_t>(i)];
      for (uint32_t m = 0; m < state.linedefs.size(); ++m) {
        if (LineTouchesBlock(state, m, x0, y0, x0 + 127, y0 + 127)) list.push_back(m);
      }
    }
  }
  return lists;
}

// A linedef is tested only against the blocks its bounding box overlaps: the
// clip only ever accepts points between the two ends. Linedefs go in
// ascending order, so every list stays ascending.
std::vector<BlockList> ListsByBox(const BuildState& state, const Grid& g) {
  std::vector<BlockList> lists(static_cast<size_t>(g.columns) * static_cast<size_t>(g.rows));
  for (uint32_t m = 0; m < state.linedefs.size(); ++m) {
    const Vertex& a = state.vertices[state.linedefs[m].start];
    const Vertex& b = state.vertices[state.linedefs[m].end];
    const int32_t loX = std::min(a.x, b.x) - g.xOrigin, hiX = std::max(a.x, b.x) - g.xOrigin;
    const int32_t loY = std::min(a.y, b.y) - g.yOrigin, hiY = std::max(a.y, b.y) - g.yOrigin;
    if (hiX < 0 || hiY < 0) continue;
    const int32_t c0 = std::max(0, loX < 0 ? 0 : loX / 128), c1 = std::min(g.columns - 1, hiX / 128);
    const int32_t r0 = std::max(0, loY < 0 ? 0 : loY / 128), r1 = std::min(g.rows - 1, hiY / 128);
    for (int32_t r = r0; r <= r1; ++r) {
      for (int32_t i = c0; i <= c1; ++i) {
        const int32_t x0 = g.xOrigin + 128 * i, y0 = g.yOrigin + 128 * r;
        if (SegmentTouchesBlock(a.x, a.y, b.x, b.y, x0, y0, x0 + 127, y0 + 127)) {
          lists[static_cast<size_t>(r) * static_cast<size_t>(g.columns) + static_cast<size_t>(i)].push_back(m);
        }
      }
    }
  }
  return lists;
}

}  // namespace

bool SegmentTouchesBlock(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t xmin, int64_t ymin, int64_t xmax,
                         int64_t ymax) {
  for (;;) {
    int c1 = Outcode(x1, y1, xmin, ymin, xmax, ymax);
    const int c2 = Outcode(x2, y2, xmin, ymin, xmax, ymax);
    if (c1 & c2) return false;
    if (c1 == 0 && c2 == 0) return true;
    if (c1 == 0) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      c1 = c2;
    }
    // Multiply first, then divide truncating toward zero.
    if (c1 & 1) {
      x1 = x1 + (x2 - x1) * (ymax - y1) / (y2 - y1);
      y1 = ymax;
    } else if (c1 & 2) {
      x1 = x1 + (x2 - x1) * (ymin - y1) / (y2 - y1);
      y1 = ymin;
    } else if (c1 & 4) {
      y1 = y1 + (y2 - y1) * (xmax - x1) / (x2 - x1);
      x1 = xmax;
    } else {
      y1 = y1 + (y2 - y1) * (xmin - x1) / (x2 - x1);
      x1 = xmin;
    }
  }
}

bool LineTouchesBlock(const BuildState& state, uint32_t linedef, int32_t xmin, int32_t ymin, int32_t xmax,
                      int32_t ymax) {
  const Vertex& a = state.vertices[state.linedefs[linedef].start];
  const Vertex& b = state.vertices[state.linedefs[linedef].end];
  return SegmentTouchesBlock(a.x, a.y, b.x, b.y, xmin, ymin, xmax, ymax);
}

namespace {

// Where a list would start past the reach of a 16-bit offset: the block
// and the word.
struct Overflow {
  size_t block;
  uint64_t word;
};

void Append(std::vector<uint16_t>& words, const BlockList& list) {
  words.push_back(0);
  for (uint32_t m : list) words.push_back(static_cast<uint16_t>(m));
  words.push_back(0xFFFF);
}

// Each block its own list, in offsets-table order.
std::optional<Overflow> LayOwnLists(Blockmap& made, const std::vector<BlockList>& lists) {
  const uint64_t base = lists.size() + 4;
  for (size_t b = 0; b < lists.size(); ++b) {
    const uint64_t offset = base + made.lists.size();
    if (offset > 0xFFFF) return Overflow{b, offset};
    made.offsets[b] = static_cast<uint16_t>(offset);
    Append(made.lists, lists[b]);
  }
  return std::nullopt;
}

// Each distinct list once, in order of first use; blocks with the same
// list (most often the empty one) point to the same copy.
std::optional<Overflow> LaySharedLists(Blockmap& made, const std::vector<BlockList>& lists) {
  auto byContents = [](const BlockList* a, const BlockList* b) { return *a < *b; };
  std::map<const BlockList*, uint16_t, decltype(byContents)> stored(byContents);
  const uint64_t base = lists.size() + 4;
  for (size_t b = 0; b < lists.size(); ++b) {
    const auto found = stored.find(&lists[b]);
    if (found != stored.end()) {
      made.offsets[b] = found->second;
      continue;
    }
    const uint64_t offset = base + made.lists.size();
    if (offset > 0xFFFF) return Overflow{b, offset};
    made.offsets[b] = static_cast<uint16_t>(offset);
    stored.emplace(&lists[b], static_cast<uint16_t>(offset));
    Append(made.lists, lists[b]);
  }
  return std::nullopt;
}

void LeaveEmpty(Blockmap& made) {
  made.layout = BlockmapLayout::kEmpty;
  made.header = BlockmapHeader{};
  made.offsets.clear();
  made.lists.clear();
}

}  // namespace

Blockmap MakeBlockmap(const BuildState& state) {
  const Grid g = GridOver(state.extent);
  const auto lists = state.options.literal ? ListsLiteral(state, g) : ListsByBox(state, g);
  Blockmap made;
  made.blocks = lists.size();
  made.header = BlockmapHeader{static_cast<int16_t>(g.xOrigin), static_cast<int16_t>(g.yOrigin),
                               static_cast<int16_t>(g.columns), static_cast<int16_t>(g.rows)};
  made.layout = BlockmapLayout::kOwnLists;
  made.offsets.assign(lists.size(), 0);
  // 0xFFFF ends a list, so linedef 65535 and beyond cannot be listed.
  for (const BlockList& list : lists) {
    if (!list.empty() && list.back() >= 0xFFFF) {
      LeaveEmpty(made);
      made.note = Format(
          "Blockmap left empty: linedef %u touches the grid, but a block list names linedefs up to 65534 "
          "only; the engine builds its own\n",
          list.back());
      return made;
    }
  }
  const std::optional<Overflow> own = LayOwnLists(made, lists);
  if (!own) return made;
  made.lists.clear();
  const std::optional<Overflow> shared = LaySharedLists(made, lists);
  if (!shared) {
    made.layout = BlockmapLayout::kSharedLists;
    made.note = Format(
        "Blockmap lists shared: block list %zu would start at word %llu, past the 65535 an offset reaches; "
        "each distinct list is stored once\n",
        own->block, static_cast<unsigned long long>(own->word));
    return made;
  }
  LeaveEmpty(made);
  made.note = Format(
      "Blockmap left empty: even with each distinct list stored once, block list %zu would start at word %llu, "
      "past the 65535 an offset reaches; the engine builds its own\n",
      shared->block, static_cast<unsigned long long>(shared->word));
  return made;
}

uint32_t StoreBlockmap(BuildState& state, Blockmap&& made) {
  // Nothing else prints while the blocks are filled.
  state.console.AdvanceProgress(made.blocks);
  if (!made.note.empty()) state.console.Print(made.note);
  state.blockmapLayout = made.layout;
  state.blockmapHeader = made.header;
  state.blockOffsets = std::move(made.offsets);
  state.blockLists = std::move(made.lists);
  return static_cast<uint32_t>(2 * state.blockLists.size());
}

uint32_t BuildBlockmap(BuildState& state) { return StoreBlockmap(state, MakeBlockmap(state)); }

}  // namespace tarven
