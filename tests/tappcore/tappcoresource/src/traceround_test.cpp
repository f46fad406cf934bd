/*
 * Exercises trace rounding at four levels: whole closed loops, single corners and joints, the
 * joints between passes of a group, and the links between passes. Tests build traces from point
 * lists, run one rounding call, then compare vertex positions, areas, flags and status codes with
 * values worked out by hand. Calls either edit a trace in place, exchange traces inside list
 * nodes, or hand back a new trace that the test must own. Negative statuses tell bad arguments,
 * cancelling and failed allocation apart. Two tests first count the allocations of a good run and
 * then repeat it with chosen allocations failing.
 */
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
#include "progress_monitor_fixture.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceseg.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;

// Returns the area as a value so that it can stand inside an expectation. A failed measurement is
// reported here, and the caller then goes on with whatever area holds, 0 if the call wrote
// nothing.
double AreaOf(const TRACE_t* trace) {
  double area = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return area;
}

// The trace lies inside (or within tol of) the polygon.
void ExpectInside(const TRACE_t* trace, const Polygon& polygon, double tol) {
  // Only vertices are tested, not the segments between them. The distance test is needed because a
  // vertex lying on the outline, or a rounding error outside it, may not count as inside.
  for (const POINT3_t& point : TracePositions(trace)) {
    EXPECT_TRUE(InsidePolygonXY(point, polygon) || DistanceToPolygonXY(point, polygon) <= tol)
        << point.x << ", " << point.y;
  }
}

}  // namespace

TEST(TraceRound, SquareCornersBecomeArcs) {
  TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(SquarePolygon(10))});
  // held takes the node that list points to at this moment, so the cleanup relies on the rounding
  // keeping that node at the head and exchanging only its trace.
  TraceListPtr held(list);
  ASSERT_EQ(TraceRoundTraceList(kTol, 1.0, nullptr, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  const TRACE_t* rounded = list->trace;
  EXPECT_EQ(TraceIsClosedXY(rounded), 1);
  // A corner of radius 1 loses the unit square minus a quarter disc, 1 - pi/4. Four corners lose 4
  // - pi, about 0.858, so about 99.142 of the 100 remains. The slack of 0.05 covers arcs replaced
  // by chords.
  EXPECT_NEAR(AreaOf(rounded), 100 - (4 - kPi), 0.05);
  // Corner points lie on the quarter circles of radius 1 (as arcs or chords
  // within the tolerance), edge points on the edges.
  const POINT3_t centres[4] = {{1, 1, 0}, {9, 1, 0}, {9, 9, 0}, {1, 9, 0}};
  for (const POINT3_t& point : TracePositions(rounded)) {
    // Tangent points such as (1, 0) lie on an edge as well as on an arc and are skipped here, so
    // only vertices strictly within a corner are measured against the circle centres.
    const bool onEdge = point.x == 0 || point.x == 10 || point.y == 0 || point.y == 10 ||
                        std::fabs(point.x) < 1e-9 || std::fabs(point.x - 10) < 1e-9 || std::fabs(point.y) < 1e-9 ||
                        std::fabs(point.y - 10) < 1e-9;
    if (onEdge) continue;
    // The vertex does not tell which corner it belongs to, so the nearest of the four centres is
    // taken. The start value is larger than the distances that can occur here, so the first centre
    // replaces it.
    double nearest = 1e300;
    for (const POINT3_t& centre : centres) nearest = std::min(nearest, std::hypot(point.x - centre.x, point.y - centre.y));
    EXPECT_NEAR(nearest, 1.0, kTol) << point.x << ", " << point.y;
  }
  // Rounding removes only the corner tips. The straight parts, such as (1, 0) to (9, 0), still
  // touch the four sides, so the box must not shrink.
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
  // The first radius, 0.0005, is smaller than kTol at 0.01. In the second case a radius of 1 needs
  // a width of 2, but the square is only 1 wide.
  const Case cases[] = {
      {"radius below the chord tolerance", SquarePolygon(10), 0.0005},
      {"loop narrower than 2 r", SquarePolygon(1), 1.0},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(c.polygon)});
    TraceListPtr held(list);
    // The pointer is compared as well as the positions: a loop that cannot be rounded must keep
    // its own trace, not get an equal copy. The status is still 0, so callers cannot tell this
    // case from a rounded one by status.
    const TRACE_t* before = list->trace;
    ASSERT_EQ(TraceRoundTraceList(kTol, c.r, nullptr, &list), 0) << c.what;
    EXPECT_EQ(list->trace, before) << c.what;
    // A closed trace repeats its first position at the end, while the polygon does not, so the
    // first point is appended before comparing. The empty check keeps front() from being called on
    // an empty polygon.
    ExpectTracePositionsEqual(TracePositions(list->trace), c.polygon.empty() ? std::vector<POINT3_t>{} : [&] {
      std::vector<POINT3_t> closed = c.polygon;
      closed.push_back(c.polygon.front());
      return closed;
    }());
  }
  // Both an empty list and a missing list address count as nothing to do and give 0, unlike the
  // null loops in NullLoops, which are errors.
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
    // The caller supplies the crossings array, with TRACECROSS_t elements, and the same array
    // serves both calls below. The other tests pass null for it, so it is optional.
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
    ArrayPtr heldCrossings(crossings);
    TraceListPtr pieces;
    // Runs the opening step alone first, to prove that the neck really splits the loop in two.
    // Without this, the single loop expected afterwards could come from a shape that never fell
    // apart.
    ASSERT_EQ(TraceRoundOpenTrace(kTol, 1.0, list->trace, crossings, OwnedOut(pieces)), 0);
    EXPECT_EQ(TraceListCount(pieces.get()), 2) << neckLength;
    ASSERT_EQ(TraceRoundTraceList(kTol, 1.0, crossings, &list), 0);
    ASSERT_EQ(TraceListCount(list), 1);
    EXPECT_EQ(TraceIsClosedXY(list->trace), 1);
    ExpectInside(list->trace, dumbbell, kTol);
    // Each lobe is a 10 by 10 square with four corners of radius 1, about 99.142, so two give
    // about 198.283. The result may not fall more than 0.1 below that, which rules out dropping a
    // lobe.
    const double lobes = 2 * (100 - (4 - kPi));
    EXPECT_GE(AreaOf(list->trace), lobes - 0.1) << neckLength;
    // The signed area depends on the winding, so its magnitude is the upper bound. Together with
    // the lower bound this leaves only the neck's area open, since the joined part may differ with
    // the neck length.
    EXPECT_LE(AreaOf(list->trace), std::fabs(SignedAreaXY(dumbbell)) + 1e-6) << neckLength;
  }
}

