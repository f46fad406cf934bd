// The pencil and 3D-offset drivers, and the part's outline as regions.
//
// - Path3AxisPencilTrace machines the concave corners along the contact
//   boundaries of the tool (pencil traces), as single passes or as loops of
//   3D offsets grown round them and linked like a pocket.
// - Path3Axis3DOffsetsPocketMachine fills each machining region (the part's
//   silhouette without region curves) with 3D offset passes from its
//   boundary inwards, linked like a pocket.
// - Path3AxisProfile3DOffsetsMachine machines a band of 3D offset passes
//   along each region curve (or the silhouette).
// The 3D-offset drivers put a flat floor mesh under the part for the call,
// so passes reaching beyond the part stay on a surface; it is taken out
// again on every exit.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"

struct BOX_t;
struct CLS_t;
struct GEOM_t;
struct MACHCTX_t;
struct SBUFF_t;
struct STOCK_t;
class CProgressMonitor;

// The 3D-offset drivers: a band width that gives more passes a side than this.
inline constexpr double PATH3AXIS_MAX_PASSES_A_SIDE = 1000000.0;

// The silhouette cell of the 3D-offset drivers over the part box: 2 (dx +
// dy) / 300, divided by 3 when above a seventh of the tool radius.
double Path3AxisSilhouetteCell(const BOX_t* partBox, double toolRadius);

// Pencil passes of the machining context's tool. The maximum cell limits
// the boundary scans (on the caller's scan buffer) and the cells of the
// offsets. Settings read: tolerances, stockAllowance, cutMethod (direction
// reversal), patternKind (0 single passes, else offset loops), stepCount
// (loops, 0 until none is found), the step settings, pencilAngleLimit,
// pencilMinLength, hillSlopeAngle, wallDirectionMode, slopeSeparationOn,
// minFlatLength, minSteepLength, groupSelection, slopeSplitAngle. A region
// without pencil traces means nothing there: -34 only when no region gives
// one. 0; -2 a missing argument (the toolpath included); -33 both
// tolerances below 1e-6; -79 nothing left after the avoid regions; -34;
// -20; the first failing step's code. The toolpath is emptied on failure.
[[nodiscard]] int32_t Path3AxisPencilTrace(CProgressMonitor* monitor, STOCK_t* stock, double maxCell, SBUFF_t* sbuff,
                                           MACHCTX_t* context, TRACELISTNODE_t* regionCurves, CUTPARAMS_t* cutParams,
                                           ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                                           CLS_t* toolpath);
// 3D offset pocketing of every machining region. The cell seed is the scan
// cell before its scaling by the region's size. Settings read: tolerances,
// stockAllowance, cutMethod (reversal; 0 and 1 swapped with cutDirection
// 1), cutDirection (1: inside out), the step settings. Codes as the pencil
// driver's, without -34.
[[nodiscard]] int32_t Path3Axis3DOffsetsPocketMachine(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                                      double cellSeed, CUTPARAMS_t* cutParams,
                                                      ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                                                      TRACELISTNODE_t* regionCurves, CLS_t* toolpath);
// 3D offset passes along the curves: patternWidth / stepover passes a side
// (truncated); rasterSwitches both sides, else left with cutDirection 1,
// right otherwise; cutType ZKTAX_ZIGZAG alternates their directions;
// reverseOrder runs each curve's list backwards. Codes as the pocket
// driver's, and -61 for a band that is not finite or gives more than
// 1,000,000 passes a side (before anything is made).
[[nodiscard]] int32_t Path3AxisProfile3DOffsetsMachine(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                                       double cellSeed, CUTPARAMS_t* cutParams,
                                                       ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                                                       TRACELISTNODE_t* regionCurves, CLS_t* toolpath);

// The part's outline as closed regions at the part's top (for face
// machining): the silhouette traced at the cell size, open pieces that do
// not close within the tolerance and loops of an area not above
// min(tolerance, max(size^2, 1e-6)) dropped. A part below Z 0 is moved up
// for the tracing and back on every exit, failures included. A record whose
// first int is 33, 37 or 86 returns 0 at once, *result untouched. A
// previous list at *result is freed and replaced; with a null result the
// regions are freed. unitsFlag is not read. 0; -2 no part; the first
// failing step's code.
[[nodiscard]] int32_t Path3AxisSilhouetteRegions(int32_t unitsFlag, double tolerance, double size,
                                                 const int32_t* record, GEOM_t* part, TRACELISTNODE_t** result);
