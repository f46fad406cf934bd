#include "ppvariable.h"

CPPVariable::CPPVariable() : CPWRPage(u"Variables", 136) {}

void CPPVariable::OnSetActive() {
  m_aRows.clear();
  if (!Sheet()) return;
  (void)Sheet()->PagesToDefinition();  // a failed copy lists the sample values as they were
  m_aRows = PwrVariableRowsQuoted(Sheet()->SampleTable());
}
