// Geometry of circular arcs and full circles.
//
// A trace stores an arc as its start, one interior vertex and its end, and a
// full circle as its start, two interior vertices and the start again. The
// operations here answer for such segments: builders of the arc record from
// three points or from a centre, points and tangents at a parameter, lengths,
// and parameters of angles and points.
//
// Plane operations (names ending in XY or 2D, CvArcFromCentre,
// CvArcFromThreePoints, CvCircleFromThreePoints and those on a record's
// angles) take the geometry from x and y. Spatial operations (names ending in
// 3D, and CvArcPointAtParameter, CvArcPointFrameAtParameter,
// CvArcLengthThreePoints) build the arc in its own plane, in the coordinates
// of a FRAME_t, and map results back to the world.
//
// Angles are radians, counter-clockwise from +X of the world (plane arcs) or
// of the arc's frame (spatial arcs). A parameter t runs from 0 at the start
// to 1 at the end in the direction of travel. Tolerances: TOL_POINT for
// coincident points, points on a circle and the smallest angle difference of
// the parameter operations; TOL_ANGLE in CvArcParamOfAngle.
//
// All pointer arguments are required unless marked optional; a null required
// pointer gives -2. Every failure is reported through ErrorReport except the
// two noted below.
#pragma once

#include <cstdint>

#include "frame.h"
#include "mathutil.h"

// A circular arc. The record always describes the counter-clockwise sweep
// from startAngle to endAngle: sweep = endAngle - startAngle, plus 2*pi when
// that is not positive (equal angles mean a full turn). With clockwise 0 the
// arc is travelled from the point at startAngle to the point at endAngle;
// with clockwise 1 from the point at endAngle back to the point at
// startAngle, so the plane builders store a clockwise arc's last point as
// startAngle. A full circle has endAngle = startAngle + 2*pi, not reduced.
// A builder writes only the fields it sets.
struct CVARC_t {
  POINT3_t centre;    // for a spatial arc, in its frame's coordinates
  POINT3_t normal;    // written only by CvArcFromCentreNormal3D
  POINT3_t startDir;  // written only by CvArcFromCentreNormal3D
  double startAngle;
  double endAngle;
  double radius;
  int32_t clockwise;  // 1 travelled clockwise, 0 counter-clockwise
};

// ---- Building ------------------------------------------------------------

// Plane arc about centre (z copied) from start to end in the given sense.
// startAngle and endAngle in [0, 2*pi); a start angle within 1e-14 of 0 or
// 2*pi becomes 0. 0; -3 start and end within TOL_POINT in XY; -2 start or end
// farther than TOL_POINT from the circle of the radius (XY).
[[nodiscard]] int32_t CvArcFromCentre(const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end, double radius,
                                      int32_t clockwise, CVARC_t* arc);
// Plane arc from start through interior to end; centre.z is the mean z.
// 0; -12 collinear points (in space); -3 coincident consecutive points or a
// zero XY step; -2 (not reported) when the bisectors do not meet.
[[nodiscard]] int32_t CvArcFromThreePoints(const POINT3_t* start, const POINT3_t* interior, const POINT3_t* end,
                                           CVARC_t* arc);
// As CvArcFromThreePoints, then endAngle = startAngle + 2*pi. A clockwise
// circle's startAngle is the angle of p2 (the rule of the arc builder).
[[nodiscard]] int32_t CvCircleFromThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, CVARC_t* arc);
// Arc through three points in space, built in its own frame: origin at the
// interior point, Z the unit normal of the turn start->interior->end, X and Y
// as Mat3FromZAxis gives them. The record is counter-clockwise in that frame
// (clockwise 0) with centre.z 0; CvArcIsClockwiseXY tells the sense seen
// from above. frame is written last. 0; -12 collinear; -3 coincident points.
[[nodiscard]] int32_t CvArcFromThreePoints3D(const POINT3_t* start, const POINT3_t* interior, const POINT3_t* end,
                                             CVARC_t* arc, FRAME_t* frame);
// As CvArcFromThreePoints3D, then endAngle = startAngle + 2*pi.
[[nodiscard]] int32_t CvCircleFromThreePoints3D(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                                CVARC_t* arc, FRAME_t* frame);
// Arc about a given centre in space, in its own convention: frame origin at
// the centre, X towards start, Z the plane normal (given, or unit(start x end
// directions)); centre (0, 0, 0), startAngle 0, endAngle the angle turned from
// start to end about the stored normal, which is the plane normal negated for
// a clockwise arc; startDir = X. The record and frame are written only on
// success. normal is optional. 0; -12 start, end and centre collinear without
// a normal; -3 start or end at the centre, or a given normal that is not
// perpendicular to the start direction.
[[nodiscard]] int32_t CvArcFromCentreNormal3D(int32_t clockwise, const POINT3_t* centre, const POINT3_t* start,
                                              const POINT3_t* end, const POINT3_t* normal, CVARC_t* arc,
                                              FRAME_t* frame);
// CvArcFromCentreNormal3D without a normal.
[[nodiscard]] int32_t CvArcFromCentre3D(int32_t clockwise, const POINT3_t* centre, const POINT3_t* start,
                                        const POINT3_t* end, CVARC_t* arc, FRAME_t* frame);
// Circle on the diameter a-b, in the coordinates of frame (copied to
// frameOut): centre the local midpoint, radius half the distance, angles 0 and
// 2*pi, counter-clockwise. 0; -3 (not reported) when a and b coincide.
[[nodiscard]] int32_t CvCircleFromDiameter3D(const POINT3_t* a, const POINT3_t* b, const FRAME_t* frame, CVARC_t* arc,
                                             FRAME_t* frameOut);
