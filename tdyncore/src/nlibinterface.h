// The kernel's records around the NURBS library: allocation stacks, curve and
// surface records and a face's display attributes, with their create, copy
// and free operations, per-record queries and evaluation, parameter
// tolerances, transforms, scaling and reversal, the frees of shells that
// other subsystems call, the merge of one container's stack into another's,
// and the archive records of curves, curve groups and surfaces.
//
// Status results are 0 or a negative code, reported where they arise; -53 is
// a failed NLib call. Every operation that takes a stack uses the default
// stack when given none, unless its line says otherwise.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame.h"
#include "mathutil.h"
#include "matrix.h"
#include "nlib.h"
#include "ring.h"

struct SHELL_t;

// An NLib call failed.
inline constexpr int32_t NLIB_ERR_CALL_FAILED = -53;

// The code of an NLib status: 0 stays 0, a negative status is passed on as
// it is, a positive one (a failure that would read as a count) becomes -53.
constexpr int32_t NLIBStatusCode(int16_t status) {
  return status == 0 ? 0 : (status < 0 ? status : NLIB_ERR_CALL_FAILED);
}

// An NLib allocation stack: 37 list heads of storage blocks (nlib.h).
using NLIBSTACK_t = NSTACK;

struct NURBSCURVE_t {
  int32_t dimension;  // 3 for a 3D curve, 2 for a curve in a parameter plane
  int32_t rational;
  int32_t closed;
  int32_t periodic;    // built with wrapped control points and unclamped knots
  NCURVE* curve;       // null for a composite curve
  RING_t* parts;       // NURBSCURVE_t pointers of a composite curve, in order
  RING_t* polyline;    // stroked trace cache, owned; null until stroked
  NLIBSTACK_t* stack;  // the stack its NLib curve came from; null: the default one
};

struct NURBSSURFACE_t {
  int32_t kind;  // left 0 by the builders
  int32_t rational;
  int32_t closedU, closedV;
  int32_t periodicU, periodicV;
  NSURF* surface;
};

// Display attributes a face carries.
struct NLIBDISPLAYATTR_t {
  uint8_t color[3];     // r, g, b
  double colors[4][4];  // four colours of red, green, blue, alpha
  int32_t shininess;    // 1 to 128
  double transparency;  // 0 to 1
};

// The rings of an entity set, in this order; only surfaces, curves and
// points are scaled by NLIBScaleEntitySet.
struct NLIBENTITYSET_t {
  RING_t* surfaces;  // NURBSSURFACE_t pointers
  void* reserved1;
  RING_t* curves;  // NURBSCURVE_t pointers
  RING_t* others1;
  void* reserved2;
  RING_t* points;  // POINT3_t pointers
  RING_t* others2;
  RING_t* others3;
};

// ---- Stacks ----

// A new zeroed, initialised stack in *out. 0; -2 null out; -7.
[[nodiscard]] int32_t NLIBStackCreate(NLIBSTACK_t** out);
// Releases everything allocated through the stack; null ignored. The caller
// then frees the stack block (AllocFree).
void NLIBStackEnd(NLIBSTACK_t* stack);
// The process-wide stack of callers that pass none, set up on first use.
// Allocations and releases through it may come from several threads.
NLIBSTACK_t* NLIBStackDefault();
// Releases everything in the default stack; it stays usable.
void NLIBStackDefaultEnd();
// When both are given, moves every allocation recorded in the source stack
// into the destination (NLIBStackMerge); nothing otherwise.
void NLIBBucketMerge(NLIBSTACK_t* source, NLIBSTACK_t* destination);

// ---- Curve and surface records ----

