/*
 * Checks cutting a piece out of a trace, moving the start of a closed trace, cutting and trimming
 * at ends, and smoothing by midpoints. Places on a trace are passed as positions, which join a
 * ring node, a parameter along the segment starting there and the coordinates. Restarting edits
 * the trace in place, so a position is built for the trace as it is at that moment and has to be
 * looked up again after a restart. ScopedTraces holds the traces a test makes or adds to it, while
 * rest lists are freed by hand. Failure tests arm an allocation fault, make one call and disarm it
 * before checking.
 */
#include "tracerestart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alloc.h"
#include "cvarc.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "traceclosest.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

// Set on the vertices between the ends of a curve: one for an arc (start, interior, end), two in a
// row for a full circle.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
constexpr int32_t kSplit = TRACEVTX_SPLIT;

constexpr double kPointTol = 1e-12;

// The size check returns from this helper before a shorter vector could be indexed out of range;
// the calling test goes on.
void ExpectPositions(const TRACE_t* trace, const std::vector<POINT3_t>& expected, double tol = 1e-12) {
  const std::vector<POINT3_t> actual = TracePositions(trace);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectPointNear(actual[i], expected[i], tol);
  }
}

std::vector<int32_t> Flags(const TRACE_t* trace) {
  std::vector<int32_t> flags;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { flags.push_back(v.flags); });
  return flags;
}

double Length(const TRACE_t* trace) {
  double length = 0.0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

int32_t Orientation(const TRACE_t* trace) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

// The node is the start vertex of the segment and t runs from 0 to 1 over the whole segment, also
// on an arc. Nothing here checks that p lies at t, so the caller must pass a matching pair. The
// index is resolved at once: after a restart the same index can mean another vertex.
TRACEPOS_t At(TRACE_t* trace, int32_t nodeIndex, double t, const POINT3_t& p) {
  return {trace, RingGetNodeAt(trace, nodeIndex), p.x, p.y, p.z, t};
}

// Reads three points in a row from first, so first + 2 must be a valid index. With isArc 1 they
// are the start, interior and end of an arc; with 0 they span a full circle and t covers the whole
// turn.
POINT3_t ArcPoint(int32_t isArc, const std::vector<POINT3_t>& p, size_t first, double t) {
  POINT3_t point{};
  EXPECT_EQ(CvArcPointAtParameter(isArc, &p[first], &p[first + 1], &p[first + 2], t, &point, nullptr), 0);
  return point;
}

std::vector<POINT3_t> Square() { return {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}; }

// ---- Extraction --------------------------------------------------------------

TEST(TraceExtractBetween, ForwardOverTheClosingPoint) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square(), {kSplit, 0, 0, 0, 0});
  const TRACEPOS_t a = At(square, 3, 0.5, {0, 5, 0});
  const TRACEPOS_t b = At(square, 0, 0.5, {5, 0, 0});
  TRACE_t* piece = nullptr;
  // The leading 1 walks forward from a to b; 0 walks backward.
  ASSERT_EQ(TraceExtractBetween(1, square, &a, &b, &piece), 0);
  traces.Add(piece);
  // Going past the closing point copies both the last vertex and the first one, which coincide, so
  // (0,0) appears twice with a zero-length segment between.
  ExpectPositions(piece, {{0, 5, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}});
  // The cut ends carry no split mark.
  EXPECT_EQ(Flags(piece), (std::vector<int32_t>{0, 0, kSplit, 0}));
  double length = 0.0;
  ASSERT_EQ(TraceLengthBetween(square, &a, &b, &length), 0);
  EXPECT_NEAR(length, 10.0, 1e-12);
}

TEST(TraceExtractBetween, BackwardOnOneArc) {
  ScopedTraces traces;
  const std::vector<POINT3_t> p = {{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}};
  TRACE_t* arc = traces.Make(p, {0, kArc, 0});
  const TRACEPOS_t later = At(arc, 0, 0.8, ArcPoint(1, p, 0, 0.8));
  const TRACEPOS_t earlier = At(arc, 0, 0.2, ArcPoint(1, p, 0, 0.2));
  TRACE_t* piece = nullptr;
  ASSERT_EQ(TraceExtractBetween(0, arc, &later, &earlier, &piece), 0);
  traces.Add(piece);
  // The new interior vertex lies halfway between the two cuts: (0.8 + 0.2) / 2 = 0.5. An arc needs
  // it, since two end points alone do not fix the curve.
  ExpectPositions(piece, {ArcPoint(1, p, 0, 0.8), ArcPoint(1, p, 0, 0.5), ArcPoint(1, p, 0, 0.2)});
  EXPECT_EQ(Flags(piece), (std::vector<int32_t>{0, kArc, 0}));
}

