/*
 * Checks the routines that intersect segments, lines, circles, arcs and an ellipse, and those that
 * find the nearest points of two circles, against hand-worked cases and random input. Small
 * helpers make the call, check its return code and hand back the outputs, so a test reads the
 * count first and then the slots that count says are filled. Positions along a curve are
 * fractions: 0 to 1 from start to end of a segment or arc, or of one turn for a full circle.
 * Output slots start with values no correct answer here can have, which lets a test also prove
 * that a slot was left alone.
 */
#include "cvarcintersect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "error_recorder.h"
#include "trace_fixture.h"
#include "vec3.h"

namespace {

constexpr double kPi = MATH_PI;
// The sine of 60 degrees: the height at which two unit circles with centres one unit apart cross.
constexpr double kRoot3Half = 0.8660254037844386;

// The outputs of one intersection call, pre-filled with a marker so that
// unwritten slots show.
struct Result {
  // No point or fraction in these tests reaches -99, so an exact comparison with it shows that the
  // call never wrote the slot.
  POINT3_t p1{-99, -99, -99};
  double a1 = -99, b1 = -99;
  POINT3_t p2{-99, -99, -99};
  double a2 = -99, b2 = -99;
  int32_t count = -99;
};

// Only a few rounding steps wide for coordinates near 1, so it suits the small worked examples;
// the random tests need a looser bound.
constexpr double kPointTol = 1e-15;

// EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and do not
// compile in a function that returns a Result.
Result LineCircle(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& centre, double r) {
  Result res;
  EXPECT_EQ(
      CvxIntersectLineCircle(&a0, &a1, &centre, r, &res.p1, &res.a1, &res.b1, &res.p2, &res.a2, &res.b2, &res.count),
      0);
  return res;
}

TEST(CvArcIntersectTest, LineCircleWorkedExamples) {
  struct Case {
    const char* name;
    POINT3_t a0, a1;
    int32_t count;
    POINT3_t p1;
    // t is the fraction along the segment, s the fraction of a counter-clockwise turn from +x. In
    // "through", x runs from -2 to 2 and meets the circle at -1, so t = 1/4; that point lies at
    // 180 degrees, so s = 0.5.
    double t1, s1;
    POINT3_t p2;
    double t2, s2;
  };
  const POINT3_t origin{0, 0, 0};
  const Case cases[] = {
      {"through", {-2, 0, 0}, {2, 0, 0}, 2, {-1, 0, 0}, 0.25, 0.5, {1, 0, 0}, 0.75, 0.0},
      {"backwards", {2, 0, 0}, {-2, 0, 0}, 2, {1, 0, 0}, 0.25, 0.0, {-1, 0, 0}, 0.75, 0.5},
      {"touching", {-2, 1, 0}, {2, 1, 0}, 1, {0, 1, 0}, 0.5, 0.25, {}, 0, 0},
      {"from the centre", {0, 0, 0}, {2, 0, 0}, 1, {1, 0, 0}, 0.5, 0.0, {}, 0, 0},
      {"apart", {-2, 3, 0}, {2, 3, 0}, 0, {}, 0, 0, {}, 0, 0},
      {"inside", {-0.5, 0, 0}, {0.5, 0, 0}, 0, {}, 0, 0, {}, 0, 0},
      // An end on the circle is counted once, at its own position.
      {"ending on the circle", {0, -3, 0}, {0, -1, 0}, 1, {0, -1, 0}, 1.0, 0.75, {}, 0, 0},
      {"starting on the circle", {0, 1, 0}, {0, 3, 0}, 1, {0, 1, 0}, 0.0, 0.25, {}, 0, 0},
      {"a chord", {0, 1, 0}, {1, 0, 0}, 2, {0, 1, 0}, 0.0, 0.25, {1, 0, 0}, 1.0, 0.0},
      {"entering to its far side", {-3, 0, 0}, {1, 0, 0}, 2, {-1, 0, 0}, 0.5, 0.5, {1, 0, 0}, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result res = LineCircle(c.a0, c.a1, origin, 1.0);
    // A wrong count ends the test here, before slots that may still hold the marker are compared.
    ASSERT_EQ(res.count, c.count);
    // Rows with fewer than two crossings carry zeros as filler in the table; the count keeps these
    // from being compared.
    if (c.count >= 1) {
      ExpectPointNear(res.p1, c.p1, kPointTol);
      EXPECT_NEAR(res.a1, c.t1, 1e-14);
      EXPECT_NEAR(res.b1, c.s1, 1e-14);
    }
    if (c.count == 2) {
      ExpectPointNear(res.p2, c.p2, kPointTol);
      EXPECT_NEAR(res.a2, c.t2, 1e-14);
      EXPECT_NEAR(res.b2, c.s2, 1e-14);
    }
  }
}

TEST(CvArcIntersectTest, LineCircleSnapsCrossingsJustPastAnEnd) {
  // The segment stops 1e-10 short of the circle: the crossing is within 1e-9
  // of its end and counts there.
  const Result res = LineCircle({-3, 0, 0}, {-1 - 1e-10, 0, 0}, {0, 0, 0}, 1.0);
  ASSERT_EQ(res.count, 1);
  // Compared exactly, since the unsnapped crossing would lie at 2 / (2 - 1e-10), about 1 + 5e-11,
  // which a tolerance of 1e-10 would let through.
  EXPECT_EQ(res.a1, 1.0);
  // Points take the centre's z; a segment end on the circle keeps its own.
  const Result high = LineCircle({-2, 0, 7}, {2, 0, 7}, {0, 0, 3}, 1.0);
  EXPECT_EQ(high.p1.z, 3.0);
  const Result onEnd = LineCircle({-3, 0, 7}, {-1, 0, 7}, {0, 0, 3}, 1.0);
  ASSERT_EQ(onEnd.count, 1);
  EXPECT_EQ(onEnd.p1.z, 7.0);
}

TEST(CvArcIntersectTest, LineCircleOfADegenerateSegmentFindsNothing) {
  // The ends differ in z alone, so the segment has no length in the xy plane, although both ends
  // lie on the circle seen from above.
  const Result res = LineCircle({1, 0, 0}, {1, 0, 5}, {0, 0, 0}, 1.0);
  EXPECT_EQ(res.count, 0);
  // Dividing by the zero length would leave an infinity or a NaN here. The untouched marker is
  // finite and passes too.
  EXPECT_TRUE(std::isfinite(res.a1));
}

TEST(CvArcIntersectTest, RandomLineCircleCrossingsLieOnBoth) {
  // A fixed seed repeats the same sequence of raw numbers on each run, so a failing trial can be
  // reproduced.
  std::mt19937 random(143);
  std::uniform_real_distribution<double> unit(-5.0, 5.0);
  int32_t crossings = 0;
  for (int32_t trial = 0; trial < 500; ++trial) {
    // Braced lists are evaluated left to right, so the draws keep a fixed order; plain function
    // arguments would not guarantee that.
    const POINT3_t a0{unit(random), unit(random), 0}, a1{unit(random), unit(random), 0};
    const POINT3_t centre{unit(random), unit(random), 0};
    // Radii run from 0.5 to 5.5, which keeps the circle from shrinking to a point.
    const double r = 0.5 + std::fabs(unit(random));
    const Result res = LineCircle(a0, a1, centre, r);
    for (int32_t k = 0; k < res.count; ++k) {
      const POINT3_t& p = k == 0 ? res.p1 : res.p2;
      const double t = k == 0 ? res.a1 : res.a2, s = k == 0 ? res.b1 : res.b2;
      EXPECT_NEAR(Vec3DistanceXY(p, centre), r, 1e-9);
      // Rebuilds the point from its segment fraction, so the point and t must agree with each
      // other, not just each look plausible.
      ExpectPointNear(p, Vec3AddScaled(a0, t, MathSub(a1, a0)), 1e-9);
      // The small slack allows for rounding when a crossing falls on an end of the segment.
      EXPECT_GE(t, -1e-14);
      EXPECT_LE(t, 1 + 1e-14);
      // Turns s back into an angle from +x and rebuilds the point from the circle's side.
      ExpectPointNear(p, {centre.x + r * std::cos(2 * kPi * s), centre.y + r * std::sin(2 * kPi * s), 0}, 1e-9);
      ++crossings;
    }
    // Two crossings come in the order in which the segment meets them.
    if (res.count == 2) {
      EXPECT_LT(res.a1, res.a2);
    }
  }
  // Without this, a routine that found nothing would pass, as none of the checks in the inner loop
  // would run.
  EXPECT_GT(crossings, 100);
}

TEST(CvArcIntersectTest, LineArcKeepsTheCrossingsOnTheArc) {
  const POINT3_t origin{0, 0, 0}, a0{-2, 0.5, 0}, a1{2, 0.5, 0};
  struct Case {
    double start, end;
    // The flag leaves the covered angles as they are and turns the fraction round: rows three and
    // four share their range, but s1 goes from 2/3 to 1/3.
    int32_t clockwise;
    int32_t count;
    double x1, s1;
  };
  // asin(0.5) is 30 degrees, so the crossings lie at 30 and 150. The segment runs left to right
  // and meets 150 first: on the arc from 0 to 180 that gives s1 = 150/180 = 5/6. On the arc from 0
  // to 90 just the right one remains, at 30/90 = 1/3.
  const double angle = std::asin(0.5);  // the right crossing; the left one at pi - angle
  const Case cases[] = {
      {0, kPi, 0, 2, -std::cos(angle), (kPi - angle) / kPi},
      {0, kPi / 2, 0, 1, std::cos(angle), angle / (kPi / 2)},
      {kPi / 2, kPi, 0, 1, -std::cos(angle), (kPi - angle - kPi / 2) / (kPi / 2)},
      {kPi / 2, kPi, 1, 1, -std::cos(angle), 1 - (kPi - angle - kPi / 2) / (kPi / 2)},
      {kPi, 2 * kPi, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Result res;
    ASSERT_EQ(CvxIntersectLineArc(&a0, &a1, &origin, 1.0, c.start, c.end, c.clockwise, &res.p1, &res.a1, &res.b1,
                                  &res.p2, &res.a2, &res.b2, &res.count),
              0);
    ASSERT_EQ(res.count, c.count) << c.start << " " << c.end;
    if (c.count >= 1) {
      EXPECT_NEAR(res.p1.x, c.x1, 1e-15);
      EXPECT_NEAR(res.b1, c.s1, 1e-14);
    }
  }
}

TEST(CvArcIntersectTest, ThreePointFormsOfCollinearPointsReturnTheBuildersCode) {
  const POINT3_t a0{-2, 0.5, 0}, a1{2, 0.5, 0};
  // All three lie on y = x, so no circle passes through them.
  const POINT3_t q0{0, 0, 0}, q1{1, 1, 0}, q2{2, 2, 0};
  const POINT3_t c0{1, 0, 0}, c1{0, 1, 0}, c2{-1, 0, 0};
  ScopedErrorRecorder recorder;
  Result res;
  EXPECT_EQ(CvxIntersectLineArcThreePoints(&a0, &a1, &q0, &q1, &q2, &res.p1, &res.a1, &res.b1, &res.p2, &res.a2,
                                           &res.b2, &res.count),
            -12);
  EXPECT_EQ(res.count, 0);
  // On failure the count is set to 0 but the point stays unwritten, so callers must not read it.
  EXPECT_EQ(res.p1.x, -99.0);
  // Puts the marker back so that the 0 expected next has to come from the following call and not
  // from this one.
  res.count = -99;
  EXPECT_EQ(CvxIntersectLineCircleThreePoints(&a0, &a1, &q0, &q1, &q2, &res.p1, &res.a1, &res.b1, &res.p2, &res.a2,
                                              &res.b2, &res.count),
            -12);
  EXPECT_EQ(res.count, 0);
  res.count = -99;
  // The routine takes the arc's parameter before the segment's, so the b slots are passed first
  // and a keeps belonging to the segment.
  EXPECT_EQ(
      CvxIntersectArcLine(&q0, &q1, &q2, &a0, &a1, &res.p1, &res.b1, &res.a1, &res.p2, &res.b2, &res.a2, &res.count),
      -12);
  EXPECT_EQ(res.count, 0);
  // The first pass gives the collinear points to the first curve, the second pass to the second,
  // so a failure in building either must be reported.
  for (bool secondBad : {false, true}) {
    res.count = -99;
    const POINT3_t* b[3] = {secondBad ? &q0 : &c0, secondBad ? &q1 : &c1, secondBad ? &q2 : &c2};
    const POINT3_t* a[3] = {secondBad ? &c0 : &q0, secondBad ? &c1 : &q1, secondBad ? &c2 : &q2};
    EXPECT_EQ(CvxIntersectArcsThreePoints(a[0], a[1], a[2], b[0], b[1], b[2], &res.p1, &res.a1, &res.b1, &res.p2,
                                          &res.a2, &res.b2, &res.count),
              -12);
    EXPECT_EQ(res.count, 0);
    res.count = -99;
    EXPECT_EQ(CvxIntersectCirclesThreePoints(a[0], a[1], a[2], b[0], b[1], b[2], &res.p1, &res.a1, &res.b1, &res.p2,
                                             &res.a2, &res.b2, &res.count),
              -12);
    EXPECT_EQ(res.count, 0);
    EXPECT_EQ(res.p1.x, -99.0);
  }
  // The failures must also reach the error recorder, not just the return value.
  EXPECT_FALSE(recorder.Codes().empty());
}

TEST(CvArcIntersectTest, ArcLineReturnsTheArcParameterFirst) {
  // The arc is the upper half of the unit circle and the segment drops from (0, 2) to its centre.
  // They meet at (0, 1), a quarter turn into a half turn and one unit into two.
  const POINT3_t q0{1, 0, 0}, q1{0, 1, 0}, q2{-1, 0, 0}, a0{0, 2, 0}, a1{0, 0, 0};
  Result res;
  ASSERT_EQ(
      CvxIntersectArcLine(&q0, &q1, &q2, &a0, &a1, &res.p1, &res.a1, &res.b1, &res.p2, &res.a2, &res.b2, &res.count),
      0);
  ASSERT_EQ(res.count, 1);
  EXPECT_NEAR(res.a1, 0.5, 1e-15);  // half way along the arc
  EXPECT_NEAR(res.b1, 0.5, 1e-15);  // half way along the segment
}

TEST(CvArcIntersectTest, FullCircleParametersStartAtTheRecordsStart) {
  // A counter-clockwise circle measures from its first point; a clockwise one
  // from its third, where its record opens.
  const POINT3_t a0{0, 3, 0}, a1{0, -3, 0};
  const POINT3_t ccw[3] = {{0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
  // Top, right, bottom is a clockwise path. Measured counter-clockwise from the bottom point, the
  // bottom is 0 and the top 0.5; turned round as 1 - s, they become the 1.0 and 0.5 expected
  // below.
  const POINT3_t cw[3] = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}};
  Result res;
  ASSERT_EQ(CvxIntersectLineCircleThreePoints(&a0, &a1, &ccw[0], &ccw[1], &ccw[2], &res.p1, &res.a1, &res.b1, &res.p2,
                                              &res.a2, &res.b2, &res.count),
            0);
  ASSERT_EQ(res.count, 2);
  ExpectPointNear(res.p1, {0, 1, 0}, kPointTol);
  EXPECT_NEAR(res.b1, 0.0, 1e-15);
  EXPECT_NEAR(res.b2, 0.5, 1e-15);
  ASSERT_EQ(CvxIntersectLineCircleThreePoints(&a0, &a1, &cw[0], &cw[1], &cw[2], &res.p1, &res.a1, &res.b1, &res.p2,
                                              &res.a2, &res.b2, &res.count),
            0);
  ASSERT_EQ(res.count, 2);
  EXPECT_NEAR(res.b2, 1.0, 1e-15);  // (0, -1), the third point, opens the record
  EXPECT_NEAR(res.b1, 0.5, 1e-15);
}

// The count doubles as a verdict: 0, 1 or 2 crossings, or 3 when both circles are the same in the
// xy plane, in which case no point is written.
Result Circles(const POINT3_t& c1, double r1, const POINT3_t& c2, double r2) {
  Result res;
  EXPECT_EQ(CvxIntersectCircles(&c1, r1, &c2, r2, &res.p1, &res.a1, &res.b1, &res.p2, &res.a2, &res.b2, &res.count), 0);
  return res;
}

TEST(CvArcIntersectTest, CirclesWorkedExamples) {
  const POINT3_t origin{0, 0, 5};
  const Result two = Circles(origin, 1, {1, 0, 0}, 1);
  ASSERT_EQ(two.count, 2);
  // The expected z is 0, as at the second centre, although the first centre lies at 5.
  ExpectPointNear(two.p1, {0.5, kRoot3Half, 0}, kPointTol);
  ExpectPointNear(two.p2, {0.5, -kRoot3Half, 0}, kPointTol);
  // Seen from the first centre the upper crossing lies at 60 degrees, 60/360 = 1/6. From the
  // second centre it lies at 120 degrees, hence 1/3, and the lower one is at 300 degrees on the
  // first circle, hence 5/6.
  EXPECT_NEAR(two.a1, 1.0 / 6, 1e-15);
  EXPECT_NEAR(two.b1, 1.0 / 3, 1e-15);
  EXPECT_NEAR(two.a2, 5.0 / 6, 1e-15);
  const Result touch = Circles(origin, 1, {2, 0, 0}, 1);
  ASSERT_EQ(touch.count, 1);
  ExpectPointNear(touch.p1, {1, 0, 0}, kPointTol);
  EXPECT_EQ(Circles(origin, 1, {3, 0, 0}, 1).count, 0);
  const Result same = Circles(origin, 1, {0, 0, 9}, 1);
  // The centres differ in z alone, which does not stop the circles from counting as one.
  EXPECT_EQ(same.count, 3);
  EXPECT_EQ(same.p1.x, -99.0);
  // One inside the other, touching from inside (both ways), or apart inside.
  const Result inner = Circles(origin, 2, {1, 0, 0}, 1);
  // The centres are 1 apart, exactly the difference of the radii 2 and 1, so the circles touch at
  // one point.
  ASSERT_EQ(inner.count, 1);
  ExpectPointNear(inner.p1, {2, 0, 0}, kPointTol);
  const Result outer = Circles(origin, 1, {1, 0, 0}, 2);
  ASSERT_EQ(outer.count, 1);
  // The larger circle now reaches from x = -1 to 3, so it touches the unit circle on the left.
  ExpectPointNear(outer.p1, {-1, 0, 0}, kPointTol);
  EXPECT_EQ(Circles(origin, 3, {0.5, 0, 0}, 1).count, 0);
  // A shared centre with different radii must give 0, not the 3 kept for equal circles.
  EXPECT_EQ(Circles(origin, 3, {0, 0, 0}, 1).count, 0);  // concentric
}

TEST(CvArcIntersectTest, RandomCircleCrossingsLieOnBothCircles) {
  std::mt19937 random(431);
  std::uniform_real_distribution<double> unit(-3.0, 3.0);
  int32_t found = 0;
  for (int32_t trial = 0; trial < 500; ++trial) {
    const POINT3_t c1{unit(random), unit(random), 0}, c2{unit(random), unit(random), 0};
    const double r1 = 0.3 + std::fabs(unit(random)), r2 = 0.3 + std::fabs(unit(random));
    const Result res = Circles(c1, r1, c2, r2);
    // Independent random centres and radii practically never coincide, so a 3 would mean the test
    // for equal circles is far too loose.
    ASSERT_NE(res.count, 3);
    for (int32_t k = 0; k < res.count; ++k) {
      const POINT3_t& p = k == 0 ? res.p1 : res.p2;
      EXPECT_NEAR(Vec3DistanceXY(p, c1), r1, 1e-9);
      EXPECT_NEAR(Vec3DistanceXY(p, c2), r2, 1e-9);
      ++found;
    }
    if (res.count == 2) {
      // Crossings are ordered by their place on the first circle. Equality is allowed, unlike for
      // a segment, so two that round to the same fraction pass.
      EXPECT_LE(res.a1, res.a2);
    }
  }
  EXPECT_GT(found, 100);
}

// Each arc is a centre, a radius, start and end angles in radians and a clockwise flag. Its
// returned parameter is a fraction of the arc's own sweep, not of a full turn.
Result Arcs(const POINT3_t& c1, double r1, double s1, double e1, int32_t cw1, const POINT3_t& c2, double r2, double s2,
            double e2, int32_t cw2) {
  Result res;
  EXPECT_EQ(CvxIntersectArcs(&c1, r1, s1, e1, cw1, &c2, r2, s2, e2, cw2, &res.p1, &res.a1, &res.b1, &res.p2, &res.a2,
                             &res.b2, &res.count),
            0);
  return res;
}

TEST(CvArcIntersectTest, ArcsKeepCrossingsOnBothArcs) {
  const Result res = Arcs({0, 0, 0}, 1, 0, kPi, 0, {1, 0, 0}, 1, 0, 2 * kPi, 0);
  ASSERT_EQ(res.count, 1);
  ExpectPointNear(res.p1, {0.5, kRoot3Half, 0}, kPointTol);
  // The crossing at 60 degrees is 60/180 of the half circle; on the second, full circle it lies at
  // 120/360. Both come to 1/3.
  EXPECT_NEAR(res.a1, 1.0 / 3, 1e-15);
  EXPECT_NEAR(res.b1, 1.0 / 3, 1e-15);
  // Only the second crossing counts: it moves into the first slot.
  const Result lower = Arcs({0, 0, 0}, 1, kPi, 2 * kPi, 0, {1, 0, 0}, 1, 0, 2 * kPi, 0);
  ASSERT_EQ(lower.count, 1);
  ExpectPointNear(lower.p1, {0.5, -kRoot3Half, 0}, kPointTol);
  // The lower crossing is at 300 degrees, 120 past the arc's start at 180, so 120/180 = 2/3.
  EXPECT_NEAR(lower.a1, 2.0 / 3, 1e-15);
  // A clockwise first arc reverses its parameters.
  const Result cw = Arcs({0, 0, 0}, 1, 0, kPi, 1, {1, 0, 0}, 1, 0, 2 * kPi, 0);
  ASSERT_EQ(cw.count, 1);
  EXPECT_NEAR(cw.a1, 2.0 / 3, 1e-15);
  // The lower crossing lies on the second arc, at 240 degrees, but at 300 on the first circle,
  // outside its 90 to 180. Being on one arc is not enough.
  EXPECT_EQ(Arcs({0, 0, 0}, 1, kPi / 2, kPi, 0, {1, 0, 0}, 1, kPi, 3 * kPi / 2, 0).count, 0);
}

TEST(CvArcIntersectTest, ArcsOfOneCircleGiveTheEndsOfTheirCommonPart) {
  // Arc 1 from 0 to pi, arc 2 from pi/2 to 3pi/2: the common part runs from
  // pi/2 (arc 2's start) to pi (arc 1's end).
  const Result res = Arcs({0, 0, 2}, 1, 0, kPi, 0, {0, 0, 0}, 1, kPi / 2, 3 * kPi / 2, 0);
  ASSERT_EQ(res.count, 3);
  // Each end is expected at the z of the other arc's centre: arc 2's start at 2, arc 1's end at 0.
  ExpectPointNear(res.p1, {0, 1, 2}, kPointTol);
  EXPECT_NEAR(res.a1, 0.5, 1e-15);
  // Exact, because the point is arc 2's own start; the same holds for arc 1's end at 1.0 below.
  EXPECT_EQ(res.b1, 0.0);
  ExpectPointNear(res.p2, {-1, 0, 0}, kPointTol);
  EXPECT_EQ(res.a2, 1.0);
  EXPECT_NEAR(res.b2, 0.5, 1e-15);
  // Arcs of one circle without a common part write no point.
  const Result apart = Arcs({0, 0, 0}, 1, 0, kPi / 4, 0, {0, 0, 0}, 1, kPi, 3 * kPi / 2, 0);
  // So a count of 3 says that the arcs share a circle, not that p1 and p2 hold points.
  EXPECT_EQ(apart.count, 3);
  EXPECT_EQ(apart.p1.x, -99.0);
}

TEST(CvArcIntersectTest, CirclesThroughThreePoints) {
  const POINT3_t a[3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
  // The circle of radius 1 around (1, 0), counter-clockwise from its rightmost point. Both circles
  // thus start at angle 0, and the fractions match those of the centre-and-radius form.
  const POINT3_t b[3] = {{2, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  Result res;
  ASSERT_EQ(CvxIntersectCirclesThreePoints(&a[0], &a[1], &a[2], &b[0], &b[1], &b[2], &res.p1, &res.a1, &res.b1, &res.p2,
                                           &res.a2, &res.b2, &res.count),
            0);
  ASSERT_EQ(res.count, 2);
  ExpectPointNear(res.p1, {0.5, kRoot3Half, 0}, kPointTol);
  EXPECT_NEAR(res.a1, 1.0 / 6, 1e-15);
  EXPECT_NEAR(res.b1, 1.0 / 3 - 0.0, 1e-15);
  ExpectPointNear(res.p2, {0.5, -kRoot3Half, 0}, kPointTol);
  EXPECT_NEAR(res.a2, 5.0 / 6, 1e-15);
  EXPECT_NEAR(res.b2, 2.0 / 3, 1e-15);
}

TEST(CvArcIntersectTest, LineEllipse) {
  const POINT3_t centre{1, 1, 0};
  struct Case {
    const char* name;
    POINT3_t a, b;
    double rotation;
    int32_t count;
    POINT3_t p1;
    // The crossing further along the line comes first here, unlike in the segment and circle
    // cases. With x from -4 to 6, the ellipse's right end at 3 gives 7/10 and its left end at -1
    // gives 3/10.
    double t1;
    POINT3_t p2;
    double t2;
  };
  // Semi-axes 2 along the ellipse's x axis and 1 along its y axis.
  const Case cases[] = {
      {"along the long axis", {-4, 1, 0}, {6, 1, 0}, 0, 2, {3, 1, 0}, 0.7, {-1, 1, 0}, 0.3},
      {"along the short axis", {1, -4, 0}, {1, 6, 0}, 0, 2, {1, 2, 0}, 0.6, {1, 0, 0}, 0.4},
      {"turned a quarter", {1, -4, 0}, {1, 6, 0}, kPi / 2, 2, {1, 3, 0}, 0.7, {1, -1, 0}, 0.3},
      {"tangent", {-4, 2, 0}, {6, 2, 0}, 0, 1, {1, 2, 0}, 0.5, {}, 0},
      {"missing", {-4, 5, 0}, {6, 5, 0}, 0, 0, {}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result res;
    // The short semi-axis, 1.0, is passed before the long one, 2.0; the rotation turns the long
    // axis away from x.
    ASSERT_EQ(CvxIntersectLineEllipse(&c.a, &c.b, &centre, 1.0, 2.0, c.rotation, &res.p1, &res.a1, &res.b1, &res.p2,
                                      &res.a2, &res.b2, &res.count),
              0);
    ASSERT_EQ(res.count, c.count);
    if (c.count >= 1) {
      ExpectPointNear(res.p1, c.p1, 1e-12);
      EXPECT_NEAR(res.a1, c.t1, 1e-12);
    }
    if (c.count == 2) {
      ExpectPointNear(res.p2, c.p2, 1e-12);
      EXPECT_NEAR(res.a2, c.t2, 1e-12);
    } else {
      // With one crossing or none, the second point must stay unwritten.
      EXPECT_EQ(res.p2.x, -99.0);
    }
  }
  // Ellipse parameters: the long axis' ends lie at 0 and 1/2.
  Result res;
  const POINT3_t a{-4, 1, 0}, b{6, 1, 0};
  ASSERT_EQ(CvxIntersectLineEllipse(&a, &b, &centre, 1.0, 2.0, 0.0, &res.p1, &res.a1, &res.b1, &res.p2, &res.a2,
                                    &res.b2, &res.count),
            0);
  EXPECT_NEAR(res.b1, 0.0, 1e-12);
  EXPECT_NEAR(res.b2, 0.5, 1e-12);
  // Two equal points give no line.
  ASSERT_EQ(CvxIntersectLineEllipse(&a, &a, &centre, 1.0, 2.0, 0.0, &res.p1, &res.a1, &res.b1, &res.p2, &res.a2,
                                    &res.b2, &res.count),
            0);
  // res still holds the 2 of the call before, so the 0 has to be newly written.
  EXPECT_EQ(res.count, 0);
}

struct Nearest {
  // Distances are never negative and fractions run from 0 to 1, so -1 marks an output that was not
  // written.
  double distance = -1, tA = -1, tB = -1;
  POINT3_t a{}, b{};
};

// Both vectors must hold at least three points, since the first three are indexed without a check.
// The expected code lets the failure test share this helper.
Nearest CircleNearest(const std::vector<POINT3_t>& a, const std::vector<POINT3_t>& b, int32_t expectedCode = 0) {
  Nearest n;
  EXPECT_EQ(
      CvCircleCircleNearestPoints(&a[0], &a[1], &a[2], &b[0], &b[1], &b[2], &n.distance, &n.tA, &n.a, &n.tB, &n.b),
      expectedCode);
  return n;
}

// Gives three points half a turn from +x to -x, over the top or, when clockwise, under the bottom.
// Centre (10, 0) with radius 2 gives (12, 0), (10, 2), (8, 0). The radius must not be zero, or the
// points coincide.
std::vector<POINT3_t> CirclePoints(const POINT3_t& c, double r, int32_t clockwise = 0) {
  const double turn = clockwise ? -1.0 : 1.0;
  return {{c.x + r, c.y, c.z}, {c.x, c.y + turn * r, c.z}, {c.x - r, c.y, c.z}};
}

TEST(CvArcIntersectTest, NearestPointsOfCirclesApartCrossingAndConcentric) {
  const Nearest apart = CircleNearest(CirclePoints({0, 0, 0}, 1), CirclePoints({10, 0, 0}, 2));
  // The gap is the centre distance less both radii: 10 - 1 - 2 = 7.
  EXPECT_NEAR(apart.distance, 7.0, 1e-14);
  ExpectPointNear(apart.a, {1, 0, 0}, 1e-14);
  ExpectPointNear(apart.b, {8, 0, 0}, 1e-14);
  EXPECT_NEAR(apart.tA, 0.0, 1e-15);
  // The second circle starts at its right side, (12, 0), so the near point (8, 0) is half a turn
  // on.
  EXPECT_NEAR(apart.tB, 0.5, 1e-15);
  const Nearest crossing = CircleNearest(CirclePoints({0, 0, 0}, 1), CirclePoints({1, 0, 0}, 1));
  EXPECT_EQ(crossing.distance, 0.0);
  // Either of the two crossings is a correct answer, so the test asks for a point on both circles,
  // not for a particular one.
  EXPECT_NEAR(Vec3DistanceXY(crossing.a, {0, 0, 0}), 1.0, 1e-14);
  EXPECT_NEAR(Vec3DistanceXY(crossing.a, {1, 0, 0}), 1.0, 1e-14);
  const Nearest concentric = CircleNearest(CirclePoints({0, 0, 0}, 3), CirclePoints({0, 0, 0}, 1));
  EXPECT_NEAR(concentric.distance, 2.0, 1e-15);
  // All directions are equally near for a shared centre; the expected answer is the one along +x.
  ExpectPointNear(concentric.a, {3, 0, 0}, 1e-15);
  ExpectPointNear(concentric.b, {1, 0, 0}, 1e-15);
}

TEST(CvArcIntersectTest, NearestPointsOfNestedCirclesLieOnTheCentreLine) {
  struct Case {
    POINT3_t centreA;
    double rA;
    POINT3_t centreB;
    double rB;
    // For nested circles this is the larger radius less the smaller and the centre distance: 5 - 1
    // - 2 = 2 in the first row, 5 - 1 - 3 = 1 in the last.
    double distance;
    POINT3_t a, b;
  };
  const Case cases[] = {
      {{0, 0, 0}, 5, {2, 0, 0}, 1, 2.0, {5, 0, 0}, {3, 0, 0}},     // B inside A
      {{2, 0, 0}, 1, {0, 0, 0}, 5, 2.0, {3, 0, 0}, {5, 0, 0}},     // A inside B
      {{0, 0, 0}, 5, {0, -3, 0}, 1, 1.0, {0, -5, 0}, {0, -4, 0}},  // along -y
  };
  for (const Case& c : cases) {
    // Reversing the first circle may change its parameter but must not move the nearest points, so
    // tA is checked for its range alone.
    for (int32_t clockwise : {0, 1}) {
      const Nearest n = CircleNearest(CirclePoints(c.centreA, c.rA, clockwise), CirclePoints(c.centreB, c.rB));
      EXPECT_NEAR(n.distance, c.distance, 1e-14);
      ExpectPointNear(n.a, c.a, 1e-14);
      ExpectPointNear(n.b, c.b, 1e-14);
      EXPECT_GE(n.tA, 0.0);
      EXPECT_LE(n.tA, 1.0);
    }
  }
}

TEST(CvArcIntersectTest, NearestPointsOfCirclesThatCannotBeBuilt) {
  ScopedErrorRecorder recorder;
  // Collinear points are tried in the first place and then in the second; both must give the same
  // code as the three-point intersections.
  CircleNearest({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, CirclePoints({0, 0, 0}, 1), -12);
  CircleNearest(CirclePoints({0, 0, 0}, 1), {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, -12);
}

}  // namespace
