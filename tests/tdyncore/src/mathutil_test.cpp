/*
 * Pins the numeric behaviour of the math helpers: tolerances, comparisons, vectors, angles,
 * rounding, bit packing and two small text checks. Most tests walk a table of inputs and expected
 * results; some add seeded random values and compare them with a second way to reach the answer.
 * Helpers such as MathNormalize read a process-wide tolerance table, so tests that change it use
 * the Tolerances fixture, which loads preset 0 again, and the plain tests count on finding that
 * preset. EXPECT_EQ on doubles asks for the exact value, so an expected value has to be computed
 * in the same order of steps as the helper's.
 */
#include "mathutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "mathfloat.h"
#include "trace_fixture.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Leaves the process-wide table at preset 0 whatever a test did to it.
class Tolerances : public ::testing::Test {
 protected:
  void TearDown() override { MathSetTolerancePreset(0); }
};

double Tolerance(int32_t index) {
  // The table takes only values above zero, so -1 cannot be mistaken for an entry if the read
  // fails.
  double value = -1.0;
  EXPECT_EQ(MathGetTolerance(index, &value), 0);
  return value;
}

}  // namespace

TEST_F(Tolerances, PresetZeroIsLoadedAtStart) {
  const double expected[TOL_COUNT] = {1e-14, 1e-6, 1e-12, 5e-7, 5e-7, 1e-8, 1e-9, 0.001};
  // Run alone, this shows what is loaded at start; after other tests of the fixture it also
  // depends on their TearDown.
  EXPECT_EQ(MathGetTolerancePreset(), 0);
  for (int32_t i = 0; i < TOL_COUNT; ++i) EXPECT_EQ(Tolerance(i), expected[i]) << "index " << i;
}

TEST_F(Tolerances, PresetOneHoldsTheDoubleProducts) {
  MathSetTolerancePreset(1);
  EXPECT_EQ(MathGetTolerancePreset(), 1);
  // 9.999999999999999e-06 and 4.9999999999999996e-06 are the doubles just below 1e-5 and 5e-6. The
  // comparison is exact, so the round numbers would fail here.
  const double expected[TOL_COUNT] = {1e-14, 9.999999999999999e-06, 1e-10, 5e-7, 4.9999999999999996e-06, 1e-8, 1e-9,
                                      0.01};
  for (int32_t i = 0; i < TOL_COUNT; ++i) EXPECT_EQ(Tolerance(i), expected[i]) << "index " << i;
  EXPECT_LT(Tolerance(TOL_POINT), 1e-5);

  // The preset number is kept as given, and preset 5 has the chord tolerance of preset 1, 0.01,
  // not the 0.001 of preset 0.
  MathSetTolerancePreset(5);
  EXPECT_EQ(MathGetTolerancePreset(), 5);
  EXPECT_EQ(Tolerance(TOL_CHORD), 0.01);

  MathSetTolerancePreset(0);
  EXPECT_EQ(Tolerance(TOL_POINT), 1e-6);
  EXPECT_EQ(Tolerance(TOL_CHORD), 0.001);
}

TEST_F(Tolerances, BadIndexOrValueIsRejectedAndChangesNothing) {
  double value = 42.0;
  // 8 is the first index past the table, and the negative ones need a lower bound check of their
  // own. The 42 in value must survive all the failed reads.
  for (int32_t index : {8, -1, 100, INT32_MIN}) {
    EXPECT_EQ(MathGetTolerance(index, &value), -2) << index;
    EXPECT_EQ(MathSetTolerance(index, 1.0), -2) << index;
  }
  EXPECT_EQ(value, 42.0);
  EXPECT_EQ(MathGetTolerance(TOL_CHORD, nullptr), ERR_BAD_ARGUMENT);

  // NaN needs care: a check written as value <= 0 is false for it and would let it into the table,
  // where each later comparison against it would fail.
  for (double bad : {0.0, -0.0, -1.0, kNaN, -kInf}) EXPECT_EQ(MathSetTolerance(TOL_PARALLEL, bad), -2) << bad;
  EXPECT_EQ(Tolerance(TOL_PARALLEL), 5e-7);

  EXPECT_EQ(MathSetTolerance(TOL_PARALLEL, 1e-5), 0);
  EXPECT_EQ(Tolerance(TOL_PARALLEL), 1e-5);
}

TEST_F(Tolerances, FailuresAreLeftToTheCallerToReport) {
  // The recorder has to exist before the failing calls, because its empty list is the evidence
  // that they return a code and report nothing themselves.
  ScopedErrorRecorder recorder;
  double value = 0.0;
  POINT3_t zero{0, 0, 0};
  EXPECT_EQ(MathGetTolerance(9, &value), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MathNormalize(&zero), -3);
  EXPECT_EQ(MathChordAngle(1.0, 2.0, &value), ERR_BAD_ARGUMENT);
  EXPECT_TRUE(recorder.Codes().empty());
}

