/*
 * Exercises in-place geometry edits on vertex traces: moves, turns, scalings, frame changes,
 * flooring at a height, rounding and orienting, for single traces, lists of traces and groups of
 * lists. Most tests build a small trace from points, apply one call and compare the resulting
 * positions with hand-worked values. Others pin down side effects: which vertex fields change,
 * whether a list gets a new id, and what a failed call leaves behind. Traces and lists held in the
 * fixture are released after each test, while those held in locals are freed by the test itself.
 */
#include "tracetransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "traceseg.h"
#include "uid.h"
#include "vec3.h"

namespace {

constexpr double kPi = MATH_PI;
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

// A trace handed to list_ belongs to the list from then on, so trace_ must not still point to it
// at teardown, or it would be freed twice.
class TraceTransformTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Disarms the injected allocation failure, so a test that stops early at an ASSERT cannot make
    // an allocation fail in the next test.
    AllocFailAt(0);
    RingFree(&trace_);
    TraceListFree(&list_);
  }
  TRACE_t* trace_ = nullptr;
  TRACELISTNODE_t* list_ = nullptr;
};

// Allows for the rounding left by sines and cosines, such as cos(pi/2), which is about 6e-17 in
// doubles rather than 0. Checks whose arithmetic is exact pass a tolerance of 0 instead.
constexpr double kPointTol = 1e-15;

// One vertex whose five triples all differ.
TRACE_t* OneRichVertex() {
  // No component is left at a value that would hide a change: both vectors have unit length and
  // point in different directions, and flags, tagA and marker are nonzero so that clearing them
  // would show. The caller frees the trace.
  TRACE_t* trace = TraceFromPoints({{1, 2, 3}});
  TRACEVERTEX_t* v = TraceVertexAtIndex(trace, 0);
  v->pointA = {4, 5, 6};
  v->pointB = {7, 8, 9};
  v->vectorA = {0.6, 0.8, 0.0};
  v->vectorB = {0.0, 0.6, 0.8};
  v->flags = 0x20;
  v->tagA = 11;
  v->marker = 3;
  return trace;
}

// One bit per triple, so that the set of changed triples can be compared as a single number. For
// example, a translation must give 1 | 2 | 4 = 7.
enum Triple : int32_t {
  kPosition = 1,
  kPointA = 2,
  kPointB = 4,
  kVectorA = 8,
  kVectorB = 16,
};

// Compares bytes rather than values, so even a change in the last bit, or from 0.0 to -0.0, counts
// as a change. The position goes through TraceVertexPoint because the vertex keeps it as separate
// coordinates, not as a POINT3_t.
int32_t ChangedTriples(const TRACEVERTEX_t& before, const TRACEVERTEX_t& after) {
  auto differs = [](const POINT3_t& a, const POINT3_t& b) { return std::memcmp(&a, &b, sizeof a) != 0; };
  int32_t changed = 0;
  if (differs(TraceVertexPoint(&before), TraceVertexPoint(&after))) changed |= kPosition;
  if (differs(before.pointA, after.pointA)) changed |= kPointA;
  if (differs(before.pointB, after.pointB)) changed |= kPointB;
  if (differs(before.vectorA, after.vectorA)) changed |= kVectorA;
  if (differs(before.vectorB, after.vectorB)) changed |= kVectorB;
  return changed;
}

