/*
 * Turns plain arrays, IGES data, existing curve records and surface trims into new NLib curves, or
 * reads values off a curve. The builders share one path: clear the output, check the arguments,
 * take an empty curve from a stack into an owning pointer, let NLib fill it, then give it to the
 * caller or wrap it in a record. Ownership moves only after the last step that can fail, so an
 * early return hands the unfinished curve back to its stack. The curve operations build in the
 * default stack, because the record made around their result names that stack.
 */
#include "nlibinterfacebuild.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "nlibinterfaceconvert.h"
#include "nlibutil.h"

namespace {

// N_curxcd and N_curxcp: end selectors and the side they evaluate.
constexpr int32_t kSelectStart = 1;
constexpr int32_t kSelectEnd = 2;
constexpr int32_t kSideBelow = 2;
constexpr int32_t kXcdOption = 1;
constexpr int32_t kIgesOption = 1;
constexpr int32_t kProjectOption = 1;

NLIBSTACK_t* StackOrDefault(NLIBSTACK_t* stack) { return stack != nullptr ? stack : NLIBStackDefault(); }

// A raw curve record from the stack, initialised; released through the
// stack that holds it unless handed out.
struct NativeCurveRelease {
  // The null second argument leaves it to the curve itself to say which stack it came from, so one
  // deleter serves curves of the default stack and of a caller's stack.
  void operator()(NCURVE* curve) const { U_kilcur(curve, nullptr); }
};
using OwnedNativeCurve = std::unique_ptr<NCURVE, NativeCurveRelease>;

int32_t RawCurve(NLIBSTACK_t* stack, OwnedNativeCurve* curve) {
  NCURVE* made = S_getcus(stack);
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // U_inicur has to run before the owner takes the curve, since the deleter may run on a curve
  // that no NLib call has filled yet.
  U_inicur(made);
  curve->reset(made);
  return 0;
}

// Holds a composite while its parts are being gathered, so that a failure halfway frees the record
// through NLIBCurveFreeOwnStack.
struct RecordRelease {
  void operator()(NURBSCURVE_t* curve) const { NLIBCurveFreeOwnStack(curve); }
};
using OwnedRecord = std::unique_ptr<NURBSCURVE_t, RecordRelease>;

// The record around a result curve of the default stack.
int32_t WrapResult(OwnedNativeCurve* native, NURBSCURVE_t** result) {
  // If the record cannot be made, native still owns the curve and the caller's return frees it;
  // after success the record is the only owner, hence the release that follows.
  ERR_PASS(NLIBCurveCreate(native->get(), NLIBStackDefault(), result));
  native->release();
  return 0;
}

// Tells a missing record from one without an NLib curve of its own. A composite, which has only
// parts, therefore fails here with ERR_NULL_OBJECT.
int32_t CheckRecord(const NURBSCURVE_t* curve) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  return 0;
}

int32_t ProjectSimple(const NURBSCURVE_t* curve, const FRAME_t* frame, NURBSCURVE_t** result) {
  OwnedNativeCurve native;
  ERR_PASS(RawCurve(NLIBStackDefault(), &native));
  const NPOINT origin{frame->origin.x, frame->origin.y, frame->origin.z};
  const NPOINT z{frame->zAxis.x, frame->zAxis.y, frame->zAxis.z};
  // The frame's Z goes in twice, as the plane's normal and as the direction of projection, which
  // makes the projection perpendicular to the plane.
  const int16_t status = N_curprj(curve->curve, &origin, &z, &z, kProjectOption, native.get(), NLIBStackDefault());
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  ERR_PASS(WrapResult(&native, result));
  return 0;
}

}  // namespace

