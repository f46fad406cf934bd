// The Motion page's own rules: its two "Standard" blocks, the linear example
// that keeps the block whole, and when its trailing-zeros box is enabled.
#pragma once

#include <cstdint>
#include <string>

#include "tab.h"

// The three coordinate variables in a MOTION_Order (0 to 5); empty for any other order.
std::u16string PPMotionAxesText(int32_t order);
// Prefix, "[G_CODE]", the coordinates in the order, postfix: one line.
std::u16string PPMotionLinearStandard(const std::u16string& prefix, int32_t order,
                                      const std::u16string& postfix);
// "[G_CODE][NEXT_Z]" and a second line "[NEXT_X][NEXT_Y]", that line with its
// own "[G_CODE]" in front while the G code is not modal (GENERAL_ModalGCode 0).
std::u16string PPMotionRapidStandard(int32_t modalGCode);
// The block expanded as one text: its lines, blank ones included, keep their
// own line ends. Any length is expanded in full.
std::u16string PPMotionExpandWhole(const std::u16string& block, POSTVARTABLE_t* table);
// "Nachkommanullen anzeigen" is enabled while the decimal places are not 0.
bool PPMotionTrailingZerosEnabled(int32_t decimalPlaces);
