/*
 * Pins down the arithmetic on rotary axis angles: snapping, wrapping, choosing a representative by
 * mode, following a reference, mirroring and comparing. Most tests run a table of radians through
 * a function that rewrites the angle in place, so each row works on its own copy. Limits for the
 * range mode are given in degrees, the angles in radians. Angles that are not finite must come
 * back unchanged without an endless search, and a recorder created before the call collects the
 * error codes.
 */
#include "machineangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "error_recorder.h"
#include "machine_fixture.h"

namespace {

constexpr double kPi = M_PI;
constexpr double kTwoPi = 2.0 * M_PI;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

struct SnapCase {
  int32_t positive;
  double angle;
  double expected;
};

TEST(MachineAngle, SnapWrapsByAtMostOneTurnAndSnapsQuarterTurns) {
  // With positive nonzero the result runs from 0 up to 2pi, otherwise from -pi to pi. 6.2831850 is
  // about 3e-7 short of 2pi and must give 0, so a full turn and zero are one value here. 3.1415930
  // is slightly past pi yet snaps to +pi; wrapping alone would give nearly -pi.
  const SnapCase cases[] = {
      {1, -0.5, kTwoPi - 0.5},      {0, 4.0, 4.0 - kTwoPi},   {1, 6.2831850, 0.0},   {0, 3.1415930, kPi},
      {1, 7.0, 7.0 - kTwoPi},       {1, 5e-7, 0.0},           {0, -3.1415920, -kPi}, {1, 1.5707970, kPi / 2},
      {1, -1.5707960, 3 * kPi / 2}, {0, -7.0, -7.0 + kTwoPi}, {0, kPi, kPi},         {1, kTwoPi, 0.0},
  };
  for (const SnapCase& c : cases) {
    double a = c.angle;
    MachineSnapAngle(c.positive, &a);
    EXPECT_DOUBLE_EQ(a, c.expected) << c.positive << " " << c.angle;
  }
}

TEST(MachineAngle, WrapBringsIntoOneTurnBothEndsIncluded) {
  // Unlike the snapping function, this one keeps 2pi. An excess of 5e-15 near 2pi is about six
  // steps of a double, more than the four EXPECT_DOUBLE_EQ forgives, so a missing snap is noticed.
  // -13 needs three turns, since two leave about -0.43.
  const std::vector<std::pair<double, double>> cases = {
      {5e-15, 0.0},        {kTwoPi + 5e-15, kTwoPi}, {kTwoPi, kTwoPi},           {3.0, 3.0},
      {7.0, 7.0 - kTwoPi}, {-1.0, kTwoPi - 1.0},     {-13.0, -13.0 + 3 * kTwoPi}};
  for (const auto& [angle, expected] : cases) {
    double a = angle;
    MachineWrapAngle(&a);
    EXPECT_DOUBLE_EQ(a, expected) << angle;
  }
}

// Stepping by 2pi never ends for infinity or NaN and takes |a|/2pi steps for a
// huge angle.
TEST(MachineAngle, WrapOfNonFiniteOrHugeAnglesEnds) {
  for (const double bad : {kInf, -kInf, kNaN}) {
    ScopedErrorRecorder errors;
    double a = bad;
    MachineWrapAngle(&a);
    EXPECT_TRUE(std::isnan(bad) ? std::isnan(a) : a == bad);
    EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-2});
  }
  for (const double huge : {1e300, -1e300, 1e17, -3e9}) {
    double a = huge;
    MachineWrapAngle(&a);
    // Only the interval can be asserted: at 1e17 neighbouring doubles are 16 apart, wider than a
    // turn.
    EXPECT_GE(a, 0.0);
    EXPECT_LE(a, kTwoPi);
  }
}

// The result is 1 when the range mode finds no representative, and the angle must then keep its
// input value; otherwise it is 0.
struct NormalizeCase {
  int32_t mode;
  double minDegrees, maxDegrees;
  double angle;
  int32_t result;
  double expected;
};

