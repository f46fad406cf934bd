// Trace measures and shape tests: lengths, areas, turning sense, centroids,
// boxes, planarity and plane frames, end points and tangents, the point at
// half the length between two nodes, and predicates on the trace's shape.
//
// Every measure walks the trace segment by segment (traceseg.h). Arcs and
// circles enter each measure one of three ways:
//   - lengths (TraceLength and its kin, also TraceLengthXY): the exact 3D arc
//     length through the three vertices;
//   - area terms (TraceArea, TraceAreaInPlane, TraceGetOrientation,
//     TraceAreaAndOrientation, TraceCentroid): the polyline of their tessellation at TOL_CHORD (the
//     chord from the segment's start to its end when no arc can be built);
//   - TraceGetBox: the exact XY box of a horizontal arc or circle, else the
//     padded box of its tessellation.
//
// Only TraceClose, TraceListOrient, TraceListSetOrientation and the two
// local-frame operations change traces; everything else reads them.
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "trace.h"

// ---- Lengths ---------------------------------------------------------------

// Sum of the segment lengths (*length is 0 first). 0; -9 null trace; -2 null
// length.
[[nodiscard]] int32_t TraceLength(const TRACE_t* trace, double* length);
// As TraceLength with lines measured in XY (arcs still in 3D).
[[nodiscard]] int32_t TraceLengthXY(const TRACE_t* trace, double* length);
// Adds every segment length to *length, which is not reset. 0; -2 null trace;
// -9 null length; -3 when the total ends below 1e-14; -1 for a trace without
// segments and a total of at least 1e-14.
[[nodiscard]] int32_t TraceAddLength(const TRACE_t* trace, double* length);
// Sum of the segments from the one starting at startNode (null: the first)
// up to and including the one ending at endNode, or to the last segment when
// none ends there. 0; -9 null trace; -2 null length.
[[nodiscard]] int32_t TraceLengthBetweenNodes(const TRACE_t* trace, RINGNODE_t* startNode, RINGNODE_t* endNode,
                                              double* length);
// Sum over lines of their length across the unit direction |s - (s.d) d|
// (lines of 1e-6 or less, and near-vertical lines when d is near-vertical,
// add nothing) and of the arc lengths of arcs and circles. 0; -9; -2.
[[nodiscard]] int32_t TraceLengthAcross(const TRACE_t* trace, const POINT3_t* direction, double* length);

// ---- Area, turning sense, centroid -----------------------------------------

// Absolute XY area (*area is 0 first). 0; -2 (not reported) when the trace is
// not closed in XY; -1 when an arc's tessellation array cannot be had.
[[nodiscard]] int32_t TraceArea(const TRACE_t* trace, double* area);
// Absolute area projected on the plane of axes i and j (0 x, 1 y, 2 z). 0;
// -2 for an axis outside 0..2, or (not reported) a trace not closed in that
// plane; -1 as TraceArea.
[[nodiscard]] int32_t TraceAreaInPlane(const TRACE_t* trace, int32_t axisI, int32_t axisJ, double* area);
// 1 counter-clockwise, -1 clockwise, 0 for an absolute doubled area below
// 1e-12, from the XY shoelace sum of the trace taken as closed (an open
// trace by the edge from its last vertex back to its first). 0; -2 null
// trace; -1 as TraceArea.
[[nodiscard]] int32_t TraceGetOrientation(const TRACE_t* trace, int32_t* orientation);
// TraceArea and TraceGetOrientation of a trace closed in XY from one walk
// (arcs tessellated once), the same values. 0; -2 (not reported) when the
// trace is not closed in XY; -1 as TraceArea; on failure both are 0.
[[nodiscard]] int32_t TraceAreaAndOrientation(const TRACE_t* trace, double* area, int32_t* orientation);
// XY area centroid with z 0 of a trace closed in XY; a closed trace of no
// area gives the mean of its vertices (the closing one left out). One vertex
// gives it, an open trace its half-length point (TraceGetEnds). 0; -2; the
// codes of TraceGetEnds and of the arc terms.
[[nodiscard]] int32_t TraceCentroid(const TRACE_t* trace, POINT3_t* centroid);
// Area centroid of a planar closed trace in its own plane, in world
// coordinates. 0; -2 not planar; the codes of TraceIsPlanar and TraceCopy.
[[nodiscard]] int32_t TracePlanarCentroid(const TRACE_t* trace, POINT3_t* centroid);
// Reverses each trace whose orientation is -1 (counterClockwise non-zero) or
// 1 (counterClockwise 0); traces of orientation 0 stay.
void TraceListOrient(int32_t counterClockwise, TRACELISTNODE_t* list);
// Reverses each trace whose orientation differs from the given one (0
// included). 0; -2 null list; the first failure of the orientation.
[[nodiscard]] int32_t TraceListSetOrientation(int32_t orientation, TRACELISTNODE_t* list);

// ---- Boxes -------------------------------------------------------------------

