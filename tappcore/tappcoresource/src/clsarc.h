// Arc geometry of CIRCLE records and the passes that replace arcs by straight
// GOTO moves. A CIRCLE record holds only centre, axis and radius: it starts at
// the position record before it, ends at the one after it and runs
// counter-clockwise about its axis; a sweep of 0 is a full circle.
//
// The sweep is measured about the axis between the in-plane parts of the
// start and end vectors (their components along the axis dropped), so a
// helical arc has the sweep of its projection.
#pragma once

#include <cstdint>

#include "array.h"
#include "cls.h"
#include "matrix.h"

// An arc seen in its own frame: rows X, Y, Z with Z along the axis
// (Mat3FromZAxis), the in-plane parts u and v of start - centre and
// end - centre in that frame (z = 0), and the sweep from u to v about Z in
// [0, 2pi), 0 when start and end lie in one direction.
struct CLSARCFRAME_t {
  MATRIX3_t frame;
  POINT3_t u;
  POINT3_t v;
  double sweep;
};

// Measures the arc; nothing is reported (the callers decide). 0; -3 for an
// axis not longer than 1e-6 or a start or end within 1e-6 of the axis.
[[nodiscard]] int32_t ClsArcMeasure(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end,
                                    CLSARCFRAME_t* out);
// The world point of the in-plane vector (x, y) of the arc's frame about its centre.
POINT3_t ClsArcFramePoint(const CLSCIRCLE_t* arc, const MATRIX3_t* frame, double x, double y);
// The number of chords ceil(sweep / min(sweep, step)), so that no chord is
// longer than a step; 3 when the quotient is not a finite number (a step of
// 0 or not a number); INT_MAX when it does not fit an int.
int32_t ClsChordCount(double sweep, double step);

// Sweep in (0, 2pi]; 0 when the radius is at most 1e-14 or the angle cannot
// be measured (an axis shorter than 1e-6 included). Null arguments give 0.
double ClsArcSweep(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end);
// radius x sweep; 0 when the radius is at most 1e-14.
double ClsArcLength(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end);
// Chords for the chord tolerance: sweep / min(sweep, 2 acos((r - t) / r)),
// rounded up; a failed measurement counts as a full circle.
int32_t ClsArcSegmentCount(double tolerance, const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end);
// Replaces the array's points (POINT3_t elements) by the arc's m + 1 points,
// m = max(3, chord count), start and end included; the inner points lie in
// the plane through the centre. 0; -2 for a null argument or an arc that
// would need more than a million chords (found before anything is
// allocated); -3 when the angle cannot be measured; -7. The array is
// untouched on failure.
[[nodiscard]] int32_t ClsArcToPoints(double tolerance, const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end,
                       ARRAY_t* points);

// The linearisation passes. Each replaces CIRCLE records by GOTO records
// (new, point only) in place and keeps every other record in order; the
// freed CIRCLE records do not go to the free ring. A CIRCLE record without a
// position record before or after it, or with an axis shorter than 1e-6, is
// kept. After a failure every record is still in the toolpath (those already
// replaced stay replaced).

// ClsLinearizeArcsFiltered with the filter off.
[[nodiscard]] int32_t ClsLinearizeArcs(double tolerance, CLS_t** toolpath);
// Every arc, or (keepPlanar) every arc whose axis is not within 5e-7 of a
// coordinate axis. The records between the arc and its end position stay
// before the new GOTO records. 0 (also for a null toolpath); -9 for a null
// address; -3 (a start or end on the axis); -7.
[[nodiscard]] int32_t ClsLinearizeArcsFiltered(double tolerance, CLS_t** toolpath, int32_t keepPlanar);
// Arcs after a GOTO whose points (kernel chord tolerance) rise above
// heightLimit become GOTO records at every point, ends included, in the
// arc's place; then every position above heightLimit is lowered to it.
// 0; -9 for a null toolpath; -7.
[[nodiscard]] int32_t ClsLinearizeArcsAboveZ(double heightLimit, CLS_t* toolpath);
// Arcs after a GOTO whose radius (mode 0) or length (mode 1) is at most
// sizeLimit, or every such arc (other modes); an arc of at most 3 chords
// becomes the straight move to its end. 0; -9 for a null toolpath; -3; -7.
[[nodiscard]] int32_t ClsLinearizeSmallArcs(int32_t mode, double tolerance, double sizeLimit, CLS_t* toolpath);
// Arcs whose unsigned angle between start and end vector (in [0, pi], no
// normal: a 270-degree arc counts as 90) is at most angleLimit radians.
// 0; -9 for a null toolpath; -3; -7.
[[nodiscard]] int32_t ClsLinearizeNarrowArcs(double tolerance, double angleLimit, CLS_t* toolpath);
