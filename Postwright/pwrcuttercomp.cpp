/*
 * Defines two pages through their control tables. The first holds three compensation macros,
 * passed through a helper that adds a flag to each block; the second holds the start and end
 * macros of the cut motion with two check boxes.
 */
#include "pwrcuttercomp.h"

namespace {

// The compensation macros do nothing when they get the focus: a selection stays.
PageControl_t KeepingSelection(PageControl_t block) {
  // Or-ed in, so that flags PageBlock may have set stay as they are.
  block.flags |= PAGEFLAG_KEEP_SELECTION;
  return block;
}

}  // namespace

CPWRCutterComp::CPWRCutterComp() : CPWRPage(u"Cutter Compensation", 180) {
  // Top to bottom: left, right, off.
  SetControls({
      PageLayout(PAGECTL_COLUMN),
      KeepingSelection(PageBlock(1090, u"Werkzeugkompensation Links", u"TOOLCHANGE_CutComLeft", 5)),
      KeepingSelection(PageBlock(1092, u"Werkzeugkompensation Rechts", u"TOOLCHANGE_CutComRight", 5)),
      KeepingSelection(PageBlock(1091, u"Werkzeugkompensation Aus", u"TOOLCHANGE_CutComOff", 5)),
  });
}

CPWRCutMotionStartEnd::CPWRCutMotionStartEnd() : CPWRPage(u"Cut Motion Start/End", 181) {
  SetControls({
      PageLayout(PAGECTL_COLUMN),
      PageBlock(1145, u"Start Code :", u"CUTMOTIONSTARTUP_CutMotionCode", 7),
      PageBlock(1150, u"Ende Code :", u"CUTMOTIONEND_CutMotionCode", 7),
      PageCheck(1169, u"Output cut motion start macro before plunge motion", u"MOTION_OutputCutMacroBeforePlunge"),
      PageCheck(1235, u"Output cut motion end macro after retract motion", u"MOTION_OutputCutEndMacroAfterRetract"),
  });
}