// Builds from copies of the caller's arrays, all taken from the stack. The rational and the
// non-rational branch use different NLib makers, and these differ in who owns the blocks
// afterwards, so the clean-up differs too.
int32_t NLIBFormulateNlibCurve(NLIBSTACK_t* stack, int32_t degree, int32_t knotCount, const double* knots,
                               int32_t pointCount, const double* points, const double* weights, NCURVE** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (knots == nullptr || points == nullptr || curve == nullptr || knotCount < 1 || pointCount < 1) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  stack = StackOrDefault(stack);
  OwnedNativeCurve made;
  ERR_PASS(RawCurve(stack, &made));
  // NLib's array calls take the highest index, not the count: 8 knots are asked for as 7. The same
  // holds for the point arrays and for the counts handed to the makers below.
  double* knotCopy = S_getr1d(knotCount - 1, stack);
  if (knotCopy == nullptr) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  std::copy(knots, knots + knotCount, knotCopy);
  int16_t status = 0;
  if (weights != nullptr) {
    double* wx = S_getr1d(pointCount - 1, stack);
    double* wy = S_getr1d(pointCount - 1, stack);
    double* wz = S_getr1d(pointCount - 1, stack);
    double* w = S_getr1d(pointCount - 1, stack);
    if (wx == nullptr || wy == nullptr || wz == nullptr || w == nullptr) {
      U_kilblk(wx);
      U_kilblk(wy);
      U_kilblk(wz);
      U_kilblk(w);
      U_kilblk(knotCopy);
      ERR_RETURN(NLIB_ERR_CALL_FAILED);
    }
    // NLib wants the coordinates already multiplied by the weight. Point (2, 4, 6) with weight 0.5
    // is stored as 1, 2, 3 and 0.5.
    for (int32_t i = 0; i < pointCount; ++i) {
      wx[i] = weights[i] * points[3 * i];
      wy[i] = weights[i] * points[3 * i + 1];
      wz[i] = weights[i] * points[3 * i + 2];
      w[i] = weights[i];
    }
    status = U_makcu3(made.get(), wx, wy, wz, w, pointCount - 1, degree, knotCopy, knotCount - 1, stack);
    // The four arrays are only input to U_makcu3 and go back whether or not it succeeded.
    U_kilblk(wx);
    U_kilblk(wy);
    U_kilblk(wz);
    U_kilblk(w);
  } else {
    NHPOINT* homogeneous = S_getc1d(pointCount - 1, stack);
    if (homogeneous == nullptr) {
      U_kilblk(knotCopy);
      ERR_RETURN(NLIB_ERR_CALL_FAILED);
    }
    for (int32_t i = 0; i < pointCount; ++i) {
      homogeneous[i] = NHPOINT{points[3 * i], points[3 * i + 1], points[3 * i + 2], 1.0};
    }
    status = U_makcu2(made.get(), homogeneous, pointCount - 1, degree, knotCopy, knotCount - 1, stack);
    // After success the control points are left to the curve, so they are freed here only when
    // U_makcu2 failed.
    if (status != 0) U_kilblk(homogeneous);
  }
  if (status != 0) {
    // The curve may already point at this very block. In that case the deleter of made frees it,
    // and freeing it here as well would release it twice.
    if (made->knots.knots != knotCopy) U_kilblk(knotCopy);
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  // The same ownership test after success: the copy goes back only if the curve does not use it as
  // its knot vector.
  if (made->knots.knots != knotCopy) U_kilblk(knotCopy);
  // By now the curve or nobody holds the knot block, so a failed check needs no more than the
  // deleter of made.
  if (E_curdef(made.get(), NLIB_FORMULATE_CHECK_NAME) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  *curve = made.release();
  return 0;
}

int32_t NLIBCurveFromIgesData(NLIBSTACK_t* stack, int32_t degree, int32_t knotCount, const double* knots,
                              int32_t pointCount, const double* points, const double* weights, NCURVE** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (knots == nullptr || points == nullptr || curve == nullptr || knotCount < 1 || pointCount < 1) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  stack = StackOrDefault(stack);
  // Working copies: IGES data counts n + degree + 2 knots for n + 1 points.
  if (knotCount != pointCount + degree + 1) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  // N_igspcn gets writable pointers, so it works on these copies and the caller's const arrays
  // stay untouched. The count test before this demands, for example, 8 knots for 4 points of
  // degree 3.
  std::vector<double> knotCopy(knots, knots + knotCount);
  std::vector<double> weightCopy(pointCount, 1.0);
  if (weights != nullptr) std::copy(weights, weights + pointCount, weightCopy.begin());
  std::vector<NPOINT> pointCopy(pointCount);
  for (int32_t i = 0; i < pointCount; ++i) pointCopy[i] = NPOINT{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
  // Receives the highest point index of the clamped curve, which may differ from pointCount - 1;
  // the calls below must use m and not the input count.
  int32_t m = 0;
  double *clampedKnots = nullptr, *clampedWeights = nullptr;
  NPOINT* clampedPoints = nullptr;
  if (N_igspcn(pointCount - 1, degree, knotCopy.data(), weightCopy.data(), pointCopy.data(), kIgesOption, &m,
               &clampedKnots, &clampedWeights, &clampedPoints, stack) != 0) {
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  // Returns the three clamped blocks on every way out from here, success included. The finished
  // curve must therefore not depend on them.
  struct Release {
    void* blocks[3];
    ~Release() {
      for (void* block : blocks) U_kilblk(block);
    }
  } release{{clampedKnots, clampedWeights, clampedPoints}};
  OwnedNativeCurve made;
  ERR_PASS(RawCurve(stack, &made));
  // The whole span from first to last knot. With m = 3 and degree 3 the last index is 7, the
  // eighth knot.
  const double range[2] = {clampedKnots[0], clampedKnots[m + degree + 1]};
  // The order matters: E_curdef looks at the curve only once N_igs126 has filled it.
  if (N_igs126(m, degree, clampedKnots, clampedWeights, clampedPoints, range, made.get(), stack) != 0 ||
      E_curdef(made.get(), NLIB_FORMULATE_CHECK_NAME) != 0) {
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  *curve = made.release();
  return 0;
}

int32_t NLIBCurveXcd(const NURBSCURVE_t* curve, double value, int32_t end, NURBSCURVE_t** result) {
  if (result != nullptr) *result = nullptr;
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckRecord(curve));
  // A closed curve has no free end to change.
  if (U_iscurc(curve->curve) == 1) return 0;
  OwnedNativeCurve native;
  ERR_PASS(RawCurve(NLIBStackDefault(), &native));
  // Only end == 1 selects the end of the curve; every other value selects the start.
  const int16_t status = N_curxcd(curve->curve, value, kXcdOption, end == 1 ? kSelectEnd : kSelectStart, kSideBelow,
                                  native.get(), StackOrDefault(curve->stack), NLIBStackDefault());
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  ERR_PASS(WrapResult(&native, result));
  return 0;
}

// Unlike NLIBCurveXcd, this has no test for a closed curve; such a curve goes on to N_curxcp like
// any other.
int32_t NLIBCurveXcp(const NURBSCURVE_t* curve, const POINT3_t* point, int32_t end, NURBSCURVE_t** result) {
  if (result != nullptr) *result = nullptr;
  if (result == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckRecord(curve));
  OwnedNativeCurve native;
  ERR_PASS(RawCurve(NLIBStackDefault(), &native));
  const NPOINT at{point->x, point->y, point->z};
  // The selector is computed as end + 1, so 0 becomes kSelectStart and 1 becomes kSelectEnd;
  // callers should keep to these two values.
  const int16_t status =
      N_curxcp(curve->curve, &at, end + 1, kSideBelow, native.get(), StackOrDefault(curve->stack), NLIBStackDefault());
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  ERR_PASS(WrapResult(&native, result));
  return 0;
}

int32_t NLIBCurveGprcrr(const NURBSCURVE_t* curve, double a, double b, double c, double d, NURBSCURVE_t** result) {
  if (result != nullptr) *result = nullptr;
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckRecord(curve));
  OwnedNativeCurve native;
  ERR_PASS(RawCurve(NLIBStackDefault(), &native));
  const int16_t status = N_gprcrr(curve->curve, a, b, c, d, native.get(), NLIBStackDefault());
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  ERR_PASS(WrapResult(&native, result));
  return 0;
}

int32_t NLIBCurveGprcle(const NURBSCURVE_t* curve, double x, double a, double b, double* value) {
  if (value == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *value = 0.0;
  // Checked after the value is zeroed, so a caller who passes a bad record reads 0 and not an old
  // number.
  ERR_PASS(CheckRecord(curve));
  const int16_t status = N_gprcle(curve->curve, x, a, b, kSideBelow, value);
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  return 0;
}

int32_t NLIBCurveGprpal(const NURBSCURVE_t* curve, double a, double b, double* t, const POINT3_t* q,
                        POINT3_t* point) {
  if (t == nullptr || q == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckRecord(curve));
  const NPOINT nq{q->x, q->y, q->z};
  // Starts from the caller's point, which must hold a value before the call. It is copied back
  // only on success, whereas t is handed to NLib directly.
  NPOINT at{point->x, point->y, point->z};
  const int16_t status = N_gprpal(curve->curve, a, b, b, kSideBelow, t, &nq, &at);
  if (status != 0) ERR_RETURN(NLIBStatusCode(status));
  *point = POINT3_t{at.x, at.y, at.z};
  return 0;
}

// Calls itself for each part of a composite, so nested composites keep their structure. A record
// that has its own NLib curve is projected as a simple curve, even if it also has parts.
int32_t NLIBCurveProjectToPlane(const NURBSCURVE_t* curve, const FRAME_t* frame, NURBSCURVE_t** result) {
  if (result != nullptr) *result = nullptr;
  if (curve == nullptr || frame == nullptr || result == nullptr) ERR_RETURN(ERR_FAILED);
  if (curve->curve != nullptr) {
    ERR_PASS(ProjectSimple(curve, frame, result));
    return 0;
  }
  if (curve->parts == nullptr) ERR_RETURN(ERR_FAILED);
  OwnedRecord composite(static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t))));
  if (composite == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  composite->dimension = curve->dimension;
  composite->closed = curve->closed;
  composite->stack = NLIBStackDefault();
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](NURBSCURVE_t* part) {
    // The ring walk is not broken off; after the first failure the remaining parts are merely
    // skipped and that first code is kept.
    if (status != 0) return;
    NURBSCURVE_t* projected = nullptr;
    status = NLIBCurveProjectToPlane(part, frame, &projected);
    if (status != 0) return;
    // The ring is made with the first projected part, so an empty source ring gives a composite
    // whose parts stay null.
    if (composite->parts == nullptr) status = RingCreate(sizeof(NURBSCURVE_t*), &composite->parts);
    if (status == 0) status = RingAppend(composite->parts, &projected);
    // A part that did not get into the ring has no owner yet, so it is freed here; those already
    // appended stay with the composite.
    if (status != 0) NLIBCurveFreeOwnStack(projected);
  });
  ERR_PASS(status);
  *result = composite.release();
  return 0;
}

int32_t NLIBEdgeCurveFromTrim(double tolerance, const NURBSSURFACE_t* surface, const NURBSCURVE_t* parCurve,
                              NLIBSTACK_t* stack, NURBSCURVE_t** curve) {
  if (curve != nullptr) *curve = nullptr;
  if (surface == nullptr || parCurve == nullptr || curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Settled once at the start, because the curve and the record around it must name the same stack
  // for the later free to work.
  stack = StackOrDefault(stack);
  TracePtr polyline;
  ERR_PASS(NLIBTrimCurveSpaceTrace(tolerance, surface, parCurve, OwnedOut(polyline)));
  NCURVE* made = nullptr;
  ERR_PASS(NLIBCurveFromPoints(0, polyline.get(), &made, stack));
  OwnedNativeCurve native(made);
  ERR_PASS(NLIBCurveCreate(native.get(), stack, curve));
  native.release();
  return 0;
}
