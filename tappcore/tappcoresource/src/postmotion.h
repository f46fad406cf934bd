// Motion, feed and position variables: the handlers that turn position,
// rapid, feed, arc, helix and spiral records into post variables with the
// definition's unit and axis scale factors, Z offsets, feed limits, number
// formats and modal rules; the cut-motion macros at motion markers; and the
// look-ahead that drops the links between canned cycles.
//
// Every handler needs a built slot index and a definition; without them, or
// without its record, it changes nothing and returns 0 (-1 for
// PostOptimizeCycleLinks). A missing variable skips only its own step.
#pragma once

#include <cstdio>

#include "tab.h"

struct CLSCIRCLE_t;
struct CLSFEDRAT_t;
struct CLSGOTO_t;
struct CLSHELIX_t;
struct CLSToolOp_t;
struct POINT3_t;
struct POSTDEF_t;

// The record flags of PostSetArc: the arc belongs to a helix or a spiral.
enum PostArcFlag : int {
  POST_ARC_HELIX = 2,
  POST_ARC_SPIRAL = 4,
};

// The slots of one coordinate of a position: X, Y or Z.
enum PostAxis : int { POST_AXIS_X = 0, POST_AXIS_Y = 1, POST_AXIS_Z = 2 };

// The coordinate variables of one axis from two points already scaled and
// rounded: first is the position, second the point in the set-up (WCS).
// positionSeen 0 (the first position) or force outputs the axis whatever
// changed. The number of pending coordinates (0 to 2).
int PostSetAxisValues(int axis, double first, double second, int positionSeen, const bool* force, const POSTDEF_t& def,
                      POSTVAR_t** index);

// A position: the point and, in the record's reserved doubles, the second
// (WCS) point, each scaled by the unit and axis factors, Z offset by the tool
// Z offset (and the tool length when TXPOST_ZOFFSETBYTOOLLENGTH begins with
// "1") and multiplied by zScale. positionSeen 0 outputs every coordinate; so
// does a set force flag (may be null). Sets the polar values L and E as well.
// The count of pending coordinates (0 to 6).
int PostSetPosition(const CLSGOTO_t* position, double zScale, int positionSeen, const POSTDEF_t* def, POSTVAR_t** index,
                    const bool* force);
// "[G_CODE]" "[RAPID]" and the rapid feeds at FEEDRATE_HighValue. 1.
int PostSetRapid(const POSTDEF_t* def, POSTVAR_t** index);
// A feed (-1: rapid): "[FEEDRATE]", "[ZFEEDRATE]" and "[ROTATION_FEEDVALUE]"
// within the definition's limits, each limit noted in the listing (may be
// null) and the main feed's counted as a warning; the units code. 1 when the
// feed block is due, else 0.
int PostSetFeed(const CLSFEDRAT_t* feed, const POSTDEF_t* def, FILE* listing, POSTVAR_t** index);
// The feed of one motion kind (1 plunge .. 7 transfer) within the limits,
// and the units code. 0.
int PostSetFeedSet(const CLSFEDRAT_t* feed, const POSTDEF_t* def, POSTVAR_t** index);
// An arc: plane code and the definition's current arc plane, centre, I, J,
// K as the definition asks, radius (unscaled by X with radiusUnscaled),
// motion code by the turning sense, reversed by opposite scale signs. An
// axis near none of X, Y, Z keeps the YZ plane code but counts one
// TRANS_ERROR and says so in the listing (may be null). 1.
int PostSetArc(int arcFlags, const CLSCIRCLE_t* arc, POSTDEF_t* def, POSTVAR_t** index, int radiusUnscaled,
               FILE* listing);
// Helix lead, total depth and revolutions (0 for a lead of 1e-6 or less). 1.
int PostSetHelixParams(const CLSHELIX_t* helix, const POSTDEF_t* def, POSTVAR_t** index);
// Spiral lead, total length, angle and revolutions (angle and revolutions 0
// for a lead of 1e-6 or less). 1.
int PostSetSpiralParams(const CLSHELIX_t* spiral, const POSTDEF_t* def, POSTVAR_t** index);
// "[HELIX_ANGLE]" for an arc of that radius. 1.
int PostSetHelixAngle(const CLSHELIX_t* helix, double arcRadius, const POSTDEF_t* def, POSTVAR_t** index);
// "[SPIRAL_START_RADIUS]": the arc radius less the lead, not below 0. 1.
int PostSetSpiralStartRadius(const CLSHELIX_t* spiral, double arcRadius, const POSTDEF_t* def, POSTVAR_t** index);
// 1 rapid, 2 linear, 3/4 arc, 5/6 helix, 7/8 spiral (counter-clockwise
// first) by the text of "[G_CODE]"; 0 otherwise.
int PostGetMotionCode(POSTVAR_t** index);
// The cut-motion macros at a motion marker. lastKind (in/out, -1 at the
// start of a toolpath) is the motion kind of the markers so far; nextCode
// the code of the next marker still in the toolpath (-1 when none).
void PostApplyMotionMarker(const CLSToolOp_t* marker, int* lastKind, int nextCode, const POSTDEF_t* def,
                           POSTVARTABLE_t* table, FILE* nc, FILE* listing, POSTVAR_t** index);
// After a position that follows a cycle: looks ahead in *records for the
// next hole of the same cycle at the same height. 0 when only rapids,
// markers and an unchanged cycle lie between (they are freed and the next
// position is first in *records again); -1 with the records unchanged.
[[nodiscard]] int PostOptimizeCycleLinks(const POSTDEF_t* def, CLSToolOp_t** records, POSTVAR_t** index);
