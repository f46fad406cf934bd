/*
 * Checks circular arcs in the plane and in space: building them from three points or from a
 * centre, and reading points, tangents, lengths and parameters back. A plane arc stores a
 * counter-clockwise range of angles plus a clockwise flag, so the stored start of a clockwise arc
 * is the last point of its path. A spatial arc comes as a record with a frame, in whose
 * coordinates it is stored. Random tests compare the plane, spatial and centre-based routines with
 * each other. Failure tests watch three things: the returned code, outputs left as they were, and
 * the codes reported.
 */
#include "cvarc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"
#include "vec3.h"

namespace {

constexpr double kPi = MATH_PI;
constexpr double kTwoPi = MATH_TWO_PI;

// The angle is in radians, counter-clockwise from the x axis; the height is taken from the centre.
POINT3_t OnCircle(const POINT3_t& centre, double radius, double angle) {
  return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), centre.z};
}

TEST(CvArcParamOfAngle, RangesWithAndWithoutTheZeroCrossing) {
  struct Case {
    double start, end, angle, t;
  };
  const double pi = MATH_PI, twoPi = MATH_TWO_PI;
  // t is the angle past the start divided by the sweep. When the range crosses zero, as from
  // 3*pi/2 to pi/2, a full turn is added where needed: pi/4 lies 3*pi/4 past the start of a sweep
  // of pi, so t is 0.75. An angle outside such a range is not wrapped round: pi gives -0.5.
  const std::vector<Case> cases = {
      {0, pi, pi / 2, 0.5},
      {0, pi, pi + 1e-10, 1.0},   // at the end within TOL_ANGLE
      {pi / 2, pi, 2 * pi, 3.0},  // not clamped
      {0, pi, twoPi, 0.0},        // 2*pi matches a start at 0
      {1, twoPi, 0, 1.0},         // 0 matches an end at 2*pi
      {twoPi, 1, 0, 0.0},         // start at 2*pi, angle 0
      {3 * pi / 2, pi / 2, 0, 0.5},
      {3 * pi / 2, pi / 2, twoPi, 0.5},
      {3 * pi / 2, pi / 2, pi / 4, 0.75},
      {3 * pi / 2, pi / 2, 3 * pi / 2 + 5e-10, 0.0},
      {3 * pi / 2, pi / 2, pi, -0.5},
      {1, 1 + twoPi, 1 + pi, 0.5},  // a full turn
  };
  for (const Case& c : cases) {
    double t = -99;
    EXPECT_EQ(CvArcParamOfAngle(c.start, c.end, c.angle, &t), 0);
    EXPECT_NEAR(t, c.t, 1e-15) << c.start << " " << c.end << " " << c.angle;
  }
}

TEST(CvArcParamOfAngle, RangeWithoutSweepFails) {
  ScopedErrorRecorder recorder;
  double t = -99;
  // A sweep of 5e-10 counts as none, since dividing by it would be meaningless; t keeps its old
  // value.
  EXPECT_EQ(CvArcParamOfAngle(1.0, 1.0 + 5e-10, 1.0, &t), -3);
  EXPECT_EQ(t, -99);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_DEGENERATE});
}