TEST(TraceExtractBetween, AcrossAnArcAndLines) {
  ScopedTraces traces;
  const std::vector<POINT3_t> p = {{0, 0, 0}, {5, 0, 0}, {10, 5, 0}, {15, 0, 0}, {20, 0, 0}};
  TRACE_t* trace = traces.Make(p, {0, 0, kArc, 0, 0});
  const TRACEPOS_t a = At(trace, 0, 0.5, {2.5, 0, 0});
  const TRACEPOS_t b = At(trace, 1, 0.5, ArcPoint(1, p, 1, 0.5));
  TRACE_t* piece = nullptr;
  ASSERT_EQ(TraceExtractBetween(1, trace, &a, &b, &piece), 0);
  traces.Add(piece);
  // Just the first half of the arc is wanted, from t 0 to 0.5, so its interior vertex moves from
  // 0.5 to 0.25.
  ExpectPositions(piece, {{2.5, 0, 0}, {5, 0, 0}, ArcPoint(1, p, 1, 0.25), ArcPoint(1, p, 1, 0.5)});
  EXPECT_EQ(Flags(piece), (std::vector<int32_t>{0, 0, kArc, 0}));
}

TEST(TraceExtractBetween, BadPositions) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  TRACE_t* arc = traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}}, {0, kArc, 0});
  const TRACEPOS_t good = At(square, 0, 0.5, {5, 0, 0});
  // A position is accepted only if its node is a vertex of the given trace that starts a segment
  // and its t is a number.
  const std::vector<TRACEPOS_t> bad = {
      At(arc, 0, 0.5, {0, 5, 0}),               // another trace's node
      At(arc, 1, 0.5, {0, 5, 0}),               // an interior vertex
      At(square, 1, std::nan(""), {10, 5, 0}),  // NaN
  };
  ScopedErrorRecorder errors;
  for (size_t i = 0; i < bad.size(); ++i) {
    // Starts non-null, so finding null afterwards shows that the failing call cleared it.
    TRACE_t* piece = reinterpret_cast<TRACE_t*>(0x1);
    EXPECT_EQ(TraceExtractBetween(1, square, &good, &bad[i], &piece), -2) << i;
    EXPECT_EQ(piece, nullptr);
  }
  TRACE_t* piece = nullptr;
  EXPECT_EQ(TraceExtractBetween(1, nullptr, &good, &good, &piece), -2);
  double length = 0.0;
  EXPECT_EQ(TraceLengthBetween(square, &good, &bad[0], &length), -2);
}

// ---- Restarting --------------------------------------------------------------

TEST(TraceSetStartAt, SquareMidSide) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  const TRACEPOS_t position = At(square, 1, 0.5, {10, 5, 0});
  ASSERT_EQ(TraceSetStartAt(&position, square), 0);
  // The new point is put at both ends, and the old closing point stays next to the old start, so 5
  // vertices become 7. The doubled (0,0) is the old joint.
  ExpectPositions(square, {{10, 5, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {10, 5, 0}});
}

TEST(TraceSetStartAt, NothingToDo) {
  ScopedTraces traces;
  TRACE_t* open = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  TRACE_t* square = traces.Make(Square());
  // An open trace has no free choice of start, so the call reports success and leaves it alone.
  // The same goes for a position already at the start of a closed trace.
  const TRACEPOS_t onOpen = At(open, 1, 0.5, {10, 5, 0});
  const TRACEPOS_t atStart = At(square, 0, 0.0, {0, 0, 0});
  ASSERT_EQ(TraceSetStartAt(&onOpen, open), 0);
  ASSERT_EQ(TraceSetStartAt(&atStart, square), 0);
  EXPECT_EQ(RingCount(open), 3);
  ExpectPositions(square, Square());
}

