/*
 * Builds planes, classifies and projects points against them, and intersects them with lines,
 * other planes, arcs and circles. Planes mostly travel as a point and a normal; the PLANE_t form
 * serves the builders and the plane-plane case. Arc and circle crossings are solved in XY: the
 * plane is reduced to a line segment, which goes with the three curve points to a line-curve
 * routine passed as a function pointer. A missing intersection is no error: the status is 0 and
 * the hit flag or count stays 0.
 */
#include "pln.h"

#include <cfloat>
#include <cmath>

#include "cvarc.h"
#include "cvarcintersect.h"
#include "error.h"
#include "vec3.h"

// The normal follows the right-hand rule: p0 at the origin, p1 on +X and p2 on +Y give +Z. The
// plane is written only after all three normalisations have passed.
int32_t PlnFromThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, PLANE_t* plane) {
  POINT3_t u = MathSub(*p1, *p0);
  POINT3_t w = MathSub(*p2, *p0);
  ERR_PASS(MathNormalize(&u));
  ERR_PASS(MathNormalize(&w));
  POINT3_t normal = MathCross(u, w);
  ERR_PASS(MathNormalize(&normal));
  plane->normal = normal;
  plane->d = MathDot(normal, *p0);
  return 0;
}

// Sets d so that points x on the plane satisfy normal . x + d = 0; the normal is stored as given,
// not normalised.
void PlnFromPointNormal(const POINT3_t* point, const POINT3_t* normal, PLANE_t* plane) {
  plane->normal = *normal;
  plane->d = -MathDot(*normal, *point);
}

// The tolerance applies to the raw dot product, so it is a distance only for a unit normal. A zero
// normal counts as the positive side.
int32_t PlnSide(const POINT3_t* point, const POINT3_t* planePoint, const POINT3_t* normal) {
  if (normal->x == 0.0 && normal->y == 0.0 && normal->z == 0.0) return 1;
  const double side = MathDot(MathSub(*point, *planePoint), *normal);
  if (side < -MATH_ZERO) return -1;
  if (side > MATH_ZERO) return 1;
  return 0;
}

int32_t PlnProjectPoint(const POINT3_t* planePoint, const POINT3_t* unitNormal, const POINT3_t* point, double* distance,
                        POINT3_t* foot) {
  *distance = DBL_MAX;
  const POINT3_t offset = MathSub(*point, *planePoint);
  // A point that coincides with planePoint is its own foot.
  if (MathLength(offset) <= MATH_ZERO) {
    *distance = 0.0;
    *foot = *point;
    return 0;
  }
  // Signed height, a true distance only because the normal has unit length; stepping back by it
  // lands on the plane from either side.
  const double above = MathDot(offset, *unitNormal);
  *distance = std::fabs(above);
  *foot = Vec3AddScaled(*point, -above, *unitNormal);
  return 0;
}

int32_t PlnIntersectLine(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* planePoint, const POINT3_t* normal,
                         POINT3_t* point, double* t, int32_t* hit) {
  *hit = 0;
  const POINT3_t direction = MathSub(*p1, *p0);
  const double along = MathDot(direction, *normal);
  // Parallel lines, including those lying in the plane, leave point and t unwritten.
  if (std::fabs(along) <= 1e-14) return 0;
  // The line is unbounded, so t may fall outside 0 to 1. From z = 0 to z = 10 against the plane z
  // = 4, t is 4 / 10 = 0.4.
  const double parameter = MathDot(MathSub(*planePoint, *p0), *normal) / along;
  *point = Vec3AddScaled(*p0, parameter, direction);
  *t = parameter;
  *hit = 1;
  return 0;
}

int32_t PlnIntersectPlane(const POINT3_t* point1, const POINT3_t* normal1, const POINT3_t* point2,
                          const POINT3_t* normal2, POINT3_t* linePoint, POINT3_t* lineDirection, int32_t* hit) {
  *hit = 0;
  PLANE_t first, second;
  PlnFromPointNormal(point1, normal1, &first);
  PlnFromPointNormal(point2, normal2, &second);
  const POINT3_t direction = MathCross(first.normal, second.normal);
  const double lengthSquared = MathDot(direction, direction);
  // For unit normals this is the squared sine of the angle between the planes; parallel and
  // coincident planes both end here.
  if (lengthSquared <= MATH_ZERO) return 0;
  const POINT3_t w = MathSub(MathScale(second.normal, first.d), MathScale(first.normal, second.d));
  // Gives the line's point nearest the origin, relying on the sign of d set by PlnFromPointNormal.
  // Planes x = a and y = b have d = -a and -b, w = (b, -a, 0), and the result is (a, b, 0). The
  // direction handed out is not normalised.
  const POINT3_t scaled = MathCross(direction, w);
  *linePoint = POINT3_t{scaled.x / lengthSquared, scaled.y / lengthSquared, scaled.z / lengthSquared};
  *lineDirection = direction;
  *hit = 1;
  return 0;
}

