/*
 * Checks how arcs and circles are cut into chords, how nearest points on them are found and how
 * their boxes are built. Expected values come from three sources: numbers worked out by hand,
 * positions computed straight from centre, radius and angle, and dense sampling of random arcs.
 * Tessellations write into an array owned by a small holder, which tests reuse to show that a call
 * replaces earlier points. Some tests arm a process-wide allocation failure, so the fixture
 * disarms it after the test. Status 0 means success, and the negative codes are compared exactly.
 */
#include "cvarctess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "vec3.h"

namespace {

constexpr double kPi = MATH_PI;

// Owns one point array for the life of a test. The check in the constructor is not fatal, so a
// failed create is reported but the test body still runs.
struct ArrayHolder {
  ARRAY_t* array = nullptr;
  ArrayHolder() { EXPECT_EQ(CvPointArrayCreate(&array), 0); }
  ~ArrayHolder() { ArrayFree(array); }
  int32_t Count() const { return array->count; }
  // There is no check against the count, which lets a test look at slots past the last point up to
  // the capacity.
  const POINT3_t& At(int32_t i) const { return static_cast<const POINT3_t*>(array->data)[i]; }
  // Needs at least one point, because an empty array would be indexed at -1.
  const POINT3_t& Last() const { return At(Count() - 1); }
};

class CvArcTessTest : public ::testing::Test {
 protected:
  // Runs even when a fatal assertion leaves the test early, so an armed failure cannot leak into
  // the next test.
  void TearDown() override { AllocFailAt(0); }
};

POINT3_t Polar(const POINT3_t& centre, double r, double angle) {
  return {centre.x + r * std::cos(angle), centre.y + r * std::sin(angle), centre.z};
}

// ---- Tessellation ----------------------------------------------------------

TEST_F(CvArcTessTest, ArcChordCountsFollowTheToleranceAndTheCaps) {
  struct Case {
    const char* name;
    double tolerance, radius, sweep;
    int32_t chords;
  };
  // The numbers fit 75 chords per radian at radius 5 and tolerance 0.001, growing with the square
  // root of the radius: 75 * sqrt(2) * pi / 2 is 166.6 at radius 10, cut to 166. A sweep of 1000.5
  // / 75 gives 1000, which stays, while 1002 / 75 passes 1000 and drops to 999. Both sweeps are
  // more than two full turns and are not reduced to one.
  const Case cases[] = {
      {"quarter arc of radius 10 at 0.001", 0.001, 10.0, kPi / 2, 166},
      {"half-degree arc of radius 1 takes the minimum", 0.001, 1.0, kPi / 360, 15},
      {"tolerance 0 is not a finite count", 0.0, 1.0, kPi, 15},
      {"exactly 1000 stays", 0.001, 5.0, 1000.5 / 75.0, 1000},
      {"above 1000 becomes 999", 0.001, 5.0, 1002.0 / 75.0, 999},
      {"huge products are capped", 1e-12, 1e12, kPi, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayHolder points;
    const POINT3_t centre{1, 2, 3};
    ASSERT_EQ(CvArcTessellate(c.tolerance, &centre, c.radius, 0.25, c.sweep, points.array), 0);
    // n chords have n + 1 points, since both ends are stored.
    EXPECT_EQ(points.Count(), c.chords + 1);
  }
}

TEST_F(CvArcTessTest, CircleChordCountsAreCappedAt99AndRaisedTo5) {
  struct Case {
    double tolerance, radius;
    int32_t chords;
  };
  // Radius 10 would need several hundred chords and is held at 99. The tiny radius and the zero
  // tolerance both end at the minimum of 5, and the last case lies between the limits, so its 18
  // comes from the tolerance itself.
  const Case cases[] = {{0.001, 10.0, 99}, {0.001, 1e-6, 5}, {0.0, 1.0, 5}, {0.5, 4.0, 18}};
  for (const Case& c : cases) {
    ArrayHolder points;
    const POINT3_t centre{0, 0, 2};
    ASSERT_EQ(CvCircleTessellate(c.tolerance, c.radius, &centre, points.array), 0);
    EXPECT_EQ(points.Count(), c.chords + 1) << c.tolerance << " " << c.radius;
  }
  // A full circle through three points runs through the arc rule: 999 chords.
  ArrayHolder points;
  // The three points give a circle of radius 1000 about the origin. At tolerance 1e-6 it needs far
  // more than 1000 chords, so the cap of the arc rule shows, not the 99 of the circle rule.
  const POINT3_t p0{1000, 0, 0}, p1{0, 1000, 0}, p2{-1000, 0, 0};
  ASSERT_EQ(CvCircleTessellateThreePoints(1e-6, &p0, &p1, &p2, points.array), 0);
  EXPECT_EQ(points.Count(), 1000);
}

TEST_F(CvArcTessTest, GivenCountsAreCappedAndMustBePositive) {
  const POINT3_t centre{0, 0, 0};
  ArrayHolder points;
  // A given count follows the same cap as a computed one: 2000 becomes 999 chords, hence 1000
  // points.
  ASSERT_EQ(CvArcTessellateCount(&centre, 1.0, 0.0, kPi, 2000, points.array), 0);
  EXPECT_EQ(points.Count(), 1000);
  ASSERT_EQ(CvArcTessellateCount(&centre, 1.0, 0.0, kPi, 3, points.array), 0);
  EXPECT_EQ(points.Count(), 4);
  // The circle keeps its 1500 chords, so the cap on a given count belongs to the arc function.
  ASSERT_EQ(CvCircleTessellateCount(1.0, &centre, 1500, points.array), 0);
  EXPECT_EQ(points.Count(), 1501);
  ScopedErrorRecorder recorder;
  // Zero and negative counts are refused with -2, and the recorder shows that each refusal is also
  // reported once.
  EXPECT_EQ(CvArcTessellateCount(&centre, 1.0, 0.0, kPi, 0, points.array), -2);
  EXPECT_EQ(CvCircleTessellateCount(1.0, &centre, -4, points.array), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -2}));
}