TEST(TraceSetStartAt, ArcInAClosedTrace) {
  ScopedTraces traces;
  // A D: the upper half circle, closed by its diameter.
  const std::vector<POINT3_t> p = {{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {5, 0, 0}};
  TRACE_t* d = traces.Make(p, {0, kArc, 0, 0});
  const double before = Length(d);
  const POINT3_t point = ArcPoint(1, p, 0, 0.25);
  const TRACEPOS_t position = At(d, 0, 0.25, point);
  ASSERT_EQ(TraceSetStartAt(&position, d), 0);
  // The cut at 0.25 makes two arcs, each with a new middle: (0.25 + 1) / 2 = 0.625 for the part
  // after the cut, which now comes first, and 0.25 / 2 = 0.125 for the part before it, which now
  // ends the trace.
  ExpectPositions(d,
                  {point, ArcPoint(1, p, 0, 0.625), {-5, 0, 0}, {5, 0, 0}, {5, 0, 0}, ArcPoint(1, p, 0, 0.125), point});
  EXPECT_EQ(Flags(d), (std::vector<int32_t>{0, kArc, 0, 0, 0, kArc, 0}));
  EXPECT_NEAR(Length(d), before, 1e-9);
  EXPECT_EQ(TraceIsClosed(d), 1);
}

TEST(TraceSetStartAt, AtTheEndsOfAnArcRestartsAtTheVertex) {
  // The D again, with the diameter in two halves: restarting at either end
  // of the arc cuts no arc, so no arc of zero length appears.
  const std::vector<POINT3_t> p = {{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {0, 0, 0}, {5, 0, 0}};
  // Counts interior vertices, which equals the number of arcs here because the D contains no full
  // circle.
  auto arcCount = [](TRACE_t* trace) {
    int32_t arcs = 0;
    for (int32_t flag : Flags(trace)) arcs += (flag & kArc) != 0 ? 1 : 0;
    return arcs;
  };
  ScopedTraces traces;
  TRACE_t* d = traces.Make(p, {0, kArc, 0, 0, 0});
  const double before = Length(d);
  // The arc's end, as a closest-point search reports it (t = 1).
  const TRACEPOS_t arcEnd = At(d, 0, 1.0, p[2]);
  ASSERT_EQ(TraceSetStartAt(&arcEnd, d), 0);
  // The arc stays whole between (5,0) and (-5,0). Its end is followed by the added closing point
  // at the same place, so the last segment is a zero-length line, not an arc.
  ExpectPositions(d, {{-5, 0, 0}, {0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {-5, 0, 0}});
  EXPECT_EQ(Flags(d), (std::vector<int32_t>{0, 0, 0, 0, kArc, 0, 0}));
  EXPECT_NEAR(Length(d), before, 1e-9);
  // The arc's start, now in the middle of the trace (t = 0).
  const TRACEPOS_t arcStart = At(d, 3, 0.0, p[0]);
  ASSERT_EQ(TraceSetStartAt(&arcStart, d), 0);
  ExpectPointNear(TracePositions(d).front(), p[0], kPointTol);
  // The interior vertex comes right after the new start, so the trace now opens with the uncut
  // arc.
  EXPECT_EQ(Flags(d)[1], kArc);
  EXPECT_EQ(arcCount(d), 1);
  EXPECT_NEAR(Length(d), before, 1e-9);
  EXPECT_EQ(TraceIsClosed(d), 1);
  // The end of an arc that ends the trace is its own start: nothing to do.
  TRACE_t* e = traces.Make({{5, 0, 0}, {-5, 0, 0}, {0, 5, 0}, {5, 0, 0}}, {0, 0, kArc, 0});
  // Node 1 begins the arc that closes the trace, so t 1 on it is the last vertex, which coincides
  // with the first. A restart there would add just a zero-length segment.
  const TRACEPOS_t atEnd = At(e, 1, 1.0, {5, 0, 0});
  ASSERT_EQ(TraceSetStartAt(&atEnd, e), 0);
  EXPECT_EQ(RingCount(e), 4);
}

TEST(TraceSetStartAt, LoneCircleKeepsItsSense) {
  for (int32_t clockwise = 0; clockwise < 2; ++clockwise) {
    SCOPED_TRACE(clockwise);
    ScopedTraces traces;
    TRACE_t* circle = nullptr;
    const POINT3_t centre{1, 2, 3}, x{1, 0, 0};
    // Turning the normal over reverses the direction of travel, so both senses are covered.
    const POINT3_t z{0, 0, clockwise ? -1.0 : 1.0};
    ASSERT_EQ(TraceCreateCircle(&centre, 2.0, &x, &z, &circle), 0);
    traces.Add(circle);
    const int32_t sense = Orientation(circle);
    const std::vector<POINT3_t> p = TracePositions(circle);
    const POINT3_t point = ArcPoint(0, p, 0, 0.3);
    const TRACEPOS_t position = At(circle, 0, 0.3, point);
    ASSERT_EQ(TraceSetStartAt(&position, circle), 0);
    // A circle on its own is turned, not cut: it stays four vertices, of which the first and last
    // are the new start. Cutting it would give two arcs, and TraceIsCircle would no longer hold.
    ASSERT_EQ(RingCount(circle), 4);
    ExpectPointNear(TracePositions(circle)[0], point, kPointTol);
    ExpectPointNear(TracePositions(circle)[3], point, kPointTol);
    EXPECT_EQ(Orientation(circle), sense);
    EXPECT_EQ(TraceIsCircle(circle), 1);
    // The radius is 2, so the circumference is 2 x 2 x pi.
    EXPECT_NEAR(Length(circle), 4 * MATH_PI, 1e-9);
    // Half a turn on lies opposite the start.
    ExpectPointNear(TracePositions(circle)[1], {2 * centre.x - point.x, 2 * centre.y - point.y, 3}, kPointTol);
  }
}

// A circle inside a longer trace: the trace really starts at the point.
TEST(TraceSetStartAt, CircleInALongerTrace) {
  ScopedTraces traces;
  const std::vector<POINT3_t> p = {{0, 0, 0}, {10, 0, 0}, {12, 2, 0}, {14, 0, 0}, {10, 0, 0}, {0, 0, 0}};
  TRACE_t* trace = traces.Make(p, {0, 0, kArc, kArc, 0, 0});
  const double before = Length(trace);
  const std::vector<POINT3_t> circle = {p[1], p[2], p[3]};
  // The circle has its centre at (12,0) and radius 2, so half a turn from its start (10,0) is
  // (14,0).
  const POINT3_t point = ArcPoint(0, circle, 0, 0.5);
  const TRACEPOS_t position = At(trace, 1, 0.5, point);
  ASSERT_EQ(TraceSetStartAt(&position, trace), 0);
  ExpectPointNear(TracePositions(trace).front(), point, kPointTol);
  ExpectPointNear(TracePositions(trace).back(), point, kPointTol);
  EXPECT_NEAR(Length(trace), before, 1e-9);
  // Here the circle has to be cut, as the lines hang on its old start. The five segments are its
  // two halves, now at the ends of the trace, the two lines and the zero-length joint at the old
  // start (0,0).
  EXPECT_EQ(TraceSegmentCount(trace), 5);
  EXPECT_EQ(TraceArcSegmentCount(trace), 2);
}

TEST(TraceSetStartAt, FailuresLeaveTheTrace) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  TRACE_t* d = traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {5, 0, 0}}, {0, kArc, 0, 0});
  TRACE_t* circle = nullptr;
  const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&centre, 2.0, &x, &z, &circle), 0);
  traces.Add(circle);
  struct Case {
    std::string name;
    TRACE_t* trace;
    TRACEPOS_t position;
  };
  const std::vector<Case> cases = {
      {"line", square, At(square, 1, 0.5, {10, 5, 0})},
      {"arc", d, At(d, 0, 0.5, {0, 5, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<POINT3_t> before = TracePositions(c.trace);
    int32_t failures = 0;
    // Each round fails a later allocation. The first success ends the loop, because that run has
    // moved the start and the saved positions no longer apply. The count checked below makes sure
    // that at least one fault was really hit.
    for (int64_t n = 1; n <= 4; ++n) {
      ScopedErrorRecorder errors;
      AllocFailAt(n);
      const int32_t status = TraceSetStartAt(&c.position, c.trace);
      AllocFailAt(0);
      if (status == 0) break;
      ++failures;
      EXPECT_EQ(status, -7);
      const std::vector<POINT3_t> after = TracePositions(c.trace);
      ASSERT_EQ(after.size(), before.size());
      for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].x, before[i].x);
    }
    EXPECT_GT(failures, 0);
  }
  ScopedErrorRecorder errors;
  // The centre is equally far from the whole circle and gives no direction to turn the start to,
  // so the call refuses it.
  const TRACEPOS_t atCentre = At(circle, 0, 0.5, {0, 0, 0});
  EXPECT_EQ(TraceSetStartAt(&atCentre, circle), -3);
  // A new square is needed because the successful round of the loop above has already restarted
  // the first one.
  TRACE_t* fresh = traces.Make(Square());
  const TRACEPOS_t foreign = At(d, 0, 0.5, {0, 5, 0});
  EXPECT_EQ(TraceSetStartAt(&foreign, fresh), -2);
  EXPECT_EQ(TraceSetStartAt(nullptr, fresh), -2);
  ExpectPositions(fresh, Square());
}

