#include "ppgeneral.h"

#include "pwrpropertysheet.h"

namespace {

constexpr PageItemKind T = PAGEITEM_TEXT;
constexpr PageItemKind C = PAGEITEM_CHAR;
constexpr PageItemKind I = PAGEITEM_INT;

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
  return {
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Datei Steuerung"),
      chars(1145, u"Erweiterung der Ausgabedatei", u"GENERAL_OutputFileExt"),
      chars(1035, u"Datei Lesen Startzeichen", u"GENERAL_StartReadingChar"),
      chars(1037, u"Datei Lesen Stopzeichen", u"GENERAL_StopReadingChar"),
      PageLayout(PAGECTL_GROUP, u"Sequenz # "),
      PageCheck(1004, u"Benutze Sequenz #", u"GENERAL_UseSequencNo"),
      chars(1005, u"Prefix Buchstabe", u"GENERAL_PrefixLetter"),
      PageWidth(PageInt(1008, u"Inkrement", u"GENERAL_Increment", 0, 0, 1009), kNumberWidth),
      PageWidth(PageInt(1017, u"Startwert", u"GENERAL_SequenceStartNo", 0, 0, 1020), kNumberWidth),
      PageCheck(1010, u"Führende Nullen anzeigen", u"GENERAL_ShowLeadingZeros"),
      PageWidth(PageInt(1012, u"Anzahl Stellen", u"GENERAL_LeadingZerosNumOfDigit", 0, 32767, 1013), kNumberWidth),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Modus "),
      PageRadio(1015, u"Absolut", u"GENERAL_Mode", 0),
      PageRadio(1016, u"Inkremental", u"GENERAL_Mode", 1),
      code(1141, u"Kode", u"GENERAL_AbsCode"),
      code(1142, u"Kode", u"GENERAL_IncCode"),
      PageLayout(PAGECTL_GROUP, u"Referate"),
      PageRadio(1018, u"Zoll", u"GENERAL_Units", PPGENERAL_INCH),
      PageRadio(1019, u"Metrisch", u"GENERAL_Units", PPGENERAL_METRIC),
      code(1137, u"Kode", u"GENERAL_InchCode"),
      code(1138, u"Kode", u"GENERAL_MetricCode"),
      PageLayout(PAGECTL_GROUP, u"Modale Ausgabe"),
      PageCheck(1133, u"GKode", u"GENERAL_ModalGCode"),
      PageCheck(1134, u"Koordinate", u"GENERAL_ModalXYZ"),
      PageCheck(1135, u"Vorschub", u"GENERAL_ModalFeedrate"),
      PageCheck(1136, u"Spindel Drehzahl", u"GENERAL_ModalSpindle"),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Kommentare"),
      PageCheck(1014, u"Ausgabe Kommentar", u"GENERAL_CommentOutput"),
      chars(1025, u"Befehl Startzeichen", u"GENERAL_CommentStartChar"),
      chars(1038, u"Befehl Endzeichen", u"GENERAL_CommentEndChar"),
      PageCheck(1024, u"Ausgabe Sequenznummer", u"GENERAL_CommentSequenceMode"),
      PageLayout(PAGECTL_GROUP, u"Block Format "),
      PageLayout(PAGECTL_LABEL, u"Trennzeichen"),
      PageRadio(1028, u"Keine", u"GENERAL_Delimiter", 0),
      PageRadio(1026, u"Leer", u"GENERAL_Delimiter", 1),
      PageRadio(1027, u"Tab", u"GENERAL_Delimiter", 2),
      PageRadio(1029, u"Benutzerdefiniert", u"GENERAL_Delimiter", 3),
      chars(1030, nullptr, u"GENERAL_UserDefinedDelimiter"),
      chars(1033, u"Blockende Zeichen", u"GENERAL_EndBlockCharacter"),
      PageCheck(1021, u"Immer Ausgabe  + Vorzeichen", u"GENERAL_OutputPlusSign"),
      PageCheck(1174, u"Führende Nullen anzeigen", u"GENERAL_XYZShowLeadingZeros"),
  };
}

int32_t Integer(const CPWRPage& page, const char16_t* field) {
  const PageValue_t* value = page.Find(field);
  return value ? value->integer : 0;
}

}  // namespace

