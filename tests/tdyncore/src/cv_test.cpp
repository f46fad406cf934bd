/*
 * Checks plane and space geometry on points, lines, segments and arcs: side tests, projections,
 * closest points and the parameter of a point on an arc. Worked tables cover limits and degenerate
 * input, while seeded random loops check properties that must hold for any ordinary input, such as
 * perpendicularity. Several tests ask two routines the same question and compare the answers, some
 * of them exactly. Outputs start at impossible values where a test must tell whether a routine
 * wrote them, and a ScopedErrorRecorder collects the codes reported on failure.
 */
#include "cv.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"

namespace {

// For feet that pass through rounded arithmetic. A tolerance of 0.0 elsewhere means that the
// coordinates must come out exactly.
constexpr double kPointTol = 1e-12;

TEST(CvPointSide2D, SidesAndDegenerateLines) {
  struct Case {
    POINT3_t a, b, c;
    int32_t side;
  };
  // Only x and y count: a z of 7 changes nothing, and a line that differs only in z has no
  // direction, so the side is 0. The last point is 5e-8 above the line, farther than the 1e-8 of
  // the first case, yet gives 0 because its squared distance to a is 5e-15.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {1, 0, 0}, {0.5, 1e-8, 0}, 1},  {{0, 0, 0}, {1, 0, 0}, {0.5, 1e-15, 0}, 0},
      {{0, 0, 0}, {1, 0, 0}, {0.5, -1, 7}, -1},   {{1, 1, 0}, {1, 1, 5}, {3, 4, 0}, 0},
      {{0, 0, 0}, {1, 0, 0}, {5e-8, 5e-8, 0}, 0},  // c within squared distance 1e-14 of a
  };
  for (const Case& c : cases) {
    int32_t side = 99;
    EXPECT_EQ(CvPointSide2D(&c.a, &c.b, &c.c, &side), 0);
    EXPECT_EQ(side, c.side);
  }
}

TEST(CvPointSideTol2D, SineAgainstTolerance) {
  struct Case {
    double tol;
    POINT3_t c;
    int32_t side;
  };
  const POINT3_t a{0, 0, 0}, b{2, 0, 0};
  // The tolerance serves twice, as a limit on the sine and as a least distance from a. Point (1,
  // 0.2) has a sine of about 0.196 and passes 0.1, (1, 0.05) has about 0.05 and does not. Point
  // (0.05, 0.05) has a sine of 0.707 but lies only 0.071 from a.
  const std::vector<Case> cases = {
      {0.1, {1, 0.2, 0}, 1},  {0.1, {1, -0.2, 0}, -1},
      {0.1, {1, 0.05, 0}, 0}, {0.1, {0.05, 0.05, 0}, 0},  // c closer to a than tol
      {0.5, {1, 1, 0}, 1},                                // sine exactly sqrt(0.5) >= 0.5
  };
  for (const Case& c : cases) {
    int32_t side = 99;
    EXPECT_EQ(CvPointSideTol2D(c.tol, &a, &b, &c.c, &side), 0);
    EXPECT_EQ(side, c.side);
  }
}

