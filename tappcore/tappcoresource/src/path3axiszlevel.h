// The Z-level finishing drivers: horizontal finishing cuts the part at
// step-down levels and at the heights of its flat faces, region by region,
// through a Z-level finishing core; horizontal finishing of hills does the
// same only inside the areas the slope scan finds shallow.
#pragma once

#include <cstdint>

#include "path3axis.h"

struct MACHCTX_t;
struct MILLTOOL_t;
struct SBUFF_t;
struct STOCK_t;
struct TRACELISTNODE_t;
class CProgressMonitor;

// Level counts beyond this are refused (-2): the level builder would try to
// make that many levels.
inline constexpr double PATH3AXISZLEVEL_MAX_LEVELS = 1000000;

// Horizontal finishing. gbufferCore nonzero runs the height-buffer core,
// else the scan-buffer core. The engage and retract types are -1 while the
// links and leads are added and restored afterwards; a floor mesh lives in
// the part only during the call. The caller's region list loses its avoid
// and start-point curves. 0; -2 missing context, scan buffer, tool or part,
// bad step-down settings or level count; -33; -23 top below bottom; -79;
// -20; the steps' codes (the toolpath then empty).
[[nodiscard]] int32_t Path3AxisHorizontalFinish(CProgressMonitor* monitor, STOCK_t* stock, int32_t gbufferCore,
                                                MACHCTX_t* context, double maxCell, SBUFF_t* sbuff,
                                                CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                                const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                                                CLS_t* toolpath);
