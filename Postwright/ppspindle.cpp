#include "ppspindle.h"

CPPSpindle::CPPSpindle()
    : CPWRPage(u"Spindle", 109,
               {{u"SPINDLE_Block", PAGEITEM_BLOCK}, {u"SPINDLE_ClockwiseRotationCode", PAGEITEM_TEXT},
                {u"SPINDLE_CClockwiseRotationCode", PAGEITEM_TEXT}, {u"SPINDLE_Code", PAGEITEM_TEXT},
                {u"SPINDLE_NumOfDecimalPlaces", PAGEITEM_INT}, {u"SPINDLE_ScaleFactor", PAGEITEM_REAL},
                {u"SPINDLE_OffCode", PAGEITEM_TEXT}, {u"SPINDLE_HighValue", PAGEITEM_REAL},
                {u"SPINDLE_LowValue", PAGEITEM_REAL}, {u"SPINDLE_ShowSpindleTrailingZeros", PAGEITEM_INT},
                {u"SPINDLE_ConstantSurfaceSpeed", PAGEITEM_TEXT},
                {u"SPINDLE_ConstantRotationSpeed", PAGEITEM_TEXT},
                // Shown by no control; only "Standard" reads them.
                {u"SPINDLE_BlockPrefix", PAGEITEM_TEXT}, {u"SPINDLE_BlockPostfix", PAGEITEM_TEXT}}) {}

std::u16string CPPSpindle::StandardBlock() {
  return Find(u"SPINDLE_BlockPrefix")->text + u"[SPINDLE_CODE][SPINDLE_SPD][SPINDLE_ARC]" +
         Find(u"SPINDLE_BlockPostfix")->text;
}

bool CPPSpindle::TrailingZerosEnabled() { return Find(u"SPINDLE_NumOfDecimalPlaces")->integer != 0; }
