/*
 * Shows a CPWRSelectDialog in a modal window and turns toolkit events into calls on that dialog
 * object. The constructor builds the controls, binds them, registers the window as the dialog's
 * view and only then calls OnInitDialog. A click in the list passes the row to the dialog before
 * the dialog's handler runs; ShowMembers goes the other way and copies path, entries and selection
 * into the controls. PwrRunSelectWindow waits for a splash to go, runs the modal loop and turns
 * its result into IDOK or IDCANCEL.
 */
#include "pwrselectwindow.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "msgbox.h"
#include "restable.h"
#include "splashwnd.h"
#include "wxtext.h"

namespace {

constexpr int32_t kDialogId = 132;
constexpr int kEditId = 1104;
constexpr int kBrowseId = 1107;
constexpr int kListId = 1110;
constexpr int kPathId = 1106;

// Dialog units to pixels. The template was made for a small 8-point font;
// the toolkit's default font is larger and the German labels are long, so
// the base units carry some slack.
wxPoint Du(int x, int y) { return wxPoint(x * 7 / 4, y * 15 / 8); }
// Multiplied before divided, so the fraction is dropped only once: DuSize(50, 14) gives 350 / 4 =
// 87 by 210 / 8 = 26 pixels.
wxSize DuSize(int w, int h) { return wxSize(w * 7 / 4, h * 15 / 8); }

wxString Text(int32_t controlId, const char16_t* builtin) {
  return WxText(ResLoadDialogText(kDialogId, controlId, builtin));
}

}  // namespace

CPWRSelectWindow::CPWRSelectWindow(wxWindow* parent, CPWRSelectDialog& dialog)
    : wxDialog(parent, wxID_ANY, Text(0, u"Post-Prozessor Dateibrowser"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      m_dialog(dialog) {
  SetClientSize(DuSize(232, 295));
  new wxStaticText(this, wxID_ANY, Text(-1, u"Post Prozessor Dateiname"), Du(6, 3), DuSize(200, 9));
  m_path = new wxTextCtrl(this, kPathId, wxEmptyString, Du(6, 14), DuSize(222, 13), wxTE_READONLY);
  auto* browse = new wxButton(this, kBrowseId, Text(kBrowseId, u"Suchen ..."), Du(178, 28), DuSize(50, 14));
  new wxStaticText(this, wxID_ANY, Text(-2, u"Postprozessor zum Bearbeiten wählen:"), Du(6, 42), DuSize(200, 8));
  m_list = new wxListBox(this, kListId, Du(6, 53), DuSize(220, 221), 0, nullptr, wxLB_SINGLE | wxLB_NEEDED_SB);
  auto* edit = new wxButton(this, kEditId, Text(kEditId, u"Bearbeiten"), Du(6, 277), DuSize(70, 14));
  auto* close = new wxButton(this, wxID_OK, Text(1, u"Schließe"), Du(81, 277), DuSize(70, 14));
  auto* help = new wxButton(this, wxID_HELP, Text(9, u"Hilfe"), Du(156, 277), DuSize(70, 14));
  // The tab order follows creation, which would put the read-only path ahead of the button.
  browse->MoveBeforeInTabOrder(m_path);

  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_dialog.OnBrowse(); });
  edit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_dialog.OnEdit(); });
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_dialog.OnOK(); });
  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_dialog.OnHelp(); });
  m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { OnListSelect(); });
  m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
    // The row is handed over first, so that OnDblClkList works on the entry under the double
    // click.
    m_dialog.SelectEntry(m_list->GetSelection());
    m_dialog.OnDblClkList();
  });
  Bind(wxEVT_HELP, [this](wxHelpEvent&) { m_dialog.OnHelpInfo(true); });
  Bind(wxEVT_CHAR_HOOK, &CPWRSelectWindow::OnCharHook, this);
  CentreOnScreen();
  // From here on the dialog can call back into this window, so m_path and m_list have to exist
  // before this line.
  m_dialog.m_pView = this;
  m_dialog.OnInitDialog();
  browse->SetFocus();
}

CPWRSelectWindow::~CPWRSelectWindow() {
  // Cleared only while it still points here; another view attached in the meantime stays.
  if (m_dialog.m_pView == this) m_dialog.m_pView = nullptr;
}

void CPWRSelectWindow::OnListSelect() {
  m_dialog.SelectEntry(m_list->GetSelection());
  m_dialog.OnSelChangeList();
}

void CPWRSelectWindow::OnCharHook(wxKeyEvent& event) {
  // Enter in the list opens the selected definition.
  const int key = event.GetKeyCode();
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && FindFocus() == m_list) {
    m_dialog.OnEdit();
    return;
  }
  // The toolkit sends no help request for F1 on this platform.
  if (key == WXK_F1) {
    m_dialog.OnHelpInfo(true);
    return;
  }
  // Keys not handled above must be passed on, or the controls would never receive typing, arrows
  // or Tab.
  event.Skip();
}

void CPWRSelectWindow::ShowMembers() {
  m_path->ChangeValue(WxText(m_dialog.m_strFilePath));
  m_path->SetInsertionPointEnd();
  wxArrayString items;
  for (const std::u16string& entry : m_dialog.Entries()) items.Add(WxText(entry));
  // Set drops the list's selection, so the list is refilled only when its strings have changed.
  if (items != m_list->GetStrings()) m_list->Set(items);
  const int32_t selection = m_dialog.Selection();
  if (selection >= 0) {
    // SetSelection sends no wxEVT_LISTBOX, so showing the dialog's selection does not run back
    // through OnListSelect.
    m_list->SetSelection(selection);
  } else if (m_list->GetSelection() != wxNOT_FOUND) {
    m_list->DeselectAll();
  }
}

void CPWRSelectWindow::ShowSplash() { CSplashWnd::Show(this); }

void CPWRSelectWindow::EndDialog(int32_t result) { EndModal(result == IDOK ? wxID_OK : wxID_CANCEL); }

int32_t PwrRunSelectWindow(CPWRSelectDialog& dialog) {
  CPWRSelectWindow window(nullptr, dialog);
  // The splash stands alone until its timer removes it; the events go on
  // meanwhile, so it is painted and the timer can fire.
  while (CSplashWnd::s_pSplashWnd) {
    wxTheApp->Yield(true);
    // The pause keeps the waiting loop from occupying a processor core.
    wxMilliSleep(10);
  }
  wxWindow* previousTop = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  if (wxTheApp) wxTheApp->SetTopWindow(&window);
  const int result = window.ShowModal();
  // The window is a local object, so the application must not keep it as its top window after the
  // return.
  if (wxTheApp) wxTheApp->SetTopWindow(previousTop);
  dialog.m_pView = nullptr;
  return result == wxID_OK ? IDOK : IDCANCEL;
}
