// The nodeline choice: every candidate scored by 8 x splits + the larger
// side, the first of equal costs kept, the head when nothing qualifies. The
// accelerated chooser (one thread and many) must pick what the literal one
// picks and turn the spinner the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "support/seg_lab.h"
#include "geometry/segs.h"
#include "nodes/nodeline.h"

namespace tarven::testing {
namespace {

// A build state holding just the vertices, linedefs and sidedefs of the segs
// a test makes.
using Lab = SegLab;

struct Outcome {
  int32_t choice;
  uint8_t spinner;
  std::string console;
};

// Runs the choice on a fresh copy of the lab's tables under each way of
// choosing, and checks that they agree; returns the common outcome.
Outcome ChooseEverywhere(const Lab& lab, const std::vector<Seg>& list, bool byDirection = false) {
  struct Mode {
    const char* name;
    BuildOptions options;
    bool callLiteral;
  };
  BuildOptions narrow{1, false};
  narrow.wideLanes = false;
  const Mode modes[] = {{"literal", {1, true}, true},
                        {"fast, one thread", {1, false}, false},
                        {"fast, one thread, narrow lanes", narrow, false},
                        {"fast, all threads", {0, false}, false},
                        {"fast, four threads", {4, false}, false}};
  std::vector<Outcome> outcomes;
  for (const Mode& m : modes) {
    BuildOptions options = m.options;
    options.byDirection = byDirection;
    Lab run(options);
    run.state.vertices = lab.state.vertices;
    run.state.linedefs = lab.state.linedefs;
    run.state.sidedefs = lab.state.sidedefs;
    const int32_t choice =
        m.callLiteral ? ChooseNodelineLiteral(run.state, list) : ChooseNodeline(run.state, list);
    outcomes.push_back(Outcome{choice, run.console.spinnerCounter(), run.console.captured()});
  }
  for (size_t i = 1; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].choice, outcomes[0].choice) << modes[i].name;
    EXPECT_EQ(outcomes[i].spinner, outcomes[0].spinner) << modes[i].name;
    EXPECT_EQ(outcomes[i].console, outcomes[0].console) << modes[i].name;
  }
  return outcomes[0];
}

// The 64-unit square, walked clockwise so that its inside is on the right
// of every wall: no wall has anything on its left.
std::vector<Seg> Square(Lab& lab) {
  return {lab.Wall({0, 0}, {0, 64}), lab.Wall({0, 64}, {64, 64}), lab.Wall({64, 64}, {64, 0}),
          lab.Wall({64, 0}, {0, 0})};
}

TEST(ChooseNodeline, EmptyListGivesNoSeg) {
  Lab lab;
  EXPECT_EQ(ChooseEverywhere(lab, {}).choice, kNoSeg);
}

TEST(ChooseNodeline, LoneSegAndConvexListFallBackToTheHead) {
  {
    Lab lab;
    EXPECT_EQ(ChooseEverywhere(lab, {lab.Wall({5, 5}, {50, 20})}).choice, 0);
  }
  {
    Lab lab;
    EXPECT_EQ(ChooseEverywhere(lab, Square(lab)).choice, 0);
  }
  {
    // The same square entered at another wall: still the head, whatever it is.
    Lab lab;
    std::vector<Seg> square = Square(lab);
    std::rotate(square.begin(), square.begin() + 2, square.end());
    EXPECT_EQ(ChooseEverywhere(lab, square).choice, 0);
  }
}

TEST(ChooseNodeline, TwoSidesOfOneLineCountEachOtherLeft) {
  Lab lab;
  // Both sides of the linedef (0,0)-(64,0): each sees the other on its line
  // with the other side value, so on its left: cost 1 each, the first wins.
  const Seg front = lab.Wall({0, 0}, {64, 0}, 0);
  Seg back = front;
  std::swap(back.start, back.end);
  back.side = 1;
  back.angle = 32768;
  EXPECT_EQ(ChooseEverywhere(lab, {front, back}).choice, 0);

  // Behind a wall that sees both of them on its right (it does not qualify),
  // they still tie, at cost 2 now (the wall lies right of the front seg and
  // left of the back one): the earlier of the two wins, not the head.
  const Seg wall = lab.Wall({64, -32}, {0, -32});
  EXPECT_EQ(ChooseEverywhere(lab, {wall, front, back}).choice, 1);
}

