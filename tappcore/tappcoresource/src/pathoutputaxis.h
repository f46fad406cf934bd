// Links and leads of the path output for hosts that work along a tool axis
// other than Z, and the replacement of lifts: the index of a tool axis, the
// highest contact along one, the link insertion through a clearance plane
// X = h for a tool axis along X, the approach, engage, retract and their
// ramp, vertical arc and stretches with "up" taken along a given axis, and
// the replacement of the moves between lift record pairs by a vertical
// retract and engage.
//
// Along an axis, a height is the coordinate of the axis's index
// (PathOutputAxisIndex) and "up" is that coordinate growing; the lead
// geometry is the Z geometry of the lead builders in coordinates turned
// cyclically so that the axis's coordinate plays Z's part. Only the engage
// and retract types 0 to 3 build leads; every other type writes the plain
// traverse and plunge (or the plain retract).
#pragma once

#include <cstdint>

#include "mathutil.h"

struct ARRAY_t;
struct BOX_t;
struct CLEARANCEPARAMS_t;
struct CLS_t;
struct CLSToolOp_t;
struct ENGRETPARAMS_t;
struct MACHCTX_t;
struct PROJECTOR_t;
struct RING_t;
struct STOCK_t;

// 0 for an axis whose X is not 0 within 1e-14, else 1 when its Y is not,
// else 2; 2 for a null axis.
int32_t PathOutputAxisIndex(const POINT3_t* axis);

// As PathOutputMaxHeightAlong, the tool dropped along the XY segment, but
// *height is the coordinate along the axis (index 0 when |axis.x| is 1
// within 5e-7, else 1 when |axis.y| is, else 2) of the found tips: the
// smallest when any component of the axis is negative (+DBL_MAX when none
// is found), else the largest (-DBL_MAX when none). stock, positions and
// skimDistance are not read. 0; -9 null projector; -2 null point, axis or
// output; the projector's codes.
[[nodiscard]] int32_t PathOutputMaxHeightAlongAxis(const POINT3_t* start, const POINT3_t* end, const STOCK_t* stock,
                                                   PROJECTOR_t* projector, const ARRAY_t* positions,
                                                   double skimDistance, const POINT3_t* axis, double* height);

// The clearance plane X = *height of a tool axis along X: the box's
// minimum X with the axis (-1, 0, 0) when direction (the next pass's start
// direction) has a non-negative X, else its maximum X with (1, 0, 0); 0
// when the box is null or not set. 0; -2 null direction or output.
[[nodiscard]] int32_t PathOutputClearancePlaneX(const POINT3_t* direction, const BOX_t* box, double* height,
                                                POINT3_t* axis);
// Replaces every provisional link of the toolpath (as PathOutputInsertLinks
// finds them) by TRANSFER to the cut end moved onto the clearance plane X =
// h (PathOutputClearancePlaneX of the next start's direction), TRANSFER to
// the next start moved onto it and PLUNGE to the start; no leads. In skim
// mode (transferMode 1, a projector given) the plane lies the skim offset
// beyond the highest contact along the axis, never short of the farther
// end, or the link is direct (directLinks set, the part short of both
// ends, the ends closer than twice the tool's effective radius in YZ): a
// move along X, then a PLUNGE when the start lies nearer the part. The
// unused arguments are not read. 0; -2 null or empty toolpath or null
// clearance parameters; the first failing step's code.
[[nodiscard]] int32_t PathOutputInsertLinksAxisX(const void* unusedA, const void* unusedB, PROJECTOR_t* projector,
                                                 const void* unusedC, const CLEARANCEPARAMS_t* clearance,
                                                 const BOX_t* box, int32_t directLinks, CLS_t* toolpath);

// Replaces lifts: for every pair of records of the ring of CLSHIT_t
// (ClsHitNextPair) the records strictly between them are removed and
// *result set to 1; unless the pair's first record is the toolpath's first
// position record, the retract writer lifts straight up from its point to
// height (its own Z when higher); unless the second record is the last
// position record, the engage writer comes straight down from there to its
// point, followed by the marker of the motion kind current at the first
// record (CUT when none). The writers test against the part (no skipping
// near the start) when a projector is given. *result is 0 when no pair is
// replaced. 0; -2 null or empty toolpath, null parameters or result; the
// first failing step's code (pairs replaced stay replaced).
[[nodiscard]] int32_t PathOutputReplaceLiftsCore(double tol2, PROJECTOR_t* projector, const ENGRETPARAMS_t* params,
                                                 double height, const RING_t* pairs, CLS_t* toolpath,
                                                 int32_t* result);
