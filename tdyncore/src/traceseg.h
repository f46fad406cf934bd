// Trace segments and cursors: the rule that turns a trace's vertices into
// lines, arcs and full circles, the forward and backward segment walks, and
// what is asked of one segment.
//
// The segment rule. From a segment's start vertex (whose flags are not
// looked at) the next vertex decides:
//   - not TRACEVTX_ARC_INTERIOR: a line to it (a point for a one-vertex trace);
//   - interior, and the vertex after it is not: an arc through it ending there;
//   - interior, and the vertex after it too: a full circle through the start
//     and the two, ending at the vertex after them (whatever its flags), which
//     repeats the start's position.
// The next segment starts where one ends, so a run of three interior
// vertices after a start makes a circle ending at the third. A trace that
// ends in an interior vertex, or in two of which the second is last, ends
// without that piece (malformed runs give no segment).
//
// Every other module walks traces with TraceNextSegment / TracePrevSegment and
// reads no flags for the rule itself. The walks keep the segment index in the
// caller's TRACESEG_t: zero it before the first call and pass the same record
// to every call of one walk. A cursor is a ring-node pointer held by the
// caller, null before the first segment; do not edit the trace during a walk.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "trace.h"

enum TraceSegKind : int32_t {
  TRACESEG_POINT = 1,   // one-vertex trace: vtx0 and vtx1 are that vertex
  TRACESEG_LINE = 2,    // vtx0 start, vtx1 end
  TRACESEG_ARC = 3,     // vtx0 start, vtx1 interior, vtx2 end
  TRACESEG_CIRCLE = 4,  // vtx0 start, vtx1 and vtx2 interior, vtx3 end (repeats vtx0)
};

// One segment as the walks deliver it. Pointers the kind does not use keep
// their previous value.
struct TRACESEG_t {
  int32_t kind;           // a TraceSegKind
  int32_t index;          // 0-based position of the segment in the trace
  RINGNODE_t* startNode;  // node of the first vertex
  RINGNODE_t* endNode;    // node of the last vertex; the forward cursor after the call
  TRACEVERTEX_t* vtx0;
  TRACEVERTEX_t* vtx1;
  TRACEVERTEX_t* vtx2;
  TRACEVERTEX_t* vtx3;
};

// A vertex cursor, the next-point source of the path projection. Set it to
// the trace, the trace's first node and null.
struct TRACECURSOR_t {
  TRACE_t* trace;
  RINGNODE_t* next;     // node delivered next
  RINGNODE_t* current;  // node delivered last, null before the first call
};

// ---- Walks and counts ----------------------------------------------------

// Delivers the segment after *cursor (the first one for a null cursor),
// moves *cursor to its end node and returns 1; 0 when none follows (also for
// a null or empty trace or null arguments).
int32_t TraceNextSegment(const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg);
// The backward twin: delivers the segment that ends at *cursor (the last one
// for a null cursor), moves *cursor to its start node and returns 1; 0 at the
// beginning. It delivers exactly the forward walk's segments, last to first,
// malformed runs included; the index starts at TraceSegmentCount - 1 and
// counts down.
int32_t TracePrevSegment(const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg);
// The forward walk's segment that starts at node, a node of the trace that
// is its first or no arc interior, found where it is (a segment passes over
// arc interiors only, so every such node but the last starts one): returns
// 1 with *seg set, its index not counted (-1); 0 for another node or when
// none starts there. Not for nodes of other traces: it cannot tell them.
int32_t TraceSegmentAtBoundary(const TRACE_t* trace, RINGNODE_t* node, TRACESEG_t* seg);
// Number of segments of the forward walk; 0 for a null or empty trace.
int32_t TraceSegmentCount(const TRACE_t* trace);
// min(TraceSegmentCount, limit), the walk stopped there; 0 for a limit
// below 1.
int32_t TraceSegmentCountUpTo(const TRACE_t* trace, int32_t limit);
// Number of TRACESEG_ARC and TRACESEG_CIRCLE segments; 0 for null.
int32_t TraceArcSegmentCount(const TRACE_t* trace);

// ---- One segment (each returns 0 and does nothing for a null segment) ----

// The vertex that ends the segment: vtx1 of a line, vtx2 of an arc, vtx3 of
// a circle, vtx0 of a point segment; null for a null segment.
TRACEVERTEX_t* TraceSegLastVertex(const TRACESEG_t* seg);

