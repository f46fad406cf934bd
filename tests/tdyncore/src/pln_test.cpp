/*
 * Checks the plane functions on cases that can be worked out by hand, and the line common to two
 * planes also on random input. Planes are mostly given as a point and a normal that need not have
 * unit length. The two builders of a PLANE_t use opposite signs, n.x = d from three points and n.x
 * + d = 0 from a point and a normal, so their records must not be mixed. Outputs start at unlikely
 * values such as 9 or -9 to show what a call leaves alone. For intersections, hit or count tells
 * whether there is one; a status of 0 does not.
 */
#include "pln.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "error_recorder.h"

namespace {

TEST(PlnIntersectLine, CrossingParallelAndUnlimited) {
  const POINT3_t planePoint{0, 0, 0}, up{0, 0, 2};
  POINT3_t point{-9, -9, -9};
  double t = -9;
  int32_t hit = -1;
  const POINT3_t p0{0, 0, -1}, p1{0, 0, 1};
  EXPECT_EQ(PlnIntersectLine(&p0, &p1, &planePoint, &up, &point, &t, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(t, 0.5);
  EXPECT_EQ(point.z, 0);

  const POINT3_t q0{1, 2, 3}, q1{2, 2, 4};
  EXPECT_EQ(PlnIntersectLine(&q0, &q1, &planePoint, &up, &point, &t, &hit), 0);
  EXPECT_EQ(hit, 1);
  // From (1, 2, 3) with step (1, 0, 1), z = 0 is reached at t = -3, where x = 1 - 3 = -2. The line
  // is not limited to the part between its two points.
  EXPECT_EQ(t, -3);
  EXPECT_EQ(point.x, -2);

  point = POINT3_t{-9, -9, -9};
  t = -9;
  const POINT3_t flat0{0, 0, 1}, flat1{5, 3, 1};
  EXPECT_EQ(PlnIntersectLine(&flat0, &flat1, &planePoint, &up, &point, &t, &hit), 0);
  // A parallel line is no error: the status stays 0, and t and point are not touched.
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(t, -9);
  EXPECT_EQ(point.x, -9);
}

TEST(PlnFromThreePoints, NormalConstantAndDegenerateInput) {
  struct Case {
    POINT3_t p0, p1, p2;
    int32_t status;
    POINT3_t normal;
    double d;
  };
  // The normal is the unit vector along (p1 - p0) x (p2 - p0). In the second case (0, 1, 0) x (1,
  // 0, 0) = (0, 0, -1), and d = -1 * 5 = -5.
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, {0, 0, 1}, 0},
      {{0, 0, 5}, {0, 1, 5}, {1, 0, 5}, 0, {0, 0, -1}, -5},  // n.x = d on the plane
      {{1, 0, 0}, {1, 3, 0}, {1, 0, 2}, 0, {1, 0, 0}, 1},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, -3, {}, 0},     // collinear
      {{0, 0, 0}, {1e-9, 0, 0}, {0, 1, 0}, -3, {}, 0},  // p1 on p0
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, -3, {}, 0},     // p2 on p0
  };
  for (const Case& c : cases) {
    ScopedErrorRecorder recorder;
    PLANE_t plane{{9, 9, 9}, 9};
    EXPECT_EQ(PlnFromThreePoints(&c.p0, &c.p1, &c.p2, &plane), c.status);
    if (c.status == 0) {
      EXPECT_NEAR(plane.normal.x, c.normal.x, 1e-15);
      EXPECT_NEAR(plane.normal.y, c.normal.y, 1e-15);
      EXPECT_NEAR(plane.normal.z, c.normal.z, 1e-15);
      EXPECT_NEAR(plane.d, c.d, 1e-15);
      EXPECT_TRUE(recorder.Codes().empty());
    } else {
      EXPECT_EQ(plane.d, 9);  // the record stays as it was
      EXPECT_EQ(plane.normal.x, 9);
      EXPECT_EQ(recorder.Codes().back(), c.status);
    }
  }
}

TEST(PlnFromPointNormal, OppositeSignOfTheConstant) {
  const POINT3_t point{0, 0, 5}, up{0, 0, 1}, longUp{0, 0, 2};
  PLANE_t plane{};
  PlnFromPointNormal(&point, &up, &plane);
  // The constant is -(n . point): -(1 * 5) = -5 here, and -(2 * 5) = -10 for the normal of length
  // 2.
  EXPECT_EQ(plane.d, -5);
  PlnFromPointNormal(&point, &longUp, &plane);
  EXPECT_EQ(plane.normal.z, 2);  // not normalised
  EXPECT_EQ(plane.d, -10);
}

