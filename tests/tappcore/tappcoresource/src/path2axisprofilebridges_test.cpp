/*
 * Tests the placing of bridges along a trace, the cutting of a pass at one bridge, and the two
 * combined on regions, on stacks of levels and on traces in space. A spot is a start, a middle and
 * an end on the curve; cutting at it moves the part before it and the tab into a list and leaves
 * the remainder in the caller's pass pointer. The region and level tests read the pass groups back
 * and tell bridged traces from untouched ones by their tag, 130 against 101. Calls answer 0 on
 * success and a negative code when they refuse their input.
 */
#include "path2axisprofilebridges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "array.h"
#include "mtool_fixture.h"
#include "pass_level_fixture.h"
#include "tmregtrace.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracetabs.h"

namespace {

using passlevel::Polygon;

// Height above the base at which a point counts as lifted; it keeps rounding noise on the base
// itself from being taken for a bridge.
constexpr double kNear = 1e-6;

// Owns the spot array that a placement call creates through the address of its array field, so the
// array is released even when an assertion leaves the test early.
struct SpotsHolder {
  ARRAY_t* array = nullptr;
  ~SpotsHolder() { ArrayFree(array); }
  // Copies the spots out as values. A null array, as the refused calls leave it, reads as no
  // spots, so a test can compare counts without a separate null check.
  std::vector<BRIDGESPOT_t> Spots() const {
    if (array == nullptr) return {};
    const auto* data = static_cast<const BRIDGESPOT_t*>(array->data);
    return {data, data + array->count};
  }
};

// Owns a node list filled through the address of its field, or assigned to it, and frees it at the
// end of the scope. It must outlive every use of the traces in the list.
struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { TraceListFree(&list); }
};

// An open line along X from 0 to length at height z.
TRACE_t* Line(double length, double z = 0.0) { return TraceFromPoints({{0, 0, z}, {length, 0, z}}); }

// ---- Spot placement -------------------------------------------------------------

