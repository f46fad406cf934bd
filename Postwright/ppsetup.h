// The Setup page as a model: the work offset macro and the macros of the two
// setup configurations.
#pragma once

#include <string>

#include "pwrpage.h"

class CPPSetup : public CPWRPage {
 public:
  CPPSetup();
  // A work offset macro longer than its field is cut before it counts.
  void OnValueChanged() override;
};

// The "Standard" button of the page; it has no default macro and does nothing.
constexpr int32_t PPSETUP_STANDARD_BUTTON = 1220;

// The work offset macro cut to what its record field holds (CR LF counted as
// two characters, never cut between them); true when it was cut.
bool PPSetupLimitWorkOffset(std::u16string& macro);
