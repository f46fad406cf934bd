/*
 * Checks the functions that travel along a trace by distance: points at a fraction or a length,
 * steps from a remembered place, height ramps, the segment at a node and the tangents where a
 * closest-point search lands. Traces are rings of vertices built from literal points and flags,
 * and the tests compare the results with values worked out by hand or with a second function that
 * must agree. The stepping functions keep their place in a node and a point held by the caller, so
 * a series of steps has to pass the same pair in order. Refused input is checked by its return
 * code and often also by the codes a ScopedErrorRecorder has collected while in scope.
 */
#include "tracealong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "error_recorder.h"
#include "trace_fixture.h"
#include "traceclosest.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

// Flags a vertex as lying inside an arc between its neighbours. Two flagged vertices in a row
// describe a full circle, which closes on the vertex after them.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
constexpr double kPi = MATH_PI;
// NaN compares false with every bound, so a range check written as "below 0 or above 1" lets it
// through; the refusal tests therefore pass it separately.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Doubles as a direction: the counter-clockwise tangent at d degrees is the point at d + 90, so at
// 0 degrees the tangent is (0, 1, 0).
POINT3_t OnUnitCircle(double degrees, double z = 0.0) {
  const double a = degrees * kPi / 180.0;
  return {std::cos(a), std::sin(a), z};
}

// Half a unit circle from (1, 0) over (0, 1) to (-1, 0), counter-clockwise.
TRACE_t* HalfCircle() { return TraceFromPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0}); }

// The unit circle starting and ending at (1, 0).
TRACE_t* UnitCircle() {
  // The first and last vertex come from the same call, so they are equal to the bit and the circle
  // closes without a gap.
  return TraceFromPoints({OnUnitCircle(0), OnUnitCircle(120), OnUnitCircle(240), OnUnitCircle(0)}, {0, kArc, kArc, 0});
}

// Not the same as a null trace: TracePointAtFraction, for one, answers -19 here and -2 for null.
TRACE_t* Empty() { return TraceFromPoints({}); }

// ---- Points at a fraction and at a length ------------------------------------

TEST(TracePointAtFraction, PolylineTable) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 4}});
  // The second segment runs by (0, 10, 4), so its length in space is sqrt(100 + 16), about 10.77,
  // and the whole trace is about 20.77 long. Fractions are shares of that sum, not of the vertex
  // count.
  const double second = std::sqrt(116.0);
  const double total = 10.0 + second;
  struct Case {
    double fraction;
    POINT3_t point;
    POINT3_t tangent;
  };
  // The second segment's unit direction, its offset (0, 10, 4) divided by its length.
  const POINT3_t up{0, 10 / second, 4 / second};
  const std::vector<Case> cases = {
      {0.0, {0, 0, 0}, {1, 0, 0}},
      {1.0, {10, 10, 4}, up},
      {5.0 / total, {5, 0, 0}, {1, 0, 0}},
      {10.0 / total, {10, 0, 0}, {1, 0, 0}},  // the end of the first segment holds it
      {(10.0 + second / 2) / total, {10, 5, 2}, up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    POINT3_t point{}, tangent{};
    ASSERT_EQ(TracePointAtFraction(c.fraction, trace, &point, &tangent), 0);
    ExpectPointNear(point, c.point, 1e-12);
    ExpectPointNear(tangent, c.tangent, 1e-12);
  }
  // The ends are the vertices exactly.
  POINT3_t point{};
  // Compared with EXPECT_EQ and not a tolerance, because fraction 1 must give the stored vertex
  // and not a sum that rounds close to it.
  ASSERT_EQ(TracePointAtFraction(1.0, trace, &point, nullptr), 0);
  EXPECT_EQ(point.x, 10.0);
  EXPECT_EQ(point.z, 4.0);
  // Both outputs are optional; a call that wants neither still succeeds.
  EXPECT_EQ(TracePointAtFraction(0.5, trace, nullptr, nullptr), 0);
  RingFree(&trace);
}

TEST(TracePointAtFraction, ArcsAndCirclesExactly) {
  TRACE_t* half = HalfCircle();
  TRACE_t* circle = UnitCircle();
  struct Case {
    TRACE_t* trace;
    double fraction;
    double degrees;  // where the point lies; the tangent is counter-clockwise
  };
  // A fraction is a share of arc length, so it maps evenly to degrees: 1/6 of the half circle is
  // 180 / 6 = 30, and 0.875 of the full circle is 0.875 * 360 = 315.
  const std::vector<Case> cases = {
      {half, 0.5, 90},    {half, 1.0 / 6, 30}, {half, 0.9, 162},
      {circle, 0.25, 90}, {circle, 0.5, 180},  {circle, 0.875, 315},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    POINT3_t point{}, tangent{};
    ASSERT_EQ(TracePointAtFraction(c.fraction, c.trace, &point, &tangent), 0);
    ExpectPointNear(point, OnUnitCircle(c.degrees), 1e-12);
    ExpectPointNear(tangent, OnUnitCircle(c.degrees + 90), 1e-12);
  }
  POINT3_t point{};
  // On a radius of 1 the length equals the angle in radians, so pi / 2 is a quarter turn, which
  // ends on the interior vertex.
  ASSERT_EQ(TracePointAtLength(kPi / 2, half, &point, nullptr), 0);
  ExpectPointNear(point, {0, 1, 0}, 1e-12);
  RingFree(&half);
  RingFree(&circle);
}

// A tail of segments each too short to count (1e-14 or less) can leave the
// target beyond the last segment that counts; the end answers, not a zero
// point reported as success.
TEST(TracePointAtFraction, ATargetBeyondTheCountedSegmentsGivesTheEnd) {
  std::vector<POINT3_t> points = {{0, 0, 0}, {1, 0, 0}};
  // The vertices are 0.9e-14 apart, which puts the last one at about 1 + 4.5e-14. A target 1.5e-14
  // short of the end then lies at about 1 + 3e-14, past x = 1 where the only counted segment
  // stops.
  for (int32_t i = 1; i <= 5; ++i) points.push_back({1 + i * 0.9e-14, 0, 0});
  TRACE_t* trace = TraceFromPoints(points);
  POINT3_t point{}, tangent{};
  ASSERT_EQ(TracePointAtFraction(1.0 - 1.5e-14, trace, &point, &tangent), 0);
  ExpectPointNear(point, points.back(), 0);
  // The tangent comes from the segment that counts, since the tail is too short to give a
  // direction of its own.
  ExpectPointNear(tangent, {1, 0, 0}, 0);
  RingFree(&trace);
}

