// Inline vector helpers of the geometry modules beyond those of mathutil.h.
#pragma once

#include <cmath>

#include "mathutil.h"

// a + s * b
constexpr POINT3_t Vec3AddScaled(const POINT3_t& a, double s, const POINT3_t& b) {
  return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}

constexpr POINT3_t Vec3Midpoint(const POINT3_t& a, const POINT3_t& b) {
  return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5};
}

inline double Vec3LengthXY(const POINT3_t& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

inline double Vec3DistanceXY(const POINT3_t& p, const POINT3_t& q) { return Vec3LengthXY(MathSub(q, p)); }
