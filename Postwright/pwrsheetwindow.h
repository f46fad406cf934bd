// The definition sheet's window: the tree navigator, the fifteen page panels
// and the button row, all showing a CPWRPropertySheet.
#pragma once

#include "propsheet.h"
#include "pwrpropertysheet.h"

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

 private:
  CPWRPropertySheet& m_sheet;
};

// Runs a sheet's window modally over the application's top window.
int32_t PwrRunSheetWindow(CPWRPropertySheet& sheet);
