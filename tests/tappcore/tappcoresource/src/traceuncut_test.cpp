#include "traceuncut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "clsmotion.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "mtool_fixture.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepocketing.h"
#include "traceseg.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double AreaOf(const TRACE_t* trace) {
  double area = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return area;
}

int32_t OrientationOf(const TRACE_t* trace) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

struct RegionsCase {
  const char* what;
  Polygon pass;
  std::vector<Polygon> inner;
  double r;
  std::vector<double> areas;  // of the counter-clockwise regions, in order
};

// The rounded square of side s grown by r: s^2 + 4 s r + pi r^2.
double Grown(double side, double r) { return side * side + 4 * side * r + kPi * r * r; }

}  // namespace

TEST(TraceUncut, PassRegions) {
  const RegionsCase cases[] = {
      // The inner loop's offset lies inside the pass offset: one loop holding
      // it through a slit.
      {"hole through a slit", SquarePolygon(20), {SquarePolygon(4, 8, 8)}, 2.0, {256 - Grown(4, 2)}},
      {"no inner loops", SquarePolygon(20), {}, 2.0, {256}},
      {"narrower than 2 r", SquarePolygon(3), {SquarePolygon(1, 1, 1)}, 2.0, {}},
      // The inner offset cuts the pass offset in two.
      {"cut in two", SquarePolygon(20), {{{1, 8, 0}, {19, 8, 0}, {19, 12, 0}, {1, 12, 0}}}, 2.0, {64, 64}},
      // The pass lies inside its inner loop: the material inside that loop's
      // inward offset and outside the pass's outward offset (which reaches
      // 1 + pi / 2 beyond it), turned counter-clockwise.
      {"inside the inner loop", SquarePolygon(4, 15, 8), {SquarePolygon(20)}, 1.0, {324 - (Grown(4, 1) - 4 - kPi / 2)}},
  };
  for (const RegionsCase& c : cases) {
    TRACE_t* pass = ClosedTrace(c.pass);
    std::vector<TRACE_t*> innerTraces;
    for (const Polygon& polygon : c.inner) innerTraces.push_back(ClosedTrace(polygon));
    TraceListPtr inner(TraceListFromTraces(innerTraces));
    const double simplify = 0.0;
    TRACELISTNODE_t* regions = nullptr;
    ASSERT_EQ(TraceUncutPassRegions(c.r, &simplify, pass, inner.get(), &regions), 0) << c.what;
    TraceListPtr held(regions);
    ASSERT_EQ(TraceListCount(regions), static_cast<int32_t>(c.areas.size())) << c.what;
    std::vector<double> areas;
    (void)TraceListForEach(regions, [&](TRACELISTNODE_t* node) {
      EXPECT_EQ(OrientationOf(node->trace), 1) << c.what;
      EXPECT_EQ(TraceIsClosed(node->trace), 1) << c.what;
      areas.push_back(AreaOf(node->trace));
    });
    std::sort(areas.begin(), areas.end());
    std::vector<double> expected = c.areas;
    std::sort(expected.begin(), expected.end());
    for (size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], expected[i], 0.05) << c.what;
    // The inputs are left as they were.
    ExpectTracePositionsEqual(TracePositions(pass), [&] {
      std::vector<POINT3_t> closed = c.pass;
      closed.push_back(c.pass.front());
      return closed;
    }());
    RingFree(&pass);
  }
  TRACELISTNODE_t* none = nullptr;
  EXPECT_EQ(TraceUncutPassRegions(1, nullptr, nullptr, nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(TraceUncut, OpenPassIsItsOutline) {
  // An open pass: the material around it (its there-and-back outline) that
  // the inner loops do not reach. Without inner loops nothing is taken:
  // the side flag turns to 0.
  TRACE_t* pass = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  TraceListPtr inner;
  TRACELISTNODE_t* regions = nullptr;
  ASSERT_EQ(TraceUncutPassRegions(1.0, nullptr, pass, inner.get(), &regions), 0);
  EXPECT_EQ(regions, nullptr);
  RingFree(&pass);
}

TEST(TraceUncut, ClassifyAgainstList) {
  TraceListPtr list(TraceListFromTraces({ClosedTrace(SquarePolygon(10)), ClosedTrace(SquarePolygon(2, 20, 20))}));
  struct Case {
    Polygon trace;
    int32_t expected;
  };
  for (const Case& c : {Case{SquarePolygon(2, 4, 4), 0}, Case{SquarePolygon(6, 18, 18), 1},
                        Case{SquarePolygon(2, 40, 40), 2}, Case{SquarePolygon(10), 0}}) {
    TRACE_t* trace = ClosedTrace(c.trace);
    int32_t kind = -1;
    ASSERT_EQ(TraceUncutClassifyAgainstList(trace, list.get(), &kind), 0);
    EXPECT_EQ(kind, c.expected);
    RingFree(&trace);
  }
  ScopedErrorRecorder errors;
  int32_t kind = 0;
  EXPECT_EQ(TraceUncutClassifyAgainstList(nullptr, list.get(), &kind), -2);
  TRACELISTNODE_t* out = nullptr;
  EXPECT_EQ(TraceUncutLoopRegions(1, nullptr, nullptr, nullptr, &out), -9);
  EXPECT_EQ(TraceUncutPiecesToRegions(1, 1, nullptr, nullptr, &out), -9);
}

TEST(TraceUncut, SpliceIntoLines) {
  struct Case {
    const char* what;
    double t;
    std::vector<POINT3_t> expected;  // the pass after the splice
  };
  // Pass (0,0) -> (10,0); loop the square (4,2)-(6,4) joined at (5,2), its
  // position 0.5 on the first segment.
  // The loop restarted at (5, 2) keeps its old closing point twice.
  const std::vector<POINT3_t> loopFromJoint = {{5, 2, 0}, {6, 2, 0}, {6, 4, 0}, {4, 4, 0}, {4, 2, 0}, {4, 2, 0}, {5, 2, 0}};
  const auto spliced = [&](std::vector<POINT3_t> before, std::vector<POINT3_t> after) {
    before.push_back({5, 2, 0});
    before.insert(before.end(), loopFromJoint.begin(), loopFromJoint.end());
    before.push_back({5, 2, 0});
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const Case cases[] = {
      {"middle", 0.5, spliced({{0, 0, 0}, {5, 0, 0}}, {{5, 0, 0}, {10, 0, 0}})},
      {"at the start", 1e-15, spliced({{0, 0, 0}}, {{0, 0, 0}, {10, 0, 0}})},
      {"at the end", 0.999999999999999, spliced({{0, 0, 0}, {10, 0, 0}}, {{10, 0, 0}})},
  };
  for (const Case& c : cases) {
    ScopedTraces traces;
    TRACE_t* pass = traces.Make({{0, 0, 0}, {10, 0, 0}});
    TRACE_t* loop = traces.Add(ClosedTrace(SquarePolygon(2, 4, 2)));
    RINGNODE_t* passNode = pass->first;
    RINGNODE_t* loopNode = loop->first;
    const POINT3_t at{5, 2, 0};
    ASSERT_EQ(TraceUncutSpliceLoop(c.t, 0.5, &at, &passNode, &loopNode, loop, pass), 0) << c.what;
    ExpectTracePositionsEqual(TracePositions(pass), c.expected, 1e-12);
  }
  // A line of no length takes nothing.
  ScopedTraces traces;
  TRACE_t* pass = traces.Make({{0, 0, 0}, {1e-7, 0, 0}});
  TRACE_t* loop = traces.Add(ClosedTrace(SquarePolygon(2, 4, 2)));
  RINGNODE_t* passNode = pass->first;
  RINGNODE_t* loopNode = loop->first;
  const POINT3_t at{4, 2, 0};
  ASSERT_EQ(TraceUncutSpliceLoop(0.5, 0, &at, &passNode, &loopNode, loop, pass), 0);
  EXPECT_EQ(RingCount(pass), 2);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceUncutSpliceLoop(0.5, 0, &at, &passNode, &loopNode, loop, nullptr), -9);
  EXPECT_EQ(TraceUncutSpliceLoopAtNode(pass->first, 0, &at, &loopNode, loop, nullptr), -9);
}

TEST(TraceUncut, SpliceIntoArcKeepsTwoArcs) {
  ScopedTraces traces;
  // The upper half circle of radius 10 from (10,0) through (0,10) to (-10,0).
  TRACE_t* pass = traces.Make({{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}}, {0, TRACEVTX_ARC_INTERIOR, 0});
  TRACE_t* loop = traces.Add(ClosedTrace(SquarePolygon(1, -0.5, 4)));
  RINGNODE_t* passNode = pass->first;
  RINGNODE_t* loopNode = loop->first;
  const POINT3_t at{-0.5, 4, 0};
  ASSERT_EQ(TraceUncutSpliceLoop(0.5, 0, &at, &passNode, &loopNode, loop, pass), 0);
  const std::vector<POINT3_t> positions = TracePositions(pass);
  // Start, middle of the first half, cut, joint, the loop (5), joint, cut,
  // middle of the second half, end.
  ASSERT_EQ(positions.size(), 13u);
  const double h = std::sqrt(0.5) * 10;
  ExpectPointNear(positions[1], {h, h, 0}, 1e-9, "first half's middle");
  ExpectPointNear(positions[2], {0, 10, 0}, 1e-9, "cut");
  ExpectPointNear(positions[3], at, 0, "joint");
  ExpectPointNear(positions[10], {0, 10, 0}, 1e-9, "cut again");
  ExpectPointNear(positions[11], {-h, h, 0}, 1e-9, "second half's middle");
  EXPECT_EQ(TraceArcSegmentCount(pass), 2);
  EXPECT_EQ(TraceNodeVertex(BsListNext(pass->first))->flags & TRACEVTX_ARC_INTERIOR, TRACEVTX_ARC_INTERIOR);
}

TEST(TraceUncut, BoundingCircle) {
  struct Case {
    Polygon polygon;
    double radius;
    POINT3_t centre;
  };
  for (const Case& c : {Case{SquarePolygon(1), std::sqrt(0.5), {0.5, 0.5, 0}},
                        Case{{{0, -1, 3}, {1, 0, 3}, {0, 1, 3}, {-1, 0, 3}}, 1.0, {0, 0, 0}},
                        Case{{{0, 0, 0}, {10, 0, 0}, {10, 0.5, 0}, {0, 0.5, 0}}, std::hypot(5, 0.25), {5, 0.25, 0}}}) {
    TRACE_t* trace = ClosedTrace(c.polygon);
    double radius = -1;
    POINT3_t centre{};
    ASSERT_EQ(TraceUncutBoundingCircle(trace, &radius, &centre), 0);
    EXPECT_NEAR(radius, c.radius, 1e-12);
    ExpectPointNear(centre, c.centre, 1e-12);
    for (const POINT3_t& point : c.polygon) EXPECT_LE(std::hypot(point.x - centre.x, point.y - centre.y), radius + 1e-12);
    RingFree(&trace);
  }
  ScopedErrorRecorder errors;
  double radius = 7;
  POINT3_t centre{1, 2, 3};
  TRACE_t* two = TraceFromPoints({{0, 0, 0}, {1, 1, 0}});
  EXPECT_EQ(TraceUncutBoundingCircle(two, &radius, &centre), 0);
  EXPECT_EQ(radius, 7);
  RingFree(&two);
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
  EXPECT_EQ(TraceUncutBoundingCircle(open, &radius, &centre), -26);
  EXPECT_EQ(TraceUncutBoundingCircle(nullptr, &radius, &centre), -9);
  RingFree(&open);
}

TEST(TraceUncut, Markers) {
  struct Case {
    const char* what;
    Polygon region;
    double r;
    int32_t toChild;
    bool point;
    int32_t target;  // 0 the node, 1 its first child, 2 its second
  };
  const Case cases[] = {
      {"one tool footprint", SquarePolygon(1, 4.5, 4.5), 1.0, 0, true, 0},
      {"long and thin", {{0, 0, 0}, {10, 0, 0}, {10, 0.5, 0}, {0, 0.5, 0}}, 1.0, 0, false, 0},
      // The tool at the centre covers a circle of its own radius.
      {"radius equal to the tool's", {{5, 4, 0}, {6, 5, 0}, {5, 6, 0}, {4, 5, 0}}, 1.0, 0, true, 0},
      {"to the nearer child", SquarePolygon(1, 15, 4.5), 1.0, 1, true, 2},
      {"equally near children: the first", SquarePolygon(1, 9, 4.5), 1.0, 1, true, 1},
      {"outline to the nearer child", {{14, 0, 0}, {24, 0, 0}, {24, 0.5, 0}, {14, 0.5, 0}}, 1.0, 1, false, 2},
  };
  for (const Case& c : cases) {
    TRACENEST_t* node = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(30, -5, -5)), &node), 0);
    for (double x : {0.0, 17.0}) {
      TRACENEST_t* child = nullptr;
      ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(2, x, 4)), &child), 0);
      BsListAppend(child, &node->children);
    }
    TRACE_t* region = ClosedTrace(c.region);
    TRACE_t* const given = region;
    ASSERT_EQ(TraceUncutAddMarker(c.toChild, c.r, &region, node), 0) << c.what;
    EXPECT_EQ(region, nullptr);
    TRACENEST_t* targets[3] = {node, node->children, BsListNext(node->children)};
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(TraceListCount(targets[i]->cleanupPasses), i == c.target ? 1 : 0) << c.what << " " << i;
    }
    const TRACELISTNODE_t* marker = targets[c.target]->cleanupPasses;
    if (marker != nullptr) {
      EXPECT_EQ(marker->tag, CLS_MOTION_ZLEVEL);
      EXPECT_EQ(marker->id, 0);
      EXPECT_EQ(marker->compensation, 0);
      if (c.point) {
        ASSERT_EQ(RingCount(marker->trace), 1) << c.what;
        double radius = 0;
        POINT3_t centre{};
        TRACE_t* copy = ClosedTrace(c.region);
        ASSERT_EQ(TraceUncutBoundingCircle(copy, &radius, &centre), 0);
        RingFree(&copy);
        ExpectPointNear(TracePositions(marker->trace)[0], centre, 1e-12, c.what);
      } else {
        EXPECT_EQ(marker->trace, given) << c.what;
      }
    }
    (void)TraceNestListFree(&node);
  }
  ScopedErrorRecorder errors;
  TRACE_t* region = ClosedTrace(SquarePolygon(1));
  EXPECT_EQ(TraceUncutAddMarker(0, 1, &region, nullptr), -9);
  TRACENEST_t* node = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(10)), &node), 0);
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
  EXPECT_EQ(TraceUncutAddMarker(0, 1, &open, node), -26);
  EXPECT_NE(open, nullptr);
  EXPECT_EQ(node->cleanupPasses, nullptr);
  RingFree(&open);
  RingFree(&region);
  (void)TraceNestListFree(&node);
}

