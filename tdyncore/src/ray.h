// Ray primitives: a ray is an origin and a direction, its points
// origin + t * direction. The direction need not be a unit vector and t is
// measured in its lengths; no operation limits t to be positive unless it
// says so.
#pragma once

#include <cstdint>

#include "box.h"
#include "mathutil.h"

struct MESHTRI_t;
struct RING_t;

// Faces of RayIntersectCubeFaces: the planes x = c.x - h, x = c.x + h,
// y = c.y - h, y = c.y + h, z = c.z + h, z = c.z - h; RAY_FACE_NONE none.
enum RayCubeFace : int32_t {
  RAY_FACE_NONE = 0,
  RAY_FACE_MIN_X = 1,
  RAY_FACE_MAX_X = 2,
  RAY_FACE_MIN_Y = 3,
  RAY_FACE_MAX_Y = 4,
  RAY_FACE_MAX_Z = 5,
  RAY_FACE_MIN_Z = 6,
};

// 1 with t and the point where the line meets the plane (t negative behind the
// origin); 0 with the outputs untouched when |dir.normal| <= 1e-14.
int32_t RayIntersectPlane(const POINT3_t* origin, const POINT3_t* dir, const POINT3_t* planePoint,
                          const POINT3_t* normal, double* t, POINT3_t* point);

// Slab test of the line against the box: 1 with the entry and exit
// parameters, 0 (outputs untouched) when it misses. An axis whose direction
// component is 1e-6 or less gives the whole line or nothing. A box wholly
// behind the origin gives 1 with both parameters negative.
int32_t RayIntersectBox(const POINT3_t* origin, const POINT3_t* dir, const BOX_t* box, double* tEnter, double* tExit);

// The nearest face plane of the cube of half size halfSize about centre met
// with t above 1e-14 (ties keep the lower face number): 1 with t, the point
// and the face; 0 with t 0, the point (0, 0, 0) and RAY_FACE_NONE. The box
// only gives the reference points of the face planes.
int32_t RayIntersectCubeFaces(const POINT3_t* origin, const POINT3_t* dir, const BOX_t* box, const POINT3_t* centre,
                              double halfSize, double* t, POINT3_t* point, int32_t* face);

// Meeting points of the line with the sphere: 2 with t1 the larger parameter
// and t2 the smaller, 1 when tangent (discriminant within 1e-14; t1 = t2),
// 0 (outputs untouched) when it misses; -2 for a direction shorter than 1e-14.
[[nodiscard]] int32_t RayIntersectSphere(const POINT3_t* origin, const POINT3_t* dir, const POINT3_t* centre,
                                         double radius, double* t1, double* t2, POINT3_t* point1, POINT3_t* point2);

// Meeting points of the unbounded line p0-p1 with the infinite cylinder of the
// radius about the line through axisPoint along the unit axisDir: 1 with
// t1 <= t2 (0 at p0, 1 at p1) and their points, else 0. A line parallel to the
// axis gives t1 = 0, t2 = 1 (points untouched) and 1 only when it lies on the
// surface within 1e-14; p0 and p1 within 1e-14 give 0.
int32_t RayIntersectCylinder(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* axisPoint, const POINT3_t* axisDir,
                             double radius, double* t1, double* t2, POINT3_t* point1, POINT3_t* point2);

// Distance of point from the unbounded line through origin and
// origin + dir; a dir shorter than 1e-14 measures to the midpoint of those
// two points. dist is set to 0 first. Returns 0.
int32_t RayDistanceToPoint(const POINT3_t* origin, const POINT3_t* dir, const POINT3_t* point, double* dist);

// The nearest hit of the ray among a ring of MESHTRI_t pointers
// (TriIntersectRay: t above 1e-14, edges included; ties keep the earlier
// triangle): 0 with the triangle, t and origin + t dir written, 0 with nothing
// written when no triangle is hit; -2 for a null ring or output; the error of
// TriIntersectRay for a triangle without vertices (nothing written).
[[nodiscard]] int32_t RayIntersectTriangleList(const POINT3_t* origin, const POINT3_t* dir, const RING_t* ring,
                                               MESHTRI_t** triangle, double* t, POINT3_t* point);
