// The Feed Rate page: the feed code, the feed block with its output example,
// the feed value's limits, scale and format, the angular feed format, the Z
// feed scale and the codes of the feed modes and of inverse-time feed rates.
#pragma once

#include "pwrpage.h"

class CPPFeedRate : public CPWRPage {
 public:
  // The trailing-zero boxes follow their decimal places, the inverse-time
  // codes their check box.
  CPPFeedRate();
  // Prefix, "[FEEDRATE_CODE]", "[FEEDRATE]" and postfix in one line.
  std::u16string StandardBlock(int32_t buttonId) const override;
};
