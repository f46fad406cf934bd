#include "path3axis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "box.h"
#include "cvgeom.h"
#include "error.h"
#include "geom.h"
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
