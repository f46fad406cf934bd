// NURBS curves as the kernel's traces: circular arcs and circles become
// exact arc segments, straight curves lines, other curves polylines within
// the tolerance. The other way round, a jagged polyline is smoothed by
// fitting a curve through it and stroking that back. Last, iso-parametric
// lines of a surface sampled into a degree-1 curve.
//
// Results: 0 or a negative code, failures reported; -53 a failed NLib step.
#pragma once

#include <cstdint>

#include "nlibinterface.h"
#include "trace.h"

// The curve (simple or composite, each part in order, their vertices
// appended) as one 3D trace. -2 null argument; the conversions' codes.
[[nodiscard]] int32_t NLIBCurveToTrace(double tolerance, const NURBSCURVE_t* curve, TRACE_t** trace);
// The exact arc (start, interior vertex halfway, end) or full circle of a
// curve NLib recognises as an arc at the tolerance. -9 null argument or no
// NLib curve; -2 no arc; -3 degenerate axes.
[[nodiscard]] int32_t NLIBArcCurveToTrace(double tolerance, const NURBSCURVE_t* curve, TRACE_t** trace);
// The line between the curve's ends, or one vertex when they lie within
// 1e-6. -2 null argument; -9 no NLib curve; -53.
[[nodiscard]] int32_t NLIBLineCurveToTrace(const NURBSCURVE_t* curve, TRACE_t** trace);

// The curve through q(0), the midpoints of consecutive vertices q(i-1) q(i)
// for i = 1 .. n-2 and q(n-1) (degree min(3, n - 1), chord-length
// parameters), stroked at the tolerance. -2 null or empty trace or null out;
// -53 an NLib step failed (a repeated point, a single vertex); -7.
[[nodiscard]] int32_t NLIBSmoothTrace(double tolerance, const TRACE_t* trace, TRACE_t** smoothed);
// Every trace of the list smoothed in place (arcs first made a polyline);
// a single arc or circle stays. A trace whose smoothing fails is kept.
// Returns the status of the last trace; -2 null list pointer.
int32_t NLIBSmoothTraceList(double tolerance, TRACELISTNODE_t** list);
// Every trace's runs of straight segments smoothed (arcs and circles kept),
// the pieces joined back into the node's trace. 0; -2 null list pointer;
// the split's or the join's failure at once.
[[nodiscard]] int32_t NLIBSmoothTraceLineRuns(double tolerance, TRACELISTNODE_t** list);

// The degree-1 curve through 51 samples of the surface along u (direction 0,
// at v) or v (direction 1, at u) over its range, in the stack (default when
// null). The samples are dumped as "x,y,z" lines to isoTrace.txt in the
// temporary folder when it can be written. -2 null surface or out or another
// direction; -9 no NLib surface; the evaluation's codes.
[[nodiscard]] int32_t NLIBIsoTrace(const NURBSSURFACE_t* surface, double u, double v, int32_t direction,
                                   NLIBSTACK_t* stack, NURBSCURVE_t** curve);