TEST(TraceUncut, MarkTreeMarksLoopsWithChildren) {
  // A 20 x 20 loop with a 4 x 4 loop inside, tool radius 2: the material
  // between them is one region, too wide for a point.
  TRACENEST_t* forest = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(20)), &forest), 0);
  TRACENEST_t* child = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(4, 8, 8)), &child), 0);
  BsListAppend(child, &forest->children);
  // A lone loop is never examined.
  TRACENEST_t* lone = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(20, 50, 0)), &lone), 0);
  BsListAppend(lone, &forest);
  ASSERT_EQ(TraceUncutMarkTree(0, 2.0, nullptr, forest), 0);
  ASSERT_EQ(TraceListCount(forest->cleanupPasses), 1);
  EXPECT_EQ(forest->cleanupPasses->tag, CLS_MOTION_ZLEVEL);
  EXPECT_NEAR(AreaOf(forest->cleanupPasses->trace), 256 - Grown(4, 2), 0.05);
  EXPECT_EQ(child->cleanupPasses, nullptr);
  EXPECT_EQ(lone->cleanupPasses, nullptr);
  (void)TraceNestListFree(&forest);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceUncutMarkTree(0, 2.0, nullptr, nullptr), -9);
}

// Memory running out: no region list is stored and the inputs stay whole.
TEST(TraceUncut, FailingAllocationsStoreNothing) {
  AllocHookGuard guard;
  TRACE_t* pass = ClosedTrace(SquarePolygon(20));
  TraceListPtr inner(TraceListFromTraces({ClosedTrace(SquarePolygon(4, 8, 8)), ClosedTrace(SquarePolygon(3, 2, 14))}));
  const auto call = [&] {
    TRACELISTNODE_t* regions = nullptr;
    const int32_t status = TraceUncutPassRegions(2.0, nullptr, pass, inner.get(), &regions);
    if (status < 0) {
      EXPECT_EQ(regions, nullptr);
    }
    (void)TraceListFree(&regions);
    return status;
  };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(call(), 0); });
  ASSERT_GT(count, 10);
  WithSampledAllocationsFailing(count, 40, call, [&](int32_t status, int64_t n) {
    EXPECT_LE(status, 0) << n;
    EXPECT_NEAR(AreaOf(pass), 400, 0);
    EXPECT_EQ(OrientationOf(pass), 1);
    EXPECT_EQ(TraceListCount(inner.get()), 2);
  });
  RingFree(&pass);
}