TEST_F(CvArcTessTest, PointsLieOnTheArcAndTheLastIsTheExactEnd) {
  const POINT3_t centre{-3, 7, 1.5};
  const double radius = 25.0, start = 0.3, sweep = 5.9;
  ArrayHolder points;
  // 999 chords is the largest count that the cap yields, so rounding in the angle steps has the
  // most room to build up.
  ASSERT_EQ(CvArcTessellateCount(&centre, radius, start, sweep, 999, points.array), 0);
  ASSERT_EQ(points.Count(), 1000);
  for (int32_t i = 0; i < points.Count(); ++i) {
    const POINT3_t expected = Polar(centre, radius, start + i * sweep / 999);
    EXPECT_NEAR(MathDistance(points.At(i), expected), 0.0, 1e-10) << i;
    EXPECT_EQ(points.At(i).z, centre.z);
  }
  // The end is computed from start + sweep directly, not from 999 steps of sweep / 999, which may
  // round differently. Exact equality therefore requires the last point to be set from the end
  // angle.
  const POINT3_t end = Polar(centre, radius, start + sweep);
  EXPECT_EQ(points.Last().x, end.x);
  EXPECT_EQ(points.Last().y, end.y);
  // A full turn closes on its first point bit for bit.
  ASSERT_EQ(CvCircleTessellateCount(radius, &centre, 999, points.array), 0);
  EXPECT_EQ(points.Last().x, points.At(0).x);
  EXPECT_EQ(points.Last().y, points.At(0).y);
}

TEST_F(CvArcTessTest, ChordsStayWithinTheTolerance) {
  const POINT3_t centre{0, 0, 0};
  for (double radius : {0.01, 1.0, 10.0, 300.0}) {
    ArrayHolder points;
    ASSERT_EQ(CvArcTessellate(0.001, &centre, radius, 1.0, 2.5, points.array), 0);
    const double step = 2.5 / (points.Count() - 1);
    // A chord over the angle step leaves its arc by at most radius * (1 - cos(step / 2)). At
    // radius 300 the cap of 999 chords gives a step of about 0.0025 and a deviation of about
    // 0.00023, so the cap does not break the tolerance here.
    const double sagitta = radius * (1.0 - std::cos(step / 2));
    EXPECT_LE(sagitta, 0.001 + 1e-15) << radius;
  }
}

