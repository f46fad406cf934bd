/*
 * Builds the General page from one table of controls tied to record fields, and keeps the Feed
 * Rate page's limits in step with the chosen units. Rules in the table grey the controls that a
 * box or radio group rules out, and IsControlEnabled adds the one case that depends on two boxes.
 * OnSetActive notes the units in force; OnValueChanged compares the current units with that note,
 * converts the feed limits when they differ and then moves the note on. PPGeneralEnabling puts the
 * same enabling questions to a page through one control per group.
 */
#include "ppgeneral.h"

namespace {

// These two ids are named because the enabling code below tests them as well as the table.
constexpr int32_t kLeadingZeros = 1010;
constexpr int32_t kDigits = 1012;

std::vector<PageControl_t> GeneralControls() {
  constexpr int32_t kCharLimit = 10;
  constexpr int32_t kCodeLimit = 31;
  // Narrow edits, so that the three columns fit beside the navigator.
  constexpr int32_t kCharWidth = 50;
  constexpr int32_t kCodeWidth = 80;
  constexpr int32_t kNumberWidth = 60;
  const auto chars = [&](int32_t id, const char16_t* label, const char16_t* field) {
    return PageWidth(PageText(id, label, field, kCharLimit), kCharWidth);
  };
  const auto code = [&](int32_t id, const char16_t* label, const char16_t* field) {
    return PageWidth(PageText(id, label, field, kCodeLimit), kCodeWidth);
  };
  // Sequence numbers and comments enable what belongs to them.
  const auto inSequence = [](PageControl_t control) { return PageEnabledUnless(control, u"GENERAL_UseSequencNo", 0); };
  const auto inComment = [](PageControl_t control) { return PageEnabledUnless(control, u"GENERAL_CommentOutput", 0); };
  return {
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Datei Steuerung"),
      chars(1145, u"Erweiterung der Ausgabedatei", u"GENERAL_OutputFileExt"),
      chars(1035, u"Datei Lesen Startzeichen", u"GENERAL_StartReadingChar"),
      chars(1037, u"Datei Lesen Stopzeichen", u"GENERAL_StopReadingChar"),
      PageLayout(PAGECTL_GROUP, u"Sequenz # "),
      PageCheck(1004, u"Benutze Sequenz #", u"GENERAL_UseSequencNo"),
      inSequence(chars(1005, u"Prefix Buchstabe", u"GENERAL_PrefixLetter")),
      inSequence(PageWidth(PageInt(1008, u"Inkrement", u"GENERAL_Increment", 0, 0, 1009), kNumberWidth)),
      inSequence(PageWidth(PageInt(1017, u"Startwert", u"GENERAL_SequenceStartNo", 0, 0, 1020), kNumberWidth)),
      inSequence(PageCheck(kLeadingZeros, u"Führende Nullen anzeigen", u"GENERAL_ShowLeadingZeros")),
      // Enabled while sequence numbers show leading zeros (see IsControlEnabled).
      PageEnabledUnless(
          PageWidth(PageInt(kDigits, u"Anzahl Stellen", u"GENERAL_LeadingZerosNumOfDigit", 0, 32767, 1013),
                    kNumberWidth),
          u"GENERAL_ShowLeadingZeros", 0),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Modus "),
      PageRadio(1015, u"Absolut", u"GENERAL_Mode", 0),
      PageRadio(1016, u"Inkremental", u"GENERAL_Mode", 1),
      PageEnabledWhen(code(1141, u"Kode", u"GENERAL_AbsCode"), u"GENERAL_Mode", 0),
      PageEnabledWhen(code(1142, u"Kode", u"GENERAL_IncCode"), u"GENERAL_Mode", 1),
      PageLayout(PAGECTL_GROUP, u"Referate"),
      PageRadio(1018, u"Zoll", u"GENERAL_Units", PPGENERAL_INCH),
      PageRadio(1019, u"Metrisch", u"GENERAL_Units", PPGENERAL_METRIC),
      PageEnabledWhen(code(1137, u"Kode", u"GENERAL_InchCode"), u"GENERAL_Units", PPGENERAL_INCH),
      PageEnabledWhen(code(1138, u"Kode", u"GENERAL_MetricCode"), u"GENERAL_Units", PPGENERAL_METRIC),
      PageLayout(PAGECTL_GROUP, u"Modale Ausgabe"),
      PageCheck(1133, u"GKode", u"GENERAL_ModalGCode"),
      PageCheck(1134, u"Koordinate", u"GENERAL_ModalXYZ"),
      PageCheck(1135, u"Vorschub", u"GENERAL_ModalFeedrate"),
      PageCheck(1136, u"Spindel Drehzahl", u"GENERAL_ModalSpindle"),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Kommentare"),
      PageCheck(1014, u"Ausgabe Kommentar", u"GENERAL_CommentOutput"),
      inComment(chars(1025, u"Befehl Startzeichen", u"GENERAL_CommentStartChar")),
      inComment(chars(1038, u"Befehl Endzeichen", u"GENERAL_CommentEndChar")),
      inComment(PageCheck(1024, u"Ausgabe Sequenznummer", u"GENERAL_CommentSequenceMode")),
      PageLayout(PAGECTL_GROUP, u"Block Format "),
      PageLayout(PAGECTL_LABEL, u"Trennzeichen"),
      PageRadio(1028, u"Keine", u"GENERAL_Delimiter", 0),
      PageRadio(1026, u"Leer", u"GENERAL_Delimiter", 1),
      PageRadio(1027, u"Tab", u"GENERAL_Delimiter", 2),
      PageRadio(1029, u"Benutzerdefiniert", u"GENERAL_Delimiter", 3),
      PageEnabledWhen(chars(1030, nullptr, u"GENERAL_UserDefinedDelimiter"), u"GENERAL_Delimiter", 3),
      chars(1033, u"Blockende Zeichen", u"GENERAL_EndBlockCharacter"),
      PageCheck(1021, u"Immer Ausgabe  + Vorzeichen", u"GENERAL_OutputPlusSign"),
      PageCheck(1174, u"Führende Nullen anzeigen", u"GENERAL_XYZShowLeadingZeros"),
  };
}

}  // namespace

