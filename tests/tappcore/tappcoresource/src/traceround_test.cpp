#include "traceround.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "alloc_fixture.h"
#include "error_recorder.h"
#include "offset_fixture.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;

double AreaOf(const TRACE_t* trace) {
  double area = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return area;
}

// The trace lies inside (or within tol of) the polygon.
void ExpectInside(const TRACE_t* trace, const Polygon& polygon, double tol) {
  for (const POINT3_t& point : TracePositions(trace)) {
    EXPECT_TRUE(InsidePolygonXY(point, polygon) || DistanceToPolygonXY(point, polygon) <= tol)
        << point.x << ", " << point.y;
  }
}

}  // namespace

TEST(TraceRound, SquareCornersBecomeArcs) {
  TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(SquarePolygon(10))});
  TraceListPtr held(list);
  ASSERT_EQ(TraceRoundTraceList(kTol, 1.0, nullptr, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  const TRACE_t* rounded = list->trace;
  EXPECT_EQ(TraceIsClosedXY(rounded), 1);
  EXPECT_NEAR(AreaOf(rounded), 100 - (4 - kPi), 0.05);
  // Corner points lie on the quarter circles of radius 1 (as arcs or chords
  // within the tolerance), edge points on the edges.
  const POINT3_t centres[4] = {{1, 1, 0}, {9, 1, 0}, {9, 9, 0}, {1, 9, 0}};
  for (const POINT3_t& point : TracePositions(rounded)) {
    const bool onEdge = point.x == 0 || point.x == 10 || point.y == 0 || point.y == 10 ||
                        std::fabs(point.x) < 1e-9 || std::fabs(point.x - 10) < 1e-9 || std::fabs(point.y) < 1e-9 ||
                        std::fabs(point.y - 10) < 1e-9;
    if (onEdge) continue;
    double nearest = 1e300;
    for (const POINT3_t& centre : centres) nearest = std::min(nearest, std::hypot(point.x - centre.x, point.y - centre.y));
    EXPECT_NEAR(nearest, 1.0, kTol) << point.x << ", " << point.y;
  }
  BOX_t box{};
  TraceGetBox(rounded, &box);
  EXPECT_NEAR(box.minX, 0, 1e-9);
  EXPECT_NEAR(box.maxX, 10, 1e-9);
  EXPECT_NEAR(box.minY, 0, 1e-9);
  EXPECT_NEAR(box.maxY, 10, 1e-9);
}

TEST(TraceRound, LoopsThatCannotBeRoundedStay) {
  struct Case {
    const char* what;
    Polygon polygon;
    double r;
  };
  const Case cases[] = {
      {"radius below the chord tolerance", SquarePolygon(10), 0.0005},
      {"loop narrower than 2 r", SquarePolygon(1), 1.0},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(c.polygon)});
    TraceListPtr held(list);
    const TRACE_t* before = list->trace;
    ASSERT_EQ(TraceRoundTraceList(kTol, c.r, nullptr, &list), 0) << c.what;
    EXPECT_EQ(list->trace, before) << c.what;
    ExpectTracePositionsEqual(TracePositions(list->trace), c.polygon.empty() ? std::vector<POINT3_t>{} : [&] {
      std::vector<POINT3_t> closed = c.polygon;
      closed.push_back(c.polygon.front());
      return closed;
    }());
  }
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TraceRoundTraceList(kTol, 1.0, nullptr, &empty), 0);
  EXPECT_EQ(TraceRoundTraceList(kTol, 1.0, nullptr, nullptr), 0);
}

// Two lobes joined by a neck narrower than 2 r fall apart inward; the loop
// stays one loop (bridged when the lobes come close, else merged with the
// source along the neck or kept), inside the source and holding both lobes.
TEST(TraceRound, DumbbellStaysOneLoop) {
  for (double neckLength : {1.0, 6.0}) {
    const Polygon dumbbell = DumbbellPolygon(10, 1, neckLength);
    TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(dumbbell)});
    TraceListPtr held(list);
    ARRAY_t* crossings = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
    ArrayPtr heldCrossings(crossings);
    TraceListPtr pieces;
    ASSERT_EQ(TraceRoundOpenTrace(kTol, 1.0, list->trace, crossings, OwnedOut(pieces)), 0);
    EXPECT_EQ(TraceListCount(pieces.get()), 2) << neckLength;
    ASSERT_EQ(TraceRoundTraceList(kTol, 1.0, crossings, &list), 0);
    ASSERT_EQ(TraceListCount(list), 1);
    EXPECT_EQ(TraceIsClosedXY(list->trace), 1);
    ExpectInside(list->trace, dumbbell, kTol);
    const double lobes = 2 * (100 - (4 - kPi));
    EXPECT_GE(AreaOf(list->trace), lobes - 0.1) << neckLength;
    EXPECT_LE(AreaOf(list->trace), std::fabs(SignedAreaXY(dumbbell)) + 1e-6) << neckLength;
  }
}

