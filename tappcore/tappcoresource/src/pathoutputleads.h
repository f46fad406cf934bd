// Approach, engage and retract moves of the path output: the lead
// geometries (straight down and up, a ramp along the pass, a quarter arc in
// the vertical plane of the pass, a 45-degree line or a quarter arc to the
// side, each with an optional vertical stretch toward the link height),
// their gouge test against the part with swings of +5 and -10 degrees, and
// the writers that insert them into a toolpath: the first approach, the last
// retract, and the engage and retract of every link.
//
// A lead is an ARRAY_t of POINT3_t from the pass point (the pass start for
// an engage, its end for a retract) to the lead's far end; a stretch is two
// points straight up from the far end (or the pass point). The point above
// is where the lead or stretch meets the link height H.
#pragma once

#include <cstdint>
#include <vector>

#include "mathutil.h"

struct ARRAY_t;
struct CLS_t;
struct CLSToolOp_t;
struct ENGRETPARAMS_t;
struct PROJECTOR_t;
struct RING_t;
using TRACE_t = RING_t;

// Engage and retract types (ENGRETPARAMS_t::engageType, retractType); any
// other value moves straight down and up as type 1.
enum PathOutputLeadType : int32_t {
  PATHOUTPUT_LEAD_STRAIGHT = 0,  // straight, with the optional stretch at engage or depart feed
  PATHOUTPUT_LEAD_VERTICAL = 1,  // traverse and plunge
  PATHOUTPUT_LEAD_RAMP = 2,      // a straight ramp along the pass
  PATHOUTPUT_LEAD_RADIAL = 3,    // a quarter arc in the vertical plane of the pass
  PATHOUTPUT_LEAD_LINE45 = 4,    // a line at 45 degrees to the lower side
  PATHOUTPUT_LEAD_SIDE_ARC = 5,  // a quarter arc to the lower side
};

// Most points one refined arc lead or blend arc holds: a chord tolerance far
// below the coordinates' rounding would never end the refinement.
inline constexpr int32_t PATHOUTPUT_ARC_POINT_LIMIT = 4096;

// The approach and engage of the first pass, inserted right after the
// toolpath's MOTION/START record by the engage type; a toolpath without it
// gets no approach. Arcs rising above clearanceZ become positions first
// (which lowers every position above it to it). side (0 left, 1 right; may
// be null) is used by the side leads without a projector. 0; -2 null or
// empty toolpath; the first failing step's code.
[[nodiscard]] int32_t PathOutputInsertApproach(double tol2, PROJECTOR_t* projector, const int32_t* side,
                                               const ENGRETPARAMS_t* params, double clearanceZ, CLS_t* toolpath);
// The retract of the last pass, appended by the retract type. 0; -2 null or
// empty toolpath; the first failing step's code.
[[nodiscard]] int32_t PathOutputAppendRetract(double tol2, PROJECTOR_t* projector, const int32_t* side,
                                              const ENGRETPARAMS_t* params, double clearanceZ, CLS_t* toolpath);
// The two above for a toolpath known to hold no CIRCLE record and no
// position above clearanceZ, where the linearisation has nothing to do and
// its walk over every record is left out; the approach goes after the
// caller's motionStart (its first MOTION/START record; null: none). Same
// results and codes.
[[nodiscard]] int32_t PathOutputInsertApproachLow(double tol2, PROJECTOR_t* projector, const int32_t* side,
                                                  const ENGRETPARAMS_t* params, double clearanceZ,
                                                  CLSToolOp_t* motionStart, CLS_t* toolpath);
[[nodiscard]] int32_t PathOutputAppendRetractLow(double tol2, PROJECTOR_t* projector, const int32_t* side,
                                                 const ENGRETPARAMS_t* params, double clearanceZ, CLS_t* toolpath);
// A ramp descending along the trace to end (marker 107), depth / sin(angle)
// long, cut at clipZ, appended through the trace-list writer (links at
// clipZ). 0 (nothing appended when no ramp can be built); -1 angle or depth
// not above 1e-6; -2 null toolpath; the builder's codes.
[[nodiscard]] int32_t PathOutputRampAlongTrace(double chordTolerance, double angleDegrees, double depth, double clipZ,
                                               const POINT3_t* end, const TRACE_t* trace, CLS_t* toolpath);

// The engage writer: inserts after *cursor (which moves on) TRANSFER to
// *pointAbove, PLUNGE to the approach's (else the engage part's) far end,
// the approach part under APPROACH and the engage part under ENGAGE and
// 113 (engage type 2) or 114, each from its far end to its first point,
// which for the engage part is start. With both parts empty, or when a part
// gouges (a projector given) also after swinging them +5 and -10 degrees
// about the vertical through the engage part's first point: TRANSFER to
// (start.x, start.y, pointAbove.z) and PLUNGE to start. Either array may be
// null; a swing turns them and *pointAbove. 0; -2 null argument; the first
// failing step's code.
[[nodiscard]] int32_t PathOutputInsertEngageMoves(int32_t skipNearStart, PROJECTOR_t* projector,
                                                  const ENGRETPARAMS_t* params, const POINT3_t* start,
                                                  POINT3_t* pointAbove, ARRAY_t* approach, ARRAY_t* engage,
                                                  CLSToolOp_t** cursor, CLS_t* toolpath);
