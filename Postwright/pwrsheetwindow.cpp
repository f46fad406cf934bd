/*
 * Joins the tree navigator and the page windows of a CPWRPropertySheet in one modal sheet window.
 * BuildNavigator creates a page window for each root item of the navigator model and a plain tree
 * item for each child, and keeps m_aNavItems parallel to the model's items, so a tree selection
 * can be turned back into a model index. Selecting, expanding and collapsing all end in
 * UpdateNavigatorWidth, which sizes tree and sheet together. PwrRunSheetWindow creates the window,
 * runs it and detaches it from the sheet.
 */
#include "pwrsheetwindow.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gdicmn.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "msgbox.h"
#include "ppcycleswnd.h"
#include "ppsetupwnd.h"
#include "ppvariablewnd.h"
#include "pwrpagewindow.h"
#include "restable.h"
#include "wxtext.h"

CPWRSheetWindow::CPWRSheetWindow(wxWindow* parent, CPWRPropertySheet& sheet)
    : PlatformSheet(parent, sheet.Title()), m_sheet(sheet), m_navigator(sheet) {
  BuildNavigator();
  OkButton()->SetLabel(WxText(ResLoadString(122)));
  CancelButton()->SetLabel(WxText(ResLoadString(124)));
  ApplyButton()->SetLabel(WxText(ResLoadString(123)));
  HelpButton()->SetLabel(WxText(u"Hilfe"));
  ApplyButton()->Enable(true);
  // This first call records the base widths that later calls start from, so it comes before the
  // window is centred.
  UpdateNavigatorWidth();
  FitMinimumToPages();
  CentreOnScreen();
  // From here on the sheet can reach the window through its view methods, so buttons and pages are
  // set up first.
  m_sheet.SetView(this);
  SetActivePage(m_sheet.FirstPage());
  m_sheet.UpdateSaveButton();
}

void CPWRSheetWindow::BuildNavigator() {
  if (!m_navigator.BuildTree()) return;
  for (const PWRNavItem_t& item : m_navigator.Items()) {
    if (item.parent < 0) {
      AddPage(PwrCreatePageWindow(BookParent(), m_sheet, item.pageIndex));
      // The new page's item is taken to be the root's last child. With pages A, Cycles (two kinds)
      // and B, m_aNavItems becomes A, Cycles, kind 0, kind 1, B, the same order as Items().
      m_aNavItems.push_back(Tree()->GetLastChild(Tree()->GetRootItem()));
    } else {
      m_aNavItems.push_back(AddChildItem(item.pageIndex, item.text));
    }
  }
  Tree()->Bind(wxEVT_TREE_ITEM_EXPANDED, [this](wxTreeEvent&) { UpdateNavigatorWidth(); });
  Tree()->Bind(wxEVT_TREE_ITEM_COLLAPSED, [this](wxTreeEvent&) { UpdateNavigatorWidth(); });
}

void CPWRSheetWindow::OnTreeItemSelected(const wxTreeItemId& item) {
  // The position found is the model index; an item that is not in the vector never reaches
  // OnSelChanging.
  const auto found = std::find(m_aNavItems.begin(), m_aNavItems.end(), item);
  const bool showKind =
      found != m_aNavItems.end() && m_navigator.OnSelChanging(static_cast<int32_t>(found - m_aNavItems.begin()));
  if (showKind) {
    if (auto* cycles = dynamic_cast<CPPCyclesWindow*>(ActivePage())) cycles->ShowCycle();
  }
  UpdateNavigatorWidth();
}

