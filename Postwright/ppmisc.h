// The Miscellaneous page as a model: coolant codes, the work offset code and
// the compensation codes that are shown but edited elsewhere.
#pragma once

#include <cstdint>

#include "pwrpage.h"

constexpr int32_t PPMISC_CODE_LENGTH = 31;
constexpr int32_t PPMISC_CONTROL_COUNT = 15;

struct PPMiscControl_t {
  int32_t controlId;
  const char16_t* field;
  bool editable;  // the compensation codes are shown greyed and written back unchanged
};

// The fifteen edits in the order of their data exchange.
const PPMiscControl_t* PPMiscControls();

class CPPMiscellaneous : public CPWRPage {
 public:
  CPPMiscellaneous();
  // The compensation codes stay greyed.
  bool IsControlEnabled(int32_t id) const override;
};
