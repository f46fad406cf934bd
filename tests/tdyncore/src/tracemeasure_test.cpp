/*
 * Checks the measures of traces (area, sense, centroid, length, box, planarity, frames, ends and
 * shape predicates) against numbers that follow from simple shapes, or against a second way of
 * computing the same thing. Results for lines are mostly held to rounding error, while areas with
 * arcs get wider tolerances because arcs are tessellated. The fixture holds one trace and one list
 * and frees them after the test, so a test that reuses them frees the old one first. A recorder of
 * errors separates outcomes that are merely returned, such as the area of an open trace, from
 * those that are also reported.
 */
#include "tracemeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

constexpr double kPi = MATH_PI;
// An arc takes three vertices: its start, one interior point carrying this flag, and its end. The
// interior point need not be the middle, as (0.6, 0.8) shows on the half circle from (1, 0) to
// (-1, 0).
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

class TraceMeasureTest : public ::testing::Test {
 protected:
  // Runs after a fatal assertion too, so a fault armed by one test cannot reach the next. Tests
  // free trace_ midway and leave it, so the frees must accept a pointer that holds nothing.
  void TearDown() override {
    AllocFailAt(0);
    RingFree(&trace_);
    TraceListFree(&list_);
  }
  TRACE_t* trace_ = nullptr;
  TRACELISTNODE_t* list_ = nullptr;
};

// Room for about four rounding steps at coordinates near 1; at 8 the spacing of doubles is already
// 1.8e-15, so there the value must match exactly.
constexpr double kPointTol = 1e-15;

// Runs counter-clockwise from the corner at, at one height. The closing point is a copy of the
// first, so the trace closes exactly.
std::vector<POINT3_t> Square(double side, const POINT3_t& at = {0, 0, 0}) {
  return {at, {at.x + side, at.y, at.z}, {at.x + side, at.y + side, at.z}, {at.x, at.y + side, at.z}, at};
}

TRACE_t* Reversed(std::vector<POINT3_t> points) {
  std::reverse(points.begin(), points.end());
  return TraceFromPoints(points);
}

TRACE_t* Circle(const POINT3_t& centre, double radius) {
  TRACE_t* trace = nullptr;
  const POINT3_t x{1, 0, 0}, z{0, 0, 1};
  EXPECT_EQ(TraceCreateCircle(&centre, radius, &x, &z, &trace), 0);
  return trace;
}

// A closed star-shaped polygon about a random centre, each edge bulged
// outwards into an arc by the given chance.
void RandomBulgedStar(std::mt19937& random, double arcChance, std::vector<POINT3_t>* points,
                      std::vector<int32_t>* flags) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const POINT3_t centre{unit(random) * 100 - 50, unit(random) * 100 - 50, 0};
  // 3 to 10 corners: the draw times 8 truncates to 0 to 7.
  const int32_t corners = 3 + int32_t(unit(random) * 8);
  for (int32_t i = 0; i < corners; ++i) {
    const double a0 = 2 * kPi * i / corners, am = 2 * kPi * (i + 0.5) / corners;
    // Corners lie 1 to 6 from the centre and arc points 7, halfway round to the next corner, so an
    // arc bulges outwards whatever the two radii.
    const double r = 1 + unit(random) * 5;
    points->push_back({centre.x + r * std::cos(a0), centre.y + r * std::sin(a0), 0});
    flags->push_back(0);
    if (unit(random) < arcChance) {
      points->push_back({centre.x + 7 * std::cos(am), centre.y + 7 * std::sin(am), 0});
      flags->push_back(kArc);
    }
  }
  points->push_back(points->front());
  flags->push_back(0);
}

// ---- Area, orientation, centroid -----------------------------------------------

TEST_F(TraceMeasureTest, UnitSquareBothWaysRound) {
  for (bool clockwise : {false, true}) {
    TRACE_t* trace = clockwise ? Reversed(Square(1)) : TraceFromPoints(Square(1));
    double area = 0;
    int32_t orientation = 0;
    POINT3_t centroid{};
    ASSERT_EQ(TraceArea(trace, &area), 0);
    ASSERT_EQ(TraceGetOrientation(trace, &orientation), 0);
    ASSERT_EQ(TraceCentroid(trace, &centroid), 0);
    // The area is positive both ways round; only the orientation carries the sign, 1 for
    // counter-clockwise and -1 for clockwise.
    EXPECT_EQ(area, 1.0);
    EXPECT_EQ(orientation, clockwise ? -1 : 1);
    ExpectPointNear(centroid, {0.5, 0.5, 0}, kPointTol);
    RingFree(&trace);
  }
}

TEST_F(TraceMeasureTest, CircleLengthAndArea) {
  for (double radius : {0.5, 2.0, 10.0, 250.0}) {
    trace_ = Circle({3, -4, 1}, radius);
    double length = 0, area = 0;
    ASSERT_EQ(TraceLength(trace_, &length), 0);
    EXPECT_NEAR(length, 2 * kPi * radius, 1e-12 * radius);
    ASSERT_EQ(TraceArea(trace_, &area), 0);
    // The inscribed polygon of the tessellation loses at most a band of the
    // chord tolerance's width along the circumference.
    EXPECT_LE(area, kPi * radius * radius);
    // For radius 10 the area may fall short of 314.159 by 0.063 at most.
    EXPECT_GE(area, kPi * radius * radius - 2 * kPi * radius * 0.001);
    POINT3_t centroid{};
    ASSERT_EQ(TraceCentroid(trace_, &centroid), 0);
    // The circle lies at z = 1 but its centroid comes back with z = 0: the centroid of a trace
    // with an area is taken in XY.
    ExpectPointNear(centroid, {3, -4, 0}, 1e-9 * radius);
    RingFree(&trace_);
  }
}