TEST(TraceSetStartNear, PointsAndTraces) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Square());
  // The nearest point is (10,4) on the right side. The height 9 does not change that in the search
  // in space either, as the whole square lies at z 0.
  const POINT3_t near{12, 4, 9};
  ASSERT_EQ(TraceSetStartNearPoint(0, &near, square), 0);
  ExpectPointNear(TracePositions(square).front(), {10, 4, 0}, kPointTol);

  TRACE_t* second = traces.Make(Square());
  ASSERT_EQ(TraceSetStartNearPoint3D(&near, second), 0);
  ExpectPointNear(TracePositions(second).front(), {10, 4, 0}, kPointTol);

  // A sloped closed trace restarted near another trace's start: its own
  // height at that place.
  TRACE_t* sloped = traces.Make({{0, 0, 0}, {10, 0, 10}, {10, 10, 10}, {0, 0, 0}});
  TRACE_t* other = traces.Make({{4, -3, 50}, {4, -9, 50}});
  // The other trace starts at (4,-3), which is nearest in XY to (4,0) on the first side. That side
  // climbs from 0 to 10 over 10 units, so the new start has z 4; the other trace's z of 50 plays
  // no part.
  ASSERT_EQ(TraceSetStartNearTrace(0, other, sloped), 0);
  ExpectPointNear(TracePositions(sloped).front(), {4, 0, 4}, kPointTol);

  ScopedErrorRecorder errors;
  // A missing trace gives -9 from the XY calls but -2 from the one in space.
  EXPECT_EQ(TraceSetStartNearPoint(0, &near, nullptr), -9);
  EXPECT_EQ(TraceSetStartNearPoint3D(&near, nullptr), -2);
  EXPECT_EQ(TraceSetStartNearTrace(0, nullptr, sloped), -9);
}

