// The post file browser's window (dialog 132), showing a CPWRSelectDialog.
#pragma once

#include <wx/dialog.h>

#include "pwrselectdialog.h"

class wxListBox;
class wxTextCtrl;

// Serves the toolkit as a dialog and the CPWRSelectDialog as its view.
class CPWRSelectWindow : public wxDialog, public CPWRSelectView {
 public:
  CPWRSelectWindow(wxWindow* parent, CPWRSelectDialog& dialog);
  ~CPWRSelectWindow() override;

  void ShowMembers() override;
  void ShowSplash() override;
  void EndDialog(int32_t result) override;

  wxListBox* List() { return m_list; }
  wxTextCtrl* PathEdit() { return m_path; }

 private:
  void OnListSelect();
  void OnCharHook(wxKeyEvent& event);

  // Not owned; it must outlive the window, whose destructor still reads m_pView from it.
  CPWRSelectDialog& m_dialog;
  // The toolkit deletes both controls as children of the window.
  wxTextCtrl* m_path = nullptr;
  wxListBox* m_list = nullptr;
};

// Runs the browser's window modally.
int32_t PwrRunSelectWindow(CPWRSelectDialog& dialog);