TEST_F(TraceMeasureTest, OpenTracesHaveNoAreaButAnOrientation) {
  // An open L far from the origin: the sense of the trace taken as closed.
  for (const POINT3_t& at : {POINT3_t{0, 0, 0}, POINT3_t{1e4, -3e4, 0}, POINT3_t{-50, 70, 0}}) {
    trace_ = TraceFromPoints({at, {at.x + 2, at.y, 0}, {at.x + 2, at.y + 1, 0}});
    ScopedErrorRecorder recorder;
    double area = -1;
    // Here -2 is an expected answer: the area is set to 0 and nothing is reported.
    EXPECT_EQ(TraceArea(trace_, &area), -2);
    EXPECT_EQ(area, 0.0);
    EXPECT_TRUE(recorder.Codes().empty());
    int32_t orientation = 0;
    ASSERT_EQ(TraceGetOrientation(trace_, &orientation), 0);
    EXPECT_EQ(orientation, 1);
    RingReverse(trace_);
    ASSERT_EQ(TraceGetOrientation(trace_, &orientation), 0);
    EXPECT_EQ(orientation, -1);
    // The centroid of an open trace is its half-length point.
    POINT3_t centroid{};
    ASSERT_EQ(TraceCentroid(trace_, &centroid), 0);
    // The legs are 2 and 1 long, so half of 3 lies 1.5 along the first. The tolerance allows for
    // coordinates of 3e4, where doubles are some 4e-12 apart.
    ExpectPointNear(centroid, {at.x + 1.5, at.y, 0}, 1e-11);
    RingFree(&trace_);
  }
  // A straight open trace has no sense at all.
  trace_ = TraceFromPoints({{5, 5, 0}, {6, 6, 0}, {8, 8, 0}});
  int32_t orientation = 7;
  // Collinear vertices enclose nothing, so the sense is 0 and the call still succeeds; starting
  // from 7 shows that the 0 was written.
  ASSERT_EQ(TraceGetOrientation(trace_, &orientation), 0);
  EXPECT_EQ(orientation, 0);
}

TEST_F(TraceMeasureTest, ReversingARandomClosedTraceFlipsItsSenseAndKeepsItsArea) {
  std::mt19937 random(110);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t trial = 0; trial < 100; ++trial) {
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    RandomBulgedStar(random, 0.4, &points, &flags);
    if (unit(random) < 0.5) {
      std::reverse(points.begin(), points.end());
      std::reverse(flags.begin(), flags.end());
    }
    TRACE_t* trace = TraceFromPoints(points, flags);
    double area = 0, reversedArea = 0;
    int32_t orientation = 0, reversedOrientation = 0;
    ASSERT_EQ(TraceArea(trace, &area), 0);
    ASSERT_EQ(TraceGetOrientation(trace, &orientation), 0);
    RingReverse(trace);
    ASSERT_EQ(TraceArea(trace, &reversedArea), 0);
    ASSERT_EQ(TraceGetOrientation(trace, &reversedOrientation), 0);
    // Without this a pair of zeros would pass the check on opposite signs.
    EXPECT_NE(orientation, 0);
    EXPECT_EQ(reversedOrientation, -orientation);
    EXPECT_NEAR(reversedArea, area, 1e-9 * area);
    RingFree(&trace);
  }
}

// The area and the sense from one walk are those of the two measures, bit
// for bit: random star polygons with arcs bulging out, both ways round, a
// circle, a sliver too thin to have a sense; an open trace and an arc that
// cannot be tessellated give both as 0 with the measures' codes.
TEST_F(TraceMeasureTest, AreaAndOrientationTogetherAreTheSeparateMeasures) {
  std::mt19937 random(112);
  // The sliver has an area of 1e-13, half of 2e-6 times 1e-7, and is the input that supplies sense
  // 0.
  std::vector<TRACE_t*> traces = {Circle({3, -4, 1}, 2.5),
                                  TraceFromPoints({{0, 0, 0}, {1e-7, 1e-6, 0}, {0, 2e-6, 0}, {0, 0, 0}})};
  for (int32_t trial = 0; trial < 40; ++trial) {
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    RandomBulgedStar(random, 0.5, &points, &flags);
    if (trial % 2 == 1) {
      std::reverse(points.begin(), points.end());
      std::reverse(flags.begin(), flags.end());
    }
    traces.push_back(TraceFromPoints(points, flags));
  }
  // Counts senses -1, 0 and 1 in slots 0, 1 and 2. The checks after the loop need a hit in each,
  // so the comparison cannot pass on one kind of trace alone.
  int32_t senses[3] = {0, 0, 0};
  for (TRACE_t* trace : traces) {
    // The starting values differ between the two ways of measuring, so an output left unwritten
    // shows up as a mismatch.
    double area = -1, expectedArea = -2;
    int32_t orientation = 7, expectedOrientation = 8;
    ASSERT_EQ(TraceArea(trace, &expectedArea), 0);
    ASSERT_EQ(TraceGetOrientation(trace, &expectedOrientation), 0);
    ASSERT_EQ(TraceAreaAndOrientation(trace, &area, &orientation), 0);
    EXPECT_EQ(std::memcmp(&area, &expectedArea, sizeof area), 0) << area << " " << expectedArea;
    EXPECT_EQ(orientation, expectedOrientation);
    ++senses[orientation + 1];
    RingFree(&trace);
  }
  EXPECT_GT(senses[0], 0);
  EXPECT_GT(senses[1], 0);
  EXPECT_GT(senses[2], 0);

  ScopedErrorRecorder recorder;
  double area = -1;
  int32_t orientation = 7;
  trace_ = TraceFromPoints({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}});
  EXPECT_EQ(TraceAreaAndOrientation(trace_, &area, &orientation), -2);
  EXPECT_TRUE(recorder.Codes().empty());
  EXPECT_EQ(area, 0.0);
  EXPECT_EQ(orientation, 0);
  RingFree(&trace_);
  trace_ = TraceFromPoints({{0, 0, 0}, {1, -1, 0}, {2, 0, 0}, {0, 0, 0}}, {0, kArc, 0, 0});
  area = -1;
  orientation = 7;
  // The first allocation falls in tessellating the arc, so the call fails and both outputs are
  // zeroed.
  AllocFailAt(1);
  EXPECT_EQ(TraceAreaAndOrientation(trace_, &area, &orientation), -1);
  AllocFailAt(0);
  EXPECT_EQ(area, 0.0);
  EXPECT_EQ(orientation, 0);
  EXPECT_EQ(TraceAreaAndOrientation(trace_, nullptr, &orientation), -2);
  EXPECT_EQ(TraceAreaAndOrientation(trace_, &area, nullptr), -2);
}

