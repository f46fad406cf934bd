#include "ppcircle.h"

#include <gtest/gtest.h>

#include "post.h"
#include "pwr_fixture.h"
#include "pwrtabutil.h"

namespace {

void SetField(char16_t* field, std::u16string_view text) {
  text.copy(field, text.size());
  field[text.size()] = u'\0';
}

TEST(PPCircle, StandardBlocksByPlaneFormatAndOrder) {
  const struct {
    int32_t plane, order, format;
    const char16_t* block;
  } cases[] = {
      {PPCIRCLE_XY, 0, 0, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_I][NEXT_J][NEXT_R]"},
      {PPCIRCLE_ZX, 0, 0, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_K][NEXT_I][NEXT_R]"},
      {PPCIRCLE_YZ, 0, 0, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_J][NEXT_K][NEXT_R]"},
      {PPCIRCLE_XY, 0, 1, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_I][NEXT_J]"},
      {PPCIRCLE_ZX, 0, 2, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_R]"},
      {PPCIRCLE_YZ, 0, -1, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z]"},
      {PPCIRCLE_XY, 5, 2, u"[CIR_PLANE]\r\n[G_CODE][NEXT_Z][NEXT_Y][NEXT_X][NEXT_R]"},
      {PPCIRCLE_XY, 3, 1, u"[CIR_PLANE]\r\n[G_CODE][NEXT_Y][NEXT_Z][NEXT_X][NEXT_I][NEXT_J]"},
      {PPCIRCLE_XY, 9, 0, u"[CIR_PLANE]\r\n[G_CODE][NEXT_I][NEXT_J][NEXT_R]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PPCircleStandardBlock(c.plane, c.order, c.format), c.block)
        << c.plane << " " << c.order << " " << c.format;
  }
}

TEST(PPCircle, ArcCodeSample) {
  const struct {
    const char16_t *clockwise, *cclockwise, *sample;
  } cases[] = {
      {u"G02", u"G03", u"{G02/G03}"}, {u"G02", u"G02", u"G02"}, {u"", u"G03", u"G03"},
      {u"G02", u"", u"{G02/}"},       {u"", u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(PPCircleArcCodeSample(c.clockwise, c.cclockwise), c.sample);
}

TEST(PPCircle, PlaneSample) {
  const struct {
    const char16_t *xy, *zx, *yz, *sample;
  } cases[] = {
      {u"G17", u"G18", u"G19", u"{G17/G18/G19}"}, {u"G17", u"G18", u"G18", u"{G17/G18}"},
      {u"G17", u"G17", u"G19", u"{G17/G19}"},     {u"", u"G18", u"G18", u"G18"},
      {u"G17", u"", u"", u"G17"},                 {u"", u"", u"", u""},
      {u"G19", u"", u"G17", u"{G19/G17}"},        {u"G17", u"G17", u"G17", u"G17"},
  };
  for (const auto& c : cases) EXPECT_EQ(PPCirclePlaneSample(c.xy, c.zx, c.yz), c.sample);
}

TEST(PPCircle, PlaneListAndEnabling) {
  EXPECT_EQ(PPCirclePlaneFromRow(2, 0), 2);
  EXPECT_EQ(PPCirclePlaneFromRow(0, 1), 0);
  // A click that leaves no row selected keeps the plane shown before.
  EXPECT_EQ(PPCirclePlaneFromRow(-1, 1), 1);
  EXPECT_EQ(PPCirclePlaneFromRow(3, 2), 2);
  EXPECT_EQ(PPCircleBlockField(3), nullptr);

  const bool enabled[] = {false, true, true, false, false};
  for (int32_t format = -1; format <= 3; ++format) {
    EXPECT_EQ(PPCircleArcCenterEnabled(format), enabled[format + 1]) << format;
  }
}

TEST(PPCircle, SamplesComeFromTheRecord) {
  PostDefHolder def;
  POSTVARTABLE_t* table = nullptr;
  POSTVARINDEX_t index = {};
  ASSERT_EQ(TabCreate(&table), 0);
  ASSERT_EQ(PwrTabUtilBuild(def.postDef, &table, index), 1);
  SetField(def->CIRCLE_ClockwiseArcCode, u"G02");
  SetField(def->CIRCLE_CClockwiseArcCode, u"G03");
  SetField(def->CIRCLE_XYPlaneCode, u"G17");
  SetField(def->CIRCLE_ZXPlaneCode, u"G18");
  SetField(def->CIRCLE_YZPlaneCode, u"G18");
  PPCircleSetSamples(def.postDef, table);

  char16_t buffer[TAB_TEXT_SIZE] = u"[CIR_PLANE] [G_CODE] [NOT_A_VARIABLE]";
  char16_t* text = buffer;
  PostExpandVariables(&text, table);
  EXPECT_EQ(std::u16string(text), u"{G17/G18} {G02/G03} [NOT_A_VARIABLE]");
  // A table without the variables is left alone.
  PPCircleSetSample(nullptr, u"[G_CODE]", u"x");
  TabDestroy(&table);
}

}  // namespace
