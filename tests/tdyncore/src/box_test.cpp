/*
 * Checks axis-aligned box functions against hand-worked boxes and, for transforming, line clipping
 * and the oriented-box test, against random input. Box results go through one comparison helper
 * whose tolerance defaults to zero, so they must match exactly unless a caller asks for slack.
 * Outputs are often preset to marker values such as 9 or -9, which shows whether a failing or
 * missing call left them alone. Where error codes matter, a recorder is created before the failing
 * calls and its list is compared in call order afterwards. The random generators have fixed seeds,
 * so a failure comes back on the next run.
 */
#include "box.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"

namespace {

// Bounds are given as the three minima in x, y, z order, then the three maxima.
const BOX_t kUnitCube = {0, 0, 0, 1, 1, 1};

// With a tolerance of 0 a bound passes when the difference is exactly zero; a NaN bound fails at
// any tolerance.
void ExpectBoxEq(const BOX_t& actual, const BOX_t& expected, double tol = 0.0) {
  EXPECT_NEAR(actual.minX, expected.minX, tol);
  EXPECT_NEAR(actual.minY, expected.minY, tol);
  EXPECT_NEAR(actual.minZ, expected.minZ, tol);
  EXPECT_NEAR(actual.maxX, expected.maxX, tol);
  EXPECT_NEAR(actual.maxY, expected.maxY, tol);
  EXPECT_NEAR(actual.maxZ, expected.maxZ, tol);
}

// Ray hit points such as 0.5 + 2 * 0.1 are not exact in binary, so they need a little slack.
constexpr double kPointTol = 1e-12;

// The empty box is inverted: minima at DBL_MAX and maxima at -DBL_MAX. The first point therefore
// wins every comparison and sets all six bounds, leaving a box of zero size that already counts as
// set.
TEST(BoxBuild, EmptyBoxGrowsFromFirstPoint) {
  BOX_t box;
  BoxInitEmpty(&box);
  EXPECT_EQ(box.minX, DBL_MAX);
  EXPECT_EQ(box.maxZ, -DBL_MAX);
  EXPECT_EQ(BoxIsSet(&box), 0);
  const POINT3_t p{1, -2, 3};
  BoxAddPoint(&p, &box);
  EXPECT_EQ(BoxIsSet(&box), 1);
  ExpectBoxEq(box, {1, -2, 3, 1, -2, 3});
  const POINT3_t q{-1, 5, 3};
  BoxAddPoint(&q, &box);
  ExpectBoxEq(box, {-1, -2, 3, 1, 5, 3});

  // One unset bound is enough to make the whole box unset, even with the other five in order.
  BOX_t partly = kUnitCube;
  partly.maxY = -DBL_MAX;
  EXPECT_EQ(BoxIsSet(&partly), 0);
}

TEST(BoxBuild, UnionCopyCornersGrowAndExtents) {
  BOX_t empty, out;
  BoxInitEmpty(&empty);
  const BOX_t b = {-1, 2, 0, 3, 4, 5};
  // An empty box is neutral in a union, since its inverted bounds lose every comparison.
  BoxUnion(&empty, &b, &out);
  ExpectBoxEq(out, b);
  BOX_t inPlace = kUnitCube;
  // The output is also the second input. Per axis the smaller minimum and larger maximum win: y
  // runs from min(2, 0) = 0 to max(4, 1) = 4.
  BoxUnion(&b, &inPlace, &inPlace);
  ExpectBoxEq(inPlace, {-1, 0, 0, 3, 4, 5});

  BOX_t copy;
  BoxCopy(&b, &copy);
  ExpectBoxEq(copy, b);

  // Neither point is the lower corner: p has the larger x and z, q the larger y. The bounds have
  // to be sorted per axis, so x gives 1..3 and y gives -1..4.
  const POINT3_t p{3, -1, 2}, q{1, 4, -2};
  EXPECT_EQ(CvBoxFromTwoPoints(&p, &q, &out), 0);
  ExpectBoxEq(out, {1, -1, -2, 3, 4, 2});

  BOX_t grown = kUnitCube;
  BoxGrowBy(&grown, 0.5);
  ExpectBoxEq(grown, {-0.5, -0.5, -0.5, 1.5, 1.5, 1.5});
  // Each component is subtracted from the minimum and added to the maximum, so a negative one
  // shrinks the box. In x, -0.5 + 0.25 = -0.25 and 1.5 - 0.25 = 1.25, while z grows by 1 on both
  // sides.
  const POINT3_t shrink{-0.25, 0, 1};
  BoxGrowByVector(&grown, &shrink);
  ExpectBoxEq(grown, {-0.25, -0.5, -1.5, 1.25, 1.5, 2.5});

  // Three different edge lengths, so that outputs handed back in another order would show.
  const BOX_t sized = {0, 0, 0, 1, 2, 3};
  double first = 0, second = 0, third = 0;
  EXPECT_EQ(BoxGetExtents(&sized, &first, &second, &third), 0);
  EXPECT_EQ(first, 2);  // Y before X
  EXPECT_EQ(second, 1);
  EXPECT_EQ(third, 3);

  ScopedErrorRecorder recorder;
  // The 9 must survive the next call: a missing output pointer is refused before the first extent
  // is written.
  first = second = 9;
  EXPECT_EQ(BoxGetExtents(&sized, &first, &second, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(first, 9);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

TEST(BoxTests, OverlapAndContainmentIncludeTheBoundary) {
  struct OverlapCase {
    BOX_t other;
    int32_t flag3D, flag2D;
  };
  const std::vector<OverlapCase> cases = {
      {{1, 0, 0, 2, 1, 1}, 1, 1},         // shares a face
      {{1.000001, 0, 0, 2, 1, 1}, 0, 0},  // just apart
      {{0.5, 0.5, 2, 2, 2, 3}, 0, 1},     // apart in z only
      {{-1, -1, -1, 2, 2, 2}, 1, 1},      // encloses
  };
  for (const OverlapCase& c : cases) {
    int32_t flag = -1;
    EXPECT_EQ(BoxOverlap(&kUnitCube, &c.other, &flag), 0);
    EXPECT_EQ(flag, c.flag3D);
    // The operands are swapped compared with the 3D call; overlap is symmetric, so the order must
    // not matter.
    EXPECT_EQ(BoxOverlap2D(&c.other, &kUnitCube, &flag), 0);
    EXPECT_EQ(flag, c.flag2D);
  }

  struct PointCase {
    POINT3_t p;
    int32_t inside, inside2D, insideTol;
  };
  // The tolerance of 0.1 widens the cube to -0.1..1.1 on each axis. So x = 1.05 and x = -0.1 are
  // accepted by the tolerant test, x = -0.2 is not, and z = 1.5 passes in 2D alone, where z is
  // ignored.
  const std::vector<PointCase> points = {
      {{1, 0.5, 0.5}, 1, 1, 1},    {{0.5, 0.5, 1.5}, 0, 1, 0},  {{1.05, 0.5, 0.5}, 0, 0, 1},
      {{-0.1, 0.5, 0.5}, 0, 0, 1}, {{-0.2, 0.5, 0.5}, 0, 0, 0},
  };
  for (const PointCase& c : points) {
    int32_t flag = -1;
    BoxContainsPoint(&c.p, &kUnitCube, &flag);
    EXPECT_EQ(flag, c.inside);
    BoxContainsPoint2D(&c.p, &kUnitCube, &flag);
    EXPECT_EQ(flag, c.inside2D);
    BoxContainsPointTol(&c.p, &kUnitCube, 0.1, &flag);
    EXPECT_EQ(flag, c.insideTol);
  }
}

TEST(BoxTests, InsideBoxAndEquality) {
  struct Case {
    BOX_t inner;
    int32_t inside, inside2D, insideTol;
  };
  // The third box leaves the cube by 0.5 in z, which the 2D test ignores and a tolerance of 0.1
  // cannot cover. The fourth sticks out by 0.05 in x, which fails both exact tests but fits the
  // tolerance.
  const std::vector<Case> cases = {
      {{0.25, 0.25, 0.25, 0.75, 0.75, 0.75}, 1, 1, 1},
      {{0, 0, 0, 1, 1, 1}, 1, 1, 1},
      {{0.25, 0.25, 0.5, 0.75, 0.75, 1.5}, 0, 1, 0},
      {{0.25, 0.25, 0.25, 1.05, 0.75, 0.75}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    int32_t flag = -1;
    EXPECT_EQ(BoxInsideBox(&c.inner, &kUnitCube, &flag), 0);
    EXPECT_EQ(flag, c.inside);
    EXPECT_EQ(BoxInsideBox2D(&c.inner, &kUnitCube, &flag), 0);
    EXPECT_EQ(flag, c.inside2D);
    EXPECT_EQ(BoxInsideBoxTol(&c.inner, &kUnitCube, 0.1, &flag), 0);
    EXPECT_EQ(flag, c.insideTol);
  }
  // The corners are compared by distance, not per axis: sqrt(3e-7² + 4e-7²) = 5e-7. A per-axis
  // comparison would see at most 4e-7 and accept the tolerance of 4.9e-7 below.
  const BOX_t near = {3e-7, 4e-7, 0, 1, 1, 1};  // min corners 5e-7 apart
  EXPECT_EQ(BoxEqualTol(&kUnitCube, &near, 5.1e-7), 1);
  EXPECT_EQ(BoxEqualTol(&kUnitCube, &near, 4.9e-7), 0);
}

TEST(BoxSplitAt, AxesBoundsAndFailures) {
  const BOX_t box = {0, 0, 0, 10, 20, 30};
  BOX_t low, high;
  const POINT3_t at{4, 5, 6};
  // Axis 1 is y, so just at.y = 5 counts. Both halves keep the other bounds and share the plane y
  // = 5.
  EXPECT_EQ(BoxSplitAt(&at, 1, &box, &low, &high), 0);
  ExpectBoxEq(low, {0, 0, 0, 10, 5, 30});
  ExpectBoxEq(high, {0, 5, 0, 10, 20, 30});

  // A cut on the boundary is still inside. The high half then has zero thickness in x, from 10 to
  // 10.
  const POINT3_t atMax{10, 0, 0};
  EXPECT_EQ(BoxSplitAt(&atMax, 0, &box, &low, &high), 0);
  EXPECT_EQ(high.minX, 10);
  EXPECT_EQ(high.maxX, 10);

  ScopedErrorRecorder recorder;
  const BOX_t marker = {9, 9, 9, 9, 9, 9};
  // Both outputs get a marker box, which the three refused calls below must leave in place.
  low = high = marker;
  EXPECT_EQ(BoxSplitAt(&at, 3, &box, &low, &high), ERR_BAD_ARGUMENT);
  EXPECT_EQ(BoxSplitAt(&at, -1, &box, &low, &high), ERR_BAD_ARGUMENT);
  // On axis 2 the cut at z = 31 lies above the maximum of 30; x and y being inside does not help.
  // The return value is compared with the literal number, the recorded code with the named
  // constant.
  const POINT3_t outside{4, 5, 31};
  EXPECT_EQ(BoxSplitAt(&outside, 2, &box, &low, &high), -42);
  ExpectBoxEq(low, marker);
  ExpectBoxEq(high, marker);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, BOX_ERR_SPLIT_OUTSIDE}));
}

TEST(BoxTransform, HoldsEveryTransformedCorner) {
  std::mt19937 rng(119);
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  for (int i = 0; i < 100; ++i) {
    // Braced initialisers are evaluated from left to right, so the random draws reach the
    // coordinates in a fixed order.
    POINT3_t p{value(rng), value(rng), value(rng)}, q{value(rng), value(rng), value(rng)};
    BOX_t box;
    CvBoxFromTwoPoints(&p, &q, &box);
    MATRIX3_t m;
    // All nine entries are free, so the map may scale, shear or mirror and is not limited to
    // rotations.
    for (double& e : m.m) e = value(rng);
    const POINT3_t offset{value(rng), value(rng), value(rng)};
    BOX_t out;
    BoxTransform(&box, &m, &offset, &out);
    BOX_t corners;
    BoxInitEmpty(&corners);
    for (int corner = 0; corner < 8; ++corner) {
      // The three bits of the corner number choose minimum or maximum per axis: corner 5 is binary
      // 101 and gives maxX, minY, maxZ.
      const POINT3_t c{(corner & 1) ? box.maxX : box.minX, (corner & 2) ? box.maxY : box.minY,
                       (corner & 4) ? box.maxZ : box.minZ};
      // The matrix is stored row by row and multiplies a column vector; the offset is added
      // afterwards.
      const POINT3_t image{m.m[0] * c.x + m.m[1] * c.y + m.m[2] * c.z + offset.x,
                           m.m[3] * c.x + m.m[4] * c.y + m.m[5] * c.z + offset.y,
                           m.m[6] * c.x + m.m[7] * c.y + m.m[8] * c.z + offset.z};
      BoxAddPoint(&image, &corners);
    }
    // The box of the images is exactly the box of the image corners.
    ExpectBoxEq(out, corners, 1e-12);
    // The output replaces its own input. The result must equal the separate one exactly, so no
    // input bound may be read after it has been overwritten.
    BoxTransform(&box, &m, &offset, &box);
    ExpectBoxEq(box, out, 0.0);
  }
}

TEST(BoxClipSegment2D, LinesThroughTheRectangle) {
  const BOX_t box = {0, 0, -1, 10, 10, 1};
  struct Case {
    POINT3_t s0, s1;
    int32_t count;
    POINT3_t p1;
    double t1;
    POINT3_t p2;
    double t2;
  };
  // The t values are parameters on s0 + t * (s1 - s0). In the first case x runs from 2 to 3, so
  // the edge x = 10 is met at t = 8 and x = 0 at t = -2. In the vertical case y covers 12 units
  // from -1, which puts y = 0 at 1/12 and y = 10 at 11/12.
  const std::vector<Case> cases = {
      // Right edge first, then the left one; the line is not limited to the segment.
      {{2, 5, 0}, {3, 5, 0}, 2, {10, 5, 0}, 8, {0, 5, 0}, -2},
      // Through two corners: each taken once.
      {{5, 5, 0}, {10, 10, 0}, 2, {0, 0, 0}, -1, {10, 10, 0}, 1},
      {{5, -1, 0}, {5, 11, 0}, 2, {5, 0, 0}, 1.0 / 12, {5, 10, 0}, 11.0 / 12},
      // Touching one corner only.
      {{-1, 1, 0}, {1, -1, 0}, 1, {0, 0, 0}, 0.5, {}, 0},
      // Missing the rectangle.
      {{20, 0, 0}, {21, 5, 0}, 0, {}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    POINT3_t p1{-9, -9, -9}, p2{-9, -9, -9};
    double t1 = -9, t2 = -9;
    int32_t count = -1;
    EXPECT_EQ(BoxClipSegment2D(&box, &c.s0, &c.s1, &p1, &t1, &p2, &t2, &count), 0);
    // A wrong count stops the test here, because it decides which of the points below have a
    // meaning.
    ASSERT_EQ(count, c.count);
    if (count >= 1) {
      EXPECT_NEAR(p1.x, c.p1.x, 1e-12);
      EXPECT_NEAR(p1.y, c.p1.y, 1e-12);
      EXPECT_NEAR(t1, c.t1, 1e-12);
    }
    if (count == 2) {
      EXPECT_NEAR(p2.x, c.p2.x, 1e-12);
      EXPECT_NEAR(p2.y, c.p2.y, 1e-12);
      EXPECT_NEAR(t2, c.t2, 1e-12);
    }
  }
}

TEST(BoxClipSegment2D, RandomLinesCrossOnTheBoundary) {
  std::mt19937 rng(1119);
  std::uniform_real_distribution<double> value(-20.0, 20.0);
  const BOX_t box = {-5, -3, 0, 7, 4, 1};
  for (int i = 0; i < 300; ++i) {
    const POINT3_t s0{value(rng), value(rng), 0}, s1{value(rng), value(rng), 0};
    POINT3_t p1, p2;
    double t1 = 0, t2 = 0;
    int32_t count = 0;
    // A line that misses the rectangle gives a count of 0, and the loop below then has nothing to
    // check.
    BoxClipSegment2D(&box, &s0, &s1, &p1, &t1, &p2, &t2, &count);
    for (int k = 0; k < count; ++k) {
      const POINT3_t& p = k == 0 ? p1 : p2;
      const double t = k == 0 ? t1 : t2;
      // Distances to the nearer vertical and the nearer horizontal edge line; a crossing must lie
      // on one of them, so the smaller of the two has to be about zero.
      const double onX = std::min(std::fabs(p.x - box.minX), std::fabs(p.x - box.maxX));
      const double onY = std::min(std::fabs(p.y - box.minY), std::fabs(p.y - box.maxY));
      EXPECT_LT(std::min(onX, onY), 1e-9);
      // Ties the returned parameter to the returned point, which must agree on the line through s0
      // and s1.
      EXPECT_NEAR(p.x, s0.x + t * (s1.x - s0.x), 1e-9);
      EXPECT_NEAR(p.y, s0.y + t * (s1.y - s0.y), 1e-9);
    }
  }
}

TEST(BoxRayHit, EntersHitsFromInsideAndMisses) {
  struct Case {
    POINT3_t origin, dir;
    int32_t hit;
    POINT3_t point;
  };
  // An origin inside the cube is itself the hit point, and a cube behind the ray is a miss. The
  // direction need not have unit length: in the last case z falls from 3 to 1 at parameter 2, so x
  // and y become 0.5 + 2 * 0.1 = 0.7.
  const std::vector<Case> cases = {
      {{-1, 0.5, 0.5}, {1, 0, 0}, 1, {0, 0.5, 0.5}},
      {{-1, 0.5, 0.5}, {-1, 0, 0}, 0, {}},
      {{0.5, 0.5, 0.5}, {0, 0, 1}, 1, {0.5, 0.5, 0.5}},
      {{2, 2, 0.5}, {-1, -1, 0}, 1, {1, 1, 0.5}},
      {{-1, 3, 0.5}, {1, 0, 0}, 0, {}},
      {{0.5, 0.5, 3}, {0.1, 0.1, -1}, 1, {0.7, 0.7, 1}},
  };
  for (const Case& c : cases) {
    int32_t hit = -1;
    POINT3_t point{-9, -9, -9};
    BoxRayHit(&kUnitCube, &c.origin, &c.dir, &hit, &point);
    EXPECT_EQ(hit, c.hit);
    if (c.hit) {
      ExpectPointNear(point, c.point, kPointTol);
    } else {
      // A miss leaves the caller's point untouched.
      ExpectPointNear(point, {-9, -9, -9}, 0.0);
    }
  }
}

TEST(BoxMaxDistanceToRay, FarthestGrownCorner) {
  const POINT3_t origin{0, 0, 0}, zDir{0, 0, 1}, margin{1, 0, 0};
  double dist = -1;
  // The margin of 1 in x widens the cube to -1..2, so the corner at x = 2 is farther from the z
  // axis than the one at x = -1.
  BoxMaxDistanceToRay(&kUnitCube, &margin, &origin, &zDir, &dist);
  EXPECT_NEAR(dist, std::sqrt(4.0 + 1.0), 1e-14);  // corner (2, 1, z)
  // A missing box overwrites the earlier distance with 0.
  BoxMaxDistanceToRay(nullptr, &margin, &origin, &zDir, &dist);
  EXPECT_EQ(dist, 0.0);
}

TEST(BoxObbDisjoint, JustApartAndJustOverlapping) {
  const MATRIX3_t identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  const POINT3_t half{1, 1, 1};
  const double c = std::sqrt(0.5);
  // B turned 45 degrees about Z: its edge reaches sqrt(2) along A's x axis.
  const MATRIX3_t turned = {{c, -c, 0, c, c, 0, 0, 0, 1}};
  struct Case {
    const MATRIX3_t* rot;
    POINT3_t t;
    int32_t axis;
  };
  // The result is the number of a separating axis, or 0 when none is found. For the last case, B's
  // first axis is (c, c, 0), along which the centres are 4c = 2.828 apart; A reaches 2c = 1.414
  // and B reaches 1, together 2.414, so there is a gap. Along x the distance of 2 is less than 1 +
  // sqrt(2), so axis 1 does not separate.
  const std::vector<Case> cases = {
      {&identity, {2.5, 0, 0}, 1},     {&identity, {1.5, 0, 0}, 0},
      {&identity, {2.00001, 0, 0}, 1}, {&identity, {2.0, 0, 0}, 0},  // touching, widened
      {&identity, {0, 2.00001, 0}, 3}, {&identity, {0, 0, -2.00001}, 4},
      {&turned, {2.414, 0, 0}, 0},     {&turned, {2.4143, 0, 0}, 1},  // 1 + sqrt(2) lies between
      {&turned, {2.0, 2.0, 0}, 2},                                    // apart along B's first axis only
  };
  for (const Case& k : cases) {
    EXPECT_EQ(BoxObbDisjoint(k.rot, &k.t, &half, &half), k.axis) << k.t.x << " " << k.t.y << " " << k.t.z;
  }
}

TEST(BoxObbDisjoint, AgreesWithSampledOverlap) {
  // A separating axis means no point of B lies in A: sample B's points.
  std::mt19937 rng(15);
  std::uniform_real_distribution<double> value(-1.0, 1.0), size(0.2, 1.5), offset(-3.0, 3.0);
  int apartCount = 0, edgeAxisCount = 0;
  for (int i = 0; i < 200; ++i) {
    const POINT3_t axis{value(rng), value(rng), value(rng)};
    MATRIX4_t m;
    Mat4Rotation(axis.x, axis.y, axis.z, value(rng) * 180, &m);
    MATRIX3_t rot;
    POINT3_t unused;
    Mat4ToMat3AndOffset(&m, &rot, &unused);
    const POINT3_t halfA{size(rng), size(rng), size(rng)}, halfB{size(rng), size(rng), size(rng)};
    const POINT3_t t{offset(rng), offset(rng), offset(rng)};
    const int32_t axisNumber = BoxObbDisjoint(&rot, &t, &halfA, &halfB);
    // Sampling could miss a small overlap, so an answer of 0 is not checked; just a claimed
    // separation can be refuted by a point.
    if (axisNumber == 0) continue;
    ++apartCount;
    // The face axes of both boxes take the numbers up to 6; higher ones are cross products of an
    // edge of A with an edge of B.
    if (axisNumber >= 7) ++edgeAxisCount;
    for (int k = 0; k < 200; ++k) {
      // A random point of B in its own axes, which the next step rotates and shifts into A's
      // frame.
      const double u = value(rng) * halfB.x, v = value(rng) * halfB.y, w = value(rng) * halfB.z;
      const POINT3_t p{t.x + rot.m[0] * u + rot.m[1] * v + rot.m[2] * w,
                       t.y + rot.m[3] * u + rot.m[4] * v + rot.m[5] * w,
                       t.z + rot.m[6] * u + rot.m[7] * v + rot.m[8] * w};
      const bool insideA = std::fabs(p.x) <= halfA.x && std::fabs(p.y) <= halfA.y && std::fabs(p.z) <= halfA.z;
      EXPECT_FALSE(insideA);
    }
  }
  // Without these two counts the test could pass with hardly any separated pair, or without one
  // edge axis having been exercised.
  EXPECT_GT(apartCount, 50);
  EXPECT_GT(edgeAxisCount, 0);
}

}  // namespace