TEST_F(TraceMeasureTest, CentroidOfAClosedTraceWithoutAreaIsTheVertexMean) {
  trace_ = TraceFromPoints({{0, 0, 3}, {2, 0, 3}, {4, 0, 3}, {0, 0, 3}});
  POINT3_t centroid{-1, -1, -1};
  // The mean leaves out the closing vertex: (0 + 2 + 4) / 3 = 2, where counting the repeated first
  // would give 1.5. The height 3 is dropped, yet the single vertex further down keeps its height
  // 9.
  ASSERT_EQ(TraceCentroid(trace_, &centroid), 0);
  ExpectPointNear(centroid, {2, 0, 0}, kPointTol);
  RingFree(&trace_);
  trace_ = TraceFromPoints({{7, 8, 9}});
  ASSERT_EQ(TraceCentroid(trace_, &centroid), 0);
  ExpectPointNear(centroid, {7, 8, 9}, kPointTol);
  RingFree(&trace_);
  ScopedErrorRecorder recorder;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace_), 0);
  EXPECT_EQ(TraceCentroid(trace_, &centroid), -19);
}

TEST_F(TraceMeasureTest, AnAreaWhoseArcCannotBeTessellatedFails) {
  // A half circle of radius 1 below the x axis, closed by its diameter.
  trace_ = TraceFromPoints({{0, 0, 0}, {1, -1, 0}, {2, 0, 0}, {0, 0, 0}}, {0, kArc, 0, 0});
  ScopedErrorRecorder recorder;
  double area = -5;
  int32_t orientation = 5;
  POINT3_t centroid{};
  AllocFailAt(1);
  EXPECT_EQ(TraceArea(trace_, &area), -1);
  EXPECT_EQ(area, 0.0);
  // The fault is armed anew before each call, since each has to fail on its own first allocation.
  AllocFailAt(1);
  EXPECT_EQ(TraceAreaInPlane(trace_, 0, 1, &area), -1);
  AllocFailAt(1);
  EXPECT_EQ(TraceGetOrientation(trace_, &orientation), -1);
  AllocFailAt(1);
  EXPECT_EQ(TraceCentroid(trace_, &centroid), -1);
  AllocFailAt(0);
  // With the fault off the same trace measures as half a disc, so the failures left it intact; the
  // tolerance covers the tessellation.
  ASSERT_EQ(TraceArea(trace_, &area), 0);
  EXPECT_NEAR(area, kPi / 2, 1e-3);
}

TEST_F(TraceMeasureTest, ACircleThatCannotBeBuiltAddsNoArea) {
  // The unit square, then a flat "circle" back at its start: its chord runs
  // from its start to its end, the same point, and adds nothing.
  trace_ = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0.5, 0.5, 0}, {1, 1, 0}, {0, 0, 0}},
                           {0, 0, 0, 0, 0, kArc, kArc, 0});
  ScopedErrorRecorder recorder;
  double area = 0;
  ASSERT_EQ(TraceArea(trace_, &area), 0);
  // The two interior points and the shared end (0, 0) lie on the line y = x, so no circle passes
  // through them, and the square's area stays exactly 1.
  EXPECT_EQ(area, 1.0);
  int32_t orientation = 0;
  ASSERT_EQ(TraceGetOrientation(trace_, &orientation), 0);
  EXPECT_EQ(orientation, 1);
}

TEST_F(TraceMeasureTest, AreaInAPlaneNeedsClosureInThatPlane) {
  // Closed in XZ, open in XY (the last vertex is off in y).
  trace_ = TraceFromPoints({{0, 0, 0}, {2, 0, 0}, {2, 0, 3}, {0, 0, 3}, {0, 5, 0}});
  double area = 0;
  // Axes are given by index, 0 to 2 for x, y and z. In XZ the trace is a closed rectangle of 2 by
  // 3; in XY it ends 5 away from its start.
  ASSERT_EQ(TraceAreaInPlane(trace_, 0, 2, &area), 0);
  EXPECT_EQ(area, 6.0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceAreaInPlane(trace_, 0, 1, &area), -2);
  EXPECT_EQ(TraceArea(trace_, &area), -2);
  EXPECT_TRUE(recorder.Codes().empty());
  // There is no axis 3: the code is -2 as for an open trace, but this time it is reported.
  EXPECT_EQ(TraceAreaInPlane(trace_, 0, 3, &area), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2}));
}

