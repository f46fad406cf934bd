#include "pp4axismotion.h"

namespace {

constexpr const char16_t* kRotaryTail =
    u"[NEXT_X][NEXT_Y][NEXT_Z][ROTATION_AXIS][ROTATION_DIR][ANGLE][FEEDRATE_CODE][ROTATION_FEEDVALUE]";

}  // namespace

std::u16string PP4AxisMotionLinearStandard() { return std::u16string(u"[LINEAR]") + kRotaryTail; }

std::u16string PP4AxisMotionRapidStandard() { return std::u16string(u"[RAPID]") + kRotaryTail; }

bool PP4AxisMotionTrailingZerosEnabled(int32_t decimalPlaces) { return decimalPlaces != 0; }
