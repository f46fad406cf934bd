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

std::vector<PageItem_t> MiscItems() {
  std::vector<PageItem_t> items;
  for (const PPMiscControl_t& control : kControls) items.push_back({control.field, PAGEITEM_TEXT});
  return items;
}

}  // namespace

const PPMiscControl_t* PPMiscControls() { return kControls; }

CPPMiscellaneous::CPPMiscellaneous() : CPWRPage(u"Misc", 133, MiscItems()) {}