TEST_F(TraceTransformTest, EachTransformChangesExactlyItsTriples) {
  const POINT3_t shift{1, 1, 1}, centre{0.5, 0, 0}, axis{0, 0, 1}, origin{1, 0, 0};
  const POINT3_t xAxis{0, 1, 0}, yAxis{-1, 0, 0}, mirror{0, 0, 0};
  const FRAME_t frame{{1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  MATRIX4_t matrix{};
  Mat4Translation(1, 2, 3, &matrix);
  const int32_t all = kPosition | kPointA | kPointB | kVectorA | kVectorB;
  struct Case {
    const char* name;
    std::function<void(TRACE_t*)> apply;
    int32_t changed;
  };
  // The expected sets differ between calls that look alike. TraceRotate turns the position and
  // both points but leaves the vectors, while TraceRotateXYClockwise turns the position and
  // vectorA but leaves pointA and pointB. Code that swaps one call for the other would therefore
  // leave different fields stale.
  const Case cases[] = {
      {"translate", [&](TRACE_t* t) { TraceTranslate(t, &shift); }, kPosition | kPointA | kPointB},
      {"shift z", [&](TRACE_t* t) { TraceShiftZ(2, t); }, kPosition},
      {"rotate", [&](TRACE_t* t) { EXPECT_GE(TraceRotate(t, &centre, &axis, 0.5), 0); }, kPosition | kPointA | kPointB},
      {"rotate clockwise in XY", [&](TRACE_t* t) { TraceRotateXYClockwise(0.5, t); }, kPosition | kVectorA},
      {"scale", [&](TRACE_t* t) { TraceScale(t, 2, 3, 4); }, all},
      {"scale uniformly", [&](TRACE_t* t) { TraceScaleUniform(t, 2); }, all},
      {"mirror", [&](TRACE_t* t) { TraceMirror(t, 1, &mirror); }, kPosition},
      {"to local", [&](TRACE_t* t) { TraceTransform(0, &frame, t); }, kPosition | kVectorA},
      {"to world", [&](TRACE_t* t) { TraceTransform(1, &frame, t); }, kPosition | kVectorA},
      {"axes frame", [&](TRACE_t* t) { EXPECT_GE(TraceToAxesFrame(t, &origin, &xAxis, &yAxis), 0); }, all},
      {"matrix", [&](TRACE_t* t) { EXPECT_GE(TraceTransformMat4(&matrix, t), 0); }, kPosition},
      {"set z", [&](TRACE_t* t) { TraceSetZ(-4, t); }, kPosition},
      {"set all z", [&](TRACE_t* t) { TraceSetAllZ(-4, t); }, kPosition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh vertex, so that no expected set depends on the cases before it.
    TRACE_t* trace = OneRichVertex();
    const TRACEVERTEX_t before = *TraceVertexAtIndex(trace, 0);
    c.apply(trace);
    const TRACEVERTEX_t after = *TraceVertexAtIndex(trace, 0);
    EXPECT_EQ(ChangedTriples(before, after), c.changed);
    EXPECT_EQ(after.flags, before.flags);
    EXPECT_EQ(after.tagA, before.tagA);
    EXPECT_EQ(after.marker, before.marker);
    RingFree(&trace);
  }
  // Null traces are ignored.
  TraceTranslate(nullptr, &shift);
  TraceTransform(0, &frame, nullptr);
}

// Exact equality needs more than a rotation matrix that happens to be the identity. Moving to the
// centre and back already loses bits: 0.1 - 5 + 5 gives about 0.09999999999999964 in doubles.
TEST_F(TraceTransformTest, RotationByZeroKeepsEveryBit) {
  trace_ = TraceFromPoints({{0.1, 0.2, 0.3}, {1e9 + 0.1, -3.7, 2}});
  const std::vector<POINT3_t> before = TracePositions(trace_);
  const POINT3_t centre{5, 5, 5}, axis{0.6, 0.8, 0};
  ASSERT_EQ(TraceRotate(trace_, &centre, &axis, 0.0), 0);
  const std::vector<POINT3_t> after = TracePositions(trace_);
  EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(POINT3_t)), 0);
}

TEST_F(TraceTransformTest, RotationAboutAnAxis) {
  struct Case {
    POINT3_t point, centre, axis;
    double angle;
    POINT3_t expected;
  };
  // Angles are in radians and follow the right-hand rule: a quarter turn about +z takes +x to +y.
  // In the second case the point lies 1 to the right of the centre (1, 0, 0), so half a turn puts
  // it 1 to the left, at the origin. A third of a turn about the diagonal (3, 3, 3) cycles the
  // axes, taking +y to +z.
  const Case cases[] = {
      {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, kPi / 2, {0, 1, 0}},
      {{2, 0, 0}, {1, 0, 0}, {0, 0, 1}, kPi, {0, 0, 0}},
      {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, kPi / 2, {0, 0, 1}},
      // An axis that is not a unit vector turns without scaling.
      {{1, 0, 0}, {0, 0, 0}, {0, 0, 5}, kPi / 2, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, 0}, {3, 3, 3}, 2 * kPi / 3, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    // Frees the previous case's trace here rather than at the end of the loop, so the last one is
    // still there for the failure check below.
    RingFree(&trace_);
    trace_ = TraceFromPoints({c.point});
    TraceVertexAtIndex(trace_, 0)->vectorA = {1, 0, 0};
    ASSERT_EQ(TraceRotate(trace_, &c.centre, &c.axis, c.angle), 0);
    ExpectPointNear(TracePositions(trace_)[0], c.expected, kPointTol);
    // Tolerance 0, because a rotation must leave vectorA alone even while the position turns.
    ExpectPointNear(TraceVertexAtIndex(trace_, 0)->vectorA, {1, 0, 0}, 0);
  }
  ScopedErrorRecorder recorder;
  const POINT3_t origin{0, 0, 0};
  const std::vector<POINT3_t> before = TracePositions(trace_);
  // A zero vector gives no direction to turn about, so the call must fail before it has written to
  // any vertex.
  EXPECT_EQ(TraceRotate(trace_, &origin, &origin, 1.0), -2);
  const std::vector<POINT3_t> after = TracePositions(trace_);
  EXPECT_EQ(std::memcmp(before.data(), after.data(), sizeof(POINT3_t)), 0);
}

TEST_F(TraceTransformTest, ClockwiseTurnMirrorAndMatrix) {
  trace_ = TraceFromPoints({{1, 0, 5}});
  // Clockwise seen from +z, so the sense is opposite to TraceRotate about +z: (1, 0) goes to (0,
  // -1), and z is kept.
  TraceRotateXYClockwise(kPi / 2, trace_);
  ExpectPointNear(TracePositions(trace_)[0], {0, -1, 5}, kPointTol);
  RingFree(&trace_);
  trace_ = TraceFromPoints({{3, 2, 1}, {5, 6, 7}});
  const POINT3_t p{1, 0, 0};
  // Selector 2 mirrors x in the plane through p: x becomes 2 * 1 - x, so 3 gives -1 and 5 gives
  // -3.
  TraceMirror(trace_, 2, &p);
  ExpectPointNear(TracePositions(trace_)[0], {-1, 2, 1}, 0);
  ExpectPointNear(TracePositions(trace_)[1], {-3, 6, 7}, 0);  // the order stays
  // A selector of 7 leaves the trace as it is, and the scaling below relies on that: (-1, 2, 1)
  // times (2, 3, 4) is (-2, 6, 4).
  TraceMirror(trace_, 7, &p);
  ExpectPointNear(TracePositions(trace_)[0], {-1, 2, 1}, 0);
  MATRIX4_t m{};
  Mat4Scale(2, 3, 4, &m);
  ASSERT_EQ(TraceTransformMat4(&m, trace_), 0);
  ExpectPointNear(TracePositions(trace_)[0], {-2, 6, 4}, 0);
  ScopedErrorRecorder recorder;
  // Unlike TraceTranslate and TraceTransform, which skip a null trace silently, the matrix form
  // reports it with -2.
  EXPECT_EQ(TraceTransformMat4(&m, nullptr), -2);
}

TEST_F(TraceTransformTest, FrameTransformThereAndBackRestoresPositionsAndVectorA) {
  // The fixed seed makes each run draw the same numbers, so a failing trial can be repeated.
  std::mt19937 random(132);
  std::uniform_real_distribution<double> unit(-10.0, 10.0);
  for (int32_t trial = 0; trial < 100; ++trial) {
    std::vector<POINT3_t> points;
    for (int32_t i = 0; i < 8; ++i) points.push_back({unit(random), unit(random), unit(random)});
    TRACE_t* trace = TraceFromPoints(points);
    for (int32_t i = 0; i < 8; ++i) {
      TraceVertexAtIndex(trace, i)->vectorA = {unit(random), unit(random), unit(random)};
      TraceVertexAtIndex(trace, i)->pointA = {unit(random), unit(random), unit(random)};
    }
    TRACE_t* original = nullptr;
    ASSERT_EQ(TraceCopy(trace, &original), 0);
    // A random right-handed frame.
    POINT3_t x{unit(random), unit(random), unit(random)}, y{unit(random), unit(random), unit(random)};
    MATRIX3_t rows{};
    ASSERT_EQ(MathNormalize(&x), 0);
    // The cross product makes y perpendicular to the unit vector x, but not of unit length.
    // Mat3FromXYAxes therefore has to cope with a y of another length for the rows to form a
    // rotation that can be undone.
    y = MathCross(x, y);
    ASSERT_EQ(Mat3FromXYAxes(&x, &y, &rows), 0);
    FRAME_t frame{{unit(random), unit(random), unit(random)}, {}, {}, {}};
    Mat3GetRows(&rows, &frame.xAxis, &frame.yAxis, &frame.zAxis);
    // Direction 0 goes into the frame and direction 1 comes back out, so the pair must cancel up
    // to rounding. pointA is compared bit for bit below because neither direction may touch it.
    TraceTransform(0, &frame, trace);
    TraceTransform(1, &frame, trace);
    for (int32_t i = 0; i < 8; ++i) {
      const TRACEVERTEX_t* a = TraceVertexAtIndex(trace, i);
      const TRACEVERTEX_t* b = TraceVertexAtIndex(original, i);
      ExpectPointNear(TraceVertexPoint(a), TraceVertexPoint(b), 1e-12);
      ExpectPointNear(a->vectorA, b->vectorA, 1e-12);
      EXPECT_EQ(std::memcmp(&a->pointA, &b->pointA, sizeof(POINT3_t)), 0);
    }
    RingFree(&trace);
    RingFree(&original);
  }
}

TEST_F(TraceTransformTest, AxesFrame) {
  trace_ = TraceFromPoints({{2, 3, 4}});
  TraceVertexAtIndex(trace_, 0)->vectorB = {1, 0, 0};
  const POINT3_t origin{1, 1, 1}, x{0, 2, 0}, y{-3, 0, 0};
  // Worked through: the offset from the origin is (1, 2, 3). The axes count as directions only, so
  // their lengths 2 and 3 drop out: along (0, 1, 0) the offset measures 2, along (-1, 0, 0) it
  // measures -1, and along their cross product (0, 0, 1) it measures 3. vectorB is a direction, so
  // it is turned but not shifted by the origin.
  ASSERT_EQ(TraceToAxesFrame(trace_, &origin, &x, &y), 0);
  ExpectPointNear(TracePositions(trace_)[0], {2, -1, 3}, kPointTol);
  ExpectPointNear(TraceVertexAtIndex(trace_, 0)->vectorB, {0, -1, 0}, kPointTol);
  ScopedErrorRecorder recorder;
  const POINT3_t slanted{1, 1, 0}, zero{0, 0, 0};
  const std::vector<POINT3_t> before = TracePositions(trace_);
  // The axes must be perpendicular and nonzero: (0, 2, 0) and (1, 1, 0) have a dot product of 2,
  // so they are refused. A refusal leaves the trace as it was.
  EXPECT_EQ(TraceToAxesFrame(trace_, &origin, &x, &slanted), -3);
  EXPECT_EQ(TraceToAxesFrame(trace_, &origin, &zero, &y), -3);
  ExpectPointNear(TracePositions(trace_)[0], before[0], 0);
  list_ = nullptr;
  ASSERT_EQ(TraceListAppendTrace(trace_, &list_), 0);
  // The list owns the trace now, so the fixture must not free it through trace_ as well.
  trace_ = nullptr;
  const int32_t stamp = list_->id;
  EXPECT_EQ(TraceListToAxesFrame(list_, &origin, &x, &slanted), -3);
  // The id is renewed only when the transform succeeds, so a refused call must not make the list
  // look changed.
  EXPECT_EQ(list_->id, stamp);
  ExpectPointNear(TracePositions(list_->trace)[0], before[0], 0);
}

TEST_F(TraceTransformTest, FloorAtAHeight) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<POINT3_t> floored;
  };
  // Vertices below the floor are raised to it with x and y kept, and a vertex is inserted where a
  // step crosses the floor. From (0, 0, 1) to (2, 0, -1) the crossing is halfway, at x = 1. In the
  // case that goes down and up again, both steps cross halfway, at x = 1 and x = 3. A trace wholly
  // below is only raised, since no step crosses.
  const Case cases[] = {
      {"through the floor", {{0, 0, 1}, {2, 0, -1}}, {{0, 0, 1}, {1, 0, 0}, {2, 0, 0}}},
      {"wholly above", {{0, 0, 1}, {2, 0, 3}}, {{0, 0, 1}, {2, 0, 3}}},
      {"a hair below stays", {{0, 0, 1}, {2, 0, -1e-15}}, {{0, 0, 1}, {2, 0, -1e-15}}},
      {"down and up again",
       {{0, 0, 2}, {2, 0, -2}, {4, 0, 2}},
       {{0, 0, 2}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 2}}},
      {"wholly below", {{0, 0, -1}, {2, 0, -3}}, {{0, 0, 0}, {2, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points);
    TraceVertexAtIndex(trace, 0)->flags = 0x40;
    TraceVertexAtIndex(trace, 0)->pointA = {9, 9, 9};
    ASSERT_EQ(TraceFloorAtZ(0.0, trace), 0);
    const std::vector<POINT3_t> floored = TracePositions(trace);
    ASSERT_EQ(floored.size(), c.floored.size());
    // The tolerance must be 0 here: with even 1e-15 the case a hair below the floor would also
    // pass if its vertex had been raised.
    for (size_t i = 0; i < floored.size(); ++i) ExpectPointNear(floored[i], c.floored[i], 0);
    if (c.floored.size() > c.points.size()) {
      // The inserted vertex copies the step's first vertex.
      EXPECT_EQ(TraceVertexAtIndex(trace, 1)->flags, 0x40);
      EXPECT_EQ(TraceVertexAtIndex(trace, 1)->pointA.x, 9.0);
    }
    RingFree(&trace);
  }
}

