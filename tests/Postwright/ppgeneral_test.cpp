#include "ppgeneral.h"

#include <gtest/gtest.h>

#include "pwrpage.h"

namespace {

void SetInt(CPWRPage& page, const char16_t* field, int32_t value) { page.Find(field)->integer = value; }

TEST(PPGeneral, EnablingByValues) {
  const struct {
    int32_t sequence, leadingZeros, comment, delimiter, mode, units;
    PPGeneralEnabling_t expected;
  } cases[] = {
      {1, 1, 1, 3, 0, 0, {true, true, true, true, true, false, true, false}},
      {1, 0, 0, 2, 1, 1, {true, false, false, false, false, true, false, true}},
      // Without sequence numbers the digits stay off whatever leading zeros say.
      {0, 1, 0, 0, 0, 1, {false, false, false, false, true, false, false, true}},
      {0, 0, 1, 1, 1, 0, {false, false, true, false, false, true, true, false}},
  };
  for (const auto& c : cases) {
    CPPGeneral page;
    SetInt(page, u"GENERAL_UseSequencNo", c.sequence);
    SetInt(page, u"GENERAL_ShowLeadingZeros", c.leadingZeros);
    SetInt(page, u"GENERAL_CommentOutput", c.comment);
    SetInt(page, u"GENERAL_Delimiter", c.delimiter);
    SetInt(page, u"GENERAL_Mode", c.mode);
    SetInt(page, u"GENERAL_Units", c.units);
    const PPGeneralEnabling_t e = PPGeneralEnabling(page);
    const PPGeneralEnabling_t& x = c.expected;
    EXPECT_EQ(e.sequence, x.sequence);
    EXPECT_EQ(e.digits, x.digits);
    EXPECT_EQ(e.comment, x.comment);
    EXPECT_EQ(e.userDelimiter, x.userDelimiter);
    EXPECT_EQ(e.absCode, x.absCode);
    EXPECT_EQ(e.incCode, x.incCode);
    EXPECT_EQ(e.inchCode, x.inchCode);
    EXPECT_EQ(e.metricCode, x.metricCode);
  }
}

TEST(PPGeneral, UnitsSwitchConvertsTheFeedLimitsAndBack) {
  const struct {
    double high, low, metricHigh, metricLow;
  } cases[] = {{100.0, 1.0, 2540.0, 25.4}, {0.0, 0.5, 0.0, 12.7}, {1000.0, 10.0, 25400.0, 254.0}};
  for (const auto& c : cases) {
    CPPFeedRate feed;
    feed.Find(u"FEEDRATE_HighValue")->real = c.high;
    feed.Find(u"FEEDRATE_LowValue")->real = c.low;
    feed.Find(u"FEEDRATE_ScaleFactor")->real = 3.0;

    EXPECT_TRUE(PPGeneralSwitchUnits(feed, PPGENERAL_INCH, PPGENERAL_METRIC));
    EXPECT_DOUBLE_EQ(feed.Find(u"FEEDRATE_HighValue")->real, c.metricHigh);
    EXPECT_DOUBLE_EQ(feed.Find(u"FEEDRATE_LowValue")->real, c.metricLow);
    EXPECT_TRUE(PPGeneralSwitchUnits(feed, PPGENERAL_METRIC, PPGENERAL_INCH));
    // Exactly the values before, not merely close to them.
    EXPECT_EQ(feed.Find(u"FEEDRATE_HighValue")->real, c.high);
    EXPECT_EQ(feed.Find(u"FEEDRATE_LowValue")->real, c.low);
    EXPECT_EQ(feed.Find(u"FEEDRATE_ScaleFactor")->real, 3.0);
  }
}

TEST(PPGeneral, SameUnitsConvertNothing) {
  CPPFeedRate feed;
  feed.Find(u"FEEDRATE_HighValue")->real = 100.0;
  EXPECT_FALSE(PPGeneralSwitchUnits(feed, PPGENERAL_METRIC, PPGENERAL_METRIC));
  EXPECT_EQ(feed.Find(u"FEEDRATE_HighValue")->real, 100.0);
  EXPECT_EQ(PPGeneralConvertUnits(7.0, -1), 7.0);
}

}  // namespace
