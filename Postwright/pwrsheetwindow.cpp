#include "pwrsheetwindow.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "msgbox.h"
#include "pwrpagewindow.h"
#include "restable.h"
#include "wxtext.h"

CPWRSheetWindow::CPWRSheetWindow(wxWindow* parent, CPWRPropertySheet& sheet)
    : PlatformSheet(parent, sheet.m_strTitle), m_sheet(sheet) {
  for (int32_t i = 0; i < static_cast<int32_t>(sheet.Pages().size()); ++i) {
    AddPage(PwrCreatePageWindow(BookParent(), sheet, i));
  }
  OkButton()->SetLabel(WxText(ResLoadString(122)));
  CancelButton()->SetLabel(WxText(ResLoadString(124)));
  ApplyButton()->SetLabel(WxText(ResLoadString(123)));
  HelpButton()->SetLabel(WxText(u"Hilfe"));
  ApplyButton()->Enable(true);
  Tree()->ExpandAll();
  Layout();
  CentreOnScreen();
  m_sheet.m_pView = this;
  SetActivePage(m_sheet.m_nFirstPage);
  m_sheet.UpdateSaveButton();
}

CPWRSheetWindow::~CPWRSheetWindow() {
  if (m_sheet.m_pView == this) m_sheet.m_pView = nullptr;
}

bool CPWRSheetWindow::TakeActivePageValues() {
  PlatformPage* page = ActivePage();
  return page ? page->UpdateData(true) : true;
}

void CPWRSheetWindow::ShowSaveEnabled(bool enabled) { OkButton()->Enable(enabled); }

void CPWRSheetWindow::ShowTitle(const std::u16string& title) { SetTitleText(title); }

void CPWRSheetWindow::EndSheet(int32_t result) { EndModal(result == IDOK ? wxID_OK : wxID_CANCEL); }

int32_t PwrRunSheetWindow(CPWRPropertySheet& sheet) {
  wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  CPWRSheetWindow window(parent, sheet);
  // Started from the command line, the sheet is the application's main window.
  if (wxTheApp && !parent) wxTheApp->SetTopWindow(&window);
  const int result = window.ShowModal();
  if (wxTheApp && !parent) wxTheApp->SetTopWindow(nullptr);
  sheet.m_pView = nullptr;
  return result == wxID_OK ? IDOK : IDCANCEL;
}