TEST_F(TraceTransformTest, FloorKeepsArcsArcs) {
  // A rising arc whose interior vertex lies below the floor: the inserted
  // vertex after it must not become a second interior vertex (a circle).
  trace_ = TraceFromPoints({{0, 0, 1}, {1, 1, -1}, {2, 0, 1}}, {0, kArc, 0});
  ASSERT_EQ(TraceFloorAtZ(0.0, trace_), 0);
  // Both steps cross the floor, so two vertices are added to the three. The arc then runs from the
  // first inserted vertex through the raised interior vertex to the second, with a line on either
  // side.
  ASSERT_EQ(RingCount(trace_), 5);
  EXPECT_EQ(TraceArcSegmentCount(trace_), 1);
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  std::vector<int32_t> kinds;
  while (TraceNextSegment(trace_, &cursor, &seg)) kinds.push_back(seg.kind);
  EXPECT_EQ(kinds, (std::vector<int32_t>{TRACESEG_LINE, TRACESEG_ARC, TRACESEG_LINE}));
}

TEST_F(TraceTransformTest, FloorFailuresStopTheListWalk) {
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 1}, {2, 0, -1}}), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 1}, {2, 0, -1}}), &list_), 0);
  ScopedErrorRecorder recorder;
  // The first allocation of the next call fails, which is the one for the crossing vertex of the
  // first trace. That trace must keep its two vertices and its end at z = -1, so nothing may be
  // raised before the insertion has succeeded.
  AllocFailAt(1);
  EXPECT_EQ(TraceListFloorAtZ(0.0, list_), -7);
  EXPECT_EQ(RingCount(list_->trace), 2);
  EXPECT_EQ(TracePositions(list_->trace)[1].z, -1.0);
  // The injected failure fires once, so the same call now succeeds without being disarmed, and it
  // reaches the second trace too.
  EXPECT_EQ(TraceListFloorAtZ(0.0, list_), 0);
  EXPECT_EQ(RingCount(BsListNext(list_)->trace), 3);
}

