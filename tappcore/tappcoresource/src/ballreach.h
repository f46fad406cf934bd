// Height bounds of a ball end (shank within the cutter) over the offset
// items of a segment's candidates: how high an item can hold the tip at
// most, and how high a vertex holds it at least anywhere along the segment.
// A drop takes the highest tip (a highlighted element winning within 0.001),
// so an item whose every tip lies well below such a least height neither
// wins a drop along the segment nor changes which item does.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "tpos.h"

struct MILLTOOL_t;
struct OFFSETCIRCLE_t;

// An item whose highest tip lies this far (mm) below the least height is
// left out: ten times the drops' preference margin for highlighted
// elements, far above the rounding of any tip.
inline constexpr double BALLREACH_LOW_ITEM = 0.01;

// The ball's radius when the bounds hold for the tool (a ball end with its
// shank within the cutter); 0 otherwise.
double BallReachRadius(const MILLTOOL_t* tool);
// The height no tip on an offset item lies above: a circle's vertex, an
// edge's higher end, a face's highest moved corner (from read, its points;
// null: not known); HUGE_VAL when not known.
double BallReachItemTop(int32_t kind, const void* item, const TPOSITEMPOINTS_t* read);
// The squared plan distance from the segment from-to within which a ball
// may touch the item: a circle's vertex's, an edge's; -1 for a face.
double BallReachItemDistanceSquared(int32_t kind, const void* item, const POINT3_t& from, const POINT3_t& to);
// True when a ball of the radius touching an element no higher than top at
// a plan distance whose square is at least distanceSquared rests with its
// tip below below (a negative distance: never).
bool BallReachStaysBelow(double radius, double top, double below, double distanceSquared);
// The least tip height at which the circle's live vertex holds a ball of
// the radius anywhere along from-to, when the circle holds the whole
// segment (its centre, the vertex rounded to floats, and the vertex both
// within reach of either end); -HUGE_VAL otherwise.
double BallReachLeastHeight(double radius, const OFFSETCIRCLE_t& circle, const POINT3_t& from, const POINT3_t& to);
