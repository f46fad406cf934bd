/*
 * Checks the rules for helix and spiral output: the standard block for a kind, plane and arc
 * format, the record fields a choice points at, and the text the example shows. The free functions
 * are tested alone with plain numbers. The page tests first put the page into a PageHost, which
 * holds the record and the sample table and counts edits. There the selections of lists 1209 and
 * 1210 together decide which fields the code edits, the block edit 1140 and the example 1103 work
 * on.
 */
#include "pphelixspiral.h"

#include <gtest/gtest.h>

#include "page_fixture.h"

namespace {

using namespace pagetest;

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
  // A kind or plane outside its range gives nullptr, so callers must check before making a string
  // of the result.
  EXPECT_EQ(PPHelixSpiralBlockField(2, 0), nullptr);
  EXPECT_EQ(PPHelixSpiralBlockField(0, -1), nullptr);
  EXPECT_EQ(std::u16string(PPHelixSpiralClockwiseField(PPHELIX_SPIRAL)), u"HELIXSPIRAL_ClockwiseArcCodeSpiral");
  EXPECT_EQ(std::u16string(PPHelixSpiralCClockwiseField(PPHELIX_HELIX)), u"HELIXSPIRAL_CClockwiseArcCodeHelix");
  EXPECT_EQ(PPHelixSpiralClockwiseField(-1), nullptr);

  // A row counts only from 0 to count - 1; anything else falls back to choice 0. Row 2 is
  // therefore refused with two rows but accepted with three.
  const struct { int32_t row, count, choice; } rows[] = {{0, 2, 0}, {1, 2, 1}, {-1, 2, 0}, {2, 2, 0}, {2, 3, 2}};
  for (const auto& r : rows) EXPECT_EQ(PPHelixSpiralChoiceFromRow(r.row, r.count), r.choice);
}

TEST(PPHelixSpiral, SamplesOfTheChosenKind) {
  PageHost host;
  CPPHelixSpiral page;
  host.Hold(page);
  POSTDEF_t* def = host.Definition();
  SetField(def->HELIXSPIRAL_ClockwiseArcCodeHelix, u"G02");
  SetField(def->HELIXSPIRAL_CClockwiseArcCodeHelix, u"G03");
  SetField(def->HELIXSPIRAL_ClockwiseArcCodeSpiral, u"");
  SetField(def->HELIXSPIRAL_CClockwiseArcCodeSpiral, u"G13");
  // XY and ZX share G17 on purpose: three plane codes with two different values must show as
  // {G17/G19}, each value once. The empty clockwise spiral code is left out, and the single G13
  // that remains stands without braces.
  SetField(def->CIRCLE_XYPlaneCode, u"G17");
  SetField(def->CIRCLE_ZXPlaneCode, u"G17");
  SetField(def->CIRCLE_YZPlaneCode, u"G19");

  const struct {
    int32_t kind;
    const char16_t* example;
  } cases[] = {{PPHELIX_HELIX, u"{G17/G19} {G02/G03}\r\n"}, {PPHELIX_SPIRAL, u"{G17/G19} G13\r\n"}};
  for (const auto& c : cases) {
    PPHelixSpiralSetSamples(def, c.kind, host.SampleTable());
    EXPECT_EQ(PwrPageExpandExample(u"[CIR_PLANE] [G_CODE]", PAGESPLIT_KEEP_BLANK, host.SampleTable()), c.example);
  }
}

TEST(PPHelixSpiral, ListsChooseTheFieldsShown) {
  PageHost host;
  CPPHelixSpiral page;
  host.Hold(page);
  page.OnListSelect(1209, 0, true);
  page.OnListSelect(1210, 0, true);
  EXPECT_EQ(std::u16string(page.Control(1054)->field), u"HELIXSPIRAL_ClockwiseArcCodeHelix");
  EXPECT_EQ(std::u16string(page.Control(1140)->field), u"HELIXSPIRAL_BlockXYHelix");

  // The controls keep their ids while their fields change. The example 1103 has to move together
  // with the block edit 1140, or it would show the block of the earlier choice.
  page.OnListSelect(1209, 1, false);
  page.OnListSelect(1210, 1, false);
  EXPECT_EQ(std::u16string(page.Control(1056)->field), u"HELIXSPIRAL_CClockwiseArcCodeSpiral");
  EXPECT_EQ(std::u16string(page.Control(1140)->field), u"HELIXSPIRAL_BlockZXSpiral");
  EXPECT_EQ(std::u16string(page.Control(1103)->field), u"HELIXSPIRAL_BlockZXSpiral");
  // A list left without a selection chooses its first row.
  page.OnListSelect(1210, -1, false);
  EXPECT_EQ(page.ListSelection(1210), 0);
  EXPECT_EQ(page.ListSelection(1209), 1);
  // Choosing is no edit.
  EXPECT_EQ(host.ModifiedCount(), 0);
}

TEST(PPHelixSpiral, TypingCountsButTheExampleWaitsForAChoice) {
  PageHost host;
  CPPHelixSpiral page;
  host.Hold(page);
  page.OnListSelect(1209, 0, true);
  page.Find(u"HELIXSPIRAL_ClockwiseArcCodeHelix")->text = u"G02";
  page.Find(u"HELIXSPIRAL_CClockwiseArcCodeHelix")->text = u"G03";
  page.Find(u"HELIXSPIRAL_BlockXYHelix")->text = u"[G_CODE]";
  page.OnListSelect(1210, 0, false);
  EXPECT_EQ(page.Example(1103), u"{G02/G03}\r\n");

  // Both arc codes are now G02, yet the example keeps {G02/G03} after OnValueChanged, which only
  // counts the edit. The next OnListSelect works it out again, and the equal codes shrink to a
  // single G02.
  page.Find(u"HELIXSPIRAL_CClockwiseArcCodeHelix")->text = u"G02";
  page.OnValueChanged();
  EXPECT_EQ(host.ModifiedCount(), 1);
  EXPECT_EQ(page.Example(1103), u"{G02/G03}\r\n");
  page.OnListSelect(1210, 0, false);
  EXPECT_EQ(page.Example(1103), u"G02\r\n");

  page.Find(u"HELIXSPIRAL_BlockXYHelix")->text.clear();
  page.OnListSelect(1210, 0, false);
  EXPECT_EQ(page.Example(1103), u"");
}

TEST(PPHelixSpiral, StandardReplacesAllSixBlocks) {
  PageHost host;
  // The arc format belongs to the circle page. PagesToDefinition carries it into the record, from
  // where OnStandard of this page takes it, so the transfer must come before the button.
  CPPCircle circle;
  host.Hold(circle);
  CPPHelixSpiral page;
  host.Hold(page);
  page.OnListSelect(1209, 0, true);
  for (int32_t format : {0, 1, 2}) {
    circle.Find(u"CIRCLE_Format")->integer = format;
    EXPECT_GE(host.PagesToDefinition(), 0);
    page.OnStandard(1141);
    for (int32_t kind : {0, 1}) {
      for (int32_t plane : {0, 1, 2}) {
        EXPECT_EQ(page.Find(PPHelixSpiralBlockField(kind, plane))->text,
                  PPHelixSpiralStandardBlock(kind, plane, format));
      }
    }
  }
  // Three presses, one for each format, count as three edits although each press fills six blocks.
  EXPECT_EQ(host.ModifiedCount(), 3);
  EXPECT_FALSE(page.Example(1103).empty());
}

}  // namespace
