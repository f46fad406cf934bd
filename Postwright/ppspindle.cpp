/*
 * Builds the Spindle page from one table: the spindle codes, the speed limits and number format,
 * and the block with its "Standard" button and example. The page adds only the default block to
 * the common page behaviour, put together from a fixed middle part and two items that have no
 * control.
 */
#include "ppspindle.h"

namespace {

std::vector<PageControl_t> SpindleControls() {
  // The speed limits step by whole units within their own ranges; the scale
  // factor by 0.0001, never below 0.1.
  return {
      PageLayout(PAGECTL_COLUMN),
      PageText(1070, u"Spindelkode", u"SPINDLE_Code", 31),
      PageLayout(PAGECTL_GROUP, u"Spindelmodus"),
      PageText(1061, u"Konstante Oberflächen- geschwindigkeit", u"SPINDLE_ConstantSurfaceSpeed", 31),
      PageText(1066, u"Konstante Drehzahl", u"SPINDLE_ConstantRotationSpeed", 31),
      PageLayout(PAGECTL_GROUP, u"Spindel Drehrichtung"),
      PageText(1062, u"Kode f. Drehung im Uhrzeigersinn", u"SPINDLE_ClockwiseRotationCode", 31),
      PageText(1063, u"Kode f. Drehung gegen den Uhrzeigersinn", u"SPINDLE_CClockwiseRotationCode", 31),
      PageText(1072, u"Kode für Spindel aus", u"SPINDLE_OffCode", 31),
      PageLayout(PAGECTL_GROUP, u"Spindel UPM"),
      PageReal(1068, u"Höchster Wert", u"SPINDLE_HighValue", 0, 10000000.0, 1069, 1.0, 0.0),
      PageReal(1014, u"Kleinster Wert", u"SPINDLE_LowValue", 0, 1000000.0, 1015, 1.0, 0.0),
      PageReal(1049, u"Skalierungsfaktor", u"SPINDLE_ScaleFactor", 0, 10000000.0, 1050, 0.0001, 0.1),
      PageInt(1051, u"# Dezimalstellen", u"SPINDLE_NumOfDecimalPlaces", 0, 8, 1052),
      PageEnabledUnless(PageCheck(1164, u"Nachkommanullen anzeigen", u"SPINDLE_ShowSpindleTrailingZeros"),
                        u"SPINDLE_NumOfDecimalPlaces", 0),
      PageLayout(PAGECTL_COLUMN),
      PageBlock(1140, u"Spindel Block Format", u"SPINDLE_Block"),
      PageStandard(1141, u"SPINDLE_Block"),
      PageExample(1103, u"SPINDLE_Block", PAGESPLIT_KEEP_BLANK),
  };
}

}  // namespace

// The prefix and postfix must be named here although nothing shows them, because StandardBlock
// looks them up as items of this page.
CPPSpindle::CPPSpindle() : CPWRPage(u"Spindle", 109) {
  // Shown by no control; only "Standard" reads them.
  SetControls(SpindleControls(), {u"SPINDLE_BlockPrefix", u"SPINDLE_BlockPostfix"});
}

// The page has a single "Standard" button, so the id is not looked at. With an empty prefix and
// postfix the block is just the three variables; a prefix or postfix is joined on directly, with
// no separator added.
std::u16string CPPSpindle::StandardBlock(int32_t) const {
  return Item(u"SPINDLE_BlockPrefix").text + u"[SPINDLE_CODE][SPINDLE_SPD][SPINDLE_ARC]" +
         Item(u"SPINDLE_BlockPostfix").text;
}
