#include "ppvariable.h"

CPPVariable::CPPVariable() : CPWRPage(u"Variables", 136) {}

void CPPVariable::OnSetActive() {
  m_aRows.clear();
  if (!Sheet()) return;
  Sheet()->PagesToDefinition();
  m_aRows = PwrVariableRowsQuoted(Sheet()->SampleTable());
}
