/*
 * Shows three macros as multi-line edits and shortens the work offset macro to its capacity before
 * the common change handling runs.
 */
#include "ppsetup.h"

#include "pwr.h"

CPPSetup::CPPSetup() : CPWRPage(u"Setup", 175) {
  // The work offset macro is several lines joined by CR LF in one text field.
  SetControls({
      PageLayout(PAGECTL_COLUMN),
      PageBlock(1150, u"Makro für Arbeitsversatz:", u"SETUP_WorkOffsetBlock", 5),
      PageBlock(1218, u"Konfiguration 0 (Koordinatensystem Änderung) Makro:", u"SETUP_Setup0Block", 5),
      PageBlock(1219, u"Konfiguration 1 (Drehtisch) Makro:", u"SETUP_Setup1Block", 5),
  });
}

void CPPSetup::OnValueChanged() {
  PPSetupLimitWorkOffset(Item(u"SETUP_WorkOffsetBlock").text);
  CPWRPage::OnValueChanged();
}

bool PPSetupLimitWorkOffset(std::u16string& macro) {
  constexpr size_t kCapacity = PWR_TEXT_SIZE - 1;
  if (macro.size() <= kCapacity) return false;
  size_t length = kCapacity;
  // Steps back when the cut would part a CR from its LF: with a capacity of 9, a CR at index 8 and
  // an LF at index 9, 8 characters remain.
  if (macro[length - 1] == u'\r' && macro[length] == u'\n') --length;
  macro.resize(length);
  return true;
}