TEST(TracePointAtFraction, BadInputIsRefusedAndReported) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  TRACE_t* empty = Empty();
  TRACE_t* flat = TraceFromPoints({{2, 2, 2}, {2, 2, 2}});
  struct Case {
    const char* what;
    const TRACE_t* trace;
    double fraction;
    int32_t code;
  };
  // Three kinds of refusal have their own codes: -2 for a bad argument, -19 for a trace without
  // vertices and -3 for one whose vertices coincide, so that a fraction of its length means
  // nothing.
  const std::vector<Case> cases = {
      {"above 1", trace, 1.5, -2},      {"below 0", trace, -0.1, -2},     {"NaN", trace, kNaN, -2},
      {"null trace", nullptr, 0.5, -2}, {"no vertices", empty, 0.5, -19}, {"no length", flat, 0.5, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedErrorRecorder recorder;
    // The sevens show that a refused call leaves the caller's point as it was.
    POINT3_t point{7, 7, 7};
    EXPECT_EQ(TracePointAtFraction(c.fraction, c.trace, &point, nullptr), c.code);
    ExpectPointNear(point, {7, 7, 7}, 0);
    // Calling back() on an empty vector is undefined, so an empty list has to stop the test here.
    // Only the last code is compared, which leaves room for a deeper function to report first.
    ASSERT_FALSE(recorder.Codes().empty());
    EXPECT_EQ(recorder.Codes().back(), c.code);
  }
  // The ends of a trace of no length are still its vertices.
  POINT3_t point{};
  EXPECT_EQ(TracePointAtFraction(0.0, flat, &point, nullptr), 0);
  ExpectPointNear(point, {2, 2, 2}, 0);
  RingFree(&trace);
  RingFree(&empty);
  RingFree(&flat);
}

TEST(TracePointAtLength, RangeAndErrors) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {3, 4, 0}});
  TRACE_t* flat = TraceFromPoints({{1, 1, 1}, {1, 1, 1}});
  TRACE_t* empty = Empty();
  POINT3_t point{}, tangent{};
  // A 3-4-5 segment: 2.5 is half of its length 5, so the point is (1.5, 2, 0) and the direction
  // (3/5, 4/5, 0).
  ASSERT_EQ(TracePointAtLength(2.5, trace, &point, &tangent), 0);
  ExpectPointNear(point, {1.5, 2, 0}, 1e-15);
  ExpectPointNear(tangent, {0.6, 0.8, 0}, 1e-15);
  ASSERT_EQ(TracePointAtLength(5.0, trace, &point, nullptr), 0);
  ExpectPointNear(point, {3, 4, 0}, 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TracePointAtLength(5.5, trace, &point, nullptr), -2);
  // The lower bound has no tolerance; even a billionth below zero is refused rather than moved to
  // the start.
  EXPECT_EQ(TracePointAtLength(-1e-9, trace, &point, nullptr), -2);
  EXPECT_EQ(TracePointAtLength(kNaN, trace, &point, nullptr), -2);
  // Unlike fraction 0, which gives the vertex, length 0 on a trace without length is an error.
  EXPECT_EQ(TracePointAtLength(0.0, flat, &point, nullptr), -3);
  EXPECT_EQ(TracePointAtLength(0.0, empty, &point, nullptr), -19);
  EXPECT_EQ(TracePointAtLength(0.0, nullptr, &point, nullptr), -2);
  RingFree(&trace);
  RingFree(&flat);
  RingFree(&empty);
}

// With the length known, the point at a length is TracePointAtLength's, bit
// for bit: polylines with a tail too short to count, arcs and a circle, at the
// ends, half way, within 1e-14 of the ends and between.
TEST(TracePointAtLengthOf, TheSamePointAsMeasuringAgain) {
  // The third trace has a repeated vertex and a last segment of one rounding step, since 7 + 1e-15
  // becomes the next double above 7. The fourth puts an arc between straight segments and closes
  // on its start.
  std::vector<TRACE_t*> traces = {
      HalfCircle(),
      UnitCircle(),
      TraceFromPoints({{0, 0, 0}, {3, 4, 1}, {3, 4, 1}, {-2, 7, 0}, {-2, 7 + 1e-15, 0}}),
      TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 1.5, 0}, {0, 0, 0}}, {0, 0, kArc, 0, 0}),
  };
  for (TRACE_t* trace : traces) {
    double length = 0.0;
    ASSERT_EQ(TraceLength(trace, &length), 0);
    // The shares 1e-15 and 1 - 1e-15 fall so close to the ends that any special treatment there
    // has to be the same in both functions.
    for (const double share : {0.0, 1e-15, 0.25, 0.5, 1.0 / 3, 0.99, 1.0 - 1e-15, 1.0}) {
      SCOPED_TRACE(share);
      POINT3_t expected{}, expectedTangent{}, point{}, tangent{};
      ASSERT_EQ(TracePointAtLength(share * length, trace, &expected, &expectedTangent), 0);
      ASSERT_EQ(TracePointAtLengthOf(share * length, length, trace, &point, &tangent), 0);
      // Equality is exact on purpose: a caller that has already measured the trace may switch to
      // the cheaper call without any coordinate changing.
      EXPECT_EQ(point.x, expected.x);
      EXPECT_EQ(point.y, expected.y);
      EXPECT_EQ(point.z, expected.z);
      EXPECT_EQ(tangent.x, expectedTangent.x);
      EXPECT_EQ(tangent.y, expectedTangent.y);
    }
  }
  TRACE_t* empty = Empty();
  ScopedErrorRecorder recorder;
  POINT3_t point{};
  // The total is judged as the caller gives it: distance 1 is refused against a total of 0.5 even
  // though the half circle is pi long. A total of 1e-15 or NaN is a bad argument, -2, and not the
  // -3 that a measured trace without length gives.
  const struct {
    double distance, total;
    const TRACE_t* trace;
    int32_t code;
  } bad[] = {{1.0, 0.5, traces[0], -2}, {-1e-9, 1.0, traces[0], -2}, {kNaN, 1.0, traces[0], -2},
             {0.0, 1e-15, traces[0], -2}, {0.0, kNaN, traces[0], -2},  {0.0, 1.0, empty, -19},
             {0.0, 1.0, nullptr, -2}};
  for (const auto& c : bad) EXPECT_EQ(TracePointAtLengthOf(c.distance, c.total, c.trace, &point, nullptr), c.code);
  // Bound by reference because RingFree takes the address of the pointer, which here is the
  // vector's own element. It comes after the table above, which still refers to the first trace.
  for (TRACE_t*& trace : traces) RingFree(&trace);
  RingFree(&empty);
}

