// The diagram model: frame first, nodes equidistant from their sites,
// clearance 0 on input points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "vronidiagram.h"
#include "vronikit.h"
#include "vronikit_fixture.h"

namespace {

using namespace vronitest;

double SiteDistance(VRONICONTEXT_t* context, int32_t kind, int32_t site, Pt p) {
  if (kind == VRONIKIT_SITE_POINT) {
    const Pt q = PointSite(context, site);
    return std::hypot(p.x - q.x, p.y - q.y);
  }
  VRONIKITSEGMENT_t s{};
  EXPECT_EQ(0, VroniKitGetSegment(context, site, &s));
  return DistanceToSegment(p, {PointSite(context, s.startPoint), PointSite(context, s.endPoint)});
}

// Distance to the nearest site of the kit's tables, by brute force.
double NearestSite(VRONICONTEXT_t* context, Pt p) {
  double best = INFINITY;
  for (int32_t i = 0; i < VroniKitPointCount(context); ++i) {
    best = std::min(best, SiteDistance(context, VRONIKIT_SITE_POINT, i, p));
  }
  for (int32_t i = 0; i < VroniKitSegmentCount(context); ++i) {
    best = std::min(best, SiteDistance(context, VRONIKIT_SITE_SEGMENT, i, p));
  }
  return best;
}

VRONIKITNODE_t Node(VRONICONTEXT_t* context, int32_t index) {
  VRONIKITNODE_t node{};
  EXPECT_EQ(0, VroniKitGetNode(context, index, &node));
  return node;
}

// Every node of every edge lies at its clearance from both sites of the
// edge, and the clearance is the distance to the nearest site.
void ExpectNodesEquidistant(VRONICONTEXT_t* context, double tol) {
  ASSERT_TRUE(VroniKitDiagramComputed(context));
  for (int32_t i = 4; i < VroniKitEdgeCount(context); ++i) {
    VRONIKITEDGE_t edge{};
    ASSERT_EQ(0, VroniKitGetEdge(context, i, &edge));
    ASSERT_GE(edge.leftSite, 0);
    ASSERT_GE(edge.rightSite, 0);
    for (int32_t n : {edge.startNode, edge.endNode}) {
      const VRONIKITNODE_t node = Node(context, n);
      const Pt p{node.x, node.y};
      EXPECT_NEAR(node.clearance, SiteDistance(context, edge.leftKind, edge.leftSite, p), tol) << "edge " << i;
      EXPECT_NEAR(node.clearance, SiteDistance(context, edge.rightKind, edge.rightSite, p), tol) << "edge " << i;
      EXPECT_NEAR(node.clearance, NearestSite(context, p), tol) << "node " << n;
    }
  }
}

struct EquidistantCase {
  const char* name;
  uint32_t seed;
  int32_t vertices;
  double scale;
  Pt centre;
};

TEST(VroniDiagram, NodesAreEquidistantFromTheirSites) {
  const std::vector<EquidistantCase> cases = {
      {"small star", 1, 12, 1.0, {0, 0}},     {"star", 2, 60, 10.0, {5, -3}},
      {"large star", 3, 200, 1000.0, {0, 0}}, {"tiny star far away", 4, 40, 1e-3, {1e4, -2e4}},
      {"huge star", 5, 50, 1e12, {3e12, 0}},
  };
  for (const EquidistantCase& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    const std::vector<Pt> polygon = StarPolygon(c.seed, c.vertices, 0.3 * c.scale, c.scale, c.centre);
    AddSegments(context.get(), ClosedPolygon(polygon));
    ASSERT_EQ(0, VroniKitAddPoint(context.get(), c.centre.x + 0.01 * c.scale, c.centre.y));
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    // Model coordinates far from the origin carry their own rounding.
    const double rounding = 1e-14 * std::max(std::fabs(c.centre.x), std::fabs(c.centre.y));
    ExpectNodesEquidistant(context.get(), 1e-9 * c.scale + rounding);
  }
}

TEST(VroniDiagram, NodesOfOpenChainsAndPointsAreEquidistant) {
  Context context;
  AddSegments(context.get(), OpenPolyline({{0, 0}, {4, 0}, {4, 3}, {7, 5}}));
  AddSegments(context.get(), {{{-2, 4}, {1, 6}}});
  for (Pt p : std::vector<Pt>{{2, 2}, {-3, -1}, {6, 1}, {6, 1.5}}) {
    ASSERT_EQ(0, VroniKitAddPoint(context.get(), p.x, p.y));
  }
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  ExpectNodesEquidistant(context.get(), 1e-9);
}

TEST(VroniDiagram, FrameComesFirstAndHoldsEveryNode) {
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(0, 0, 10, 4)));
  context->frameMarginX = 30;
  context->frameMarginY = 2;  // below half the larger side: that one is used
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  const VRONIKITNODE_t low = Node(context.get(), 0), high = Node(context.get(), 2);
  EXPECT_LE(low.x, -30);
  EXPECT_GE(high.x, 40);
  EXPECT_LE(low.y, -5);
  EXPECT_GE(high.y, 9);
  for (int32_t i = 0; i < 4; ++i) {
    VRONIKITEDGE_t edge{};
    ASSERT_EQ(0, VroniKitGetEdge(context.get(), i, &edge));
    EXPECT_EQ(i, edge.startNode);
    EXPECT_EQ((i + 1) % 4, edge.endNode);
    EXPECT_EQ(-1, edge.leftSite);
    EXPECT_EQ(-1, edge.rightSite);
    EXPECT_EQ(VRONIKIT_SITE_NONE, edge.leftKind);
  }
  for (int32_t n = 0; n < VroniKitNodeCount(context.get()); ++n) {
    const VRONIKITNODE_t node = Node(context.get(), n);
    EXPECT_GE(node.x, low.x);
    EXPECT_LE(node.x, high.x);
    EXPECT_GE(node.y, low.y);
    EXPECT_LE(node.y, high.y);
  }
}