TEST(CvPointsCollinear, TurnsAndZeroEdges) {
  // TOL_PARALLEL (5e-7 on the cosine) admits a bend of about 1e-3 radians.
  const POINT3_t p0{0, 0, 0}, p1{1, 0, 0}, p2{2, 5e-4, 0}, p3{2, 2e-3, 0};
  int32_t flag = 5;
  // The bend to p2 is 5e-4, which lowers the cosine by about 1.25e-7, within the tolerance. The
  // bend to p3 is 2e-3 and lowers it by about 2e-6, outside it.
  EXPECT_EQ(CvPointsCollinear(&p0, &p1, &p2, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(CvPointsCollinear(&p0, &p1, &p3, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(CvPointsCollinear(&p0, &p1, &p0, &flag), 0);
  EXPECT_EQ(flag, 1);  // turning straight back

  ScopedErrorRecorder recorder;
  // Two equal points leave an edge without direction, which is an error and not "collinear"; the
  // code is both returned and reported.
  EXPECT_EQ(CvPointsCollinear(&p0, &p0, &p1, &flag), -3);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_DEGENERATE});
}

TEST(CvProjection, ProjectionsAndClampedFeet) {
  const POINT3_t a{0, 0, 5}, b{1, 0, 7};
  POINT3_t foot;
  double t = 0, dist = 0;
  const POINT3_t beyond{2, 0, 0};
  // The unclamped parameter would be 2. Clamping to 1 returns b itself with its own z of 7, and
  // the distance of 1 is measured in the plane, ignoring that height.
  CvClosestPointOnSegment2D(&beyond, &a, &b, &foot, &t, &dist);
  ExpectPointNear(foot, {1, 0, 7}, 0.0);
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(dist, 1.0);

  const POINT3_t above{0.5, 1, 0};
  CvClosestPointOnSegment2D(&above, &a, &b, &foot, &t, &dist);
  ExpectPointNear(foot, {0.5, 0, 5}, 0.0);  // z from a
  EXPECT_EQ(t, 0.5);
  EXPECT_EQ(dist, 1.0);

  // The line version does not clamp, so t stays 2 and the foot lies past b, still at a's height.
  // The distance output may be null.
  CvProjectPointOnLine2D(&beyond, &a, &b, &foot, &t, nullptr);
  ExpectPointNear(foot, {2, 0, 5}, 0.0);
  EXPECT_EQ(t, 2.0);

  // 3D: the foot lies on the line in space.
  const POINT3_t p{1, 1, 0}, c0{0, 0, 0}, c1{2, 0, 2};
  // t is the dot product 2 over the squared length 8, so 0.25. The offset from foot to point is
  // (0.5, 1, -0.5), whose length is sqrt(1.5).
  CvProjectPointOnLine3D(&p, &c0, &c1, &foot, &t, &dist);
  ExpectPointNear(foot, {0.5, 0, 0.5}, kPointTol);
  EXPECT_NEAR(t, 0.25, 1e-15);
  EXPECT_NEAR(dist, std::sqrt(1.5), 1e-15);
  const POINT3_t behind{-3, 0, -3};
  // Here t would be -12 / 8 = -1.5 and is clamped to 0, which makes c0 the foot.
  CvClosestPointOnSegment3D(&behind, &c0, &c1, &foot, &t, &dist);
  ExpectPointNear(foot, c0, 0.0);
  EXPECT_EQ(t, 0.0);
  EXPECT_NEAR(dist, std::sqrt(18.0), 1e-14);
}

TEST(CvProjection, DegenerateLineGivesMidpoint) {
  const POINT3_t a{1, 1, 0}, b{1, 1, 4}, p{4, 5, 2};
  POINT3_t foot;
  // t starts at 7 to show that the degenerate case really writes 0.
  double t = 7, dist = 0;
  CvProjectPointOnLine2D(&p, &a, &b, &foot, &t, &dist);  // XY length 0
  // Half way between the heights 0 and 4 is 2; the plane offset from there to p is (3, 4), hence
  // the distance 5.
  ExpectPointNear(foot, {1, 1, 2}, 0.0);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(dist, 5.0);

  const POINT3_t same{1, 1, 0};
  CvProjectPointOnLine3D(&p, &a, &same, &foot, &t, &dist);
  ExpectPointNear(foot, a, 0.0);
  EXPECT_EQ(t, 0.0);
  // The line now has no length in space either, so the distance runs from a to p: offsets 3, 4 and
  // 2.
  EXPECT_NEAR(dist, std::sqrt(9.0 + 16.0 + 4.0), 1e-14);
}

TEST(CvProjection, RandomFeetAreClosestOnSegment) {
  // A fixed seed makes a failing case repeatable.
  std::mt19937 rng(118);
  std::uniform_real_distribution<double> value(-10.0, 10.0), along(0.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    const POINT3_t a{value(rng), value(rng), value(rng)}, b{value(rng), value(rng), value(rng)};
    const POINT3_t p{value(rng), value(rng), value(rng)};
    POINT3_t foot;
    double t = 0, dist = 0;
    CvClosestPointOnSegment3D(&p, &a, &b, &foot, &t, &dist);
    ASSERT_GE(t, 0.0);
    ASSERT_LE(t, 1.0);
    EXPECT_NEAR(dist, MathDistance(p, foot), 1e-12);
    // No sampled point of the segment is nearer than the foot.
    for (int k = 0; k < 10; ++k) {
      const double s = along(rng);
      const POINT3_t q = MathAdd(a, MathScale(MathSub(b, a), s));
      // The slack only absorbs rounding, needed when a sample falls close to the foot.
      EXPECT_LE(dist, MathDistance(p, q) + 1e-12);
    }
  }
}

// A segment prepared once answers every point as the plain query does, bit
// for bit: ends, beyond them, and segments of no or almost no length.
TEST(CvProjection, PreparedSegmentAnswersAsThePlainQuery) {
  std::mt19937 rng(8487);
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  // The first segment has no length. In the second, 1e-15 is a little more than two steps of a
  // double near 3, so the ends differ by the smallest of amounts and the segment is almost a
  // point.
  std::vector<std::pair<POINT3_t, POINT3_t>> segments = {{{1, 2, 3}, {1, 2, 3}}, {{1, 2, 3}, {1, 2, 3 + 1e-15}}};
  for (int i = 0; i < 50; ++i) segments.push_back({{value(rng), value(rng), value(rng)}, {value(rng), value(rng), 0}});
  for (const auto& [a, b] : segments) {
    const CVSEGMENT3_t prepared = CvSegment3D(&a, &b);
    // Both ends, then one full segment length beyond b and beyond a, which exercises both clamps.
    std::vector<POINT3_t> points = {a, b, MathAdd(b, MathSub(b, a)), MathSub(a, MathSub(b, a))};
    for (int k = 0; k < 20; ++k) points.push_back({value(rng), value(rng), value(rng)});
    for (const POINT3_t& p : points) {
      POINT3_t foot{}, preparedFoot{};
      double t = 0, dist = 0, preparedT = 0, preparedDist = 0;
      CvClosestPointOnSegment3D(&p, &a, &b, &foot, &t, &dist);
      CvClosestPointOnSegment3DPrepared(&p, &prepared, &preparedFoot, &preparedT, &preparedDist);
      ExpectPointNear(preparedFoot, foot);
      // Exact comparison ties the prepared and plain routines to the same arithmetic: reordering
      // operations in one of them alone can change the last bit and fail here.
      EXPECT_EQ(preparedT, t);
      EXPECT_EQ(preparedDist, dist);
      EXPECT_EQ(CvDistanceToSegment3DPrepared(p, prepared), dist);
    }
  }
}

// The distance alone clamps where the full query does: a point projecting
// exactly onto either clamping parameter is measured from the end, one just
// inside from its foot (on the unit segment along x the parameter is the
// point's x). Each case is also the plain query's answer, bit for bit.
TEST(CvProjection, PreparedDistanceClampsAtTheSameParameters) {
  const POINT3_t a{0, 0, 0}, b{1, 0, 0};
  const CVSEGMENT3_t unit = CvSegment3D(&a, &b);
  const double end = CV_SEGMENT_END_PARAMETER;
  // The largest double below the clamping parameter, so the two cases differ by a single step.
  const double inside = std::nextafter(end, 0.0);
  struct Case {
    POINT3_t point;
    double distance;
  };
  // A parameter equal to a limit is already clamped. At MATH_ZERO the point is measured from a and
  // gives MATH_ZERO, at twice that it has its own foot and gives 0.
  const std::vector<Case> cases = {
      {{end, 0, 0}, 1.0 - end},        // clamped to b
      {{inside, 0, 0}, 0.0},           // on its foot
      {{MATH_ZERO, 0, 0}, MATH_ZERO},  // clamped to a
      {{2.0 * MATH_ZERO, 0, 0}, 0.0},  // on its foot
      {{-1, 0, 0}, 1.0},               // before a
      {{0.5, 3, 4}, 5.0},              // beside the middle
      {{NAN, 0, 0}, NAN},              // no number, as the plain query
  };
  for (const Case& c : cases) {
    POINT3_t foot{};
    double t = 0, dist = 0;
    CvClosestPointOnSegment3D(&c.point, &a, &b, &foot, &t, &dist);
    const double measured = CvDistanceToSegment3DPrepared(c.point, unit);
    // NaN is not equal to itself, so the equality checks below would fail even on the right
    // answer.
    if (std::isnan(c.distance)) {
      EXPECT_TRUE(std::isnan(measured) && std::isnan(dist)) << c.point.x;
      continue;
    }
    EXPECT_EQ(measured, c.distance) << c.point.x;
    EXPECT_EQ(measured, dist) << c.point.x;
  }
}

TEST(CvClosestPointsOfEnds, UsesEndPointsOnly) {
  // Two segments crossing in an X: the answer is the smallest end distance.
  const POINT3_t a0{0, 0, 0}, a1{2, 2, 0}, b0{0, 2, 0}, b1{2, 0.5, 0};
  double dist = 0, tA = 0, tB = 0;
  POINT3_t pA, pB;
  // The routine takes the best of four candidates, each an end projected onto the other segment,
  // and so misses the crossing, where the distance is 0. The candidates here are about 1.6 for a0,
  // 1.2 for a1, 1.41 for b0 and 1.06 for b1, which wins.
  CvClosestPointsOfEnds(&a0, &a1, &b0, &b1, &dist, &tA, &pA, &tB, &pB);
  // b1 projects onto a at (1.25, 1.25): distance 0.75 * sqrt(2).
  EXPECT_NEAR(dist, 0.75 * std::sqrt(2.0), 1e-15);
  EXPECT_EQ(tB, 1.0);
  ExpectPointNear(pB, b1, 0.0);
  ExpectPointNear(pA, {1.25, 1.25, 0}, kPointTol);
  // The foot (1.25, 1.25) lies at 1.25 / 2 of the way from a0 to a1.
  EXPECT_NEAR(tA, 0.625, 1e-15);

  // All four candidates tie: the first, a0 onto the other segment, stays.
  const POINT3_t d0{0, 0, 0}, d1{1, 0, 0}, c0{0, 1, 0}, c1{1, 1, 0};
  CvClosestPointsOfEnds(&d0, &d1, &c0, &c1, &dist, &tA, &pA, &tB, &pB);
  EXPECT_EQ(dist, 1.0);
  EXPECT_EQ(tA, 0.0);
  EXPECT_EQ(tB, 0.0);
  ExpectPointNear(pA, d0, 0.0);
  ExpectPointNear(pB, c0, 0.0);
}

TEST(CvSegmentSegmentClosest3D, SkewParallelMeetingDegenerate) {
  struct Case {
    POINT3_t a0, a1, b0, b1;
    int32_t kind;
    double dist, tA, tB;
    POINT3_t pA, pB;
  };
  // Kind 2 is a skew pair and kind 1 covers both meeting and parallel lines. Parameters are not
  // clamped: the first pair is closest at tB = -1, before b0. For the parallel pair the two start
  // points are returned, so its distance is sqrt(25 + 9 + 16) and not the perpendicular 5.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, 2, 1}, 2, 1, 0, -1, {0, 0, 0}, {0, 0, 1}},
      {{0, 0, 0}, {2, 0, 0}, {1, -1, 3}, {1, 1, 3}, 2, 3, 0.5, 0.5, {1, 0, 0}, {1, 0, 3}},
      {{0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0}, 1, 0, 0.5, 0.5, {1, 1, 0}, {1, 1, 0}},
      {{0, 0, 0}, {1, 0, 0}, {5, 3, 4}, {7, 3, 4}, 1, std::sqrt(50.0), 0, 0, {0, 0, 0}, {5, 3, 4}},
  };
  for (const Case& c : cases) {
    double dist = -1, tA = -1, tB = -1;
    POINT3_t pA{}, pB{};
    int32_t kind = -1;
    CvSegmentSegmentClosest3D(&c.a0, &c.a1, &c.b0, &c.b1, &dist, &tA, &pA, &tB, &pB, &kind);
    EXPECT_EQ(kind, c.kind);
    EXPECT_NEAR(dist, c.dist, 1e-14);
    EXPECT_NEAR(tA, c.tA, 1e-14);
    EXPECT_NEAR(tB, c.tB, 1e-14);
    ExpectPointNear(pA, c.pA, 1e-14);
    ExpectPointNear(pB, c.pB, 1e-14);
  }
  const POINT3_t p{1, 1, 1}, q{2, 3, 4};
  double dist = -1;
  int32_t kind = -1;
  // A first segment without length gives kind 0 and leaves dist alone, so a caller must look at
  // kind before using the outputs. The other outputs may be null.
  CvSegmentSegmentClosest3D(&p, &p, &p, &q, &dist, nullptr, nullptr, nullptr, nullptr, &kind);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(dist, -1);
}

TEST(CvSegmentSegmentClosest3D, RandomSkewPairsAreMutuallyPerpendicular) {
  std::mt19937 rng(2026);
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  for (int i = 0; i < 300; ++i) {
    const POINT3_t a0{value(rng), value(rng), value(rng)}, a1{value(rng), value(rng), value(rng)};
    const POINT3_t b0{value(rng), value(rng), value(rng)}, b1{value(rng), value(rng), value(rng)};
    double dist = 0, tA = 0, tB = 0;
    POINT3_t pA, pB;
    int32_t kind = 0;
    CvSegmentSegmentClosest3D(&a0, &a1, &b0, &b1, &dist, &tA, &pA, &tB, &pB, &kind);
    // The checks below hold only for skew lines, so a pair of any other kind ends the test.
    ASSERT_EQ(kind, 2);
    // The shortest join of two skew lines is perpendicular to both, which confirms the result
    // without a second solver.
    const POINT3_t join = MathSub(pB, pA);
    EXPECT_NEAR(MathDot(join, MathSub(a1, a0)), 0.0, 1e-9);
    EXPECT_NEAR(MathDot(join, MathSub(b1, b0)), 0.0, 1e-9);
    // Holds for parameters outside 0 to 1 as well, because the lines are not cut at the segment
    // ends.
    ExpectPointNear(pA, MathAdd(a0, MathScale(MathSub(a1, a0), tA)), 1e-9);
    ExpectPointNear(pB, MathAdd(b0, MathScale(MathSub(b1, b0), tB)), 1e-9);

    // The same lines as six numbers each, two points in a row. The routine below returns the
    // distance and also stores it.
    const double lineA[6] = {a0.x, a0.y, a0.z, a1.x, a1.y, a1.z};
    const double lineB[6] = {b0.x, b0.y, b0.z, b1.x, b1.y, b1.z};
    POINT3_t qA, qB;
    double lineDist = 0;
    EXPECT_NEAR(CvLineLineClosest3D(lineA, lineB, &qA, &qB, &lineDist), dist, 1e-9);
    EXPECT_NEAR(lineDist, dist, 1e-9);
    ExpectPointNear(qA, pA, 1e-8);
    ExpectPointNear(qB, pB, 1e-8);

    double distance = 0;
    // This routine wants a point and a direction for each line, not two points.
    const POINT3_t dA = MathSub(a1, a0), dB = MathSub(b1, b0);
    EXPECT_EQ(CvLineLineDistance3D(&a0, &dA, &b0, &dB, &distance), 0);
    EXPECT_NEAR(distance, dist, 1e-9);
  }
}

TEST(CvLineLineClosest3D, ParallelLinesAndDegenerateLines) {
  const double lineA[6] = {0, 0, 0, 1, 0, 0};
  const double lineB[6] = {3, 2, 0, 5, 2, 0};
  POINT3_t pA, pB;
  double dist = 0;
  // For parallel lines the perpendicular distance is returned, with the first point of lineA and
  // its foot on lineB. That foot (0, 2, 0) lies before lineB's first point at x = 3, so nothing is
  // clamped.
  EXPECT_EQ(CvLineLineClosest3D(lineA, lineB, &pA, &pB, &dist), 2.0);
  ExpectPointNear(pA, {0, 0, 0}, 0.0);
  ExpectPointNear(pB, {0, 2, 0}, 1e-15);

  const POINT3_t p{0, 0, 0}, d{1, 0, 0}, q{3, 2, 0}, e{-2, 0, 0};
  // Unlike the routine above, this one measures between the given points: offsets 3 and 2 give
  // sqrt(13), not 2. The opposite direction of e still counts as parallel.
  EXPECT_EQ(CvLineLineDistance3D(&p, &d, &q, &e, &dist), 0);
  EXPECT_NEAR(dist, std::sqrt(13.0), 1e-15);  // |q - p| for parallel lines

  ScopedErrorRecorder recorder;
  const double point[6] = {1, 1, 1, 1, 1, 1};
  POINT3_t untouchedA{7, 7, 7}, untouchedB{8, 8, 8};
  double untouchedDist = 9;
  // The error code comes back through the distance result, so a negative return means failure.
  // Both argument positions are tried, and the outputs must keep their old values.
  EXPECT_EQ(CvLineLineClosest3D(lineA, point, &untouchedA, &untouchedB, &untouchedDist), -3.0);
  EXPECT_EQ(CvLineLineClosest3D(point, lineA, &untouchedA, &untouchedB, &untouchedDist), -3.0);
  ExpectPointNear(untouchedA, {7, 7, 7}, 0.0);
  ExpectPointNear(untouchedB, {8, 8, 8}, 0.0);
  EXPECT_EQ(untouchedDist, 9);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_DEGENERATE, ERR_DEGENERATE}));
}

