// The path output's probes of the part against a brute-force drop-cutter
// over every face, edge and vertex: the highest contact along a segment,
// the gouge tests of polylines and traces, and the lower side of a point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "cls_fixture.h"
#include "contact_fixture.h"
#include "dropsurface_fixture.h"
#include "pathoutput.h"
#include "probe_parts_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "trace.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;             // inside and outside tolerance of every rig here
constexpr double kTol2 = 4 * kTol;        // the gouge tests' tol2
constexpr double kTolSum = 2 * kTol;      // inside + outside

// A rig and the brute-force reference over the same triangles.
struct ProbeSetup {
  ProbeSetup(const std::vector<std::vector<Triangle>>& meshes, const MillSpec& spec)
      : rig(meshes, spec, kTol), reference(meshes) {}
  // The reference tip at (x, y) of the context's (grown) tool.
  double Drop(double x, double y) const { return reference.BruteDrop(*rig.Context()->tool, x, y); }
  // The highest reference tip along the XY segment, sampled at step.
  double HighestAlong(const POINT3_t& a, const POINT3_t& b, double step) const {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int32_t pieces = std::max(1, static_cast<int32_t>(std::ceil(length / step)));
    double best = -DBL_MAX;
    for (int32_t i = 0; i <= pieces; ++i) {
      const double t = static_cast<double>(i) / pieces;
      best = std::max(best, Drop(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)));
    }
    return best;
  }
  // The largest height of the reference above the straight piece a-b.
  double HighestExcess(const POINT3_t& a, const POINT3_t& b, double step) const {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int32_t pieces = std::max(1, static_cast<int32_t>(std::ceil(length / step)));
    double best = -DBL_MAX;
    for (int32_t i = 0; i <= pieces; ++i) {
      const double t = static_cast<double>(i) / pieces;
      const double z = Drop(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
      if (z > -1e29) best = std::max(best, z - (a.z + t * (b.z - a.z)));
    }
    return best;
  }
  ScanRig rig;
  DropPart reference;
};

ArrayPtr Polyline(const std::vector<POINT3_t>& points) {
  ARRAY_t* made = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &made), 0);
  ArrayPtr polyline(made);
  for (const POINT3_t& p : points) EXPECT_EQ(ArrayAppend(&p, polyline.get()), 0);
  return polyline;
}

// The hemisphere of radius 10 on a plate of half width 20.
std::vector<std::vector<Triangle>> Hemisphere() { return HemisphereOnPlate(10, 32, 8, 20); }

}  // namespace