TEST(MathScalar, EqualityBoundsAreInclusive) {
  struct Case {
    double a, b;
    int equal, loose;
  };
  // The bounds are 1e-14 for the strict test and 1e-6 for the loose one, and a difference equal to
  // the bound passes. Infinity does not equal itself, as with a test on the difference: inf - inf
  // is NaN, which lies within no bound.
  const std::vector<Case> cases = {
      {1.0, 1.0, 1, 1},    {0.0, 1e-14, 1, 1}, {0.0, 2e-14, 0, 1}, {0.0, 1e-6, 0, 1},
      {0.0, 1.1e-6, 0, 0}, {-3.0, 3.0, 0, 0},  {kNaN, kNaN, 0, 0}, {kInf, kInf, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MathEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(MathEqualLoose(c.a, c.b), c.loose) << c.a << " " << c.b;
  }
  // 1, 1.5 and 0.5 are exact doubles, so the difference meets the tolerance exactly and shows that
  // the bound is inclusive.
  EXPECT_EQ(MathEqualTol(1.0, 1.5, 0.5), 1);
  EXPECT_EQ(MathEqualTol(1.0, 1.5, 0.4999), 0);
}

TEST(MathPoints, CoordinateAndDistanceTests) {
  const POINT3_t p{0, 2, 0};
  const POINT3_t q{1e-14, 2, -1e-14};
  // Doubles near 2 are about 4e-16 apart, so the added 4e-14 survives rounding and lies between
  // the 1e-14 and 1e-13 tolerances used below.
  const POINT3_t r{0, 2 + 4e-14, 0};
  EXPECT_EQ(MathPointsEqual(&p, &q), 1);
  EXPECT_EQ(MathPointsEqual(&p, &r), 0);
  EXPECT_EQ(MathPointsEqualTol(&p, &r, 1e-13), 1);
  EXPECT_EQ(MathVectorsEqualTol(&p, &r, 1e-13), 1);
  EXPECT_EQ(MathVectorsEqualTol(&p, &r, 1e-14), 0);
  EXPECT_EQ(MathPointsEqual(&p, nullptr), 0);

  const POINT3_t tiny{1e-14, -1e-14, 0};
  const POINT3_t small{0, 0, 2e-14};
  EXPECT_EQ(MathPointIsZero(&tiny), 1);
  EXPECT_EQ(MathPointIsZero(&small), 0);

  // Per coordinate each differs by 0.6, but the distance is about 1.04.
  const POINT3_t a{0, 0, 0};
  const POINT3_t b{0.6, 0.6, 0.6};
  EXPECT_EQ(MathPointsEqualTol(&a, &b, 0.6), 1);
  EXPECT_EQ(MathPointsWithinDistance(0.6, &a, &b), 0);
  // 3 * 0.36 = 1.08, so this limit is the distance itself, and the bound counts as within.
  EXPECT_EQ(MathPointsWithinDistance(std::sqrt(1.08), &a, &b), 1);

  double m1[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The only difference, 0.001, is in the ninth value, so a comparison that stopped short of it
  // would wrongly accept the 0.0009 tolerance too.
  double m2[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9.001};
  EXPECT_EQ(MathValuesEqualTol9(0.0011, m1, m2), 1);
  EXPECT_EQ(MathValuesEqualTol9(0.0009, m1, m2), 0);
}

// The comparison with hypot's value, at ties, a unit in the last place
// apart, where only the squares' rounding could tell, and at the ends of the
// double range.
TEST(MathPoints, HypotCompareAnswersAsHypotsValue) {
  // The expected result is -1, 0 or 1 as the distance is below, equal to or above length, and 2
  // when a NaN makes them incomparable.
  struct Case {
    double dx, dy, length;
    int expected;
  };
  const double five = 5.0;
  // Squares alone cannot settle these rows: 1e200 squared overflows to infinity, 1e-200 squared
  // becomes 0, and the neighbours of 5 differ from it by less than the rounding of the squares can
  // be relied on to show.
  const Case cases[] = {
      {3, 4, five, 0},
      {3, 4, std::nextafter(five, 10.0), -1},
      {-3, 4, std::nextafter(five, 0.0), 1},
      {3, -4, five * (1 + 1e-12), -1},
      {3, 4, five * (1 - 1e-12), 1},
      {0, 0, 0, 0},
      {0, 1e-200, 1e-199, -1},
      {1e200, 1e200, 1e200, 1},
      {1e200, 0, 1e201, -1},
      {kInf, 0, 1e300, 1},
      {kNaN, 1, 2, 2},
      {1, 1, kNaN, 2},
      {1, 1, -1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MathHypotCompare(c.dx, c.dy, c.length), c.expected) << c.dx << " " << c.dy << " " << c.length;
  }
  // Lengths within and beyond the squares' margin of the distance.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> leg(-100.0, 100.0);
  const double offsets[] = {0, 1e-15, -1e-15, 1e-12, -1e-12, 1e-10, -1e-10, 1e-8, -1e-8, 1e-3, -1e-3};
  for (int i = 0; i < 2000; ++i) {
    const double dx = leg(random), dy = leg(random), distance = std::hypot(dx, dy);
    for (const double offset : offsets) {
      const double length = distance * (1 + offset);
      // The expected answer comes from the two doubles and not from the offset's sign, because the
      // product that makes length is rounded too.
      const int expected = distance < length ? -1 : (distance > length ? 1 : 0);
      ASSERT_EQ(MathHypotCompare(dx, dy, length), expected) << dx << " " << dy << " " << offset;
    }
  }
}

TEST(MathPoints, CopyNeedsBothPoints) {
  const POINT3_t source{1, -2, 3.5};
  POINT3_t target{9, 9, 9};
  MathCopyPoint(&source, &target);
  // A tolerance of 0 accepts only identical coordinates, so the copy must be exact.
  EXPECT_EQ(MathPointsEqualTol(&source, &target, 0.0), 1);
  // With a null on either side nothing is copied: target keeps the 3.5 it got from the first call.
  MathCopyPoint(nullptr, &target);
  MathCopyPoint(&source, nullptr);
  EXPECT_EQ(target.z, 3.5);
}

TEST(MathVectors, NormalizeTestsEachCoordinateNotTheLength) {
  struct Case {
    POINT3_t in;
    int32_t status;
    POINT3_t out;
  };
  // A vector counts as zero when each coordinate is within the point tolerance, 1e-6 in preset 0.
  // It is then left as it was instead of being divided by its tiny length. (1e-6, 1e-6, 1e-6) is
  // 1.73e-6 long and still fails, while (2e-6, 0, 0) becomes a unit vector.
  const std::vector<Case> cases = {
      {{1e-6, -1e-6, 0}, ERR_DEGENERATE, {1e-6, -1e-6, 0}},
      {{1e-6, 1e-6, 1e-6}, ERR_DEGENERATE, {1e-6, 1e-6, 1e-6}},  // longer than 1e-6, still zero
      {{0, 0, 0}, ERR_DEGENERATE, {0, 0, 0}},
      {{2e-6, 0, 0}, 0, {1, 0, 0}},
      {{0, -3, 4}, 0, {0, -0.6, 0.8}},
  };
  for (const Case& c : cases) {
    POINT3_t v = c.in;
    EXPECT_EQ(MathNormalize(&v), c.status);
    ExpectPointNear(v, c.out);
  }
  EXPECT_EQ(MathNormalize(nullptr), ERR_BAD_ARGUMENT);
}

TEST_F(Tolerances, NormalizeFollowsThePointTolerance) {
  MathSetTolerancePreset(1);
  // 5e-6 is above the point tolerance of preset 0 but below that of preset 1, just under 1e-5, so
  // the same vector now counts as zero.
  POINT3_t v{5e-6, 0, 0};
  EXPECT_EQ(MathNormalize(&v), -3);
}

TEST(MathVectors, DirectionTestsNormaliseTheCallersVectors) {
  POINT3_t u{3, 0, 0};
  POINT3_t v{0, 0, -2};
  EXPECT_EQ(MathVectorsPerpendicularTol(&u, &v, 1e-12), 1);
  ExpectPointNear(u, {1, 0, 0});
  ExpectPointNear(v, {0, 0, -1});

  struct Case {
    POINT3_t u, v;
    int parallel, same, opposite, perpendicular;
  };
  // The tests judge the dot product of the unit vectors. (2, 2, 0) with (-1, -1, 0) gives -1, so
  // they are parallel and opposite but not in the same direction; (1, 0, 0) with (1, 1, 0) gives
  // 0.71, which fits none of the four.
  const std::vector<Case> cases = {
      {{2, 2, 0}, {5, 5, 0}, 1, 1, 0, 0},
      {{2, 2, 0}, {-1, -1, 0}, 1, 0, 1, 0},
      {{1, 0, 0}, {1, 1, 0}, 0, 0, 0, 0},
      {{0, 1, 0}, {0, 0, 7}, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // The calls normalise their arguments in place, so each one starts from fresh copies;
    // otherwise the later tests would see only unit vectors.
    POINT3_t a = c.u, b = c.v;
    EXPECT_EQ(MathVectorsParallelTol(&a, &b, 1e-12), c.parallel);
    a = c.u, b = c.v;
    EXPECT_EQ(MathVectorsSameDirectionTol(&a, &b, 1e-12), c.same);
    a = c.u, b = c.v;
    EXPECT_EQ(MathVectorsOppositeTol(&a, &b, 1e-12), c.opposite);
    a = c.u, b = c.v;
    EXPECT_EQ(MathVectorsPerpendicularTol(&a, &b, 1e-12), c.perpendicular);
  }
}

TEST(MathVectors, ZeroVectorStaysAndTakesPartInTheDotProduct) {
  POINT3_t zero{0, 0, 0};
  POINT3_t v{0, 4, 0};
  // A zero vector cannot be normalised and stays zero, which makes the dot product 0. That is 1
  // away from parallel, so tolerance 0.5 refuses it and 1.0 accepts it, and it is perpendicular
  // even at tolerance 0.
  EXPECT_EQ(MathVectorsParallelTol(&zero, &v, 0.5), 0);
  EXPECT_EQ(MathVectorsParallelTol(&zero, &v, 1.0), 1);
  EXPECT_EQ(MathVectorsPerpendicularTol(&zero, &v, 0.0), 1);
  ExpectPointNear(zero, {0, 0, 0});
  ExpectPointNear(v, {0, 1, 0});
}

TEST(MathVectors, NormalFromThreePoints) {
  POINT3_t n{9, 9, 9};
  const POINT3_t p0{0, 0, 0}, p1{2, 0, 0}, p2{2, 5, 0}, p3{4, 0, 0};
  // The order of the points sets the sign: (2, 0, 0) cross (0, 5, 0) points to +z, and the
  // reversed order to -z.
  MathNormalFromThreePoints(&p0, &p1, &p2, &n);
  ExpectPointNear(n, {0, 0, 1});
  MathNormalFromThreePoints(&p2, &p1, &p0, &n);
  ExpectPointNear(n, {0, 0, -1});
  MathNormalFromThreePoints(&p0, &p1, &p3, &n);  // straight on
  ExpectPointNear(n, {0, 0, 0});
  // The previous call left n at zero, so it is filled with 9 again to show that the zero edge case
  // really writes its result.
  n = {9, 9, 9};
  MathNormalFromThreePoints(&p0, &p0, &p2, &n);  // zero edge
  ExpectPointNear(n, {0, 0, 0});
}

TEST(MathVectors, CollinearAndTurnDirection) {
  struct Case {
    POINT3_t p0, p1, p2;
    int32_t status;
    int collinear, turn;
  };
  // Seen from +z, a left turn gives 1 and a right turn -1. The turn value looks at XY only, so a
  // bend straight up in z gives 0 although the points are not collinear.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, 0, 0, 1},
      {{0, 0, 0}, {1, 0, 0}, {1, -1, 0}, 0, 0, -1},
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0, 1, 0},
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0, 1, 0},               // turning back counts as collinear
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 3}, 0, 0, 0},               // turn out of the XY plane
      {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, ERR_DEGENERATE, 1, 0},  // p1 = p0
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, ERR_DEGENERATE, 1, 0},  // p2 = p1
  };
  for (const Case& c : cases) {
    // -5 is no valid answer, so these checks also show that both outputs are written when the
    // status is ERR_DEGENERATE. Two coinciding neighbours then count as collinear with no turn.
    int flag = -5, dir = -5;
    EXPECT_EQ(MathPointsCollinear(&c.p0, &c.p1, &c.p2, &flag), c.status);
    EXPECT_EQ(flag, c.collinear);
    EXPECT_EQ(MathTurnDirection(&c.p0, &c.p1, &c.p2, &dir), c.status);
    EXPECT_EQ(dir, c.turn);
  }
}