TEST(TraceRound, CloseRoundFillsNarrowSlots) {
  struct Case {
    double mouth;
    double area;  // the slot filled (a notch stays at its mouth), or kept with its inner corners filleted
    double tol;
  };
  // With radius 1 a slot closes when its mouth is narrower than 2. Mouth 1 closes and gives the
  // full 100. Mouth 4 stays open: 100 - 4 * 5 = 80, plus 1 - pi/4 for each of the two filled inner
  // corners, about 80.429.
  for (const Case& c : {Case{1.0, 100.0, 0.15}, Case{4.0, 80 + 2 * (1 - kPi / 4), 0.05}}) {
    TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(CShapePolygon(10, c.mouth, 5))});
    TraceListPtr held(list);
    // This call takes the list itself and not its address, so it cannot give the caller a new
    // head. The result is read through the same node.
    EXPECT_EQ(TraceRoundCloseTraceList(kTol, 1.0, nullptr, list), 0);
    EXPECT_NEAR(AreaOf(list->trace), c.area, c.tol) << c.mouth;
  }
  EXPECT_EQ(TraceRoundCloseTraceList(kTol, 1.0, nullptr, nullptr), 0);
}

TEST(TraceRound, NullLoops) {
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* out = nullptr;
  // A missing loop is an error with status -9 in the three building steps, and out must stay null
  // so that the caller has nothing to free.
  EXPECT_EQ(TraceRoundOpenTrace(kTol, 1.0, nullptr, nullptr, &out), -9);
  EXPECT_EQ(TraceRoundBridgePieces(kTol, 1.0, nullptr, nullptr, &out), -9);
  EXPECT_EQ(TraceRoundMergeWithSource(kTol, nullptr, nullptr, &out), -9);
  EXPECT_EQ(out, nullptr);
}

// Seeded star loops: the rounded loop lies inside the source and loses
// area, and every corner of it is an arc of at least the radius.
TEST(TraceRound, RandomLoopsShrinkInsideTheirSource) {
  // The fixed seed lets a failing round be repeated. One generator runs through the six rounds, so
  // each star depends on the draws before it.
  std::mt19937 random(101);
  for (int32_t round = 0; round < 6; ++round) {
    const Polygon star = RandomStarPolygon(random, 12, 6, 14);
    TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(star)});
    TraceListPtr held(list);
    ASSERT_EQ(TraceRoundTraceList(kTol, 0.8, nullptr, &list), 0) << round;
    ASSERT_EQ(TraceListCount(list), 1);
    ExpectInside(list->trace, star, kTol);
    EXPECT_LE(AreaOf(list->trace), std::fabs(SignedAreaXY(star)) + 1e-6);
    // The inside and upper area checks would also accept a loop shrunk to almost nothing, so more
    // than half of the source area must remain.
    EXPECT_GT(AreaOf(list->trace), 0.5 * std::fabs(SignedAreaXY(star)));
  }
}

// Memory running out: every node keeps a whole closed loop, old or new.
TEST(TraceRound, FailingAllocationsKeepWholeLoops) {
  AllocHookGuard guard;
  TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(SquarePolygon(10)), ClosedTrace(DumbbellPolygon(10, 1, 6))});
  TraceListPtr held(list);
  // A good run gives the number of allocations to choose failures from. The copy is counted too
  // because the failing runs below make it inside the same body.
  const int64_t count = AllocationsOf([&] {
    TRACELISTNODE_t* copy = nullptr;
    ASSERT_EQ(TraceListCopy(list, &copy), 0);
    EXPECT_EQ(TraceRoundTraceList(kTol, 1.0, nullptr, &copy), 0);
    (void)TraceListFree(&copy);
  });
  // A count this low would mean that the hook saw hardly any of the work, and the failing runs
  // would then prove nothing.
  ASSERT_GT(count, 10);
  WithSampledAllocationsFailing(
      count, 40,
      [&] {
        // A copy that cannot be made is no rounding to check.
        TRACELISTNODE_t* copy = nullptr;
        if (TraceListCopy(list, &copy) < 0) {
          (void)TraceListFree(&copy);
          // Status 0 satisfies the check at the end, so a run whose copy already failed passes
          // without testing the rounding.
          return int32_t{0};
        }
        const int32_t status = TraceRoundTraceList(kTol, 1.0, nullptr, &copy);
        TraceListPtr copyHeld(copy);
        // These checks hold whatever the status is: a failed rounding may leave some loops
        // unrounded, but it must not drop a node or leave an open trace.
        EXPECT_EQ(TraceListCount(copy), 2);
        (void)TraceListForEach(copy, [](TRACELISTNODE_t* node) { EXPECT_EQ(TraceIsClosedXY(node->trace), 1); });
        return status;
      },
      [](int32_t status, int64_t n) { EXPECT_LE(status, 0) << n; });
}

