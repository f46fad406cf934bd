// Geometry of circular arcs and full circles.
#pragma once

#include <cstdint>

// The fraction t of the counter-clockwise range from startAngle to endAngle
// (radians; a range with startAngle > endAngle passes through 0) at which
// angle lies; not clamped, so angles outside the range give t < 0 or t > 1.
// Angles within TOL_ANGLE of a range end, also across 0 and 2*pi, give
// exactly 0 or 1. Returns 0, or -3 when the two range angles lie within
// TOL_ANGLE of each other.
int32_t CvArcParamOfAngle(double startAngle, double endAngle, double angle, double* t);
