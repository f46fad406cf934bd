// Constructors of analytic and IGES-entity surfaces by the standard rational
// quadratic constructions: circular arcs of at most 90 degrees per Bezier
// piece, surfaces of revolution of a generatrix, bilinear, ruled and Coons
// patches. Every constructor fills the given record with arrays from the
// stack and leaves it as it was on failure.
#include <algorithm>
#include <cmath>
#include <vector>

#include "nlib.h"
#include "nlibbasis.h"

namespace {

constexpr int16_t kFailed = 1;
constexpr double kPi = 3.141592653589793;
// Below this length a direction or radius counts as none.
constexpr double kLengthZero = 1e-14;
// Knots closer than this count as one when two knot vectors are merged.
constexpr double kKnotSame = 1e-12;

NPOINT Minus(const NPOINT& a, const NPOINT& b) { return NPOINT{a.x - b.x, a.y - b.y, a.z - b.z}; }
NPOINT Plus(const NPOINT& a, const NPOINT& b) { return NPOINT{a.x + b.x, a.y + b.y, a.z + b.z}; }
NPOINT Scaled(const NPOINT& a, double s) { return NPOINT{a.x * s, a.y * s, a.z * s}; }
double Dot(const NPOINT& a, const NPOINT& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
NPOINT Cross(const NPOINT& a, const NPOINT& b) {
  return NPOINT{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const NPOINT& a) { return std::sqrt(Dot(a, a)); }
NHPOINT Weighted(const NPOINT& p, double w) { return NHPOINT{p.x * w, p.y * w, p.z * w, w}; }
NPOINT Euclid(const NHPOINT& h) { return NPOINT{h.x / h.w, h.y / h.w, h.z / h.w}; }
NHPOINT Combine(const NHPOINT& a, double sa, const NHPOINT& b, double sb) {
  return NHPOINT{a.x * sa + b.x * sb, a.y * sa + b.y * sb, a.z * sa + b.z * sb, a.w * sa + b.w * sb};
}
bool Finite(const NPOINT& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A plane rational quadratic arc: Euclidean points, weights and knots over
// [0, 1], of the circle about the centre with radius r in the plane of the
// unit axes x and y, from angle start to end (degrees, end > start, sweep at
// most 360).
struct Arc {
  std::vector<NPOINT> points;
  std::vector<double> weights;
  std::vector<double> knots;
};

bool MakeArc(const NPOINT& centre, const NPOINT& x, const NPOINT& y, double r, double start, double end, Arc* arc) {
  const double sweep = end - start;
  if (!(sweep > 0.0) || sweep > 360.0 + 1e-9 || !std::isfinite(start)) return false;
  const int32_t pieces = sweep <= 90.0 ? 1 : (sweep <= 180.0 ? 2 : (sweep <= 270.0 ? 3 : 4));
  const double step = sweep / pieces * kPi / 180.0;
  const double middleWeight = std::cos(step / 2.0);
  auto at = [&](double angle, double radius) {
    return Plus(centre, Plus(Scaled(x, radius * std::cos(angle)), Scaled(y, radius * std::sin(angle))));
  };
  const double first = start * kPi / 180.0;
  arc->points.assign(1, at(first, r));
  arc->weights.assign(1, 1.0);
  arc->knots.assign(3, 0.0);
  for (int32_t k = 1; k <= pieces; ++k) {
    arc->points.push_back(at(first + (k - 0.5) * step, r / middleWeight));
    arc->weights.push_back(middleWeight);
    // The last point of a full circle is its first exactly, so that seams meet.
    arc->points.push_back(k == pieces && sweep >= 360.0 ? arc->points.front() : at(first + k * step, r));
    arc->weights.push_back(1.0);
    const double knot = static_cast<double>(k) / pieces;
    arc->knots.insert(arc->knots.end(), k == pieces ? 3 : 2, knot);
  }
  return true;
}

// A surface held in vectors: rows of U index i, each of the V points.
struct Patch {
  int32_t degreeU = 0, degreeV = 0;
  std::vector<double> knotsU, knotsV;
  std::vector<std::vector<NHPOINT>> rows;
};

// Writes the patch into the record with arrays from the stack.
int16_t ToSurface(const Patch& patch, NSURF* surface, NSTACK* stack) {
  if (surface == nullptr || patch.rows.empty() || patch.rows.front().empty()) return kFailed;
  const int32_t n = static_cast<int32_t>(patch.rows.size()) - 1;
  const int32_t m = static_cast<int32_t>(patch.rows.front().size()) - 1;
  const int32_t mu = static_cast<int32_t>(patch.knotsU.size()) - 1;
  const int32_t mv = static_cast<int32_t>(patch.knotsV.size()) - 1;
  if (mu != n + patch.degreeU + 1 || mv != m + patch.degreeV + 1) return kFailed;
  for (const std::vector<NHPOINT>& row : patch.rows) {
    if (static_cast<int32_t>(row.size()) != m + 1) return kFailed;
    for (const NHPOINT& point : row) {
      if (!(point.w > 0.0) || !Finite(Euclid(point))) return kFailed;
    }
  }
  NHPOINT** net = S_getc2d(n, m, stack);
  double* knotsU = S_getr1d(mu, stack);
  double* knotsV = S_getr1d(mv, stack);
  if (net == nullptr || knotsU == nullptr || knotsV == nullptr) {
    U_kilblk(net);
    U_kilblk(knotsU);
    U_kilblk(knotsV);
    return kFailed;
  }
  for (int32_t i = 0; i <= n; ++i) std::copy(patch.rows[i].begin(), patch.rows[i].end(), net[i]);
  std::copy(patch.knotsU.begin(), patch.knotsU.end(), knotsU);
  std::copy(patch.knotsV.begin(), patch.knotsV.end(), knotsV);
  if (U_maksu2(surface, net, n, m, patch.degreeU, patch.degreeV, knotsU, knotsV, mu, mv, stack) != 0) {
    U_kilblk(net);
    U_kilblk(knotsU);
    U_kilblk(knotsV);
    return kFailed;
  }
  return 0;
}

// The generatrix (Euclidean points with weights, degree and knots) turned
// about the axis through the origin with the unit direction from angle start
// to end (degrees): U runs round the axis, V along the generatrix, so that
// Su × Sv points away from the axis where the generatrix runs along it.
bool Revolve(const NPOINT& origin, const NPOINT& axis, const std::vector<NPOINT>& points,
             const std::vector<double>& weights, int32_t degree, const std::vector<double>& knots, double start,
             double end, Patch* patch) {
  Arc unit;
  if (!MakeArc(NPOINT{0, 0, 0}, NPOINT{1, 0, 0}, NPOINT{0, 1, 0}, 1.0, start, end, &unit)) return false;
  const size_t circleCount = unit.points.size();
  patch->degreeU = 2;
  patch->degreeV = degree;
  patch->knotsU = unit.knots;
  patch->knotsV = knots;
  patch->rows.assign(circleCount, std::vector<NHPOINT>(points.size()));
  for (size_t j = 0; j < points.size(); ++j) {
    const NPOINT foot = Plus(origin, Scaled(axis, Dot(Minus(points[j], origin), axis)));
    const NPOINT radial = Minus(points[j], foot);
    const double r = Length(radial);
    NPOINT x{0, 0, 0}, y{0, 0, 0};
    if (r > kLengthZero) {
      x = Scaled(radial, 1.0 / r);
      y = Cross(axis, x);
    }
    Arc arc;
    if (!MakeArc(foot, x, y, r, start, end, &arc)) return false;
    for (size_t i = 0; i < circleCount; ++i) {
      patch->rows[i][j] = Weighted(r > kLengthZero ? arc.points[i] : points[j], arc.weights[i] * weights[j]);
    }
  }
  return true;
}

bool UnitAxis(const NPOINT& direction, NPOINT* unit) {
  const double length = Length(direction);
  if (!(length > kLengthZero) || !std::isfinite(length)) return false;
  *unit = Scaled(direction, 1.0 / length);
  return true;
}

// A curve held in vectors (homogeneous points).
struct Spline {
  int32_t degree = 0;
  std::vector<double> knots;
  std::vector<NHPOINT> points;
};

// The curve over its range, knots mapped onto [0, 1], raised to the degree.
bool SplineOf(const NCURVE* curve, int32_t degree, Spline* spline) {
  if (E_curinp(curve, "N_igs118") != 0 || degree < curve->degree) return false;
  NSTACK work{};
  (void)N_inurbs(&work);
  NCURVE raised{};
  const bool made = N_toocde(curve, degree - curve->degree, &raised, &work, nullptr) == 0;
  if (made) {
    spline->degree = raised.degree;
    const double a = raised.knots.knots[0], b = raised.knots.knots[raised.knots.m];
    spline->knots.clear();
    for (int32_t k = 0; k <= raised.knots.m; ++k) spline->knots.push_back((raised.knots.knots[k] - a) / (b - a));
    spline->points.assign(raised.polygon.points, raised.polygon.points + raised.polygon.n + 1);
  }
  N_enurbs(&work);
  return made && spline->knots.back() > 0.0;
}

// Inserts the knot once (Boehm); the value lies strictly inside the range.
void InsertKnot(Spline& spline, double value) {
  const int32_t p = spline.degree;
  const int32_t m = static_cast<int32_t>(spline.knots.size()) - 1;
  const int32_t span = nlib::FindSpan(spline.knots.data(), m, p, value, 1);
  const std::vector<NHPOINT> old = spline.points;
  spline.points.resize(old.size() + 1);
  for (int32_t i = span; i < static_cast<int32_t>(old.size()); ++i) spline.points[i + 1] = old[i];
  for (int32_t i = span - p + 1; i <= span; ++i) {
    const double alpha = (value - spline.knots[i]) / (spline.knots[i + p] - spline.knots[i]);
    spline.points[i] = Combine(old[i], alpha, old[i - 1], 1.0 - alpha);
  }
  spline.knots.insert(spline.knots.begin() + span + 1, value);
}

int32_t CountNear(const std::vector<double>& knots, double value) {
  return static_cast<int32_t>(
      std::count_if(knots.begin(), knots.end(), [&](double k) { return std::fabs(k - value) <= kKnotSame; }));
}

// Each spline gets every interior knot of the other (up to its multiplicity
// there), so that both share degree and knot vector.
void MergeKnots(Spline& a, Spline& b) {
  for (int pass = 0; pass < 2; ++pass) {
    Spline& target = pass == 0 ? a : b;
    const Spline& other = pass == 0 ? b : a;
    for (size_t k = other.degree + 1; k + other.degree + 1 < other.knots.size(); ++k) {
      const double value = other.knots[k];
      if (CountNear(target.knots, value) < CountNear(other.knots, value)) InsertKnot(target, value);
    }
  }
  // Values within kKnotSame of one another become one value.
  b.knots = a.knots;
}

// Two curves brought to one degree and one knot vector over [0, 1].
bool Compatible(const NCURVE* first, const NCURVE* second, Spline* a, Spline* b) {
  if (first == nullptr || second == nullptr) return false;
  const int32_t degree = std::max(first->degree, second->degree);
  if (!SplineOf(first, degree, a) || !SplineOf(second, degree, b)) return false;
  MergeKnots(*a, *b);
  return a->points.size() == b->points.size();
}

// The Greville abscissae of the knots: the parameters at which a function
// linear in the parameter has its control values.
std::vector<double> Greville(const std::vector<double>& knots, int32_t degree) {
  std::vector<double> values(knots.size() - degree - 1, 0.0);
  for (size_t i = 0; i < values.size(); ++i) {
    for (int32_t k = 1; k <= degree; ++k) values[i] += knots[i + k];
    values[i] /= degree;
  }
  return values;
}

bool Rational(const Spline& spline) {
  return std::any_of(spline.points.begin(), spline.points.end(),
                     [](const NHPOINT& p) { return std::fabs(p.w - 1.0) > 1e-12; });
}

}  // namespace

int16_t N_cmsbil(const NPOINT* p00, const NPOINT* p10, const NPOINT* p01, const NPOINT* p11, NSURF* surface,
                 NSTACK* stack) {
  if (p00 == nullptr || p10 == nullptr || p01 == nullptr || p11 == nullptr) return kFailed;
  Patch patch;
  patch.degreeU = patch.degreeV = 1;
  patch.knotsU = patch.knotsV = {0.0, 0.0, 1.0, 1.0};
  patch.rows = {{Weighted(*p00, 1.0), Weighted(*p01, 1.0)}, {Weighted(*p10, 1.0), Weighted(*p11, 1.0)}};
  return ToSurface(patch, surface, stack);
}

int16_t N_cmsccp(const NPOINT* origin, const NPOINT* xAxis, const NPOINT* yAxis, double baseRadius, double topRadius,
                 double startAngle, double endAngle, double height, int32_t uOption, int32_t vOption, NSURF* surface,
                 NSTACK* stack) {
  (void)uOption;  // the constructions here need no choice of form
  (void)vOption;
  NPOINT x, y, axis;
  if (origin == nullptr || xAxis == nullptr || yAxis == nullptr || !UnitAxis(*xAxis, &x) || !UnitAxis(*yAxis, &y) ||
      !UnitAxis(Cross(x, y), &axis) || !std::isfinite(baseRadius) || !std::isfinite(topRadius) ||
      !(std::fabs(height) > kLengthZero) || !std::isfinite(height)) {
    return kFailed;
  }
  // The y axis is made perpendicular to x, keeping the side it points to.
  y = Cross(axis, x);
  const std::vector<NPOINT> line = {Plus(*origin, Scaled(x, baseRadius)),
                                    Plus(Plus(*origin, Scaled(x, topRadius)), Scaled(axis, height))};
  Patch patch;
  if (!Revolve(*origin, axis, line, {1.0, 1.0}, 1, {0.0, 0.0, 1.0, 1.0}, startAngle, endAngle, &patch)) return kFailed;
  // The revolution starts on x whatever side of the axis a radius lies.
  return ToSurface(patch, surface, stack);
}

int16_t N_cmssph(const NPOINT* centre, double radius, double startLatitude, double endLatitude, double sweep,
                 int32_t uOption, int32_t vOption, NSURF* surface, NSTACK* stack) {
  (void)uOption;
  (void)vOption;
  if (centre == nullptr || !(radius > kLengthZero) || !std::isfinite(radius)) return kFailed;
  // The meridian runs from the south pole (angle 0) over +X to the north pole
  // (angle 180), so that the outward side is the normal's side.
  Arc meridian;
  if (!MakeArc(*centre, NPOINT{0, 0, -1}, NPOINT{1, 0, 0}, radius, startLatitude, endLatitude, &meridian)) {
    return kFailed;
  }
  Patch patch;
  if (!Revolve(*centre, NPOINT{0, 0, 1}, meridian.points, meridian.weights, 2, meridian.knots, 0.0, sweep, &patch)) {
    return kFailed;
  }
  return ToSurface(patch, surface, stack);
}

int16_t N_cmstor(const NPOINT* centre, const NPOINT* axis, const NPOINT* tubeCentre, double tubeRadius,
                 double startAngle, double endAngle, double sweep, int32_t uOption, int32_t vOption, NSURF* surface,
                 NSTACK* stack) {
  (void)uOption;
  (void)vOption;
  NPOINT z, x;
  if (centre == nullptr || axis == nullptr || tubeCentre == nullptr || !UnitAxis(*axis, &z) ||
      !(tubeRadius > kLengthZero) || !std::isfinite(tubeRadius)) {
    return kFailed;
  }
  const NPOINT offset = Minus(*tubeCentre, *centre);
  if (!UnitAxis(Minus(offset, Scaled(z, Dot(offset, z))), &x)) return kFailed;
  Arc tube;
  if (!MakeArc(*tubeCentre, x, z, tubeRadius, startAngle, endAngle, &tube)) return kFailed;
  Patch patch;
  if (!Revolve(*centre, z, tube.points, tube.weights, 2, tube.knots, 0.0, sweep, &patch)) return kFailed;
  return ToSurface(patch, surface, stack);
}

int16_t N_igs120(const NPOINT* axisStart, const NPOINT* axisEnd, const NCURVE* generatrix, double startAngle,
                 double endAngle, NSURF* surface, NSTACK* stack) {
  NPOINT axis;
  if (axisStart == nullptr || axisEnd == nullptr || E_curinp(generatrix, "N_igs120") != 0 ||
      !UnitAxis(Minus(*axisEnd, *axisStart), &axis)) {
    return kFailed;
  }
  std::vector<NPOINT> points;
  std::vector<double> weights;
  for (int32_t j = 0; j <= generatrix->polygon.n; ++j) {
    points.push_back(Euclid(generatrix->polygon.points[j]));
    weights.push_back(generatrix->polygon.points[j].w);
  }
  const std::vector<double> knots(generatrix->knots.knots, generatrix->knots.knots + generatrix->knots.m + 1);
  Patch patch;
  if (!Revolve(*axisStart, axis, points, weights, generatrix->degree, knots, startAngle, endAngle, &patch)) {
    return kFailed;
  }
  return ToSurface(patch, surface, stack);
}

int16_t N_igs122(const NCURVE* directrix, const NPOINT* generatrixEnd, NSURF* surface, NSTACK* stack) {
  if (generatrixEnd == nullptr || E_curinp(directrix, "N_igs122") != 0) return kFailed;
  NPOINT start;
  if (N_curevn(directrix, directrix->knots.knots[directrix->degree], 1, &start) != 0) return kFailed;
  const NPOINT shift = Minus(*generatrixEnd, start);
  if (!(Length(shift) > kLengthZero)) return kFailed;
  Patch patch;
  patch.degreeU = directrix->degree;
  patch.degreeV = 1;
  patch.knotsU.assign(directrix->knots.knots, directrix->knots.knots + directrix->knots.m + 1);
  patch.knotsV = {0.0, 0.0, 1.0, 1.0};
  for (int32_t i = 0; i <= directrix->polygon.n; ++i) {
    NHPOINT point = directrix->polygon.points[i];
    if (directrix->dimension == NCURVE_2D) point.z = 0.0;
    const NHPOINT moved{point.x + point.w * shift.x, point.y + point.w * shift.y, point.z + point.w * shift.z,
                        point.w};
    patch.rows.push_back({point, moved});
  }
  return ToSurface(patch, surface, stack);
}

int16_t N_igs118(const NCURVE* first, const NCURVE* second, NSURF* surface, NSTACK* curveStack, NSTACK* stack) {
  (void)curveStack;  // the compatible forms are held outside any stack
  Spline a, b;
  if (!Compatible(first, second, &a, &b)) return kFailed;
  Patch patch;
  patch.degreeU = a.degree;
  patch.degreeV = 1;
  patch.knotsU = a.knots;
  patch.knotsV = {0.0, 0.0, 1.0, 1.0};
  for (size_t i = 0; i < a.points.size(); ++i) patch.rows.push_back({a.points[i], b.points[i]});
  return ToSurface(patch, surface, stack);
}

int16_t N_ascblc(const NCURVE* bottom, const NCURVE* top, const NCURVE* left, const NCURVE* right, NSURF* surface,
                 NSTACK* stack, NSTACK* curveStack) {
  (void)curveStack;
  Spline c0, c2, c3, c1;
  if (!Compatible(bottom, top, &c0, &c2) || !Compatible(left, right, &c3, &c1)) return kFailed;
  // The blend is formed on Euclidean control points: rational boundaries are
  // not taken.
  if (Rational(c0) || Rational(c2) || Rational(c3) || Rational(c1)) return kFailed;
  const std::vector<double> gu = Greville(c0.knots, c0.degree), gv = Greville(c3.knots, c3.degree);
  const NHPOINT p00 = c0.points.front(), p10 = c0.points.back(), p01 = c2.points.front(), p11 = c2.points.back();
  Patch patch;
  patch.degreeU = c0.degree;
  patch.degreeV = c3.degree;
  patch.knotsU = c0.knots;
  patch.knotsV = c3.knots;
  patch.rows.assign(gu.size(), std::vector<NHPOINT>(gv.size()));
  for (size_t i = 0; i < gu.size(); ++i) {
    for (size_t j = 0; j < gv.size(); ++j) {
      const double u = gu[i], v = gv[j];
      // Linear in v between bottom and top, linear in u between left and
      // right, less the bilinear blend of the corners; each term is linear
      // in the other parameter, so its control values lie at the Greville
      // abscissae.
      const NHPOINT ruledV = Combine(c0.points[i], 1.0 - v, c2.points[i], v);
      const NHPOINT ruledU = Combine(c3.points[j], 1.0 - u, c1.points[j], u);
      const NHPOINT corners =
          Combine(Combine(p00, 1.0 - u, p10, u), 1.0 - v, Combine(p01, 1.0 - u, p11, u), v);
      const NHPOINT sum = Combine(ruledV, 1.0, ruledU, 1.0);
      patch.rows[i][j] = NHPOINT{sum.x - corners.x, sum.y - corners.y, sum.z - corners.z, 1.0};
    }
  }
  return ToSurface(patch, surface, stack);
}