TEST(CvArcFromCentre, WorkedRecords) {
  struct Case {
    const char* name;
    POINT3_t start, end;
    int32_t clockwise;
    double startAngle, endAngle, sweep;
  };
  const POINT3_t origin{0, 0, 0};
  const double deg350 = MathDegToRad(350), deg10 = MathDegToRad(10);
  // Expected angles are those stored, not those of the path. From 350 to 10 degrees the end is
  // smaller than the start, and the sweep adds a full turn: 10 + 360 - 350 = 20 degrees.
  const std::vector<Case> cases = {
      {"350 to 10 degrees", OnCircle(origin, 1, deg350), OnCircle(origin, 1, deg10), 0, 6.1086523819801535,
       0.17453292519943295, MathDegToRad(20)},
      // Clockwise: the path's last point opens the counter-clockwise range.
      {"clockwise half", {1, 0, 0}, {-1, 0, 0}, 1, kPi, 0.0, kPi},
      // A start angle of -1e-15 snaps to 0, an end angle of -1e-15 does not.
      {"start snapped", {1, -1e-15, 0}, {0, 1, 0}, 0, 0.0, kPi / 2, kPi / 2},
      {"end not snapped", {0, 1, 0}, {1, -1e-15, 0}, 0, kPi / 2, kTwoPi - 1e-15, 3 * kPi / 2 - 1e-15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVARC_t arc{};
    ASSERT_EQ(CvArcFromCentre(&origin, &c.start, &c.end, 1.0, c.clockwise, &arc), 0);
    EXPECT_NEAR(arc.startAngle, c.startAngle, 1e-15);
    EXPECT_NEAR(arc.endAngle, c.endAngle, 1e-15);
    EXPECT_NEAR(CvArcSweep(&arc), c.sweep, 1e-15);
    EXPECT_EQ(arc.clockwise, c.clockwise);
  }
  CVARC_t arc{};
  ASSERT_EQ(CvArcFromCentre(&origin, &cases[0].start, &cases[0].end, 1.0, 0, &arc), 0);
  double length = 0;
  ASSERT_EQ(CvArcLength(&arc, &length), 0);
  // Radius 1 times 20 degrees in radians.
  EXPECT_NEAR(length, 0.3490658503988659, 1e-15);
  // The snapped start is exactly 0.
  ASSERT_EQ(CvArcFromCentre(&origin, &cases[2].start, &cases[2].end, 1.0, 0, &arc), 0);
  // The tolerance of 1e-15 in the loop would also accept an unsnapped -1e-15, so the value is
  // compared exactly here.
  EXPECT_EQ(arc.startAngle, 0.0);
}

TEST(CvArcFromCentre, RefusesCoincidentEndsAndPointsOffTheCircle) {
  ScopedErrorRecorder recorder;
  const POINT3_t centre{0, 0, 7}, a{1, 0, 0}, b{0, 1, 0}, off{0, 1.1, 0};
  CVARC_t arc{};
  // A radius no builder would store, to reveal a write on failure.
  arc.radius = -5;
  EXPECT_EQ(CvArcFromCentre(&centre, &a, &a, 1.0, 0, &arc), -3);
  // The end lies 1.1 from the centre instead of 1; the next call puts the same point at the start,
  // so both ends are seen to be checked.
  EXPECT_EQ(CvArcFromCentre(&centre, &a, &off, 1.0, 0, &arc), -2);
  EXPECT_EQ(CvArcFromCentre(&centre, &off, &b, 1.0, 0, &arc), -2);
  EXPECT_EQ(CvArcFromCentre(nullptr, &a, &b, 1.0, 0, &arc), -2);
  EXPECT_EQ(arc.radius, -5);  // nothing written on failure
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-3, -2, -2, -2}));
  ASSERT_EQ(CvArcFromCentre(&centre, &a, &b, 1.0, 0, &arc), 0);
  // The height comes from the centre, not from the ends at 0. That the ends pass also shows that
  // the distance to the circle is measured in the plane.
  EXPECT_EQ(arc.centre.z, 7);
}

TEST(CvArcFromThreePoints, ClockwiseHalfCircleAndItsPoints) {
  const POINT3_t p0{1, 0, 0}, p1{0, -1, 0}, p2{-1, 0, 0};
  CVARC_t arc{};
  ASSERT_EQ(CvArcFromThreePoints(&p0, &p1, &p2, &arc), 0);
  // From (1, 0) through (0, -1) to (-1, 0) the path turns clockwise, so the range opens at the
  // last point, pi, and closes at the first, 0.
  EXPECT_EQ(arc.clockwise, 1);
  EXPECT_NEAR(arc.startAngle, kPi, 1e-15);
  EXPECT_EQ(arc.endAngle, 0.0);
  EXPECT_NEAR(arc.radius, 1.0, 1e-15);
  EXPECT_NEAR(CvArcSweep(&arc), kPi, 1e-15);

  POINT3_t point{}, tangent{};
  double angle = 0;
  // The parameter follows the path and not the stored range: t = 0 is the end of the range,
  // written as 2*pi and not 0, and the tangent points down, the way a clockwise path leaves (1,
  // 0).
  ASSERT_EQ(
      CvArcPointAtParam2D(&arc.centre, arc.radius, arc.startAngle, arc.endAngle, 1, 0.0, &point, &tangent, &angle), 0);
  EXPECT_NEAR(angle, kTwoPi, 1e-15);  // 2*pi is not above 2*pi and stays
  ExpectPointNear(point, p0, 1e-15);
  ExpectPointNear(tangent, {0, -1, 0}, 1e-15);
  ASSERT_EQ(
      CvArcPointAtParam2D(&arc.centre, arc.radius, arc.startAngle, arc.endAngle, 1, 1.0, &point, &tangent, &angle), 0);
  ExpectPointNear(point, p2, 1e-15);
  // Half of the sweep back from 2*pi is 3*pi/2, the middle point. Tangent and angle may be null.
  ASSERT_EQ(
      CvArcPointAtParam2D(&arc.centre, arc.radius, arc.startAngle, arc.endAngle, 1, 0.5, &point, nullptr, nullptr), 0);
  ExpectPointNear(point, p1, 1e-15);
}

