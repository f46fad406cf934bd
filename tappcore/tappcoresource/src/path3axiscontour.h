// Contour finishing of slope areas: walls running along or across the
// pattern direction, found by the slope scan within a Z range, are covered
// with parallel lines dropped onto the part.
#pragma once

#include <cstdint>

#include "path3axis.h"

struct MACHCTX_t;
struct MILLTOOL_t;
struct SBUFF_t;
struct STOCK_t;
struct TRACELISTNODE_t;
class CProgressMonitor;

// Contour finishing of hills. The wall direction mode picks the scans (0
// walls along the pattern direction, 1 across it, other values both); the
// first area list gets lines at the pattern angle + 90 degrees, the second
// at the pattern angle. A floor under the part is seen by the context only,
// never left in the part's mesh list (every exit unlinks it before freeing
// it and refreshes the context). With a second tool the caller's context is
// freed after the scans and *context receives one for that tool. 0; -2
// missing argument, part, tool or context; -33; -23 top below bottom; -79;
// -20; the steps' codes (the toolpath then empty).
[[nodiscard]] int32_t Path3AxisContourHill(CProgressMonitor* monitor, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                                           const MILLTOOL_t* secondTool, CUTPARAMS_t* cutParams,
                                           ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                           TRACELISTNODE_t** regionCurves, MACHCTX_t** context, CLS_t* toolpath);
// Contour finishing of flat areas: the areas the slope scan finds steep
// (the flat slope angle clamped to 1 to 89 degrees) filled by the pocket
// pattern (0 lines at the pattern angle, 1 offset pockets, other values no
// passes, which the link step then refuses) and dropped onto the part.
// Second tool as Path3AxisContourHill. 0; -2; -33; -79; -20; the steps'
// codes (the toolpath then empty).
[[nodiscard]] int32_t Path3AxisContourFinishFlat(CProgressMonitor* monitor, STOCK_t* stock, double maxCell,
                                                 SBUFF_t* sbuff, const MILLTOOL_t* secondTool, CUTPARAMS_t* cutParams,
                                                 ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                                 TRACELISTNODE_t** regionCurves, MACHCTX_t** context,
                                                 CLS_t* toolpath);