TEST(CvLineSegmentClosest3D, InsideAndBeyondTheSegment) {
  const POINT3_t point{0, 0, 0}, dir{1, 0, 0};
  struct Case {
    POINT3_t s0, s1;
    double dist, t;
    POINT3_t onLine, onSeg;
  };
  // The line is endless, but the segment is clamped. In the second case the lines come closest at
  // y = 0, where t would be -0.5; clamping gives s0 at (2, 1, 1), which is sqrt(1 + 1) from the x
  // axis. The third case swaps the ends, so t becomes 1.
  const std::vector<Case> cases = {
      {{2, -1, 1}, {2, 1, 1}, 1, 0.5, {2, 0, 0}, {2, 0, 1}},
      {{2, 1, 1}, {2, 3, 1}, std::sqrt(2.0), 0, {2, 0, 0}, {2, 1, 1}},  // nearer end s0
      {{2, 3, 1}, {2, 1, 1}, std::sqrt(2.0), 1, {2, 0, 0}, {2, 1, 1}},  // nearer end s1
      {{2, 0, 1}, {2, 2, 1}, 1, 0, {2, 0, 0}, {2, 0, 1}},               // meets at s0
  };
  for (const Case& c : cases) {
    double dist = -1, t = -1;
    POINT3_t onLine{}, onSeg{};
    int32_t found = -1;
    CvLineSegmentClosest3D(&point, &dir, &c.s0, &c.s1, &dist, &onLine, &t, &onSeg, &found);
    EXPECT_EQ(found, 1);
    EXPECT_NEAR(dist, c.dist, 1e-14);
    EXPECT_EQ(t, c.t);
    ExpectPointNear(onLine, c.onLine, 1e-14);
    ExpectPointNear(onSeg, c.onSeg, 1e-14);
  }
  const POINT3_t zero{0, 0, 0}, s0{1, 1, 1}, s1{2, 2, 2};
  double dist = -1;
  int32_t found = -1;
  // A zero direction gives found = 0 and leaves dist unwritten; the point and parameter outputs
  // may be null.
  CvLineSegmentClosest3D(&point, &zero, &s0, &s1, &dist, nullptr, nullptr, nullptr, &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(dist, -1);
}

TEST(CvArcParameterOfPoint, UnitCircleQuarters) {
  struct Case {
    POINT3_t point;
    int32_t reversed;
    double t;
  };
  // On the unit circle the point (0, -1) is three quarters round, so t is 0.75, or 1 - 0.75 = 0.25
  // when reversed. The z of 3 plays no part.
  const std::vector<Case> cases = {
      {{0, -1, 3}, 0, 0.75}, {{0, -1, 0}, 1, 0.25}, {{0, 1, 0}, 0, 0.25},
      {{-1, 0, 0}, 0, 0.5},  {{1, 0, 0}, 0, 0.0},   {{std::sqrt(0.5), std::sqrt(0.5), 0}, 0, 0.125},
  };
  const POINT3_t centre{0, 0, 0};
  for (const Case& c : cases) {
    // Works on a copy because the routine overwrites the point it is given.
    POINT3_t p = c.point;
    double t = -1;
    EXPECT_EQ(CvArcParameterOfPoint(&centre, 0, 1, 0, MATH_TWO_PI, c.reversed, &p, &t), 0);
    EXPECT_NEAR(t, c.t, 1e-15);
    EXPECT_EQ(p.z, 0.0);  // moved into the arc's frame
  }
}

TEST(CvArcParameterOfPoint, MovedCentreAndRotation) {
  const POINT3_t centre{10, 5, 0};
  POINT3_t p{10, 7, 0};  // straight above the centre
  double t = -1;
  // Taking off the centre leaves (0, 2), and turning back by the quarter rotation gives (2, 0),
  // the start of the arc.
  ASSERT_EQ(CvArcParameterOfPoint(&centre, MATH_PI / 2, 2, 0, MATH_TWO_PI, 0, &p, &t), 0);
  ExpectPointNear(p, {2, 0, 0}, kPointTol);
  EXPECT_NEAR(t, 0.0, 1e-15);
}

TEST(CvArcParameterOfPoint, OffCircleAndZeroSweep) {
  const POINT3_t centre{0, 0, 0};
  double t = -1;
  // Just outside by rounding: the angle of the top.
  POINT3_t nearTop{0, 1.0000000000000002, 0};
  // The height is one step of a double above the radius, beyond what an arc sine accepts, so it
  // has to be treated as the radius and not give NaN.
  EXPECT_EQ(CvArcParameterOfPoint(&centre, 0, 1, 0, MATH_TWO_PI, 0, &nearTop, &t), 0);
  EXPECT_NEAR(t, 0.25, 1e-15);
  // Inside the circle the height alone decides.
  POINT3_t inside{0.2, 0.5, 0};
  EXPECT_EQ(CvArcParameterOfPoint(&centre, 0, 1, 0, MATH_TWO_PI, 0, &inside, &t), 0);
  // The arc sine of 0.5 is 30 degrees, so t is 1/12, although the point itself is seen from the
  // centre at about 68 degrees.
  EXPECT_NEAR(t, std::asin(0.5) / MATH_TWO_PI, 1e-15);

  ScopedErrorRecorder recorder;
  POINT3_t above{0.5, 3, 2};
  t = -1;
  // A height of 3 on a radius of 1 is no rounding error, so the point is refused and must come
  // back unmoved.
  EXPECT_EQ(CvArcParameterOfPoint(&centre, 0, 1, 0, MATH_TWO_PI, 0, &above, &t), ERR_BAD_ARGUMENT);
  EXPECT_EQ(t, -1);
  ExpectPointNear(above, {0.5, 3, 2}, 0.0);
  POINT3_t onCircle{1, 0, 0};
  // A sweep of 1e-7 is too small to divide by.
  EXPECT_EQ(CvArcParameterOfPoint(&centre, 0, 1, 1.0, 1.0 + 1e-7, 0, &onCircle, &t), -3);
  ExpectPointNear(onCircle, {1, 0, 0}, 0.0);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_DEGENERATE}));
  EXPECT_FALSE(std::isnan(t));
}

}  // namespace
