/*
 * Computes the numbers that set up 2.5-axis operations: the clearance box and its height in a
 * direction, a flat mill standing in for a saw blade, the fit test and cutting heights of T-slots,
 * and the level counts for rough and finish depths. The functions keep no state between calls and
 * hand results back through output pointers, with a negative code on failure. The clearance box is
 * meant to be built first and then read by direction. The T-slot heights go through one shared
 * helper, and the step counts through one bounded division.
 */
#include "path2axishelpers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "array.h"
#include "cvgeom.h"
#include "error.h"
#include "geom.h"
#include "mtool.h"
#include "path3axis.h"
#include "sawtool.h"
#include "stock.h"
#include "tool.h"

namespace {

constexpr int32_t kBadStep = -61;
constexpr int32_t kNotTSlotCutter = -1013;
constexpr int32_t kDiscTooHigh = -1200;
constexpr int32_t kBeyondReach = -1201;
// Direction components and step sizes within this are equal or zero.
constexpr double kTiny = 1e-14;
// The top the clearance height takes when nothing bounds it.
constexpr double kUnboundedTop = 10.0;

bool Same(double a, double b) { return std::fabs(a - b) <= kTiny; }

// The stock's box as the clearance height takes it.
BOX_t StockBoxInFrame(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part) {
  // A failed query ends as an empty box, so the caller carries on as if the stock had no extent
  // instead of failing.
  BOX_t box;
  BoxInitEmpty(&box);
  const FRAME_t* in = stock->modelValid == 2 ? nullptr : frame;
  if (StockGetBoxInFrame(in, part != nullptr ? &part->box : nullptr, stock, &box) < 0) BoxInitEmpty(&box);
  return box;
}

// ceil(a / b) as a count; false when it is not finite or beyond the bound.
bool CountOf(double a, double b, int32_t* count) {
  // A zero divisor gives infinity or NaN and is refused here. The bound is tested before the cast,
  // because converting an out-of-range double to int32_t is undefined.
  const double quotient = std::ceil(a / b);
  if (!std::isfinite(quotient) || std::fabs(quotient) > TAH_MAX_LEVELS) return false;
  *count = static_cast<int32_t>(quotient);
  return true;
}

// Both callers pass a depth equal to userA minus userB, with userA equal to top, so the two user
// heights are the ends of the range being stepped.
int32_t TSlotLevels(double top, double depth, double step, double userA, double userB, ZLEVEL_t** levels) {
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 2, 2, &made));
  ArrayPtr users(made);
  ERR_PASS(ArrayAppend(&userA, made));
  ERR_PASS(ArrayAppend(&userB, made));
  ERR_PASS(TahCutLevels(0.0, top, depth, step, 0.0, 0.0, made, levels));
  return 0;
}

}  // namespace