TEST(BridgeSpots, EvenSpacingByCountAndDistance) {
  // One placement request with the walked lengths expected for its spots. The byDistance switch
  // picks whether count or distance drives the spacing; the other value is then 0 in most rows.
  struct Row {
    const char* name;
    bool closed;
    int32_t byDistance;
    int32_t count;
    double distance;
    double length;
    std::vector<double> middles;  // walked length of each middle
  };
  // Two spots on the open line of 100 divide it into three equal gaps, so their middles stand at
  // 33.3 and 66.7.
  const double third = 100.0 / 3.0;
  // On the open line n spots leave n + 1 gaps: count 3 gives 100 / 4 = 25 between middles. On the
  // closed square each spot sits in the middle of its share: count 4 gives shares of 100 and
  // middles at 50, 150, 250 and 350. Count 1 is the exception, at 100 and not at 200. A distance
  // of 30 is kept as it is, giving 30 and 60, while 60 is replaced by two even spots.
  const std::vector<Row> rows = {
      {"count 3", false, 0, 3, 0.0, 4.0, {25, 50, 75}},
      {"count 0 is one", false, 0, 0, 0.0, 4.0, {50}},
      {"distance 30", false, 1, 0, 30.0, 4.0, {30, 60}},
      {"distance 60 gives two", false, 1, 0, 60.0, 4.0, {third, 2 * third}},
      {"tiny distance is by count", false, 1, 2, 1e-7, 4.0, {third, 2 * third}},
      {"longer than the trace", false, 0, 3, 0.0, 100.5, {}},
      {"closed count 1: a quarter round", true, 0, 1, 0.0, 4.0, {100}},
      {"closed count 4", true, 0, 4, 0.0, 4.0, {50, 150, 250, 350}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The closed trace is a 100 x 100 square (perimeter 400), the open one a
    // line of 100.
    TracePtr trace(row.closed ? passlevel::ClosedTrace(passlevel::Rectangle(0, 0, 100, 100)) : Line(100));
    SpotsHolder spots;
    // A bridge longer than the trace is no error: the row with length 100.5 on a line of 100
    // expects the result 0 and no spots.
    ASSERT_EQ(TraceProfileBridgeSpotsEven(trace.get(), row.byDistance, row.count, row.distance, row.length, 0.0,
                                          &spots.array),
              0);
    const std::vector<BRIDGESPOT_t> made = spots.Spots();
    ASSERT_EQ(made.size(), row.middles.size());
    for (size_t i = 0; i < made.size(); ++i) {
      // On the open line the walked length equals X, so the ends can be checked directly at half a
      // bridge length either side: middle 25 with length 4 gives 23 and 27.
      const double m = row.middles[i];
      if (!row.closed) {
        ExpectPointNear(made[i].middle, {m, 0, 0}, 1e-9, "middle");
        ExpectPointNear(made[i].start, {m - row.length / 2, 0, 0}, 1e-9, "start");
        ExpectPointNear(made[i].end, {m + row.length / 2, 0, 0}, 1e-9, "end");
      }
      // Each spot points back to the very trace it was measured on, not to a copy.
      EXPECT_EQ(made[i].trace, trace.get());
    }
    if (row.closed && !made.empty()) {
      // The square runs (0, 0), (100, 0), (100, 100): a quarter round is its
      // first corner, an eighth the middle of its first side.
      ExpectPointNear(made[0].middle, row.count == 1 ? POINT3_t{100, 0, 0} : POINT3_t{50, 0, 0}, 1e-9);
    }
  }
}

TEST(BridgeSpots, ASpotOverTheStartOfAClosedTraceWrapsRound) {
  TracePtr square(passlevel::ClosedTrace(passlevel::Rectangle(0, 0, 10, 10)));
  SpotsHolder spots;
  // Four spots of 12 on a perimeter of 40: middles at 5, 15, ...; the first
  // starts 1 before the start.
  ASSERT_EQ(TraceProfileBridgeSpotsEven(square.get(), 0, 4, 0.0, 12.0, 0.0, &spots.array), 0);
  // The first spot runs from walked length 5 - 6 = -1 to 5 + 6 = 11. The negative start wraps to
  // 39, one short of the corner on the last side, and 11 lies one up the second side. All four
  // spots are kept although 4 x 12 exceeds the perimeter of 40.
  const std::vector<BRIDGESPOT_t> made = spots.Spots();
  ASSERT_EQ(made.size(), 4u);
  ExpectPointNear(made[0].start, {0, 1, 0}, 1e-9);
  ExpectPointNear(made[0].end, {10, 1, 0}, 1e-9);
}

// Infinite or NaN values and absurd spot counts give -61, a null trace gives -2. The last call
// shows that the length is checked even when there are no points to place spots at.
TEST(BridgeSpots, BadValuesAreRefused) {
  TracePtr line(Line(100));
  SpotsHolder spots;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(TraceProfileBridgeSpotsEven(line.get(), 0, 3, 0.0, inf, 0.0, &spots.array), -61);
  EXPECT_EQ(TraceProfileBridgeSpotsEven(line.get(), 1, 0, std::nan(""), 4.0, 0.0, &spots.array), -61);
  // A distance just above the "no distance" floor asks for 1e8 spots.
  EXPECT_EQ(TraceProfileBridgeSpotsEven(line.get(), 1, 0, 1e-6, 0.0, 0.0, &spots.array), -61);
  EXPECT_EQ(TraceProfileBridgeSpotsEven(line.get(), 0, 1 << 30, 0.0, 0.0, 0.0, &spots.array), -61);
  EXPECT_EQ(TraceProfileBridgeSpotsEven(nullptr, 0, 3, 0.0, 4.0, 0.0, &spots.array), -2);
  EXPECT_EQ(TraceProfileBridgeSpotsAtPoints(line.get(), nullptr, std::nan(""), &spots.array), -61);
  // One holder serves all the calls, so this proves that none of the refusals left an array
  // behind.
  EXPECT_EQ(spots.array, nullptr);
}

TEST(BridgeSpots, AtPointsTakesNearPointsInTraceOrder) {
  double chord = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chord);
  TracePtr line(Line(100));
  // 70 first, then 20; 21 overlaps the spot at 20; the point 11 chords off
  // the line misses it.
  TracePtr points(TraceFromPoints({{70, 0, 0}, {20, 0.5 * chord, 0}, {21, 0, 0}, {40, 11 * chord, 0}}));
  ListHolder list;
  // The list takes over the points trace, hence the release; the holder then frees node and trace
  // together.
  list.list = TraceListFromTraces({points.release()});
  SpotsHolder spots;
  // The spot for 20 covers 18 to 22 and the one for 21 would cover 19 to 23, so only the first is
  // kept. The result follows the line and not the order of the points, which puts 20 ahead of 70.
  ASSERT_EQ(TraceProfileBridgeSpotsAtPoints(line.get(), list.list, 4.0, &spots.array), 0);
  const std::vector<BRIDGESPOT_t> made = spots.Spots();
  ASSERT_EQ(made.size(), 2u);
  // The middle is expected on the line at Y 0, although the point given was half a chord tolerance
  // off it: the spot uses the nearest place on the trace.
  ExpectPointNear(made[0].middle, {20, 0, 0}, 1e-9);
  ExpectPointNear(made[0].start, {18, 0, 0}, 1e-9);
  ExpectPointNear(made[1].middle, {70, 0, 0}, 1e-9);
  ExpectPointNear(made[1].end, {72, 0, 0}, 1e-9);
}