TEST(TraceRound, CloseRoundFillsNarrowSlots) {
  struct Case {
    double mouth;
    double area;  // the slot filled (a notch stays at its mouth), or kept with its inner corners filleted
    double tol;
  };
  for (const Case& c : {Case{1.0, 100.0, 0.15}, Case{4.0, 80 + 2 * (1 - kPi / 4), 0.05}}) {
    TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(CShapePolygon(10, c.mouth, 5))});
    TraceListPtr held(list);
    EXPECT_EQ(TraceRoundCloseTraceList(kTol, 1.0, nullptr, list), 0);
    EXPECT_NEAR(AreaOf(list->trace), c.area, c.tol) << c.mouth;
  }
  EXPECT_EQ(TraceRoundCloseTraceList(kTol, 1.0, nullptr, nullptr), 0);
}

TEST(TraceRound, NullLoops) {
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* out = nullptr;
  EXPECT_EQ(TraceRoundOpenTrace(kTol, 1.0, nullptr, nullptr, &out), -9);
  EXPECT_EQ(TraceRoundBridgePieces(kTol, 1.0, nullptr, nullptr, &out), -9);
  EXPECT_EQ(TraceRoundMergeWithSource(kTol, nullptr, nullptr, &out), -9);
  EXPECT_EQ(out, nullptr);
}

// Seeded star loops: the rounded loop lies inside the source and loses
// area, and every corner of it is an arc of at least the radius.
TEST(TraceRound, RandomLoopsShrinkInsideTheirSource) {
  std::mt19937 random(101);
  for (int32_t round = 0; round < 6; ++round) {
    const Polygon star = RandomStarPolygon(random, 12, 6, 14);
    TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(star)});
    TraceListPtr held(list);
    ASSERT_EQ(TraceRoundTraceList(kTol, 0.8, nullptr, &list), 0) << round;
    ASSERT_EQ(TraceListCount(list), 1);
    ExpectInside(list->trace, star, kTol);
    EXPECT_LE(AreaOf(list->trace), std::fabs(SignedAreaXY(star)) + 1e-6);
    EXPECT_GT(AreaOf(list->trace), 0.5 * std::fabs(SignedAreaXY(star)));
  }
}

// Memory running out: every node keeps a whole closed loop, old or new.
TEST(TraceRound, FailingAllocationsKeepWholeLoops) {
  AllocHookGuard guard;
  TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(SquarePolygon(10)), ClosedTrace(DumbbellPolygon(10, 1, 6))});
  TraceListPtr held(list);
  const int64_t count = AllocationsOf([&] {
    TRACELISTNODE_t* copy = nullptr;
    ASSERT_EQ(TraceListCopy(list, &copy), 0);
    EXPECT_EQ(TraceRoundTraceList(kTol, 1.0, nullptr, &copy), 0);
    (void)TraceListFree(&copy);
  });
  ASSERT_GT(count, 10);
  WithSampledAllocationsFailing(
      count, 40,
      [&] {
        // A copy that cannot be made is no rounding to check.
        TRACELISTNODE_t* copy = nullptr;
        if (TraceListCopy(list, &copy) < 0) {
          (void)TraceListFree(&copy);
          return int32_t{0};
        }
        const int32_t status = TraceRoundTraceList(kTol, 1.0, nullptr, &copy);
        TraceListPtr copyHeld(copy);
        EXPECT_EQ(TraceListCount(copy), 2);
        (void)TraceListForEach(copy, [](TRACELISTNODE_t* node) { EXPECT_EQ(TraceIsClosedXY(node->trace), 1); });
        return status;
      },
      [](int32_t status, int64_t n) { EXPECT_LE(status, 0) << n; });
}

namespace {

int32_t CountFlag(const TRACE_t* trace, int32_t flag) {
  int32_t count = 0;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { count += (vertex.flags & flag) != 0 ? 1 : 0; });
  return count;
}

}  // namespace

