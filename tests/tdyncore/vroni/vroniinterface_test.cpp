/*
 * Exercises the way from traces to offset curves: loading sites, computing the diagram, reading
 * offset pieces, joining them and keeping those on one side, then the calls that do all this for a
 * closed trace, an open one, or whole regions at a carving depth. Expected results are mostly
 * plain geometry, such as areas and distances to the source, or the same offset obtained by
 * another route. Contexts carry the diagram from one call to the next, so a site must be loaded
 * before a diagram exists, and a diagram before offsets can be read. Bad input, failing callbacks
 * and failing allocations must leave the result lists empty.
 */
#include "vroniinterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "tracecross.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceoffsetvoronoi.h"
#include "vec3.h"
#include "vroni_fixture.h"
#include "vroniexport.h"

namespace {

using vronifixture::ArcCount;
using vronifixture::Closed;
using vronifixture::Context;
using vronifixture::List;
using vronifixture::PolylineDistance;
using vronifixture::Rectangle;

constexpr int32_t kInterior = TRACEVTX_ARC_INTERIOR;

// An arc of radius 1 about the origin from angle 0 to sweep (counter-clockwise).
std::vector<POINT3_t> ArcPoints(double sweep) {
  // Start, halfway point and end; callers flag the middle one as arc interior, which makes the
  // three one arc. For a sweep of pi they are (1, 0), (0, 1) and (-1, 0).
  return {{1, 0, 0}, {std::cos(sweep / 2), std::sin(sweep / 2), 0}, {std::cos(sweep), std::sin(sweep), 0}};
}

TEST(VroniRegisterOffsets, AProgramThatLinksTheInterfaceOffersItsOffsetsToTheKernel) {
  // Setting a new table returns the one in force, so passing null reads it but also removes it.
  // The next line has to put it back before anything else offsets through the kernel.
  const TRACEOFFSETVORONOI_t registered = TraceOffsetSetVoronoi(nullptr);
  (void)TraceOffsetSetVoronoi(&registered);  // as found: other tests offset through them
  // Nothing in this test registers the two functions; that they are found here shows that linking
  // the interface is enough.
  EXPECT_EQ(registered.closed, VroniOffsetClosedTrace);
  EXPECT_EQ(registered.open, VroniOffsetOpenTrace);
}

TEST(VroniAddTrace, ArcsBecomeSitesOfAtMostAQuarterTurn) {
  ScopedTraces traces;
  struct Case {
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    int32_t arcs;
  };
  const double c120 = std::cos(2 * M_PI / 3), s120 = std::sin(2 * M_PI / 3);
  // The limits of the split: exactly 90 degrees stays whole, and so does 90 degrees plus a
  // rounding error of 1e-15, while 91 degrees becomes two sites. The last case is a full circle
  // given as two arcs' interior points, which makes four quarter turns.
  const Case cases[] = {
      {ArcPoints(M_PI / 2), {0, kInterior, 0}, 1},
      {ArcPoints(M_PI / 2 + 1e-15), {0, kInterior, 0}, 1},
      {ArcPoints(91.0 * M_PI / 180.0), {0, kInterior, 0}, 2},
      {ArcPoints(M_PI), {0, kInterior, 0}, 2},
      {{{1, 0, 0}, {c120, s120, 0}, {c120, -s120, 0}, {1, 0, 0}}, {0, kInterior, kInterior, 0}, 4},
  };
  for (const Case& c : cases) {
    Context context;
    ASSERT_EQ(VroniAddTrace(traces.Make(c.points, c.flags), context.get()), 0);
    // The arc sites are counted once the diagram has been computed from the loaded trace.
    ASSERT_EQ(VroniComputeDiagram(context.get(), 0.001), 0);
    EXPECT_EQ(VroniKitArcCount(context.get()), c.arcs) << c.points.size();
  }
}

TEST(VroniAddTrace, ShortSegmentsAndSingleVerticesAddNothing) {
  ScopedTraces traces;
  Context context;
  // Loading succeeds although a segment of 9e-7 is too short to become a site; the single vertex
  // below is passed over in the same way. Only computing a diagram from nothing fails.
  ASSERT_EQ(VroniAddTrace(traces.Make({{0, 0, 0}, {9e-7, 0, 0}}), context.get()), 0);
  ASSERT_EQ(VroniAddTrace(traces.Make({{5, 5, 0}}), context.get()), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(VroniComputeDiagram(context.get(), 0.001), ERR_FAILED);
  EXPECT_EQ(VroniAddTrace(nullptr, context.get()), ERR_NULL_OBJECT);
}

TEST(VroniAddTraceList, AFullCircleIsLoadedAsItsPolyline) {
  ScopedTraces traces;
  const double c120 = std::cos(2 * M_PI / 3), s120 = std::sin(2 * M_PI / 3);
  TRACELISTNODE_t* list = TraceListFromTraces(
      {TraceFromPoints({{1, 0, 0}, {c120, s120, 0}, {c120, -s120, 0}, {1, 0, 0}}, {0, kInterior, kInterior, 0})});
  Context context;
  // The same circle passed to VroniAddTrace gives four arc sites; loaded through the list call
  // with a tolerance it must arrive as segments alone.
  ASSERT_EQ(VroniAddTraceList(context.get(), 0.001, list), 0);
  ASSERT_EQ(VroniComputeDiagram(context.get(), 0.001), 0);
  EXPECT_EQ(VroniKitArcCount(context.get()), 0);
  // A loose lower bound: chords that sag by 0.001 on radius 1 number about 70.
  EXPECT_GT(VroniKitSegmentCount(context.get()), 20);
  TraceListFree(&list);
  EXPECT_EQ(VroniAddTraceList(context.get(), 0.001, nullptr), 0);
  EXPECT_TRUE(VroniKitDiagramComputed(context.get()));  // a null list leaves the context alone
}

TEST(VroniOffsetClosedTrace, SquareInsideAndOutside) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Rectangle(0, 0, 10, 10));
  List inside;
  // The square runs counter-clockwise, so its left is the inside: a side of 10 - 2 * 1 = 8 and an
  // area of 64.
  ASSERT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, 1.0, 0.001, 0.001, square, inside.address()), 0);
  ASSERT_EQ(inside.count(), 1);
  TRACE_t* loop = inside.traces()[0];
  double area = 0.0;
  int32_t orientation = 0;
  ASSERT_EQ(TraceArea(loop, &area), 0);
  ASSERT_EQ(TraceGetOrientation(loop, &orientation), 0);
  EXPECT_NEAR(area, 64.0, 1e-6);
  EXPECT_EQ(orientation, 1);
  EXPECT_TRUE(TraceIsClosedXY(loop));

  List outside;
  ASSERT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_RIGHT, 1.0, 0.001, 0.001, square, outside.address()), 0);
  ASSERT_EQ(outside.count(), 1);
  loop = outside.traces()[0];
  ASSERT_EQ(TraceArea(loop, &area), 0);
  // The square's 100, four strips of 10 x 1 and four quarter circles of radius 1, which together
  // make one full circle.
  EXPECT_NEAR(area, 140.0 + M_PI, 1e-3);  // arcs measured through their tessellation
  // One arc for each corner.
  EXPECT_EQ(ArcCount(loop), 4);
  const std::vector<POINT3_t> source = TracePositions(square);
  // The interior vertices of the arcs are visited as well, so a bulge of the wrong radius would
  // show even where the arc's ends are right.
  TraceForEachVertex(
      loop, [&](const TRACEVERTEX_t& v) { EXPECT_NEAR(PolylineDistance(TraceVertexPoint(&v), source), 1.0, 1e-6); });
}

