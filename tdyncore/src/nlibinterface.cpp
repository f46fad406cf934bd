/*
 * Puts functions with status codes over the NLib NURBS calls: they create, copy, free, query,
 * transform, scale and archive records that wrap NLib curves and surfaces. A curve record holds
 * either one NLib curve or a ring of part records, with an optional polyline beside it, and many
 * functions branch on that. NLib objects belong to a stack and have to be released to the one they
 * came from; a null stack stands for the shared default, which archive reading and surface
 * recognition also use. NLib counts are highest indices, so loops over points run to n inclusive
 * and sizes are n + 1.
 */
#include "nlibinterface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "alloc.h"
#include "archive.h"
#include "color.h"
#include "error.h"
#include "nlibutil.h"
#include "tolerance.h"
#include "topoedit.h"
#include "trace.h"
#include "tracearchive.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// Lets callers pass null for the default stack. Allocation and release must resolve it the same
// way, so both go through here.
NLIBSTACK_t* StackOrDefault(NLIBSTACK_t* stack) { return stack != nullptr ? stack : NLIBStackDefault(); }

POINT3_t ToPoint(const NPOINT& p) { return POINT3_t{p.x, p.y, p.z}; }
NPOINT ToNPoint(const POINT3_t& p) { return NPOINT{p.x, p.y, p.z}; }

// Composite ends meet within this distance.
constexpr double kParamTolBase = 1e-7;
// The lower limit that NLIBCurveParamTolerance puts on its result.
constexpr double kZeroTol = 1e-12;
constexpr double kLooseTol = 0.001;
// The trace archive version of a curve record's polyline.
constexpr TraceArchiveVersion kPolylineArchiveVersion = 1.0;
// The fewest bytes of one simple-curve record: three ints, a one-point
// polygon, a degree, a one-knot vector and the polyline flag.
constexpr int64_t kSmallestCurveRecordBytes = 12 + 4 + 32 + 2 + 4 + 8 + 4;

// Releases a half-built record to the stack it names. The stack field therefore has to be set
// before the first step that can fail, or the content would go to the default stack.
struct CurveRecordFree {
  void operator()(NURBSCURVE_t* curve) const { NLIBCurveFree(curve != nullptr ? curve->stack : nullptr, curve); }
};
using OwnedCurve = std::unique_ptr<NURBSCURVE_t, CurveRecordFree>;

struct RingRelease {
  void operator()(RING_t* ring) const { RingFree(&ring); }
};
using OwnedRing = std::unique_ptr<RING_t, RingRelease>;

}  // namespace

// ---- Stacks ----

