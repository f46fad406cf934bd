/*
 * Makes NURBS surfaces and curves on the NLib library, and the natural loops, curve-pair loops and
 * blank faces that use them. One group of makers builds a new record in a stack given by the
 * caller, keeps it in an owning pointer while half-built, and hands it out as the last step.
 * Another group (bilinear, ruled, revolved, swept and Coons surfaces) goes through
 * FillSurfaceSlot, which puts the surface in the default stack and in a record the caller already
 * has. The loop makers turn curves into vertices, then edges and trims, then a loop, and undo
 * those steps in reverse when one fails.
 */
#include "nlibinterfacesurf.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "nlibinterfacebuild.h"
#include "nlibinterfaceconvert.h"
#include "nlibutil.h"
#include "bslist.h"
#include "tracetransform.h"
#include "tracemeasure.h"
#include "tracepolyline.h"

namespace {

// MathPerpendicularAxes: a result axis too short to be made unit.
constexpr int32_t kErrAxisTooShort = -13;
// An axis component within this of 0 counts as 0 when choosing the helper.
constexpr double kAxisComponentZero = 1e-10;
// The fixed forms the analytic constructors receive.
constexpr int32_t kConeUForm = 2, kConeVForm = 1;
constexpr int32_t kRoundForm = 2;
constexpr double kFullTurn = 360.0;
constexpr double kHalfTurn = 180.0;

NPOINT ToN(const POINT3_t& p) { return NPOINT{p.x, p.y, p.z}; }
POINT3_t FromN(const NPOINT& p) { return POINT3_t{p.x, p.y, p.z}; }
POINT3_t Cross(const POINT3_t& a, const POINT3_t& b) {
  return POINT3_t{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const POINT3_t& a, const POINT3_t& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(const POINT3_t& a) { return std::sqrt(Dot(a, a)); }

// Only NLIBFaceNaturalLoop accepts a null stack by this route; the surface and curve makers that
// take a stack refuse null instead.
NLIBSTACK_t* StackOrDefault(NLIBSTACK_t* stack) { return stack != nullptr ? stack : NLIBStackDefault(); }

// A local stack for temporary curves, ended when it goes.
struct LocalStack {
  NLIBSTACK_t stack{};
  LocalStack() { (void)N_inurbs(&stack); }  // status 0 by definition
  ~LocalStack() { N_enurbs(&stack); }
  // A copy would end the same stack twice, once in each destructor.
  LocalStack(const LocalStack&) = delete;
  LocalStack& operator=(const LocalStack&) = delete;
};

struct SurfaceRecordRelease {
  // Lets an early return drop a half-built record together with its surface. A maker must call
  // release() when it hands the record out, or the caller would receive a freed pointer.
  void operator()(NURBSSURFACE_t* surface) const { NLIBSurfaceFree(nullptr, surface); }
};
using OwnedSurface = std::unique_ptr<NURBSSURFACE_t, SurfaceRecordRelease>;
struct CurveRecordRelease {
  void operator()(NURBSCURVE_t* curve) const { NLIBCurveFreeOwnStack(curve); }
};
using OwnedCurve = std::unique_ptr<NURBSCURVE_t, CurveRecordRelease>;

// The flags of an analytic surface's record, taken from its NLib surface.
void SetFlagsFromSurface(NURBSSURFACE_t* record) {
  // Direction 1 is U and 2 is V. The periodic flags are cleared even for a full turn, so a
  // cylinder made here counts as closed but not as periodic.
  record->kind = 0;
  record->rational = U_issurr(record->surface) != 0 ? 1 : 0;
  record->closedU = U_issurc(record->surface, 1) != 0 ? 1 : 0;
  record->closedV = U_issurc(record->surface, 2) != 0 ? 1 : 0;
  record->periodicU = record->periodicV = 0;
}

// A new record holding a new empty NLib surface of the stack; the surface is
// released with the record on failure.
int32_t NewSurfaceRecord(NLIBSTACK_t* stack, OwnedSurface* record) {
  auto* made = static_cast<NURBSSURFACE_t*>(AllocZeroed(1, sizeof(NURBSSURFACE_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The record gets its owner before the surface is allocated, so a failure in the next call still
  // frees it. Its surface pointer is null until then, as the memory comes zeroed.
  record->reset(made);
  ERR_PASS(NLIBSurfaceAlloc(stack, &made->surface));
  return 0;
}

int32_t Cone(NLIBSTACK_t* stack, const POINT3_t* origin, const POINT3_t* axis, const POINT3_t* xDirection,
             double baseRadius, double topRadius, double height, NURBSSURFACE_t** out) {
  // Shared by the cone and the cylinder, which differ only in the top radius. *out is cleared
  // before the arguments are checked, so it is null after any failure.
  if (out != nullptr) *out = nullptr;
  if (stack == nullptr || origin == nullptr || axis == nullptr || xDirection == nullptr || out == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  // Completes a right-handed frame: the axis (0, 0, 1) with x (1, 0, 0) gives y (0, 1, 0). Nothing
  // is made unit here, so the caller should give perpendicular unit vectors; otherwise y has
  // another length than x.
  const POINT3_t y = Cross(*axis, *xDirection);
  OwnedSurface record;
  ERR_PASS(NewSurfaceRecord(stack, &record));
  const NPOINT o = ToN(*origin), x = ToN(*xDirection), yn = ToN(y);
  if (N_cmsccp(&o, &x, &yn, baseRadius, topRadius, 0.0, kFullTurn, height, kConeUForm, kConeVForm,
               record->surface, stack) != 0)
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  SetFlagsFromSurface(record.get());
  *out = record.release();
  return 0;
}

// The corners of side k of the domain, counter-clockwise from (umin, vmin).
void DomainCorner(int32_t k, const double domain[4], double* u, double* v) {
  *u = (k == 1 || k == 2) ? domain[1] : domain[0];
  *v = (k >= 2) ? domain[3] : domain[2];
}

// The degree-1 par-curve from corner k to corner k + 1, in the stack.
int32_t SideCurve(NLIBSTACK_t* stack, const double domain[4], int32_t k, OwnedCurve* curve) {
  // The NLib allocators take the highest index, not a count: 1 gives two points and 3 gives four
  // knots.
  NHPOINT* points = S_getc1d(1, stack);
  double* knots = S_getr1d(3, stack);
  NCURVE* native = S_getcur(1, 1, 3, stack);
  if (points == nullptr || knots == nullptr || native == nullptr) {
    U_kilblk(points);
    U_kilblk(knots);
    U_kilblk(native);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (int32_t end = 0; end < 2; ++end) {
    double u = 0.0, v = 0.0;
    // The remainder closes the round: side 3 runs from corner 3 (umin, vmax) back to corner 0
    // (umin, vmin).
    DomainCorner((k + end) % 4, domain, &u, &v);
    points[end] = NHPOINT{u, v, 0.0, 1.0};
  }
  // Clamped knots 0 0 1 1 make the curve a straight line from the first point at parameter 0 to
  // the second at parameter 1, whatever the size of the surface's domain.
  knots[0] = knots[1] = 0.0;
  knots[2] = knots[3] = 1.0;
  U_curspu(native, points, knots);
  NURBSCURVE_t* record = nullptr;
  const int32_t status = NLIBCurveFromNative(native, &record);
  if (status < 0) {
    // Without a record nothing else owns the native curve yet, so it is released here.
    U_kilcur(native, stack);
    ERR_RETURN(status);
  }
  // NLIBCurveFromNative is given only the native curve, so the stack it came from is entered in
  // the record by hand.
  record->stack = stack;
  curve->reset(record);
  return 0;
}

// Releases edges and trims made for a loop that was not built, with their
// curves, and the vertices made for it.
void ReleaseLoopParts(std::vector<SHELLEDGE_t*>& edges, std::vector<SHELLTRIM_t*>& trims,
                      std::vector<SHELLVERTEX_t*>& newVertices, SHELL_t* shell) {
  // The edges go first and are taken off both end vertices before they are freed. A vertex that
  // was in the shell before stays there, and would otherwise keep a pointer to a freed edge. Only
  // the vertices in newVertices are removed from the shell.
  for (SHELLEDGE_t*& edge : edges) {
    if (edge == nullptr) continue;
    ShellVertexRemoveEdge(edge, edge->startVertex);
    ShellVertexRemoveEdge(edge, edge->endVertex);
    ShellEdgeFree(&edge, nullptr);
  }
  for (SHELLTRIM_t*& trim : trims) ShellTrimFree(&trim, nullptr);
  for (SHELLVERTEX_t* vertex : newVertices) (void)ShellRemoveVertex(vertex, shell);  // listed by this call
  // Emptied so that a caller walking the list again, as NLIBFaceNaturalLoop does after a failed
  // loop, does not remove a vertex twice.
  newVertices.clear();
}

// The trace made a polyline at the chord tolerance, as a degree-1 curve in
// the stack.
int32_t PolylineCurve(const TRACE_t* trace, double chord, NLIBSTACK_t* stack, NCURVE** curve) {
  // The polyline is only a step on the way and goes at return; the curve lives as long as the
  // given stack.
  TracePtr polyline;
  ERR_PASS(TraceToPolyline(chord, trace, OwnedOut(polyline)));
  ERR_PASS(NLIBCurveFromPolyline(polyline.get(), curve, stack));
  return 0;
}

double ChordTolerance() {
  double chord = 0.0;
  // Written as a negated comparison so that a NaN falls back to the default too, along with zero,
  // negative and unreadable settings.
  if (MathGetTolerance(TOL_CHORD, &chord) != 0 || !(chord > 0.0)) chord = NLIB_NATURAL_CHORD_DEFAULT;
  return chord;
}

// Puts a new empty surface of the default stack into the record's slot
// once the constructor has filled it.
template <class Build>
int32_t FillSurfaceSlot(NURBSSURFACE_t* record, Build build) {
  // The slot is written only after the constructor succeeds, so a failure leaves the caller's
  // record as it was. Only the surface pointer is set: the kind, rational and closed flags keep
  // what the caller had in them.
  NLIBSTACK_t* stack = NLIBStackDefault();
  NSURF* made = nullptr;
  ERR_PASS(NLIBSurfaceAlloc(stack, &made));
  const int16_t status = build(made, stack);
  if (status != 0) {
    U_kilsur(made, stack);
    ERR_RETURN(NLIBStatusCode(status));
  }
  record->surface = made;
  return 0;
}

}  // namespace

// ---- Analytic and general surfaces ----

int32_t MathPerpendicularAxes(const POINT3_t* axis, POINT3_t* x, POINT3_t* y) {
  // For the axis (0, 0, 2) the helper is (1, 0, 0), first becomes (0, 2, 0) and second (-4, 0, 0),
  // which gives x (0, 1, 0) and y (-1, 0, 0). The outputs are zeroed before the axis is read, so
  // the axis must not share storage with either. After a failure both are still zero.
  if (x != nullptr) *x = POINT3_t{};
  if (y != nullptr) *y = POINT3_t{};
  if (axis == nullptr || x == nullptr || y == nullptr || !(Length(*axis) > NLIB_LENGTH_ZERO))
    ERR_RETURN(ERR_BAD_ARGUMENT);
  // The helper must not be parallel to the axis. Against Y the cross product is (-z, 0, x), which
  // cannot vanish while the axis has an x component; without one, X is used and gives (0, z, -y).
  POINT3_t helper{0.0, 1.0, 0.0};
  if (std::fabs(axis->x) <= kAxisComponentZero) helper = POINT3_t{1.0, 0.0, 0.0};
  // With no component large enough the helper becomes zero, so the first cross product is zero as
  // well and the call ends with kErrAxisTooShort.
  if (std::fabs(axis->x) <= kAxisComponentZero && std::fabs(axis->y) <= kAxisComponentZero &&
      std::fabs(axis->z) <= kAxisComponentZero)
    helper = POINT3_t{};
  POINT3_t first = Cross(*axis, helper);
  POINT3_t second = Cross(*axis, first);
  const double firstLength = Length(first);
  if (!(firstLength > NLIB_LENGTH_ZERO)) ERR_RETURN(kErrAxisTooShort);
  first = POINT3_t{first.x / firstLength, first.y / firstLength, first.z / firstLength};
  const double secondLength = Length(second);
  if (!(secondLength > NLIB_LENGTH_ZERO)) ERR_RETURN(kErrAxisTooShort);
  second = POINT3_t{second.x / secondLength, second.y / secondLength, second.z / secondLength};
  // Keeps x, y and the axis right-handed. The vectors are already unit here, so changing the sign
  // does not alter a length.
  if (Dot(Cross(first, second), *axis) < 0.0) second = POINT3_t{-second.x, -second.y, -second.z};
  *x = first;
  *y = second;
  return 0;
}

int32_t NLIBSurfaceBilinear(const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3, const POINT3_t* p4,
                            NURBSSURFACE_t* surface) {
  if (p1 == nullptr || p2 == nullptr || p3 == nullptr || p4 == nullptr || surface == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  const NPOINT a = ToN(*p1), b = ToN(*p2), c = ToN(*p3), d = ToN(*p4);
  ERR_PASS(FillSurfaceSlot(surface, [&](NSURF* made, NLIBSTACK_t* stack) {
    // The fourth point goes before the third on purpose. The order decides which corners lie
    // opposite each other, so passing them straight through would pair the points differently and
    // give another patch.
    return N_cmsbil(&a, &b, &d, &c, made, stack);
  }));
  return 0;
}

int32_t NLIBSurfaceCone(NLIBSTACK_t* stack, const POINT3_t* origin, const POINT3_t* axis, const POINT3_t* xDirection,
                        double radius, double height, double halfAngle, NURBSSURFACE_t** out) {
  // The half angle is in radians and narrows the cone along the axis when positive. Radius 5,
  // height 2 and an angle of pi / 4 give a top radius of 5 - 2 * 1 = 3; at height 5 it reaches 0,
  // the apex. A negative angle widens the cone.
  ERR_PASS(Cone(stack, origin, axis, xDirection, radius, radius - height * std::tan(halfAngle), height, out));
  return 0;
}

int32_t NLIBSurfaceCylinder(NLIBSTACK_t* stack, const POINT3_t* origin, const POINT3_t* axis,
                            const POINT3_t* xDirection, double radius, double height, NURBSSURFACE_t** out) {
  // A cylinder is the cone whose base and top radius are equal, so it has the same parametrisation
  // and flags.
  ERR_PASS(Cone(stack, origin, axis, xDirection, radius, radius, height, out));
  return 0;
}

int32_t NLIBSurfaceSphere(NLIBSTACK_t* stack, const POINT3_t* centre, double radius, NURBSSURFACE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (stack == nullptr || centre == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Here the native surface comes first and NLIBSurfaceFromNative wraps it in a record. Until that
  // succeeds no record owns it, so both failure paths release it themselves.
  NSURF* made = nullptr;
  ERR_PASS(NLIBSurfaceAlloc(stack, &made));
  const NPOINT c = ToN(*centre);
  if (N_cmssph(&c, radius, 0.0, kHalfTurn, kFullTurn, kRoundForm, kRoundForm, made, stack) != 0) {
    U_kilsur(made, stack);
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  const int32_t status = NLIBSurfaceFromNative(made, out);
  if (status < 0) {
    U_kilsur(made, stack);
    ERR_RETURN(status);
  }
  return 0;
}

int32_t NLIBSurfaceTorus(NLIBSTACK_t* stack, const POINT3_t* centre, const POINT3_t* axis, double majorRadius,
                         double minorRadius, NURBSSURFACE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (stack == nullptr || centre == nullptr || axis == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t x{}, y{};
  ERR_PASS(MathPerpendicularAxes(axis, &x, &y));
  OwnedSurface record;
  ERR_PASS(NewSurfaceRecord(stack, &record));
  const NPOINT c = ToN(*centre), a = ToN(*axis);
  // The centre of the tube's circle, one major radius from the torus centre along the first
  // perpendicular axis. With the centre at the origin, the axis (0, 0, 1) and a major radius of 10
  // it is (0, 10, 0). The choice made in MathPerpendicularAxes thus also decides where the torus
  // starts.
  const NPOINT tube{centre->x + majorRadius * x.x, centre->y + majorRadius * x.y, centre->z + majorRadius * x.z};
  if (N_cmstor(&c, &a, &tube, minorRadius, 0.0, kFullTurn, kFullTurn, kRoundForm, kRoundForm, record->surface,
               stack) != 0)
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  SetFlagsFromSurface(record.get());
  *out = record.release();
  return 0;
}

int32_t NLIBSurfacePlaneFromBox(NLIBSTACK_t* stack, const void* unused1, const void* unused2, const BOX_t* box,
                                NURBSSURFACE_t** out) {
  (void)unused1;
  (void)unused2;
  // Unlike the other makers that return a new record, this one does not clear *out. After a
  // failure the caller's pointer still has its former value, so set it to null beforehand and go
  // by the code.
  if (stack == nullptr || box == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  OwnedSurface record;
  ERR_PASS(NewSurfaceRecord(stack, &record));
  // Degree 1 both ways: highest point index 1 and highest knot index 3. The first index of the net
  // runs along u, which is x, and the second along v, which is y.
  NHPOINT** net = S_getc2d(1, 1, stack);
  double* knotsU = S_getr1d(3, stack);
  double* knotsV = S_getr1d(3, stack);
  if (net == nullptr || knotsU == nullptr || knotsV == nullptr) {
    U_kilblk(net);
    U_kilblk(knotsU);
    U_kilblk(knotsV);
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  // The corner (xmax, ymax) lies at zmax: a box with height gives a twisted patch.
  net[0][0] = NHPOINT{box->minX, box->minY, box->minZ, 1.0};
  net[0][1] = NHPOINT{box->minX, box->maxY, box->minZ, 1.0};
  net[1][0] = NHPOINT{box->maxX, box->minY, box->minZ, 1.0};
  net[1][1] = NHPOINT{box->maxX, box->maxY, box->maxZ, 1.0};
  for (double* knots : {knotsU, knotsV}) {
    // Both knot vectors span 0 to 1, so the parameter plane is the unit square. On a flat box with
    // x from 0 to 8, u = 0.25 lies at x = 2.
    knots[0] = knots[1] = 0.0;
    knots[2] = knots[3] = 1.0;
  }
  if (U_maksu2(record->surface, net, 1, 1, 1, 1, knotsU, knotsV, 3, 3, stack) != 0) {
    // The net and the knots do not belong to the surface until U_maksu2 succeeds, so they are
    // released one by one; the record and its empty surface go with their owner.
    U_kilblk(net);
    U_kilblk(knotsU);
    U_kilblk(knotsV);
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  SetFlagsFromSurface(record.get());
  *out = record.release();
  return 0;
}

int32_t NLIBCurveFromArrays(NLIBSTACK_t* stack, int32_t degree, int32_t knotCount, const double* knots,
                            int32_t pointCount, const double* points, const double* weights, int32_t closed,
                            int32_t periodic, int32_t rational, NURBSCURVE_t** out) {
  if (out != nullptr) *out = nullptr;
  // The weights must be given even for a non-rational curve, although they are not read then. The
  // counts are only checked to be positive: the caller must see that knotCount is pointCount +
  // degree + 1, as a B-spline needs.
  if (stack == nullptr || degree <= 0 || knotCount <= 0 || pointCount <= 0 || knots == nullptr ||
      points == nullptr || weights == nullptr || out == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  NCURVE* curve = S_getcus(stack);
  NHPOINT* polygon = S_getpol(pointCount - 1, stack);
  double* knotVector = S_getknt(knotCount - 1, stack);
  if (curve == nullptr || polygon == nullptr || knotVector == nullptr) {
    U_kilblk(curve);
    U_kilblk(polygon);
    U_kilblk(knotVector);
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  U_inicur(curve);
  for (int32_t i = 0; i < pointCount; ++i) {
    const double w = rational != 0 ? weights[i] : 1.0;
    // NLib keeps homogeneous points, so plain coordinates are multiplied by the weight: (2, 3, 0)
    // with weight 0.5 is stored as (1, 1.5, 0, 0.5).
    polygon[i] = NHPOINT{w * points[3 * i], w * points[3 * i + 1], w * points[3 * i + 2], w};
  }
  for (int32_t k = 0; k < knotCount; ++k) knotVector[k] = knots[k];
  // From here the curve refers to its points and knots, so a later failure releases all of it with
  // one U_kilcur instead of block by block. NLib's n is the highest index, hence the count less
  // one.
  curve->polygon = NPOLY{pointCount - 1, polygon};
  curve->degree = static_cast<int16_t>(degree);
  curve->knots = NKNOTS{knotCount - 1, knotVector};
  auto* record = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  if (record == nullptr) {
    U_kilcur(curve, stack);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  record->rational = rational;
  record->closed = closed;
  record->periodic = periodic;
  record->curve = curve;
  record->stack = stack;
  *out = record;
  return 0;
}

int32_t NLIBSurfaceFromArrays(NLIBSTACK_t* stack, int32_t degreeU, int32_t degreeV, int32_t uKnotCount,
                              const double* uKnots, int32_t vKnotCount, const double* vKnots, int32_t uCount,
                              int32_t vCount, const double* points, const double* weights, const int32_t closed[2],
                              const int32_t periodic[2], int32_t rational, NURBSSURFACE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (stack == nullptr || degreeU <= 0 || degreeV <= 0 || uKnotCount <= 0 || vKnotCount <= 0 || uCount <= 0 ||
      vCount <= 0 || uKnots == nullptr || vKnots == nullptr || points == nullptr || weights == nullptr ||
      closed == nullptr || periodic == nullptr || out == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  OwnedSurface record;
  ERR_PASS(NewSurfaceRecord(stack, &record));
  NHPOINT** net = S_getnet(uCount - 1, vCount - 1, stack);
  double* knotsU = S_getknt(uKnotCount - 1, stack);
  double* knotsV = S_getknt(vKnotCount - 1, stack);
  if (net == nullptr || knotsU == nullptr || knotsV == nullptr) {
    U_kilblk(net);
    U_kilblk(knotsU);
    U_kilblk(knotsV);
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  for (int32_t j = 0; j < vCount; ++j) {
    for (int32_t i = 0; i < uCount; ++i) {
      // The points come row by row with u running fastest. With uCount 3, the point i = 1, j = 2
      // is number 7 and its coordinates start at points[21]. The weights go in whatever the
      // rational flag says, unlike in NLIBCurveFromArrays, so a non-rational surface needs weights
      // of 1.
      const int32_t k = j * uCount + i;
      // Stored as given: the coordinates are not multiplied by the weight.
      net[i][j] = NHPOINT{points[3 * k], points[3 * k + 1], points[3 * k + 2], weights[k]};
    }
  }
  for (int32_t k = 0; k < uKnotCount; ++k) knotsU[k] = uKnots[k];
  for (int32_t k = 0; k < vKnotCount; ++k) knotsV[k] = vKnots[k];
  NSURF* surface = record->surface;
  // The net and knots pass to the surface, which the record already owns; nothing after this can
  // fail.
  surface->net = NNET{uCount - 1, vCount - 1, net};
  surface->degreeU = static_cast<int16_t>(degreeU);
  surface->degreeV = static_cast<int16_t>(degreeV);
  surface->knotsU = NKNOTS{uKnotCount - 1, knotsU};
  surface->knotsV = NKNOTS{vKnotCount - 1, knotsV};
  record->rational = rational;
  record->closedU = closed[0];
  record->closedV = closed[1];
  record->periodicU = periodic[0];
  record->periodicV = periodic[1];
  *out = record.release();
  return 0;
}

// ---- Natural loops ----

int32_t NLIBFaceNaturalLoop(NLIBSTACK_t* stack, const NURBSSURFACE_t* surface, SHELL_t* shell, SHELLLOOP_t** loop) {
  if (loop != nullptr) *loop = nullptr;
  if (surface == nullptr || surface->surface == nullptr || shell == nullptr || loop == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  stack = StackOrDefault(stack);
  double domain[4] = {};
  // Fills the domain in the order umin, umax, vmin, vmax, which DomainCorner relies on.
  U_surpar(surface->surface, &domain[0], &domain[1], &domain[2], &domain[3]);
  const double chord = ChordTolerance();
  double paramTolerance = 0.0;
  ERR_PASS(NLIBSurfaceParamTolerance(surface->surface, &paramTolerance));

  // All eight curves are made before the shell is touched. A failure up to the end of this loop
  // only drops them through their owners and needs no undoing in the shell.
  OwnedCurve parCurves[4], edgeCurves[4];
  for (int32_t k = 0; k < 4; ++k) {
    ERR_PASS(SideCurve(stack, domain, k, &parCurves[k]));
    NURBSCURVE_t* edgeCurve = nullptr;
    // The 3D edge curve is derived from the par-curve on the surface, so the two follow the same
    // side in the same direction.
    ERR_PASS(NLIBEdgeCurveFromTrim(chord, surface, parCurves[k].get(), stack, &edgeCurve));
    edgeCurves[k].reset(edgeCurve);
  }

  std::vector<SHELLEDGE_t*> edges(4, nullptr);
  std::vector<SHELLTRIM_t*> trims(4, nullptr);
  std::vector<SHELLVERTEX_t*> newVertices;
  SHELLVERTEX_t* corners[4] = {};
  int32_t status = 0;
  for (int32_t k = 0; k < 4 && status == 0; ++k) {
    double u = 0.0, v = 0.0;
    DomainCorner(k, domain, &u, &v);
    NPOINT point{};
    const int16_t evaluated = N_surevn(surface->surface, u, v, 1, 1, &point);
    if (evaluated != 0) {
      status = NLIBStatusCode(evaluated);
      break;
    }
    const POINT3_t place = FromN(point);
    // A vertex already at the corner is reused, so the loop joins what the shell has there. On a
    // surface closed in u, corners 0 and 1 lie at one place: the second finds the vertex made for
    // the first, and the edge of side 0 starts and ends at it. Only vertices made here are noted
    // for removal.
    status = ShellFindVertex(&place, shell, &corners[k]);
    if (status == 0 && corners[k] == nullptr) {
      status = ShellVertexCreate(&place, shell, &corners[k]);
      if (status == 0) newVertices.push_back(corners[k]);
    }
  }
  RING_t* edgeRing = nullptr;
  RING_t* trimRing = nullptr;
  if (status == 0) status = RingCreate(sizeof(void*), &edgeRing);
  if (status == 0) status = RingCreate(sizeof(void*), &trimRing);
  for (int32_t k = 0; k < 4 && status == 0; ++k) {
    status = ShellEdgeCreate(edgeCurves[k].get(), corners[k], corners[(k + 1) % 4], &edges[k]);
    // The owner lets go just after the edge has taken the curve. Releasing earlier would leak the
    // curve if the create failed; later, it would be freed twice, by its owner and with the edge.
    // The same holds for the trim below.
    if (status == 0) edgeCurves[k].release();
    if (status == 0) status = ShellTrimCreate(parCurves[k].get(), &trims[k]);
    if (status == 0) parCurves[k].release();
    if (status == 0) status = RingAppend(edgeRing, &edges[k]);
    if (status == 0) status = RingAppend(trimRing, &trims[k]);
  }
  // The rings are only lists, so they are freed first; the edges and trims, with the curves they
  // have taken, are then released from the two vectors.
  if (status < 0) {
    RingFree(&edgeRing);
    RingFree(&trimRing);
    ReleaseLoopParts(edges, trims, newVertices, shell);
    ERR_RETURN(status);
  }
  SHELLLOOP_t* made = nullptr;
  status = ShellLoopCreate(edgeRing, trimRing, &made);
  if (status < 0) {
    // A failing create has released the edges and trims of both lists.
    if (status != ERR_OUT_OF_MEMORY) {
      RingFree(&edgeRing);
      RingFree(&trimRing);
      ReleaseLoopParts(edges, trims, newVertices, shell);
    }
    // Does work only after running out of memory, when the vertices are still in the shell. After
    // another failure ReleaseLoopParts has emptied the list already.
    for (SHELLVERTEX_t* vertex : newVertices) (void)ShellRemoveVertex(vertex, shell);  // listed by this call
    ERR_RETURN(status);
  }
  // The sides were laid counter-clockwise in the parameter plane, the direction of an outer loop.
  made->type = LOOP_OUTER;
  *loop = made;
  return 0;
}

int32_t NLIBLoopFromCurvePair(NURBSCURVE_t* parCurve, NURBSCURVE_t* edgeCurve, SHELL_t* shell, SHELLLOOP_t** loop) {
  if (loop != nullptr) *loop = nullptr;
  if (parCurve == nullptr || parCurve->curve == nullptr || edgeCurve == nullptr || edgeCurve->curve == nullptr ||
      loop == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{}, end{};
  ERR_PASS(NLIBCurveGetEnds(edgeCurve, &start, &end));
  std::vector<SHELLVERTEX_t*> newVertices;
  std::vector<SHELLEDGE_t*> edges(1, nullptr);
  std::vector<SHELLTRIM_t*> trims(1, nullptr);
  SHELLVERTEX_t* first = nullptr;
  SHELLVERTEX_t* last = nullptr;
  RING_t* edgeRing = nullptr;
  RING_t* trimRing = nullptr;
  // Makes a vertex for both ends without looking for one already there, unlike
  // NLIBFaceNaturalLoop, and does so even if the curve is closed. The shell may be null here. The
  // loop's type is not set, so that is left to the caller.
  int32_t status = ShellVertexCreate(&start, shell, &first);
  if (status == 0) newVertices.push_back(first);
  if (status == 0) status = ShellVertexCreate(&end, shell, &last);
  if (status == 0) newVertices.push_back(last);
  if (status == 0) status = ShellEdgeCreate(edgeCurve, first, last, &edges[0]);
  if (status == 0) status = ShellTrimCreate(parCurve, &trims[0]);
  if (status == 0) status = RingCreate(sizeof(void*), &edgeRing);
  if (status == 0) status = RingCreate(sizeof(void*), &trimRing);
  if (status == 0) status = RingAppend(edgeRing, &edges[0]);
  if (status == 0) status = RingAppend(trimRing, &trims[0]);
  if (status == 0) {
    status = ShellLoopCreate(edgeRing, trimRing, loop);
    // Out of memory there, the create has released the edge and the trim
    // with their curves already.
    if (status == ERR_OUT_OF_MEMORY) {
      for (SHELLVERTEX_t* vertex : newVertices) {
        // Vertices made for a shell are listed in it and must be taken out of that list; without a
        // shell they are simply freed.
        if (shell != nullptr) {
          (void)ShellRemoveVertex(vertex, shell);  // listed by this call
        } else {
          ShellVertexFree(&vertex);
        }
      }
      ERR_RETURN(status);
    }
  }
  if (status < 0) {
    RingFree(&edgeRing);
    RingFree(&trimRing);
    // The curves stay with the caller.
    if (edges[0] != nullptr) {
      // The edge and trim records are taken apart by hand, because ShellEdgeFree and ShellTrimFree
      // would release the curves too. The edge is taken off its vertices while both still exist,
      // and its ring of trims is freed before the record that holds it.
      ShellVertexRemoveEdge(edges[0], first);
      ShellVertexRemoveEdge(edges[0], last);
      RingFree(&edges[0]->trims);
      AllocFree(edges[0]);
    }
    if (trims[0] != nullptr) AllocFree(trims[0]);
    for (SHELLVERTEX_t* vertex : newVertices) {
      if (shell != nullptr) {
        (void)ShellRemoveVertex(vertex, shell);  // listed by this call
      } else {
        ShellVertexFree(&vertex);
      }
    }
    ERR_RETURN(status);
  }
  return 0;
}

int32_t NLIBFaceAlloc(SHELLFACE_t** face) {
  if (face == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *face = nullptr;
  // The face starts zeroed, with no surface, loops or shell, and gets only default display
  // attributes. The caller owns it.
  auto* made = static_cast<SHELLFACE_t*>(AllocZeroed(1, sizeof(SHELLFACE_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  NLIBDisplayAttrDefault(&made->attributes);
  *face = made;
  return 0;
}

// ---- IGES entities ----

int32_t NLIBIges126Arrays(int32_t degree, int32_t periodic, int32_t rational, const ARRAY_t* points,
                          const ARRAY_t* weights, double** knots, double** weightsOut, NPOINT** pointsOut,
                          int32_t* highestControl, NLIBSTACK_t* stack) {
  if (points == nullptr || knots == nullptr || weightsOut == nullptr || pointsOut == nullptr ||
      highestControl == nullptr || stack == nullptr || points->elementSize != static_cast<int32_t>(sizeof(POINT3_t)))
    ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t n = points->count;
  const int32_t p = degree;
  // A periodic curve needs two points at least; a clamped one p + 1.
  if (p < 1 || n < 2 || (periodic == 0 && n < p + 1)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The weights are looked at only for a rational curve; otherwise they may be null, and 1 is used
  // for every point.
  if (rational != 0 && (weights == nullptr || weights->count < n ||
                        weights->elementSize != static_cast<int32_t>(sizeof(double))))
    ERR_RETURN(ERR_BAD_ARGUMENT);
  // The highest control index. Five points of degree 3 give 4 when clamped and 5 + 3 - 2 = 6 when
  // periodic, as p - 1 points are then added at the end.
  const int32_t highest = periodic != 0 ? n + p - 2 : n - 1;
  NPOINT* controls = S_getp1d(highest, stack);
  double* controlWeights = S_getr1d(highest, stack);
  double* knotVector = S_getr1d(highest + p + 1, stack);
  if (controls == nullptr || controlWeights == nullptr || knotVector == nullptr) {
    U_kilblk(controls);
    U_kilblk(controlWeights);
    U_kilblk(knotVector);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  const auto* given = static_cast<const POINT3_t*>(points->data);
  const auto* givenWeights = rational != 0 ? static_cast<const double*>(weights->data) : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    controls[i] = ToN(given[i]);
    controlWeights[i] = givenWeights != nullptr ? givenWeights[i] : 1.0;
  }
  for (int32_t i = n; i <= highest; ++i) {
    // The wrap begins at the second given point: with five points of degree 3, controls 5 and 6
    // repeat points 1 and 2. The last given point thus stands where the first would come again, so
    // the curve closes smoothly only if those two coincide.
    controls[i] = ToN(given[i - n + 1]);
    controlWeights[i] = 1.0;
  }
  if (periodic != 0) {
    // Uniform knots that run on past both ends of 0 to 1. For n = 5 and p = 3 the step is 1/4:
    // knots 3 to 7 are 0, 0.25, 0.5, 0.75 and 1, knots 2 to 0 go down to -0.75 and knots 8 to 10
    // go up to 1.75. The divisor is a double so that the division is not a whole-number one.
    const double d = n - 1;
    for (int32_t k = 0; k < n; ++k) knotVector[p + k] = k / d;
    for (int32_t k = 1; k <= p; ++k) {
      knotVector[p - k] = -k / d;
      knotVector[p + n - 1 + k] = 1.0 + k / d;
    }
  } else {
    // Clamped knots with the inner ones evenly spaced. For n = 5 and p = 3 they are four zeros,
    // 0.5 and four ones. With n = p + 1 there are no inner knots and the curve is a single Bezier
    // piece.
    const double d = n - p;
    for (int32_t k = 0; k <= p; ++k) {
      knotVector[k] = 0.0;
      knotVector[highest + 1 + k] = 1.0;
    }
    for (int32_t k = 1; k <= n - p - 1; ++k) knotVector[p + k] = k / d;
  }
  *knots = knotVector;
  *weightsOut = controlWeights;
  *pointsOut = controls;
  *highestControl = highest;
  return 0;
}

int32_t NLIBCurveIges126(int32_t degree, int32_t periodic, int32_t rational, const ARRAY_t* points,
                         const ARRAY_t* weights, int32_t unused, NURBSCURVE_t** out) {
  (void)unused;
  if (out != nullptr) *out = nullptr;
  // No points is not an error: the result is 0 with *out null, so a caller must test the pointer
  // as well as the code.
  if (points == nullptr) return 0;
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NLIBSTACK_t* stack = NLIBStackDefault();
  double* knots = nullptr;
  double* controlWeights = nullptr;
  NPOINT* controls = nullptr;
  int32_t highest = 0;
  ERR_PASS(NLIBIges126Arrays(degree, periodic, rational, points, weights, &knots, &controlWeights, &controls,
                             &highest, stack));
  NCURVE* curve = S_getcur(highest, degree, highest + degree + 1, stack);
  // The part of the knots where the curve is defined: 0 to 1 for both kinds. In the periodic case
  // the knots outside it only support the ends.
  const double range[2] = {knots[degree], knots[highest + 1]};
  // A failed allocation counts as not built, so control still reaches the release of the three
  // arrays before the error is reported.
  int16_t built = curve == nullptr ? 1 : 0;
  if (built == 0) {
    U_inicur(curve);
    built = N_igs126(highest, degree, knots, controlWeights, controls, range, curve, stack);
  }
  // Must be found before the controls are released below. The test is exact: a single z other than
  // 0 makes the curve spatial.
  bool flat = true;
  for (int32_t i = 0; i <= highest; ++i) flat = flat && controls[i].z == 0.0;
  U_kilblk(knots);
  U_kilblk(controlWeights);
  U_kilblk(controls);
  if (curve == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (built != 0) {
    U_kilcur(curve, stack);
    ERR_RETURN(NLIBStatusCode(built));
  }
  // The homogeneous points carry their weights already; a flat curve keeps
  // z = 0 exactly.
  if (flat) {
    for (int32_t i = 0; i <= curve->polygon.n; ++i) curve->polygon.points[i].z = 0.0;
  }
  NURBSCURVE_t* record = nullptr;
  const int32_t status = NLIBCurveCreate(curve, stack, &record);
  if (status < 0) {
    U_kilcur(curve, stack);
    ERR_RETURN(status);
  }
  record->dimension = U_iscur3(curve) != 0 ? 3 : 2;
  record->rational = rational != 0 ? 1 : 0;
  record->periodic = periodic != 0 ? 1 : 0;
  *out = record;
  return 0;
}

int32_t NLIBSurfaceIges122(const NURBSCURVE_t* directrix, const POINT3_t* generatrixEnd, NURBSSURFACE_t* surface) {
  if (directrix == nullptr || directrix->curve == nullptr || generatrixEnd == nullptr || surface == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  const NPOINT end = ToN(*generatrixEnd);
  ERR_PASS(FillSurfaceSlot(surface, [&](NSURF* made, NLIBSTACK_t* stack) {
    // A tabulated cylinder in IGES terms: the directrix moved along a straight line from its start
    // to the given end point.
    return N_igs122(directrix->curve, &end, made, stack);
  }));
  return 0;
}

int32_t NLIBSurfaceIges120(const NURBSCURVE_t* generatrix, double startAngle, double endAngle,
                           const POINT3_t* axisStart, const POINT3_t* axisEnd, NURBSSURFACE_t* surface) {
  if (generatrix == nullptr || generatrix->curve == nullptr || axisStart == nullptr || axisEnd == nullptr ||
      surface == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  const NPOINT a = ToN(*axisStart), b = ToN(*axisEnd);
  ERR_PASS(FillSurfaceSlot(surface, [&](NSURF* made, NLIBSTACK_t* stack) {
    // The angles go through unchanged, so the caller must give them in the unit and sense that
    // N_igs120 takes.
    return N_igs120(&a, &b, generatrix->curve, startAngle, endAngle, made, stack);
  }));
  return 0;
}

int32_t NLIBSurfaceIges118(const TRACE_t* first, const TRACE_t* second, NURBSSURFACE_t* surface) {
  if (first == nullptr || second == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double chord = ChordTolerance();
  // The boundary curves are needed only while the surface is made.
  LocalStack curves;
  NCURVE* a = nullptr;
  NCURVE* b = nullptr;
  // Both traces become polylines at the chord tolerance, so a curved boundary is followed only to
  // within that distance.
  ERR_PASS(PolylineCurve(first, chord, &curves.stack, &a));
  ERR_PASS(PolylineCurve(second, chord, &curves.stack, &b));
  ERR_PASS(FillSurfaceSlot(surface, [&](NSURF* made, NLIBSTACK_t* stack) {
    // Two stacks are passed: the surface was allocated in the default one and outlives this call,
    // while the local one with both boundary curves ends at return. Swapping them would tie the
    // surface to a stack about to go.
    return N_igs118(a, b, made, &curves.stack, stack);
  }));
  return 0;
}

int32_t NLIBSurfaceCoons(TRACELISTNODE_t* list, NURBSSURFACE_t* surface) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (surface == nullptr || TraceListCount(list) != 4) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr copy;
  // Works on a copy, because the list is cut into pieces and some traces may be reversed; the
  // caller's list stays as it is.
  ERR_PASS(TraceListCopy(list, OwnedOut(copy)));
  // One single-node list per trace, in list order.
  std::vector<TraceListPtr> pieces;
  for (int32_t k = 0; k < 4; ++k) {
    // The owner gives up the list while its first node is taken off and then takes back the rest,
    // so a node never has two owners.
    BSNODE_t* head = copy.release();
    BSNODE_t* node = nullptr;
    (void)BsListPopFirst(&head, &node);  // four nodes are there
    copy.reset(static_cast<TRACELISTNODE_t*>(head));
    pieces.emplace_back(static_cast<TRACELISTNODE_t*>(node));
  }
  // T0 is the first; T1 the trace whose nearer end lies nearest T0's end,
  // T3 nearest T0's start, T2 nearest T3's end; each turned to run on from
  // there.
  TRACELISTNODE_t* nodes[4] = {pieces[0].get(), nullptr, nullptr, nullptr};
  std::vector<bool> taken(4, false);
  taken[0] = true;
  POINT3_t start{}, end{};
  ERR_PASS(TraceGetEnds(0, nodes[0]->trace, &start, nullptr));
  ERR_PASS(TraceGetEnds(1, nodes[0]->trace, &end, nullptr));
  // T3 must be placed and turned before T2, which is looked for from T3's end. For a unit square
  // listed round its boundary from (0, 0), T1 is the right side as it stands, T3 is the left side
  // reversed to run up from (0, 0), and T2 is the top reversed to run from (0, 1) to (1, 1).
  // Opposite sides then run the same way.
  const int32_t order[3] = {1, 3, 2};
  for (int32_t k : order) {
    POINT3_t from = k == 1 ? end : start;
    if (k == 2) ERR_PASS(TraceGetEnds(1, nodes[3]->trace, &from, nullptr));
    int32_t best = -1;
    bool bestStartNearer = true;
    double bestDistance = 0.0;
    for (int32_t i = 1; i < 4; ++i) {
      if (taken[i]) continue;
      POINT3_t first{}, last{};
      ERR_PASS(TraceGetEnds(0, pieces[i]->trace, &first, nullptr));
      ERR_PASS(TraceGetEnds(1, pieces[i]->trace, &last, nullptr));
      const double toFirst = Length(POINT3_t{first.x - from.x, first.y - from.y, first.z - from.z});
      const double toLast = Length(POINT3_t{last.x - from.x, last.y - from.y, last.z - from.z});
      const double nearest = std::min(toFirst, toLast);
      // The first free trace is taken whatever its distance, so best is set on every pass. On
      // equal distances the earlier trace in the list wins, and a trace with both ends equally
      // near keeps its direction. There is no upper limit, so a gap between the sides is not
      // noticed here.
      if (best < 0 || nearest < bestDistance) {
        best = i;
        bestDistance = nearest;
        bestStartNearer = toFirst <= toLast;
      }
    }
    taken[best] = true;
    nodes[k] = pieces[best].get();
    if (!bestStartNearer) ERR_PASS(TraceListReverse(nodes[k]));
  }
  const double chord = ChordTolerance();
  LocalStack curves;
  NCURVE* boundary[4] = {};
  for (int32_t k = 0; k < 4; ++k) ERR_PASS(PolylineCurve(nodes[k]->trace, chord, &curves.stack, &boundary[k]));
  ERR_PASS(FillSurfaceSlot(surface, [&](NSURF* made, NLIBSTACK_t* stack) {
    // The sides go in as opposite pairs, T0 with T2 and then T3 with T1, not in order round the
    // boundary. The turning above has made the two sides of a pair run the same way; the curves'
    // stack is passed last, the surface's stack before it.
    return N_ascblc(boundary[0], boundary[2], boundary[3], boundary[1], made, stack, &curves.stack);
  }));
  return 0;
}
