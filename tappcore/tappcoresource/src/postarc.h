// Arcs posted in pieces: the angle a definition allows one arc block
// (CIRCLE_LimitArcs with CIRCLE_LimitAngle) and the 120 degrees beyond which
// a radius fixes the centre poorly (at 180 it no longer says which of two
// arcs is meant).
#pragma once

#include "mathutil.h"

struct CLSCIRCLE_t;
struct POSTDEF_t;

// The turn of an arc record from start to end, counter-clockwise about its
// axis, in (0, 2 pi]: ends on one radius make a full circle (a sweep of 0).
// 0 for a start or end on the axis, or a null argument.
double PostArcSweep(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end);
// True when the arc's block states its size by a radius: CIRCLE_Format 2, or
// format 0 with an R word in the block lines of the current arc plane.
bool PostArcRadiusForm(const POSTDEF_t* def);
// The equal pieces a plain arc (arcFlags 0) in a principal plane is posted
// in: at most CIRCLE_LimitAngle degrees each when CIRCLE_LimitArcs is 1 and
// the angle is above 0, at most 120 degrees in radius form. 1 for an arc
// posted whole (helix and spiral arcs, skew arcs, a sweep of 0).
int PostArcPieceCount(const POSTDEF_t* def, int arcFlags, const POINT3_t* axis, double sweep);
// The point at a fraction (0 start, 1 end) of the sweep: turned about the
// axis, its distance from the axis and its height along it blended from the
// start's to the end's.
POINT3_t PostArcPointAt(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end, double sweep,
                        double fraction);
