#include "myedit.h"

#include "wxtext.h"

CMyEdit::CMyEdit(wxWindow* parent, wxWindowID id, const wxSize& size, bool wrapLines)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size,
                 wxTE_MULTILINE | (wrapLines ? wxTE_BESTWRAP : wxHSCROLL)) {
  Bind(wxEVT_RIGHT_DOWN, &CMyEdit::OnRightDown, this);
  // Neither the right button release nor the context menu request reaches
  // the toolkit, so its own menu never opens.
  Bind(wxEVT_RIGHT_UP, [](wxMouseEvent&) {});
  Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
  Bind(wxEVT_KEY_DOWN, &CMyEdit::OnKeyDown, this);
  Bind(wxEVT_TEXT, &CMyEdit::OnTextChanged, this);
}

void CMyEdit::OnRightDown(wxMouseEvent&) {
  if (wxWindow* top = wxGetTopLevelParent(this)) top->Raise();
  SetFocus();
  if (m_runner) m_runner(*this);
}

void CMyEdit::ReplaceSelection(const std::u16string& text) {
  const wxString before = GetValue();
  long from = 0, to = 0;
  GetSelection(&from, &to);
  m_bOwnChange = true;
  WriteText(WxText(text));
  m_bOwnChange = false;
  m_undoText = before;
  m_undoFrom = from;
  m_undoTo = to;
  m_bCanUndo = true;
}

void CMyEdit::UndoInsertion() {
  if (!m_bCanUndo) return;
  const wxString current = GetValue();
  long from = 0, to = 0;
  GetSelection(&from, &to);
  m_bOwnChange = true;
  SetValue(m_undoText);  // raises the change event, so the page takes the text
  SetSelection(m_undoFrom, m_undoTo);
  m_bOwnChange = false;
  m_undoText = current;
  m_undoFrom = from;
  m_undoTo = to;
}

void CMyEdit::OnKeyDown(wxKeyEvent& event) {
  if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == 'Z' && m_bCanUndo) {
    UndoInsertion();
    return;
  }
  event.Skip();
}

void CMyEdit::OnTextChanged(wxCommandEvent& event) {
  // Typing after an insertion makes the insertion no longer the last edit.
  if (!m_bOwnChange) m_bCanUndo = false;
  event.Skip();
}