TEST(CvArcFromThreePoints, DegenerateInputGivesCodes) {
  struct Case {
    const char* name;
    POINT3_t p0, p1, p2;
    int32_t code;
  };
  // Points on one line give -12, points that coincide in plan give -3. The vertical step belongs
  // to the second group because its first two points differ only in z.
  const std::vector<Case> cases = {
      {"collinear", {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, -12},
      {"turning back", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, -12},
      {"coincident", {0, 0, 0}, {0, 0, 0}, {2, 2, 0}, -3},
      {"vertical step", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVARC_t arc{}, circle{};
    FRAME_t frame{};
    EXPECT_EQ(CvArcFromThreePoints(&c.p0, &c.p1, &c.p2, &arc), c.code);
    EXPECT_EQ(CvCircleFromThreePoints(&c.p0, &c.p1, &c.p2, &circle), c.code);
    // The spatial builder is asked only about the collinear cases: the vertical step, for one, is
    // a proper triangle in space.
    if (c.code == -12) {
      EXPECT_EQ(CvArcFromThreePoints3D(&c.p0, &c.p1, &c.p2, &arc, &frame), -12);
    }
  }
}

// Points at one height take their unit edges once; the plan-view record is
// the one the same points at three heights give, bit for bit.
TEST(CvArcFromThreePoints, OneHeightGivesTheRecordOfThreeHeights) {
  std::mt19937 rng(112);
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  for (int i = 0; i < 200; ++i) {
    const double z = value(rng);
    const POINT3_t p0{value(rng), value(rng), z}, p1{value(rng), value(rng), z}, p2{value(rng), value(rng), z};
    // Same plan positions, different heights; the first point is shared.
    const POINT3_t r1{p1.x, p1.y, z + 0.5}, r2{p2.x, p2.y, z - 0.25};
    CVARC_t level{}, raised{};
    ASSERT_EQ(CvArcFromThreePoints(&p0, &p1, &p2, &level), 0);
    ASSERT_EQ(CvArcFromThreePoints(&p0, &r1, &r2, &raised), 0);
    // The centre's z is left out of the comparison because the two triples lie at different
    // heights.
    EXPECT_EQ(level.centre.x, raised.centre.x);
    EXPECT_EQ(level.centre.y, raised.centre.y);
    EXPECT_EQ(level.radius, raised.radius);
    EXPECT_EQ(level.startAngle, raised.startAngle);
    EXPECT_EQ(level.endAngle, raised.endAngle);
    EXPECT_EQ(level.clockwise, raised.clockwise);
  }
}

// The record is the arc about its centre of the start's radius, the end
// checked on that circle as CvArcFromCentre checks it, bit for bit; only
// the start's own distance is not measured again.
TEST(CvArcFromThreePoints, IsTheArcAboutItsCentreOfTheStartsRadius) {
  std::mt19937 rng(1122);
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  for (int i = 0; i < 200; ++i) {
    const double z = value(rng);
    const POINT3_t p0{value(rng), value(rng), z}, p1{value(rng), value(rng), z}, p2{value(rng), value(rng), z};
    CVARC_t through{}, about{};
    ASSERT_EQ(CvArcFromThreePoints(&p0, &p1, &p2, &through), 0);
    // Measured in plan from the start point, the same value the three-point builder must have used
    // for its radius to match exactly.
    const double radius = Vec3DistanceXY(through.centre, p0);
    // The middle point is not passed on; all it adds is the direction, handed over as the
    // clockwise flag.
    ASSERT_EQ(CvArcFromCentre(&through.centre, &p0, &p2, radius, through.clockwise, &about), 0);
    EXPECT_EQ(through.radius, about.radius);
    EXPECT_EQ(through.startAngle, about.startAngle);
    EXPECT_EQ(through.endAngle, about.endAngle);
    EXPECT_EQ(through.centre.z, about.centre.z);
  }
}

TEST(CvArcFromThreePoints, CollinearPointsFallBackToTheChord) {
  ScopedErrorRecorder recorder;
  const POINT3_t p0{0, 0, 1}, p1{1, 1, 2}, p2{2, 2, 3};
  POINT3_t point{}, tangent{};
  // The chord runs from p0 to p2, and p1 has no influence on it: half way is (1, 1, 2), and the
  // tangent is (2, 2, 2) divided by its length sqrt(12).
  ASSERT_EQ(CvArcPointAtParameter(1, &p0, &p1, &p2, 0.5, &point, &tangent), 0);
  ExpectPointNear(point, {1, 1, 2}, 1e-15);
  ExpectPointNear(tangent, MathScale({2, 2, 2}, 1.0 / std::sqrt(12.0)), 1e-15);
  POINT3_t radial{-7, -7, -7};
  // A first argument of 0 asks for the full circle instead of the arc, and falls back to the chord
  // just the same. A caller that needs the radial direction must set it beforehand, since this
  // path leaves it alone.
  ASSERT_EQ(CvArcPointFrameAtParameter(0, &p0, &p1, &p2, 0.25, &point, &tangent, &radial), 0);
  ExpectPointNear(point, {0.5, 0.5, 1.5}, 1e-15);
  ExpectPointNear(radial, {-7, -7, -7}, 0);  // not written by the chord
  // In plan the height is not interpolated along the chord: z stays 1, where the spatial routine
  // gave 2, and the tangent is flat.
  ASSERT_EQ(CvArcPointAtParameterXY(1, &p0, &p1, &p2, 0.5, &point, &tangent), 0);
  ExpectPointNear(point, {1, 1, 1}, 1e-15);  // the z of p0
  ExpectPointNear(tangent, {std::sqrt(0.5), std::sqrt(0.5), 0}, 1e-15);
  double length = 0;
  ASSERT_EQ(CvArcLengthThreePoints(1, &p0, &p1, &p2, &length), 0);
  EXPECT_NEAR(length, std::sqrt(12.0), 1e-15);
  // The plan length has no fallback. It fails with -12 and, unlike most failures in these tests,
  // writes its output, setting it to 0.
  EXPECT_EQ(CvArcLengthThreePointsXY(&p0, &p1, &p2, &length), -12);
  EXPECT_EQ(length, 0.0);
  // The failing builders still report.
  EXPECT_FALSE(recorder.Codes().empty());
  // The calls that succeeded through the chord have reported -12 too, so a recorded code does not
  // mean that the caller saw a failure.
  for (int32_t code : recorder.Codes()) EXPECT_EQ(code, -12);
}

// The height of a plane arc is that of its centre, the mean of its points.
TEST(CvArcPointAtParam2D, PointsLieAtTheHeightOfTheArc) {
  const POINT3_t centre{1, 2, 5};
  POINT3_t point{};
  // Half of a half turn from angle 0 is 90 degrees, so the point is 2 above the centre in y.
  // Tangent and angle are optional outputs.
  ASSERT_EQ(CvArcPointAtParam2D(&centre, 2.0, 0.0, kPi, 0, 0.5, &point, nullptr, nullptr), 0);
  ExpectPointNear(point, {1, 4, 5}, 1e-15);
  ASSERT_EQ(CvArcPointAtParamZ(&centre, 2.0, 0.0, kPi, 0, 0.5, &point), 0);
  ExpectPointNear(point, {1, 4, 5}, 1e-15);

  const POINT3_t p0{1, 0, 5}, p1{0, 1, 5}, p2{-1, 0, 5};
  POINT3_t tangent{};
  ASSERT_EQ(CvArcPointAtParameterXY(1, &p0, &p1, &p2, 0.5, &point, &tangent), 0);
  ExpectPointNear(point, {0, 1, 5}, 1e-15);
  // At the top of a counter-clockwise arc the path heads towards negative x.
  ExpectPointNear(tangent, {-1, 0, 0}, 1e-15);
}

TEST(CvArcPointAtParam2D, RefusesRangesWithoutSweepAndTinyRadii) {
  ScopedErrorRecorder recorder;
  const POINT3_t centre{0, 0, 0};
  POINT3_t point{9, 9, 9};
  // The sweep of 1e-7 is too small here; the next call fails for its radius of 1e-7, and the third
  // because the point, the one required output, is missing.
  EXPECT_EQ(CvArcPointAtParam2D(&centre, 1.0, 1.0, 1.0 + 1e-7, 0, 0.5, &point, nullptr, nullptr), -3);
  EXPECT_EQ(CvArcPointAtParamZ(&centre, 1e-7, 0.0, 1.0, 0, 0.5, &point), -3);
  EXPECT_EQ(CvArcPointAtParam2D(&centre, 1.0, 0.0, 1.0, 0, 0.5, nullptr, nullptr, nullptr), -2);
  ExpectPointNear(point, {9, 9, 9}, 0);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-3, -3, -2}));
}

