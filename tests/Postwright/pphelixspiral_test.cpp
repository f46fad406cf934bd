#include "pphelixspiral.h"

#include <gtest/gtest.h>

#include "post.h"
#include "pwr_fixture.h"
#include "pwrtabutil.h"

namespace {

void SetField(char16_t* field, std::u16string_view text) {
  text.copy(field, text.size());
  field[text.size()] = u'\0';
}

TEST(PPHelixSpiral, StandardBlocksByKindPlaneAndFormat) {
  const struct {
    int32_t kind, plane, format;
    const char16_t* block;
  } cases[] = {
      {PPHELIX_HELIX, 0, 0, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_I][NEXT_J][NEXT_R]K[HELIX_LEAD]"},
      {PPHELIX_HELIX, 1, 1, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_K][NEXT_I]K[HELIX_LEAD]"},
      {PPHELIX_HELIX, 2, 2, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_R]K[HELIX_LEAD]"},
      {PPHELIX_SPIRAL, 0, 2, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_R]Q[SPIRAL_LEAD]"},
      {PPHELIX_SPIRAL, 1, 0, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_K][NEXT_I][NEXT_R]Q[SPIRAL_LEAD]"},
      {PPHELIX_SPIRAL, 2, 1, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_J][NEXT_K]Q[SPIRAL_LEAD]"},
      {PPHELIX_SPIRAL, 2, 7, u"[CIR_PLANE]\r\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z]Q[SPIRAL_LEAD]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PPHelixSpiralStandardBlock(c.kind, c.plane, c.format), c.block)
        << c.kind << " " << c.plane << " " << c.format;
  }
}

TEST(PPHelixSpiral, ChoiceNamesItsFields) {
  EXPECT_EQ(std::u16string(PPHelixSpiralBlockField(PPHELIX_HELIX, 1)), u"HELIXSPIRAL_BlockZXHelix");
  EXPECT_EQ(std::u16string(PPHelixSpiralBlockField(PPHELIX_SPIRAL, 2)), u"HELIXSPIRAL_BlockYZSpiral");
  EXPECT_EQ(PPHelixSpiralBlockField(2, 0), nullptr);
  EXPECT_EQ(PPHelixSpiralBlockField(0, -1), nullptr);
  EXPECT_EQ(std::u16string(PPHelixSpiralClockwiseField(PPHELIX_SPIRAL)), u"HELIXSPIRAL_ClockwiseArcCodeSpiral");
  EXPECT_EQ(std::u16string(PPHelixSpiralCClockwiseField(PPHELIX_HELIX)), u"HELIXSPIRAL_CClockwiseArcCodeHelix");
  EXPECT_EQ(PPHelixSpiralClockwiseField(-1), nullptr);

  const struct {
    int32_t row, count, choice;
  } rows[] = {{0, 2, 0}, {1, 2, 1}, {-1, 2, 0}, {2, 2, 0}, {2, 3, 2}};
  for (const auto& r : rows) EXPECT_EQ(PPHelixSpiralChoiceFromRow(r.row, r.count), r.choice);
}

TEST(PPHelixSpiral, SamplesOfTheChosenKind) {
  PostDefHolder def;
  POSTVARTABLE_t* table = nullptr;
  POSTVARINDEX_t index = {};
  ASSERT_EQ(TabCreate(&table), 0);
  ASSERT_EQ(PwrTabUtilBuild(def.postDef, &table, index), 1);
  SetField(def->HELIXSPIRAL_ClockwiseArcCodeHelix, u"G02");
  SetField(def->HELIXSPIRAL_CClockwiseArcCodeHelix, u"G03");
  SetField(def->HELIXSPIRAL_ClockwiseArcCodeSpiral, u"");
  SetField(def->HELIXSPIRAL_CClockwiseArcCodeSpiral, u"G13");
  SetField(def->CIRCLE_XYPlaneCode, u"G17");
  SetField(def->CIRCLE_ZXPlaneCode, u"G17");
  SetField(def->CIRCLE_YZPlaneCode, u"G19");

  const struct {
    int32_t kind;
    const char16_t* example;
  } cases[] = {{PPHELIX_HELIX, u"{G17/G19} {G02/G03}"}, {PPHELIX_SPIRAL, u"{G17/G19} G13"}};
  for (const auto& c : cases) {
    PPHelixSpiralSetSamples(def.postDef, c.kind, table);
    char16_t buffer[TAB_TEXT_SIZE] = u"[CIR_PLANE] [G_CODE]";
    char16_t* text = buffer;
    PostExpandVariables(&text, table);
    EXPECT_EQ(std::u16string(text), c.example);
  }
  TabDestroy(&table);
}

}  // namespace
