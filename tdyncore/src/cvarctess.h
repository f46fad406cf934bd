// Arcs and circles turned into other things: their points within a chord
// tolerance (tessellation), the nearest point of an arc or circle to a point
// and of a segment and a circle, and bounding boxes.
//
// The arc record and its conventions (angles, sweep, travel, parameter) are
// those of cvarc.h. In the three-point operations isArc 1 means the arc from
// P0 through P1 to P2, isArc 0 the full circle through the three points.
//
// Tessellations write POINT3_t elements into an ARRAY_t (CvPointArrayCreate
// makes one), which they clear first; n chords give n + 1 points, the last
// one the exact end of the arc (the first point again for a full circle).
// The points follow the three-term rotation recurrence, so one cosine and
// sine pair at the start and one cosine for the step are all the
// trigonometry a tessellation needs.
//
// Every failure is reported through ErrorReport and returned.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "cvarc.h"
#include "frame.h"
#include "mathutil.h"

// ---- Parameters over a full turn -----------------------------------------

// Parameter of point (its XY direction from the record's centre) over the
// full turn [rangeStart, rangeStart + 2pi], wrapped into [0, 1] (within
// 1e-14) and then taken as 1 - t when the record is clockwise. The nearest
// points measure from where the circle's travel starts (rangeStart =
// startAngle, or endAngle - 2pi for a clockwise record). 0; the errors of
// CvArcParamOfPoint.
[[nodiscard]] int32_t CvArcParamOnFullTurn(const CVARC_t* arc, double rangeStart, const POINT3_t* point, double* t);
// The rangeStart at which a record's travel starts.
double CvArcTravelStartAngle(const CVARC_t* arc);

// ---- Nearest points ------------------------------------------------------

// Nearest point (XY, with the centre's z) of the plane arc about the
// record's centre with the given radius and range to point; t its
// parameter in the direction of travel; distance (optional) the XY distance,
// 0 when it is TOL_POINT or less. Outside the range the nearer end answers
// (the start on a tie). 0; -2 null argument; the errors of the parameter.
[[nodiscard]] int32_t CvArcNearestPointRange(const POINT3_t* point, const CVARC_t* arc, double radius,
                                             double startAngle, double endAngle, int32_t clockwise, POINT3_t* nearest,
                                             double* t, double* distance);
// CvArcNearestPointRange with the record's own radius, angles and sense.
[[nodiscard]] int32_t CvArcNearestPoint(const POINT3_t* point, const CVARC_t* arc, POINT3_t* nearest, double* t,
                                        double* distance);
// Nearest point of the plane arc or circle through P0, P1, P2; when none can
// be built, the nearest point of the segment P0-P2 (and 0).
[[nodiscard]] int32_t CvArcClosestPoint(int32_t isArc, const POINT3_t* point, const POINT3_t* p0, const POINT3_t* p1,
                                        const POINT3_t* p2, POINT3_t* nearest, double* t, double* distance);
// The same for the spatial arc or circle, with the distance in space.
[[nodiscard]] int32_t CvArcClosestPoint3D(int32_t isArc, const POINT3_t* point, const POINT3_t* p0, const POINT3_t* p1,
                                          const POINT3_t* p2, POINT3_t* nearest, double* t, double* distance);
// Nearest point of the plane circle through P0, P1, P2 and its XY distance;
// a point at the centre gets P0 and the radius. 0; the builder's errors.
[[nodiscard]] int32_t CvCircleNearestPointThreePoints(const POINT3_t* point, const POINT3_t* p0, const POINT3_t* p1,
                                                      const POINT3_t* p2, double* distance, POINT3_t* nearest);
// Nearest points of segment A0-A1 and the plane circle through P0, P1, P2:
// the segment point nearest to the centre, the circle point towards it and
// |e - r| (e their XY distance); a segment through the centre gets P0 and r.
// tCircle runs over the full turn from where the circle's travel starts.
// 0; the builder's errors.
[[nodiscard]] int32_t CvSegmentCircleNearestPoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* p0,
                                                   const POINT3_t* p1, const POINT3_t* p2, double* distance,
                                                   double* tSegment, POINT3_t* onSegment, double* tCircle,
                                                   POINT3_t* onCircle);
