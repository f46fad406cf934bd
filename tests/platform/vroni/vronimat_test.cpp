// Maximal inscribed circle against a brute-force grid search, and the
// medial-axis marks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "error_recorder.h"
#include "vronikit.h"
#include "vronikit_fixture.h"

namespace {

using namespace vronitest;

// A region: a counter-clockwise boundary and clockwise islands.
struct Region {
  std::vector<Pt> boundary;
  std::vector<std::vector<Pt>> islands;
};

// Each ring goes through ClosedPolygon on its own, so no segment joins the boundary to an island.
std::vector<Seg> RegionSegments(const Region& region) {
  std::vector<Seg> segs = ClosedPolygon(region.boundary);
  for (const auto& island : region.islands) {
    const std::vector<Seg> more = ClosedPolygon(island);
    segs.insert(segs.end(), more.begin(), more.end());
  }
  return segs;
}

// The winding numbers of all rings are added: the counter-clockwise boundary gives 1 inside it, a
// clockwise island -1. In the square with an island, (1, 1) sums to 1 and is inside; (3, 3) sums
// to 1 - 1 = 0 and is not. An island given counter-clockwise would sum to 2 and also be left out.
bool InRegion(Pt p, const Region& region) {
  int32_t winding = Winding(p, region.boundary);
  for (const auto& island : region.islands) winding += Winding(p, island);
  return winding == 1;
}

// Largest distance to the boundary over the grid points inside the region.
double GridSearchRadius(const Region& region, double step) {
  const std::vector<Seg> segs = RegionSegments(region);
  // The first point replaces all four infinities. With an empty boundary lowX stays above highX,
  // the loops below never run and the result is 0.
  double lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
  for (const Pt& p : region.boundary) {
    lowX = std::min(lowX, p.x);
    lowY = std::min(lowY, p.y);
    highX = std::max(highX, p.x);
    highY = std::max(highY, p.y);
  }
  double best = 0;
  // Adding up the step rounds a little, so the last row or column may be missed; those points lie
  // on the edge of the box and cannot be the best.
  for (double x = lowX; x <= highX; x += step) {
    for (double y = lowY; y <= highY; y += step) {
      // Distances carry no sign, so points outside must be dropped first. For the L shape, the box
      // corner (8, 6) is 4 from the outline, while the largest circle inside has a radius of about
      // 1.17.
      if (InRegion({x, y}, region)) best = std::max(best, DistanceToInput({x, y}, segs));
    }
  }
  return best;
}

struct MicCase {
  const char* name;
  Region region;
  // Both the grid spacing and the amount by which the search may fall short of the true radius; a
  // smaller step tightens the test but costs quadratically more points.
  double step;
};

TEST(VroniMic, MatchesAGridSearch) {
  const std::vector<MicCase> cases = {
      {"star", {StarPolygon(41, 30, 3, 10), {}}, 0.04},
      {"another star", {StarPolygon(42, 12, 1, 10), {}}, 0.04},
      {"L shape", {{{0, 0}, {8, 0}, {8, 2}, {2, 2}, {2, 6}, {0, 6}}, {}}, 0.01},
      {"square with island", {Rectangle(0, 0, 10, 10), {Reversed(Rectangle(2, 2, 5, 5))}}, 0.02},
      {"star with two islands",
       {StarPolygon(43, 40, 8, 10),
        {Reversed(Rectangle(-3, -1, -1, 1)), Reversed(StarPolygon(44, 8, 0.5, 1.5, {3, 2}))}},
       0.04},
  };
  for (const MicCase& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    AddSegments(context.get(), RegionSegments(c.region));
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    double x = 0, y = 0, r = 0;
    // The last two flags pick the left and right sides. A counter-clockwise boundary and clockwise
    // islands all have the region on their left, so left alone covers it.
    ASSERT_EQ(0, API_ComputeOutputMIC(context.get(), false, true, false, &x, &y, &r));
    EXPECT_EQ(r, context->micRadius);
    const double searched = GridSearchRadius(c.region, c.step);
    // Each grid point inside is the centre of a circle that fits, so the search can only give a
    // lower bound; 1e-9 allows for rounding.
    EXPECT_GE(r, searched - 1e-9);
    EXPECT_LE(r, searched + c.step);  // the distance changes by at most the step's half diagonal
    EXPECT_TRUE(InRegion({x, y}, c.region));
    // The radius is measured again from the returned centre, because a correct radius paired with
    // a wrong centre would pass the bounds above.
    EXPECT_NEAR(r, DistanceToInput({x, y}, RegionSegments(c.region)), 1e-8);
  }
}

// The rectangle is 12 by 4, so the radius is 2 and the centre has y = 4. Every x from 1 + 2 = 3 to
// 13 - 2 = 11 gives an equally large circle, so x is only bounded.
TEST(VroniMic, RectangleCircleLiesOnTheMidLine) {
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(1, 2, 13, 6)));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  double x = 0, y = 0, r = 0;
  ASSERT_EQ(0, API_ComputeOutputMIC(context.get(), false, true, false, &x, &y, &r));
  EXPECT_NEAR(2.0, r, 1e-9);
  EXPECT_NEAR(4.0, y, 1e-9);
  EXPECT_GE(x, 3.0 - 1e-9);
  EXPECT_LE(x, 11.0 + 1e-9);
}

