/*
 * Works on curve records that hold either one NLib curve or a ring of part records, and perhaps a
 * stroked polyline. Edits change the NLib curve in place, while rotation, box and tangent queries
 * also descend into the parts. Functions that make a new curve let NLib fill a work curve first
 * and hand it to a record only after success, so an early return frees the half-made result. Where
 * a function clears its output pointer, it does so before checking the other arguments. NLib
 * counts are highest indexes: a polygon with n = 3 has four points, so loops run up to and
 * including n.
 */
#include "nlibinterfacecurve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "alloc.h"
#include "error.h"
#include "tracetransform.h"

namespace {

// NLIBCurveSimplify: the result is no simpler than the curve.
constexpr int32_t kErrNotSimpler = -6;
// The ends of a line lie farther apart than this.
constexpr double kLineEndsApart = 1e-6;
// A weight this close to 1 (or to 0) is left alone.
constexpr double kWeightOne = 1e-14;
constexpr double kWeightZero = 1e-14;
// A composite's part holds t within this.
constexpr double kRangeSlack = 1e-14;
// Newton of the nearest point: distance and cosine tolerances.
constexpr double kInversionDistance = 1e-6;
constexpr double kInversionCosine = 0.001;
// The degree is lowered within this per step.
constexpr double kReductionTolerance = 0.01;

NPOINT ToNPoint(const POINT3_t& p) { return NPOINT{p.x, p.y, p.z}; }
POINT3_t ToPoint(const NPOINT& p) { return POINT3_t{p.x, p.y, p.z}; }

// A work curve record from the default stack; U_kilcur releases it with
// whatever arrays NLib gave it.
struct WorkCurveFree {
  void operator()(NCURVE* curve) const { U_kilcur(curve, NLIBStackDefault()); }
};
using WorkCurve = std::unique_ptr<NCURVE, WorkCurveFree>;

// The curve is initialised at once because an early return in the caller runs the deleter on it,
// possibly before NLib has given it arrays.
int32_t NewWorkCurve(WorkCurve* work) {
  work->reset(S_getcus(NLIBStackDefault()));
  if (*work == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  U_inicur(work->get());
  return 0;
}

// Wraps the work curve in a record of the stack; the record owns it then.
int32_t WrapCurve(WorkCurve* work, NLIBSTACK_t* stack, NURBSCURVE_t** out) {
  // The work pointer lets go only after the record exists. If creation fails, it still owns the
  // curve and frees it when the caller returns; releasing it earlier would leak the curve.
  ERR_PASS(NLIBCurveCreate(work->get(), stack, out));
  (void)work->release();  // owned by the record now
  return 0;
}

// An NLib curve takes precedence over parts, and a part may itself be a composite, which the
// recursion handles. The caller's box is written only on success.
int32_t BoxOfCurve(const NURBSCURVE_t* curve, BOX_t* box) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve != nullptr) {
    NBOX nbox;
    const int16_t status = N_curbox(curve->curve, &nbox);
    if (status != 0) ERR_RETURN(NLIBStatusCode(status));
    *box = BOX_t{nbox.min.x, nbox.min.y, nbox.min.z, nbox.max.x, nbox.max.y, nbox.max.z};
    return 0;
  }
  if (curve->parts == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Starts inside out so that the first part replaces every bound: for a part from x = 2 to 5,
  // min(DBL_MAX, 2) gives 2 and max(-DBL_MAX, 5) gives 5. Starting from zeros would wrongly pull
  // the origin into the box.
  BOX_t all{DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](const NURBSCURVE_t* part) {
    BOX_t one;
    // The callback has no way to stop the walk, so after a failure the remaining parts return here
    // at once. That keeps the first failing code from being overwritten by a later success.
    if (status < 0 || (status = BoxOfCurve(part, &one)) < 0) return;
    all = BOX_t{std::min(all.minX, one.minX), std::min(all.minY, one.minY), std::min(all.minZ, one.minZ),
                std::max(all.maxX, one.maxX), std::max(all.maxY, one.maxY), std::max(all.maxZ, one.maxZ)};
  });
  ERR_PASS(status);
  *box = all;
  return 0;
}