// The outside loop of a clockwise square lies on its left, wherever the loop
// starts and so wherever its half-length point falls beside a corner.
TEST(VroniOffsetClosedTrace, ClockwiseSquareFromEveryStart) {
  const std::vector<POINT3_t> corners = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}};
  for (size_t start = 0; start < corners.size(); ++start) {
    SCOPED_TRACE(start);
    std::vector<POINT3_t> points;
    // Runs one index past the corners, so the modulo repeats the starting corner and closes the
    // loop.
    for (size_t i = 0; i <= corners.size(); ++i) points.push_back(corners[(start + i) % corners.size()]);
    ScopedTraces traces;
    TRACE_t* square = traces.Make(points);
    // The square is clockwise, so left is now the outside: 140 + pi on the left and 64 on the
    // right.
    const struct {
      int32_t side;
      double area;
    } cases[] = {{TRACEOFFSET_LEFT, 140.0 + M_PI}, {TRACEOFFSET_RIGHT, 64.0}};
    for (const auto& c : cases) {
      List result;
      ASSERT_EQ(VroniOffsetClosedTrace(c.side, 1.0, 0.001, 0.001, square, result.address()), 0);
      ASSERT_EQ(result.count(), 1) << c.side;
      double area = 0.0;
      ASSERT_EQ(TraceArea(result.traces()[0], &area), 0);
      // The sign of the area depends on the direction of the loop, which is not what this test is
      // about.
      EXPECT_NEAR(std::fabs(area), c.area, 1e-3) << c.side;
    }
  }
}

// Vertices with their flags, the closing one left out.
struct LoopVertex {
  POINT3_t point;
  int32_t flags;
};

std::vector<LoopVertex> OpenLoopVertices(const TRACE_t* loop) {
  std::vector<LoopVertex> vertices;
  TraceForEachVertex(loop, [&](const TRACEVERTEX_t& v) { vertices.push_back({TraceVertexPoint(&v), v.flags}); });
  // Without the repeated closing vertex, an index taken modulo the size meets each vertex once.
  // The check for an empty list is needed because pop_back on one is undefined.
  if (!vertices.empty()) vertices.pop_back();
  return vertices;
}

