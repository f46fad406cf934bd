// Traces and NLib curves into one another: traces as degree-1 curves and
// curve records, curves on a plane patch mapped into its unit square, the
// polylines of a face's par-curves in the parameter plane and in space,
// parameter traces clamped to a surface's domain or carried onto the
// surface, the domain's boundary as a curve, and the curves of a curve
// container stroked into its traces.
//
// Parameter traces hold u in x, v in y and z 0. Results are 0 or a negative
// code, failures reported; codes of callees passed on.
#pragma once

#include <cstdint>

#include "cvgeom.h"
#include "nlibinterface.h"
#include "topoedit.h"
#include "trace.h"

// The 1e-7 that turns parameter tolerances into stroke tolerances.
inline constexpr double NLIB_PARAM_SCALE = 1e-7;

// The degree-1 curve with one control point (x, y, z, 1) per vertex and
// knots 0, 0, 1/(n-1), ..., (n-2)/(n-1), 1, 1, in the stack (default when
// null). 0; -2 null argument or fewer than two vertices; -7.
[[nodiscard]] int32_t NLIBCurveFromPolyline(const TRACE_t* trace, NCURVE** curve, NLIBSTACK_t* stack);
// The trace made a polyline at the tolerance, as the record's NLib curve in
// the default stack; no other field changes. 0 (also for a null trace); -9
// null record; -2 fewer than two vertices.
[[nodiscard]] int32_t NLIBCurveSetPolyline(const TRACE_t* trace, double tolerance, NURBSCURVE_t* curve);
// The same wrapped in a new record (NLIBCurveCreate, default stack).
[[nodiscard]] int32_t NLIBCurveRecordFromTrace(const TRACE_t* trace, double tolerance, NURBSCURVE_t** curve);
// A ring of records, one per trace in list order, made at TOL_CHORD; each
// carries only its NLib curve (dimension, flags and stack 0). -9 null list.
[[nodiscard]] int32_t NLIBCurveListFromTraceList(const TRACELISTNODE_t* list, RING_t** curves);
// The curve made 2D in place and its control points mapped into the unit
// square of an axis-aligned plane patch (first direction along X, second
// along Y). 0; -9 null argument; -3 a patch without extent.
[[nodiscard]] int32_t NLIBCurveToPlaneParams(const NSURF* plane, NCURVE* curve);
// The curve stroked (NLIBStrokeCurve) and appended as a new node. 0; -7.
[[nodiscard]] int32_t NLIBCurveStrokeToList(int32_t closed, double tolerance, const NCURVE* curve,
                                            TRACELISTNODE_t** list);
// Every curve of the container as a trace added to it; a composite's parts
// joined in ring order into one trace (none for an empty parts ring).
// 0 (also without curves); -2 null container.
[[nodiscard]] int32_t NLIBCvGeomStrokeCurves(double tolerance, CVGEOM_t* container);
// The par-curve's polyline in the face surface's parameter plane: a copy of
// its stored polyline, else stroked on the surface (parameter tolerance
// tolerance / 1e-7 × scale); clamped to the domain and the curve's box. It
// becomes *trace when that is null, else is appended. 0; -2 null argument;
// -9 no NLib curve or surface.
[[nodiscard]] int32_t NLIBTrimCurveParamTrace(double tolerance, double scale, const SHELLFACE_t* face,
                                              const NURBSCURVE_t* parCurve, TRACE_t** trace);
// The 3D polyline of the par-curve on the surface, every stroked segment
// refined on the surface. Null for an empty stroke. 0; -9 null par-curve or
// no NLib curve; -2 null surface or out.
[[nodiscard]] int32_t NLIBTrimCurveSpaceTrace(double tolerance, const NURBSSURFACE_t* surface,
                                              const NURBSCURVE_t* parCurve, TRACE_t** trace);
// Every vertex moved into the domain, narrowed to the curve's box where the
// two overlap. Always 0; nothing for a null trace or surface.
int32_t NLIBClampParamTrace(const NSURF* surface, const NCURVE* curve, TRACE_t* trace);
// Every (u, v) vertex replaced by the surface point there. 0; -2 null
// surface or null or empty trace; the first failing evaluation's code.
[[nodiscard]] int32_t NLIBParamTraceToSpace(const NURBSSURFACE_t* surface, TRACE_t* trace);
// The same for the trace of every node. -2 null or empty list or null surface.
[[nodiscard]] int32_t NLIBParamTraceListToSpace(const NURBSSURFACE_t* surface, TRACELISTNODE_t* list);
// The closed degree-1 curve round the parameter domain, (umin, vmin),
// (umax, vmin), (umax, vmax), (umin, vmax), back, knots 0, 0, 0.25, 0.5,
// 0.75, 1, 1, in the default stack, in a record holding only the curve (freed
// with NLIBCurveFreeOwnStack). 0; -2 null record or no NLib surface; -7.
[[nodiscard]] int32_t NLIBSurfaceDomainBoundary(const NURBSSURFACE_t* surface, NURBSCURVE_t** boundary);
