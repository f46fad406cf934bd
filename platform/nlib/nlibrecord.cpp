/*
 * Builds, copies, queries and checks the records that describe spline curves and surfaces by
 * homogeneous control points, knots and degrees. U_makcu2 and U_maksu2 wrap arrays the caller
 * already has, while U_makcu3 and the two copy functions fill new arrays obtained through an
 * NSTACK. Counts such as n and m are highest indices, so an array holds one element more and loops
 * run up to and including the count. Functions that build, copy or validate return 0 or kFailed,
 * whereas the yes or no questions answer 0 for unusable input. Shape questions are settled on the
 * Euclidean control points or by evaluating at the ends of the knot range.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "nlib.h"
#include "nlibbasis.h"

namespace {

constexpr int16_t kFailed = 1;
// Ends of a curve closer than this meet.
constexpr double kClosedGap = 1e-7;

NPOINT Euclid(const NHPOINT& h) {
  NPOINT p;
  A_euclid(&h, &p);
  return p;
}
NPOINT Minus(const NPOINT& a, const NPOINT& b) { return NPOINT{a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const NPOINT& a, const NPOINT& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
NPOINT Cross(const NPOINT& a, const NPOINT& b) {
  return NPOINT{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const NPOINT& a) { return std::sqrt(Dot(a, a)); }
double Distance(const NPOINT& a, const NPOINT& b) { return Length(Minus(a, b)); }

// Reads m + 1 knots without testing the pointer or the sizes, so callers run the shape check
// first. Equal neighbours are allowed, but a decrease, a NaN or an infinity is refused.
bool KnotsValid(const double* knots, int32_t m, int32_t p) {
  for (int32_t i = 0; i <= m; ++i) {
    if (!std::isfinite(knots[i])) return false;
    if (i > 0 && knots[i] < knots[i - 1]) return false;
  }
  // A run longer than p + 1 would break the curve apart.
  int32_t run = 1;
  // The run restarts at 1 on each new value. With p = 3, four equal knots pass and a fifth fails.
  for (int32_t i = 1; i <= m; ++i) {
    run = knots[i] == knots[i - 1] ? run + 1 : 1;
    if (run > p + 1) return false;
  }
  // The usable parameter range must have positive length, otherwise there is no span to evaluate.
  return knots[p] < knots[m - p];
}

// A weight must be strictly positive: zero would put the point at infinity, and mixed signs could
// make the denominator of the curve vanish.
bool PointValid(const NHPOINT& point) {
  return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z) && std::isfinite(point.w) &&
         point.w > 0.0;
}

bool WeightIsOne(const NHPOINT& point) { return std::fabs(point.w - 1.0) <= 1e-12; }

// A plane through the points within the tolerance: a point on it and a unit
// normal. Collinear or coincident points lie in many planes; one is given.
bool PointsPlanar(const std::vector<NPOINT>& points, double tolerance, NPOINT* origin, NPOINT* normal) {
  // Needs at least one point, since front() on an empty vector is undefined.
  const NPOINT& first = points.front();
  // The point farthest from the first gives the longest available base line, which keeps the cross
  // products below well conditioned. If all points coincide, far stays 0 and the axis is the zero
  // vector.
  size_t far = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    if (Distance(points[i], first) > Distance(points[far], first)) far = i;
  }
  const NPOINT axis = Minus(points[far], first);
  NPOINT best{0.0, 0.0, 0.0};
  // The length of each cross product is twice the area of the triangle formed with the axis, so
  // the largest one comes from the point farthest off the line and gives the steadiest normal.
  for (const NPOINT& point : points) {
    const NPOINT cross = Cross(axis, Minus(point, first));
    if (Length(cross) > Length(best)) best = cross;
  }
  *origin = first;
  const double length = Length(best);
  // Cross products scale with length squared, so the threshold does too. The added 1 keeps it
  // above zero when the axis is zero; an axis of length 10 gives about 1e-12.
  if (length <= 1e-14 * (1.0 + Dot(axis, axis))) {
    // All on one line (or one point): any plane holding the line.
    NPOINT across = std::fabs(axis.x) <= std::fabs(axis.y) && std::fabs(axis.x) <= std::fabs(axis.z)
                        ? NPOINT{1.0, 0.0, 0.0}
                        : (std::fabs(axis.y) <= std::fabs(axis.z) ? NPOINT{0.0, 1.0, 0.0} : NPOINT{0.0, 0.0, 1.0});
    // Crossing with the coordinate axis along which the line extends least cannot give zero for a
    // nonzero axis. For axis (0, 0, 5) the choice is (1, 0, 0), the product is (0, 5, 0) and the
    // normal becomes (0, 1, 0).
    NPOINT n = Length(axis) > 0.0 ? Cross(axis, across) : NPOINT{0.0, 0.0, 1.0};
    const double nLength = Length(n);
    *normal = NPOINT{n.x / nLength, n.y / nLength, n.z / nLength};
    return true;
  }
  *normal = NPOINT{best.x / length, best.y / length, best.z / length};
  // The normal has unit length, so the dot product is the signed distance from the plane and can
  // be compared with the tolerance directly.
  for (const NPOINT& point : points) {
    if (std::fabs(Dot(Minus(point, first), *normal)) > tolerance) return false;
  }
  return true;
}

std::vector<NPOINT> CurvePoints(const NCURVE* curve) {
  std::vector<NPOINT> points;
  for (int32_t i = 0; i <= curve->polygon.n; ++i) points.push_back(Euclid(curve->polygon.points[i]));
  return points;
}

// Parameters at which a boundary is compared: every distinct knot of the
// range and the middle of every span.
std::vector<double> SampleParameters(const NKNOTS& knots, int32_t p) {
  // Repeated knots form empty spans and are skipped, so no parameter is listed twice. With p = 2
  // and knots 0 0 0 1 2 2 2 the result is 0, 0.5, 1, 1.5, 2.
  std::vector<double> samples;
  for (int32_t i = p; i < knots.m - p; ++i) {
    if (knots.knots[i] < knots.knots[i + 1]) {
      samples.push_back(knots.knots[i]);
      samples.push_back(0.5 * (knots.knots[i] + knots.knots[i + 1]));
    }
  }
  samples.push_back(knots.knots[knots.m - p]);
  return samples;
}

}  // namespace

void U_inicur(NCURVE* curve) {
  if (curve != nullptr) *curve = NCURVE{};
}

void U_inisur(NSURF* surface) {
  if (surface != nullptr) *surface = NSURF{};
}

void U_curspu(NCURVE* curve, NHPOINT* points, double* knots) {
  if (curve == nullptr) return;
  curve->polygon.points = points;
  curve->knots.knots = knots;
}

void U_surspu(NSURF* surface, NHPOINT** net, double* knotsU, double* knotsV) {
  if (surface == nullptr) return;
  surface->net.rows = net;
  surface->knotsU.knots = knotsU;
  surface->knotsV.knots = knotsV;
}

// The curve keeps the pointers it is given, so both arrays must outlive it and later changes to
// them change the curve. The sizes must satisfy m = n + p + 1, for example n = 3, p = 3, m = 7;
// the sum is taken in 64 bits so that a large n cannot overflow.
int16_t U_makcu2(NCURVE* curve, NHPOINT* points, int32_t n, int32_t p, double* knots, int32_t m, NSTACK* stack) {
  if (curve == nullptr || points == nullptr || knots == nullptr || p < 1 || p > INT16_MAX || n < p ||
      static_cast<int64_t>(m) != n + int64_t{p} + 1) {
    return kFailed;
  }
  *curve = NCURVE{NPOLY{n, points}, static_cast<int16_t>(p), NKNOTS{m, knots}, 3};
  return 0;
}

// Coordinates are stored as they come, already multiplied by their weight: the point (1, 2, 3)
// with weight 2 is passed as 2, 4, 6 and 2. The inputs are copied, so the caller's arrays need not
// outlive the curve.
int16_t U_makcu3(NCURVE* curve, const double* wx, const double* wy, const double* wz, const double* w, int32_t n,
                 int32_t p, const double* knots, int32_t m, NSTACK* stack) {
  if (curve == nullptr || wx == nullptr || wy == nullptr || wz == nullptr || w == nullptr || knots == nullptr ||
      p < 1 || p > INT16_MAX || n < p || static_cast<int64_t>(m) != n + int64_t{p} + 1) {
    return kFailed;
  }
  NHPOINT* points = S_getc1d(n, stack);
  double* ownKnots = S_getr1d(m, stack);
  // One request may have succeeded while the other failed, so both blocks go to U_kilblk. The
  // curve has not been written yet and keeps its old contents.
  if (points == nullptr || ownKnots == nullptr) {
    U_kilblk(points);
    U_kilblk(ownKnots);
    return kFailed;
  }
  for (int32_t i = 0; i <= n; ++i) points[i] = NHPOINT{wx[i], wy[i], wz[i], w[i]};
  std::copy(knots, knots + m + 1, ownKnots);
  *curve = NCURVE{NPOLY{n, points}, static_cast<int16_t>(p), NKNOTS{m, ownKnots}, 3};
  return 0;
}

// Like U_makcu2, this stores the caller's net and knot pointers without copying. The u direction
// pairs n, p and mu, the v direction m, q and mv, and each must satisfy its own knot count rule.
int16_t U_maksu2(NSURF* surface, NHPOINT** net, int32_t n, int32_t m, int32_t p, int32_t q, double* knotsU,
                 double* knotsV, int32_t mu, int32_t mv, NSTACK* stack) {
  if (surface == nullptr || net == nullptr || knotsU == nullptr || knotsV == nullptr || p < 1 || q < 1 ||
      p > INT16_MAX || q > INT16_MAX || n < p || m < q || static_cast<int64_t>(mu) != n + int64_t{p} + 1 ||
      static_cast<int64_t>(mv) != m + int64_t{q} + 1) {
    return kFailed;
  }
  *surface =
      NSURF{NNET{n, m, net}, static_cast<int16_t>(p), static_cast<int16_t>(q), NKNOTS{mu, knotsU}, NKNOTS{mv, knotsV}};
  return 0;
}

// A deep copy: the target shares no array with the source. The target is assigned only after
// everything is copied, so a failure leaves it as it was. Arrays it pointed to before are not
// released here.
int16_t U_curcop(const NCURVE* source, NCURVE* target, NSTACK* stack) {
  if (source == nullptr || target == nullptr || source->polygon.points == nullptr || source->knots.knots == nullptr) {
    return kFailed;
  }
  NHPOINT* points = S_getc1d(source->polygon.n, stack);
  double* knots = S_getr1d(source->knots.m, stack);
  if (points == nullptr || knots == nullptr) {
    U_kilblk(points);
    U_kilblk(knots);
    return kFailed;
  }
  std::copy(source->polygon.points, source->polygon.points + source->polygon.n + 1, points);
  std::copy(source->knots.knots, source->knots.knots + source->knots.m + 1, knots);
  *target = NCURVE{NPOLY{source->polygon.n, points}, source->degree, NKNOTS{source->knots.m, knots}, source->dimension};
  return 0;
}

int16_t U_surcop(const NSURF* source, NSURF* target, NSTACK* stack) {
  if (source == nullptr || target == nullptr || source->net.rows == nullptr || source->knotsU.knots == nullptr ||
      source->knotsV.knots == nullptr) {
    return kFailed;
  }
  NHPOINT** net = S_getc2d(source->net.n, source->net.m, stack);
  double* knotsU = S_getr1d(source->knotsU.m, stack);
  double* knotsV = S_getr1d(source->knotsV.m, stack);
  if (net == nullptr || knotsU == nullptr || knotsV == nullptr) {
    U_kilblk(net);
    U_kilblk(knotsU);
    U_kilblk(knotsV);
    return kFailed;
  }
  // The net is an array of row pointers, so each row is copied separately; copying the pointers
  // would leave both surfaces sharing their points.
  for (int32_t i = 0; i <= source->net.n; ++i) {
    std::copy(source->net.rows[i], source->net.rows[i] + source->net.m + 1, net[i]);
  }
  std::copy(source->knotsU.knots, source->knotsU.knots + source->knotsU.m + 1, knotsU);
  std::copy(source->knotsV.knots, source->knotsV.knots + source->knotsV.m + 1, knotsV);
  *target = NSURF{NNET{source->net.n, source->net.m, net}, source->degreeU, source->degreeV,
                  NKNOTS{source->knotsU.m, knotsU}, NKNOTS{source->knotsV.m, knotsV}};
  return 0;
}

// The curve is defined from knots[p] to knots[m - p], not from the first to the last knot. With p
// = 2 and m = 6 those are indices 2 and 4. Both ends become 0 if the curve or its knots cannot be
// used, and either output may be null.
void U_curpar(const NCURVE* curve, double* start, double* end) {
  double first = 0.0, last = 0.0;
  if (curve != nullptr && curve->knots.knots != nullptr && curve->degree >= 0 && curve->knots.m - curve->degree >= 0 &&
      curve->degree <= curve->knots.m) {
    first = curve->knots.knots[curve->degree];
    last = curve->knots.knots[curve->knots.m - curve->degree];
  }
  if (start != nullptr) *start = first;
  if (end != nullptr) *end = last;
}

namespace {
void KnotRange(const NKNOTS& knots, int32_t p, double* start, double* end) {
  double first = 0.0, last = 0.0;
  // Requiring p <= m - p keeps both indices inside the array and the start from lying after the
  // end index.
  if (knots.knots != nullptr && p >= 0 && p <= knots.m - p) {
    first = knots.knots[p];
    last = knots.knots[knots.m - p];
  }
  if (start != nullptr) *start = first;
  if (end != nullptr) *end = last;
}
}  // namespace

void U_surpar(const NSURF* surface, double* uStart, double* uEnd, double* vStart, double* vEnd) {
  if (surface == nullptr) {
    for (double* out : {uStart, uEnd, vStart, vEnd}) {
      if (out != nullptr) *out = 0.0;
    }
    return;
  }
  KnotRange(surface->knotsU, surface->degreeU, uStart, uEnd);
  KnotRange(surface->knotsV, surface->degreeV, vStart, vEnd);
}

// Hands out the curve's own knot array, not a copy, so writing through it alters the curve. The
// value of m is the highest index, one less than the number of knots.
void U_curknt(const NCURVE* curve, int32_t* m, double** knots) {
  if (m != nullptr) *m = curve != nullptr ? curve->knots.m : 0;
  if (knots != nullptr) *knots = curve != nullptr ? curve->knots.knots : nullptr;
}

void U_curdeg(const NCURVE* curve, int16_t* degree) {
  if (degree != nullptr) *degree = curve != nullptr ? curve->degree : int16_t{0};
}

void U_surknt(const NSURF* surface, int32_t* mu, int32_t* mv, double** knotsU, double** knotsV) {
  if (mu != nullptr) *mu = surface != nullptr ? surface->knotsU.m : 0;
  if (mv != nullptr) *mv = surface != nullptr ? surface->knotsV.m : 0;
  if (knotsU != nullptr) *knotsU = surface != nullptr ? surface->knotsU.knots : nullptr;
  if (knotsV != nullptr) *knotsV = surface != nullptr ? surface->knotsV.knots : nullptr;
}

void U_surdeg(const NSURF* surface, int16_t* degreeU, int16_t* degreeV) {
  if (degreeU != nullptr) *degreeU = surface != nullptr ? surface->degreeU : int16_t{0};
  if (degreeV != nullptr) *degreeV = surface != nullptr ? surface->degreeV : int16_t{0};
}

// The net and knot arrays returned are those of the surface itself. A null surface yields zeros
// and null pointers, and any output that is not wanted may be null.
void U_surpku(const NSURF* surface, int32_t* n, int32_t* m, NHPOINT*** net, int32_t* mu, double** knotsU, int32_t* mv,
              double** knotsV) {
  if (n != nullptr) *n = surface != nullptr ? surface->net.n : 0;
  if (m != nullptr) *m = surface != nullptr ? surface->net.m : 0;
  if (net != nullptr) *net = surface != nullptr ? surface->net.rows : nullptr;
  U_surknt(surface, mu, mv, knotsU, knotsV);
}

// U_cur3t2 changes only the dimension mark and leaves z in the points, so z is cleared here before
// the curve counts as three-dimensional. Going to 2D and back therefore flattens a curve. Curves
// not marked 2D keep their z.
void U_cur2t3(NCURVE* curve) {
  if (curve == nullptr) return;
  if (curve->dimension == NCURVE_2D && curve->polygon.points != nullptr) {
    for (int32_t i = 0; i <= curve->polygon.n; ++i) curve->polygon.points[i].z = 0.0;
  }
  curve->dimension = 3;
}

void U_cur3t2(NCURVE* curve) {
  if (curve != nullptr) curve->dimension = NCURVE_2D;
}

int16_t U_iscur3(const NCURVE* curve) { return curve != nullptr && curve->dimension != NCURVE_2D ? 1 : 0; }

// Tests each weight against 1, not against the other weights: a curve whose weights are all 2 is
// reported as rational although its shape is that of a polynomial curve.
int16_t U_iscurr(const NCURVE* curve) {
  if (curve == nullptr || curve->polygon.points == nullptr) return 0;
  for (int32_t i = 0; i <= curve->polygon.n; ++i) {
    if (!WeightIsOne(curve->polygon.points[i])) return 1;
  }
  return 0;
}

int16_t U_issurr(const NSURF* surface) {
  if (surface == nullptr || surface->net.rows == nullptr) return 0;
  for (int32_t i = 0; i <= surface->net.n; ++i) {
    for (int32_t j = 0; j <= surface->net.m; ++j) {
      if (!WeightIsOne(surface->net.rows[i][j])) return 1;
    }
  }
  return 0;
}

// Compares end positions only, so a closed curve may still have a corner where it meets. A failed
// evaluation counts as not closed.
int16_t U_iscurc(const NCURVE* curve) {
  double start, end;
  U_curpar(curve, &start, &end);
  NPOINT first, last;
  if (N_curevn(curve, start, 1, &first) != 0 || N_curevn(curve, end, 2, &last) != 0) return 0;
  return Distance(first, last) < kClosedGap ? 1 : 0;
}

// Direction 1 compares the edges at the two ends of u while stepping along v, and direction 2 the
// reverse. One sample that fails to evaluate or lies kClosedGap or more apart settles the answer
// as 0.
int16_t U_issurc(const NSURF* surface, int32_t direction) {
  if (!nlib::SurfaceShapeValid(surface) || (direction != 1 && direction != 2)) return 0;
  double u0, u1, v0, v1;
  U_surpar(surface, &u0, &u1, &v0, &v1);
  const bool alongU = direction == 1;
  const std::vector<double> samples = alongU ? SampleParameters(surface->knotsV, surface->degreeV)
                                             : SampleParameters(surface->knotsU, surface->degreeU);
  for (double s : samples) {
    NPOINT a, b;
    const int16_t statusA = alongU ? N_surevn(surface, u0, s, 1, 1, &a) : N_surevn(surface, s, v0, 1, 1, &a);
    const int16_t statusB = alongU ? N_surevn(surface, u1, s, 2, 1, &b) : N_surevn(surface, s, v1, 1, 2, &b);
    // Written as a negated less-than so that a NaN distance also counts as a gap.
    if (statusA != 0 || statusB != 0 || !(Distance(a, b) < kClosedGap)) return 0;
  }
  return 1;
}

// Judges the control points. With positive weights the curve stays within their convex hull, so
// points near a line keep the curve near it as well.
int16_t U_iscurl(const NCURVE* curve, double tolerance) {
  if (!nlib::CurveShapeValid(curve)) return 0;
  const std::vector<NPOINT> points = CurvePoints(curve);
  const NPOINT axis = Minus(points.back(), points.front());
  const double length = Length(axis);
  for (const NPOINT& point : points) {
    const NPOINT offset = Minus(point, points.front());
    // The cross product length divided by the axis length is the distance from the line: axis (4,
    // 0, 0) and offset (1, 3, 0) give 12 / 4 = 3. If the first and last points coincide there is
    // no line, and the distance to that point is used, so a closed loop passes only when it is
    // tiny.
    const double distance = length > 0.0 ? Length(Cross(axis, offset)) / length : Length(offset);
    if (!(distance <= tolerance)) return 0;
  }
  return 1;
}

// The return value reports only whether the input could be used; the answer is in planar. The
// point and normal are filled in even when the curve turns out not to be planar.
int16_t U_iscurf(const NCURVE* curve, double tolerance, NPOINT* point, NPOINT* normal, int32_t* planar, NSTACK* stack) {
  if (point == nullptr || normal == nullptr || planar == nullptr || !nlib::CurveShapeValid(curve)) return kFailed;
  *planar = PointsPlanar(CurvePoints(curve), tolerance, point, normal) ? 1 : 0;
  return 0;
}

int16_t U_issurf(const NSURF* surface, int32_t option, int32_t* planar, int32_t* degenerate) {
  if (planar == nullptr || degenerate == nullptr || !nlib::SurfaceShapeValid(surface)) return kFailed;
  std::vector<NPOINT> points;
  // The box starts inside out, so the first point replaces both corners.
  NBOX box{{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
  for (int32_t i = 0; i <= surface->net.n; ++i) {
    for (int32_t j = 0; j <= surface->net.m; ++j) {
      const NPOINT p = Euclid(surface->net.rows[i][j]);
      points.push_back(p);
      box.min = NPOINT{std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
      box.max = NPOINT{std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
    }
  }
  // The diagonal of the box scales the flatness tolerance: a net 500 across may deviate by 5e-5,
  // while nets smaller than 1 get the fixed 1e-7.
  const double size = Distance(box.min, box.max);
  NPOINT origin, normal;
  *planar = PointsPlanar(points, 1e-7 * std::max(size, 1.0), &origin, &normal) ? 1 : 0;
  // A net on one line spans no plane of its own.
  NPOINT far = points.front();
  // Repeats the farthest point and widest cross product search of PointsPlanar, with the same
  // threshold. A net on one line is therefore reported as both planar and degenerate.
  for (const NPOINT& p : points) {
    if (Distance(p, points.front()) > Distance(far, points.front())) far = p;
  }
  const NPOINT axis = Minus(far, points.front());
  double widest = 0.0;
  for (const NPOINT& p : points) widest = std::max(widest, Length(Cross(axis, Minus(p, points.front()))));
  *degenerate = widest <= 1e-14 * (1.0 + Dot(axis, axis)) ? 1 : 0;
  return 0;
}

int16_t E_curdef(const NCURVE* curve, const char* caller) {
  // The shape check comes first because the knot and point loops index the arrays by the counts
  // stored in the record.
  if (!nlib::CurveShapeValid(curve)) return kFailed;
  if (!KnotsValid(curve->knots.knots, curve->knots.m, curve->degree)) return kFailed;
  for (int32_t i = 0; i <= curve->polygon.n; ++i) {
    if (!PointValid(curve->polygon.points[i])) return kFailed;
  }
  return 0;
}

int16_t E_curinp(const NCURVE* curve, const char* caller) { return E_curdef(curve, caller); }

// Each knot vector is checked against the degree of its own direction, then every point of the
// net. The first failure ends the check, and nothing in the surface is changed.
int16_t E_surinp(const NSURF* surface, const char* caller) {
  if (!nlib::SurfaceShapeValid(surface)) return kFailed;
  if (!KnotsValid(surface->knotsU.knots, surface->knotsU.m, surface->degreeU) ||
      !KnotsValid(surface->knotsV.knots, surface->knotsV.m, surface->degreeV)) {
    return kFailed;
  }
  for (int32_t i = 0; i <= surface->net.n; ++i) {
    for (int32_t j = 0; j <= surface->net.m; ++j) {
      if (!PointValid(surface->net.rows[i][j])) return kFailed;
    }
  }
  return 0;
}

// Only a weight of exactly zero takes the special branch; any other weight divides. The point (2,
// 4, 6) with weight 2 becomes (1, 2, 3). With a null argument the output is left untouched.
void A_euclid(const NHPOINT* homogeneous, NPOINT* point) {
  if (homogeneous == nullptr || point == nullptr) return;
  const double w = homogeneous->w;
  // A point at infinity has no Euclidean form: its direction is kept.
  if (w == 0.0) {
    *point = NPOINT{homogeneous->x, homogeneous->y, homogeneous->z};
    return;
  }
  *point = NPOINT{homogeneous->x / w, homogeneous->y / w, homogeneous->z / w};
}

void A_extpoc(const NPOINT* point, double* x, double* y, double* z) {
  if (point == nullptr) return;
  if (x != nullptr) *x = point->x;
  if (y != nullptr) *y = point->y;
  if (z != nullptr) *z = point->z;
}

void G_dispop(const NPOINT* a, const NPOINT* b, double* distance) {
  if (a == nullptr || b == nullptr || distance == nullptr) return;
  *distance = Distance(*a, *b);
}

// The box holds two corner points, while the outputs are ordered by axis as minimum then maximum.
// The two arrays must stay in the same order, since they are matched by index.
void G_boxbre(const NBOX* box, double* xMin, double* xMax, double* yMin, double* yMax, double* zMin, double* zMax) {
  if (box == nullptr) return;
  const double values[6] = {box->min.x, box->max.x, box->min.y, box->max.y, box->min.z, box->max.z};
  double* outs[6] = {xMin, xMax, yMin, yMax, zMin, zMax};
  for (int32_t i = 0; i < 6; ++i) {
    if (outs[i] != nullptr) *outs[i] = values[i];
  }
}

// Here rows and columns are true counts, unlike the highest indices used for nets and knots. A
// matrix that is not square gets ones on its main diagonal: 2 by 3 gives 1 0 0 and 0 1 0.
void M_inirma(NMATRIX matrix, int32_t rows, int32_t columns) {
  if (matrix == nullptr) return;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < columns; ++j) matrix[i][j] = i == j ? 1.0 : 0.0;
  }
}
