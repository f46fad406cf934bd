// Corner feed reduction: a FEED CHANGE to a reduced factor a set distance
// before each sharp corner of a range and one back to 1.0 a set distance
// after it, on toolpaths made of many short moves. Beside it the arc helpers
// of the corner test and the knife compensation, the feed of a motion code
// from an operation's feed block, and the offset along the MSYS Z axis.
//
// Corner angle: with unit directions din into the corner and dout out of it,
// acos(-(din . dout)) in degrees: 180 straight on, 90 a right angle, 0 a
// full reversal.
#pragma once

#include <cstdint>
#include <vector>

#include "cls.h"
#include "clsrange.h"
#include "feedparams.h"
#include "mop.h"

struct CLSCORNERTEST_t {
  double largestAngle;       // degrees; corners up to it (+ 0.1) are sharp
  double shortMoveLength;    // moves this short are stepped over
  double largestShortTotal;  // more short moves than this: not a corner
};

struct CLSCORNERFEED_t {
  bool enabled;
  double distanceBefore;
  double distanceAfter;
  double smallestGap;  // corners closer than this share one reduction
  double feedFactor;
  CLSCORNERTEST_t test;
};

// Inserts the feed changes around the sharp corners of the range. Changes
// whose point cannot be found are left out. 0 (also when not enabled); -2
// for null parameters; -7 when an insertion runs out of memory.
[[nodiscard]] int32_t ClsReduceFeedAtCorners(CLSRANGE_t range, const CLSCORNERFEED_t* parameters);
// The sharp corners of the range, each the last GOTO of its run; the first
// and last distinct positions never count.
std::vector<CLSToolOp_t*> ClsCollectSharpCorners(CLSRANGE_t range, const CLSCORNERTEST_t& test);
// The unit directions into and out of the GOTO at the cursor, across short
// moves; either output may be null, and one on the range's end stays zero.
// 0; -2 for no cursor GOTO or outputs, too many short moves or short moves
// on both sides; -1 with no move on a side; the codes of the measures.
[[nodiscard]] int32_t ClsCornerDirections(CLSRANGE_t range, const CLSCORNERTEST_t& test, POINT3_t* in, POINT3_t* out);
// The corner angle in degrees; 0 when the directions fail.
double ClsCornerAngle(CLSRANGE_t range, const CLSCORNERTEST_t& test);
// Angle <= largest angle + 0.1: a corner that cannot be measured is sharp.
bool ClsIsSharpCorner(CLSRANGE_t range, const CLSCORNERTEST_t& test);

// Arc helpers. A CIRCLE runs from the position before it to the one after.
// Unit tangents at its ends (outputs may be null; both start zero).
// 0; -2 for a record that is no CIRCLE; -1 without a position on a side.
[[nodiscard]] int32_t ClsArcTangents(const CLSToolOp_t* arc, POINT3_t* startTangent, POINT3_t* endTangent);
// The arc's length between its positions; 0 for null, another type, a
// missing position or a radius of at most 1e-14.
double ClsCircleLength(const CLSToolOp_t* record);
// The length function for records without one.
double ClsZeroLength(const CLSToolOp_t* record);
// The sweep (radians, exactly 0 becomes 2pi) from start to end about the
// axis through centre, and the midpoint halfway, in the plane through the
// centre. 0; the code of the frame or angle measure.
[[nodiscard]] int32_t ClsArcMidpointAndSweep(const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre,
                                             const POINT3_t* axis, POINT3_t* midpoint, double* sweep);
// The midpoint and the end tangents of the three-point arc trace through
// start, midpoint and end. 0; -1 without a trace; the measures' codes.
[[nodiscard]] int32_t ClsArcTangentsByTrace(const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre,
                                            const POINT3_t* axis, POINT3_t* midpoint, POINT3_t* startTangent,
                                            POINT3_t* endTangent);
// The same, the trace drawn in the colour while debug drawing is on.
[[nodiscard]] int32_t ClsArcTangentsByTraceDrawn(int32_t colour, const POINT3_t* start, const POINT3_t* end,
                                                 const POINT3_t* centre, const POINT3_t* axis, POINT3_t* midpoint,
                                                 POINT3_t* startTangent, POINT3_t* endTangent);
// The midpoint of the short arc about the payload's centre from start to
// end; for start, centre and end in a line, the point a quarter turn about
// the axis from start. 0; -1 for a start on the centre; -2 for a null
// argument; the arc kernel's code.
[[nodiscard]] int32_t ClsCircleMidpoint(const POINT3_t* start, const POINT3_t* end, const CLSCIRCLE_t* arc,
                                        POINT3_t* midpoint);

// The feed of a motion code: the link feeds by kind, the cut feed times
// |percentage| / 100 for the feed-factor and bottom cuts, else the cut feed.
// 0 for null feeds.
double ClsFeedForMotionCode(int32_t code, const FEEDPARAMS_t* feeds);
// |percentage| / 100 of the first-cut (1), feed-factor (2) and bottom-cut
// (3) percentage, when in (0.001, 1]; 1 otherwise, without feeds and for an
// operation that is no toolpath operation.
double ClsFeedPercentRatio1(const MOP_t* operation, const FEEDPARAMS_t* feeds);
double ClsFeedPercentRatio2(const MOP_t* operation, const FEEDPARAMS_t* feeds);
double ClsFeedPercentRatio3(const MOP_t* operation, const FEEDPARAMS_t* feeds);

// Moves the records down by distance in their own coordinates, maps them to
// world (ClsMsysToWorld: the frame becomes the identity) and moves them up by
// distance along the frame's Z axis: the mapped records end where the
// mapping alone puts them, the nested motion of cycles (which the mapping
// leaves alone) ends moved by distance along the Z axis and back down along
// its own. Nothing for a null toolpath or |distance| <= 1e-6.
void ClsOffsetAlongMsysZ(double distance, CLS_t* toolpath);
