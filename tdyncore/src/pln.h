// Plane primitives: a plane given by a point on it and a normal.
#pragma once

#include <cstdint>

#include "mathutil.h"

// Crossing of the unbounded line p0->p1 with the plane: hit 1 with the point
// and its parameter t (0 at p0, 1 at p1, not limited); hit 0 with point and t
// untouched when the line is parallel. The normal need not be a unit
// vector. Returns 0.
int32_t PlnIntersectLine(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* planePoint, const POINT3_t* normal,
                         POINT3_t* point, double* t, int32_t* hit);
