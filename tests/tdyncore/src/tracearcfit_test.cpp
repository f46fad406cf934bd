/*
 * Checks the fitting of circular arcs to runs of polyline vertices, the projection of traces onto
 * a plane, and the joining of two arcs that meet at a seam. Helpers build point lists from angles,
 * a trace is made from them, the fitter changes it in place, and the tests compare the vertices
 * and flags that remain with chosen input vertices. Because the fitter keeps input vertices and
 * computes no new ones, expected results are written as input indices. A plain walk built from the
 * fitter's own step functions serves as the reference for its shortcuts. The out-of-memory tests
 * arm AllocFailAt just before the call under test and disarm it straight after, so that setup and
 * checks run with normal allocation.
 */
#include "tracearcfit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

// One flagged vertex between two plain ones makes an arc; two flagged vertices in a row between
// plain ones make a full circle. Plain vertices and arc ends carry 0 in these tests.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

POINT3_t OnCircle(const POINT3_t& centre, double radius, double degrees) {
  const double angle = MathDegToRad(degrees);
  return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), centre.z};
}

// Vertices on the circle at the given angles.
std::vector<POINT3_t> CirclePoints(const POINT3_t& centre, double radius, const std::vector<double>& degrees) {
  std::vector<POINT3_t> points;
  for (double d : degrees) points.push_back(OnCircle(centre, radius, d));
  return points;
}

// Both ends are included: Angles(0, 90, 10) gives 10 angles. Rounding the count keeps the last
// angle when the division lands just below a whole number, and multiplying by i avoids the error
// that repeated adding would build up.
std::vector<double> Angles(double from, double to, double step) {
  std::vector<double> angles;
  const int32_t count = static_cast<int32_t>(std::lround((to - from) / step));
  for (int32_t i = 0; i <= count; ++i) angles.push_back(from + i * step);
  return angles;
}

std::vector<int32_t> Flags(const TRACE_t* trace) {
  std::vector<int32_t> flags;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { flags.push_back(vertex.flags); });
  return flags;
}

const POINT3_t kOrigin{0, 0, 0};

// ---- The worked examples ----

struct FitCase {
  const char* name;
  std::vector<POINT3_t> points;
  double tol;
  double minArcLength;
  std::vector<size_t> kept;    // indices of the input vertices that stay, in order
  std::vector<int32_t> flags;  // flags of the result
};

// A chord of 10 degrees on radius 10 strays from the circle by 10 * (1 - cos 5°), about 0.038, at
// its midpoint. That is within twice a tolerance of 0.02 but not twice 0.01, which is why the same
// points fit in one case and stay untouched in the other.
std::vector<POINT3_t> QuarterCircle() { return CirclePoints(kOrigin, 10, Angles(0, 90, 10)); }

std::vector<POINT3_t> QuarterCircleAndTangent() {
  std::vector<POINT3_t> points = QuarterCircle();
  // The cosine of 90 degrees comes out as a tiny non-zero number, so the joint is set by hand to
  // lie exactly on the tangent line y = 10.
  points.back() = {0, 10, 0};
  for (int32_t i = 1; i <= 5; ++i) points.push_back({-1.0 * i, 10, 0});
  return points;
}

std::vector<POINT3_t> ClosedCircle() {
  std::vector<POINT3_t> points = CirclePoints(kOrigin, 10, Angles(0, 350, 10));
  // The closing vertex is a copy of the first, not a computed point at 360 degrees, so the two are
  // equal bit for bit. With 36 distinct points this makes 37 vertices.
  points.push_back(points.front());
  return points;
}

// A counter-clockwise quarter about the origin, then a clockwise one about (20, 0).
std::vector<POINT3_t> SCurve() {
  std::vector<POINT3_t> points = CirclePoints(kOrigin, 10, Angles(-90, 0, 10));
  // The joint is written exactly. It is also the point at 180 degrees of the second circle, so the
  // loop below starts at 170 and the two arcs share index 9 of 19 vertices.
  points.back() = {10, 0, 0};
  for (double d = 170; d >= 90; d -= 10) points.push_back(OnCircle({20, 0, 0}, 10, d));
  return points;
}

