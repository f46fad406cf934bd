// The frame the three-axis operation drivers share. So far: the clearance
// plane of an operation and the raise of a height above a feature top by
// the clearance offsets, which the 2.5-axis drivers and the drilling path
// use as well.
#pragma once

#include <cstdint>

#include "frame.h"
#include "mopparams.h"

struct STOCK_t;
struct GEOM_t;
struct CVGEOM_t;
struct MILLTOOL_t;
struct BOX_t;

// Path3AxisClearanceHeight: a clearance mode other than 0 to 3.
inline constexpr int32_t PATH3AXIS_ERR_CLEARANCE_MODE = -60;
// Path3AxisStepover: a bad or non-positive step parameter, or a step below 1e-6.
inline constexpr int32_t PATH3AXIS_ERR_STEPOVER = -61;

// The Z of the clearance plane by the clearance mode: 0 the top of the part,
// curve and stock boxes plus the larger of the part and stock offsets; 1 the
// top of the part and curve boxes plus the part offset; 2 the stock top (the
// part and curve top without a stock box) plus the stock offset; 3 the
// absolute Z. The stock box is taken in the toolpath frame (in world
// coordinates when the stock's modelValid is 2). 10 when nothing bounds the
// plane. toolRadius is not read. 0; -2 for null clearance parameters or
// out; -60 for another mode (*z then the largest double).
[[nodiscard]] int32_t Path3AxisClearanceHeight(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part,
                                               double toolRadius, const CVGEOM_t* curves,
                                               const CLEARANCEPARAMS_t* clearance, double* z);
// Raises *height to at least z plus the offset of the mode (0 the larger
// of part and stock offset, 1 the part offset, 2 the stock offset, other
// modes none). Nothing for a null argument.
void Path3AxisRaiseToClearance(const CLEARANCEPARAMS_t* clearance, double z, double* height);

// The distance between neighbouring passes by the cut parameters' step
// type: a pass count across the box's Y extent widened by the tool
// diameter, a distance, a percentage of the diameter or a scallop height
// (the cut width at that depth, of the tool's own shape, or of a ball of its
// radius when ballWidth is 1). The radius is the tool's (where the corner
// meets the taper for a tapered tool) less its offset allowance, or the
// radius at the top of the flutes when that leaves nothing. 0; -2 for a
// null argument; -61.
[[nodiscard]] int32_t Path3AxisStepover(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, const BOX_t* box,
                                        int32_t ballWidth, double* stepover);