// ---- Cutting one spot -------------------------------------------------------------

BRIDGESPOT_t SpotOnX(double from, double to) {
  // Valid only for passes along the X axis at height 0. The trace pointer stays null, since the
  // cutting tests go by the positions alone.
  return {{from, 0, 0}, {(from + to) / 2, 0, 0}, {to, 0, 0}, nullptr};
}

TEST(BridgeCut, TabModesOnAnOpenPass) {
  struct Row {
    const char* name;
    int32_t tabMode;
    int32_t keepApart;
    std::vector<int32_t> tags;
    double top;  // highest z of the pieces
  };
  // The first tag belongs to the plain piece before the spot. A ramp adds a rise and a fall, a
  // flat tab a single lifted piece; keeping apart gives the last piece of a ramp the tag 131 and
  // adds a 131 piece after a flat tab. Mode 3 is neither, so only the plain piece is made and the
  // stretch from 48 to 52 is left open.
  const std::vector<Row> rows = {
      {"ramp", P2A_BRIDGE_RAMP, 0, {130, 130, 130}, 2.0},
      {"ramp kept apart", P2A_BRIDGE_RAMP, 1, {130, 130, 131}, 2.0},
      {"flat", P2A_BRIDGE_FLAT, 0, {130, 130}, 2.0},
      {"flat kept apart", P2A_BRIDGE_FLAT, 1, {130, 130, 131}, 2.0},
      {"no tab", 3, 0, {130}, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRACE_t* pass = Line(100);
    ListHolder pieces;
    const BRIDGESPOT_t spot = SpotOnX(48, 52);
    ASSERT_EQ(Path2AxisBridgesCutSpot(row.keepApart, &spot, 0.0, 2.0, row.tabMode, &pass, &pieces.list), 0);
    // The call swaps the pass for its remainder through the pointer, so ownership is taken only
    // now; a holder made before the call would keep the old pointer.
    TracePtr rest(pass);
    ASSERT_NE(rest, nullptr);
    ExpectTracePositionsEqual(TracePositions(rest.get()), {{52, 0, 0}, {100, 0, 0}}, 1e-9);
    std::vector<int32_t> tags;
    double top = -1e9;
    TraceListForEach(pieces.list, [&](TRACELISTNODE_t* node) {
      tags.push_back(node->tag);
      if (node->trace != nullptr) {
        for (const POINT3_t& p : TracePositions(node->trace)) top = std::max(top, p.z);
      }
    });
    EXPECT_EQ(tags, row.tags);
    EXPECT_NEAR(top, row.top, 1e-9);
    ExpectTracePositionsEqual(TracePositions(pieces.list->trace), {{0, 0, 0}, {48, 0, 0}}, 1e-9);
  }
}

// The pass starts at (0, 0), inside the spot. Cutting there must not split the tab at the start
// point, nor leave a plain piece ahead of it: the remainder is one run of 40 - 4 = 36.
TEST(BridgeCut, SpotOverTheStartOfAClosedPassIsOneBridge) {
  TRACE_t* pass = passlevel::ClosedTrace(passlevel::Rectangle(0, 0, 10, 10));
  ListHolder pieces;
  const BRIDGESPOT_t spot{{0, 2, 0}, {0, 0, 0}, {2, 0, 0}, nullptr};
  ASSERT_EQ(Path2AxisBridgesCutSpot(1, &spot, 0.0, 1.0, P2A_BRIDGE_FLAT, &pass, &pieces.list), 0);
  TracePtr rest(pass);
  // One lifted piece from (0, 2) over the corner to (2, 0) and its return
  // line; the rest runs from (2, 0) round to (0, 2).
  ASSERT_EQ(TraceListCount(pieces.list), 2);
  ExpectTracePositionsEqual(TracePositions(pieces.list->trace), {{0, 2, 1}, {0, 0, 1}, {2, 0, 1}}, 1e-9);
  const std::vector<POINT3_t> restPoints = TracePositions(rest.get());
  ExpectPointNear(restPoints.front(), {2, 0, 0}, 1e-9);
  ExpectPointNear(restPoints.back(), {0, 2, 0}, 1e-9);
}

TEST(BridgeCut, NullArgumentsAndMisses) {
  TRACE_t* pass = Line(100);
  TracePtr held(pass);
  ListHolder pieces;
  const BRIDGESPOT_t spot = SpotOnX(48, 52);
  EXPECT_EQ(Path2AxisBridgesCutSpot(0, nullptr, 0, 1, 1, &pass, &pieces.list), -2);
  EXPECT_EQ(Path2AxisBridgesCutSpot(0, &spot, 0, 1, 1, nullptr, &pieces.list), -2);
  EXPECT_EQ(Path2AxisBridgesCutSpot3D(0, &spot, 1, 1, &pass, nullptr), -2);
  // A spot at the very start gives two pieces only: nothing is cut.
  const BRIDGESPOT_t atStart = SpotOnX(0, 4);
  // Nothing lies before a spot starting at 0, so there is no leading piece. The call succeeds, yet
  // the pass pointer is the same and the list stays empty.
  ASSERT_EQ(Path2AxisBridgesCutSpot(0, &atStart, 0, 1, 1, &pass, &pieces.list), 0);
  EXPECT_EQ(pass, held.get());
  EXPECT_EQ(pieces.list, nullptr);
}

// ---- Regions and levels -------------------------------------------------------------

// A level at z over one square boundary whose one pass group holds the
// boundary itself (a tool of radius 0), run as given or reversed.
passlevel::LevelPtr SquareLevel(double z, bool reversed) {
  passlevel::LevelPtr level = passlevel::MakeLevel({passlevel::Rectangle(0, 0, 40, 40)}, z, false);
  TRACE_t* pass = nullptr;
  // The pass group needs a trace of its own, because the boundary stays with the nest and bridging
  // rewrites the pass. Any failure returns null, which the tests assert against.
  if (level == nullptr || TraceCopy(level->nest->trace, &pass) < 0) return nullptr;
  if (reversed) RingReverse(pass);
  TRACELISTNODE_t* node = nullptr;
  if (TraceListNodeCreate(pass, &node) < 0) return nullptr;
  // A tag other than the 130 of bridged pieces, so that a pass left alone can be recognised
  // afterwards.
  node->tag = 101;
  if (TraceGroupListAppend(&node, &level->nest->passGroups) < 0) return nullptr;
  return level;
}

// Gives the XY places of the points above base in a fixed order, whatever the direction or start
// of the trace. Rounding to 1e-6 comes first, so that nearly equal points compare equal; sorting
// must come before the erase, since unique drops only neighbouring duplicates.
std::vector<POINT3_t> LiftedCorners(const TRACE_t* trace, double base) {
  std::vector<POINT3_t> lifted;
  for (const POINT3_t& p : TracePositions(trace)) {
    if (p.z > base + kNear) lifted.push_back({std::round(p.x * 1e6) / 1e6, std::round(p.y * 1e6) / 1e6, 0});
  }
  std::sort(lifted.begin(), lifted.end(), [](const POINT3_t& a, const POINT3_t& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  lifted.erase(std::unique(lifted.begin(), lifted.end(),
                           [](const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y; }),
               lifted.end());
  return lifted;
}

TEST(BridgeRegion, APassAgainstTheBoundaryGetsItsBridgesInTheSamePlaces) {
  std::vector<std::vector<POINT3_t>> lifted;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "clockwise" : "counter-clockwise");
    passlevel::LevelPtr level = SquareLevel(0.0, reversed);
    ASSERT_NE(level, nullptr);
    // Four bridges of 4 on the perimeter of 160: middles at 20, 60, 100, 140.
    ASSERT_EQ(Path2AxisBridgesOnRegion(P2A_BRIDGE_FLAT, 0, 0.0, 0.0, 0.0, 0, 4, 0.0, 4.0, 2.0, nullptr,
                                       level->nest),
              0);
    TRACELISTNODE_t* traces = level->nest->passGroups->traces;
    ASSERT_EQ(TraceListCount(traces), 1) << "joined into one trace";
    EXPECT_EQ(traces->tag, 130);
    lifted.push_back(LiftedCorners(traces->trace, 0.0));
  }
  // Walked lengths 20, 60, 100 and 140 on a side of 40 are the midpoints of the four sides. Each
  // flat tab reaches 2 either way, as from (18, 0) to (22, 0), which makes eight corners, listed
  // by X and then Y.
  const std::vector<POINT3_t> expected = {{0, 18, 0},  {0, 22, 0},  {18, 0, 0},  {18, 40, 0},
                                          {22, 0, 0},  {22, 40, 0}, {40, 18, 0}, {40, 22, 0}};
  ExpectTracePositionsEqual(lifted[0], expected, 1e-6);
  ExpectTracePositionsEqual(lifted[1], expected, 1e-6);
}

TEST(BridgeLevels, OnlyLevelsNearTheBottomAreBridged) {
  MillHolder tool(MillSpec{MILL_FLAT, 2.0, 0.0, 20.0, 50.0, 0.0, 20.0});
  // Levels 0, -5, -9 and -10 (the lowest); bridge top at -8.
  passlevel::LevelPtr levels;
  ZLEVEL_t* head = nullptr;
  for (const double z : {0.0, -5.0, -9.0, -10.0}) {
    passlevel::LevelPtr level = SquareLevel(z, false);
    ASSERT_NE(level, nullptr);
    // The ring takes the level over. Its first level goes to the owning pointer, which from then
    // on answers for those linked in later.
    ZLEVEL_t* raw = level.release();
    if (head == nullptr) {
      head = raw;
      levels.reset(head);
    } else {
      // Inserting before the head of a circular list appends at its end, so the ring keeps the
      // order 0, -5, -9, -10. The new level's own links are set before its neighbours are turned
      // to it, as head->prev is still needed to find the old last one.
      raw->prev = head->prev;
      raw->next = head;
      head->prev->next = raw;
      head->prev = raw;
    }
  }
  CUTPARAMS_t cut{};
  cut.bridgeFlags = P2A_BRIDGE_RAMP | P2A_BRIDGE_KEEP_APART;
  // The bridge top is the lowest level plus this height, -10 + 2 = -8; only -9 and -10 lie below
  // it.
  cut.bridgeHeight = 2.0;
  cut.bridgeLength = 4.0;
  cut.bridgeCount = 2;
  ASSERT_EQ(Path2AxisBridgesOnLevels(&cut, tool.get(), 123.0, nullptr, levels.get()), 0);
  std::vector<int32_t> counts;
  ZLEVEL_t* level = head;
  do {
    counts.push_back(TraceListCount(level->nest->passGroups->traces));
    level = level->next;
  } while (level != head);
  // Two ramps kept apart: piece, rise, fall, piece, rise, fall, rest.
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 1, 7, 7}));
  EXPECT_EQ(head->nest->passGroups->traces->tag, 101) << "levels above the top untouched";
  EXPECT_EQ(head->prev->nest->passGroups->traces->tag, 130);

  // The NaN stays in place for the second call as well, so its -9 shows that a missing level is
  // reported ahead of a bad length.
  cut.bridgeLength = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Path2AxisBridgesOnLevels(&cut, tool.get(), 0.0, nullptr, levels.get()), -61);
  EXPECT_EQ(Path2AxisBridgesOnLevels(&cut, tool.get(), 0.0, nullptr, nullptr), -9);
}