TEST_F(CvArcTessTest, ThreePointArcsRunFromP0ToP2ExactlyInSpace) {
  // A tilted arc, both senses seen from above.
  const POINT3_t p0{1, 0, 0}, p1{0.5, 0.5, 0.70710678118654757}, p2{0, 1, 0};
  // The points describe a half circle about (0.5, 0.5, 0) with radius sqrt(0.5). Swapping the ends
  // turns the direction of travel while p1 stays the interior point.
  for (bool reversed : {false, true}) {
    const POINT3_t& a = reversed ? p2 : p0;
    const POINT3_t& b = reversed ? p0 : p2;
    ArrayHolder points;
    ASSERT_EQ(CvArcTessellateThreePoints(0.001, &a, &p1, &b, points.array), 0);
    ASSERT_GT(points.Count(), 15);
    // Comparing bytes demands the caller's own end points, not values recomputed from centre and
    // angle. Even a zero of the other sign would fail.
    EXPECT_EQ(std::memcmp(&points.At(0), &a, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&points.Last(), &b, sizeof b), 0);
    POINT3_t centre{}, normal{};
    ASSERT_EQ(CvArcCentreNormal3D(&a, &p1, &b, &centre, &normal), 0);
    const double radius = MathDistance(centre, a);
    for (int32_t i = 0; i < points.Count(); ++i) {
      EXPECT_NEAR(MathDistance(points.At(i), centre), radius, 1e-12);
      // The offset from the centre has no part along the normal, so the points stay in the plane
      // of the arc and not just on a sphere around the centre.
      EXPECT_NEAR(MathDot(MathSub(points.At(i), centre), normal), 0.0, 1e-12);
    }
    // The interior point is passed: some tessellation point lies near it.
    double nearest = 1e9;
    for (int32_t i = 0; i < points.Count(); ++i) {
      nearest = std::fmin(nearest, MathDistance(points.At(i), p1));
    }
    // The other half of the circle has the same ends, centre and radius but comes no nearer to p1
    // than those ends, 1 away. The bound of 0.1 therefore tells the two halves apart.
    EXPECT_LT(nearest, 0.1);
  }
}

TEST_F(CvArcTessTest, DegenerateThreePointArcsFallBackToTheirEnds) {
  ArrayHolder points;
  const POINT3_t a{0, 0, 0}, b{1, 1, 1}, c{2, 2, 2};
  ScopedErrorRecorder recorder;
  // Collinear points define no circle, yet the call succeeds and returns the two ends without the
  // middle point.
  ASSERT_EQ(CvArcTessellateThreePoints(0.001, &a, &b, &c, points.array), 0);
  ASSERT_EQ(points.Count(), 2);
  EXPECT_EQ(points.At(0).x, 0.0);
  EXPECT_EQ(points.At(1).x, 2.0);
  // The ends a and near2 are 2e-7 apart, close enough to count as one point, so a single point is
  // stored.
  const POINT3_t near1{1e-7, 0, 0}, near2{0, 2e-7, 0};
  ASSERT_EQ(CvArcTessellateThreePoints(0.001, &a, &near1, &near2, points.array), 0);
  ASSERT_EQ(points.Count(), 1);
  // A circle through collinear points is an error.
  EXPECT_EQ(CvCircleTessellateThreePoints(0.001, &a, &b, &c, points.array), -12);
}

