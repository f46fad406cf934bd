// The Multi Axis Motion page's own rules: its two "Standard" blocks and the
// enabling of its trailing-zeros box.
#pragma once

#include <cstdint>
#include <string>

std::u16string PP4AxisMotionLinearStandard();
std::u16string PP4AxisMotionRapidStandard();
// "Nachkomma- nullen" is enabled while the decimal places are not 0.
bool PP4AxisMotionTrailingZerosEnabled(int32_t decimalPlaces);