void CPWRSheetWindow::UpdateNavigatorWidth() {
  const int32_t cycles = m_navigator.CyclesItem();
  // CyclesItem is -1 without a Cycles page, so it is tested before it serves as an index.
  const bool expanded = cycles >= 0 && Tree()->IsExpanded(m_aNavItems[cycles]);
  std::vector<int32_t> widths;
  for (int32_t index : m_navigator.VisibleItems(expanded)) {
    widths.push_back(Tree()->GetTextExtent(WxText(m_navigator.Items()[index].text)).GetWidth());
  }
  const int32_t wanted = CPWRTreeNavigator::UpdateWidth(widths);
  // The first layout, with "Cycles" collapsed, is the base: a wider tree
  // widens the sheet rather than squeeze the pages, as far as the screen
  // allows, and the sheet narrows back with the tree.
  const wxRect screen = wxGetClientDisplayRect();
  if (m_nBaseSheetWidth < 0) {
    m_nBaseSheetWidth = GetSize().GetWidth();
    m_nBaseTreeWidth = wanted;
  }
  const PWRNavWidths_t fitted =
      CPWRTreeNavigator::SheetWidths(m_nBaseSheetWidth, m_nBaseTreeWidth, wanted, screen.GetWidth());
  // The minimum width makes the sizer respect the new tree width in the Layout call below; -1
  // leaves the height open.
  Tree()->SetMinSize(wxSize(fitted.tree, -1));
  Tree()->SetSize(wxSize(fitted.tree, Tree()->GetSize().GetHeight()));
  if (fitted.sheet != GetSize().GetWidth()) {
    SetSize(wxSize(fitted.sheet, GetSize().GetHeight()));
    // Moved back only as far as needed to stay on the screen.
    const wxRect frame = GetRect();
    if (frame.GetRight() > screen.GetRight()) {
      // A frame 860 wide at x 1200 on a screen from 0 to 1919 ends at 2059 and moves to x 1919 -
      // 860 = 1059. The max keeps the left edge visible when the frame is wider than the screen.
      SetPosition(wxPoint(std::max(screen.GetLeft(), screen.GetRight() - frame.GetWidth()), frame.GetTop()));
    }
  }
  Layout();
}

CPWRSheetWindow::~CPWRSheetWindow() {
  if (m_sheet.View() == this) m_sheet.SetView(nullptr);
}

bool CPWRSheetWindow::TakeActivePageValues() {
  PlatformPage* page = ActivePage();
  // Without an active page there is nothing to take, which counts as success.
  return page ? page->UpdateData(true) : true;
}

void CPWRSheetWindow::ShowSaveEnabled(bool enabled) { OkButton()->Enable(enabled); }

void CPWRSheetWindow::ShowTitle(const std::u16string& title) { SetTitleText(title); }

void CPWRSheetWindow::EndSheet(int32_t result) { EndModal(result == IDOK ? wxID_OK : wxID_CANCEL); }

PlatformPage* PwrCreatePageWindow(wxWindow* parent, CPWRPropertySheet& sheet, int32_t index) {
  // The index has to be a position in Pages(). The page is then recognised by its address, and one
  // that is none of the three special pages gets the general window.
  CPWRPage* page = sheet.Pages()[index];
  if (page == &sheet.Variable()) return new CPPVariableWindow(parent, sheet, sheet.Variable(), index);
  if (page == &sheet.Cycles()) return new CPPCyclesWindow(parent, sheet, sheet.Cycles(), index);
  if (page == &sheet.Setup()) return new CPPSetupWindow(parent, sheet, sheet.Setup(), index);
  return new CPWRPageWindow(parent, sheet, *page, index);
}

int32_t PwrRunSheetWindow(CPWRPropertySheet& sheet) {
  wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  CPWRSheetWindow window(parent, sheet);
  // Started from the command line, the sheet is the application's main window.
  if (wxTheApp && !parent) wxTheApp->SetTopWindow(&window);
  const int result = window.ShowModal();
  // Only undone when it was set above; the window is local and must not remain the top window.
  if (wxTheApp && !parent) wxTheApp->SetTopWindow(nullptr);
  sheet.SetView(nullptr);
  return result == wxID_OK ? IDOK : IDCANCEL;
}
