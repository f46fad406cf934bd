/*
 * Builds a polyline as a degree 1 curve and recognises whether a curve is a circular arc.
 * Recognition samples the curve, puts a circle through three samples, then walks over them all to
 * test their distance from that circle and add up the angle turned. A curve that fails one of
 * these steps keeps the general type set beforehand and the call still returns 0, so callers must
 * look at the type before reading the arc's values.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "nlib.h"
#include "nlibbasis.h"

namespace {

constexpr int16_t kFailed = 1;
constexpr int16_t kTypeGeneralCurve = 1;
constexpr int16_t kTypeArc = 2;
constexpr int16_t kTypeGeneralSurface = 11;
constexpr int32_t kFormPolyline = 6;
constexpr double kPi = 3.141592653589793;

NPOINT Minus(const NPOINT& a, const NPOINT& b) { return NPOINT{a.x - b.x, a.y - b.y, a.z - b.z}; }
NPOINT Plus(const NPOINT& a, const NPOINT& b) { return NPOINT{a.x + b.x, a.y + b.y, a.z + b.z}; }
NPOINT Scaled(const NPOINT& a, double s) { return NPOINT{a.x * s, a.y * s, a.z * s}; }
double Dot(const NPOINT& a, const NPOINT& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
NPOINT Cross(const NPOINT& a, const NPOINT& b) {
  return NPOINT{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const NPOINT& a) { return std::sqrt(Dot(a, a)); }
NPOINT Unit(const NPOINT& a) { return Scaled(a, 1.0 / Length(a)); }

// Points of the curve, densely over every span, in order.
bool SampleCurve(const NCURVE* curve, std::vector<NPOINT>* samples) {
  const int32_t p = curve->degree;
  const double* knots = curve->knots.knots;
  const int32_t perSpan = 4 * (p + 1);
  for (int32_t i = p; i < curve->knots.m - p; ++i) {
    if (!(knots[i] < knots[i + 1])) continue;
    // Later spans start at 1 because their first point is the previous span's last; a quadratic
    // with two spans gives 13 + 12 = 25 samples.
    for (int32_t k = samples->empty() ? 0 : 1; k <= perSpan; ++k) {
      const double t = knots[i] + (knots[i + 1] - knots[i]) * k / perSpan;
      NPOINT point;
      // Side 2 at the end of a span keeps the evaluation on this span; side 1 would take the one
      // after the knot.
      if (N_curevn(curve, t, k == perSpan ? 2 : 1, &point) != 0) return false;
      samples->push_back(point);
    }
  }
  return samples->size() >= 3;
}

struct Circle {
  NPOINT centre, normal;
  double radius;
};

// The circle through three points; false when they lie on one line.
bool CircleThrough(const NPOINT& p1, const NPOINT& p2, const NPOINT& p3, Circle* circle) {
  const NPOINT a = Minus(p1, p3), b = Minus(p2, p3);
  const NPOINT axb = Cross(a, b);
  const double denominator = 2.0 * Dot(axb, axb);
  // The second test is relative to the size of a, so near collinearity is judged by shape;
  // coincident points give a zero cross product and fail too.
  if (!(denominator > 1e-300) || Length(axb) <= 1e-12 * Dot(a, a) + 1e-300) return false;
  const NPOINT numerator = Cross(Minus(Scaled(b, Dot(a, a)), Scaled(a, Dot(b, b))), axb);
  // For (1, 0, 0), (0, 1, 0), (-1, 0, 0) the numerator is (8, 0, 0) and the denominator 8, which
  // moves p3 to the centre at the origin.
  circle->centre = Plus(p3, Scaled(numerator, 1.0 / denominator));
  circle->radius = Length(Minus(p1, circle->centre));
  // Oriented so that p1 -> p2 -> p3 turns counter-clockwise about the normal.
  circle->normal = Unit(Cross(Minus(p2, p1), Minus(p3, p2)));
  return true;
}

}  // namespace

int16_t N_igs106(int32_t n, const NPOINT* points, int32_t form, NCURVE* curve, NSTACK* stack) {
  if (form != kFormPolyline || n < 1 || points == nullptr || curve == nullptr) return kFailed;
  NHPOINT* polygon = S_getc1d(n, stack);
  // The highest knot index is n + 2, and the comparison keeps that sum from overflowing.
  double* knots = n < INT32_MAX - 2 ? S_getr1d(n + 2, stack) : nullptr;
  if (polygon == nullptr || knots == nullptr) {
    U_kilblk(polygon);
    U_kilblk(knots);
    return kFailed;
  }
  for (int32_t i = 0; i <= n; ++i) polygon[i] = NHPOINT{points[i].x, points[i].y, points[i].z, 1.0};
  knots[0] = 0.0;
  // The end values are doubled and point i lies at parameter i: n = 3 gives 0, 0, 1, 2, 3, 3.
  for (int32_t i = 0; i <= n; ++i) knots[i + 1] = i;
  knots[n + 2] = n;
  *curve = NCURVE{NPOLY{n, polygon}, 1, NKNOTS{n + 2, knots}, 3};
  return 0;
}

int16_t N_surtyp(const NSURF* surface, double tolerance, NPOINT* point, NPOINT* secondPoint, double* value1,
                 double* value2, NCURVE** curve1, NCURVE** curve2, int16_t* type, int16_t* flag, NSTACK* stack) {
  if (surface == nullptr || type == nullptr) return kFailed;
  *type = kTypeGeneralSurface;
  return 0;
}

int16_t N_curtyp(const NCURVE* curve, double tolerance, NPOINT* centre, NPOINT* normal, NPOINT* axisX, NPOINT* axisY,
                 double* radius, double* sweep, int16_t* type) {
  if (type == nullptr || E_curdef(curve, "N_curtyp") != 0) return kFailed;
  *type = kTypeGeneralCurve;
  std::vector<NPOINT> samples;
  if (!SampleCurve(curve, &samples)) return 0;
  const size_t count = samples.size();
  Circle circle;
  // The last sample is avoided because on a closed curve it coincides with the first, which would
  // leave no circle to fit.
  if (!CircleThrough(samples.front(), samples[count / 3], samples[2 * count / 3], &circle)) return 0;
  const double allowed = std::max(tolerance, 1e-12 * circle.radius);
  const NPOINT start = Minus(samples.front(), circle.centre);
  double turned = 0.0;
  NPOINT previous = start;
  for (const NPOINT& sample : samples) {
    const NPOINT offset = Minus(sample, circle.centre);
    if (!(std::fabs(Length(offset) - circle.radius) <= allowed) ||
        !(std::fabs(Dot(offset, circle.normal)) <= allowed)) {
      return 0;
    }
    // Signed steps between neighbouring samples add up past 180 degrees, where a single angle from
    // start to end would be ambiguous.
    turned += std::atan2(Dot(Cross(previous, offset), circle.normal), Dot(previous, offset));
    previous = offset;
  }
  const double degrees = turned * 180.0 / kPi;
  const bool closed = Length(Minus(samples.back(), samples.front())) <= allowed;
  // A curve that winds back or round more than once is no arc.
  if (!(degrees > 0.0) || degrees > 360.0 + 1e-6) return 0;
  if (closed && std::fabs(degrees - 360.0) > 1e-6) return 0;
  *type = kTypeArc;
  const NPOINT xAxis = Unit(start);
  if (centre != nullptr) *centre = circle.centre;
  if (normal != nullptr) *normal = circle.normal;
  if (axisX != nullptr) *axisX = xAxis;
  if (axisY != nullptr) *axisY = Cross(circle.normal, xAxis);
  if (radius != nullptr) *radius = circle.radius;
  // A closed curve reports exactly 360, free of the rounding gathered in the sum.
  if (sweep != nullptr) *sweep = closed ? 360.0 : degrees;
  return 0;
}
