// Intersections of straight segments and lines in XY (z is ignored in every
// test). Segment parameters run from 0 at the first end to 1 at the second
// and are not clamped.
#pragma once

#include <cstdint>

#include "mathutil.h"

// Linear and squared tolerances shared by the segment routines.
constexpr double CVX_LIN_TOL = 1e-14;
constexpr double CVX_SQ_TOL = 1e-28;

// Status of CvxIntersectSegments.
enum CvxSegmentStatus : int32_t {
  CVX_DEGENERATE_APART = -1,   // a segment of XY length <= 1e-14 that does not meet the other
  CVX_MEET = 0,                // t and u both within [-1e-14, 1 + 1e-14]
  CVX_LINES_MEET = 1,          // the carrying lines meet outside a segment
  CVX_PARALLEL = 2,            // parallel without overlap (a shared end point is written)
  CVX_OVERLAP = 3,             // collinear overlap: both ends written, ordered by t
  CVX_PARALLEL_DEGENERATE = 4  // parallel, and a segment is shorter than the squared tolerance
};

// Crossing of segment a0-a1 (parameter t) with b0-b1 (parameter u). The
// point is the crossing (z 0 from the general solution, the end point's z
// when an end lies exactly on the other line; for a degenerate segment the
// foot of its midpoint on the other line, with that line's z); point2, t2, u2
// hold the second end of an overlap. Every output is written: what a status
// leaves without meaning is 0 (parallel without a shared point, status 4,
// and point2, t2, u2 outside status 3 and the touching ends of status 2).
// Returns 0, or -2 for a null pointer; the outcome is in status.
[[nodiscard]] int32_t CvxIntersectSegments(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0,
                                           const POINT3_t* b1, POINT3_t* point, double* t, double* u, POINT3_t* point2,
                                           double* t2, double* u2, int32_t* status);

// The point of CvxIntersectSegments for segments whose crossing is its
// general one: each segment longer than 1e-14 along both axes and the two
// clearly not parallel (status 0 or 1 there, the same point); true then,
// else false with point untouched. Without the outputs it does not need,
// for the centres of arcs built from three points.
bool CvxGeneralCrossing(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& b0, const POINT3_t& b1,
                        POINT3_t* point);

// Classifies q against segment p0-p1: side -1 right / 1 left (class 0); on
// the line: before p0 side -1, beyond p1 side 1 (class 0), at p0 class 2,
// strictly between class 1, at p1 class 3 (side 0); class -1 (side not
// written) for a degenerate segment. Returns 0, or -2 for a null pointer.
[[nodiscard]] int32_t CvxClassifyPoint(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* q, int32_t* side,
                                       int32_t* pointClass);

// The shared points of two collinear segments from the classes of each end
// on the other segment (a0 and a1 on b, b0 and b1 on a). count 0 to 2; two
// points come ordered by t, a single one is written as both points (t2 and
// u2 0); with none the outputs are untouched. Returns 0, or -2 for a null
// pointer.
[[nodiscard]] int32_t CvxCollinearOverlap(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0,
                                          const POINT3_t* b1, int32_t classA0, int32_t classA1, int32_t classB0,
                                          int32_t classB1, POINT3_t* point, double* t, double* u, POINT3_t* point2,
                                          double* t2, double* u2, int32_t* count);

// Crossing of the lines through a0-a1 and b0-b1: status -1 parallel (raw
// cross product within 1e-14; nothing else written), 1 the lines meet outside
// a segment, 0 within both (t, u in [-1e-14, 1 + 1e-14]). point gets x and y
// only. Returns 0, or -2 for a null pointer.
[[nodiscard]] int32_t CvxIntersectLines(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1,
                                        POINT3_t* point, double* t, double* u, int32_t* status);

// flag 1 when angle lies in the counter-clockwise range startAngle..endAngle
// (a range with endAngle <= startAngle passes through 0; equal angles accept
// every angle), within 1e-14, with 0 and 2*pi as one angle at the range ends.
// Returns 0, or -2 for a null flag.
[[nodiscard]] int32_t CvxAngleInRange(double startAngle, double endAngle, double angle, int32_t* flag);
// The same within TOL_ANGLE; its error is passed on.
[[nodiscard]] int32_t CvxAngleInRangeTol(double startAngle, double endAngle, double angle, int32_t* flag);