// The nearest pair (XY) of the end points of two segments, compared in the
// order A0-B0, A0-B1, A1-B0, A1-B1 (ties keep the earlier pair).
void CvNearestEndPointPair(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1,
                           double* distance, POINT3_t* pointA, POINT3_t* pointB);

// ---- Tessellation --------------------------------------------------------

// A new array of POINT3_t, capacity 1000, growth step 1000. 0; -2; -7.
[[nodiscard]] int32_t CvPointArrayCreate(ARRAY_t** array);
// Points of the arc from startAngle over sweep (negative: clockwise) about
// the centre, at its z: n = trunc(sqrt(r / (0.5 tol)) * 0.75 * sweep)
// chords, at least 15 (also when that is not a finite number), above 1000
// becomes 999. 0; -2; the errors of ArrayAppend.
[[nodiscard]] int32_t CvArcTessellate(double tolerance, const POINT3_t* centre, double radius, double startAngle,
                                      double sweep, ARRAY_t* array);
// The same with count chords (above 1000: 999). -2 for a count below 1.
[[nodiscard]] int32_t CvArcTessellateCount(const POINT3_t* centre, double radius, double startAngle, double sweep,
                                           int32_t count, ARRAY_t* array);
// The full circle from angle 0: n = trunc(sqrt(r / (0.5 tol)) * 0.75 * 2pi),
// below 5 (or not finite) becomes 5, 100 or more becomes 99.
[[nodiscard]] int32_t CvCircleTessellate(double tolerance, double radius, const POINT3_t* centre, ARRAY_t* array);
// The full circle from angle 0 with count chords. -2 for a count below 1.
[[nodiscard]] int32_t CvCircleTessellateCount(double radius, const POINT3_t* centre, int32_t count, ARRAY_t* array);
// Points in world coordinates of the spatial arc P0-P1-P2, from P0 to P2
// exactly. P1 and P2 within 1e-6 of P0: P0 alone; collinear points: P0 and
// P2. 0; the other errors of the builder (array untouched) and of the append.
[[nodiscard]] int32_t CvArcTessellateThreePoints(double tolerance, const POINT3_t* p0, const POINT3_t* p1,
                                                 const POINT3_t* p2, ARRAY_t* array);
// Points of the spatial circle through three points (15 to 999 chords),
// starting and ending on the same point. 0; the builder's errors (-12 for
// collinear points).
[[nodiscard]] int32_t CvCircleTessellateThreePoints(double tolerance, const POINT3_t* p0, const POINT3_t* p1,
                                                    const POINT3_t* p2, ARRAY_t* array);
// CvArcTessellate of the record's centre, radius and range, mapped to the
// world with frame.
[[nodiscard]] int32_t CvArcTessellateInFrame(double tolerance, const CVARC_t* arc, const FRAME_t* frame,
                                             ARRAY_t* array);
// CvCircleTessellate of the record's radius and centre, mapped with frame.
[[nodiscard]] int32_t CvCircleTessellateInFrame(double tolerance, const CVARC_t* arc, const FRAME_t* frame,
                                                ARRAY_t* array);

// ---- Bounding boxes --------------------------------------------------------

// XY box of the whole circle through three points, z 0; two coincident
// consecutive points give the point box of the three points' mean. 0; the
// builder's errors (-12 collinear) with the box unchanged.
[[nodiscard]] int32_t CvArcBoxThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, BOX_t* box);
// Exact XY box of the arc from P0 through P1 to P2, z 0; as above otherwise.
[[nodiscard]] int32_t CvArcSpanBoxThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, BOX_t* box);
// Exact XY box of a counter-clockwise record's arc, z 0. 0; -2.
[[nodiscard]] int32_t CvArcGetBoxXY(const CVARC_t* arc, BOX_t* box);
// Box of the tessellated spatial arc or circle at TOL_CHORD, widened by
// TOL_CHORD on every axis with an extent above 1e-14; collinear points of a
// circle give the box of the three points. 0; -1 no point; the errors of the
// tessellation and the array.
[[nodiscard]] int32_t CvArcBoxThreePoints3D(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                            BOX_t* box);