TEST_F(CvArcTessTest, InFrameTessellationsMapTheRecordIntoTheWorld) {
  CVARC_t arc{};
  arc.centre = {0, 0, 0};
  arc.radius = 2.0;
  arc.startAngle = 0.0;
  arc.endAngle = kPi / 2;
  // The frame lists its origin and then its x, y and z axes. Local (2, 0, 0) becomes (10, 2, 5)
  // and local (0, 2, 0), the end at 90 degrees, becomes (10, 0, 7).
  const FRAME_t frame{{10, 0, 5}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  ArrayHolder points;
  ASSERT_EQ(CvArcTessellateInFrame(0.001, &arc, &frame, points.array), 0);
  EXPECT_NEAR(MathDistance(points.At(0), {10, 2, 5}), 0.0, 1e-15);
  EXPECT_NEAR(MathDistance(points.Last(), {10, 0, 7}), 0.0, 1e-15);
  // The circle version takes the same record but goes all the way round. Neither in-plane axis has
  // an x part, so x stays exactly 10.
  ASSERT_EQ(CvCircleTessellateInFrame(0.001, &arc, &frame, points.array), 0);
  for (int32_t i = 0; i < points.Count(); ++i) {
    EXPECT_EQ(points.At(i).x, 10.0);
    EXPECT_NEAR(MathDistance(points.At(i), frame.origin), 2.0, 1e-12);
  }
}

// One array serves many arcs: each tessellation replaces the points of the
// last, and the slots past the new points read zero as in any array.
TEST_F(CvArcTessTest, AReusedArrayHoldsOnlyTheLastArcsPoints) {
  const POINT3_t centre{1, 2, 3};
  ArrayHolder points;
  // The first arc leaves 41 points, so the second one with 7 must also clear the 34 slots that
  // would otherwise keep old coordinates.
  ASSERT_EQ(CvArcTessellateCount(&centre, 2.0, 0.0, kPi, 40, points.array), 0);
  ASSERT_EQ(CvArcTessellateCount(&centre, 1.0, 0.5, 1.0, 6, points.array), 0);
  ArrayHolder fresh;
  ASSERT_EQ(CvArcTessellateCount(&centre, 1.0, 0.5, 1.0, 6, fresh.array), 0);
  ASSERT_EQ(points.Count(), 7);
  EXPECT_EQ(std::memcmp(points.array->data, fresh.array->data, 7 * sizeof(POINT3_t)), 0);
  const POINT3_t zero{0, 0, 0};
  for (int32_t i = 7; i < points.array->capacity; ++i) {
    ASSERT_EQ(std::memcmp(&points.At(i), &zero, sizeof zero), 0) << "slot " << i;
  }
}

TEST_F(CvArcTessTest, AFailingAppendIsReturned) {
  const POINT3_t centre{0, 0, 0};
  ArrayHolder points;
  // 1001 points outgrow the first block of 1000.
  AllocFailAt(1);
  EXPECT_EQ(CvArcTessellateCount(&centre, 1.0, 0.0, kPi, 1000, points.array), -7);
  ARRAY_t* made = nullptr;
  AllocFailAt(1);
  EXPECT_EQ(CvPointArrayCreate(&made), -7);
  // A failed create leaves the caller's pointer null, so there is nothing to free.
  EXPECT_EQ(made, nullptr);
}

// ---- Nearest points ----------------------------------------------------------

CVARC_t UnitArcAbout(const POINT3_t& centre, double start, double end, int32_t clockwise) {
  CVARC_t arc{};
  arc.centre = centre;
  arc.radius = 1.0;
  arc.startAngle = start;
  arc.endAngle = end;
  arc.clockwise = clockwise;
  return arc;
}

TEST_F(CvArcTessTest, NearestPointDistancesAreComparedUnsquared) {
  const CVARC_t arc = UnitArcAbout({0, 0, 4}, 0.0, kPi, 0);
  struct Case {
    POINT3_t point;
    double distance;
  };
  const Case cases[] = {
      {{0, 1.0005, 9}, 0.0005},  // 0.0005 off: its square is below TOL_POINT, it is not 0
      {{0, 1 + 5e-7, 0}, 0.0},   // within TOL_POINT
      {{0, 3, 0}, 2.0},
  };
  for (const Case& c : cases) {
    // The outputs start with values that no case expects, so an output that is not written shows
    // up.
    POINT3_t nearest{0, 0, -99};
    double t = -1, distance = -1;
    ASSERT_EQ(CvArcNearestPoint(&c.point, &arc, &nearest, &t, &distance), 0);
    // The bound of 1e-12 is far below the 5e-7 of the second case, so that distance must be set to
    // 0 and not merely be small. The first case, with point height 9 and arc height 4, shows that
    // heights are not measured.
    EXPECT_NEAR(distance, c.distance, 1e-12);
    EXPECT_NEAR(t, 0.5, 1e-12);
    EXPECT_NEAR(nearest.x, 0.0, 1e-15);
    EXPECT_NEAR(nearest.y, 1.0, 1e-15);
    EXPECT_EQ(nearest.z, 4.0);  // the centre's height, not the caller's
  }
}

TEST_F(CvArcTessTest, NearestPointOutsideTheRangeTakesAnEnd) {
  // The upper half of the unit circle: a point straight below the centre is
  // as far from either end, so the start answers; a point nearer the end
  // takes the end.
  struct Case {
    int32_t clockwise;
    POINT3_t point;
    POINT3_t nearest;
    double t;
  };
  // With the clockwise flag the arc runs from endAngle to startAngle, so t swaps between 0 and 1.
  // On a tie the end at startAngle wins in both senses, which is t = 1 when clockwise.
  const Case cases[] = {
      {0, {0, -2, 0}, {1, 0, 0}, 0.0},
      {0, {-1, -2, 0}, {-1, 0, 0}, 1.0},
      {1, {0, -2, 0}, {1, 0, 0}, 1.0},
      {1, {-1, -2, 0}, {-1, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    const CVARC_t arc = UnitArcAbout({0, 0, 0}, 0.0, kPi, c.clockwise);
    POINT3_t nearest{};
    double t = -1;
    ASSERT_EQ(CvArcNearestPoint(&c.point, &arc, &nearest, &t, nullptr), 0);
    EXPECT_NEAR(MathDistance(nearest, c.nearest), 0.0, 1e-15);
    EXPECT_EQ(t, c.t);
  }
}

TEST_F(CvArcTessTest, NearestPointsOnRandomArcsBeatDenseSamples) {
  std::mt19937 random(1602);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t trial = 0; trial < 200; ++trial) {
    const POINT3_t centre{unit(random) * 10 - 5, unit(random) * 10 - 5, 0};
    const double radius = 0.5 + unit(random) * 3;
    // The sweep stays between 0.1 and 6.1, below a full turn, so the ends are distinct and a point
    // on the arc has one parameter.
    const double start = unit(random) * 2 * kPi, sweep = 0.1 + unit(random) * 6.0;
    const POINT3_t p0 = Polar(centre, radius, start);
    const POINT3_t p1 = Polar(centre, radius, start + sweep / 2);
    const POINT3_t p2 = Polar(centre, radius, start + sweep);
    const POINT3_t query{unit(random) * 16 - 8, unit(random) * 16 - 8, 0};
    POINT3_t nearest{};
    double t = 0, distance = 0;
    ASSERT_EQ(CvArcClosestPoint(1, &query, &p0, &p1, &p2, &nearest, &t, &distance), 0);
    EXPECT_NEAR(Vec3DistanceXY(query, nearest), distance, 1e-12);
    double best = 1e9;
    for (int32_t i = 0; i <= 2000; ++i) {
      best = std::fmin(best, Vec3DistanceXY(query, Polar(centre, radius, start + sweep * i / 2000)));
    }
    // A sample can miss the nearest point but cannot beat it, so the computed distance must not
    // exceed the best of the 2001 samples beyond rounding.
    EXPECT_LE(distance, best + 1e-12);
    // t is the fraction of the arc up to the point.
    const POINT3_t atT = Polar(centre, radius, start + sweep * t);
    EXPECT_NEAR(MathDistance(atT, nearest), 0.0, 1e-9);
  }
}

TEST_F(CvArcTessTest, ClosestPointFallsBackToTheChordWhenNoArcCanBeBuilt) {
  const POINT3_t p0{0, 0, 0}, p1{1, 0, 0}, p2{2, 0, 0}, query{1.5, 3, 0};
  POINT3_t nearest{};
  double t = 0, distance = 0;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(CvArcClosestPoint(1, &query, &p0, &p1, &p2, &nearest, &t, &distance), 0);
  // The chord runs from x = 0 to x = 2, so a query at x = 1.5 lands at 1.5 / 2 = 0.75 and lies 3
  // away.
  EXPECT_NEAR(t, 0.75, 1e-15);
  EXPECT_NEAR(distance, 3.0, 1e-15);
  EXPECT_EQ(CvArcClosestPoint3D(0, &query, &p0, &p1, &p2, &nearest, &t, &distance), 0);
  EXPECT_NEAR(nearest.x, 1.5, 1e-15);
}

TEST_F(CvArcTessTest, ClosestPointInSpaceLiesOnTheTiltedArc) {
  // The quarter circle of radius 1 about the origin in the plane x = 0.
  const double s = std::sqrt(0.5);
  // Dropped into the plane x = 0, the query becomes (0, 2, 2), which points at 45 degrees and so
  // at the middle of the arc.
  const POINT3_t p0{0, 1, 0}, p1{0, s, s}, p2{0, 0, 1}, query{3, 2, 2};
  POINT3_t nearest{};
  double t = 0, distance = 0;
  ASSERT_EQ(CvArcClosestPoint3D(1, &query, &p0, &p1, &p2, &nearest, &t, &distance), 0);
  EXPECT_NEAR(MathDistance(nearest, {0, s, s}), 0.0, 1e-12);
  EXPECT_NEAR(t, 0.5, 1e-12);
  // The distance here is the full one in space, including the 3 units between the query and the
  // plane.
  EXPECT_NEAR(distance, MathDistance(query, nearest), 1e-15);
}

TEST_F(CvArcTessTest, CircleNearestPointsStayOnTheCircleForPointsAtOtherHeights) {
  const POINT3_t p0{1, 0, 0}, p1{0, 1, 0}, p2{-1, 0, 0};
  struct Case {
    POINT3_t point;
    POINT3_t nearest;
    double distance;
  };
  const Case cases[] = {
      {{3, 0, 0}, {1, 0, 0}, 2.0},
      {{3, 0, 50}, {1, 0, 0}, 2.0},  // far above: still the radius below it
      {{0, 0.5, -7}, {0, 1, 0}, 0.5},
      {{0, 0, 9}, {1, 0, 0}, 1.0},  // over the centre: P0 and the radius
  };
  for (const Case& c : cases) {
    POINT3_t nearest{};
    double distance = 0;
    ASSERT_EQ(CvCircleNearestPointThreePoints(&c.point, &p0, &p1, &p2, &distance, &nearest), 0);
    EXPECT_NEAR(MathDistance(nearest, c.nearest), 0.0, 1e-15);
    EXPECT_NEAR(distance, c.distance, 1e-15);
  }
}

TEST_F(CvArcTessTest, SegmentCircleNearestPoints) {
  const POINT3_t p0{1, 0, 0}, p1{0, 1, 0}, p2{-1, 0, 0};
  struct Case {
    POINT3_t a0, a1;
    double distance, tSegment;
    POINT3_t onCircle;
    double tCircle;
  };
  // The circle parameter counts turns from P0 through P1, so (0, 1, 0) lies at a quarter turn,
  // 0.25. Raising the segment to height 8 changes neither the distance nor the parameters.
  const Case cases[] = {
      {{-2, 3, 0}, {2, 3, 0}, 2.0, 0.5, {0, 1, 0}, 0.25},
      {{-2, 3, 8}, {2, 3, 8}, 2.0, 0.5, {0, 1, 0}, 0.25},  // a segment above the plane
      {{3, -2, 0}, {3, 2, 0}, 2.0, 0.5, {1, 0, 0}, 0.0},
      {{-1, 0, 0}, {1, 0, 0}, 1.0, 0.5, {1, 0, 0}, 0.0},  // through the centre
  };
  for (const Case& c : cases) {
    double distance = 0, tSegment = 0, tCircle = 0;
    POINT3_t onSegment{}, onCircle{};
    ASSERT_EQ(CvSegmentCircleNearestPoints(&c.a0, &c.a1, &p0, &p1, &p2, &distance, &tSegment, &onSegment, &tCircle,
                                           &onCircle),
              0);
    EXPECT_NEAR(distance, c.distance, 1e-15);
    EXPECT_NEAR(tSegment, c.tSegment, 1e-15);
    EXPECT_NEAR(MathDistance(onCircle, c.onCircle), 0.0, 1e-15);
    EXPECT_NEAR(tCircle, c.tCircle, 1e-15);
  }
}

TEST_F(CvArcTessTest, NearestEndPointPairTakesTheFirstOfEqualPairs) {
  // The heights serve as labels that show which point was picked. They do not enter the distance:
  // A1 and B1 differ by 2 in height, yet the result is exactly 2.
  const POINT3_t a0{0, 0, 1}, a1{10, 0, 2}, b0{5, 0, 3}, b1{12, 0, 4};
  double distance = 0;
  POINT3_t pa{}, pb{};
  CvNearestEndPointPair(&a0, &a1, &b0, &b1, &distance, &pa, &pb);
  EXPECT_EQ(distance, 2.0);
  EXPECT_EQ(pa.z, 2.0);
  EXPECT_EQ(pb.z, 4.0);
  // A0-B0 and A1-B0 are both 5 apart: the earlier pair stays.
  const POINT3_t c1{20, 0, 0};
  CvNearestEndPointPair(&a0, &a1, &b0, &c1, &distance, &pa, &pb);
  EXPECT_EQ(distance, 5.0);
  EXPECT_EQ(pa.z, 1.0);
}

// ---- Boxes -------------------------------------------------------------------

TEST_F(CvArcTessTest, SpanBoxesOfTheWorkedExamples) {
  const double s = std::sqrt(0.5);
  struct Case {
    POINT3_t p0, p1, p2;
    BOX_t box;
  };
  // The second arc covers three quarters of the circle and reaches all four sides, its right side
  // through the start point. The last one lies at height 3, yet the expected z range is 0 to 0.
  const Case cases[] = {
      {{1, 0, 0}, {s, s, 0}, {0, 1, 0}, {0, 0, 0, 1, 1, 0}},
      {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {-1, -1, 0, 1, 1, 0}},
      {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, 0, 0, 1, 1, 0}},  // half circle
      {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0, 1, 1, 0}},  // the same, clockwise
      {{0, -1, 3}, {1, 0, 3}, {0, 1, 3}, {0, -1, 0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    BOX_t box{};
    ASSERT_EQ(CvArcSpanBoxThreePoints(&c.p0, &c.p1, &c.p2, &box), 0);
    EXPECT_TRUE(BoxEqualTol(&box, &c.box, 1e-15)) << box.minX << " " << box.minY << " " << box.maxX << " " << box.maxY;
  }
  BOX_t circle{};
  // This function boxes the whole circle through the points, so the quarter arc gives -1 to 1 on
  // both axes where the span box gave 0 to 1.
  ASSERT_EQ(CvArcBoxThreePoints(&cases[0].p0, &cases[0].p1, &cases[0].p2, &circle), 0);
  const BOX_t whole{-1, -1, 0, 1, 1, 0};
  EXPECT_TRUE(BoxEqualTol(&circle, &whole, 1e-15));
}

TEST_F(CvArcTessTest, DegenerateBoxInputs) {
  const POINT3_t a{0, 0, 0}, b{3, 3, 3}, c{6, 0, 6};
  BOX_t box{};
  // Two coincident consecutive points: the point box at the mean.
  ASSERT_EQ(CvArcSpanBoxThreePoints(&a, &a, &c, &box), 0);
  // The mean counts the doubled point twice: (0 + 0 + 6) / 3 = 2. Here z is written as well.
  EXPECT_EQ(box.minX, 2.0);
  EXPECT_EQ(box.maxX, 2.0);
  EXPECT_EQ(box.maxZ, 2.0);
  // Collinear points: the builder's -12, the box untouched.
  const BOX_t before{7, 7, 7, 8, 8, 8};
  box = before;
  const POINT3_t d{6, 6, 6};
  ScopedErrorRecorder recorder;
  EXPECT_EQ(CvArcBoxThreePoints(&a, &b, &d, &box), -12);
  EXPECT_EQ(std::memcmp(&box, &before, sizeof box), 0);
  // ...but the 3D box of a collinear circle is the box of the three points.
  ASSERT_EQ(CvArcBoxThreePoints3D(0, &a, &d, &b, &box), 0);
  const BOX_t three{0, 0, 0, 6, 6, 6};
  EXPECT_EQ(std::memcmp(&box, &three, sizeof box), 0);
}

// The parameter of the arc's extreme in one direction, refined from the best
// dense sample by a ternary search.
double ArcExtreme(const std::function<double(double)>& value, int32_t samples) {
  int32_t best = 0;
  for (int32_t i = 1; i <= samples; ++i) {
    if (value(double(i) / samples) > value(double(best) / samples)) best = i;
  }
  // The bracket reaches one sample to either side of the best one and is clamped to the arc, so an
  // extreme at an end is found too. With one peak inside, dropping a third per round keeps it.
  double lo = std::fmax(0.0, double(best - 1) / samples);
  double hi = std::fmin(1.0, double(best + 1) / samples);
  // Each round leaves two thirds of the bracket, so 200 rounds shrink it below the resolution of a
  // double.
  for (int32_t i = 0; i < 200; ++i) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (value(m1) < value(m2)) {
      lo = m1;
    } else {
      hi = m2;
    }
  }
  // What comes back is the extreme value itself, ready to compare with a box side.
  return value((lo + hi) / 2);
}

TEST_F(CvArcTessTest, ExactArcBoxesHoldTheArcAndTouchIt) {
  std::mt19937 random(16);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t trial = 0; trial < 300; ++trial) {
    const POINT3_t centre{unit(random) * 20 - 10, unit(random) * 20 - 10, 0};
    const double radius = 0.1 + unit(random) * 5;
    const double start = unit(random) * 2 * kPi;
    // The size stays below 6.15, less than a full turn, and the random sign covers both
    // directions.
    const double sweep = (0.05 + unit(random) * 6.1) * (unit(random) < 0.5 ? -1 : 1);
    auto at = [&](double t) { return Polar(centre, radius, start + sweep * t); };
    const POINT3_t p0 = at(0), p1 = at(0.5), p2 = at(1);
    BOX_t box{};
    ASSERT_EQ(CvArcSpanBoxThreePoints(&p0, &p1, &p2, &box), 0);
    // Samples can only show that the box is large enough. The extremes below show that it is also
    // no larger than the arc needs.
    for (int32_t i = 0; i <= 1000; ++i) {
      const POINT3_t p = at(i / 1000.0);
      EXPECT_GE(p.x, box.minX - 1e-12);
      EXPECT_LE(p.x, box.maxX + 1e-12);
      EXPECT_GE(p.y, box.minY - 1e-12);
      EXPECT_LE(p.y, box.maxY + 1e-12);
    }
    EXPECT_NEAR(ArcExtreme([&](double t) { return at(t).x; }, 1000), box.maxX, 1e-12);
    // The minimum is found as the maximum of the negated coordinate, hence the negated box side.
    EXPECT_NEAR(ArcExtreme([&](double t) { return -at(t).x; }, 1000), -box.minX, 1e-12);
    EXPECT_NEAR(ArcExtreme([&](double t) { return at(t).y; }, 1000), box.maxY, 1e-12);
    EXPECT_NEAR(ArcExtreme([&](double t) { return -at(t).y; }, 1000), -box.minY, 1e-12);
  }
}

