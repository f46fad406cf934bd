// Plane primitives: a plane given by a point on it and a normal, or held as
// a PLANE_t record of normal and constant.
#pragma once

#include <cstdint>

#include "mathutil.h"

// A plane as normal and constant. The two builders store d with opposite
// signs: PlnFromThreePoints (unit normal) has n.x = d on the plane,
// PlnFromPointNormal (normal as given) has n.x + d = 0. A reader follows the
// convention of the builder its record comes from.
struct PLANE_t {
  POINT3_t normal;
  double d;
};

// Plane through three points: unit normal of (p1 - p0) x (p2 - p0), d = n.p0.
// 0; -3 when p1 - p0 or p2 - p0 is too short or the points are collinear
// (the record is left as it was).
[[nodiscard]] int32_t PlnFromThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, PLANE_t* plane);
// The normal unchanged (not normalised) and d = -(n.point).
void PlnFromPointNormal(const POINT3_t* point, const POINT3_t* normal, PLANE_t* plane);

// 1 above (the normal's side), -1 below, 0 within 1e-14 of (point - planePoint).n,
// which scales with the normal's length; 1 for a normal of exactly (0, 0, 0).
[[nodiscard]] int32_t PlnSide(const POINT3_t* point, const POINT3_t* planePoint, const POINT3_t* normal);

// The foot of point on the plane (unitNormal must be a unit vector) and its
// absolute distance; a point within 1e-14 of planePoint is its own foot.
// Returns 0.
int32_t PlnProjectPoint(const POINT3_t* planePoint, const POINT3_t* unitNormal, const POINT3_t* point, double* distance,
                        POINT3_t* foot);

// Crossing of the unbounded line p0->p1 with the plane: hit 1 with the point
// and its parameter t (0 at p0, 1 at p1, not limited); hit 0 with point and t
// untouched when the line is parallel. The normal need not be a unit
// vector. Returns 0.
int32_t PlnIntersectLine(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* planePoint, const POINT3_t* normal,
                         POINT3_t* point, double* t, int32_t* hit);

// Common line of two planes: hit 1 with its point nearest the origin and the
// direction normal1 x normal2 (not normalised); hit 0 with the outputs
// untouched when |normal1 x normal2|^2 is 1e-14 or less. Returns 0.
int32_t PlnIntersectPlane(const POINT3_t* point1, const POINT3_t* normal1, const POINT3_t* point2,
                          const POINT3_t* normal2, POINT3_t* linePoint, POINT3_t* lineDirection, int32_t* hit);

// Crossings, in plan view, of the plane's trace line with the arc from
// arc0 through arc1 to arc2 (PlnIntersectArc) or with the full circle
// through the three points (PlnIntersectCircle). The trace line is the
// unbounded line through planePoint along (normal.y, -normal.x, 0); a plane
// whose normal has no XY part (length 1e-14 or less) gives count 0. Up to
// two points with z the mean z of the three points, and their parameters
// on the arc (in its direction of travel) or over the circle's full turn
// (as CvxIntersectLineCircleThreePoints gives it). 0; the errors of the
// arc builder and of the intersection (count 0).
[[nodiscard]] int32_t PlnIntersectArc(const POINT3_t* arc0, const POINT3_t* arc1, const POINT3_t* arc2,
                                      const POINT3_t* planePoint, const POINT3_t* normal, POINT3_t* point1,
                                      double* parameter1, POINT3_t* point2, double* parameter2, int32_t* count);
[[nodiscard]] int32_t PlnIntersectCircle(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                         const POINT3_t* planePoint, const POINT3_t* normal, POINT3_t* point1,
                                         double* parameter1, POINT3_t* point2, double* parameter2, int32_t* count);
