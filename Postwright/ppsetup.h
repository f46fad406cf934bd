// The Setup page as a model: the work offset macro and the macros of the two
// setup configurations.
#pragma once

#include <string>

#include "pwrpage.h"

class CPPSetup : public CPWRPage {
 public:
  CPPSetup();
};

// The work offset macro cut to what its record field holds (CR LF counted as
// two characters, never cut between them); true when it was cut.
bool PPSetupLimitWorkOffset(std::u16string& macro);