// Projects the offset from the origin on each axis. With origin (1, 0, 0) and x axis (0, 1, 0),
// the corner (1, 3, 0) has the offset (0, 3, 0) and so x = 3. The results are lengths only if the
// axes are unit vectors.
POINT3_t InFrameAxes(const FRAME_t& frame, const POINT3_t& corner) {
  const POINT3_t d = MathSub(corner, frame.origin);
  return POINT3_t{MathDot(d, frame.xAxis), MathDot(d, frame.yAxis), MathDot(d, frame.zAxis)};
}

// The first part (recursively) whose range holds t; null when none does.
const NURBSCURVE_t* PartHolding(const NURBSCURVE_t* curve, double t) {
  // A record with its own NLib curve answers for itself without a range check, so a t outside the
  // range goes on to NLib unchanged. A result that is not null always has an NLib curve, which the
  // tangent query relies on.
  if (curve->curve != nullptr) return curve;
  if (curve->parts == nullptr) return nullptr;
  const NURBSCURVE_t* found = nullptr;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](const NURBSCURVE_t* part) {
    double min = 0.0, max = 0.0;
    // A part whose range cannot be read is passed over, not treated as an error.
    if (found != nullptr || NLIBCurveGetRange(part, &min, &max) < 0) return;
    // At a joint both neighbours hold t and the earlier one in the ring wins: with parts over [0,
    // 1] and [1, 2], t = 1 picks the first. The slack keeps a t that rounding has pushed just past
    // a joint from falling between two parts. If a nested composite matches but none of its own
    // parts does, found stays null and the search goes on.
    if (t - min > -kRangeSlack && t - max < kRangeSlack) found = PartHolding(part, t);
  });
  return found;
}

// The squares are only compared with each other, so no root is needed.
double SquaredDistance(const POINT3_t& a, const POINT3_t& b) {
  const POINT3_t d = MathSub(a, b);
  return MathDot(d, d);
}

// The start of the nearest-point search: the middle, the end or the start,
// whichever the three evaluations favour.
double InversionStart(const NURBSCURVE_t* curve, const POINT3_t& point, double t0, double t1) {
  const double tm = (t0 + t1) / 2.0;
  POINT3_t ps, pm, pe;
  if (NLIBCurveEvaluate(curve, t0, &ps) < 0 || NLIBCurveEvaluate(curve, tm, &pm) < 0 ||
      NLIBCurveEvaluate(curve, t1, &pe) < 0) {
    // The start value only seeds the search, so a failed evaluation falls back to the start of the
    // range instead of failing the query.
    return t0;
  }
  const double ds = SquaredDistance(ps, point), dm = SquaredDistance(pm, point), de = SquaredDistance(pe, point);
  // The middle must be strictly nearer than both ends. Squared distances of 4, 1 and 9 for start,
  // middle and end give tm; 9, 4 and 1 give t1; three equal ones give t0.
  if (ds > dm && dm < de) return tm;
  return ds > de ? t1 : t0;
}

// Bounds-checked access for the two setters. The index n itself is valid: with n = 3, i may be 0
// to 3. A composite has no control points of its own and gives null, which the setters report as a
// bad argument.
NHPOINT* ControlPoint(NURBSCURVE_t* curve, int32_t i) {
  if (curve == nullptr || curve->curve == nullptr || curve->curve->polygon.points == nullptr || i < 0 ||
      i > curve->curve->polygon.n) {
    return nullptr;
  }
  return &curve->curve->polygon.points[i];
}

}  // namespace

int32_t NLIBCurveReverse(NURBSCURVE_t* curve) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Source and result are the same curve, so the reversal happens in place. The polyline is
  // reversed only after NLib succeeds, so a failure leaves the stroke's order as it was.
  if (N_currev(curve->curve, curve->curve, NLIBStackDefault()) != 0) ERR_RETURN(ERR_FAILED);
  if (curve->polyline != nullptr) RingReverse(curve->polyline);
  return 0;
}