TEST(BridgeLevels, KeptCurvesTakeTheirBridgesAtThePointsAndLoseTheMark) {
  passlevel::LevelPtr level = SquareLevel(0.0, false);
  ASSERT_NE(level, nullptr);
  TmRegTraceMarkCopy(level->nest->trace);
  // Or-ed in, so that attribute bits already set survive.
  level->nest->trace->attribute |= P2A_BRIDGE_DONE_MARK;
  // Without points a kept curve gets none.
  ASSERT_EQ(Path2AxisBridgesOnRegion(P2A_BRIDGE_FLAT, 0, 0, 0, 0, 0, 4, 0, 4, 2, nullptr, level->nest), 0);
  EXPECT_EQ(level->nest->passGroups->traces->tag, 101);
  ListHolder points;
  points.list = TraceListFromTraces({TraceFromPoints({{40, 30, 0}})});
  // The count of 4 is still passed but has no effect on a kept curve: the single point at (40, 30)
  // yields one bridge of length 4, from Y 28 to 32.
  ASSERT_EQ(Path2AxisBridgesOnRegion(P2A_BRIDGE_FLAT, 0, 0, 0, 0, 0, 4, 0, 4, 2, points.list, level->nest), 0);
  const std::vector<POINT3_t> lifted = LiftedCorners(level->nest->passGroups->traces->trace, 0.0);
  ExpectTracePositionsEqual(lifted, {{40, 28, 0}, {40, 32, 0}}, 1e-6);
  // Clearing takes away the bridge mark alone; the curve must still be known as a region copy
  // afterwards.
  Path2AxisBridgesClearFlag(level.get());
  EXPECT_EQ(level->nest->trace->attribute & P2A_BRIDGE_DONE_MARK, 0);
  EXPECT_EQ(TmRegTraceIsRegionCopy(level->nest->trace), 1);
}

