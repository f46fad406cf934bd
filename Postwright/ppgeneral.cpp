#include "ppgeneral.h"

#include "pwrpage.h"

namespace {

int32_t Integer(CPWRPage& page, const char16_t* field) {
  const PageValue_t* value = page.Find(field);
  return value ? value->integer : 0;
}

}  // namespace

PPGeneralEnabling_t PPGeneralEnabling(CPWRPage& general) {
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
