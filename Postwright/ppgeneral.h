// The General page's own rules: which controls its check boxes and radio
// groups enable, and the feed limits that follow a switch of the units.
#pragma once

#include <cstdint>

class CPWRPage;

// GENERAL_Units values.
enum PPGeneralUnits : int32_t { PPGENERAL_INCH = 0, PPGENERAL_METRIC = 1 };

// What the page's values enable.
struct PPGeneralEnabling_t {
  bool sequence = false;       // prefix, increment, start value, "Führende Nullen anzeigen"
  bool digits = false;         // "Anzahl Stellen": sequence numbers with leading zeros
  bool comment = false;        // comment start and end characters, "Ausgabe Sequenznummer"
  bool userDelimiter = false;  // the user-defined delimiter's edit
  bool absCode = false;
  bool incCode = false;
  bool inchCode = false;
  bool metricCode = false;
};

PPGeneralEnabling_t PPGeneralEnabling(CPWRPage& general);
// A length in the new units: times 25.4 into metric, divided by 25.4 into
// inch (so a value switched there and back is itself again); other units
// leave it.
double PPGeneralConvertUnits(double value, int32_t newUnits);
// A switch from oldUnits to newUnits converts the Feed Rate page's high and
// low feed values; true when the units changed.
bool PPGeneralSwitchUnits(CPWRPage& feedRate, int32_t oldUnits, int32_t newUnits);