// The kept middle vertex lies half the run's steps after its start, rounded down: a run from 0 to
// 9 keeps 4, and one from 9 to 18 keeps 13. A closed run of 36 steps keeps the vertices at its
// thirds, 12 and 24. In the turn-back case the step from 50 to 45 degrees ends the first run at
// index 5, and the second starts at 6 because no run from 5 can turn both ways.
TEST(TraceArcFitTrace, WorkedExamples) {
  const std::vector<FitCase> cases = {
      {"quarter circle, tol 0.02", QuarterCircle(), 0.02, 0.1, {0, 4, 9}, {0, kArc, 0}},
      {"quarter circle, tol 0.01", QuarterCircle(), 0.01, 0.1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {"quarter circle and tangent line",
       QuarterCircleAndTangent(),
       0.02,
       0.1,
       {0, 4, 9, 10, 11, 12, 13, 14},
       {0, kArc, 0, 0, 0, 0, 0, 0}},
      {"closed circle of 37 vertices", ClosedCircle(), 0.02, 0.1, {0, 12, 24, 36}, {0, kArc, kArc, 0}},
      {"S-curve", SCurve(), 0.02, 0.1, {0, 4, 9, 13, 18}, {0, kArc, 0, kArc, 0}},
      {"arc shorter than the minimum", QuarterCircle(), 0.02, 20.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {"turn back ends the run",
       CirclePoints(kOrigin, 10, {0, 10, 20, 30, 40, 50, 45, 55, 65, 75, 85}),
       0.02,
       0.1,
       {0, 2, 5, 6, 8, 10},
       {0, kArc, 0, 0, kArc, 0}},
      {"zig-zag", CirclePoints(kOrigin, 10, {0, 20, 10, 30, 20, 40, 30, 50}), 0.02, 0.1, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"straight along x", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, 0.02, 0.0, {0, 1, 2, 3, 4}, {}},
      {"three vertices", CirclePoints(kOrigin, 10, {0, 10, 20}), 0.02, 0.0, {0, 1, 2}, {}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points);
    EXPECT_EQ(TraceArcFitTrace(c.tol, c.minArcLength, trace), 0);
    std::vector<POINT3_t> expected;
    for (size_t index : c.kept) expected.push_back(c.points[index]);
    ExpectTracePositionsEqual(TracePositions(trace), expected);
    // An empty flag list in a case stands for all zeros, that is, for a result without arcs.
    const std::vector<int32_t> flags = c.flags.empty() ? std::vector<int32_t>(c.kept.size(), 0) : c.flags;
    EXPECT_EQ(Flags(trace), flags);
    RingFree(&trace);
  }
}

TEST(TraceArcFitTrace, TheClosedCircleIsOneCircleSegmentInTheInputsDirection) {
  TRACE_t* trace = TraceFromPoints(ClosedCircle());
  ASSERT_EQ(TraceArcFitTrace(0.02, 0.1, trace), 0);
  EXPECT_EQ(TraceIsCircle(trace), 1);
  int32_t orientation = 0;
  ASSERT_EQ(TraceGetOrientation(trace, &orientation), 0);
  // The input angles rise, so the circle runs counter-clockwise. The arc vertices must keep that
  // order, or the trace would be reversed without any change in its shape.
  EXPECT_EQ(orientation, 1);
  RingFree(&trace);
}

// A vertex in line with the run's start and middle ends the run before it:
// the arc is made of the vertices the circle covered, and the walk goes on.
// Taking that vertex in would make a straight "arc" far from the removed ones.
TEST(TraceArcFitTrace, AVertexInLineWithTheRunEndsItBeforeThatVertex) {
  std::vector<POINT3_t> points = CirclePoints(kOrigin, 10, Angles(0, 80, 10));
  const POINT3_t start = points[0], middle = points[4];
  // Each added point lies on the line through vertices 0 and 4. When the run reaches vertex 9, its
  // middle is vertex 4, so start, middle and end are collinear and define no circle. The run must
  // then fall back to 0 to 8, whose middle is also 4.
  for (double s : {2.0, 2.2, 2.4, 2.6}) points.push_back(Vec3AddScaled(start, s, MathSub(middle, start)));
  TRACE_t* trace = TraceFromPoints(points);
  EXPECT_EQ(TraceArcFitTrace(0.02, 0.1, trace), 0);
  const std::vector<POINT3_t> result = TracePositions(trace);
  // Only the first four vertices are fixed by this test; what the walk makes of the later points
  // on the line is left open.
  ASSERT_GE(result.size(), 4u);
  ExpectTracePositionsEqual({result.begin(), result.begin() + 4}, {points[0], points[4], points[8], points[9]});
  const std::vector<int32_t> flags = Flags(trace);
  EXPECT_EQ(std::vector<int32_t>(flags.begin(), flags.begin() + 4), (std::vector<int32_t>{0, kArc, 0, 0}));
  RingFree(&trace);
}

// Tolerances that are not positive, and traces too short to fit, change nothing.
TEST(TraceArcFitTrace, BadInputLeavesTheTraceAlone) {
  // NaN compares false with everything, so a check written as tol <= 0 would let it through. It is
  // tested beside zero and a negative value for that reason.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double tol : {0.0, -1.0, nan}) {
    SCOPED_TRACE(tol);
    TRACE_t* trace = TraceFromPoints(QuarterCircle());
    EXPECT_EQ(TraceArcFitTrace(tol, 0.0, trace), 0);
    ExpectTracePositionsEqual(TracePositions(trace), QuarterCircle());
    RingFree(&trace);
  }
  // A null trace and an empty ring count as nothing to do, not as errors, so both give 0.
  EXPECT_EQ(TraceArcFitTrace(0.02, 0.1, nullptr), 0);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  EXPECT_EQ(TraceArcFitTrace(0.02, 0.1, empty), 0);
  EXPECT_EQ(RingCount(empty), 0);
  RingFree(&empty);
}

// An arc already in the trace bounds the runs: its interior vertex is never
// taken for a polyline point, even when the points around lie on its circle.
TEST(TraceArcFitTrace, ExistingArcsAreKept) {
  const std::vector<POINT3_t> points = CirclePoints(kOrigin, 10, {0, 20, 40, 50, 60, 70, 80, 90});
  // Vertices 0 to 2 form the existing arc. The polyline run starts at its end, vertex 2, and goes
  // on to 7; five steps put its middle at 2 + 2 = 4. Vertex 1 stays although all the points lie on
  // one circle.
  TRACE_t* trace = TraceFromPoints(points, {0, kArc});
  EXPECT_EQ(TraceArcFitTrace(0.02, 0.1, trace), 0);
  ExpectTracePositionsEqual(TracePositions(trace), {points[0], points[1], points[2], points[4], points[7]});
  EXPECT_EQ(Flags(trace), (std::vector<int32_t>{0, kArc, 0, kArc, 0}));
  RingFree(&trace);

  // A circle already made stays one circle.
  trace = TraceFromPoints(ClosedCircle());
  ASSERT_EQ(TraceArcFitTrace(0.02, 0.1, trace), 0);
  const std::vector<POINT3_t> circle = TracePositions(trace);
  EXPECT_EQ(TraceArcFitTrace(0.02, 0.1, trace), 0);
  ExpectTracePositionsEqual(TracePositions(trace), circle);
  RingFree(&trace);
}

// The arc vertex is inserted before the run is removed: a failed insertion
// leaves that run whole, and the arcs made before it stay. Every allocation
// of the fit is made to fail in turn.
TEST(TraceArcFitTrace, FailedInsertionLeavesTheRunWhole) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<std::vector<size_t>> states;  // kept vertices: untouched, after each arc
  };
  const std::vector<size_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const std::vector<Case> cases = {
      {"arc", QuarterCircle(), {{all.begin(), all.begin() + 10}, {0, 4, 9}}},
      {"circle", ClosedCircle(), {{}, {0, 12, 24, 36}}},
      {"S-curve", SCurve(), {all, {0, 4, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {0, 4, 9, 13, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto positionsOf = [&](const std::vector<size_t>& kept) {
      if (kept.empty()) return c.points;
      std::vector<POINT3_t> positions;
      for (size_t index : kept) positions.push_back(c.points[index]);
      return positions;
    };
    size_t failures = 0;
    // The trace is built anew for each round, since a fit that fails late may already have made
    // its first arcs. The loop ends once failAt exceeds the number of allocations the fit makes,
    // and the fit succeeds.
    for (int64_t failAt = 1;; ++failAt) {
      SCOPED_TRACE(failAt);
      TRACE_t* trace = TraceFromPoints(c.points);
      ScopedErrorRecorder errors;
      AllocFailAt(failAt);
      const int32_t status = TraceArcFitTrace(0.02, 0.1, trace);
      AllocFailAt(0);
      // The positions are copied out here so that the trace can be freed before either way out of
      // the round.
      const std::vector<POINT3_t> positions = TracePositions(trace);
      RingFree(&trace);
      if (status == 0) {
        ExpectTracePositionsEqual(positions, positionsOf(c.states.back()));
        break;
      }
      ++failures;
      EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
      EXPECT_FALSE(errors.Codes().empty());
      bool known = false;
      // The final state is left out: when an allocation has failed, at least one arc is missing.
      // For the S-curve this allows the untouched input and the input with only the first arc
      // made.
      for (size_t i = 0; i + 1 < c.states.size(); ++i) {
        const std::vector<POINT3_t> state = positionsOf(c.states[i]);
        known = known || (state.size() == positions.size() &&
                          std::memcmp(state.data(), positions.data(), state.size() * sizeof(POINT3_t)) == 0);
      }
      EXPECT_TRUE(known);
    }
    // Each arc needs at least one allocation, so there must be at least one failing round for
    // each. This also catches a fit that succeeds at once because the failure never took effect.
    EXPECT_GE(failures, c.states.size() - 1);
  }
}

TEST(TraceArcFitTraceList, FitsEveryTraceAndStopsAtTheFirstFailure) {
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(QuarterCircle()), &list), 0);
  auto* bare = static_cast<TRACELISTNODE_t*>(AllocZeroed(1, sizeof(TRACELISTNODE_t)));
  // A node is linked to itself before it is appended, as a circular list of one. Its trace stays
  // null from the zeroed memory, and the fit has to step over it to reach the closed circle behind
  // it.
  bare->next = bare->prev = bare;
  BsListAppend(bare, &list);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(ClosedCircle()), &list), 0);
  EXPECT_EQ(TraceArcFitTraceList(0.02, 0.1, list), 0);
  EXPECT_EQ(RingCount(list->trace), 3);
  // The list is circular, so the node before the head is the last one. It holds the circle: two
  // ends and two interior vertices.
  EXPECT_EQ(RingCount(BsListPrev(list)->trace), 4);
  TraceListFree(&list);

  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(QuarterCircle()), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(ClosedCircle()), &list), 0);
  ScopedErrorRecorder errors;
  AllocFailAt(1);
  EXPECT_EQ(TraceArcFitTraceList(0.02, 0.1, list), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  EXPECT_EQ(RingCount(list->trace), 10);
  // The second trace still has all its 37 vertices, which shows that the pass ended at the first
  // failure.
  EXPECT_EQ(RingCount(BsListPrev(list)->trace), 37);
  TraceListFree(&list);
  EXPECT_EQ(TraceArcFitTraceList(0.02, 0.1, nullptr), 0);
}