// ---- Boundary passes, entry start and corner spikes --------------------------

namespace {

std::vector<TRACELISTNODE_t*> GroupNodes(TRACEGROUP_t* group) {
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  return nodes;
}

}  // namespace

TEST(TraceUncutBoundary, PassesBySideFlagsStartAndReverse) {
  // A boundary whose vertices carry both side flags: one pass per side-1 run.
  const Polygon square = SquarePolygon(10);
  TRACENEST_t* region = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(square, {TRACEVTX_SIDE1, TRACEVTX_SIDE1, TRACEVTX_SIDE2, TRACEVTX_SIDE2}),
                            &region),
            0);
  region->trace->attribute = 7;
  TRACENEST_t* island = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(2, 4, 4)), &island), 0);
  TRACEGROUP_t* groups = nullptr;
  ASSERT_EQ(TraceUncutAddBoundaryPasses(0, nullptr, region, island, &groups), 0);
  ASSERT_EQ(BsListCount(groups), 2);
  const std::vector<TRACELISTNODE_t*> boundary = GroupNodes(groups);
  ASSERT_EQ(boundary.size(), 1u);
  EXPECT_EQ(boundary[0]->trace->attribute, 7);
  const std::vector<TRACELISTNODE_t*> islandPasses = GroupNodes(BsListNext(groups));
  ASSERT_EQ(islandPasses.size(), 1u);
  EXPECT_EQ(islandPasses[0]->tag, 101);
  double length = 0;
  ASSERT_EQ(TraceLength(islandPasses[0]->trace, &length), 0);
  EXPECT_NEAR(length, 8, 1e-12);
  (void)TraceGroupListFree(&groups);

  // A plain boundary with a start point: one pass continuing the last group,
  // started nearest the point, reversed; the point moves to its end.
  TRACENEST_t* plain = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(square), &plain), 0);
  POINT3_t start{10, 5, 0};
  TRACE_t* before = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  ASSERT_EQ(TracePocketingAddPass(1, 101, before, &start, &groups), 0);
  start = {10, 5, 0};
  ASSERT_EQ(TraceUncutAddBoundaryPasses(1, &start, plain, nullptr, &groups), 0);
  ASSERT_EQ(BsListCount(groups), 1);
  const std::vector<TRACELISTNODE_t*> nodes = GroupNodes(groups);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1]->tag, 101);
  const std::vector<POINT3_t> points = TracePositions(nodes[1]->trace);
  ExpectPointNear(points.front(), {10, 5, 0}, 1e-12);
  ExpectPointNear(start, {10, 5, 0}, 1e-12);
  // Reversed: clockwise from (10, 5) down to (10, 0).
  EXPECT_NEAR(points[1].y, 0, 1e-12);
  (void)TraceGroupListFree(&groups);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceUncutAddBoundaryPasses(0, nullptr, nullptr, nullptr, &groups), -2);
  EXPECT_EQ(TraceUncutAddBoundaryPasses(0, nullptr, plain, nullptr, nullptr), -2);
  (void)TraceNestListFree(&plain);
  (void)TraceNestListFree(&region);
  (void)TraceNestListFree(&island);
}