TEST(MathVectors, RaysConverge) {
  const POINT3_t origin{0, 0, 0}, east{1, 0, 0}, north{0, 1, 0}, west{-1, 0, 0};
  const POINT3_t right{10, 0, 0}, up{0, 10, 0}, south{0, -1, 0};
  // Arguments go start, direction, start, direction.
  EXPECT_EQ(MathRaysConverge(&origin, &east, &right, &west), 1);    // head on
  // The rays meet at (0, 0), the start of the first one, and that counts as converging, whereas
  // two rays that share their start do not.
  EXPECT_EQ(MathRaysConverge(&origin, &east, &up, &south), 1);      // cross ahead
  EXPECT_EQ(MathRaysConverge(&origin, &east, &up, &east), 0);       // parallel
  EXPECT_EQ(MathRaysConverge(&origin, &west, &right, &east), 0);    // running apart
  EXPECT_EQ(MathRaysConverge(&origin, &east, &origin, &north), 0);  // same start
}

TEST(MathAngles, Conversions) {
  EXPECT_EQ(MathDegToRad(180.0), MATH_PI);
  EXPECT_EQ(MathRadToDeg(MATH_PI), 180.0);
  EXPECT_EQ(MathDegToRad(1.0), MATH_PI / 180.0);
  // The product is formed before the division. Multiplying by a ready-made MATH_PI / 180 may round
  // differently in the last bit, which the exact comparison would show.
  EXPECT_EQ(MathDegToRad(30.0), 30.0 * MATH_PI / 180.0);
  EXPECT_EQ(MATH_TWO_PI, 2.0 * MATH_PI);
}