// The box of the trace (empty first; a null trace leaves it untouched).
void TraceGetBox(const TRACE_t* trace, BOX_t* box);
// Union of the trace boxes (empty first). 0; -9 null list; -2 null box.
[[nodiscard]] int32_t TraceListGetBox(const TRACELISTNODE_t* list, BOX_t* box);
// Union over the groups' trace lists. 0; -9 null groups; -2 null box.
[[nodiscard]] int32_t TraceGroupGetBox(const TRACEGROUP_t* groups, BOX_t* box);

// ---- Planarity and plane frames ----------------------------------------------

// flag 1 and the unit normal (its sign from the turn at the first vertex
// that is not collinear) when every vertex lies in one plane within
// tolerance (compared as directions), else flag 0. 0; -2 null argument; -3
// fewer than two vertices or all within 1e-7 of the first; -12 two vertices
// or all collinear.
[[nodiscard]] int32_t TraceIsPlanar(double tolerance, const TRACE_t* trace, int32_t* flag, POINT3_t* normal);
// The plane frame of a list: origin the first non-degenerate trace's start,
// Z the first normal found (a planar trace's normal, or the cross product of
// the half-length and start tangents), made not to point along -X, -Y or -Z;
// the identity frame without one.
void TraceListGetFrame(const TRACELISTNODE_t* list, FRAME_t* frame);
// Moves the trace into the frame at its start with Z along the normal
// (Mat3FromZAxis) and hands the frame back. 0; -2 null trace, normal or
// frame; -3 normal of length 1e-6 or less; the codes of TraceGetEnds.
[[nodiscard]] int32_t TraceToLocalFrame(TRACE_t* trace, const POINT3_t* normal, FRAME_t* frame);
// The same with the frame at the first node's trace, for the whole list.
[[nodiscard]] int32_t TraceListToLocalFrame(TRACELISTNODE_t* list, const POINT3_t* normal, FRAME_t* frame);

// ---- Ends and the middle between two nodes ---------------------------------

// Mode 0: the first vertex and the start tangent of the first segment of
// length 1e-14 or more; mode 1: the last vertex and the end tangent of the
// last such segment; mode 2: the point and tangent at half the length; other
// modes zeros. The tangent stays 0 without such a segment; tangent may be
// null. 0; -2 null trace or point; -19 a trace without vertices (outputs
// untouched).
[[nodiscard]] int32_t TraceGetEnds(int32_t mode, const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent);
// The point and unit tangent at half the length between startNode (null: the
// first) and endNode (TraceLengthBetweenNodes); *node the start node of the
// segment holding it. A piece of length 0 gives startPoint, a zero tangent
// and startNode. endPoint is not read; node and tangent may be null. 0; -9
// null trace; -2 null startPoint or point.
[[nodiscard]] int32_t TraceGetMidPointBetween(const TRACE_t* trace, RINGNODE_t* startNode, const POINT3_t* startPoint,
                                              RINGNODE_t* endNode, const POINT3_t* endPoint, RINGNODE_t** node,
                                              POINT3_t* point, POINT3_t* tangent);

// ---- Classification (never fail: null or unusable traces give 0) -----------

// 1 when any segment is an arc or a circle.
int32_t TraceHasArcs(const TRACE_t* trace);
// 1 when the last vertex repeats the first within 1e-14 (3D / XY).
int32_t TraceIsClosed(const TRACE_t* trace);
[[nodiscard]] int32_t TraceIsClosedXY(const TRACE_t* trace);
// Appends a copy of the first vertex record when the last vertex lies more
// than 1e-14 (3D) from it. 0; -2 null trace; -7.
[[nodiscard]] int32_t TraceClose(TRACE_t* trace);
// 1 when the trace is exactly one arc / one circle.
int32_t TraceIsSingleArc(const TRACE_t* trace);
int32_t TraceIsCircle(const TRACE_t* trace);
// For an open trace that is one arc: the XY centre and radius of the arc
// through its vertices and *isArc 1; else *isArc 0. 0; -2 null argument; the
// arc builder's codes.
[[nodiscard]] int32_t TraceGetSingleArc(const TRACE_t* trace, int32_t* isArc, POINT3_t* centre, double* radius);
// For a trace that is one circle: centre by TracePlanarCentroid, radius the
// 3D distance of the start to it, *isCircle 1; else *isCircle 0. 0; -2; the
// codes of the centroid.
[[nodiscard]] int32_t TraceGetCircle(const TRACE_t* trace, double* radius, POINT3_t* centre, int32_t* isCircle);
// 1 when every segment is a line and every line's unit direction d meets
// |d . ref - 1| <= tolerance with ref the first line's; first = the first
// line's start, last = the last line's end (either may be null).
[[nodiscard]] int32_t TraceIsStraight(const TRACE_t* trace, double tolerance, POINT3_t* first, POINT3_t* last);
// 1 for fewer than two vertices or a length within 1e-14 of 0.
int32_t TraceIsDegenerate(const TRACE_t* trace);
