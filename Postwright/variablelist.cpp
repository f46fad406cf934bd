/*
 * Turns a variable table into rows sorted by keyword and keeps track of the selected row. Fill
 * takes the rows and selects the first, HoverRow moves the selection, and Choice returns its
 * keyword.
 */
#include "variablelist.h"

#include <algorithm>

#include "tab.h"

std::vector<VariableRow_t> PwrVariableRows(POSTVARTABLE_t* table) {
  std::vector<VariableRow_t> rows;
  if (!table) return rows;
  const int count = TabCount(table);
  for (int i = 0; i < count; ++i) {
    POSTVAR_t* var = nullptr;
    if (TabGetAt(table, i, &var) != 0 || !var) break;
    rows.push_back({var->Keyword, var->StringValue});
  }
  // Keywords compare by character code, so Z sorts before a; equal keywords keep their table
  // order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const VariableRow_t& a, const VariableRow_t& b) { return a.keyword < b.keyword; });
  return rows;
}

std::u16string PwrVariableShownValue(const std::u16string& value) {
  // A lone tab or blank would be invisible in a list, so it is shown in quotes, the tab as four
  // blanks.
  if (value == u"\t") return u"\"    \"";
  if (value == u" ") return u"\" \"";
  return value;
}

std::vector<VariableRow_t> PwrVariableRowsQuoted(POSTVARTABLE_t* table) {
  std::vector<VariableRow_t> rows = PwrVariableRows(table);
  for (VariableRow_t& row : rows) row.text = PwrVariableShownValue(row.text);
  return rows;
}

void CVariableListModel::Fill(POSTVARTABLE_t* table) {
  m_aRows = PwrVariableRows(table);
  m_nSelected = m_aRows.empty() ? -1 : 0;
}

void CVariableListModel::HoverRow(int32_t row) {
  // A row outside the list leaves the selection as it was.
  if (row >= 0 && row < static_cast<int32_t>(m_aRows.size())) m_nSelected = row;
}

std::u16string CVariableListModel::Choice() const {
  return m_nSelected >= 0 ? m_aRows[m_nSelected].keyword : std::u16string();
}