// A restart near a point is the restart at the trace's closest position,
// record for record, on lines, an arc and a circle within the trace, from
// points all round it, in XY and in space.
TEST(TraceSetStartNear, PointRestartsAsAtTheClosestPosition) {
  // Two curves sit among the lines: an arc from (10,0) through (12,5) to (10,10), and a full
  // circle that leaves from and returns to (0,10).
  const std::vector<POINT3_t> p = {{0, 0, 0},   {10, 0, 1}, {12, 5, 1}, {10, 10, 2}, {0, 10, 2},
                                   {-2, 12, 2}, {0, 14, 2}, {0, 10, 2}, {0, 0, 0}};
  const std::vector<int32_t> flags = {0, 0, kArc, 0, 0, kArc, kArc, 0, 0};
  int32_t checked = 0;
  // 16 values of x, 20 of y and two kinds of search give 640 runs; the check at the end guards
  // against a loop that stops early.
  for (double x = -4.0; x <= 16.0; x += 1.3) {
    for (double y = -4.0; y <= 17.0; y += 1.1) {
      for (const int32_t flag3D : {0, 1}) {
        SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(flag3D));
        ScopedTraces traces;
        // Two equal traces are needed because both calls edit in place. The search runs on the
        // second one, since a position's node must belong to the trace that is restarted.
        TRACE_t* near = traces.Make(p, flags);
        TRACE_t* at = traces.Make(p, flags);
        const POINT3_t point{x, y, 3.0};
        ASSERT_EQ(flag3D != 0 ? TraceSetStartNearPoint3D(&point, near) : TraceSetStartNearPoint(0, &point, near), 0);
        TRACEPOS_t position{at, nullptr, 0.0, 0.0, 0.0, 0.0};
        POINT3_t nearest{};
        double distance = 0.0;
        if (flag3D != 0) {
          TraceClosestPoint(&point, at, &nearest, &distance, &position.t, nullptr, nullptr, &position.node, nullptr);
          // A position's parameter runs from 0 to 1, so the sign the search in space may put on it
          // is dropped.
          position.t = std::fabs(position.t);
        } else {
          TraceClosestPointXY(&point, at, &nearest, &distance, &position.t, nullptr, nullptr, &position.node,
                              nullptr);
        }
        position.x = nearest.x;
        position.y = nearest.y;
        position.z = nearest.z;
        ASSERT_EQ(TraceSetStartAt(&position, at), 0);
        const std::vector<POINT3_t> expected = TracePositions(at), actual = TracePositions(near);
        ASSERT_EQ(actual.size(), expected.size());
        // A tolerance of 0.0 demands the very same numbers: both ways must go through the same
        // arithmetic, not just end up close.
        for (size_t i = 0; i < actual.size(); ++i) ExpectPointNear(actual[i], expected[i], 0.0);
        EXPECT_EQ(Flags(near), Flags(at));
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 600);
}

// The closest pair sets the parameter and the height of the new start, also
// on arcs and sloped lines.
TEST(TraceSetStartClosestTo, ParameterAndHeight) {
  ScopedTraces traces;
  // A D standing on its diameter, the diameter sloped from z 0 to z 10.
  const std::vector<POINT3_t> p = {{-5, 0, 10}, {5, 0, 0}, {0, 5, 0}, {-5, 0, 10}};
  TRACE_t* d = traces.Make(p, {0, 0, kArc, 0});
  TRACE_t* probe = traces.Make({{3, -2, 0}, {3, -5, 0}});
  POINT3_t onProbe{};
  ASSERT_EQ(TraceSetStartClosestTo(probe, &onProbe, d), 0);
  ExpectPointNear(onProbe, {3, -2, 0}, kPointTol);
  // The probe's start (3,-2) is nearest to (3,0) on the diameter. That is 8 of 10 units from
  // (-5,0), so t is 0.8 and z is 10 x (1 - 0.8) = 2.
  ExpectPointNear(TracePositions(d).front(), {3, 0, 2}, kPointTol);

  TRACE_t* d2 = traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {5, 0, 0}}, {0, kArc, 0, 0});
  TRACE_t* above = traces.Make({{0, 7, 0}, {0, 9, 0}});
  // The point on the other trace is optional and may be passed as null. From (0,7) the nearest
  // place on this D is the top of its arc.
  ASSERT_EQ(TraceSetStartClosestTo(above, nullptr, d2), 0);
  ExpectPointNear(TracePositions(d2).front(), {0, 5, 0}, kPointTol);
  EXPECT_EQ(TraceIsClosed(d2), 1);

  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceSetStartClosestTo(nullptr, nullptr, d2), -9);
}

