/*
 * Checks the line and ray queries against a plane, box, cube, sphere and cylinder, using tables
 * worked out by hand and seeded random input. A hit is reported as a parameter t along the
 * direction as given, not normalised, so doubling the direction halves t. Outputs are preset to
 * odd values such as -9 or -99 so that a test can tell an untouched output from a written one. The
 * random tests do not repeat the formulas: they put the returned t and points back into the
 * geometry and measure them, and most also count their hits.
 */
#include "ray.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "error_recorder.h"
#include "vec3.h"

namespace {

// The direction has length 0.5 and must not scale the result: the point is off by 3 in x and 4 in
// y, which gives 5 whatever its z. With a zero direction there is no line, and the distance falls
// back to the one from the origin, here 2 along z.
TEST(RayDistanceToPoint, DistanceFromTheWholeLine) {
  const POINT3_t origin{1, 1, 1}, dir{0, 0, 0.5};
  double dist = -1;
  const POINT3_t behind{4, 5, -10};
  EXPECT_EQ(RayDistanceToPoint(&origin, &dir, &behind, &dist), 0);
  EXPECT_DOUBLE_EQ(dist, 5.0);  // the line, not only the ray ahead

  const POINT3_t zero{0, 0, 0}, p{1, 1, 3};
  EXPECT_EQ(RayDistanceToPoint(&origin, &zero, &p, &dist), 0);
  EXPECT_DOUBLE_EQ(dist, 2.0);  // to the origin itself
}

TEST(RayIntersectPlane, HitParallelAndBehind) {
  const POINT3_t planePoint{0, 0, 0}, up{0, 0, 1};
  struct Case {
    POINT3_t origin, dir;
    int32_t result;
    double t;
  };
  // With direction -2 the height is 5 - 2t, which reaches 0 at t = 2.5. A z component of 1e-15
  // would cross the plane at about t = -5e15 and is reported as parallel instead.
  const Case cases[] = {
      {{0, 0, 5}, {0, 0, -1}, 1, 5},     {{0, 0, 5}, {0, 0, -2}, 1, 2.5},
      {{0, 0, 5}, {0, 0, 1}, 1, -5},  // behind the origin
      {{0, 0, 5}, {1, 0, 0}, 0, -9},  // parallel
      {{0, 0, 5}, {1, 0, 1e-15}, 0, -9},
  };
  for (const Case& c : cases) {
    double t = -9;
    POINT3_t point{-9, -9, -9};
    EXPECT_EQ(RayIntersectPlane(&c.origin, &c.dir, &planePoint, &up, &t, &point), c.result);
    EXPECT_EQ(t, c.t);
    // The plane is z = 0, so a hit writes 0 there, while a miss leaves the preset -9 in both t and
    // the point.
    EXPECT_EQ(point.z, c.result ? 0 : -9);
  }
}

TEST(RayIntersectBox, SlabTable) {
  const BOX_t box{0, 0, 0, 10, 10, 10};
  struct Case {
    POINT3_t origin, dir;
    int32_t result;
    double enter, exit;
  };
  // The result is the overlap of the t ranges of the three axes. From (-5, 6) along (1, -1), x is
  // inside for t in 5..15 and y for -4..6, leaving 5..6. Starting at y = 30, y is inside for
  // 20..30, which does not meet 5..15, so the line misses.
  const Case cases[] = {
      {{5, 5, -10}, {0, 0, 1}, 1, 10, 20},    {{20, 5, -10}, {0, 0, 1}, 0, 0, 0},
      {{5, 5, -10}, {1e-7, 0, 1}, 1, 10, 20},  // x counts as degenerate
      {{5, 5, 20}, {0, 0, 1}, 1, -20, -10},    // wholly behind the origin
      {{5, 5, 5}, {0, 0, -2}, 1, -2.5, 2.5},   // from inside, reversed
      {{-5, -5, 5}, {1, 1, 0}, 1, 5, 15},      // through an edge line diagonally
      {{-5, 6, 5}, {1, -1, 0}, 1, 5, 6},      {{-5, 20, 5}, {1, -1, 0}, 1, 10, 15},
      {{-5, 30, 5}, {1, -1, 0}, 0, 0, 0},     {{0, 5, 5}, {0, 1, 0}, 1, 0, 5},  // on the face x = 0: that axis gives 0
  };
  for (const Case& c : cases) {
    double enter = -99, exit = -99;
    EXPECT_EQ(RayIntersectBox(&c.origin, &c.dir, &box, &enter, &exit), c.result)
        << c.origin.x << " " << c.origin.y << " " << c.origin.z;
    if (c.result) {
      EXPECT_DOUBLE_EQ(enter, c.enter);
      EXPECT_DOUBLE_EQ(exit, c.exit);
    } else {
      EXPECT_EQ(enter, -99);
    }
  }
}

TEST(RayIntersectBox, AgreesWithSampledLineOnRandomRays) {
  std::mt19937 random(173);
  std::uniform_real_distribution<double> coordinate(-4, 4);
  const BOX_t box{-1, -2, -1, 2, 1, 1.5};
  for (int32_t round = 0; round < 500; ++round) {
    const POINT3_t origin{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t dir{coordinate(random), coordinate(random), coordinate(random)};
    // Stays well clear of the tiny components that the slab table shows being handled as
    // degenerate, where sampling could disagree.
    if (std::fabs(dir.x) < 0.01 || std::fabs(dir.y) < 0.01 || std::fabs(dir.z) < 0.01) continue;
    double enter = 0, exit = 0;
    const int32_t result = RayIntersectBox(&origin, &dir, &box, &enter, &exit);
    // Every sampled point of the line inside the box lies within [enter, exit].
    bool anyInside = false;
    for (double t = -20; t <= 20; t += 0.01) {
      const POINT3_t p = Vec3AddScaled(origin, t, dir);
      const bool inside =
          p.x > box.minX && p.x < box.maxX && p.y > box.minY && p.y < box.maxY && p.z > box.minZ && p.z < box.maxZ;
      if (!inside) continue;
      anyInside = true;
      EXPECT_EQ(result, 1) << round;
      EXPECT_GE(t, enter - 1e-9) << round;
      EXPECT_LE(t, exit + 1e-9) << round;
    }
    // An overlap longer than 0.05 spans about five steps of 0.01, so the samples should land in
    // it. Shorter ones may fall between two samples and are not held against the result.
    if (result == 1 && exit - enter > 0.05) {
      EXPECT_TRUE(anyInside) << round;
    }
  }
}

TEST(RayIntersectCubeFaces, NearestFaceAhead) {
  const POINT3_t centre{1, 2, 3};
  const double h = 2;
  // The box and the centre with its half edge h describe the same cube: 1 - 2 = -1 up to 1 + 2 = 3
  // in x. The call takes both, so change them together.
  const BOX_t box{-1, 0, 1, 3, 4, 5};
  struct Case {
    POINT3_t origin, dir;
    int32_t face;
    double t;
  };
  // Just faces with t above 0 count, and the nearest one is returned. In the halved y direction
  // the face is 2 away and t is 2 / 0.5 = 4.
  const Case cases[] = {
      {{1, 2, 3}, {1, 0, 0}, RAY_FACE_MAX_X, 2},   {{1, 2, 3}, {-1, 0, 0}, RAY_FACE_MIN_X, 2},
      {{1, 2, 3}, {0, 0.5, 0}, RAY_FACE_MAX_Y, 4}, {{1, 2, 3}, {0, -1, 0}, RAY_FACE_MIN_Y, 2},
      {{1, 2, 3}, {0, 0, 1}, RAY_FACE_MAX_Z, 2},   {{1, 2, 3}, {0, 0, -1}, RAY_FACE_MIN_Z, 2},
      {{5, 2, 3}, {1, 0, 0}, RAY_FACE_NONE, 0},    // beyond the face, going away
      {{-9, 2, 3}, {1, 0, 0}, RAY_FACE_MIN_X, 8},  // from outside: the near face
      {{1, 2, 3}, {1, 1, 0}, RAY_FACE_MAX_X, 2},   // a corner line: the lower face wins
      {{-1, 2, 3}, {-1, 0, 0}, RAY_FACE_NONE, 0},  // on face 1 itself (t = 0)
  };
  for (const Case& c : cases) {
    double t = -1;
    POINT3_t point{9, 9, 9};
    int32_t face = -1;
    EXPECT_EQ(RayIntersectCubeFaces(&c.origin, &c.dir, &box, &centre, h, &t, &point, &face),
              c.face != RAY_FACE_NONE ? 1 : 0);
    EXPECT_EQ(face, c.face) << c.origin.x << " " << c.dir.x << c.dir.y << c.dir.z;
    // Unlike the plane and box queries, a miss here overwrites the outputs: t becomes 0 and the
    // point is zeroed.
    EXPECT_DOUBLE_EQ(t, c.t);
    if (c.face == RAY_FACE_NONE) {
      EXPECT_EQ(point.x, 0);
      EXPECT_EQ(point.z, 0);
    } else {
      EXPECT_NEAR(MathDistance(point, Vec3AddScaled(c.origin, c.t, c.dir)), 0, 1e-15);
    }
  }
}

// The return value is the number of distinct hits. Height along the line is -4 + 2t, so the
// sphere's top at z = 3 gives t = 3.5 and its bottom at z = -1 gives 1.5. At x = 3 the line
// touches at z = 1, so both parameters are 2.5; at x = 3.5 it passes 2.5 from the centre, beyond
// the radius 2.
TEST(RayIntersectSphere, TangentThroughAndMiss) {
  const POINT3_t centre{1, 1, 1};
  double t1 = -9, t2 = -9;
  POINT3_t p1{}, p2{};
  const POINT3_t through{1, 1, -4}, up{0, 0, 2};
  EXPECT_EQ(RayIntersectSphere(&through, &up, &centre, 2, &t1, &t2, &p1, &p2), 2);
  EXPECT_DOUBLE_EQ(t1, 3.5);  // the larger first
  EXPECT_DOUBLE_EQ(t2, 1.5);
  EXPECT_DOUBLE_EQ(p1.z, 3);
  EXPECT_DOUBLE_EQ(p2.z, -1);

  const POINT3_t tangent{3, 1, -4};
  EXPECT_EQ(RayIntersectSphere(&tangent, &up, &centre, 2, &t1, &t2, &p1, &p2), 1);
  EXPECT_DOUBLE_EQ(t1, 2.5);
  EXPECT_EQ(t1, t2);
  EXPECT_DOUBLE_EQ(p1.z, 1);

  t1 = t2 = -9;
  const POINT3_t aside{3.5, 1, -4};
  EXPECT_EQ(RayIntersectSphere(&aside, &up, &centre, 2, &t1, &t2, &p1, &p2), 0);
  EXPECT_EQ(t1, -9);

  ScopedErrorRecorder recorder;
  const POINT3_t zero{0, 0, 0};
  // A zero direction is an error that gets recorded, not a miss, and the outputs stay as they
  // were.
  EXPECT_EQ(RayIntersectSphere(&through, &zero, &centre, 2, &t1, &t2, &p1, &p2), -2);
  EXPECT_EQ(t1, -9);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{-2});
}

TEST(RayIntersectSphere, PointsLieOnTheSphereOnRandomRays) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  int32_t twice = 0;
  for (int32_t round = 0; round < 300; ++round) {
    const POINT3_t origin{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t dir{coordinate(random), coordinate(random), coordinate(random)};
    // Dividing by 3 keeps the centre within 1 of zero on each axis, so enough of the random lines
    // cross the sphere for the count at the end.
    const POINT3_t centre{coordinate(random) / 3, coordinate(random) / 3, coordinate(random) / 3};
    double t1 = 0, t2 = 0;
    POINT3_t p1, p2;
    if (RayIntersectSphere(&origin, &dir, &centre, 1.5, &t1, &t2, &p1, &p2) != 2) continue;
    ++twice;
    EXPECT_GT(t1, t2);
    EXPECT_NEAR(MathDistance(p1, centre), 1.5, 1e-9);
    EXPECT_NEAR(MathDistance(p2, centre), 1.5, 1e-9);
    EXPECT_NEAR(MathDistance(p1, Vec3AddScaled(origin, t1, dir)), 0, 1e-12);
  }
  EXPECT_GT(twice, 50);
}

// The line is given by two points, with t = 0 at the first and t = 1 at the second. A parallel
// line lying on the surface returns 1 with t 0 and 1 and no points; a parallel line inside returns
// 0.
TEST(RayIntersectCylinder, ParallelCrossingAndMiss) {
  const POINT3_t axisPoint{0, 0, 0}, axis{0, 0, 1};
  double t1 = -9, t2 = -9;
  POINT3_t p1{-9, -9, -9}, p2{-9, -9, -9};
  const POINT3_t onSurface0{2, 0, 0}, onSurface1{2, 0, 5};
  EXPECT_EQ(RayIntersectCylinder(&onSurface0, &onSurface1, &axisPoint, &axis, 2, &t1, &t2, &p1, &p2), 1);
  EXPECT_EQ(t1, 0);
  EXPECT_EQ(t2, 1);
  EXPECT_EQ(p1.x, -9);  // points untouched
  const POINT3_t inside0{1, 0, 0}, inside1{1, 0, 5};
  EXPECT_EQ(RayIntersectCylinder(&inside0, &inside1, &axisPoint, &axis, 2, &t1, &t2, &p1, &p2), 0);

  // Here x = -4 + 4t and y = 1, so x must be plus or minus the root of 3. The second parameter is
  // about 1.43, past the second point, so the whole line counts. The smaller parameter comes
  // first, the reverse of the sphere query.
  const POINT3_t across0{-4, 1, 7}, across1{0, 1, 7};
  EXPECT_EQ(RayIntersectCylinder(&across0, &across1, &axisPoint, &axis, 2, &t1, &t2, &p1, &p2), 1);
  const double half = std::sqrt(3.0);
  EXPECT_NEAR(t1, (4 - half) / 4, 1e-15);
  EXPECT_NEAR(t2, (4 + half) / 4, 1e-15);
  EXPECT_NEAR(p1.x, -half, 1e-15);
  EXPECT_NEAR(p2.x, half, 1e-15);
  EXPECT_NEAR(p1.z, 7, 1e-15);

  t1 = -9;
  const POINT3_t far0{-4, 3, 7}, far1{0, 3, 7};
  EXPECT_EQ(RayIntersectCylinder(&far0, &far1, &axisPoint, &axis, 2, &t1, &t2, &p1, &p2), 0);
  EXPECT_EQ(t1, -9);
  // Two equal points give no direction, and the answer is a plain miss.
  EXPECT_EQ(RayIntersectCylinder(&far0, &far0, &axisPoint, &axis, 2, &t1, &t2, &p1, &p2), 0);
}

TEST(RayIntersectCylinder, PointsLieOnTheSurfaceOnRandomLines) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  int32_t hits = 0;
  for (int32_t round = 0; round < 300; ++round) {
    const POINT3_t p0{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t p1{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t axisPoint{coordinate(random) / 3, coordinate(random) / 3, coordinate(random) / 3};
    POINT3_t axis{coordinate(random), coordinate(random), coordinate(random)};
    // The axis is brought to unit length before it is passed in, as in the fixed cases above.
    axis = MathScale(axis, 1 / MathLength(axis));
    double t1 = 0, t2 = 0;
    POINT3_t q1, q2;
    if (!RayIntersectCylinder(&p0, &p1, &axisPoint, &axis, 1.25, &t1, &t2, &q1, &q2)) continue;
    ++hits;
    EXPECT_LE(t1, t2);
    for (const POINT3_t& q : {q1, q2}) {
      double distance = 0;
      // The distance from the axis line comes from a separate query, so it checks the cylinder's
      // result independently.
      RayDistanceToPoint(&axisPoint, &axis, &q, &distance);
      EXPECT_NEAR(distance, 1.25, 1e-9) << round;
    }
    EXPECT_NEAR(MathDistance(q1, Vec3AddScaled(p0, t1, MathSub(p1, p0))), 0, 1e-9);
    EXPECT_NEAR(MathDistance(q2, Vec3AddScaled(p0, t2, MathSub(p1, p0))), 0, 1e-9);
  }
  EXPECT_GT(hits, 50);
}

}  // namespace
