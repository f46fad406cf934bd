/*
 * Checks the functions that build traces from geometry: circles, arcs, lines, polygons, quads,
 * point arrays, helices and spirals, along with rotating a point about an axis. A test calls a
 * builder, which puts its result in the trace_ or node_ of the fixture, and then compares
 * positions, flags and vertex counts with values worked out by hand. Invalid input must give a
 * negative status and, where the test records errors, the recorder also keeps their reports from
 * mixing with other tests. Since the builders overwrite the output pointer, a test frees the
 * previous result before building the next; the fixture releases the last one.
 */
#include "tracebuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

constexpr double kPi = MATH_PI;
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
constexpr double kRoot3 = 1.7320508075688772;

// Holds the results of the builders so that they are freed even when an ASSERT leaves a test
// early.
class TraceBuildTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Turned off first, in case a test ended while an allocation failure was still armed.
    AllocFailAt(0);
    RingFree(&trace_);
    TraceListFree(&node_);
  }
  // Either null or an owned trace whenever a test ends. RingFree leaves the pointer null, and the
  // later checks that a failed build made no trace rely on this.
  TRACE_t* trace_ = nullptr;
  TRACELISTNODE_t* node_ = nullptr;
};

constexpr double kPointTol = 1e-15;

// Flags in vertex order, so that a whole trace can be compared with one expected list.
std::vector<int32_t> Flags(const TRACE_t* trace) {
  std::vector<int32_t> flags;
  for (int32_t i = 0; i < RingCount(trace); ++i) flags.push_back(TraceVertexAtIndex(trace, i)->flags);
  return flags;
}

// Every field but position and flags is zero.
void ExpectClean(const TRACE_t* trace) {
  for (int32_t i = 0; i < RingCount(trace); ++i) {
    // Works on a copy: position and flags are cleared there, and whatever is left must equal a
    // zeroed vertex byte for byte.
    TRACEVERTEX_t vertex = *TraceVertexAtIndex(trace, i);
    vertex.x = vertex.y = vertex.z = 0.0;
    vertex.flags = 0;
    const TRACEVERTEX_t zero{};
    EXPECT_EQ(std::memcmp(&vertex, &zero, sizeof vertex), 0) << i;
  }
}

TEST_F(TraceBuildTest, CircleOfRadiusTwo) {
  const POINT3_t centre{0, 0, 0}, direction{1, 0, 0}, normal{0, 0, 1};
  // The vertices lie at 0, 120 and 240 degrees and again at the start: 2 * cos 120 = -1 and 2 *
  // sin 120 = root 3. The two in between are both marked as arc interior, yet the whole ring
  // counts as one arc segment.
  ASSERT_EQ(TraceCreateCircle(&centre, 2.0, &direction, &normal, &trace_), 0);
  const std::vector<POINT3_t> points = TracePositions(trace_);
  ASSERT_EQ(points.size(), 4u);
  ExpectPointNear(points[0], {2, 0, 0}, kPointTol);
  ExpectPointNear(points[1], {-1, kRoot3, 0}, 1e-15);
  ExpectPointNear(points[2], {-1, -kRoot3, 0}, 1e-15);
  // The closing vertex must repeat the first bit for bit, not merely come near it.
  EXPECT_EQ(std::memcmp(&points[3], &points[0], sizeof(POINT3_t)), 0);
  EXPECT_EQ(Flags(trace_), (std::vector<int32_t>{0, kArc, kArc, 0}));
  EXPECT_EQ(TraceArcSegmentCount(trace_), 1);
  ExpectClean(trace_);
}