// ---- Reference ends ----------------------------------------------------------

TEST(TraceCutAtReferenceEnd, Table) {
  ScopedTraces traces;
  // The reference runs along x from 2 to 8; the trace along x below it.
  const TRACE_t* reference = traces.Make({{2, 1, 0}, {8, 1, 0}});
  TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 0}});
  TRACE_t* missed = traces.Make({{3, 0, 0}, {7, 0, 0}});
  {
    TRACE_t* kept = nullptr;
    TRACELISTNODE_t* rest = nullptr;
    // End 0 is the start of the reference. The cut runs through it at right angles to the
    // reference, here at x 2, and the side towards the reference is kept.
    ASSERT_EQ(TraceCutAtReferenceEnd(0, trace, reference, &kept, &rest), 0);
    traces.Add(kept);
    ExpectPositions(kept, {{2, 0, 0}, {10, 0, 0}});
    ASSERT_EQ(TraceListCount(rest), 1);
    ExpectPositions(rest->trace, {{0, 0, 0}, {2, 0, 0}});
    TraceListFree(&rest);
  }
  {
    TRACE_t* kept = nullptr;
    TRACELISTNODE_t* rest = nullptr;
    // End 1 cuts at x 8 and keeps the part before it. The same input trace is used again, so the
    // cut before must have left it unchanged.
    ASSERT_EQ(TraceCutAtReferenceEnd(1, trace, reference, &kept, &rest), 0);
    traces.Add(kept);
    ExpectPositions(kept, {{0, 0, 0}, {8, 0, 0}});
    ASSERT_EQ(TraceListCount(rest), 1);
    TraceListFree(&rest);
  }
  {
    TRACE_t* kept = nullptr;
    TRACELISTNODE_t* rest = reinterpret_cast<TRACELISTNODE_t*>(0x1);
    // The trace from x 3 to 7 does not reach the cut at x 2. It is returned whole as the kept
    // part, and rest is cleared from its non-null marker instead of being left alone.
    ASSERT_EQ(TraceCutAtReferenceEnd(0, missed, reference, &kept, &rest), 0);
    traces.Add(kept);
    ExpectPositions(kept, {{3, 0, 0}, {7, 0, 0}});
    EXPECT_EQ(rest, nullptr);
  }
  {
    TRACE_t* kept = nullptr;
    TRACELISTNODE_t* rest = nullptr;
    ASSERT_EQ(TraceCutToReference(trace, reference, &kept, &rest), 0);
    traces.Add(kept);
    ExpectPositions(kept, {{2, 0, 0}, {8, 0, 0}});
    ASSERT_EQ(TraceListCount(rest), 2);
    // Both ends are cut off, and the piece beyond x 8 heads the list of the rest.
    ExpectPositions(rest->trace, {{8, 0, 0}, {10, 0, 0}});
    TraceListFree(&rest);
  }
}

