// Point location against traces in plan view: inside, outside or on a closed
// trace, the side of a trace a point lies on, which of two closed traces
// holds the other, whether one trace lies inside another, and a point inside
// a closed trace.
//
// z is ignored (taken as 0) except where a closest point carries it along;
// TraceWhichInside3D and TraceIsInsideTrace bring copies of their traces
// into a frame first and never change the caller's traces.
//
// Location: 1 inside, 0 outside, -1 on the trace. Side: 1 left of the
// direction of travel at the nearest point, -1 right, 0 on the trace or
// undecided.
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "trace.h"
#include "traceseg.h"

// ---- Inside, outside or on -----------------------------------------------------

// Location of the point against a closed trace by the parity of the
// crossings of a ray twice the box diagonal long, tried at 11-degree steps
// (at most 36); a ray through a vertex, along a line or touching a circle is
// abandoned. When every ray is abandoned the parity of the winding number
// decides (exact for lines, arcs and circles). Points outside the box by more
// than 1e-14 are outside at once. An open trace gives a parity without
// further meaning. 0; -9 null trace; -2 null point or location.
[[nodiscard]] int32_t TracePointInside(const POINT3_t* point, const TRACE_t* trace, int32_t* location);
// TracePointInside for a caller that keeps the trace's box (TraceGetBox of
// the trace as it is now), so many points against one trace skip that walk
// of its vertices. Codes as TracePointInside; -2 for a null box too.
[[nodiscard]] int32_t TracePointInsideOfBox(const POINT3_t* point, const TRACE_t* trace, const BOX_t* traceBox,
                                            int32_t* location);
// The rays of TracePointInside: ray k (1 .. TRACE_RAY_COUNT) turned k times
// TRACE_RAY_STEP from the x axis, rayLength long. For callers that know which
// segments a ray can meet: walk runs TraceSegCrossRay over every segment of
// the trace longer than EPS_LENGTH_SHORTEST that the ray can meet (any
// segment parallel to it included), in trace order, and stops after the first
// that sets degenerate or location -1 (count and degenerate start at 0).
// 1 with *location decided; 0 when every ray was abandoned (*location 0).
inline constexpr double TRACE_RAY_STEP = 0.19198621771937627;  // 11 degrees
inline constexpr int32_t TRACE_RAY_COUNT = 36;
using TRACERAYWALK_t = void (*)(void* context, const POINT3_t* point, const POINT3_t* rayEnd, int32_t* count,
                                int32_t* degenerate, int32_t* location);
int32_t TraceRaysLocate(const POINT3_t* point, double rayLength, TRACERAYWALK_t walk, void* context,
                        int32_t* location);
// One segment against the ray point-rayEnd (z taken as 0): adds its
// crossings to *count, sets *degenerate (cleared first) when the ray must be
// abandoned, and *location = -1 when the point lies on the segment. A failing
// primitive is reported and the segment adds nothing. Returns 0 (-2 for a
// null argument).
[[nodiscard]] int32_t TraceSegCrossRay(const POINT3_t* point, const POINT3_t* rayEnd, const TRACESEG_t* seg,
                                       int32_t* count, int32_t* degenerate, int32_t* location);

// A closed trace prepared once for many TracePointInside tests (the middles
// of many pieces against one loop): the segments are filed, for each ray
// direction the first time a ray takes it, by their place across the ray,
// so a ray walks only those that lie across its path, those nearly parallel
// to it and the arcs and circles, in trace order. The answers and codes are
// TracePointInside's. The trace must stay unchanged while the record lives.
// Create: 0; -9 null trace; -2 null output; -7.
struct TRACELOCATOR_t;
[[nodiscard]] int32_t TraceLocatorCreate(const TRACE_t* trace, TRACELOCATOR_t** locator);
// TracePointInside(point, trace, location) of the locator's trace; -2 for a
// null locator.
[[nodiscard]] int32_t TraceLocatorPointInside(TRACELOCATOR_t* locator, const POINT3_t* point, int32_t* location);
void TraceLocatorFree(TRACELOCATOR_t** locator);

// ---- Sides ---------------------------------------------------------------------

// The side of the point against the direction of the segment holding its
// nearest point (TraceClosestPointXY); 0 within 1e-14 of the trace, for a
// null trace or a trace without direction.
int32_t TracePointSide(const POINT3_t* point, const TRACE_t* trace);
// As TracePointSide, with the direction across the corner when the nearest
// point is a vertex, and 0 when the point lies within tol of the trace.
// *closest and *distance (DBL_MAX first) receive the nearest point and its
// XY distance; either may be null.
int32_t TracePointSideTol(double tol, const POINT3_t* point, const TRACE_t* trace, POINT3_t* closest, double* distance);
// TracePointSideTol for a point the trace likely comes nearer to than reach
// (TraceClosestPointXYWithin): the same answer.
int32_t TracePointSideTolWithin(double tol, double reach, const POINT3_t* point, const TRACE_t* trace,
                                POINT3_t* closest, double* distance);
// *inside = 1 when the point lies on the inner side of a trace closed in XY
// (left of a counter-clockwise one, right of a clockwise one), else 0 (also
// for an open trace or one of no area). 0; -2 null argument; the
// orientation's code.
[[nodiscard]] int32_t TracePointInsideBySide(const POINT3_t* point, const TRACE_t* trace, int32_t* inside);

// ---- Containment of traces -----------------------------------------------------

// *inner = a when every vertex of a lies inside b by side, else b when every
// vertex of b lies inside a, else null. 0; -2 null argument; the codes of
// TracePointInsideBySide.
[[nodiscard]] int32_t TraceWhichInside(TRACE_t* a, TRACE_t* b, TRACE_t** inner);
// The same for two traces lying in one plane (planar within 5e-7, parallel
// normals, b in a's plane within 1e-14), decided in a's plane frame; null
// when they do not share a plane. 0; -2 null argument; the codes of the
// frame, the copies and TraceWhichInside.
[[nodiscard]] int32_t TraceWhichInside3D(TRACE_t* a, TRACE_t* b, TRACE_t** inner);
// *inside = 1 when, seen in the frame, every vertex of the inner trace and
// every tessellation point of its arcs lies inside or on the outer trace and
// no part of it between its crossings with the outer trace lies outside;
// else 0. 0; -9 null trace; -2 null frame or output; -7; the codes of
// TracePointInside, the tessellation and the crossings.
[[nodiscard]] int32_t TraceIsInsideTrace(const FRAME_t* frame, const TRACE_t* outer, const TRACE_t* inner,
                                         int32_t* inside);
// A point inside the closed trace: the middle of the longest chord, half
// longer than minHalfWidth, from a seed on the trace (the middle of its first
// arc or long line) to the next crossing, in passes of 16, 24, 32 and 40
// directions; only points that TracePointInside places inside are taken.
// *found 1 with the point (z 0), else 0. 0; -9 null trace; -2 null output;
// the codes of the intersections, the array and TracePointInside.
[[nodiscard]] int32_t TraceFindInsidePoint(double minHalfWidth, const TRACE_t* trace, POINT3_t* point, int32_t* found);