// A record around the NLib curve: dimension, rational and closed flags from
// the curve, periodic 0, owning stack the given one. *out cleared first. 0;
// -2 null curve, stack or out; -7.
[[nodiscard]] int32_t NLIBCurveCreate(NCURVE* nlibCurve, NLIBSTACK_t* stack, NURBSCURVE_t** out);
// With an NLib curve, U_iscurc; for a composite, 1 when the first control
// point of the first part and the last of the last part (Euclidean) lie
// closer than 1e-7. 0; -2 null argument; -9 neither curve nor parts (and
// the codes of a part without either).
[[nodiscard]] int32_t NLIBCurveIsClosed(const NURBSCURVE_t* curve, int32_t* closed);
// U_iscurr; 0 for null.
[[nodiscard]] int32_t NLIBCurveIsRational(const NCURVE* nlibCurve);
// Frees the curve record: a composite curve's parts (recursively, same stack)
// and their ring, else its NLib curve (from whichever stack holds it); then
// the stroked trace and the record. Null ignored.
void NLIBCurveFree(NLIBSTACK_t* stack, NURBSCURVE_t* curve);
// The same through the curve's own stack.
void NLIBCurveFreeOwnStack(NURBSCURVE_t* curve);
// Every curve of a ring of NURBSCURVE_t pointers, then the ring; *list cleared.
void NLIBCurveListFree(RING_t** list);
// An empty NLib surface from the stack. 0; -2 null out; -7.
[[nodiscard]] int32_t NLIBSurfaceAlloc(NLIBSTACK_t* stack, NSURF** out);
// Frees the NLib surface, then the record. Null ignored.
void NLIBSurfaceFree(NLIBSTACK_t* stack, NURBSSURFACE_t* surface);
// free() when not null.
void NLIBFreeBlock(void* block);

// Deep copies into the stack: a composite curve part by part; flags and the
// stroked polyline copied, the owning stack the given one. 0; -2 null source
// or out; -9 a curve with neither NLib curve, parts nor polyline; -7. On
// failure nothing is handed out.
[[nodiscard]] int32_t NLIBCurveCopy(NLIBSTACK_t* stack, const NURBSCURVE_t* curve, NURBSCURVE_t** copy);
[[nodiscard]] int32_t NLIBSurfaceCopy(NLIBSTACK_t* stack, const NURBSSURFACE_t* surface, NURBSSURFACE_t** copy);

// Frees a shell with all it holds (ShellDelete), or every shell of a ring
// and then the ring; null ignored.
void NLIBShellFree(SHELL_t* shell);
void NLIBShellListFree(RING_t** shells);

// ---- Curve queries ----

// n + 1, m + 1 and the degree; 0 for a null record or no NLib curve.
int32_t NLIBCurveControlPointCount(const NURBSCURVE_t* curve);
int32_t NLIBCurveKnotCount(const NURBSCURVE_t* curve);
int32_t NLIBCurveGetDegree(const NURBSCURVE_t* curve);
// The stored (weighted) x, y, z of point i and its weight; outputs cleared
// first. 0; -2 null record, no NLib curve or index outside 0 .. count - 1.
[[nodiscard]] int32_t NLIBCurveGetControlPoint(const NURBSCURVE_t* curve, int32_t i, POINT3_t* point, double* weight);
[[nodiscard]] int32_t NLIBCurveGetKnot(const NURBSCURVE_t* curve, int32_t i, double* knot);
// The parameter range; for a composite the smallest start and largest end
// over its parts. min and max preset to +DBL_MAX and -DBL_MAX. 0; -2; -9.
[[nodiscard]] int32_t NLIBCurveGetRange(const NURBSCURVE_t* curve, double* min, double* max);
// The points at the ends of the range (knot p and knot m - p, which are the
// first and last knots of a clamped curve). 0; -2; NLIBStatusCode of a
// failed evaluation.
[[nodiscard]] int32_t NLIBCurveGetEnds(const NURBSCURVE_t* curve, POINT3_t* start, POINT3_t* end);
// The point at t; when NLib fails, t snapped to the range ends and again.
// 0; -2; -9; -53 when it fails twice.
[[nodiscard]] int32_t NLIBCurveEvaluate(const NURBSCURVE_t* curve, double t, POINT3_t* point);
// 1 when the curve is a circular arc or circle within the tolerance, else 0.
int32_t NLIBCurveIsArc(const NURBSCURVE_t* curve, double tolerance);
// z of every control point 0 for a curve that is not 3D.
void NLIBCurveClearZ(NURBSCURVE_t* curve);
// A t within the curve's parameter tolerance of the start (or before it)
// becomes the start, then likewise at the end. 0; -9; the tolerance's codes.
[[nodiscard]] int32_t NLIBCurveSnapParam(const NCURVE* nlibCurve, double* t);
// The same for u and v with the surface's parameter tolerance.
[[nodiscard]] int32_t NLIBSurfaceSnapParams(const NSURF* nlibSurface, double* u, double* v);