// ---- Middle of the middle segment, start height ---------------------------------

TEST(TraceGetMidSegmentPoint, Table) {
  struct Case {
    const char* what;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    POINT3_t expected;
  };
  // Segments are counted between neighbouring vertices. With an even number the earlier of the two
  // middle ones is used, so three vertices give (5, 0, 0) and not (10, 5, 0). Where an arc's
  // interior vertex ends or starts the chosen segment, that vertex is the answer rather than the
  // middle of a chord such as (0.5, 0.5, 0).
  const std::vector<Case> cases = {
      {"three vertices", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, {}, {5, 0, 0}},
      {"four vertices", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {}, {10, 5, 0}},
      {"a repeat is passed over", {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 10, 2}}, {}, {10, 5, 1}},
      {"at an arc interior", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0}, {0, 1, 0}},
      {"after an arc interior", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-5, 0, 0}}, {0, kArc, 0, 0}, {0, 1, 0}},
      {"one vertex", {{3, 4, 5}}, {}, {3, 4, 5}},
      {"a tail without length", {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}}, {}, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRACE_t* trace = TraceFromPoints(c.points, c.flags);
    // No case expects 99, so a call that succeeds without writing the point fails the comparison.
    POINT3_t point{99, 99, 99};
    ASSERT_EQ(TraceGetMidSegmentPoint(trace, &point), 0);
    ExpectPointNear(point, c.expected, 1e-15);
    RingFree(&trace);
  }
  TRACE_t* empty = Empty();
  POINT3_t point{};
  ScopedErrorRecorder recorder;
  // An empty trace is a bad argument here, -2, where the point-at functions give -19.
  EXPECT_EQ(TraceGetMidSegmentPoint(empty, &point), -2);
  EXPECT_EQ(TraceGetMidSegmentPoint(nullptr, &point), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -2}));
  RingFree(&empty);
}

TEST(TraceGetStartZ, StartHeightOrZero) {
  TRACE_t* trace = TraceFromPoints({{1, 2, -3.5}, {4, 5, 6}});
  TRACE_t* empty = Empty();
  EXPECT_EQ(TraceGetStartZ(trace), -3.5);
  // No trace and no vertices both give 0, so the return value alone cannot be told from a trace
  // that really starts at height 0.
  EXPECT_EQ(TraceGetStartZ(empty), 0.0);
  EXPECT_EQ(TraceGetStartZ(nullptr), 0.0);
  RingFree(&trace);
  RingFree(&empty);
}

// ---- Nearest end of a list ---------------------------------------------------

TEST(TraceListNearestEnd, Table) {
  TRACELISTNODE_t* list = nullptr;
  // The empty trace takes index 0, so the search has to pass over a node without ends and still
  // count it in the index. The test keeps no pointers to the traces it appends; the list holds
  // them until TraceListFree.
  ASSERT_EQ(TraceListAppendTrace(Empty(), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{20, 0, 0}, {5, 1, 0}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), &list), 0);
  struct Case {
    POINT3_t point;
    int32_t nodeIndex;
    int32_t startIsNearer;
  };
  // The last case is a tie within one node: (5, -20, 0) is sqrt(425), about 20.6, from both ends
  // of the first line, against 21 from the second trace's end at (5, 1, 0). Only a start that is
  // strictly nearer sets the flag.
  const std::vector<Case> cases = {
      {{1, 0, 0}, 1, 1},    // the start of the first line
      {{6, 1, 0}, 2, 0},    // the end of the second trace
      {{21, 0, 5}, 2, 1},   // measured in space
      {{10, 0, 0}, 1, 0},   // equal to the last line's end: the earlier node stays
      {{5, -20, 0}, 1, 0},  // start and end equally near: not the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodeIndex);
    TRACELISTNODE_t* node = nullptr;
    int32_t startIsNearer = -1;
    // The flag begins at -1, which is neither answer, so a call that forgets to set it is noticed.
    ASSERT_EQ(TraceListNearestEnd(&c.point, list, &node, &startIsNearer), 0);
    EXPECT_EQ(TraceListIndexOf(&list, node), c.nodeIndex);
    EXPECT_EQ(startIsNearer, c.startIsNearer);
  }
  ScopedErrorRecorder recorder;
  TRACELISTNODE_t* node = nullptr;
  int32_t flag = 0;
  const POINT3_t origin{};
  // A null list is an empty list and has its own code, -9; a missing point or output is a bad
  // argument, -2.
  EXPECT_EQ(TraceListNearestEnd(&origin, nullptr, &node, &flag), -9);
  EXPECT_EQ(TraceListNearestEnd(nullptr, list, &node, &flag), -2);
  EXPECT_EQ(TraceListNearestEnd(&origin, list, nullptr, &flag), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-9, -2, -2}));
  TraceListFree(&list);
}

// ---- Height ramps ------------------------------------------------------------