namespace {

// flag may combine several bits; a vertex counts once if it has at least one of them. With
// TRACEVTX_ARC_INTERIOR the result equals the number of fillets in these tests, as each arc has
// one interior vertex.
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
  // The sides meet at a right angle, so the tangent points lie one radius from the corner: (9, 0)
  // and (10, 1). The centre is (9, 1), and the middle point lies one radius from it towards the
  // corner, at about (9.707, 0.293). The height 2 must carry over to the three points.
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
  // The order matters, because the check after the loop picks the shrinking case by its index 3.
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
  // The loop has left other values in the three points, so the shrinking case runs again. At a
  // right angle the tangent length equals the radius, so sides of 0.5 allow radius 0.5 and the arc
  // runs from (0, 0) to (0.5, 0.5).
  ASSERT_EQ(TraceRoundFilletPoints(&cases[3].a, &cases[3].b, &cases[3].c, 1.0, &minRadius, 0.001, &t1, &m, &t2), 0);
  ExpectPointNear(t2, {0.5, 0.5, 0}, 1e-12);
  EXPECT_NEAR(t1.x, 0.0, 1e-12);
}

TEST(TraceRoundFillet, SquareCornersTurningOneWay) {
  const std::vector<POINT3_t> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  RingPtr left(TraceFromPoints(square));
  ASSERT_EQ(TraceRoundFilletCorners(0.001, 1.0, 0, left.get()), 0);
  const std::vector<POINT3_t> points = TracePositions(left.get());
  // One start vertex plus three vertices for each of four corners (tangent point, arc middle,
  // tangent point) makes 13. The closing corner counts as well, which moves the start away from
  // (0, 0).
  ASSERT_EQ(points.size(), 13U);
  EXPECT_EQ(CountFlag(left.get(), TRACEVTX_ARC_INTERIOR), 4);
  // It starts and ends at the end of the closing corner's arc.
  ExpectPointNear(points.front(), {1, 0, 0}, 1e-12);
  ExpectPointNear(points.back(), {1, 0, 0}, 1e-12);
  ExpectPointNear(points[points.size() - 3], {0, 1, 0}, 1e-12);

  RingPtr right(TraceFromPoints(square));
  // The third argument selects the turning side. This square runs counterclockwise and has only
  // left turns, so 0 rounds its four corners and 1 finds none and keeps the five vertices.
  ASSERT_EQ(TraceRoundFilletCorners(0.001, 1.0, 1, right.get()), 0);
  EXPECT_EQ(TracePositions(right.get()).size(), square.size());

  // The angle walk leaves the closing corner sharp.
  RingPtr walked(TraceFromPoints(square));
  // This walk treats the trace as open at its ends, so only the three inner vertices become arcs,
  // although the first and last positions coincide.
  ASSERT_EQ(TraceRoundTraceCorners(0.001, 1.0, nullptr, 0.0, std::numbers::pi, walked.get()), 0);
  EXPECT_EQ(CountFlag(walked.get(), TRACEVTX_ARC_INTERIOR), 3);
  ExpectPointNear(TracePositions(walked.get()).front(), {0, 0, 0}, 0.0);
}