// ---- Traces in space (saw, engrave) -------------------------------------------------------

TEST(BridgeTrace, BridgesRiseAboveTheTraceInSpace) {
  // A line sloping from z 0 to z -10 over 100: two flat tabs raised by 1.
  TracePtr line(TraceFromPoints({{0, 0, 0}, {100, 0, -10}}));
  ListHolder result;
  ASSERT_EQ(Path2AxisBridgesOnTrace(P2A_BRIDGE_FLAT, 0, 0.0, 0, 2, 0.0, 4.0, 1.0, nullptr, line.get(), &result.list),
            0);
  ASSERT_EQ(TraceListCount(result.list), 1);
  int32_t raised = 0;
  for (const POINT3_t& p : TracePositions(result.list->trace)) {
    // A fixed height would not do on a slope: near X 66.7 the line is at about -6.7, so a tab
    // raised by 1 is still far below 0. Half the tab height serves as the threshold.
    const double along = -p.x / 10.0;  // the line's own height there
    if (p.z > along + 0.5) ++raised;
  }
  EXPECT_EQ(raised, 4) << "two tabs of two raised ends each";

  ListHolder none;
  ASSERT_EQ(Path2AxisBridgesOnTrace(P2A_BRIDGE_FLAT, 0, 0.0, 0, 2, 0.0, 4.0, 1e-7, nullptr, line.get(), &none.list),
            0);
  EXPECT_EQ(none.list, nullptr) << "a tab too low makes nothing";
  EXPECT_EQ(Path2AxisBridgesOnTrace(P2A_BRIDGE_FLAT, 0, 0.0, 0, 2, 0.0, 4.0, 1.0, nullptr, line.get(), nullptr), -2);
  // With both pointers null the answer is 0, so a missing trace counts as nothing to do and is
  // noticed before the missing result.
  EXPECT_EQ(Path2AxisBridgesOnTrace(P2A_BRIDGE_FLAT, 0, 0.0, 0, 2, 0.0, 4.0, 1.0, nullptr, nullptr, nullptr), 0);
}

}  // namespace
