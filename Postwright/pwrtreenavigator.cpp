/*
 * Keeps the navigator tree as a flat list of items and computes the widths that tree and sheet
 * should have. BuildTree fills the list, and the indices used by OnSelChanging and VisibleItems
 * refer to that list until it is built again.
 */
#include "pwrtreenavigator.h"

#include <algorithm>

#include "pwrpropertysheet.h"

namespace {

// Compared with case, as the captions are the pages' own English titles.
constexpr char16_t kCyclesCaption[] = u"Cycles";

}  // namespace

bool CPWRTreeNavigator::BuildTree() {
  m_aItems.clear();
  m_nCyclesItem = -1;
  const std::vector<CPWRPage*>& pages = m_sheet.Pages();
  if (pages.empty()) return false;
  for (int32_t pageIndex = 0; pageIndex < static_cast<int32_t>(pages.size()); ++pageIndex) {
    const int32_t item = static_cast<int32_t>(m_aItems.size());
    m_aItems.push_back({pages[pageIndex]->Caption(), pageIndex, -1, -1});
    // The kinds are added directly behind their parent, so later pages move down: an item's index
    // is not its page index.
    if (pages[pageIndex]->Caption() != kCyclesCaption) continue;
    m_nCyclesItem = item;
    const std::vector<std::u16string>& names = m_sheet.Cycles().CycleNames();
    for (int32_t position = 0; position < static_cast<int32_t>(names.size()); ++position) {
      m_aItems.push_back({names[position], pageIndex, item, position});
    }
  }
  return true;
}

bool CPWRTreeNavigator::OnSelChanging(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(m_aItems.size())) return false;
  const std::vector<CPWRPage*>& pages = m_sheet.Pages();
  const int32_t active = m_sheet.ActivePage();
  if (active < 0 || active >= static_cast<int32_t>(pages.size())) return false;
  // It is the active page that decides, not the item's own pageIndex, so the page has to be
  // activated before this call.
  if (pages[active]->Caption() != kCyclesCaption) return false;
  const PWRNavItem_t& item = m_aItems[index];
  return m_sheet.Cycles().SelectCycle(item.text, item.cyclePosition);
}

std::vector<int32_t> CPWRTreeNavigator::VisibleItems(bool cyclesExpanded) const {
  std::vector<int32_t> visible;
  for (int32_t i = 0; i < static_cast<int32_t>(m_aItems.size()); ++i) {
    if (m_aItems[i].parent < 0 || cyclesExpanded) visible.push_back(i);
  }
  return visible;
}

PWRNavWidths_t CPWRTreeNavigator::SheetWidths(int32_t baseSheet, int32_t baseTree, int32_t wantedTree,
                                              int32_t screenWidth) {
  if (wantedTree <= baseTree) return {baseSheet, wantedTree};
  // With a base of 800 and 150 and a wanted tree of 210, a 1920 screen gives 860 and 210, an 840
  // screen 840 and 190. The outer max keeps the base width on a screen narrower than the sheet.
  const int32_t sheet = std::max(baseSheet, std::min(baseSheet + wantedTree - baseTree, screenWidth));
  return {sheet, baseTree + sheet - baseSheet};
}

int32_t CPWRTreeNavigator::UpdateWidth(const std::vector<int32_t>& visibleTextWidths) {
  const auto widest = std::max_element(visibleTextWidths.begin(), visibleTextWidths.end());
  // With no visible items the width is the margin alone, 75.
  return (widest == visibleTextWidths.end() ? 0 : *widest) + PWRNAV_WIDTH_MARGIN;
}
