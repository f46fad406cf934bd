#include "cvarc.h"

#include <gtest/gtest.h>

#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"

namespace {

TEST(CvArcParamOfAngle, RangesWithAndWithoutTheZeroCrossing) {
  struct Case {
    double start, end, angle, t;
  };
  const double pi = MATH_PI, twoPi = MATH_TWO_PI;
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
  EXPECT_EQ(CvArcParamOfAngle(1.0, 1.0 + 5e-10, 1.0, &t), -3);
  EXPECT_EQ(t, -99);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_DEGENERATE});
}

}  // namespace
