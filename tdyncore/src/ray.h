// Ray primitives: a ray is an origin and a direction, its points
// origin + t * direction.
#pragma once

#include <cstdint>

#include "mathutil.h"

// Distance of point from the unbounded line through origin and
// origin + dir; a dir shorter than 1e-14 measures to the midpoint of those
// two points. dist is set to 0 first. Returns 0.
int32_t RayDistanceToPoint(const POINT3_t* origin, const POINT3_t* dir, const POINT3_t* point, double* dist);
