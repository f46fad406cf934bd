// The spiral and radial finishing drivers: a flat spiral or fan of radial
// lines laid over the machining regions at Z 0, dropped onto the part by the
// finishing sequence and written with links, approaches and retracts.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"

struct BOX_t;
struct CLS_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct STOCK_t;
class CProgressMonitor;

// The spacing a pattern driver hands to its pattern.
struct PATH3AXISPATTERNSTEP_t {
  int32_t byCount;      // 1: the spiral's revolution count or the radial angle is used
  int32_t count;        // spiral: revolutions, max(1, pass count)
  double angle;         // radial with byCount: the angle between lines (radians)
  double spacing;       // the distance between passes (spiral step or radial step length)
};

// The pass spacing by the step type of the cut parameters (radial 0 for the
// spiral, 1 for the radial driver). A count: the spiral's revolutions
// (max(1, count)), the radial angle (pi for 1, 2 pi / (count - 1) above; a
// count below 1 is set to 1 in the parameter block). A distance, a
// percentage of the effective diameter (2 x toolRadius) or the cut width at
// a scallop height above 1e-14 (MToolGetCutWidthAtDepth of the tool) as the
// spacing. 0; -2 null argument; -61 (reported) for a negative or non-finite
// distance or percentage, one of 0 for the spiral, a scallop height not
// above 1e-14, a failing cut width or another step type.
[[nodiscard]] int32_t Path3AxisPatternSpacing(int32_t radial, CUTPARAMS_t* cutParams, const MILLTOOL_t* tool,
                                              double toolRadius, PATH3AXISPATTERNSTEP_t* step);
// The spiral finishing driver ("Spiral Finish"): the finishing sequence
// with a spiral about the pattern centre (TaSpiralPasses at Z 0, the mean
// tolerance as chord tolerance, the cut direction as direction, no boundary
// passes, half the spacing as lead-in radius). The pattern centre of the cut
// parameters gets Z 0 and, without the centre-given switch, the centre of
// the last region filled. 0; -2; -33; -79; -61 (also for a revolution or
// point count the spacing makes too large); -20; -7; a callee's code.
[[nodiscard]] int32_t Path3AxisSpiralFinish(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                            CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                            const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regionCurves,
                                            CLS_t* toolpath);
// The radial finishing driver ("Radial Finish"): the same with radial lines
// (TaRadialPasses at Z 0: one way for the cut type ZKTAX_ZIG, inward for
// cut direction 0, the angle of a pass count or else the step length), a
// cancel poll after the pattern and the links between passes shaped
// (PathOutputShapeLinks). A pass count below 1 is stored as 1. Results as
// Path3AxisSpiralFinish.
[[nodiscard]] int32_t Path3AxisRadialFinish(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                            CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                            const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regionCurves,
                                            CLS_t* toolpath);

// *region = the region used when no region trace results: a circle about the
// pattern centre of twice the part box's diagonal, starting along +X with
// normal +Z. 0; -2 null argument or an empty box; the circle's codes.
[[nodiscard]] int32_t Path3AxisPatternDefaultRegion(const POINT3_t* centre, const BOX_t* partBox, TRACE_t** region);
