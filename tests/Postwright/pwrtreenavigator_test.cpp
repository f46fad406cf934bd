/*
 * Checks the tree beside the property sheet: its items, the effect of selecting one and the widths
 * worked out for it. The sheet needs its pages before BuildTree, which makes one root item for
 * each page and places the cycle kinds under Cycles. OnSelChanging turns an item index into a
 * cycle kind and passes it to the Cycles page when that page is active. The width functions are
 * static and are tested with plain numbers, without a tree.
 */
#include "pwrtreenavigator.h"

#include <gtest/gtest.h>

#include "pwrpropertysheet.h"
#include "textconv.h"

namespace {

struct PwrTreeNavigatorTest : ::testing::Test {
  PwrTreeNavigatorTest() {
    sheet.AddPages();
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // build is reported with EXPECT.
    EXPECT_TRUE(navigator.BuildTree());
  }
  int32_t ItemOf(const std::u16string& text, int32_t occurrence = 0) {
    // The occurrence is counted down only when the text matches, because && stops earlier
    // otherwise. With occurrence 1 the first match is passed over and the second is returned; -1
    // means there are too few matches.
    for (int32_t i = 0; i < static_cast<int32_t>(navigator.Items().size()); ++i) {
      if (navigator.Items()[i].text == text && occurrence-- == 0) return i;
    }
    return -1;
  }
  CPWRPropertySheet sheet{u"nav"};
  // Has to be declared after the sheet, since members are initialised in declaration order and the
  // navigator is built from the sheet.
  CPWRTreeNavigator navigator{sheet};
};

TEST(PwrTreeNavigator, NoPagesNoTree) {
  CPWRPropertySheet sheet(u"empty");
  CPWRTreeNavigator navigator(sheet);
  EXPECT_FALSE(navigator.BuildTree());
  EXPECT_TRUE(navigator.Items().empty());
  EXPECT_EQ(navigator.CyclesItem(), -1);
}

TEST_F(PwrTreeNavigatorTest, FifteenRootItemsInPageOrderAndTheCycleKindsUnderCycles) {
  std::vector<std::u16string> roots;
  for (const PWRNavItem_t& item : navigator.Items()) {
    if (item.parent < 0) {
      EXPECT_EQ(item.text, sheet.Pages()[item.pageIndex]->Caption());
      // The size is read before the push below, so the first root must have page index 0, the
      // second 1 and so on.
      EXPECT_EQ(item.pageIndex, static_cast<int32_t>(roots.size()));
      roots.push_back(item.text);
    }
  }
  const std::vector<std::u16string> expected = {u"General",
                                                u"Start/End",
                                                u"Tool Change",
                                                u"Setup",
                                                u"Spindle",
                                                u"Feed Rate",
                                                u"Motion",
                                                u"Circle",
                                                u"Helical/Spiral",
                                                u"Multi Axis Motion",
                                                u"Cutter Compensation",
                                                u"Cut Motion Start/End",
                                                u"Cycles",
                                                u"Misc",
                                                u"Variables"};
  EXPECT_EQ(roots, expected);
  ASSERT_EQ(navigator.Items().size(), 15u + 41u);
  const int32_t cycles = navigator.CyclesItem();
  ASSERT_EQ(navigator.Items()[cycles].text, u"Cycles");
  for (int32_t position = 0; position < 41; ++position) {
    // The children follow their parent directly in the flat item list: position 0 is at cycles + 1
    // and position 40 at cycles + 41.
    const PWRNavItem_t& child = navigator.Items()[cycles + 1 + position];
    EXPECT_EQ(child.parent, cycles);
    EXPECT_EQ(child.cyclePosition, position);
    EXPECT_EQ(child.pageIndex, 12);
    EXPECT_EQ(child.text, sheet.Cycles().CycleNames()[position]);
  }
}

// Which kind the Cycles page shows after an item is selected with a given page active.
TEST_F(PwrTreeNavigatorTest, SelectionMapsItemsToKindsByPosition) {
  struct Case {
    std::u16string text;
    int32_t occurrence;
    int32_t activePage;
    int32_t kindBefore;
    bool showAgain;
    int32_t kindAfter;
  };
  // Several cycle kinds share one caption, so the rows pick them by occurrence. The same text
  // leads to kind 14 or 16 depending on which item is meant, which a lookup by text could not tell
  // apart.
  const std::vector<Case> cases = {
      {u"Tief ", 0, 12, 0, true, 3},
      {u"Keine Verweilzeit der Schleppbohrung aus/Orient an ", 0, 12, 0, true, 14},
      {u"Keine Verweilzeit der Schleppbohrung aus/Orient an ", 1, 12, 0, true, 16},
      {u"Umgekehrte Bohrungsverweilzeit", 0, 12, 0, true, 18},
      {u"Umgekehrte Bohrungsverweilzeit", 1, 12, 0, true, 20},
      {u"Umgekehrte Bohrungsverweilzeit", 2, 12, 0, true, 21},
      {u"Maschinensteuerung Zyklus 4", 0, 12, 0, true, 40},
      {u"Zyklus aus ", 0, 12, 7, true, 0},
      // The "Cycles" item itself keeps the kind shown.
      {u"Cycles", 0, 12, 7, true, 7},
      // Another page active: the Cycles page is not told.
      {u"Tief ", 0, 4, 5, false, 5},
      {u"Spindle", 0, 4, 5, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextConvWideToUtf8(c.text) + " #" + std::to_string(c.occurrence));
    const int32_t item = ItemOf(c.text, c.occurrence);
    ASSERT_GE(item, 0);
    // Sets a known kind first, so that a row expecting no change can tell an untouched page from
    // one reset to 0.
    sheet.Cycles().SelectCycle(u"x", c.kindBefore);
    sheet.SetActivePageIndex(c.activePage);
    EXPECT_EQ(navigator.OnSelChanging(item), c.showAgain);
    EXPECT_EQ(sheet.Cycles().CurrentKind(), c.kindAfter);
  }
  // Indexes outside the item list are refused instead of being used.
  EXPECT_FALSE(navigator.OnSelChanging(-1));
  EXPECT_FALSE(navigator.OnSelChanging(1000));
}

TEST_F(PwrTreeNavigatorTest, WidthFollowsTheVisibleItems) {
  EXPECT_EQ(navigator.VisibleItems(false).size(), 15u);
  EXPECT_EQ(navigator.VisibleItems(true).size(), 56u);
  // The widest item counts, plus a fixed 75: 120 + 75 = 195. With no items just the 75 remains.
  EXPECT_EQ(CPWRTreeNavigator::UpdateWidth({40, 120, 80}), 195);
  EXPECT_EQ(CPWRTreeNavigator::UpdateWidth({}), 75);
}

TEST(PwrTreeNavigator, TheSheetWidensForTheTreeWithinTheScreenAndNarrowsBack) {
  const struct {
    int32_t wantedTree, screenWidth;
    PWRNavWidths_t expected;
  } cases[] = {
      {213, 1024, {980, 213}},   // collapsed: as first laid out
      {200, 1024, {980, 200}},   // a narrower tree leaves the sheet as it is
      {476, 1280, {1243, 476}},  // expanded on a wide screen: the tree gets all it wants
      {476, 1024, {1024, 257}},  // on a 1024-pixel screen: the sheet fits, the tree gets what is left
      {476, 900, {980, 213}},    // a screen narrower than the sheet: no wider
  };
  for (const auto& c : cases) {
    // The sheet starts 980 wide with a tree of 213, and whatever the tree gains the sheet gains
    // too. Wanting 476 adds 263, giving 1243 on a 1280 screen. On a 1024 screen only 44 can be
    // added, so the tree gets 213 + 44 = 257.
    const PWRNavWidths_t widths = CPWRTreeNavigator::SheetWidths(980, 213, c.wantedTree, c.screenWidth);
    EXPECT_EQ(widths.sheet, c.expected.sheet) << c.wantedTree << " " << c.screenWidth;
    EXPECT_EQ(widths.tree, c.expected.tree) << c.wantedTree << " " << c.screenWidth;
  }
}

}  // namespace
