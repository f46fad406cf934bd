/*
 * Builds the Motion page, where linear and rapid motion each have a code, a block, a "Standard"
 * button and an example. The two buttons share StandardBlock and the two examples share
 * SetSampleVariables, which tell them apart by control id. Default blocks are put together by two
 * free functions that work from plain arguments, so the page only gathers the values from its
 * items or the record.
 */
#include "ppmotion.h"

#include "ppcircle.h"
#include "pwr.h"
#include "pwrupgrade.h"

namespace {

// The table and the methods below both use these ids; a button or example with another id would be
// handled as the linear one.
constexpr int32_t kLinearStandard = 1141;
constexpr int32_t kRapidStandard = 1143;
constexpr int32_t kLinearExample = 1103;
constexpr int32_t kRapidExample = 1104;

std::vector<PageControl_t> MotionControls() {
  constexpr double kStep = 0.0001;
  constexpr double kSmallest = 0.1;
  return {
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Lineare Bewegung Block Format"),
      PageText(1036, u" G Kode", u"MOTION_LinearMotionCode", 31),
      PageBlock(1140, u"Block Format", u"MOTION_LinearBlock"),
      PageStandard(kLinearStandard, u"MOTION_LinearBlock"),
      PageExample(kLinearExample, u"MOTION_LinearBlock", PAGESPLIT_WHOLE),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Eilgangbewegung Block Format"),
      PageText(1038, u" G Kode", u"MOTION_RapidMotionCode", 31),
      PageBlock(1142, u"Block Format", u"MOTION_RapidBlock"),
      PageStandard(kRapidStandard, u"MOTION_RapidBlock"),
      PageExample(kRapidExample, u"MOTION_RapidBlock", PAGESPLIT_DROP_BLANK),
      PageLayout(PAGECTL_ROW),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Bewegungskoordinaten "),
      PageReal(1200, u"Skalierungsfaktor für X", u"MOTION_ScaleFactorX", 0, 0, 1201, kStep, kSmallest),
      PageReal(1060, u"Skalierungsfaktor für Y", u"MOTION_ScaleFactorY", 0, 0, 1061, kStep, kSmallest),
      PageReal(1063, u"Skalierungsfaktor für Z", u"MOTION_ScaleFactorZ", 0, 0, 1064, kStep, kSmallest),
      PageInt(1051, u"# Dezimalstellen", u"MOTION_NumOfDecimalPlaces", 0, 8, 1052),
      PageEnabledUnless(PageCheck(1167, u"Nachkommanullen anzeigen", u"MOTION_ShowMotionTrailingZeros"),
                        u"MOTION_NumOfDecimalPlaces", 0),
  };
}

}  // namespace

CPPMotion::CPPMotion() : CPWRPage(u"Motion", 108) {
  // Shown by no control; only "Standard" reads them.
  SetControls(MotionControls(), {u"MOTION_BlockPrefix", u"MOTION_BlockPostfix", u"MOTION_Order"});
}

std::u16string CPPMotion::StandardBlock(int32_t buttonId) const {
  if (buttonId == kRapidStandard) {
    const POSTDEF_t* definition = Sheet() ? Sheet()->Definition() : nullptr;
    // Without a record the G code counts as modal, so the second line gets no code of its own.
    return PPMotionRapidStandard(definition ? definition->GENERAL_ModalGCode : 1);
  }
  return PPMotionLinearStandard(Item(u"MOTION_BlockPrefix").text, Item(u"MOTION_Order").integer,
                                Item(u"MOTION_BlockPostfix").text);
}

// Both blocks use the same variable "[G_CODE]", so it has to be set anew for each example;
// otherwise one example would show the other motion's code.
void CPPMotion::SetSampleVariables(int32_t exampleId) {
  if (!Sheet()) return;
  const char16_t* code = exampleId == kRapidExample ? u"MOTION_RapidMotionCode" : u"MOTION_LinearMotionCode";
  PPCircleSetSample(Sheet()->SampleTable(), u"[G_CODE]", Item(code).text);
}

std::u16string PPMotionLinearStandard(const std::u16string& prefix, int32_t order, const std::u16string& postfix) {
  return prefix + u"[G_CODE]" + PwrUpgradeCoordinatePart(order) + postfix;
}

std::u16string PPMotionRapidStandard(int32_t modalGCode) {
  // A value of 0 gives "[G_CODE][NEXT_Z]" and then "[G_CODE][NEXT_X][NEXT_Y]"; with 1 the second
  // line is just "[NEXT_X][NEXT_Y]". The first literal is made a string because two character
  // pointers cannot be added.
  return std::u16string(u"[G_CODE][NEXT_Z]\r\n") + (modalGCode == 0 ? u"[G_CODE]" : u"") + u"[NEXT_X][NEXT_Y]";
}