TEST(MachineAngle, NormalizeByMode) {
  // For 90 to 180 degrees, 8.5 less one turn is about 2.217, between 1.571 and 3.142, and is
  // taken; 7.0 less one turn is about 0.717, already below the range, hence result 1. In the 270
  // mode 20.0 needs three turns, because two leave 7.43, above 4.712. An angle that starts on a
  // range limit, such as 2pi with 0 to 360, is accepted as it stands.
  const NormalizeCase cases[] = {
      {ANGLE_MODE_FREE, 0, 0, 100.0, 0, 100.0},
      {ANGLE_MODE_0_360, 0, 0, -0.5, 0, kTwoPi - 0.5},
      {ANGLE_MODE_0_360, 0, 0, kTwoPi, 0, kTwoPi},
      {ANGLE_MODE_180, 0, 0, 4.0, 0, 4.0 - kTwoPi},
      {ANGLE_MODE_270, 0, 0, 5.0, 0, 5.0 - kTwoPi},
      {ANGLE_MODE_270, 0, 0, -5.0, 0, -5.0 + kTwoPi},
      {ANGLE_MODE_270, 0, 0, 20.0, 0, 20.0 - 3 * kTwoPi},
      {ANGLE_MODE_360, 0, 0, -6.0, 0, -6.0},
      {ANGLE_MODE_360, 0, 0, 13.0, 0, 13.0 - 2 * kTwoPi},
      {ANGLE_MODE_RANGE, 90, 180, 8.5, 0, 8.5 - kTwoPi},
      {ANGLE_MODE_RANGE, 90, 180, 7.0, 1, 7.0},
      {ANGLE_MODE_RANGE, 0, 360, kTwoPi, 0, kTwoPi},
      {ANGLE_MODE_RANGE, 0, 360, -kTwoPi, 1, -kTwoPi},
      {ANGLE_MODE_RANGE, -180, 180, -10.0, 0, -10.0 + 2 * kTwoPi},
      {7, 0, 0, 100.0, 0, 100.0},
      {-1, 0, 0, -100.0, 0, -100.0},
  };
  for (const NormalizeCase& c : cases) {
    double a = c.angle;
    EXPECT_EQ(MachineNormalizeAngle(c.mode, c.minDegrees, c.maxDegrees, &a), c.result)
        << "mode " << c.mode << " angle " << c.angle;
    EXPECT_DOUBLE_EQ(a, c.expected) << "mode " << c.mode << " angle " << c.angle;
  }
}

TEST(MachineAngle, NormalizeOfNonFiniteAnglesLeavesThemAndReports) {
  for (const int32_t mode : {ANGLE_MODE_0_360, ANGLE_MODE_270, ANGLE_MODE_360, ANGLE_MODE_RANGE}) {
    for (const double bad : {kInf, -kInf}) {
      ScopedErrorRecorder errors;
      double a = bad;
      // Only the range mode turns the failure into result 1; the other modes listed here report
      // the error but still return 0.
      EXPECT_EQ(MachineNormalizeAngle(mode, 0, 90, &a), mode == ANGLE_MODE_RANGE ? 1 : 0);
      EXPECT_EQ(a, bad);
      EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-2});
    }
    double a = kNaN;
    MachineNormalizeAngle(mode, 0, 90, &a);
    EXPECT_TRUE(std::isnan(a));
  }
  // A range limit that is not finite cannot end the search either.
  ScopedErrorRecorder errors;
  double a = -1.0;
  EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_RANGE, kNaN, 90, &a), 1);
  EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_RANGE, 1e308, kInf, &a), 1);
  EXPECT_EQ(a, -1.0);
  EXPECT_EQ(errors.Codes().size(), 2u);
}

