// Circular holes cleared level by level around their centre: a helix down to
// each level, an outward spiral to the reach of the tool centre, optionally
// the full circle there and the line back; links between levels and an
// approach line in front. Every move is a node of the level's region node's
// pass group, its tag the motion code (118 helix, 119 spiral, 105 approach,
// 0 lines, circles and arcs).
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "mopparams.h"
#include "tah.h"
#include "trace.h"
#include "tracenest.h"

// How a helix meets the depth (ENGRETPARAMS_t::turnMode).
enum TahHelixTurnMode : int32_t {
  TAHHELIX_KEEP_PITCH = 0,   // the nominal pitch unless the depth is a whole number of pitches
  TAHHELIX_WHOLE_TURNS = 1,  // the pitch adjusted to a whole number of turns
  TAHHELIX_TURN_MOVES = 2,   // as 1, one move per turn
};

// The pitch of a helix: the given one, or 2 pi radius tan(rampAngle) when
// none is given; with whole turns, depth over the turn count (the depth
// itself when the pitch exceeds it or lies below 1e-6).
void TahHoleHelixPitch(int32_t wholeTurns, int32_t pitchGiven, double radius, double rampAngleDeg, double depth,
                       double* pitch);

// The helix from the top point down to levelZ about the top point's XY,
// starting startAngleDeg about +X, clockwise for direction 1; its moves (code
// 118) are appended to the node's pass group (made when missing). *pitch
// receives the pitch used. The start and end are the top point when no helix
// is made (depth of 1e-6 or less). 0; -2 null argument, helix radius not
// above 1e-6, pitch not above 1e-14 or not finite; -7; the builders' codes.
[[nodiscard]] int32_t TahHoleHelixDown(double tol, double levelZ, int32_t direction, double startAngleDeg,
                                       const POINT3_t* top, int32_t turnMode, int32_t pitchGiven, double helixRadius,
                                       double* pitch, double rampAngleDeg, POINT3_t* helixStart, POINT3_t* helixEnd,
                                       TRACENEST_t* node);

// The outward spiral at levelZ about centre from start to *end, widening by
// at most the step-over per turn; *end receives the end reached. Nothing when
// the end does not lie outside the start. Appended as one code-119 move.
// 0; -2 null argument, step-over or tolerance not above 0 or not finite; -7;
// the builders' codes.
[[nodiscard]] int32_t TahHoleSpiralPasses(double tol, double levelZ, double step, int32_t direction,
                                          const POINT3_t* centre, const POINT3_t* start, POINT3_t* end,
                                          TRACENEST_t* node);

// Pocketing of one hole: per level of the list a helix, a spiral out to half
// the available diameter (a line when the helix already reaches it), the
// full circle there when the contour flag is set, and the line back; the
// level links and the approach. Each level's nest gets a region node (made
// when missing). 0 (also for no list); -2 null argument, available diameter
// not above 0, bad helix or spiral settings (levels filled so far keep their
// moves); -7.
[[nodiscard]] int32_t TahHolePocketing(double tol, double step, const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engret,
                                       const POINT3_t* centre, double availableDiameter, double* pitch,
                                       ZLEVEL_t* levels);
// Profiling of one hole at one level: the helix at the hole radius, then the
// full circle through its end. 0 (also for no level); codes as above.
[[nodiscard]] int32_t TahHoleProfiling(double tol, const CUTPARAMS_t* cut, const ENGRETPARAMS_t* engret,
                                       const POINT3_t* centre, double diameter, double* pitch, ZLEVEL_t* level);

// ---- Single moves: each is appended to the node's pass group (made when
// missing) as a code-0 node; 0; -2 null argument; -7; the builders' codes.

// The line from -> to; nothing when they coincide within 1e-14 in XY.
[[nodiscard]] int32_t TahHoleAppendLine(const POINT3_t* from, const POINT3_t* to, TRACENEST_t* node);
// The full circle about centre through *start (clockwise for direction 1);
// *start becomes its end. Nothing when the start lies within 1e-6 of centre.
[[nodiscard]] int32_t TahHoleFullCircle(int32_t direction, const POINT3_t* centre, POINT3_t* start,
                                        TRACENEST_t* node);
// The half circle from -> to, bulging left of to -> from (right when side is set).
[[nodiscard]] int32_t TahHoleSemicircle(const POINT3_t* from, const POINT3_t* to, int32_t side, TRACENEST_t* node);
// The arc about centre from -> to, the short way or (longWay) the other.
[[nodiscard]] int32_t TahHoleArc(const POINT3_t* centre, const POINT3_t* from, const POINT3_t* to, int32_t longWay,
                                 TRACENEST_t* node);
// TahHoleSemicircle, replaced by the lead-out TahHoleLeadOut from the end of
// the move before it when there is one.
[[nodiscard]] int32_t TahHoleSemicircleLeadOut(const POINT3_t* from, const POINT3_t* to, int32_t side,
                                               TRACENEST_t* node);
// The line from -> to, rounded between the move before it and the first
// move of the next node's group (TraceRoundLinkArc) when both exist.
// Nothing without a node or next node.
[[nodiscard]] int32_t TahHoleAppendRoundedLink(const POINT3_t* from, const POINT3_t* to, TRACENEST_t* node,
                                               TRACENEST_t* nextNode);
// *lead = a new trace from the end of trace: a half circle to the midpoint
// towards target, then a quarter circle rising to above target; null when
// the midpoint lies within 1e-6 of the end. 0; -2 null argument; the
// builders' codes.
[[nodiscard]] int32_t TahHoleLeadOut(const TRACE_t* trace, const POINT3_t* target, TRACE_t** lead);
