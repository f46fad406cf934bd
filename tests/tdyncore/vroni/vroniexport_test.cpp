/*
 * Checks what can be read out of a Voronoi diagram: medial axis chains, diagram edges, the largest
 * inscribed circle and single nodes. Load puts closed loops into a context, an export call then
 * computes the diagram there, and later circle and node queries read that same diagram, so the
 * order of calls matters. Straight-edged results are judged by distances to the sites the kit
 * itself holds, the circles by known sizes or a grid search. A context without sites must yield
 * error codes and no traces.
 */
#include "vroniexport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "tracenest.h"
#include "vroni_fixture.h"

namespace {

using vronifixture::Context;
using vronifixture::List;
using vronifixture::PointSegmentDistance;
using vronifixture::PolylineDistance;
using vronifixture::Rectangle;

// Takes its argument by value, so the caller's loop stays as it is. A closed loop stays closed,
// because its equal first and last points merely change places.
std::vector<POINT3_t> Reversed(std::vector<POINT3_t> points) {
  std::reverse(points.begin(), points.end());
  return points;
}

// A context holding the loops, loaded.
void Load(VRONICONTEXT_t* context, const std::vector<std::vector<POINT3_t>>& loops) {
  std::vector<TRACE_t*> traces;
  for (const auto& loop : loops) traces.push_back(TraceFromPoints(loop));
  TRACELISTNODE_t* list = TraceListFromTraces(traces);
  // A failing ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(VroniAddTraceList(context, 0.001, list), 0);
  // The list goes as soon as it has been added; what follows works from the context alone.
  TraceListFree(&list);
}

// Distances from p to every site the kit holds: segments where the foot lies
// strictly inside them, and points. Sorted.
std::vector<double> SiteDistances(const VRONICONTEXT_t* context, const POINT3_t& p) {
  // Points and segments are measured but no arcs, so ExpectEquidistant, which builds on this,
  // suits inputs made of straight edges.
  std::vector<double> distances;
  for (int32_t i = 0; i < VroniKitPointCount(context); ++i) {
    VRONIKITPOINT_t point{};
    EXPECT_EQ(VroniKitGetPoint(context, i, &point), 0);
    distances.push_back(std::hypot(p.x - point.x, p.y - point.y));
  }
  for (int32_t i = 0; i < VroniKitSegmentCount(context); ++i) {
    VRONIKITSEGMENT_t segment{};
    VRONIKITPOINT_t a{}, b{};
    EXPECT_EQ(VroniKitGetSegment(context, i, &segment), 0);
    VroniKitGetPoint(context, segment.startPoint, &a);
    VroniKitGetPoint(context, segment.endPoint, &b);
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Position of the foot of p along the segment, 0 at its start and 1 at its end. For a segment
    // of no length this is 0/0, a NaN, which fails both comparisons below and adds no distance.
    const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    // At or beyond an end the nearest site is the end point, already counted above; counting the
    // segment as well would feign a second site. The coefficients are taken to have a unit normal,
    // so the line equation gives the distance itself.
    if (t > 0.0 && t < 1.0) distances.push_back(std::fabs(segment.a * p.x + segment.b * p.y + segment.c));
  }
  std::sort(distances.begin(), distances.end());
  return distances;
}

// Every vertex of every chain off the input is equidistant from two sites
// (1e-9 relative).
void ExpectEquidistant(const VRONICONTEXT_t* context, const List& chains) {
  for (TRACE_t* trace : chains.traces()) {
    for (const POINT3_t& p : TracePositions(trace)) {
      const std::vector<double> d = SiteDistances(context, p);
      // Guards d[1], and fails if the context holds fewer than two sites.
      ASSERT_GE(d.size(), 2u);
      if (d[0] <= 1e-9) continue;  // an input point: clearance 0
      // The list is sorted, so the two smallest being equal also means that no site is nearer. At
      // (10, 5) in a 20 x 10 rectangle they are 5 and 5, from the long sides. The allowance grows
      // with the clearance but does not drop below 1e-9.
      EXPECT_LE(d[1] - d[0], 1e-9 * std::max(1.0, d[0])) << p.x << "," << p.y;
    }
  }
}

// Counter-clockwise, with a lower arm 6 high, an upright arm 8 wide and the reflex corner at (8,
// 6).
std::vector<POINT3_t> LShape() {
  return vronifixture::Closed({{0, 0, 0}, {20, 0, 0}, {20, 6, 0}, {8, 6, 0}, {8, 16, 0}, {0, 16, 0}});
}

TEST(VroniComputeMedialAxis, RectangleAndLShapeChainsAreEquidistantFromTwoSites) {
  for (const auto& loop : {Rectangle(0, 0, 20, 10), LShape()}) {
    Context context;
    Load(context.get(), {loop});
    List chains;
    ASSERT_EQ(VroniComputeMedialAxis(context.get(), 1, 0.001, chains.address(), 0), 0);
    // An empty result would pass the loops below without a single check.
    ASSERT_GT(chains.count(), 0);
    ExpectEquidistant(context.get(), chains);
    // Inside the region only.
    for (TRACE_t* trace : chains.traces()) {
      for (const POINT3_t& p : TracePositions(trace)) {
        // Both shapes have their lower left corner at the origin, so a chain running outside to
        // the left or below would show a negative coordinate. The small slack is for chain ends on
        // the boundary.
        EXPECT_GE(p.x, -1e-9);
        EXPECT_GE(p.y, -1e-9);
      }
    }
  }
}

// Chain ends as "x,y" keys, rounded.
std::pair<long, long> Key(const POINT3_t& p) { return {std::lround(p.x * 1e6), std::lround(p.y * 1e6)}; }

TEST(VroniComputeMedialAxis, ChainsBreakAtBranchNodes) {
  for (const auto& loop : {Rectangle(0, 0, 20, 10), LShape()}) {
    Context context;
    Load(context.get(), {loop});
    List chains;
    ASSERT_EQ(VroniComputeMedialAxis(context.get(), 1, 0.001, chains.address(), 0), 0);
    // Counts chain ends by rounded position. Rounding to 1e-6 brings ends together that different
    // chains computed with slightly different last digits.
    std::map<std::pair<long, long>, int32_t> ends;
    for (TRACE_t* trace : chains.traces()) {
      const std::vector<POINT3_t> points = TracePositions(trace);
      ++ends[Key(points.front())];
      ++ends[Key(points.back())];
    }
    // No chain runs through a point where other chains end.
    for (TRACE_t* trace : chains.traces()) {
      const std::vector<POINT3_t> points = TracePositions(trace);
      // Checks inner vertices only; the first and last are in the map by construction.
      for (size_t i = 1; i + 1 < points.size(); ++i) EXPECT_EQ(ends.count(Key(points[i])), 0u);
    }
  }
  // The rectangle's axis: the middle piece and four corner branches.
  Context context;
  // The branches from the corners run at 45 degrees and meet in pairs at (5, 5) and (15, 5); the
  // middle piece joins those two points.
  Load(context.get(), {Rectangle(0, 0, 20, 10)});
  List chains;
  ASSERT_EQ(VroniComputeMedialAxis(context.get(), 1, 0.001, chains.address(), 0), 0);
  EXPECT_EQ(chains.count(), 5);
}

// Regular polygons whose corners are all flatter than the axis' angle filter
// still have a medial axis: spokes from the corners meeting at the centre.
TEST(VroniComputeMedialAxis, ManySidedPolygonsKeepTheirSpokes) {
  // The corners turn by 45, 22.5 and 7.5 degrees.
  for (const int32_t sides : {8, 16, 48}) {
    SCOPED_TRACE(sides);
    std::vector<POINT3_t> loop;
    for (int32_t i = 0; i <= sides; ++i) {
      // The modulo makes the last point use angle 0 again, so it equals the first exactly and the
      // loop is closed without rounding error.
      const double a = 2.0 * 3.14159265358979323846 * (i % sides) / sides;
      loop.push_back({20.0 * std::cos(a), 20.0 * std::sin(a), 0.0});
    }
    Context context;
    Load(context.get(), {loop});
    List chains;
    ASSERT_EQ(VroniComputeMedialAxis(context.get(), 1, 0.001, chains.address(), 0), 0);
    ASSERT_GT(chains.count(), 0);
    ExpectEquidistant(context.get(), chains);
    // Chains end at the centre, and every vertex lies inside the polygon.
    bool atCentre = false;
    for (TRACE_t* trace : chains.traces()) {
      const std::vector<POINT3_t> points = TracePositions(trace);
      // Looks at both ends, because a spoke may run towards the centre or away from it.
      atCentre = atCentre || std::hypot(points.front().x, points.front().y) < 1e-6 ||
                 std::hypot(points.back().x, points.back().y) < 1e-6;
      // The corners lie at radius 20, so no point of the polygon is farther from the centre.
      for (const POINT3_t& p : points) EXPECT_LE(std::hypot(p.x, p.y), 20.0 + 1e-6);
    }
    EXPECT_TRUE(atCentre);
  }
}

TEST(VroniComputeMedialAxis, RestrictionKeepsTheEdgesAtTheInscribedRadius) {
  Context context;
  Load(context.get(), {Rectangle(0, 0, 20, 10)});
  List chains;
  // The last argument, 1 here and 0 in the other tests, turns the restriction on. Along the middle
  // piece from (5, 5) to (15, 5) the clearance is the full 5, while on the corner branches it
  // falls to 0, so one chain out of five remains.
  ASSERT_EQ(VroniComputeMedialAxis(context.get(), 1, 0.001, chains.address(), 1), 0);
  ASSERT_EQ(chains.count(), 1);
  for (const POINT3_t& p : TracePositions(chains.traces()[0])) {
    EXPECT_NEAR(p.y, 5.0, 1e-9);
    EXPECT_GE(p.x, 5.0 - 1e-9);
    EXPECT_LE(p.x, 15.0 + 1e-9);
  }
}

TEST(VroniMedialAxisOfTraces, WholeAxisInOneCall) {
  TRACELISTNODE_t* input = TraceListFromTraces({TraceFromPoints(LShape())});
  List chains;
  // Takes the trace list directly, with no context to set up; the input still belongs to the
  // caller, who frees it below.
  ASSERT_EQ(VroniMedialAxisOfTraces(input, 1, 0.005, chains.address()), 0);
  EXPECT_GT(chains.count(), 3);
  TraceListFree(&input);
}

TEST(VroniExport, WithoutDiagramNothingIsExported) {
  Context context;
  List list;
  ScopedErrorRecorder errors;
  // The context exists but holds no site, which gives ERR_FAILED. A null context gives
  // ERR_NULL_OBJECT from the two trace exports and ERR_BAD_ARGUMENT from the circle and node
  // queries.
  EXPECT_EQ(VroniComputeDiagramTraces(context.get(), 0.001, nullptr, list.address()), ERR_FAILED);
  EXPECT_EQ(VroniComputeMedialAxis(context.get(), 1, 0.001, list.address(), 0), ERR_FAILED);
  EXPECT_EQ(VroniComputeDiagramTraces(nullptr, 0.001, nullptr, list.address()), ERR_NULL_OBJECT);
  EXPECT_EQ(VroniComputeMedialAxis(nullptr, 1, 0.001, list.address(), 0), ERR_NULL_OBJECT);
  EXPECT_EQ(list.count(), 0);
  POINT3_t centre{7, 7, 7};
  // Starts at a value that is not 0, so that the 0 checked after the failed call must have been
  // written by it.
  double radius = 7.0;
  EXPECT_EQ(VroniMaxInscribedCircle(context.get(), &centre, &radius), ERR_FAILED);
  EXPECT_EQ(radius, 0.0);
  EXPECT_EQ(VroniMaxInscribedCircle(nullptr, &centre, &radius), ERR_BAD_ARGUMENT);
  EXPECT_EQ(VroniGetNode(context.get(), 4, &centre, &radius), ERR_FAILED);
  EXPECT_EQ(VroniGetNode(nullptr, 4, &centre, &radius), ERR_BAD_ARGUMENT);
  EXPECT_EQ(VroniNearestNode(context.get(), &centre), ERR_FAILED);
  EXPECT_EQ(VroniNearestNode(nullptr, &centre), ERR_BAD_ARGUMENT);
  EXPECT_EQ(VroniRegionMaxInscribedCircle(0.001, nullptr, &centre, &radius), ERR_BAD_ARGUMENT);
}

TEST(VroniComputeDiagramTraces, SquareSpokesWithNodeTags) {
  Context context;
  Load(context.get(), {Rectangle(0, 0, 10, 10)});
  List edges;
  const double margin = 4.0;
  ASSERT_EQ(VroniComputeDiagramTraces(context.get(), 0.001, &margin, edges.address()), 0);
  // The margin handed over by pointer must have reached the context's frame.
  EXPECT_EQ(context.get()->frameMarginX, 4.0);
  ASSERT_GT(edges.count(), 0);
  ExpectEquidistant(context.get(), edges);
  // Chain ends carry the indices of kit nodes at their positions.
  for (TRACE_t* trace : edges.traces()) {
    // The vertices form a ring, so the one before the first is the chain's last.
    for (RINGNODE_t* node : {trace->first, BsListPrev(trace->first)}) {
      const TRACEVERTEX_t* v = TraceNodeVertex(node);
      POINT3_t position{};
      double clearance = 0.0;
      // tagA is an index into the nodes of this very context, so it has to be looked up there
      // while the diagram is still in place.
      ASSERT_EQ(VroniGetNode(context.get(), v->tagA, &position, &clearance), 0);
      EXPECT_NEAR(position.x, v->x, 1e-9);
      EXPECT_NEAR(position.y, v->y, 1e-9);
    }
  }
}

TEST(VroniComputeDiagramTraces, CurvedBisectorsAreSampledAndTagged) {
  // An L-shape seen from outside: the reflex corner's point site meets the
  // segments in parabolas.
  Context context;
  Load(context.get(), {LShape()});
  List edges;
  ASSERT_EQ(VroniComputeDiagramTraces(context.get(), 0.001, nullptr, edges.address()), 0);
  ExpectEquidistant(context.get(), edges);
  int32_t longest = 0;
  for (TRACE_t* trace : edges.traces()) longest = std::max(longest, RingCount(trace));
  // A straight edge needs just two vertices; more than four show that a parabola was sampled into
  // several pieces.
  EXPECT_GT(longest, 4);
}

TEST(VroniComputeDiagramTraces, InputsWithArcsAreExportedWhole) {
  // A slot: two half circles joined by lines; its axis runs along the middle.
  ScopedTraces traces;
  const double kI = TRACEVTX_ARC_INTERIOR;
  // The flagged vertices (23, 3) and (-3, 3) are the points halfway along the half circles of
  // radius 3 about (20, 3) and (0, 3).
  TRACE_t* slot = traces.Make({{0, 0, 0}, {20, 0, 0}, {23, 3, 0}, {20, 6, 0}, {0, 6, 0}, {-3, 3, 0}, {0, 0, 0}},
                              {0, 0, static_cast<int32_t>(kI), 0, 0, static_cast<int32_t>(kI), 0});
  Context context;
  ASSERT_EQ(VroniAddTrace(slot, context.get()), 0);
  List axis;
  ASSERT_EQ(VroniComputeMedialAxis(context.get(), 1, 0.01, axis.address(), 0), 0);
  // Started the wrong way round, so if no vertex lies on the middle line both checks below fail
  // instead of passing unnoticed.
  double minX = 1e9, maxX = -1e9;
  for (TRACE_t* trace : axis.traces()) {
    for (const POINT3_t& p : TracePositions(trace)) {
      if (std::fabs(p.y - 3.0) > 1e-6) continue;
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
    }
  }
  // The axis has to reach at least from one arc's centre to the other, x = 0 to 20.
  EXPECT_LE(minX, 0.0 + 1e-6);
  EXPECT_GE(maxX, 20.0 - 1e-6);
  POINT3_t centre{};
  double radius = 0.0;
  // Reads the diagram that the medial axis call left in the context.
  ASSERT_EQ(VroniMaxInscribedCircle(context.get(), &centre, &radius), 0);
  EXPECT_NEAR(radius, 3.0, 1e-3);
}

TEST(VroniMaxInscribedCircle, RectangleHasHalfItsHeight) {
  struct Case {
    double w, h;
  };
  for (const Case& c : {Case{20, 10}, Case{7, 3}, Case{100, 0.5}, Case{4, 4}}) {
    // The region call must find the inside whichever way the boundary runs.
    for (bool clockwise : {false, true}) {
      ScopedTraces traces;
      std::vector<POINT3_t> loop = Rectangle(0, 0, c.w, c.h);
      if (clockwise) loop = Reversed(loop);
      TRACENEST_t* node = nullptr;
      ASSERT_EQ(TraceNestCreate(traces.Make(loop), &node), 0);
      POINT3_t centre{};
      double radius = 0.0;
      ASSERT_EQ(VroniRegionMaxInscribedCircle(0.001, node, &centre, &radius), 0);
      // The tolerance grows with the width: 1e-7 for the rectangle 100 wide, 4e-9 for the square.
      EXPECT_NEAR(radius, c.h / 2.0, 1e-9 * c.w);
      EXPECT_NEAR(centre.y, c.h / 2.0, 1e-9 * c.w);
      // Any centre on the middle piece of the axis is right, so x may lie between h/2 and w - h/2:
      // 5 to 15 for 20 x 10, but only 2 for the 4 x 4 square.
      EXPECT_GE(centre.x, c.h / 2.0 - 1e-9 * c.w);
      EXPECT_LE(centre.x, c.w - c.h / 2.0 + 1e-9 * c.w);
      EXPECT_EQ(centre.z, 0.0);
      // The trace belongs to the ScopedTraces, so it is detached before the node is freed;
      // otherwise it would be freed twice.
      node->trace = nullptr;
      TraceNestListFree(&node);
    }
  }
}

// The largest clearance over a grid inside the region and outside its islands.
double BruteForceRadius(const std::vector<POINT3_t>& outer, const std::vector<std::vector<POINT3_t>>& islands,
                        double step) {
  double best = 0.0;
  // The grid covers 0 to 20 both ways, which fits only the 20 x 20 outer square of the test below.
  for (double x = 0.0; x <= 20.0; x += step) {
    for (double y = 0.0; y <= 20.0; y += step) {
      const POINT3_t p{x, y, 0};
      double clearance = PolylineDistance(p, outer);
      bool inIsland = false;
      for (const auto& island : islands) {
        clearance = std::min(clearance, PolylineDistance(p, island));
        // Treats elements 0 and 2 as the lower left and upper right corners, so islands must be
        // built by Rectangle with ascending coordinates.
        inIsland = inIsland || (x > island[0].x && x < island[2].x && y > island[0].y && y < island[2].y);
      }
      if (!inIsland) best = std::max(best, clearance);
    }
  }
  return best;
}

TEST(VroniRegionMaxInscribedCircle, RegionWithIslandAgreesWithAGridSearch) {
  const std::vector<POINT3_t> outer = Rectangle(0, 0, 20, 20);
  struct Case {
    std::vector<std::vector<POINT3_t>> islands;
  };
  // The island in the middle leaves four equal circles, one in each corner of the square, with
  // radius about 5.27. So the radius is compared with the grid search but the centre is not: any
  // of the four is right.
  const Case cases[] = {
      {{Rectangle(5, 5, 8, 8)}}, {{Rectangle(9, 9, 11, 11)}}, {{Rectangle(2, 12, 6, 18), Rectangle(12, 3, 18, 7)}}};
  for (const Case& c : cases) {
    ScopedTraces traces;
    TRACENEST_t* node = nullptr;
    ASSERT_EQ(TraceNestCreate(traces.Make(outer), &node), 0);
    for (const auto& island : c.islands) {
      TRACENEST_t* child = nullptr;
      // Islands given counter-clockwise: the circle orients them itself.
      ASSERT_EQ(TraceNestCreate(traces.Make(island), &child), 0);
      BsListAppend(child, &node->children);
    }
    POINT3_t centre{};
    double radius = 0.0;
    ASSERT_EQ(VroniRegionMaxInscribedCircle(0.001, node, &centre, &radius), 0);
    const double step = 0.05;
    const double brute = BruteForceRadius(outer, c.islands, step);
    // Some grid point lies within half a cell's diagonal, about 0.035, of the true centre.
    // Clearance changes no faster than position, so the grid search falls short by no more than
    // that, which is below one step.
    EXPECT_NEAR(radius, brute, step);
    // The circle is empty: its centre's clearance is its radius.
    double clearance = PolylineDistance(centre, outer);
    for (const auto& island : c.islands) clearance = std::min(clearance, PolylineDistance(centre, island));
    EXPECT_NEAR(clearance, radius, 1e-6);
    // Children and parent only borrow their traces, so all of them are detached before the nest is
    // freed.
    TraceListForEach(node->children, [](TRACENEST_t* child) { child->trace = nullptr; });
    node->trace = nullptr;
    TraceNestListFree(&node);
  }
}

TEST(VroniNodes, GetNodeAndNearestNodeOnASquare) {
  Context context;
  Load(context.get(), {Rectangle(0, 0, 10, 10)});
  List axis;
  // Called for the diagram it leaves in the context; the chains themselves are not used.
  ASSERT_EQ(VroniComputeMedialAxis(context.get(), 1, 0.001, axis.address(), 0), 0);
  struct Case {
    POINT3_t query;
    POINT3_t node;
    double clearance;
  };
  // The second and third queries fall nearest to corners, which are nodes too, with clearance 0.
  // The third also has z = 3, which must not count and must not show up in the position.
  const Case cases[] = {
      {{5.2, 4.9, 0}, {5, 5, 0}, 5.0}, {{0.1, 0.05, 0}, {0, 0, 0}, 0.0}, {{9.7, 10.4, 3}, {10, 10, 0}, 0.0}};
  for (const Case& c : cases) {
    const int32_t index = VroniNearestNode(context.get(), &c.query);
    ASSERT_GE(index, 0);
    POINT3_t position{};
    // Starts at -1, so that a clearance of 0 can only come from the call.
    double clearance = -1.0;
    ASSERT_EQ(VroniGetNode(context.get(), index, &position, &clearance), 0);
    EXPECT_NEAR(position.x, c.node.x, 1e-9);
    EXPECT_NEAR(position.y, c.node.y, 1e-9);
    EXPECT_EQ(position.z, 0.0);
    EXPECT_NEAR(clearance, c.clearance, 1e-9);
  }
  // Beyond the search bound (the square of the box side): none.
  const POINT3_t far{500, 500, 0};
  EXPECT_EQ(VroniNearestNode(context.get(), &far), -1);
  POINT3_t position{};
  double clearance = 0.0;
  ScopedErrorRecorder errors;
  // The node count itself is the first index past the end.
  EXPECT_EQ(VroniGetNode(context.get(), VroniKitNodeCount(context.get()), &position, &clearance), ERR_BAD_ARGUMENT);
}

}  // namespace
