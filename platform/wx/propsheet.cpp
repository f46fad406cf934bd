/*
 * Builds a property sheet whose tree and book are kept in step: a page's place in m_pages is also
 * its place in the book and the place of its tree item in m_items. A page can change through
 * SetActivePage or through a selection in the tree; both ask the page being left first and can be
 * refused, then activate the new page and show it. The flag m_switching marks selections the sheet
 * makes itself, so the tree handlers act on the user's alone. Buttons, Escape, F1 and the close
 * box all end in the virtual button handlers.
 */
#include "propsheet.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/sizer.h>

#include "wxtext.h"

PlatformPage::PlatformPage(wxWindow* parent, const std::u16string& caption, int32_t dialogId)
    : wxPanel(parent, wxID_ANY), m_caption(caption), m_dialogId(dialogId) {}

bool PlatformPage::UpdateData(bool saveAndValidate) {
  DataExchange_t dx;
  dx.saveAndValidate = saveAndValidate;
  DoDataExchange(dx);
  return !dx.failed;
}

// A page without a sizer falls back on its own minimum size, so FitMinimumToPages can ask any
// page.
wxSize PlatformPage::WholeSize() const { return GetSizer() ? GetSizer()->GetMinSize() : GetMinSize(); }

PlatformSheet::PlatformSheet(wxWindow* parent, const std::u16string& title)
    : wxDialog(parent, wxID_ANY, WxText(title), wxDefaultPosition, wxSize(980, 680),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX) {
  m_tree = new wxTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(230, -1),
                          wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
  m_tree->AddRoot("root");
  m_book = new wxSimplebook(this, wxID_ANY);
  m_ok = new wxButton(this, wxID_OK);
  m_cancel = new wxButton(this, wxID_CANCEL);
  m_apply = new wxButton(this, wxID_APPLY);
  m_help = new wxButton(this, wxID_HELP);

  auto* body = new wxBoxSizer(wxHORIZONTAL);
  body->Add(m_tree, 0, wxEXPAND | wxALL, 6);
  body->Add(m_book, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 6);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  for (wxButton* button : {m_ok, m_cancel, m_apply, m_help}) buttons->Add(button, 0, wxLEFT, 6);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(body, 1, wxEXPAND);
  top->Add(buttons, 0, wxEXPAND | wxALL, 6);
  SetSizer(top);

  // Our own button row: the toolkit's default OK/Cancel handling never runs.
  m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOkButton(); });
  m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancelButton(); });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApplyButton(); });
  m_help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelpButton(); });
  // Keeps the dialog from mapping Escape to a button itself; the key hook below calls
  // OnCancelButton instead.
  SetEscapeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
      OnCancelButton();
      return;
    }
    // The toolkit sends no help request for F1 on this platform.
    if (event.GetKeyCode() == WXK_F1) {
      OnHelpButton();
      return;
    }
    // Skipped keys travel on to the focused control; without this, typing in the pages would stop
    // working.
    event.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, &PlatformSheet::OnCloseWindow, this);
  Bind(wxEVT_HELP, &PlatformSheet::OnHelpKey, this);
  m_tree->Bind(wxEVT_TREE_SEL_CHANGING, &PlatformSheet::OnTreeSelChanging, this);
  m_tree->Bind(wxEVT_TREE_SEL_CHANGED, &PlatformSheet::OnTreeSelChanged, this);
}

// Appends to m_pages, the book and m_items together, because one index serves all three. The first
// page is selected at once, but its OnSetActive is not called and m_pageShown stays false.
void PlatformSheet::AddPage(PlatformPage* page) {
  m_pages.push_back(page);
  m_book->AddPage(page, WxText(page->Caption()), m_pages.size() == 1);
  m_items.push_back(m_tree->AppendItem(m_tree->GetRootItem(), WxText(page->Caption())));
  if (m_pages.size() == 1) {
    m_switching = true;
    m_tree->SelectItem(m_items.front());
    m_switching = false;
  }
}

