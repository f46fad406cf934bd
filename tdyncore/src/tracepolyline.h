// Arcs and circles of traces turned into runs of straight segments within a
// chord tolerance (the tessellation of cvarctess.h: 15 to 1000 chords an
// arc): into a new trace, in place, over lists, into a bare point array, and
// keeping the arcs that lie in coordinate planes. Also the box of a trace in
// a frame and the canonical arc at the origin.
//
// Vertex records of a polyline: a segment's end vertex keeps its own record
// (flags, tags, points, vectors), the points between come as copies of the
// segment's start record with only the position replaced; no vertex of a
// polyline carries TRACEVTX_ARC_INTERIOR.
//
// Failures (ErrorReport, passed on) leave the caller's inputs as they were
// and hand out nothing half-made, except where a row says otherwise.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "frame.h"
#include "trace.h"

// *out = a new trace of straight segments through the trace's vertices and
// the tessellation points of its arcs and circles; a closed input gives a
// closed polyline. The input is unchanged. *out is null first and stays
// null on failure. 0; -9 null trace; -2 null out; the failures of the
// tessellation, the array and the ring.
[[nodiscard]] int32_t TraceToPolyline(double tolerance, const TRACE_t* trace, TRACE_t** out);
// *out = a new list: per node a copy of the node (id, tag and data) holding
// TraceToPolyline of its trace. Stops at the first failure, which is
// returned with *out null. 0; -2 null list or out; -7.
[[nodiscard]] int32_t TraceListToPolylines(double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** out);
// Replaces, in order, the trace of every node that has arcs by its polyline
// and frees the old one. At the first failure the failing node keeps its
// trace and the failure is returned. 0; -2 null argument.
[[nodiscard]] int32_t TraceListArcsToLines(double tolerance, TRACELISTNODE_t** list);
// Replaces every arc and circle of the trace in place by its inner
// tessellation points: copies of the start record whose vector A is the
// unit vector from the centre. A failing segment stays as it was; those
// before it stay converted. 0; -9 null trace; the fit's, tessellation's or
// ring's failure.
[[nodiscard]] int32_t TraceArcsToLinesInPlace(double tolerance, TRACE_t* trace);
// As TraceToPolyline, but lines, and arcs and circles lying in a plane
// parallel to a coordinate plane, are copied record by record; a closed
// input is closed with TraceClose. 0; -9 null trace; -2 null out; the
// failures of the tessellation and the ring.
[[nodiscard]] int32_t TraceToPolylineKeepAxisArcs(double tolerance, const TRACE_t* trace, TRACE_t** out);
// List form of TraceToPolylineKeepAxisArcs. 0; -2 null list or out; -7; the
// first failure (*out null).
[[nodiscard]] int32_t TraceListToPolylinesKeepAxisArcs(double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** out);
// The polyline points of the trace into an ARRAY_t of POINT3_t (*array made
// with capacity 100 when null, cleared otherwise). 0; -2 null trace or
// address; the tessellation's and array's failures (an array made here is
// freed, *array null).
[[nodiscard]] int32_t TraceToPointArray(double tolerance, const TRACE_t* trace, ARRAY_t** array);
// The box of the trace in the frame's coordinates (world with a null frame):
// empty first; arcs and circles by their tessellation at 10 x TOL_CHORD
// widened by its largest chord height, so the box holds the whole arc. A
// null trace leaves the box as it was; a trace whose arc cannot be measured
// leaves it empty.
void TraceGetBoxInFrame(const FRAME_t* frame, const TRACE_t* trace, BOX_t* box);
// Union of TraceGetBoxInFrame over the list (empty first). 0; -9 null list;
// -2 null box.
[[nodiscard]] int32_t TraceListGetBoxInFrame(const FRAME_t* frame, const TRACELISTNODE_t* list, BOX_t* box);
// *out = a new three-vertex arc of the radius and angle of the arc
// CvArcFromCentre builds, starting at (r, 0, 0) and turning clockwise about
// the origin through the arc's sweep (interior vertex at half of it). 0;
// -2 null out; CvArcFromCentre's and the ring's failures.
[[nodiscard]] int32_t TraceCreateArcAtOrigin(const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end,
                                             double radius, int32_t clockwise, TRACE_t** out);
