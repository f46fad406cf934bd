#include "path3axispattern.h"

#include <cmath>
#include <numbers>

#include "box.h"
#include "error.h"
#include "mtoolquery.h"
#include "path3axis.h"
#include "tracebuild.h"

namespace {

// The scallop step type (the cut width at a scallop height).
constexpr int32_t kStepScallop = 3;
// A scallop height must exceed this.
constexpr double kMinScallop = 1e-14;

}  // namespace

int32_t Path3AxisPatternSpacing(int32_t radial, CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double toolRadius,
                                PATH3AXISPATTERNSTEP_t* step) {
  if (cutParams == nullptr || tool == nullptr || step == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  PATH3AXISPATTERNSTEP_t made{};
  // A spiral of spacing 0 has no revolution count; a radial one fails in
  // its pattern with a zero angle.
  auto usable = [&](double value) { return std::isfinite(value) && (radial != 0 ? value >= 0.0 : value > 0.0); };
  switch (cutParams->stepType) {
    case ZKTAX_STEPNUM:
      made.byCount = 1;
      if (radial != 0) {
        if (cutParams->stepCount < 1) cutParams->stepCount = 1;
        const int32_t count = cutParams->stepCount;
        made.angle = count == 1 ? std::numbers::pi : 2.0 * std::numbers::pi / (count - 1);
      } else {
        made.count = std::max(1, cutParams->stepCount);
      }
      break;
    case ZKTAX_STEPDIST:
      if (!usable(cutParams->stepDistance)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      made.spacing = cutParams->stepDistance;
      break;
    case ZKTAX_STEPPERCENTDIA:
      if (!usable(cutParams->stepPercent)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      made.spacing = cutParams->stepPercent * 2.0 * toolRadius / 100.0;
      if (!usable(made.spacing)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      break;
    case kStepScallop:
      if (!(cutParams->scallopHeight > kMinScallop) || !std::isfinite(cutParams->scallopHeight)) {
        ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      }
      if (MToolGetCutWidthAtDepth(cutParams->scallopHeight, tool, &made.spacing) < 0 || !usable(made.spacing)) {
        ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      }
      break;
    default: ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  }
  *step = made;
  return 0;
}

int32_t Path3AxisPatternDefaultRegion(const POINT3_t* centre, const BOX_t* partBox, TRACE_t** region) {
  if (centre == nullptr || partBox == nullptr || region == nullptr || BoxIsSet(partBox) == 0) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double diagonal = std::sqrt((partBox->maxX - partBox->minX) * (partBox->maxX - partBox->minX) +
                                    (partBox->maxY - partBox->minY) * (partBox->maxY - partBox->minY) +
                                    (partBox->maxZ - partBox->minZ) * (partBox->maxZ - partBox->minZ));
  if (!(std::isfinite(diagonal) && diagonal > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t startDirection{1.0, 0.0, 0.0};
  const POINT3_t normal{0.0, 0.0, 1.0};
  ERR_PASS(TraceCreateCircle(centre, 2.0 * diagonal, &startDirection, &normal, region));
  return 0;
}
