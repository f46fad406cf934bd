// A modal property sheet: a tree navigator beside a book of pages and a
// button row of our own (OK, Cancel, Apply, Help). The buttons only call the
// sheet's virtual handlers; nothing closes the sheet unless a handler ends it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/simplebook.h>
#include <wx/treectrl.h>

#include "ddx.h"

class wxButton;

// A page: a panel with an English caption and its dialog number.
class PlatformPage : public wxPanel {
 public:
  PlatformPage(wxWindow* parent, const std::u16string& caption, int32_t dialogId);

  const std::u16string& Caption() const { return m_caption; }
  int32_t DialogId() const { return m_dialogId; }

  // Members to controls (false) or controls to members with checks (true);
  // false when a check failed.
  bool UpdateData(bool saveAndValidate);
  virtual void DoDataExchange(DataExchange_t& dx) {}
  // Called when the page becomes the shown one.
  virtual void OnSetActive() {}
  // Called before another page is shown; false keeps this page.
  virtual bool OnKillActive() { return UpdateData(true); }
  // The least size at which the page shows all of its controls.
  virtual wxSize WholeSize() const;

 private:
  std::u16string m_caption;
  int32_t m_dialogId;
};

class PlatformSheet : public wxDialog {
 public:
  PlatformSheet(wxWindow* parent, const std::u16string& title);

  // Adds a page made by the caller with BookParent() as its parent; the tree
  // gets a root item with the page's caption.
  void AddPage(PlatformPage* page);
  // Adds an item under a page's item that shows that page too.
  wxTreeItemId AddChildItem(int32_t pageIndex, const std::u16string& text);
  wxWindow* BookParent() { return m_book; }
  wxTreeCtrl* Tree() { return m_tree; }
  int32_t PageCount() const { return static_cast<int32_t>(m_pages.size()); }
  PlatformPage* Page(int32_t index) { return m_pages[index]; }
  PlatformPage* ActivePage();
  int32_t ActivePageIndex() const;
  // Shows a page; false when the active page refused to be left.
  bool SetActivePage(int32_t index);

  wxButton* OkButton() { return m_ok; }
  wxButton* CancelButton() { return m_cancel; }
  wxButton* ApplyButton() { return m_apply; }
  wxButton* HelpButton() { return m_help; }
  void SetTitleText(const std::u16string& title);
  // Keeps the sheet from shrinking below the size at which every page shows
  // all of its controls, as far as the screen has room (pages scroll below
  // it); grows the sheet to that size when it is smaller.
  void FitMinimumToPages();

 protected:
  virtual void OnOkButton() {}
  virtual void OnCancelButton() {}
  virtual void OnApplyButton() {}
  virtual void OnHelpButton() {}
  // A tree item became the selection after its page was shown.
  virtual void OnTreeItemSelected(const wxTreeItemId& item) {}

 private:
  void OnTreeSelChanging(wxTreeEvent& event);
  void OnTreeSelChanged(wxTreeEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnHelpKey(wxHelpEvent& event);

  wxTreeCtrl* m_tree = nullptr;
  wxSimplebook* m_book = nullptr;
  wxButton* m_ok = nullptr;
  wxButton* m_cancel = nullptr;
  wxButton* m_apply = nullptr;
  wxButton* m_help = nullptr;
  std::vector<PlatformPage*> m_pages;
  std::vector<wxTreeItemId> m_items;
  std::vector<std::pair<wxTreeItemId, int32_t>> m_childItems;
  bool m_switching = false;
  bool m_pageShown = false;  // a page was activated at least once
};