// The frame's corners hold the distance to their nearest site, whether that
// site comes first or last, is a point or a segment (also nearest inside it),
// or ties with others.
TEST(VroniDiagram, FrameCornersHoldTheirNearestSiteDistance) {
  struct CornerCase {
    const char* name;
    std::vector<Seg> segments;
    std::vector<Pt> points;
  };
  std::vector<Pt> nearingLowCorner;  // each point nearer the low corner than the last
  std::vector<Pt> leavingLowCorner;
  for (int32_t i = 0; i < 40; ++i) {
    nearingLowCorner.push_back({10.0 - 0.25 * i, 10.0 - 0.2 * i});
    leavingLowCorner.push_back({0.25 * i, 0.2 * i});
  }
  const std::vector<CornerCase> cases = {
      {"star and a point", ClosedPolygon(StarPolygon(11, 70, 3, 10, {2, -1})), {{2.5, -1}}},
      {"points nearing a corner", {}, nearingLowCorner},
      {"points leaving a corner", {}, leavingLowCorner},
      {"square and its centre (ties)", ClosedPolygon(Rectangle(-1, -1, 1, 1)), {{0, 0}}},
      {"open chain far away", OpenPolyline({{1e6, 1e6}, {1e6 + 5, 1e6}, {1e6 + 5, 1e6 + 3}}), {}},
      {"long segment and short one", {{{0, 0}, {100, 1}}, {{40, 30}, {41, 30}}}, {}},
      // The low corner is nearer the middle of the segment than its ends.
      {"diagonal segment", OpenPolyline({{0, 10}, {10, 0}}), {}},
      // The top left corner is nearer the inside of the segment than its
      // ends, and its box lies farther than the other corners' points.
      {"segment near one corner, points near the others", {{{20, 60}, {60, 100}}}, {{0, 0}, {100, 0}, {100, 100}}},
  };
  for (const CornerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    AddSegments(context.get(), c.segments);
    for (Pt p : c.points) ASSERT_EQ(0, VroniKitAddPoint(context.get(), p.x, p.y));
    context->frameMarginX = 3;
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    for (int32_t corner = 0; corner < 4; ++corner) {
      const VRONIKITNODE_t node = Node(context.get(), corner);
      const double nearest = NearestSite(context.get(), {node.x, node.y});
      // Model coordinates far from the origin carry their own rounding.
      const double rounding = 1e-15 * (std::fabs(node.x) + std::fabs(node.y));
      EXPECT_NEAR(nearest, node.clearance, 1e-12 * nearest + rounding) << "corner " << corner;
    }
  }
}

