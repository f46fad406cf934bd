#include "pln.h"

#include <cmath>

#include "vec3.h"

int32_t PlnIntersectLine(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* planePoint, const POINT3_t* normal,
                         POINT3_t* point, double* t, int32_t* hit) {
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