TEST_F(TraceMeasureTest, PlanarCentroidOfATiltedSquare) {
  // The unit square turned into the plane x = 5.
  trace_ = TraceFromPoints({{5, 0, 0}, {5, 1, 0}, {5, 1, 1}, {5, 0, 1}, {5, 0, 0}});
  POINT3_t centroid{};
  ASSERT_EQ(TracePlanarCentroid(trace_, &centroid), 0);
  ExpectPointNear(centroid, {5, 0.5, 0.5}, 1e-14);
  RingFree(&trace_);
  trace_ = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 0}});
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TracePlanarCentroid(trace_, &centroid), -2);
}

TEST_F(TraceMeasureTest, OrientingLists) {
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(Square(1)), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(Reversed(Square(1, {5, 0, 0})), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}), &list_), 0);
  auto orientations = [&] {
    std::vector<int32_t> result;
    TraceListForEach(list_, [&](TRACELISTNODE_t* node) {
      int32_t o = 9;
      EXPECT_GE(TraceGetOrientation(node->trace, &o), 0);
      result.push_back(o);
    });
    return result;
  };
  EXPECT_EQ(orientations(), (std::vector<int32_t>{1, -1, 0}));
  // Turns the traces that run the other way: 1 asks for counter-clockwise, 0 for clockwise. A
  // straight trace has orientation 0 both ways round, so the check on TraceListSetOrientation
  // further down looks at its first vertex instead.
  TraceListOrient(1, list_);
  EXPECT_EQ(orientations(), (std::vector<int32_t>{1, 1, 0}));
  TraceListOrient(0, list_);
  EXPECT_EQ(orientations(), (std::vector<int32_t>{-1, -1, 0}));
  // Setting an orientation reverses the traces of orientation 0 as well.
  ASSERT_EQ(TraceListSetOrientation(1, list_), 0);
  EXPECT_EQ(orientations(), (std::vector<int32_t>{1, 1, 0}));
  // The list is a ring, so the node before the head is the last one, the straight trace; it now
  // starts at (2, 2), its former end.
  EXPECT_EQ(TracePositions(BsListPrev(list_)->trace)[0].x, 2.0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceListSetOrientation(1, nullptr), -2);
}

// ---- Lengths -------------------------------------------------------------------

TEST_F(TraceMeasureTest, Lengths) {
  // A line rising 4 over 3, then a half circle of radius 1 standing upright.
  trace_ = TraceFromPoints({{0, 0, 0}, {3, 0, 4}, {4, 0, 5}, {5, 0, 4}}, {0, 0, kArc, 0});
  double length = 0;
  ASSERT_EQ(TraceLength(trace_, &length), 0);
  // 3 across and 4 up give 5; the half circle about (4, 0, 4) adds pi.
  EXPECT_NEAR(length, 5 + kPi, 1e-14);
  ASSERT_EQ(TraceLengthXY(trace_, &length), 0);
  EXPECT_NEAR(length, 3 + kPi, 1e-14);  // arcs stay in 3D
  const POINT3_t alongX{1, 0, 0}, alongZ{0, 0, 1};
  ASSERT_EQ(TraceLengthAcross(trace_, &alongX, &length), 0);
  // Only the part of the line at right angles to the direction counts: 4 of it across x, 3 across
  // z. The arc is added at its full pi.
  EXPECT_NEAR(length, 4 + kPi, 1e-14);
  ASSERT_EQ(TraceLengthAcross(trace_, &alongZ, &length), 0);
  EXPECT_NEAR(length, 3 + kPi, 1e-14);
  double total = 1.0;
  ASSERT_EQ(TraceAddLength(trace_, &total), 0);
  EXPECT_NEAR(total, 6 + kPi, 1e-14);
  RINGNODE_t* second = BsListNext(trace_->first);
  // A null node stands for the trace's start or end, so the second node splits the length into the
  // line's 5 and the arc's pi.
  ASSERT_EQ(TraceLengthBetweenNodes(trace_, nullptr, second, &length), 0);
  EXPECT_NEAR(length, 5, 1e-15);
  ASSERT_EQ(TraceLengthBetweenNodes(trace_, second, nullptr, &length), 0);
  EXPECT_NEAR(length, kPi, 1e-14);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceLength(nullptr, &length), -9);
  EXPECT_EQ(TraceLengthBetweenNodes(nullptr, nullptr, nullptr, &length), -9);
}

TEST_F(TraceMeasureTest, NearVerticalLinesAddNothingAcrossAVerticalDirection) {
  trace_ = TraceFromPoints({{0, 0, 0}, {0.001, 0, 10}, {1e-7, 0, 10}});
  const POINT3_t up{0, 0.1, 0.995}, across{1, 0, 0};
  double length = 0;
  // The first line is nearly vertical and so is the direction, so it counts as nothing, although a
  // strict measure at right angles to the tilted direction would give about 1. What remains is the
  // level step back, 0.001 - 1e-7.
  ASSERT_EQ(TraceLengthAcross(trace_, &up, &length), 0);
  EXPECT_NEAR(length, 0.001 - 1e-7, 1e-9);
  ASSERT_EQ(TraceLengthAcross(trace_, &across, &length), 0);
  EXPECT_NEAR(length, 10.0, 1e-6);
}

TEST_F(TraceMeasureTest, AddingLengthsOfTracesWithoutSegments) {
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace_), 0);
  ScopedErrorRecorder recorder;
  struct Case {
    double start;
    int32_t code;
  };
  // The code depends on the running total: -3 while it is zero or as good as zero, -1 once it
  // holds a length. The total itself is left as it was.
  for (const Case& c : {Case{0.0, -3}, Case{5e-15, -3}, Case{2.0, -1}}) {
    double total = c.start;
    EXPECT_EQ(TraceAddLength(trace_, &total), c.code);
    EXPECT_EQ(total, c.start);
  }
  double total = 0;
  EXPECT_EQ(TraceAddLength(nullptr, &total), -2);
  EXPECT_EQ(TraceAddLength(trace_, nullptr), -9);
}