// The highest contact along a segment lies within the tolerance sum of the
// reference's highest tip; a segment without contact gives the lowest double.
TEST(PathOutputMaxHeightAlongTest, AgreesWithTheBruteForceDrop) {
  struct Case {
    const char* name;
    std::vector<std::vector<Triangle>> meshes;
    MillSpec tool;
    POINT3_t start;
    POINT3_t end;
  };
  const std::vector<Case> cases = {
      {"over the hemisphere's top", Hemisphere(), BallSpec(6), {-15, 0, 0}, {15, 0, 0}},
      {"a chord off the top", Hemisphere(), BallSpec(6), {-15, 5, 3}, {12, 8, -2}},
      {"past the hemisphere's rim", Hemisphere(), BallSpec(6), {-18, -13, 0}, {18, -11, 0}},
      {"over the plate only", Hemisphere(), BallSpec(6), {-18, -18, 0}, {18, -18, 0}},
      {"across the gap between two blocks", {TwoBlocksTriangles(4, 20, 10, 6)}, BallSpec(6), {-10, 0, 0}, {10, 0, 0}},
      {"into a through hole", {BlockWithHoleTriangles(5, 15, 5)}, BallSpec(4), {-10, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSetup setup(c.meshes, c.tool);
    double highest = 0;
    ASSERT_EQ(PathOutputMaxHeightAlong(&c.start, &c.end, nullptr, setup.rig.Projector(), nullptr, 0, &highest), 0);
    EXPECT_NEAR(highest, setup.HighestAlong(c.start, c.end, 0.05), kTolSum);
  }

  ProbeSetup hole({BlockWithHoleTriangles(5, 15, 5)}, BallSpec(4));
  const POINT3_t a{-2, 0, 0}, b{2, 1, 0};
  double highest = 0;
  ASSERT_EQ(PathOutputMaxHeightAlong(&a, &b, nullptr, hole.rig.Projector(), nullptr, 0, &highest), 0);
  EXPECT_EQ(highest, -DBL_MAX);
}

// Seeded random pieces over the hemisphere: a piece gouges when the
// reference reaches well above it plus tol2 and is clear when every
// reference tip lies well below that; pieces near the limit are not judged.
TEST(PathOutputLinkGougesTest, AgreesWithTheBruteForceDrop) {
  ProbeSetup setup(Hemisphere(), BallSpec(6));
  std::mt19937 random(98);
  std::uniform_real_distribution<double> plan(-16, 16);
  std::uniform_real_distribution<double> height(-1, 14);
  constexpr double kMargin = 0.05;
  int32_t gouging = 0;
  int32_t clear = 0;
  for (int32_t i = 0; i < 30; ++i) {
    const POINT3_t a{plan(random), plan(random), height(random)};
    const POINT3_t b{plan(random), plan(random), height(random)};
    const double excess = setup.HighestExcess(a, b, 0.15);
    if (std::fabs(excess - kTol2) < kMargin) continue;
    const int32_t expected = excess > kTol2 ? 1 : 0;
    (expected == 1 ? gouging : clear) += 1;
    ArrayPtr polyline = Polyline({a, b});
    int32_t gouges = -1;
    ASSERT_EQ(PathOutputLinkGouges(0, polyline.get(), setup.rig.Projector(), setup.rig.Positions(), &gouges), 0);
    EXPECT_EQ(gouges, expected) << "piece " << i << " excess " << excess;
    TracePtr trace(TraceFromPoints({a, b}));
    ASSERT_EQ(PathOutputTraceGouges(trace.get(), setup.rig.Projector(), setup.rig.Positions(), &gouges), 0);
    EXPECT_EQ(gouges, expected) << "trace " << i;
  }
  EXPECT_GE(gouging, 5);
  EXPECT_GE(clear, 5);
}

// A polyline whose second piece runs into the hemisphere gouges; the first
// alone does not. A failing projector leaves the result 1 (gouging).
TEST(PathOutputLinkGougesTest, LaterPiecesAndFailures) {
  ProbeSetup setup(Hemisphere(), BallSpec(6));
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    int32_t gouges;
  };
  const std::vector<Case> cases = {
      {"over the plate", {{-18, -18, 1}, {18, -18, 1}}, 0},
      {"then into the hemisphere", {{-18, -18, 1}, {18, -18, 1}, {0, 0, 5}}, 1},
      {"then up over it", {{-18, -18, 1}, {18, -18, 1}, {18, -18, 14}, {-18, 18, 14}}, 0},
      {"straight down into it", {{0, 0, 15}, {0, 0, 5}}, 0},  // vertical pieces are not tested
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayPtr polyline = Polyline(c.points);
    int32_t gouges = -1;
    ASSERT_EQ(PathOutputLinkGouges(0, polyline.get(), setup.rig.Projector(), setup.rig.Positions(), &gouges), 0);
    EXPECT_EQ(gouges, c.gouges);
  }

  ArrayPtr polyline = Polyline(cases[0].points);
  int64_t allocations = 0;
  {
    AllocCounter counter;
    int32_t gouges = -1;
    ASSERT_EQ(PathOutputLinkGouges(0, polyline.get(), setup.rig.Projector(), setup.rig.Positions(), &gouges), 0);
    allocations = counter.Count();
  }
  for (int64_t n = 1; n <= allocations; ++n) {
    int32_t gouges = -1;
    int32_t status = 0;
    {
      AllocFault fault(n);
      status = PathOutputLinkGouges(0, polyline.get(), setup.rig.Projector(), setup.rig.Positions(), &gouges);
    }
    EXPECT_EQ(gouges, status == 0 ? 0 : 1) << n;
  }
}

// A trace that starts where the tool rests on the boss's edge gouges there
// only: ignored near that end, the trace is clear; ignored near the other
// end, it still gouges.
TEST(PathOutputTraceGougesAwayFromEndTest, IgnoresContactsNearTheChosenEnd) {
  ScanRig rig({BossTriangles(10, 30, 10)}, BallSpec(4), kTol);
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    int32_t fromStart;
    int32_t gouges;
  };
  const std::vector<Case> cases = {
      {"touching at the start, start ignored", {{-11.99, 0, 0}, {-25, 0, 0}}, 1, 0},
      {"touching at the start, end ignored", {{-11.99, 0, 0}, {-25, 0, 0}}, 0, 1},
      {"touching at the end, end ignored", {{-25, 0, 0}, {-11.99, 0, 0}}, 0, 0},
      {"touching at the end, start ignored", {{-25, 0, 0}, {-11.99, 0, 0}}, 1, 1},
      {"through the boss", {{-25, 0, 0}, {0, 0, 0}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TracePtr trace(TraceFromPoints(c.points));
    int32_t gouges = -1;
    ASSERT_EQ(PathOutputTraceGougesAwayFromEnd(c.fromStart, trace.get(), rig.Projector(), rig.Positions(), &gouges),
              0);
    EXPECT_EQ(gouges, c.gouges);
  }
  int32_t gouges = 0;
  EXPECT_EQ(PathOutputTraceGougesAwayFromEnd(1, nullptr, rig.Projector(), rig.Positions(), &gouges), -2);
  EXPECT_EQ(gouges, 1);
}

// The lower side: downhill on the 45-degree plane, down from an L step's
// edge on which the tool rests over the floor; a direction already
// pointing there is kept.
TEST(PathOutputLowerSideDirectionTest, PointsDownhill) {
  struct Case {
    const char* name;
    std::vector<Triangle> triangles;
    POINT3_t point;
    POINT3_t direction;
    POINT3_t expected;
  };
  const std::vector<Case> cases = {
      {"plane, uphill", PlaneTriangles(8, 20, 1), {0, 0, 0}, {1, 0, 0}, {-1, 0, 0}},
      {"plane, downhill", PlaneTriangles(8, 20, 1), {0, 0, 0}, {-1, 0, 0}, {-1, 0, 0}},
      {"plane, slanted uphill", PlaneTriangles(8, 20, 1), {3, -2, 0}, {0.6, 0.8, 0}, {-0.6, -0.8, 0}},
      {"plane, slanted downhill", PlaneTriangles(8, 20, 1), {3, -2, 0}, {-0.6, 0.8, 0}, {-0.6, 0.8, 0}},
      {"step edge, toward the floor", LStepTriangles(20, 4), {1, 8, 0}, {1, 0, 0}, {1, 0, 0}},
      {"step edge, away from the floor", LStepTriangles(20, 4), {1, 8, 0}, {-1, 0, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanRig rig({c.triangles}, BallSpec(6), kTol);
    POINT3_t direction = c.direction;
    ASSERT_EQ(PathOutputLowerSideDirection(&c.point, nullptr, rig.Projector(), rig.Positions(), &direction), 0);
    ExpectPointNear(direction, c.expected, 1e-12);
  }
}