// Evenly spaced points of random arcs and circles fit back into one arc or
// circle whose vertices are input vertices and whose circle is the input's.
TEST(TraceArcFitTrace, RandomArcsFitIntoOneArc) {
  // The fixed seed makes the rounds repeat, so a round number printed on failure can be run again.
  std::mt19937 random(142);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const POINT3_t centre{100 * unit(random) - 50, 100 * unit(random) - 50, 10 * unit(random)};
    const double radius = 1 + 49 * unit(random);
    const bool closed = round % 4 == 0;
    const double sweep = closed ? 360 : 60 + 240 * unit(random);
    // Scaling the tolerance with the radius makes the largest step the same for all sizes. The
    // formula below gives about 3.6 degrees, so a sweep of 60 degrees has at least 17 steps and a
    // full circle at least 100.
    const double tol = 1e-3 * radius;
    // Chords short enough that their midpoints lie within tol of the circle.
    const double maxStep = 2 * MathRadToDeg(std::acos(1 - 0.5 * tol / radius));
    const int32_t steps = static_cast<int32_t>(std::ceil(sweep / maxStep)) + static_cast<int32_t>(random() % 20);
    const double start = 360 * unit(random);
    const double direction = random() % 2 ? 1 : -1;
    std::vector<POINT3_t> points;
    for (int32_t i = 0; i <= steps; ++i)
      points.push_back(OnCircle(centre, radius, start + direction * sweep * i / steps));
    // Rounding would leave a small gap between start and end; the exact copy makes the trace
    // closed.
    if (closed) points.back() = points.front();
    TRACE_t* trace = TraceFromPoints(points);
    ASSERT_EQ(TraceArcFitTrace(tol, 0.0, trace), 0);
    EXPECT_EQ(closed ? TraceIsCircle(trace) : TraceIsSingleArc(trace), 1);
    for (const POINT3_t& p : TracePositions(trace)) {
      // The result holds input vertices, so only rounding separates them from the circle. The
      // bound is far below tol and would expose a vertex that was merely fitted.
      EXPECT_NEAR(MathDistance(p, centre), radius, 1e-9 * radius);
    }
    const std::vector<POINT3_t> result = TracePositions(trace);
    ExpectTracePositionsEqual({result.front(), result.back()}, {points.front(), points.back()});
    RingFree(&trace);
  }
}