CPPGeneral::CPPGeneral() : CPWRPage(u"General", 107) {
  // Read and written with the record; no control shows it.
  SetControls(GeneralControls(), {u"GENERAL_AbsCenterCode"});
  Item(u"GENERAL_XYZShowLeadingZeros").integer = 1;
}

// The digits' own rule looks only at GENERAL_ShowLeadingZeros, which can stay 1 while sequence
// numbers are off. Asking for the box 1010 as well brings in its rule on GENERAL_UseSequencNo:
// with UseSequencNo 0 and ShowLeadingZeros 1 the digits' rule alone would enable them, but the box
// is greyed and so are they.
bool CPPGeneral::IsControlEnabled(int32_t id) const {
  // The digits need both their box and the box's own rule.
  if (id == kDigits) return CPWRPage::IsControlEnabled(kLeadingZeros) && CPWRPage::IsControlEnabled(id);
  return CPWRPage::IsControlEnabled(id);
}

// Takes the baseline for the next conversion from the current value, so units that changed while
// the page was not active are not mistaken for a switch made here.
void CPPGeneral::OnSetActive() { m_nFeedUnits = Item(u"GENERAL_Units").integer; }

void CPPGeneral::OnValueChanged() {
  // Until the page is ready a change neither converts the limits nor reaches the common steps.
  if (!IsReady()) return;
  // Only the units buttons change the units, and they report only a change.
  const int32_t units = Item(u"GENERAL_Units").integer;
  // A negative m_nFeedUnits means that no baseline has been taken, so there is nothing to convert
  // from. The conversion must come before the next assignment, which overwrites the old units it
  // needs. Changes to other fields also pass through here and convert nothing, as old and new
  // units are then equal.
  if (m_nFeedUnits >= 0 && Sheet()) PPGeneralSwitchUnits(Sheet()->FeedRate(), m_nFeedUnits, units);
  m_nFeedUnits = units;
  CPWRPage::OnValueChanged();
}

// One control stands for each group that shares a rule: 1005 answers for the sequence controls and
// 1025 for the comment controls. The call is virtual, so a CPPGeneral applies its two-box rule to
// the digits. A new control with a different rule needs a member of its own.
PPGeneralEnabling_t PPGeneralEnabling(const CPWRPage& general) {
  PPGeneralEnabling_t enabling;
  enabling.sequence = general.IsControlEnabled(1005);
  enabling.digits = general.IsControlEnabled(kDigits);
  enabling.comment = general.IsControlEnabled(1025);
  enabling.userDelimiter = general.IsControlEnabled(1030);
  enabling.absCode = general.IsControlEnabled(1141);
  enabling.incCode = general.IsControlEnabled(1142);
  enabling.inchCode = general.IsControlEnabled(1137);
  enabling.metricCode = general.IsControlEnabled(1138);
  return enabling;
}

// The old units are not known here, so call it only on a real change: converting 2 to metric gives
// 50.8, and a second call with metric would multiply again.
double PPGeneralConvertUnits(double value, int32_t newUnits) {
  constexpr double kMillimetresPerInch = 25.4;
  if (newUnits == PPGENERAL_METRIC) return value * kMillimetresPerInch;
  if (newUnits == PPGENERAL_INCH) return value / kMillimetresPerInch;
  return value;
}

// Equal units return before any value is touched, which keeps repeated calls from scaling the
// limits twice. From inch to metric a high value of 100 becomes 2540, and back to inch it is
// divided by 25.4 again.
bool PPGeneralSwitchUnits(CPWRPage& feedRate, int32_t oldUnits, int32_t newUnits) {
  if (oldUnits == newUnits) return false;
  for (const char16_t* field : {u"FEEDRATE_HighValue", u"FEEDRATE_LowValue"}) {
    // Held by reference, so the assignment below changes the Feed Rate page's own item and not a
    // copy.
    PageValue_t& value = feedRate.Item(field);
    value.real = PPGeneralConvertUnits(value.real, newUnits);
  }
  return true;
}
