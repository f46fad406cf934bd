// The Motion page: the G codes and block formats of linear and rapid
// motion, each block with its "Standard" button and output example, and the
// scale factors, decimal places and trailing zeros of the coordinates.
#pragma once

#include <cstdint>
#include <string>

#include "pwrpage.h"

class CPPMotion : public CPWRPage {
 public:
  // "Nachkommanullen anzeigen" is enabled while the decimal places are not 0.
  CPPMotion();
  // Linear: prefix, "[G_CODE]", the coordinates in MOTION_Order, postfix.
  // Rapid: PPMotionRapidStandard with the record's GENERAL_ModalGCode.
  std::u16string StandardBlock(int32_t buttonId) const override;
  // "[G_CODE]" is the linear code in the linear example, the rapid code in the rapid one.
  void SetSampleVariables(int32_t exampleId) override;
};

// Prefix, "[G_CODE]", the coordinates in the order, postfix: one line.
std::u16string PPMotionLinearStandard(const std::u16string& prefix, int32_t order, const std::u16string& postfix);
// "[G_CODE][NEXT_Z]" and a second line "[NEXT_X][NEXT_Y]", that line with its
// own "[G_CODE]" in front while the G code is not modal (GENERAL_ModalGCode 0).
std::u16string PPMotionRapidStandard(int32_t modalGCode);
