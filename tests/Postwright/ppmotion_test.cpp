/*
 * Checks how the motion page builds its linear and rapid blocks and how it shows them. The
 * builders PPMotionLinearStandard and PPMotionRapidStandard are tested on plain values. The page
 * tests then press the Standard buttons, where order, prefix and postfix come straight from the
 * page but the modal switch has to reach it through the record. The examples are refreshed with
 * UpdateOutputExamples and read back from 1103 for the linear and 1104 for the rapid block.
 */
#include "ppmotion.h"

#include <gtest/gtest.h>

#include "page_fixture.h"

namespace {

using namespace pagetest;

// Orders 0 to 5 are the six axis sequences in alphabetical order, XYZ to ZYX. An order outside
// that range, 6 or -1, writes no axis and leaves just the code. Prefix and postfix are put around
// the result unchanged.
TEST(PPMotion, LinearStandardFollowsTheOrder) {
  const struct {
    int32_t order;
    const char16_t* prefix;
    const char16_t* postfix;
    const char16_t* block;
  } cases[] = {
      {0, u"", u"", u"[G_CODE][NEXT_X][NEXT_Y][NEXT_Z]"},
      {1, u"", u"", u"[G_CODE][NEXT_X][NEXT_Z][NEXT_Y]"},
      {2, u"", u"", u"[G_CODE][NEXT_Y][NEXT_X][NEXT_Z]"},
      {3, u"", u"", u"[G_CODE][NEXT_Y][NEXT_Z][NEXT_X]"},
      {4, u"", u"", u"[G_CODE][NEXT_Z][NEXT_X][NEXT_Y]"},
      {5, u"", u"", u"[G_CODE][NEXT_Z][NEXT_Y][NEXT_X]"},
      {6, u"", u"", u"[G_CODE]"},
      {-1, u"", u"", u"[G_CODE]"},
      {4, u"N[SEQ]", u"[FEEDRATE]", u"N[SEQ][G_CODE][NEXT_Z][NEXT_X][NEXT_Y][FEEDRATE]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PPMotionLinearStandard(c.prefix, c.order, c.postfix), c.block) << c.order;
  }
}

TEST(PPMotion, RapidStandardRepeatsTheCodeOnlyWhenNotModal) {
  EXPECT_EQ(PPMotionRapidStandard(1), u"[G_CODE][NEXT_Z]\r\n[NEXT_X][NEXT_Y]");
  EXPECT_EQ(PPMotionRapidStandard(0), u"[G_CODE][NEXT_Z]\r\n[G_CODE][NEXT_X][NEXT_Y]");
}

TEST(PPMotion, StandardButtonsUseThePageAndTheRecord) {
  PageHost host;
  CPPGeneral general;
  host.Hold(general);
  CPPMotion page;
  host.Hold(page);
  page.Find(u"MOTION_Order")->integer = 4;
  page.Find(u"MOTION_BlockPrefix")->text = u"N";
  page.Find(u"MOTION_BlockPostfix")->text = u"F1";
  page.OnStandard(1141);
  EXPECT_EQ(page.Find(u"MOTION_LinearBlock")->text, u"N[G_CODE][NEXT_Z][NEXT_X][NEXT_Y]F1");
  EXPECT_EQ(host.ModifiedCount(), 1);

  // The modal switch is an item of the General page, so its new value is unseen here until
  // PagesToDefinition has written it to the record. With 0 the second line needs its own [G_CODE].
  general.Find(u"GENERAL_ModalGCode")->integer = 0;
  EXPECT_GE(host.PagesToDefinition(), 0);
  page.OnStandard(1143);
  EXPECT_EQ(page.Find(u"MOTION_RapidBlock")->text, u"[G_CODE][NEXT_Z]\r\n[G_CODE][NEXT_X][NEXT_Y]");
  EXPECT_EQ(host.ModifiedCount(), 2);
  EXPECT_TRUE(host.IsSaveEnabled());
}

TEST(PPMotion, EachExampleShowsItsOwnCodeAndKeepsOrDropsBlankLines) {
  PageHost host;
  CPPMotion page;
  host.Hold(page);
  page.Find(u"MOTION_LinearMotionCode")->text = u"G01";
  page.Find(u"MOTION_RapidMotionCode")->text = u"G00";
  // Both blocks hold the same text, so the two examples can differ only by the page's rules: the
  // linear one keeps the empty middle line, the rapid one drops it, and each puts in its own
  // motion code.
  page.Find(u"MOTION_LinearBlock")->text = u"[G_CODE]A\r\n\r\n[G_CODE]B\r\n";
  page.Find(u"MOTION_RapidBlock")->text = u"[G_CODE]A\r\n\r\n[G_CODE]B\r\n";
  page.UpdateOutputExamples();
  EXPECT_EQ(page.Example(1103), u"G01A\r\n\r\nG01B\r\n");
  EXPECT_EQ(page.Example(1104), u"G00A\r\nG00B\r\n");

  page.Find(u"MOTION_LinearBlock")->text.clear();
  page.UpdateOutputExamples();
  EXPECT_EQ(page.Example(1103), u"");
}

TEST(PPMotion, LinearExampleOfABlockBeyondTheLineBuffer) {
  // Many lines and one line longer than the expander's own buffer: every
  // line is expanded and nothing is written past a buffer (the sanitizer watches).
  PageHost host;
  CPPMotion page;
  host.Hold(page);
  page.Find(u"MOTION_LinearMotionCode")->text = u"G01";
  std::u16string block, expected;
  for (int line = 0; line < 400; ++line) {
    block += u"N[G_CODE]X1\r\n";
    expected += u"NG01X1\r\n";
  }
  // The long line holds no variable and so must come out uncut. The line after it has one and no
  // line break of its own; the example adds the break.
  const std::u16string longLine(3000, u'x');
  block += longLine + u"\r\n[G_CODE]";
  expected += longLine + u"\r\nG01";
  page.Find(u"MOTION_LinearBlock")->text = block;
  page.UpdateOutputExamples();
  EXPECT_EQ(page.Example(1103), expected);
}

TEST(PPMotion, ScaleSpinsAndTrailingZeros) {
  PageHost host;
  CPPMotion page;
  host.Hold(page);
  // A step is 0.0001 and the floor is 0.1. A value typed below the floor goes to 0.1 in either
  // direction: 0.05 does not become 0.0501 on the way up.
  ExpectSpinSteps(page, {
                            {1064, u"MOTION_ScaleFactorZ", 1.0, true, 1.0001},
                            {1064, u"MOTION_ScaleFactorZ", 0.1, false, 0.1},
                            {1064, u"MOTION_ScaleFactorZ", 0.05, true, 0.1},
                            {1201, u"MOTION_ScaleFactorX", 0.05, false, 0.1},
                            {1061, u"MOTION_ScaleFactorY", 2.0, false, 1.9999},
                        });
  // Trailing zeros mean nothing without decimal places, so 1167 is enabled only when the number is
  // not 0.
  page.Find(u"MOTION_NumOfDecimalPlaces")->integer = 0;
  EXPECT_FALSE(page.IsControlEnabled(1167));
  page.Find(u"MOTION_NumOfDecimalPlaces")->integer = 3;
  EXPECT_TRUE(page.IsControlEnabled(1167));
}

}  // namespace