// 1 left turn or straight at p1 seen from +Z, -1 right turn, 0 when two
// consecutive points coincide within TOL_POINT in every coordinate (or a
// pointer is null).
int32_t CvArcTurnDirection(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2);

// ---- Evaluation ----------------------------------------------------------

// Point at parameter t of the arc of the given centre, radius and angles, with
// the centre's z; unit tangent in the direction of travel (z 0) and the angle
// of the point, in (0, 2*pi] for a range through 0. tangent and angle are
// optional. 0; -3 when the angles differ by TOL_POINT or less.
[[nodiscard]] int32_t CvArcPointAtParam2D(const POINT3_t* centre, double radius, double startAngle, double endAngle,
                                          int32_t clockwise, double t, POINT3_t* point, POINT3_t* tangent,
                                          double* angle);
// The point alone. 0; -3 as above or for a radius of TOL_POINT or less.
[[nodiscard]] int32_t CvArcPointAtParamZ(const POINT3_t* centre, double radius, double startAngle, double endAngle,
                                         int32_t clockwise, double t, POINT3_t* point);
// Point and unit tangent (z 0) at t on the plane arc p0-p1-p2 (isArc 1) or
// on the full circle through them starting and ending at p0 (isArc 0); the
// point has the mean z of the three. When no arc can be built the chord
// p0-p2 answers: the XY point p0 + t (p2 - p0) with p0's z and the XY
// direction p0->p2 (unnormalised when shorter than 1e-14). tangent is
// optional. Returns 0 (-2 for a null point).
[[nodiscard]] int32_t CvArcPointAtParameterXY(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                              double t, POINT3_t* point, POINT3_t* tangent);
// The same in space; the chord fallback is p0 + t (p2 - p0) with the unit
// spatial direction. tangent is optional. Returns 0 (-2 for a null point).
[[nodiscard]] int32_t CvArcPointAtParameter(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                            double t, POINT3_t* point, POINT3_t* tangent);
// As CvArcPointAtParameter, with the unit direction from the centre to the
// point; the chord fallback leaves radial unwritten. tangent and radial are
// optional. Returns 0 (-2 for a null point).
[[nodiscard]] int32_t CvArcPointFrameAtParameter(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1,
                                                 const POINT3_t* p2, double t, POINT3_t* point, POINT3_t* tangent,
                                                 POINT3_t* radial);
// World centre and unit plane normal (the frame's Z) of the arc through three
// points in space. 0; the errors of CvArcFromThreePoints3D.
[[nodiscard]] int32_t CvArcCentreNormal3D(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* centre,
                                          POINT3_t* normal);
// *clockwise = 1 when the frame's Z axis points downwards (z below 0), else
// 0; 0 also for a null record or frame. Returns 0.
int32_t CvArcIsClockwiseXY(const CVARC_t* arc, const FRAME_t* frame, int32_t* clockwise);

// ---- Length --------------------------------------------------------------

// |sweep x radius|; the clockwise flag plays no part. Returns 0.
[[nodiscard]] int32_t CvArcLength(const CVARC_t* arc, double* length);
// Length of the spatial arc (isArc 1) or circle (isArc 0) through three
// points; the distance p0-p2 when none can be built. Returns 0.
int32_t CvArcLengthThreePoints(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                               double* length);
// Length of the plane arc p0-p1-p2; the code of CvArcFromThreePoints, with
// the length 0 on failure.
[[nodiscard]] int32_t CvArcLengthThreePointsXY(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                               double* length);
// The counter-clockwise sweep of a record: endAngle - startAngle when
// endAngle > startAngle, else 2*pi - startAngle + endAngle. 0 for null.
double CvArcSweep(const CVARC_t* arc);

// ---- Parameters and projection -------------------------------------------

// The fraction t of the counter-clockwise range from startAngle to endAngle
// (radians; a range with startAngle > endAngle passes through 0) at which
// angle lies; not clamped, so angles outside the range give t < 0 or t > 1.
// Angles within TOL_ANGLE of a range end, also across 0 and 2*pi, give
// exactly 0 or 1. Returns 0, or -3 when the two range angles lie within
// TOL_ANGLE of each other.
[[nodiscard]] int32_t CvArcParamOfAngle(double startAngle, double endAngle, double angle, double* t);
// Parameter, in the direction of travel, of the direction from the record's
// centre to point (XY) in the range startAngle..endAngle (the record's own
// angles, or a full turn [a0, a0 + 2*pi]); not clamped. 0; -3 when the range
// angles lie within TOL_POINT.
[[nodiscard]] int32_t CvArcParamOfPoint(const CVARC_t* arc, double startAngle, double endAngle, int32_t clockwise,
                                        const POINT3_t* point, double* t);
// The same about a bare centre.
[[nodiscard]] int32_t CvArcParamOfPointCentre(const POINT3_t* centre, double startAngle, double endAngle,
                                              int32_t clockwise, const POINT3_t* point, double* t);
// Radial projection of point onto the circle of the record's centre and the
// given radius, in space (a point within 1e-14 of the centre is scaled
// unnormalised, so it stays near the centre), its parameter in the range and,
// optionally, its distance from point. 0; the errors of CvArcParamOfPoint.
[[nodiscard]] int32_t CvArcProjectPoint(const POINT3_t* point, const CVARC_t* arc, double radius, double startAngle,
                                        double endAngle, int32_t clockwise, POINT3_t* projected, double* t,
                                        double* distance);