// The retract writer: the lead under RETRACT (marker 115), the lift under
// DEPART, each from its first point to its last, then TRANSFER to the point
// above the last point written (at least its own Z). With both empty, or a
// remaining gouge: TRANSFER, 115 and (end.x, end.y, pointAbove.z). 0; -2
// null argument; the first failing step's code.
[[nodiscard]] int32_t PathOutputInsertRetractMoves(int32_t skipNearStart, PROJECTOR_t* projector,
                                                   const ENGRETPARAMS_t* params, const POINT3_t* end,
                                                   POINT3_t* pointAbove, ARRAY_t* lead, ARRAY_t* lift,
                                                   CLSToolOp_t** cursor, CLS_t* toolpath);

// The two halves of the writers for callers that place the traverse after
// settling the leads: *plain = 1 when the plain moves are to be written
// (both parts empty, or a gouge that the swings did not cure), else 0 and
// the parts (and the engage's point above) swung as far as needed.
[[nodiscard]] int32_t PathOutputSettleEngageMoves(int32_t skipNearStart, PROJECTOR_t* projector, POINT3_t* pointAbove,
                                                  ARRAY_t* approach, ARRAY_t* engage, int32_t* plain);
[[nodiscard]] int32_t PathOutputSettleRetractMoves(int32_t skipNearStart, PROJECTOR_t* projector, ARRAY_t* lead,
                                                   ARRAY_t* lift, int32_t* plain);
[[nodiscard]] int32_t PathOutputWriteEngageMoves(int32_t plain, const ENGRETPARAMS_t* params, const POINT3_t* start,
                                                 POINT3_t* pointAbove, const ARRAY_t* approach, const ARRAY_t* engage,
                                                 CLSToolOp_t** cursor, CLS_t* toolpath);
[[nodiscard]] int32_t PathOutputWriteRetractMoves(int32_t plain, const POINT3_t* end, POINT3_t* pointAbove,
                                                  const ARRAY_t* lead, const ARRAY_t* lift, CLSToolOp_t** cursor,
                                                  CLS_t* toolpath);
// The two writers with the coordinate index (0 X, 1 Y, 2 Z; the ones above
// take Z) as "up".
[[nodiscard]] int32_t PathOutputWriteEngageMovesAlong(int32_t index, int32_t plain, const ENGRETPARAMS_t* params,
                                                      const POINT3_t* start, POINT3_t* pointAbove,
                                                      const ARRAY_t* approach, const ARRAY_t* engage,
                                                      CLSToolOp_t** cursor, CLS_t* toolpath);
[[nodiscard]] int32_t PathOutputWriteRetractMovesAlong(int32_t index, int32_t plain, const POINT3_t* end,
                                                       POINT3_t* pointAbove, const ARRAY_t* lead, const ARRAY_t* lift,
                                                       CLSToolOp_t** cursor, CLS_t* toolpath);
// The coordinate index (0 X, 1 Y, else Z) of p, and p with it set to value.
inline double PathOutputCoord(const POINT3_t& p, int32_t index) { return index == 0 ? p.x : index == 1 ? p.y : p.z; }
inline POINT3_t PathOutputWithCoord(POINT3_t p, int32_t index, double value) {
  (index == 0 ? p.x : index == 1 ? p.y : p.z) = value;
  return p;
}

// The far end of a straight ramp lead of the length rising at angleDegrees
// from p along d (forward 1) or against it (0), and the point above it at
// max(h, end.z). Not built (a length below 1e-6, a vertical direction): the
// end is p and the point above (p.x, p.y, h). 1 when built, else 0.
int32_t PathOutputRampLeadPoint(int32_t forward, const POINT3_t* p, const POINT3_t* d, double h, double angleDegrees,
                                double length, POINT3_t* pointAbove, POINT3_t* leadEnd);
// The points of a quarter arc of the radius leaving p along d (or against
// it) and turning up, refined until every arc point lies within the chord
// tolerance of its chord (at most PATHOUTPUT_ARC_POINT_LIMIT points; a
// tolerance not above 0 refines nothing). Nothing for a radius below 1e-6 or
// a vertical direction. *pointAbove: above the far end at max(its Z, h), or
// (p.x, p.y, h) when nothing is built. 0; -2 null argument; -7.
[[nodiscard]] int32_t PathOutputVerticalArcLead(int32_t forward, double chordTolerance, const POINT3_t* p,
                                                const POINT3_t* d, double h, double radius, POINT3_t* pointAbove,
                                                ARRAY_t* lead);