// Every input point on a segment's cell is a node of clearance 0, also where
// the underlying diagram passes an end point without a vertex.
TEST(VroniDiagram, InputPointsAreNodesOfClearanceZero) {
  const std::vector<std::vector<Seg>> inputs = {
      {{{0, 0}, {10, 0}}},                        // a lone segment
      OpenPolyline({{0, 0}, {5, 0}, {10, 0}}),    // collinear chain
      OpenPolyline({{0, 0}, {10, 0}, {10, 10}}),  // open corner
      ClosedPolygon(Rectangle(0, 0, 10, 10)),
  };
  for (size_t c = 0; c < inputs.size(); ++c) {
    SCOPED_TRACE(c);
    Context context;
    AddSegments(context.get(), inputs[c]);
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    for (int32_t p = 0; p < VroniKitPointCount(context.get()); ++p) {
      const Pt point = PointSite(context.get(), p);
      int32_t found = 0;
      for (int32_t n = 4; n < VroniKitNodeCount(context.get()); ++n) {
        const VRONIKITNODE_t node = Node(context.get(), n);
        if (node.x == point.x && node.y == point.y) {
          EXPECT_EQ(0.0, node.clearance);
          ++found;
        }
      }
      EXPECT_EQ(1, found) << "point " << p;
    }
    ExpectNodesEquidistant(context.get(), 1e-9);
  }
}

TEST(VroniDiagram, EdgeSidesFollowTheEdgeDirection) {
  // Two points: one edge, a line; the left site lies left of start to end.
  Context context;
  ASSERT_EQ(0, VroniKitAddPoint(context.get(), 0, 0));
  ASSERT_EQ(0, VroniKitAddPoint(context.get(), 4, 0));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  ASSERT_EQ(5, VroniKitEdgeCount(context.get()));
  VRONIKITEDGE_t edge{};
  ASSERT_EQ(0, VroniKitGetEdge(context.get(), 4, &edge));
  const VRONIKITNODE_t a = Node(context.get(), edge.startNode), b = Node(context.get(), edge.endNode);
  const Pt left = PointSite(context.get(), edge.leftSite);
  EXPECT_GT((b.x - a.x) * (left.y - a.y) - (b.y - a.y) * (left.x - a.x), 0);
  EXPECT_NEAR(2.0, a.x, 1e-12);
  EXPECT_NEAR(2.0, b.x, 1e-12);
}

// Edges between a segment and a point off it follow the parabola written from
// the segment's line and the point: the point of clearance t lies at
// F + s t (a, b) +- sqrt(2 t s w - w^2) (b, -a), w the point's signed distance,
// s its sign, F its foot on the line. Each node is that point at its clearance.
TEST(VroniDiagram, ParabolicEdgesFollowTheBisectorFormula) {
  Context context;
  AddSegments(context.get(), ClosedPolygon(StarPolygon(8, 30, 2, 10)));
  AddSegments(context.get(), ClosedPolygon({{0, 0}, {8, 0}, {8, 2}, {2, 2}, {2, 6}, {0, 6}}));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  int32_t parabolas = 0;
  for (int32_t i = 4; i < VroniKitEdgeCount(context.get()); ++i) {
    VRONIKITEDGE_t edge{};
    ASSERT_EQ(0, VroniKitGetEdge(context.get(), i, &edge));
    if (edge.leftKind == edge.rightKind) continue;
    const int32_t point = edge.leftKind == VRONIKIT_SITE_POINT ? edge.leftSite : edge.rightSite;
    VRONIKITSEGMENT_t s{};
    ASSERT_EQ(0, VroniKitGetSegment(context.get(),
                                    edge.leftKind == VRONIKIT_SITE_SEGMENT ? edge.leftSite : edge.rightSite, &s));
    if (point == s.startPoint || point == s.endPoint) continue;
    const Pt q = PointSite(context.get(), point);
    const double w = s.a * q.x + s.b * q.y + s.c;
    const double sigma = w > 0 ? 1.0 : -1.0;
    const Pt f{q.x - w * s.a, q.y - w * s.b};
    for (int32_t n : {edge.startNode, edge.endNode}) {
      const VRONIKITNODE_t node = Node(context.get(), n);
      const double t = node.clearance;
      const double root = std::sqrt(std::max(0.0, 2 * t * sigma * w - w * w));
      double nearest = INFINITY;
      for (double beta : {1.0, -1.0}) {
        const Pt p{f.x + sigma * t * s.a + beta * root * s.b, f.y + sigma * t * s.b - beta * root * s.a};
        nearest = std::min(nearest, std::hypot(p.x - node.x, p.y - node.y));
      }
      EXPECT_LT(nearest, 1e-7) << "edge " << i;
    }
    ++parabolas;
  }
  EXPECT_GT(parabolas, 5);
}

TEST(VroniDiagram, SinglePointHasFrameEdgesOnly) {
  Context context;
  ASSERT_EQ(0, VroniKitAddPoint(context.get(), 3, 4));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  EXPECT_EQ(4, VroniKitEdgeCount(context.get()));
  EXPECT_EQ(4, VroniKitNodeCount(context.get()));
  EXPECT_EQ(1, VroniKitPointCount(context.get()));
}