TEST(TraceRoundFillet, StraightVerticesStaySharpAndTheWalkGoesOn) {
  // With the widest angle range a straight-through vertex qualifies: it
  // stays as it is and the corners after it are still rounded.
  RingPtr trace(TraceFromPoints({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {20, 10, 0}}));
  // The path turns left at (10, 0) and right at (10, 10). Two arcs show that this walk, unlike
  // TraceRoundFilletCorners, rounds turns to either side in one call.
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
  // The arc goes into the first trace: (0, 0), (9, 0), the arc middle and (10, 1). The second
  // trace only has its start moved to (10, 1), so the two still meet and no third trace is made.
  ASSERT_EQ(a.size(), 4U);
  ExpectPointNear(a[1], {9, 0, 0}, 1e-12);
  ExpectPointNear(a[3], {10, 1, 0}, 1e-12);
  EXPECT_EQ(CountFlag(first.get(), TRACEVTX_ARC_INTERIOR), 1);
  ASSERT_EQ(b.size(), 2U);
  ExpectPointNear(b[0], {10, 1, 0}, 1e-12);

  // Ends apart, or an angle outside the range: nothing changes.
  RingPtr apart(TraceFromPoints({{11, 0, 0}, {11, 10, 0}}));
  // first already carries an arc, so a fresh line is needed. It ends at x = 10 while apart starts
  // at x = 11, so there is no joint. As it stays unchanged, it serves the angle case as well.
  RingPtr again(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
  ASSERT_EQ(TraceRoundJoinCorner(1.0, 0.02, 0.0, std::numbers::pi, again.get(), apart.get()), 0);
  EXPECT_EQ(TracePositions(again.get()).size(), 2U);
  RingPtr meets(TraceFromPoints({{10, 0, 0}, {10, 10, 0}}));
  // The lower angle limit is 2.0 radians, and the right angle here is about 1.571, so the joint
  // falls outside the range although the ends meet exactly.
  ASSERT_EQ(TraceRoundJoinCorner(1.0, 0.02, 2.0, std::numbers::pi, again.get(), meets.get()), 0);
  EXPECT_EQ(TracePositions(again.get()).size(), 2U);
}

namespace {

// A region node whose pass groups hold the given traces, one group a list.
struct PassNode {
  // Owned by this struct and freed in its destructor, which is why copying is deleted: two copies
  // would free the same node.
  TRACENEST_t* node = nullptr;

  explicit PassNode(const std::vector<std::vector<std::vector<POINT3_t>>>& groups) {
    // The constructor uses EXPECT and not ASSERT because the fatal form returns from the function,
    // which GoogleTest does not allow in a constructor.
    EXPECT_EQ(TraceNestCreate(nullptr, &node), 0);
    for (const auto& passes : groups) {
      // The group must start zeroed, so that its trace list is null, that is empty, when the first
      // trace is appended.
      auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
      EXPECT_NE(group, nullptr);
      EXPECT_EQ(BsListAppend(group, &node->passGroups), 0);
      for (const auto& points : passes) EXPECT_EQ(TraceListAppendTrace(TraceFromPoints(points), &group->traces), 0);
    }
  }
  ~PassNode() { (void)TraceNestListFree(&node); }
  PassNode(const PassNode&) = delete;
  PassNode& operator=(const PassNode&) = delete;

  // The positions of every trace of group index, in list order.
  std::vector<std::vector<POINT3_t>> Traces(int32_t index) const {
    TRACEGROUP_t* group = node->passGroups;
    for (int32_t i = 0; i < index; ++i) group = BsListNext(group);
    std::vector<std::vector<POINT3_t>> traces;
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* at) {
      // A node without a trace gives an empty entry, so indexes in the result still match the
      // nodes of the list.
      traces.push_back(at->trace != nullptr ? TracePositions(at->trace) : std::vector<POINT3_t>{});
    });
    return traces;
  }
};

// Out along y = 0, up by 2 and back along y = 2, at height 1. The two right-angle joints at (10,
// 0) and (10, 2) turn these 3 traces into 5 when both get an arc.
const std::vector<std::vector<POINT3_t>> kZigzag = {
    {{0, 0, 1}, {10, 0, 1}}, {{10, 0, 1}, {10, 2, 1}}, {{10, 2, 1}, {0, 2, 1}}};

void ExpectSamePositions(const std::vector<std::vector<POINT3_t>>& actual,
                         const std::vector<std::vector<POINT3_t>>& expected) {
  // The fatal check returns before the loop, which would otherwise index past the end of the
  // shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) ExpectTracePositionsEqual(actual[i], expected[i], 0.0);
}

}  // namespace

TEST(TraceRoundJoint, PerpendicularFilletAndItsTrims) {
  RingPtr first(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
  RingPtr second(TraceFromPoints({{10, 0, 0}, {10, 10, 0}}));
  TRACE_t* arc = nullptr;
  // The fillet comes back as a separate trace owned by the test, and the two lines stay as they
  // are. The right-turn case further down relies on this, since it uses first again with its end
  // still at (10, 0).
  ASSERT_EQ(TraceRoundBuildFillet(kTol, first.get(), second.get(), 1.0, &arc), 0);
  RingPtr heldArc(arc);
  const std::vector<POINT3_t> arcPoints = TracePositions(arc);
  ASSERT_EQ(arcPoints.size(), 3U);
  ExpectPointNear(arcPoints.front(), {9, 0, 0}, 1e-9);
  ExpectPointNear(arcPoints.back(), {10, 1, 0}, 1e-9);
  // The centre is (9, 1). Distance 1 alone would also fit the far side of the circle, so the two
  // comparisons after it pin the middle vertex to the quarter nearest the corner.
  EXPECT_NEAR(std::hypot(arcPoints[1].x - 9, arcPoints[1].y - 1), 1.0, 1e-9);
  // On the quarter circle towards the corner.
  EXPECT_GT(arcPoints[1].x, 9.0);
  EXPECT_LT(arcPoints[1].y, 1.0);

  TRACE_t* piece1 = nullptr;
  TRACE_t* piece2 = nullptr;
  // Cuts the lines back to the ends of the arc and returns the remainders as new traces: the first
  // now stops at (9, 0) and the second starts at (10, 1). Both pieces belong to the caller.
  ASSERT_EQ(TraceRoundTrimToFillet(nullptr, first.get(), second.get(), arc, &piece1, &piece2), 0);
  RingPtr held1(piece1);
  RingPtr held2(piece2);
  ASSERT_NE(piece1, nullptr);
  ASSERT_NE(piece2, nullptr);
  ExpectTracePositionsEqual(TracePositions(piece1), {{0, 0, 0}, {9, 0, 0}}, 1e-9);
  ExpectTracePositionsEqual(TracePositions(piece2), {{10, 1, 0}, {10, 10, 0}}, 1e-9);
  ExpectPointNear(TracePositions(arc).front(), {9, 0, 0}, 1e-9);  // already running on from piece1

  // A right turn gets the clockwise arc about (9, -1).
  RingPtr down(TraceFromPoints({{10, 0, 0}, {10, -10, 0}}));
  TRACE_t* right = nullptr;
  ASSERT_EQ(TraceRoundBuildFillet(kTol, first.get(), down.get(), 1.0, &right), 0);
  RingPtr heldRight(right);
  const std::vector<POINT3_t> rightPoints = TracePositions(right);
  ExpectPointNear(rightPoints.front(), {9, 0, 0}, 1e-9);
  ExpectPointNear(rightPoints.back(), {10, -1, 0}, 1e-9);
}

TEST(TraceRoundJoint, JointsWithoutAFillet) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> first, second;
    int32_t status;
  };
  // The statuses differ by cause: -1 where the directions or heights allow no fillet, -2 where the
  // shape is right but sides of 0.5 cannot take radius 1.
  const std::vector<Case> cases = {
      {"collinear", {{0, 0, 0}, {5, 0, 0}}, {{5, 0, 0}, {10, 0, 0}}, -1},
      {"doubling back", {{0, 0, 0}, {5, 0, 0}}, {{5, 0, 0}, {1, 0, 0}}, -1},
      {"not planar", {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {10, 5, 3}}, {{10, 5, 3}, {10, 10, 3}}, -1},
      {"sloping line", {{0, 0, 0}, {5, 0, 1}}, {{5, 0, 1}, {5, 5, 1}}, -1},
      {"too short for the radius", {{0, 0, 0}, {0.5, 0, 0}}, {{0.5, 0, 0}, {0.5, 0.5, 0}}, -2},
  };
  for (const Case& k : cases) {
    RingPtr first(TraceFromPoints(k.first));
    RingPtr second(TraceFromPoints(k.second));
    TRACE_t* arc = nullptr;
    EXPECT_EQ(TraceRoundBuildFillet(kTol, first.get(), second.get(), 1.0, &arc), k.status) << k.name;
    EXPECT_EQ(arc, nullptr) << k.name;
    // Releases an arc that a case gave against expectation. When the check above holds, the
    // pointer is null.
    RingFree(&arc);
  }
  RingPtr line(TraceFromPoints({{0, 0, 0}, {5, 0, 0}}));
  TRACE_t* arc = nullptr;
  TRACE_t* piece = nullptr;
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceRoundBuildFillet(kTol, line.get(), nullptr, 1.0, &arc), -2);
    EXPECT_EQ(TraceRoundTrimToFillet(nullptr, line.get(), line.get(), nullptr, &piece, &piece), -2);
  }
}