// ---- Tolerances ----
double NLIBParamTolBase();  // 1e-7
double NLIBZeroTol();       // 1e-12
double NLIBLooseTol();      // 0.001
// Parameter units of a small model distance: ((mu + mv - du - dv) / 2,
// truncated) × 1e-7 / the largest box extent, lowered to a tenth of any knot
// interval shorter than it (above 1e-12), floored at 1e-7. 0; -9; -53.
[[nodiscard]] int32_t NLIBSurfaceParamTolerance(const NSURF* nlibSurface, double* tol);
// The same for a curve with (m - d), floored at 1e-12. 0; -9; -1 degree
// below 1 or highest knot index below 3; -53.
[[nodiscard]] int32_t NLIBCurveParamTolerance(const NCURVE* nlibCurve, double* tol);

// ---- Surface queries ----
[[nodiscard]] int32_t NLIBSurfaceEvaluate(const NURBSSURFACE_t* surface, double u, double v, POINT3_t* point);
// N_surnor made unit length (a degenerate normal stays as given). 0; -2; -9; -53.
[[nodiscard]] int32_t NLIBSurfaceNormal(const NURBSSURFACE_t* surface, double u, double v, POINT3_t* normal);
// *planar 1 with the point and unit normal at the range start when the
// surface is planar. 0; -2; -9; -53.
[[nodiscard]] int32_t NLIBSurfacePlanarNormal(const NURBSSURFACE_t* surface, int32_t option, int32_t* planar,
                                              POINT3_t* point, POINT3_t* normal);
[[nodiscard]] int32_t NLIBSurfaceGetRange(const NURBSSURFACE_t* surface, double* uStart, double* uEnd, double* vStart,
                                          double* vEnd);
[[nodiscard]] int32_t NLIBSurfaceDomainDiagonal(const NSURF* nlibSurface, double* length);
// Knot vectors with their counts, the net and the orders (degree + 1). 0; -9.
[[nodiscard]] int32_t NLIBSurfaceGetDefinition(const NSURF* nlibSurface, double** uKnots, int32_t* uCount,
                                               double** vKnots, int32_t* vCount, NHPOINT*** net, int32_t* uOrder,
                                               int32_t* vOrder);
// Counts of the net (0 and 0 without a surface); returns nV.
int32_t NLIBSurfaceControlPointCounts(const NURBSSURFACE_t* surface, int32_t* nU, int32_t* nV);
[[nodiscard]] int32_t NLIBSurfaceGetControlPoint(const NURBSSURFACE_t* surface, int32_t row, int32_t column,
                                                 POINT3_t* point, double* weight);
// The two degrees (0 and 0 without a surface); returns the NLib surface.
NSURF* NLIBSurfaceGetDegrees(const NURBSSURFACE_t* surface, int32_t* degreeU, int32_t* degreeV);
int32_t NLIBSurfaceUKnotCount(const NURBSSURFACE_t* surface);
int32_t NLIBSurfaceVKnotCount(const NURBSSURFACE_t* surface);
// 0; -2 null or index out of range; -9 without a surface.
[[nodiscard]] int32_t NLIBSurfaceGetUKnot(const NURBSSURFACE_t* surface, int32_t i, double* knot);
[[nodiscard]] int32_t NLIBSurfaceGetVKnot(const NURBSSURFACE_t* surface, int32_t i, double* knot);
int32_t NLIBSurfaceIsRational(const NSURF* nlibSurface);
// The type NLib recognises (11: a general surface). 0; -2; -9; the NLib status.
[[nodiscard]] int32_t NLIBSurfaceType(const NURBSSURFACE_t* surface, double tolerance, int32_t* type);
int32_t NLIBSurfaceIsType6(const NURBSSURFACE_t* surface, double tolerance);
int32_t NLIBSurfaceIsType10(const NURBSSURFACE_t* surface, double tolerance);
// The data NLib gives with types 6 and 10; -2 for any other type.
[[nodiscard]] int32_t NLIBSurfaceType6Data(const NURBSSURFACE_t* surface, double tolerance, POINT3_t* point,
                                           POINT3_t* secondPoint, double* value1, double* value2);
[[nodiscard]] int32_t NLIBSurfaceType10Data(const NURBSSURFACE_t* surface, double tolerance, POINT3_t* point,
                                            double* value, NURBSCURVE_t** curve);

// ---- Display attributes ----
// Colour (255, 0, 0), four colours (1, 1, 1, 1), shininess 128, transparency 1.
void NLIBDisplayAttrDefault(NLIBDISPLAYATTR_t* attributes);
// Colour and colours copied; shininess clamped to 1 .. 128; transparency
// kept unless within 0 .. 1. Returns the stored shininess (0 for null).
int32_t NLIBDisplayAttrSet(const uint8_t color[3], const double colors[4][4], int32_t shininess, double transparency,
                           NLIBDISPLAYATTR_t* attributes);
