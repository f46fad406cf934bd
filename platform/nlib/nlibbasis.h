// The library's inner algorithms shared by its evaluation, box, transform and
// entity modules: knot spans, B-spline basis functions and their derivatives,
// rational derivatives, record checks and Bezier decomposition.
#pragma once

#include <cstdint>
#include <vector>

#include "nlib.h"

namespace nlib {

// Room for count doubles, without allocating for the usual degrees:
// evaluation is the library's hot path (nlib_bench).
class Scratch {
 public:
  explicit Scratch(int32_t count) {
    if (count > kInline) {
      heap_.resize(count);
      data_ = heap_.data();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() { return data_; }

 private:
  static constexpr int32_t kInline = 32;
  double inline_[kInline];
  std::vector<double> heap_;
  double* data_ = inline_;
};

// The span i (knots[i] < knots[i + 1]) that evaluates t: side 1 the one with
// knots[i] <= t < knots[i + 1], side 2 the one with knots[i] < t <= knots[i + 1];
// at the range ends the only span there is. -1 when t lies outside the range
// knots[p] .. knots[m - p] (or is not a number) or the range is empty.
int32_t FindSpan(const double* knots, int32_t m, int32_t p, double t, int32_t side);
// The p + 1 basis functions non-zero on the span at t.
void BasisFunctions(int32_t span, double t, int32_t p, const double* knots, double* values);
// Basis functions and their derivatives up to order: ders[k * (p + 1) + j] is
// the k-th derivative of function span - p + j (orders above p are zero).
void BasisDerivatives(int32_t span, double t, int32_t p, int32_t order, const double* knots, double* ders);
// Euclidean derivatives 0 .. order of a rational curve from those of its
// homogeneous form (the weight's derivatives in w).
void RationalCurveDerivatives(const NHPOINT* homogeneous, int32_t order, NPOINT* out);
// The same for a surface: both arrays are (order + 1) x (order + 1), index
// k * (order + 1) + l for k derivatives in U and l in V.
void RationalSurfaceDerivatives(const NHPOINT* homogeneous, int32_t order, NPOINT* out);

// Arrays present, degree at least 1, n >= p and m == n + p + 1.
bool CurveShapeValid(const NCURVE* curve);
bool SurfaceShapeValid(const NSURF* surface);

// A Bezier piece of a curve: its degree + 1 homogeneous control points.
using BezierPiece = std::vector<NHPOINT>;
// The Bezier pieces of the curve over its range, in order; a patch of a
// surface is (p + 1) x (q + 1) points, row by row (U index outer).
std::vector<BezierPiece> CurveBezierPieces(const NCURVE* curve);
std::vector<BezierPiece> SurfaceBezierPatches(const NSURF* surface);

}  // namespace nlib