// Far-out angles are reduced first and land where the loops would.
TEST(MachineAngle, NormalizeOfHugeAnglesEndsInRange) {
  for (const double huge : {1e300, -1e300, 4e15, -4e15, 12345678.9}) {
    double a = huge;
    EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_270, 0, 0, &a), 0);
    EXPECT_LE(std::fabs(a), 1.5 * kPi);
    a = huge;
    EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_360, 0, 0, &a), 0);
    EXPECT_LE(std::fabs(a), kTwoPi);
    a = huge;
    // The limits are a full turn apart, so every direction not on a limit has exactly one
    // representative strictly between them.
    EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_RANGE, -90, 270, &a), 0);
    EXPECT_GT(a, -kPi / 2);
    EXPECT_LT(a, 1.5 * kPi);
  }
  // Where fmod takes over, the answer is the representative the loop finds.
  const double far = 2048.0 * kTwoPi + 1.0;
  double a = far;
  EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_RANGE, 0, 90, &a), 0);
  EXPECT_NEAR(a, 1.0, 1e-9);
  // The candidates around the range are -1 and about 5.283, and neither lies between 0 and 1.571.
  // The exact comparison demands the original angle back, not a reduced one.
  a = -far;
  EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_RANGE, 0, 90, &a), 1);
  EXPECT_EQ(a, -far);
  // A range far from the angle is searched without stepping turn by turn.
  a = 0.5;
  // 3.6e9 degrees are exactly ten million turns, so 0.5 rad, about 28.6 degrees, falls inside the
  // 90 degree window. The remainder below compares directions whatever number of turns was added.
  EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_RANGE, 3.6e9, 3.6e9 + 90, &a), 0);
  EXPECT_NEAR(std::remainder(a - 0.5, kTwoPi), 0.0, 1e-3);
  EXPECT_GT(a, 3.6e9 * kPi / 180);
}

// This concerns values reached by adding or removing turns; an angle already on a limit is
// accepted unchanged. From three turns downwards the candidates 2pi and 0 are both limits.
TEST(MachineAngle, ModeRangeNeverAcceptsAValueOnALimit) {
  // From -2pi the values reached are 0, 2pi and 4pi: none strictly inside.
  double a = -kTwoPi;
  EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_RANGE, 0, 360, &a), 1);
  a = 3 * kTwoPi;
  EXPECT_EQ(MachineNormalizeAngle(ANGLE_MODE_RANGE, 0, 360, &a), 1);
}

TEST(MachineAngle, InRangeLimits) {
  struct Case {
    int32_t mode;
    double minDegrees, maxDegrees, angle;
    int32_t expected;
  };
  // The slack is about 1e-6: 9e-7 past 2pi passes, 2e-6 below 0 fails. The limits count as inside,
  // so pi/2 passes for 90 to 180 degrees.
  const Case cases[] = {
      {ANGLE_MODE_0_360, 0, 0, -1e-7, 1},
      {ANGLE_MODE_0_360, 0, 0, -2e-6, 0},
      {ANGLE_MODE_0_360, 0, 0, kTwoPi + 9e-7, 1},
      {ANGLE_MODE_0_360, 0, 0, 7.0, 0},
      {ANGLE_MODE_180, 0, 0, -kPi - 5e-7, 1},
      {ANGLE_MODE_180, 0, 0, kPi + 2e-6, 0},
      {ANGLE_MODE_270, 0, 0, 4.71, 1},
      {ANGLE_MODE_270, 0, 0, -4.72, 0},
      {ANGLE_MODE_360, 0, 0, -kTwoPi, 1},
      {ANGLE_MODE_360, 0, 0, 6.3, 0},
      {ANGLE_MODE_RANGE, 90, 180, kPi / 2, 1},
      {ANGLE_MODE_RANGE, 90, 180, 1.5, 0},
      {ANGLE_MODE_FREE, 0, 0, 1e9, 1},
      {9, 0, 0, -1e9, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MachineIsAngleInRange(c.mode, c.minDegrees, c.maxDegrees, c.angle), c.expected)
        << c.mode << " " << c.angle;
  }
}