TEST(TraceUncutBoundary, OffsetStartNearPicksTheNearerLoop) {
  // A dumbbell whose inward offset falls into two loops.
  TracePtr dumbbell(ClosedTrace(DumbbellPolygon(10, 2, 6)));
  TracePtr held(TraceFromPoints({{0, 0, 0}}));
  TRACE_t* result = held.get();
  double minX = 1e300, maxX = -1e300;
  for (const POINT3_t& p : TracePositions(dumbbell.get())) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
  const POINT3_t nearRight{maxX - 2, 5, 0};
  ASSERT_EQ(TraceUncutOffsetStartNear(1.5, &nearRight, dumbbell.get(), &result), 0);
  ASSERT_NE(result, held.get());
  TracePtr loop(result);
  const std::vector<POINT3_t> points = TracePositions(loop.get());
  for (const POINT3_t& p : points) EXPECT_GT(p.x, (minX + maxX) / 2);
  EXPECT_EQ(TraceIsClosed(loop.get()), 1);
  ScopedErrorRecorder errors;
  TRACE_t* none = nullptr;
  EXPECT_EQ(TraceUncutOffsetStartNear(1.5, &nearRight, dumbbell.get(), &none), -9);
  EXPECT_EQ(TraceUncutOffsetStartNear(1.5, &nearRight, dumbbell.get(), nullptr), -9);
  TRACE_t* kept = held.get();
  EXPECT_EQ(TraceUncutOffsetStartNear(50, &nearRight, dumbbell.get(), &kept), -2);
  EXPECT_EQ(kept, held.get());
}