// A convex loop grown outward comes out as the diagram's offset curve: the
// same vertices (arc halfway points flagged) in the same turn, wherever the
// curve of the diagram starts.
TEST(VroniOffsetClosedTrace, ConvexLoopGrownOutwardAsTheDiagramGivesIt) {
  // Makes clockwise polygons, for which the left offset grows outward. The height of 1.25 is there
  // to see it carried over to the result.
  auto regular = [](double cx, double cy, double r, int32_t sides, double turn) {
    std::vector<POINT3_t> points;
    for (int32_t k = 0; k < sides; ++k) {
      const double angle = turn - 2.0 * M_PI * k / sides;  // clockwise
      points.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle), 1.25});
    }
    return Closed(points);
  };
  // Chosen to strain the arithmetic: far from the origin, very thin (40 long and about 0.02 high),
  // and grown by 50 times its own radius.
  const struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    double d;
  } cases[] = {
      {"64-gon far out", regular(612.5, 301.0, 9.3, 64, 0.1), 5.0},
      {"triangle", Closed({{0, 0, 1.25}, {2, 7, 1.25}, {5, -1, 1.25}}), 2.0},
      {"square", Closed({{0, 0, 1.25}, {0, 10, 1.25}, {10, 10, 1.25}, {10, 0, 1.25}}), 1.0},
      {"irregular pentagon", Closed({{0, 0, 1.25}, {-1, 3, 1.25}, {2, 5, 1.25}, {6, 3, 1.25}, {5, -0.5, 1.25}}), 0.3},
      {"sliver", Closed({{0, 0, 1.25}, {0.001, 0.02, 1.25}, {40, 0.03, 1.25}, {40, 0.01, 1.25}}), 0.5},
      {"17-gon grown far", regular(-3.0, 2.0, 1.0, 17, 0.7), 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* source = traces.Make(c.points);
    List result;
    ASSERT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, c.d, 0.01, 0.01, source, result.address()), 0);
    ASSERT_EQ(result.count(), 1);
    const TRACE_t* loop = result.traces()[0];
    EXPECT_TRUE(TraceIsClosedXY(loop));
    for (const POINT3_t& p : TracePositions(loop)) EXPECT_EQ(p.z, 1.25);

    // From here the offset is made again step by step: sites, frame, diagram, offset pieces,
    // joining, side. The steps build on each other, so their order is fixed.
    Context context;
    ASSERT_EQ(VroniAddTrace(source, context.get()), 0);
    // The grown loop lies a distance d outside the source's box, so the frame needs room for it; 2
    // d is set, and before the diagram is computed.
    context.get()->frameMarginX = context.get()->frameMarginY = 2.0 * c.d;
    ASSERT_EQ(VroniComputeDiagram(context.get(), 0.01), 0);
    List curves;
    ASSERT_EQ(VroniComputeOffsets(context.get(), TRACEOFFSET_LEFT, c.d, curves.address()), 0);
    // The offset comes as pieces; they must be joined into loops before the side is chosen, or the
    // count of one below would not hold.
    ASSERT_EQ(TraceListJoinEndToStart(0.01, curves.address()), 0);
    ASSERT_EQ(VroniKeepSide(TRACEOFFSET_LEFT, source, curves.address()), 0);
    ASSERT_EQ(curves.count(), 1);

    const std::vector<LoopVertex> made = OpenLoopVertices(loop), diagram = OpenLoopVertices(curves.traces()[0]);
    // Equal counts are needed before vertices can be compared in pairs.
    ASSERT_EQ(made.size(), diagram.size());
    // The two loops may start at different corners. This finds the diagram vertex nearest to
    // made[0]; if that is number 3, made[i] is compared with diagram[i + 3], wrapping at the end.
    size_t shift = 0;
    for (size_t i = 1; i < diagram.size(); ++i) {
      if (Vec3DistanceXY(diagram[i].point, made[0].point) < Vec3DistanceXY(diagram[shift].point, made[0].point)) {
        shift = i;
      }
    }
    // The diagram works on its input snapped to a grid of about 2^31 steps
    // over the box grown by its frame: agreement to a few such steps.
    double span = 0.0;
    for (const POINT3_t& p : c.points) {
      span = std::max({span, std::fabs(p.x - c.points[0].x), std::fabs(p.y - c.points[0].y)});
    }
    // The frame adds 2 d on either side, hence span + 4 d. For the square with d = 1 that is 14,
    // which allows 1.4e-7, about 21 grid steps.
    const double scale = 1e-8 * (span + 4.0 * c.d);
    for (size_t i = 0; i < made.size(); ++i) {
      const LoopVertex& expected = diagram[(i + shift) % diagram.size()];
      EXPECT_NEAR(made[i].point.x, expected.point.x, scale) << i;
      EXPECT_NEAR(made[i].point.y, expected.point.y, scale) << i;
      EXPECT_EQ(made[i].flags, expected.flags) << i;
    }
  }
}

// Loops that are not convex, or convex but with a straight corner, are grown
// through the diagram all the same. With d = 1 the area is the polygon's,
// its perimeter times d, a circle of radius d and, at the L's inner corner
// (a quarter turn back), a quarter circle less the square where the two
// side strips overlap.
TEST(VroniOffsetClosedTrace, LoopsThatAreNotStrictlyConvexGrowOutward) {
  // The straight corner at (10, 5) adds no turn and so no area. For the L the formula gives about
  // 106.93: its five outward corners add 5 * pi / 4 and the inner one takes away 1.
  const struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    double area;  // of the grown loop
  } cases[] = {
      {"straight corner", Closed({{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 5, 0}, {10, 0, 0}}), 100.0 + 40.0 + M_PI},
      {"L shape", Closed({{0, 0, 0}, {0, 10, 0}, {4, 10, 0}, {4, 4, 0}, {10, 4, 0}, {10, 0, 0}}),
       64.0 + 40.0 + M_PI + M_PI / 4.0 - 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    List result;
    ASSERT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, 1.0, 0.001, 0.001, traces.Make(c.points), result.address()), 0);
    ASSERT_EQ(result.count(), 1);
    double area = 0.0;
    ASSERT_EQ(TraceArea(result.traces()[0], &area), 0);
    EXPECT_NEAR(std::fabs(area), c.area, 1e-3);
  }
}

TEST(VroniOffsetClosedTrace, ResultsTakeTheStartHeight) {
  ScopedTraces traces;
  std::vector<POINT3_t> points = Rectangle(0, 0, 10, 10);
  for (POINT3_t& p : points) p.z = 3.5;
  List result;
  ASSERT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, 2.0, 0.001, 0.001, traces.Make(points), result.address()), 0);
  ASSERT_EQ(result.count(), 1);
  // Compared exactly: the height is carried over, not computed.
  for (const POINT3_t& p : TracePositions(result.traces()[0])) EXPECT_EQ(p.z, 3.5);
}

TEST(VroniOffsetClosedTrace, BadDistanceNullTraceAndTooDeep) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Rectangle(0, 0, 10, 10));
  List result;
  ScopedErrorRecorder errors;
  // Distances just under 1e-6 are refused as an argument error, for closed and open traces alike.
  EXPECT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, 9.9e-7, 0.001, 0.001, square, result.address()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(VroniOffsetOpenTrace(TRACEOFFSET_LEFT, 9.9e-7, 0.001, 0.001, square, result.address()), ERR_BAD_ARGUMENT);
  // A null trace is no error: there is simply nothing to offset.
  EXPECT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, 1.0, 0.001, 0.001, nullptr, result.address()), 0);
  // 6 is more than half the side of 10, so nothing of the inside remains. That counts as success
  // with no loops.
  EXPECT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, 6.0, 0.001, 0.001, square, result.address()), 0);
  EXPECT_EQ(result.count(), 0);
}