TEST(TraceCutAtReferenceEnd, CrossingsAndFarTraces) {
  ScopedTraces traces;
  const TRACE_t* reference = traces.Make({{2, 1, 0}, {8, 1, 0}});
  // Crosses the cutting line twice.
  TRACE_t* zigzag = traces.Make({{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {4, 3, 0}});
  // Crosses it once, through a vertex: one crossing.
  TRACE_t* bent = traces.Make({{0, 0, 0}, {2, 0, 0}, {5, 3, 0}});
  // A trace crossing the cutting line farther than 100000 from the end.
  TRACE_t* far = traces.Make({{0, -3e5, 0}, {4, -3e5, 0}});
  TRACE_t* kept = nullptr;
  TRACELISTNODE_t* rest = nullptr;
  ScopedErrorRecorder errors;
  // With more than one crossing, such as (2,0) and (2,1), there is no single place to cut, so the
  // call fails and kept stays null.
  EXPECT_EQ(TraceCutAtReferenceEnd(0, zigzag, reference, &kept, &rest), -1);
  EXPECT_EQ(kept, nullptr);
  // The vertex (2,0) belongs to two segments that both touch the cutting line, yet it must count
  // once; otherwise this would fail like the trace above.
  ASSERT_EQ(TraceCutAtReferenceEnd(0, bent, reference, &kept, &rest), 0);
  traces.Add(kept);
  ExpectPositions(kept, {{2, 0, 0}, {5, 3, 0}});
  TraceListFree(&rest);
  ASSERT_EQ(TraceCutAtReferenceEnd(0, far, reference, &kept, &rest), 0);
  traces.Add(kept);
  // Looser than the default because neighbouring doubles near 3e5 are about 6e-11 apart, so 1e-12
  // would demand exact equality.
  ExpectPositions(kept, {{2, -3e5, 0}, {4, -3e5, 0}}, 1e-9);
  TraceListFree(&rest);
  // Both ends share the same x and y, so the reference has no direction in XY to set a cut at
  // right angles to.
  const TRACE_t* vertical = traces.Make({{0, 0, 0}, {0, 0, 5}});
  EXPECT_EQ(TraceCutAtReferenceEnd(0, bent, vertical, &kept, &rest), -3);
  EXPECT_EQ(TraceCutAtReferenceEnd(0, nullptr, reference, &kept, &rest), -2);
}

// ---- Trimming ------------------------------------------------------------------

TEST(TraceTrimEnds, Modes) {
  struct Case {
    int32_t mode;
    double distance;
    int32_t trimmed;
    std::vector<POINT3_t> expected;
  };
  // Mode 0 trims the start, 1 the end and 2 both. The trace is 20 long: 12 from the start uses up
  // the first side and 2 of the second, giving (10,2). Trimming 9 at both ends leaves 2, but 10 at
  // both ends, or 25 at one, would leave nothing, so the trace stays whole and trimmed is 0.
  const std::vector<Case> cases = {
      {0, 3, 1, {{3, 0, 0}, {10, 0, 0}, {10, 10, 0}}},
      {1, 3, 1, {{0, 0, 0}, {10, 0, 0}, {10, 7, 0}}},
      {2, 3, 1, {{3, 0, 0}, {10, 0, 0}, {10, 7, 0}}},
      {2, 9, 1, {{9, 0, 0}, {10, 0, 0}, {10, 1, 0}}},
      {0, 12, 1, {{10, 2, 0}, {10, 10, 0}}},
      {2, 10, 0, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}},
      {0, 25, 0, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, {0, kSplit, 0});
    trace->attribute = 5;
    // Neither 0 nor 1, so both answers have to be written by the call.
    int32_t trimmed = 7;
    ASSERT_EQ(TraceTrimEnds(cases[i].mode, cases[i].distance, &trace, &trimmed), 0);
    EXPECT_EQ(trimmed, cases[i].trimmed);
    ExpectPositions(trace, cases[i].expected);
    if (trimmed) {
      // A real trim resets the attribute set to 5 above.
      EXPECT_EQ(trace->attribute, 0);
    }
    RingFree(&trace);
  }
  ScopedErrorRecorder errors;
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  int32_t trimmed = 0;
  EXPECT_EQ(TraceTrimEnds(0, std::nan(""), &trace, &trimmed), -2);
  EXPECT_EQ(TraceTrimEnds(0, -1.0, &trace, &trimmed), -2);
  // No trace to trim counts as nothing to do, not as an error, unlike the bad distances.
  EXPECT_EQ(TraceTrimEnds(0, 1.0, nullptr, &trimmed), 0);
  int32_t failures = 0;
  for (int64_t n = 1; n <= 4; ++n) {
    AllocFailAt(n);
    const int32_t status = TraceTrimEnds(2, 1.0, &trace, &trimmed);
    AllocFailAt(0);
    if (status == 0) break;
    ++failures;
    EXPECT_EQ(status, -7);
    // The trace must be intact after each failure, since the next round trims the same one.
    ExpectPositions(trace, {{0, 0, 0}, {10, 0, 0}});
  }
  EXPECT_GT(failures, 0);
  RingFree(&trace);
}

