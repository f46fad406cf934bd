/*
 * Checks three calls: the narrowest rectangle around an outline, the rectangle measured at a given
 * angle, and the closed trace of a rectangle's corners. Worked outlines pin exact angles, half
 * sizes and centres, while random hulls are compared with an independent brute-force width. The
 * results travel in one small struct from the measuring helper to the containment check, which
 * relies on length lying along the angle and width across it. Traces made here are raw rings, so
 * each test frees its own with RingFree.
 */
#include "traceobb.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "mathutil.h"
#include "trace_fixture.h"
#include "traceconvexhull.h"

namespace {

constexpr double kDegree = MATH_PI / 180.0;

// The corners of a w x h box turned by the angle about its centre, counter-
// clockwise and closed.
std::vector<POINT3_t> TurnedBox(const POINT3_t& centre, double w, double h, double angle) {
  // For a 100 x 50 box at 30 degrees about (40, -10), the first corner starts as the offset (-50,
  // -25), turns to (-30.80, -46.65) and lands at (9.20, -56.65).
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<POINT3_t> corners;
  for (const auto& q : std::vector<std::array<double, 2>>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}}) {
    const double x = q[0] * w / 2, y = q[1] * h / 2;
    corners.push_back({centre.x + c * x - s * y, centre.y + s * x + c * y, 0.0});
  }
  return corners;
}

// The angle is in radians and gives the direction of halfLength; halfWidth is measured at right
// angles to it. Both are half extents from the centre.
struct Obb {
  POINT3_t centre{};
  double angle = 0.0;
  double halfWidth = 0.0;
  double halfLength = 0.0;
};

// EXPECT is used because an ASSERT cannot return from a function with a result; after a failure
// the caller still gets whatever was written.
Obb MinWidthOf(double tolerance, const TRACE_t* trace) {
  Obb obb;
  EXPECT_EQ(TraceObbMinWidth(tolerance, trace, &obb.centre, &obb.angle, &obb.halfWidth, &obb.halfLength), 0);
  return obb;
}

// Every point inside the rectangle grown by slack.
void ExpectInside(const Obb& obb, const std::vector<POINT3_t>& points, double slack) {
  // Projects each point on the unit vector of the angle and on its left normal (-uy, ux), so the
  // limits become two plain comparisons with the half sizes.
  const double ux = std::cos(obb.angle), uy = std::sin(obb.angle);
  for (const POINT3_t& p : points) {
    const double along = (p.x - obb.centre.x) * ux + (p.y - obb.centre.y) * uy;
    const double across = -(p.x - obb.centre.x) * uy + (p.y - obb.centre.y) * ux;
    EXPECT_LE(std::fabs(along), obb.halfLength + slack);
    EXPECT_LE(std::fabs(across), obb.halfWidth + slack);
  }
}

TEST(TraceObb, NarrowestDirectionOfWorkedOutlines) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> outline;
    double angle, halfWidth, halfLength;
    POINT3_t centre;
  };
  const POINT3_t centre{40, -10, 0};
  // In the triangle, twice the area is 30, so the height over the edge of length 10 is 3 and over
  // the edge of length 8.54 it is 3.51. The longest edge wins, giving half width 1.5.
  const std::vector<Case> cases = {
      // The long edges at 30 and 210 degrees are equally narrow: the smaller angle wins.
      {"box 100 x 50 at 30 degrees", TurnedBox(centre, 100, 50, 30 * kDegree), 30 * kDegree, 25, 50, centre},
      {"box 100 x 50 at 210 degrees", TurnedBox(centre, 100, 50, 210 * kDegree), 30 * kDegree, 25, 50, centre},
      // Four edges of equal width: the one at angle 0.
      {"square", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}, 0.0, 5, 5, {5, 5, 0}},
      // A triangle is narrowest across its longest edge.
      {"triangle", {{0, 0, 0}, {10, 0, 0}, {2, 3, 0}, {0, 0, 0}}, 0.0, 1.5, 5, {5, 1.5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.outline);
    const Obb obb = MinWidthOf(0.01, trace);
    EXPECT_NEAR(obb.angle, c.angle, 1e-9);
    EXPECT_NEAR(obb.halfWidth, c.halfWidth, 1e-9);
    EXPECT_NEAR(obb.halfLength, c.halfLength, 1e-9);
    ExpectPointNear(obb.centre, c.centre, 1e-9);
    RingFree(&trace);
  }
}

// The narrowest width over every direction through two hull points, by brute
// force.
double BruteForceWidth(const std::vector<POINT3_t>& points) {
  double best = DBL_MAX;
  // A convex outline is narrowest with one side flush along an edge. Trying each pair covers the
  // edges, and the diagonals among them cannot give a smaller width, so no edge order is needed.
  for (size_t i = 0; i < points.size(); ++i) {
    for (size_t j = 0; j < points.size(); ++j) {
      const double dx = points[j].x - points[i].x, dy = points[j].y - points[i].y;
      const double length = std::hypot(dx, dy);
      // Skips i == j and coinciding points, whose zero length would be divided by below.
      if (length < 1e-9) continue;
      double low = DBL_MAX, high = -DBL_MAX;
      for (const POINT3_t& p : points) {
        // Signed distance from the line through the origin in the pair's direction. For direction
        // (10, 0) it is simply y, so heights 0 to 3 give a width of 3.
        const double across = (-(p.x) * dy + p.y * dx) / length;
        low = std::min(low, across);
        high = std::max(high, across);
      }
      best = std::min(best, high - low);
    }
  }
  return best;
}

