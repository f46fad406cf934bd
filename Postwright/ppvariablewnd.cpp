/*
 * Shows the variable rows of the page model in a two-column report list. Activation tells the
 * sheet which page is active, has the model take its rows afresh and then refills the list from
 * them.
 */
#include "ppvariablewnd.h"

#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "ppvariable.h"
#include "restable.h"
#include "variableslistdlg.h"
#include "wxtext.h"

CPPVariableWindow::CPPVariableWindow(wxWindow* parent, CPWRPageWindowHost& sheet, CPPVariable& page, int32_t index)
    : PlatformPage(parent, page.Caption(), page.DialogId()), m_sheet(sheet), m_page(page), m_nIndex(index) {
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
  // Must come before FillList, which reads the rows this call rebuilds; the other way round the
  // list would show the previous activation.
  m_page.OnSetActive();
  FillList();
}

void CPPVariableWindow::FillList() {
  m_pList->DeleteAllItems();
  VariablesListAppendRows(*m_pList, m_page.Rows());
}
