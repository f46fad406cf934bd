// The tree beside the sheet's pages as a model: one item a page in the
// sheet's order, and under "Cycles" one child a cycle kind. The window fills
// its tree from the items and reports selections and expansions here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPWRPropertySheet;

struct PWRNavItem_t {
  std::u16string text;
  int32_t pageIndex = -1;      // the page shown when the item is selected
  int32_t parent = -1;         // index of the parent item, -1 at the root level
  int32_t cyclePosition = -1;  // position among the children of "Cycles"
};

// Pixels added to the widest visible item text.
constexpr int32_t PWRNAV_WIDTH_MARGIN = 75;

struct PWRNavWidths_t {
  int32_t sheet;
  int32_t tree;
};

class CPWRTreeNavigator {
 public:
  explicit CPWRTreeNavigator(CPWRPropertySheet& sheet) : m_sheet(sheet) {}

  // Fills the items from the sheet's pages; false when the sheet has none.
  bool BuildTree();
  const std::vector<PWRNavItem_t>& Items() const { return m_aItems; }
  // Index of the "Cycles" item, -1 when there is none.
  int32_t CyclesItem() const { return m_nCyclesItem; }

  // Item `index` became the selection after its page was activated. True
  // when the Cycles page is to show its current kind again.
  bool OnSelChanging(int32_t index);

  // The items shown: every root item, and the children of "Cycles" while it is expanded.
  std::vector<int32_t> VisibleItems(bool cyclesExpanded) const;
  // The tree width for the text widths of the visible items.
  static int32_t UpdateWidth(const std::vector<int32_t>& visibleTextWidths);
  // The sheet's and the tree's widths for a tree that wants wantedTree
  // pixels. The sheet as first laid out (baseSheet wide, its tree baseTree)
  // widens by what the tree wants beyond baseTree, but never beyond the
  // screen (where the tree gets what is left), and is baseSheet again while
  // the tree wants no more: the pages keep their width in either state.
  static PWRNavWidths_t SheetWidths(int32_t baseSheet, int32_t baseTree, int32_t wantedTree, int32_t screenWidth);

 private:
  CPWRPropertySheet& m_sheet;
  std::vector<PWRNavItem_t> m_aItems;
  int32_t m_nCyclesItem = -1;
};