// ---- Smoothing -------------------------------------------------------------------

TEST(TraceSmoothMidpoints, OneVertexMore) {
  ScopedTraces traces;
  const TRACE_t* trace = traces.Make({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
  TRACE_t* smooth = nullptr;
  ASSERT_EQ(TraceSmoothMidpoints(trace, &smooth), 0);
  traces.Add(smooth);
  // The ends stay and each inner vertex gives way to the midpoints of the segments: 3 segments
  // give 3 midpoints, plus 2 ends, so 4 vertices become 5.
  ExpectPositions(smooth, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 2, 0}});
  const TRACE_t* shortTrace = traces.Make({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}});
  TRACE_t* copy = nullptr;
  ASSERT_EQ(TraceSmoothMidpoints(shortTrace, &copy), 0);
  traces.Add(copy);
  // With three vertices there is no smoothing; the result is a separate trace of the same count.
  EXPECT_EQ(RingCount(copy), 3);
}

TEST(TraceSmoothTwice, InputKeptOnFailure) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
  int32_t failures = 0;
  for (int64_t n = 1; n <= 30; ++n) {
    ScopedErrorRecorder errors;
    AllocFailAt(n);
    const int32_t status = TraceSmoothTwice(&trace);
    AllocFailAt(0);
    if (status == 0) break;
    ++failures;
    EXPECT_EQ(status, -7);
    ASSERT_NE(trace, nullptr);
    // Still four vertices, so a failure in the second pass must not leave the result of the first
    // one behind.
    EXPECT_EQ(RingCount(trace), 4);
  }
  // A handful of failures is required, so that the faults do not stop at the first few
  // allocations.
  EXPECT_GT(failures, 5);
  EXPECT_EQ(RingCount(trace), 6);
  // The first pass gives (0,0), (1,0), (2,1), (1,2), (0,2). The second keeps the ends and takes
  // midpoints again, and the one between (1,0) and (2,1) is (1.5, 0.5). Each pass adds one vertex,
  // so 4 become 6.
  ExpectPointNear(TracePositions(trace)[2], {1.5, 0.5, 0}, kPointTol);
  RingFree(&trace);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceSmoothTwice(nullptr), -2);
}

}  // namespace