TEST_F(TraceTransformTest, VertexFlagsKeepTheArcBit) {
  trace_ = TraceFromPoints({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {0x41, kArc | 0x2, 0});
  // Sets the flags rather than adding to them: 0x41 becomes 0x20, and the 0x2 on the middle vertex
  // is lost. Only the arc bit outlives the call, giving 0x20 | 0x10 = 0x30, because without it the
  // three vertices would no longer describe an arc.
  TraceSetVertexFlags(0x20, trace_);
  EXPECT_EQ(TraceVertexAtIndex(trace_, 0)->flags, 0x20);
  EXPECT_EQ(TraceVertexAtIndex(trace_, 1)->flags, 0x30);
  EXPECT_EQ(TraceVertexAtIndex(trace_, 2)->flags, 0x20);
}

TEST_F(TraceTransformTest, RoundingToDecimals) {
  struct Case {
    double value;
    int32_t decimals;
    double rounded;
  };
  // A half goes towards minus infinity, not towards zero: 0.25 becomes 0.2, but -0.25 becomes
  // -0.3.
  const Case cases[] = {
      {0.0, 1, 0.0},   // an exact 0 is left
      {0.25, 1, 0.2},  // the half goes down
      {-0.25, 1, -0.3}, {1.26, 1, 1.3}, {12.345678901234, 9, 12.345678901}, {-7.0, 3, -7.0},
  };
  for (const Case& c : cases) {
    TRACEVERTEX_t vertex{};
    vertex.x = c.value;
    vertex.y = -c.value;
    TraceVertexRound(&vertex, c.decimals);
    EXPECT_NEAR(vertex.x, c.rounded, 1e-12) << c.value;
    EXPECT_EQ(vertex.z, 0.0);
  }
  TRACEVERTEX_t zero{};
  zero.x = -0.0;
  TraceVertexRound(&zero, 3);
  // The sign bit is tested because -0.0 == 0.0 holds, so an ordinary comparison could not tell
  // whether the zero was left untouched.
  EXPECT_TRUE(std::signbit(zero.x));
}

TEST_F(TraceTransformTest, RoundingCopiesThePositionIntoPointBForMarkers) {
  trace_ = TraceFromPoints({{1.23456789012, 0, 2}, {1.23456789012, 0, 2}, {1.23456789012, 0, 2}});
  TraceVertexAtIndex(trace_, 0)->marker = 7777;
  TraceVertexAtIndex(trace_, 1)->marker = 8888;
  // One off from 7777, to show that the marker must match exactly and not merely fall in a range.
  TraceVertexAtIndex(trace_, 2)->marker = 7778;
  TraceRoundCoordinates(trace_);
  for (int32_t i = 0; i < 3; ++i) {
    const TRACEVERTEX_t* v = TraceVertexAtIndex(trace_, i);
    EXPECT_NEAR(v->x, 1.23456789, 1e-15);
    // Exact equality with the rounded x shows that the copy is taken after rounding. Copying first
    // would leave 1.23456789012 in pointB.
    EXPECT_EQ(v->pointB.x, i < 2 ? v->x : 0.0);
    EXPECT_EQ(v->pointB.z, i < 2 ? 2.0 : 0.0);
  }
}

// Puts pointA beside each position, offset by side along y and at z = 0. For a trace that runs
// towards +x, a positive side lies on the left and a negative one on the right.
TRACE_t* TraceWithSources(const std::vector<POINT3_t>& points, double side) {
  TRACE_t* trace = TraceFromPoints(points);
  for (size_t i = 0; i < points.size(); ++i) {
    TraceVertexAtIndex(trace, int32_t(i))->pointA = {points[i].x, points[i].y + side, 0};
  }
  return trace;
}

TEST_F(TraceTransformTest, TurnSenseAndOrientingBySource) {
  // Travelling +x with point A at +y: point A is on the left.
  int32_t sense = 7;
  // sense starts at 7, which is neither expected result, so the check also proves that the call
  // wrote it. The result is -1 for point A on the left and 0 for the right.
  trace_ = TraceWithSources({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1.0);
  ASSERT_EQ(TraceTurnSense(trace_, &sense), 0);
  EXPECT_EQ(sense, -1);
  RingFree(&trace_);
  trace_ = TraceWithSources({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, -1.0);
  ASSERT_EQ(TraceTurnSense(trace_, &sense), 0);
  EXPECT_EQ(sense, 0);
  RingFree(&trace_);
  ASSERT_EQ(TraceListAppendTrace(TraceWithSources({{0, 0, 0}, {1, 0, 0}}, 1.0), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceWithSources({{0, 0, 0}, {1, 0, 0}}, -1.0), &list_), 0);
  // Mode 0 reverses the traces that have point A on the left, so afterwards it lies on the right
  // of both: the first now starts at x = 1 and the second is untouched. Mode 1 asks for the left,
  // which turns the first back and reverses the second.
  ASSERT_EQ(TraceListOrientBySource(0, list_), 0);
  EXPECT_EQ(TracePositions(list_->trace)[0].x, 1.0);
  EXPECT_EQ(TracePositions(BsListNext(list_)->trace)[0].x, 0.0);
  ASSERT_EQ(TraceListOrientBySource(1, list_), 0);
  EXPECT_EQ(TracePositions(list_->trace)[0].x, 0.0);
  EXPECT_EQ(TracePositions(BsListNext(list_)->trace)[0].x, 1.0);
}

TEST_F(TraceTransformTest, ListFormsRenewTheStampWhereTheyShould) {
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 1}, {1, 0, 1}}), &list_), 0);
  const POINT3_t v{1, 2, 3}, centre{0, 0, 0}, axis{0, 0, 1};
  const FRAME_t frame{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    const char* name;
    std::function<void()> apply;
    bool renews;
  };
  // The id of the first node stands for the whole list, so a renewal touches that node alone.
  // Several calls that do move vertices, such as the z shift and the frame transform, keep the id,
  // so an unchanged id does not prove unchanged geometry.
  const Case cases[] = {
      {"translate", [&] { TraceListTranslate(list_, &v); }, true},
      {"rotate", [&] { EXPECT_GE(TraceListRotate(list_, &centre, &axis, 0.1), 0); }, true},
      {"scale", [&] { TraceListScale(list_, 1, 2, 1); }, true},
      {"scale uniformly", [&] { TraceListScaleUniform(list_, 2); }, true},
      {"mirror", [&] { TraceListMirror(list_, 0, &centre); }, true},
      {"axes frame", [&] { EXPECT_GE(TraceListToAxesFrame(list_, &centre, &frame.xAxis, &frame.yAxis), 0); }, true},
      {"shift z", [&] { TraceListShiftZ(1, list_); }, false},
      {"transform", [&] { TraceListTransform(0, &frame, list_); }, false},
      {"set z", [&] { TraceListSetZ(3, list_); }, false},
      {"set all z", [&] { TraceListSetAllZ(3, list_); }, false},
      {"flags", [&] { TraceListSetVertexFlags(0x20, list_); }, false},
      {"round", [&] { TraceListRoundCoordinates(list_); }, false},
      {"round to", [&] { TraceListRoundCoordinatesTo(list_, 2); }, false},
      {"reverse", [&] { TraceListReverse(list_); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ids are reset before each case, so that a renewal by one case cannot be mistaken for
    // one by the next. The geometry is not reset and carries over, which does no harm because only
    // the ids are checked.
    list_->id = -5;
    BsListNext(list_)->id = -6;
    c.apply();
    EXPECT_EQ(list_->id != -5, c.renews);
    EXPECT_EQ(BsListNext(list_)->id, -6);
  }
}

TEST_F(TraceTransformTest, ListFormsReachEveryTrace) {
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), &list_), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{5, 0, 1}, {6, 0, 1}}), &list_), 0);
  ASSERT_EQ(TraceListSetZChecked(4, list_), 0);
  ASSERT_EQ(TraceListSetMotionCode(17, list_), 0);
  ASSERT_EQ(TraceListReverse(list_), 0);
  TraceListForEach(list_, [](TRACELISTNODE_t* node) {
    EXPECT_EQ(node->trace->attribute, 17);
    for (const POINT3_t& p : TracePositions(node->trace)) EXPECT_EQ(p.z, 4.0);
  });
  // The vertices inside each trace are reversed, but the order of the list is not: the first node
  // still holds the trace from x = 0 to 1, now starting at 1.
  EXPECT_EQ(TracePositions(list_->trace)[0].x, 1.0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceListSetZChecked(4, nullptr), -2);
  EXPECT_EQ(TraceListReverse(nullptr), -2);
  // Setting the motion code accepts a null list as nothing to do, while the two calls above report
  // it with -2.
  EXPECT_EQ(TraceListSetMotionCode(1, nullptr), 0);
}