TEST(TraceRoundJoint, PassGroupJointsBecomeArcs) {
  PassNode passes({kZigzag});
  // The first field switches the rounding on, the second is the radius, and the last two limit the
  // corner angle in radians, here from one degree to a straight line.
  const ROUNDCORNER_t settings{1, 0.5, 0.02, std::numbers::pi / 180, std::numbers::pi};
  ASSERT_EQ(TraceRoundPassJoints(nullptr, kTol, &settings, passes.node), 0);
  const std::vector<std::vector<POINT3_t>> traces = passes.Traces(0);
  // Arcs are inserted as list nodes of their own at indexes 1 and 3, between the passes. The
  // middle pass loses 0.5 at both ends and keeps y from 0.5 to 1.5.
  ASSERT_EQ(traces.size(), 5U);
  ExpectTracePositionsEqual(traces[0], {{0, 0, 1}, {9.5, 0, 1}}, 1e-9);
  ExpectTracePositionsEqual(traces[2], {{10, 0.5, 1}, {10, 1.5, 1}}, 1e-9);
  ExpectTracePositionsEqual(traces[4], {{9.5, 2, 1}, {0, 2, 1}}, 1e-9);
  // One path: every trace starts where the one before ends.
  for (size_t i = 1; i < traces.size(); ++i) ExpectPointNear(traces[i].front(), traces[i - 1].back(), 1e-9);
  EXPECT_EQ(traces[1].size(), 3U);
  EXPECT_EQ(traces[3].size(), 3U);

  // Disabled or absent settings change nothing.
  PassNode kept({kZigzag});
  const ROUNDCORNER_t disabled{0, 0.5, 0.02, 0.0, std::numbers::pi};
  ASSERT_EQ(TraceRoundPassJoints(nullptr, kTol, &disabled, kept.node), 0);
  ASSERT_EQ(TraceRoundPassJoints(nullptr, kTol, nullptr, kept.node), 0);
  ExpectSamePositions(kept.Traces(0), kZigzag);
}

TEST(TraceRoundJoint, JointsThatCannotBeFilletedKeepTheirPasses) {
  // Collinear passes, a pass without a trace and a joint too tight for the
  // radius: the group stays as it was.
  const std::vector<std::vector<POINT3_t>> collinear = {{{0, 0, 0}, {5, 0, 0}}, {{5, 0, 0}, {10, 0, 0}}};
  const std::vector<std::vector<POINT3_t>> tight = {{{0, 0, 0}, {0.5, 0, 0}}, {{0.5, 0, 0}, {0.5, 0.5, 0}}};
  PassNode passes({collinear, tight});
  const ROUNDCORNER_t settings{1, 1.0, 0.02, std::numbers::pi / 180, std::numbers::pi};
  // A joint that takes no fillet is not a failure of the group: the call returns 0 even though
  // TraceRoundBuildFillet reports -1 or -2 for such shapes.
  ASSERT_EQ(TraceRoundPassJoints(nullptr, kTol, &settings, passes.node), 0);
  ExpectSamePositions(passes.Traces(0), collinear);
  ExpectSamePositions(passes.Traces(1), tight);

  PassNode holed({kZigzag});
  TRACELISTNODE_t* middle = BsListNext(holed.node->passGroups->traces);
  // Freed through the field's address, so the node stays in the list with a null trace. The middle
  // pass takes part in both joints of the zigzag, so neither can be rounded.
  RingFree(&middle->trace);
  ASSERT_EQ(TraceRoundPassJoints(nullptr, kTol, &settings, holed.node), 0);
  const std::vector<std::vector<POINT3_t>> traces = holed.Traces(0);
  ASSERT_EQ(traces.size(), 3U);
  ExpectTracePositionsEqual(traces[0], kZigzag[0], 0.0);
  EXPECT_TRUE(traces[1].empty());
  ExpectTracePositionsEqual(traces[2], kZigzag[2], 0.0);
}