// The page must have been added before, since pageIndex is used unchecked to find the parent item.
wxTreeItemId PlatformSheet::AddChildItem(int32_t pageIndex, const std::u16string& text) {
  const wxTreeItemId item = m_tree->AppendItem(m_items[pageIndex], WxText(text));
  m_childItems.emplace_back(item, pageIndex);
  return item;
}

PlatformPage* PlatformSheet::ActivePage() {
  const int32_t index = ActivePageIndex();
  return index >= 0 ? m_pages[index] : nullptr;
}

int32_t PlatformSheet::ActivePageIndex() const {
  const int selection = m_book->GetSelection();
  return selection == wxNOT_FOUND ? -1 : selection;
}

bool PlatformSheet::SetActivePage(int32_t index) {
  if (index < 0 || index >= PageCount()) return false;
  // The book shows its first page before any page was activated; a page
  // never shown has nothing to hand back.
  PlatformPage* current = m_pageShown ? ActivePage() : nullptr;
  // The leave check comes before any change, so a refusal leaves book and tree as they were.
  // Asking for the page already shown skips the check but still runs OnSetActive again.
  if (current && index != ActivePageIndex() && !current->OnKillActive()) return false;
  m_pageShown = true;
  m_pages[index]->OnSetActive();
  // ChangeSelection raises no page events. It follows OnSetActive, so during that call
  // ActivePageIndex still names the old page.
  m_book->ChangeSelection(index);
  m_switching = true;
  m_tree->SelectItem(m_items[index]);
  m_switching = false;
  return true;
}

void PlatformSheet::SetTitleText(const std::u16string& title) { SetTitle(WxText(title)); }

// Takes the largest width and the largest height separately: pages of 600x400 and 500x700 give the
// book a minimum of 600x700. The sheet's minimum adds the tree, buttons and window frame, then is
// cut to the screen's client area.
void PlatformSheet::FitMinimumToPages() {
  wxSize pages(0, 0);
  for (const PlatformPage* page : m_pages) pages.IncTo(page->WholeSize());
  m_book->SetMinSize(pages);
  const wxRect screen = wxDisplay(this).GetClientArea();
  wxSize least = ClientToWindowSize(GetSizer()->GetMinSize());
  least.DecTo(screen.GetSize());
  SetMinSize(least);
  wxSize size = GetSize();
  size.IncTo(least);
  if (size != GetSize()) SetSize(size);
  Layout();
}

void PlatformSheet::OnTreeSelChanging(wxTreeEvent& event) {
  if (m_switching) return;
  PlatformPage* current = ActivePage();
  // The veto keeps the old tree item selected. The check also runs when the new item belongs to
  // the page already shown.
  if (current && !current->OnKillActive()) event.Veto();
}

void PlatformSheet::OnTreeSelChanged(wxTreeEvent& event) {
  if (m_switching) return;
  int32_t page = -1;
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i] == event.GetItem()) page = static_cast<int32_t>(i);
  }
  for (const auto& [item, pageIndex] : m_childItems) {
    if (item == event.GetItem()) page = pageIndex;
  }
  // An item found in neither list changes nothing. The leave check is not repeated here, as
  // OnTreeSelChanging has already passed it.
  if (page < 0) return;
  m_pageShown = true;
  m_pages[page]->OnSetActive();
  m_book->ChangeSelection(page);
  OnTreeItemSelected(event.GetItem());
}

void PlatformSheet::OnCloseWindow(wxCloseEvent& event) {
  // The close box is the Cancel button.
  if (event.CanVeto()) {
    event.Veto();
    OnCancelButton();
    return;
  }
  // A close that cannot be vetoed goes to the toolkit's default handling without asking
  // OnCancelButton.
  event.Skip();
}

void PlatformSheet::OnHelpKey(wxHelpEvent&) { OnHelpButton(); }