// The two sides of a linedef are scored in one pass, but each against its own
// cut point, which is computed from its own start: the same crossing can
// snap against one side and not against the other. Here the seg (-621,1195)-
// (-663,1069) is split by the front side and, its start snapped onto the
// line, lies wholly on one side of the back one; three short walls on each
// side, parallel to the linedef, keep every cost close enough that a split
// counted for the back side would make another candidate win.
TEST(ChooseNodeline, EachSideOfALinedefSnapsAgainstItsOwnCutPoint) {
  Lab lab;
  const Vertex a{-1409, -1694}, b{-155, 2904};
  const Seg front = lab.Wall(a, b, 0);
  Seg back = front;
  std::swap(back.start, back.end);
  back.side = 1;
  back.angle = static_cast<uint16_t>(front.angle + 32768);
  std::vector<Seg> list{front, back, lab.Wall({-621, 1195}, {-663, 1069})};
  for (int k : {-3, -2, -1, 1, 2, 3}) {
    // Offsets of about 50 units across the linedef, on its first third.
    const auto at = [&](double t) {
      return Vertex{static_cast<int16_t>(a.x + t * (b.x - a.x) + 48 * k),
                    static_cast<int16_t>(a.y + t * (b.y - a.y) - 13 * k)};
    };
    list.push_back(lab.Wall(at(0.1), at(0.3)));
  }
  for (const bool byDirection : {false, true}) {
    SCOPED_TRACE(byDirection ? "by direction" : "by side field");
    EXPECT_EQ(ChooseEverywhere(lab, list, byDirection).choice, 1);
  }
}

TEST(ChooseNodeline, CollinearSegsOfOneSideValueCountRightWhateverTheirDirection) {
  Lab lab;
  // a runs east along y=0, c runs west along the same line; both are side 0
  // of linedefs of their own. l1 and l2 lie left of a (north of y=0).
  const Seg l1 = lab.Wall({0, 32}, {64, 32});
  const Seg a = lab.Wall({0, 0}, {64, 0});
  const Seg c = lab.Wall({128, 0}, {96, 0});
  const Seg l2 = lab.Wall({0, 48}, {64, 48});
  // l1: right a, c; left l2: cost 3. a: right a, c; left l1, l2: cost 2.
  // c: everything on its right (a on its line with the same side value):
  // does not qualify. l2: everything on its right. So a, at position 1.
  // Were c counted left of a (and a left of c), a would cost 3, c 3, and l1,
  // the first of the three, would win.
  EXPECT_EQ(ChooseEverywhere(lab, {l1, a, c, l2}).choice, 1);
  // By direction it is so: l1 wins.
  EXPECT_EQ(ChooseEverywhere(lab, {l1, a, c, l2}, true).choice, 0);
}

// A line held by 40 segs, pointing east and west by turns, all side 0, with
// 12 segs north of it and 20 south: long enough for the shared-line
// shortcut. By side value each seg on the line counts the other 39 on its
// right: the eastward ones cost 60, the westward ones 52, as do the southern
// segs, so the first westward seg wins. By direction each sees 20 with it
// and 20 against: cost 40, and the first seg wins.
TEST(ChooseNodeline, SharedLineCountsItsSegsByTheRuleInForce) {
  Lab lab;
  std::vector<Seg> list;
  for (int16_t i = 0; i < 40; ++i) {
    const auto x = static_cast<int16_t>(10 * i);
    list.push_back(i % 2 == 0 ? lab.Wall({x, 0}, {static_cast<int16_t>(x + 8), 0})
                              : lab.Wall({static_cast<int16_t>(x + 8), 0}, {x, 0}));
  }
  for (int16_t i = 0; i < 12; ++i) list.push_back(lab.Wall({static_cast<int16_t>(30 * i), 32}, {static_cast<int16_t>(30 * i + 20), 32}));
  for (int16_t i = 0; i < 20; ++i) list.push_back(lab.Wall({static_cast<int16_t>(20 * i), -32}, {static_cast<int16_t>(20 * i + 10), -32}));
  EXPECT_EQ(ChooseEverywhere(lab, list).choice, 1);
  EXPECT_EQ(ChooseEverywhere(lab, list, true).choice, 0);
}