void NLIBDisplayAttrSetColor(const uint8_t color[3], NLIBDISPLAYATTR_t* attributes);

// ---- Transforms, scaling and reversal ----
// The NLib curve (homogeneous points) and its stroked polyline by the matrix.
// 0; -2 null argument; -9 no NLib curve (a composite is not handled).
[[nodiscard]] int32_t NLIBTransformCurve(const MATRIX4_t* matrix, NURBSCURVE_t* curve);
// NLIBTransformCurve on every curve of the ring; results not looked at.
void NLIBTransformCurveList(const MATRIX4_t* matrix, RING_t* curves);
// mode 1 local to world, 0 world to local: the NLib curve (the option is the
// divide-by-weight flag), or every part of a composite; then the polyline.
// 0; -2; -9 a record with neither curve, parts nor polyline.
[[nodiscard]] int32_t NLIBTransformCurveFrame(int32_t mode, const FRAME_t* frame, NURBSCURVE_t* curve, int32_t option);
// The stored x, y, z of every control point by the frame, weights kept. 0; -2; -9.
[[nodiscard]] int32_t NLIBCurveTransformPointsFrame(int32_t mode, const FRAME_t* frame, NURBSCURVE_t* curve);
[[nodiscard]] int32_t NLIBTransformSurface(const MATRIX4_t* matrix, NURBSSURFACE_t* surface);
[[nodiscard]] int32_t NLIBTransformSurfaceFrame(int32_t mode, const FRAME_t* frame, NURBSSURFACE_t* surface);
// Nothing for the zero vector; else N_curtrl into result (the curve itself
// when null) from the stack. The polyline stays. 0; -2; -9.
[[nodiscard]] int32_t NLIBTranslateCurve(const POINT3_t* vector, NURBSCURVE_t* curve, NCURVE* result,
                                         NLIBSTACK_t* stack);
// About the origin; a composite part by part. The polyline stays.
void NLIBScaleCurve(double factor, NURBSCURVE_t* curve);
// About the centre per axis. 0; -2 null record or all factors below 1e-14; -9.
[[nodiscard]] int32_t NLIBScaleCurveAbout(double fx, double fy, double fz, const POINT3_t* centre, NURBSCURVE_t* curve);
void NLIBScaleSurface(double factor, NURBSSURFACE_t* surface);
void NLIBScalePoint(double factor, POINT3_t* point);
// Surfaces, then points, then curves of the set.
void NLIBScaleEntitySet(double factor, NLIBENTITYSET_t* set);
// In U (flag non-zero) or V. 0; -1 NLib failed; -2; -9.
[[nodiscard]] int32_t NLIBSurfaceReverse(int32_t flag, NURBSSURFACE_t* surface);

// ---- Archive records, little-endian ----
// One simple curve: int32 rational, closed, periodic; the NLib curve
// (nlibutil); int32 hasPolyline; the polyline as a trace record of archive
// version 1.0 when present. The reader takes the dimension from the curve and
// puts it into the default stack. Writer: 0; -2 null record or file, or no
// NLib curve; -17. Reader: 0; -2; -18 (nothing handed out).
[[nodiscard]] int32_t NLIBCurveWriteArchive(const NURBSCURVE_t* curve, FILE* file);
[[nodiscard]] int32_t NLIBCurveReadArchive(FILE* file, NURBSCURVE_t** curve);
// A curve group: int32 count (0 for a simple curve), then the simple-curve
// records. A composite whose parts ring is empty is refused (-2): its count
// 0 would read back as a simple curve. Reader: 0; -2; -18; on a failure inside
// a composite the parts read so far stay in *curve for the caller to free.
[[nodiscard]] int32_t NLIBCurveGroupWrite(const NURBSCURVE_t* curve, FILE* file);
[[nodiscard]] int32_t NLIBCurveGroupRead(FILE* file, NURBSCURVE_t** curve);
// A surface: int32 rational, closedU, closedV, periodicU, periodicV, then the
// NLib surface. Writer: 0; -2; -17. Reader: 0; -2; -18 (nothing handed out).
[[nodiscard]] int32_t NLIBSurfaceRecordWrite(const NURBSSURFACE_t* surface, FILE* file);
[[nodiscard]] int32_t NLIBSurfaceRecordRead(FILE* file, NURBSSURFACE_t** surface);