TEST(TraceSetZRamp, RampsByXYLength) {
  // The XY lengths are 5, 5 and 0, so the heights are 0, 10 * 5 / 10 = 5 and 10. The last two
  // vertices share one XY position and both get the end height. The old heights, 30 among them,
  // play no part.
  TRACE_t* trace = TraceFromPoints({{0, 0, 5}, {3, 4, 7}, {6, 8, -1}, {6, 8, 30}});
  ASSERT_EQ(TraceSetZRamp(0.0, 10.0, trace), 0);
  const std::vector<double> heights = {0, 5, 10, 10};
  for (int32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(TraceVertexAtIndex(trace, i)->z, heights[i]);
  EXPECT_EQ(TraceVertexAtIndex(trace, 3)->z, 10.0);
  RingFree(&trace);

  // Over an arc the heights follow its chords; the length is the arc's.
  trace = HalfCircle();
  ASSERT_EQ(TraceSetZRamp(1.0, -2.0, trace), 0);
  EXPECT_EQ(TraceVertexAtIndex(trace, 0)->z, 1.0);
  // The chord to the middle vertex is sqrt(2) and the arc is pi long, so the height is 1 - 3 *
  // 1.414 / 3.142, about -0.35, and not the -0.5 of an even split.
  EXPECT_NEAR(TraceVertexAtIndex(trace, 1)->z, 1.0 - 3.0 * std::sqrt(2.0) / kPi, 1e-15);
  // The two chords add up to 2.83, short of pi, so the ramp by itself would stop at about -1.70.
  // The last vertex is exact only because it is given the end height directly.
  EXPECT_EQ(TraceVertexAtIndex(trace, 2)->z, -2.0);
  RingFree(&trace);
}

// A trace on one vertical line has no XY length to ramp along: refused with
// its heights kept, rather than divided by zero into NaN heights.
TEST(TraceSetZRamp, NoXYLengthOrBadHeightsKeepTheHeights) {
  struct Case {
    const char* what;
    std::vector<POINT3_t> points;
    double startZ, endZ;
    int32_t code;
  };
  // The codes separate a trace that cannot carry a ramp, -3, from numbers that are not finite, -2.
  // The NaN vertex is the second one, so the check has to look beyond the first vertex before any
  // height is written.
  const std::vector<Case> cases = {
      {"vertical", {{1, 1, 0}, {1, 1, 3}, {1, 1, 9}}, 0, 10, -3},
      {"one vertex", {{1, 1, 4}}, 0, 10, -3},
      {"NaN start", {{0, 0, 1}, {1, 0, 2}}, kNaN, 1, -2},
      {"infinite end", {{0, 0, 1}, {1, 0, 2}}, 0, INFINITY, -2},
      {"NaN vertex", {{0, 0, 1}, {kNaN, 0, 2}}, 0, 1, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRACE_t* trace = TraceFromPoints(c.points);
    ScopedErrorRecorder recorder;
    EXPECT_EQ(TraceSetZRamp(c.startZ, c.endZ, trace), c.code);
    EXPECT_EQ(recorder.Codes().back(), c.code);
    for (size_t i = 0; i < c.points.size(); ++i) {
      // Exact comparison works for the NaN vertex too, because only its x is NaN; its height is an
      // ordinary 2.
      EXPECT_EQ(TraceVertexAtIndex(trace, static_cast<int32_t>(i))->z, c.points[i].z);
    }
    RingFree(&trace);
  }
  TRACE_t* empty = Empty();
  // With no vertices there is nothing to set, so an empty or null trace counts as success and not
  // as a refusal.
  EXPECT_EQ(TraceSetZRamp(0, 1, empty), 0);
  EXPECT_EQ(TraceSetZRamp(0, 1, nullptr), 0);
  RingFree(&empty);
}

// ---- Stepping ----------------------------------------------------------------

TEST(TraceStepForward, WalksTheVertexChain) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  struct Case {
    double distance;
    int32_t fromNode;  // -1: from the start
    POINT3_t from;
    int32_t result;
    POINT3_t point;
    int32_t node;
  };
  // The node names the start of the segment that holds the point, and a segment holds its own end:
  // 10 from the start gives (10, 0, 0) on node 0, not node 1. From (4, 0, 0) a step of 8 uses 6 up
  // to the corner and 2 beyond it, giving (10, 2, 0) on node 1. A step past the end still returns
  // 1, with the last vertex and the last node.
  const std::vector<Case> cases = {
      {5, -1, {}, 1, {5, 0, 0}, 0},        {15, -1, {}, 1, {10, 5, 0}, 1}, {10, -1, {}, 1, {10, 0, 0}, 0},
      {100, -1, {}, 1, {10, 10, 0}, 2},    {0, -1, {}, 1, {0, 0, 0}, 0},   {2, 0, {6, 0, 0}, 1, {8, 0, 0}, 0},
      {8, 0, {4, 0, 0}, 1, {10, 2, 0}, 1}, {1, 2, {10, 10, 0}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    RINGNODE_t* node = c.fromNode < 0 ? nullptr : RingGetNodeAt(trace, c.fromNode);
    // Kept so that a step that finds nothing left can be shown to leave the caller's node alone.
    RINGNODE_t* const before = node;
    TRACEVERTEX_t point{};
    TraceVertexSetPoint(&point, c.from);
    EXPECT_EQ(TraceStepForward(trace, c.distance, &node, &point), c.result);
    if (c.result == 1) {
      ExpectPointNear(TraceVertexPoint(&point), c.point, 1e-15);
      EXPECT_EQ(node, RingGetNodeAt(trace, c.node));
    } else {
      EXPECT_EQ(node, before);
    }
  }
  RingFree(&trace);
}

TEST(TraceStepForward, BeyondTheEndThenNothingLeft) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {3, 4, 0}, {3, 4, 0}});
  RINGNODE_t* node = nullptr;
  TRACEVERTEX_t point{};
  ASSERT_EQ(TraceStepForward(trace, 7.0, &node, &point), 1);
  ExpectPointNear(TraceVertexPoint(&point), {3, 4, 0}, 0);
  // The last vertex is a repeat, so the node must be the third and not the second at the same
  // place. Being on the last node is what makes the next call return 0.
  EXPECT_EQ(node, RingGetNodeAt(trace, 2));
  EXPECT_EQ(TraceStepForward(trace, 7.0, &node, &point), 0);
  // Chords of length 0 have no direction: no NaN, and nothing to walk.
  node = nullptr;
  ASSERT_EQ(TraceStepForward(trace, 5.0, &node, &point), 1);
  ExpectPointNear(TraceVertexPoint(&point), {3, 4, 0}, 0);
  TRACE_t* still = TraceFromPoints({{1, 1, 1}, {1, 1, 1}});
  node = nullptr;
  // Result 0 with the node still null: a trace whose points coincide offers no first step, so a
  // loop that runs while the result is 1 ends at once.
  EXPECT_EQ(TraceStepForward(still, 1.0, &node, &point), 0);
  EXPECT_EQ(node, nullptr);
  TRACE_t* empty = Empty();
  EXPECT_EQ(TraceStepForward(empty, 1.0, &node, &point), 0);
  EXPECT_EQ(TraceStepForward(nullptr, 1.0, &node, &point), 0);
  // The recorder starts here so that the exact list below holds the three refused calls and
  // nothing earlier.
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceStepForward(trace, 1.0, nullptr, &point), -2);
  EXPECT_EQ(TraceStepForward(trace, 1.0, &node, nullptr), -2);
  EXPECT_EQ(TraceStepAlong(trace, 1.0, nullptr, &point), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -2, -2}));
  RingFree(&trace);
  RingFree(&still);
  RingFree(&empty);
}

