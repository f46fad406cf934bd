// The Cutter Compensation and Cut Motion Start/End pages as models: free-text
// macros, and the two switches that place the cut motion macros.
#pragma once

#include "pwrpage.h"

class CPWRCutterComp : public CPWRPage {
 public:
  CPWRCutterComp();
};

class CPWRCutMotionStartEnd : public CPWRPage {
 public:
  CPWRCutMotionStartEnd();
};