TEST(TraceUncutBoundary, CornerSpikesAtLeftTurns) {
  struct Case {
    bool counterClockwise;
    double minAngle, maxAngle;
    int32_t spikes;
  };
  const double half = std::numbers::pi / 2;
  for (const Case& c : {Case{true, 0, half, 4}, Case{false, 0, half, 0}, Case{false, half, 3 * half, 4}}) {
    TracePtr square(ClosedTrace(c.counterClockwise ? SquarePolygon(10) : Reversed(SquarePolygon(10))));
    ASSERT_EQ(TraceUncutCornerSpikes(-1, 2, c.minAngle, c.maxAngle, square.get()), 0);
    EXPECT_EQ(RingCount(square.get()), 5 + 2 * c.spikes) << c.counterClockwise << c.minAngle;
    int32_t low = 0;
    for (const POINT3_t& p : TracePositions(square.get())) low += p.z == -1 ? 1 : 0;
    EXPECT_EQ(low, c.spikes);
  }
  // The spike at (10, 0) of the counter-clockwise square runs on along the
  // incoming edge, length times the half diagonal of u and n.
  TracePtr square(ClosedTrace(SquarePolygon(10)));
  ASSERT_EQ(TraceUncutCornerSpikes(-1, 2, 0, half, square.get()), 0);
  const std::vector<POINT3_t> points = TracePositions(square.get());
  ExpectPointNear(points[1], {10, 0, 0}, 0);
  ExpectPointNear(points[2], {12, 0, -1}, 1e-12);
  ExpectPointNear(points[3], {10, 0, 0}, 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceUncutCornerSpikes(0, 1, 0, 1, nullptr), -9);
  EXPECT_EQ(TraceUncutTreeCornerSpikes(nullptr, 0, 0, 1, nullptr), -9);
}

