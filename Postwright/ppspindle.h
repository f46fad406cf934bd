// The Spindle page as a model: spindle codes, the spindle block with its
// "Standard" text and the output format of the speed value.
#pragma once

#include <cstdint>
#include <string>

#include "pwrpage.h"

class CPPSpindle : public CPWRPage {
 public:
  // "Nachkommanullen anzeigen" is offered only while decimal places are shown.
  CPPSpindle();

  // What "Standard" puts into the spindle block: prefix, the three spindle
  // variables and postfix on one line.
  std::u16string StandardBlock(int32_t buttonId) const override;
};