TRACEGROUP_t* NewGroup(TRACEGROUP_t** groups) {
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  // The lists are circular, so a single node has to be linked to itself before it can be appended.
  // AllocZeroed leaves traces null, which makes the new group an empty one.
  group->next = group->prev = group;
  BsListAppend(group, groups);
  return group;
}

// Returns void because a fatal ASSERT needs that. Such a failure leaves only this helper, not the
// test that called it. The id is set by hand so that the test can later tell a renewed id from a
// kept one.
void AddTrace(TRACEGROUP_t* group, const POINT3_t& point, int32_t id) {
  TRACELISTNODE_t* node = nullptr;
  ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({point}), &node), 0);
  node->id = id;
  BsListAppend(node, &group->traces);
}

TEST_F(TraceTransformTest, GroupTranslateCopy) {
  // Three groups, the middle one without traces.
  TRACEGROUP_t* groups = nullptr;
  TRACEGROUP_t* first = NewGroup(&groups);
  NewGroup(&groups);
  TRACEGROUP_t* last = NewGroup(&groups);
  AddTrace(first, {0, 0, 0}, 1);
  AddTrace(first, {0, 1, 0}, 2);
  AddTrace(last, {1, 0, 0}, 3);
  AddTrace(last, {1, 1, 0}, 4);
  const POINT3_t shift{10, 0, 0};
  list_ = nullptr;
  // Out of memory: the groups and the list stay as they were.
  for (int64_t failing = 1; failing <= 4; ++failing) {
    // Fails the first, second, third and fourth allocation in turn. Wherever the copying breaks
    // off, the call must drop the copies made so far and leave the groups unmoved, so the next
    // round starts from the same state.
    AllocFailAt(failing);
    EXPECT_EQ(TraceGroupListTranslateCopy(&shift, groups, &list_), -7);
    AllocFailAt(0);
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(TracePositions(groups->traces->trace)[0].x, 0.0);
  }
  ASSERT_EQ(TraceGroupListTranslateCopy(&shift, groups, &list_), 0);
  ASSERT_EQ(TraceListCount(list_), 4);
  // The groups moved, and the copies are copies of the moved lists.
  TRACELISTNODE_t* copy = list_;
  // The copies form one flat list in group order, so a single cursor can follow the nested walk.
  // The empty middle group adds no copy and must not shift the pairing.
  TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* original) {
      // The originals started at x = 0 or 1, so 10 or more shows that the shift of 10 was applied
      // to them and not just to the copies.
      EXPECT_GE(TracePositions(original->trace)[0].x, 10.0);
      EXPECT_NE(copy->trace, original->trace);
      EXPECT_EQ(std::memcmp(TraceVertexAtIndex(copy->trace, 0), TraceVertexAtIndex(original->trace, 0),
                            sizeof(TRACEVERTEX_t)),
                0);
      EXPECT_EQ(copy->id, original->id);
      copy = BsListNext(copy);
    });
  });
  // The first node of each group with traces gets a new id, while later nodes keep theirs. The
  // copies carry the renewed ids, as the comparison above shows.
  EXPECT_NE(first->traces->id, 1);
  EXPECT_NE(last->traces->id, 3);
  EXPECT_EQ(BsListNext(last->traces)->id, 4);
  EXPECT_EQ(TraceGroupListTranslateCopy(&shift, nullptr, &list_), 0);
  EXPECT_EQ(TraceGroupListTranslateCopy(&shift, groups, nullptr), 0);
  // The groups are held in a local, which the fixture does not know about. The copies in list_
  // have traces of their own and are freed at teardown.
  TraceGroupListFree(&groups);
}

}  // namespace
