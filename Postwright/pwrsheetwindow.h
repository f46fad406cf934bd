// The definition sheet's window: the tree navigator, the fifteen page panels
// and the button row, all showing a CPWRPropertySheet.
#pragma once

#include "propsheet.h"
#include "pwrpropertysheet.h"
#include "pwrtreenavigator.h"

class CPWRSheetWindow : public PlatformSheet, public CPWRSheetView {
 public:
  CPWRSheetWindow(wxWindow* parent, CPWRPropertySheet& sheet);
  ~CPWRSheetWindow() override;

  bool TakeActivePageValues() override;
  void ShowSaveEnabled(bool enabled) override;
  void ShowTitle(const std::u16string& title) override;
  void EndSheet(int32_t result) override;

 protected:
  void OnOkButton() override { m_sheet.OnSave(); }
  void OnCancelButton() override { m_sheet.OnClose(); }
  void OnApplyButton() override { m_sheet.OnSaveAs(); }
  void OnHelpButton() override { m_sheet.OnHelp(); }
  void OnTreeItemSelected(const wxTreeItemId& item) override;

 private:
  void BuildNavigator();
  // Fits the tree to its widest visible item and lays the sheet out again.
  void UpdateNavigatorWidth();

  CPWRPropertySheet& m_sheet;
  CPWRTreeNavigator m_navigator;
  std::vector<wxTreeItemId> m_aNavItems;  // the tree's item for each navigator item
  // The sheet's width and its tree's as first laid out (-1 before).
  int32_t m_nBaseSheetWidth = -1;
  int32_t m_nBaseTreeWidth = -1;
};

// The window of the sheet's page at `index`.
PlatformPage* PwrCreatePageWindow(wxWindow* parent, CPWRPropertySheet& sheet, int32_t index);
// Runs a sheet's window modally over the application's top window.
int32_t PwrRunSheetWindow(CPWRPropertySheet& sheet);