// The side is the sign of (point - planePoint) . normal, with 0 inside a small tolerance. A height
// of about 1e-15 counts as on the plane for a unit normal; times 100 it is about 1e-13 and gives
// 1. The zero normal is a case of its own: its dot product is 0, yet the answer is 1.
TEST(PlnSide, Table) {
  const POINT3_t planePoint{1, 1, 1};
  struct Case {
    POINT3_t point, normal;
    int32_t side;
  };
  const Case cases[] = {
      {{0, 0, 2}, {0, 0, 1}, 1},         {{0, 0, 0}, {0, 0, 1}, -1},
      {{5, 5, 1 + 1e-15}, {0, 0, 1}, 0}, {{5, 5, 1 + 1e-15}, {0, 0, 100}, 1},  // the tolerance is on the dot product
      {{5, 5, -9}, {0, 0, 0}, 1},                                              // zero normal
      {{3, 0, 0}, {-1, 0, 0}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PlnSide(&c.point, &planePoint, &c.normal), c.side) << c.point.z;
}

TEST(PlnProjectPoint, FootAndDistance) {
  const POINT3_t planePoint{0, 0, 2}, up{0, 0, 1};
  const POINT3_t point{3, 4, -1};
  double distance = 0;
  POINT3_t foot{};
  EXPECT_EQ(PlnProjectPoint(&planePoint, &up, &point, &distance, &foot), 0);
  // The point at z = -1 lies on the side of z = 2 away from the normal, and the distance still
  // comes out positive.
  EXPECT_EQ(distance, 3);
  EXPECT_EQ(foot.x, 3);
  EXPECT_EQ(foot.y, 4);
  EXPECT_EQ(foot.z, 2);
  EXPECT_EQ(PlnProjectPoint(&planePoint, &up, &planePoint, &distance, &foot), 0);
  EXPECT_EQ(distance, 0);
  EXPECT_EQ(foot.z, 2);
}

TEST(PlnIntersectPlane, CommonLineAndParallelPlanes) {
  const POINT3_t p{0, 0, 0}, up{0, 0, 1}, q{1, 7, 3}, east{1, 0, 0};
  POINT3_t linePoint{9, 9, 9}, direction{9, 9, 9};
  int32_t hit = -1;
  EXPECT_EQ(PlnIntersectPlane(&p, &up, &q, &east, &linePoint, &direction, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_NEAR(linePoint.x, 1, 1e-15);  // nearest the origin on z = 0, x = 1
  EXPECT_NEAR(linePoint.y, 0, 1e-15);
  EXPECT_NEAR(linePoint.z, 0, 1e-15);
  EXPECT_EQ(direction.y, 1);  // up x east

  // The normals differ by an angle of 1e-8, so their cross product is only about 1e-8 long and the
  // planes count as parallel.
  const POINT3_t tilted{std::sin(1e-8), 0, std::cos(1e-8)};
  linePoint = {9, 9, 9};
  EXPECT_EQ(PlnIntersectPlane(&p, &up, &q, &tilted, &linePoint, &direction, &hit), 0);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(linePoint.x, 9);
}

TEST(PlnIntersectPlane, LineLiesInBothPlanesOnRandomInput) {
  std::mt19937 random(172);
  std::uniform_real_distribution<double> coordinate(-10, 10);
  for (int32_t round = 0; round < 500; ++round) {
    const POINT3_t p{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t q{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t n{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t m{coordinate(random), coordinate(random), coordinate(random)};
    POINT3_t linePoint, direction;
    int32_t hit = 0;
    PlnIntersectPlane(&p, &n, &q, &m, &linePoint, &direction, &hit);
    if (!hit) continue;
    // The cross product of the normals is at most this long, so dividing by it keeps the steps
    // along the line small for long normals.
    const double scale = MathLength(n) * MathLength(m);
    for (double along : {0.0, 3.0, -7.0}) {
      const POINT3_t onLine{linePoint.x + along * direction.x / scale, linePoint.y + along * direction.y / scale,
                            linePoint.z + along * direction.z / scale};
      // Dividing by the length of the normal turns the dot product into a distance from the plane.
      EXPECT_NEAR(MathDot(MathSub(onLine, p), n) / MathLength(n), 0, 1e-9) << round;
      EXPECT_NEAR(MathDot(MathSub(onLine, q), m) / MathLength(m), 0, 1e-9) << round;
    }
    // The point nearest the origin: no component along the line.
    EXPECT_NEAR(MathDot(linePoint, direction) / scale, 0, 1e-9) << round;
  }
}

}  // namespace

namespace {

// The upper half of the unit circle, counter-clockwise from (1, 0, 3).
const POINT3_t kArc0{1, 0, 3}, kArc1{0, 1, 3}, kArc2{-1, 0, 3};

TEST(PlnIntersectArc, FlatPlaneGivesNothing) {
  const POINT3_t planePoint{0, 0, 3}, up{0, 0, 1};
  POINT3_t p1{}, p2{};
  double s1 = -9, s2 = -9;
  int32_t count = -1;
  EXPECT_EQ(PlnIntersectArc(&kArc0, &kArc1, &kArc2, &planePoint, &up, &p1, &s1, &p2, &s2, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(s1, -9);
}

// The plane's trace line is unbounded: crossings far from the plane point
// along it are found too.
TEST(PlnIntersectArc, CrossingsAnywhereAlongTheTraceLine) {
  const POINT3_t normal{1, 0, 0};  // trace line x = 0.5, running along -y
  for (double along : {0.0, -0.5, 100.0, -1e4}) {
    SCOPED_TRACE(along);
    const POINT3_t planePoint{0.5, along, -7};
    POINT3_t p1{}, p2{};
    double s1 = -9, s2 = -9;
    int32_t count = -1;
    ASSERT_EQ(PlnIntersectArc(&kArc0, &kArc1, &kArc2, &planePoint, &normal, &p1, &s1, &p2, &s2, &count), 0);
    // The plane x = 0.5 meets the full circle at y = sqrt(0.75) and y = -sqrt(0.75). The lower
    // crossing is not on the upper half, so the arc reports one.
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(p1.x, 0.5, 1e-12);
    EXPECT_NEAR(p1.y, std::sqrt(0.75), 1e-12);
    EXPECT_EQ(p1.z, 3);
    EXPECT_NEAR(s1, 1.0 / 3.0, 1e-12);  // 60 degrees of the 180-degree arc
  }
}

TEST(PlnIntersectCircle, TwoCrossingsOfTheFullCircle) {
  // The trace line of a plane with normal (0, -2, 0) runs along the x axis.
  const POINT3_t planePoint{0, 50, 0}, normal{0, -2, 0};
  POINT3_t p1{}, p2{};
  double s1 = -9, s2 = -9;
  int32_t count = -1;
  const POINT3_t through{0, 0, 0};
  ASSERT_EQ(PlnIntersectCircle(&kArc0, &kArc1, &kArc2, &through, &normal, &p1, &s1, &p2, &s2, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(std::fabs(p1.x), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(p2.x), 1.0, 1e-12);
  // The order of the two crossings is left open. A sum of 0 shows that they are opposite points
  // and not the same one twice.
  EXPECT_NEAR(p1.x + p2.x, 0.0, 1e-12);
  EXPECT_EQ(p1.z, 3);
  // A plane along y = 50 misses the circle.
  ASSERT_EQ(PlnIntersectCircle(&kArc0, &kArc1, &kArc2, &planePoint, &normal, &p1, &s1, &p2, &s2, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST(PlnIntersectArc, CollinearPointsReportTheBuildersError) {
  ScopedErrorRecorder errors;
  const POINT3_t a{0, 0, 0}, b{1, 0, 0}, c{2, 0, 0}, planePoint{0.5, 0, 0}, normal{1, 0, 0};
  POINT3_t p1{}, p2{};
  double s1 = 0, s2 = 0;
  int32_t count = -1;
  EXPECT_EQ(PlnIntersectArc(&a, &b, &c, &planePoint, &normal, &p1, &s1, &p2, &s2, &count), -12);
  // The count is set even on failure, so a caller that reads it finds no crossings.
  EXPECT_EQ(count, 0);
  ASSERT_FALSE(errors.Codes().empty());
  EXPECT_EQ(errors.Codes().back(), -12);
}

}  // namespace
