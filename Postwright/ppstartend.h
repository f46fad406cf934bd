// The Start/End page as a model: the macros at the start and the end of
// every NC program.
#pragma once

#include "pwrpage.h"

class CPPStartEnd : public CPWRPage {
 public:
  CPPStartEnd();
};
