#include "pphelixspiral.h"

#include "ppcircle.h"
#include "ppmotion.h"
#include "pwr.h"

namespace {

bool IsKind(int32_t kind) { return kind == PPHELIX_HELIX || kind == PPHELIX_SPIRAL; }

}  // namespace

const char16_t* PPHelixSpiralBlockField(int32_t kind, int32_t plane) {
  static const char16_t* const kBlocks[2][3] = {
      {u"HELIXSPIRAL_BlockXYHelix", u"HELIXSPIRAL_BlockZXHelix", u"HELIXSPIRAL_BlockYZHelix"},
      {u"HELIXSPIRAL_BlockXYSpiral", u"HELIXSPIRAL_BlockZXSpiral", u"HELIXSPIRAL_BlockYZSpiral"},
  };
  if (!IsKind(kind) || !PPCircleBlockField(plane)) return nullptr;
  return kBlocks[kind][plane];
}

const char16_t* PPHelixSpiralClockwiseField(int32_t kind) {
  if (!IsKind(kind)) return nullptr;
  return kind == PPHELIX_HELIX ? u"HELIXSPIRAL_ClockwiseArcCodeHelix" : u"HELIXSPIRAL_ClockwiseArcCodeSpiral";
}

const char16_t* PPHelixSpiralCClockwiseField(int32_t kind) {
  if (!IsKind(kind)) return nullptr;
  return kind == PPHELIX_HELIX ? u"HELIXSPIRAL_CClockwiseArcCodeHelix" : u"HELIXSPIRAL_CClockwiseArcCodeSpiral";
}

int32_t PPHelixSpiralChoiceFromRow(int32_t selectedRow, int32_t rowCount) {
  return selectedRow >= 0 && selectedRow < rowCount ? selectedRow : 0;
}

std::u16string PPHelixSpiralStandardBlock(int32_t kind, int32_t plane, int32_t circleFormat) {
  // Unlike the Circle page, the coordinates always stand in the order X, Y, Z.
  return PPCircleArcBlock(plane, PPMotionAxesText(0), circleFormat) +
         (kind == PPHELIX_HELIX ? u"K[HELIX_LEAD]" : u"Q[SPIRAL_LEAD]");
}

void PPHelixSpiralSetSamples(const POSTDEF_t* definition, int32_t kind, POSTVARTABLE_t* table) {
  const bool helix = kind == PPHELIX_HELIX;
  PPCircleSetSample(table, u"[G_CODE]",
                    PPCircleArcCodeSample(helix ? definition->HELIXSPIRAL_ClockwiseArcCodeHelix
                                                : definition->HELIXSPIRAL_ClockwiseArcCodeSpiral,
                                          helix ? definition->HELIXSPIRAL_CClockwiseArcCodeHelix
                                                : definition->HELIXSPIRAL_CClockwiseArcCodeSpiral));
  PPCircleSetSample(table, u"[CIR_PLANE]",
                    PPCirclePlaneSample(definition->CIRCLE_XYPlaneCode, definition->CIRCLE_ZXPlaneCode,
                                        definition->CIRCLE_YZPlaneCode));
}
