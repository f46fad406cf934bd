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
// *region = the region used when no region trace results: a circle about the
// pattern centre of twice the part box's diagonal, starting along +X with
// normal +Z. 0; -2 null argument or an empty box; the circle's codes.
[[nodiscard]] int32_t Path3AxisPatternDefaultRegion(const POINT3_t* centre, const BOX_t* partBox, TRACE_t** region);
