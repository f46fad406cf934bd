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
// Horizontal finishing of hills: the levels of the step-down settings, cut
// only inside the areas the slope scan finds shallow (the hill slope angle
// clamped to 1 to 89 degrees), one core run per area and per island holding
// areas, the whole part when there is none. Sets the cutting parameters'
// region order to 1 (for good). With a second tool the caller's context is
// freed after the scan and *context receives one for that tool. Engage
// types as horizontal finishing. 0; -2 missing context, scan buffer, tool
// or part; -33; -79; -20; the steps' codes (the toolpath then empty).
[[nodiscard]] int32_t Path3AxisHorizontalFinishHill(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t** context,
                                                    double maxCell, SBUFF_t* sbuff, const MILLTOOL_t* secondTool,
                                                    CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                                    const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                                                    CLS_t* toolpath);
// The region level of the slope drivers: start-point curves leave the
// caller's list into *starts (freed when starts is null), avoid curves
// leave it too; the rest become region traces (TmRegTraceBuildRegions with
// the flags), trimmed by the avoid curves, as the boundaries of a new level
// at Z 0 with its nest. *level stays null without region curves. 0; -79
// only avoid curves or nothing left; the steps' codes.
[[nodiscard]] int32_t Path3AxisSlopeRegionLevel(int32_t regionFlags, double tolerance, double allowance,
                                                TRACELISTNODE_t** regionCurves, TRACELISTNODE_t** starts,
                                                ZLEVEL_t** level);
// The slope limit in radians: degrees clamped to [1, 89].
double Path3AxisSlopeAngle(double degrees);
