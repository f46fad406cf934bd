// Values shared by the drop-cutter's shape tests (tposvertex, tposplane,
// tposline, tposcont): the height that stands for "no contact" and the
// tolerances the tests compare against. Lengths are in the part's unit.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mathutil.h"
#include "mtool.h"

// Tip height written when a shape does not touch: the most negative double.
inline constexpr double TPOS_NO_CONTACT_Z = -1.7976931348623157e308;

// Lengths, plan distances and coefficients closer than this are equal.
inline constexpr double TPOS_LENGTH_TOL = 1e-14;
// Squared lengths closer than this are equal.
inline constexpr double TPOS_SQUARED_TOL = 1e-28;
// A plane whose normal has |z| at or below this is vertical (the ball's
// limit is TPOS_LENGTH_TOL instead).
inline constexpr double TPOS_VERTICAL_NZ = 5e-7;
// Plan distances within this of a tool radius lie on that radius.
inline constexpr double TPOS_RADIUS_TOL = 1e-6;
// The same for the side of a flat end: ten times 1e-6 as computed in double
// precision, one unit in the last place below 1e-5.
inline constexpr double TPOS_FLAT_SIDE_TOL = 9.999999999999999e-6;
// A parameter along an edge lies inside it when it lies within this of [0, 1].
inline constexpr double TPOS_PARAM_TOL = 1e-14;
// A shank contact wins over the cutter's only when higher by more than this.
inline constexpr double TPOS_SHANK_MARGIN = 1e-14;

// The tapered types, whose cutter ends in a cone: 5, 6, 7, 13 and 14.
inline bool TPosIsTapered(int32_t type) {
  return type == MILL_TAPER_FLAT_INPUT || type == MILL_TAPER_BALL || type == MILL_TAPER_BULL ||
         type == MILL_TAPER_POINT || type == MILL_TAPER_TIP;
}

// The squared distance of two points in plan.
inline double TPosPlanDistanceSquared(const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return dx * dx + dy * dy;
}

// The square root of a value known not to be negative (a sum of squares, a
// radicand past its sign test), rounded as std::sqrt rounds it. std::sqrt
// keeps a compare and a branch to the library call that sets errno for a
// negative argument: three instructions of every root of the ball's edge and
// point tests, where this takes one more than the root itself
// (path3axisvalley_bench kind 0).
inline double TPosRoot(double value) {
#if defined(__SSE2__)
  const __m128d held = _mm_set_sd(value);
  return _mm_cvtsd_f64(_mm_sqrt_sd(held, held));
#else
  return std::sqrt(value);
#endif
}

// TPosVertexBall's test without its argument checks: a ball of the radius,
// its lowest point the tip, held over query against the point. Inline for
// the ball's edge drop at an end and the chain drops' vertex pass: the call
// with its checks cost as much as the test (path3axisvalley_bench kind 0).
inline void TPosBallOverPoint(const POINT3_t& query, double radius, const POINT3_t& point, POINT3_t* tip,
                              int32_t* touched) {
  const double radicand = radius * radius - TPosPlanDistanceSquared(query, point);
  // On the equator (within rounding) the tip lies a radius below the point.
  const bool inside = radicand > TPOS_SQUARED_TOL;
  const bool touches = inside || std::fabs(radicand) <= TPOS_SQUARED_TOL;
  const double height = inside ? point.z - (radius - TPosRoot(radicand)) : point.z - radius;
  *tip = POINT3_t{query.x, query.y, touches ? height : TPOS_NO_CONTACT_Z};
  *touched = touches ? 1 : 0;
}
