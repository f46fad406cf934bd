#include "pwrcuttercomp.h"

CPWRCutterComp::CPWRCutterComp()
    : CPWRPage(u"Cutter Compensation", 180,
               {{u"TOOLCHANGE_CutComRight", PAGEITEM_BLOCK}, {u"TOOLCHANGE_CutComLeft", PAGEITEM_BLOCK},
                {u"TOOLCHANGE_CutComOff", PAGEITEM_BLOCK}}) {}

CPWRCutMotionStartEnd::CPWRCutMotionStartEnd()
    : CPWRPage(u"Cut Motion Start/End", 181,
               {{u"CUTMOTIONSTARTUP_CutMotionCode", PAGEITEM_BLOCK}, {u"CUTMOTIONEND_CutMotionCode", PAGEITEM_BLOCK},
                {u"MOTION_OutputCutMacroBeforePlunge", PAGEITEM_INT},
                {u"MOTION_OutputCutEndMacroAfterRetract", PAGEITEM_INT}}) {}