TEST(TraceRoundJoint, CancelAfterAGroup) {
  PassNode passes({kZigzag, kZigzag});
  FakeProgressMonitor monitor(1);
  const ROUNDCORNER_t settings{1, 0.5, 0.02, std::numbers::pi / 180, std::numbers::pi};
  {
    ScopedErrorRecorder errors;
    // Cancelling returns -20 but undoes nothing: groups finished before the stop keep their arcs,
    // and later ones keep their original passes.
    EXPECT_EQ(TraceRoundPassJoints(&monitor, kTol, &settings, passes.node), -20);
  }
  EXPECT_EQ(passes.Traces(0).size(), 5U);  // the first group is done
  ExpectSamePositions(passes.Traces(1), kZigzag);

  // The list form stops at the first node cancelled.
  PassNode a({kZigzag});
  PassNode b({kZigzag});
  TRACENEST_t* nodes = nullptr;
  // The two nodes are chained for this call only. Each PassNode still frees its own node, so b is
  // unlinked again before the destructors run; otherwise it would be reached through a as well.
  ASSERT_EQ(BsListAppend(a.node, &nodes), 0);
  ASSERT_EQ(BsListAppend(b.node, &nodes), 0);
  FakeProgressMonitor listMonitor(1);
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceRoundPassJointsList(&listMonitor, kTol, &settings, nodes), -20);
  }
  (void)BsListRemove(b.node, &nodes);
  EXPECT_EQ(a.Traces(0).size(), 5U);
  ExpectSamePositions(b.Traces(0), kZigzag);
}

TEST(TraceRoundJoint, RadiusFromTheStepAndTheLimit) {
  struct Case {
    double maxRadius;
    double step;
    double firstEndX;  // 10: no fillet
  };
  // The radius is the smaller of the limit and half the step: 0.3 against 0.5 ends the first pass
  // at 9.7, and 0.8 against 0.5 ends it at 9.5. The last two cases both come to 0.015, which is
  // too small for a fillet, so the end stays at 10.
  const std::vector<Case> cases = {{0.3, 1.0, 9.7}, {0.8, 1.0, 9.5}, {0.015, 1.0, 10.0}, {0.3, 0.03, 10.0}};
  for (const Case& k : cases) {
    PassNode passes({kZigzag});
    ASSERT_EQ(TraceRoundCorners(nullptr, 0, kTol, k.step, k.maxRadius, passes.node), 0);
    const std::vector<std::vector<POINT3_t>> traces = passes.Traces(0);
    ASSERT_FALSE(traces.empty());
    EXPECT_NEAR(traces[0].back().x, k.firstEndX, 1e-9) << k.maxRadius << " " << k.step;
    EXPECT_EQ(traces.size(), k.firstEndX < 10 ? 5U : 3U) << k.maxRadius;
  }
}

// Memory running out: the group keeps one path over every pass, each joint
// filleted or left as it was.
TEST(TraceRoundJoint, FailingAllocationsKeepThePasses) {
  AllocHookGuard guard;
  const ROUNDCORNER_t settings{1, 0.5, 0.02, std::numbers::pi / 180, std::numbers::pi};
  const int64_t joints = [&] {
    PassNode passes({kZigzag});
    AllocFailAt(0);  // count the joints' allocations only
    EXPECT_EQ(TraceRoundPassJoints(nullptr, kTol, &settings, passes.node), 0);
    return AllocCount();
  }();
  ASSERT_GT(joints, 10);
  // Tries about 40 to 80 failure positions spread over the run. Below 80 allocations each one is
  // tried. The lower bound of 1 is needed because 39 / 40 is 0 and the loop would never advance.
  for (int64_t n = 1; n <= joints; n += std::max<int64_t>(1, joints / 40)) {
    PassNode passes({kZigzag});
    int32_t status = 0;
    {
      ScopedErrorRecorder errors;
      // Armed only after the passes are built and disarmed before the checks, so that neither the
      // setup nor the reading of positions can hit the failure.
      AllocFailAt(n);
      status = TraceRoundPassJoints(nullptr, kTol, &settings, passes.node);
      AllocFailAt(0);
    }
    EXPECT_TRUE(status == 0 || status == -7) << n;
    const std::vector<std::vector<POINT3_t>> traces = passes.Traces(0);
    // Three traces mean no joint was filleted, four mean one was, five mean both. The loop below
    // proves that the path has no gap in any of these states, so a half-finished trim would show.
    ASSERT_GE(traces.size(), 3U) << n;
    ASSERT_LE(traces.size(), 5U) << n;
    ExpectPointNear(traces.front().front(), {0, 0, 1}, 0.0);
    ExpectPointNear(traces.back().back(), {0, 2, 1}, 0.0);
    for (size_t i = 1; i < traces.size(); ++i) ExpectPointNear(traces[i].front(), traces[i - 1].back(), 1e-9);
  }
}

