/*
 * Checks that the cycles page keeps a separate code and block for each cycle kind and shows the
 * pair belonging to the current one. PPCyclesKinds gives the field names and string ids,
 * SelectCycle moves the current kind, and the code and block controls are then bound to that
 * kind's fields. The last test sends values from one page through a record into a second page. The
 * selection tests reuse one page on purpose, because the kind carries over between calls.
 */
#include "ppcycles.h"

#include <gtest/gtest.h>

#include <set>

#include "page_fixture.h"
#include "pwr.h"
#include "pwrtransfer.h"
#include "restable.h"
#include "textconv.h"

namespace {

using namespace pagetest;

TEST(PPCycles, KindsNameTheirOwnFieldsAndStrings) {
  CPPCycles page;
  // Code and block fields go into one set, so the test also fails if a code field of one kind is
  // the block field of another. An insert returns false in second when the name is already there.
  std::set<std::u16string> fields;
  std::set<int32_t> strings;
  for (int32_t kind = 0; kind < PPCYCLES_KIND_COUNT; ++kind) {
    const PPCycleKind_t& entry = PPCyclesKinds()[kind];
    SCOPED_TRACE(TextConvWideToUtf8(entry.codeField));
    EXPECT_TRUE(fields.insert(entry.codeField).second);
    EXPECT_TRUE(fields.insert(entry.blockField).second);
    EXPECT_TRUE(strings.insert(entry.nameStringId).second);
    EXPECT_NE(PwrTransferField({entry.codeField, PAGEITEM_TEXT}), nullptr);
    EXPECT_NE(PwrTransferField({entry.blockField, PAGEITEM_BLOCK}), nullptr);
    // Addresses are compared, not texts: KindCode and Find must reach the same value object, or an
    // edit through one would be missed by the other.
    EXPECT_EQ(&page.KindCode(kind), page.Find(entry.codeField));
    EXPECT_EQ(&page.KindBlock(kind), page.Find(entry.blockField));
    EXPECT_EQ(page.CycleNames()[kind], ResLoadString(entry.nameStringId));
    EXPECT_FALSE(page.CycleNames()[kind].empty());
  }
  EXPECT_EQ(page.CycleNames()[0], u"Zyklus aus ");
  EXPECT_EQ(page.CycleNames()[3], u"Tief ");
  // Different kinds can show the same name although their string ids differ, so a name alone does
  // not identify a kind.
  EXPECT_EQ(page.CycleNames()[14], page.CycleNames()[16]);
  EXPECT_EQ(page.CycleNames()[18], page.CycleNames()[21]);
  EXPECT_EQ(page.CurrentKind(), 0);
  EXPECT_EQ(page.Caption(), u"Cycles");
  EXPECT_EQ(page.DialogId(), 135);
  EXPECT_EQ(page.Find(u"CYCLES_ScaleFactorThreadFirstDepth")->real, 10000.0);
}

TEST(PPCycles, SelectCycleAndEnablingRules) {
  struct Case {
    std::u16string text;
    int32_t position;
    bool shows;
    int32_t kind;
    bool firstDepth;
  };
  // Run in order: each case starts from the kind the previous one left.
  const std::vector<Case> cases = {
      {u"Tief ", 3, true, 3, false},
      {u"", 20, false, 3, false},
      {u"Cycles", -1, true, 3, false},
      {u"Drehen Gewindezyklus Automatisch", 34, true, 34, true},
      {u"Drehen Gewindezyklus Box Zyklus", 35, true, 35, true},
      {u"Drehen Gewindezyklus Einzelner Block", 36, true, 36, true},
      {u"Maschinensteuerung Zyklus 1", 37, true, 37, false},
      {u"Ben.def. Rückwärts-Ausdrehzyklus 2", 33, true, 33, false},
      {u"beyond", 41, true, 33, false},
  };
  // Empty text returns false and leaves kind 3 in place although position 20 is given. Positions
  // -1 and 41 return true but keep the previous kind, so the last case still reports 33 from the
  // case before it.
  CPPCycles page;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(page.SelectCycle(c.text, c.position), c.shows);
    EXPECT_EQ(page.CurrentKind(), c.kind);
    EXPECT_EQ(CPPCycles::ThreadFirstDepthEnabled(page.CurrentKind()), c.firstDepth);
  }
}

// The code and block controls edit the shown kind's own members, so every
// kind keeps what was typed for it.
TEST(PPCycles, CodeAndBlockControlsFollowTheKindAndOptimizeEmptiesTheCoordinateBlock) {
  CPPCycles page;
  // Kinds 14 and 16 share a display name, so they show that the position, not the text, selects
  // the fields.
  for (int32_t kind : {0, 14, 16, 10, 11, 40, 3}) {
    page.SelectCycle(page.CycleNames()[kind], kind);
    ASSERT_NE(page.Control(PPCYCLES_CODE), nullptr);
    ASSERT_NE(page.Control(PPCYCLES_BLOCK), nullptr);
    EXPECT_EQ(page.Find(page.Control(PPCYCLES_CODE)->field), &page.KindCode(kind)) << kind;
    EXPECT_EQ(page.Find(page.Control(PPCYCLES_BLOCK)->field), &page.KindBlock(kind)) << kind;
    EXPECT_EQ(page.IsControlEnabled(PPCYCLES_DEPTH_FACTOR), CPPCycles::ThreadFirstDepthEnabled(kind));
  }
  page.CoordinateBlock().text = u"X[X]Y[Y]";
  // Switching optimize on leaves the coordinate block alone; switching it off both disables the
  // block with its label and discards its text.
  page.SetOptimize(1);
  EXPECT_EQ(page.CoordinateBlock().text, u"X[X]Y[Y]");
  EXPECT_TRUE(page.IsControlEnabled(PPCYCLES_COORD_BLOCK));
  page.SetOptimize(0);
  EXPECT_FALSE(page.IsControlEnabled(PPCYCLES_COORD_BLOCK));
  EXPECT_FALSE(page.IsControlEnabled(PPCYCLES_COORD_LABEL));
  EXPECT_EQ(page.Optimize().integer, 0);
  EXPECT_TRUE(page.CoordinateBlock().text.empty());
}

// The first depth travels as a double, and the rigid-tap blocks reach the record.
TEST(PPCycles, RoundTripKeepsFirstDepthAndRigidTapBlocks) {
  PageHost source;
  CPPCycles sent;
  source.Hold(sent, false);
  sent.Find(u"CYCLES_ScaleFactorThreadFirstDepth")->real = 12345.678;
  sent.KindBlock(10).text = u"G84.2 X[X]\r\n";
  sent.KindBlock(11).text = u"G84.3 X[X]\r\n";
  ASSERT_EQ(source.PagesToDefinition(), 0);
  // The comparison is exact because 12345.678 would change if it passed through a float on the
  // way.
  EXPECT_EQ(source.Definition()->CYCLES_ScaleFactorThreadFirstDepth, 12345.678);

  PageHost target;
  // Only the contents of the two records are exchanged, and this must come before Hold, which
  // loads the record's values into the receiving page.
  std::swap(*source.Definition(), *target.Definition());
  CPPCycles received;
  target.Hold(received, false);
  EXPECT_EQ(received.Find(u"CYCLES_ScaleFactorThreadFirstDepth")->real, 12345.678);
  // The trip through the record adds one line break: a block sent with one at its end comes back
  // with two.
  EXPECT_EQ(received.KindBlock(10).text, u"G84.2 X[X]\r\n\r\n");
  EXPECT_EQ(received.KindBlock(11).text, u"G84.3 X[X]\r\n\r\n");
}

}  // namespace