TEST(TraceStepAlong, ArcsExactlyAndTheEnd) {
  // A line up to (1, 0), the half circle to (-1, 0), a line down.
  TRACE_t* trace = TraceFromPoints({{1, -2, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -2, 0}}, {0, 0, kArc, 0, 0});
  struct Case {
    double distance;
    POINT3_t point;
    int32_t node;
  };
  // Inside an arc the node is the arc's start, not its interior vertex: 2 + pi / 2 lands on the
  // interior vertex itself and still gives node 1. The trace is 4 + pi, about 7.14, long, so 50
  // runs out at the last node.
  const std::vector<Case> cases = {
      {1, {1, -1, 0}, 0},
      {2 + kPi / 2, {0, 1, 0}, 1},
      {2 + kPi / 6, OnUnitCircle(30), 1},
      {2 + kPi + 1, {-1, -1, 0}, 3},
      {50, {-1, -2, 0}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    RINGNODE_t* node = nullptr;
    TRACEVERTEX_t point{};
    ASSERT_EQ(TraceStepAlong(trace, c.distance, &node, &point), 1);
    ExpectPointNear(TraceVertexPoint(&point), c.point, 1e-12);
    EXPECT_EQ(node, RingGetNodeAt(trace, c.node));
  }
  RINGNODE_t* node = RingGetNodeAt(trace, 4);
  TRACEVERTEX_t point{};
  EXPECT_EQ(TraceStepAlong(trace, 1.0, &node, &point), 0);  // no segment after the last node
  TRACE_t* single = TraceFromPoints({{1, 2, 3}});
  node = nullptr;
  EXPECT_EQ(TraceStepAlong(single, 1.0, &node, &point), 0);
  EXPECT_EQ(TraceStepAlong(nullptr, 1.0, &node, &point), 0);
  RingFree(&single);
  RingFree(&trace);
}

// A random trace of lines and spatial arcs; circles where asked.
TRACE_t* RandomTrace(std::mt19937& random, int32_t segments, bool withArcs) {
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
  std::uniform_int_distribution<int32_t> kind(0, 2);
  // Braces evaluate their elements from left to right, so the draws reach the coordinates in a
  // fixed order. Dividing the last by 4 keeps slopes moderate.
  auto randomPoint = [&] { return POINT3_t{coordinate(random), coordinate(random), coordinate(random) / 4}; };
  std::vector<POINT3_t> points = {randomPoint()};
  std::vector<int32_t> flags = {0};
  for (int32_t i = 0; i < segments; ++i) {
    // A line adds one vertex, an arc two and a circle three, so the number of segments is not the
    // number of vertices.
    const int32_t k = withArcs ? kind(random) : 0;
    if (k == 1) {
      points.push_back(randomPoint());
      flags.push_back(kArc);
    } else if (k == 2) {
      // A circle through the current point and two more, back to the point.
      const POINT3_t start = points.back();
      points.push_back(randomPoint());
      flags.push_back(kArc);
      points.push_back(randomPoint());
      flags.push_back(kArc);
      points.push_back(start);
      flags.push_back(0);
      // The circle has already pushed its own end; falling through would add a line after it.
      continue;
    }
    points.push_back(randomPoint());
    flags.push_back(0);
  }
  return TraceFromPoints(points, flags);
}

// Stepping on from where the last step ended reaches the point at the summed
// length, over lines, arcs and circles alike (the exact walk), and over the
// polyline with the polyline walk.
TEST(TraceStepAlong, RepeatedStepsMatchThePointAtTheirSummedLength) {
  // A fixed seed repeats the same traces on each run with a given standard library; the
  // distributions themselves may differ between libraries.
  std::mt19937 random(115);
  for (int32_t round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const bool withArcs = round % 2 == 0;
    TRACE_t* trace = RandomTrace(random, 2 + round % 5, withArcs);
    double total = 0.0;
    ASSERT_EQ(TraceLength(trace, &total), 0);
    // The divisor is 6.5, 6.87 or 7.24 and never whole, so 6 or 7 full steps fit and a clear
    // remainder is left. A whole number would leave it to rounding whether the last full step
    // reaches the end.
    const double step = total / (6.5 + 0.37 * (round % 3));
    RINGNODE_t* alongNode = nullptr;
    RINGNODE_t* forwardNode = nullptr;
    TRACEVERTEX_t along{}, forward{};
    // Both points begin at zero while the trace begins at a random place, so the first step only
    // matches if a null node makes the walk start at the first vertex and ignore the point.
    for (int32_t k = 1; k * step < total; ++k) {
      SCOPED_TRACE(k);
      POINT3_t expected{};
      ASSERT_EQ(TracePointAtLength(k * step, trace, &expected, nullptr), 0);
      ASSERT_EQ(TraceStepAlong(trace, step, &alongNode, &along), 1);
      // Looser than the 1e-12 used for single calls, because rounding adds up as each step goes on
      // from the last result.
      ExpectPointNear(TraceVertexPoint(&along), expected, 1e-9);
      if (!withArcs) {
        // On straight segments the chord walk and the exact walk are the same path, so they must
        // agree on the node as well as the point. Over arcs they differ in length, so those rounds
        // leave this out.
        ASSERT_EQ(TraceStepForward(trace, step, &forwardNode, &forward), 1);
        ExpectPointNear(TraceVertexPoint(&forward), expected, 1e-9);
        EXPECT_EQ(forwardNode, alongNode);
      }
    }
    // The rest of the trace is shorter than a step: its end, then nothing.
    ASSERT_EQ(TraceStepAlong(trace, step, &alongNode, &along), 1);
    // The tolerance is 0: the end is the stored vertex, whatever error the steps before it have
    // gathered.
    ExpectPointNear(TraceVertexPoint(&along), TraceVertexPoint(TraceVertexAtIndex(trace, RingCount(trace) - 1)), 0);
    EXPECT_EQ(TraceStepAlong(trace, step, &alongNode, &along), 0);
    RingFree(&trace);
  }
}

// A step that ends a circle ends where the circle starts; the next step goes
// on from its end instead of walking the circle a second time.
TEST(TraceStepAlong, AStepEndingACircleDoesNotStartItAgain) {
  TRACE_t* circle = UnitCircle();
  RINGNODE_t* node = nullptr;
  TRACEVERTEX_t point{};
  for (const double degrees : {90.0, 180.0, 270.0, 360.0}) {
    SCOPED_TRACE(degrees);
    ASSERT_EQ(TraceStepAlong(circle, kPi / 2, &node, &point), 1);
    ExpectPointNear(TraceVertexPoint(&point), OnUnitCircle(degrees), 1e-12);
  }
  // The point (1, 0) is both the start and the end of the circle, so only the node tells them
  // apart. Had it stayed on the first node, the next step would go round again.
  EXPECT_EQ(node, RingGetNodeAt(circle, 3));
  EXPECT_EQ(TraceStepAlong(circle, kPi / 2, &node, &point), 0);
  RingFree(&circle);
}

// ---- Stepping a hit -------------------------------------------------------------

TEST(TraceHitStepAlong, AroundAClosedSquare) {
  TRACE_t* square = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
  // Half way along the bottom side. The trailing 3 is the key, which the result must not take
  // over.
  const TRACEHIT_t from{square, square->first, 5, 0, 0, 0.5, 3};
  struct Case {
    int32_t direction;
    double distance;
    POINT3_t point;
    int32_t node;
    double t;
  };
  // The perimeter is 40. Backwards by 7 uses 5 to reach (0, 0, 0) and 2 on the last side, which
  // runs from (0, 10, 0), so t is 8 / 10. Forwards by 4012.5 is 100 rounds and 12.5: 5 to the
  // corner, then 7.5 up. A direction other than 1 goes backwards, as 2 shows. A corner belongs to
  // the segment it starts, t = 0, unlike in TraceStepForward, and 5e-7 past it still gives the
  // corner.
  const std::vector<Case> cases = {
      {1, 10, {10, 5, 0}, 1, 0.5},        {1, 5, {10, 0, 0}, 1, 0},
      {1, 5 + 5e-7, {10, 0, 0}, 1, 0},    {1, 0, {5, 0, 0}, 0, 0.5},
      {-1, 5, {0, 0, 0}, 0, 0},           {-1, 7, {0, 2, 0}, 3, 0.8},  // back round the start
      {2, 7, {0, 2, 0}, 3, 0.8},          {1, 45, {10, 0, 0}, 1, 0},   // round once more
      {1, 4012.5, {10, 7.5, 0}, 1, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction * c.distance);
    TRACEHIT_t to{};
    ASSERT_EQ(TraceHitStepAlong(c.direction, square, c.distance, &from, &to), 0);
    ExpectPointNear({to.x, to.y, to.z}, c.point, 1e-12);
    EXPECT_EQ(to.node, RingGetNodeAt(square, c.node));
    EXPECT_NEAR(to.t, c.t, 1e-12);
    EXPECT_EQ(to.trace, square);
    EXPECT_EQ(to.key, 0);
  }
  RingFree(&square);
}

// The distance is measured in XY; the point is interpolated in space and t
// is its share of the chord's 3D length.
TEST(TraceHitStepAlong, SlopedChords) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {3, 4, 10}, {3, 4, 20}, {6, 8, 20}});
  const TRACEHIT_t start{trace, trace->first, 0, 0, 0, 0, 0};
  TRACEHIT_t to{};
  // 2.5 is half of the first chord's XY length 5, so the height is half of 10 even though the path
  // in space is longer than 2.5.
  ASSERT_EQ(TraceHitStepAlong(1, trace, 2.5, &start, &to), 0);
  ExpectPointNear({to.x, to.y, to.z}, {1.5, 2, 5}, 1e-12);
  EXPECT_EQ(to.node, trace->first);
  EXPECT_NEAR(to.t, 0.5, 1e-12);
  // The vertical chord has no XY length: the step passes it.
  ASSERT_EQ(TraceHitStepAlong(1, trace, 7.5, &start, &to), 0);
  // 5 goes on the first chord, nothing on the vertical one and 2.5 on the third, which is half of
  // it. The height is 20 because the vertical chord's climb has been passed.
  ExpectPointNear({to.x, to.y, to.z}, {4.5, 6, 20}, 1e-12);
  EXPECT_EQ(to.node, RingGetNodeAt(trace, 2));
  RingFree(&trace);
}

