// The rules of the Spindle, Setup, Misc, Tool Change and macro pages.
#include <gtest/gtest.h>

#include <set>

#include "page_fixture.h"
#include "ppmisc.h"
#include "ppsetup.h"
#include "ppspindle.h"
#include "pwr.h"
#include "pwrtransfer.h"

namespace {

using namespace pagetest;

// The page stands alone here, without a host: StandardBlock only reads the page's two items and
// returns the text, it does not need a record. Blanks in prefix and postfix are kept, as in "N "
// and " ;S".
TEST(PPSpindle, StandardBlockWrapsTheSpindleVariables) {
  struct Case {
    std::u16string prefix, postfix, expected;
  };
  const std::vector<Case> cases = {
      {u"", u"", u"[SPINDLE_CODE][SPINDLE_SPD][SPINDLE_ARC]"},
      {u"N ", u"", u"N [SPINDLE_CODE][SPINDLE_SPD][SPINDLE_ARC]"},
      {u"", u" ;S", u"[SPINDLE_CODE][SPINDLE_SPD][SPINDLE_ARC] ;S"},
      {u"(", u")", u"([SPINDLE_CODE][SPINDLE_SPD][SPINDLE_ARC])"},
  };
  CPPSpindle page;
  for (const Case& c : cases) {
    page.Find(u"SPINDLE_BlockPrefix")->text = c.prefix;
    page.Find(u"SPINDLE_BlockPostfix")->text = c.postfix;
    EXPECT_EQ(page.StandardBlock(1141), c.expected);
  }
}

// Control 1164 depends on the number of decimal places and is off at 0. Control 1051 is checked
// beside it to show that the rule does not reach further.
TEST(PPSpindle, TrailingZerosFollowDecimalPlaces) {
  CPPSpindle page;
  for (const auto& [places, enabled] :
       std::vector<std::pair<int32_t, bool>>{{0, false}, {1, true}, {2, true}, {8, true}}) {
    page.Find(u"SPINDLE_NumOfDecimalPlaces")->integer = places;
    EXPECT_EQ(page.IsControlEnabled(1164), enabled) << places;
    EXPECT_TRUE(page.IsControlEnabled(1051));
  }
}

// The spin buttons of the speed values: the factor by 0.0001, never below
// 0.1; the limits by whole units within their own ranges.
TEST(PPSpindle, SpinSteps) {
  CPPSpindle page;
  // A step down from 0.10005 would give 0.09995 and is held at 0.1, while 0.05 is lifted to 0.1
  // even by a step up. The limits keep their fraction, 10000.5 to 10001.5, and stop at 10000000
  // for the high and 1000000 for the low value.
  ExpectSpinSteps(page, {
                            {1050, u"SPINDLE_ScaleFactor", 1.0, true, 1.0001},
                            {1050, u"SPINDLE_ScaleFactor", 1.0, false, 0.9999},
                            {1050, u"SPINDLE_ScaleFactor", 0.1, false, 0.1},
                            {1050, u"SPINDLE_ScaleFactor", 0.10005, false, 0.1},
                            {1050, u"SPINDLE_ScaleFactor", 0.05, true, 0.1},
                            {1069, u"SPINDLE_HighValue", 10000.5, true, 10001.5},
                            {1069, u"SPINDLE_HighValue", 10000000.0, true, 10000000.0},
                            {1015, u"SPINDLE_LowValue", 1000000.0, true, 1000000.0},
                            {1015, u"SPINDLE_LowValue", 100.0, false, 99.0},
                        });
  page.Find(u"SPINDLE_NumOfDecimalPlaces")->integer = 8;
  // OnSpinDelta returns true although the value stays at 8: the result tells that the button
  // belongs to the page, not that something changed.
  EXPECT_TRUE(page.OnSpinDelta(1052, true));
  EXPECT_EQ(page.Find(u"SPINDLE_NumOfDecimalPlaces")->integer, 8) << "decimal places stay within 0 to 8";
}

TEST(PPSetup, WorkOffsetIsCutToItsField) {
  struct Case {
    std::u16string macro;
    bool cut;
    size_t length;
  };
  const std::u16string lines = u"G54\r\n";
  // The text has 1022 + 2 + 1 = 1025 characters. A plain cut at 1023 would keep the CR without its
  // LF, so the limit gives up one more character and ends at 1022.
  std::u16string endsInPair(1022, u'X');
  endsInPair += u"\r\nY";  // CR at 1022, LF at 1023: the pair is dropped whole
  const std::vector<Case> cases = {
      {u"", false, 0},
      {lines, false, 5},
      {std::u16string(1023, u'A'), false, 1023},
      {std::u16string(1024, u'A'), true, 1023},
      {std::u16string(5000, u'A'), true, 1023},
      {endsInPair, true, 1022},
  };
  for (const Case& c : cases) {
    // PPSetupLimitWorkOffset cuts its argument in place, so it works on a copy and the original is
    // left to compare with. What remains must be the unchanged beginning of the text.
    std::u16string macro = c.macro;
    EXPECT_EQ(PPSetupLimitWorkOffset(macro), c.cut) << c.macro.size();
    EXPECT_EQ(macro.size(), c.length);
    EXPECT_EQ(macro, c.macro.substr(0, c.length));
  }
}

TEST(PPMisc, FifteenCodesEachToItsOwnFieldAndOnlyTheCompensationGreyed) {
  CPPMiscellaneous page;
  std::set<int32_t> controls;
  int greyed = 0;
  // Ties the table of codes to the page and to the record: a control number may occur once, its
  // field must be an item of the page, and the record must hold it as text.
  for (int32_t i = 0; i < PPMISC_CONTROL_COUNT; ++i) {
    const PPMiscControl_t& control = PPMiscControls()[i];
    EXPECT_TRUE(controls.insert(control.controlId).second);
    EXPECT_NE(page.Find(control.field), nullptr);
    EXPECT_NE(PwrTransferField({control.field, PAGEITEM_TEXT}), nullptr);
    // The field name decides what the table has to say: a name containing "Compensation" must be
    // marked as not editable, any other as editable. A new code has to fit this rule as well as
    // the counts below.
    const bool compensation = std::u16string(control.field).find(u"Compensation") != std::u16string::npos;
    EXPECT_EQ(control.editable, !compensation);
    greyed += control.editable ? 0 : 1;
    // Only an editable code is held to 31 characters: a long greyed one read
    // from a file never blocks leaving the page or saving.
    ASSERT_NE(page.Control(control.controlId), nullptr);
    EXPECT_EQ(page.Control(control.controlId)->maxValue, control.editable ? 31.0 : 0.0);
    EXPECT_EQ(page.IsControlEnabled(control.controlId), control.editable);
  }
  // Four of the fifteen codes are greyed, which leaves eleven that can be typed into.
  EXPECT_EQ(greyed, 4);
  EXPECT_EQ(page.Items().size(), 15u) << "one item a code";
  // The "Durchg. Kühlung" row: on 1047, off 1070.
  EXPECT_EQ(std::u16string(PPMiscControls()[1].field), u"MISCELLANEOUS_CoolantThru");
  EXPECT_EQ(PPMiscControls()[1].controlId, 1047);
  EXPECT_EQ(std::u16string(PPMiscControls()[6].field), u"MISCELLANEOUS_CoolantThruOff");
  EXPECT_EQ(PPMiscControls()[6].controlId, 1070);
}

// The pages' captions, dialog numbers and the record fields they edit.
TEST(PPPages, CaptionsNumbersAndSwitches) {
  AllPages all;
  // The last number counts items, the record fields a page edits, not its controls. A field used
  // by several controls counts once, so adding a control changes the number only if it brings a
  // new field.
  const std::vector<std::tuple<CPWRPage*, std::u16string, int32_t, size_t>> pages = {
      {&all.spindle, u"Spindle", 109, 14},
      {&all.setup, u"Setup", 175, 3},
      {&all.startEnd, u"Start/End", 160, 2},
      {&all.toolChange, u"Tool Change", 112, 4},
      {&all.misc, u"Misc", 133, 15},
      {&all.cutterComp, u"Cutter Compensation", 180, 3},
      {&all.cutMotion, u"Cut Motion Start/End", 181, 4},
  };
  for (const auto& [page, caption, dialog, items] : pages) {
    EXPECT_EQ(page->Caption(), caption);
    EXPECT_EQ(page->DialogId(), dialog);
    EXPECT_EQ(page->Items().size(), items);
  }
  // A switch read as 5 is shown ticked and written as 1.
  PageHost host;
  // The odd value is set before Hold, because that is when the page takes its values from the
  // record.
  host.Definition()->TOOLCHANGE_OutputToolListAsComments = 5;
  CPPToolChange toolChange;
  host.Hold(toolChange, false);
  EXPECT_EQ(toolChange.Find(u"TOOLCHANGE_OutputToolListAsComments")->integer, 1);
  // Writing back replaces the 5 by the page's 1, so a record that has passed through the page
  // holds a plain 0 or 1 style switch.
  ASSERT_EQ(host.PagesToDefinition(), 0);
  EXPECT_EQ(host.Definition()->TOOLCHANGE_OutputToolListAsComments, 1);
}

// Only these block edits leave their selection alone when they get the focus;
// every other one drops it and shows the caret.
TEST(PPPages, BlockEditsThatKeepTheirSelection) {
  AllPages all;
  const std::set<std::pair<std::u16string, int32_t>> keeping = {{u"Cutter Compensation", 1090},
                                                                {u"Cutter Compensation", 1091},
                                                                {u"Cutter Compensation", 1092},
                                                                {u"Tool Change", 1088},
                                                                {u"Helical/Spiral", 1140}};
  // Caption and control number are kept together because the same number occurs on several pages.
  // Comparing whole sets finds a flag that is missing as well as one set on a further block edit.
  std::set<std::pair<std::u16string, int32_t>> found;
  for (CPWRPage* page : all.Pages()) {
    for (const PageControl_t& control : page->Controls()) {
      if (control.kind == PAGECTL_BLOCK && (control.flags & PAGEFLAG_KEEP_SELECTION))
        found.insert({page->Caption(), control.id});
    }
  }
  EXPECT_EQ(found, keeping);
}

}  // namespace
