// Points of each sector located through the built tree must land in a
// subsector of that sector. The classic binding of segs on the partition
// line by side value misplaces some; binding them by direction does not.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "driver/run.h"
#include "support/map_builder.h"
#include "support/test_paths.h"
#include "support/wad_check.h"
#include "support/wad_maps.h"
#include "wad/record_codec.h"

namespace tarven::testing {
namespace {

std::vector<uint8_t> Build(const std::vector<uint8_t>& input, bool byDirection) {
  Console console(nullptr, true);
  BuildOptions options;
  options.byDirection = byDirection;
  WadInput wad;
  wad.file = input;
  BuildState state(console, wad, options);
  std::vector<uint8_t> out = ParseAndBuild(wad, state);
  for (const std::string& problem : CheckBuiltWad(out)) ADD_FAILURE() << problem;
  return out;
}

// A map of 64-unit cells, rows from the north: a digit is a cell of that
// sector, '.' is solid. Walls run between cells of different sectors, one
// linedef per cell edge. A two-sided edge points north or east unless
// `reversed` lists it as {vertical?, x, y} (x, y: its southern or western end
// in cells).
MapSpec CellMap(const std::vector<std::string>& rows, const std::vector<std::array<int, 3>>& reversed) {
  const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
  auto sector = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return -1;
    const char c = rows[static_cast<size_t>(h - 1 - y)][static_cast<size_t>(x)];
    return c == '.' ? -1 : c - '0';
  };
  MapSpec m;
  std::map<std::pair<int, int>, uint16_t> ids;
  auto vertex = [&](int x, int y) {
    auto [it, fresh] = ids.try_emplace({x, y}, 0);
    if (fresh) it->second = m.AddVertex(static_cast<int16_t>(x * 64), static_cast<int16_t>(y * 64));
    return it->second;
  };
  // An edge from p to q with sector `right` on its right and `left` on its left.
  auto wall = [&](std::pair<int, int> p, std::pair<int, int> q, int right, int left, bool reverse) {
    if (reverse || right < 0) {
      std::swap(p, q);
      std::swap(right, left);
    }
    const uint16_t r = m.AddSidedef(static_cast<uint16_t>(right));
    m.AddLine(vertex(p.first, p.second), vertex(q.first, q.second), r,
              left < 0 ? kNoSidedef : m.AddSidedef(static_cast<uint16_t>(left)));
  };
  auto isReversed = [&](int vertical, int x, int y) {
    for (const auto& e : reversed) {
      if (e == std::array<int, 3>{vertical, x, y}) return true;
    }
    return false;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x <= w; ++x) {
      const int west = sector(x - 1, y), east = sector(x, y);
      if (west != east) wall({x, y}, {x, y + 1}, east, west, isReversed(1, x, y));  // north: east on the right
    }
  }
  for (int y = 0; y <= h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int south = sector(x, y - 1), north = sector(x, y);
      if (south != north) wall({x, y}, {x + 1, y}, south, north, isReversed(0, x, y));  // east: south on the right
    }
  }
  return m;
}

TEST(PointLocation, ASoundTreeLocatesEveryPointAndAWrongOneMisses) {
  const std::vector<uint8_t> built = Build(MakeMapWad(TwoRoomsMap()), false);
  const PointLocation sound = LocatePoints(built, 50);
  EXPECT_EQ(sound.points, 100u);
  EXPECT_EQ(sound.misses, 0u) << (sound.examples.empty() ? "" : sound.examples[0]);

  // The root's children swapped: every point goes to the other room.
  std::vector<uint8_t> swapped = built;
  const WadHeader h = DecodeHeader(swapped);
  const DirEntry nodes = DecodeDirEntry(std::span(swapped).subspan(static_cast<size_t>(h.directoryOffset) + 16 * 7, 16));
  ASSERT_EQ(nodes.lumpSize, 28);
  const auto at = static_cast<size_t>(nodes.lumpOffset) + 24;
  std::swap(swapped[at], swapped[at + 2]);
  std::swap(swapped[at + 1], swapped[at + 3]);
  EXPECT_EQ(LocatePoints(swapped, 50).misses, 100u);
}

// A strip of sector 1 along the north of a room of sector 0. The strip's
// southern edge is two collinear linedefs pointing away from each other from
// (128,192), one facing the strip and one facing the room. Bound by side
// value, the seg of one of them goes with a nodeline it faces away from, and
// part of the room lands in a subsector of the strip.
TEST(PointLocation, CollinearOppositeLinedefsMisplaceASegOnlyByTheSideRule) {
  const MapSpec map = CellMap({"0110", "000.", ".000", "0..0"}, {{1, 1, 3}, {0, 1, 3}});
  const std::vector<uint8_t> input = MakeMapWad(map);
  const PointLocation classic = LocatePoints(Build(input, false), 100);
  const PointLocation byDirection = LocatePoints(Build(input, true), 100);
  EXPECT_GT(classic.misses, 0u);
  EXPECT_EQ(byDirection.misses, 0u) << (byDirection.examples.empty() ? "" : byDirection.examples[0]);
  EXPECT_EQ(classic.points, byDirection.points);
}

TEST(PointLocation, FreedoomMapsBuiltByDirectionMissFewerPoints) {
  size_t maps = 0, classicMisses = 0, directionMisses = 0;
  for (const std::string wad : {"freedoom1.wad", "freedoom2.wad"}) {
    const auto path = FreedoomWad(wad);
    if (!path) TARVEN_SKIP_OR_FAIL(wad << " is not installed (Debian package freedoom)");
    const std::vector<uint8_t> file = ReadFileBytes(*path);
    for (const std::string& marker : MapMarkers(file)) {
      SCOPED_TRACE(wad + " " + marker);
      const std::vector<uint8_t> input = OneMapWad(file, marker);
      const PointLocation classic = LocatePoints(Build(input, false));
      const PointLocation byDirection = LocatePoints(Build(input, true));
      EXPECT_EQ(classic.points, byDirection.points);
      classicMisses += classic.misses;
      directionMisses += byDirection.misses;
      ++maps;
    }
  }
  RecordProperty("classic_misses", static_cast<int>(classicMisses));
  RecordProperty("direction_misses", static_cast<int>(directionMisses));
  EXPECT_GT(maps, 0u);
  EXPECT_LT(directionMisses, classicMisses);
}

}  // namespace
}  // namespace tarven::testing