int32_t NLIBCurveRotate(const POINT3_t* direction, const POINT3_t* point, double angle, NURBSCURVE_t* curve) {
  if (direction == nullptr || point == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only an exact zero vector is refused, since it gives no axis to turn about.
  if (direction->x == 0.0 && direction->y == 0.0 && direction->z == 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr && curve->parts == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (curve->curve != nullptr) {
    const NPOINT centre = ToNPoint(*point), axis = ToNPoint(*direction);
    if (N_currot(curve->curve, &centre, &axis, angle) != 0) ERR_RETURN(ERR_FAILED);
  }
  if (curve->parts != nullptr) {
    int32_t status = 0;
    RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](NURBSCURVE_t* part) {
      // Parts turned before the failing one stay turned, and the later ones and the composite's
      // polyline are not touched. A caller cannot take a composite as unchanged after an error.
      if (status == 0) status = NLIBCurveRotate(direction, point, angle, part);
    });
    ERR_PASS(status);
  }
  // TraceRotate takes the point before the direction, the reverse of this function's own order.
  // Both are POINT3_t pointers, so the compiler would not notice a swap.
  if (curve->polyline != nullptr) ERR_PASS(TraceRotate(curve->polyline, point, direction, angle));
  return 0;
}

int32_t NLIBCurveGetBox(const FRAME_t* frame, const NURBSCURVE_t* curve, BOX_t* box) {
  if (curve == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t found;
  ERR_PASS(BoxOfCurve(curve, &found));
  if (frame != nullptr) {
    // Only the two extreme corners are converted. With origin 0 and x axis (-1, 0, 0), a box from
    // x = 2 to 5 comes out with minX = -2 and maxX = -5, so callers that pass a frame must be
    // ready for a min above its max.
    const POINT3_t min = InFrameAxes(*frame, POINT3_t{found.minX, found.minY, found.minZ});
    const POINT3_t max = InFrameAxes(*frame, POINT3_t{found.maxX, found.maxY, found.maxZ});
    found = BOX_t{min.x, min.y, min.z, max.x, max.y, max.z};
  }
  *box = found;
  return 0;
}

int32_t NLIBCurvesSameEnds(const NURBSCURVE_t* a, const NURBSCURVE_t* b, double distance) {
  if (a == nullptr || b == nullptr) {
    // Reported by hand because the result is a yes or no: a negative code returned from here would
    // read as true.
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  POINT3_t startA, endA, startB, endB;
  if (NLIBCurveGetEnds(a, &startA, &endA) < 0 || NLIBCurveGetEnds(b, &startB, &endB) < 0) {
    ErrorReport(ERR_FAILED, __FILE__, __LINE__);
    return 0;
  }
  // Both limits are inclusive, so a distance of 0 still accepts identical ends. Start is compared
  // with start and end with end: a line and its reversed copy do not match unless the distance
  // spans its length.
  return MathDistance(startA, startB) <= distance && MathDistance(endA, endB) <= distance ? 1 : 0;
}

int32_t NLIBCurveTangentAt(const NURBSCURVE_t* curve, double t, POINT3_t* point, POINT3_t* tangent) {
  if (curve == nullptr || point == nullptr || tangent == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr && curve->parts == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const NURBSCURVE_t* holder = PartHolding(curve, t);
  if (holder == nullptr) ERR_RETURN(ERR_FAILED);
  NPOINT at, direction;
  // t goes to the part unscaled, because the parts are parametrised in the composite's range and
  // do not each begin at 0.
  if (N_curtan(holder->curve, t, 1, &at, &direction) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  *point = ToPoint(at);
  *tangent = ToPoint(direction);
  return 0;
}

int32_t NLIBCurveClosestPoint(const POINT3_t* point, const NURBSCURVE_t* curve, POINT3_t* nearest, double* t) {
  if (point == nullptr || curve == nullptr || nearest == nullptr || t == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double t0 = 0.0, t1 = 0.0;
  // The range is read before the check for an NLib curve, so a record that fails both gets the
  // range's code.
  ERR_PASS(NLIBCurveGetRange(curve, &t0, &t1));
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const double start = InversionStart(curve, *point, t0, t1);
  const NPOINT target = ToNPoint(*point);
  NPOINT foot;
  double found = 0.0;
  // The search runs on local results, so neither output changes when it fails.
  const int16_t status = N_gprpin(curve->curve, &target, start, kInversionDistance, kInversionCosine, &found, &foot);
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  *t = found;
  *nearest = ToPoint(foot);
  return 0;
}

int32_t NLIBParamCurvePointOnSurface(const NCURVE* parCurve, const NSURF* surface, double t, double* u, double* v,
                                     POINT3_t* point) {
  if (parCurve == nullptr || surface == nullptr || u == nullptr || v == nullptr || point == nullptr ||
      parCurve->knots.knots == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double* knots = parCurve->knots.knots;
  // The first and last knots bound the range, and m is the highest knot index. The comparison is
  // exact, with no slack for a t that rounding has pushed past an end.
  if (t < knots[0] || t > knots[parCurve->knots.m]) ERR_RETURN(ERR_FAILED);
  NPOINT derivatives[2];
  const int16_t status = N_curder(parCurve, t, 1, 0, derivatives);
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  // Entry 0 is the curve point itself, whose x and y are the surface's u and v. They are copied
  // because the snap below may move them.
  double pu = derivatives[0].x, pv = derivatives[0].y;
  NPOINT at;
  if (N_surevn(surface, pu, pv, 1, 1, &at) != 0) {
    // Tried only after the surface has refused the pair, and followed by one more evaluation. The
    // snap moves pu and pv alone: the caller still receives the par-curve's own u and v, together
    // with the surface point at the snapped pair.
    ERR_PASS(NLIBSurfaceSnapParams(surface, &pu, &pv));
    if (N_surevn(surface, pu, pv, 1, 1, &at) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  *u = derivatives[0].x;
  *v = derivatives[0].y;
  *point = ToPoint(at);
  return 0;
}

int32_t NLIBCurveIsLine(const NURBSCURVE_t* curve, double tolerance) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr || curve->curve->polygon.points == nullptr) return 0;
  if (U_iscurl(curve->curve, tolerance) == 0) return 0;
  const NPOLY& polygon = curve->curve->polygon;
  const NHPOINT& first = polygon.points[0];
  const NHPOINT& last = polygon.points[polygon.n];
  // Rejects closed curves and curves shrunk to a point, which can pass the straightness test but
  // have no direction. With a tolerance of 0.01, control points all within 1e-7 of each other get
  // this far and still give 0.
  return std::hypot(last.x - first.x, last.y - first.y, last.z - first.z) > kLineEndsApart ? 1 : 0;
}

int32_t NLIBCurveIsPlanar(const NURBSCURVE_t* curve, double tolerance, POINT3_t* point, POINT3_t* normal,
                          int32_t* planar) {
  if (curve == nullptr || point == nullptr || normal == nullptr || planar == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NPOINT at{}, direction{};
  int32_t flag = 0;
  // NLib takes its working storage from the curve's own stack when it has one.
  NLIBSTACK_t* stack = curve->stack != nullptr ? curve->stack : NLIBStackDefault();
  const int16_t status = U_iscurf(curve->curve, tolerance, &at, &direction, &flag, stack);
  // Only this failure clears the outputs; the argument and null checks above return without
  // writing them.
  if (status != 0) {
    *point = *normal = POINT3_t{};
    *planar = 0;
    ERR_RETURN(NLIBStatusCode(status));
  }
  *point = ToPoint(at);
  *normal = ToPoint(direction);
  *planar = flag != 0 ? 1 : 0;
  return 0;
}

// Switches the stored coordinates between plain and weighted form and leaves the weights alone.
// With x = 3 and w = 2, a non-zero direction stores 6 and direction 0 brings back 3. Nothing
// records the current form, so a second multiplication would give 12; the caller must keep track.
int32_t NLIBCurveApplyWeights(NURBSCURVE_t* curve, int32_t direction) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr || curve->curve->polygon.points == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (U_iscurr(curve->curve) == 0) return 0;
  for (int32_t i = 0; i <= curve->curve->polygon.n; ++i) {
    NHPOINT& p = curve->curve->polygon.points[i];
    // Written as a negated comparison so that a NaN weight is skipped too.
    if (!(std::fabs(p.w - 1.0) > kWeightOne)) continue;
    if (direction != 0) {
      p.x *= p.w, p.y *= p.w, p.z *= p.w;
    } else if (std::fabs(p.w) > kWeightZero) {
      p.x /= p.w, p.y /= p.w, p.z /= p.w;
    }
  }
  return 0;
}

int32_t NLIBCurveMirror(int32_t plane, const POINT3_t* point, NURBSCURVE_t* curve) {
  if (point == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr || curve->curve->polygon.points == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // An unknown plane counts as success, but only after the record has passed the checks above.
  if (plane < 0 || plane > 2) return 0;
  for (int32_t i = 0; i <= curve->curve->polygon.n; ++i) {
    NHPOINT& p = curve->curve->polygon.points[i];
    double& c = plane == 0 ? p.z : (plane == 1 ? p.y : p.x);
    const double mirror = plane == 0 ? point->z : (plane == 1 ? point->y : point->x);
    // The reference c lets one formula serve all three planes. With the mirror at 5, a coordinate
    // of 3 becomes 7, and a second call brings it back to 3.
    c = 2.0 * mirror - c;
  }
  return 0;
}

// The coordinates are stored as given and are not multiplied by the weight, so the caller must
// supply them in the form the curve currently holds.
int32_t NLIBCurveSetControlPoint(NURBSCURVE_t* curve, int32_t i, const POINT3_t* point, double weight) {
  NHPOINT* stored = ControlPoint(curve, i);
  if (stored == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *stored = NHPOINT{point->x, point->y, point->z, weight};
  return 0;
}

// Leaves x, y and z alone. If they are held in weighted form, the point itself moves: x = 6 with w
// = 2 stands for 3, but with w = 3 it stands for 2.
int32_t NLIBCurveSetWeight(NURBSCURVE_t* curve, int32_t i, double weight) {
  NHPOINT* stored = ControlPoint(curve, i);
  if (stored == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  stored->w = weight;
  return 0;
}

int32_t NLIBCurveChangeDegree(const NURBSCURVE_t* curve, int32_t target, NURBSCURVE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (curve == nullptr || out == nullptr || target <= 0) ERR_RETURN(ERR_FAILED);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t degree = curve->curve->degree;
  // An unchanged degree is an error, not a request for a copy, so callers must test for it first.
  if (target == degree) ERR_RETURN(ERR_BAD_ARGUMENT);
  WorkCurve work;
  ERR_PASS(NewWorkCurve(&work));
  NLIBSTACK_t* stack = NLIBStackDefault();
  if (target > degree) {
    // Raising takes a single call with the difference: from degree 3 to 5 it passes 2.
    if (N_toocde(curve->curve, target - degree, work.get(), stack, stack) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  } else {
    for (int32_t step = 0; step < degree - target; ++step) {
      int16_t flag = -1;
      double error = 0.0;
      // Lowering from degree 5 to 3 takes two steps: the first reads the caller's curve and writes
      // the work curve, the second reads and writes the work curve. The caller's curve is never
      // written. Each step is allowed its own tolerance, so the deviations can add up.
      const NCURVE* source = step == 0 ? curve->curve : work.get();
      if (N_toocdr(source, kReductionTolerance, &flag, work.get(), &error, stack, stack) != 0) {
        ERR_RETURN(NLIB_ERR_CALL_FAILED);
      }
    }
  }
  ERR_PASS(WrapCurve(&work, stack, out));
  return 0;
}

int32_t NLIBCurveFitPoints(NLIBSTACK_t* stack, int32_t degree, int32_t count, const double* points, int32_t option1,
                           int32_t option2, NURBSCURVE_t** out) {
  (void)option1, (void)option2;  // accepted for the callers, not used by the fit
  if (out != nullptr) *out = nullptr;
  if (points == nullptr || out == nullptr || count < 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  NLIBSTACK_t* owner = stack != nullptr ? stack : NLIBStackDefault();
  // The size is given as the highest index, so count - 1 makes room for count points.
  NPOINT* array = S_getp1d(count - 1, owner);
  if (array == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The input is a flat run of triples: point 2 is read from elements 6, 7 and 8.
  for (int32_t i = 0; i < count; ++i) array[i] = NPOINT{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
  // From the stack, not a plain block: the record's frees release only
  // storage that a stack holds.
  WorkCurve fitted(S_getcus(owner));
  if (fitted == nullptr) {
    // No smart pointer owns the point array, so this early return has to free it by hand.
    U_kilblk(array);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  U_inicur(fitted.get());
  const int16_t status = N_fitgca(array, count - 1, count - 1, degree, 2, fitted.get(), owner);
  // Freed before the status is looked at, so success and failure both release it.
  U_kilblk(array);
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  ERR_PASS(WrapCurve(&fitted, owner, out));
  return 0;
}

int32_t NLIBCurveSimplify(const NURBSCURVE_t* curve, double tolerance, NURBSCURVE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (curve == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  WorkCurve work;
  ERR_PASS(NewWorkCurve(&work));
  const int16_t status = N_toocra(curve->curve, tolerance, work.get(), NLIBStackDefault());
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  // Either count getting smaller is enough. A cubic with n = 7 and m = 11 that loses one knot
  // comes back with 6 and 10 and is accepted. When neither drops, the work curve is discarded and
  // *out stays null.
  if (work->knots.m >= curve->curve->knots.m && work->polygon.n >= curve->curve->polygon.n) {
    ERR_RETURN(kErrNotSimpler);
  }
  ERR_PASS(WrapCurve(&work, NLIBStackDefault(), out));
  return 0;
}

int32_t NLIBCurveSplit(const NURBSCURVE_t* curve, double parameter, NURBSCURVE_t** first, NURBSCURVE_t** second) {
  if (first != nullptr) *first = nullptr;
  if (second != nullptr) *second = nullptr;
  if (curve == nullptr || first == nullptr || second == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  WorkCurve before, after;
  ERR_PASS(NewWorkCurve(&before));
  ERR_PASS(NewWorkCurve(&after));
  const int16_t status = N_toocsp(curve->curve, parameter, before.get(), after.get(), NLIBStackDefault());
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  // Held in a local so that *first is set only when both pieces have records; a caller never gets
  // the first piece without the second.
  NURBSCURVE_t* made = nullptr;
  ERR_PASS(WrapCurve(&before, NLIBStackDefault(), &made));
  // ERR_PASS would not do here: it would return at once and leak the first record, which no smart
  // pointer owns.
  const int32_t wrapped = WrapCurve(&after, NLIBStackDefault(), second);
  if (wrapped < 0) {
    NLIBCurveFreeOwnStack(made);
    ERR_RETURN(wrapped);
  }
  *first = made;
  return 0;
}

int32_t NLIBCurveApproximate(const NURBSCURVE_t* curve, const POINT3_t* vector, double value, double tolerance,
                             NURBSCURVE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (curve == nullptr || vector == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  WorkCurve work;
  ERR_PASS(NewWorkCurve(&work));
  const NPOINT direction = ToNPoint(*vector);
  const int16_t status = N_appocp(curve->curve, &direction, value, 3, 0, 2, 0, tolerance, tolerance, tolerance,
                                  work.get(), NLIBStackDefault());
  // Returns the code directly, while the other functions here go through ERR_RETURN. The work
  // curve is still freed on the way out and *out stays null.
  if (status != 0) return NLIBStatusCode(status);
  ERR_PASS(WrapCurve(&work, NLIBStackDefault(), out));
  return 0;
}

int32_t NLIBCurveCombine(const NURBSCURVE_t* a, const NURBSCURVE_t* b, double factorA, double factorB,
                         NURBSCURVE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (a == nullptr || b == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (a->curve == nullptr || b->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  WorkCurve work;
  ERR_PASS(NewWorkCurve(&work));
  const int16_t status = N_symcmc(factorA, a->curve, factorB, b->curve, 1, work.get(), NLIBStackDefault());
  // On this path the work curve is freed on return and *out keeps the null set at the top.
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  ERR_PASS(WrapCurve(&work, NLIBStackDefault(), out));
  return 0;
}

// Makes no work curve and no record: NLib writes straight into the NCURVE that the caller supplies
// and goes on owning.
int32_t NLIBCurveExt(const NURBSCURVE_t* curve, int32_t option, double value, NCURVE* result) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int16_t status = N_curext(curve->curve, option, value, result);
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  return 0;
}

int32_t NLIBInfoRecordCopy(const NLIBINFORECORD_t* record, NLIBINFORECORD_t** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (record == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The zeroed block supplies the terminators of both texts, because the loops below never copy
  // one. It comes from the allocator and not from an NLib stack, so it must not be released
  // through a stack.
  auto* made = static_cast<NLIBINFORECORD_t*>(AllocZeroed(1, sizeof(NLIBINFORECORD_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->kind = record->kind;
  made->flag = record->flag;
  made->value = record->value;
  made->extra = record->extra;
  // Up to the terminator, never past the field; the zeroed copy stays terminated.
  for (size_t i = 0; i + 1 < std::size(record->name) && record->name[i] != 0; ++i) made->name[i] = record->name[i];
  // With 254 units in the field, i goes no further than 252, so unit 253 keeps its zero even when
  // the source has no terminator.
  for (size_t i = 0; i + 1 < std::size(record->text) && record->text[i] != 0; ++i) made->text[i] = record->text[i];
  *copy = made;
  return 0;
}