// Each full circle starts and ends at its first point, whichever way it turns.
TEST(CvArcPointAtParameterXY, CirclesStartAtTheirFirstPoint) {
  const POINT3_t centre{2, 1, 0};
  for (int32_t clockwise : {0, 1}) {
    SCOPED_TRACE(clockwise);
    // The three points are a quarter turn apart, and the sign of the step sets which way they
    // turn.
    const double step = clockwise ? -kPi / 2 : kPi / 2;
    const POINT3_t p0 = OnCircle(centre, 3, 0.3), p1 = OnCircle(centre, 3, 0.3 + step);
    const POINT3_t p2 = OnCircle(centre, 3, 0.3 + 2 * step);
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      POINT3_t point{}, tangent{};
      ASSERT_EQ(CvArcPointAtParameterXY(0, &p0, &p1, &p2, t, &point, &tangent), 0);
      // Four steps make the full turn, so t = 0.25 falls on p1, t = 0.5 on p2, and t = 1 is back
      // at p0.
      const double angle = 0.3 + 4 * step * t;
      ExpectPointNear(point, OnCircle(centre, 3, angle), 1e-13);
      // The tangent is the derivative of the circle point and changes sign with the direction of
      // travel.
      const double sense = clockwise ? -1 : 1;
      ExpectPointNear(tangent, {-sense * std::sin(angle), sense * std::cos(angle), 0}, 1e-13);
      // The spatial routine must follow the same path, also for the clockwise points.
      ASSERT_EQ(CvArcPointAtParameter(0, &p0, &p1, &p2, t, &point, &tangent), 0);
      ExpectPointNear(point, OnCircle(centre, 3, angle), 1e-13);
    }
  }
}

