/*
 * Evaluates rational B-spline curves and surfaces: points, derivatives, a unit tangent and a
 * surface normal. An evaluation checks the shape, finds the knot span on the requested side, and
 * sums basis values times homogeneous control points. The point functions then divide by the
 * weight, while the derivative functions hand their homogeneous sums to nlib for conversion.
 * Tangent and normal are built on the derivative functions. Output is written only once the result
 * has passed its checks, so a failure leaves the caller's memory as it was.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "nlib.h"
#include "nlibbasis.h"

namespace {

using nlib::FindSpan;

constexpr int16_t kFailed = 1;

bool Finite(const NPOINT& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void FlattenIf2D(const NCURVE* curve, NPOINT* points, int32_t count) {
  // A planar curve reports z = 0 for the point and its derivatives alike, whatever z its control
  // points carry.
  if (curve->dimension != NCURVE_2D) return;
  for (int32_t k = 0; k < count; ++k) points[k].z = 0.0;
}

// Homogeneous derivatives 0 .. order of the curve at t on the span.
void CurveHomogeneousDerivatives(const NCURVE* curve, int32_t span, double t, int32_t order, NHPOINT* out) {
  const int32_t p = curve->degree;
  // Row k holds the k-th derivatives of the p + 1 basis functions that are nonzero on the span.
  std::vector<double> ders((order + 1) * (p + 1));
  nlib::BasisDerivatives(span, t, p, order, curve->knots.knots, ders.data());
  for (int32_t k = 0; k <= order; ++k) {
    NHPOINT sum{0.0, 0.0, 0.0, 0.0};
    for (int32_t j = 0; j <= p; ++j) {
      // Only control points span - p to span act on this span: a cubic on span 5 reads points 2 to
      // 5.
      const NHPOINT& point = curve->polygon.points[span - p + j];
      const double basis = ders[k * (p + 1) + j];
      sum.x += basis * point.x;
      sum.y += basis * point.y;
      sum.z += basis * point.z;
      sum.w += basis * point.w;
    }
    out[k] = sum;
  }
}

// knots.m is the highest knot index, not the knot count. The callers treat a negative span as
// failure and must test it before indexing.
int32_t SpanOf(const NKNOTS& knots, int32_t p, double t, int32_t side) {
  return FindSpan(knots.knots, knots.m, p, t, side);
}

// Homogeneous mixed derivatives (order + 1)^2 of the surface at (u, v).
void SurfaceHomogeneousDerivatives(const NSURF* surface, int32_t spanU, int32_t spanV, double u, double v,
                                   int32_t order, NHPOINT* out) {
  const int32_t p = surface->degreeU, q = surface->degreeV;
  std::vector<double> dersU((order + 1) * (p + 1)), dersV((order + 1) * (q + 1));
  nlib::BasisDerivatives(spanU, u, p, order, surface->knotsU.knots, dersU.data());
  nlib::BasisDerivatives(spanV, v, q, order, surface->knotsV.knots, dersV.data());
  // The U sums are the same for every V derivative, so they are formed once per k, one per column
  // of the net, and reused below.
  std::vector<NHPOINT> temp(q + 1);
  for (int32_t k = 0; k <= order; ++k) {
    for (int32_t s = 0; s <= q; ++s) {
      NHPOINT sum{0.0, 0.0, 0.0, 0.0};
      for (int32_t r = 0; r <= p; ++r) {
        const NHPOINT& point = surface->net.rows[spanU - p + r][spanV - q + s];
        const double basis = dersU[k * (p + 1) + r];
        sum.x += basis * point.x;
        sum.y += basis * point.y;
        sum.z += basis * point.z;
        sum.w += basis * point.w;
      }
      temp[s] = sum;
    }
    // Only the triangle k + l <= order is written. For order 2 that is indexes 0, 1, 2, 3, 4 and 6
    // of the nine.
    for (int32_t l = 0; l + k <= order; ++l) {
      NHPOINT sum{0.0, 0.0, 0.0, 0.0};
      for (int32_t s = 0; s <= q; ++s) {
        const double basis = dersV[l * (q + 1) + s];
        sum.x += basis * temp[s].x;
        sum.y += basis * temp[s].y;
        sum.z += basis * temp[s].z;
        sum.w += basis * temp[s].w;
      }
      out[k * (order + 1) + l] = sum;
    }
  }
}

NPOINT Cross(const NPOINT& a, const NPOINT& b) {
  return NPOINT{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const NPOINT& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

}  // namespace

// Sums the point directly, without the derivative tables that N_curder needs.
int16_t N_curevn(const NCURVE* curve, double t, int32_t side, NPOINT* point) {
  if (point == nullptr || !nlib::CurveShapeValid(curve)) return kFailed;
  const int32_t p = curve->degree;
  const int32_t span = SpanOf(curve->knots, p, t, side);
  if (span < 0) return kFailed;
  nlib::Scratch scratch(p + 1);
  double* basis = scratch.data();
  nlib::BasisFunctions(span, t, p, curve->knots.knots, basis);
  NHPOINT sum{0.0, 0.0, 0.0, 0.0};
  const NHPOINT* points = curve->polygon.points + (span - p);
  for (int32_t j = 0; j <= p; ++j) {
    sum.x += basis[j] * points[j].x;
    sum.y += basis[j] * points[j].y;
    sum.z += basis[j] * points[j].z;
    sum.w += basis[j] * points[j].w;
  }
  // This stops only a weight of exactly zero. A NaN weight passes the comparison and is caught by
  // the Finite test on the quotient.
  if (!(sum.w != 0.0)) return kFailed;
  NPOINT result{sum.x / sum.w, sum.y / sum.w, sum.z / sum.w};
  if (!Finite(result)) return kFailed;
  FlattenIf2D(curve, &result, 1);
  *point = result;
  return 0;
}

// Writes order + 1 entries, with the point itself at index 0, so the caller's array must have room
// for them.
int16_t N_curder(const NCURVE* curve, double t, int32_t side, int32_t order, NPOINT* derivatives) {
  if (derivatives == nullptr || order < 0 || !nlib::CurveShapeValid(curve)) return kFailed;
  const int32_t span = SpanOf(curve->knots, curve->degree, t, side);
  if (span < 0) return kFailed;
  std::vector<NHPOINT> homogeneous(order + 1);
  CurveHomogeneousDerivatives(curve, span, t, order, homogeneous.data());
  if (!(homogeneous[0].w != 0.0)) return kFailed;
  std::vector<NPOINT> result(order + 1);
  nlib::RationalCurveDerivatives(homogeneous.data(), order, result.data());
  // One overflowing derivative fails the whole call, even when the point itself is good.
  for (const NPOINT& d : result) {
    if (!Finite(d)) return kFailed;
  }
  FlattenIf2D(curve, result.data(), order + 1);
  std::copy(result.begin(), result.end(), derivatives);
  return 0;
}

// Takes the direction from the lowest derivative that does not vanish, so an end with coinciding
// control points, where C' is zero, still gets a tangent.
int16_t N_curtan(const NCURVE* curve, double t, int32_t side, NPOINT* point, NPOINT* tangent) {
  if (point == nullptr || tangent == nullptr || !nlib::CurveShapeValid(curve)) return kFailed;
  // Going up to the degree is enough: when derivatives 1 to p all vanish, the curve stands still
  // over the whole span and has no direction.
  const int32_t order = curve->degree;
  std::vector<NPOINT> ders(order + 1);
  if (N_curder(curve, t, side, order, ders.data()) != 0) return kFailed;
  for (int32_t k = 1; k <= order; ++k) {
    const double length = Length(ders[k]);
    // The threshold grows with the distance from the origin, as rounding does: for a point 999
    // away, a derivative must be longer than 1e-11.
    if (length > 1e-14 * (1.0 + Length(ders[0]))) {
      *point = ders[0];
      *tangent = NPOINT{ders[k].x / length, ders[k].y / length, ders[k].z / length};
      return 0;
    }
  }
  return kFailed;
}

// The array is (order + 1) by (order + 1), with k derivatives in U and l in V at index k * (order
// + 1) + l. Order 2 needs room for 9 points.
int16_t N_surder(const NSURF* surface, double u, double v, int32_t sideU, int32_t sideV, int32_t order,
                 NPOINT* derivatives) {
  if (derivatives == nullptr || order < 0 || !nlib::SurfaceShapeValid(surface)) return kFailed;
  const int32_t spanU = SpanOf(surface->knotsU, surface->degreeU, u, sideU);
  const int32_t spanV = SpanOf(surface->knotsV, surface->degreeV, v, sideV);
  if (spanU < 0 || spanV < 0) return kFailed;
  const int32_t count = (order + 1) * (order + 1);
  std::vector<NHPOINT> homogeneous(count);
  SurfaceHomogeneousDerivatives(surface, spanU, spanV, u, v, order, homogeneous.data());
  if (!(homogeneous[0].w != 0.0)) return kFailed;
  // Zeros here let entries beyond the total order pass the Finite test even if the conversion does
  // not write them.
  std::vector<NPOINT> result(count, NPOINT{0.0, 0.0, 0.0});
  nlib::RationalSurfaceDerivatives(homogeneous.data(), order, result.data());
  for (const NPOINT& d : result) {
    if (!Finite(d)) return kFailed;
  }
  std::copy(result.begin(), result.end(), derivatives);
  return 0;
}

// Contracts every row of the net along V first and then combines the row sums along U, which needs
// no array for intermediate points.
int16_t N_surevn(const NSURF* surface, double u, double v, int32_t sideU, int32_t sideV, NPOINT* point) {
  if (point == nullptr || !nlib::SurfaceShapeValid(surface)) return kFailed;
  const int32_t p = surface->degreeU, q = surface->degreeV;
  const int32_t spanU = SpanOf(surface->knotsU, p, u, sideU);
  const int32_t spanV = SpanOf(surface->knotsV, q, v, sideV);
  if (spanU < 0 || spanV < 0) return kFailed;
  nlib::Scratch scratchU(p + 1), scratchV(q + 1);
  double* basisU = scratchU.data();
  double* basisV = scratchV.data();
  nlib::BasisFunctions(spanU, u, p, surface->knotsU.knots, basisU);
  nlib::BasisFunctions(spanV, v, q, surface->knotsV.knots, basisV);
  NHPOINT sum{0.0, 0.0, 0.0, 0.0};
  for (int32_t r = 0; r <= p; ++r) {
    const NHPOINT* row = surface->net.rows[spanU - p + r] + (spanV - q);
    NHPOINT inner{0.0, 0.0, 0.0, 0.0};
    for (int32_t s = 0; s <= q; ++s) {
      inner.x += basisV[s] * row[s].x;
      inner.y += basisV[s] * row[s].y;
      inner.z += basisV[s] * row[s].z;
      inner.w += basisV[s] * row[s].w;
    }
    sum.x += basisU[r] * inner.x;
    sum.y += basisU[r] * inner.y;
    sum.z += basisU[r] * inner.z;
    sum.w += basisU[r] * inner.w;
  }
  if (!(sum.w != 0.0)) return kFailed;
  const NPOINT result{sum.x / sum.w, sum.y / sum.w, sum.z / sum.w};
  if (!Finite(result)) return kFailed;
  *point = result;
  return 0;
}

// The normal is the plain cross product Su x Sv, not scaled to unit length, and its size follows
// the parametrization.
int16_t N_surnor(const NSURF* surface, double u, double v, NPOINT* point, NPOINT* normal) {
  if (point == nullptr || normal == nullptr) return kFailed;
  NPOINT ders[4];
  if (N_surder(surface, u, v, 1, 1, 1, ders) != 0) return kFailed;
  NPOINT cross = Cross(ders[2], ders[1]);  // Su at index (1, 0), Sv at (0, 1)
  const double scale = Length(ders[2]) * Length(ders[1]);
  // Length(cross) / scale is the sine of the angle between the tangents, so this catches nearly
  // parallel tangents as well as a vanishing one. The negated comparison also catches NaN.
  if (!(Length(cross) > 1e-12 * scale) || scale == 0.0) {
    // A pole or collapsed edge: take the normal a little way inside.
    double u0, u1, v0, v1;
    U_surpar(surface, &u0, &u1, &v0, &v1);
    const double du = 1e-7 * (u1 - u0), dv = 1e-7 * (v1 - v0);
    // Steps towards the farther end of the range so that the shifted parameter stays inside: at u
    // = u0 it moves up, at u = u1 down.
    const double ui = u + (u - u0 < u1 - u ? du : -du);
    const double vi = v + (v - v0 < v1 - v ? dv : -dv);
    NPOINT inside[4];
    // Only the normal comes from the shifted place; the point stays the one at (u, v). If this
    // evaluation fails, the cross product from the edge is kept.
    if (N_surder(surface, ui, vi, 1, 1, 1, inside) == 0) cross = Cross(inside[2], inside[1]);
  }
  *point = ders[0];
  *normal = cross;
  return 0;
}