TEST(TraceObb, RandomHullsAgainstBruteForceWidth) {
  // The fixed seed repeats the same clouds on each run.
  std::mt19937 random(99);
  std::uniform_real_distribution<double> coordinate(-20.0, 20.0);
  const double tolerance = 0.01;
  for (int32_t round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<POINT3_t> cloud;
    // Scaling y by 0.4 flattens the cloud to at most 40 x 16, so the hulls tend to have a clear
    // long direction.
    for (int32_t i = 0; i < 25; ++i) cloud.push_back({coordinate(random), 0.4 * coordinate(random), 0.0});
    TRACE_t* points = TraceFromPoints(cloud);
    TRACE_t* hull = nullptr;
    ASSERT_EQ(TraceConvexHullOfTrace(nullptr, points, &hull), 0);
    const std::vector<POINT3_t> corners = TracePositions(hull);
    const Obb obb = MinWidthOf(tolerance, hull);
    EXPECT_NEAR(2 * obb.halfWidth, BruteForceWidth(corners), tolerance);
    EXPECT_GE(obb.angle, 0.0);
    EXPECT_LT(obb.angle, 2 * MATH_PI);
    // Tests the whole cloud and not just the hull corners, so a point lost while building the hull
    // would show up too.
    ExpectInside(obb, cloud, tolerance);

    // At that angle the axis-aligned measure gives the same rectangle.
    Obb at;
    // The angle is an input of TraceObbAtAngle and is not handed back, yet ExpectInside reads it
    // from the struct.
    at.angle = obb.angle;
    ASSERT_EQ(TraceObbAtAngle(tolerance, hull, obb.angle, &at.centre, &at.halfWidth, &at.halfLength), 0);
    EXPECT_NEAR(at.halfLength, obb.halfLength, 1e-9);
    EXPECT_NEAR(at.halfWidth, obb.halfWidth, tolerance);
    ExpectInside(at, cloud, 1e-9);
    RingFree(&hull);
    RingFree(&points);
  }
}

TEST(TraceObb, RectangleCornersAndAtAngle) {
  const POINT3_t centre{3, 4, 7};
  TRACE_t* rectangle = nullptr;
  // Half width 1 and half length 2 at 90 degrees put the long side along Y: x runs 3 ± 1, y runs 4
  // ± 2, and z is taken from the centre.
  ASSERT_EQ(TraceObbRectangle(&centre, 90 * kDegree, 1.0, 2.0, &rectangle), 0);
  // u = +Y, v = -X: the first corner is centre - 2u + 1(-v)... = (4, 2).
  ExpectTracePositionsEqual(TracePositions(rectangle), {{4, 2, 7}, {4, 6, 7}, {2, 6, 7}, {2, 2, 7}, {4, 2, 7}},
                            1e-12);

  POINT3_t found{};
  double halfWidth = 0, halfLength = 0;
  // Measured at angle 0, length means the extent along X whichever side is longer, so the half
  // sizes come out swapped: 1 along and 2 across. The centre is returned with z 0 although the
  // rectangle lies at z 7.
  ASSERT_EQ(TraceObbAtAngle(0.0, rectangle, 0.0, &found, &halfWidth, &halfLength), 0);
  EXPECT_NEAR(halfLength, 1.0, 1e-12);
  EXPECT_NEAR(halfWidth, 2.0, 1e-12);
  ExpectPointNear(found, {3, 4, 0}, 1e-12);
  RingFree(&rectangle);

  // A null trace gives zeros; null outputs are refused.
  double angle = 1;
  // Nonzero starting values prove that the call writes the zeros.
  found = {1, 1, 1};
  EXPECT_EQ(TraceObbMinWidth(0.01, nullptr, &found, &angle, &halfWidth, &halfLength), 0);
  EXPECT_EQ(angle, 0.0);
  EXPECT_EQ(halfWidth, 0.0);
  EXPECT_EQ(halfLength, 0.0);
  ExpectPointNear(found, {0, 0, 0});
  EXPECT_EQ(TraceObbAtAngle(0.01, nullptr, 0.3, &found, &halfWidth, &halfLength), 0);
  EXPECT_EQ(halfWidth, 0.0);
  EXPECT_EQ(TraceObbMinWidth(0.01, nullptr, nullptr, &angle, &halfWidth, &halfLength), -2);
  EXPECT_EQ(TraceObbRectangle(nullptr, 0.0, 1, 1, &rectangle), -2);
}

}  // namespace
