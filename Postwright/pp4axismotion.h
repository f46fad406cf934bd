// The Multi Axis Motion page: codes of the rotary axes and of the rotation
// directions, the format of angle values, and the block formats of linear
// and rapid motion with a rotary axis, each with its output example.
#pragma once

#include <cstdint>
#include <string>

#include "pwrpage.h"

class CPP4AxisMotion : public CPWRPage {
 public:
  // "Nachkomma- nullen" is enabled while the decimal places are not 0.
  CPP4AxisMotion();
  std::u16string StandardBlock(int32_t buttonId) const override;
};

std::u16string PP4AxisMotionLinearStandard();
std::u16string PP4AxisMotionRapidStandard();
