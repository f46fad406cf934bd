// Re-machining: level by level, the material a larger tool cut before left
// in the regions (in corners and narrow places), filled with facing passes
// of the current tool. Region modes 0 and 1 compare the whole region with
// what the previous tool reached; mode 2 works only along the boundaries.
// The previous tool is no tool record: the cutting parameters give its
// diameter and taper angle and a temporary mill is built per region, as tall
// as the region's level range.
#pragma once

#include <cstdint>

#include "array.h"
#include "mopparams.h"
#include "pathentryexit.h"
#include "trace.h"

class CProgressMonitor;
struct CLS_t;
struct CVGEOM_t;
struct GEOM_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct STOCK_t;

// Machines the rest material of the regions with the current tool. The
// caller's context is taken over (freed, *callerContext null) on every path;
// with the follow-part flag it places the boundaries on the part (Z
// placement mode 1) and gives the levels their bottom on the part; without
// it the plain levels are cut. A region whose depth and step-down differ in
// sign (or are not numbers) gets no level and is passed over. 0; -2 a
// missing block, tool or region list (the block and tool refusals and -1000
// are returned without report); -33 a mean tolerance below 1e-6 or not
// finite; -61 a step-down that is not finite; -79 no region left (also after
// the avoid curves); the avoid trim's code (-26 an avoid curve that does not
// close); -1000 a previous tool not larger than the current one (tip radius
// + 1e-6); -20 cancelled; -7; the callees' codes. A mode other than 0-2
// leaves every level empty and ends with the links' -2. After a failure the
// toolpath is empty and the engage and retract types are as they came.
[[nodiscard]] int32_t Path2AxisReMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                           CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                           ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearanceParams,
                                           MACHCTX_t** callerContext, TRACELISTNODE_t* regions, CLS_t* toolpath);

// Writes the rest levels (one ZLEVEL_t list per region, top down, each
// level's boundaries the rest regions): every region node gets its facing
// passes and, with a pocket entry type (2, 7 or 8; 0 none), the entry moves
// judged against the level's boundary copy (extraTraces), then the passes
// are written region by region (regionFirst) or level by level. The level
// lists stay the caller's. 0; -2 null level array (reported), or a null
// tool, cutting parameters, block or clearance parameters (toolpath
// cleared, not reported); -20 cancelled; the callees' codes (toolpath
// cleared).
[[nodiscard]] int32_t Path2AxisReMachineOutputLevels(CProgressMonitor* progress, double stepover, double clearanceZ,
                                                     STOCK_t* unusedStock, const MILLTOOL_t* tool,
                                                     const CUTPARAMS_t* cutParams, int32_t pocketEntryType,
                                                     const ENTRYEXIT_t* block,
                                                     const CLEARANCEPARAMS_t* clearanceParams, PTRARRAY_t* levels,
                                                     CLS_t* toolpath);
