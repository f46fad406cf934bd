// The block-format edit: a multi-line edit in which a right button press
// opens the variable list (the toolkit's own context menu never shows), and
// whose last inserted keyword Ctrl+Z takes back (the toolkit's multi-line
// edit has no undo of its own here).
#pragma once

#include <functional>
#include <string>

#include <wx/textctrl.h>

class CMyEdit : public wxTextCtrl {
 public:
  // `wrapLines`: a line longer than the edit wraps onto the next rows instead
  // of running past the right edge.
  CMyEdit(wxWindow* parent, wxWindowID id, const wxSize& size = wxDefaultSize, bool wrapLines = false);

  // What a right button press runs (the page gives the sheet's variable list).
  void SetVariableListRunner(std::function<void(CMyEdit&)> runner) { m_runner = std::move(runner); }
  // Replaces the selection (or inserts at the caret) as typed input would;
  // Ctrl+Z then takes it back.
  void ReplaceSelection(const std::u16string& text);
  bool CanUndoInsertion() const { return m_bCanUndo; }
  // Takes the last insertion back (a second call puts it in again).
  void UndoInsertion();

 private:
  void OnRightDown(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnTextChanged(wxCommandEvent& event);

  std::function<void(CMyEdit&)> m_runner;
  wxString m_undoText;
  long m_undoFrom = 0;
  long m_undoTo = 0;
  bool m_bCanUndo = false;
  bool m_bOwnChange = false;
};