TEST(VroniOffsetClosedTrace, AFailingAllocationHandsOutNothing) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make(Rectangle(0, 0, 10, 10));
  int32_t failures = 0;
  // Makes the 1st, then the 2nd, then the 3rd allocation fail, and so on, so that each place where
  // memory is asked for gets its turn. The 400 only bounds the loop.
  for (int64_t n = 1; n < 400; ++n) {
    List result;
    AllocFailAt(n);
    const int32_t code = VroniOffsetClosedTrace(TRACEOFFSET_RIGHT, 1.0, 0.001, 0.001, square, result.address());
    // Read before the next line switches the failing off. That in turn happens before the checks,
    // so they run with allocation back to normal.
    const int64_t asked = AllocCount();
    AllocFailAt(0);
    // Either the whole result or none: after a failure the list must be empty, not partly filled.
    if (code < 0) {
      ++failures;
      EXPECT_EQ(code, ERR_OUT_OF_MEMORY) << n;
      EXPECT_EQ(result.count(), 0) << n;
    } else {
      EXPECT_EQ(result.count(), 1) << n;
    }
    // The call asked fewer than n times, so the n-th failure was never reached and larger n would
    // only repeat this run.
    if (asked < n) break;
  }
  // Without a single failure the loop would have tested nothing.
  EXPECT_GT(failures, 0);
}

// One diagram serves every distance: each offset read from it is the one a
// diagram of its own gives (an L with a notch: arcs round the inner corner,
// loops that split at the notch's neck).
TEST(VroniOffsetClosedTraceOnDiagram, EveryDistanceAsItsOwnDiagramGivesIt) {
  ScopedTraces traces;
  std::vector<POINT3_t> points = Closed({{0, 0, 0}, {20, 0, 0}, {20, 8, 0}, {12.5, 8, 0}, {12.5, 4.5, 0},
                                          {11.5, 4.5, 0}, {11.5, 8, 0}, {8, 8, 0}, {8, 20, 0}, {0, 20, 0}});
  for (POINT3_t& p : points) p.z = 1.25;
  TRACE_t* region = traces.Make(points);
  VRONICONTEXT_t* made = nullptr;
  ASSERT_EQ(VroniDiagramOfClosedTrace(region, 2.0, 0.001, &made), 0);
  ASSERT_NE(made, nullptr);
  std::vector<int32_t> counts;
  // The passage under the notch is 4.5 high and closes beyond 2.25, so 0.7 and 1.6 give one loop
  // while 2.3 already gives two. The distances share one diagram, so reading one offset must not
  // disturb the next.
  for (const double d : {0.7, 1.6, 2.3, 3.1, 3.9}) {
    SCOPED_TRACE(d);
    List own, shared;
    ASSERT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, d, 0.001, 0.001, region, own.address()), 0);
    ASSERT_EQ(VroniOffsetClosedTraceOnDiagram(made, TRACEOFFSET_LEFT, d, 0.001, 0.001, region, shared.address()), 0);
    ASSERT_EQ(shared.count(), own.count());
    counts.push_back(shared.count());
    for (int32_t i = 0; i < own.count(); ++i) {
      // No matching is needed here, unlike in the convex test: loops and vertices must come in the
      // same order from both diagrams.
      const std::vector<POINT3_t> a = TracePositions(own.traces()[i]), b = TracePositions(shared.traces()[i]);
      ASSERT_EQ(a.size(), b.size());
      for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_NEAR(a[k].x, b[k].x, 1e-9);
        EXPECT_NEAR(a[k].y, b[k].y, 1e-9);
        EXPECT_EQ(b[k].z, 1.25);
      }
      EXPECT_EQ(ArcCount(shared.traces()[i]), ArcCount(own.traces()[i]));
    }
  }
  EXPECT_EQ(counts.front(), 1);
  // Makes sure that a split did occur among the distances, so the comparison has covered more than
  // single loops.
  EXPECT_GT(*std::max_element(counts.begin(), counts.end()), 1);
  ScopedErrorRecorder errors;
  List result;
  EXPECT_EQ(VroniOffsetClosedTraceOnDiagram(made, TRACEOFFSET_LEFT, 9.9e-7, 0.001, 0.001, region, result.address()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(VroniOffsetClosedTraceOnDiagram(nullptr, TRACEOFFSET_LEFT, 1.0, 0.001, 0.001, region, result.address()),
            ERR_BAD_ARGUMENT);
  VroniFreeContext(&made);
  // A context that exists but has no diagram is a failure, while the null context above is a bad
  // argument.
  VRONICONTEXT_t* empty = VroniCreateContext();
  EXPECT_EQ(VroniOffsetClosedTraceOnDiagram(empty, TRACEOFFSET_LEFT, 1.0, 0.001, 0.001, region, result.address()),
            ERR_FAILED);
  VroniFreeContext(&empty);
  EXPECT_EQ(result.count(), 0);
  EXPECT_EQ(VroniDiagramOfClosedTrace(nullptr, 2.0, 0.001, &made), ERR_BAD_ARGUMENT);
  // A refused request leaves the caller with a null pointer, not a stale one.
  EXPECT_EQ(made, nullptr);
}

TEST(VroniOffsetOpenTrace, LineGivesOneStraightPieceOnTheSide) {
  ScopedTraces traces;
  TRACE_t* line = traces.Make({{0, 0, 0}, {10, 0, 0}});
  struct Case {
    int32_t side;
    double y;
  };
  for (const Case& c : {Case{TRACEOFFSET_LEFT, 2.0}, Case{TRACEOFFSET_RIGHT, -2.0}}) {
    List result;
    ASSERT_EQ(VroniOffsetOpenTrace(c.side, 2.0, 0.001, 0.001, line, result.address()), 0);
    ASSERT_EQ(result.count(), 1);
    // The half circles round the line's ends must be gone; only the parallel piece remains, and
    // the x limits below show that it does not run past the ends.
    EXPECT_EQ(ArcCount(result.traces()[0]), 0);
    for (const POINT3_t& p : TracePositions(result.traces()[0])) {
      EXPECT_NEAR(p.y, c.y, 1e-9);
      EXPECT_GE(p.x, -1e-9);
      EXPECT_LE(p.x, 10.0 + 1e-9);
    }
  }
}

// 1 left, -1 right of the polyline's segment nearest to p; 0 when the
// nearest point is a vertex (the side is not told by one segment there).
int32_t SideOfPolyline(const POINT3_t& p, const std::vector<POINT3_t>& points) {
  double best = 1e300;
  int32_t side = 0;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const POINT3_t& a = points[i];
    const POINT3_t& b = points[i + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Not clamped, unlike the distance below, so values under 0 or over 1 tell that the nearest
    // point is an end of the segment.
    const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    const double distance = vronifixture::PointSegmentDistance(p, a, b);
    // On a tie the earlier segment stays. At a corner both neighbours are equally near, but each
    // has its end there, so the answer is 0 either way.
    if (distance >= best) continue;
    best = distance;
    // Positive when p lies left of the direction a to b: for a = (0, 0), b = (10, 0) and p = (5,
    // 1) it is 10.
    const double cross = dx * (p.y - a.y) - dy * (p.x - a.x);
    side = t <= 1e-9 || t >= 1.0 - 1e-9 ? 0 : (cross > 0.0 ? 1 : -1);
  }
  return side;
}

TEST(VroniOffsetOpenTrace, PolylinePiecesKeepTheirDistanceAndHoldTraces) {
  ScopedTraces traces;
  TRACE_t* open = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 8, 0}, {3, 5, 0}});
  const std::vector<POINT3_t> source = TracePositions(open);
  for (int32_t side : {TRACEOFFSET_LEFT, TRACEOFFSET_RIGHT}) {
    List result;
    ASSERT_EQ(VroniOffsetOpenTrace(side, 1.5, 0.001, 0.001, open, result.address()), 0);
    ASSERT_GE(result.count(), 1);
    TraceListForEach(result.get(), [&](TRACELISTNODE_t* node) {
      // Leaves only the lambda, so the remaining pieces are still looked at.
      ASSERT_NE(node->trace, nullptr);
      // Flattened at 0.0001, so the sag of the chords stays well inside the 1e-3 allowed for the
      // distance.
      for (const POINT3_t& p : vronifixture::PolylineOf(node->trace, 0.0001)) {
        EXPECT_NEAR(PolylineDistance(p, source), 1.5, 1e-3);
        const int32_t expected = side == TRACEOFFSET_LEFT ? 1 : -1;
        // Where the offset runs round a corner the nearest point is a vertex and no side can be
        // told, so 0 is accepted as well.
        EXPECT_TRUE(SideOfPolyline(p, source) == expected || SideOfPolyline(p, source) == 0) << p.x << "," << p.y;
      }
    });
  }
}