TEST(TraceHitStepAlong, BadInputGivesAZeroPosition) {
  TRACE_t* vertical = TraceFromPoints({{0, 0, 0}, {0, 0, 5}});
  TRACE_t* empty = Empty();
  const TRACEHIT_t from{vertical, vertical->first, 0, 0, 0, 0, 0};
  const TRACEHIT_t noNode{vertical, nullptr, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    TRACE_t* trace;
    double distance;
    const TRACEHIT_t* from;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"null trace", nullptr, 1, &from, -2},
      {"empty trace", empty, 1, &from, -2},
      {"null position", vertical, 1, nullptr, -2},
      {"no node", vertical, 1, &noNode, -2},
      {"NaN", vertical, kNaN, &from, -2},
      {"negative", vertical, -1, &from, -2},
      {"infinite", vertical, INFINITY, &from, -2},
      // Round and round a ring without XY length would never end.
      {"no XY length", vertical, 1, &from, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedErrorRecorder recorder;
    // Filled with a believable position first, so the zeros below must have been written by the
    // refused call. This differs from TracePointAtFraction, which leaves its output alone.
    TRACEHIT_t to{vertical, vertical->first, 1, 2, 3, 0.5, 7};
    EXPECT_EQ(TraceHitStepAlong(1, c.trace, c.distance, c.from, &to), c.code);
    EXPECT_EQ(recorder.Codes().back(), c.code);
    EXPECT_EQ(to.trace, nullptr);
    EXPECT_EQ(to.node, nullptr);
    EXPECT_EQ(to.x, 0.0);
  }
  EXPECT_EQ(TraceHitStepAlong(1, vertical, 1, &from, nullptr), -2);
  RingFree(&vertical);
  RingFree(&empty);
}

