// The Variables page: every post variable of the sheet's sample table with
// the text it holds for the definition as edited. Read-only: it changes
// neither the definition nor the sample table.
#pragma once

#include <vector>

#include "pwrpage.h"
#include "variablelist.h"

class CPPVariable : public CPWRPage {
 public:
  CPPVariable();
  // Copies every page into the record (which resets the sample table) and
  // takes the rows afresh.
  void OnSetActive() override;
  // The rows in keyword order, as taken at the last activation.
  const std::vector<VariableRow_t>& Rows() const { return m_aRows; }

 private:
  std::vector<VariableRow_t> m_aRows;
};