TEST(VroniComputeOffsets, NeedsADiagram) {
  ScopedTraces traces;
  TRACELISTNODE_t* input = TraceListFromTraces({TraceFromPoints(Rectangle(0, 0, 10, 10))});
  Context context;
  // Loading alone does not compute the diagram, which is what the failure below relies on.
  ASSERT_EQ(VroniAddTraceList(context.get(), 0.001, input), 0);
  TraceListFree(&input);
  List result;
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(VroniComputeOffsets(nullptr, TRACEOFFSET_LEFT, 1.0, result.address()), ERR_NULL_OBJECT);
    // No diagram yet: a failure, not an empty success.
    EXPECT_EQ(VroniComputeOffsets(context.get(), TRACEOFFSET_LEFT, 1.0, result.address()), ERR_FAILED);
    EXPECT_EQ(result.count(), 0);
  }
  ASSERT_EQ(VroniComputeDiagram(context.get(), 0.001), 0);
  // The same context works once the diagram is there. Inset by 2, the square has a side of 6 and
  // an area of 36.
  ASSERT_EQ(VroniComputeOffsets(context.get(), TRACEOFFSET_LEFT, 2.0, result.address()), 0);
  ASSERT_EQ(result.count(), 1);
  double area = 0.0;
  ASSERT_EQ(TraceArea(result.traces()[0], &area), 0);
  EXPECT_NEAR(area, 36.0, 1e-6);
}

TEST(VroniReadOffsets, StraightPieceWhereAnArcWouldCloseOnItselfAndMemoryFailure) {
  ScopedTraces traces;
  TRACELISTNODE_t* input = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {4, 6, 0}})});
  Context context;
  ASSERT_EQ(VroniAddTraceList(context.get(), 0.001, input), 0);
  TraceListFree(&input);
  ASSERT_EQ(VroniComputeDiagram(context.get(), 0.001), 0);
  // Has the kit compute the offsets at distance 1 without reading them, so that VroniReadOffsets
  // can be tested by itself, twice on the same curves.
  ASSERT_GT(API_ComputeOff(context.get(), 1.0, 0.0, 1, true, true), 0);
  {
    List result;
    ScopedErrorRecorder errors;
    // Lets the first allocation succeed and the second fail, so the read breaks off with something
    // already made, which must not reach the caller.
    AllocFailAt(2);
    EXPECT_EQ(VroniReadOffsets(context.get(), nullptr, result.address()), ERR_OUT_OF_MEMORY);
    AllocFailAt(0);
    EXPECT_EQ(result.count(), 0);
  }
  List result;
  // The failed attempt must not have used up the kit's offsets: the same context can be read
  // again.
  ASSERT_EQ(VroniReadOffsets(context.get(), nullptr, result.address()), 0);
  ASSERT_EQ(result.count(), 1);
  // The curve around the open polyline: two caps and the arc round its
  // convex corner at (10, 0) on the outside; every arc's interior vertex lies
  // on it, at distance 1 from the input.
  const TRACE_t* curve = result.traces()[0];
  EXPECT_EQ(ArcCount(curve), 3);
  EXPECT_TRUE(TraceIsClosedXY(curve));
  const std::vector<POINT3_t> source = {{0, 0, 0}, {10, 0, 0}, {4, 6, 0}};
  // Each record holds its point and flags only, the rest of it blank.
  const auto blankBesidePoint = [](const TRACEVERTEX_t& v) {
    const POINT3_t zero{};
    const auto same = [](const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    // Masks out the arc flag, the one bit a vertex may carry; every other flag, tag, point and
    // vector must be zero.
    return v.z == 0.0 && (v.flags & ~TRACEVTX_ARC_INTERIOR) == 0 && v.tagA == 0 && v.tagB == 0 &&
           same(v.pointA, zero) && same(v.pointB, zero) && same(v.vectorA, zero) && same(v.vectorB, zero) &&
           v.marker == 0 && v.extra == 0 && v.reserve[0] == 0 && v.reserve[1] == 0;
  };
  TraceForEachVertex(curve, [&](const TRACEVERTEX_t& v) {
    EXPECT_NEAR(PolylineDistance(TraceVertexPoint(&v), source), 1.0, 1e-6);
    EXPECT_TRUE(blankBesidePoint(v));
  });
}