namespace {

// The piece of the plane's XY trace line that reaches one unit beyond the
// circle through the three points on both sides, so that the segment
// routines see every crossing of the unbounded line; *usable stays false
// for a plane lying flat.
int32_t PlaneLineAcrossCircle(const POINT3_t* c0, const POINT3_t* c1, const POINT3_t* c2, const POINT3_t* planePoint,
                              const POINT3_t* normal, POINT3_t* from, POINT3_t* to, bool* usable) {
  *usable = false;
  // The normal's XY part turned by a quarter, hence horizontal and within the plane; it vanishes
  // when the normal is vertical.
  const POINT3_t direction{normal->y, -normal->x, 0.0};
  const double length = Vec3LengthXY(direction);
  if (length <= 1e-14) return 0;
  CVARC_t circle{};
  ERR_PASS(CvArcFromThreePoints(c0, c1, c2, &circle));
  const POINT3_t unit = MathScale(direction, 1.0 / length);
  const POINT3_t origin{planePoint->x, planePoint->y, 0.0};
  const POINT3_t toCentre{circle.centre.x - origin.x, circle.centre.y - origin.y, 0.0};
  // Centring the segment on the foot of the circle's centre keeps it long enough however far away
  // planePoint lies. With planePoint at the origin, unit (1, 0, 0), centre (5, 0) and radius 2, it
  // runs from x = 2 to x = 8.
  const double footAlong = MathDot(toCentre, unit);
  const double reach = circle.radius + 1.0;
  *from = Vec3AddScaled(origin, footAlong - reach, unit);
  *to = Vec3AddScaled(origin, footAlong + reach, unit);
  *usable = true;
  return 0;
}

using LineCurveIntersect = int32_t (*)(const POINT3_t*, const POINT3_t*, const POINT3_t*, const POINT3_t*,
                                       const POINT3_t*, POINT3_t*, double*, double*, POINT3_t*, double*, double*,
                                       int32_t*);

// Shared body of the arc and circle versions, which differ only in the routine passed in. Point
// and parameter slots beyond count are left untouched.
int32_t PlnIntersectCurve(LineCurveIntersect intersect, const POINT3_t* c0, const POINT3_t* c1, const POINT3_t* c2,
                          const POINT3_t* planePoint, const POINT3_t* normal, POINT3_t* point1, double* parameter1,
                          POINT3_t* point2, double* parameter2, int32_t* count) {
  if (!c0 || !c1 || !c2 || !planePoint || !normal || !point1 || !parameter1 || !point2 || !parameter2 || !count) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *count = 0;
  POINT3_t from{}, to{};
  bool usable = false;
  ERR_PASS(PlaneLineAcrossCircle(c0, c1, c2, planePoint, normal, &from, &to, &usable));
  if (!usable) return 0;
  POINT3_t found1{}, found2{};
  double lineT1 = 0.0, lineT2 = 0.0, s1 = 0.0, s2 = 0.0;
  int32_t found = 0;
  ERR_PASS(intersect(&from, &to, c0, c1, c2, &found1, &lineT1, &s1, &found2, &lineT2, &s2, &found));
  // Crossings are found in XY only, so they take the mean height of the three curve points.
  const double meanZ = (c0->z + c1->z + c2->z) / 3.0;
  // The parameters handed out are those on the curve; those along the helper segment are dropped,
  // as its ends mean nothing to the caller.
  if (found >= 1) {
    *point1 = {found1.x, found1.y, meanZ};
    *parameter1 = s1;
  }
  if (found >= 2) {
    *point2 = {found2.x, found2.y, meanZ};
    *parameter2 = s2;
  }
  *count = found;
  return 0;
}

}  // namespace

int32_t PlnIntersectArc(const POINT3_t* arc0, const POINT3_t* arc1, const POINT3_t* arc2, const POINT3_t* planePoint,
                        const POINT3_t* normal, POINT3_t* point1, double* parameter1, POINT3_t* point2,
                        double* parameter2, int32_t* count) {
  ERR_PASS(PlnIntersectCurve(CvxIntersectLineArcThreePoints, arc0, arc1, arc2, planePoint, normal, point1, parameter1,
                             point2, parameter2, count));
  return 0;
}

int32_t PlnIntersectCircle(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* planePoint,
                           const POINT3_t* normal, POINT3_t* point1, double* parameter1, POINT3_t* point2,
                           double* parameter2, int32_t* count) {
  ERR_PASS(PlnIntersectCurve(CvxIntersectLineCircleThreePoints, p0, p1, p2, planePoint, normal, point1, parameter1,
                             point2, parameter2, count));
  return 0;
}