TEST(VroniMic, CircleOfArcs) {
  Context context;
  for (int32_t q = 0; q < 4; ++q) {
    // Quarter q = 0 runs from (5, 0) to (0, 5). Each arc ends where the next starts, up to
    // rounding at the full turn.
    const double a0 = q * kPi / 2, a1 = (q + 1) * kPi / 2;
    ASSERT_EQ(0, VroniKitAddArc(context.get(), 5 * std::cos(a0), 5 * std::sin(a0), 5 * std::cos(a1), 5 * std::sin(a1),
                                0, 0, 1));
  }
  ASSERT_EQ(0, StandardComputeVD(context.get(), 1e-4));
  double x = 0, y = 0, r = 0;
  ASSERT_EQ(0, API_ComputeOutputMIC(context.get(), false, true, false, &x, &y, &r));
  EXPECT_NEAR(5.0, r, 1e-4);
  // The chords lie inside the circle of radius 5, so a circle of radius r between them has its
  // centre at most 5 - r from the origin; the bound leaves twice the arc tolerance.
  EXPECT_NEAR(0.0, std::hypot(x, y), 2e-4);
}

// A side that runs to infinity has no inscribed circle.
TEST(VroniMic, UnboundedSidesHaveNone) {
  struct Case {
    const char* name;
    std::vector<Seg> segs;
    std::vector<Pt> points;
    bool left;
  };
  const std::vector<Case> cases = {
      {"outside of a square", ClosedPolygon(Rectangle(0, 0, 4, 4)), {}, false},
      {"inside of a clockwise square", ClosedPolygon(Reversed(Rectangle(0, 0, 4, 4))), {}, true},
      {"left of a segment", {{{0, 0}, {4, 0}}}, {}, true},
      {"points", {}, {{0, 0}, {1, 0}, {0, 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedErrorRecorder errors;
    Context context;
    AddSegments(context.get(), c.segs);
    for (const Pt& p : c.points) ASSERT_EQ(0, VroniKitAddPoint(context.get(), p.x, p.y));
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    // Starting from 7 shows that a refused call writes zeros instead of leaving the outputs alone.
    double x = 7, y = 7, r = 7;
    EXPECT_EQ(-1, API_ComputeOutputMIC(context.get(), false, c.left, !c.left, &x, &y, &r));
    EXPECT_EQ(0.0, x);
    EXPECT_EQ(0.0, y);
    EXPECT_EQ(0.0, r);
    EXPECT_EQ(0.0, context->micRadius);
  }
}

TEST(VroniMic, NeedsADiagram) {
  ScopedErrorRecorder errors;
  double x = 7, y = 7, r = 7;
  EXPECT_EQ(-9, API_ComputeOutputMIC(nullptr, false, true, false, &x, &y, &r));
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(0, 0, 4, 4)));
  // This context has no diagram either, so -9 here means that the null output is checked before
  // the diagram.
  EXPECT_EQ(-9, API_ComputeOutputMIC(context.get(), false, true, false, nullptr, &y, &r));
  EXPECT_EQ(-1, API_ComputeOutputMIC(context.get(), false, true, false, &x, &y, &r));
  EXPECT_EQ(0.0, r);
  EXPECT_EQ(std::vector<int32_t>({-9, -9, -1}), errors.Codes());
}

// Copies the edges that carry the mark at the time of the call, so it must run after the
// API_ComputeWMAT request it is meant to examine.
std::vector<VRONIKITEDGE_t> MarkedEdges(VRONICONTEXT_t* context) {
  std::vector<VRONIKITEDGE_t> marked;
  for (int32_t i = 0; i < VroniKitEdgeCount(context); ++i) {
    VRONIKITEDGE_t edge{};
    EXPECT_EQ(0, VroniKitGetEdge(context, i, &edge));
    if (edge.medialAxis) marked.push_back(edge);
  }
  return marked;
}

VRONIKITNODE_t Node(VRONICONTEXT_t* context, int32_t index) {
  VRONIKITNODE_t node{};
  // EXPECT is needed here, since gtest's ASSERT macros only work in functions returning void.
  EXPECT_EQ(0, VroniKitGetNode(context, index, &node));
  return node;
}

// The medial axis of a rectangle: its centre line and the four corner branches.
TEST(VroniWmat, RectangleAxis) {
  Context context;
  const std::vector<Pt> rectangle = Rectangle(0, 0, 10, 4);
  AddSegments(context.get(), ClosedPolygon(rectangle));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  // The centre line runs from (2, 2) to (8, 2), and one branch joins it from each corner, such as
  // (0, 0) to (2, 2).
  ASSERT_EQ(5, API_ComputeWMAT(context.get(), true, 0, 0, true, false));
  const std::vector<VRONIKITEDGE_t> marked = MarkedEdges(context.get());
  ASSERT_EQ(5u, marked.size());
  int32_t onCorners = 0;
  for (const VRONIKITEDGE_t& edge : marked) {
    EXPECT_NE(edge.leftKind, VRONIKIT_SITE_POINT);  // no branch ends at a reflex point
    for (int32_t n : {edge.startNode, edge.endNode}) {
      const VRONIKITNODE_t node = Node(context.get(), n);
      EXPECT_TRUE(node.clearance == 0 || std::fabs(node.clearance - 2.0) < 1e-9);
      EXPECT_GE(node.x, 0);
      EXPECT_LE(node.x, 10);
      EXPECT_GE(node.y, 0);
      EXPECT_LE(node.y, 4);
      // Five edges have ten ends: four at the corners with clearance 0, and six at the two inner
      // nodes with clearance 2, where three edges meet.
      if (node.clearance == 0) ++onCorners;
    }
  }
  EXPECT_EQ(4, onCorners);
  // Outside a convex polygon only edges to its own corners run: no axis.
  EXPECT_EQ(0, API_ComputeWMAT(context.get(), true, 0, 0, false, true));
}

// Edges between a segment and its own end point never belong to the axis;
// the L's reflex corner sends parabolas instead.
TEST(VroniWmat, LShapeKeepsItsParabolasOnly) {
  Context context;
  const std::vector<Pt> shape = {{0, 0}, {8, 0}, {8, 2}, {2, 2}, {2, 6}, {0, 6}};
  AddSegments(context.get(), ClosedPolygon(shape));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  ASSERT_GT(API_ComputeWMAT(context.get(), true, 0, 0, true, false), 0);
  int32_t parabolas = 0;
  for (const VRONIKITEDGE_t& edge : MarkedEdges(context.get())) {
    // Edges between two sites of the same kind are straight. Past this line one site is a segment
    // and the other a point, which the two picks below rely on.
    if (edge.leftKind == edge.rightKind) continue;
    const int32_t segment = edge.leftKind == VRONIKIT_SITE_SEGMENT ? edge.leftSite : edge.rightSite;
    const int32_t point = edge.leftKind == VRONIKIT_SITE_POINT ? edge.leftSite : edge.rightSite;
    VRONIKITSEGMENT_t s{};
    ASSERT_EQ(0, VroniKitGetSegment(context.get(), segment, &s));
    EXPECT_NE(point, s.startPoint);
    EXPECT_NE(point, s.endPoint);
    ++parabolas;
  }
  // Without this count the loop would pass even if no parabola were marked.
  EXPECT_GT(parabolas, 0);
  // The right side is the outside: the axis out of the pocket at the reflex corner.
  EXPECT_GT(API_ComputeWMAT(context.get(), true, 0, 0, false, true), 0);
  // The inside marks of the first request must be gone by now, or their midpoints would fail the
  // winding check.
  for (const VRONIKITEDGE_t& edge : MarkedEdges(context.get())) {
    const VRONIKITNODE_t a = Node(context.get(), edge.startNode), b = Node(context.get(), edge.endNode);
    // The midpoint is tested because an end node may lie on the outline itself, where the winding
    // number is not well defined.
    EXPECT_EQ(0, Winding({0.5 * (a.x + b.x), 0.5 * (a.y + b.y)}, shape));
    EXPECT_GE(std::min(a.x, b.x), 2.0);
    EXPECT_GE(std::min(a.y, b.y), 2.0);
  }
}

// A circle made of many chords grows no branch to each flat corner under the
// automatic thresholds, but does with no angle threshold.
TEST(VroniWmat, FlatCornersGrowNoBranch) {
  Context context;
  std::vector<Pt> polygon;
  // The polygon turns by 360 / 64 = 5.625 degrees at each corner.
  for (int32_t i = 0; i < 64; ++i) polygon.push_back({10 * std::cos(i * kPi / 32), 10 * std::sin(i * kPi / 32)});
  AddSegments(context.get(), ClosedPolygon(polygon));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  // Counts marked edges with an end on the outline. A corner's branch has one such end, so 64
  // means one branch for every corner.
  auto touchingBoundary = [&]() {
    int32_t count = 0;
    for (const VRONIKITEDGE_t& edge : MarkedEdges(context.get())) {
      if (Node(context.get(), edge.startNode).clearance == 0 || Node(context.get(), edge.endNode).clearance == 0) {
        ++count;
      }
    }
    return count;
  };
  API_ComputeWMAT(context.get(), true, 0, 0, true, false);
  EXPECT_EQ(0, touchingBoundary());
  API_ComputeWMAT(context.get(), false, 0, 0, true, false);
  EXPECT_EQ(64, touchingBoundary());
  // A distance threshold keeps only edges that reach that clearance.
  ASSERT_GT(API_ComputeWMAT(context.get(), false, 0, 9.0, true, false), 0);
  for (const VRONIKITEDGE_t& edge : MarkedEdges(context.get())) {
    // Only the larger end has to reach 9, so an edge may start at a corner with clearance 0. The
    // polygon's inner radius is 10 cos(pi / 64), about 9.99, so some edges do qualify.
    EXPECT_GE(std::max(Node(context.get(), edge.startNode).clearance, Node(context.get(), edge.endNode).clearance),
              9.0);
  }
}

TEST(VroniWmat, BadRequests) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(-9, API_ComputeWMAT(nullptr, true, 0, 0, true, false));
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(0, 0, 4, 4)));
  EXPECT_EQ(-1, API_ComputeWMAT(context.get(), true, 0, 0, true, false));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  // The automatic thresholds are off here, so that the NaN angle is the one in force.
  EXPECT_EQ(-2, API_ComputeWMAT(context.get(), false, NAN, 0, true, false));
  EXPECT_EQ(std::vector<int32_t>({-9, -1, -2}), errors.Codes());
}

}  // namespace
