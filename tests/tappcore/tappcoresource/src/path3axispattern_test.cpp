// The spiral and radial finishing drivers: their pass spacing, default
// region and, end to end, the toolpaths over a hemisphere on a plate.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "box.h"
#include "error_recorder.h"
#include "mtool.h"
#include "mtool_fixture.h"
#include "path3axispattern.h"
#include "proj_fixture.h"
#include "ring.h"
#include "trace_fixture.h"

namespace {

constexpr double kPi = std::numbers::pi;

}  // namespace

TEST(Path3AxisPatternSpacing, ByStepType) {
  // Ball of radius 3; the effective radius handed in is 2.5.
  MillHolder ball(BallSpec(6));
  struct Case {
    int32_t radial;
    int32_t stepType;
    int32_t count;
    double distance, percent, scallop;
    int32_t status;
    int32_t byCount;
    int32_t countOut;
    double angle, spacing;
    int32_t countAfter;  // the pass count in the block afterwards
  };
  const double scallopWidth = 2 * std::sqrt(2 * 3 * 0.01 - 0.01 * 0.01);
  const Case cases[] = {
      // spiral
      {0, 0, 4, 0, 0, 0, 0, 1, 4, 0, 0, 4},
      {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0},  // raised for the pattern only
      {0, 0, -3, 0, 0, 0, 0, 1, 1, 0, 0, -3},
      {0, 1, 0, 0.7, 0, 0, 0, 0, 0, 0, 0.7, 0},
      {0, 1, 0, 0, 0, 0, -61, 0, 0, 0, 0, 0},
      {0, 1, 0, -1, 0, 0, -61, 0, 0, 0, 0, 0},
      {0, 1, 0, NAN, 0, 0, -61, 0, 0, 0, 0, 0},
      {0, 2, 0, 0, 20, 0, 0, 0, 0, 0, 1.0, 0},
      {0, 2, 0, 0, 0, 0, -61, 0, 0, 0, 0, 0},
      {0, 2, 0, 0, -5, 0, -61, 0, 0, 0, 0, 0},
      {0, 3, 0, 0, 0, 0.01, 0, 0, 0, 0, scallopWidth, 0},
      {0, 3, 0, 0, 0, 1e-14, -61, 0, 0, 0, 0, 0},
      {0, 3, 0, 0, 0, -1, -61, 0, 0, 0, 0, 0},
      {0, 4, 0, 1, 1, 1, -61, 0, 0, 0, 0, 0},
      {0, -1, 0, 1, 1, 1, -61, 0, 0, 0, 0, 0},
      // radial
      {1, 0, 1, 0, 0, 0, 0, 1, 0, kPi, 0, 1},
      {1, 0, 0, 0, 0, 0, 0, 1, 0, kPi, 0, 1},
      {1, 0, -2, 0, 0, 0, 0, 1, 0, kPi, 0, 1},
      {1, 0, 26, 0, 0, 0, 0, 1, 0, 2 * kPi / 25, 0, 26},
      {1, 1, 0, 0.7, 0, 0, 0, 0, 0, 0, 0.7, 0},
      {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // the pattern rejects the zero angle
      {1, 1, 0, -0.1, 0, 0, -61, 0, 0, 0, 0, 0},
      {1, 2, 0, 0, 20, 0, 0, 0, 0, 0, 1.0, 0},
      {1, 2, 0, 0, -20, 0, -61, 0, 0, 0, 0, 0},
      {1, 3, 0, 0, 0, 0.01, 0, 0, 0, 0, scallopWidth, 0},
      {1, 3, 0, 0, 0, 1e-14, -61, 0, 0, 0, 0, 0},
      {1, 9, 0, 1, 1, 1, -61, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut{};
    cut.stepType = c.stepType;
    cut.stepCount = c.count;
    cut.stepDistance = c.distance;
    cut.stepPercent = c.percent;
    cut.scallopHeight = c.scallop;
    PATH3AXISPATTERNSTEP_t step{};
    step.spacing = -123;
    ScopedErrorRecorder errors;
    const int32_t status = Path3AxisPatternSpacing(c.radial, &cut, ball.get(), 2.5, &step);
    const std::string what = "radial " + std::to_string(c.radial) + " type " + std::to_string(c.stepType);
    ASSERT_EQ(status, c.status) << what;
    EXPECT_EQ(cut.stepCount, c.countAfter) << what;
    if (status < 0) {
      EXPECT_EQ(step.spacing, -123) << what;
      EXPECT_EQ(errors.Codes().back(), -61) << what;
      continue;
    }
    EXPECT_EQ(step.byCount, c.byCount) << what;
    EXPECT_EQ(step.count, c.countOut) << what;
    EXPECT_NEAR(step.angle, c.angle, 1e-15) << what;
    EXPECT_NEAR(step.spacing, c.spacing, 1e-12) << what;
  }
  PATH3AXISPATTERNSTEP_t step{};
  CUTPARAMS_t cut{};
  EXPECT_EQ(Path3AxisPatternSpacing(0, nullptr, ball.get(), 1, &step), -2);
  EXPECT_EQ(Path3AxisPatternSpacing(0, &cut, nullptr, 1, &step), -2);
}

TEST(Path3AxisPatternDefaultRegion, CircleOfTwiceThePartDiagonal) {
  const BOX_t box{-3, -4, 0, 3, 4, 0};  // diagonal 10
  const POINT3_t centre{1, 2, 0};
  TRACE_t* circle = nullptr;
  ASSERT_EQ(Path3AxisPatternDefaultRegion(&centre, &box, &circle), 0);
  const std::vector<POINT3_t> points = TracePositions(circle);
  ASSERT_EQ(points.size(), 4u);
  ExpectPointNear(points.front(), {21, 2, 0}, 1e-12);
  ExpectPointNear(points.back(), {21, 2, 0}, 1e-12);
  for (const POINT3_t& p : points) EXPECT_NEAR(std::hypot(p.x - 1, p.y - 2), 20, 1e-12);
  EXPECT_GT(points[1].y, 2);  // counter-clockwise
  RingFree(&circle);

  BOX_t empty{};
  BoxInitEmpty(&empty);
  EXPECT_EQ(Path3AxisPatternDefaultRegion(&centre, &empty, &circle), -2);
  EXPECT_EQ(Path3AxisPatternDefaultRegion(nullptr, &box, &circle), -2);
}