TEST(MathAngles, NormalizeAngle) {
  struct Case {
    double in, out;
  };
  // The result range includes both 0 and two pi: a full turn stays a full turn. Angles within
  // 1e-14 outside either end snap to it, so -5e-15 gives 0 and not almost two pi. The longer
  // expected values add or subtract one turn at a time because each step rounds, and a single step
  // by three turns could end on another double.
  const std::vector<Case> cases = {
      {0.0, 0.0},
      {-5e-15, 0.0},
      {MATH_TWO_PI + 5e-15, MATH_TWO_PI},
      {MATH_TWO_PI, MATH_TWO_PI},
      {1.0, 1.0},
      {-0.5, MATH_TWO_PI - 0.5},
      {-MATH_TWO_PI - 0.5, ((-MATH_TWO_PI - 0.5) + MATH_TWO_PI) + MATH_TWO_PI},
      {MATH_TWO_PI + 1.0, (MATH_TWO_PI + 1.0) - MATH_TWO_PI},
      {3 * MATH_TWO_PI + 1.0, ((3 * MATH_TWO_PI + 1.0) - MATH_TWO_PI) - MATH_TWO_PI - MATH_TWO_PI},
  };
  for (const Case& c : cases) EXPECT_EQ(MathNormalizeAngle(c.in), c.out) << c.in;
}

TEST(MathAngles, NormalizeAngleEndsForFarOutAndNonFiniteAngles) {
  // Taking off one turn at a time cannot work here. Doubles near 1e17 are 16 apart, so subtracting
  // 6.28 rounds back to the same number and a loop would never end; -7e9 would need about 1.1e9
  // steps.
  for (double far : {1e300, -1e300, 1e17, -7e9}) {
    const double angle = MathNormalizeAngle(far);
    EXPECT_GE(angle, 0.0) << far;
    EXPECT_LE(angle, MATH_TWO_PI) << far;
  }
  EXPECT_TRUE(std::isnan(MathNormalizeAngle(kInf)));
  EXPECT_TRUE(std::isnan(MathNormalizeAngle(-kInf)));
  EXPECT_TRUE(std::isnan(MathNormalizeAngle(kNaN)));
}

TEST(MathAngles, ChordAngle) {
  double angle = -1.0;
  EXPECT_EQ(MathChordAngle(1.0, 1.0, &angle), 0);
  EXPECT_DOUBLE_EQ(angle, MATH_PI);  // chord through the centre
  // The angle fits 2 * acos(1 - height / radius): 1 - (2 - 1.414) / 2 = 0.707, whose arc cosine is
  // pi / 4, doubled to pi / 2.
  EXPECT_EQ(MathChordAngle(2.0, 2.0 - std::sqrt(2.0), &angle), 0);
  EXPECT_DOUBLE_EQ(angle, MATH_PI / 2);
  EXPECT_EQ(MathChordAngle(5.0, 0.0, &angle), 0);
  EXPECT_EQ(angle, 0.0);

  // A height of twice the radius is refused, as is a negative one, and the output is set to 0 on
  // failure instead of keeping the -1.
  for (auto [radius, height] : {std::pair{1.0, 2.0}, std::pair{1.0, -0.1}}) {
    angle = -1.0;
    EXPECT_EQ(MathChordAngle(radius, height, &angle), ERR_BAD_ARGUMENT);
    EXPECT_EQ(angle, 0.0);
  }
  EXPECT_EQ(MathChordAngle(1.0, 0.1, nullptr), ERR_BAD_ARGUMENT);
}