int32_t NLIBStackCreate(NLIBSTACK_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The zeroed block is initialised by N_inurbs before it is handed out. When the allocation
  // fails, *out is left as it came.
  auto* stack = static_cast<NLIBSTACK_t*>(AllocZeroed(1, sizeof(NLIBSTACK_t)));
  if (stack == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  N_inurbs(stack);
  *out = stack;
  return 0;
}

void NLIBStackEnd(NLIBSTACK_t* stack) { N_enurbs(stack); }

// The initialiser runs once, on the first call, and later calls return the same object. The
// language guards only that initialisation against concurrent first calls; use of the shared stack
// afterwards is not locked here.
NLIBSTACK_t* NLIBStackDefault() {
  static NLIBSTACK_t stack = [] {
    NLIBSTACK_t fresh{};
    N_inurbs(&fresh);
    return fresh;
  }();
  return &stack;
}

// The initialiser of the default stack does not run a second time, so this belongs after the last
// use of that stack and of the records whose data lives on it.
void NLIBStackDefaultEnd() { N_enurbs(NLIBStackDefault()); }

void NLIBBucketMerge(NLIBSTACK_t* source, NLIBSTACK_t* destination) {
  if (source == nullptr || destination == nullptr) return;
  (void)NLIBStackMerge(source, destination);  // fails only for null stacks, excluded above
}

// ---- Records ----

int32_t NLIBCurveIsRational(const NCURVE* nlibCurve) { return nlibCurve != nullptr ? U_iscurr(nlibCurve) : 0; }

// Wraps nlibCurve without copying it: on success the record owns it, on failure it is still the
// caller's to release, as NLIBCurveCopy and NLIBCurveReadArchive do. The flags come from NLib's
// own tests; periodic, parts and polyline start as zero from the allocation.
int32_t NLIBCurveCreate(NCURVE* nlibCurve, NLIBSTACK_t* stack, NURBSCURVE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (nlibCurve == nullptr || stack == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* curve = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  if (curve == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  curve->dimension = U_iscur3(nlibCurve) != 0 ? 3 : 2;
  curve->rational = U_iscurr(nlibCurve);
  curve->closed = U_iscurc(nlibCurve);
  curve->curve = nlibCurve;
  curve->stack = stack;
  *out = curve;
  return 0;
}

namespace {
// The first (or last) control point of a curve, Euclidean.
int32_t EndControlPoint(const NURBSCURVE_t* part, bool last, NPOINT* point) {
  // A composite part has no NLib curve of its own and ends here with ERR_NULL_OBJECT. A_euclid
  // turns the stored weighted point into a plain one, and polygon.n is the index of the last
  // point, not a count.
  if (part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (part->curve == nullptr || part->curve->polygon.points == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const NPOLY& polygon = part->curve->polygon;
  A_euclid(&polygon.points[last ? polygon.n : 0], point);
  return 0;
}

// The ring is circular, so the node before the first is the last. It must not be empty. Nodes hold
// a pointer to the record, hence the extra dereference.
NURBSCURVE_t* RingPart(const RING_t* parts, bool last) {
  const RINGNODE_t* node = last ? static_cast<const RINGNODE_t*>(parts->first->prev) : parts->first;
  return *static_cast<NURBSCURVE_t* const*>(node->data);
}
}  // namespace

// A single curve is judged by NLib. A composite counts as closed when the start of its first part
// and the end of its last lie closer than EPS_LENGTH_GAP; gaps between neighbouring parts inside
// it are not looked at. An empty composite is an error, not an open curve.
int32_t NLIBCurveIsClosed(const NURBSCURVE_t* curve, int32_t* closed) {
  if (curve == nullptr || closed == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve != nullptr) {
    *closed = U_iscurc(curve->curve);
    return 0;
  }
  if (curve->parts == nullptr || curve->parts->first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NPOINT start, end;
  ERR_PASS(EndControlPoint(RingPart(curve->parts, false), false, &start));
  ERR_PASS(EndControlPoint(RingPart(curve->parts, true), true, &end));
  double distance = 0.0;
  G_dispop(&start, &end, &distance);
  *closed = distance < EPS_LENGTH_GAP ? 1 : 0;
  return 0;
}

// Parts are released to the stack given here, not to the one each part names, so the parts of a
// composite have to share one stack. NLIBCurveCopy keeps to this by making every part on the
// owner's stack.
void NLIBCurveFree(NLIBSTACK_t* stack, NURBSCURVE_t* curve) {
  if (curve == nullptr) return;
  if (curve->parts != nullptr) {
    // The ring stores only pointers, so the part records have to go before the ring that leads to
    // them.
    RingForEachPtr<NURBSCURVE_t>(curve->parts, [stack](NURBSCURVE_t* part) { NLIBCurveFree(stack, part); });
    RingFree(&curve->parts);
  } else {
    U_kilcur(curve->curve, StackOrDefault(stack));
  }
  RingFree(&curve->polyline);
  AllocFree(curve);
}

// Suits composites from NLIBCurveGroupRead too: their stack field is null, which resolves to the
// default stack, and that is where their parts were read.
void NLIBCurveFreeOwnStack(NURBSCURVE_t* curve) {
  if (curve != nullptr) NLIBCurveFree(curve->stack, curve);
}

// Each curve goes to its own stack, so a list may mix curves of several stacks.
void NLIBCurveListFree(RING_t** list) {
  if (list == nullptr || *list == nullptr) return;
  RingForEachPtr<NURBSCURVE_t>(*list, NLIBCurveFreeOwnStack);
  RingFree(list);
}

// On failure *out is left null. The new surface is initialised before it is returned, so the
// caller gets an empty one and not raw storage.
int32_t NLIBSurfaceAlloc(NLIBSTACK_t* stack, NSURF** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = S_getsus(StackOrDefault(stack));
  if (*out == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  U_inisur(*out);
  return 0;
}

void NLIBSurfaceFree(NLIBSTACK_t* stack, NURBSSURFACE_t* surface) {
  if (surface == nullptr) return;
  U_kilsur(surface->surface, StackOrDefault(stack));
  AllocFree(surface);
}

// Uses the C library's free and not AllocFree, so block has to come from malloc, calloc or
// realloc.
void NLIBFreeBlock(void* block) {
  if (block != nullptr) std::free(block);
}

// Deep copy of a single curve, a composite or a record with only a polyline. The copy is built in
// an OwnedCurve and released to the caller as the last step, so any early return frees what was
// made and leaves *copy null.
int32_t NLIBCurveCopy(NLIBSTACK_t* stack, const NURBSCURVE_t* curve, NURBSCURVE_t** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (curve == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr && curve->parts == nullptr && curve->polyline == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NLIBSTACK_t* owner = StackOrDefault(stack);
  OwnedCurve made;
  if (curve->curve != nullptr) {
    NCURVE* nlibCopy = nullptr;
    ERR_PASS(NLIBNativeCurveCopy(curve->curve, &nlibCopy, owner));
    NURBSCURVE_t* wrapped = nullptr;
    const int32_t status = NLIBCurveCreate(nlibCopy, owner, &wrapped);
    // No record owns nlibCopy yet, so made cannot clean it up and it is released by hand.
    if (status < 0) {
      U_kilcur(nlibCopy, owner);
      ERR_RETURN(status);
    }
    made.reset(wrapped);
  } else {
    // A record with only a polyline also takes this branch; its copy gets an empty parts ring.
    made.reset(static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t))));
    if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    made->stack = owner;
    ERR_PASS(RingCreate(sizeof(NURBSCURVE_t*), &made->parts));
    int32_t status = 0;
    RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](NURBSCURVE_t* part) {
      // The ring walk cannot be left early, so after a failure the remaining calls do nothing and
      // the first error is kept for the check after the walk.
      if (status < 0) return;
      NURBSCURVE_t* partCopy = nullptr;
      status = NLIBCurveCopy(owner, part, &partCopy);
      if (status < 0) return;
      status = RingAppend(made->parts, &partCopy);
      // Until the append succeeds the part copy is in no ring, so nothing else would free it.
      if (status < 0) NLIBCurveFree(owner, partCopy);
    });
    ERR_PASS(status);
  }
  // The source's flags replace those NLIBCurveCreate derived from NLib, so flags that were set by
  // hand or read from an archive survive the copy.
  made->dimension = curve->dimension;
  made->rational = curve->rational;
  made->closed = curve->closed;
  made->periodic = curve->periodic;
  if (curve->polyline != nullptr) ERR_PASS(TraceCopy(curve->polyline, &made->polyline));
  *copy = made.release();
  return 0;
}

int32_t NLIBSurfaceCopy(NLIBSTACK_t* stack, const NURBSSURFACE_t* surface, NURBSSURFACE_t** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (surface == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NLIBSTACK_t* owner = StackOrDefault(stack);
  auto* made = static_cast<NURBSSURFACE_t*>(AllocZeroed(1, sizeof(NURBSSURFACE_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *made = *surface;
  // The assignment above also copied the source's surface pointer. It is cleared so that the copy
  // does not share the NLib surface when the source has none or before its own is made.
  made->surface = nullptr;
  if (surface->surface != nullptr) {
    const int32_t status = NLIBNativeSurfaceCopy(surface->surface, &made->surface, owner);
    if (status < 0) {
      AllocFree(made);
      ERR_RETURN(status);
    }
  }
  *copy = made;
  return 0;
}

void NLIBShellFree(SHELL_t* shell) { ShellDelete(&shell); }

void NLIBShellListFree(RING_t** shells) {
  if (shells == nullptr || *shells == nullptr) return;
  RingForEachPtr<SHELL_t>(*shells, NLIBShellFree);
  RingFree(shells);
}

// ---- Curve queries ----

int32_t NLIBCurveControlPointCount(const NURBSCURVE_t* curve) {
  // polygon.n is the highest index: n = 3 means 4 points. A composite or null record counts 0,
  // which NLIBCurveGetControlPoint uses as its guard.
  return curve != nullptr && curve->curve != nullptr ? curve->curve->polygon.n + 1 : 0;
}

// For a cubic with 4 control points m is 3 + 3 + 1 = 7, which gives 8 knots.
int32_t NLIBCurveKnotCount(const NURBSCURVE_t* curve) {
  return curve != nullptr && curve->curve != nullptr ? curve->curve->knots.m + 1 : 0;
}

int32_t NLIBCurveGetDegree(const NURBSCURVE_t* curve) {
  return curve != nullptr && curve->curve != nullptr ? curve->curve->degree : 0;
}

int32_t NLIBCurveGetControlPoint(const NURBSCURVE_t* curve, int32_t i, POINT3_t* point, double* weight) {
  if (point != nullptr) *point = POINT3_t{};
  if (weight != nullptr) *weight = 0.0;
  // For a null or composite curve the count is 0, so i >= count already holds and the later
  // dereference of curve->curve is not reached.
  if (point == nullptr || weight == nullptr || i < 0 || i >= NLIBCurveControlPointCount(curve) ||
      curve->curve->polygon.points == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The coordinates are returned as stored, beside the weight and without A_euclid, unlike in
  // EndControlPoint.
  const NHPOINT& stored = curve->curve->polygon.points[i];
  *point = POINT3_t{stored.x, stored.y, stored.z};
  *weight = stored.w;
  return 0;
}

int32_t NLIBCurveGetKnot(const NURBSCURVE_t* curve, int32_t i, double* knot) {
  if (knot != nullptr) *knot = 0.0;
  if (knot == nullptr || i < 0 || i >= NLIBCurveKnotCount(curve) || curve->curve->knots.knots == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *knot = curve->curve->knots.knots[i];
  return 0;
}

namespace {
// Only ever lowers min and raises max, so the caller has to start them at DBL_MAX and -DBL_MAX.
// Parts over [0, 1] and [1, 3] give [0, 3]; nested composites are followed by recursion.
int32_t WidenRange(const NURBSCURVE_t* curve, double* min, double* max) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve != nullptr) {
    double start = 0.0, end = 0.0;
    U_curpar(curve->curve, &start, &end);
    *min = std::min(*min, start);
    *max = std::max(*max, end);
    return 0;
  }
  if (curve->parts == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](const NURBSCURVE_t* part) {
    if (status == 0) status = WidenRange(part, min, max);
  });
  ERR_PASS(status);
  return 0;
}
}  // namespace

// An empty composite succeeds with min = DBL_MAX and max = -DBL_MAX, so min > max is the sign that
// there was nothing to measure.
int32_t NLIBCurveGetRange(const NURBSCURVE_t* curve, double* min, double* max) {
  if (min != nullptr) *min = DBL_MAX;
  if (max != nullptr) *max = -DBL_MAX;
  if (min == nullptr || max == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WidenRange(curve, min, max));
  return 0;
}

int32_t NLIBCurveGetEnds(const NURBSCURVE_t* curve, POINT3_t* start, POINT3_t* end) {
  if (curve == nullptr || curve->curve == nullptr || start == nullptr || end == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The ends of the range, not the first and last knots: on an unclamped
  // curve those lie outside it.
  double first = 0.0, last = 0.0;
  U_curpar(curve->curve, &first, &last);
  NPOINT a, b;
  // Both ends are evaluated before either output is written, so after a failure start and end keep
  // their old values.
  int16_t status = N_curevn(curve->curve, first, 1, &a);
  if (status == 0) status = N_curevn(curve->curve, last, 2, &b);
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  *start = ToPoint(a);
  *end = ToPoint(b);
  return 0;
}

// Clamps as well as snaps. With range [0, 1] and a tolerance of 1e-7, t = -0.3 becomes 0,
// 0.99999995 becomes 1 and 0.5 stays. The tolerance comes from NLIBCurveParamTolerance, so it
// depends on the curve's size and knots.
int32_t NLIBCurveSnapParam(const NCURVE* nlibCurve, double* t) {
  if (nlibCurve == nullptr || t == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double tol = 0.0, start = 0.0, end = 0.0;
  ERR_PASS(NLIBCurveParamTolerance(nlibCurve, &tol));
  U_curpar(nlibCurve, &start, &end);
  if (*t < start + tol) *t = start;
  if (*t > end - tol) *t = end;
  return 0;
}

int32_t NLIBSurfaceSnapParams(const NSURF* nlibSurface, double* u, double* v) {
  if (nlibSurface == nullptr || u == nullptr || v == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double tol = 0.0, u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
  // One tolerance serves both directions, taken from the whole surface; u and v are then clamped
  // independently.
  ERR_PASS(NLIBSurfaceParamTolerance(nlibSurface, &tol));
  U_surpar(nlibSurface, &u0, &u1, &v0, &v1);
  if (*u < u0 + tol) *u = u0;
  if (*u > u1 - tol) *u = u1;
  if (*v < v0 + tol) *v = v0;
  if (*v > v1 - tol) *v = v1;
  return 0;
}

int32_t NLIBCurveEvaluate(const NURBSCURVE_t* curve, double t, POINT3_t* point) {
  if (curve == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NPOINT result;
  // The parameter is first tried as given. Only when NLib refuses it is t snapped into the range
  // and tried once more. t is a local copy, so the caller's value does not change.
  if (N_curevn(curve->curve, t, 1, &result) != 0) {
    ERR_PASS(NLIBCurveSnapParam(curve->curve, &t));
    if (N_curevn(curve->curve, t, 1, &result) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  *point = ToPoint(result);
  return 0;
}

// The answer 0 covers a composite, a null curve and a failed recognition as well as a curve of
// another type.
int32_t NLIBCurveIsArc(const NURBSCURVE_t* curve, double tolerance) {
  if (curve == nullptr || curve->curve == nullptr) return 0;
  NPOINT centre, normal, axisX, axisY;
  double radius = 0.0, sweep = 0.0;
  int16_t type = 0;
  if (N_curtyp(curve->curve, tolerance, &centre, &normal, &axisX, &axisY, &radius, &sweep, &type) != 0) return 0;
  return type == 2 ? 1 : 0;
}

void NLIBCurveClearZ(NURBSCURVE_t* curve) {
  // Curves that NLib classes as three-dimensional are left alone; for the others any z still
  // stored in the control points is wiped.
  if (curve == nullptr || curve->curve == nullptr || U_iscur3(curve->curve) != 0) return;
  NPOLY& polygon = curve->curve->polygon;
  if (polygon.points == nullptr) return;
  for (int32_t i = 0; i <= polygon.n; ++i) polygon.points[i].z = 0.0;
}

// ---- Tolerances ----

double NLIBParamTolBase() { return kParamTolBase; }
double NLIBZeroTol() { return kZeroTol; }
double NLIBLooseTol() { return kLooseTol; }

namespace {
// The longest side of the box, not its diagonal. It converts a length tolerance into a parameter
// tolerance in the two functions below.
double LargestExtent(const NBOX& box) {
  return std::max(
      {std::fabs(box.max.x - box.min.x), std::fabs(box.max.y - box.min.y), std::fabs(box.max.z - box.min.z)});
}

// tol becomes a tenth of any knot interval shorter than it that is no
// repeated knot.
void LowerToKnotIntervals(const NKNOTS& knots, double* tol) {
  for (int32_t i = 0; i < knots.m; ++i) {
    const double interval = knots.knots[i + 1] - knots.knots[i];
    // Each reduction feeds the next test: with tol = 0.01 an interval of 0.005 gives 0.0005, which
    // a following interval of 0.001 no longer lowers. Intervals up to EPS_PARAM_KNOT count as
    // repeated knots and are skipped, as a tenth of them would be next to nothing.
    if (*tol > interval && interval > EPS_PARAM_KNOT) *tol = interval / 10.0;
  }
}
}  // namespace

// A parameter tolerance for the whole surface: the base length tolerance over the largest extent,
// times the mean number of knot spans, lowered for short knot intervals and then held at 1e-7 or
// more.
int32_t NLIBSurfaceParamTolerance(const NSURF* nlibSurface, double* tol) {
  if (nlibSurface == nullptr || tol == nullptr || nlibSurface->knotsU.knots == nullptr ||
      nlibSurface->knotsV.knots == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  int32_t mu = 0, mv = 0;
  int16_t du = 0, dv = 0;
  U_surknt(nlibSurface, &mu, &mv, nullptr, nullptr);
  U_surdeg(nlibSurface, &du, &dv);
  NBOX box;
  if (N_surbox(nlibSurface, &box) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  // The average of both directions, in integer arithmetic. With mu = mv = 7 and degree 3 both ways
  // it is (14 - 6) / 2 = 4. An extent of 2 then gives 4 * 5e-8 = 2e-7, while an extent of 100
  // gives 4e-9 and ends at the 1e-7 floor.
  const int32_t spans = (mu + mv - du - dv) / 2;
  double value = spans * (kParamTolBase / LargestExtent(box));
  LowerToKnotIntervals(nlibSurface->knotsU, &value);
  LowerToKnotIntervals(nlibSurface->knotsV, &value);
  // Not "value <= floor": a zero extent gives NaN or infinity, which must end at the floor too.
  if (!(value > kParamTolBase)) value = kParamTolBase;
  *tol = value;
  return 0;
}

int32_t NLIBCurveParamTolerance(const NCURVE* nlibCurve, double* tol) {
  if (nlibCurve == nullptr || tol == nullptr || nlibCurve->knots.knots == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t degree = nlibCurve->degree;
  const int32_t m = nlibCurve->knots.m;
  // m = 3 is the smallest case let through: a straight segment of degree 1 with two points has the
  // four knots 0 to 3.
  if (degree < 1 || m < 3) ERR_RETURN(ERR_FAILED);
  NBOX box;
  if (N_curbox(nlibCurve, &box) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  // A cubic with m = 7 and an extent of 100 gets 4 * 1e-9 = 4e-9. Unlike the surface version this
  // value stands, because the floor for curves is 1e-12.
  double value = (m - degree) * (kParamTolBase / LargestExtent(box));
  LowerToKnotIntervals(nlibCurve->knots, &value);
  if (!(value > kZeroTol)) value = kZeroTol;
  *tol = value;
  return 0;
}

// ---- Surface queries ----

int32_t NLIBSurfaceEvaluate(const NURBSSURFACE_t* surface, double u, double v, POINT3_t* point) {
  if (surface == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NPOINT result;
  // As for curves, the parameters are snapped into the range only after a refusal, so valid calls
  // do not pay for the tolerance, which needs the bounding box.
  if (N_surevn(surface->surface, u, v, 1, 1, &result) != 0) {
    ERR_PASS(NLIBSurfaceSnapParams(surface->surface, &u, &v));
    if (N_surevn(surface->surface, u, v, 1, 1, &result) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  *point = ToPoint(result);
  return 0;
}

int32_t NLIBSurfaceNormal(const NURBSSURFACE_t* surface, double u, double v, POINT3_t* normal) {
  if (normal != nullptr) *normal = POINT3_t{};
  if (surface == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NPOINT point, result;
  // There is no second try with snapped parameters here, unlike in NLIBSurfaceEvaluate; a refused
  // u or v is an error and the normal stays zero.
  if (N_surnor(surface->surface, u, v, &point, &result) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  *normal = ToPoint(result);
  (void)MathNormalize(normal);  // a degenerate normal stays as NLib gave it
  return 0;
}

int32_t NLIBSurfacePlanarNormal(const NURBSSURFACE_t* surface, int32_t option, int32_t* planar, POINT3_t* point,
                                POINT3_t* normal) {
  if (planar != nullptr) *planar = 0;
  if (surface == nullptr || planar == nullptr || point == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t flag = 0, degenerate = 0;
  if (U_issurf(surface->surface, option, &flag, &degenerate) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  // Not planar is a success with planar = 0; point and normal are then left as they came, so
  // callers have to look at planar before using them.
  if (flag == 0) return 0;
  double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
  U_surpar(surface->surface, &u0, &u1, &v0, &v1);
  NPOINT at, direction;
  // The plane is described at the low corner (u0, v0) of the parameter range.
  if (N_surnor(surface->surface, u0, v0, &at, &direction) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  *point = ToPoint(at);
  *normal = ToPoint(direction);
  // planar is set only after this succeeds, so planar = 1 promises a unit normal. On failure it
  // stays 0 although point and normal have already been written.
  const int32_t status = MathNormalize(normal);
  if (status < 0) ERR_RETURN(status);
  *planar = 1;
  return 0;
}

int32_t NLIBSurfaceGetRange(const NURBSSURFACE_t* surface, double* uStart, double* uEnd, double* vStart, double* vEnd) {
  for (double* out : {uStart, uEnd, vStart, vEnd}) {
    if (out != nullptr) *out = 0.0;
  }
  if (surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  U_surpar(surface->surface, uStart, uEnd, vStart, vEnd);
  return 0;
}

// Measures the parameter rectangle, not the surface in space: u over [0, 3] and v over [0, 4] give
// 5.
int32_t NLIBSurfaceDomainDiagonal(const NSURF* nlibSurface, double* length) {
  if (nlibSurface == nullptr || length == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
  U_surpar(nlibSurface, &u0, &u1, &v0, &v1);
  *length = std::sqrt((u1 - u0) * (u1 - u0) + (v1 - v0) * (v1 - v0));
  return 0;
}

// Any output may be null when it is not wanted, which is why the values are first fetched into
// locals. Highest indices become counts and degrees become orders: mu = 7 reports 8 knots, degree
// 3 reports order 4.
int32_t NLIBSurfaceGetDefinition(const NSURF* nlibSurface, double** uKnots, int32_t* uCount, double** vKnots,
                                 int32_t* vCount, NHPOINT*** net, int32_t* uOrder, int32_t* vOrder) {
  if (nlibSurface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t n = 0, m = 0, mu = 0, mv = 0;
  double* knotsU = nullptr;
  double* knotsV = nullptr;
  NHPOINT** rows = nullptr;
  int16_t p = 0, q = 0;
  U_surpku(nlibSurface, &n, &m, &rows, &mu, &knotsU, &mv, &knotsV);
  U_surdeg(nlibSurface, &p, &q);
  if (uKnots != nullptr) *uKnots = knotsU;
  if (uCount != nullptr) *uCount = mu + 1;
  if (vKnots != nullptr) *vKnots = knotsV;
  if (vCount != nullptr) *vCount = mv + 1;
  if (net != nullptr) *net = rows;
  if (uOrder != nullptr) *uOrder = p + 1;
  if (vOrder != nullptr) *vOrder = q + 1;
  return 0;
}

// Null outputs are allowed, and the V count is also the return value. A missing surface gives 0
// for both, so the bounds test in NLIBSurfaceGetControlPoint fails before it touches the net.
int32_t NLIBSurfaceControlPointCounts(const NURBSSURFACE_t* surface, int32_t* nU, int32_t* nV) {
  const bool has = surface != nullptr && surface->surface != nullptr;
  const int32_t countU = has ? surface->surface->net.n + 1 : 0;
  const int32_t countV = has ? surface->surface->net.m + 1 : 0;
  if (nU != nullptr) *nU = countU;
  if (nV != nullptr) *nV = countV;
  return countV;
}

int32_t NLIBSurfaceGetControlPoint(const NURBSSURFACE_t* surface, int32_t row, int32_t column, POINT3_t* point,
                                   double* weight) {
  if (point != nullptr) *point = POINT3_t{};
  if (weight != nullptr) *weight = 0.0;
  int32_t countU = 0, countV = 0;
  NLIBSurfaceControlPointCounts(surface, &countU, &countV);
  if (point == nullptr || weight == nullptr || row < 0 || column < 0 || row >= countU || column >= countV ||
      surface->surface->net.rows == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The first index runs along U and the second along V. As for curves, the coordinates are
  // returned as stored, with the weight beside them.
  const NHPOINT& stored = surface->surface->net.rows[row][column];
  *point = POINT3_t{stored.x, stored.y, stored.z};
  *weight = stored.w;
  return 0;
}

// Returns the wrapped NLib surface itself along with the degrees. It still belongs to the record,
// so the caller must not release it.
NSURF* NLIBSurfaceGetDegrees(const NURBSSURFACE_t* surface, int32_t* degreeU, int32_t* degreeV) {
  NSURF* nlibSurface = surface != nullptr ? surface->surface : nullptr;
  if (degreeU != nullptr) *degreeU = nlibSurface != nullptr ? nlibSurface->degreeU : 0;
  if (degreeV != nullptr) *degreeV = nlibSurface != nullptr ? nlibSurface->degreeV : 0;
  return nlibSurface;
}

int32_t NLIBSurfaceUKnotCount(const NURBSSURFACE_t* surface) {
  return surface != nullptr && surface->surface != nullptr ? surface->surface->knotsU.m + 1 : 0;
}

int32_t NLIBSurfaceVKnotCount(const NURBSSURFACE_t* surface) {
  return surface != nullptr && surface->surface != nullptr ? surface->surface->knotsV.m + 1 : 0;
}

namespace {
// Shared by the U and V getters. i may equal m, since m is the index of the last knot and not the
// count.
int32_t GetSurfaceKnot(const NURBSSURFACE_t* surface, bool alongU, int32_t i, double* knot) {
  if (knot != nullptr) *knot = 0.0;
  if (surface == nullptr || knot == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const NKNOTS& knots = alongU ? surface->surface->knotsU : surface->surface->knotsV;
  if (i < 0 || i > knots.m || knots.knots == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *knot = knots.knots[i];
  return 0;
}
}  // namespace

int32_t NLIBSurfaceGetUKnot(const NURBSSURFACE_t* surface, int32_t i, double* knot) {
  ERR_PASS(GetSurfaceKnot(surface, true, i, knot));
  return 0;
}

int32_t NLIBSurfaceGetVKnot(const NURBSSURFACE_t* surface, int32_t i, double* knot) {
  ERR_PASS(GetSurfaceKnot(surface, false, i, knot));
  return 0;
}

int32_t NLIBSurfaceIsRational(const NSURF* nlibSurface) { return nlibSurface != nullptr ? U_issurr(nlibSurface) : 0; }

namespace {
// N_surtyp with the type preset to 11 and the flag after it to 1; curve
// outputs it makes come from the default stack.
struct SurfaceTypeData {
  // The call reads type and flag as well as writing type, so each recognition needs a fresh object
  // with these presets.
  NPOINT point{}, secondPoint{};
  double value1 = 0.0, value2 = 0.0;
  NCURVE* curve1 = nullptr;
  NCURVE* curve2 = nullptr;
  int16_t type = 11, flag = 1;
};

// curve1 and curve2 may be set whatever the result, so callers run FreeTypeCurves before they look
// at the status.
int32_t RecogniseSurface(const NURBSSURFACE_t* surface, double tolerance, SurfaceTypeData* data) {
  if (surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int16_t status =
      N_surtyp(surface->surface, tolerance, &data->point, &data->secondPoint, &data->value1, &data->value2,
               &data->curve1, &data->curve2, &data->type, &data->flag, NLIBStackDefault());
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  return 0;
}

// The pointers are cleared after release so that a second call does not free them again. U_kilcur
// is also called with null here, for outputs that were not made or were handed on.
void FreeTypeCurves(SurfaceTypeData* data) {
  U_kilcur(data->curve1, NLIBStackDefault());
  U_kilcur(data->curve2, NLIBStackDefault());
  data->curve1 = data->curve2 = nullptr;
}
}  // namespace

int32_t NLIBSurfaceType(const NURBSSURFACE_t* surface, double tolerance, int32_t* type) {
  if (type == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *type = 11;
  SurfaceTypeData data;
  // The status is held back until the curves are released; ERR_PASS directly on the call would
  // return before the clean-up. On failure *type keeps the preset 11.
  const int32_t status = RecogniseSurface(surface, tolerance, &data);
  FreeTypeCurves(&data);
  ERR_PASS(status);
  *type = data.type;
  return 0;
}

// A failed recognition also answers 0; callers who need to tell it from another type have to use
// NLIBSurfaceType.
int32_t NLIBSurfaceIsType6(const NURBSSURFACE_t* surface, double tolerance) {
  int32_t type = 0;
  return NLIBSurfaceType(surface, tolerance, &type) == 0 && type == 6 ? 1 : 0;
}

int32_t NLIBSurfaceIsType10(const NURBSSURFACE_t* surface, double tolerance) {
  int32_t type = 0;
  return NLIBSurfaceType(surface, tolerance, &type) == 0 && type == 10 ? 1 : 0;
}

int32_t NLIBSurfaceType6Data(const NURBSSURFACE_t* surface, double tolerance, POINT3_t* point, POINT3_t* secondPoint,
                             double* value1, double* value2) {
  if (point == nullptr || secondPoint == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SurfaceTypeData data;
  const int32_t status = RecogniseSurface(surface, tolerance, &data);
  // The curves are not part of this result. The points and values are plain copies inside data, so
  // they can still be read after the release.
  FreeTypeCurves(&data);
  ERR_PASS(status);
  // Another type is an error and not an empty result, and no output has been written by then.
  if (data.type != 6) ERR_RETURN(ERR_BAD_ARGUMENT);
  *point = ToPoint(data.point);
  *secondPoint = ToPoint(data.secondPoint);
  if (value1 != nullptr) *value1 = data.value1;
  if (value2 != nullptr) *value2 = data.value2;
  return 0;
}

int32_t NLIBSurfaceType10Data(const NURBSSURFACE_t* surface, double tolerance, POINT3_t* point, double* value,
                              NURBSCURVE_t** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (point == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SurfaceTypeData data;
  int32_t status = RecogniseSurface(surface, tolerance, &data);
  // The steps are chained through status instead of returning, so that every path passes the one
  // FreeTypeCurves below. If NLIBCurveCreate fails, curve1 is still in data and is released there.
  if (status == 0 && data.type != 10) status = ERR_BAD_ARGUMENT;
  if (status == 0) status = NLIBCurveCreate(data.curve1, NLIBStackDefault(), curve);
  // Without this the clean-up would free the curve that the new record now holds.
  if (status == 0) data.curve1 = nullptr;  // now the record's
  FreeTypeCurves(&data);
  ERR_PASS(status);
  *point = ToPoint(data.point);
  if (value != nullptr) *value = data.value1;
  return 0;
}

// ---- Display attributes ----

void NLIBDisplayAttrDefault(NLIBDISPLAYATTR_t* attributes) {
  if (attributes == nullptr) return;
  attributes->color[0] = 255;
  attributes->color[1] = 0;
  attributes->color[2] = 0;
  for (auto& colour : attributes->colors) std::fill(colour, colour + 4, 1.0);
  attributes->shininess = 128;
  attributes->transparency = 1.0;
}

// Null inputs leave the matching fields as they are. The result is the stored shininess, from 1 to
// 128, so 0 can only mean that attributes was null.
int32_t NLIBDisplayAttrSet(const uint8_t color[3], const double colors[4][4], int32_t shininess, double transparency,
                           NLIBDISPLAYATTR_t* attributes) {
  if (attributes == nullptr) return 0;
  if (color != nullptr) std::copy(color, color + 3, attributes->color);
  if (colors != nullptr) {
    for (int32_t i = 0; i < 4; ++i) std::copy(colors[i], colors[i] + 4, attributes->colors[i]);
  }
  // Out-of-range shininess is pulled to the nearest limit: 0 becomes 1 and 200 becomes 128.
  attributes->shininess = std::clamp(shininess, 1, 128);
  // Transparency is not clamped: a value outside 0 to 1 is ignored and the old one stays. NaN
  // fails both comparisons and is ignored too.
  if (transparency >= 0.0 && transparency <= 1.0) attributes->transparency = transparency;
  return attributes->shininess;
}

void NLIBDisplayAttrSetColor(const uint8_t color[3], NLIBDISPLAYATTR_t* attributes) {
  if (color == nullptr || attributes == nullptr) return;
  COLOR_t packed{};
  ColorSet(color[0], color[1], color[2], &packed);
  attributes->color[0] = packed.r;
  attributes->color[1] = packed.g;
  attributes->color[2] = packed.b;
}

// ---- Transforms, scaling and reversal ----

int32_t NLIBTransformCurve(const MATRIX4_t* matrix, NURBSCURVE_t* curve) {
  if (matrix == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Composites are refused here; NLIBTransformCurveFrame is the variant that walks the parts.
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(NLIBNativeCurveTransform(matrix, curve->curve, NLIBStackDefault()));
  // The polyline follows the curve so that both describe the same shape. If this step fails, the
  // curve has already been moved.
  if (curve->polyline != nullptr) ERR_PASS(TraceTransformMat4(matrix, curve->polyline));
  return 0;
}

void NLIBTransformCurveList(const MATRIX4_t* matrix, RING_t* curves) {
  RingForEachPtr<NURBSCURVE_t>(curves, [matrix](NURBSCURVE_t* curve) {
    (void)NLIBTransformCurve(matrix, curve);  // each curve on its own: results are not looked at
  });
}

// Accepts single curves, composites and records with only a polyline. Parts are moved by
// recursion, each with its own polyline, and the polyline of this record comes last.
int32_t NLIBTransformCurveFrame(int32_t mode, const FRAME_t* frame, NURBSCURVE_t* curve, int32_t option) {
  if (frame == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr && curve->parts == nullptr && curve->polyline == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (curve->curve != nullptr) {
    ERR_PASS(NLIBNativeCurveTransformFrame(mode, frame, curve->curve, option));
  } else if (curve->parts != nullptr) {
    int32_t status = 0;
    RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](NURBSCURVE_t* part) {
      // Stops at the first error, but parts before it stay moved: a failure can leave a composite
      // partly transformed.
      if (status == 0) status = NLIBTransformCurveFrame(mode, frame, part, option);
    });
    ERR_PASS(status);
  }
  TraceTransform(mode, frame, curve->polyline);
  return 0;
}

// Works directly on the control points: a mode other than 0 maps from the frame to world, 0 into
// the frame. Weights, knots and the polyline are not touched, and a curve without points succeeds
// unchanged.
int32_t NLIBCurveTransformPointsFrame(int32_t mode, const FRAME_t* frame, NURBSCURVE_t* curve) {
  if (frame == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  NPOLY& polygon = curve->curve->polygon;
  if (polygon.points == nullptr) return 0;
  for (int32_t i = 0; i <= polygon.n; ++i) {
    NHPOINT& stored = polygon.points[i];
    const POINT3_t position{stored.x, stored.y, stored.z};
    const POINT3_t mapped =
        mode != 0 ? Vec3FramePointToWorld(*frame, position) : Vec3WorldPointToFrame(*frame, position);
    stored.x = mapped.x;
    stored.y = mapped.y;
    stored.z = mapped.z;
  }
  return 0;
}

int32_t NLIBTransformSurface(const MATRIX4_t* matrix, NURBSSURFACE_t* surface) {
  if (matrix == nullptr || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(NLIBNativeSurfaceTransform(matrix, surface->surface, NLIBStackDefault()));
  return 0;
}

int32_t NLIBTransformSurfaceFrame(int32_t mode, const FRAME_t* frame, NURBSSURFACE_t* surface) {
  if (frame == nullptr || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(NLIBNativeSurfaceTransformFrame(mode, frame, surface->surface));
  return 0;
}

int32_t NLIBTranslateCurve(const POINT3_t* vector, NURBSCURVE_t* curve, NCURVE* result, NLIBSTACK_t* stack) {
  if (vector == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // A zero vector succeeds without calling NLib, so result is not written in that case. Otherwise
  // a null result moves the curve in place.
  if (vector->x == 0.0 && vector->y == 0.0 && vector->z == 0.0) return 0;
  const NPOINT move = ToNPoint(*vector);
  // Its status is not looked at: the record is left as NLib left it.
  (void)N_curtrl(curve->curve, &move, result != nullptr ? result : curve->curve, StackOrDefault(stack));
  return 0;
}

void NLIBScaleCurve(double factor, NURBSCURVE_t* curve) {
  if (curve == nullptr) return;
  // A composite has no NLib curve of its own, so only its parts are scaled. All are scaled about
  // the same origin, which keeps their ends meeting.
  if (curve->parts != nullptr) {
    RingForEachPtr<NURBSCURVE_t>(curve->parts, [factor](NURBSCURVE_t* part) { NLIBScaleCurve(factor, part); });
    return;
  }
  const NPOINT origin{0.0, 0.0, 0.0}, factors{factor, factor, factor};
  (void)N_cursca(curve->curve, &origin, &factors);  // no result: a curve without data stays as it is
}

int32_t NLIBScaleCurveAbout(double fx, double fy, double fz, const POINT3_t* centre, NURBSCURVE_t* curve) {
  // Refused only when all three factors are below EPS_ZERO. (1, 0, 1), which flattens the curve,
  // is accepted, as is (-1, 1, 1); (-1, -1, -1) is not.
  if (curve == nullptr || centre == nullptr || (fx < EPS_ZERO && fy < EPS_ZERO && fz < EPS_ZERO)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const NPOINT about = ToNPoint(*centre), factors{fx, fy, fz};
  if (N_cursca(curve->curve, &about, &factors) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

void NLIBScaleSurface(double factor, NURBSSURFACE_t* surface) {
  if (surface == nullptr) return;
  const NPOINT origin{0.0, 0.0, 0.0}, factors{factor, factor, factor};
  (void)N_sursca(surface->surface, &origin, &factors);  // no result: a surface without data stays as it is
}

void NLIBScalePoint(double factor, POINT3_t* point) {
  if (point == nullptr) return;
  point->x *= factor;
  point->y *= factor;
  point->z *= factor;
}

// Everything is scaled about the origin by one factor, so surfaces, points and curves keep their
// places relative to each other.
void NLIBScaleEntitySet(double factor, NLIBENTITYSET_t* set) {
  if (set == nullptr) return;
  RingForEachPtr<NURBSSURFACE_t>(set->surfaces, [factor](NURBSSURFACE_t* s) { NLIBScaleSurface(factor, s); });
  RingForEachPtr<POINT3_t>(set->points, [factor](POINT3_t* p) { NLIBScalePoint(factor, p); });
  RingForEachPtr<NURBSCURVE_t>(set->curves, [factor](NURBSCURVE_t* c) { NLIBScaleCurve(factor, c); });
}

int32_t NLIBSurfaceReverse(int32_t flag, NURBSSURFACE_t* surface) {
  if (surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The same surface is input and output, so it is reversed in place. Any nonzero flag selects
  // option 1, zero selects option 2.
  if (N_surrev(surface->surface, flag != 0 ? 1 : 2, surface->surface, NLIBStackDefault()) != 0) {
    ERR_RETURN(ERR_FAILED);
  }
  return 0;
}

// ---- Archive records ----

int32_t NLIBCurveWriteArchive(const NURBSCURVE_t* curve, FILE* file) {
  // Writes one single-curve record: three flags, the NLib curve, a 0 or 1 for the polyline and
  // then the polyline if there is one. NLIBCurveReadArchive reads in this order, so the two have
  // to change together. Composites are refused before anything is written.
  if (curve == nullptr || curve->curve == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32s({curve->rational, curve->closed, curve->periodic}, file));
  ERR_PASS(NLIBNativeCurveWrite(curve->curve, file));
  const int32_t hasPolyline = curve->polyline != nullptr ? 1 : 0;
  ERR_PASS(ArchiveWriteInt32(hasPolyline, file));
  if (hasPolyline != 0) ERR_PASS(TraceArchiveWriteTrace(kPolylineArchiveVersion, file, curve->polyline));
  return 0;
}

// Nothing reaches the caller until the whole record is read; on any error *curve stays null. The
// curve is made on the default stack.
int32_t NLIBCurveReadArchive(FILE* file, NURBSCURVE_t** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (!ArchiveStreamUsable(file) || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t rational = 0, closed = 0, periodic = 0, hasPolyline = 0;
  ERR_PASS(ArchiveReadInt32s({&rational, &closed, &periodic}, file));
  NLIBSTACK_t* stack = NLIBStackDefault();
  NCURVE* nlibCurve = nullptr;
  ERR_PASS(NLIBNativeCurveRead(file, &nlibCurve, stack));
  NURBSCURVE_t* wrapped = nullptr;
  const int32_t created = NLIBCurveCreate(nlibCurve, stack, &wrapped);
  if (created < 0) {
    U_kilcur(nlibCurve, stack);
    ERR_RETURN(created);
  }
  // From here the record owns the NLib curve, so the returns below free both.
  OwnedCurve made(wrapped);
  // The archived flags win over those NLIBCurveCreate has just derived.
  made->rational = rational;
  made->closed = closed;
  made->periodic = periodic;
  ERR_PASS(ArchiveReadInt32(&hasPolyline, file));
  // The writer produces only 0 or 1, so any other value means the stream is out of step and
  // reading on would misread what follows.
  if (hasPolyline != 0 && hasPolyline != 1) ERR_RETURN(ERR_BINARY_READ);
  if (hasPolyline == 1) ERR_PASS(TraceArchiveReadTrace(kPolylineArchiveVersion, file, &made->polyline));
  *curve = made.release();
  return 0;
}

// Writes a leading count and then the single-curve records: 0 and one record for a simple curve,
// the number of parts for a composite. The composite's own flags and polyline are not part of the
// record.
int32_t NLIBCurveGroupWrite(const NURBSCURVE_t* curve, FILE* file) {
  if (curve == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->parts == nullptr) {
    if (curve->curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(ArchiveWriteInt32(0, file));
    ERR_PASS(NLIBCurveWriteArchive(curve, file));
    return 0;
  }
  const int32_t count = RingCount(curve->parts);
  // Count 0 is the mark of a simple curve: an empty composite cannot be told from one.
  if (count <= 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(count, file));
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](const NURBSCURVE_t* part) {
    // Parts have to be single curves; a nested composite fails in NLIBCurveWriteArchive. The count
    // is already in the stream by then, so a failed write leaves an incomplete record behind.
    if (status == 0) status = NLIBCurveWriteArchive(part, file);
  });
  ERR_PASS(status);
  return 0;
}

// Count 0 introduces one simple curve, a positive count that many parts. Once the composite
// exists, an error still leaves it in *curve with the parts read so far, so the caller has to free
// *curve after a failure too.
int32_t NLIBCurveGroupRead(FILE* file, NURBSCURVE_t** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (!ArchiveStreamUsable(file) || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  if (count < 0) ERR_RETURN(ERR_BINARY_READ);
  if (count == 0) {
    ERR_PASS(NLIBCurveReadArchive(file, curve));
    return 0;
  }
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  // Rejects an impossible count before any part is read: a record takes at least 66 bytes, so 1000
  // parts need 66000. The count is widened to 64 bits first, as the product can exceed 32. A
  // stream of unknown length skips the test and fails at the first missing part instead.
  if (remaining != ARCHIVE_BYTES_UNKNOWN && int64_t{count} * kSmallestCurveRecordBytes > remaining) {
    ERR_RETURN(ERR_BINARY_READ);
  }
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  if (composite == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t created = RingCreate(sizeof(NURBSCURVE_t*), &composite->parts);
  if (created < 0) {
    AllocFree(composite);
    ERR_RETURN(created);
  }
  // From here the composite is the caller's, complete or not.
  *curve = composite;
  for (int32_t i = 0; i < count; ++i) {
    NURBSCURVE_t* part = nullptr;
    ERR_PASS(NLIBCurveReadArchive(file, &part));
    const int32_t appended = RingAppend(composite->parts, &part);
    // A part that did not get into the ring is not reached through the composite, so it is freed
    // here.
    if (appended < 0) {
      NLIBCurveFreeOwnStack(part);
      ERR_RETURN(appended);
    }
  }
  return 0;
}

// The five flags go first and the NLib surface follows; NLIBSurfaceRecordRead relies on this
// order.
int32_t NLIBSurfaceRecordWrite(const NURBSSURFACE_t* surface, FILE* file) {
  if (surface == nullptr || surface->surface == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32s(
      {surface->rational, surface->closedU, surface->closedV, surface->periodicU, surface->periodicV}, file));
  ERR_PASS(NLIBNativeSurfaceWrite(surface->surface, file));
  return 0;
}

int32_t NLIBSurfaceRecordRead(FILE* file, NURBSSURFACE_t** surface) {
  if (surface != nullptr) *surface = nullptr;
  if (!ArchiveStreamUsable(file) || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t flags[5] = {};
  ERR_PASS(ArchiveReadInt32s({&flags[0], &flags[1], &flags[2], &flags[3], &flags[4]}, file));
  NSURF* nlibSurface = nullptr;
  ERR_PASS(NLIBNativeSurfaceRead(file, &nlibSurface));
  NURBSSURFACE_t* made = nullptr;
  const int32_t status = NLIBSurfaceFromNative(nlibSurface, &made);
  // The surface has no record to own it yet, so it is released here, to the default stack.
  if (status < 0) {
    U_kilsur(nlibSurface, NLIBStackDefault());
    ERR_RETURN(status);
  }
  // As for curves, the archived flags replace whatever the new record was given when it was made.
  made->rational = flags[0];
  made->closedU = flags[1];
  made->closedV = flags[2];
  made->periodicU = flags[3];
  made->periodicV = flags[4];
  *surface = made;
  return 0;
}
