// The rows that the variable list and the Variables page show: every post
// variable of a table with a text of it, sorted by keyword.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct POSTVARTABLE_t;

struct VariableRow_t {
  std::u16string keyword;  // the bracketed name, such as "[FEEDRATE]"
  std::u16string text;     // its description or sample value
};

// The variables in table order up to the first missing entry, sorted by
// keyword; empty for no table.
std::vector<VariableRow_t> PwrVariableRows(POSTVARTABLE_t* table);
// The same rows with a value of one tab or one blank written in quotes so
// that it can be seen; the table is not changed.
std::vector<VariableRow_t> PwrVariableRowsQuoted(POSTVARTABLE_t* table);
// The text shown for a value: one tab as a quoted four blanks, one blank as
// a quoted blank, anything else as it is.
std::u16string PwrVariableShownValue(const std::u16string& value);

// What the variable list shows and which keyword a click takes.
class CVariableListModel {
 public:
  // Rows of the table in keyword order; row 0 selected (none when empty).
  void Fill(POSTVARTABLE_t* table);
  const std::vector<VariableRow_t>& Rows() const { return m_aRows; }
  int32_t Selected() const { return m_nSelected; }
  // The mouse over a row selects it; over none (-1 or beyond) the selection stays.
  void HoverRow(int32_t row);
  // The keyword that a click inserts: the selected row's, empty when none is.
  std::u16string Choice() const;

 private:
  std::vector<VariableRow_t> m_aRows;
  int32_t m_nSelected = -1;
};