// The walk of TraceArcFitTrace done plainly with its steps, every candidate
// checked over its whole run: the fitter, which skips re-checks that cannot
// change the answer, must make exactly the same trace.
int32_t FullyCheckedWalk(double tolE, double minArcLength, TRACE_t* trace) {
  // The whole trace is taken as one run, so it must have vertices and no arcs of its own.
  RINGNODE_t* last = BsListPrev(trace->first);
  auto commit = [&](RINGNODE_t* r, RINGNODE_t* t, const POINT3_t& c, const POINT3_t& n, double radius) {
    // A run that is too short counts as success and keeps its vertices. A negative value means
    // that the replacement failed.
    return TraceArcFitIsTooShort(minArcLength, r, t, &c, &n, radius) ? 0 : TraceArcFitReplaceRun(trace, r, t);
  };
  RINGNODE_t* r = trace->first;
  // A run needs at least four vertices; with three or fewer left the walk is over.
  while (r != last && BsListNext(r) != last && BsListNext(BsListNext(r)) != last) {
    RINGNODE_t* middle = BsListNext(r);
    RINGNODE_t* t = BsListNext(middle);
    POINT3_t centre{}, normal{}, acceptedCentre{}, acceptedNormal{};
    double radius = 0.0, acceptedRadius = 0.0;
    for (int32_t steps = 3;; ++steps) {
      t = BsListNext(t);
      // The middle moves on every second step, which keeps it at r plus half the steps, rounded
      // down: r + 1 at 3 steps, r + 2 at 4 and 5, r + 4 at 9.
      if (steps % 2 == 0) middle = BsListNext(middle);
      const POINT3_t from = TraceVertexPoint(TraceNodeVertex(r)), to = TraceVertexPoint(TraceNodeVertex(t));
      const POINT3_t mid = TraceVertexPoint(TraceNodeVertex(middle));
      const int32_t status = TraceArcFitCandidate(&from, &mid, &to, &centre, &normal, &radius);
      bool failed = true;
      // A run that returns to its start has no circle through start, middle and end, as two of
      // them coincide. The last accepted circle is used instead, and a zero acceptedNormal means
      // that there is none yet.
      if (MathPointsEqualTol(&to, &from, EPS_ZERO)) {
        // Status is tested first, so centre, normal and radius are not used after a failed
        // candidate. The normal accepted before goes in as well, and is zero on the first try.
        if (!MathPointIsZero(&acceptedNormal)) return commit(r, t, acceptedCentre, acceptedNormal, acceptedRadius);
      } else if (status >= 0 &&
                 TraceArcFitAccept(tolE, r, middle, t, &centre, &normal, &acceptedNormal, radius) != 0) {
        if (t == last) return commit(r, t, centre, normal, radius);
        failed = false;
      }
      if (!failed) {
        // These are stored only after acceptance. When the next vertex fails, they still describe
        // the run up to the vertex before it, which is the one committed below.
        acceptedCentre = centre, acceptedNormal = normal, acceptedRadius = radius;
        continue;
      }
      // The shortest run already failed, so nothing was accepted and the start moves on by one
      // vertex. Otherwise the run ends before t, and that end becomes the next start, so
      // neighbouring arcs share a vertex. The end node survives the replacement and can be used
      // after it.
      if (steps == 3) {
        r = BsListNext(r);
      } else {
        RINGNODE_t* runEnd = BsListPrev(t);
        const int32_t committed = commit(r, runEnd, acceptedCentre, acceptedNormal, acceptedRadius);
        if (committed < 0) return committed;
        r = runEnd;
      }
      // When the last vertex has failed, at most three vertices are left from the new start, too
      // few for another run.
      if (t == last) return 0;
      break;
    }
  }
  return 0;
}

