// Curve changes that keep the shape or stay within a tolerance: knot
// insertion and removal, splitting, degree elevation and reduction, and the
// rotation about an axis. Every change works on a plain copy of the curve
// (degree, knots, homogeneous points) and writes the result record at the end,
// so a failure leaves the result as it was.
#include <algorithm>
#include <cmath>
#include <vector>

#include "nlib.h"
#include "nlibbasis.h"

namespace {

constexpr int16_t kFailed = 1;
// Removals that must not change the shape compare homogeneous points within
// this share of the largest coordinate.
constexpr double kExactRemovalRelative = 1e-10;
// A removal or reduction within a tolerance is checked at this many points
// of every span and accepted only below this share of the tolerance, so that
// the deviation between the checked points stays within the tolerance too.
constexpr int32_t kChecksPerSpan = 32;
constexpr double kCheckedShare = 0.8;

NHPOINT Plus(const NHPOINT& a, const NHPOINT& b) { return NHPOINT{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
NHPOINT Minus(const NHPOINT& a, const NHPOINT& b) { return NHPOINT{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
NHPOINT Scaled(const NHPOINT& a, double s) { return NHPOINT{a.x * s, a.y * s, a.z * s, a.w * s}; }
double Distance4(const NHPOINT& a, const NHPOINT& b) {
  const NHPOINT d = Minus(a, b);
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w);
}

// A curve held in vectors while it changes.
struct Spline {
  int32_t degree = 0;
  std::vector<double> knots;
  std::vector<NHPOINT> points;
  int32_t dimension = 3;

  // A record over the vectors, valid while they do not change.
  NCURVE View() {
    return NCURVE{NPOLY{static_cast<int32_t>(points.size()) - 1, points.data()}, static_cast<int16_t>(degree),
                  NKNOTS{static_cast<int32_t>(knots.size()) - 1, knots.data()}, dimension};
  }
};

Spline FromCurve(const NCURVE* curve) {
  Spline spline;
  spline.degree = curve->degree;
  spline.knots.assign(curve->knots.knots, curve->knots.knots + curve->knots.m + 1);
  spline.points.assign(curve->polygon.points, curve->polygon.points + curve->polygon.n + 1);
  spline.dimension = curve->dimension;
  return spline;
}

// Writes the spline into the result with arrays from the stack. When the
// result is the source itself its old arrays are released.
bool ToCurve(const Spline& spline, NCURVE* result, const NCURVE* source, NSTACK* stack) {
  const int32_t n = static_cast<int32_t>(spline.points.size()) - 1;
  const int32_t m = static_cast<int32_t>(spline.knots.size()) - 1;
  NHPOINT* points = S_getc1d(n, stack);
  double* knots = S_getr1d(m, stack);
  if (points == nullptr || knots == nullptr) {
    U_kilblk(points);
    U_kilblk(knots);
    return false;
  }
  std::copy(spline.points.begin(), spline.points.end(), points);
  std::copy(spline.knots.begin(), spline.knots.end(), knots);
  if (result == source) {
    U_kilblk(result->polygon.points);
    U_kilblk(result->knots.knots);
  }
  *result = NCURVE{NPOLY{n, points}, static_cast<int16_t>(spline.degree), NKNOTS{m, knots}, spline.dimension};
  return true;
}

int32_t Multiplicity(const std::vector<double>& knots, double value) {
  return static_cast<int32_t>(std::count(knots.begin(), knots.end(), value));
}

// Inserts the knot once (Boehm); the value lies strictly inside the range.
void InsertKnot(Spline& spline, double value) {
  const int32_t p = spline.degree;
  const int32_t m = static_cast<int32_t>(spline.knots.size()) - 1;
  const int32_t span = nlib::FindSpan(spline.knots.data(), m, p, value, 1);
  const std::vector<NHPOINT>& old = spline.points;
  std::vector<NHPOINT> points(old.size() + 1);
  for (int32_t i = 0; i <= span - p; ++i) points[i] = old[i];
  for (int32_t i = span; i < static_cast<int32_t>(old.size()); ++i) points[i + 1] = old[i];
  for (int32_t i = span - p + 1; i <= span; ++i) {
    const double alpha = (value - spline.knots[i]) / (spline.knots[i + p] - spline.knots[i]);
    points[i] = Plus(Scaled(old[i], alpha), Scaled(old[i - 1], 1.0 - alpha));
  }
  spline.points = std::move(points);
  spline.knots.insert(spline.knots.begin() + span + 1, value);
}

// Removes one occurrence of the knot at index last (the last of its run, of
// multiplicity s) when the two solutions for the new points agree within the
// tolerance (homogeneous distance); false leaves the spline unchanged.
bool RemoveKnotOnce(Spline& spline, int32_t last, int32_t s, double tolerance) {
  const int32_t p = spline.degree;
  const int32_t order = p + 1;
  const double u = spline.knots[last];
  const int32_t first = last - p, lastPoint = last - s;
  if (first < 1 || lastPoint + 1 >= static_cast<int32_t>(spline.points.size())) return false;
  const std::vector<double>& U = spline.knots;
  std::vector<NHPOINT>& P = spline.points;
  const int32_t offset = first - 1;
  std::vector<NHPOINT> temp(lastPoint - first + 3);
  temp[0] = P[offset];
  temp[lastPoint + 1 - offset] = P[lastPoint + 1];
  int32_t i = first, j = lastPoint, ii = 1, jj = lastPoint - offset;
  while (j - i > 0) {
    const double alphaI = (u - U[i]) / (U[i + order] - U[i]);
    const double alphaJ = (u - U[j]) / (U[j + order] - U[j]);
    temp[ii] = Scaled(Minus(P[i], Scaled(temp[ii - 1], 1.0 - alphaI)), 1.0 / alphaI);
    temp[jj] = Scaled(Minus(P[j], Scaled(temp[jj + 1], alphaJ)), 1.0 / (1.0 - alphaJ));
    ++i, ++ii, --j, --jj;
  }
  double gap;
  if (j - i < 0) {
    gap = Distance4(temp[ii - 1], temp[jj + 1]);
  } else {
    const double alphaI = (u - U[i]) / (U[i + order] - U[i]);
    gap = Distance4(P[i], Plus(Scaled(temp[ii + 1], alphaI), Scaled(temp[ii - 1], 1.0 - alphaI)));
  }
  if (!(gap <= tolerance)) return false;
  for (i = first, j = lastPoint; j - i > 0; ++i, --j) {
    P[i] = temp[i - offset];
    P[j] = temp[j - offset];
  }
  const int32_t removedPoint = (2 * last - s - p) / 2;
  P.erase(P.begin() + removedPoint);
  spline.knots.erase(spline.knots.begin() + last);
  return true;
}

double LargestCoordinate(const Spline& spline) {
  double largest = 0.0;
  for (const NHPOINT& point : spline.points) {
    largest = std::max({largest, std::fabs(point.x), std::fabs(point.y), std::fabs(point.z), std::fabs(point.w)});
  }
  return largest;
}

// The interior knot values of the range, each once, ascending.
std::vector<double> InteriorBreaks(const Spline& spline) {
  const int32_t p = spline.degree;
  const int32_t m = static_cast<int32_t>(spline.knots.size()) - 1;
  std::vector<double> breaks;
  for (int32_t i = p + 1; i < m - p; ++i) {
    if (breaks.empty() || breaks.back() != spline.knots[i]) breaks.push_back(spline.knots[i]);
  }
  return breaks;
}

int32_t LastIndexOf(const std::vector<double>& knots, double value) {
  return static_cast<int32_t>(std::upper_bound(knots.begin(), knots.end(), value) - knots.begin()) - 1;
}

// The largest distance between the two curves at the same parameters, over
// the spans of the reference; infinity when an evaluation fails.
double Deviation(const NCURVE* reference, Spline& candidate) {
  const NCURVE view = candidate.View();
  const int32_t p = reference->degree;
  const double* knots = reference->knots.knots;
  double largest = 0.0;
  for (int32_t i = p; i < reference->knots.m - p; ++i) {
    if (!(knots[i] < knots[i + 1])) continue;
    for (int32_t k = 0; k <= kChecksPerSpan; ++k) {
      const double t = knots[i] + (knots[i + 1] - knots[i]) * k / kChecksPerSpan;
      const int32_t side = k == kChecksPerSpan ? 2 : 1;
      NPOINT a, b;
      if (N_curevn(reference, t, side, &a) != 0 || N_curevn(&view, t, side, &b) != 0) return INFINITY;
      const double d = std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
      if (!(d <= largest)) largest = d;
    }
  }
  return largest;
}

// Removes every interior knot as often as the curve stays within the
// tolerance of the reference (checked after every removal).
void RemoveKnotsWithin(const NCURVE* reference, double tolerance, Spline& spline) {
  const double limit = kCheckedShare * tolerance;
  for (double value : InteriorBreaks(spline)) {
    for (;;) {
      const int32_t s = Multiplicity(spline.knots, value);
      if (s == 0) break;
      Spline trial = spline;
      if (!RemoveKnotOnce(trial, LastIndexOf(trial.knots, value), s, INFINITY)) break;
      if (!(Deviation(reference, trial) <= limit)) break;
      spline = std::move(trial);
    }
  }
}

double Binomial(int32_t n, int32_t k) {
  double value = 1.0;
  for (int32_t i = 1; i <= k; ++i) value = value * (n - k + i) / i;
  return value;
}

nlib::BezierPiece ElevateBezier(const nlib::BezierPiece& piece, int32_t by) {
  const int32_t p = static_cast<int32_t>(piece.size()) - 1;
  nlib::BezierPiece raised(p + by + 1, NHPOINT{0, 0, 0, 0});
  for (int32_t i = 0; i <= p + by; ++i) {
    const double denominator = Binomial(p + by, i);
    for (int32_t j = std::max(0, i - by); j <= std::min(p, i); ++j) {
      raised[i] = Plus(raised[i], Scaled(piece[j], Binomial(p, j) * Binomial(by, i - j) / denominator));
    }
  }
  return raised;
}

// One degree lower, ends kept (forward from the start, backward from the
// end, the middle point averaged for an odd degree).
nlib::BezierPiece ReduceBezier(const nlib::BezierPiece& piece) {
  const int32_t p = static_cast<int32_t>(piece.size()) - 1;
  const int32_t r = (p - 1) / 2;
  nlib::BezierPiece lower(p);
  lower[0] = piece[0];
  lower[p - 1] = piece[p];
  auto alpha = [p](int32_t i) { return static_cast<double>(i) / p; };
  for (int32_t i = 1; i <= r; ++i) {
    lower[i] = Scaled(Minus(piece[i], Scaled(lower[i - 1], alpha(i))), 1.0 / (1.0 - alpha(i)));
  }
  for (int32_t i = p - 2; i > r; --i) {
    lower[i] = Scaled(Minus(piece[i + 1], Scaled(lower[i + 1], 1.0 - alpha(i + 1))), 1.0 / alpha(i + 1));
  }
  if (p % 2 == 1 && r >= 1) {
    const NHPOINT fromEnd = Scaled(Minus(piece[r + 1], Scaled(lower[r + 1], 1.0 - alpha(r + 1))), 1.0 / alpha(r + 1));
    lower[r] = Scaled(Plus(lower[r], fromEnd), 0.5);
  }
  return lower;
}

// The pieces joined at the range's breakpoints with full multiplicity.
Spline JoinPieces(const std::vector<nlib::BezierPiece>& pieces, const std::vector<double>& breakpoints,
                  int32_t dimension) {
  Spline spline;
  spline.degree = static_cast<int32_t>(pieces.front().size()) - 1;
  spline.dimension = dimension;
  const int32_t q = spline.degree;
  spline.knots.assign(q + 1, breakpoints.front());
  for (size_t k = 1; k + 1 < breakpoints.size(); ++k) spline.knots.insert(spline.knots.end(), q, breakpoints[k]);
  spline.knots.insert(spline.knots.end(), q + 1, breakpoints.back());
  spline.points = pieces.front();
  for (size_t k = 1; k < pieces.size(); ++k)
    spline.points.insert(spline.points.end(), pieces[k].begin() + 1, pieces[k].end());
  return spline;
}

// The range's breakpoints (its ends and every interior knot), and whether
// every interior knot keeps the curve joined (multiplicity at most p).
bool RangeBreakpoints(const NCURVE* curve, std::vector<double>* breakpoints) {
  const int32_t p = curve->degree;
  const double* knots = curve->knots.knots;
  breakpoints->assign(1, knots[p]);
  for (int32_t i = p; i < curve->knots.m - p; ++i) {
    if (knots[i] < knots[i + 1]) breakpoints->push_back(knots[i + 1]);
  }
  std::vector<double> all(knots, knots + curve->knots.m + 1);
  for (size_t k = 1; k + 1 < breakpoints->size(); ++k) {
    if (Multiplicity(all, (*breakpoints)[k]) > p) return false;
  }
  return breakpoints->size() >= 2;
}

NHPOINT Rotated(const NHPOINT& point, const double rotation[3][3], const NPOINT& centre) {
  const double x = point.x - point.w * centre.x, y = point.y - point.w * centre.y, z = point.z - point.w * centre.z;
  return NHPOINT{rotation[0][0] * x + rotation[0][1] * y + rotation[0][2] * z + point.w * centre.x,
                 rotation[1][0] * x + rotation[1][1] * y + rotation[1][2] * z + point.w * centre.y,
                 rotation[2][0] * x + rotation[2][1] * y + rotation[2][2] * z + point.w * centre.z, point.w};
}

}  // namespace

int16_t N_toocsp(const NCURVE* curve, double t, NCURVE* first, NCURVE* second, NSTACK* stack) {
  if (first == nullptr || second == nullptr || E_curdef(curve, "N_toocsp") != 0) return kFailed;
  double start = 0.0, end = 0.0;
  U_curpar(curve, &start, &end);
  if (!(t > start && t < end)) return kFailed;
  Spline spline = FromCurve(curve);
  const int32_t p = spline.degree;
  while (Multiplicity(spline.knots, t) < p) InsertKnot(spline, t);
  const int32_t multiplicity = Multiplicity(spline.knots, t);
  const int32_t firstOfRun =
      static_cast<int32_t>(std::lower_bound(spline.knots.begin(), spline.knots.end(), t) - spline.knots.begin());
  const int32_t lastOfRun = firstOfRun + multiplicity - 1;
  const int32_t closing = p + 1 - multiplicity;  // 1, or 0 where the curve already jumps
  Spline left, right;
  left.degree = right.degree = p;
  left.dimension = right.dimension = spline.dimension;
  left.knots.assign(spline.knots.begin(), spline.knots.begin() + lastOfRun + 1);
  left.knots.insert(left.knots.end(), closing, t);
  right.knots.assign(closing, t);
  right.knots.insert(right.knots.end(), spline.knots.begin() + firstOfRun, spline.knots.end());
  const size_t leftCount = left.knots.size() - p - 1, rightCount = right.knots.size() - p - 1;
  left.points.assign(spline.points.begin(), spline.points.begin() + leftCount);
  right.points.assign(spline.points.end() - rightCount, spline.points.end());
  NCURVE made[2] = {};
  if (!ToCurve(left, &made[0], nullptr, stack) || !ToCurve(right, &made[1], nullptr, stack)) {
    U_kilblk(made[0].polygon.points);
    U_kilblk(made[0].knots.knots);
    return kFailed;
  }
  *first = made[0];
  *second = made[1];
  return 0;
}

int16_t N_toocde(const NCURVE* curve, int32_t by, NCURVE* result, NSTACK* stack, NSTACK* workStack) {
  (void)workStack;  // this library needs no scratch storage from a stack
  if (result == nullptr || by < 0 || by > 64 || E_curdef(curve, "N_toocde") != 0) return kFailed;
  std::vector<double> breakpoints;
  if (!RangeBreakpoints(curve, &breakpoints)) return kFailed;
  std::vector<nlib::BezierPiece> pieces = nlib::CurveBezierPieces(curve);
  if (pieces.size() + 1 != breakpoints.size()) return kFailed;
  for (nlib::BezierPiece& piece : pieces) piece = ElevateBezier(piece, by);
  Spline spline = JoinPieces(pieces, breakpoints, curve->dimension);
  // Back to the original continuity: each interior knot keeps its
  // multiplicity raised by the elevation.
  const std::vector<double> original(curve->knots.knots, curve->knots.knots + curve->knots.m + 1);
  const double exact = kExactRemovalRelative * std::max(1.0, LargestCoordinate(spline));
  for (size_t k = 1; k + 1 < breakpoints.size(); ++k) {
    const double value = breakpoints[k];
    const int32_t target = Multiplicity(original, value) + by;
    for (int32_t s = Multiplicity(spline.knots, value); s > target; --s) {
      if (!RemoveKnotOnce(spline, LastIndexOf(spline.knots, value), s, exact)) break;
    }
  }
  return ToCurve(spline, result, curve, stack) ? 0 : kFailed;
}

int16_t N_toocdr(const NCURVE* curve, double tolerance, int16_t* flag, NCURVE* result, double* error, NSTACK* stack,
                 NSTACK* workStack) {
  (void)workStack;  // this library needs no scratch storage from a stack
  if (flag != nullptr) *flag = 1;
  if (result == nullptr || !(tolerance > 0.0) || E_curdef(curve, "N_toocdr") != 0 || curve->degree < 2) {
    return kFailed;
  }
  std::vector<double> breakpoints;
  if (!RangeBreakpoints(curve, &breakpoints)) return kFailed;
  std::vector<nlib::BezierPiece> pieces = nlib::CurveBezierPieces(curve);
  if (pieces.size() + 1 != breakpoints.size()) return kFailed;
  for (nlib::BezierPiece& piece : pieces) piece = ReduceBezier(piece);
  Spline spline = JoinPieces(pieces, breakpoints, curve->dimension);
  const double deviation = Deviation(curve, spline);
  if (error != nullptr) *error = deviation;
  if (!(deviation <= kCheckedShare * tolerance)) return kFailed;
  RemoveKnotsWithin(curve, tolerance, spline);
  if (error != nullptr) *error = Deviation(curve, spline);
  if (!ToCurve(spline, result, curve, stack)) return kFailed;
  if (flag != nullptr) *flag = 0;
  return 0;
}

int16_t N_toocra(const NCURVE* curve, double tolerance, NCURVE* result, NSTACK* stack) {
  if (result == nullptr || !(tolerance >= 0.0) || E_curdef(curve, "N_toocra") != 0) return kFailed;
  Spline spline = FromCurve(curve);
  RemoveKnotsWithin(curve, tolerance, spline);
  return ToCurve(spline, result, curve, stack) ? 0 : kFailed;
}

int16_t N_currot(NCURVE* curve, const NPOINT* point, const NPOINT* direction, double angle) {
  if (point == nullptr || direction == nullptr || !std::isfinite(angle) || E_curdef(curve, "N_currot") != 0) {
    return kFailed;
  }
  const double length = std::hypot(direction->x, direction->y, direction->z);
  if (!(length > 1e-14)) return kFailed;
  const double x = direction->x / length, y = direction->y / length, z = direction->z / length;
  const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
  const double rotation[3][3] = {{c + x * x * v, x * y * v - z * s, x * z * v + y * s},
                                 {y * x * v + z * s, c + y * y * v, y * z * v - x * s},
                                 {z * x * v - y * s, z * y * v + x * s, c + z * z * v}};
  for (int32_t i = 0; i <= curve->polygon.n; ++i) {
    curve->polygon.points[i] = Rotated(curve->polygon.points[i], rotation, *point);
  }
  return 0;
}

int16_t N_curext(const NCURVE* curve, int32_t option, double value, NCURVE* result) {
  (void)curve, (void)option, (void)value, (void)result;  // not offered by this library
  return kFailed;
}

int16_t N_appocp(const NCURVE* curve, const NPOINT* vector, double value, int32_t option1, int32_t option2,
                 int32_t option3, int32_t option4, double tolerance1, double tolerance2, double tolerance3,
                 NCURVE* result, NSTACK* stack) {
  (void)curve, (void)vector, (void)value, (void)option1, (void)option2, (void)option3, (void)option4;
  (void)tolerance1, (void)tolerance2, (void)tolerance3, (void)result, (void)stack;  // not offered by this library
  return kFailed;
}

int16_t N_symcmc(double factorA, const NCURVE* curveA, double factorB, const NCURVE* curveB, int32_t option,
                 NCURVE* result, NSTACK* stack) {
  (void)factorA, (void)curveA, (void)factorB, (void)curveB, (void)option, (void)result, (void)stack;
  return kFailed;  // not offered by this library
}

int16_t N_curxcd(const NCURVE* curve, double value, int32_t option, int32_t end, int32_t side, NCURVE* result,
                 NSTACK* stack, NSTACK* workStack) {
  (void)curve, (void)value, (void)option, (void)end, (void)side, (void)result, (void)stack, (void)workStack;
  return kFailed;  // not offered by this library
}

int16_t N_curxcp(const NCURVE* curve, const NPOINT* point, int32_t end, int32_t side, NCURVE* result, NSTACK* stack,
                 NSTACK* workStack) {
  (void)curve, (void)point, (void)end, (void)side, (void)result, (void)stack, (void)workStack;
  return kFailed;  // not offered by this library
}

int16_t N_gprcrr(const NCURVE* curve, double a, double b, double c, double d, NCURVE* result, NSTACK* stack) {
  (void)curve, (void)a, (void)b, (void)c, (void)d, (void)result, (void)stack;
  return kFailed;  // not offered by this library
}

int16_t N_gprcle(const NCURVE* curve, double x, double a, double b, int32_t side, double* value) {
  (void)curve, (void)x, (void)a, (void)b, (void)side, (void)value;
  return kFailed;  // not offered by this library
}

int16_t N_gprpal(const NCURVE* curve, double a, double b, double c, int32_t side, double* t, const NPOINT* q,
                 NPOINT* point) {
  (void)curve, (void)a, (void)b, (void)c, (void)side, (void)t, (void)q, (void)point;
  return kFailed;  // not offered by this library
}

namespace {

// The spline of IGES data (Euclidean points, separate weights) in
// homogeneous form; false for data that is not a curve.
bool SplineFromIges(int32_t n, int32_t degree, const double* knots, const double* weights, const NPOINT* points,
                    Spline* spline) {
  if (knots == nullptr || weights == nullptr || points == nullptr || degree < 1 || n < degree) return false;
  spline->degree = degree;
  spline->knots.assign(knots, knots + n + degree + 2);
  for (size_t i = 1; i < spline->knots.size(); ++i) {
    if (!std::isfinite(spline->knots[i]) || spline->knots[i] < spline->knots[i - 1]) return false;
  }
  spline->points.clear();
  for (int32_t i = 0; i <= n; ++i) {
    const double w = weights[i];
    if (!(w > 0.0) || !std::isfinite(w)) return false;
    spline->points.push_back(NHPOINT{points[i].x * w, points[i].y * w, points[i].z * w, w});
  }
  return true;
}

// The same shape over [a, b] (inside the range, a < b) with clamped ends:
// each end knot raised to multiplicity p by insertion, the control points
// outside dropped.
bool ClampSpline(Spline& spline, double a, double b) {
  const int32_t p = spline.degree;
  const int32_t last = static_cast<int32_t>(spline.knots.size()) - 1;
  if (!(a < b) || a < spline.knots[p] || b > spline.knots[last - p]) return false;
  while (Multiplicity(spline.knots, a) < p) InsertKnot(spline, a);
  while (Multiplicity(spline.knots, b) < p) InsertKnot(spline, b);
  const auto& knots = spline.knots;
  // The last p copies of a and the first p copies of b bound the clamped curve.
  const int32_t s = static_cast<int32_t>(std::upper_bound(knots.begin(), knots.end(), a) - knots.begin()) - p;
  const int32_t e = static_cast<int32_t>(std::lower_bound(knots.begin(), knots.end(), b) - knots.begin());
  if (s < 1 || e - 1 < s - 1 || e > static_cast<int32_t>(spline.points.size())) return false;
  Spline clamped;
  clamped.degree = p;
  clamped.dimension = spline.dimension;
  clamped.points.assign(spline.points.begin() + (s - 1), spline.points.begin() + e);
  clamped.knots.assign(p + 1, a);
  clamped.knots.insert(clamped.knots.end(), knots.begin() + s + p, knots.begin() + e);
  clamped.knots.insert(clamped.knots.end(), p + 1, b);
  if (clamped.knots.size() != clamped.points.size() + p + 1) return false;
  spline = std::move(clamped);
  return true;
}

}  // namespace

int16_t N_igspcn(int32_t n, int32_t degree, const double* knots, const double* weights, const NPOINT* points,
                 int32_t option, int32_t* m, double** knotsOut, double** weightsOut, NPOINT** pointsOut,
                 NSTACK* stack) {
  (void)option;
  if (m == nullptr || knotsOut == nullptr || weightsOut == nullptr || pointsOut == nullptr) return kFailed;
  Spline spline;
  if (!SplineFromIges(n, degree, knots, weights, points, &spline)) return kFailed;
  if (!ClampSpline(spline, spline.knots[degree], spline.knots[n + 1])) return kFailed;
  const int32_t count = static_cast<int32_t>(spline.points.size());
  double* newKnots = S_getr1d(static_cast<int32_t>(spline.knots.size()) - 1, stack);
  double* newWeights = S_getr1d(count - 1, stack);
  NPOINT* newPoints = S_getp1d(count - 1, stack);
  if (newKnots == nullptr || newWeights == nullptr || newPoints == nullptr) {
    U_kilblk(newKnots);
    U_kilblk(newWeights);
    U_kilblk(newPoints);
    return kFailed;
  }
  std::copy(spline.knots.begin(), spline.knots.end(), newKnots);
  for (int32_t i = 0; i < count; ++i) {
    const NHPOINT& h = spline.points[i];
    newWeights[i] = h.w;
    newPoints[i] = NPOINT{h.x / h.w, h.y / h.w, h.z / h.w};
  }
  *m = count - 1;
  *knotsOut = newKnots;
  *weightsOut = newWeights;
  *pointsOut = newPoints;
  return 0;
}

int16_t N_igs126(int32_t n, int32_t degree, const double* knots, const double* weights, const NPOINT* points,
                 const double range[2], NCURVE* curve, NSTACK* stack) {
  if (curve == nullptr || range == nullptr) return kFailed;
  Spline spline;
  if (!SplineFromIges(n, degree, knots, weights, points, &spline)) return kFailed;
  if (!ClampSpline(spline, range[0], range[1])) return kFailed;
  return ToCurve(spline, curve, nullptr, stack) ? 0 : kFailed;
}
