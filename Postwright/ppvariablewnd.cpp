#include "ppvariablewnd.h"

#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "restable.h"
#include "variableslistdlg.h"
#include "wxtext.h"

CPPVariableWindow::CPPVariableWindow(wxWindow* parent, CPWRPropertySheet& sheet, int32_t index)
    : PlatformPage(parent, sheet.Pages()[index]->Caption(), sheet.Pages()[index]->DialogId()),
      m_sheet(sheet),
      m_nIndex(index) {
  m_pList = new wxListCtrl(this, 1001, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN);
  m_pList->AppendColumn(WxText(ResLoadString(151)), wxLIST_FORMAT_LEFT, 200);
  m_pList->AppendColumn(WxText(ResLoadString(152)), wxLIST_FORMAT_LEFT, 600);
  m_pList->SetTextColour(*wxBLACK);
  m_pList->SetBackgroundColour(wxColour(174, 215, 255));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_pList, 1, wxEXPAND | wxALL, 10);
  SetSizer(sizer);
}

void CPPVariableWindow::OnSetActive() {
  m_sheet.SetActivePageIndex(m_nIndex);
  m_sheet.Variable().OnSetActive();
  FillList();
}

void CPPVariableWindow::FillList() {
  m_pList->DeleteAllItems();
  VariablesListAppendRows(*m_pList, m_sheet.Variable().Rows());
}
