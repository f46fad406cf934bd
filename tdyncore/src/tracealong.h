// Points along a trace: the point and tangent at a fraction of the length or
// at a distance from the start, the middle of the segment at the middle
// vertex, the nearest end of a list's traces, stepping a distance along a
// trace, the segment at a vertex cursor, the tangents at a closest point,
// and heights ramped along the XY length.
//
// How arcs and circles enter:
//   - TracePointAtFraction / ...AtLength and TraceStepAlong: exactly (arc
//     length, the point on the arc);
//   - TraceStepForward and TraceSetZRamp: as the polyline of their vertices
//     (TraceSetZRamp sums XY chords over the XY length of TraceLengthXY).
//
// Only TraceSetZRamp changes a trace; everything else reads it.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracecross.h"
#include "traceseg.h"

// ---- Points at a length ----------------------------------------------------

// Point and unit tangent at fraction f of the length: f within 1e-14 of 0 or
// 1 gives the ends of TraceGetEnds; otherwise the exact point on the segment
// that holds f x length (segments of 1e-14 or less skipped). Should rounding
// carry the walk past the last segment, the end answers. point and tangent
// may be null. 0; -2 null trace or f outside 0..1 (NaN too); -19 no vertices;
// the codes of TraceAddLength (-3 for a trace of no length).
[[nodiscard]] int32_t TracePointAtFraction(double fraction, const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent);
// The same at distance s from the start. 0; -2 null trace or s outside
// 0..length; -19; the codes of TraceAddLength.
[[nodiscard]] int32_t TracePointAtLength(double distance, const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent);
// TracePointAtLength of a trace whose length (TraceLength) is total, known
// to the caller: the same point, bit for bit, without measuring the trace
// again. 0; -2 null trace, total below 1e-14 or s outside 0..total; -19.
[[nodiscard]] int32_t TracePointAtLengthOf(double distance, double total, const TRACE_t* trace, POINT3_t* point,
                                           POINT3_t* tangent);
// Midpoint of the edge closed by the first vertex, from index count / 2 on,
// that lies more than 1e-14 (3D) from the vertex before it: the arc midpoint
// when that vertex or the one before is an arc interior, else the straight
// midpoint. When no vertex qualifies (the tail has no length) the point is
// the last vertex. 0; -2 null or empty trace or null point; the codes of
// TraceVerticesArcMidPoint.
[[nodiscard]] int32_t TraceGetMidSegmentPoint(const TRACE_t* trace, POINT3_t* point);
// z of the start point; 0 when TraceGetEnds fails.
double TraceGetStartZ(const TRACE_t* trace);

// ---- Ends of a list ----------------------------------------------------------

// *node = the node whose trace has the end nearest (3D) to point, comparing
// for each node the smaller of its start and end distances (ties: the
// earlier node); *startIsNearer = 1 when that trace's start is strictly
// nearer than its end, else 0. Nodes without vertices are passed over; the
// outputs stay untouched when no node has any. 0; -9 null list; -2 null
// point or output.
[[nodiscard]] int32_t TraceListNearestEnd(const POINT3_t* point, TRACELISTNODE_t* list, TRACELISTNODE_t** node,
                                          int32_t* startIsNearer);

// ---- Heights -----------------------------------------------------------------

// Ramps the heights from startZ at the first vertex to endZ at the last,
// each vertex by the XY chord length walked to it over TraceLengthXY; the
// last vertex gets endZ exactly. 0, also for a null or empty trace; -2 a
// height or the length not finite; -3 an XY length of 0 (heights kept); the
// codes of TraceLengthXY.
[[nodiscard]] int32_t TraceSetZRamp(double startZ, double endZ, TRACE_t* trace);

// ---- Stepping ----------------------------------------------------------------
// *point is vertex-shaped: only its position is read and written. From a
// null *node the walk starts at the first vertex; from a node it starts at
// *point on the piece that begins at that node.

// Walks the vertices as a polyline by a 3D distance. On the way: *point = the
// point reached, *node = the node that starts its chord, 1. Past the last
// vertex: the last vertex and node, 1. Nothing walked (no chord after the
// start, or only chords of length 0): 0 with both unchanged; also 0 for a
// null or empty trace. -2 null node pointer or point.
[[nodiscard]] int32_t TraceStepForward(const TRACE_t* trace, double distance, RINGNODE_t** node, TRACEVERTEX_t* point);
// As TraceStepForward along the segments, arcs and circles exactly; *node
// becomes the start node of the segment reached. A start on an arc or
// circle is placed on it by its parameter, so repeated steps move on along
// the arc.
[[nodiscard]] int32_t TraceStepAlong(const TRACE_t* trace, double distance, RINGNODE_t** node, TRACEVERTEX_t* point);

// Moves the position *from (its node and point) along the vertex chain by
// an XY distance, forward (direction 1) or backward (any other value),
// following the ring (past the last vertex on to the first, and back).
// Landing within 1e-6 of a vertex gives that vertex with its node and t 0;
// otherwise the point interpolated in 3D on its chord, the chord's start
// node and t = 3D distance from that node's vertex over the chord's length.
// *to is zeroed first; its trace is the given one, its key 0. A distance
// longer than the ring goes round it again. 0; -2 null trace, position or
// node, empty trace, or a distance that is negative or not finite; -3 a ring
// of XY length 0 that the distance does not end on.
[[nodiscard]] int32_t TraceHitStepAlong(int32_t direction, TRACE_t* trace, double distance, const TRACEHIT_t* from,
                                        TRACEHIT_t* to);

// ---- Segments and tangents ---------------------------------------------------

// The segment that holds the vertex *cursor (a trace's ring node, walked
// round the ring), found from the arc-interior flags of the cursor and its
// neighbours; a second circle interior gives its circle, a first interior
// its arc or circle. *cursor moves to the segment's end node, which is also
// seg->endNode. A circle found here gets no vtx3; seg->index and the
// pointers a kind does not use keep their values. Null arguments do nothing.
void TraceSegmentAtCursor(RINGNODE_t** cursor, TRACESEG_t* seg);
// The tangents at a closest point given as its segment's vtx0, vtx1 and
// start node and the parameter t; endNode and closestPoint are not read (the
// segment at startNode tells its end). Both tangents and *count are 0 first.
//   - t within 1e-6 of 0 or 1 (a vertex): at the start of an open trace its
//     start tangent, at its end its end tangent (count 1); elsewhere the
//     arriving tangent in *firstTangent and the leaving one in
//     *secondTangent (count 2), a closed trace's first vertex arriving from
//     its last segment.
//   - otherwise the XY unit direction of travel (count 1): the line's
//     direction vtx0 -> vtx1, an arc's or circle's tangent at t.
// 0; -2 null trace, start node or output, or t NaN; the codes of
// TraceGetEnds, TraceSegPointAt and MathNormalize (-3 no XY direction).
[[nodiscard]] int32_t TraceGetTangentsAt(const TRACE_t* trace, const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1,
                                         RINGNODE_t* startNode, RINGNODE_t* endNode, const POINT3_t* closestPoint,
                                         double t, POINT3_t* firstTangent, POINT3_t* secondTangent, int32_t* count);