// The far end of a line of the length at 45 degrees between d (or -d) and
// the side: the lower side with a projector, else *side (right when null).
// Not built (a length below 1e-6, a vertical direction or one without an XY
// part): the end is p. The point above is (end.x, end.y, h). 1 built, 0 not
// built; the projector's codes.
[[nodiscard]] int32_t PathOutputSideLineLead(int32_t forward, const void* unused, const POINT3_t* p, const POINT3_t* d,
                                             PROJECTOR_t* projector, const int32_t* side, ARRAY_t* positions, double h,
                                             double length, POINT3_t* pointAbove, POINT3_t* leadEnd);
// The points of a quarter arc of the radius leaving p along d (or -d) and
// turning toward the side, refined in XY as the vertical arc; the point
// above is over its far end at h. Nothing for a radius below 1e-6 or a
// direction that is vertical or has no XY part. 0; -2; -7; the projector's
// codes.
[[nodiscard]] int32_t PathOutputSideArcLead(int32_t forward, double chordTolerance, const void* unused,
                                            const POINT3_t* p, const POINT3_t* d, PROJECTOR_t* projector,
                                            const int32_t* side, ARRAY_t* positions, double h, double radius,
                                            POINT3_t* pointAbove, ARRAY_t* lead);
// *side = 1 (right) or 0 (left), toward the side of d on which the tool
// dropped a tolerance sum away from p finds the part lower. 0; -2 null
// argument; the projector's codes.
[[nodiscard]] int32_t PathOutputLowerSide(const POINT3_t* p, const POINT3_t* d, PROJECTOR_t* projector,
                                          ARRAY_t* positions, int32_t* side);
// The vertical stretch of the engage (engageClearanceOn, engageClearance)
// or of the retract (retractLiftOn, retractLift) above the lead's far end
// (p when the lead is null or empty), built when on is 1 and the length
// above 0.001; the point above becomes (base.x, base.y, *h), and a stretch
// top above *h raises *h and the point above to it. Without a stretch the
// point above stays. 0; -2 null argument; -7.
[[nodiscard]] int32_t PathOutputEngageClearanceSegment(const ENGRETPARAMS_t* params, const POINT3_t* p,
                                                       const ARRAY_t* lead, double* h, POINT3_t* pointAbove,
                                                       ARRAY_t* stretch);
[[nodiscard]] int32_t PathOutputRetractLiftSegment(const ENGRETPARAMS_t* params, const POINT3_t* p, const ARRAY_t* lead,
                                                   double* h, POINT3_t* pointAbove, ARRAY_t* stretch);
// The engage lead by params->engageType, built backwards from start against
// direction at link height *h: the engage part into lead, the approach part
// (the stretch; for type 0 the stretch is the engage part) into stretch,
// *pointAbove where they meet *h (raised with a stretch above it).
// *useWriter false for the plain traverse and plunge (types 1 and any
// other, type 0 without its stretch switch). 0; -2 a projector that does
// not append to an ARRAY_t of TOOLPOS_t; the builders' codes.
[[nodiscard]] int32_t PathOutputBuildEngage(double tol2, PROJECTOR_t* projector, const int32_t* side,
                                            const ENGRETPARAMS_t* params, const POINT3_t& start,
                                            const POINT3_t& direction, double* h, POINT3_t* pointAbove, ARRAY_t* lead,
                                            ARRAY_t* stretch, bool* useWriter);
// The retract lead by params->retractType, forwards from end along
// direction: the lead and the lift. Type 0 uses the writer only with the
// lift switch on and |retractLift| above liftLeast (the last retract 1e-6;
// the links pass -DBL_MAX, any value). As PathOutputBuildEngage otherwise.
[[nodiscard]] int32_t PathOutputBuildRetract(double tol2, PROJECTOR_t* projector, const int32_t* side,
                                             const ENGRETPARAMS_t* params, double liftLeast, const POINT3_t& end,
                                             const POINT3_t& direction, double* h, POINT3_t* pointAbove, ARRAY_t* lead,
                                             ARRAY_t* lift, bool* useWriter);
// The points of an arc about centre of the radius, refined until the arc
// point over every piece's middle lies within tolerance of the piece's line
// (3D, or in plan by absolute distance). A tolerance not above 0 (NaN
// included) refines nothing; no arc grows past PATHOUTPUT_ARC_POINT_LIMIT.
void PathOutputRefineArc(const POINT3_t& centre, double radius, double tolerance, bool inPlan,
                         std::vector<POINT3_t>* points);
// 1 when a gouging lead is worth swinging: the lead or the stretch holds points.
int32_t PathOutputLeadNeedsSwing(const ARRAY_t* lead, const ARRAY_t* stretch);
// Turns every point of the array lying at least 1e-14 from centre about the
// vertical through centre by the angle (radians).
void PathOutputSwingPoints(const POINT3_t* centre, double angle, ARRAY_t* points);