// Random arcs in space: the ends come back at t = 0 and 1, every point lies
// on the circle, the tangent is perpendicular to the radial direction, and the
// length agrees with the plane arc of the same points.
TEST(CvArcFromThreePoints3D, RandomArcsPassThroughTheirPoints) {
  std::mt19937 rng(4140);
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  std::uniform_real_distribution<double> angle(0.0, kTwoPi);
  for (int i = 0; i < 300; ++i) {
    const POINT3_t p0{value(rng), value(rng), value(rng)}, p1{value(rng), value(rng), value(rng)};
    const POINT3_t p2{value(rng), value(rng), value(rng)};
    CVARC_t arc{};
    FRAME_t frame{};
    ASSERT_EQ(CvArcFromThreePoints3D(&p0, &p1, &p2, &arc, &frame), 0);
    // A spatial arc built from three points is stored as counter-clockwise, whichever way the
    // points turn in plan; its direction lies in the frame.
    EXPECT_EQ(arc.clockwise, 0);
    POINT3_t centre{}, normal{};
    ASSERT_EQ(CvArcCentreNormal3D(&p0, &p1, &p2, &centre, &normal), 0);
    // Equal distance from all three points is what defines the centre; its routine is separate
    // from the builder that gave the radius.
    for (const POINT3_t& p : {p0, p1, p2}) EXPECT_NEAR(MathDistance(p, centre), arc.radius, 1e-8);
    POINT3_t point{}, tangent{}, radial{};
    ASSERT_EQ(CvArcPointAtParameter(1, &p0, &p1, &p2, 0.0, &point, &tangent), 0);
    ExpectPointNear(point, p0, 1e-9);
    ASSERT_EQ(CvArcPointAtParameter(1, &p0, &p1, &p2, 1.0, &point, &tangent), 0);
    ExpectPointNear(point, p2, 1e-9);
    // A random angle divided by a full turn gives a parameter from 0 up to 1.
    const double t = angle(rng) / kTwoPi;
    ASSERT_EQ(CvArcPointFrameAtParameter(1, &p0, &p1, &p2, t, &point, &tangent, &radial), 0);
    EXPECT_NEAR(MathDistance(point, centre), arc.radius, 1e-8);
    EXPECT_NEAR(MathDot(tangent, radial), 0.0, 1e-12);
    // A product equal to the radius shows that the radial vector points outwards, away from the
    // centre, and has unit length along that direction.
    EXPECT_NEAR(MathDot(radial, MathSub(point, centre)), arc.radius, 1e-8);
    EXPECT_NEAR(MathDot(tangent, normal), 0.0, 1e-12);

    // Flattened, the plane routines agree with the spatial ones.
    const POINT3_t f0{p0.x, p0.y, 2}, f1{p1.x, p1.y, 2}, f2{p2.x, p2.y, 2};
    double planeLength = 0, spaceLength = 0;
    ASSERT_EQ(CvArcLengthThreePointsXY(&f0, &f1, &f2, &planeLength), 0);
    ASSERT_EQ(CvArcLengthThreePoints(1, &f0, &f1, &f2, &spaceLength), 0);
    // The tolerance grows with the length because nearly collinear points give very large circles,
    // whose rounding errors are larger too.
    EXPECT_NEAR(planeLength, spaceLength, 1e-8 * (1 + spaceLength));
    POINT3_t planePoint{}, spacePoint{};
    ASSERT_EQ(CvArcPointAtParameterXY(1, &f0, &f1, &f2, t, &planePoint, nullptr), 0);
    ASSERT_EQ(CvArcPointAtParameter(1, &f0, &f1, &f2, t, &spacePoint, nullptr), 0);
    ExpectPointNear(planePoint, spacePoint, 1e-8 * (1 + spaceLength));
    int32_t clockwise = -1;
    CVARC_t flat{};
    FRAME_t flatFrame{};
    ASSERT_EQ(CvArcFromThreePoints3D(&f0, &f1, &f2, &flat, &flatFrame), 0);
    // The flag in a spatial record does not tell the direction in plan, so it is worked out from
    // the record and its frame and compared with the plane builder's flag.
    ASSERT_EQ(CvArcIsClockwiseXY(&flat, &flatFrame, &clockwise), 0);
    CVARC_t plane{};
    ASSERT_EQ(CvArcFromThreePoints(&f0, &f1, &f2, &plane), 0);
    EXPECT_EQ(clockwise, plane.clockwise);
  }
}