TEST(TraceArcFitTrace, MakesWhatTheFullyCheckedWalkMakes) {
  std::mt19937 random(1142);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // Wavy loops and open curves whose curvature keeps changing, some with
    // noise near the tolerance, some rising in z, some far from the origin.
    const int32_t count = 200 + static_cast<int32_t>(random() % 600);
    const double lobes = 2 + round % 5;
    const double noise = round % 3 == 0 ? 0.0 : 0.004 * unit(random);
    const double rise = round % 4 == 3 ? 0.02 : 0.0;
    const double far = round % 6 == 5 ? 5000.0 : 0.0;
    const double sweep = round % 2 == 0 ? MATH_TWO_PI : MATH_PI * (0.5 + unit(random));
    std::vector<POINT3_t> points;
    for (int32_t i = 0; i <= count; ++i) {
      const double a = sweep * i / count;
      const double radius = 15.0 * (1.0 + 0.25 * std::sin(lobes * a)) + noise * (unit(random) - 0.5);
      points.push_back({far + radius * std::cos(a), far + radius * std::sin(a), rise * i});
    }
    // Even rounds sweep the full turn and do not rise, and the whole number of lobes brings the
    // radius back to its first value. The copy removes rounding and noise at the joint, so these
    // rounds test closed traces.
    if (sweep == MATH_TWO_PI && rise == 0.0) points.back() = points.front();
    const double tol = round % 2 == 0 ? 0.03 : 0.005;
    TRACE_t* fitted = TraceFromPoints(points);
    TRACE_t* reference = TraceFromPoints(points);
    ASSERT_EQ(TraceArcFitTrace(tol, 5 * tol, fitted), 0);
    double lowX = points[0].x, highX = lowX, lowY = points[0].y, highY = lowY;
    for (const POINT3_t& p : points) {
      lowX = std::min(lowX, p.x), highX = std::max(highX, p.x), lowY = std::min(lowY, p.y), highY = std::max(highY, p.y);
    }
    // The fitter gets the plain tolerance, while the walk needs the effective one: at most one
    // hundredth of the smaller extent in x and y. The loops here span more than 20 units, so the
    // cap is above 0.2 and the tolerance of 0.03 stands.
    const double tolE = std::min(tol, 0.01 * std::min(highX - lowX, highY - lowY));
    ASSERT_EQ(FullyCheckedWalk(tolE, 5 * tol, reference), 0);
    // Without this, two walks that both changed nothing would pass as equal.
    EXPECT_LT(RingCount(fitted), static_cast<int32_t>(points.size()));
    EXPECT_EQ(Flags(fitted), Flags(reference));
    const std::vector<POINT3_t> got = TracePositions(fitted), want = TracePositions(reference);
    ASSERT_EQ(got.size(), want.size());
    // The bytes are compared, since both sides should keep the very same input vertices and a
    // difference in rounding would mean that another one was chosen.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(POINT3_t)), 0) << i;
    RingFree(&fitted);
    RingFree(&reference);
  }
}