// ---- A trace of one vertex -------------------------------------------------------

TEST_F(TraceMeasureTest, OneVertex) {
  trace_ = TraceFromPoints({{1, 2, 3}});
  double length = -1;
  ASSERT_EQ(TraceLength(trace_, &length), 0);
  EXPECT_EQ(length, 0.0);
  EXPECT_EQ(TraceIsDegenerate(trace_), 1);
  POINT3_t point{}, tangent{9, 9, 9};
  ASSERT_EQ(TraceGetEnds(0, trace_, &point, &tangent), 0);
  // With no segment there is no direction, so the tangent is written as zero over the 9s.
  ExpectPointNear(point, {1, 2, 3}, kPointTol);
  ExpectPointNear(tangent, {0, 0, 0}, kPointTol);
  ASSERT_EQ(TraceGetEnds(2, trace_, &point, &tangent), 0);
  ExpectPointNear(point, {1, 2, 3}, kPointTol);
  BOX_t box{};
  TraceGetBox(trace_, &box);
  const BOX_t pointBox{1, 2, 3, 1, 2, 3};
  EXPECT_EQ(std::memcmp(&box, &pointBox, sizeof box), 0);
  EXPECT_EQ(TraceIsClosed(trace_), 1);
}

// ---- Boxes ---------------------------------------------------------------------

TEST_F(TraceMeasureTest, BoxesOfArcsAreExactWhenFlat) {
  // A half circle: its box spans the full width and the radius upwards, not
  // just its three vertices.
  trace_ = TraceFromPoints({{-1, 0, 2}, {-0.6, 0.8, 2}, {1, 0, 2}}, {0, kArc, 0});
  BOX_t box{};
  TraceGetBox(trace_, &box);
  const BOX_t halfCircle{-1, 0, 2, 1, 1, 2};
  // The top (0, 1) is no vertex; from the vertices alone the box would end at y = 0.8.
  EXPECT_TRUE(BoxEqualTol(&box, &halfCircle, 1e-15));
  RingFree(&trace_);
  trace_ = Circle({0, 0, -1}, 3);
  TraceGetBox(trace_, &box);
  const BOX_t circle{-3, -3, -1, 3, 3, -1};
  EXPECT_TRUE(BoxEqualTol(&box, &circle, 1e-14));
  RingFree(&trace_);
  // A tilted arc: its tessellation's box, padded by the chord tolerance.
  trace_ = TraceFromPoints({{1, 0, 0}, {0, 1, 1}, {-1, 0, 0}}, {0, kArc, 0});
  // Its circle (centre (0, 0.25, 0.25), radius sqrt(1.125)) is passed at
  // its widest and at its top (0, 1, 1).
  TraceGetBox(trace_, &box);
  // The arc passes the widest points of its circle, x = 1.061 either way, beyond its ends at 1. A
  // tessellation may miss an extreme by a little, hence 2e-4, whereas the lowest points are the
  // arc's own ends, so the padded minimum in z is held to 1e-12.
  EXPECT_NEAR(box.minX, -std::sqrt(1.125) - 0.001, 2e-4);
  EXPECT_NEAR(box.maxX, std::sqrt(1.125) + 0.001, 2e-4);
  EXPECT_NEAR(box.maxZ, 1.001, 2e-4);
  EXPECT_NEAR(box.minZ, -0.001, 1e-12);
  // A null trace leaves the box; lists and groups take the union.
  const BOX_t before = box;
  TraceGetBox(nullptr, &box);
  EXPECT_EQ(std::memcmp(&box, &before, sizeof box), 0);
}

// Traces of lines take their box without the segment walk: it must give
// the walk's box bit for bit, NaNs and heights included.
TEST_F(TraceMeasureTest, BoxesOfLinesEqualTheSegmentWalk) {
  // The reference: seeds the box with the first vertex, so that a trace without segments has a box
  // too, then unites the boxes of the segments in walking order. The order matters for NaN, whose
  // place in a minimum or maximum can decide the result.
  auto walkedBox = [](const TRACE_t* trace) {
    BOX_t box{};
    BoxInitEmpty(&box);
    const POINT3_t start = TraceVertexPoint(TraceNodeVertex(trace->first));
    CvBoxFromTwoPoints(&start, &start, &box);
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegment(trace, &cursor, &seg)) {
      const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
      BOX_t segBox{};
      CvBoxFromTwoPoints(&p0, &p1, &segBox);
      BoxUnion(&box, &segBox, &box);
    }
    return box;
  };
  std::mt19937 random(8484);
  std::uniform_real_distribution<double> coordinate(-1e3, 1e3);
  std::vector<std::vector<POINT3_t>> shapes = {{{1, 2, 3}}, {{1, 2, 3}, {-4, 5, -6}}, Square(2, {-1, -1, 7})};
  for (int32_t count : {3, 17, 400}) {
    std::vector<POINT3_t> points;
    for (int32_t i = 0; i < count; ++i) points.push_back({coordinate(random), coordinate(random), coordinate(random)});
    shapes.push_back(points);
    points.push_back(points.front());
    shapes.push_back(points);
  }
  const double nan = std::nan("");
  // First a NaN in one coordinate of each middle vertex, then a trace that begins with NaN, in the
  // vertex that seeds the box.
  shapes.push_back({{0, 0, 0}, {nan, 1, 1}, {2, nan, 2}, {3, 3, nan}, {-1, -1, -1}});
  shapes.push_back({{nan, nan, nan}, {1, 1, 1}, {2, 0, 2}});
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    trace_ = TraceFromPoints(shapes[i]);
    BOX_t box{};
    TraceGetBox(trace_, &box);
    const BOX_t expected = walkedBox(trace_);
    // Bitwise, because a NaN compares unequal to itself and would fail an ordinary comparison of
    // equal boxes.
    EXPECT_EQ(std::memcmp(&box, &expected, sizeof box), 0);
    RingFree(&trace_);
  }
  // An arc after lines still bulges the box beyond its vertices.
  trace_ = TraceFromPoints({{-3, 0, 2}, {-1, 0, 2}, {-0.6, 0.8, 2}, {1, 0, 2}, {3, 0, 2}}, {0, 0, kArc, 0, 0});
  BOX_t box{};
  TraceGetBox(trace_, &box);
  const BOX_t bulged{-3, 0, 2, 3, 1, 2};
  EXPECT_TRUE(BoxEqualTol(&box, &bulged, 1e-15));
}