TEST(CvArcFromThreePoints3D, CircleLengthIsTheCircumference) {
  // A half circle of radius 1 standing upright in the xz plane, which the plan routines could not
  // handle.
  const POINT3_t p0{1, 0, 0}, p1{0, 0, 1}, p2{-1, 0, 0};
  double length = 0;
  ASSERT_EQ(CvArcLengthThreePoints(0, &p0, &p1, &p2, &length), 0);
  EXPECT_NEAR(length, kTwoPi, 1e-14);
  ASSERT_EQ(CvArcLengthThreePoints(1, &p0, &p1, &p2, &length), 0);
  EXPECT_NEAR(length, kPi, 1e-14);
  CVARC_t circle{};
  FRAME_t frame{};
  ASSERT_EQ(CvCircleFromThreePoints3D(&p0, &p1, &p2, &circle, &frame), 0);
  // The end is kept a full turn above the start. Reduced to a single turn it would equal the
  // start, and the circle would have no sweep.
  EXPECT_EQ(circle.endAngle, circle.startAngle + kTwoPi);
}

TEST(CvArcFromCentreNormal3D, TurnsAboutTheNormalInTheGivenSense) {
  const POINT3_t centre{1, 1, 1}, start{3, 1, 1}, end{1, 3, 1}, up{0, 0, 1};
  struct Case {
    int32_t clockwise;
    const POINT3_t* normal;
    double endAngle;
    POINT3_t storedNormal;
  };
  // Seen from the centre, the start lies along x and the end along y, so their own normal is (0,
  // 0, 1) and the null cases match those given up. Going clockwise covers the other 270 degrees,
  // hence 3*pi/2.
  const std::vector<Case> cases = {
      {0, nullptr, kPi / 2, {0, 0, 1}},
      {1, nullptr, 3 * kPi / 2, {0, 0, -1}},
      {0, &up, kPi / 2, {0, 0, 1}},
      {1, &up, 3 * kPi / 2, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    CVARC_t arc{};
    FRAME_t frame{};
    ASSERT_EQ(CvArcFromCentreNormal3D(c.clockwise, &centre, &start, &end, c.normal, &arc, &frame), 0);
    EXPECT_NEAR(arc.endAngle, c.endAngle, 1e-15);
    EXPECT_EQ(arc.startAngle, 0.0);
    EXPECT_EQ(arc.radius, 2.0);
    EXPECT_EQ(arc.clockwise, c.clockwise);
    // The normal in the record is reversed for a clockwise arc, while the frame's z axis below is
    // not. Code that mixes the two gets the direction wrong.
    ExpectPointNear(arc.normal, c.storedNormal, 0);
    ExpectPointNear(arc.startDir, {1, 0, 0}, 0);
    // The record's centre is in frame coordinates and so is zero; the position in space is the
    // frame's origin.
    ExpectPointNear(arc.centre, {0, 0, 0}, 0);
    ExpectPointNear(frame.origin, centre, 0);
    ExpectPointNear(frame.xAxis, {1, 0, 0}, 0);
    ExpectPointNear(frame.zAxis, {0, 0, 1}, 0);  // the plane normal, not negated
  }
  CVARC_t arc{};
  FRAME_t frame{};
  // The version without a normal argument must agree with a null normal.
  ASSERT_EQ(CvArcFromCentre3D(1, &centre, &start, &end, &arc, &frame), 0);
  EXPECT_NEAR(arc.endAngle, 3 * kPi / 2, 1e-15);
}

// A normal that is not perpendicular to the start direction gives no frame:
// the builder fails instead of handing out a radius of 0.
TEST(CvArcFromCentreNormal3D, NormalNotPerpendicularFails) {
  ScopedErrorRecorder recorder;
  // The dot product of tilted with the start direction (2, 0, 0) is 2 and not 0, so the two cannot
  // be axes of one frame.
  const POINT3_t centre{0, 0, 0}, start{2, 0, 0}, end{0, 2, 0}, tilted{1, 0, 1};
  const POINT3_t back{-2, 0, 0};
  CVARC_t arc{};
  arc.radius = 42;
  FRAME_t frame{};
  frame.origin = {5, 5, 5};
  EXPECT_EQ(CvArcFromCentreNormal3D(0, &centre, &start, &end, &tilted, &arc, &frame), -3);
  EXPECT_EQ(arc.radius, 42);
  ExpectPointNear(frame.origin, {5, 5, 5}, 0);
  // Start and end lie opposite each other, so centre, start and end are on one line and fix no
  // plane. In the next call the start is the centre itself, which leaves no start direction.
  EXPECT_EQ(CvArcFromCentre3D(0, &centre, &start, &back, &arc, &frame), -12);
  EXPECT_EQ(CvArcFromCentre3D(0, &centre, &centre, &end, &arc, &frame), -3);
  EXPECT_EQ(arc.radius, 42);
  const std::vector<int32_t> codes = recorder.Codes();
  ASSERT_FALSE(codes.empty());
  // Only the first and last codes are pinned down; how many reports a failure makes on its way up
  // is left open.
  EXPECT_EQ(codes.front(), -3);
  EXPECT_EQ(codes.back(), -3);
}

TEST(CvCircleFromDiameter3D, CircleInTheFrame) {
  const FRAME_t frame{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  const POINT3_t a{0, 1, 1}, b{0, 5, 1};
  CVARC_t circle{};
  FRAME_t out{};
  ASSERT_EQ(CvCircleFromDiameter3D(&a, &b, &frame, &circle, &out), 0);
  // In the frame, whose x axis runs along the space y axis, a is at x = 1 and b at x = 5, so the
  // centre is at 3 and the radius is 2.
  ExpectPointNear(circle.centre, {3, 0, 0}, 1e-15);
  EXPECT_EQ(circle.radius, 2.0);
  EXPECT_EQ(circle.startAngle, 0.0);
  EXPECT_EQ(circle.endAngle, kTwoPi);
  EXPECT_EQ(circle.clockwise, 0);
  ExpectPointNear(out.yAxis, frame.yAxis, 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(CvCircleFromDiameter3D(&a, &a, &frame, &circle, &out), -3);
  EXPECT_TRUE(recorder.Codes().empty());  // not reported
}

TEST(CvArcTurnDirection, LeftRightAndCoincident) {
  struct Case {
    POINT3_t p0, p1, p2;
    int32_t turn;
  };
  // Left is 1, right is -1, and going straight on also counts as 1, so 0 is not the answer for
  // collinear points. It marks an edge that is too short: 1e-7 in x in one case, 5e-7 purely in z
  // in the last.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, 1},    {{0, 0, 0}, {1, 0, 0}, {1, -1, 0}, -1},
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 1},    {{0, 0, 0}, {1e-7, 0, 0}, {1, 1, 0}, 0},
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 5e-7}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CvArcTurnDirection(&c.p0, &c.p1, &c.p2), c.turn);
}

