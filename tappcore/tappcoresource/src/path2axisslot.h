// Slot machining: slots cut level by level along their centre lines. A slot
// comes from a linked slot feature (prismatic or V-slot), from a closed
// outline of the curves (its centre line found through the medial axis) or,
// with the centre-line flag, from a curve that is itself the centre line of
// a slot of the set width. A tool that fits the slot cuts one centre pass a
// level; a narrower one steps out to both walls. A slot open at one end only
// is cut from that end.
#pragma once

#include <cstdint>

#include "array.h"
#include "mopparams.h"
#include "pathentryexit.h"
#include "trace.h"

class CMopMachFeatures;
class CProgressMonitor;
struct CLS_t;
struct CVGEOM_t;
struct GEOM_t;
struct MACHCTX_t;
struct STOCK_t;
struct TOOL_t;

// Cuts the slots of the curves (regions) and of the linked slot features.
// Avoid curves never become slots, and the passes are trimmed by them. The
// caller's context is not read; it is taken over (freed, *callerContext
// null) as by every driver. A slot whose depth and step-down differ in sign
// gets no level and is passed over. 0; -2 a missing block or tool, a tool
// that is not a mill, no curves and no features, a slot width below 1e-6
// with the centre-line flag; -33 a tolerance that is not finite; -61 a
// step-down that is not finite; -79 no curve left after the avoid curves;
// the avoid trim's code (-26 an avoid curve that does not close); -52 no
// outline gives a slot; -19 no curve for the outline search; -1 a feature
// slot without its link; -1300 the tool (radius + allowance) wider than the
// slot by more than t; -20 cancelled; -7; the callees' codes. After a
// failure the toolpath is empty and the engage and retract types are as they
// came.
[[nodiscard]] int32_t Path2AxisSlotMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                             CVGEOM_t* curveGeometry, const TOOL_t* tool, CUTPARAMS_t* cutParams,
                                             ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearanceParams,
                                             MACHCTX_t** callerContext, TRACELISTNODE_t* regions,
                                             CMopMachFeatures* features, CLS_t* toolpath);

// Writes the slots' levels (one ZLEVEL_t list per slot, top down, each
// level's nest the region node of its passes; node flag 0x2 a single centre
// pass) with their entry (type 40 for a centre pass, else 62) and exit
// (type 62, none for a centre pass) moves: on every level with the block's
// every-level flag, else entries on the first level and exits on the last.
// Each list is freed once written and its array entry cleared. 0; -9 null
// array; -2 null tool, parameters or block; the callees' codes (the lists
// not written stay in the array).
[[nodiscard]] int32_t Path2AxisSlotOutputLevels(const TOOL_t* tool, const CUTPARAMS_t* cutParams,
                                                const ENTRYEXIT_t* block, double clearanceZ, PTRARRAY_t** levels,
                                                CLS_t* toolpath);