TEST(VroniDropEndCapsAndKeepSide, BadInput) {
  ScopedTraces traces;
  TRACE_t* line = traces.Make({{0, 0, 0}, {10, 0, 0}});
  TRACELISTNODE_t* empty = nullptr;
  ScopedErrorRecorder errors;
  // The list is empty and so is refused; the same goes for a null address of a list. VroniIsEndCap
  // has no error to return and answers 0 for a null piece.
  EXPECT_EQ(VroniDropEndCaps(0.001, 1.0, line, &empty), ERR_BAD_ARGUMENT);
  EXPECT_EQ(VroniKeepSide(1, line, &empty), ERR_BAD_ARGUMENT);
  EXPECT_EQ(VroniKeepSide(1, line, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(VroniIsEndCap(nullptr, line, 1.0, 0.001), 0);
}

// A closed piece round an open source lies on both of its sides: it goes by
// its half-length point, not by its first vertex (the shortcut a closed
// source's offsets take).
TEST(VroniKeepSide, ARingRoundAnOpenSourceGoesByItsHalfLengthPoint) {
  ScopedTraces traces;
  TRACE_t* line = traces.Make({{0, 0, 0}, {10, 0, 0}});
  // Starts on the left of the line; its half-length point, (5, -1), on the right.
  const std::vector<POINT3_t> ring = {{5, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {11, -1, 0}, {11, 1, 0}, {5, 1, 0}};
  for (int32_t side : {1, 0}) {
    SCOPED_TRACE(side);
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(ring), &list), 0);
    ASSERT_EQ(VroniKeepSide(side, line, &list), 0);
    // The ring is 28 long. From (5, 1) it runs 6 and 2 to (-1, -1), then 6 more along the bottom
    // to (5, -1), which makes 14, the half. That point lies right of the line, so the ring
    // survives for side 0 and is dropped for side 1.
    EXPECT_EQ(TraceListCount(list), side == 0 ? 1 : 0);
    TraceListFree(&list);
  }
}

// Pieces are sorted by the side of their half-length point, also where that
// point lies beside a corner on the line of a segment of the source.
TEST(VroniKeepSide, PointsBesideCornersOfAClockwiseSquare) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make({{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}});
  struct Case {
    POINT3_t middle;
    bool left;  // outside the clockwise square
  };
  // (11, 10) lies on the extended line of the top edge, so a cross product with that edge is 0 and
  // tells no side. The other points beside corners raise the same question; the last two lie
  // plainly inside.
  const Case cases[] = {
      {{11, 10, 0}, true}, {{10, 11, 0}, true}, {{-1, 0, 0}, true}, {{0, -1, 0}, true},
      {{10, -1, 0}, true}, {{12, 12, 0}, true}, {{5, 9, 0}, false}, {{9, 9, 0}, false},
  };
  for (int32_t side : {1, 0}) {
    TRACELISTNODE_t* list = nullptr;
    for (const Case& c : cases) {
      const POINT3_t& m = c.middle;
      // A short slanted piece whose two ends are symmetric about m, so that its half-length point
      // is m itself.
      TRACE_t* piece = TraceFromPoints({{m.x - 0.5, m.y - 0.25, 0}, {m.x + 0.5, m.y + 0.25, 0}});
      ASSERT_EQ(TraceListAppendTrace(piece, &list), 0);
    }
    ASSERT_EQ(VroniKeepSide(side, square, &list), 0);
    std::vector<POINT3_t> kept;
    TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      const std::vector<POINT3_t> ends = TracePositions(node->trace);
      // Gets the half-length point back as the mean of the ends, to compare with the case it was
      // built from.
      kept.push_back({(ends.front().x + ends.back().x) / 2, (ends.front().y + ends.back().y) / 2, 0});
    });
    TraceListFree(&list);
    std::vector<POINT3_t> expected;
    for (const Case& c : cases) {
      // Side 1 keeps the left and side 0 the right. Kept pieces must stay in their original order,
      // since the comparison below goes by position.
      if (c.left == (side != 0)) expected.push_back(c.middle);
    }
    SCOPED_TRACE(side);
    ExpectTracePositionsEqual(kept, expected, 1e-12);
  }
}

