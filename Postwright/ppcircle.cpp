#include "ppcircle.h"

#include "ppmotion.h"
#include "pwr.h"

const char16_t* PPCircleBlockField(int32_t plane) {
  switch (plane) {
    case PPCIRCLE_XY: return u"CIRCLE_BlockXY";
    case PPCIRCLE_ZX: return u"CIRCLE_BlockZX";
    case PPCIRCLE_YZ: return u"CIRCLE_BlockYZ";
    default: return nullptr;
  }
}

int32_t PPCirclePlaneFromRow(int32_t selectedRow, int32_t previousPlane) {
  return PPCircleBlockField(selectedRow) ? selectedRow : previousPlane;
}

namespace {

const char16_t* CentreOffsets(int32_t plane) {
  switch (plane) {
    case PPCIRCLE_XY: return u"[NEXT_I][NEXT_J]";
    case PPCIRCLE_ZX: return u"[NEXT_K][NEXT_I]";
    case PPCIRCLE_YZ: return u"[NEXT_J][NEXT_K]";
    default: return u"";
  }
}

}  // namespace

std::u16string PPCircleArcBlock(int32_t plane, const std::u16string& axes, int32_t format) {
  std::u16string block = u"[CIR_PLANE]\r\n[G_CODE]" + axes;
  if (format == 0 || format == 1) block += CentreOffsets(plane);
  if (format == 0 || format == 2) block += u"[NEXT_R]";
  return block;
}

std::u16string PPCircleStandardBlock(int32_t plane, int32_t motionOrder, int32_t format) {
  return PPCircleArcBlock(plane, PPMotionAxesText(motionOrder), format);
}

std::u16string PPCircleArcCodeSample(const std::u16string& clockwise, const std::u16string& cclockwise) {
  if (clockwise.empty()) return cclockwise;
  if (clockwise == cclockwise) return clockwise;
  return u"{" + clockwise + u"/" + cclockwise + u"}";
}

std::u16string PPCirclePlaneSample(const std::u16string& xy, const std::u16string& zx,
                                   const std::u16string& yz) {
  std::u16string joined;
  int taken = 0;
  const std::u16string* codes[3] = {&xy, &zx, &yz};
  for (int i = 0; i < 3; ++i) {
    const std::u16string& code = *codes[i];
    bool seen = code.empty();
    for (int before = 0; before < i && !seen; ++before) seen = *codes[before] == code;
    if (seen) continue;
    joined += (taken++ ? u"/" : u"") + code;
  }
  return taken >= 2 ? u"{" + joined + u"}" : joined;
}

void PPCircleSetSample(POSTVARTABLE_t* table, const char16_t* name, const std::u16string& text) {
  POSTVAR_t* var = nullptr;
  if (table && TabFind(table, name, &var) == 1) TabSetString(var, text.c_str());
}

void PPCircleSetSamples(const POSTDEF_t* definition, POSTVARTABLE_t* table) {
  PPCircleSetSample(table, u"[G_CODE]",
                    PPCircleArcCodeSample(definition->CIRCLE_ClockwiseArcCode, definition->CIRCLE_CClockwiseArcCode));
  PPCircleSetSample(table, u"[CIR_PLANE]",
                    PPCirclePlaneSample(definition->CIRCLE_XYPlaneCode, definition->CIRCLE_ZXPlaneCode,
                                        definition->CIRCLE_YZPlaneCode));
}

bool PPCircleArcCenterEnabled(int32_t format) { return format == 0 || format == 1; }
