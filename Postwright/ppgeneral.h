// The General page: file control characters and the output file extension,
// sequence numbers, absolute or incremental mode, units, modal output,
// comments and the block format characters. It has no output example.
#pragma once

#include <cstdint>

#include "pwrpage.h"

// GENERAL_Units values.
enum PPGeneralUnits : int32_t { PPGENERAL_INCH = 0, PPGENERAL_METRIC = 1 };

class CPPGeneral : public CPWRPage {
 public:
  CPPGeneral();
  // Sequence, comment, delimiter, mode and units controls follow their check
  // boxes and radio groups by the table; the leading-zero digits need
  // sequence numbers and leading zeros both.
  bool IsControlEnabled(int32_t id) const override;
  // Beyond the common steps: a switch of the units converts the feed limits
  // of the Feed Rate page.
  void OnValueChanged() override;
  void OnSetActive() override;

 private:
  // The units the feed limits are held in; -1 until the page is first shown.
  int32_t m_nFeedUnits = -1;
};

// What the page's values enable (read from the page's controls).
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

PPGeneralEnabling_t PPGeneralEnabling(const CPWRPage& general);
// A length in the new units: times 25.4 into metric, divided by 25.4 into
// inch (so a value switched there and back is itself again); other units
// leave it.
double PPGeneralConvertUnits(double value, int32_t newUnits);
// A switch from oldUnits to newUnits converts the Feed Rate page's high and
// low feed values; true when the units changed.
bool PPGeneralSwitchUnits(CPWRPage& feedRate, int32_t oldUnits, int32_t newUnits);