TEST_F(TraceBuildTest, FramesThatCannotBeBuiltGiveMinus3AndNoTrace) {
  const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  // tiny is 5e-7 long, too short to give a direction. slanted leans out of the XY plane, and its
  // dot product with z is 0.1 instead of 0.
  const POINT3_t zero{0, 0, 0}, tiny{5e-7, 0, 0}, slanted{1, 0, 0.1};
  struct Case {
    const char* name;
    std::function<int32_t(TRACE_t**)> build;
  };
  const Case cases[] = {
      {"circle, zero direction", [&](TRACE_t** t) { return TraceCreateCircle(&centre, 1, &zero, &z, t); }},
      {"circle, zero normal", [&](TRACE_t** t) { return TraceCreateCircle(&centre, 1, &x, &zero, t); }},
      {"circle, short direction", [&](TRACE_t** t) { return TraceCreateCircle(&centre, 1, &tiny, &z, t); }},
      {"circle, normal not perpendicular", [&](TRACE_t** t) { return TraceCreateCircle(&centre, 1, &slanted, &z, t); }},
      {"polygon, zero normal", [&](TRACE_t** t) { return TraceCreatePolygon(&centre, 1, &x, &zero, 6, t); }},
      {"arc by angle, zero normal", [&](TRACE_t** t) { return TraceCreateArcByAngle(&centre, &x, 90, &zero, t); }},
      {"arc by angle, normal along the start",
       [&](TRACE_t** t) { return TraceCreateArcByAngle(&centre, &x, 90, &x, t); }},
      {"arc by angle in XY, start above the centre",
       [&](TRACE_t** t) { return TraceCreateArcByAngleXY(&centre, &slanted, 90, t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedErrorRecorder recorder;
    // Any recognisable address will do, as it is never dereferenced. It shows that a failed build
    // leaves the caller's pointer untouched rather than setting it to null.
    TRACE_t* sentinel = reinterpret_cast<TRACE_t*>(&trace_);
    TRACE_t* out = sentinel;
    EXPECT_EQ(c.build(&out), -3);
    EXPECT_EQ(out, sentinel);
    ASSERT_FALSE(recorder.Codes().empty());
    // Only the last code has to be -3; a lower-level function may have reported its own before it.
    EXPECT_EQ(recorder.Codes().back(), -3);
  }
}

TEST_F(TraceBuildTest, LinesBelowTheShortestLengthMakeNoTrace) {
  // a to b measures 5e-7 and a to c 2e-6, one on either side of the shortest length. c differs
  // from a in z alone, so the length is measured in space and not in plan.
  const POINT3_t a{0, 0, 0}, b{5e-7, 0, 0}, c{0, 0, 2e-6};
  // A line that is too short is no error: the status is 0 and the output is null, so callers must
  // check the pointer as well.
  ASSERT_EQ(TraceCreateLine(&a, &b, &trace_), 0);
  EXPECT_EQ(trace_, nullptr);
  ASSERT_EQ(TraceCreateLine(&a, &c, &trace_), 0);
  EXPECT_EQ(RingCount(trace_), 2);
  int32_t status = -1;
  // The list-node variant has no shortest length and gives the same short line its two vertices.
  ASSERT_EQ(TraceListNodeCreateLine(&a, &b, &node_, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RingCount(node_->trace), 2);
}

TEST_F(TraceBuildTest, ArcsAndCirclesFromPointsKeepThePoints) {
  const POINT3_t a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 1};
  ASSERT_EQ(TraceCreateArc(&a, &b, &c, &trace_), 0);
  EXPECT_EQ(Flags(trace_), (std::vector<int32_t>{0, kArc, 0}));
  // A tolerance of 0 demands the given points themselves, not ones recomputed from a centre and
  // radius.
  ExpectPointNear(TracePositions(trace_)[1], b, 0);
  RingFree(&trace_);
  ASSERT_EQ(TraceCreateCircle3P(&a, &b, &c, &trace_), 0);
  EXPECT_EQ(Flags(trace_), (std::vector<int32_t>{0, kArc, kArc, 0}));
  ExpectPointNear(TracePositions(trace_)[3], a, 0);
}

TEST_F(TraceBuildTest, ArcThroughPointsPutsTheInteriorAtTheMiddle) {
  // Three-quarter arcs both ways round: the middle lies opposite the chord.
  struct Case {
    // p1 fixes the circle and the way round, but the stored interior vertex is middle, halfway
    // along the sweep.
    POINT3_t p0, p1, p2, middle;
  };
  const double s = std::sqrt(0.5);
  // In the first case the arc runs from 0 over 180 to 270 degrees, so its middle is at 135
  // degrees, (-s, s). The second is the same arc backwards. In the last two p1 already is the
  // middle: at 45 degrees of a quarter circle, and at the top of a half circle of radius 2 about
  // (3, 3).
  const Case cases[] = {
      {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {-s, s, 0}},
      {{0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {-s, s, 0}},
      {{1, 0, 0}, {s, s, 0}, {0, 1, 0}, {s, s, 0}},
      {{5, 3, 2}, {3, 5, 2}, {1, 3, 2}, {3, 5, 2}},
  };
  for (const Case& c : cases) {
    RingFree(&trace_);
    ASSERT_EQ(TraceCreateArcThroughPoints(&c.p0, &c.p1, &c.p2, &trace_), 0);
    const std::vector<POINT3_t> points = TracePositions(trace_);
    ExpectPointNear(points[0], c.p0, 0);
    ExpectPointNear(points[1], c.middle, 1e-14);
    ExpectPointNear(points[2], c.p2, 0);
  }
  RingFree(&trace_);
  ScopedErrorRecorder recorder;
  // Three points on one line have no circle through them, which gives -12.
  const POINT3_t a{0, 0, 0}, b{1, 1, 0}, c{2, 2, 0};
  EXPECT_EQ(TraceCreateArcThroughPoints(&a, &b, &c, &trace_), -12);
  EXPECT_EQ(trace_, nullptr);
}

TEST_F(TraceBuildTest, ArcsFromACentrePutTheInteriorAtAQuarterOfTheSweep) {
  const POINT3_t centre{0, 0, 0}, start{1, 0, 0}, end{0, 1, 0};
  ASSERT_EQ(TraceCreateArcFromCentreCCW(&centre, &start, &end, &trace_), 0);
  // The sweep is 90 degrees, so a quarter of it is 22.5 degrees or kPi / 8. Unlike in
  // TraceCreateArcThroughPoints, the interior vertex is not at the middle.
  ExpectPointNear(TracePositions(trace_)[1], {std::cos(kPi / 8), std::sin(kPi / 8), 0}, 1e-15);
  EXPECT_NEAR(TracePositions(trace_)[1].x, 0.92388, 1e-5);
  RingFree(&trace_);
  // Clockwise about +Z from (1, 0) to (0, 1): three quarters the other way.
  const POINT3_t up{0, 0, 1};
  ASSERT_EQ(TraceCreateArcFromCentre(1, &centre, &start, &end, &up, &trace_), 0);
  // Clockwise the sweep is 270 degrees; a quarter of that is 67.5 degrees, or 3 * kPi / 8, with a
  // negative sign for the direction.
  const double a = -3 * kPi / 8;
  ExpectPointNear(TracePositions(trace_)[1], {std::cos(a), std::sin(a), 0}, 1e-15);
  ExpectPointNear(TracePositions(trace_)[2], end, 0);
  RingFree(&trace_);
  ScopedErrorRecorder recorder;
  // With start and end equal the sweep is undefined, and the result is -12 rather than a full
  // circle.
  EXPECT_EQ(TraceCreateArcFromCentrePoints(0, &centre, &start, &start, &trace_), -12);
  EXPECT_EQ(trace_, nullptr);
}

TEST_F(TraceBuildTest, ArcsByAngle) {
  const POINT3_t centre{1, 1, 0}, start{3, 1, 0}, up{0, 0, 1};
  struct Case {
    double sweep;
    POINT3_t middle, end;
  };
  // The radius is 2 about (1, 1). A sweep of 90 degrees ends at (1, 3) with its middle at 45
  // degrees, 1 + 2 * cos 45 = 1 + root 2. For 359.9 degrees the middle is at half the sweep, hence
  // the division by 360 there and by 180 for the end.
  const Case cases[] = {
      {90, {1 + std::sqrt(2.0), 1 + std::sqrt(2.0), 0}, {1, 3, 0}},
      {-90, {1 + std::sqrt(2.0), 1 - std::sqrt(2.0), 0}, {1, -1, 0}},  // clockwise
      {359.9,
       {1 + 2 * std::cos(kPi * 359.9 / 360), 1 + 2 * std::sin(kPi * 359.9 / 360), 0},
       {1 + 2 * std::cos(kPi * 359.9 / 180), 1 + 2 * std::sin(kPi * 359.9 / 180), 0}},
  };
  for (const Case& c : cases) {
    RingFree(&trace_);
    ASSERT_EQ(TraceCreateArcByAngle(&centre, &start, c.sweep, &up, &trace_), 0);
    const std::vector<POINT3_t> points = TracePositions(trace_);
    ExpectPointNear(points[0], start, 1e-15);
    ExpectPointNear(points[1], c.middle, 1e-14);
    ExpectPointNear(points[2], c.end, 1e-14);
  }
  RingFree(&trace_);
  ScopedErrorRecorder recorder;
  // Sweeps of a full turn or more are refused in both directions, so 359.9 above is close to the
  // largest one possible. A start 5e-7 from the centre is refused with the same code.
  EXPECT_EQ(TraceCreateArcByAngleXY(&centre, &start, 360, &trace_), -2);
  EXPECT_EQ(TraceCreateArcByAngleXY(&centre, &start, -400, &trace_), -2);
  const POINT3_t nearCentre{1 + 5e-7, 1, 0};
  EXPECT_EQ(TraceCreateArcByAngleXY(&centre, &nearCentre, 30, &trace_), -2);
  EXPECT_EQ(trace_, nullptr);
}

TEST_F(TraceBuildTest, ArcsInAFrame) {
  // Origin (0, 0, 5), with the frame's x axis along world y and its y axis along world -x. Angle 0
  // at radius 2 thus lands on (0, 2, 5), and a quarter turn on (-2, 0, 5).
  const FRAME_t frame{{0, 0, 5}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  CVARC_t arc{};
  arc.radius = 2;
  arc.startAngle = 0;
  arc.endAngle = kPi;
  ASSERT_EQ(TraceCreateArcInFrame(&arc, &frame, &trace_), 0);
  std::vector<POINT3_t> points = TracePositions(trace_);
  ASSERT_EQ(points.size(), 3u);
  ExpectPointNear(points[0], {0, 2, 5}, kPointTol);
  ExpectPointNear(points[1], {-2, 0, 5}, kPointTol);
  ExpectPointNear(points[2], {0, -2, 5}, kPointTol);
  RingFree(&trace_);
  // A full turn would put the end on the start, so the result is laid out like a circle, with two
  // interior vertices instead of one.
  arc.endAngle = 2 * kPi;
  ASSERT_EQ(TraceCreateArcInFrame(&arc, &frame, &trace_), 0);
  EXPECT_EQ(Flags(trace_), (std::vector<int32_t>{0, kArc, kArc, 0}));
  EXPECT_EQ(TraceArcSegmentCount(trace_), 1);
}

TEST_F(TraceBuildTest, RegularPolygons) {
  const POINT3_t centre{0, 0, 1}, x{0, 1, 0}, z{0, 0, 1};
  // The first corner lies in the given direction, here world y, and the others follow
  // counterclockwise about the normal. Four sides make five vertices, because the first is
  // repeated to close the outline.
  ASSERT_EQ(TraceCreatePolygon(&centre, 2, &x, &z, 4, &trace_), 0);
  const std::vector<POINT3_t> points = TracePositions(trace_);
  ASSERT_EQ(points.size(), 5u);
  ExpectPointNear(points[0], {0, 2, 1}, kPointTol);
  ExpectPointNear(points[1], {-2, 0, 1}, kPointTol);
  ExpectPointNear(points[2], {0, -2, 1}, kPointTol);
  EXPECT_EQ(std::memcmp(&points[4], &points[0], sizeof(POINT3_t)), 0);
  RingFree(&trace_);
  // Zero sides are accepted and leave a single vertex.
  ASSERT_EQ(TraceCreatePolygon(&centre, 2, &x, &z, 0, &trace_), 0);
  EXPECT_EQ(RingCount(trace_), 1);
}

TEST_F(TraceBuildTest, QuadsAndBoxOutlines) {
  // The lower corner is (1, 2, 3) and the upper one (4, 6, 5). The outline is drawn at half
  // height, z = (3 + 5) / 2 = 4.
  const BOX_t box{1, 2, 3, 4, 6, 5};
  ASSERT_EQ(TraceListNodeCreateBoxOutline(&box, &node_), 0);
  const std::vector<POINT3_t> points = TracePositions(node_->trace);
  const std::vector<POINT3_t> expected = {{1, 2, 4}, {4, 2, 4}, {4, 6, 4}, {1, 6, 4}, {1, 2, 4}};
  ASSERT_EQ(points.size(), expected.size());
  for (size_t i = 0; i < points.size(); ++i) ExpectPointNear(points[i], expected[i], 0);
  TraceListFree(&node_);
  ScopedErrorRecorder recorder;
  // Unlike the frame builders above, this one sets its output to null on failure. The made-up
  // pointer proves it, and it has to be gone before TearDown frees node_.
  node_ = reinterpret_cast<TRACELISTNODE_t*>(&trace_);
  EXPECT_EQ(TraceListNodeCreateBoxOutline(nullptr, &node_), -2);
  EXPECT_EQ(node_, nullptr);
  int32_t status = -1;
  const POINT3_t p{1, 2, 3};
  ASSERT_EQ(TraceListNodeCreatePoint(&p, &node_, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RingCount(node_->trace), 1);
}

TEST_F(TraceBuildTest, RoundedQuadsMakeNoDuplicateVertices) {
  const POINT3_t rectangle[4] = {{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {0, 4, 0}};
  struct Case {
    double radius;
    size_t vertices;
    double fillet;
  };
  // Radius 5 is cut to half the short side: the short sides lose their
  // straight part and their corner points are left out.
  const Case cases[] = {{5.0, 11, 2.0}, {1.0, 13, 1.0}, {0.0, 5, 0.0}};
  for (const Case& c : cases) {
    TraceListFree(&node_);
    ASSERT_EQ(TraceListNodeCreateRoundedQuad(rectangle, c.radius, &node_), 0);
    const TRACE_t* trace = node_->trace;
    const std::vector<POINT3_t> points = TracePositions(trace);
    ASSERT_EQ(points.size(), c.vertices) << c.radius;
    EXPECT_EQ(std::memcmp(&points.front(), &points.back(), sizeof(POINT3_t)), 0);
    for (size_t i = 1; i < points.size(); ++i) {
      // Neighbours that coincide would form segments without length, which is what leaving out the
      // merged points avoids.
      EXPECT_GT(Vec3DistanceXY(points[i], points[i - 1]), 1e-9) << i;
    }
    // Corner arcs: their interior vertex lies on the fillet circle, at the
    // middle of the corner.
    TRACESEG_t seg{};
    // A null cursor starts the walk at the first segment. TraceNextSegment moves it on and returns
    // 0 after the last one.
    RINGNODE_t* cursor = nullptr;
    int32_t arcs = 0;
    while (TraceNextSegment(trace, &cursor, &seg)) {
      if (seg.kind != TRACESEG_ARC) continue;
      ++arcs;
      POINT3_t centre{};
      ASSERT_EQ(TraceVerticesArcCentre(seg.vtx0, seg.vtx1, seg.vtx2, &centre), 0);
      EXPECT_NEAR(MathDistance(centre, TraceVertexPoint(seg.vtx1)), c.fillet, 1e-12);
      EXPECT_NEAR(MathDistance(centre, TraceVertexPoint(seg.vtx0)), c.fillet, 1e-12);
      // Equal chords on both sides of the interior vertex place it in the middle of the arc.
      EXPECT_NEAR(MathDistance(TraceVertexPoint(seg.vtx0), TraceVertexPoint(seg.vtx1)),
                  MathDistance(TraceVertexPoint(seg.vtx1), TraceVertexPoint(seg.vtx2)), 1e-12);
    }
    EXPECT_EQ(arcs, c.radius > 0 ? 4 : 0);
  }
}

TEST_F(TraceBuildTest, PolylinesFromPointArrays) {
  ARRAY_t* array = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &array), 0);
  const POINT3_t points[] = {{0, 0, 1}, {1, 0, 2}, {1, 1, 3}, {0, 0, 4}};
  for (const POINT3_t& p : points) ASSERT_EQ(ArrayAppend(&p, array), 0);
  int32_t status = -1;
  // First and last differ only in z: no closing vertex.
  ASSERT_EQ(TraceListNodeCreateFromPoints(1, nullptr, array, &node_, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RingCount(node_->trace), 4);
  TraceListFree(&node_);
  // Without the last point the line ends at (1, 1), so closing it adds a fourth vertex at the
  // first point.
  EXPECT_GE(ArrayRemoveAt(array, 3), 0);
  // A given z replaces the height of all points, the closing vertex included; with a null pointer
  // the points keep their own.
  const double z = 7.5;
  ASSERT_EQ(TraceListNodeCreateFromPoints(1, &z, array, &node_, nullptr), 0);
  const std::vector<POINT3_t> built = TracePositions(node_->trace);
  ASSERT_EQ(built.size(), 4u);
  for (const POINT3_t& p : built) EXPECT_EQ(p.z, 7.5);
  ExpectPointNear(built[3], {0, 0, 7.5}, 0);
  TraceListFree(&node_);
  ASSERT_EQ(TraceListNodeCreateFromPoints(0, nullptr, array, &node_, nullptr), 0);
  EXPECT_EQ(RingCount(node_->trace), 3);
  TraceListFree(&node_);
  ArrayClear(array);
  // An empty array is no error, even when closing is asked for: the node is made and its trace has
  // no vertices.
  ASSERT_EQ(TraceListNodeCreateFromPoints(1, nullptr, array, &node_, nullptr), 0);
  EXPECT_EQ(RingCount(node_->trace), 0);
  TraceListFree(&node_);
  ArrayFree(array);
  ScopedErrorRecorder recorder;
  // The elements are doubles instead of points. The element size does not match, and the array is
  // refused with -2 before its data could be misread.
  ASSERT_EQ(ArrayCreate(sizeof(double), 4, 4, &array), 0);
  EXPECT_EQ(TraceListNodeCreateFromPoints(1, nullptr, array, &node_, nullptr), -2);
  EXPECT_EQ(TraceListNodeCreateFromPoints(1, nullptr, nullptr, &node_, nullptr), -2);
  EXPECT_EQ(node_, nullptr);
  ArrayFree(array);
}

TEST_F(TraceBuildTest, HelixOfTwoHundredVertices) {
  const POINT3_t centre{1, 2, 3};
  // Two turns of 100 vertices, each turn rising by 1.0, which is 0.01 per vertex. The last of the
  // 200 vertices is therefore 199 * 0.01 = 1.99 above the centre.
  ASSERT_EQ(TraceCreateHelix(0.01, 2, 1.0, 10.0, &centre, 1, &trace_), 0);
  const std::vector<POINT3_t> points = TracePositions(trace_);
  ASSERT_EQ(points.size(), 200u);
  EXPECT_NEAR(points.back().z - centre.z, 1.99, 1e-12);
  // Every turn starts again at angle 0: vertex i and i + 100 coincide in plan.
  for (size_t i = 0; i < 100; ++i) {
    // Exact equality holds because the angle restarts with each turn; an angle that kept growing
    // would differ by rounding.
    EXPECT_EQ(points[i].x, points[i + 100].x);
    EXPECT_EQ(points[i].y, points[i + 100].y);
    EXPECT_NEAR(Vec3DistanceXY(points[i], centre), 10.0, 1e-12);
  }
  ExpectPointNear(points[1], {1 + 10 * std::cos(2 * kPi / 100), 2 + 10 * std::sin(2 * kPi / 100), 3.01}, 1e-12);
  EXPECT_EQ(Flags(trace_), std::vector<int32_t>(200, 0));
  RingFree(&trace_);
  // Clockwise turns the other way; no turns gives an empty trace.
  ASSERT_EQ(TraceCreateHelix(0.01, 1, 1.0, 10.0, &centre, 0, &trace_), 0);
  EXPECT_LT(TracePositions(trace_)[1].y, centre.y);
  RingFree(&trace_);
  ASSERT_EQ(TraceCreateHelix(0.01, 0, 1.0, 10.0, &centre, 1, &trace_), 0);
  // Zero turns give a trace without vertices, not a null pointer as a line that is too short does.
  ASSERT_NE(trace_, nullptr);
  EXPECT_EQ(RingCount(trace_), 0);
  RingFree(&trace_);
  ScopedErrorRecorder recorder;
  // The first argument must be greater than zero; both 0 and -1 are refused with -2.
  EXPECT_EQ(TraceCreateHelix(0.0, 1, 1.0, 10.0, &centre, 1, &trace_), -2);
  EXPECT_EQ(TraceCreateHelix(-1.0, 1, 1.0, 10.0, &centre, 1, &trace_), -2);
  EXPECT_EQ(trace_, nullptr);
}

TEST_F(TraceBuildTest, SpiralsShrinkTurnByTurn) {
  const POINT3_t centre{5, 5, 99};
  ASSERT_EQ(TraceCreateSpiral(0.001, 2, 10.0, 2.0, &centre, 1.5, 1, &trace_), 0);
  const std::vector<POINT3_t> points = TracePositions(trace_);
  // The first turn's spacing follows radius 10, the second's radius 8.
  const int32_t first = 1 + int32_t(std::floor(2 * kPi / (2 * std::sqrt(0.001 * 10) / 10)));
  const int32_t second = 1 + int32_t(std::floor(2 * kPi / (2 * std::sqrt(0.001 * 8) / 8)));
  ASSERT_EQ(points.size(), size_t(first + second));
  EXPECT_NEAR(Vec3DistanceXY(points[0], centre), 10.0, 1e-12);
  // Index first is the start of the second turn, where the radius has dropped by the 2.0 asked for
  // per turn.
  EXPECT_NEAR(Vec3DistanceXY(points[first], centre), 8.0, 1e-9);
  // The height is the separate argument 1.5; the centre's z of 99 is not used.
  for (const POINT3_t& p : points) EXPECT_EQ(p.z, 1.5);
}

TEST_F(TraceBuildTest, SpiralsEndAtTheCentreInsteadOfPassingIt) {
  const POINT3_t centre{5, 5, 0};
  // From radius 2 with a loss of 1 per turn the centre is reached after two turns, so both 3 and
  // 10 ask for more than there is room for.
  for (int32_t turns : {3, 10}) {
    RingFree(&trace_);
    ASSERT_EQ(TraceCreateSpiral(0.001, turns, 2.0, 1.0, &centre, 0.0, 0, &trace_), 0);
    const std::vector<POINT3_t> points = TracePositions(trace_);
    ASSERT_GT(points.size(), 20u);
    ExpectPointNear(points.back(), centre, 0);
    // Starts above any radius in the trace so that the first vertex passes. From then on the
    // distance may not grow by more than rounding, which it would if the spiral ran through the
    // centre and out again.
    double previous = 1e9;
    for (const POINT3_t& p : points) {
      const double r = Vec3DistanceXY(p, centre);
      EXPECT_LE(r, previous + 1e-12);
      previous = r;
    }
  }
  RingFree(&trace_);
  // Growing from the centre is a spiral too.
  ASSERT_EQ(TraceCreateSpiral(0.001, 2, 0.0, -1.0, &centre, 0.0, 1, &trace_), 0);
  EXPECT_NEAR(Vec3DistanceXY(TracePositions(trace_).back(), centre), 2.0, 0.2);
  RingFree(&trace_);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceCreateSpiral(0.001, 2, -1.0, 1.0, &centre, 0.0, 1, &trace_), -2);
  EXPECT_EQ(trace_, nullptr);
}

TEST_F(TraceBuildTest, PointRotationAboutAnAxis) {
  struct Case {
    POINT3_t point, axis;
    double angle;
    POINT3_t expected;
  };
  // The axis (0, 0, 2) is not of unit length, yet the point must not be scaled by it. A third of a
  // turn about (1, 1, 1) moves the coordinates round in a circle and takes the y axis to the z
  // axis.
  const Case cases[] = {
      {{1, 0, 0}, {0, 0, 2}, kPi / 2, {0, 1, 0}},     {{1, 0, 7}, {0, 0, 1}, kPi, {-1, 0, 7}},
      {{1, 0, 0}, {0, 0, 2}, 2 * kPi, {1, 0, 0}},     {{1, 0, 0}, {0, 0, 2}, 0.0, {1, 0, 0}},
      {{0, 0, 3}, {0, 0, 1}, 1.0, {0, 0, 3}},  // on the axis
      {{1, 2, 3}, {0, 0, 0}, 1.0, {1, 2, 3}},  // no axis
      {{0, 1, 0}, {1, 1, 1}, 2 * kPi / 3, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    POINT3_t p = c.point;
    TracePointRotateAboutAxis(&p, &c.axis, c.angle);
    ExpectPointNear(p, c.expected, 1e-15);
  }
  // The untouched cases keep every bit.
  POINT3_t p{0.1, 0.2, 0.3};
  const POINT3_t before = p, axis{0, 0, 1};
  // A full turn must be recognised as no change: computing it with sine and cosine could alter the
  // last bits.
  TracePointRotateAboutAxis(&p, &axis, 2 * kPi);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

TEST_F(TraceBuildTest, OutOfMemoryLeavesNothingBehind) {
  const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  const POINT3_t corners[4] = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  // The builders share trace_ and node_ by reference, and both are null before each call. That is
  // why both can be checked after a failure, whichever of them the builder fills.
  const std::function<int32_t()> builds[] = {
      [&] { return TraceCreateCircle(&centre, 1, &x, &z, &trace_); },
      [&] { return TraceCreatePolygon(&centre, 1, &x, &z, 8, &trace_); },
      [&] { return TraceCreateHelix(0.01, 2, 1, 1, &centre, 1, &trace_); },
      [&] { return TraceListNodeCreateRoundedQuad(corners, 1, &node_); },
      [&] { return TraceListNodeCreateQuad(corners, &node_, nullptr); },
  };
  for (const auto& build : builds) {
    // Makes the first allocation fail, then the second and so on. The loop ends when a build
    // succeeds because it needs fewer allocations than failing.
    for (int64_t failing = 1;; ++failing) {
      AllocFailAt(failing);
      const int32_t status = build();
      // Switched off at once, so that the checks and the freeing below run with normal allocation.
      AllocFailAt(0);
      if (status == 0) {
        RingFree(&trace_);
        TraceListFree(&node_);
        break;
      }
      EXPECT_EQ(status, -7);
      EXPECT_EQ(trace_, nullptr);
      EXPECT_EQ(node_, nullptr);
    }
  }
}

}  // namespace