// ---- Link rounding ---------------------------------------------------------

namespace {

// Builds a region node from a boundary loop, with islands as child nodes, and collects passes and
// links in one group. The destructor frees the node, so pointers from Nodes() are valid only while
// this object lives.
struct LinkedPasses {
  TRACENEST_t* node = nullptr;
  explicit LinkedPasses(const Polygon& boundary, const std::vector<Polygon>& islands = {}) {
    EXPECT_EQ(TraceNestCreate(ClosedTrace(boundary), &node), 0);
    for (const Polygon& island : islands) {
      TRACENEST_t* child = nullptr;
      EXPECT_EQ(TraceNestCreate(ClosedTrace(island), &child), 0);
      BsListAppend(child, &node->children);
    }
  }
  ~LinkedPasses() { (void)TraceNestListFree(&node); }
  // The code goes into the list node's tag, not into the trace. Passes and links must be added in
  // machining order, because a link's shape depends on the traces just before and after it.
  void Add(int32_t code, TRACE_t* trace) {
    TRACELISTNODE_t* listNode = nullptr;
    ASSERT_EQ(TraceListNodeCreate(trace, &listNode), 0);
    listNode->tag = code;
    ASSERT_EQ(TraceGroupListAppend(&listNode, &node->passGroups), 0);
  }
  std::vector<TRACELISTNODE_t*> Nodes() const {
    std::vector<TRACELISTNODE_t*> nodes;
    (void)TraceListForEach(node->passGroups->traces, [&](TRACELISTNODE_t* n) { nodes.push_back(n); });
    return nodes;
  }
};

constexpr int32_t kCut = 101, kLink = 102;

// The circle through three consecutive vertices from index i.
void ExpectHalfCircle(const std::vector<POINT3_t>& p, size_t i, double radius) {
  // On a half circle the end points lie opposite each other, so their midpoint is the centre and
  // the middle vertex must be one radius from it. The caller must make sure that i + 2 is a valid
  // index.
  const POINT3_t centre = MathScale(MathAdd(p[i], p[i + 2]), 0.5);
  EXPECT_NEAR(std::hypot(p[i + 1].x - centre.x, p[i + 1].y - centre.y), radius, 1e-12);
  EXPECT_NEAR(std::hypot(p[i].x - centre.x, p[i].y - centre.y), radius, 1e-12);
}

}  // namespace

