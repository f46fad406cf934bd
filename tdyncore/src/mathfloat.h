// MathFloatBelow and MathFloatAbove for loops that round many bounds out to
// floats: inline, and without branches inside the float range, where whether
// the nearest float overshoots is a coin toss (every offset item's box of the
// side queries takes four, every convex edge's rectangle of a mesh offset
// build four).
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "mathutil.h"

// MathFloatBelow (kDown) or MathFloatAbove, with the same results. The float
// one step out is the next bit pattern, one up in magnitude when the step
// leads away from zero, else one down (a zero overshoots only as -0, from a
// small negative value, and steps to the smallest negative float).
template <bool kDown>
float MathFloatOutward(double value) {
  if (!(std::fabs(value) <= static_cast<double>(FLT_MAX))) {
    return kDown ? MathFloatBelow(value) : MathFloatAbove(value);
  }
  const auto f = static_cast<float>(value);
  const bool over = kDown ? static_cast<double>(f) > value : static_cast<double>(f) < value;
  const auto bits = std::bit_cast<uint32_t>(f);
  const bool awayFromZero = (bits >> 31) == (kDown ? 1u : 0u);
  const uint32_t step = over ? (awayFromZero ? 1u : UINT32_MAX) : 0u;
  return std::bit_cast<float>(bits + step);
}
