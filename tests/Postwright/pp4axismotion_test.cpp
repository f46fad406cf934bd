/*
 * Drives a CPP4AxisMotion page held by a PageHost. Button and spin ids go in through OnStandard
 * and OnSpinDelta, and the outcome is read from values found by field name, from control limits
 * and from the host's modification count. Each test builds its own host and page, so none depends
 * on another having run.
 */
#include "pp4axismotion.h"

#include <gtest/gtest.h>

#include "page_fixture.h"

namespace {

using namespace pagetest;

TEST(PP4AxisMotion, StandardBlocksAreOneLine) {
  PageHost host;
  CPP4AxisMotion page;
  host.Hold(page);
  page.OnStandard(1193);
  EXPECT_EQ(page.Find(u"GENERALMOTION_LinearBlock")->text,
            u"[LINEAR][NEXT_X][NEXT_Y][NEXT_Z][ROTATION_AXIS][ROTATION_DIR][ANGLE][FEEDRATE_CODE]"
            u"[ROTATION_FEEDVALUE]");
  page.OnStandard(1143);
  const std::u16string rapid = page.Find(u"GENERALMOTION_RapidBlock")->text;
  EXPECT_EQ(rapid,
            u"[RAPID][NEXT_X][NEXT_Y][NEXT_Z][ROTATION_AXIS][ROTATION_DIR][ANGLE][FEEDRATE_CODE]"
            u"[ROTATION_FEEDVALUE]");
  // Two OnStandard calls give a count of two, so each standard button press is one modification.
  EXPECT_EQ(host.ModifiedCount(), 2);

  // The rapid example: the sample texts in the block's order, one line.
  std::u16string expected;
  for (const char16_t* name : {u"[RAPID]", u"[NEXT_X]", u"[NEXT_Y]", u"[NEXT_Z]", u"[ROTATION_AXIS]", u"[ROTATION_DIR]",
                               u"[ANGLE]", u"[FEEDRATE_CODE]", u"[ROTATION_FEEDVALUE]"}) {
    // The expected line is assembled from the host's own sample texts, so rewording a sample does
    // not break the test, but a change in the block's order does.
    expected += SampleText(host, name);
  }
  EXPECT_EQ(page.Example(1105), expected + u"\r\n");
}

TEST(PP4AxisMotion, LimitsSpinsAndEnabling) {
  PageHost host;
  CPP4AxisMotion page;
  host.Hold(page);
  // Decimal places: the data exchange keeps them to 0..8, and so does the spin button.
  const PageControl_t* decimals = page.Control(1189);
  ASSERT_NE(decimals, nullptr);
  EXPECT_EQ(decimals->minValue, 0.0);
  EXPECT_EQ(decimals->maxValue, 8.0);
  page.Find(u"GENERALMOTION_NumOfDecimalPlaces")->integer = 8;
  page.OnSpinDelta(1190, true);
  EXPECT_EQ(page.Find(u"GENERALMOTION_NumOfDecimalPlaces")->integer, 8);
  // The record's code fields hold 1023 characters; so do their edits.
  for (int32_t id : {1182, 1183, 1184, 1185, 1186}) EXPECT_EQ(page.Control(id)->maxValue, 1023.0) << id;

  PageValue_t* factor = page.Find(u"GENERALMOTION_ScaleFactor");
  factor->real = 2.5;
  const double down[] = {1.5, 1.0, 1.0};
  // A step down takes off 1 but stops at 1.0: 2.5 becomes 1.5, then 1.0 instead of 0.5, and the
  // third step stays at 1.0.
  for (double expected : down) {
    page.OnSpinDelta(1188, false);
    EXPECT_DOUBLE_EQ(factor->real, expected);
  }
  page.OnSpinDelta(1188, true);
  EXPECT_DOUBLE_EQ(factor->real, 2.0);

  page.Find(u"GENERALMOTION_NumOfDecimalPlaces")->integer = 0;
  // No handler runs after the value is written, so enabling has to be worked out from the current
  // value at the time of the query.
  EXPECT_FALSE(page.IsControlEnabled(1191));
  page.Find(u"GENERALMOTION_NumOfDecimalPlaces")->integer = 2;
  EXPECT_TRUE(page.IsControlEnabled(1191));
  EXPECT_EQ(CPP4AxisMotion().Find(u"GENERALMOTION_IgnoreRotationDirMacro")->integer, 1);
}

}  // namespace
