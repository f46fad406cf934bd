/*
 * Lists the controls of the feed rate page, covering the block, the linear and angular number
 * formats, the mode codes and inverse time output, and composes the default block. The constructor
 * passes the list to the base page along with two fields that have no control, because
 * StandardBlock needs their text.
 */
#include "ppfeedrate.h"

namespace {

std::vector<PageControl_t> FeedRateControls() {
  // Common upper limit of the three scale factors on this page.
  const double kFactorMax = 10000000.0;
  // "Höchster Wert" and "Kleinster Wert" step by whole units within their own range.
  PageControl_t high = PageReal(1068, u"Höchster Wert", u"FEEDRATE_HighValue", 0, 1000000.0, 1069, 1.0, 0.0);
  PageControl_t low = PageReal(1014, u"Kleinster Wert", u"FEEDRATE_LowValue", 0, 100000.0, 1015, 1.0, 0.0);
  // PageEnabledUnless ties a control to another field's value: each trailing zeros box is disabled
  // at 0 decimal places, where there are no decimals to pad, and the two inverse time codes are
  // disabled while their check box is 0.
  return {
      PageLayout(PAGECTL_COLUMN),
      PageBlock(1140, u"Block Format", u"FEEDRATE_Block"),
      PageStandard(1141, u"FEEDRATE_Block"),
      PageExample(1102, u"FEEDRATE_Block", PAGESPLIT_KEEP_BLANK),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Vorschub"),
      PageText(1076, u"Vorschubkode", u"FEEDRATE_Code", 31),
      PageCheck(1134, u"Nach nächstem Bewegungskode hinzufügen", u"FEEDRATE_OutputPlace"),
      PageInt(1051, u"# Dezimalstellen", u"FEEDRATE_NumOfDecimalPlaces", 0, 8, 1052),
      PageEnabledUnless(PageCheck(1161, u"Nachkommanullen anzeigen", u"FEEDRATE_ShowTrailingZeros"),
                        u"FEEDRATE_NumOfDecimalPlaces", 0),
      high,
      low,
      PageReal(1049, u"Skalierungsfaktor", u"FEEDRATE_ScaleFactor", 0, kFactorMax, 1050),
      PageReal(1055, u"Z Vorschub Skalierungsfaktor", u"FEEDRATE_ZScaleFactor", 0, kFactorMax, 1056),
      PageLayout(PAGECTL_ROW),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Winkel Vorschubwert"),
      PageInt(1172, u"# Dezimalstellen", u"FEEDRATE_FeedNumOfDecimalPlaces", 0, 8, 1160),
      PageEnabledUnless(PageCheck(1173, u"Nachkommanullen anzeigen", u"FEEDRATE_FeedShowTrailingZeros"),
                        u"FEEDRATE_FeedNumOfDecimalPlaces", 0),
      PageReal(1157, u"Skalierungsfaktor", u"FEEDRATE_FeedScaleFactor", 0, kFactorMax, 1158),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Vorschubmodi "),
      PageText(1217, u"Einheiten/ Umdrehung Code:", u"FEEDRATE_UnitsPerRevolution", 31),
      PageText(1216, u"Einheiten/ Minute Code:", u"FEEDRATE_UnitsPerMinute", 31),
      PageLayout(PAGECTL_ROW),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Inverse Zeit-Vorschubrate "),
      PageCheck(1174, u"Gibt inverse Zeit Vorschubrate für 4 && 5 Achsen Bewegungen aus",
                u"FEEDRATE_DoInverseTimeFeedRates"),
      PageEnabledUnless(PageText(1218, u"An Code:", u"FEEDRATE_InverseTimeFeedRateOn", 31),
                        u"FEEDRATE_DoInverseTimeFeedRates", 0),
      PageEnabledUnless(PageText(1219, u"Aus Code:", u"FEEDRATE_InverseTimeFeedRateOff", 31),
                        u"FEEDRATE_DoInverseTimeFeedRates", 0),
  };
}

}  // namespace

CPPFeedRate::CPPFeedRate() : CPWRPage(u"Feed Rate", 110) {
  // Shown by no control; only "Standard" reads them.
  SetControls(FeedRateControls(), {u"FEEDRATE_BlockPrefix", u"FEEDRATE_BlockPostfix"});
  // This order differs from the list above: 1068 follows 1134 here, whereas the list has 1051
  // there. The block edit 1140 and its button 1141 are not named.
  SetExchangeOrder(
      {1102, 1051, 1076, 1134, 1068, 1014, 1049, 1161, 1173, 1172, 1157, 1055, 1217, 1216, 1218, 1219, 1174});
}

std::u16string CPPFeedRate::StandardBlock(int32_t) const {
  // Reads the page's items and ignores the button id, as the page has one "Standard" button. With
  // prefix "A" and postfix "B" the result is "A[FEEDRATE_CODE][FEEDRATE]B"; with both empty the
  // two variables stand alone.
  return Item(u"FEEDRATE_BlockPrefix").text + u"[FEEDRATE_CODE][FEEDRATE]" + Item(u"FEEDRATE_BlockPostfix").text;
}