TEST_F(TraceMeasureTest, ListAndGroupBoxes) {
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(Square(1)), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(Square(2, {5, 5, 3})), &list_), 0);
  BOX_t box{};
  ASSERT_EQ(TraceListGetBox(list_, &box), 0);
  const BOX_t expected{0, 0, 0, 7, 7, 3};
  EXPECT_EQ(std::memcmp(&box, &expected, sizeof box), 0);
  TRACEGROUP_t* groups = nullptr;
  TRACELISTNODE_t* node = nullptr;
  ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({{-4, 1, 1}}), &node), 0);
  ASSERT_EQ(TraceGroupListAppend(&node, &groups), 0);
  ASSERT_EQ(TraceGroupGetBox(groups, &box), 0);
  const BOX_t single{-4, 1, 1, -4, 1, 1};
  EXPECT_EQ(std::memcmp(&box, &single, sizeof box), 0);
  TraceGroupListFree(&groups);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceListGetBox(nullptr, &box), -9);
  EXPECT_EQ(TraceGroupGetBox(nullptr, &box), -9);
}

// ---- Planarity and frames --------------------------------------------------------

TEST_F(TraceMeasureTest, Planarity) {
  // With code 0, flag tells whether the points lie in one plane. Code -12 stands for points that
  // span only a line, -3 for points that fall together, here within 1e-8. The normal follows the
  // turning sense of the vertices by the right-hand rule, so it is compared only where flag is 1.
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    int32_t code;
    int32_t flag;
    POINT3_t normal;
  };
  const Case cases[] = {
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, -12, 0, {}},
      {"coincident", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1 + 1e-8}}, -3, 0, {}},
      {"two vertices", {{0, 0, 0}, {1, 0, 0}}, -12, 0, {}},
      {"one vertex", {{0, 0, 0}}, -3, 0, {}},
      {"square, counter-clockwise", Square(1), 0, 1, {0, 0, 1}},
      {"square, clockwise", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, 0, 1, {0, 0, -1}},
      {"upright", {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, 0, 1, {1, 0, 0}},
      {"twisted", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingFree(&trace_);
    trace_ = TraceFromPoints(c.points);
    ScopedErrorRecorder recorder;
    int32_t flag = -1;
    POINT3_t normal{};
    ASSERT_EQ(TraceIsPlanar(1e-6, trace_, &flag, &normal), c.code);
    if (c.code == 0) {
      EXPECT_EQ(flag, c.flag);
      if (c.flag) ExpectPointNear(normal, c.normal, kPointTol);
    }
  }
}

TEST_F(TraceMeasureTest, ListFrames) {
  FRAME_t frame{};
  const FRAME_t identity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{3, 3, 3}}), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{3, 3, 3}, {3, 3, 3}}), &list_), 0);
  TraceListGetFrame(list_, &frame);
  // One point and two equal points give no direction at all, so the frame falls back to the world
  // axes.
  EXPECT_EQ(std::memcmp(&frame, &identity, sizeof frame), 0);
  // A clockwise square in XY: its normal -Z is turned round to +Z.
  ASSERT_EQ(TraceListAppendTrace(Reversed(Square(2, {1, 1, 4})), &list_), 0);
  TraceListGetFrame(list_, &frame);
  ExpectPointNear(frame.origin, {1, 1, 4}, kPointTol);
  ExpectPointNear(frame.zAxis, {0, 0, 1}, kPointTol);
  EXPECT_NEAR(MathDot(frame.xAxis, frame.zAxis), 0.0, 1e-15);
  // A straight trace gives no normal; the planar trace after it gives its
  // normal -Y, turned round to +Y.
  TraceListFree(&list_);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}), &list_), 0);
  TraceListGetFrame(list_, &frame);
  ExpectPointNear(frame.zAxis, {0, 1, 0}, kPointTol);
}

TEST_F(TraceMeasureTest, LocalFrames) {
  trace_ = TraceFromPoints({{1, 2, 3}, {1, 2, 5}});
  const POINT3_t up{0, 0, 3};
  FRAME_t frame{};
  ASSERT_EQ(TraceToLocalFrame(trace_, &up, &frame), 0);
  // The trace itself is moved: its first vertex becomes the origin and up the local z axis.
  ExpectPointNear(frame.origin, {1, 2, 3}, kPointTol);
  ExpectPointNear(TracePositions(trace_)[0], {0, 0, 0}, kPointTol);
  // The length 3 of up does not scale the result: the segment of length 2 still ends at z = 2.
  ExpectPointNear(TracePositions(trace_)[1], {0, 0, 2}, kPointTol);
  ScopedErrorRecorder recorder;
  const POINT3_t zero{0, 0, 0};
  const std::vector<POINT3_t> before = TracePositions(trace_);
  // A zero vector gives no axis, so the call fails and leaves the trace where it was; the
  // tolerance 0 below asks for unchanged coordinates.
  EXPECT_EQ(TraceToLocalFrame(trace_, &zero, &frame), -3);
  EXPECT_EQ(TraceToLocalFrame(nullptr, &up, &frame), -2);
  ExpectPointNear(TracePositions(trace_)[1], before[1], 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{5, 0, 0}, {6, 0, 0}}), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{5, 1, 0}}), &list_), 0);
  const POINT3_t side{1, 0, 0};
  // One frame serves the whole list, with its origin at the first vertex of the first trace, (5,
  // 0, 0), and z along world x. So (5, 1, 0) goes to (0, 1, 0) and (6, 0, 0) to (0, 0, 1).
  ASSERT_EQ(TraceListToLocalFrame(list_, &side, &frame), 0);
  ExpectPointNear(TracePositions(BsListNext(list_)->trace)[0], {0, 1, 0}, 1e-15);
  ExpectPointNear(TracePositions(list_->trace)[1], {0, 0, 1}, 1e-15);
}

