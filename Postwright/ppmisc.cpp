#include "ppmisc.h"

#include <vector>

namespace {

const PPMiscControl_t kControls[PPMISC_CONTROL_COUNT] = {
    {1049, u"MISCELLANEOUS_CoolantTap", true},        {1047, u"MISCELLANEOUS_CoolantThru", true},
    {1042, u"MISCELLANEOUS_CoolantFlood", true},      {1043, u"MISCELLANEOUS_CoolantMist", true},
    {1056, u"MISCELLANEOUS_CoolantAir", true},        {1069, u"MISCELLANEOUS_CoolantTapOff", true},
    {1070, u"MISCELLANEOUS_CoolantThruOff", true},    {1068, u"MISCELLANEOUS_CoolantFloodOff", true},
    {1067, u"MISCELLANEOUS_CoolantMistOff", true},    {1071, u"MISCELLANEOUS_CoolantAirOff", true},
    {1051, u"MISCELLANEOUS_CompensationLeft", false}, {1050, u"MISCELLANEOUS_CompensationRight", false},
    {1046, u"MISCELLANEOUS_CompensationOff", false},  {1145, u"MISCELLANEOUS_CompensationLength", false},
    {1053, u"MISCELLANEOUS_WorkOffset", true},
};

const PPMiscControl_t& ControlOf(int32_t id) {
  for (const PPMiscControl_t& control : kControls) {
    if (control.controlId == id) return control;
  }
  return kControls[0];
}

// An editable code is checked against its length; a greyed one is only shown
// and written back, so a long one read from a file never blocks the page.
PageControl_t Code(int32_t id, const char16_t* label) {
  const PPMiscControl_t& control = ControlOf(id);
  return PageText(id, label, control.field, control.editable ? PPMISC_CODE_LENGTH : 0);
}

// The coolant group: the row labels beside the "Auf" column, the "Aus"
// column beside it in a box of its own, so that the rows line up.
std::vector<PageControl_t> MiscControls() {
  return {
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Kühlungskodes "),
      PageLayout(PAGECTL_LABEL, u"Auf"),
      Code(1042, u"Flüßigkühlung"),
      Code(1043, u"Nebel Kühlung"),
      Code(1049, u"Gewindekühlung"),
      Code(1056, u"Kühlmittel Luft"),
      Code(1047, u"Durchg. Kühlung"),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u" "),
      PageLayout(PAGECTL_LABEL, u"Aus"),
      Code(1068, nullptr),
      Code(1067, nullptr),
      Code(1069, nullptr),
      Code(1071, nullptr),
      Code(1070, nullptr),
      PageLayout(PAGECTL_ROW),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Kompensation"),
      Code(1046, u"Kompensation aus"),
      Code(1050, u"Kompensation Rechts"),
      Code(1051, u"Kompensation Links"),
      Code(1145, u"Kompensationslänge"),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Bearbeit.-Offsets (Spannvorrichtung) "),
      Code(1053, u"Bearbeitungsoffset Code"),
  };
}

}  // namespace

const PPMiscControl_t* PPMiscControls() { return kControls; }

CPPMiscellaneous::CPPMiscellaneous() : CPWRPage(u"Misc", 133) { SetControls(MiscControls()); }

bool CPPMiscellaneous::IsControlEnabled(int32_t id) const {
  for (const PPMiscControl_t& control : kControls) {
    if (control.controlId == id) return control.editable;
  }
  return true;
}