TEST(MachineAngle, AlignContinuesTheReferenceWithinAQuarterTurn) {
  // A close direction joins the reference on its own turn: 20.3 stays beside 20.0 instead of
  // wrapping to about 1.45. -3.5e38 also counts as no reference, so 7.0 is merely wrapped.
  const std::vector<std::tuple<double, double, double>> cases = {
      {6.2, 0.1, 6.2 + (0.1 + kTwoPi - 6.2)},  // across 2pi: about 6.383
      {0.0, 2.0, 2.0},                         // farther than pi/2: only wrapped
      {0.1, 6.2, 0.1 - (0.1 + kTwoPi - 6.2)},  // backwards across 0
      {1.0, 1.0 + kTwoPi, 1.0},                // the same direction: the reference itself
      {1.0, 1.0 + kPi, 1.0 + kPi},             // opposite: unchanged
      {MACHINE_NO_ANGLE, -1.0, kTwoPi - 1.0},  // no reference: wrapped
      {-3.5e38, 7.0, 7.0 - kTwoPi},
      {20.0, 20.3, 20.3},
  };
  for (const auto& [reference, angle, expected] : cases) {
    double a = angle;
    MachineAlignAngle(reference, &a);
    EXPECT_NEAR(a, expected, 1e-12) << reference << " " << angle;
  }
}

TEST(MachineAngle, UnwindTakesTheShorterTurnFromTheReference) {
  // Unlike alignment, there is no quarter turn limit: 6.0 seen from 0 becomes about -0.283. From
  // -20 the angle 3.0 goes back four turns to about -22.133.
  const std::vector<std::tuple<double, double, double>> cases = {
      {10.0, 0.5, 0.5 + 2 * kTwoPi},  // +3.066 rather than -3.217
      {MACHINE_NO_ANGLE, 0.5, 0.5},  {0.0, 6.0, 6.0 - kTwoPi}, {-20.0, 3.0, -20.0 + std::remainder(3.0 + 20.0, kTwoPi)},
      {2.0, 2.0 + kTwoPi, 2.0},     // the same position
      {1.0, 1.0 + kPi, 1.0 + kPi},  // half a turn apart: unchanged
  };
  for (const auto& [reference, angle, expected] : cases) {
    double a = angle;
    MachineUnwindAngle(reference, &a);
    EXPECT_NEAR(a, expected, 1e-12) << reference << " " << angle;
  }
}

TEST(MachineAngle, UnwoundAnglesFollowARandomWalkWithoutJumps) {
  std::mt19937_64 random(31);
  // Steps stay below pi in size; with a larger one the shorter turn would go the other way and
  // lose the true angle.
  std::uniform_real_distribution<double> step(-3.0, 3.0);
  double truth = 0.3, previous = 0.3;
  for (int i = 0; i < 2000; ++i) {
    truth += step(random);
    double a = std::remainder(truth, kTwoPi);
    MachineUnwindAngle(previous, &a);
    EXPECT_NEAR(a, truth, 1e-9);
    previous = a;
  }
}

TEST(MachineAngle, MirrorGivesTheTurnAboutTheOppositeAxis) {
  // The result is 2pi minus the angle without wrapping, so -1.0 gives about 7.283, but a result of
  // 2pi becomes 0.
  const std::vector<std::pair<double, double>> cases = {
      {0.5, kTwoPi - 0.5}, {0.0, 0.0}, {kTwoPi, 0.0}, {kPi, kPi}, {-1.0, kTwoPi + 1.0}};
  for (const auto& [angle, expected] : cases) {
    double a = angle;
    MachineMirrorAngle(&a);
    EXPECT_DOUBLE_EQ(a, expected) << angle;
  }
}