// ---- Ends and middles --------------------------------------------------------------

TEST_F(TraceMeasureTest, EndsAndTheirTangents) {
  // A zero-length first step, a line, then a quarter circle.
  trace_ = TraceFromPoints({{0, 0, 0}, {0, 0, 0}, {2, 0, 0}, {2 + std::sqrt(0.5), 1 - std::sqrt(0.5), 0}, {3, 1, 0}},
                           {0, 0, 0, kArc, 0});
  POINT3_t point{}, tangent{};
  ASSERT_EQ(TraceGetEnds(0, trace_, &point, &tangent), 0);
  ExpectPointNear(point, {0, 0, 0}, kPointTol);
  // The repeated first vertex has no direction, so the tangent is taken from the line after it.
  ExpectPointNear(tangent, {1, 0, 0}, kPointTol);
  ASSERT_EQ(TraceGetEnds(1, trace_, &point, &tangent), 0);
  ExpectPointNear(point, {3, 1, 0}, kPointTol);
  ExpectPointNear(tangent, {0, 1, 0}, 1e-14);
  // Half of 2 + pi/2 lies on the line.
  ASSERT_EQ(TraceGetEnds(2, trace_, &point, &tangent), 0);
  ExpectPointNear(point, {1 + kPi / 4, 0, 0}, 1e-15);
  ExpectPointNear(tangent, {1, 0, 0}, kPointTol);
  // 0 asks for the start, 1 for the end and 2 for the middle; 7 is answered as the start.
  ASSERT_EQ(TraceGetEnds(7, trace_, &point, &tangent), 0);
  ExpectPointNear(point, {0, 0, 0}, kPointTol);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceGetEnds(0, nullptr, &point, &tangent), -2);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  point = {5, 5, 5};
  EXPECT_EQ(TraceGetEnds(0, empty, &point, &tangent), -19);
  ExpectPointNear(point, {5, 5, 5}, kPointTol);
  RingFree(&empty);
}

TEST_F(TraceMeasureTest, MidPointsBetweenNodes) {
  trace_ = TraceFromPoints({{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 2, 0}});
  RINGNODE_t* n1 = BsListNext(trace_->first);
  RINGNODE_t* n2 = BsListNext(n1);
  RINGNODE_t* n3 = BsListNext(n2);
  RINGNODE_t* node = nullptr;
  POINT3_t point{}, tangent{};
  const POINT3_t start{0, 0, 0}, given{4, 0, 0};
  ASSERT_EQ(TraceGetMidPointBetween(trace_, nullptr, &start, n3, nullptr, &node, &point, &tangent), 0);
  // 4 + 2 makes 6 in all, so the middle lies 3 along the first line; the node returned is the one
  // that line starts from.
  ExpectPointNear(point, {3, 0, 0}, kPointTol);
  ExpectPointNear(tangent, {1, 0, 0}, kPointTol);
  EXPECT_EQ(node, trace_->first);
  ASSERT_EQ(TraceGetMidPointBetween(trace_, n1, &given, n3, nullptr, &node, &point, &tangent), 0);
  // From n1 the repeated vertex adds nothing, so half of 2 lies on the last line, which starts at
  // n2 and not n1.
  ExpectPointNear(point, {4, 1, 0}, kPointTol);
  EXPECT_EQ(node, n2);
  // A piece of no length: the given start point, no tangent, the start node.
  tangent = {7, 7, 7};
  ASSERT_EQ(TraceGetMidPointBetween(trace_, n1, &given, n2, nullptr, &node, &point, &tangent), 0);
  ExpectPointNear(point, given, kPointTol);
  ExpectPointNear(tangent, {0, 0, 0}, kPointTol);
  EXPECT_EQ(node, n1);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceGetMidPointBetween(nullptr, n1, &given, n2, nullptr, &node, &point, &tangent), -9);
}

TEST_F(TraceMeasureTest, MidPointOfAHalfCircleIsItsTop) {
  trace_ = TraceFromPoints({{1, 0, 0}, {0.6, 0.8, 0}, {-1, 0, 0}}, {0, kArc, 0});
  POINT3_t point{}, tangent{};
  ASSERT_EQ(TraceGetEnds(2, trace_, &point, &tangent), 0);
  // The interior point (0.6, 0.8) is not the middle; halving the arc length gives (0, 1), passed
  // heading towards -x.
  ExpectPointNear(point, {0, 1, 0}, 1e-15);
  ExpectPointNear(tangent, {-1, 0, 0}, 1e-15);
}

// ---- Classification ------------------------------------------------------------------

