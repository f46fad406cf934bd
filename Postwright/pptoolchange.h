// The Tool Change page as a model: the first tool and tool change macros and
// two switches.
#pragma once

#include "pwrpage.h"

class CPPToolChange : public CPWRPage {
 public:
  CPPToolChange();
};