TEST(MathAngles, AngleBetweenVectors) {
  const POINT3_t x{1, 0, 0}, minusY{0, -1, 0}, z{0, 0, 1}, diagonal{3, 3, 0}, minusX{-2, 0, 0};
  double angle = -1.0;
  // With a normal the angle runs counterclockwise about it, so from +x to -y about +z is 270
  // degrees. Without one the same pair gives the smaller angle, 90 degrees.
  EXPECT_EQ(MathAngleBetweenVectors(&x, &minusY, &z, &angle), 0);
  EXPECT_DOUBLE_EQ(angle, 3 * MATH_PI / 2);
  EXPECT_EQ(MathAngleBetweenVectors(&x, &minusY, nullptr, &angle), 0);
  EXPECT_DOUBLE_EQ(angle, MATH_PI / 2);
  EXPECT_EQ(MathAngleBetweenVectors(&x, &diagonal, &z, &angle), 0);
  EXPECT_DOUBLE_EQ(angle, MATH_PI / 4);
  EXPECT_EQ(MathAngleBetweenVectors(&x, &minusX, &z, &angle), 0);
  EXPECT_EQ(angle, MATH_PI);
  EXPECT_EQ(MathAngleBetweenVectors(&diagonal, &diagonal, &z, &angle), 0);
  EXPECT_EQ(angle, 0.0);

  // (1e-6, 0, 0) lies exactly on the point tolerance and so is still too short to have a
  // direction. It and the NaN vector fail in either argument position, with the angle set to 0.
  const POINT3_t tiny{1e-6, 0, 0}, nan{kNaN, 0, 0};
  for (const POINT3_t* bad : {&tiny, &nan}) {
    angle = -1.0;
    EXPECT_EQ(MathAngleBetweenVectors(&x, bad, nullptr, &angle), -3);
    EXPECT_EQ(angle, 0.0);
    angle = -1.0;
    EXPECT_EQ(MathAngleBetweenVectors(bad, &x, nullptr, &angle), -3);
    EXPECT_EQ(angle, 0.0);
  }
}

TEST(MathAngles, AngleBetweenVectors2D) {
  // The z values differ on purpose of the check: only XY counts, so (0, 0, 3) is a zero vector
  // here.
  const POINT3_t x{1, 0, 5}, minusY{0, -1, 0}, diagonal{-2, 2, 9}, zero{0, 0, 3};
  double sine = 9, cosine = 9, degrees = 9;
  EXPECT_EQ(MathAngleBetweenVectors2D(&x, &minusY, &sine, &cosine, &degrees), 0);
  EXPECT_EQ(sine, -1.0);
  EXPECT_EQ(cosine, 0.0);
  EXPECT_EQ(degrees, 270.0);

  EXPECT_EQ(MathAngleBetweenVectors2D(&x, &diagonal, &sine, &cosine, &degrees), 0);
  EXPECT_DOUBLE_EQ(degrees, 135.0);

  // Unlike MathAngleBetweenVectors, which fails with -3, the 2D form returns 0 for a zero vector
  // and sets all three outputs to 0.
  EXPECT_EQ(MathAngleBetweenVectors2D(&x, &zero, &sine, &cosine, &degrees), 0);
  EXPECT_EQ(sine, 0.0);
  EXPECT_EQ(cosine, 0.0);
  EXPECT_EQ(degrees, 0.0);

  degrees = 9;
  EXPECT_EQ(MathAngleBetweenVectors2D(&x, &minusY, nullptr, nullptr, &degrees), 0);
  EXPECT_EQ(degrees, 270.0);
}

TEST(MathAngles, OrientedAnglesAgreeOnRandomVectors) {
  std::mt19937_64 random(116);
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
  const POINT3_t up{0, 0, 1};
  for (int i = 0; i < 1000; ++i) {
    const POINT3_t u{coordinate(random), coordinate(random), 0};
    const POINT3_t v{coordinate(random), coordinate(random), 0};
    double forward = 0, backward = 0, unoriented = 0, degrees = 0;
    ASSERT_EQ(MathAngleBetweenVectors(&u, &v, &up, &forward), 0);
    ASSERT_EQ(MathAngleBetweenVectors(&v, &u, &up, &backward), 0);
    ASSERT_EQ(MathAngleBetweenVectors(&u, &v, nullptr, &unoriented), 0);
    ASSERT_EQ(MathAngleBetweenVectors2D(&u, &v, nullptr, nullptr, &degrees), 0);
    EXPECT_GE(forward, 0.0);
    EXPECT_LT(forward, MATH_TWO_PI);
    // Swapping the vectors turns the other way round, so the two oriented angles fill one full
    // turn, and the smaller of them is the angle without a normal.
    EXPECT_NEAR(forward + backward, MATH_TWO_PI, 1e-9);
    EXPECT_NEAR(std::min(forward, backward), unoriented, 1e-9);
    EXPECT_NEAR(MathRadToDeg(forward), degrees, 1e-7);

    POINT3_t unit = u;
    ASSERT_EQ(MathNormalize(&unit), 0);
    EXPECT_NEAR(MathLength(unit), 1.0, 1e-15);
    int turn = 0;
    const POINT3_t origin{0, 0, 0};
    ASSERT_EQ(MathTurnDirection(&origin, &u, &v, &turn), 0);
    // This is the z of the cross product of u and v - u with its sign reversed, so a negative
    // value means a left turn. For u = (1, 0) and v = (1, 1) it is 0 * 0 - 1 * 1 = -1, and the
    // turn is 1.
    const double cross = (v.x - u.x) * u.y - (v.y - u.y) * u.x;
    EXPECT_EQ(turn, cross < 0 ? 1 : -1);
  }
}