// 3D length of a line; arc length or circumference (CvArcLengthThreePoints,
// the chord for a degenerate arc); 0 for a point. length is 0 first.
int32_t TraceSegLength(const TRACESEG_t* seg, double* length);
// Mean of a line's ends; the arc or circle point at parameter 0.5; a point
// segment leaves *point as it is. The codes of TraceVerticesArcMidPoint.
[[nodiscard]] int32_t TraceSegMidPoint(const TRACESEG_t* seg, POINT3_t* point);
// Point and unit tangent at t in space: arcs and circles by
// CvArcPointAtParameter; lines vtx0 + t (vtx1 - vtx0) with the unit
// direction (zero when not longer than 1e-14); a point segment its vertex
// and a zero tangent. Both are zeroed first; tangent may be null.
[[nodiscard]] int32_t TraceSegPointAt(const TRACESEG_t* seg, double t, POINT3_t* point, POINT3_t* tangent);
// XY unit normals and tangents at the two ends, zeroed first. Lines: the XY
// direction T as both tangents and its left normal (-T.y, T.x, 0) as both
// normals (a line of XY length 1e-14 or less writes its raw XY difference as
// the start tangent only). Arcs and circles: the normal points from the end
// towards the centre for a counter-clockwise arc (seen from above), away from
// it for a clockwise one; tangent = (N.y, -N.x, 0); nothing when the arc
// cannot be built or vtx0 or vtx2 lies within 1e-14 of the centre in XY. Points:
// all zero. Any output may be null.
int32_t TraceSegGetFrames(const TRACESEG_t* seg, POINT3_t* startNormal, POINT3_t* endNormal, POINT3_t* startTangent,
                          POINT3_t* endTangent);
// The quadrant points (angles 0, pi/2, pi, 3pi/2 of the arc's plane frame)
// on an arc or circle, up to 4; count 0 for lines and points.
[[nodiscard]] int32_t TraceSegQuadrantPoints(const TRACESEG_t* seg, POINT3_t points[4], int32_t* count);

// ---- Three vertex records: start, interior, end or second interior -------

// World centre of the arc through the three positions; collinear positions
// return 0 with *centre unchanged. 0; -9 null record; arc builder errors.
[[nodiscard]] int32_t TraceVerticesArcCentre(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1,
                                             const TRACEVERTEX_t* vtx2, POINT3_t* centre);
// World centre and radius of the circle through the three positions.
// 0; -9 null record; -1 vtx1 not interior; circle builder errors.
[[nodiscard]] int32_t TraceVerticesCircleCentre(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1,
                                                const TRACEVERTEX_t* vtx2, POINT3_t* centre, double* radius);
// Point at parameter 0.5 of the arc (vtx2 not interior) or of the full
// circle (vtx2 interior). 0; -9 null record; -1 vtx1 not interior.
[[nodiscard]] int32_t TraceVerticesArcMidPoint(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1,
                                               const TRACEVERTEX_t* vtx2, POINT3_t* point);
// Quadrant points of the arc or circle in world coordinates, in the order of
// the angles 0, pi/2, pi, 3pi/2 of its plane frame; an arc keeps those whose
// parameter lies strictly between -1e-14 and 1 + 1e-14. Collinear positions
// give 0 points and 0. 0; -9 null record; -1 vtx1 not interior.
[[nodiscard]] int32_t TraceVerticesArcQuadrantPoints(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1,
                                                     const TRACEVERTEX_t* vtx2, POINT3_t points[4], int32_t* count);

// ---- Tangents and midpoints of a trace -----------------------------------

// Midpoint and direction of the longest segment (the first of equal ones):
// an arc's or circle's XY point and unit tangent at 0.5
// (CvArcPointAtParameterXY), a line's midpoint and unit 3D direction.
// Starts from the first vertex and a zero direction, which stay when every
// segment has length 0. 0; -2 null argument.
[[nodiscard]] int32_t TraceLongestSegmentMidPoint(const TRACE_t* trace, POINT3_t* point, POINT3_t* direction);
// From the segment starting at startNode (the first one for null), the first
// segment that gives a direction: an arc or circle its point and unit tangent
// at t (CvArcPointAtParameterXY); a line longer than 1e-14 its unit 3D
// direction, the point staying at the trace's first vertex. Point segments
// and shorter lines are passed over. *point starts at the first vertex,
// *tangent at zero. 0; -2 null argument.
[[nodiscard]] int32_t TraceTangentAtParameter(double t, RINGNODE_t* startNode, const TRACE_t* trace, POINT3_t* point,
                                              POINT3_t* tangent);
// As TraceTangentAtParameter, with a normal: for arcs and circles the
// direction from the centre (CvArcPointFrameAtParameter), for a line with
// tangent (tx, ty, tz) the normal (ty, -tx, 0). Only the segment that gives
// the direction writes the normal. 0; -2 null argument.
[[nodiscard]] int32_t TraceTangentAndNormalAtParameter(double t, RINGNODE_t* startNode, const TRACE_t* trace,
                                                       POINT3_t* point, POINT3_t* tangent, POINT3_t* normal);

