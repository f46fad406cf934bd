#include "path3axis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "box.h"
#include "cvgeom.h"
#include "error.h"
#include "geom.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "stock.h"

namespace {

// The stock's box as the clearance plane sees it; empty when the stock
// gives none (a stock without a shape bounds nothing).
BOX_t StockBox(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part) {
  BOX_t box;
  BoxInitEmpty(&box);
  const FRAME_t* in = stock->modelValid == 2 ? nullptr : frame;
  if (StockGetBoxInFrame(in, part != nullptr ? &part->box : nullptr, stock, &box) < 0) BoxInitEmpty(&box);
  return box;
}

double Top(const BOX_t& box) { return BoxIsSet(&box) != 0 ? box.maxZ : -DBL_MAX; }

}  // namespace

int32_t Path3AxisClearanceHeight(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part, double toolRadius,
                                 const CVGEOM_t* curves, const CLEARANCEPARAMS_t* clearance, double* z) {
  if (z == nullptr || clearance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *z = DBL_MAX;
  BOX_t box;
  BoxInitEmpty(&box);
  if (GeomMeshCount(part) > 0) BoxUnion(&box, &part->box, &box);
  if (curves != nullptr && curves->traces != nullptr) BoxUnion(&box, &curves->box, &box);
  double height = Top(box);
  switch (clearance->mode) {
    case 0:
      if (stock != nullptr) {
        const BOX_t stockBox = StockBox(frame, stock, part);
        BoxUnion(&box, &stockBox, &box);
        height = Top(box);
      }
      height += std::max(clearance->partOffset, clearance->stockOffset);
      break;
    case 1:
      height += clearance->partOffset;
      break;
    case 2:
      if (stock != nullptr) {
        const BOX_t stockBox = StockBox(frame, stock, part);
        if (BoxIsSet(&stockBox) != 0) height = stockBox.maxZ;
      }
      height += clearance->stockOffset;
      break;
    case 3:
      height = clearance->absoluteZ;
      break;
    default:
      ERR_RETURN(PATH3AXIS_ERR_CLEARANCE_MODE);
  }
  *z = std::fabs(height) >= DBL_MAX || std::isnan(height) ? 10.0 : height;
  return 0;
}

void Path3AxisRaiseToClearance(const CLEARANCEPARAMS_t* clearance, double z, double* height) {
  if (clearance == nullptr || height == nullptr) return;
  double offset = 0.0;
  if (clearance->mode == 0) offset = std::max(clearance->partOffset, clearance->stockOffset);
  if (clearance->mode == 1) offset = clearance->partOffset;
  if (clearance->mode == 2) offset = clearance->stockOffset;
  *height = std::max(*height, z + offset);
}

int32_t Path3AxisStepover(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, const BOX_t* box, int32_t ballWidth,
                          double* stepover) {
  if (cutParams == nullptr || tool == nullptr || box == nullptr || stepover == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  constexpr double kTiny = 1e-14;
  constexpr int32_t kStepScallop = 3;
  const bool tapered = tool->taperAngle > 0.0;
  double radius = (tapered ? tool->taperBaseRadius : tool->radius) - tool->offsetAllowance;
  if (radius <= kTiny) radius = tapered ? tool->fluteTopRadius : tool->radius;
  double step = 0.0;
  switch (cutParams->stepType) {
    case ZKTAX_STEPNUM: {
      const int32_t count = cutParams->stepCount;
      if (count <= 0) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      const double width = box->maxY - box->minY + 2.0 * radius;
      step = count == 1 ? 0.5 * width : width / (count - 1);
      break;
    }
    case ZKTAX_STEPDIST:
      if (cutParams->stepDistance <= kTiny) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      step = cutParams->stepDistance;
      break;
    case ZKTAX_STEPPERCENTDIA:
      if (cutParams->stepPercent <= kTiny) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      step = cutParams->stepPercent * 2.0 * radius / 100.0;
      break;
    case kStepScallop: {
      if (cutParams->scallopHeight <= kTiny) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      const int32_t result = ballWidth == 1 ? MToolGetBallCutWidthAtDepth(cutParams->scallopHeight, tool, &step)
                                            : MToolGetCutWidthAtDepth(cutParams->scallopHeight, tool, &step);
      if (result < 0) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      break;
    }
    default: ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  }
  if (step < 1e-6) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  *stepover = step;
  return 0;
}