TEST(VroniDiagram, SegmentLinesGiveSignedDistanceLeftPositive) {
  Context context;
  AddSegments(context.get(), {{{1, 1}, {4, 5}}});
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  VRONIKITSEGMENT_t s{};
  ASSERT_EQ(0, VroniKitGetSegment(context.get(), 0, &s));
  EXPECT_NEAR(1.0, std::hypot(s.a, s.b), 1e-15);
  EXPECT_NEAR(0.0, s.a * 1 + s.b * 1 + s.c, 1e-12);
  EXPECT_NEAR(0.0, s.a * 4 + s.b * 5 + s.c, 1e-12);
  EXPECT_NEAR(5.0, s.a * (1 - 4) + s.b * (1 + 3) + s.c, 1e-12);  // 5 to the left
  const Pt start = PointSite(context.get(), s.startPoint);
  EXPECT_EQ(1.0, start.x);
  EXPECT_EQ(1.0, start.y);
}

// The least root of offsets considered one by one is that of all of them,
// to the bit, also where a lesser square has the larger root (the two
// offsets below: their squares and roots round in opposite orders) and
// whichever of such a pair comes first.
TEST(VroniDiagram, LeastRootIsTheLeastOfAllRoots) {
  const Pt largerSquare{1144.3527055796631, 1479.7204547144547};
  const Pt largerRoot{1144.3527055796628, 1479.7204547144549};
  std::vector<Pt> nearing;
  for (int32_t i = 0; i < 50; ++i) nearing.push_back({300.0 - 5.0 * i, 200.0 - 3.0 * i});
  struct RootCase {
    const char* name;
    std::vector<Pt> offsets;
  };
  const std::vector<RootCase> cases = {
      {"none", {}},
      {"lesser square second", {largerSquare, largerRoot}},
      {"lesser square first", {largerRoot, largerSquare}},
      {"pair after a far one", {{3000, 3000}, largerSquare, largerRoot}},
      {"pair before a far one", {largerSquare, largerRoot, {3000, 3000}}},
      {"ties", {{3, 4}, {4, 3}, {-3, -4}}},
      {"zero last", {{5, 5}, {0, 0}}},
      {"steadily nearer", nearing},
  };
  // Squares summed in statements of their own, so no compiler fuses them
  // into a multiply-add the diagram's own sum does not use.
  const auto squaredLength = [](const Pt& p) {
    const double xx = p.x * p.x;
    const double yy = p.y * p.y;
    return xx + yy;
  };
  ASSERT_LT(squaredLength(largerRoot), squaredLength(largerSquare));
  ASSERT_GT(std::hypot(largerRoot.x, largerRoot.y), std::hypot(largerSquare.x, largerSquare.y));
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.name);
    VroniLeastRoot least;
    double expected = std::numeric_limits<double>::infinity();
    for (const Pt& p : c.offsets) {
      least.Consider(p.x, p.y);
      expected = std::min(expected, std::hypot(p.x, p.y));
    }
    EXPECT_EQ(expected, least.Least());
  }
}

// Within a distance as hypot decides it, on both sides of the limit by a few
// ulps all round, for a NaN, and at the limit itself (not within).
TEST(VroniDiagram, WithinDistanceAnswersAsTheRoot) {
  constexpr double kLimit = 1e-3;
  int32_t within = 0, beyond = 0;
  for (int32_t ulps = -8; ulps <= 8; ++ulps) {
    const double radius = kLimit * (1.0 + ulps * std::numeric_limits<double>::epsilon());
    for (int32_t step = 0; step < 720; ++step) {
      const double angle = step * (M_PI / 360.0);
      const double dx = radius * std::cos(angle), dy = radius * std::sin(angle);
      const bool expected = std::hypot(dx, dy) < kLimit;
      ASSERT_EQ(expected, VroniWithinDistance(dx, dy, kLimit)) << dx << " " << dy;
      (expected ? within : beyond) += 1;
    }
  }
  EXPECT_GT(within, 0);
  EXPECT_GT(beyond, 0);
  EXPECT_FALSE(VroniWithinDistance(kLimit, 0.0, kLimit));
  EXPECT_TRUE(VroniWithinDistance(std::nextafter(kLimit, 0.0), 0.0, kLimit));
  EXPECT_TRUE(VroniWithinDistance(0.0, 0.0, kLimit));
  EXPECT_TRUE(VroniWithinDistance(0.5 * kLimit, -0.5 * kLimit, kLimit));
  EXPECT_FALSE(VroniWithinDistance(std::nan(""), 0.0, kLimit));
}

}  // namespace
