// Valley remachining: the lines along which a reference tool touches the
// part on two sides at once hold the material that tool left; they are found
// as that tool sees them and machined with a smaller cutting tool by cross
// passes, 3D offsets between the valley curves, or passes cut from a
// toolpath mesh spanned over each valley band.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"

struct CLS_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct SBUFF_t;
struct STOCK_t;
class CProgressMonitor;

// Pattern kinds of a valley list.
enum Path3AxisValleyPattern : int32_t {
  PATH3AXIS_VALLEY_CROSS = 0,
  PATH3AXIS_VALLEY_OFFSETS = 1,
  PATH3AXIS_VALLEY_PARALLEL = 2,
  PATH3AXIS_VALLEY_LEVELS = 4,
  PATH3AXIS_VALLEY_ALONG = 5,
};

// Flag word of the vertices where valley side traces were joined or closed.
inline constexpr int32_t PATH3AXIS_VALLEY_JOIN_KEY = 14;

// The lists a valley run machines and how their traces are joined.
struct PATH3AXISVALLEYPLAN_t {
  int32_t lists;          // 1 or 2
  int32_t firstIsSteep;   // the first list holds the steep stretches (list choice 2)
  int32_t floor;          // a floor mesh goes under the part for the machining
  int32_t scanJoinMode;   // TafJoinOpenTraces mode of the boundary scan
  int32_t steepJoinMode;  // of the steep list (separation on)
  int32_t flatJoinMode;   // of the flat list
};

// The plan by separation switch, list choice and the two lists' pattern kinds.
PATH3AXISVALLEYPLAN_t Path3AxisValleyPlan(int32_t separation, int32_t listChoice, int32_t firstKind,
                                          int32_t secondKind);

// 3D offset passes between valley curves: the curves' one-sided tip traces
// of the cutting tool, chained, joined and closed where their end tips meet
// (the reference tool's radius twice for closing), the joints bridged, made
// regions and filled with 3D offsets, linked like a pocket and written to the
// toolpath with links and leads. chainTolerance also seeds the offset cell;
// unused is not read. 0 (also for a null curve list, or nothing left); -2
// null context, tools or parameters; -20; the first failing step's code.
[[nodiscard]] int32_t Path3AxisValleyOffsets(CProgressMonitor* monitor, STOCK_t* stock, double chainTolerance,
                                             double step, double unused, const CUTPARAMS_t* cutParams,
                                             const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                             double clearanceZ, const MILLTOOL_t* referenceTool,
                                             const MILLTOOL_t* cutTool, MACHCTX_t* context,
                                             TRACELISTNODE_t* curves, CLS_t* toolpath);

// The valley traces the driver machines, alone: the contact boundaries of
// the reference tool in context, over the region curves (all when null),
// cleaned, separated and prepared by the settings the driver reads. The
// first list in *first and the second (separation on, both lists) in
// *second, each replacing what was there; null when empty. 0; -2 a missing
// argument, context tool or part; -34 no valley in any region; -20; the
// first failing step's code.
[[nodiscard]] int32_t Path3AxisValleyTraces(CProgressMonitor* monitor, double maxCell, SBUFF_t* sbuff,
                                            const MILLTOOL_t* cutTool, TRACELISTNODE_t* regionCurves,
                                            const CUTPARAMS_t* cutParams, MACHCTX_t* context,
                                            TRACELISTNODE_t** first, TRACELISTNODE_t** second);

// The valley remachining driver. *context holds the reference tool's
// context on entry; it is freed and replaced by the cutting tool's context,
// which the caller owns (null when the driver failed before building it).
// The part carries a floor mesh during the machining when a list uses 3D
// offsets, and is given back without it on every exit. Settings read:
// tolerances, stockAllowance, pencilMinLength (minimum valley length),
// minSteepLength (its fallback), pencilAngleLimit, slopeSplitAngle,
// slopeSeparationOn, hillSlopeAngle and runExtension (the separation),
// groupSelection (2 steep only, 1 flat only, else both: flat first),
// patternKind, cutMethod (pass type), patternAngle and cutDirection (side)
// of the first list, secondPatternKind, secondPassType, secondPatternAngle
// and secondSideSwitch of the second, stepdownType, stepdownDistance and
// stepdownPercent (the second list's step), the stepover settings (the
// first's). 0; -2 (not reported) a missing argument, context part or tool;
// -7; -33; -79 no usable region curve; -2 an unusable second-list step
// (reported); -34 no valley in any region; -20; the first failing step's
// code. The toolpath is emptied on failure.
[[nodiscard]] int32_t Path3AxisValleyRemachine(CProgressMonitor* monitor, STOCK_t* stock, double maxCell,
                                               SBUFF_t* sbuff, const MILLTOOL_t* cutTool,
                                               TRACELISTNODE_t* regionCurves, CUTPARAMS_t* cutParams,
                                               ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                                               MACHCTX_t** context, CLS_t* toolpath);