// PathOutputReplaceLiftsCore with a projector on the context (none for a
// null context) and tol2 = 2 x its tolerance sum.
[[nodiscard]] int32_t PathOutputReplaceLifts(MACHCTX_t* context, const ENGRETPARAMS_t* params, double height,
                                             const RING_t* pairs, CLS_t* toolpath, int32_t* result);

// ---- Leads along a tool axis ---------------------------------------------------

// PathOutputRampLeadPoint with up along the axis: the far end of the ramp
// and the point above it, its axis coordinate at max(h, the end's).
int32_t PathOutputRampLeadPointAxis(const POINT3_t* axis, int32_t forward, const POINT3_t* p, const POINT3_t* d,
                                    double h, double angleDegrees, double length, POINT3_t* pointAbove,
                                    POINT3_t* leadEnd);
// PathOutputVerticalArcLead with up along the axis. 0; -2; -7.
[[nodiscard]] int32_t PathOutputVerticalArcLeadAxis(const POINT3_t* axis, int32_t forward, double chordTolerance,
                                                    const POINT3_t* p, const POINT3_t* d, double h, double radius,
                                                    POINT3_t* pointAbove, ARRAY_t* lead);
// The stretches of PathOutputEngageClearanceSegment and
// PathOutputRetractLiftSegment along the axis: from the lead's far end (p
// without a lead) up by the length; the point above gets the axis
// coordinate *h, raised with *h to a stretch top beyond it. 0; -2; -7.
[[nodiscard]] int32_t PathOutputEngageClearanceSegmentAxis(const POINT3_t* axis, const ENGRETPARAMS_t* params,
                                                           const POINT3_t* p, const ARRAY_t* lead, double* h,
                                                           POINT3_t* pointAbove, ARRAY_t* stretch);
[[nodiscard]] int32_t PathOutputRetractLiftSegmentAxis(const POINT3_t* axis, const ENGRETPARAMS_t* params,
                                                       const POINT3_t* p, const ARRAY_t* lead, double* h,
                                                       POINT3_t* pointAbove, ARRAY_t* stretch);
// The engage and retract writers with heights along the axis. The part is
// tested (and the leads swung) only for an axis along Z: the projector
// drops the tool along Z. 0; -2 null argument; the first failing step's
// code.
[[nodiscard]] int32_t PathOutputInsertEngageMovesAxis(const POINT3_t* axis, int32_t skipNearStart,
                                                      PROJECTOR_t* projector, const ENGRETPARAMS_t* params,
                                                      const POINT3_t* start, POINT3_t* pointAbove, ARRAY_t* approach,
                                                      ARRAY_t* engage, CLSToolOp_t** cursor, CLS_t* toolpath);
[[nodiscard]] int32_t PathOutputInsertRetractMovesAxis(const POINT3_t* axis, int32_t skipNearStart,
                                                       PROJECTOR_t* projector, const ENGRETPARAMS_t* params,
                                                       const POINT3_t* end, POINT3_t* pointAbove, ARRAY_t* lead,
                                                       ARRAY_t* lift, CLSToolOp_t** cursor, CLS_t* toolpath);
// The first approach and the last retract with the clearance height along
// the axis (engage and retract types 0 to 3). 0; -2 null or empty toolpath,
// null axis or parameters; the first failing step's code.
[[nodiscard]] int32_t PathOutputInsertApproachAxis(const POINT3_t* axis, double tol2, PROJECTOR_t* projector,
                                                   const ENGRETPARAMS_t* params, double clearance, CLS_t* toolpath);
[[nodiscard]] int32_t PathOutputAppendRetractAxis(const POINT3_t* axis, double tol2, PROJECTOR_t* projector,
                                                  const ENGRETPARAMS_t* params, double clearance, CLS_t* toolpath);
