// Small 2.5-axis entries that no driver calls: the clearance box (the
// three-dimensional counterpart of the clearance height) and the side of it
// that faces a tool direction, the flat mill that stands for a saw blade,
// the T-slot cutter check and the T-slot roughing and finishing levels (the
// rules the T-slot driver applies itself), and the counting of rough and
// finish depth steps.
#pragma once

#include <cstdint>

#include "box.h"
#include "mopparams.h"
#include "tah.h"

struct CVGEOM_t;
struct FRAME_t;
struct GEOM_t;
struct MILLTOOL_t;
struct STOCK_t;
struct TOOL_t;

// *box = the box the tool keeps clear of, by the clearance mode: 0 the part,
// curve and stock boxes grown by the larger of part and stock offset; 1 the
// part and curve boxes grown by the part offset; 2 the stock box (the part
// and curve boxes without one) grown by the stock offset; 3 the cube of the
// absolute clearance height's size about the origin. Without any box the
// origin stands for it, its top raised to 10, before it is grown. The frame
// places the stock box as the clearance height does. 0; -2 null parameters
// or box; -60 a mode outside 0 to 3 (*box untouched).
[[nodiscard]] int32_t Path2AxisClearanceBox(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part,
                                            double unused, const CVGEOM_t* curves,
                                            const CLEARANCEPARAMS_t* clearanceParams, BOX_t* box);
// The box side facing the direction (components compared within 1e-14, in
// this order): x = 1 the maximum X, x = -1 the minimum X, y = 1 the maximum
// Y, y = -1 the minimum Y, z = -1 the minimum Z; anything else the maximum
// Z. Null box or direction: 0.
double Path2AxisClearanceInDirection(const BOX_t* box, const POINT3_t* direction);

// *result = a new mill holder standing for the saw: a flat mill
// "TempFlatMillTool" of twice the blade thickness, flute length and shank
// height f = R - max(D, hub diameter) / 2, overall length 2R, neck and shank
// of the saw's overall length, owned by the saw's owner. -2 null argument,
// a holder without a specific-tool record or one that is not a saw; -1 the
// saw's owner is gone; the codes of the mill and the holder (nothing handed
// out, the mill freed).
[[nodiscard]] int32_t Path2AxisSawFlatMillTool(const TOOL_t* saw, TOOL_t** result);

// The T-slot cutter's fit to the slot of the parameters: -1013 a tool that
// is no T-slot cutter (type 9); -1200 a disc (flute length) higher than the
// head height less the ceiling and floor allowances; -1201 a head extension
// less the stock allowance beyond the cutter's reach (radius less half the
// neck diameter); values that are not numbers fail too. 0; -2 null argument.
[[nodiscard]] int32_t Path2AxisTSlotCutterCheck(const MILLTOOL_t* tool, const CUTPARAMS_t* cutParams);

// Tool-tip levels of the roughing of a head below a wall at top height Y: from
// Y - n - c - L (the disc's top at the ceiling less its allowance) down to
// Y - n - h + f (the tip at the floor plus its allowance) in steps of at
// most step, both ends levels; L the tool's flute length. Appended to
// *levels. 0; -2 null tool or list pointer; the level maker's codes.
[[nodiscard]] int32_t Path2AxisTSlotRoughLevels(double top, const MILLTOOL_t* tool, double neckDepth, double headHeight,
                                                double ceilingAllowance, double floorAllowance, double step,
                                                ZLEVEL_t** levels);
// The finishing levels: from Y - n - L (the disc's top at the ceiling) down to
// Y - n - h (the tip at the floor). The two values marked unused are not
// read. Codes as the roughing levels.
[[nodiscard]] int32_t Path2AxisTSlotFinishLevels(double top, const MILLTOOL_t* tool, double neckDepth,
                                                 double headHeight, double unusedA, double unusedB, double step,
                                                 ZLEVEL_t** levels);

// Rough and finish depth steps. combine 0 or separate non-zero: the rough
// depth in ceil(depth / step) equal steps, the finish depth likewise; combine
// non-zero and separate 0: the whole depth in steps of the rough step size
// (finish results 0). Unless both counts are 0, each count rises by one when
// its step size differs from 0 by more than 1e-14. 0; -2 null result; -61 a
// count that is not finite or beyond 100,000 (all four results 0).
[[nodiscard]] int32_t Path2AxisLevelCounts(int32_t combine, int32_t separate, double roughDepth, double roughStep,
                                           double finishDepth, double finishStep, int32_t* roughCount,
                                           double* roughStepSize, int32_t* finishCount, double* finishStepSize);