TEST_F(CvArcTessTest, PaddedBoxOfAFlatArcStaysFlatInZ) {
  const double s = std::sqrt(0.5);
  const POINT3_t p0{1, 0, 5}, p1{s, s, 5}, p2{0, 1, 5};
  BOX_t box{};
  // The quarter arc spans 0 to 1 in x and y and gets 0.001 on each side, while its constant height
  // is not widened.
  ASSERT_EQ(CvArcBoxThreePoints3D(1, &p0, &p1, &p2, &box), 0);
  EXPECT_NEAR(box.minX, -0.001, 1e-12);
  EXPECT_NEAR(box.maxX, 1.001, 1e-12);
  EXPECT_NEAR(box.minY, -0.001, 1e-12);
  EXPECT_NEAR(box.maxY, 1.001, 1e-12);
  EXPECT_EQ(box.minZ, 5.0);
  EXPECT_EQ(box.maxZ, 5.0);
  // A tilted circle (centre (0, 0.25, 0.25) in the plane y = z, radius
  // sqrt(1.125)) reaches z from -0.5 to 1 and is padded on all three axes.
  const POINT3_t q0{1, 0, 0}, q1{0, 1, 1}, q2{-1, 0, 0};
  ASSERT_EQ(CvArcBoxThreePoints3D(0, &q0, &q1, &q2, &box), 0);
  EXPECT_NEAR(box.minZ, -0.501, 2e-4);
  EXPECT_NEAR(box.maxZ, 1.001, 2e-4);
  EXPECT_NEAR(box.minX, -std::sqrt(1.125) - 0.001, 2e-4);
  // Shows that this path allocates and hands the failure on as -7.
  AllocFailAt(1);
  EXPECT_EQ(CvArcBoxThreePoints3D(0, &q0, &q1, &q2, &box), -7);
}

}  // namespace