TEST(CvArcParamOfPoint, ParametersFollowTheTravel) {
  // Only the centre is set. The range and the direction are passed as arguments, and the zero
  // angles in the record must not be used.
  CVARC_t arc{};
  arc.centre = {1, 1, 0};
  struct Case {
    double start, end;
    int32_t clockwise;
    double angle, t;
  };
  // Going clockwise reverses the parameter: pi/4 in a half turn is 0.25 one way and 0.75 the
  // other. The third range crosses zero, and angle 0 is its middle.
  const std::vector<Case> cases = {
      {0, kPi, 0, kPi / 4, 0.25},  {0, kPi, 1, kPi / 4, 0.75},    {3 * kPi / 2, kPi / 2, 0, 0, 0.5},
      {kPi, 0, 1, 1.5 * kPi, 0.5}, {0, kPi, 0, 3 * kPi / 2, 1.5},  // not clamped
  };
  for (const Case& c : cases) {
    // The distance of 2 from the centre is arbitrary, as the record has no radius to compare it
    // with; only the direction matters.
    const POINT3_t p = OnCircle(arc.centre, 2, c.angle);
    double t = -9, tCentre = -9;
    ASSERT_EQ(CvArcParamOfPoint(&arc, c.start, c.end, c.clockwise, &p, &t), 0);
    ASSERT_EQ(CvArcParamOfPointCentre(&arc.centre, c.start, c.end, c.clockwise, &p, &tCentre), 0);
    EXPECT_NEAR(t, c.t, 1e-15);
    // Both forms must agree exactly, whether given the record or its centre alone.
    EXPECT_EQ(t, tCentre);
  }
  ScopedErrorRecorder recorder;
  const POINT3_t p{0, 0, 0};
  double t = -9;
  EXPECT_EQ(CvArcParamOfPoint(&arc, 1.0, 1.0 + 1e-7, 0, &p, &t), -3);
  EXPECT_EQ(t, -9);
}

