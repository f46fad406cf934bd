// The passes of one pocket level: the tool-centre regions of the level's
// boundaries filled with the chosen pocket pattern (lines, offsets, a
// spiral, radial lines, an offset spiral or the wavefront), and the user's
// start points joined to the first pass of each region; and the pocket
// drivers that cut regions level by level with them.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "pathentryexit.h"
#include "tah.h"
#include "trace.h"
#include "tracenest.h"

class CMopMachFeatures;
class CProgressMonitor;
struct CLS_t;
struct CVGEOM_t;
struct GEOM_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct STOCK_t;
struct TRACEPOCKETINGCACHE_t;

// Pocket patterns (CUTPARAMS_t::patternKind).
enum Path2AxisPocketPatternKind : int32_t {
  P2A_PATTERN_LINES = 0,
  P2A_PATTERN_OFFSETS = 1,
  P2A_PATTERN_SPIRAL = 2,
  P2A_PATTERN_RADIAL = 3,
  P2A_PATTERN_OFFSET_SPIRAL = 4,
  P2A_PATTERN_WAVEFRONT = 5,
};

// Fills the level: its boundaries become the tool-centre boundaries (the
// regions offset inward by the tool's cutting radius at the level plus the
// allowance, that distance into *offsetDistance), its nest is rebuilt over
// them and every region node gets the passes of the pattern. Operation type
// 62 always uses the wavefront and writes pattern 5 back into cutParams; a
// pattern outside 0-5 makes no passes and is no error. With start points,
// each region's first pass is joined to the first start point inside it
// (not for the wavefront, which places them itself). tol is the pass
// tolerance t (the pocket driver hands half its own). The arguments marked
// unused are not read. 0; -9 null level; -2 null parameters, tool, block or
// offset out; -33 a tolerance not above 0 or not finite; -61 a stepover not
// above 0 or not finite; the builders' codes (the level keeps what was
// built; the caller frees it).
[[nodiscard]] int32_t Path2AxisPocketPattern(CProgressMonitor* monitor, int32_t type, int32_t unusedFlag, double tol,
                                             double z, double effectiveRadius, double stepover, double clearanceZ,
                                             double angle, double allowance, CUTPARAMS_t* cutParams,
                                             const ENGRETPARAMS_t* unusedEngage,
                                             const CLEARANCEPARAMS_t* unusedClearance, const MILLTOOL_t* tool,
                                             const ENTRYEXIT_t* block, const TRACELISTNODE_t* unusedTraces,
                                             double* offsetDistance, const TRACELISTNODE_t* startPoints,
                                             ZLEVEL_t* level);
// Path2AxisPocketPattern whose offset pattern takes the nests of its region
// loops from the cache when an earlier level of the run had the same loops
// (TracePocketingOffsetTreeReusing); the passes are the same. A null cache
// keeps nothing.
[[nodiscard]] int32_t Path2AxisPocketPatternReusing(
    TRACEPOCKETINGCACHE_t* offsetCache, CProgressMonitor* monitor, int32_t type, int32_t unusedFlag, double tol,
    double z, double effectiveRadius, double stepover, double clearanceZ, double angle, double allowance,
    CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* unusedEngage, const CLEARANCEPARAMS_t* unusedClearance,
    const MILLTOOL_t* tool, const ENTRYEXIT_t* block, const TRACELISTNODE_t* unusedTraces, double* offsetDistance,
    const TRACELISTNODE_t* startPoints, ZLEVEL_t* level);

// Path2AxisPocketStartAtNode on every region node of the nest that has a
// boundary, then on the region directly inside each of its islands. 0 (also
// without start points or nest); the first failure stops the walk.
[[nodiscard]] int32_t Path2AxisPocketApplyStartPoints(int32_t cutMode, const TRACELISTNODE_t* startPoints,
                                                      TRACENEST_t* nest);
// The same over the nest of every level of the list. 0; -9 null list.
[[nodiscard]] int32_t Path2AxisPocketApplyStartPointsLevels(int32_t cutMode, const TRACELISTNODE_t* startPoints,
                                                            ZLEVEL_t* levels);
// The first start point inside the node's region (outside its islands), at
// the height of the boundary's start, joined to the node's first pass
// (Path2AxisPocketLeadFromStart). Nothing when the node has no boundary or
// no start point lies inside. 0; -9 null node; the lead's codes.
[[nodiscard]] int32_t Path2AxisPocketStartAtNode(int32_t cutMode, const TRACELISTNODE_t* startPoints,
                                                 TRACENEST_t* node);
// Prepends to the first pass group of the node a lead from start to the
// start of its first pass: the straight line when it crosses neither the
// boundary nor an island, else a path inside the region (walked against the
// loops for a non-zero cut mode), else nothing. Nothing either without a
// first pass or when start lies within 1e-6 of it in XY. 0; -9 null node;
// -2 null start; the builders' codes.
[[nodiscard]] int32_t Path2AxisPocketLeadFromStart(int32_t cutMode, const POINT3_t* start, TRACENEST_t* node);

// ---- Drivers (the frame of path2axis.h: log lines, checks, output, clean-up) ----

// Pockets the regions level by level: the pocket-like features' regions
// (their levels from each feature's Z range; the curves then serve only as
// avoid regions and start points) or closed regions of the caller's curves
// (placed by the Z placement mode, filleted with the corner fillet flag,
// trimmed by the avoid regions, sorted by the sort settings). The caller's
// region list and blocks are read, not changed, except that operation type
// 62 writes pattern 5 back. The caller's context is taken over (freed,
// *callerContext null). 0; -2 a missing block, no region and no feature;
// -33 tolerance below 1e-6; -79 no region (left after the avoid regions);
// -61 a bad step; -20 cancelled; the callees' codes (the toolpath then
// empty).
[[nodiscard]] int32_t Path2AxisPocketMachine(CProgressMonitor* monitor, int32_t type, STOCK_t* stock, GEOM_t* part,
                                             CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                             ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearanceParams,
                                             MACHCTX_t** callerContext, TRACELISTNODE_t** regions,
                                             CMopMachFeatures* features, CLS_t* toolpath);
// Pockets the closed regions of the curves or, without curves, the section
// circles of the single linked hole (holeFlag written 1), with finishing
// passes that take the stock allowance down to the final allowance in
// ceil(width / step) side steps (the finishing step by cutType: 1
// finishingStepDistance, 2 finishingStepPercent; stepCount written as the
// pass count). The engage and retract types read 0 afterwards. Codes as the
// pocket driver; -33 also for the outside tolerance; -1 a hole without
// section circles; -61 a pass count that is not finite or above 100,000.
[[nodiscard]] int32_t Path2AxisPocketMachineFeature(CProgressMonitor* monitor, STOCK_t* stock, GEOM_t* part,
                                                    CVGEOM_t* curveGeometry, const MILLTOOL_t* tool,
                                                    CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                                    const CLEARANCEPARAMS_t* clearanceParams,
                                                    MACHCTX_t** callerContext, TRACELISTNODE_t* regions,
                                                    CMopMachFeatures* features, CLS_t* toolpath);
// Path2AxisOutputLevels for operation type 34 with every level's offset
// distance 0 and no obstacles.
[[nodiscard]] int32_t Path2AxisPocketOutputLevels(int32_t regionFirst, const MILLTOOL_t* tool,
                                                  const CUTPARAMS_t* cutParams, const ENTRYEXIT_t* block,
                                                  double clearanceZ, PTRARRAY_t** levels, CLS_t* toolpath);