TEST(MachineAngle, WrapSolutionsByEachAxisMode) {
  MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, {1, 0, 0}, {0, 1, 0});
  // These rules differ from MachineNormalizeAngle: 4.0 lies within 270 degrees yet is brought
  // between -pi and pi, -1.0 gains a turn even in the 360 mode, and the unlisted mode 8 wraps
  // instead of leaving the angle alone.
  const std::vector<std::tuple<int32_t, double, double>> cases = {
      {ANGLE_MODE_FREE, -1.0, -1.0},
      {ANGLE_MODE_0_360, -1.0, kTwoPi - 1.0},
      {ANGLE_MODE_180, 4.0, 4.0 - kTwoPi},
      {ANGLE_MODE_270, 4.0, 4.0 - kTwoPi},
      {ANGLE_MODE_360, -1.0, kTwoPi - 1.0},
      {ANGLE_MODE_RANGE, -1.0, kTwoPi - 1.0},
      {8, -1.0, kTwoPi - 1.0},
  };
  for (const auto& [mode, angle, expected] : cases) {
    machine->angleMode1 = mode;
    machine->angleMode2 = ANGLE_MODE_180;
    double axis1[2] = {angle, angle};
    double axis2[2] = {4.0, -1.0};
    MachineWrapSolutions(machine.get(), axis1, axis2);
    EXPECT_DOUBLE_EQ(axis1[0], expected) << mode;
    EXPECT_DOUBLE_EQ(axis1[1], expected) << mode;
    EXPECT_DOUBLE_EQ(axis2[0], 4.0 - kTwoPi);
    EXPECT_DOUBLE_EQ(axis2[1], -1.0);
  }
}

TEST(MachineAngle, CompareGivesTheTurningDirections) {
  struct Case {
    double prev1, prev2, next1, next2;
    int32_t direction1, direction2;
  };
  const Case cases[] = {
      {0.0, 1.0, 1.5 * kPi, 1.0000005, -1, 0},  // 0 taken as 2pi
      {1.5 * kPi, 0.0, 0.0, 1.5 * kPi, 1, 1},   // 0 taken as 2pi; axis 2 not fixed up
      {kTwoPi, 0.0, 1.0, -1.0, 1, -1},          // 2pi taken as 0
      {1.0, 0.0, kTwoPi, 0.0, -1, 0},           // 2pi taken as 0
      {2.0, 0.0, 1.0, 0.0, -1, 0},
      {1.0, 0.0, 1.0 + 5e-7, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    // 9 is no direction, so an output that is not written shows up.
    int32_t d1 = 9, d2 = 9;
    MachineCompareAngles(nullptr, c.prev1, c.prev2, c.next1, c.next2, &d1, &d2);
    EXPECT_EQ(d1, c.direction1) << c.prev1 << " -> " << c.next1;
    EXPECT_EQ(d2, c.direction2) << c.prev2 << " -> " << c.next2;
  }
}

TEST(MachineAngle, TiltBeyondTheNutatingHeadsReach) {
  struct Case {
    int32_t configuration;
    double nutation;
    POINT3_t toolAxis;
    int32_t expected;
  };
  // At a nutation of 45 a z of 0 is within reach and -0.1 is not; at 30 the limit falls between
  // -0.4 and -0.6. Configuration 1 and nutation 0 report nothing even for an axis pointing
  // straight down.
  const Case cases[] = {
      {0, 45, {0, 0.5, -0.1}, 1}, {0, 45, {1, 0, 0}, 0},      {1, 45, {0, 0, -1}, 0},
      {0, 0, {0, 0, -1}, 0},      {0, 30, {0.6, 0, -0.4}, 0}, {0, 30, {0.3, 0, -0.6}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MachineIsTiltBeyondLimit(c.configuration, c.nutation, &c.toolAxis), c.expected)
        << c.configuration << " " << c.nutation << " " << c.toolAxis.z;
  }
}

}  // namespace