// The plane form must give MathAngleBetweenVectors' bits: its cases are
// those where a dropped zero term or snapping could show (parallel and
// opposite vectors, turns whose sine or cosine lies within the snapping of
// 0 or 1, zero coordinates of either sign, vectors too short), then random
// ones at several scales, some nearly parallel.
TEST(MathAngles, PlaneAngleMatchesTheGeneralOneBitForBit) {
  struct Case {
    POINT3_t u, v;
  };
  std::vector<Case> cases = {
      {{1, 0, 0}, {1, 0, 0}},         {{1, 0, 0}, {-1, 0, 0}},       {{1, 0, 0}, {0, 1, 0}},
      {{-0.0, 1, 0}, {0, -1, 0}},     {{1, 0, 0}, {1, 5e-15, 0}},    {{1, 0, 0}, {1, -5e-15, 0}},
      {{1, 0, 0}, {1, 1e-7, 0}},      {{1, 0, 0}, {-1, 3e-15, 0}},   {{3, 4, 0}, {-3, -4, 0}},
      {{1e-7, 0, 0}, {1, 0, 0}},      {{1, 1, 0}, {1e-7, -1e-7, 0}}, {{2e-6, 0, 0}, {0, -2e-6, 0}},
      {{1e300, 1e300, 0}, {-1, 1, 0}}, {{0, 0, 0}, {1, 0, 0}},      {{1, 0, 0}, {5e-15, 1, 0}},
      {{0, 2, 0}, {-3, -4e-14, 0}},
  };
  std::mt19937_64 random(1121);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0), exponent(-5.0, 5.0), tilt(-1e-7, 1e-7);
  for (int i = 0; i < 2000; ++i) {
    // Scales run from 1e-5 to 1e5; at the small end a vector can fall under the 1e-6 zero
    // tolerance, so failing calls may be compared as well.
    const double scale = std::pow(10.0, exponent(random));
    const POINT3_t u{scale * coordinate(random), scale * coordinate(random), 0};
    // Every fourth v is three times u plus a tilt of at most 1e-7 of the scale, so it is nearly
    // parallel to u unless u itself is very short.
    const POINT3_t v = i % 4 == 0 ? POINT3_t{u.x * 3 + scale * tilt(random), u.y * 3 + scale * tilt(random), 0}
                                  : POINT3_t{scale * coordinate(random), scale * coordinate(random), 0};
    cases.push_back({u, v});
  }
  for (const Case& c : cases) {
    for (const double normalZ : {1.0, -1.0}) {
      const POINT3_t normal{0, 0, normalZ};
      double general = -9, plane = -9;
      const int32_t generalStatus = MathAngleBetweenVectors(&c.u, &c.v, &normal, &general);
      ASSERT_EQ(MathAngleBetweenVectorsXY(&c.u, &c.v, normalZ, &plane), generalStatus);
      // Compared as bits because == would take -0.0 for 0.0. The output is compared on failure
      // too, so both forms must leave the same value there.
      EXPECT_EQ(std::bit_cast<uint64_t>(plane), std::bit_cast<uint64_t>(general))
          << c.u.x << " " << c.u.y << " to " << c.v.x << " " << c.v.y << " about " << normalZ;
    }
  }
  double angle = 0;
  EXPECT_EQ(MathAngleBetweenVectorsXY(nullptr, &cases[0].v, 1.0, &angle), ERR_BAD_ARGUMENT);
}

TEST(MathAngles, DirectionAngles) {
  const POINT3_t v{1, 1, 1};
  double a = 9, b = 9, c = 9;
  MathDirectionAngles(&v, &a, &b, &c);
  EXPECT_DOUBLE_EQ(a, -MATH_PI / 4);
  EXPECT_DOUBLE_EQ(b, MATH_PI / 4);
  EXPECT_DOUBLE_EQ(c, MATH_PI / 4);
  // An x of 1e-15 has to count as zero: b must be exactly 0, not a lean of about 1e-15 radians.
  const POINT3_t alongZ{1e-15, 0, 1};
  MathDirectionAngles(&alongZ, &a, &b, &c);
  EXPECT_EQ(b, 0.0);
}

TEST(MathRounding, WorkedValues) {
  struct Case {
    double x;
    int32_t decimals;
    double expected;
  };
  // Ties go down, towards minus infinity: 2.5 gives 2 and -2.5 gives -3, unlike std::round, which
  // goes away from zero. With decimals the scaled value follows the same rule: 0.125 becomes 12.5,
  // then 12, then 0.12, while -0.125 ends at -0.13. Negative decimals act like 0, so 2.5 with -1
  // gives 2.
  const std::vector<Case> cases = {
      {2.5, 0, 2.0},
      {-2.5, 0, -3.0},
      {3.5, 0, 3.0},
      {2.6, 0, 3.0},
      {7.0, 0, 7.0},
      {-0.4, 0, -0.0},
      {6.99999999999999, 0, 7.0},  // within 1e-14 below an integer
      {0.125, 2, 0.12},
      {-0.125, 2, -0.13},
      {2.675, 2, 2.67},
      {1.2345, 3, 1.234},
      {1.23456789012, 8, 1.2345678900000003},
      {12.5, 0, 12.0},
      {2.5, -1, 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MathRoundToDecimals(c.x, c.decimals), c.expected) << c.x << " to " << c.decimals;
  }
  for (double x : {2.5, -2.5, 3.5, 2.6, 7.0}) EXPECT_EQ(MathRound(x), MathRoundToDecimals(x, 0));
}

TEST(MathRounding, TruncatesTowardZeroWithinTheIntRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Converting a double outside the int range with a plain cast is undefined in C++, so the ends
  // and infinities are clamped and NaN becomes 0. 2147483647.9 still truncates to INT32_MAX.
  const struct {
    double x;
    int32_t expected;
  } cases[] = {{2.7, 2},
               {-0.99, 0},
               {-2.7, -2},
               {2147483647.9, INT32_MAX},
               {1e300, INT32_MAX},
               {-1e300, INT32_MIN},
               {inf, INT32_MAX},
               {-inf, INT32_MIN},
               {nan, 0}};
  for (const auto& c : cases) EXPECT_EQ(MathTruncateToInt(c.x), c.expected) << c.x;
}

