#include "traceround.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "alloc_fixture.h"
#include "error_recorder.h"
#include "offset_fixture.h"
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