// ---- The steps ----

TEST(TraceArcFitSteps, FindRunCountsToTheLastVertex) {
  TRACE_t* trace = TraceFromPoints(QuarterCircle());
  RINGNODE_t* last = nullptr;
  int32_t count = 0;
  EXPECT_EQ(TraceArcFitFindRun(trace, trace->first, &last, &count), 10);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(last, BsListPrev(trace->first));
  // The count includes the start vertex, so starting at the last one gives 1. The output for the
  // last node may be null.
  EXPECT_EQ(TraceArcFitFindRun(trace, last, nullptr, &count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(TraceArcFitFindRun(nullptr, last, nullptr, nullptr), 0);
  RingFree(&trace);
}

TEST(TraceArcFitSteps, CandidateAndPointTests) {
  POINT3_t centre{}, normal{};
  double radius = 0;
  const POINT3_t a{10, 0, 0}, b{0, 10, 0}, c{-10, 0, 0};
  // From (-10, 0) over (0, 10) to (10, 0) the path runs clockwise, so the normal points down. The
  // normal carries the direction of travel, not just the plane.
  EXPECT_EQ(TraceArcFitCandidate(&c, &b, &a, &centre, &normal, &radius), 0);
  EXPECT_NEAR(centre.x, 0, 1e-12);
  EXPECT_NEAR(centre.y, 0, 1e-12);
  EXPECT_NEAR(radius, 10, 1e-12);
  EXPECT_NEAR(normal.z, -1, 1e-12);  // clockwise seen from above
  ScopedErrorRecorder errors;
  const POINT3_t d{20, 0, 0};
  EXPECT_EQ(TraceArcFitCandidate(&a, &d, &c, &centre, &normal, &radius), ERR_COLLINEAR);
  EXPECT_EQ(TraceArcFitCandidate(&a, &a, &c, &centre, &normal, &radius), ERR_DEGENERATE);

  struct PointCase {
    POINT3_t point;
    int32_t fits;
  };
  const POINT3_t up{0, 0, 1};
  // At tolerance 0.02 a point may lie up to 0.04 off the circle, inwards or outwards, so 10.039
  // and 9.961 fit and 10.041 does not. Off the plane the limit is wider and lies between 0.19 and
  // 0.21.
  const std::vector<PointCase> points = {{{10.039, 0, 0}, 1}, {{10.041, 0, 0}, 0}, {{0, 9.961, 0}, 1},
                                         {{0, 0, 0}, 0},      {{10, 0, 0.19}, 1},  {{10, 0, 0.21}, 0}};
  const POINT3_t origin{0, 0, 0};
  for (const PointCase& p : points) {
    EXPECT_EQ(TraceArcFitPointFits(0.02, &p.point, &origin, &up, 10), p.fits) << p.point.x << " " << p.point.z;
  }
}

TEST(TraceArcFitSteps, IsTooShortByVerticesAndArcLength) {
  TRACE_t* trace = TraceFromPoints(QuarterCircle());
  RINGNODE_t* first = trace->first;
  RINGNODE_t* last = BsListPrev(first);
  const POINT3_t origin{0, 0, 0}, up{0, 0, 1};
  EXPECT_EQ(TraceArcFitIsTooShort(0.0, first, first, &origin, &up, 10), 1);
  // Three vertices are too few even with a minimum length of 0.
  EXPECT_EQ(TraceArcFitIsTooShort(0.0, first, BsListNext(BsListNext(first)), &origin, &up, 10), 1);
  // The quarter circle of radius 10 is about 15.7 long, which lies between the two limits tried
  // here.
  EXPECT_EQ(TraceArcFitIsTooShort(15.0, first, last, &origin, &up, 10), 0);
  EXPECT_EQ(TraceArcFitIsTooShort(16.0, first, last, &origin, &up, 10), 1);
  RingFree(&trace);
}

// ---- Projection and seam arcs ----

TEST(TraceProjectToPlane, ATraceInThePlaneIsCopiedExactly) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}}, {0x1, 0x2, 0x4, 0x8});
  TraceVertexAtIndex(trace, 2)->tagB = 5;
  // The normal is neither of unit length nor pointing up; the projection must depend on neither.
  const POINT3_t planePoint{3, 3, 2}, normal{0, 0, -4};
  TRACE_t* out = nullptr;
  ASSERT_EQ(TraceProjectToPlane(trace, &planePoint, &normal, 0.01, &out), 0);
  ASSERT_EQ(RingCount(out), 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::memcmp(TraceVertexAtIndex(out, i), TraceVertexAtIndex(trace, i), sizeof(TRACEVERTEX_t)), 0);
  }
  RingFree(&out);

  // Parallel to the plane: the positions drop onto it, the records stay.
  const POINT3_t lower{0, 0, -1};
  ASSERT_EQ(TraceProjectToPlane(trace, &lower, &normal, 0.01, &out), 0);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(TraceVertexAtIndex(out, i)->z, -1.0);
  EXPECT_EQ(TraceVertexAtIndex(out, 2)->tagB, 5);
  EXPECT_EQ(TraceVertexAtIndex(out, 3)->flags, 0x8);
  RingFree(&out);
  RingFree(&trace);
}

