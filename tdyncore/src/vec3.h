// Inline vector helpers of the geometry modules beyond those of mathutil.h.
#pragma once

#include <cmath>

#include "frame.h"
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

// Frame conversions without the rounding of FrameToLocal / FrameToWorld:
// origin + p.x X + p.y Y + p.z Z, the same without the origin, and
// ((p - origin) . X, (p - origin) . Y, (p - origin) . Z).
inline POINT3_t Vec3FramePointToWorld(const FRAME_t& frame, const POINT3_t& p) {
  POINT3_t world = Vec3AddScaled(frame.origin, p.x, frame.xAxis);
  world = Vec3AddScaled(world, p.y, frame.yAxis);
  return Vec3AddScaled(world, p.z, frame.zAxis);
}

inline POINT3_t Vec3FrameVectorToWorld(const FRAME_t& frame, const POINT3_t& v) {
  return Vec3AddScaled(Vec3AddScaled(MathScale(frame.xAxis, v.x), v.y, frame.yAxis), v.z, frame.zAxis);
}

inline POINT3_t Vec3WorldPointToFrame(const FRAME_t& frame, const POINT3_t& p) {
  const POINT3_t d = MathSub(p, frame.origin);
  return {MathDot(d, frame.xAxis), MathDot(d, frame.yAxis), MathDot(d, frame.zAxis)};
}
