// The Variables page's window: a list of every post variable with its
// sample text in keyword order, filled afresh at each activation.
#pragma once

#include "propsheet.h"
#include "pwrpagehost.h"

class CPPVariable;

class wxListCtrl;

class CPPVariableWindow : public PlatformPage {
 public:
  CPPVariableWindow(wxWindow* parent, CPWRPageWindowHost& sheet, CPPVariable& page, int32_t index);
  void OnSetActive() override;
  // The list scrolls itself: it asks for no room of its own.
  wxSize WholeSize() const override { return wxSize(0, 0); }
  wxListCtrl* List() { return m_pList; }

 private:
  void FillList();

  CPWRPageWindowHost& m_sheet;
  CPPVariable& m_page;
  int32_t m_nIndex;
  wxListCtrl* m_pList = nullptr;
};
