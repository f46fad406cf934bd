/*
 * Turns NURBS curves into polylines and NURBS surfaces into triangle meshes, both by halving
 * parameter intervals until a flatness test holds. A curve is first tried as an exact arc, then
 * cut at its knot breaks and halved; a surface gets seed parameters and is halved into a quadtree
 * or a u/v grid. For a trimmed face the quadtree leaves are walked one by one: uncut cells inside
 * give their own triangles, cut ones are divided along the loops and ear-clipped. Vertices are
 * shared through ids into one growing list of (u, v) pairs, so corners are numbered first, then
 * loops, then crossings.
 */
#include "nlibstroke.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <new>
#include <numbers>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "error.h"
#include "mathutil.h"
#include "matrix.h"
#include "mesh.h"
#include "meshfaceset.h"
#include "meshtopology.h"
#include "owned.h"
#include "qtree.h"
#include "tess.h"
#include "tolerance.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "tracetransform.h"
#include "tri.h"

namespace {

// The samples of the flatness test sit at multiples of this share of the interval.
constexpr double kFlatSampleStep = 0.212346;
// The samples land at about 0.212, 0.425, 0.637 and 0.849 of the interval, off its half and
// quarter points, so a curve that meets its chord just in the middle is not taken for straight.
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
// A length: arc ends this close count as meeting. ArcOverRange then makes a full circle;
// ArcBetween also wants the arc itself to sweep 360 degrees.
constexpr double kShortChord = 1e-6;
// Below this length the cross product of the arc's axes has no usable direction and must not be
// divided by.
constexpr double kNormalZero = 1e-14;
// In degrees, compared with ArcType::sweep, whereas the sweep computed in ArcBetween is in
// radians.
constexpr double kRangeSweepDegrees = 1e-9;
// Serves both as a length, for the gap between arc ends, and as an angle in radians, for the
// distance from a full turn.
constexpr double kEqualEnds = 1e-14;
// The type code from N_curtyp that QueryArc accepts; a curve with another code is stroked as a
// polyline.
constexpr int16_t kArcTypeCode = 2;
// A range shorter than this strokes nothing.
constexpr double kEmptyRange = 1e-14;

constexpr double kPi = std::numbers::pi;

using Params = std::vector<double>;

// Zero asks for the library's chord tolerance. The checks run after that lookup, so a default that
// is not positive is refused like one passed in.
int32_t ResolveTolerance(double tolerance, double* resolved) {
  if (tolerance == 0.0) ERR_PASS(MathGetTolerance(TOL_CHORD, &tolerance));
  // The negated comparison also refuses NaN, which would otherwise make the later "distance >
  // tolerance" tests all false and let curved pieces pass as flat.
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  *resolved = tolerance;
  return 0;
}

bool Finite(const POINT3_t& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Turns both a refusal and a result that is not finite into the same failure, so the distance
// tests built on it do not meet NaN coordinates. The point may already be written when the second
// case fails.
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
    // Works on copies, so the caller's uv keeps its unsnapped value; a refusal at the snapped
    // parameters is final.
    ERR_PASS(NLIBSurfaceSnapParams(surface, &u, &v));
    if (N_surevn(surface, u, v, 1, 1, &at) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  *point = POINT3_t{at.x, at.y, at.z};
  if (!Finite(*point)) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

// Measures from the unbounded line, so a point far beyond either end can still have distance 0.
// Flatness therefore needs SegmentDistance as well.
double LineDistance3D(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvProjectPointOnLine3D(&p, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}

// The same measure within the parameter plane; callers clear z first with InPlane.
double LineDistance2D(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvProjectPointOnLine2D(&p, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}

// Measures to the bounded segment and so catches a curve that overshoots its chord and turns back:
// for the chord (0,0,0)-(1,0,0) the point (3,0,0) has line distance 0 but segment distance 2.
double SegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvClosestPointOnSegment3D(&p, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}

// Clears z so that a par-curve point carrying one is compared and evaluated by its u and v alone.
POINT3_t InPlane(const POINT3_t& p) { return POINT3_t{p.x, p.y, 0.0}; }

// What one stroke needs: the curve, the surface of a par-curve, both
// tolerances and the shortest interval worth halving.
struct StrokeJob {
  const NCURVE* curve;
  // Null for a curve in space; Subdivide picks its flatness test by this.
  const NSURF* surface;
  double tolerance3D;
  // In units of the parameter plane, and read just by the test with a surface.
  double tolerance2D;
  // A parameter length, not a distance in space; it bounds the depth of Subdivide.
  double smallestInterval;
};

// Scales the smallest interval with the curve's range: for 0 .. 1 it is 2^-50, about 8.9e-16. An
// interval between breaks is no longer than the range, so 50 halvings at most bring it down to
// that.
StrokeJob MakeJob(const NCURVE* curve, const NSURF* surface, double tolerance3D, double tolerance2D) {
  double start = 0.0, end = 0.0;
  U_curpar(curve, &start, &end);
  return StrokeJob{curve, surface, tolerance3D, tolerance2D,
                   std::ldexp(std::fabs(end - start), kSmallestIntervalExponent)};
}

// The curve within the tolerance of the chord P0 P1 at the check steps.
int32_t HoldsChord3D(const NCURVE* curve, double tolerance, double t0, double t1, const POINT3_t& p0,
                     const POINT3_t& p1) {
  // Checks the 15 inner steps; the two ends are the chord's own ends and need no test.
  for (int32_t k = 1; k < kChordChecks; ++k) {
    POINT3_t at;
    ERR_PASS(EvaluateCurve(curve, t0 + (t1 - t0) * k / kChordChecks, 1, &at));
    // Written as a negated <= so that a NaN tolerance from an outside caller reads as not flat.
    if (!(SegmentDistance(at, p0, p1) <= kChordCheckShare * tolerance)) return 0;
  }
  return 1;
}

// Returns 1 for flat, 0 for not flat and a negative code for a failure, so callers must test the
// sign before the value. The four samples come first because they can reject an interval after
// three evaluations; a flat one costs 21 (two ends, four samples, 15 chord checks).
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

// Same result codes as IsFlat3D. The interval must be straight twice, as a polyline in the
// parameter plane and as its image on the surface, since a straight line in (u, v) may well be a
// curve in space. The plane is tested first because it needs no surface evaluation.
int32_t IsFlatOnSurface(const NCURVE* curve, const NSURF* surface, double tolerance3D, double tolerance2D, double t0,
                        double t1) {
  // A quarter of the interval: inner[0], inner[1] and inner[2] sit at 1/4, 1/2 and 3/4.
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
  // Image ends closer than the tolerance give too short a chord for a dependable line direction,
  // so the images at 1/4 and 3/4 are measured from the ends nearest to them instead.
  if (tolerance3D * tolerance3D > MathDot(chord, chord)) {
    POINT3_t r1, r2;
    ERR_PASS(EvaluateSurface(surface, inner[0], &r1));
    ERR_PASS(EvaluateSurface(surface, inner[2], &r2));
    // With tolerance 0.1 and distances 0.03 and 0.04 the sum 0.07 passes. Passing skips just the
    // line test below; the chord checks still run. Failing leaves the decision to the line test.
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
  // Callers must already hold t0 and t1 in the list, because midpoints alone are added. This stop
  // ends the recursion at places where the curve never looks flat, such as a jump.
  if (std::fabs(t1 - t0) <= job.smallestInterval) return 0;
  const int32_t flat = job.surface != nullptr
                           ? IsFlatOnSurface(job.curve, job.surface, job.tolerance3D, job.tolerance2D, t0, t1)
                           : IsFlat3D(job.curve, job.tolerance3D, t0, t1);
  // A negative result is a failed evaluation and must leave here, or it would be treated as not
  // flat and halved further.
  ERR_PASS(flat);
  if (flat == 1) return 0;
  const double middle = (t0 + t1) / 2.0;
  // Pushed before either half is visited, so the list is not in ascending order; ParamsToTrace
  // sorts it.
  params->push_back(middle);
  ERR_PASS(Subdivide(job, t0, middle, params));
  ERR_PASS(Subdivide(job, middle, t1, params));
  return 0;
}

// Appends t unless the list holds it exactly; true when appended.
bool AddParam(double t, Params* params) {
  // Compares bit-equal values only: two parameters that differ by rounding are both kept.
  if (std::find(params->begin(), params->end(), t) != params->end()) return false;
  params->push_back(t);
  return true;
}

// The break values of the knot vector (runs of at least p equal knots; for
// degree 1 the knots 1 .. m - 1), limited to the range and holding its ends,
// so that an unclamped curve is stroked over its range too.
int32_t Breaks(const NCURVE* curve, Params* breaks) {
  // Works on the curve's own knot array without changing it. m is the index of the last knot, so
  // there are m + 1 of them.
  if (curve == nullptr || curve->knots.knots == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t m = 0;
  double* knots = nullptr;
  int16_t p = 0;
  U_curknt(curve, &m, &knots);
  U_curdeg(curve, &p);
  if (p < 1 || m < 3) ERR_RETURN(ERR_FAILED);
  breaks->clear();
  if (p == 1) {
    // The end pointer is exclusive, so knots[m - 1] is the last one taken: knots 0 0 1 2 2 (m = 4)
    // give 0, 1, 2. Every inner knot of a degree 1 curve can be a corner and must become a vertex.
    breaks->assign(knots + 1, knots + m);
  } else {
    for (int32_t i = 0; i <= m;) {
      int32_t j = i;
      while (j + 1 <= m && knots[j + 1] == knots[i]) ++j;
      // A run of p equal knots lets the curve have a corner there, which halving might step over.
      // For degree 3, knots 0 0 0 0 .5 .5 .5 1 1 1 1 give 0, 0.5 and 1; with .5 only twice it
      // would be no break.
      if (j - i + 1 >= p) breaks->push_back(knots[j]);
      i = j + 1;
    }
  }
  double start = 0.0, end = 0.0;
  U_curpar(curve, &start, &end);
  // Knots of an unclamped curve may lie outside the range; the negated test drops NaN values as
  // well.
  std::erase_if(*breaks, [&](double t) { return !(t >= start && t <= end); });
  // Both calls must run, hence the two variables rather than one || expression, which would skip
  // the end once the start was added.
  const bool addedStart = AddParam(start, breaks);
  const bool addedEnd = AddParam(end, breaks);
  if (addedStart || addedEnd) std::sort(breaks->begin(), breaks->end());
  return 0;
}

// A midpoint between exactly two breaks keeps the chord of a closed curve
// from collapsing.
void AddMiddleOfTwo(Params* breaks) {
  // Any other count is left alone: with a third break the pieces no longer run from the start
  // straight to the end.
  if (breaks->size() != 2) return;
  // AddParam puts the middle last, so 0, 1 becomes 0, 1, 0.5 and the swap restores the order 0,
  // 0.5, 1. When the middle rounds to one of the ends nothing is added and nothing may be swapped.
  if (AddParam(((*breaks)[0] + (*breaks)[1]) / 2.0, breaks)) std::swap((*breaks)[1], (*breaks)[2]);
}

// The parameters' points in ascending order, a point within 1e-14 of the
// last one left out.
int32_t ParamsToTrace(const NCURVE* curve, Params params, TRACE_t** trace) {
  // Takes its own copy of the list because the breaks and midpoints arrive in recursion order and
  // have to be sorted here.
  std::sort(params.begin(), params.end());
  params.erase(std::unique(params.begin(), params.end()), params.end());
  TracePtr made;
  POINT3_t last{};
  for (size_t k = 0; k < params.size(); ++k) {
    POINT3_t point;
    ERR_PASS(EvaluateCurve(curve, params[k], 1, &point));
    // Compares with the last vertex kept, not with the last parameter, so a slow creep still
    // yields a vertex once it has moved far enough. The end of a closed curve is compared with its
    // predecessor, not with the start, and so stays.
    if (k > 0 && MathDistance(point, last) <= kSamePoint) continue;
    ERR_PASS(TraceAppendPoint(&point, OwnedOut(made)));
    last = point;
  }
  *trace = made.release();
  return 0;
}

// The list must not be empty; both callers make sure of two breaks. The breaks themselves stay in
// the result, and Subdivide adds what lies between them.
int32_t StrokeBreaks(const StrokeJob& job, const Params& breaks, TRACE_t** trace) {
  Params params = breaks;
  // When the first and last break are equal there is no interval to halve, and the single point is
  // all that remains.
  if (breaks.front() != breaks.back()) {
    for (size_t k = 0; k + 1 < breaks.size(); ++k) ERR_PASS(Subdivide(job, breaks[k], breaks[k + 1], &params));
  }
  ERR_PASS(ParamsToTrace(job.curve, std::move(params), trace));
  return 0;
}

// Lets NLib validate the definition before anything reads knots or evaluates.
int32_t CheckedCurve(const NCURVE* curve) {
  if (E_curdef(curve, "NLIBStroke") != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

// ---- Exact arcs ----

struct ArcType {
  // Filled by N_curtyp. The three directions arrive as points and go through ToPoint before any
  // vector arithmetic.
  NPOINT centre, normal, axisX, axisY;
  // The sweep is in degrees here; ArcOverRange converts it to radians.
  double radius = 0.0, sweep = 0.0;
};

// A refusal by NLib reads the same as "no arc", so the caller falls back instead of failing. On
// false the arc may be partly filled and must not be used.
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

// The matrix is stored by rows: row 1 begins at m[3].
POINT3_t FrameRow(const MATRIX3_t& frame, int32_t row) {
  return POINT3_t{frame.m[3 * row], frame.m[3 * row + 1], frame.m[3 * row + 2]};
}

// Start, the point halfway round (an interior vertex) and end.
int32_t ThreeVertexArc(const POINT3_t& start, const POINT3_t& middle, const POINT3_t& end, TRACE_t** trace) {
  // The order of the three appends matters, because the flag below is set on the second node by
  // position.
  TracePtr made;
  for (const POINT3_t* point : {&start, &middle, &end}) ERR_PASS(TraceAppendPoint(point, OwnedOut(made)));
  // Marks the middle vertex as a point inside an arc; without the flag the trace would be two
  // straight segments.
  TraceNodeVertex(BsListNext(made->first))->flags = TRACEVTX_ARC_INTERIOR;
  *trace = made.release();
  return 0;
}

// The sweep is in radians, counted from the frame's first row towards its second. Start and end
// come from the evaluated curve, so an open arc meets its neighbours where the curve does and not
// where radius and angle would put it. A full circle uses neither of them nor the sweep.
int32_t ArcTrace(const POINT3_t& centre, double radius, const MATRIX3_t& frame, double sweep, const POINT3_t& start,
                 const POINT3_t& end, bool full, TRACE_t** trace) {
  const POINT3_t x = FrameRow(frame, 0), y = FrameRow(frame, 1), n = FrameRow(frame, 2);
  if (full) {
    ERR_PASS(TraceCreateCircle(&centre, radius, &x, &n, trace));
    return 0;
  }
  // Half the sweep from X: for radius 1, X = (1,0,0), Y = (0,1,0) and a sweep of 90 degrees this
  // is (0.7071, 0.7071, 0) from the centre. Using the chord's midpoint instead would lose which
  // way round the arc goes.
  const POINT3_t middle = MathAdd(
      centre, MathAdd(MathScale(x, radius * std::cos(sweep / 2.0)), MathScale(y, radius * std::sin(sweep / 2.0))));
  ERR_PASS(ThreeVertexArc(start, middle, end, trace));
  return 0;
}

// Takes axes and sweep as N_curtyp reports them for the whole curve, in contrast to ArcBetween,
// which derives both from the two end points.
int32_t ArcOverRange(const NCURVE* curve, const ArcType& arc, TRACE_t** trace) {
  double first = 0.0, last = 0.0;
  U_curpar(curve, &first, &last);
  POINT3_t start, end;
  ERR_PASS(EvaluateCurve(curve, first, 1, &start));
  ERR_PASS(EvaluateCurve(curve, last, 2, &end));
  const POINT3_t axisX = ToPoint(arc.axisX);
  // Built from the two axes rather than taken from arc.normal, so that a positive sweep turns from
  // axisX towards axisY.
  POINT3_t normal = MathCross(axisX, ToPoint(arc.axisY));
  if (MathLength(normal) <= kNormalZero) ERR_RETURN(ERR_DEGENERATE);
  normal = MathScale(normal, 1.0 / MathLength(normal));
  MATRIX3_t frame;
  ERR_PASS(ArcFrame(axisX, normal, &frame));
  const double sweep = arc.sweep * kPi / 180.0;
  // The distance between the arc's ends, worked out from the sweep: radius 1 and 90 degrees give
  // hypot(1, -1) = 1.414, and 360 degrees give 0 up to rounding.
  const double chord = arc.radius * std::hypot(1.0 - std::cos(sweep), -std::sin(sweep));
  const bool full = std::fabs(arc.sweep - 360.0) <= kFullSweepDegrees || chord <= kShortChord;
  ERR_PASS(ArcTrace(ToPoint(arc.centre), arc.radius, frame, sweep, start, end, full, trace));
  return 0;
}

// The frame starts at the range's own start point, so the sweep runs from 0 at t0 to the angle of
// the end point about the arc's normal.
int32_t ArcBetween(const NCURVE* curve, const ArcType& arc, double t0, double t1, TRACE_t** trace) {
  POINT3_t start, end;
  ERR_PASS(EvaluateCurve(curve, t0, 1, &start));
  ERR_PASS(EvaluateCurve(curve, t1, 2, &end));
  const POINT3_t centre = ToPoint(arc.centre), normal = ToPoint(arc.normal);
  POINT3_t x = MathSub(start, centre);
  // Fails when the start lies on the centre, where no direction exists.
  ERR_PASS(MathNormalize(&x));
  const double gap = MathDistance(start, end);
  double sweep = 0.0;
  // Coinciding ends cannot tell no turn from a full one by their angle; here they mean once round.
  // The wider gap of 1e-6 is accepted just when the whole curve is a full circle.
  if (gap <= kEqualEnds || (gap <= kShortChord && std::fabs(arc.sweep - 360.0) <= kRangeSweepDegrees)) {
    sweep = 2.0 * kPi;
  } else if (std::fabs(gap - 2.0 * arc.radius) <= kEqualEnds) {
    // Ends a diameter apart point in opposite directions, whose cross product vanishes and cannot
    // be compared with the normal, so the half turn is set directly.
    sweep = kPi;
  } else {
    POINT3_t towardsEnd = MathSub(end, centre);
    ERR_PASS(MathNormalize(&towardsEnd));
    // The normal decides the side from which the angle is measured, so the order of start and end
    // matters.
    ERR_PASS(MathAngleBetweenVectors(&x, &towardsEnd, &normal, &sweep));
  }
  MATRIX3_t frame;
  ERR_PASS(ArcFrame(x, normal, &frame));
  // True for the coinciding ends above, which set exactly this value.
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
    // The breaks of the whole curve, from which those strictly between the range's ends are kept.
    Params all;
    ERR_PASS(Breaks(curve, &all));
    breaks.push_back(range[0]);
    for (double t : all) {
      // Strict on both sides so that a break at an end of the range is not listed twice: breaks 0,
      // 0.25, 0.5, 1 with range 0.25 .. 0.75 give 0.25, 0.5, 0.75.
      if (t > range[0] && t < range[1]) breaks.push_back(t);
    }
    breaks.push_back(range[1]);
  }
  if (breaks.size() < 2) ERR_RETURN(ERR_FAILED);
  AddMiddleOfTwo(&breaks);
  // Without a surface the second tolerance is not read; it is passed just to fill the job.
  ERR_PASS(StrokeBreaks(MakeJob(curve, nullptr, tolerance, tolerance), breaks, trace));
  return 0;
}

// The common path of the curve strokes: clear the result, settle the tolerance, validate the
// curve, try the exact arc, then fall back to halving. A null range means the whole curve.
int32_t StrokeAny(double tolerance, const double* range, const NCURVE* curve, TRACE_t** trace) {
  // Cleared before the argument checks, so that a caller finds null after a failure too.
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ResolveTolerance(tolerance, &tolerance));
  ERR_PASS(CheckedCurve(curve));
  ArcType arc;
  TracePtr exact;
  // An arc whose exact trace cannot be built is stroked as any other curve.
  if (QueryArc(curve, tolerance, &arc) && ExactArc(curve, arc, range, OwnedOut(exact)) == 0) {
    // The exact arc has three vertices or is a circle; callers of these strokes get straight
    // segments, so it is broken up at the same tolerance.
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
  // An empty range is no error: the result is 0 with *trace null, and callers must expect that.
  // NaN ends take the same way because the comparison is negated.
  if (range != nullptr && !(std::fabs(range[1] - range[0]) >= kEmptyRange)) return 0;
  ERR_PASS(StrokeAny(tolerance, range, curve, trace));
  return 0;
}

// Returns a trace in the parameter plane whose vertices are dense enough for the surface too.
// There is no arc shortcut, since an arc in (u, v) is in general none on the surface.
int32_t NLIBStrokeParCurve(int32_t closed, double tolerance3D, double tolerance2D, const NCURVE* parCurve,
                           const NSURF* surface, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (parCurve == nullptr || surface == nullptr || trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ResolveTolerance(tolerance3D, &tolerance3D));
  // Unlike tolerance3D this one has no default: zero is refused.
  if (!(tolerance2D > 0.0) || !std::isfinite(tolerance2D)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckedCurve(parCurve));
  Params breaks;
  ERR_PASS(Breaks(parCurve, &breaks));
  if (breaks.size() < 2) ERR_RETURN(ERR_FAILED);
  // A closed par-curve whose only breaks are its ends would begin with a chord of length zero,
  // which gives no line to measure from.
  if (closed != 0) AddMiddleOfTwo(&breaks);
  ERR_PASS(StrokeBreaks(MakeJob(parCurve, surface, tolerance3D, tolerance2D), breaks, trace));
  return 0;
}

// Handles one curve directly and a compound by recursion: its parts are stroked one by one, joined
// at their ends, and must form a single chain.
int32_t NLIBStrokeNurbsCurve(const NURBSCURVE_t* curve, double tolerance, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || (curve->curve == nullptr && curve->parts == nullptr)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ResolveTolerance(tolerance, &tolerance));
  if (curve->curve != nullptr) {
    // An arc keeps its exact three-vertex or circle form here, whereas NLIBStrokeCurve would
    // return it as straight segments.
    if (NLIBStrokeIsArc(curve->curve, tolerance) == 1) {
      ERR_PASS(NLIBStrokeArcCurve(curve->curve, tolerance, trace));
      return 0;
    }
    int32_t closed = 0;
    // The stroke ignores the flag, but a failure of this test is still passed on.
    ERR_PASS(NLIBCurveIsClosed(curve, &closed));
    ERR_PASS(NLIBStrokeCurve(closed, tolerance, curve->curve, trace));
    return 0;
  }
  TraceListPtr pieces;
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](const NURBSCURVE_t* part) {
    // The ring walk offers no early exit, so after a failure the remaining parts are skipped one
    // by one and the first code survives.
    if (status < 0) return;
    TRACE_t* piece = nullptr;
    status = NLIBStrokeNurbsCurve(part, tolerance, &piece);
    if (status < 0) return;
    // Appending may change the head of the list, so the owner gives the pointer up for the call
    // and takes back whatever comes out, on failure too.
    TRACELISTNODE_t* list = pieces.release();
    status = TraceListAppendTrace(piece, &list);
    pieces.reset(list);
    // A piece that was not added to the list belongs to nobody else and is freed here.
    if (status < 0) RingFree(&piece);
  });
  ERR_PASS(status);
  // Joins parts that meet within the tolerance first; the chaining that follows, at a tenth of it,
  // works on what is still open.
  ERR_PASS(TraceGraphJoinChains(tolerance, OwnedOut(pieces)));
  ERR_PASS(TraceListChainOpenTol(tolerance / 10.0, OwnedOut(pieces)));
  // Parts with a gap leave two or more traces, and no parts at all leave none; neither can be
  // returned as one curve.
  if (TraceListCount(pieces.get()) != 1) ERR_RETURN(ERR_FAILED);
  *trace = pieces->trace;
  // Detaches the trace from its node, because the list is freed on return and would take the
  // result with it.
  pieces->trace = nullptr;
  return 0;
}

// Strokes the curve with its control points multiplied by their weights, changed in place and put
// back afterwards. The curve must not be read by another thread in the meantime, although it looks
// unchanged to the caller.
int32_t NLIBStrokeWeightedCurve(int32_t flag, double tolerance, NCURVE* curve, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr || curve->polygon.points == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NHPOINT* points = curve->polygon.points;
  // polygon.n is the index of the last point, so there are n + 1. The copy is made before the
  // first change, so running out of memory here leaves the curve untouched.
  std::vector<NHPOINT> saved(points, points + curve->polygon.n + 1);
  for (NHPOINT* point = points; point <= points + curve->polygon.n; ++point) {
    point->x *= point->w, point->y *= point->w, point->z *= point->w;
  }
  const int32_t status = NLIBStrokeCurve(flag, tolerance, curve, trace);
  // Restored before the status is looked at, so that a failed stroke does not leave weighted
  // points behind. Copying gives back the exact values, which dividing by the weight would not,
  // least of all for weight 0.
  std::copy(saved.begin(), saved.end(), points);
  ERR_PASS(status);
  return 0;
}

// ---- Exact arcs ----

int32_t NLIBStrokeIsArc(const NCURVE* curve, double tolerance) {
  // A null curve answers 0 rather than an error, so the result can be used directly as a
  // condition.
  ArcType arc;
  return curve != nullptr && QueryArc(curve, tolerance, &arc) ? 1 : 0;
}

// Passes the tolerance to N_curtyp as it comes; zero is not replaced by the default here.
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
  // Separates the two refusals: null arguments give ERR_BAD_ARGUMENT, a curve that is no arc gives
  // ERR_FAILED.
  if (NLIBStrokeIsArc(curve, tolerance) == 0) ERR_RETURN(ERR_FAILED);
  ERR_PASS(NLIBStrokeArcFromType(curve, tolerance, trace));
  return 0;
}

int32_t NLIBStrokeArcCurveRange(const NCURVE* curve, double tolerance, const double* range, TRACE_t** trace) {
  if (trace != nullptr) *trace = nullptr;
  if (curve == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArcType arc;
  // A curve that is no arc is a normal outcome here, 0 with *trace null, while NLIBStrokeArcCurve
  // reports it as a failure.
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
  // At least one value is allocated, since a request for zero bytes may give null and be mistaken
  // for lack of memory. The block belongs to the caller.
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
  // The match is exact, as in AddParam; a value already there is success without any change.
  if (std::find(*params, *params + *count, t) != *params + *count) return 0;
  // Grows by one value per call and puts the new one last, so the list is not kept sorted. *params
  // and *count are written after the resize has succeeded.
  auto* grown = static_cast<double*>(AllocResize(*params, (static_cast<size_t>(*count) + 1) * sizeof(double)));
  if (grown == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  grown[(*count)++] = t;
  *params = grown;
  return 0;
}

// Comparison callback in the manner of qsort. It compares instead of subtracting, because a
// difference such as 0.4 would become 0 as an int and count as equal.
int NLIBStrokeCompareDoubles(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Returns the test's own result, 1 or 0, next to negative failure codes. The tolerance is used as
// given, with no default for zero.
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

// ---- Surface domain subdivision ----

namespace {

// Splits stop below this parameter width, whatever the flatness test says
// (a surface that cannot be evaluated never looks flat).
constexpr double kSmallestCell = 1e-9;

struct SurfaceBox {
  double umin, umax, vmin, vmax;
};

POINT3_t SurfacePoint(const NSURF* surface, double u, double v) {
  NPOINT p{};
  (void)N_surevn(surface, u, v, 1, 1, &p);  // a failure leaves the origin; the flatness test does not look
  return {p.x, p.y, p.z};
}

// Trusts that the list holds doubles and that i is in range; neither is checked.
double Value(const ARRAY_t* list, int32_t i) { return static_cast<const double*>(list->data)[i]; }

int32_t AppendValue(double value, ARRAY_t* list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArrayAppend(&value, list));
  return 0;
}

int32_t NewValueList(int32_t capacity, ARRAY_t** list) {
  ERR_PASS(ArrayCreate(sizeof(double), std::max(capacity, 1), 1, list));
  return 0;
}

// Break values of one knot vector of the degree.
Params BreakValues(const double* knots, int32_t m, int32_t degree) {
  // For degree 1 just two values are listed: knots 0 0 1 2 2 (m = 4) give 0 and 2.
  // NLIBStrokeSurfaceSplitParams adds evenly spaced values to such a list.
  if (degree == 1) return {knots[1], knots[m - 1]};
  Params values;
  int32_t run = 1;
  // Runs one step past the last index m so that the final run is closed as well. The test i == m +
  // 1 comes first in runEnds and keeps knots[m + 1] from being read.
  for (int32_t i = 1; i <= m + 1; ++i) {
    const bool runEnds = i == m + 1 || knots[i] != knots[i - 1];
    if (!runEnds) {
      ++run;
      continue;
    }
    // The run has just ended, so its value is the knot before i. For degree 2, knots 0 0 0 1 2 2 2
    // give 0 and 2, the single 1 being smooth enough to skip.
    if (run >= degree) values.push_back(knots[i - 1]);
    run = 1;
  }
  return values;
}

// On a failed append the list already made stays in *list; NLIBStrokeSurfaceBreakKnots frees it.
int32_t ListOf(const Params& values, ARRAY_t** list) {
  ERR_PASS(NewValueList(static_cast<int32_t>(values.size()), list));
  for (double value : values) ERR_PASS(AppendValue(value, *list));
  return 0;
}

// Distance of p from the unbounded line a-b.
double LineDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0, dist = 0;
  (void)CvProjectPointOnLine3D(&p, &a, &b, &foot, &t, &dist);  // always 0
  return dist;
}

// Storage of the point cache, kept by each thread from one builder call to
// the next: a fine face fills a table of megabytes, and pages fresh from the
// system cost more than the evaluations they save (the face threads also
// queue in the kernel for them). A slot is taken when it carries the stamp
// of the current call, so a new call starts without clearing the table.
struct PointTable {
  struct Slot {
    // Bit patterns of the parameters, not their values, so equality is exact and cheap.
    uint64_t u = 0, v = 0;
    uint32_t index = 0;  // one past the point's place
    uint32_t stamp = 0;  // 0: never taken
  };
  // The length is a power of two, because the probing in At masks with size - 1.
  std::vector<Slot> slots;
  // Points stay where they were appended; growing the table moves slots, so the indexes in them
  // remain valid.
  std::vector<POINT3_t> points;
  uint32_t stamp = 0;
  // Set while a SurfacePoints object on this thread uses the table, so a second one alive at the
  // same time does not overwrite it.
  bool busy = false;
};

// Beyond this (1.5 MB, some 32,000 points) a thread gives its table back
// after the call: a face that fine pays for its evaluations far more than
// for fresh pages, and the threads of a long session hold little.
constexpr size_t kKeptSlots = size_t{1} << 16;
// Has to be a power of two, as does everything reached from it by doubling.
constexpr size_t kFirstSlots = 1024;

// Surface points of one builder call by their exact parameters. Cells
// share corners with their neighbours and parents, and the two directions
// of the flatness test share corners and inner samples, so most points
// would otherwise be evaluated several times (facemesh_bench: bicubic patch).
class SurfacePoints {
 public:
  explicit SurfacePoints(const NSURF* surface) : surface_(surface) {
    static thread_local PointTable threadTable;
    // The thread's table may be held by an object further up the call stack; then this object
    // works in its own, which starts empty and ends with it.
    table_ = threadTable.busy ? &ownTable_ : &threadTable;
    table_->busy = true;
    // After 2^32 calls the stamp wraps to 0, the mark of a slot never taken. Old slots could then
    // match again, so the table is wiped once and counting restarts at 1.
    if (++table_->stamp == 0) {
      std::fill(table_->slots.begin(), table_->slots.end(), PointTable::Slot{});
      table_->stamp = 1;
    }
    // Empty on the first use and after the destructor has given a large table back.
    if (table_->slots.empty()) table_->slots.resize(kFirstSlots);
    // The slots still hold indexes into the old points, but their stamps no longer match and they
    // are not read.
    table_->points.clear();
  }
  ~SurfacePoints() {
    table_->busy = false;
    // Swapping with an empty vector releases the storage, which clear() would keep. The stamp goes
    // on counting, and the next call gets fresh slots with stamp 0.
    if (table_->slots.size() > kKeptSlots) {
      std::vector<PointTable::Slot>().swap(table_->slots);
      std::vector<POINT3_t>().swap(table_->points);
    }
  }
  // table_ may point at ownTable_ inside this very object, and the destructor clears busy: a copy
  // would share or release a table that it does not hold.
  SurfacePoints(const SurfacePoints&) = delete;
  SurfacePoints& operator=(const SurfacePoints&) = delete;

  POINT3_t At(double u, double v) {
    // Bitwise keys make 0.0 and -0.0 two entries; that costs one more evaluation but gives no
    // wrong point.
    const uint64_t ku = std::bit_cast<uint64_t>(u), kv = std::bit_cast<uint64_t>(v);
    std::vector<PointTable::Slot>& slots = table_->slots;
    const uint32_t stamp = table_->stamp;
    // Open addressing, linear probing, at most half full.
    size_t i = Hash(ku, kv) & (slots.size() - 1);
    // Ends at a slot without the current stamp, and one exists because the table is at most half
    // full. A slot from an earlier call counts as free.
    while (slots[i].stamp == stamp) {
      if (slots[i].u == ku && slots[i].v == kv) return table_->points[slots[i].index - 1];
      i = (i + 1) & (slots.size() - 1);
    }
    // An evaluation that fails is cached as the origin too, so the same parameters give the same
    // point throughout the call.
    const POINT3_t p = SurfacePoint(surface_, u, v);
    table_->points.push_back(p);
    slots[i] = PointTable::Slot{ku, kv, static_cast<uint32_t>(table_->points.size()), stamp};
    // With 1024 slots the 513th point triggers growth to 2048. p is a local copy and stays valid
    // through it.
    if (table_->points.size() * 2 > slots.size()) Grow();
    return p;
  }

 private:
  // Parameters are often dyadic, their low bits zero: mix the high bits down.
  static uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }
  // Mixes u before v is combined with it, so that (u, v) and (v, u), both frequent on a regular
  // grid, do not share a hash by construction.
  static size_t Hash(uint64_t u, uint64_t v) { return static_cast<size_t>(Mix(Mix(u) ^ v)); }
  void Grow() {
    std::vector<PointTable::Slot>& slots = table_->slots;
    const uint32_t stamp = table_->stamp;
    std::vector<PointTable::Slot> old(slots.size() * 2);
    // After the swap old holds the former slots and the table the new empty ones, whose stamp 0
    // differs from the current one.
    old.swap(slots);
    for (const PointTable::Slot& s : old) {
      // Leaves slots of earlier calls behind; their indexes refer to points that are gone.
      if (s.stamp != stamp) continue;
      // The keys are distinct already, so a free slot is enough and no comparison is needed.
      size_t i = Hash(s.u, s.v) & (slots.size() - 1);
      while (slots[i].stamp == stamp) i = (i + 1) & (slots.size() - 1);
      slots[i] = s;
    }
  }
  const NSURF* surface_;
  PointTable* table_ = nullptr;
  PointTable ownTable_;  // when a call on this thread already holds the thread's table
};

int32_t CellIsFlat(double tolerance, SurfacePoints* points, int32_t direction, double umin, double umax, double vmin,
                   double vmax, int32_t* flat, double* measure, int32_t* small);

// Decides whether a box is split in one direction (1 for u, otherwise v) and where. Seeds come
// before flatness, so a cell is split at a knot break even where it is flat. *value is set in
// either case: without a split it is the middle, which BuildCell uses as the cell's centre.
int32_t SplitValue(double tolerance, SurfacePoints* points, int32_t direction, const SurfaceBox& box,
                   const ARRAY_t* seeds, double* value, bool* split) {
  const double lo = direction == 1 ? box.umin : box.vmin;
  const double hi = direction == 1 ? box.umax : box.vmax;
  int32_t found = 0;
  ERR_PASS(NLIBStrokeFindSplit(seeds, lo, hi, value, &found));
  *split = found != 0;
  if (found) return 0;
  *value = (lo + hi) / 2;
  // Reached after the seeds, so a seed still splits a narrow cell while the flatness test no
  // longer may.
  if (hi - lo < kSmallestCell) return 0;
  int32_t flat = 0, small = 0;
  double measure = 0;
  ERR_PASS(CellIsFlat(tolerance, points, direction, box.umin, box.umax, box.vmin, box.vmax, &flat, &measure, &small));
  *split = flat == 0;
  return 0;
}

int32_t CheckSurfaceRecord(const NURBSSURFACE_t* surface) {
  if (surface == nullptr || surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  return 0;
}

int32_t SortedUnique(ARRAY_t* list) {
  ERR_PASS(ArraySort(list, NLIBStrokeCompareDoubles));
  auto* d = static_cast<double*>(list->data);
  // Needs the sorted order from the line above, because std::unique drops neighbours alone.
  const auto end = std::unique(d, d + list->count);  // exact repeats only give zero-area triangles
  ERR_PASS(ArrayTruncate(list, static_cast<int32_t>(end - d)));
  return 0;
}

}  // namespace

int32_t NLIBStrokeSurfaceBreakKnots(const NSURF* surface, ARRAY_t** u, ARRAY_t** v) {
  if (surface == nullptr || u == nullptr || v == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t mu = 0, mv = 0;
  double* ku = nullptr;
  double* kv = nullptr;
  int16_t pu = 0, pv = 0;
  U_surknt(surface, &mu, &mv, &ku, &kv);
  U_surdeg(surface, &pu, &pv);
  if (pu < 1 || pv < 1 || mu < 3 || mv < 3 || ku == nullptr || kv == nullptr) ERR_RETURN(ERR_FAILED);
  *u = *v = nullptr;
  // Both lists are set to null first, so the clean-up below works on known values whichever of the
  // two fails.
  int32_t status = ListOf(BreakValues(ku, mu, pu), u);
  if (status >= 0) status = ListOf(BreakValues(kv, mv, pv), v);
  if (status < 0) {
    ArrayFree(*u);
    ArrayFree(*v);
    *u = *v = nullptr;
    ERR_RETURN(status);
  }
  return 0;
}

// Makes the seeds for the splits: the break values plus evenly spaced ones, since a cell test with
// few samples can miss the shape of a large cell. The added values go to the end, so the lists are
// not sorted.
int32_t NLIBStrokeSurfaceSplitParams(int32_t trimmed, const NSURF* surface, ARRAY_t** u, ARRAY_t** v) {
  ERR_PASS(NLIBStrokeSurfaceBreakKnots(surface, u, v));
  int16_t pu = 0, pv = 0;
  U_surdeg(surface, &pu, &pv);
  // The number of equal parts wanted per direction; 1 adds nothing, 2 adds the middle.
  int32_t nU = 1, nV = 1;
  if (U_issurc(surface, 1) != 0 && (*u)->count <= 2) nU = 2;
  if (U_issurc(surface, 2) != 0 && (*v)->count <= 2) nV = 2;
  if (pu == 1 && pv == 1) {
    // A surface of degree 1 both ways gets the extra thirds just when trimmed; untrimmed it may
    // stay one cell.
    if (trimmed) {
      if ((*u)->count <= 2 && nU == 1) nU = 3;
      if ((*v)->count <= 2 && nV == 1) nV = 3;
    }
  } else if (pu == 1) {
    // Straight in u but curved in v: u is cut into thirds when it has just its two ends and was
    // not set to 2 above, and v gets its middle at least.
    nU = ((*u)->count <= 2 && nU == 1) ? 3 : std::max(nU, 2);
    nV = std::max(nV, 2);
  } else if (pv == 1) {
    nU = std::max(nU, 2);
    nV = ((*v)->count <= 2 && nV == 1) ? 3 : std::max(nV, 2);
  }
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  U_surpar(surface, &umin, &umax, &vmin, &vmax);
  int32_t status = 0;
  // For umin 0, umax 9 and nU 3 this adds 3 and 6. A value that repeats a break does no harm,
  // because NLIBStrokeFindSplit ignores seeds at a cell's border.
  for (int32_t k = 1; k < nU && status >= 0; ++k) status = AppendValue(umin + k * (umax - umin) / nU, *u);
  for (int32_t k = 1; k < nV && status >= 0; ++k) status = AppendValue(vmin + k * (vmax - vmin) / nV, *v);
  if (status < 0) {
    ArrayFree(*u);
    ArrayFree(*v);
    *u = *v = nullptr;
    ERR_RETURN(status);
  }
  return 0;
}

// Returns the first match in list order, not the smallest, so breaks are used before the evenly
// spaced values added behind them.
int32_t NLIBStrokeFindSplit(const ARRAY_t* list, double lo, double hi, double* value, int32_t* found) {
  if (list == nullptr || value == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const double x = Value(list, i);
    // Strict on both sides: after a split at x the value is a border of both halves and is not
    // found there again, which lets the recursion end.
    if (lo < x && x < hi) {
      *value = x;
      *found = 1;
      return 0;
    }
  }
  return 0;
}

namespace {

// Tests one cell along one direction through cached points. The edges and the middle line must be
// straight in that direction, then the corner triangles must fit the surface inside, then the two
// triangles must face nearly the same way. *measure is the squared length of the longer edge;
// *small tells that both edges are within the tolerance.
int32_t CellIsFlat(double tolerance, SurfacePoints* points, int32_t direction, double umin, double umax, double vmin,
                   double vmax, int32_t* flat, double* measure, int32_t* small) {
  if (flat == nullptr || measure == nullptr || small == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (direction != 1 && direction != 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  *flat = *small = 0;
  // (s, t): s runs along the tested direction, t across it.
  auto at = [&](double s, double t) {
    // Swaps the arguments for direction 2, so that the tests below are written once for both.
    return direction == 1 ? points->At(s, t) : points->At(t, s);
  };
  const double s0 = direction == 1 ? umin : vmin, s1 = direction == 1 ? umax : vmax;
  const double t0 = direction == 1 ? vmin : umin, t1 = direction == 1 ? vmax : umax;
  const double tm = (t0 + t1) / 2;
  const POINT3_t a0 = at(s0, t0), a1 = at(s1, t0), b0 = at(s0, t1), b1 = at(s1, t1), m0 = at(s0, tm), m1 = at(s1, tm);
  const double la = MathDot(MathSub(a1, a0), MathSub(a1, a0)), lb = MathDot(MathSub(b1, b0), MathSub(b1, b0));
  *measure = std::max(la, lb);
  // Compares squares and so needs no root. Such a cell is accepted without looking at its inside,
  // which also keeps short edges from serving as lines.
  if (tolerance * tolerance >= la && tolerance * tolerance >= lb) {
    *small = *flat = 1;
    return 0;
  }
  for (int32_t k = 1; k <= 3; ++k) {
    // The quarter points along s; each is checked on the lower border, the middle line and the
    // upper border.
    const double s = s0 + k * (s1 - s0) / 4;
    if (LineDistance(at(s, t0), a0, a1) > tolerance || LineDistance(at(s, tm), m0, m1) > tolerance ||
        LineDistance(at(s, t1), b0, b1) > tolerance)
      return 0;
  }
  // Corner triangles in the sense of the (u, v) box.
  const POINT3_t& p00 = a0;
  const POINT3_t& p11 = b1;
  // For direction 2 s is v and t is u, so b0 = at(vmin, umax) is the corner (umax, vmin), and a1
  // is (umin, vmax).
  const POINT3_t& p10 = direction == 1 ? a1 : b0;
  const POINT3_t& p01 = direction == 1 ? b0 : a1;
  // The lines above bound each direction alone; curvature in both and twist
  // add up inside the cell. The triangles of either diagonal must hold the
  // centre and their centroids: distance from the triangle's plane, so that
  // a skewed parametrization of a flat piece is no error.
  const double du = umax - umin, dv = vmax - vmin;
  auto inner = [&](double a, double b) { return points->At(umin + a * du, vmin + b * dv); };
  const POINT3_t centre = inner(0.5, 0.5);
  // The centroids are the averages of the corners in the unit cell: (0,0), (1,0), (1,1) give (2/3,
  // 1/3). The first two triangles share the diagonal p00-p11, the last two p10-p01.
  const struct {
    POINT3_t a, b, c, centroid;
  } triangles[4] = {{p00, p10, p11, inner(2.0 / 3, 1.0 / 3)},
                    {p00, p11, p01, inner(1.0 / 3, 2.0 / 3)},
                    {p00, p10, p01, inner(1.0 / 3, 1.0 / 3)},
                    {p10, p11, p01, inner(2.0 / 3, 2.0 / 3)}};
  for (const auto& t : triangles) {
    POINT3_t n{};
    if (TriNormal(&t.a, &t.b, &t.c, &n) != 1) continue;  // collapsed at a pole: the lines decide
    // The cell's centre is the middle of both diagonals, so it belongs to all four triangles and
    // is tested against each plane.
    if (std::fabs(MathDot(MathSub(centre, t.a), n)) > tolerance ||
        std::fabs(MathDot(MathSub(t.centroid, t.a), n)) > tolerance)
      return 0;
  }
  // The normals of the two triangles along p00-p11. Direction 2 reverses the winding of both, so
  // their product keeps its sign. The tolerance then bounds an angle: 0.01 asks for a product of
  // at least 0.98, about 11 degrees.
  POINT3_t n1{}, n2{};
  const int32_t ok1 = direction == 1 ? TriNormal(&p00, &p10, &p11, &n1) : TriNormal(&p00, &p01, &p11, &n1);
  const int32_t ok2 = direction == 1 ? TriNormal(&p00, &p11, &p01, &n2) : TriNormal(&p00, &p11, &p10, &n2);
  // A corner triangle collapsed at a pole has no normal: the distances decide.
  if (ok1 == 1 && ok2 == 1 && MathDot(n1, n2) < 1 - 2 * tolerance) return 0;
  *flat = 1;
  return 0;
}

}  // namespace

int32_t NLIBStrokeCellIsFlat(double tolerance, const NSURF* surface, int32_t direction, double umin, double umax,
                             double vmin, double vmax, int32_t* flat, double* measure, int32_t* small) {
  if (surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A cache for this one cell; the recursive builders keep a single one for all their cells.
  SurfacePoints points(surface);
  ERR_PASS(CellIsFlat(tolerance, &points, direction, umin, umax, vmin, vmax, flat, measure, small));
  return 0;
}

namespace {

int32_t BuildCell(double tolerance, SurfacePoints* points, double umin, double umax, double vmin, double vmax,
                  const ARRAY_t* seedU, const ARRAY_t* seedV, QTREE_t** node, QTREE_t* parent) {
  const SurfaceBox box{umin, umax, vmin, vmax};
  double x = 0, y = 0;
  bool splitU = false, splitV = false;
  // Both directions are decided before the node exists, so a failure here leaves nothing to free.
  ERR_PASS(SplitValue(tolerance, points, 1, box, seedU, &x, &splitU));
  ERR_PASS(SplitValue(tolerance, points, 2, box, seedV, &y, &splitV));
  auto* n = static_cast<QTREE_t*>(AllocZeroed(1, sizeof(QTREE_t)));
  if (n == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The centre is the split point and may lie off the middle: for u from 0 to 10 with a seed at 3
  // it is x = 3 with left 3 and right 7.
  n->centre = {x, y, 0.0};
  n->left = x - umin;
  n->right = umax - x;
  n->bottom = y - vmin;
  n->top = vmax - y;
  std::fill(n->cornerIds, n->cornerIds + 4, -1);
  n->parent = parent;
  // Child boxes in child order; slots that repeat a half point at it.
  const SurfaceBox four[4] = {{umin, x, vmin, y}, {x, umax, vmin, y}, {x, umax, y, vmax}, {umin, x, y, vmax}};
  const SurfaceBox halvesU[2] = {{umin, x, vmin, vmax}, {x, umax, vmin, vmax}};
  const SurfaceBox halvesV[2] = {{umin, umax, vmin, y}, {umin, umax, y, vmax}};
  int32_t status = 0;
  // After a failure the remaining calls do nothing, and the first code is kept for the clean-up.
  auto build = [&](const SurfaceBox& b, int32_t slot) {
    if (status >= 0)
      status = BuildCell(tolerance, points, b.umin, b.umax, b.vmin, b.vmax, seedU, seedV, &n->children[slot], n);
  };
  if (splitU && splitV) {
    // The children run counter-clockwise from the lower left: 0 (left, bottom), 1 (right, bottom),
    // 2 (right, top), 3 (left, top).
    for (int32_t i = 0; i < 4; ++i) build(four[i], i);
  } else if (splitU) {
    build(halvesU[0], 0);
    build(halvesU[1], 1);
    // Each half fills both slots it covers, so a descent by quadrant finds it without knowing how
    // the cell was split. Code walking the children must expect the same pointer twice.
    n->children[3] = n->children[0];
    n->children[2] = n->children[1];
  } else if (splitV) {
    build(halvesV[0], 0);
    build(halvesV[1], 3);
    // The lower half fills slots 0 and 1, the upper one 3 and 2.
    n->children[1] = n->children[0];
    n->children[2] = n->children[3];
  }
  if (status < 0) {
    // A half built alone is not yet linked into both of its slots.
    if (splitU != splitV) {
      // Gives the failed node the doubled slots of a finished half split before QTreeFree sees it.
      if (splitU) n->children[3] = n->children[0], n->children[2] = n->children[1];
      if (splitV) n->children[1] = n->children[0], n->children[2] = n->children[3];
    }
    if (splitU && splitV && std::find(n->children, n->children + 4, nullptr) != n->children + 4) {
      // Partly built four-way node: free the children built so far one by one.
      for (QTREE_t*& c : n->children) QTreeFree(&c);
    }
    // The node has not been handed to the caller yet, so it is freed on this level, and the levels
    // above do the same with theirs.
    QTreeFree(&n);
    ERR_RETURN(status);
  }
  *node = n;
  return 0;
}

// Makes the same splits as BuildCell but records the split values instead of nodes. A value found
// in one cell becomes a line across the whole grid, and cells side by side report the same value,
// so the lists come out unsorted and with repeats.
int32_t GridSplit(double tolerance, SurfacePoints* points, double umin, double umax, double vmin, double vmax,
                  const ARRAY_t* seedU, const ARRAY_t* seedV, ARRAY_t* uList, ARRAY_t* vList) {
  const SurfaceBox box{umin, umax, vmin, vmax};
  double x = 0, y = 0;
  bool splitU = false, splitV = false;
  ERR_PASS(SplitValue(tolerance, points, 1, box, seedU, &x, &splitU));
  ERR_PASS(SplitValue(tolerance, points, 2, box, seedV, &y, &splitV));
  // The value must be added before the recursion only for the sake of order in the list;
  // SurfaceGrid sorts it later.
  if (splitU) ERR_PASS(AppendValue(x, uList));
  if (splitV) ERR_PASS(AppendValue(y, vList));
  std::vector<SurfaceBox> parts;
  if (splitU && splitV) {
    parts = {{umin, x, vmin, y}, {x, umax, vmin, y}, {x, umax, y, vmax}, {umin, x, y, vmax}};
  } else if (splitU) {
    parts = {{umin, x, vmin, vmax}, {x, umax, vmin, vmax}};
  } else if (splitV) {
    parts = {{umin, umax, vmin, y}, {umin, umax, y, vmax}};
  }
  // A cell with no split leaves parts empty, which ends the recursion.
  for (const SurfaceBox& b : parts)
    ERR_PASS(GridSplit(tolerance, points, b.umin, b.umax, b.vmin, b.vmax, seedU, seedV, uList, vList));
  return 0;
}

}  // namespace

int32_t NLIBStrokeBuildCell(double tolerance, const NSURF* surface, double umin, double umax, double vmin, double vmax,
                            const ARRAY_t* seedU, const ARRAY_t* seedV, QTREE_t** node, QTREE_t* parent) {
  if (surface == nullptr || node == nullptr || seedU == nullptr || seedV == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Lives through the whole recursion, which is where the shared corners of neighbouring cells pay
  // off.
  SurfacePoints points(surface);
  ERR_PASS(BuildCell(tolerance, &points, umin, umax, vmin, vmax, seedU, seedV, node, parent));
  return 0;
}

int32_t NLIBStrokeGridSplit(double tolerance, const NSURF* surface, double umin, double umax, double vmin, double vmax,
                            const ARRAY_t* seedU, const ARRAY_t* seedV, ARRAY_t* uList, ARRAY_t* vList) {
  if (surface == nullptr || seedU == nullptr || seedV == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SurfacePoints points(surface);
  ERR_PASS(GridSplit(tolerance, &points, umin, umax, vmin, vmax, seedU, seedV, uList, vList));
  return 0;
}

int32_t NLIBStrokeSurfaceQuadtree(double tolerance, const NURBSSURFACE_t* surface, QTREE_t** root) {
  ERR_PASS(CheckSurfaceRecord(surface));
  if (root == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ResolveTolerance(tolerance, &tolerance));
  ARRAY_t* seedU = nullptr;
  ARRAY_t* seedV = nullptr;
  // The first argument marks the surface as untrimmed, so a flat bilinear one gets no thirds.
  ERR_PASS(NLIBStrokeSurfaceSplitParams(0, surface->surface, &seedU, &seedV));
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  U_surpar(surface->surface, &umin, &umax, &vmin, &vmax);
  // The status is kept rather than passed on at once, because the seed lists have to be freed
  // first.
  const int32_t status =
      NLIBStrokeBuildCell(tolerance, surface->surface, umin, umax, vmin, vmax, seedU, seedV, root, nullptr);
  ArrayFree(seedU);
  ArrayFree(seedV);
  ERR_PASS(status);
  return 0;
}

int32_t NLIBStrokeTrimmedSurfaceQuadtree(double tolerance, const NURBSSURFACE_t* surface, const TRACELISTNODE_t* loops,
                                         QTREE_t** root) {
  ERR_PASS(CheckSurfaceRecord(surface));
  if (loops == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (root == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ResolveTolerance(tolerance, &tolerance));
  BOX_t box;
  ERR_PASS(TraceListGetBox(loops, &box));
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  U_surpar(surface->surface, &umin, &umax, &vmin, &vmax);
  const double w = box.maxX - box.minX, h = box.maxY - box.minY;
  // The loops' box widened by a tenth on each side but held within the surface's range: loops from
  // 2 to 4 in a range 0 .. 10 give 1.8 .. 4.2. The margin keeps the loops off the outer border of
  // the tree, except where the range itself ends.
  const SurfaceBox cell{std::max(box.minX - 0.1 * w, umin), std::min(box.maxX + 0.1 * w, umax),
                        std::max(box.minY - 0.1 * h, vmin), std::min(box.maxY + 0.1 * h, vmax)};
  ARRAY_t* seedU = nullptr;
  ARRAY_t* seedV = nullptr;
  ERR_PASS(NLIBStrokeSurfaceSplitParams(1, surface->surface, &seedU, &seedV));
  auto keepInside = [](ARRAY_t* list, double lo, double hi) {
    auto* d = static_cast<double*>(list->data);
    // remove_if keeps the order of the remaining seeds, and that order decides which one splits
    // first.
    const auto end = std::remove_if(d, d + list->count, [&](double x) { return x < lo || x > hi; });
    (void)ArrayTruncate(list, static_cast<int32_t>(end - d));  // shrinking cannot fail
  };
  keepInside(seedU, cell.umin, cell.umax);
  keepInside(seedV, cell.vmin, cell.vmax);
  QTREE_t* tree = nullptr;
  int32_t status = NLIBStrokeBuildCell(tolerance, surface->surface, cell.umin, cell.umax, cell.vmin, cell.vmax, seedU,
                                       seedV, &tree, nullptr);
  ArrayFree(seedU);
  ArrayFree(seedV);
  // Refines for the loops after the flatness splits, since it works on the finished tree.
  if (status >= 0) status = QTreeRefineForTraces(tree, loops);
  if (status < 0) {
    QTreeFree(&tree);
    ERR_RETURN(status);
  }
  *root = tree;
  return 0;
}

int32_t NLIBStrokeSurfaceGrid(double tolerance, const NURBSSURFACE_t* surface, ARRAY_t** uList, ARRAY_t** vList) {
  ERR_PASS(CheckSurfaceRecord(surface));
  if (uList == nullptr || vList == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ResolveTolerance(tolerance, &tolerance));
  ARRAY_t* seedU = nullptr;
  ARRAY_t* seedV = nullptr;
  ERR_PASS(NLIBStrokeSurfaceSplitParams(0, surface->surface, &seedU, &seedV));
  int32_t mu = 0, mv = 0;
  double* ku = nullptr;
  double* kv = nullptr;
  U_surknt(surface->surface, &mu, &mv, &ku, &kv);
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  U_surpar(surface->surface, &umin, &umax, &vmin, &vmax);
  ARRAY_t* us = nullptr;
  ARRAY_t* vs = nullptr;
  // The knot count is just a first capacity; the lists may grow beyond it.
  int32_t status = NewValueList(mu + 1, &us);
  if (status >= 0) status = NewValueList(mv + 1, &vs);
  // The grid recursion reports inner values alone, so both ends of each range are put in here.
  if (status >= 0) status = AppendValue(umin, us);
  if (status >= 0) status = AppendValue(umax, us);
  if (status >= 0) status = AppendValue(vmin, vs);
  if (status >= 0) status = AppendValue(vmax, vs);
  if (status >= 0)
    status = NLIBStrokeGridSplit(tolerance, surface->surface, umin, umax, vmin, vmax, seedU, seedV, us, vs);
  // The order of insertion is that of the recursion, and NLIBStrokeGridMesh joins neighbouring
  // entries, so the lists must be ascending and free of repeats.
  if (status >= 0) status = SortedUnique(us);
  if (status >= 0) status = SortedUnique(vs);
  ArrayFree(seedU);
  ArrayFree(seedV);
  if (status < 0) {
    ArrayFree(us);
    ArrayFree(vs);
    ERR_RETURN(status);
  }
  *uList = us;
  *vList = vs;
  return 0;
}

int32_t NLIBStrokeGridMesh(const char16_t* name, const NURBSSURFACE_t* surface, const ARRAY_t* uList,
                           const ARRAY_t* vList, MESH_t** mesh) {
  if (surface == nullptr || surface->surface == nullptr || uList == nullptr || vList == nullptr || mesh == nullptr ||
      uList->count == 0 || vList->count == 0)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t nu = uList->count, nv = vList->count;
  // The product is formed in size_t, since nu * nv could exceed int32_t before the widening.
  auto* vertices = static_cast<MESHVERTEX_t*>(AllocZeroed(static_cast<size_t>(nu) * nv, sizeof(MESHVERTEX_t)));
  if (vertices == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t i = 0; i < nv; ++i) {
    for (int32_t j = 0; j < nu; ++j) {
      NPOINT p{};
      if (N_surevn(surface->surface, Value(uList, j), Value(vList, i), 1, 1, &p) != 0) continue;  // left at 0
      // Vertices lie row by row: u runs fastest, and a step in v adds nu to the index.
      vertices[i * nu + j].x = p.x;
      vertices[i * nu + j].y = p.y;
      vertices[i * nu + j].z = p.z;
    }
  }
  ARRAY_t* indices = nullptr;
  // Six indexes per grid cell. A single row or column has no cells, and the capacity is then held
  // at 1.
  int32_t status = ArrayCreate(sizeof(int32_t), std::max(6 * (nv - 1) * (nu - 1), 1), 1, &indices);
  for (int32_t j = 0; j + 1 < nv && status >= 0; ++j) {
    for (int32_t k = 0; k + 1 < nu && status >= 0; ++k) {
      const int32_t b = j * nu + k;
      // Two triangles on the diagonal from b to b + nu + 1. With nu = 3 the first cell gives 0, 1,
      // 4 and 0, 4, 3, both turning the same way.
      const int32_t tri[6] = {b, b + 1, b + 1 + nu, b, b + nu + 1, b + nu};
      for (int32_t id : tri)
        if (status >= 0) status = ArrayAppend(&id, indices);
    }
  }
  if (status >= 0) status = MeshFaceSetCreateMesh(name, indices, nu * nv, &vertices, mesh);
  ArrayFree(indices);
  free(vertices);  // null once the mesh has taken it over
  ERR_PASS(status);
  return 0;
}

// Gives two triangles per leaf in space coordinates, without vertex ids. The leaves are taken as
// they stand, so a large cell gets no extra vertices where smaller ones meet its side, unlike in
// NLIBStrokeFaceMesh.
int32_t NLIBStrokeLeafTriangles(const NURBSSURFACE_t* surface, QTREE_t* root, MESH_t* mesh) {
  ERR_PASS(CheckSurfaceRecord(surface));
  QTREELINK_t* leaves = nullptr;
  ERR_PASS(QTreeCollectLeaves(root, &leaves));
  int32_t status = 0;
  for (QTREELINK_t* l = leaves; l != nullptr && status >= 0;) {
    POINT3_t c[4];
    for (int32_t i = 0; i < 4; ++i) {
      (void)QTreeGetCorner(i, l->node, &c[i]);  // a leaf of the list
      // Overwrites the corner's (u, v) with its point in space.
      c[i] = SurfacePoint(surface->surface, c[i].x, c[i].y);
    }
    const int32_t tris[2][3] = {{0, 1, 2}, {2, 3, 0}};
    for (const auto& t : tris) {
      POINT3_t normal;
      // A side collapsed at a pole gives a triangle without a normal, which is left out; the
      // leaf's other triangle still counts.
      if (status < 0 || TriNormal(&c[t[0]], &c[t[1]], &c[t[2]], &normal) != 1) continue;
      status = MeshAddTriangle(c[t[0]].x, c[t[0]].y, c[t[0]].z, c[t[1]].x, c[t[1]].y, c[t[1]].z, c[t[2]].x, c[t[2]].y,
                               c[t[2]].z, &normal, mesh);
    }
    // The list is a ring, so the walk ends when the next node is the first again.
    l = BsListNext(l) == leaves ? nullptr : BsListNext(l);
  }
  (void)BsListFreeAll(&leaves);  // always 0
  ERR_PASS(status);
  return 0;
}

int32_t NLIBStrokeQuadtreeMesh(const NURBSSURFACE_t* surface, QTREE_t* root, MESH_t** mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // No tree is no error: the result is 0 and *mesh is not touched, so the caller should have set
  // it.
  if (root == nullptr) return 0;
  int32_t nodes = 0;
  ERR_PASS(QTreeCountNodes(root, &nodes));
  // Two triangles per node are more than enough, because leaves alone give triangles.
  const int32_t capacity = 2 * nodes;
  MESH_t* out = nullptr;
  ERR_PASS(MeshCreate(u"BFMesh", &capacity, &out));
  int32_t status = NLIBStrokeLeafTriangles(surface, root, out);
  if (status >= 0) status = MeshBuildTopologyDefault(out);
  if (status < 0) {
    (void)MeshFree(&out);  // the failure is what is reported
    ERR_RETURN(status);
  }
  *mesh = out;
  return 0;
}

// ---- Meshing faces from quadtrees ----

namespace {

// How close t must be to 0 or 1 for a hit to count as lying at a vertex when vertices are
// inserted.
constexpr double kAtVertex = 1e-14;
// The distance in (u, v) by which that vertex may miss the hit point before it is reported as an
// inconsistency.
constexpr double kVertexSlack = 1e-6;
// Coarser than kAtVertex: used just to recognise a loop that runs from corner to corner of a cell.
constexpr double kCornerHit = 1e-6;
constexpr double kJoinTol = 1e-13;
// Slightly below kJoinTol, so a piece too short to tell its two ends apart is dropped before the
// joining sees it.
constexpr double kShortPiece = 9e-14;

// A crossing holds a hit on each of two traces; this picks the one on the given trace, or null
// when the crossing concerns others.
TRACEHIT_t* HitOn(TRACECROSS_t* c, const TRACE_t* trace) {
  if (c->hitA.trace == trace) return &c->hitA;
  if (c->hitB.trace == trace) return &c->hitB;
  return nullptr;
}

TRACEHIT_t* OtherHit(TRACECROSS_t* c, const TRACEHIT_t* hit) { return hit == &c->hitA ? &c->hitB : &c->hitA; }

// Order along a trace: first the segment's index, then the position in that segment. It relies on
// keys that match the trace as it is now.
bool Before(const TRACEHIT_t* a, const TRACEHIT_t* b) { return a->key != b->key ? a->key < b->key : a->t < b->t; }

// Each crossing in the list must have a hit on the trace, since the comparison reads it unchecked.
// The stable sort keeps hits at the same place in the order they were collected.
void SortByHitOn(const TRACE_t* trace, PTRARRAY_t* list) {
  auto** items = reinterpret_cast<TRACECROSS_t**>(list->items);
  std::stable_sort(items, items + list->count,
                   [trace](TRACECROSS_t* a, TRACECROSS_t* b) { return Before(HitOn(a, trace), HitOn(b, trace)); });
}

POINT3_t HitPointOf(const TRACEHIT_t* h) { return {h->x, h->y, h->z}; }

// The id of the vertex at the start (t near 0) or end (t near 1) of the
// hit's segment; -1 when t lies inside. -100 when that vertex is not at p.
int32_t IdAtVertex(const TRACEHIT_t* h, const POINT3_t& p, int32_t* id) {
  *id = -1;
  const RINGNODE_t* node = nullptr;
  if (std::fabs(h->t) <= kAtVertex) node = h->node;
  if (std::fabs(h->t - 1) <= kAtVertex) node = BsListNext(h->node);
  if (node == nullptr) return 0;
  const TRACEVERTEX_t* v = TraceNodeVertex(node);
  // The position says the hit is at this vertex but the coordinates disagree, so the hit does not
  // belong to the trace as it stands; using the vertex's id would bend the mesh.
  if (std::hypot(v->x - p.x, v->y - p.y) > kVertexSlack) ERR_RETURN(-100);
  *id = v->tagA;
  return 0;
}

// Keeps the rule that id k has its u at 2k and its v at 2k + 1: id 5 reads 10 and 11. The new id
// is the count before the call, which is raised after both appends.
int32_t AppendParam(double u, double v, int32_t* count, ARRAY_t* params) {
  ERR_PASS(ArrayAppend(&u, params));
  ERR_PASS(ArrayAppend(&v, params));
  ++*count;
  return 0;
}

// Evaluates every id's (u, v), snapping into the domain when NLib refuses.
int32_t EvaluateVertices(const NURBSSURFACE_t* surface, const ARRAY_t* params, int32_t count, MESHVERTEX_t** vertices) {
  auto* block = static_cast<MESHVERTEX_t*>(AllocZeroed(static_cast<size_t>(std::max(count, 1)), sizeof(MESHVERTEX_t)));
  if (block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t k = 0; k < count; ++k) {
    POINT3_t p{};
    const int32_t status = NLIBSurfaceEvaluate(surface, Value(params, 2 * k), Value(params, 2 * k + 1), &p);
    // One point that cannot be evaluated fails the whole mesh here, whereas the grid mesh leaves
    // such a vertex at 0.
    if (status < 0) {
      free(block);
      ERR_RETURN(status);
    }
    block[k].x = p.x;
    block[k].y = p.y;
    block[k].z = p.z;
  }
  *vertices = block;
  return 0;
}

int32_t MeshFromIds(const char16_t* name, const NURBSSURFACE_t* surface, const ARRAY_t* params, int32_t count,
                    const ARRAY_t* triangles, MESH_t** mesh) {
  MESHVERTEX_t* vertices = nullptr;
  ERR_PASS(EvaluateVertices(surface, params, count, &vertices));
  const int32_t status = MeshFaceSetCreateMesh(name, triangles, count, &vertices, mesh);
  free(vertices);  // null once taken over
  ERR_PASS(status);
  return 0;
}

template <class Visit>
int32_t ForEachNode(TRACELISTNODE_t* list, Visit visit) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* n = list;
  do {
    // Read before the visit, so that the visitor may change its node. The walk stops at the head
    // it began with, so a visitor must not unlink that one.
    TRACELISTNODE_t* next = BsListNext(n);
    ERR_PASS(visit(n));
    n = next;
  } while (n != list);
  return 0;
}

// Everything one trimmed mesh call owns.
struct TrimmedWork {
  // A working copy, not the caller's loops: loops that cells cut are taken out, and their parts
  // outside the cell come back as open traces.
  TRACELISTNODE_t* loops = nullptr;
  QTREELINK_t* leaves = nullptr;
  // The (u, v) pairs of all vertex ids, corners and loop vertices first, crossing points added as
  // they are found.
  ARRAY_t* params = nullptr;
  // Vertex ids, three for each triangle.
  ARRAY_t* triangles = nullptr;
  // The crossings of the current cell, with hitA on the cell and hitB on the loop.
  ARRAY_t* crossings = nullptr;
  TRACE_t* cell = nullptr;
  // Parts of loops and of the cell's outline waiting to be joined into closed regions of the
  // current cell.
  TRACELISTNODE_t* pieces = nullptr;
  // Loops already cut in the current cell. They are kept alive because the crossings still point
  // at their vertices until the cell's own outline has been cut.
  TRACELISTNODE_t* consumed = nullptr;
  // The face's own loops prepared for the inside tests of the cells (outer,
  // then islands); empty when a loop has no trace, and the plain test runs.
  std::vector<Owned<TRACELOCATOR_t, TraceLocatorFree>> locators;
  int32_t plainInsideTests = 0;
  // Set before the attempt, so a face with a loop lacking its trace is not tried again for each
  // cell.
  bool locatorsTried = false;
  BOX_t outerBox{};
  // The crossing tests of the remaining loops, in list order, prepared for
  // the cells until a cut changes the list.
  std::vector<Owned<TRACECROSSREF_t, TraceCrossRefFree>> crossRefs;
  // True at first and after each cut; the prepared tests then no longer match the list and must
  // not be used.
  bool crossRefsStale = true;
  int32_t cellsSinceCut = 0;
  // Crossings with one loop, before repeats are taken out.
  ARRAY_t* scratch = nullptr;
  TrimmedWork() = default;
  // Holds raw pointers that the destructor frees, so a copy would free them twice.
  TrimmedWork(const TrimmedWork&) = delete;
  TrimmedWork& operator=(const TrimmedWork&) = delete;
  ~TrimmedWork() {
    TraceListFree(&loops);
    (void)BsListFreeAll(&leaves);  // always 0
    ArrayFree(params);
    ArrayFree(triangles);
    ArrayFree(crossings);
    ArrayFree(scratch);
    RingFree(&cell);
    TraceListFree(&pieces);
    TraceListFree(&consumed);
  }
};

// Files the face's loops once: every cell is located in them, and a plain
// test walks each whole loop per cell.
int32_t PrepareFaceLoops(const TRACELISTNODE_t* faceLoops, TrimmedWork* w) {
  std::vector<const TRACE_t*> traces;
  const TRACELISTNODE_t* n = faceLoops;
  try {
    do {
      // Leaves the locators empty, which is the sign for CellInside to stay with the plain test.
      if (n->trace == nullptr) return 0;
      traces.push_back(n->trace);
      n = BsListNext(n);
    } while (n != faceLoops);
    w->locators.resize(traces.size());
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (size_t i = 0; i < traces.size(); ++i) {
    TRACELOCATOR_t* locator = nullptr;
    ERR_PASS(TraceLocatorCreate(traces[i], &locator));
    w->locators[i].reset(locator);
  }
  // The first loop of the list is the outer one; its box gives a quick way out for cells far from
  // the face.
  TraceGetBox(faceLoops->trace, &w->outerBox);
  return 0;
}

// NLIBStrokeCellInside through the prepared loops.
// Preparing costs a few plain tests: small faces with few cells stay plain.
constexpr int32_t kPlainRunBeforePreparing = 8;

int32_t CellInside(const QTREE_t* leaf, const TRACELISTNODE_t* faceLoops, TrimmedWork* w, int32_t* inside) {
  // The first eight tests run plain and the ninth prepares the loops. The counter stands still
  // once that has been tried.
  if (!w->locatorsTried && ++w->plainInsideTests > kPlainRunBeforePreparing) {
    w->locatorsTried = true;
    ERR_PASS(PrepareFaceLoops(faceLoops, w));
  }
  if (w->locators.empty()) return NLIBStrokeCellInside(leaf, faceLoops, inside);
  *inside = 0;
  // The centre alone decides. That is enough for a cell no loop passes through, because it lies
  // wholly on one side.
  const POINT3_t at = {leaf->centre.x, leaf->centre.y, 0.0};
  const BOX_t& box = w->outerBox;
  if (at.x < box.minX || at.x > box.maxX || at.y < box.minY || at.y > box.maxY) return 0;
  int32_t location = 0;
  ERR_PASS(TraceLocatorPointInside(w->locators[0].get(), &at, &location));
  // Outside (0) and on the border (-1) are passed on as they are, since callers add triangles for
  // 1 alone.
  if (location < 1) {
    *inside = location;
    return 0;
  }
  for (size_t i = 1; i < w->locators.size(); ++i) {
    ERR_PASS(TraceLocatorPointInside(w->locators[i].get(), &at, &location));
    // Inside an island means off the face. A centre on an island's border is not 1 and does not
    // exclude the cell.
    if (location == 1) return 0;
  }
  *inside = 1;
  return 0;
}

// TraceCollectListCrossings(cell, loops, crossings) through the prepared
// crossing tests: only the few cells a loop crosses collect the records.
int32_t CollectCellCrossings(TrimmedWork* w) {
  ERR_PASS(ArrayClear(w->crossings));
  // An empty list is the normal end state once the loops have been used up.
  if (w->loops == nullptr) return 0;
  // Right after a cut the next cells are often cut too: the plain collector
  // runs until a few cells in a row went uncut.
  if (w->crossRefsStale && w->cellsSinceCut <= kPlainRunBeforePreparing)
    return TraceCollectListCrossings(w->cell, w->loops, w->crossings);
  if (w->crossRefsStale) {
    w->crossRefs.clear();
    // Adds an entry for each node, a null one where the trace is missing, so that the k-th entry
    // belongs to the k-th loop below.
    int32_t status = ForEachNode(w->loops, [&](TRACELISTNODE_t* n) -> int32_t {
      TRACECROSSREF_t* ref = nullptr;
      if (n->trace != nullptr) ERR_PASS(TraceCrossRefCreate(1e-14, n->trace, &ref));
      try {
        w->crossRefs.emplace_back(ref);
      } catch (const std::bad_alloc&) {
        // The vector did not take the pointer over, so it is freed here.
        TraceCrossRefFree(&ref);
        ERR_RETURN(ERR_OUT_OF_MEMORY);
      }
      return 0;
    });
    ERR_PASS(status);
    w->crossRefsStale = false;
  }
  size_t k = 0;
  return ForEachNode(w->loops, [&](TRACELISTNODE_t* n) -> int32_t {
    // The index advances before any early return, or the tests would slip against the loops.
    TRACECROSSREF_t* ref = w->crossRefs[k++].get();
    if (n->trace == nullptr || n->trace == w->cell) return 0;
    int32_t crosses = 0;
    ERR_PASS(TraceCrossRefTest(ref, w->cell, &crosses));
    if (!crosses) return 0;
    ERR_PASS(ArrayClear(w->scratch));
    // The cell is passed first, which puts its hits in hitA and the loop's in hitB; CutLoops and
    // CellIsCut rely on that.
    ERR_PASS(TraceCollectCrossings(w->cell, n->trace, w->scratch));
    const auto* found = static_cast<const TRACECROSS_t*>(w->scratch->data);
    for (int32_t i = 0; i < w->scratch->count; ++i) {
      const POINT3_t here{found[i].hitA.x, found[i].hitA.y, found[i].hitA.z};
      bool repeated = false;
      // Crossings of this loop at a place already seen are dropped; otherwise a single touch would
      // count as two and look like a loop passing through. Crossings of other loops at the same
      // place are kept.
      for (int32_t j = 0; j < i && !repeated; ++j) {
        const POINT3_t earlier{found[j].hitA.x, found[j].hitA.y, found[j].hitA.z};
        repeated = MathDistance(here, earlier) <= EPS_ZERO;
      }
      if (!repeated) ERR_PASS(ArrayAppend(&found[i], w->crossings));
    }
    return 0;
  });
}

bool AtCellVertex(const TRACEHIT_t& h) { return std::fabs(h.t) <= kCornerHit || std::fabs(h.t - 1) <= kCornerHit; }

// Whether the crossings cut the cell (the cell's triangles are added here
// when they do not).
int32_t CellIsCut(const QTREE_t* leaf, const TRACELISTNODE_t* faceLoops, TrimmedWork* w, bool* cut) {
  ARRAY_t* x = w->crossings;
  *cut = false;
  int32_t inside = 0;
  // A closed loop that goes through a cell enters and leaves it; with fewer than two crossings it
  // merely touches, and the cell is whole.
  if (x->count < 2) {
    ERR_PASS(CellInside(leaf, faceLoops, w, &inside));
    int32_t triangles = 0;
    if (inside == 1) ERR_PASS(QTreeLeafTriangles(leaf, &triangles, w->triangles));
    ERR_PASS(ArrayClear(x));
    return 0;
  }
  const auto* c = static_cast<const TRACECROSS_t*>(x->data);
  // Two hits at cell vertices can mean a loop along a side or one across the diagonal. The point
  // midway tells them apart: on the outline for the side, inside the cell for the diagonal.
  if (x->count == 2 && AtCellVertex(c[0].hitA) && AtCellVertex(c[1].hitA)) {
    const POINT3_t mid = {(c[0].hitA.x + c[1].hitA.x) / 2, (c[0].hitA.y + c[1].hitA.y) / 2, 0.0};
    int32_t location = 0;
    ERR_PASS(TracePointInside(&mid, w->cell, &location));
    if (location == -1) {
      // The loop runs along the cell's border.
      ERR_PASS(CellInside(leaf, faceLoops, w, &inside));
      // A cell off the face is dropped without triangles. One on the face goes on to be cut, so
      // that its outline takes up the loop's vertices.
      if (inside != 1) {
        ERR_PASS(ArrayClear(x));
        return 0;
      }
    }
  }
  *cut = true;
  return 0;
}

int32_t CutLoops(TrimmedWork* w, int32_t* count) {
  // Counted once before the loop, because uncrossed loops are put back at the end of the same
  // list; each is thus visited once and the order is kept.
  const int32_t loops = BsListCount(w->loops);
  for (int32_t k = 0; k < loops; ++k) {
    BSNODE_t* popped = nullptr;
    ERR_PASS(BsListPopFirst(reinterpret_cast<BSNODE_t**>(&w->loops), &popped));
    auto* node = static_cast<TRACELISTNODE_t*>(popped);
    const auto* c = static_cast<TRACECROSS_t*>(w->crossings->data);
    bool hit = false;
    for (int32_t i = 0; i < w->crossings->count && !hit; ++i) hit = c[i].hitB.trace == node->trace;
    if (!hit) {
      (void)BsListAppend(node, &w->loops);  // always 0
      continue;
    }
    (void)BsListAppend(node, &w->consumed);  // always 0
    // The order of these three calls matters: inserting vertices shifts the segment indexes, the
    // update recomputes them, and the split reads them.
    ERR_PASS(NLIBStrokeInsertCrossings(w->crossings, node->trace, count, w->params));
    ERR_PASS(NLIBStrokeUpdateCrossingSegments(node->trace, w->crossings));
    ERR_PASS(TraceSplitAtCrossings(w->crossings, node->trace, &w->pieces));
  }
  return 0;
}

int32_t CutCell(TrimmedWork* w, int32_t* count) {
  // Loops are cut before the cell. That gives new crossing points their ids on the loop's
  // vertices, where the insertion into the cell's outline finds them through the other hit, so
  // both sides share one vertex.
  ERR_PASS(CutLoops(w, count));
  // Parts outside this cell go back among the loops, where the cells still to come will meet them.
  if (w->pieces != nullptr) ERR_PASS(NLIBStrokeSplitPiecesByCell(w->cell, &w->pieces, &w->loops));
  ERR_PASS(NLIBStrokeInsertCrossings(w->crossings, w->cell, count, w->params));
  ERR_PASS(NLIBStrokeUpdateCrossingSegments(w->cell, w->crossings));
  TRACELISTNODE_t* cellPieces = nullptr;
  int32_t status = TraceSplitAtCrossings(w->crossings, w->cell, &cellPieces);
  // Hits at nearly the same place leave tiny pieces of the outline, which would confuse the
  // joining.
  if (status >= 0) status = TraceListRemoveShort(kShortPiece, &cellPieces);
  (void)BsListConcat(cellPieces, &w->pieces);  // the destination pointer is valid
  // No sooner than here: the cell's insertion above still reads vertices of these loops through
  // the crossings.
  TraceListFree(&w->consumed);
  // Checked after the cell's pieces have joined w->pieces, which the destructor frees, so that a
  // failure does not lose them.
  ERR_PASS(status);
  if (w->pieces == nullptr) return 0;
  ERR_PASS(TraceGraphJoinTraces(kJoinTol, 1, &w->pieces));
  status = ForEachNode(w->pieces, [&](TRACELISTNODE_t* n) -> int32_t {
    ERR_PASS(TraceCloseGap(kJoinTol, n->trace));
    // Chains that did not close bound no region and are passed over.
    if (!TraceIsClosedXY(n->trace)) return 0;
    ERR_PASS(TraceRemoveZeroSegments(&n->trace));
    // The removal above may use the trace up entirely. The triangles are made from the ids the
    // vertices carry, so no new vertices arise.
    if (n->trace != nullptr) ERR_PASS(TessClipTraceEars(n->trace, w->triangles));
    return 0;
  });
  TraceListFree(&w->pieces);
  ERR_PASS(status);
  return 0;
}

}  // namespace

int32_t NLIBStrokeFaceMesh(const char16_t* name, const NURBSSURFACE_t* surface, QTREE_t* root, MESH_t** mesh) {
  if (surface == nullptr || surface->surface == nullptr || root == nullptr || mesh == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  // Changes the caller's tree, and must come before the numbering, because it settles which
  // corners meet a neighbour's side.
  ERR_PASS(QTreeMakeConforming(root));
  int32_t count = 0;
  ARRAY_t* params = nullptr;
  ERR_PASS(QTreeNumberCorners(root, &count, &params));
  ARRAY_t* triangles = nullptr;
  int32_t n = 0;
  int32_t status = QTreeTriangulateLeaves(root, &n, &triangles);
  MESH_t* out = nullptr;
  if (status >= 0) status = MeshFromIds(name, surface, params, count, triangles, &out);
  // Freed whether or not the mesh was made; the mesh was built from the ids and does not need
  // these lists.
  ArrayFree(params);
  ArrayFree(triangles);
  if (status >= 0) status = MeshBuildTopologyDefault(out);
  if (status < 0) {
    (void)MeshFree(&out);  // the failure is what is reported
    ERR_RETURN(status);
  }
  *mesh = out;
  return 0;
}

// Gives loop vertices the ids that follow those already handed out and stores them in tagA, from
// where crossings and ear clipping read them.
int32_t NLIBStrokeNumberLoopVertices(TRACELISTNODE_t* loops, int32_t* count, ARRAY_t* params) {
  if (loops == nullptr || count == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ForEachNode(loops, [&](TRACELISTNODE_t* n) -> int32_t {
    int32_t status = 0;
    TraceForEachVertex(n->trace, [&](TRACEVERTEX_t& v) {
      v.tagA = *count;
      // The visitor cannot stop the walk, so after a failure the rest is passed without adding
      // parameters.
      if (status >= 0) status = AppendParam(v.x, v.y, count, params);
    });
    ERR_PASS(status);
    return 0;
  }));
  return 0;
}

int32_t NLIBStrokeCellTrace(const QTREE_t* leaf, TRACE_t** trace) {
  // Needs a leaf of a tree whose corners are numbered already, since the ids are copied into the
  // outline.
  if (trace == nullptr || !QTreeIsLeaf(leaf)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t mask = 0, mid[4];
  ERR_PASS(QTreeLeafGetSideMidpoints(leaf, &mask, mid));
  TRACE_t* t = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &t));
  int32_t status = 0;
  auto add = [&](const POINT3_t& p, int32_t id) {
    TRACEVERTEX_t v{};
    TraceVertexSetPoint(&v, p);
    v.tagA = id;
    if (status >= 0) status = RingAppend(t, &v);
  };
  // Each side gives its first corner and, where smaller neighbours meet it, its midpoint. With one
  // on side 0 the outline is c0, m0, c1, c2, c3, c0.
  for (int32_t d = 0; d < 4; ++d) {
    POINT3_t c, next;
    (void)QTreeGetCorner(d, leaf, &c);  // a leaf
    (void)QTreeGetCorner(d + 1, leaf, &next);
    add(c, leaf->cornerIds[d]);
    if (mid[d] >= 0) add({(c.x + next.x) / 2, (c.y + next.y) / 2, 0.0}, mid[d]);
  }
  // Repeats the first vertex with its id, which closes the outline.
  if (status >= 0) status = RingAppend(t, TraceNodeVertex(t->first));
  if (status < 0) {
    RingFree(&t);
    ERR_RETURN(status);
  }
  *trace = t;
  return 0;
}

// Locates the cell's centre in the first loop, taken as the outer one, and then in the others as
// islands. *inside is 1 on the face, 0 off it and -1 on the outer border.
int32_t NLIBStrokeCellInside(const QTREE_t* leaf, const TRACELISTNODE_t* loops, int32_t* inside) {
  if (leaf == nullptr || loops == nullptr || inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inside = 0;
  const POINT3_t at = {leaf->centre.x, leaf->centre.y, 0.0};
  BOX_t box;
  TraceGetBox(loops->trace, &box);
  if (at.x < box.minX || at.x > box.maxX || at.y < box.minY || at.y > box.maxY) return 0;
  int32_t location = 0;
  ERR_PASS(TracePointInside(&at, loops->trace, &location));
  if (location < 1) {
    *inside = location;
    return 0;
  }
  for (const TRACELISTNODE_t* n = BsListNext(loops); n != loops; n = BsListNext(n)) {
    ERR_PASS(TracePointInside(&at, n->trace, &location));
    if (location == 1) return 0;
  }
  *inside = 1;
  return 0;
}

int32_t NLIBStrokeSplitPiecesByCell(const TRACE_t* cellTrace, TRACELISTNODE_t** pieces, TRACELISTNODE_t** others) {
  if (cellTrace == nullptr || pieces == nullptr || others == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Taken before the loop because pieces that stay are appended to the very list being emptied.
  const int32_t n = BsListCount(*pieces);
  for (int32_t k = 0; k < n; ++k) {
    BSNODE_t* popped = nullptr;
    ERR_PASS(BsListPopFirst(reinterpret_cast<BSNODE_t**>(pieces), &popped));
    auto* node = static_cast<TRACELISTNODE_t*>(popped);
    // A piece touches the cell's outline at its ends, so the half-length point is what tells the
    // side it lies on.
    POINT3_t half{};
    // The default keeps a piece with the cell when its half-length point cannot be found.
    int32_t location = 1;
    if (TraceGetEnds(2, node->trace, &half, nullptr) >= 0) ERR_PASS(TracePointInside(&half, cellTrace, &location));
    (void)BsListAppend(node, location == 0 ? others : pieces);  // always 0
  }
  return 0;
}

int32_t NLIBStrokeSortCrossings(const TRACE_t* trace, PTRARRAY_t* crossings) {
  if (trace == nullptr || crossings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SortByHitOn(trace, crossings);
  return 0;
}

// Puts a vertex into the trace at each of its crossings and rewrites the hits to name that vertex
// with t = 0. An id comes from the trace's own vertex there, else from the other trace's, else a
// new one is made.
int32_t NLIBStrokeInsertCrossings(ARRAY_t* crossings, TRACE_t* trace, int32_t* count, ARRAY_t* params) {
  if (crossings == nullptr || trace == nullptr || count == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  PTRARRAY_t* sorted = nullptr;
  ERR_PASS(PtrArrayCreate(std::max(crossings->count, 1), 10, &sorted));
  PtrArrayPtr holder(sorted);
  // The sorted list points into this array, so the hits are changed in place and the array must
  // not grow meanwhile.
  auto* all = static_cast<TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i)
    if (HitOn(&all[i], trace) != nullptr) ERR_PASS(PtrArrayAppend(&all[i], sorted));
      // One lock with the face loop's tessellation call: the sort may not run beside it.
#pragma omp critical
  SortByHitOn(trace, sorted);
  auto** items = reinterpret_cast<TRACECROSS_t**>(sorted->items);
  for (int32_t i = 0; i < sorted->count; ++i) {
    TRACEHIT_t* h = HitOn(items[i], trace);
    TRACEHIT_t* o = OtherHit(items[i], h);
    const POINT3_t p = HitPointOf(h);
    int32_t id = -1;
    ERR_PASS(IdAtVertex(h, p, &id));
    // This lookup joins loop and cell: a point inserted into the loop earlier now stands in the
    // other hit as a vertex with t = 0, and its id is used again.
    if (id < 0 && o->trace != nullptr) ERR_PASS(IdAtVertex(o, p, &id));
    if (id < 0) {
      id = *count;
      ERR_PASS(AppendParam(h->x, h->y, count, params));
    }
    if (std::fabs(h->t - 1) <= kAtVertex) {
      // Named by the vertex it lies at, so that the cut keeps that vertex's id.
      h->node = BsListNext(h->node);
      // Setting t to 0 goes with the step to the next node: the pair (node, t) keeps naming the
      // same point.
      h->t = 0;
      continue;
    }
    // The vertex is already in the trace, so nothing is inserted.
    if (std::fabs(h->t) <= kAtVertex) continue;
    TRACEVERTEX_t v{};
    TraceVertexSetPoint(&v, p);
    v.tagA = id;
    RINGNODE_t* old = h->node;
    ERR_PASS(RingInsertAfter(old, trace, &v));
    RINGNODE_t* inserted = BsListNext(old);
    // The rest of the old segment now starts at the inserted vertex. For hits at t 0.25 and 0.75
    // the second must be inserted after the first; left at the old node it would come before it.
    // Their t is not rescaled, as it is compared with 0 and 1 alone.
    for (int32_t j = i + 1; j < sorted->count; ++j) {
      TRACEHIT_t* later = HitOn(items[j], trace);
      if (later->node == old) later->node = inserted;
    }
    h->node = inserted;
    h->t = 0;
  }
  return 0;
}

// Must run after all insertions into the trace and before it is split, because the key is a
// position that each insertion shifts.
int32_t NLIBStrokeUpdateCrossingSegments(TRACE_t* trace, ARRAY_t* crossings) {
  if (trace == nullptr || crossings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* all = static_cast<TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i) {
    TRACEHIT_t* h = HitOn(&all[i], trace);
    if (h == nullptr) continue;
    h->key = RingIndexOfNode(h->node, trace);
    // The hit names a node that is not in this trace, so splitting by it would cut at a wrong
    // place.
    if (h->key < 0) ERR_RETURN(-100);
  }
  return 0;
}

int32_t NLIBStrokeTrimmedFaceMesh(const char16_t* name, const NURBSSURFACE_t* surface, const TRACELISTNODE_t* loops,
                                  QTREE_t* root, MESH_t** mesh) {
  if (root == nullptr || loops == nullptr || surface == nullptr || surface->surface == nullptr || mesh == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(QTreeMakeConforming(root));
  TrimmedWork w;
  int32_t count = 0;
  // Corners take the first ids, and the loop vertices and crossing points continue the same count.
  ERR_PASS(QTreeNumberCorners(root, &count, &w.params));
  // Copied because the cells cut the loops up; the originals stay whole for the inside tests.
  ERR_PASS(TraceListCopy(const_cast<TRACELISTNODE_t*>(loops), &w.loops));
  // Rounded like the cell outlines below, so that a loop vertex on a cell's side has the same
  // coordinates as that side.
  TraceListRoundCoordinates(w.loops);
  (void)TraceListUntangle(&w.loops);  // a loop that cannot be untangled is cut as it is
  // Numbered after rounding and untangling, as the latter may change which vertices there are.
  ERR_PASS(NLIBStrokeNumberLoopVertices(w.loops, &count, w.params));
  ERR_PASS(QTreeCollectLeaves(root, &w.leaves));
  ERR_PASS(ArrayCreate(sizeof(int32_t), std::max(count, 2), std::max(count / 2, 1), &w.triangles));
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &w.crossings));
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &w.scratch));
  const QTREELINK_t* first = w.leaves;
  const QTREELINK_t* leaf = first;
  do {
    // Drops the outline of the cell before.
    RingFree(&w.cell);
    ERR_PASS(NLIBStrokeCellTrace(leaf->node, &w.cell));
    TraceRoundCoordinates(w.cell);
    // Once every loop is used up the remaining cells are whole or outside.
    ERR_PASS(CollectCellCrossings(&w));
    bool cut = false;
    // Passes the caller's loops, not w.loops: the working copy is in open pieces after the first
    // cut and can no longer tell inside from outside.
    ERR_PASS(CellIsCut(leaf->node, loops, &w, &cut));
    ++w.cellsSinceCut;
    // A cut changes the list of loops, so the prepared crossing tests are marked stale and the
    // count of uncut cells starts again.
    if (cut) {
      w.crossRefsStale = true;
      w.cellsSinceCut = 0;
      ERR_PASS(CutCell(&w, &count));
    }
    leaf = BsListNext(leaf);
  } while (leaf != first);
  // Surface points are evaluated at the very end, once per id, so vertices shared by neighbouring
  // cells are the same point.
  ERR_PASS(MeshFromIds(name, surface, w.params, count, w.triangles, mesh));
  return 0;
}