TEST(TraceRoundFillet, PointsAtACornerAndWhereSidesDoNotMeet) {
  const POINT3_t a{0, 0, 2};
  const POINT3_t b{10, 0, 2};
  const POINT3_t c{10, 10, 2};
  POINT3_t t1{};
  POINT3_t m{};
  POINT3_t t2{};
  ASSERT_EQ(TraceRoundFilletPoints(&a, &b, &c, 1.0, nullptr, 0.01, &t1, &m, &t2), 0);
  ExpectPointNear(t1, {9, 0, 2}, 1e-12);
  ExpectPointNear(t2, {10, 1, 2}, 1e-12);
  ExpectPointNear(m, {9 + std::sqrt(0.5), 1 - std::sqrt(0.5), 2}, 1e-12);

  // Without a smallest radius only sides that meet within both give a fillet.
  struct Case {
    POINT3_t a, b, c;
    bool withMinRadius;
    int32_t status;
  };
  const double minRadius = 0.01;
  const std::vector<Case> cases = {
      {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, false, -1},      // straight through
      {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, true, -1},       // straight through
      {{0, 0, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, false, -1},  // sides shorter than the radius
      {{0, 0, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, true, 0},    // radius shrinks to the sides
      {{0, 0, 0}, {5, 0, 0}, {0, 0.001, 0}, false, -1},    // doubling back
  };
  for (const Case& k : cases) {
    EXPECT_EQ(TraceRoundFilletPoints(&k.a, &k.b, &k.c, 1.0, k.withMinRadius ? &minRadius : nullptr, 0.001, &t1, &m,
                                     &t2),
              k.status)
        << k.c.x << " " << k.withMinRadius;
  }
  ASSERT_EQ(TraceRoundFilletPoints(&cases[3].a, &cases[3].b, &cases[3].c, 1.0, &minRadius, 0.001, &t1, &m, &t2), 0);
  ExpectPointNear(t2, {0.5, 0.5, 0}, 1e-12);
  EXPECT_NEAR(t1.x, 0.0, 1e-12);
}

TEST(TraceRoundFillet, SquareCornersTurningOneWay) {
  const std::vector<POINT3_t> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  RingPtr left(TraceFromPoints(square));
  ASSERT_EQ(TraceRoundFilletCorners(0.001, 1.0, 0, left.get()), 0);
  const std::vector<POINT3_t> points = TracePositions(left.get());
  ASSERT_EQ(points.size(), 13U);
  EXPECT_EQ(CountFlag(left.get(), TRACEVTX_ARC_INTERIOR), 4);
  // It starts and ends at the end of the closing corner's arc.
  ExpectPointNear(points.front(), {1, 0, 0}, 1e-12);
  ExpectPointNear(points.back(), {1, 0, 0}, 1e-12);
  ExpectPointNear(points[points.size() - 3], {0, 1, 0}, 1e-12);

  RingPtr right(TraceFromPoints(square));
  ASSERT_EQ(TraceRoundFilletCorners(0.001, 1.0, 1, right.get()), 0);
  EXPECT_EQ(TracePositions(right.get()).size(), square.size());

  // The angle walk leaves the closing corner sharp.
  RingPtr walked(TraceFromPoints(square));
  ASSERT_EQ(TraceRoundTraceCorners(0.001, 1.0, nullptr, 0.0, std::numbers::pi, walked.get()), 0);
  EXPECT_EQ(CountFlag(walked.get(), TRACEVTX_ARC_INTERIOR), 3);
  ExpectPointNear(TracePositions(walked.get()).front(), {0, 0, 0}, 0.0);
}

TEST(TraceRoundFillet, StraightVerticesStaySharpAndTheWalkGoesOn) {
  // With the widest angle range a straight-through vertex qualifies: it
  // stays as it is and the corners after it are still rounded.
  RingPtr trace(TraceFromPoints({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {20, 10, 0}}));
  ASSERT_EQ(TraceRoundTraceCorners(0.001, 1.0, nullptr, std::numbers::pi / 180, std::numbers::pi, trace.get()), 0);
  EXPECT_EQ(CountFlag(trace.get(), TRACEVTX_ARC_INTERIOR), 2);
  ExpectPointNear(TracePositions(trace.get())[1], {5, 0, 0}, 0.0);

  // Two vertices are never changed.
  RingPtr line(TraceFromPoints({{0, 0, 0}, {5, 0, 0}}));
  ASSERT_EQ(TraceRoundTraceCorners(0.001, 1.0, nullptr, 0.0, std::numbers::pi, line.get()), 0);
  ASSERT_EQ(TraceRoundFilletCorners(0.001, 1.0, 0, line.get()), 0);
  EXPECT_EQ(TracePositions(line.get()).size(), 2U);
}

TEST(TraceRoundFillet, PerpendicularJoint) {
  RingPtr first(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
  RingPtr second(TraceFromPoints({{10, 0, 0}, {10, 10, 0}}));
  ASSERT_EQ(TraceRoundJoinCorner(1.0, 0.02, std::numbers::pi / 180, std::numbers::pi, first.get(), second.get()), 0);
  const std::vector<POINT3_t> a = TracePositions(first.get());
  const std::vector<POINT3_t> b = TracePositions(second.get());
  ASSERT_EQ(a.size(), 4U);
  ExpectPointNear(a[1], {9, 0, 0}, 1e-12);
  ExpectPointNear(a[3], {10, 1, 0}, 1e-12);
  EXPECT_EQ(CountFlag(first.get(), TRACEVTX_ARC_INTERIOR), 1);
  ASSERT_EQ(b.size(), 2U);
  ExpectPointNear(b[0], {10, 1, 0}, 1e-12);

  // Ends apart, or an angle outside the range: nothing changes.
  RingPtr apart(TraceFromPoints({{11, 0, 0}, {11, 10, 0}}));
  RingPtr again(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
  ASSERT_EQ(TraceRoundJoinCorner(1.0, 0.02, 0.0, std::numbers::pi, again.get(), apart.get()), 0);
  EXPECT_EQ(TracePositions(again.get()).size(), 2U);
  RingPtr meets(TraceFromPoints({{10, 0, 0}, {10, 10, 0}}));
  ASSERT_EQ(TraceRoundJoinCorner(1.0, 0.02, 2.0, std::numbers::pi, again.get(), meets.get()), 0);
  EXPECT_EQ(TracePositions(again.get()).size(), 2U);
}