TEST(CvArcProjectPoint, ProjectsRadiallyInSpace) {
  CVARC_t arc{};
  arc.centre = {0, 0, 0};
  const POINT3_t point{3, 3, 0};
  POINT3_t projected{};
  double t = 0, distance = 0;
  // The radius also comes from the argument, the one in the record being 0. The point is sqrt(18)
  // from the centre, so its distance to the circle is 3*sqrt(2) - sqrt(2) = sqrt(8).
  ASSERT_EQ(CvArcProjectPoint(&point, &arc, std::sqrt(2.0), 0, kPi, 0, &projected, &t, &distance), 0);
  ExpectPointNear(projected, {1, 1, 0}, 1e-15);
  EXPECT_NEAR(t, 0.25, 1e-15);
  EXPECT_NEAR(distance, std::sqrt(8.0), 1e-15);
  // Going clockwise turns the parameter 0.25 into 0.75; the distance output may be null.
  ASSERT_EQ(CvArcProjectPoint(&point, &arc, 1.0, 0, kPi, 1, &projected, &t, nullptr), 0);
  EXPECT_NEAR(t, 0.75, 1e-15);
}

TEST(CvArc, NullArgumentsGiveBadArgument) {
  ScopedErrorRecorder recorder;
  const POINT3_t p{0, 0, 0};
  CVARC_t arc{};
  FRAME_t frame{};
  double value = 0;
  POINT3_t point{};
  EXPECT_EQ(CvArcFromThreePoints(&p, nullptr, &p, &arc), -2);
  EXPECT_EQ(CvArcFromThreePoints3D(&p, &p, &p, nullptr, &frame), -2);
  EXPECT_EQ(CvArcPointAtParameter(1, &p, &p, nullptr, 0.5, &point, nullptr), -2);
  EXPECT_EQ(CvArcPointAtParameterXY(1, &p, &p, &p, 0.5, nullptr, nullptr), -2);
  EXPECT_EQ(CvArcLength(nullptr, &value), -2);
  EXPECT_EQ(CvArcLengthThreePoints(1, &p, &p, &p, nullptr), -2);
  EXPECT_EQ(CvArcParamOfAngle(0, 1, 0.5, nullptr), -2);
  EXPECT_EQ(CvArcParamOfPoint(nullptr, 0, 1, 0, &p, &value), -2);
  EXPECT_EQ(CvArcProjectPoint(&p, nullptr, 1, 0, 1, 0, &point, &value, nullptr), -2);
  // This call and the last two below have no error to return: they answer 0 for a null argument
  // and report nothing.
  EXPECT_EQ(CvArcSweep(nullptr), 0.0);
  // Starts at 7 to show that the 0 is really written.
  int32_t clockwise = 7;
  EXPECT_EQ(CvArcIsClockwiseXY(nullptr, &frame, &clockwise), 0);
  EXPECT_EQ(clockwise, 0);
  EXPECT_EQ(CvArcTurnDirection(nullptr, &p, &p), 0);
  // The wrapper reports the failure it passes on once more.
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>(10, -2));
}

// NaN coordinates propagate into the results without a crash.
TEST(CvArc, NanCoordinatesPropagate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const POINT3_t p0{nan, 0, 0}, p1{0, 1, 0}, p2{-1, 0, 0};
  POINT3_t point{}, tangent{};
  // The call still returns 0, so the return code does not reveal a NaN in the input; a caller who
  // cares has to test the coordinates.
  EXPECT_EQ(CvArcPointAtParameter(1, &p0, &p1, &p2, 0.5, &point, &tangent), 0);
  EXPECT_TRUE(std::isnan(point.x));
  EXPECT_EQ(CvArcPointAtParameterXY(0, &p0, &p1, &p2, 0.5, &point, &tangent), 0);
  EXPECT_TRUE(std::isnan(point.x));
  double length = 0;
  EXPECT_EQ(CvArcLengthThreePoints(1, &p0, &p1, &p2, &length), 0);
  // The length behaves the same way: success is returned and the NaN is in the value.
  EXPECT_TRUE(std::isnan(length));
}

}  // namespace
