#include "ppmotion.h"

#include <gtest/gtest.h>

#include "ppcircle.h"
#include "pwr_fixture.h"
#include "pwrtabutil.h"

namespace {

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
  EXPECT_EQ(PPMotionRapidStandard(2), u"[G_CODE][NEXT_Z]\r\n[NEXT_X][NEXT_Y]");
}

TEST(PPMotion, TrailingZerosFollowTheDecimalPlaces) {
  EXPECT_FALSE(PPMotionTrailingZerosEnabled(0));
  EXPECT_TRUE(PPMotionTrailingZerosEnabled(3));
  EXPECT_TRUE(PPMotionTrailingZerosEnabled(-1));
}

class PPMotionExample : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TabCreate(&table_), 0);
    ASSERT_EQ(PwrTabUtilBuild(def_.postDef, &table_, index_), 1);
    ASSERT_EQ(PwrTabUtilReset(def_.postDef, 5, &table_), 1);
    PPCircleSetSample(table_, u"[G_CODE]", u"G01");
  }
  void TearDown() override { TabDestroy(&table_); }

  PostDefHolder def_;
  POSTVARTABLE_t* table_ = nullptr;
  POSTVARINDEX_t index_ = {};
};

TEST_F(PPMotionExample, KeepsEveryLineWithItsOwnLineEnd) {
  const struct {
    const char16_t* block;
    const char16_t* example;
  } cases[] = {
      {u"", u""},
      {u"[G_CODE]", u"G01"},
      {u"[G_CODE]X\r\n\r\n[G_CODE]Y\r\n", u"G01X\r\n\r\nG01Y\r\n"},
      {u"[G_CODE]\n[UNKNOWN]\r\n", u"G01\n[UNKNOWN]\r\n"},
      {u"[G_\r\nCODE]", u"[G_\r\nCODE]"},
      {u"[\r\n[G_CODE]]", u"[\r\nG01]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PPMotionExpandWhole(c.block, table_), c.example);
  }
}

TEST_F(PPMotionExample, ExpandsABlockLongerThanTheLineBuffer) {
  // Many lines and one line beyond the expander's own buffer: every line is
  // expanded and nothing is written past a buffer (the sanitizer watches).
  std::u16string block, expected;
  for (int line = 0; line < 400; ++line) {
    block += u"N[G_CODE]X1\r\n";
    expected += u"NG01X1\r\n";
  }
  const std::u16string longLine(3000, u'x');
  block += longLine + u"\r\n[G_CODE]";
  expected += longLine + u"\r\nG01";
  EXPECT_EQ(PPMotionExpandWhole(block, table_), expected);
}

}  // namespace
