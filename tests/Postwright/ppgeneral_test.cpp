/*
 * Checks how the general page's values decide which of its controls are enabled, and how a change
 * of units reaches the feed rate page. PPGeneralEnabling computes the flags from the page's
 * current values, and IsControlEnabled must agree with them. For units, the general page converts
 * the feed limits on the page that the host supplies, so that test holds both pages in one host.
 * The remaining tests cover the conversion function by itself and the values and limits of a new
 * page.
 */
#include "ppgeneral.h"

#include <gtest/gtest.h>

#include "page_fixture.h"

namespace {

using namespace pagetest;

// Writes the value directly without calling OnValueChanged, so a test that needs the page to react
// must call it afterwards. The field must exist on the page, since the result of Find is
// dereferenced unchecked.
void SetInt(CPWRPage& page, const char16_t* field, int32_t value) { page.Find(field)->integer = value; }

// The digits need both sequence numbers and leading zeros. The user delimiter is enabled only for
// delimiter 3 among the values tried. Mode 0 enables the absolute code and mode 1 the incremental
// one; units 0 enable the inch code and units 1 the metric one.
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
    // The controls follow the same rules.
    EXPECT_EQ(page.IsControlEnabled(1005), x.sequence);
    EXPECT_EQ(page.IsControlEnabled(1010), x.sequence);
    EXPECT_EQ(page.IsControlEnabled(1012), x.digits);
    EXPECT_EQ(page.IsControlEnabled(1024), x.comment);
    EXPECT_EQ(page.IsControlEnabled(1030), x.userDelimiter);
    EXPECT_EQ(page.IsControlEnabled(1142), x.incCode);
    EXPECT_EQ(page.IsControlEnabled(1138), x.metricCode);
    // This control stays enabled in each of the four cases, whatever the other values are.
    EXPECT_TRUE(page.IsControlEnabled(1021));
  }
}

TEST(PPGeneral, UnitsConversionGoesThereAndBackExactly) {
  const struct {
    double value, metric;
  } cases[] = {{100.0, 2540.0}, {1.0, 25.4}, {0.5, 12.7}, {1000.0, 25400.0}, {0.0, 0.0}};
  for (const auto& c : cases) {
    // Going to metric multiplies by 25.4, so 100 becomes 2540. That result may differ in the last
    // bits, but the way back must return exactly the starting value, so that switching units to
    // and fro does not make the limits drift.
    const double metric = PPGeneralConvertUnits(c.value, PPGENERAL_METRIC);
    EXPECT_DOUBLE_EQ(metric, c.metric);
    EXPECT_EQ(PPGeneralConvertUnits(metric, PPGENERAL_INCH), c.value);
  }
  // A unit that is neither inch nor metric leaves the value as it is.
  EXPECT_EQ(PPGeneralConvertUnits(7.0, -1), 7.0);
}

TEST(PPGeneral, SwitchingUnitsConvertsTheFeedLimitsOnly) {
  PageHost host;
  CPPGeneral general;
  host.Hold(general);
  CPWRPage& feed = host.FeedRate();
  host.Hold(feed);
  SetInt(general, u"GENERAL_Units", PPGENERAL_INCH);
  // Inch is set before the page becomes active, so the later move to metric is a real change of
  // units and not the starting state.
  general.OnSetActive();
  feed.Find(u"FEEDRATE_HighValue")->real = 100.0;
  feed.Find(u"FEEDRATE_LowValue")->real = 1.0;
  // The scale factor is a control value: it must still be 3.0 after both conversions.
  feed.Find(u"FEEDRATE_ScaleFactor")->real = 3.0;

  SetInt(general, u"GENERAL_Units", PPGENERAL_METRIC);
  general.OnValueChanged();
  EXPECT_DOUBLE_EQ(feed.Find(u"FEEDRATE_HighValue")->real, 2540.0);
  EXPECT_DOUBLE_EQ(feed.Find(u"FEEDRATE_LowValue")->real, 25.4);
  EXPECT_EQ(host.ModifiedCount(), 1);

  // Another change on the page converts nothing.
  general.OnValueChanged();
  EXPECT_DOUBLE_EQ(feed.Find(u"FEEDRATE_HighValue")->real, 2540.0);

  SetInt(general, u"GENERAL_Units", PPGENERAL_INCH);
  general.OnValueChanged();
  EXPECT_EQ(feed.Find(u"FEEDRATE_HighValue")->real, 100.0);
  EXPECT_EQ(feed.Find(u"FEEDRATE_LowValue")->real, 1.0);
  EXPECT_EQ(feed.Find(u"FEEDRATE_ScaleFactor")->real, 3.0);
  // The General page has no example: the record waits for the next copy.
  EXPECT_EQ(host.ModifiedCount(), 3);
}

TEST(PPGeneral, StartValues) {
  CPPGeneral page;
  EXPECT_EQ(page.Find(u"GENERAL_XYZShowLeadingZeros")->integer, 1);
  EXPECT_EQ(page.Control(1012)->maxValue, 32767.0);
  EXPECT_EQ(page.Control(1145)->maxValue, 10.0);
  EXPECT_EQ(page.Control(1141)->maxValue, 31.0);
}

}  // namespace