TEST(ChooseNodeline, OneCutFourRightTwoLeftCostsTwelve) {
  Lab lab;
  const std::vector<Seg> square = Square(lab);
  // k lies inside the square on the line y = x/2, pointing south-west: the
  // square's north-west half is on its right. Its line touches the walls at
  // (0,0) and cuts the east wall at (64,32): right = k, west wall, north
  // wall, upper piece of the east wall = 4; left = lower piece, south wall =
  // 2; total 5, splits 1, cost 8 + 4 = 12. Every wall sees k on its right
  // and does not qualify, so k wins from the middle of the list.
  const Seg k = lab.Wall({48, 24}, {16, 8});
  EXPECT_EQ(ChooseEverywhere(lab, {square[0], square[1], k, square[2], square[3]}).choice, 2);

  // Add the same line pointing the other way (side 0 too, so the two count
  // each other right). Now k has right 5 (with the other seg), left 2: cost
  // 13; the other seg has right itself, k, south wall, lower piece = 4, left
  // west wall, north wall, upper piece = 3, total 6, splits 1: cost 12. The
  // cheaper one wins although it comes later.
  const Seg reversed = lab.Wall({16, 8}, {48, 24});
  EXPECT_EQ(ChooseEverywhere(lab, {square[0], square[1], square[2], square[3], k, reversed}).choice, 5);
}

TEST(ChooseNodeline, SpinnerTurnsOncePerCandidate) {
  Lab lab;
  std::vector<Seg> list;
  for (int i = 0; i < 40; ++i) {
    const auto x = static_cast<int16_t>(i * 10);
    list.push_back(lab.Wall({x, 0}, {static_cast<int16_t>(x + 5), 7}));
  }
  const Outcome o = ChooseEverywhere(lab, list);
  EXPECT_EQ(o.spinner, 40);
  // Calls 0, 16 and 32 show the next character of the spinner.
  EXPECT_EQ(o.console, std::string("/\b-\b\\\b"));
}

// Random lists in a small box, of every length across the switch from the
// pair-by-pair search of short lists to the grid: twins (a seg and its
// reverse next to it, as the two sides of a linedef come), collinear and
// zero-length segs, and short segs crossing each other within snap reach,
// so that the cut points decide sides. Each must choose as the literal rule.
TEST(ChooseNodeline, RandomListsOfEveryLengthChooseAsTheLiteralRule) {
  uint64_t seed = 0x5EED5EEDull;
  auto next = [&](int range) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int16_t>(static_cast<int>((seed >> 33) % static_cast<uint64_t>(2 * range + 1)) - range);
  };
  for (int length = 1; length <= 100; length += (length < 70 ? 1 : 7)) {
    for (const int range : {3, 6, 6, 20, 40, 40}) {
      Lab lab;
      std::vector<Seg> list;
      while (static_cast<int>(list.size()) < length) {
        const Vertex a{next(range), next(range)};
        // Some segs along the x axis, some of no length.
        const int kind = next(4) + 4;
        const Vertex b = kind == 0 ? a : kind == 1 ? Vertex{next(range), 0} : Vertex{next(range), next(range)};
        const Vertex from = kind == 1 ? Vertex{a.x, 0} : a;
        list.push_back(lab.Wall(from, b, static_cast<uint16_t>(next(1) == 1)));
        if (next(1) == 0 && static_cast<int>(list.size()) < length) {
          Seg back = list.back();
          std::swap(back.start, back.end);
          back.side = static_cast<uint16_t>(1 - back.side);
          list.push_back(back);
        }
      }
      for (const bool byDirection : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "length " << length << ", box " << range << ", by direction " << byDirection);
        ChooseEverywhere(lab, list, byDirection);
      }
    }
  }
}

// 3,900 diameters of a circle through its centre, and one long seg off the
// centre. Every diameter's line cuts every other diameter: cost about
// 8 x 3,899 + 3,900 = 35,092. The off-centre line (distance 800 of the
// radius 16,000) misses the diameters within arcsin(1/20) of its own
// direction, about 3% of them: cost about 34,000. Every candidate costs more
// than 32,767, yet the cheapest must win rather than the head; in 16 bits
// the head's cost would wrap negative and be kept.
TEST(ChooseNodeline, LongListGetsItsCheapestCandidateAboveSixteenBits) {
  Lab lab;
  std::vector<Seg> list;
  constexpr int kDiameters = 3900;
  constexpr double kRadius = 16000;
  for (int i = 0; i < kDiameters; ++i) {
    const double phi = std::numbers::pi * i / kDiameters;
    const auto x = static_cast<int16_t>(std::lround(kRadius * std::cos(phi)));
    const auto y = static_cast<int16_t>(std::lround(kRadius * std::sin(phi)));
    list.push_back(lab.Wall({x, y}, {static_cast<int16_t>(-x), static_cast<int16_t>(-y)}));
  }
  list.push_back(lab.Wall({-8000, 800}, {8000, 800}));
  const Outcome o = ChooseEverywhere(lab, list);
  EXPECT_EQ(o.choice, kDiameters);
  EXPECT_EQ(o.spinner, static_cast<uint8_t>(list.size()));
}

}  // namespace
}  // namespace tarven::testing
