#include "pp4axismotion.h"

#include <gtest/gtest.h>

namespace {

TEST(PP4AxisMotion, StandardBlocksAreOneLine) {
  EXPECT_EQ(PP4AxisMotionLinearStandard(),
            u"[LINEAR][NEXT_X][NEXT_Y][NEXT_Z][ROTATION_AXIS][ROTATION_DIR][ANGLE][FEEDRATE_CODE]"
            u"[ROTATION_FEEDVALUE]");
  EXPECT_EQ(PP4AxisMotionRapidStandard(),
            u"[RAPID][NEXT_X][NEXT_Y][NEXT_Z][ROTATION_AXIS][ROTATION_DIR][ANGLE][FEEDRATE_CODE]"
            u"[ROTATION_FEEDVALUE]");
}

TEST(PP4AxisMotion, TrailingZerosFollowTheDecimalPlaces) {
  EXPECT_FALSE(PP4AxisMotionTrailingZerosEnabled(0));
  EXPECT_TRUE(PP4AxisMotionTrailingZerosEnabled(8));
}

}  // namespace
