#include "pln.h"

#include <cfloat>
#include <cmath>

#include "error.h"
#include "vec3.h"

int32_t PlnFromThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                           PLANE_t* plane) {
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

void PlnFromPointNormal(const POINT3_t* point, const POINT3_t* normal, PLANE_t* plane) {
  plane->normal = *normal;
  plane->d = -MathDot(*normal, *point);
}

int32_t PlnSide(const POINT3_t* point, const POINT3_t* planePoint, const POINT3_t* normal) {
  if (normal->x == 0.0 && normal->y == 0.0 && normal->z == 0.0) return 1;
  const double side = MathDot(MathSub(*point, *planePoint), *normal);
  if (side < -MATH_ZERO) return -1;
  if (side > MATH_ZERO) return 1;
  return 0;
}

int32_t PlnProjectPoint(const POINT3_t* planePoint, const POINT3_t* unitNormal,
                        const POINT3_t* point, double* distance, POINT3_t* foot) {
  *distance = DBL_MAX;
  const POINT3_t offset = MathSub(*point, *planePoint);
  if (MathLength(offset) <= MATH_ZERO) {
    *distance = 0.0;
    *foot = *point;
    return 0;
  }
  const double above = MathDot(offset, *unitNormal);
  *distance = std::fabs(above);
  *foot = Vec3AddScaled(*point, -above, *unitNormal);
  return 0;
}

int32_t PlnIntersectLine(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* planePoint,
                         const POINT3_t* normal, POINT3_t* point, double* t, int32_t* hit) {
  *hit = 0;
  const POINT3_t direction = MathSub(*p1, *p0);
  const double along = MathDot(direction, *normal);
  if (std::fabs(along) <= 1e-14) return 0;
  const double parameter = MathDot(MathSub(*planePoint, *p0), *normal) / along;
  *point = Vec3AddScaled(*p0, parameter, direction);
  *t = parameter;
  *hit = 1;
  return 0;
}

int32_t PlnIntersectPlane(const POINT3_t* point1, const POINT3_t* normal1, const POINT3_t* point2,
                          const POINT3_t* normal2, POINT3_t* linePoint, POINT3_t* lineDirection,
                          int32_t* hit) {
  *hit = 0;
  PLANE_t first, second;
  PlnFromPointNormal(point1, normal1, &first);
  PlnFromPointNormal(point2, normal2, &second);
  const POINT3_t direction = MathCross(first.normal, second.normal);
  const double lengthSquared = MathDot(direction, direction);
  if (lengthSquared <= MATH_ZERO) return 0;
  const POINT3_t w = MathSub(MathScale(second.normal, first.d), MathScale(first.normal, second.d));
  const POINT3_t scaled = MathCross(direction, w);
  *linePoint = POINT3_t{scaled.x / lengthSquared, scaled.y / lengthSquared, scaled.z / lengthSquared};
  *lineDirection = direction;
  *hit = 1;
  return 0;
}