TEST(TraceRoundLinks, ZigzagLinksBecomeHalfCirclesUnlessTooLongOrCrossing) {
  // Passes along x, 1 apart, alternating; the last link 1.6 long. An island
  // stands beyond the second U-turn in obstacle mode 0.
  struct Case {
    int32_t mode;
    bool island;
  };
  // The island covers x from 10.2 to 12.2 and y from 0.2 to 2.2. The first U-turn would bulge to
  // (10.5, 0.5), which lies inside it, so mode 0 keeps that link straight while mode 3 ignores the
  // island.
  const std::vector<Case> cases = {{0, false}, {3, false}, {0, true}, {3, true}};
  for (const Case& c : cases) {
    LinkedPasses passes(SquarePolygon(40, -10, -10), c.island ? std::vector<Polygon>{SquarePolygon(2, 10.2, 0.2)}
                                                              : std::vector<Polygon>{});
    passes.Add(kCut, TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
    passes.Add(kLink, TraceFromPoints({{10, 0, 0}, {10, 1, 0}}));
    passes.Add(kCut, TraceFromPoints({{10, 1, 0}, {0, 1, 0}}));
    passes.Add(kLink, TraceFromPoints({{0, 1, 0}, {0, 2, 0}}));
    passes.Add(kCut, TraceFromPoints({{0, 2, 0}, {10, 2, 0}}));
    passes.Add(kLink, TraceFromPoints({{10, 2, 0}, {10, 3.6, 0}}));
    passes.Add(kCut, TraceFromPoints({{10, 3.6, 0}, {0, 3.6, 0}}));
    // The limit of 1.0 is inclusive: the two links of length 1 are rounded, and the one of length
    // 1.6 keeps its two vertices.
    ASSERT_EQ(TraceRoundPassLinks(nullptr, c.mode, 1.0, passes.node), 0);
    const std::vector<TRACELISTNODE_t*> nodes = passes.Nodes();
    // The island stands right of x = 10.2, across the first U-turn's bulge.
    const std::vector<int32_t> counts = {RingCount(nodes[1]->trace), RingCount(nodes[3]->trace),
                                         RingCount(nodes[5]->trace)};
    const std::vector<int32_t> expected = {c.island && c.mode == 0 ? 2 : 3, 3, 2};
    EXPECT_EQ(counts, expected) << c.mode << c.island;
    const std::vector<POINT3_t> second = TracePositions(nodes[3]->trace);
    ASSERT_EQ(second.size(), 3u);
    ExpectHalfCircle(second, 0, 0.5);
    // Bulging along the arriving pass (towards -x).
    EXPECT_NEAR(second[1].x, -0.5, 1e-12);
    EXPECT_EQ(TraceVertexAtIndex(nodes[3]->trace, 1)->flags, TRACEVTX_ARC_INTERIOR);
    // For a link both sides are false. For a cut the line requires exactly two vertices, so
    // rounding a link must not reshape the passes beside it.
    for (TRACELISTNODE_t* n : nodes) EXPECT_EQ(n->tag == kCut, RingCount(n->trace) == 2 && n->tag != kLink);
  }
}

TEST(TraceRoundLinks, ShapesByHowThePassesMeet) {
  TracePtr link(TraceFromPoints({{0, 0, 0}, {0, 1, 0}}));
  // Same direction: an S of two half circles of radius 0.25 through the middle.
  TracePtr along(TraceFromPoints({{-5, 0, 0}, {0, 0, 0}}));
  TracePtr alongNext(TraceFromPoints({{0, 1, 0}, {5, 1, 0}}));
  TracePtr s;
  ASSERT_EQ(TraceRoundLinkArc(1.5, along.get(), alongNext.get(), link.get(), OwnedOut(s)), 0);
  const std::vector<POINT3_t> sp = TracePositions(s.get());
  // Two half circles of three vertices share the middle one, which makes five. The link is 1 long,
  // so each half circle spans 0.5 and has radius 0.25.
  ASSERT_EQ(sp.size(), 5u);
  ExpectHalfCircle(sp, 0, 0.25);
  ExpectHalfCircle(sp, 2, 0.25);
  ExpectPointNear(sp[2], {0, 0.5, 0}, 1e-12);
  EXPECT_GT(sp[1].x, 0);  // first bulge towards the arriving direction
  EXPECT_LT(sp[3].x, 0);
  // Perpendicular: three arcs, five new vertices, the link's ends kept.
  TracePtr up(TraceFromPoints({{0, 1, 0}, {0, 5, 0}}));
  TracePtr perpendicular;
  ASSERT_EQ(TraceRoundLinkArc(1.5, along.get(), up.get(), link.get(), OwnedOut(perpendicular)), 0);
  const std::vector<POINT3_t> pp = TracePositions(perpendicular.get());
  // Three arcs in a row share their end vertices: 3 * 2 + 1 = 7, the two old ends and five new
  // vertices between them.
  ASSERT_EQ(pp.size(), 7u);
  ExpectPointNear(pp.front(), {0, 0, 0}, 0);
  ExpectPointNear(pp.back(), {0, 1, 0}, 0);
  // Three or more vertices, null traces, too long: no rounding.
  TracePtr three(TraceFromPoints({{0, 0, 0}, {0, 0.5, 0}, {0, 1, 0}}));
  TRACE_t* none = nullptr;
  // Status 0 with a null output means that the inputs are not a case for rounding. The caller must
  // therefore test the pointer and not only the status.
  EXPECT_EQ(TraceRoundLinkArc(1.5, along.get(), alongNext.get(), three.get(), &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(TraceRoundLinkArc(1.5, nullptr, alongNext.get(), link.get(), &none), 0);
  EXPECT_EQ(none, nullptr);
  TracePtr straight;
  // A link of length 1 exceeds the limit of 0.9. Unlike the cases above, this one does return a
  // trace: the straight link with its two vertices.
  ASSERT_EQ(TraceRoundLinkArc(0.9, along.get(), alongNext.get(), link.get(), OwnedOut(straight)), 0);
  EXPECT_EQ(RingCount(straight.get()), 2);
}

TEST(TraceRoundLinks, FailedWallTestKeepsTheStraightLinkAndCancelStops) {
  // A wall with no segment of the test's end fraction cannot be tested: the
  // link stays straight.
  LinkedPasses passes(SquarePolygon(40, -10, -10));
  TRACELISTNODE_t* walls = TraceListFromTraces({TraceFromPoints({{30, 30, 0}, {30, 30 + 1e-9, 0}})});
  // From here on the list hangs in the node, and the test does not free it separately. The offsets
  // mode tests links against these traces.
  passes.node->passes = walls;
  passes.Add(kCut, TraceFromPoints({{10, 1, 0}, {0, 1, 0}}));
  passes.Add(kLink, TraceFromPoints({{0, 1, 0}, {0, 2, 0}}));
  passes.Add(kCut, TraceFromPoints({{0, 2, 0}, {10, 2, 0}}));
  ScopedErrorRecorder errors;
  ASSERT_EQ(TraceRoundPassLinks(nullptr, TRACEROUND_OBSTACLE_OFFSETS, 1.0, passes.node), 0);
  EXPECT_EQ(RingCount(passes.Nodes()[1]->trace), 2);
  // The same link is rounded once the obstacle test is off, which proves that the wall alone kept
  // it straight in the call before.
  ASSERT_EQ(TraceRoundPassLinks(nullptr, TRACEROUND_OBSTACLE_NONE, 1.0, passes.node), 0);
  EXPECT_EQ(RingCount(passes.Nodes()[1]->trace), 3);
  FakeProgressMonitor cancel(1);
  EXPECT_EQ(TraceRoundPassLinks(&cancel, TRACEROUND_OBSTACLE_NONE, 1.0, passes.node), -20);
  EXPECT_EQ(TraceRoundPassLinks(nullptr, 0, 1.0, nullptr), -9);
  TRACE_t* none = nullptr;
  TracePtr link(TraceFromPoints({{0, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(TraceRoundLinkArc(1.5, link.get(), link.get(), link.get(), nullptr), -2);
  EXPECT_EQ(none, nullptr);
}
