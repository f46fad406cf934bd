// The passes of one pocket level: the tool-centre regions of the level's
// boundaries filled with the chosen pocket pattern (lines, offsets, a
// spiral, radial lines, an offset spiral or the wavefront), and the user's
// start points joined to the first pass of each region.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "pathentryexit.h"
#include "tah.h"
#include "trace.h"
#include "tracenest.h"

class CProgressMonitor;
struct MILLTOOL_t;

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
