// Curves through points (global interpolation) and points onto curves
// (Newton point inversion).
#include <algorithm>
#include <cmath>
#include <vector>

#include "nlib.h"
#include "nlibbasis.h"

namespace {

constexpr int16_t kFailed = 1;
// The only mode N_fitgca accepts; other values are refused.
constexpr int32_t kChordLengthAveraged = 2;
// A chord shorter than this share of the whole polyline repeats a point.
constexpr double kRepeatedPointShare = 1e-12;
// Reaching this limit is no error for a curve: NewtonFoot returns the best parameter so far.
constexpr int32_t kNewtonSteps = 50;

double Distance(const NPOINT& a, const NPOINT& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }
double Dot(const NPOINT& a, const NPOINT& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
NPOINT Minus(const NPOINT& a, const NPOINT& b) { return NPOINT{a.x - b.x, a.y - b.y, a.z - b.z}; }

// Chord-length parameters in [0, 1]; false when a chord repeats a point.
bool ChordParameters(const NPOINT* points, int32_t n, std::vector<double>* parameters) {
  // n is the highest point index, so there are n + 1 points and n chords. Points at 0, 3, 4 and 10
  // on a line have chords 3, 1 and 6 and get parameters 0, 0.3, 0.4 and 1.
  std::vector<double> chords(n);
  double total = 0.0;
  for (int32_t k = 1; k <= n; ++k) total += chords[k - 1] = Distance(points[k], points[k - 1]);
  // Rejects NaN or overflowing coordinates and a polyline whose points all coincide, before the
  // divisions by total.
  if (!std::isfinite(total) || !(total > 0.0)) return false;
  // The last parameter is finally set to exactly 1.0, because the running sum can miss it by
  // rounding and it has to meet the end knot.
  parameters->assign(n + 1, 0.0);
  for (int32_t k = 1; k <= n; ++k) {
    // Two equal parameters would give two equal rows in the collocation system, which then has no
    // unique solution.
    if (!(chords[k - 1] > kRepeatedPointShare * total)) return false;
    (*parameters)[k] = (*parameters)[k - 1] + chords[k - 1] / total;
  }
  (*parameters)[n] = 1.0;
  return true;
}

// Clamped knots whose interior values average p consecutive parameters.
std::vector<double> AveragedKnots(const std::vector<double>& parameters, int32_t p) {
  const int32_t n = static_cast<int32_t>(parameters.size()) - 1;
  std::vector<double> knots(n + p + 2, 0.0);
  // With parameters 0, 0.3, 0.4, 1 and p = 2, the one interior knot is (0.3 + 0.4) / 2 = 0.35,
  // giving 0, 0, 0, 0.35, 1, 1, 1. For n == p there is no interior knot. Averaging keeps knots and
  // parameters interleaved, which is what makes the system solvable.
  for (int32_t j = 1; j <= n - p; ++j) {
    double sum = 0.0;
    for (int32_t i = j; i < j + p; ++i) sum += parameters[i];
    knots[j + p] = sum / p;
  }
  std::fill(knots.end() - (p + 1), knots.end(), 1.0);
  return knots;
}

// Solves the collocation system row by row: row k holds the p + 1 basis
// values at its parameter, starting at column first[k]. The matrix is
// totally positive and banded, so elimination without pivoting keeps every
// row within its own p + 1 columns.
bool SolveBanded(std::vector<std::vector<double>>& rows, const std::vector<int32_t>& first, std::vector<NPOINT>& rhs) {
  const int32_t count = static_cast<int32_t>(rows.size());
  for (int32_t j = 0; j < count; ++j) {
    // Column j sits at offset j - first[j] in the packed row, so the diagonal must lie within the
    // stored p + 1 entries.
    const double pivot = rows[j][j - first[j]];
    if (!std::isfinite(pivot) || pivot == 0.0) return false;
    // Stopping at the first row that begins right of column j relies on first being
    // non-decreasing, which ascending parameters give.
    for (int32_t r = j + 1; r < count && first[r] <= j; ++r) {
      const double factor = rows[r][j - first[r]] / pivot;
      if (factor == 0.0) continue;
      // Row r starts and ends no further left than row j, so these columns all exist in its
      // storage.
      for (int32_t c = j; c < first[j] + static_cast<int32_t>(rows[j].size()); ++c) {
        rows[r][c - first[r]] -= factor * rows[j][c - first[j]];
      }
      rhs[r] = Minus(rhs[r], NPOINT{rhs[j].x * factor, rhs[j].y * factor, rhs[j].z * factor});
    }
  }
  // Back substitution from the last row. The right-hand sides are overwritten in place and end up
  // as the control points.
  for (int32_t j = count - 1; j >= 0; --j) {
    NPOINT value = rhs[j];
    for (int32_t c = j + 1; c < first[j] + static_cast<int32_t>(rows[j].size()); ++c) {
      const double a = rows[j][c - first[j]];
      value = Minus(value, NPOINT{rhs[c].x * a, rhs[c].y * a, rhs[c].z * a});
    }
    const double pivot = rows[j][j - first[j]];
    rhs[j] = NPOINT{value.x / pivot, value.y / pivot, value.z / pivot};
    if (!std::isfinite(rhs[j].x) || !std::isfinite(rhs[j].y) || !std::isfinite(rhs[j].z)) return false;
  }
  return true;
}

// A failed evaluation counts as infinitely far, so the searches below turn away from it without a
// separate error path.
double DistanceAt(const NCURVE* curve, const NPOINT& point, double t) {
  NPOINT at;
  return N_curevn(curve, t, 1, &at) == 0 ? Distance(at, point) : INFINITY;
}

// Newton on (C(t) - P) · C'(t) = 0 from t, kept inside the range; a step
// that would move away from the point is halved until it does not.
double NewtonFoot(const NCURVE* curve, const NPOINT& point, double t, double start, double end, double distanceTol,
                  double cosineTol) {
  // A step is taken only if the distance does not grow, so the returned parameter is at least as
  // near as the start.
  double distance = DistanceAt(curve, point, t);
  for (int32_t step = 0; step < kNewtonSteps; ++step) {
    NPOINT d[3];
    if (N_curder(curve, t, 1, 2, d) != 0) break;
    const NPOINT offset = Minus(d[0], point);
    const double speed = std::sqrt(Dot(d[1], d[1]));
    if (distance <= distanceTol || speed == 0.0) break;
    const double f = Dot(d[1], offset);
    // The cosine of the angle between tangent and offset, tested without dividing: with tolerance
    // 1e-3, speed 2 and distance 5, |f| must be at most 0.01.
    if (std::fabs(f) <= cosineTol * speed * distance) break;
    const double slope = Dot(d[2], offset) + speed * speed;
    // Where the slope is not positive, Newton would head for a maximum of the distance. Instead
    // the step aims at the end of the range on the falling side: f > 0 means the distance grows
    // with t, so it goes to start.
    double next = slope > 0.0 ? std::clamp(t - f / slope, start, end) : (f > 0.0 ? start : end);
    double nextDistance = DistanceAt(curve, point, next);
    // The negated test makes a NaN distance count as worse and keeps halving.
    for (int32_t halving = 0; halving < 40 && !(nextDistance <= distance); ++halving) {
      next = (t + next) / 2.0;
      nextDistance = DistanceAt(curve, point, next);
    }
    if (!(nextDistance <= distance)) break;
    // Estimates the way moved along the curve. A step clamped back onto the same range end gives 0
    // and ends the search there.
    const double moved = std::fabs(next - t) * speed;
    t = next;
    distance = nextDistance;
    if (moved <= distanceTol) break;
  }
  return t;
}

// The parameters of the points of a sampling over every span that lie
// nearer than both their neighbours (the basins of the nearest point).
std::vector<double> NearSamples(const NCURVE* curve, const NPOINT& point) {
  const int32_t p = curve->degree;
  const double* knots = curve->knots.knots;
  // The sampling is denser for higher degrees, which can have more valleys per span: 32 intervals
  // for a cubic.
  const int32_t perSpan = 8 * (p + 1);
  std::vector<double> parameters, distances;
  for (int32_t i = p; i < curve->knots.m - p; ++i) {
    if (!(knots[i] < knots[i + 1])) continue;
    // Later spans skip k = 0, since that parameter was already the last sample of the span before.
    // Two cubic spans give 33 + 32 = 65 samples.
    for (int32_t k = parameters.empty() ? 0 : 1; k <= perSpan; ++k) {
      const double t = knots[i] + (knots[i + 1] - knots[i]) * k / perSpan;
      parameters.push_back(t);
      distances.push_back(DistanceAt(curve, point, t));
    }
  }
  std::vector<double> found;
  const size_t count = parameters.size();
  for (size_t k = 0; k < count; ++k) {
    // Ties count as near, so a flat stretch yields several starts rather than none, and the first
    // and last sample need to beat only one neighbour.
    const bool belowPrevious = k == 0 || distances[k] <= distances[k - 1];
    const bool belowNext = k + 1 == count || distances[k] <= distances[k + 1];
    if (belowPrevious && belowNext) found.push_back(parameters[k]);
  }
  return found;
}

}  // namespace

int16_t N_fitgca(const NPOINT* points, int32_t n, int32_t highestControl, int32_t degree, int32_t mode, NCURVE* curve,
                 NSTACK* stack) {
  // Interpolation needs as many control points as data points, hence highestControl == n, and at
  // least degree + 1 of them. The cap on n also keeps n + p + 2 well inside 32 bits.
  if (points == nullptr || curve == nullptr || mode != kChordLengthAveraged || highestControl != n || degree < 1 ||
      n < degree || n > (1 << 24)) {
    return kFailed;
  }
  std::vector<double> parameters;
  if (!ChordParameters(points, n, &parameters)) return kFailed;
  const int32_t p = degree;
  std::vector<double> knots = AveragedKnots(parameters, p);
  const int32_t m = n + p + 1;
  std::vector<std::vector<double>> rows(n + 1, std::vector<double>(p + 1));
  std::vector<int32_t> first(n + 1);
  std::vector<NPOINT> rhs(points, points + n + 1);
  for (int32_t k = 0; k <= n; ++k) {
    // The last parameter lies on the end knot, where no span begins, so side 2 picks the span that
    // ends there.
    const int32_t span = nlib::FindSpan(knots.data(), m, p, parameters[k], k == n ? 2 : 1);
    if (span < 0) return kFailed;
    first[k] = span - p;
    nlib::BasisFunctions(span, parameters[k], p, knots.data(), rows[k].data());
  }
  // Solved before storage is taken from the stack, so a singular system leaves nothing to release.
  if (!SolveBanded(rows, first, rhs)) return kFailed;
  // The allocators take the highest index: n gives n + 1 points and m gives m + 1 knots.
  NHPOINT* polygon = S_getc1d(n, stack);
  double* knotArray = S_getr1d(m, stack);
  if (polygon == nullptr || knotArray == nullptr) {
    U_kilblk(polygon);
    U_kilblk(knotArray);
    return kFailed;
  }
  // Weight 1 throughout makes the curve non-rational, so the solved points serve as homogeneous
  // ones unchanged.
  for (int32_t i = 0; i <= n; ++i) polygon[i] = NHPOINT{rhs[i].x, rhs[i].y, rhs[i].z, 1.0};
  std::copy(knots.begin(), knots.end(), knotArray);
  *curve = NCURVE{NPOLY{n, polygon}, static_cast<int16_t>(p), NKNOTS{m, knotArray}, 3};
  return 0;
}

int16_t N_gprpin(const NCURVE* curve, const NPOINT* point, double start, double distanceTol, double cosineTol,
                 double* t, NPOINT* nearest) {
  if (point == nullptr || t == nullptr || nearest == nullptr || E_curdef(curve, "N_gprpin") != 0) return kFailed;
  double first = 0.0, last = 0.0;
  U_curpar(curve, &first, &last);
  // Newton from the caller's start and from every basin of a sampling, so
  // that a start in the wrong valley still finds the nearest point.
  std::vector<double> starts = NearSamples(curve, *point);
  // std::clamp would pass a NaN on, so a start that is not finite is first replaced by the
  // beginning of the range.
  starts.push_back(std::clamp(std::isfinite(start) ? start : first, first, last));
  double bestDistance = INFINITY;
  for (double candidate : starts) {
    const double foot = NewtonFoot(curve, *point, candidate, first, last, distanceTol, cosineTol);
    NPOINT at;
    if (N_curevn(curve, foot, 1, &at) != 0) continue;
    const double distance = Distance(at, *point);
    // The strict comparison keeps the earlier candidate on a tie. Samples come in ascending order
    // and the caller's start comes last, so it wins only by being nearer.
    if (distance < bestDistance) {
      bestDistance = distance;
      *t = foot;
      *nearest = at;
    }
  }
  // Fails only when no candidate could be evaluated; a search that ran out of steps is not
  // reported.
  return std::isfinite(bestDistance) ? 0 : kFailed;
}

namespace {

constexpr int32_t kSurfaceNewtonSteps = 50;
// A step that would not lower the distance is halved at most this often.
constexpr int32_t kStepHalvings = 30;

// Position with the first and second partial derivatives at one (u, v), enough for a full Newton
// step.
struct SurfaceState {
  NPOINT point, su, sv, suu, suv, svv;
};

bool SurfaceStateAt(const NSURF* surface, double u, double v, SurfaceState* state) {
  NPOINT ders[9];
  if (N_surder(surface, u, v, 1, 1, 2, ders) != 0) return false;
  // Index k * 3 + l: k derivatives in U, l in V.
  *state = SurfaceState{ders[0], ders[3], ders[1], ders[6], ders[4], ders[2]};
  return true;
}

}  // namespace

// Unlike N_gprpin this searches from the caller's start alone, so it finds a foot in that
// neighbourhood, not necessarily the nearest one. The outputs follow the iteration and hold the
// latest position even when a later step fails.
int16_t N_gprsin(const NSURF* surface, const NPOINT* point, double uStart, double vStart, double distanceTol,
                 double cosineTol, double* u, double* v, NPOINT* foot) {
  if (point == nullptr || u == nullptr || v == nullptr || foot == nullptr || E_surinp(surface, "N_gprsin") != 0) {
    return kFailed;
  }
  double ua = 0.0, ub = 0.0, va = 0.0, vb = 0.0;
  U_surpar(surface, &ua, &ub, &va, &vb);
  double uu = std::clamp(std::isfinite(uStart) ? uStart : ua, ua, ub);
  double vv = std::clamp(std::isfinite(vStart) ? vStart : va, va, vb);
  SurfaceState state;
  if (!SurfaceStateAt(surface, uu, vv, &state)) return kFailed;
  *u = uu;
  *v = vv;
  *foot = state.point;
  for (int32_t step = 0; step < kSurfaceNewtonSteps; ++step) {
    const NPOINT r = Minus(state.point, *point);
    const double distance = std::sqrt(Dot(r, r));
    if (distance <= distanceTol) return 0;
    const double lu = std::sqrt(Dot(state.su, state.su)), lv = std::sqrt(Dot(state.sv, state.sv));
    // A vanishing partial derivative does not count as perpendicular, so a pole is not taken for a
    // solution on that ground.
    const bool perpendicularU = lu > 0.0 && std::fabs(Dot(state.su, r)) <= cosineTol * lu * distance;
    const bool perpendicularV = lv > 0.0 && std::fabs(Dot(state.sv, r)) <= cosineTol * lv * distance;
    if (perpendicularU && perpendicularV) return 0;
    // Newton on the gradient of |S - P|^2 / 2.
    const double a = Dot(state.su, state.su) + Dot(r, state.suu);
    const double b = Dot(state.su, state.sv) + Dot(r, state.suv);
    const double c = Dot(state.sv, state.sv) + Dot(r, state.svv);
    const double gu = Dot(r, state.su), gv = Dot(r, state.sv);
    const double det = a * c - b * b;
    double du = 0.0, dv = 0.0;
    // Both conditions together mean the second-derivative matrix is positive definite. The 2 by 2
    // system is then solved directly: a = 2, b = 0, c = 4, gu = 2, gv = -4 gives det = 8, du = -1
    // and dv = 1.
    if (det > 0.0 && a > 0.0) {
      du = -(c * gu - b * gv) / det;
      dv = -(a * gv - b * gu) / det;
    } else {
      // Not a minimum's basin: a Gauss-Newton step, which always descends.
      const double ga = Dot(state.su, state.su), gb = Dot(state.su, state.sv), gc = Dot(state.sv, state.sv);
      const double gdet = ga * gc - gb * gb;
      // Zero when the tangents are parallel or one of them vanishes, so no step can be derived.
      if (!(gdet > 0.0)) return kFailed;
      du = -(gc * gu - gb * gv) / gdet;
      dv = -(ga * gv - gb * gu) / gdet;
    }
    SurfaceState next;
    double nu = uu, nv = vv;
    bool improved = false;
    // The full step is tried first, then up to 30 halvings. The clamp is applied afresh to the
    // shortened step.
    for (int32_t halving = 0; halving <= kStepHalvings; ++halving) {
      nu = std::clamp(uu + du, ua, ub);
      nv = std::clamp(vv + dv, va, vb);
      if (!SurfaceStateAt(surface, nu, nv, &next)) return kFailed;
      const NPOINT nr = Minus(next.point, *point);
      // Equality is accepted so that a step held in place by the range limits counts as done, with
      // moved = 0 below.
      if (Dot(nr, nr) <= distance * distance) {
        improved = true;
        break;
      }
      du *= 0.5;
      dv *= 0.5;
    }
    // Measured in space, not in parameters, and before state is replaced by next.
    const double moved = Distance(next.point, state.point);
    uu = nu;
    vv = nv;
    state = next;
    *u = uu;
    *v = vv;
    *foot = state.point;
    // If even the shortest step did not help, the position cannot be improved noticeably and is
    // reported as found.
    if (!improved || moved <= distanceTol) return 0;
  }
  // Still moving after the last step: here, unlike in the curve search, that is a failure.
  return kFailed;
}
