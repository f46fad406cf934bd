// The variable list: every post variable's keyword with its description,
// opened next to the mouse by a right button press in a block edit. The
// selection follows the mouse; a click types the keyword into the edit at
// the caret and closes the list; Enter, Escape and the close box insert nothing.
#pragma once

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include "variablelist.h"

class CMyEdit;
class wxTextCtrl;
struct POSTVARTABLE_t;

// Appends one row a variable, keyword and text, to a report list of two
// columns; a row that cannot be inserted is reported and ends the filling.
void VariablesListAppendRows(wxListCtrl& list, const std::vector<VariableRow_t>& rows);

// Runs the variable list of a description table (null: an empty list) for a
// block edit, into which a click types the chosen keyword.
void PwrShowVariablesList(POSTVARTABLE_t* descriptions, wxTextCtrl* edit);

class CVariablesListDlg : public wxDialog {
 public:
  explicit CVariablesListDlg(wxWindow* parent = nullptr);

  // The location of the table pointer (the sheet's description table).
  void SetVariableTable(POSTVARTABLE_t** table) { m_pTable = table ? *table : nullptr; }
  void SetTargetEdit(CMyEdit* edit) { m_pEdit = edit; }
  int ShowModal() override;

  wxListCtrl* List() { return m_pList; }
  const CVariableListModel& Model() const { return m_model; }
  // The mouse moved over the list (list coordinates).
  void OnMouseOverList(const wxPoint& point);
  // A click or double click on the list: the selected row's keyword into the edit.
  void OnClickList();

 private:
  void FillList();
  void FitAndPlace();
  void ShowSelection();

  wxListCtrl* m_pList = nullptr;
  POSTVARTABLE_t* m_pTable = nullptr;
  CMyEdit* m_pEdit = nullptr;
  CVariableListModel m_model;
};
