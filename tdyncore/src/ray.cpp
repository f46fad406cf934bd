#include "ray.h"

#include "cv.h"
#include "vec3.h"

int32_t RayDistanceToPoint(const POINT3_t* origin, const POINT3_t* dir, const POINT3_t* point, double* dist) {
  *dist = 0.0;
  const POINT3_t lineEnd = MathAdd(*origin, *dir);
  POINT3_t foot;
  double t = 0.0;
  return CvProjectPointOnLine3D(point, origin, &lineEnd, &foot, &t, dist);
}
