/*
 * Checks the circle page at two levels. The free functions that build standard blocks, plane
 * samples and enabling flags are called directly with plain arguments, while the later tests hold
 * a CPPCircle in a PageHost and send it list selections and value changes. The plane list decides
 * which block field the edit and example controls show, and a new output format rewrites the
 * blocks of all three planes. In the page tests the host takes hold of the page before any event
 * is sent.
 */
#include "ppcircle.h"

#include <gtest/gtest.h>

#include "page_fixture.h"

namespace {

using namespace pagetest;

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

// Empty codes are dropped and neighbouring repeats merged, keeping the order XY, ZX, YZ. Braces
// and slashes appear only when more than one code is left: G17, G18, G18 gives {G17/G18}, while an
// empty code followed by G18 twice gives plain G18.
TEST(PPCircle, PlaneSample) {
  const struct {
    const char16_t *xy, *zx, *yz, *sample;
  } cases[] = {
      {u"G17", u"G18", u"G19", u"{G17/G18/G19}"},
      {u"G17", u"G18", u"G18", u"{G17/G18}"},
      {u"G17", u"G17", u"G19", u"{G17/G19}"},
      {u"", u"G18", u"G18", u"G18"},
      {u"G17", u"", u"", u"G17"},
      {u"", u"", u"", u""},
      {u"G19", u"", u"G17", u"{G19/G17}"},
      {u"G17", u"G17", u"G17", u"G17"},
  };
  for (const auto& c : cases) EXPECT_EQ(PPCirclePlaneSample(c.xy, c.zx, c.yz), c.sample);
}

TEST(PPCircle, PlaneListAndEnabling) {
  EXPECT_EQ(PPCirclePlaneFromRow(2, 0), 2);
  EXPECT_EQ(PPCirclePlaneFromRow(0, 1), 0);
  // A click that leaves no row selected keeps the plane shown before.
  EXPECT_EQ(PPCirclePlaneFromRow(-1, 1), 1);
  // Row 3 lies past the last plane, so the plane passed as second argument is kept, just as for
  // row -1.
  EXPECT_EQ(PPCirclePlaneFromRow(3, 2), 2);
  EXPECT_EQ(PPCircleBlockField(3), nullptr);

  // The table starts at format -1, hence the index format + 1. Only formats 0 and 1 enable the arc
  // centre, the same two whose standard blocks carry centre words.
  const bool enabled[] = {false, true, true, false, false};
  for (int32_t format = -1; format <= 3; ++format) {
    EXPECT_EQ(PPCircleArcCenterEnabled(format), enabled[format + 1]) << format;
  }
}

TEST(PPCircle, SamplesComeFromTheRecord) {
  PageHost host;
  CPPCircle page;
  host.Hold(page);
  POSTDEF_t* def = host.Definition();
  SetField(def->CIRCLE_ClockwiseArcCode, u"G02");
  SetField(def->CIRCLE_CClockwiseArcCode, u"G03");
  SetField(def->CIRCLE_XYPlaneCode, u"G17");
  SetField(def->CIRCLE_ZXPlaneCode, u"G18");
  SetField(def->CIRCLE_YZPlaneCode, u"G18");
  // The samples must be in the table before the expansion below, which is given only the table and
  // not the record. ZX and YZ share G18 here, so the plane sample lists it once.
  PPCircleSetSamples(def, host.SampleTable());
  // A name that has no sample passes through unchanged, brackets included, and the expanded line
  // ends with a line break.
  EXPECT_EQ(PwrPageExpandExample(u"[CIR_PLANE] [G_CODE] [NOT_A_VARIABLE]", PAGESPLIT_KEEP_BLANK, host.SampleTable()),
            u"{G17/G18} {G02/G03} [NOT_A_VARIABLE]\r\n");
  // Without a table nothing is set.
  PPCircleSetSample(nullptr, u"[G_CODE]", u"x");
}

TEST(PPCircle, PlaneListChoosesTheBlockShown) {
  PageHost host;
  CPPCircle page;
  host.Hold(page);
  page.Find(u"CIRCLE_BlockYZ")->text = u"YZ block";
  // A stored plane other than XY is needed here; otherwise opening on XY would prove nothing.
  page.Find(u"CIRCLE_SwitchPlanes")->integer = 2;
  // The page opens on XY whatever the record held, and that counts as no change.
  page.OnListSelect(1210, 0, true);
  EXPECT_EQ(page.SelectedPlane(), PPCIRCLE_XY);
  EXPECT_EQ(std::u16string(page.Control(1140)->field), u"CIRCLE_BlockXY");
  EXPECT_EQ(host.ModifiedCount(), 0);

  page.OnListSelect(1210, 2, false);
  // The edit control and the example control are both rebound to the chosen plane's field, so the
  // example follows the list without a separate refresh.
  EXPECT_EQ(std::u16string(page.Control(1140)->field), u"CIRCLE_BlockYZ");
  EXPECT_EQ(std::u16string(page.Control(1103)->field), u"CIRCLE_BlockYZ");
  EXPECT_EQ(page.Example(1103), u"YZ block\r\n");
  // The selection reaches the record at once, with no separate copy from page to record.
  EXPECT_EQ(host.Definition()->CIRCLE_SwitchPlanes, 2);
  EXPECT_EQ(host.ModifiedCount(), 1);

  // A click on the row already selected counts too; one that leaves no row
  // selected keeps the plane and never stores an invalid number.
  page.OnListSelect(1210, 2, false);
  page.OnListSelect(1210, -1, false);
  EXPECT_EQ(page.ListSelection(1210), 2);
  EXPECT_EQ(host.Definition()->CIRCLE_SwitchPlanes, 2);
  // One earlier selection plus the two clicks above make three: even the click that leaves no row
  // selected counts as a modification.
  EXPECT_EQ(host.ModifiedCount(), 3);
}

TEST(PPCircle, NewOutputFormatRebuildsAllBlocks) {
  PageHost host;
  CPPCircle page;
  host.Hold(page);
  page.OnListSelect(1210, 0, true);
  page.Find(u"CIRCLE_Format")->integer = 2;
  page.OnValueChanged();
  for (const char16_t* field : {u"CIRCLE_BlockXY", u"CIRCLE_BlockZX", u"CIRCLE_BlockYZ"}) {
    const std::u16string& block = page.Find(field)->text;
    // The text [NEXT_R] is 8 characters long, so this compares the tail of the block: format 2
    // must end in the radius word.
    EXPECT_EQ(block.substr(block.size() - 8), u"[NEXT_R]");
    EXPECT_EQ(block.find(u"[NEXT_I]"), std::u16string::npos);
  }
  EXPECT_FALSE(page.IsControlEnabled(1094));
  EXPECT_FALSE(page.IsControlEnabled(1097));

  // Another change keeps the blocks as edited.
  page.Find(u"CIRCLE_BlockXY")->text = u"edited";
  // The format is still 2, so this call sees no new format and must not rebuild the blocks; a
  // rebuild would overwrite the user's text.
  page.Find(u"CIRCLE_Modal")->integer = 1;
  page.OnValueChanged();
  EXPECT_EQ(page.Find(u"CIRCLE_BlockXY")->text, u"edited");
}

TEST(PPCircle, ExampleShowsTheSampleCodesAndEnablingFollowsTheValues) {
  PageHost host;
  CPPCircle page;
  host.Hold(page);
  page.OnListSelect(1210, 0, true);
  page.Find(u"CIRCLE_ClockwiseArcCode")->text = u"G02";
  page.Find(u"CIRCLE_CClockwiseArcCode")->text = u"G03";
  page.Find(u"CIRCLE_XYPlaneCode")->text = u"G17";
  page.Find(u"CIRCLE_ZXPlaneCode")->text = u"G18";
  page.Find(u"CIRCLE_YZPlaneCode")->text = u"G19";
  page.Find(u"CIRCLE_BlockXY")->text = u"[CIR_PLANE]\r\n\r\n[G_CODE]X\r\n";
  page.OnValueChanged();
  // The empty line in the block is left out of the example, so three lines of input become two of
  // output.
  EXPECT_EQ(page.Example(1103), u"{G17/G18/G19}\r\n{G02/G03}X\r\n");

  page.Find(u"CIRCLE_LimitArcs")->integer = 0;
  EXPECT_FALSE(page.IsControlEnabled(1145));
  page.Find(u"CIRCLE_LimitArcs")->integer = 1;
  EXPECT_TRUE(page.IsControlEnabled(1145));
  CPPCircle fresh;
  // Both choices start at -1, a value below the first real format, for which the standard block
  // has neither centre nor radius words.
  EXPECT_EQ(fresh.Find(u"CIRCLE_Format")->integer, -1);
  EXPECT_EQ(fresh.Find(u"CIRCLE_ArcCenterCoordinate")->integer, -1);
}

}  // namespace