namespace {

Polygon RectanglePolygon(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

double LengthOfTrace(const TRACE_t* trace) {
  double length = 0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

}  // namespace

// A point marker becomes a spike out to the point and back at the pass's
// foot point, inside a line or at a vertex alike; one beyond the reach
// leaves the pass as it was.
TEST(TraceUncutVisit, PointMarkers) {
  struct Case {
    const char* what;
    std::vector<POINT3_t> pass;
    POINT3_t marker;
    double step;
    int32_t status;
    std::vector<POINT3_t> expected;
  };
  const std::vector<POINT3_t> spike = {{0, 0, 0}, {4, 0, 0}, {4, 0.5, 0}, {4, 0, 0}, {10, 0, 0}};
  const std::vector<Case> cases = {
      {"beside a line", {{0, 0, 0}, {10, 0, 0}}, {4, 0.5, 0}, 0.5, 0, spike},
      {"beside a vertex", {{0, 0, 0}, {4, 0, 0}, {10, 0, 0}}, {4, 0.5, 0}, 0.5, 0, spike},
      {"beyond the tool radius", {{0, 0, 0}, {10, 0, 0}}, {4, 1.5, 0}, 0.5, -1, {{0, 0, 0}, {10, 0, 0}}},
      {"within the step", {{0, 0, 0}, {10, 0, 0}}, {4, 1.5, 0}, 2.0, 0,
       {{0, 0, 0}, {4, 0, 0}, {4, 1.5, 0}, {4, 0, 0}, {10, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTraces traces;
    TRACE_t* pass = traces.Make(c.pass);
    TRACE_t* marker = traces.Make({c.marker});
    EXPECT_EQ(TraceUncutVisitRegion(1.0, c.step, marker, pass), c.status);
    ExpectTracePositionsEqual(TracePositions(pass), c.expected, 1e-12);
  }
}

// An outline the tool covers in one loop is spliced in at the nearest
// points; a wider one is shrunk by the tool radius and its inner loop is
// visited instead, or it is out of reach (-1, the pass unchanged).
TEST(TraceUncutVisit, OutlineMarkers) {
  struct Case {
    const char* what;
    Polygon marker;
    double step;
    int32_t status;
    double length;  // of the pass afterwards
  };
  const std::vector<Case> cases = {
      {"6 x 1 outline", RectanglePolygon(2, 0.5, 8, 1.5), 0.5, 0, 10 + 2 * 0.5 + 14},
      {"6 x 3 outline, inner loop out of reach", RectanglePolygon(2, 0.5, 8, 3.5), 0.5, -1, 10},
      {"6 x 3 outline, inner loop reached", RectanglePolygon(2, 0.5, 8, 3.5), 2.0, 0, 10 + 2 * 1.5 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTraces traces;
    TRACE_t* pass = traces.Make({{0, 0, 0}, {10, 0, 0}});
    TRACE_t* marker = traces.Add(ClosedTrace(c.marker));
    EXPECT_EQ(TraceUncutVisitRegion(1.0, c.step, marker, pass), c.status);
    EXPECT_NEAR(LengthOfTrace(pass), c.length, 1e-6);
  }
}

// Whatever the order of the markers, the one in reach is visited, the other
// is counted and keeps its code; a failure other than out of reach stops
// the walk.
TEST(TraceUncutVisit, WalksCountMarkersOutOfReach) {
  const POINT3_t near{4, 0.5, 0};
  const POINT3_t far{6, 5, 0};
  for (bool nearFirst : {true, false}) {
    SCOPED_TRACE(nearFirst);
    // Facing passes: markers attached to a cut pass.
    TRACEGROUP_t* groups = nullptr;
    TRACELISTNODE_t* item = nullptr;
    ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), &item), 0);
    item->tag = CLS_MOTION_CUT;
    TRACE_t* pass = item->trace;
    ASSERT_EQ(TraceGroupListAppend(&item, &groups), 0);
    TRACELISTNODE_t* markers = TraceListFromTraces({TraceFromPoints({nearFirst ? near : far}),
                                                    TraceFromPoints({nearFirst ? far : near})});
    TraceListForEach(markers, [](TRACELISTNODE_t* marker) { marker->tag = CLS_MOTION_ZLEVEL; });
    ASSERT_EQ(TraceAttach(pass, TRACEATTACH_TRACELIST, markers), 0);
    EXPECT_EQ(TraceUncutVisitFacingPasses(1.0, 0.5, groups), 1);
    EXPECT_EQ(RingCount(pass), 5);
    const TRACELISTNODE_t* nearNode = nearFirst ? markers : BsListNext(markers);
    EXPECT_EQ(nearNode->tag, 0);
    EXPECT_EQ(BsListNext(nearNode)->tag, CLS_MOTION_ZLEVEL);
    TraceGroupListFree(&groups);

    // Pass sets: markers in a node's cleanupPasses, in a region tree.
    TRACENEST_t* region = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(20, -5, -5)), &region), 0);
    TRACENEST_t* passSet = nullptr;
    ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), &passSet), 0);
    passSet->cleanupPasses = TraceListFromTraces({TraceFromPoints({nearFirst ? near : far}),
                                                  TraceFromPoints({nearFirst ? far : near})});
    region->subTree = passSet;
    EXPECT_EQ(TraceUncutVisitTree(1.0, 0.5, region), 1);
    EXPECT_EQ(RingCount(passSet->trace), 5);
    EXPECT_EQ(TraceUncutVisitPassSets(1.0, 0.5, passSet), 1);
    // A marker without a trace is an error, not a marker out of reach.
    TRACELISTNODE_t* empty = nullptr;
    ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({near}), &empty), 0);
    RingFree(&empty->trace);
    BsListPrepend(empty, &passSet->cleanupPasses);
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceUncutVisitPassSets(1.0, 0.5, passSet), -9);
    TraceNestListFree(&region);
  }
}