TEST(MathRounding, ScalesStepByStepNotByAPower) {
  // One division by 1e8 would give 1.23456789 here.
  EXPECT_NE(MathRoundToDecimals(1.23456789012, 8), 123456789.0 / 1e8);
}

TEST(MathRounding, StaysWithinHalfAStepOnRandomValues) {
  std::mt19937_64 random(20261212);
  std::uniform_real_distribution<double> values(-1e4, 1e4);
  for (int i = 0; i < 2000; ++i) {
    const double x = values(random);
    const int32_t decimals = i % 7;
    const double step = std::pow(10.0, -decimals);
    const double rounded = MathRoundToDecimals(x, decimals);
    // The half step gets a little slack, as scaling up and dividing back both round.
    EXPECT_LE(std::fabs(rounded - x), 0.5 * step * (1 + 1e-9) + 1e-9) << x << " " << decimals;
    // Rounding a rounded value must give the very same double, even though the decimal result is
    // seldom exact in binary.
    EXPECT_EQ(MathRoundToDecimals(rounded, decimals), rounded) << x << " " << decimals;
  }
}

TEST(MathRounding, PointsAndFloatsAndClamp) {
  POINT3_t p{0.125, -0.125, 2.675};
  MathRoundPoint(&p, 2);
  EXPECT_EQ(p.x, 0.12);
  EXPECT_EQ(p.y, -0.13);
  EXPECT_EQ(p.z, 2.67);

  POINT3_t f{0.1, -1e300, 3.0};
  MathRoundPointToFloat(&f);
  EXPECT_EQ(f.x, static_cast<double>(0.1f));
  // A finite value beyond the float range stops at the largest float and does not become infinite.
  EXPECT_EQ(f.y, -static_cast<double>(FLT_MAX));
  EXPECT_EQ(f.z, 3.0);

  struct Case {
    double min, max, value, expected;
  };
  // With min above max the upper limit wins, as if it were applied last: for {5, 1, 0} the value
  // is raised to 5 and then cut to 1.
  const std::vector<Case> cases = {{0, 10, 5, 5}, {0, 10, -1, 0}, {0, 10, 11, 10}, {5, 1, 3, 1}, {5, 1, 0, 1}};
  for (const Case& c : cases) {
    double value = c.value;
    MathClamp(c.min, c.max, &value);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(MathRounding, NearestFloatOfEachValue) {
  struct Case {
    double value, expected;
  };
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // 1e39 is finite but above FLT_MAX, so it is held there, while a true infinity stays infinite.
  // 1e-50 is far below the smallest subnormal float and becomes 0.
  const std::vector<Case> cases = {{0.1, 0.100000001490116119384765625},
                                   {-0.7, -0.699999988079071044921875},
                                   {3.0, 3.0},
                                   {1e39, FLT_MAX},
                                   {-1e300, -FLT_MAX},
                                   {kInfinity, kInfinity},
                                   {1e-50, 0.0}};
  for (const Case& c : cases) EXPECT_EQ(static_cast<double>(MathNearestFloat(c.value)), c.expected) << c.value;
  EXPECT_TRUE(std::isnan(MathNearestFloat(std::nan(""))));
}

// Float boxes must hold the double range they were made from.
TEST(MathRounding, FloatBelowAndAboveBracketTheValue) {
  for (const double value : {0.1, -0.7, 3.0, 1e-50, -1e-50, 123456.789, -98765.4321}) {
    const float below = MathFloatBelow(value), above = MathFloatAbove(value);
    EXPECT_LE(static_cast<double>(below), value);
    EXPECT_GE(static_cast<double>(above), value);
    // A value that is itself a float, such as 3.0, gives the same float twice; one between two
    // floats gives those two neighbours.
    EXPECT_LE(above, std::nextafter(below, HUGE_VALF)) << value;  // equal or neighbours
  }
  EXPECT_EQ(MathFloatBelow(3.0), 3.0f);
  EXPECT_EQ(MathFloatAbove(3.0), 3.0f);
  // 1e39 lies between FLT_MAX and infinity, so these are its two bounds: the outer one has to be
  // infinite, or a float box would no longer hold the value. The negative side mirrors this.
  EXPECT_EQ(MathFloatBelow(1e39), FLT_MAX);
  EXPECT_EQ(MathFloatAbove(1e39), HUGE_VALF);
  EXPECT_EQ(MathFloatBelow(-1e39), -HUGE_VALF);
  EXPECT_EQ(MathFloatAbove(-1e39), -FLT_MAX);
}

namespace {

// Values at both signs, at zero, among the subnormals, where the exponent
// changes, at the float range's end, and at random over the range.
std::vector<double> FloatRoundingProbes() {
  const double tiny = FLT_TRUE_MIN, normal = FLT_MIN, largest = FLT_MAX;
  std::vector<double> values;
  // tiny / 2 and 1.5 * tiny lie halfway between two floats, where a conversion to the nearest one
  // has a tie to break. The factors 1 - 1e-9 and the 1e-12 offsets give doubles that are not
  // floats, just beside a change of exponent or the end of the range.
  for (const double magnitude : {0.0, tiny / 2, tiny, 1.5 * tiny, normal, normal * (1 - 1e-9), 1.0 + 1e-12,
                                 1.0 - 1e-12, 0.1, largest, largest * (1 - 1e-9)}) {
    values.push_back(magnitude);
    values.push_back(-magnitude);
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  // Magnitudes stay within 2^127, inside the float range, and reach below 2^-149, the smallest
  // subnormal float.
  std::uniform_int_distribution<int> exponent(-150, 127);
  for (int k = 0; k < 2000; ++k) values.push_back(std::ldexp(mantissa(random), exponent(random)));
  return values;
}

}  // namespace

// Below is the largest float not above the value, above the smallest not
// below it: the neighbour across is on the other side, at both signs, at
// zero, among the subnormals and where the exponent changes.
TEST(MathRounding, FloatBelowAndAboveAreTheNearestFloatsOnTheirSides) {
  for (const double value : FloatRoundingProbes()) {
    const float below = MathFloatBelow(value), above = MathFloatAbove(value);
    EXPECT_LE(static_cast<double>(below), value) << value;
    EXPECT_GT(static_cast<double>(std::nextafter(below, HUGE_VALF)), value) << value;
    EXPECT_GE(static_cast<double>(above), value) << value;
    EXPECT_LT(static_cast<double>(std::nextafter(above, -HUGE_VALF)), value) << value;
  }
}

// The inline rounding gives the very floats of MathFloatBelow and
// MathFloatAbove, bit for bit (the sign of a zero too), beyond the float
// range and for NaN as well.
TEST(MathRounding, FloatOutwardMatchesBelowAndAbove) {
  std::vector<double> values = FloatRoundingProbes();
  // Infinity and NaN cannot join the shared probes: nothing is greater than infinity and no
  // ordering holds for NaN, so the strict neighbour checks of the test above would fail.
  for (const double beyond : {1e39, -1e39, HUGE_VAL, -HUGE_VAL, std::nan("")}) values.push_back(beyond);
  for (const double value : values) {
    // Comparing bits also lets NaN results match, which == never would.
    EXPECT_EQ(std::bit_cast<uint32_t>(MathFloatOutward<true>(value)), std::bit_cast<uint32_t>(MathFloatBelow(value)))
        << value;
    EXPECT_EQ(std::bit_cast<uint32_t>(MathFloatOutward<false>(value)), std::bit_cast<uint32_t>(MathFloatAbove(value)))
        << value;
  }
}

TEST(MathBits, Nibbles) {
  uint32_t word = 0;
  // Index 0 is the lowest four bits and index 7 the highest. The new word is both stored and
  // returned.
  EXPECT_EQ(MathSetNibble(7, 15, &word), 15u << 28);
  EXPECT_EQ(word, 15u << 28);
  uint32_t out = 99;
  // 160 is 0xA0, so nibble 1 holds 10.
  MathGetNibble(1, 160, &out);
  EXPECT_EQ(out, 10u);

  // A value above 15 is cut to its low four bits and leaves the neighbours alone.
  word = 0x12345678u;
  EXPECT_EQ(MathSetNibble(2, 0x1Au, &word), 0x12345A78u);
  EXPECT_EQ(MathSetNibble(0, 0xFFFFFFFFu, &word), 0x12345A7Fu);

  // Indexes outside 0..7 change and read nothing.
  EXPECT_EQ(MathSetNibble(8, 1, &word), 0x12345A7Fu);
  EXPECT_EQ(MathSetNibble(-1, 1, &word), 0x12345A7Fu);
  out = 99;
  MathGetNibble(8, word, &out);
  EXPECT_EQ(out, 99u);
  for (int32_t i = 0; i < 8; ++i) {
    MathGetNibble(i, 0x76543210u, &out);
    EXPECT_EQ(out, static_cast<uint32_t>(i));
  }
}

TEST(MathBits, PackAndSplitShorts) {
  struct Case {
    int32_t low, high, packed;
  };
  // low fills bits 0 to 15 and high bits 16 to 31. A negative low must not spread its sign into
  // the upper half: {-1, 0} packs to 0x0000FFFF and not to 0xFFFFFFFF. Splitting restores the
  // sign, so 0xFFFF comes back as -1.
  const std::vector<Case> cases = {
      {1, 2, 0x00020001},
      {-1, 0, 0x0000FFFF},
      {0, -1, static_cast<int32_t>(0xFFFF0000u)},
      {-32768, 32767, 0x7FFF8000},
  };
  for (const Case& c : cases) {
    int32_t packed = 0;
    MathPackShorts(c.low, c.high, &packed);
    EXPECT_EQ(packed, c.packed);
    int16_t low = 0, high = 0;
    MathSplitShorts(packed, &low, &high);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
  }
}

TEST(MathText, PathNameStart) {
  // The result is the index just after the last separator, and both slashes count: the / at index
  // 6 gives 7. A path that ends in a separator gives its own length, which is an empty name.
  EXPECT_EQ(MathPathNameStart(u"C:\\abc/file.spm"), 7);
  EXPECT_EQ(MathPathNameStart(u"file.spm"), 0);
  EXPECT_EQ(MathPathNameStart(u"/a/b\\"), 5);
  EXPECT_EQ(MathPathNameStart(u""), 0);
  EXPECT_EQ(MathPathNameStart(nullptr), 0);
}

TEST(MathText, IPv4Address) {
  for (const char* good : {"1.2.3.4", "192.168.0.1", "255.255.255.255", "10.0.0.0"}) {
    EXPECT_EQ(MathIsIPv4Address(good), 1) << good;
  }
  // The first part may not be 0, no part may have a leading zero, a sign or a space, and 255 is
  // the largest value. 4294967297 is 2^32 + 1, which would pass as 1 if it were read into 32 bits
  // without an overflow check.
  for (const char* bad : {"0.1.2.3", "01.2.3.4", "1.02.3.4", "1.2.3.256", "256.1.1.1", "+1.2.3.4", "1.-2.3.4",
                          " 1.2.3.4", "1.2.3.4 ", "1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.4294967297", "", "a.b.c.d"}) {
    EXPECT_EQ(MathIsIPv4Address(bad), 0) << bad;
  }
  EXPECT_EQ(MathIsIPv4Address(nullptr), 0);
}