int32_t Path2AxisClearanceBox(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part, double unused,
                              const CVGEOM_t* curves, const CLEARANCEPARAMS_t* clearanceParams, BOX_t* box) {
  (void)unused;
  if (clearanceParams == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double p = clearanceParams->partOffset;
  const double s = clearanceParams->stockOffset;
  const int32_t mode = clearanceParams->mode;
  if (mode < 0 || mode > 3) ERR_RETURN(PATH3AXIS_ERR_CLEARANCE_MODE);
  if (mode == 3) {
    // The absolute mode ignores part, stock and curves: the box is symmetric about the origin, so
    // each axis direction gets the same distance, and the sign of absoluteZ has no effect.
    const double h = std::fabs(clearanceParams->absoluteZ);
    *box = BOX_t{-h, -h, -h, h, h, h};
    return 0;
  }
  BOX_t b;
  BoxInitEmpty(&b);
  if (GeomMeshCount(part) > 0) BoxUnion(&b, &part->box, &b);
  if (curves != nullptr && curves->traces != nullptr) BoxUnion(&b, &curves->box, &b);
  double grow = p;
  if (mode == 0) {
    if (stock != nullptr) {
      const BOX_t stockBox = StockBoxInFrame(frame, stock, part);
      BoxUnion(&b, &stockBox, &b);
    }
    // The larger offset applies to the whole union: with a part offset of 2 and a stock offset of
    // 5, the part's sides also grow by 5.
    grow = std::max(p, s);
  } else if (mode == 2) {
    if (stock != nullptr) {
      const BOX_t stockBox = StockBoxInFrame(frame, stock, part);
      // The stock's box replaces that of part and curves. Without a usable stock box the latter
      // stays, but is still grown by the stock offset below.
      if (BoxIsSet(&stockBox) != 0) b = stockBox;
    }
    grow = s;
  }
  if (BoxIsSet(&b) == 0) b = BOX_t{0.0, 0.0, 0.0, 0.0, 0.0, kUnboundedTop};
  BoxGrowBy(&b, grow);
  *box = b;
  return 0;
}

// Returns a signed coordinate of the box, not a distance. The direction must be of unit length and
// along an axis to match; an oblique one falls through to the top, maxZ.
double Path2AxisClearanceInDirection(const BOX_t* box, const POINT3_t* direction) {
  if (box == nullptr || direction == nullptr) return 0.0;
  if (Same(direction->x, 1.0)) return box->maxX;
  if (Same(direction->x, -1.0)) return box->minX;
  if (Same(direction->y, 1.0)) return box->maxY;
  if (Same(direction->y, -1.0)) return box->minY;
  if (Same(direction->z, -1.0)) return box->minZ;
  return box->maxZ;
}

int32_t Path2AxisSawFlatMillTool(const TOOL_t* saw, TOOL_t** result) {
  if (saw == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (saw->kind != TOOLKIND_SPECIFIC || saw->specific == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto* blade = dynamic_cast<const CSawTool*>(saw->specific);
  if (blade == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double thickness = blade->GetThickness();
  const double radius = blade->GetRadius();
  const double length = blade->GetLength();
  // The radial depth left outside the larger of the two diameters: radius 50 with diameters 20 and
  // 40 gives 50 - 20 = 30.
  const double flutes = radius - std::max(blade->GetDiameter(), blade->GetFlangeDiameter()) / 2.0;
  MILLTOOL_t* mill = nullptr;
  ERR_PASS(MToolCreate(u"TempFlatMillTool", 0, 2.0 * thickness, 0.0, flutes, 2.0 * radius, 0.0, 0.0, 0, 0.0,
                       MILL_FLAT, length, length, flutes, 0.0, nullptr, &mill));
  std::shared_ptr<CToolOwner> owner = saw->owner.lock();
  if (owner == nullptr) {
    MToolFree(&mill);
    ERR_RETURN(ERR_FAILED);
  }
  TOOL_t* holder = nullptr;
  // Until this call succeeds the mill belongs to this function, so both failure paths free it;
  // afterwards it is reached through the holder, and *result is written only then.
  const int32_t rc = ToolCreate(TOOLKIND_MILL, mill, &holder, owner);
  if (rc < 0) {
    MToolFree(&mill);
    ERR_RETURN(rc);
  }
  *result = holder;
  return 0;
}

int32_t Path2AxisTSlotCutterCheck(const MILLTOOL_t* tool, const CUTPARAMS_t* cutParams) {
  if (tool == nullptr || cutParams == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tool->type != MILL_KEYSEAT) ERR_RETURN(kNotTSlotCutter);
  const double room = cutParams->headHeight - cutParams->ceilingAllowance - cutParams->floorAllowance;
  // Written so that a value that is no number fails.
  if (!(tool->fluteLength <= room)) ERR_RETURN(kDiscTooHigh);
  // The overhang of the disc beyond its neck: radius 10 and neck diameter 8 reach 6, so a head
  // extension of 6.2 with a stock allowance of 0.5 passes, needing 5.7.
  const double reach = tool->radius - tool->neckDiameter / 2.0;
  if (!(cutParams->headExtension - cutParams->stockAllowance <= reach)) ERR_RETURN(kBeyondReach);
  return 0;
}

int32_t Path2AxisTSlotRoughLevels(double top, const MILLTOOL_t* tool, double neckDepth, double headHeight,
                                  double ceilingAllowance, double floorAllowance, double step, ZLEVEL_t** levels) {
  if (tool == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double disc = tool->fluteLength;
  // Heights are those of the disc's underside, hence the disc thickness is taken off at the
  // ceiling but not at the floor. With top 0, neck 5, head 10, disc 4 and both allowances 0.5, the
  // levels run from -9.5 to -14.5, a depth of 5.
  const double first = top - neckDepth - ceilingAllowance - disc;
  const double last = top - neckDepth - headHeight + floorAllowance;
  ERR_PASS(TSlotLevels(first, headHeight - ceilingAllowance - floorAllowance - disc, step, first, last, levels));
  return 0;
}

int32_t Path2AxisTSlotFinishLevels(double top, const MILLTOOL_t* tool, double neckDepth, double headHeight,
                                   double unusedA, double unusedB, double step, ZLEVEL_t** levels) {
  (void)unusedA, (void)unusedB;
  if (tool == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double disc = tool->fluteLength;
  // Same scheme as for roughing but without allowances, so the disc touches ceiling and floor: the
  // numbers used there give -9 to -15.
  const double first = top - neckDepth - disc;
  const double last = top - neckDepth - headHeight;
  ERR_PASS(TSlotLevels(first, headHeight - disc, step, first, last, levels));
  return 0;
}

int32_t Path2AxisLevelCounts(int32_t combine, int32_t separate, double roughDepth, double roughStep,
                             double finishDepth, double finishStep, int32_t* roughCount, double* roughStepSize,
                             int32_t* finishCount, double* finishStepSize) {
  if (roughCount == nullptr || roughStepSize == nullptr || finishCount == nullptr || finishStepSize == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *roughCount = 0;
  *roughStepSize = 0.0;
  *finishCount = 0;
  *finishStepSize = 0.0;
  int32_t rough = 0, finish = 0;
  double roughSize = 0.0, finishSize = 0.0;
  // Separate counting rounds each depth up to whole steps and then evens out the step, so it never
  // exceeds the requested one: depth 10 by 3 gives 4 steps of 2.5.
  if (combine == 0 || separate != 0) {
    if (roughStep != 0.0) {
      if (!CountOf(roughDepth, roughStep, &rough)) ERR_RETURN(kBadStep);
      if (rough != 0) roughSize = roughDepth / rough;
    }
    if (finishStep != 0.0) {
      if (!CountOf(finishDepth, finishStep, &finish)) ERR_RETURN(kBadStep);
      if (finish != 0) finishSize = finishDepth / finish;
    }
  } else if (roughStep != 0.0) {
    int32_t g = 0;
    if (!CountOf(roughDepth, roughStep, &g)) ERR_RETURN(kBadStep);
    // The combined case spreads the evened rough step over both depths and leaves the finish
    // results at zero. Rough 10 by 3 gives 2.5; with a finish depth of 1, 11 / 2.5 rounds up to 5
    // steps of 2.2. The test keeps zero out of both divisions.
    if (g != 0 && roughDepth / g != 0.0) {
      const double whole = roughDepth + finishDepth;
      if (!CountOf(whole, roughDepth / g, &rough)) ERR_RETURN(kBadStep);
      if (rough != 0) roughSize = whole / rough;
    }
  }
  if (rough != 0 || finish != 0) {
    // Turns steps into levels, since n steps have n + 1 end heights: 4 steps of 2.5 return a count
    // of 5. The step size must therefore be taken from its own output, not from depth divided by
    // count. A zero depth keeps count 0.
    if (std::fabs(roughSize) > kTiny) ++rough;
    if (std::fabs(finishSize) > kTiny) ++finish;
  }
  *roughCount = rough;
  *roughStepSize = roughSize;
  *finishCount = finish;
  *finishStepSize = finishSize;
  return 0;
}