TEST(TraceProjectToPlane, AHorizontalArcOntoATiltedPlane) {
  TRACE_t* arc = TraceFromPoints(CirclePoints(kOrigin, 10, {0, 45, 90}), {0, kArc, 0});
  const POINT3_t planePoint{0, 0, 1}, normal{0, 1, 4};
  TRACE_t* out = nullptr;
  ASSERT_EQ(TraceProjectToPlane(arc, &planePoint, &normal, 0.01, &out), 0);
  // The source trace must come through unchanged. Its projection is part of an ellipse, so the
  // result is checked by its positions and not as a single arc.
  EXPECT_EQ(TraceIsSingleArc(arc), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_GE(RingCount(out), 3);
  POINT3_t unit = normal;
  ASSERT_EQ(MathNormalize(&unit), 0);
  for (const POINT3_t& p : TracePositions(out)) EXPECT_NEAR(MathDot(MathSub(p, planePoint), unit), 0, 1e-9);
  // Plan view stays: the projection runs along the normal, which tilts only in y.
  const std::vector<POINT3_t> positions = TracePositions(out);
  EXPECT_NEAR(positions.front().x, 10, 1e-9);
  EXPECT_NEAR(positions.back().x, 0, 1e-9);
  RingFree(&out);
  RingFree(&arc);
}

TEST(TraceProjectToPlane, BadArgumentsLeaveOutAlone) {
  ScopedErrorRecorder errors;
  TRACE_t* trace = TraceFromPoints(QuarterCircle());
  const POINT3_t planePoint{0, 0, 0}, zero{0, 0, 0}, up{0, 0, 1};
  // An address that is never read through; it only shows that the failing calls did not write to
  // out.
  TRACE_t* const sentinel = reinterpret_cast<TRACE_t*>(0x1);
  TRACE_t* out = sentinel;
  EXPECT_EQ(TraceProjectToPlane(trace, &planePoint, &zero, 0.01, &out), ERR_DEGENERATE);
  EXPECT_EQ(TraceProjectToPlane(nullptr, &planePoint, &up, 0.01, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceProjectToPlane(trace, &planePoint, &up, 0.01, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, sentinel);
  RingFree(&trace);
}

// The three vertices of a 60 degree arc from the angle; the seam at (10, 0, 0)
// is hit exactly.
std::vector<POINT3_t> SeamArc(double from) {
  std::vector<POINT3_t> points = CirclePoints(kOrigin, 10, {from, from + 30, from + 60});
  for (POINT3_t& p : points) {
    // Sine and cosine of 360 degrees do not give exactly (10, 0), so a vertex on the x axis is
    // snapped to the seam. This suits the arcs from 0 and from 300 used here; a vertex at 180
    // degrees would be moved to the wrong side.
    if (std::fabs(p.y) < 1e-9) p = {10, 0, 0};
  }
  return points;
}

TEST(TraceListMergeSeamArcs, RejoinsAnArcCutByTheSeam) {
  const std::vector<POINT3_t> firstArc = SeamArc(0), lastArc = SeamArc(300);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(firstArc, {0, kArc, 0}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(lastArc, {0, kArc, 0}), &list), 0);
  EXPECT_EQ(TraceListMergeSeamArcs(&list, 0.01), 0);
  // The head's arc is joined to the last trace and its node goes away, so the two-point line
  // becomes the head. The merged arc runs from 300 degrees through the seam to 60.
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(RingCount(list->trace), 2);
  const TRACE_t* merged = BsListPrev(list)->trace;
  EXPECT_EQ(TraceIsSingleArc(merged), 1);
  const std::vector<POINT3_t> positions = TracePositions(merged);
  EXPECT_NEAR(MathDistance(positions.front(), lastArc.front()), 0, 1e-12);
  EXPECT_NEAR(MathDistance(positions.back(), firstArc.back()), 0, 1e-12);
  TraceListFree(&list);
}

TEST(TraceListMergeSeamArcs, LeavesOtherListsAlone) {
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(CirclePoints(kOrigin, 10, {0, 30, 60}), {0, kArc, 0}), &list), 0);
  // A single trace has no partner to join, and in the second call the traces do not meet. Both
  // count as success with nothing changed.
  EXPECT_EQ(TraceListMergeSeamArcs(&list, 0.01), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), &list), 0);
  EXPECT_EQ(TraceListMergeSeamArcs(&list, 0.01), 0);
  EXPECT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(RingCount(list->trace), 3);
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  // The list is empty after being freed, and that is an error here, unlike in
  // TraceArcFitTraceList, which accepts a null list.
  EXPECT_EQ(TraceListMergeSeamArcs(&list, 0.01), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceListMergeSeamArcs(nullptr, 0.01), ERR_BAD_ARGUMENT);
}

// Any allocation failing leaves the list as it was.
TEST(TraceListMergeSeamArcs, OutOfMemoryLeavesTheList) {
  const std::vector<POINT3_t> firstArc = SeamArc(0), lastArc = SeamArc(300);
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(firstArc, {0, kArc, 0}), &list), 0);
    ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(lastArc, {0, kArc, 0}), &list), 0);
    ScopedErrorRecorder errors;
    AllocFailAt(failAt);
    const int32_t status = TraceListMergeSeamArcs(&list, 0.01);
    AllocFailAt(0);
    // Success means that failAt has passed the last allocation of the merge. The single node left
    // shows that the earlier rounds really failed inside a merge that would have taken place.
    if (status == 0) {
      EXPECT_EQ(TraceListCount(list), 1);
      TraceListFree(&list);
      break;
    }
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    ASSERT_EQ(TraceListCount(list), 2);
    // The first arc must still be the head and the last arc the tail, each with its own vertices,
    // so a merge may change the list only when nothing can fail any more.
    ExpectTracePositionsEqual(TracePositions(list->trace), firstArc);
    ExpectTracePositionsEqual(TracePositions(BsListPrev(list)->trace), lastArc);
    TraceListFree(&list);
  }
}

}  // namespace