// ---- Searches by length --------------------------------------------------
// Each zeroes *seg, then returns 0 with the first segment whose
// TraceSegLength is not below minLength, or -2 when the walk ends first
// (*seg then holds the last segment examined).

// Forward from the start.
[[nodiscard]] int32_t TraceFirstSegmentLonger(double minLength, const TRACE_t* trace, TRACESEG_t* seg);
// Backward from the end.
[[nodiscard]] int32_t TraceLastSegmentLonger(double minLength, const TRACE_t* trace, TRACESEG_t* seg);
// Forward from *cursor, which is advanced; seg->index counts from 0 here.
[[nodiscard]] int32_t TraceNextSegmentLonger(double minLength, const TRACE_t* trace, RINGNODE_t** cursor,
                                             TRACESEG_t* seg);
// Backward from *cursor, which is moved; seg->index is not the position here.
[[nodiscard]] int32_t TracePrevSegmentLonger(double minLength, const TRACE_t* trace, RINGNODE_t** cursor,
                                             TRACESEG_t* seg);

// ---- Walking back by a distance ------------------------------------------

// Walks the trace as a polyline of its vertices (arcs not followed) backward
// by a 3D distance: from *point on the chord that ends at *node, or from the
// last vertex when *node is null. On the way: *point = the point reached,
// *node = the node at the forward end of its chord, 1. Past the first vertex:
// the first vertex and node, 1. Nothing walked (no chord behind the start, or
// only chords of length 0): 0 with both unchanged; also 0 for a null or empty
// trace. Only the position of *point is read and written. -2 null node
// pointer or point.
[[nodiscard]] int32_t TraceStepBackward(const TRACE_t* trace, double distance, RINGNODE_t** node, TRACEVERTEX_t* point);

// ---- Vertex cursors ------------------------------------------------------

// *hold = 0; then the next vertex's position, *hold = 1 when it carries
// TRACEVTX_HOLD_LINE, and the cursor moves on. Returns 1 while vertices
// follow, 0 with the last one (it is still written) and 0 without writing
// when the cursor has no trace or no next node. After the 0 a further call
// would start over: stop there. hold may be null.
int32_t TraceCursorNextPoint(TRACECURSOR_t* cursor, POINT3_t* point, int32_t* hold);
// Writes the next vertex's position and returns 1 for every vertex, the last
// included; 0 on the call after the last one, or without a trace or next node.
int32_t TraceCursorNextVertex(TRACECURSOR_t* cursor, POINT3_t* point);

// ---- Building from segments ----------------------------------------------

// Appends copies of the segment's vertex records to *trace (created when
// null; nothing is done for a null trace pointer or segment): the copy of the
// start record gets vector A = startVector, the copy of the last record
// (vtx1 of a line, vtx2 of an arc, vtx3 of a circle) vector A = endVector,
// interior records are copied unchanged, a point segment appends its one
// record with startVector. The source trace is not changed. 0; -2 null
// vector; -7 (nothing appended; a trace made here is freed).
[[nodiscard]] int32_t TraceSegAppendWithVectors(const TRACESEG_t* seg, const POINT3_t* startVector,
                                                const POINT3_t* endVector, TRACE_t** trace);
// *result = a new trace of the part of trace from position a to position b
// in trace order; a position is the start node of its segment, the point and
// the parameter on that segment. The copies are whole vertex records: the
// ends carry TRACEVTX_SPLIT, the vertices copied between them lose it (in
// the copy only), and arcs cut at an end get a new interior vertex at the
// middle parameter of the remaining part. *result stays null for a piece of
// no length (same node, and points within 1e-14 or parameters within 1e-14).
// 0; -2 null argument, or node b not found after node a; -7.
[[nodiscard]] int32_t TraceExtractBetweenNodes(const TRACE_t* trace, RINGNODE_t* nodeA, const POINT3_t* pointA,
                                               double tA, RINGNODE_t* nodeB, const POINT3_t* pointB, double tB,
                                               TRACE_t** result);

// ---- Dividing a length ---------------------------------------------------

// With requestedCount: count = max(*requestedCount, 1), step = total / count.
// Without (null): count = trunc(total / step) + 1 with the given step. Then
// covered = count * step. 0; -2 null output, or without a requested count a
// quotient total / step that is not finite or does not fit an int32 (outputs
// unchanged).
[[nodiscard]] int32_t TraceDivideLength(double total, const int32_t* requestedCount, int32_t* count, double* covered,
                                        double* step);