TEST(TraceUncutVisit, NullRegionOrPass) {
  ScopedErrorRecorder errors;
  ScopedTraces traces;
  TRACE_t* pass = traces.Make({{0, 0, 0}, {10, 0, 0}});
  TRACE_t* marker = traces.Make({{4, 0.5, 0}});
  EXPECT_EQ(TraceUncutVisitRegion(1.0, 0.5, nullptr, pass), -9);
  EXPECT_EQ(TraceUncutVisitRegion(1.0, 0.5, marker, nullptr), -9);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-9, -9}));
  EXPECT_EQ(TraceUncutVisitTree(1.0, 0.5, nullptr), 0);
  EXPECT_EQ(TraceUncutVisitFacingPasses(1.0, 0.5, nullptr), 0);
}
// The spikes of a region's top pass-set loops reach farther by what the
// tool is wider at the limit than at the spike's height above the region:
// a ball of radius 3 is 3 wide from 3 above its tip, sqrt(8) wide 2 above
// it and sqrt(5) wide 1 above it; a flat tool is as wide at all. Regions starting below the
// limit, and loops below the top pass sets, get none.
TEST(TraceUncutBoundary, TreeCornerSpikesLengthenByTheToolsWidening) {
  struct Case {
    const char* name;
    int32_t type;
    double regionZ;
    double reach;  // from the corner to the spike; 0 for none
  };
  const double length = 2, zSpike = 9, zLimit = 8;
  const Case cases[] = {
      {"ball", MILL_BALL, 10, length + std::sqrt(8.0) - std::sqrt(5.0)},
      {"flat", MILL_FLAT, 10, length},
      {"ball 3 above the limit", MILL_BALL, 11, length + 3 - std::sqrt(8.0)},
      {"below the limit", MILL_BALL, zLimit - 0.01, 0},
  };
  for (const Case& c : cases) {
    MillHolder tool(MillSpec{c.type, 6, c.type == MILL_BALL ? 3.0 : 0.0, 20, 60, 0, 20});
    std::vector<POINT3_t> outline = SquarePolygon(20, -5, -5);
    for (POINT3_t& p : outline) p.z = c.regionZ;
    TRACENEST_t* forest = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(outline), &forest), 0);
    TRACENEST_t* passSet = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(10)), &passSet), 0);
    TRACENEST_t* inner = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(4, 3, 3)), &inner), 0);
    BsListAppend(inner, &passSet->children);
    BsListAppend(passSet, &forest->subTree);
    ASSERT_EQ(TraceUncutTreeCornerSpikes(tool.get(), zSpike, zLimit, length, forest), 0) << c.name;
    EXPECT_EQ(RingCount(inner->trace), 5) << c.name;
    const std::vector<POINT3_t> points = TracePositions(passSet->trace);
    if (c.reach == 0) {
      EXPECT_EQ(points.size(), 5u) << c.name;
    } else {
      ASSERT_EQ(points.size(), 13u) << c.name;
      // The spike at (10, 0) runs on along the incoming edge.
      ExpectPointNear(points[2], {10 + c.reach, 0, zSpike}, 1e-9, c.name);
    }
    (void)TraceNestListFree(&forest);
  }
}