CPPGeneral::CPPGeneral()
    : CPWRPage(u"General", 107,
               {{u"GENERAL_StartReadingChar", C}, {u"GENERAL_StopReadingChar", C},
                {u"GENERAL_OutputFileExt", T}, {u"GENERAL_UseSequencNo", I},
                {u"GENERAL_PrefixLetter", T}, {u"GENERAL_Increment", I},
                {u"GENERAL_SequenceStartNo", I}, {u"GENERAL_ShowLeadingZeros", I},
                {u"GENERAL_LeadingZerosNumOfDigit", I}, {u"GENERAL_Mode", I},
                {u"GENERAL_AbsCode", T}, {u"GENERAL_IncCode", T}, {u"GENERAL_AbsCenterCode", T},
                {u"GENERAL_Units", I}, {u"GENERAL_InchCode", T}, {u"GENERAL_MetricCode", T},
                {u"GENERAL_ModalGCode", I}, {u"GENERAL_ModalXYZ", I}, {u"GENERAL_ModalFeedrate", I},
                {u"GENERAL_ModalSpindle", I}, {u"GENERAL_Delimiter", I},
                {u"GENERAL_UserDefinedDelimiter", C}, {u"GENERAL_EndBlockCharacter", C},
                {u"GENERAL_OutputPlusSign", I}, {u"GENERAL_CommentOutput", I},
                {u"GENERAL_CommentStartChar", T}, {u"GENERAL_CommentEndChar", T},
                {u"GENERAL_CommentSequenceMode", I}, {u"GENERAL_XYZShowLeadingZeros", I}}) {
  Find(u"GENERAL_XYZShowLeadingZeros")->integer = 1;
  SetControls(GeneralControls());
}

bool CPPGeneral::IsControlEnabled(int32_t id) const {
  const PPGeneralEnabling_t enabling = PPGeneralEnabling(*this);
  switch (id) {
    case 1005:
    case 1008:
    case 1017:
    case 1010: return enabling.sequence;
    case 1012: return enabling.digits;
    case 1025:
    case 1038:
    case 1024: return enabling.comment;
    case 1030: return enabling.userDelimiter;
    case 1141: return enabling.absCode;
    case 1142: return enabling.incCode;
    case 1137: return enabling.inchCode;
    case 1138: return enabling.metricCode;
    default: return true;
  }
}

void CPPGeneral::OnSetActive() { m_nFeedUnits = Integer(*this, u"GENERAL_Units"); }

void CPPGeneral::OnValueChanged() {
  if (!m_nReady) return;
  // Only the units buttons change the units, and they report only a change.
  const int32_t units = Integer(*this, u"GENERAL_Units");
  if (m_nFeedUnits >= 0 && Sheet()) PPGeneralSwitchUnits(Sheet()->m_FeedRate, m_nFeedUnits, units);
  m_nFeedUnits = units;
  CPWRPage::OnValueChanged();
}

PPGeneralEnabling_t PPGeneralEnabling(const CPWRPage& general) {
  PPGeneralEnabling_t enabling;
  enabling.sequence = Integer(general, u"GENERAL_UseSequencNo") != 0;
  enabling.digits = enabling.sequence && Integer(general, u"GENERAL_ShowLeadingZeros") != 0;
  enabling.comment = Integer(general, u"GENERAL_CommentOutput") != 0;
  enabling.userDelimiter = Integer(general, u"GENERAL_Delimiter") == 3;
  const int32_t mode = Integer(general, u"GENERAL_Mode");
  enabling.absCode = mode == 0;
  enabling.incCode = mode == 1;
  const int32_t units = Integer(general, u"GENERAL_Units");
  enabling.inchCode = units == PPGENERAL_INCH;
  enabling.metricCode = units == PPGENERAL_METRIC;
  return enabling;
}

double PPGeneralConvertUnits(double value, int32_t newUnits) {
  constexpr double kMillimetresPerInch = 25.4;
  if (newUnits == PPGENERAL_METRIC) return value * kMillimetresPerInch;
  if (newUnits == PPGENERAL_INCH) return value / kMillimetresPerInch;
  return value;
}

bool PPGeneralSwitchUnits(CPWRPage& feedRate, int32_t oldUnits, int32_t newUnits) {
  if (oldUnits == newUnits) return false;
  for (const char16_t* field : {u"FEEDRATE_HighValue", u"FEEDRATE_LowValue"}) {
    if (PageValue_t* value = feedRate.Find(field)) value->real = PPGeneralConvertUnits(value->real, newUnits);
  }
  return true;
}