// Degenerate means the whole length within zero's tolerance: segments each
// within it but longer together are not, however the walk stops early.
TEST_F(TraceMeasureTest, DegenerateByTheWholeLength) {
  // The short steps are multiples of the tolerance: three of 0.3 come to 0.9 and count as
  // degenerate, two of 0.6 come to 1.2 and do not, though either alone would.
  const double z = MATH_ZERO;
  struct Case {
    std::string name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"one vertex", {{1, 2, 3}}, {}, 1},
      {"two equal vertices", {{2, 2, 2}, {2, 2, 2}}, {}, 1},
      {"three steps within zero together", {{0, 0, 0}, {0.3 * z, 0, 0}, {0.6 * z, 0, 0}, {0.9 * z, 0, 0}}, {}, 1},
      {"two steps within zero, past it together", {{0, 0, 0}, {0.6 * z, 0, 0}, {1.2 * z, 0, 0}}, {}, 0},
      {"equal vertices, then a line", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 5, 0}}, {}, 0},
      {"a line, then equal vertices", {{0, 0, 0}, {0, 5, 0}, {0, 5, 0}}, {}, 0},
      {"an arc", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points, c.flags);
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(TraceIsDegenerate(trace), c.expected);
    RingFree(&trace);
  }
}


TEST_F(TraceMeasureTest, ShapePredicates) {
  TRACE_t* arc = TraceFromPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0});
  TRACE_t* circle = Circle({0, 0, 0}, 2);
  TRACE_t* line = TraceFromPoints({{0, 0, 0}, {1, 1, 0}, {3, 3, 0}});
  TRACE_t* back = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0.5, 0, 0}});
  TRACE_t* arcAndLine = TraceFromPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -3, 0}}, {0, kArc, 0, 0});
  EXPECT_EQ(TraceHasArcs(arc), 1);
  EXPECT_EQ(TraceHasArcs(line), 0);
  EXPECT_EQ(TraceHasArcs(nullptr), 0);
  EXPECT_EQ(TraceIsSingleArc(arc), 1);
  // An arc with a line behind it is not a single arc, and neither is a full circle, which has a
  // predicate of its own.
  EXPECT_EQ(TraceIsSingleArc(arcAndLine), 0);
  EXPECT_EQ(TraceIsSingleArc(circle), 0);
  EXPECT_EQ(TraceIsCircle(circle), 1);
  EXPECT_EQ(TraceIsCircle(arc), 0);
  EXPECT_EQ(TraceIsClosed(circle), 1);
  EXPECT_EQ(TraceIsClosed(arc), 0);
  POINT3_t first{}, last{};
  EXPECT_EQ(TraceIsStraight(line, 1e-9, &first, &last), 1);
  ExpectPointNear(first, {0, 0, 0}, kPointTol);
  ExpectPointNear(last, {3, 3, 0}, kPointTol);
  // The three points lie on one line, but the last step runs back over the first, so the trace is
  // not straight. The end points are optional outputs.
  EXPECT_EQ(TraceIsStraight(back, 1e-9, nullptr, nullptr), 0);
  EXPECT_EQ(TraceIsStraight(arc, 1e-9, nullptr, nullptr), 0);
  EXPECT_EQ(TraceIsDegenerate(line), 0);
  EXPECT_EQ(TraceIsDegenerate(nullptr), 1);
  TRACE_t* flat = TraceFromPoints({{2, 2, 2}, {2, 2, 2}});
  EXPECT_EQ(TraceIsDegenerate(flat), 1);
  int32_t isArc = -1;
  POINT3_t centre{};
  double radius = 0;
  ASSERT_EQ(TraceGetSingleArc(arc, &isArc, &centre, &radius), 0);
  EXPECT_EQ(isArc, 1);
  ExpectPointNear(centre, {0, 0, 0}, kPointTol);
  EXPECT_NEAR(radius, 1.0, 1e-15);
  ASSERT_EQ(TraceGetSingleArc(line, &isArc, &centre, &radius), 0);
  // Not being an arc is an answer in isArc, not a failure of the call.
  EXPECT_EQ(isArc, 0);
  int32_t isCircle = -1;
  ASSERT_EQ(TraceGetCircle(circle, &radius, &centre, &isCircle), 0);
  EXPECT_EQ(isCircle, 1);
  ExpectPointNear(centre, {0, 0, 0}, 1e-9);
  EXPECT_NEAR(radius, 2.0, 1e-9);
  // Loops over copies of the pointers: the traces go, but the variables named above still hold
  // their old addresses.
  for (TRACE_t* t : {arc, circle, line, back, arcAndLine, flat}) RingFree(&t);
}

TEST_F(TraceMeasureTest, ClosingATrace) {
  trace_ = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  // Sets more than the position, so that the bytewise check below shows the closing vertex to be a
  // copy of the whole first vertex.
  TraceVertexAtIndex(trace_, 0)->flags = 0x40;
  TraceVertexAtIndex(trace_, 0)->pointA = {3, 4, 5};
  ASSERT_EQ(TraceClose(trace_), 0);
  ASSERT_EQ(RingCount(trace_), 4);
  EXPECT_EQ(std::memcmp(TraceVertexAtIndex(trace_, 3), TraceVertexAtIndex(trace_, 0), sizeof(TRACEVERTEX_t)), 0);
  ASSERT_EQ(TraceClose(trace_), 0);
  EXPECT_EQ(RingCount(trace_), 4);
  RingFree(&trace_);
  trace_ = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  ScopedErrorRecorder recorder;
  AllocFailAt(1);
  // The new vertex could not be allocated, so the trace stays open with its two vertices. The
  // fault is left armed for TearDown to clear.
  EXPECT_EQ(TraceClose(trace_), -7);
  EXPECT_EQ(RingCount(trace_), 2);
  EXPECT_EQ(TraceClose(nullptr), -2);
}

}  // namespace