TEST(VroniIsEndCap, HalfCircleAroundAnEnd) {
  ScopedTraces traces;
  TRACE_t* line = traces.Make({{0, 0, 0}, {10, 0, 0}});
  struct Case {
    std::vector<POINT3_t> piece;
    std::vector<int32_t> flags;
    int32_t cap;
  };
  // A cap has to be an arc, have the offset distance as its radius and reach round an end of the
  // line from one side to the other. The last three cases each break one of these rules.
  const Case cases[] = {
      {{{10, -1, 0}, {11, 0, 0}, {10, 1, 0}}, {0, kInterior, 0}, 1},
      {{{0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {0, kInterior, 0}, 1},
      {{{10, -2, 0}, {12, 0, 0}, {10, 2, 0}}, {0, kInterior, 0}, 0},   // another distance
      {{{10, -1, 0}, {11, 0, 0}, {10, 1, 0}}, {0, 0, 0}, 0},           // not an arc
      {{{9, 1, 0}, {9.5, 1.2, 0}, {10, 1, 0}}, {0, kInterior, 0}, 0},  // one side only
  };
  for (const Case& c : cases) EXPECT_EQ(VroniIsEndCap(line, traces.Make(c.piece, c.flags), 1.0, 0.001), c.cap);
}

// V-carving: depth 2 x distance.
int32_t HalfDepth(void* userData, double depth, double* distance) {
  // Counts the calls, so userData must point to an int32_t.
  ++*static_cast<int32_t*>(userData);
  *distance = depth / 2.0;
  return 0;
}

int32_t FailingDepth(void*, double, double* distance) {
  *distance = 0.0;
  // A distinctive non-zero code, to be recognised when it comes back through the offset call.
  return 5;
}

TEST(VroniOffsetAtDepth, OffsetsLieAtTheCallbacksDistance) {
  TRACELISTNODE_t* input = TraceListFromTraces({TraceFromPoints(Rectangle(0, 0, 20, 12))});
  const std::vector<POINT3_t> boundary = Rectangle(0, 0, 20, 12);
  Context context;
  ASSERT_EQ(VroniAddTraceList(context.get(), 0.001, input), 0);
  TraceListFree(&input);
  List edges;
  // Run for the diagram it leaves in the context, from which all the depths below are then read.
  ASSERT_EQ(VroniComputeDiagramTraces(context.get(), 0.001, nullptr, edges.address()), 0);
  int32_t calls = 0;
  struct Case {
    double z;
    double extra;
    int32_t loops;
  };
  // Distances of 1, 3 (5 / 2 + 0.5), 4, 5e-7 and 7. The fourth is too small to offset and the
  // fifth is more than half the height of 12; both give success with no loops.
  const Case cases[] = {{2.0, 0.0, 1}, {5.0, 0.5, 1}, {8.0, 0.0, 1}, {1e-6, 0.0, 0}, {14.0, 0.0, 0}};
  for (const Case& c : cases) {
    List result;
    ASSERT_EQ(VroniOffsetAtDepth(context.get(), 0.001, &calls, HalfDepth, 0.0, c.z, TRACEOFFSET_LEFT, c.extra,
                                 result.address()),
              0);
    ASSERT_EQ(result.count(), c.loops) << c.z;
    const double distance = c.z / 2.0 + c.extra;
    for (TRACE_t* trace : result.traces()) {
      // Inside a rectangle there are only convex corners, and there an inward offset meets in
      // sharp corners without arcs.
      EXPECT_EQ(ArcCount(trace), 0);
      for (const POINT3_t& p : TracePositions(trace)) EXPECT_NEAR(PolylineDistance(p, boundary), distance, 1e-6);
    }
  }
  // One call of the callback for each of the five cases, including those without a result.
  EXPECT_EQ(calls, 5);
  List result;
  ScopedErrorRecorder errors;
  // The callback's own code comes back unchanged. Its userData may be null here, because
  // FailingDepth does not use it.
  EXPECT_EQ(VroniOffsetAtDepth(context.get(), 0.001, nullptr, FailingDepth, 0.0, 1.0, 1, 0.0, result.address()), 5);
  EXPECT_EQ(VroniOffsetAtDepth(context.get(), 0.001, nullptr, nullptr, 0.0, 1.0, 1, 0.0, result.address()),
            ERR_BAD_ARGUMENT);
}

// A forest of top-level regions, one per trace.
TRACENEST_t* Regions(const std::vector<TRACE_t*>& boundaries) {
  TRACENEST_t* forest = nullptr;
  for (TRACE_t* trace : boundaries) {
    TRACENEST_t* node = nullptr;
    EXPECT_EQ(TraceNestCreate(trace, &node), 0);
    // The nodes take over the traces: callers free just the forest and do not detach anything
    // first.
    BsListAppend(node, &forest);
  }
  return forest;
}

std::vector<TRACE_t*> SubTreeTraces(const TRACENEST_t* region) {
  std::vector<TRACE_t*> out;
  // The pointers are borrowed from the region and are good only until the forest is freed.
  TraceListForEach(region->subTree, [&](TRACENEST_t* node) { out.push_back(node->trace); });
  return out;
}

TEST(VroniOffsetRegionsAtDepth, EachRegionGetsItsOffsetsAtTheLevel) {
  TRACENEST_t* regions = Regions({TraceFromPoints(Rectangle(0, 0, 10, 10)), TraceFromPoints(Rectangle(20, 0, 30, 10))});
  Context context;
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
  int32_t calls = 0;
  // The level -2 reaches the callback as a depth of 2, which makes the distance 1. One context
  // serves both regions in turn.
  ASSERT_EQ(VroniOffsetRegionsAtDepth(context.get(), &calls, HalfDepth, -2.0, TRACEOFFSET_LEFT, 0.001, 0.001, 0.0,
                                      crossings, nullptr, regions),
            0);
  TraceListForEach(regions, [&](TRACENEST_t* region) {
    const std::vector<TRACE_t*> results = SubTreeTraces(region);
    // The offsets are stored below the region they came from, not in a common list.
    ASSERT_EQ(results.size(), 1u);
    const std::vector<POINT3_t> boundary = TracePositions(region->trace);
    const std::vector<POINT3_t> points = TracePositions(results[0]);
    for (const POINT3_t& p : points) {
      EXPECT_EQ(p.z, -2.0);
      EXPECT_NEAR(PolylineDistance(p, boundary), 1.0, 1e-6);
    }
    // Started near the region's start.
    EXPECT_NEAR(std::hypot(points[0].x - boundary[0].x, points[0].y - boundary[0].y), std::sqrt(2.0), 1e-6);
  });
  ArrayFree(crossings);
  TraceNestListFree(&regions);
}

TEST(VroniOffsetRegionsAtDepth, CrossingOutsideOffsetsAreCutAndKeptClear) {
  // The squares stand 3 apart, at x = 10 and 13. Their outlines at distance 2 reach x = 12 and x =
  // 11, so they cross in the gap.
  TRACENEST_t* regions = Regions({TraceFromPoints(Rectangle(0, 0, 10, 10)), TraceFromPoints(Rectangle(13, 0, 23, 10))});
  Context context;
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
  int32_t calls = 0;
  // Distance 2 outside each region: the two offsets overlap in the gap of 3.
  ASSERT_EQ(VroniOffsetRegionsAtDepth(context.get(), &calls, HalfDepth, -4.0, TRACEOFFSET_RIGHT, 0.001, 0.001, 0.0,
                                      crossings, nullptr, regions),
            0);
  // Shows that crossings were really found, without which nothing would have had to be cut.
  EXPECT_GT(crossings->count, 0);
  std::vector<std::vector<POINT3_t>> boundaries;
  // Collected for all regions first, since each result is measured against the other region's
  // boundary as well as its own.
  TraceListForEach(regions, [&](TRACENEST_t* region) { boundaries.push_back(TracePositions(region->trace)); });
  TraceListForEach(regions, [&](TRACENEST_t* region) {
    const std::vector<TRACE_t*> results = SubTreeTraces(region);
    ASSERT_GE(results.size(), 1u);
    for (TRACE_t* trace : results) {
      for (const POINT3_t& p : TracePositions(trace)) {
        // What remains after the cutting must keep the full distance of 2 from both squares, less
        // the tolerance of 0.001 and a little rounding.
        for (const auto& boundary : boundaries) EXPECT_GE(PolylineDistance(p, boundary), 2.0 - 0.001 - 1e-9);
      }
    }
  });
  ArrayFree(crossings);
  TraceNestListFree(&regions);
}

TEST(VroniOffsetRegionsAtDepth, ARegionWithoutDiagramDoesNotStopTheOthers) {
  // A lone vertex loads no site: its region has no diagram.
  TRACENEST_t* regions = Regions({TraceFromPoints({{50, 50, 0}}), TraceFromPoints(Rectangle(0, 0, 10, 10))});
  Context context;
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
  int32_t calls = 0;
  {
    ScopedErrorRecorder errors;
    // The failure of one region is still reported at the end, although the other one has been
    // given its offset.
    EXPECT_EQ(VroniOffsetRegionsAtDepth(context.get(), &calls, HalfDepth, -2.0, TRACEOFFSET_LEFT, 0.001, 0.001, 0.0,
                                        crossings, nullptr, regions),
              ERR_FAILED);
    EXPECT_EQ(VroniOffsetRegionsAtDepth(context.get(), &calls, HalfDepth, -2.0, 1, 0.001, 0.001, 0.0, crossings,
                                        nullptr, nullptr),
              ERR_BAD_ARGUMENT);
  }
  // The failed region comes first in the forest, so the result in its neighbour shows that the
  // work went on after the error.
  EXPECT_TRUE(SubTreeTraces(regions).empty());
  EXPECT_EQ(SubTreeTraces(static_cast<TRACENEST_t*>(regions->next)).size(), 1u);
  ArrayFree(crossings);
  TraceNestListFree(&regions);
}

TEST(VroniFreeTraceCell, FreesTraceAndCell) {
  // The cell comes from the kernel's allocator because the call under test frees the cell as well
  // as the trace it points to.
  TRACE_t** cell = static_cast<TRACE_t**>(AllocBytes(sizeof(TRACE_t*)));
  ASSERT_NE(cell, nullptr);
  *cell = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  VroniFreeTraceCell(&cell);
  EXPECT_EQ(cell, nullptr);
  // A second call on the pointer, now null, must do nothing.
  VroniFreeTraceCell(&cell);
}

// Polygons that turn right at every corner but are no convex loop go through
// the diagram: a star that winds twice (grown as a convex loop it would come
// out as one loop round it twice, of about 248), and a square with a corner
// turning by a sine of 4e-12 (as a convex loop it would keep a step of that
// length there).
TEST(VroniOffsetClosedTrace, RightTurningLoopsThatAreNotConvexKeepTheDiagram) {
  std::vector<POINT3_t> star;
  for (int32_t k = 0; k < 5; ++k) {
    // Each step turns clockwise by 144 degrees, so five of them make two full turns and the edges
    // cross each other.
    const double angle = M_PI / 2 - 4.0 * M_PI * k / 5;  // clockwise, two turns
    star.push_back({10 * std::cos(angle), 10 * std::sin(angle), 0});
  }
  const struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    int32_t loops;
    double largestArea;
  } cases[] = {
      {"star winding twice", Closed(star), 5, 187.5608},
      {"hair corner", Closed({{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10 + 2e-11, 5, 0}, {10, 0, 0}}), 1, 143.1411},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    List result;
    ASSERT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, 1.0, 0.001, 0.001, traces.Make(c.points), result.address()), 0);
    EXPECT_EQ(result.count(), c.loops);
    double largest = 0.0;
    for (const TRACE_t* loop : result.traces()) {
      double area = 0.0;
      ASSERT_EQ(TraceArea(loop, &area), 0);
      // The star gives several loops and the expected area is that of the largest. The absolute
      // value is taken because their directions may differ.
      largest = std::max(largest, std::fabs(area));
      const std::vector<POINT3_t> points = TracePositions(loop);
      // No two neighbouring vertices may be closer than 1e-6; the tiny step at the hair corner
      // would fail here.
      for (size_t i = 1; i < points.size(); ++i) EXPECT_GE(Vec3DistanceXY(points[i - 1], points[i]), 1e-6) << i;
    }
    EXPECT_NEAR(largest, c.largestArea, 1e-3);
  }
}

}  // namespace
