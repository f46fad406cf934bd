// T-slot machining: a T-slot cutter (a disc under a thinner neck) cuts the
// wide head of a T-shaped slot from under its ceiling. Along each wall the
// roughing levels run down through the head in side steps, then optional
// finishing levels at the head's ceiling, its floor and its walls. The
// walls come from curves (each curve one wall) or from the linked T-slot
// features (the two head walls of the slot curve).
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"

class CMopMachFeatures;
class CProgressMonitor;
struct CLS_t;
struct CVGEOM_t;
struct GEOM_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct STOCK_t;

// The steps of a T-slot operation over a head extension H (percentages are
// of a fifth of the tool radius): the step-down (a distance, or a percentage
// of the disc height); the side step s over H less the stock allowance,
// evened out, and its pass count (one more than the steps); the finishing
// steps and counts of the ceiling (over H, with a ceiling allowance above
// 1e-6), the walls (over the stock allowance, when above 1e-6) and the floor
// (over H, with a floor allowance above 1e-6); a step of 1e-14 or less makes
// no passes (step and count 0). unused is not read. 0; -2 null argument; -61
// a step that is not finite or a count that is not finite or beyond 100,000
// (the results then as far as they were made).
[[nodiscard]] int32_t Path2AxisTSlotStepCounts(const MILLTOOL_t* tool, const CUTPARAMS_t* cutParams, double unused,
                                               double headExtension, double ceilingAllowance,
                                               double stockAllowance, double floorAllowance, double* stepDown,
                                               double* sideStep, int32_t* sideCount, double* ceilingStep,
                                               int32_t* ceilingCount, double* wallStep, int32_t* wallCount,
                                               double* floorStep, int32_t* floorCount);

// Cuts the heads of the slots (operation type 53) into the toolpath, which
// gets a "CUTDIR" record ("LEFT" for cut direction 1, else "RIGHT") before
// its motion start. The caller's engage/retract block gets its every-level,
// entry and exit switches set to 1, and a T-slot feature writes its head
// height, head extension and neck depth into cutParams; both stay, also
// after a failure. The curves' avoid regions (node flag 0x1) trim every wall;
// the caller's list comes back as it went in. The caller's context is taken
// over (freed, *callerContext null). unusedA and unusedB are not read.
// 0; -2 a missing block, another type, no curves and no features, the
// orient-to-material or follow-part flag without a context; -33 the
// tolerance; -61 a step that is not finite or too many passes; -79 curves
// that give no wall; -1013 no T-slot cutter; -1200 a disc higher than the
// head less its allowances; -1201 a head extension beyond the cutter's
// reach; -20 cancelled; -7; the avoid trim's and the callees' codes. After a
// failure the toolpath is empty.
[[nodiscard]] int32_t Path2AxisTSlotMachining(CProgressMonitor* progress, int32_t type, int32_t unusedA,
                                              STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                                              const MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                              ENGRETPARAMS_t* engageRetract,
                                              const CLEARANCEPARAMS_t* clearanceParams, MACHCTX_t** callerContext,
                                              TRACELISTNODE_t* curves, CMopMachFeatures* features, CLS_t* toolpath);
