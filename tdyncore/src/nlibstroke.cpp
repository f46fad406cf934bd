#include "nlibstroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "error.h"
#include "matrix.h"
#include "tracebuild.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracepolyline.h"

namespace {

// The samples of the flatness test sit at multiples of this share of the interval.
constexpr double kFlatSampleStep = 0.212346;
constexpr int32_t kFlatSamples = 4;
// Beyond the four samples the curve must lie within the tolerance of the
// chord itself at this many steps of the interval. Between two checked points
// the deviation can grow by about 1 / steps^2 of the largest one, so the
// checked points must stay that share inside the tolerance.
constexpr int32_t kChordChecks = 16;
constexpr double kChordCheckShare = 0.995;
// An interval shorter than 2^-50 of the curve's range counts as flat.
constexpr int32_t kSmallestIntervalExponent = -50;
// A point this close to the last vertex adds nothing.
constexpr double kSamePoint = 1e-14;
// Exact arcs.
constexpr double kFullSweepDegrees = 1e-6;
constexpr double kShortChord = 1e-6;
constexpr double kNormalZero = 1e-14;
constexpr double kRangeSweepDegrees = 1e-9;
constexpr double kEqualEnds = 1e-14;
constexpr int16_t kArcTypeCode = 2;
// A range shorter than this strokes nothing.
constexpr double kEmptyRange = 1e-14;

constexpr double kPi = std::numbers::pi;

using Params = std::vector<double>;

int32_t ResolveTolerance(double tolerance, double* resolved) {
  if (tolerance == 0.0) ERR_PASS(MathGetTolerance(TOL_CHORD, &tolerance));
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  *resolved = tolerance;
  return 0;
}

bool Finite(const POINT3_t& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

int32_t EvaluateCurve(const NCURVE* curve, double t, int32_t side, POINT3_t* point) {
  NPOINT at;
  if (N_curevn(curve, t, side, &at) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  *point = POINT3_t{at.x, at.y, at.z};
  if (!Finite(*point)) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

// The surface at a point of the parameter plane, snapped into the range and
// tried again when NLib refuses it.
int32_t EvaluateSurface(const NSURF* surface, const POINT3_t& uv, POINT3_t* point) {
  NPOINT at;
  if (N_surevn(surface, uv.x, uv.y, 1, 1, &at) != 0) {
    double u = uv.x, v = uv.y;
    ERR_PASS(NLIBSurfaceSnapParams(surface, &u, &v));
    if (N_surevn(surface, u, v, 1, 1, &at) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  *point = POINT3_t{at.x, at.y, at.z};
  if (!Finite(*point)) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

double LineDistance3D(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvProjectPointOnLine3D(&p, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}

double LineDistance2D(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvProjectPointOnLine2D(&p, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}

double SegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvClosestPointOnSegment3D(&p, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}

POINT3_t InPlane(const POINT3_t& p) { return POINT3_t{p.x, p.y, 0.0}; }

// What one stroke needs: the curve, the surface of a par-curve, both
// tolerances and the shortest interval worth halving.
struct StrokeJob {
  const NCURVE* curve;
  const NSURF* surface;
  double tolerance3D;
  double tolerance2D;
  double smallestInterval;
};

StrokeJob MakeJob(const NCURVE* curve, const NSURF* surface, double tolerance3D, double tolerance2D) {
  double start = 0.0, end = 0.0;
  U_curpar(curve, &start, &end);
  return StrokeJob{curve, surface, tolerance3D, tolerance2D,
                   std::ldexp(std::fabs(end - start), kSmallestIntervalExponent)};
}

// The curve within the tolerance of the chord P0 P1 at the check steps.
int32_t HoldsChord3D(const NCURVE* curve, double tolerance, double t0, double t1, const POINT3_t& p0,
                     const POINT3_t& p1) {
  for (int32_t k = 1; k < kChordChecks; ++k) {
    POINT3_t at;
    ERR_PASS(EvaluateCurve(curve, t0 + (t1 - t0) * k / kChordChecks, 1, &at));
    if (!(SegmentDistance(at, p0, p1) <= kChordCheckShare * tolerance)) return 0;
  }
  return 1;
}

int32_t IsFlat3D(const NCURVE* curve, double tolerance, double t0, double t1) {
  POINT3_t p0, p1;
  ERR_PASS(EvaluateCurve(curve, t0, 1, &p0));
  ERR_PASS(EvaluateCurve(curve, t1, 1, &p1));
  for (int32_t k = 1; k <= kFlatSamples; ++k) {
    POINT3_t at;
    ERR_PASS(EvaluateCurve(curve, t0 + k * kFlatSampleStep * (t1 - t0), 1, &at));
    if (LineDistance3D(at, p0, p1) > tolerance) return 0;
  }
  return HoldsChord3D(curve, tolerance, t0, t1, p0, p1);
}

int32_t IsFlatOnSurface(const NCURVE* curve, const NSURF* surface, double tolerance3D, double tolerance2D, double t0,
                        double t1) {
  const double h = (t1 - t0) / 4.0;
  POINT3_t p0, p1;
  ERR_PASS(EvaluateCurve(curve, t0, 1, &p0));
  ERR_PASS(EvaluateCurve(curve, t1, 1, &p1));
  p0 = InPlane(p0), p1 = InPlane(p1);
  POINT3_t inner[3];
  for (int32_t k = 1; k <= 3; ++k) {
    ERR_PASS(EvaluateCurve(curve, t0 + k * h, 1, &inner[k - 1]));
    inner[k - 1] = InPlane(inner[k - 1]);
    if (LineDistance2D(inner[k - 1], p0, p1) > tolerance2D) return 0;
  }
  POINT3_t q0, q1;
  ERR_PASS(EvaluateSurface(surface, p0, &q0));
  ERR_PASS(EvaluateSurface(surface, p1, &q1));
  bool flat = false;
  const POINT3_t chord = MathSub(q1, q0);
  if (tolerance3D * tolerance3D > MathDot(chord, chord)) {
    POINT3_t r1, r2;
    ERR_PASS(EvaluateSurface(surface, inner[0], &r1));
    ERR_PASS(EvaluateSurface(surface, inner[2], &r2));
    flat = tolerance3D > MathDistance(r1, q0) + MathDistance(q1, r2);
  }
  if (!flat) {
    for (const POINT3_t& uv : inner) {
      POINT3_t image;
      ERR_PASS(EvaluateSurface(surface, uv, &image));
      if (LineDistance3D(image, q0, q1) > tolerance3D) return 0;
    }
  }
  // Both the polyline in the plane and its image hold their tolerances.
  for (int32_t k = 1; k < kChordChecks; ++k) {
    POINT3_t uv, image;
    ERR_PASS(EvaluateCurve(curve, t0 + (t1 - t0) * k / kChordChecks, 1, &uv));
    uv = InPlane(uv);
    if (!(SegmentDistance(uv, p0, p1) <= kChordCheckShare * tolerance2D)) return 0;
    ERR_PASS(EvaluateSurface(surface, uv, &image));
    if (!(SegmentDistance(image, q0, q1) <= kChordCheckShare * tolerance3D)) return 0;
  }
  return 1;
}

// Halves the interval until every piece is flat, collecting the midpoints.
int32_t Subdivide(const StrokeJob& job, double t0, double t1, Params* params) {
  if (std::fabs(t1 - t0) <= job.smallestInterval) return 0;
  const int32_t flat = job.surface != nullptr
                           ? IsFlatOnSurface(job.curve, job.surface, job.tolerance3D, job.tolerance2D, t0, t1)
                           : IsFlat3D(job.curve, job.tolerance3D, t0, t1);
  ERR_PASS(flat);
  if (flat == 1) return 0;
  const double middle = (t0 + t1) / 2.0;
  params->push_back(middle);
  ERR_PASS(Subdivide(job, t0, middle, params));
  ERR_PASS(Subdivide(job, middle, t1, params));
  return 0;
}

// Appends t unless the list holds it exactly; true when appended.
bool AddParam(double t, Params* params) {
  if (std::find(params->begin(), params->end(), t) != params->end()) return false;
  params->push_back(t);
  return true;
}

// The break values of the knot vector (runs of at least p equal knots; for
// degree 1 the knots 1 .. m - 1), limited to the range and holding its ends,
// so that an unclamped curve is stroked over its range too.
int32_t Breaks(const NCURVE* curve, Params* breaks) {
  if (curve == nullptr || curve->knots.knots == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t m = 0;
  double* knots = nullptr;
  int16_t p = 0;
  U_curknt(curve, &m, &knots);
  U_curdeg(curve, &p);
  if (p < 1 || m < 3) ERR_RETURN(ERR_FAILED);
  breaks->clear();
  if (p == 1) {
    breaks->assign(knots + 1, knots + m);
  } else {
    for (int32_t i = 0; i <= m;) {
      int32_t j = i;
      while (j + 1 <= m && knots[j + 1] == knots[i]) ++j;
      if (j - i + 1 >= p) breaks->push_back(knots[j]);
      i = j + 1;
    }
  }
  double start = 0.0, end = 0.0;
  U_curpar(curve, &start, &end);
  std::erase_if(*breaks, [&](double t) { return !(t >= start && t <= end); });
  const bool addedStart = AddParam(start, breaks);
  const bool addedEnd = AddParam(end, breaks);
  if (addedStart || addedEnd) std::sort(breaks->begin(), breaks->end());
  return 0;
}

// A midpoint between exactly two breaks keeps the chord of a closed curve
// from collapsing.
void AddMiddleOfTwo(Params* breaks) {
  if (breaks->size() != 2) return;
  if (AddParam(((*breaks)[0] + (*breaks)[1]) / 2.0, breaks)) std::swap((*breaks)[1], (*breaks)[2]);
}

// The parameters' points in ascending order, a point within 1e-14 of the
// last one left out.
int32_t ParamsToTrace(const NCURVE* curve, Params params, TRACE_t** trace) {
  std::sort(params.begin(), params.end());
  params.erase(std::unique(params.begin(), params.end()), params.end());
  TracePtr made;
  POINT3_t last{};
  for (size_t k = 0; k < params.size(); ++k) {
    POINT3_t point;
    ERR_PASS(EvaluateCurve(curve, params[k], 1, &point));
    if (k > 0 && MathDistance(point, last) <= kSamePoint) continue;
    ERR_PASS(TraceAppendPoint(&point, OwnedOut(made)));
    last = point;
  }
  *trace = made.release();
  return 0;
}

int32_t StrokeBreaks(const StrokeJob& job, const Params& breaks, TRACE_t** trace) {
  Params params = breaks;
  if (breaks.front() != breaks.back()) {
    for (size_t k = 0; k + 1 < breaks.size(); ++k) ERR_PASS(Subdivide(job, breaks[k], breaks[k + 1], &params));
  }
  ERR_PASS(ParamsToTrace(job.curve, std::move(params), trace));
  return 0;
}

int32_t CheckedCurve(const NCURVE* curve) {
  if (E_curdef(curve, "NLIBStroke") != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

// ---- Exact arcs ----

struct ArcType {
  NPOINT centre, normal, axisX, axisY;
  double radius = 0.0, sweep = 0.0;
};

bool QueryArc(const NCURVE* curve, double tolerance, ArcType* arc) {
  int16_t type = 0;
  if (N_curtyp(curve, tolerance, &arc->centre, &arc->normal, &arc->axisX, &arc->axisY, &arc->radius, &arc->sweep,
               &type) != 0) {
    return false;
  }
  return type == kArcTypeCode;
}

POINT3_t ToPoint(const NPOINT& p) { return POINT3_t{p.x, p.y, p.z}; }

// Rows X, Y, N with X along x and N along normal; the world axes when they
// do not make a frame.
int32_t ArcFrame(const POINT3_t& x, const POINT3_t& normal, MATRIX3_t* frame) {
  if (Mat3FromXZAxes(&x, &normal, frame) == 0) return 0;
  const POINT3_t worldX{1.0, 0.0, 0.0}, worldZ{0.0, 0.0, 1.0};
  ERR_PASS(Mat3FromXZAxes(&worldX, &worldZ, frame));
  return 0;
}

POINT3_t FrameRow(const MATRIX3_t& frame, int32_t row) {
  return POINT3_t{frame.m[3 * row], frame.m[3 * row + 1], frame.m[3 * row + 2]};
}

// Start, the point halfway round (an interior vertex) and end.
int32_t ThreeVertexArc(const POINT3_t& start, const POINT3_t& middle, const POINT3_t& end, TRACE_t** trace) {
  TracePtr made;
  for (const POINT3_t* point : {&start, &middle, &end}) ERR_PASS(TraceAppendPoint(point, OwnedOut(made)));
  TraceNodeVertex(BsListNext(made->first))->flags = TRACEVTX_ARC_INTERIOR;
  *trace = made.release();
  return 0;
}

int32_t ArcTrace(const POINT3_t& centre, double radius, const MATRIX3_t& frame, double sweep, const POINT3_t& start,
                 const POINT3_t& end, bool full, TRACE_t** trace) {
  const POINT3_t x = FrameRow(frame, 0), y = FrameRow(frame, 1), n = FrameRow(frame, 2);
  if (full) {
    ERR_PASS(TraceCreateCircle(&centre, radius, &x, &n, trace));
    return 0;
  }
  const POINT3_t middle = MathAdd(
      centre, MathAdd(MathScale(x, radius * std::cos(sweep / 2.0)), MathScale(y, radius * std::sin(sweep / 2.0))));
  ERR_PASS(ThreeVertexArc(start, middle, end, trace));
  return 0;
}

int32_t ArcOverRange(const NCURVE* curve, const ArcType& arc, TRACE_t** trace) {
  double first = 0.0, last = 0.0;
  U_curpar(curve, &first, &last);
  POINT3_t start, end;
  ERR_PASS(EvaluateCurve(curve, first, 1, &start));
  ERR_PASS(EvaluateCurve(curve, last, 2, &end));
  const POINT3_t axisX = ToPoint(arc.axisX);
  POINT3_t normal = MathCross(axisX, ToPoint(arc.axisY));
  if (MathLength(normal) <= kNormalZero) ERR_RETURN(ERR_DEGENERATE);
  normal = MathScale(normal, 1.0 / MathLength(normal));
  MATRIX3_t frame;
  ERR_PASS(ArcFrame(axisX, normal, &frame));
  const double sweep = arc.sweep * kPi / 180.0;
  const double chord = arc.radius * std::hypot(1.0 - std::cos(sweep), -std::sin(sweep));
  const bool full = std::fabs(arc.sweep - 360.0) <= kFullSweepDegrees || chord <= kShortChord;
  ERR_PASS(ArcTrace(ToPoint(arc.centre), arc.radius, frame, sweep, start, end, full, trace));
  return 0;
}

int32_t ArcBetween(const NCURVE* curve, const ArcType& arc, double t0, double t1, TRACE_t** trace) {
  POINT3_t start, end;
  ERR_PASS(EvaluateCurve(curve, t0, 1, &start));
  ERR_PASS(EvaluateCurve(curve, t1, 2, &end));
  const POINT3_t centre = ToPoint(arc.centre), normal = ToPoint(arc.normal);
  POINT3_t x = MathSub(start, centre);
  ERR_PASS(MathNormalize(&x));
  const double gap = MathDistance(start, end);
  double sweep = 0.0;
  if (gap <= kEqualEnds || (gap <= kShortChord && std::fabs(arc.sweep - 360.0) <= kRangeSweepDegrees)) {
    sweep = 2.0 * kPi;
  } else if (std::fabs(gap - 2.0 * arc.radius) <= kEqualEnds) {
    sweep = kPi;
  } else {
    POINT3_t towardsEnd = MathSub(end, centre);
    ERR_PASS(MathNormalize(&towardsEnd));
    ERR_PASS(MathAngleBetweenVectors(&x, &towardsEnd, &normal, &sweep));
  }
  MATRIX3_t frame;
  ERR_PASS(ArcFrame(x, normal, &frame));
  const bool full = std::fabs(sweep - 2.0 * kPi) <= kEqualEnds;
  ERR_PASS(ArcTrace(centre, arc.radius, frame, sweep, start, end, full, trace));
  return 0;
}

// The exact arc over the range or the whole curve.
int32_t ExactArc(const NCURVE* curve, const ArcType& arc, const double* range, TRACE_t** trace) {
  if (range != nullptr) {
    ERR_PASS(ArcBetween(curve, arc, range[0], range[1], trace));
  } else {
    ERR_PASS(ArcOverRange(curve, arc, trace));
  }
  return 0;
}

// The stroke of a curve that is no arc (or whose arc could not be built).
int32_t StrokePolyline(double tolerance, const double* range, const NCURVE* curve, TRACE_t** trace) {
  Params breaks;
  if (range == nullptr) {
    ERR_PASS(Breaks(curve, &breaks));
  } else {
    Params all;
    ERR_PASS(Breaks(curve, &all));
    breaks.push_back(range[0]);
    for (double t : all) {
      if (t > range[0] && t < range[1]) breaks.push_back(t);
    }
    breaks.push_back(range[1]);
  }
  if (breaks.size() < 2) ERR_RETURN(ERR_FAILED);
  AddMiddleOfTwo(&breaks);
  ERR_PASS(StrokeBreaks(MakeJob(curve, nullptr, tolerance, tolerance), breaks, trace));
  return 0;
}

int32_t StrokeAny(double tolerance, const double* range, const NCURVE* curve, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ResolveTolerance(tolerance, &tolerance));
  ERR_PASS(CheckedCurve(curve));
  ArcType arc;
  TracePtr exact;
  // An arc whose exact trace cannot be built is stroked as any other curve.
  if (QueryArc(curve, tolerance, &arc) && ExactArc(curve, arc, range, OwnedOut(exact)) == 0) {
    ERR_PASS(TraceToPolyline(tolerance, exact.get(), trace));
    return 0;
  }
  ERR_PASS(StrokePolyline(tolerance, range, curve, trace));
  return 0;
}

}  // namespace

// ---- Strokes ----

int32_t NLIBStrokeCurve(int32_t flag, double tolerance, const NCURVE* curve, TRACE_t** trace) {
  (void)flag;  // callers pass the closed flag; the stroke does not need it
  ERR_PASS(StrokeAny(tolerance, nullptr, curve, trace));
  return 0;
}

int32_t NLIBStrokeCurveRange(double tolerance, const double* range, const NCURVE* curve, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (range != nullptr && !(std::fabs(range[1] - range[0]) >= kEmptyRange)) return 0;
  ERR_PASS(StrokeAny(tolerance, range, curve, trace));
  return 0;
}

int32_t NLIBStrokeParCurve(int32_t closed, double tolerance3D, double tolerance2D, const NCURVE* parCurve,
                           const NSURF* surface, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (parCurve == nullptr || surface == nullptr || trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ResolveTolerance(tolerance3D, &tolerance3D));
  if (!(tolerance2D > 0.0) || !std::isfinite(tolerance2D)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckedCurve(parCurve));
  Params breaks;
  ERR_PASS(Breaks(parCurve, &breaks));
  if (breaks.size() < 2) ERR_RETURN(ERR_FAILED);
  if (closed != 0) AddMiddleOfTwo(&breaks);
  ERR_PASS(StrokeBreaks(MakeJob(parCurve, surface, tolerance3D, tolerance2D), breaks, trace));
  return 0;
}

int32_t NLIBStrokeNurbsCurve(const NURBSCURVE_t* curve, double tolerance, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || (curve->curve == nullptr && curve->parts == nullptr)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ResolveTolerance(tolerance, &tolerance));
  if (curve->curve != nullptr) {
    if (NLIBStrokeIsArc(curve->curve, tolerance) == 1) {
      ERR_PASS(NLIBStrokeArcCurve(curve->curve, tolerance, trace));
      return 0;
    }
    int32_t closed = 0;
    ERR_PASS(NLIBCurveIsClosed(curve, &closed));
    ERR_PASS(NLIBStrokeCurve(closed, tolerance, curve->curve, trace));
    return 0;
  }
  TraceListPtr pieces;
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](const NURBSCURVE_t* part) {
    if (status < 0) return;
    TRACE_t* piece = nullptr;
    status = NLIBStrokeNurbsCurve(part, tolerance, &piece);
    if (status < 0) return;
    TRACELISTNODE_t* list = pieces.release();
    status = TraceListAppendTrace(piece, &list);
    pieces.reset(list);
    if (status < 0) RingFree(&piece);
  });
  ERR_PASS(status);
  ERR_PASS(TraceGraphJoinChains(tolerance, OwnedOut(pieces)));
  ERR_PASS(TraceListChainOpenTol(tolerance / 10.0, OwnedOut(pieces)));
  if (TraceListCount(pieces.get()) != 1) ERR_RETURN(ERR_FAILED);
  *trace = pieces->trace;
  pieces->trace = nullptr;
  return 0;
}

int32_t NLIBStrokeWeightedCurve(int32_t flag, double tolerance, NCURVE* curve, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr || curve->polygon.points == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NHPOINT* points = curve->polygon.points;
  std::vector<NHPOINT> saved(points, points + curve->polygon.n + 1);
  for (NHPOINT* point = points; point <= points + curve->polygon.n; ++point) {
    point->x *= point->w, point->y *= point->w, point->z *= point->w;
  }
  const int32_t status = NLIBStrokeCurve(flag, tolerance, curve, trace);
  std::copy(saved.begin(), saved.end(), points);
  ERR_PASS(status);
  return 0;
}

// ---- Exact arcs ----

int32_t NLIBStrokeIsArc(const NCURVE* curve, double tolerance) {
  ArcType arc;
  return curve != nullptr && QueryArc(curve, tolerance, &arc) ? 1 : 0;
}

int32_t NLIBStrokeArcFromType(const NCURVE* curve, double tolerance, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  ArcType arc;
  if (curve == nullptr || trace == nullptr || !QueryArc(curve, tolerance, &arc)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArcOverRange(curve, arc, trace));
  return 0;
}

int32_t NLIBStrokeArcCurve(const NCURVE* curve, double tolerance, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (NLIBStrokeIsArc(curve, tolerance) == 0) ERR_RETURN(ERR_FAILED);
  ERR_PASS(NLIBStrokeArcFromType(curve, tolerance, trace));
  return 0;
}

int32_t NLIBStrokeArcCurveRange(const NCURVE* curve, double tolerance, const double* range, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArcType arc;
  if (!QueryArc(curve, tolerance, &arc)) return 0;
  ERR_PASS(ExactArc(curve, arc, range, trace));
  return 0;
}

// ---- Helpers ----

int32_t NLIBStrokeBreakParams(const NCURVE* curve, double** params, int32_t* count) {
  if (params == nullptr || count == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *params = nullptr;
  *count = 0;
  Params breaks;
  ERR_PASS(Breaks(curve, &breaks));
  auto* copy = static_cast<double*>(AllocBytes(std::max<size_t>(1, breaks.size()) * sizeof(double)));
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::copy(breaks.begin(), breaks.end(), copy);
  *params = copy;
  *count = static_cast<int32_t>(breaks.size());
  return 0;
}

int32_t NLIBStrokeAddParam(double t, double** params, int32_t* count) {
  if (params == nullptr || count == nullptr || *count < 0 || (*count > 0 && *params == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (std::find(*params, *params + *count, t) != *params + *count) return 0;
  auto* grown = static_cast<double*>(AllocResize(*params, (static_cast<size_t>(*count) + 1) * sizeof(double)));
  if (grown == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  grown[(*count)++] = t;
  *params = grown;
  return 0;
}

int NLIBStrokeCompareDoubles(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t NLIBStrokeIsFlat3D(const NCURVE* curve, double tolerance, double t0, double t1) {
  if (curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t flat = IsFlat3D(curve, tolerance, t0, t1);
  ERR_PASS(flat);
  return flat;
}

int32_t NLIBStrokeIsFlatOnSurface(const NCURVE* parCurve, const NSURF* surface, double tolerance3D, double tolerance2D,
                                  double t0, double t1) {
  if (parCurve == nullptr || surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t flat = IsFlatOnSurface(parCurve, surface, tolerance3D, tolerance2D, t0, t1);
  ERR_PASS(flat);
  return flat;
}