// ---- Segment at a cursor -----------------------------------------------------

TEST(TraceSegmentAtCursor, EveryVertexNamesItsSegment) {
  // Line 0-1, arc 1-2-3, circle 3-4-5-6, line 6-7.
  TRACE_t* trace =
      TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {5, 1, 0}, {5, -1, 0}, {3, 0, 0}, {4, -4, 0}},
                      {0, 0, kArc, 0, kArc, kArc, 0, 0});
  struct Case {
    int32_t cursor;
    int32_t kind;
    std::vector<int32_t> vertices;  // vtx0, vtx1 and (arcs, circles) vtx2
    int32_t end;
  };
  // A vertex shared by two segments names the one it starts, so cursor 3 gives the circle and not
  // the arc before it. An interior vertex gives its whole segment. The last vertex wraps to the
  // first, as the nodes form a ring, so {7, 0} is the closing line whether or not it has been
  // drawn.
  const std::vector<Case> cases = {
      {0, TRACESEG_LINE, {0, 1}, 1},      {1, TRACESEG_ARC, {1, 2, 3}, 3},    {2, TRACESEG_ARC, {1, 2, 3}, 3},
      {3, TRACESEG_CIRCLE, {3, 4, 5}, 6}, {4, TRACESEG_CIRCLE, {3, 4, 5}, 6}, {5, TRACESEG_CIRCLE, {3, 4, 5}, 6},
      {6, TRACESEG_LINE, {6, 7}, 7},      {7, TRACESEG_LINE, {7, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    RINGNODE_t* cursor = RingGetNodeAt(trace, c.cursor);
    TRACESEG_t seg{};
    // The index belongs to the caller; the function fills the rest of the segment and must leave
    // this number.
    seg.index = 42;
    TraceSegmentAtCursor(&cursor, &seg);
    EXPECT_EQ(seg.kind, c.kind);
    EXPECT_EQ(seg.startNode, RingGetNodeAt(trace, c.vertices[0]));
    EXPECT_EQ(seg.endNode, RingGetNodeAt(trace, c.end));
    // The cursor moves on to the segment's end, so repeated calls walk the trace: 0, 1, 3, 6, 7
    // and back to 0.
    EXPECT_EQ(cursor, seg.endNode);
    const TRACEVERTEX_t* got[3] = {seg.vtx0, seg.vtx1, seg.vtx2};
    for (size_t i = 0; i < c.vertices.size(); ++i) {
      EXPECT_EQ(got[i], TraceVertexAtIndex(trace, c.vertices[i]));
    }
    EXPECT_EQ(seg.vtx3, nullptr);
    EXPECT_EQ(seg.index, 42);
  }
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  TraceSegmentAtCursor(&cursor, &seg);
  // The segment started zeroed, so kind 0 means that no segment was found for a null node.
  EXPECT_EQ(seg.kind, 0);
  // Nothing is compared; the call only has to return when there is no cursor at all.
  TraceSegmentAtCursor(nullptr, &seg);
  RingFree(&trace);
}

// ---- Tangents at a closest point ---------------------------------------------

struct TangentCase {
  const char* what;
  int32_t startNode;
  int32_t endNode;  // as a closest-point result names it (an arc's interior)
  // The share of the whole segment. On an arc it runs from the arc's start to its end, although
  // endNode names the interior vertex.
  double t;
  // 2 where segments meet: first is the arriving tangent and second the leaving one. 1 inside a
  // segment or at an open end, where second is zero.
  int32_t count;
  POINT3_t first;
  POINT3_t second;
};

void CheckTangents(const TRACE_t* trace, const std::vector<TangentCase>& cases) {
  for (const TangentCase& c : cases) {
    SCOPED_TRACE(c.what);
    RINGNODE_t* start = RingGetNodeAt(trace, c.startNode);
    RINGNODE_t* end = RingGetNodeAt(trace, c.endNode);
    // The nines show that both outputs are written, including the zero second tangent when the
    // count is 1.
    POINT3_t first{9, 9, 9}, second{9, 9, 9};
    int32_t count = -1;
    // The nearest point is passed as null, so the answer must come from the nodes and t alone.
    ASSERT_EQ(TraceGetTangentsAt(trace, TraceNodeVertex(start), TraceNodeVertex(end), start, end, nullptr, c.t, &first,
                                 &second, &count),
              0);
    EXPECT_EQ(count, c.count);
    ExpectPointNear(first, c.first, 1e-12);
    ExpectPointNear(second, c.second, 1e-12);
  }
}

TEST(TraceGetTangentsAt, OpenAndClosedPolylines) {
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  // Being at an end has a tolerance in t: 1e-7 counts as the start and 1 - 1e-7 as the end. The
  // repeated vertex at (10, 0, 0) must be passed over in both directions, since the chord between
  // the two copies has no direction to give.
  CheckTangents(open, {
                          {"start of an open trace", 0, 1, 0.0, 1, {1, 0, 0}, {}},
                          {"inner vertex", 3, 4, 1e-7, 2, {0, 1, 0}, {-1, 0, 0}},
                          {"after a repeated vertex", 2, 3, 0.0, 2, {1, 0, 0}, {0, 1, 0}},
                          {"end of a segment", 0, 1, 1.0, 2, {1, 0, 0}, {0, 1, 0}},
                          {"end of an open trace", 3, 4, 1.0 - 1e-7, 1, {-1, 0, 0}, {}},
                          {"inside a segment", 3, 4, 0.5, 1, {-1, 0, 0}, {}},
                      });
  TRACE_t* closed = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
  // The first and last vertex are one place, so asking from either side gives the same pair: down
  // the last side, then along the first.
  CheckTangents(closed, {
                            {"start of a closed trace", 0, 1, 0.0, 2, {0, -1, 0}, {1, 0, 0}},
                            {"end of a closed trace", 3, 4, 1.0, 2, {0, -1, 0}, {1, 0, 0}},
                        });
  TRACE_t* circle = UnitCircle();
  CheckTangents(circle, {{"start of a circle", 0, 1, 0.0, 2, {0, 1, 0}, {0, 1, 0}}});
  // Neighbour segments shorter than the step taken to find them still answer.
  TRACE_t* shortEnds = TraceFromPoints({{0, -0.0005, 0}, {0, 0, 0}, {10, 0, 0}, {10, 0.0005, 0}});
  CheckTangents(shortEnds, {
                               {"after a short first segment", 1, 2, 0.0, 2, {0, 1, 0}, {1, 0, 0}},
                               {"before a short last segment", 1, 2, 1.0, 2, {1, 0, 0}, {0, 1, 0}},
                           });
  RingFree(&shortEnds);
  RingFree(&open);
  RingFree(&closed);
  RingFree(&circle);
}

// A closest-point result on an arc names its interior vertex as vtx1 and the
// segment's next node: the tangent inside the arc is the arc's own (not the
// chord to the interior vertex), and at its end the leaving tangent is that
// of the segment after the arc (not the arc's start again).
TEST(TraceGetTangentsAt, ArcsAnswerWithTheirOwnTangents) {
  TRACE_t* trace = TraceFromPoints({{1, -5, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -5, 0}}, {0, 0, kArc, 0, 0});
  // At t = 0.5 the point is (0, 1) and the tangent (-1, 0, 0); the chord to the interior vertex
  // would give a slanted (-1, 1) direction. A third of the way is 60 degrees along, where the
  // tangent points to 60 + 90 = 150.
  CheckTangents(trace, {
                           {"middle of the arc", 1, 2, 0.5, 1, {-1, 0, 0}, {}},
                           {"a third into the arc", 1, 2, 1.0 / 3, 1, OnUnitCircle(150), {}},
                           {"end of the arc", 1, 2, 1.0, 2, {0, -1, 0}, {0, -1, 0}},
                           {"start of the arc", 1, 2, 0.0, 2, {0, 1, 0}, {0, 1, 0}},
                           {"start of the line after it", 3, 4, 0.0, 2, {0, -1, 0}, {0, -1, 0}},
                       });
  TRACE_t* last = HalfCircle();
  CheckTangents(last, {{"end of a trace that ends in an arc", 0, 1, 1.0, 1, {0, -1, 0}, {}}});
  RingFree(&trace);
  RingFree(&last);
}

// The tangents where a closest-point search lands: on a line, inside an arc
// and on the vertex between them (found as the end of the line).
TEST(TraceGetTangentsAt, AtClosestPoints) {
  TRACE_t* trace = TraceFromPoints({{1, -5, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -5, 0}}, {0, 0, kArc, 0, 0});
  struct Case {
    POINT3_t query;
    int32_t count;
    POINT3_t first;
    POINT3_t second;
  };
  // The nearest points are (1, -2) inside the first line, (0, 1) on the arc, the joint (1, 0) and
  // the open end (-1, -5). Only the joint has a segment on both sides and so two tangents.
  const std::vector<Case> cases = {
      {{5, -2, 0}, 1, {0, 1, 0}, {}},
      {{0, 3, 0}, 1, {-1, 0, 0}, {}},
      {{1.5, 0, 0}, 2, {0, 1, 0}, {0, 1, 0}},
      {{-4, -5.5, 0}, 1, {0, -1, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.x);
    POINT3_t nearest{};
    double distance = 0, t = 0;
    TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
    RINGNODE_t *node = nullptr, *next = nullptr;
    TraceClosestPointXY(&c.query, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
    POINT3_t first{}, second{};
    int32_t count = 0;
    // The search's vertices, nodes and t are passed on unchanged, which shows that the two
    // functions agree on how a place on an arc is named.
    ASSERT_EQ(TraceGetTangentsAt(trace, vtx0, vtx1, node, next, &nearest, t, &first, &second, &count), 0);
    EXPECT_EQ(count, c.count);
    ExpectPointNear(first, c.first, 1e-12);
    ExpectPointNear(second, c.second, 1e-12);
  }
  RingFree(&trace);
}

TEST(TraceGetTangentsAt, BadInput) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {0, 0, 5}});
  RINGNODE_t* start = trace->first;
  const TRACEVERTEX_t* v0 = TraceVertexAtIndex(trace, 0);
  const TRACEVERTEX_t* v1 = TraceVertexAtIndex(trace, 1);
  POINT3_t first{}, second{};
  int32_t count = 7;
  ScopedErrorRecorder recorder;
  // A vertical line has no XY direction.
  EXPECT_EQ(TraceGetTangentsAt(trace, v0, v1, start, nullptr, nullptr, 0.5, &first, &second, &count), -3);
  // The count began at 7, so the failure resets it and a caller that loops up to the count reads
  // no tangent. The code was -3 and not -2, so the null end node in that call was not itself
  // refused.
  EXPECT_EQ(count, 0);
  ExpectPointNear(first, {}, 0);
  EXPECT_EQ(TraceGetTangentsAt(trace, v0, v1, start, nullptr, nullptr, kNaN, &first, &second, &count), -2);
  EXPECT_EQ(TraceGetTangentsAt(nullptr, v0, v1, start, nullptr, nullptr, 0.5, &first, &second, &count), -2);
  EXPECT_EQ(TraceGetTangentsAt(trace, v0, v1, nullptr, nullptr, nullptr, 0.5, &first, &second, &count), -2);
  EXPECT_EQ(TraceGetTangentsAt(trace, v0, v1, start, nullptr, nullptr, 0.5, &first, &second, nullptr), -2);
  EXPECT_EQ(recorder.Codes().back(), -2);
  RingFree(&trace);
}

}  // namespace
