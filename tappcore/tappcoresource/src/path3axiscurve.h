// The curve-driven three-axis drivers: flow passes between two drive curves,
// the drive curves themselves (or passes across them, or their offsets)
// dropped onto the part, an existing toolpath dropped onto the part, and a
// rotary-table move. They keep the start and end lines and the end sequence
// of the driver frame (path3axis.h) but build no machining regions and no
// step-down levels.
//
// Ownership: the drive curves and the source toolpath stay the caller's and
// are not changed (the drivers work on copies); the toolpath receives the
// appended records and is emptied when a driver fails.
#pragma once

#include <cstdint>

#include "mopparams.h"

class CProgressMonitor;
struct CLEARANCEPARAMS_t;
struct CLS_t;
struct CLSROTATESETTINGS_t;
struct CUTPARAMS_t;
struct ENGRETPARAMS_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct STOCK_t;
struct TRACELISTNODE_t;

// Path3AxisCurveFinish: no drive curves.
inline constexpr int32_t PATH3AXIS_ERR_NO_CURVES = -63;
// Path3AxisCurveFinish: nothing to machine once the avoid curves are out.
inline constexpr int32_t PATH3AXIS_ERR_NOTHING_LEFT = -79;

// Curve pattern kinds of Path3AxisCurveFinish (CUTPARAMS_t::patternKind).
enum Path3AxisCurvePattern : int32_t {
  PATH3AXIS_CURVES_DROPPED = 0,
  PATH3AXIS_CURVES_OFFSETS = 1,
  PATH3AXIS_CURVES_ACROSS = 2,
};

// The distance between passes of the curve drivers by the step type: the
// pattern width over the pass count, the distance, the percentage of the
// tool diameter (2 x radius), or (allowScallop set) the cut width at the
// scallop height. 0; -2 a count below 1, a negative distance or
// percentage, a scallop type not allowed, another type or a null argument;
// -61 a scallop height not above 1e-14 or a width the tool cannot give.
[[nodiscard]] int32_t Path3AxisCurveStep(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double toolRadius,
                                         int32_t allowScallop, double* step);

// Flow passes between the two drive curves (nodes flagged as avoid curves
// trim them): across passes when the pattern kind is 2, else along passes
// that keep the stepover on the part. 0; -2, -33, -64 (reported); -61;
// -20; the callees' codes.
[[nodiscard]] int32_t Path3AxisBetween2Curves(CProgressMonitor* monitor, const STOCK_t* stock, MACHCTX_t* context,
                                              const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                              const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* curves,
                                              CLS_t* toolpath);
// The drive curves dropped onto the part (pattern kind 0), passes across
// them (2) or their repeated offsets (1); another kind makes nothing (and
// the link step then fails with -1301). 0; -2 (not reported); -63
// (reported); -33; -79; -61; -20; the callees' codes.
[[nodiscard]] int32_t Path3AxisCurveFinish(CProgressMonitor* monitor, const STOCK_t* stock, MACHCTX_t* context,
                                           const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                           const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* curves,
                                           CLS_t* toolpath);
// Drops the source toolpath onto the part into the target with links,
// approach and retract. unused is not read. 0 at once without a target
// (-20 when the monitor cancels); -2; -33; -20; the callees' codes.
[[nodiscard]] int32_t Path3AxisToolpathProject(CProgressMonitor* monitor, CLS_t* source, MACHCTX_t* context,
                                               const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                               const CLEARANCEPARAMS_t* clearance, const void* unused,
                                               CLS_t* target);
// Appends a traverse to the point (when given) and a rotary-table record
// about axis 0 A, 1 B or 2 C with the three values and the settings. 0; -2
// without settings, target or values, or for another axis; the appends'
// codes (the target emptied).
[[nodiscard]] int32_t Path3Axis4thAxisTableRotate(const POINT3_t* point, int32_t axis, const POINT3_t* values,
                                                  const CLSROTATESETTINGS_t* settings, CLS_t* target);
