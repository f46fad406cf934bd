// Segment-wise offsets of traces: the raw material of the direct offsets.
//
// Every line and arc of a trace is offset by itself, always to the LEFT of the
// direction of travel (the inside of a counter-clockwise loop); an offset to
// the right is made by the callers on a reversed copy. The offset segments are
// joined at the trace's vertices: around a corner that turns right (outer for
// a left offset) by the vertices of an arc of radius dist about the corner
// vertex, at a corner that turns left (inner) by letting the two offset
// segments overlap. Self-crossings, small loops and arcs inverted by a
// distance above their radius stay in the result: the direct offsets split
// and filter the pieces.
//
// Offset vertices carry only flags and a position (every other field 0):
// TRACEVTX_OFFSET on vertices made from segment ends, TRACEVTX_ARC_INTERIOR
// only on the interior vertices of arcs and circles, TRACEVTX_CORNER on corner
// arc vertices, TRACEVTX_CAP on corner arc vertices that round an end of a
// there-and-back loop; the other bits come from the source vertex that starts
// the segment (or ends it, where a row says so).
//
// Corner arcs are built from a template vertex that lives for the whole walk:
// its flags are set before each line vertex and each corner, and the mark a
// corner arc adds to them stays until they are next set.
#pragma once

#include <cstdint>

#include "trace.h"

// The side of an offset, relative to the direction of travel.
enum TraceOffsetSide : int32_t {
  TRACEOFFSET_RIGHT = 0,
  TRACEOFFSET_LEFT = 1,
};

// What a corner arc rounds: a corner (its vertices get TRACEVTX_CORNER) or an
// end of a there-and-back loop (TRACEVTX_CAP).
enum TraceOffsetCornerMode : int32_t {
  TRACEOFFSET_CORNER_ROUND = 0,
  TRACEOFFSET_CORNER_CAP = 1,
};

// ---- Whole traces --------------------------------------------------------

// Offsets the trace (at least two vertices) by dist to the left and appends
// the pieces to *list: a piece ends at every inner corner whose left turn has
// a sine above 0.4 (about 23.58 to 156.42 degrees); a closed trace gets its
// closing corner and is closed within tol unless that corner is inner. A full
// circle is offset as one segment and the walk goes on. Degenerate segments
// (XY length 1e-6 or less, collinear arcs) are skipped. Then every trace of
// *list, old ones too, is simplified at 1e-8 and emptied ones are dropped.
// tol is the sagitta of the corner arcs' chords. A null trace gives 0 and
// nothing. 0; -2 null list pointer; -7 (the piece under construction is
// freed, pieces appended before stay).
[[nodiscard]] int32_t TraceOffsetSegments(double dist, double tol, const TRACE_t* trace, TRACELISTNODE_t** list);
// As TraceOffsetSegments, but the whole trace gives one piece, circles are
// appended like arcs, a line's end vertex takes the flags of the segment's end
// vertex, corner arcs carry TRACEVTX_CAP where exactly one of the two
// segments' start vertices carries TRACEVTX_RETURN, and a closed trace always
// gets a capping arc around its first vertex. *list becomes a new list of that
// one piece (null when nothing was offset); what it held is neither freed nor
// kept, so pass an empty list. 0; -2 null list pointer; -7 (*list unchanged,
// or null when the list node failed).
[[nodiscard]] int32_t TraceOffsetSegmentsMerged(double dist, double tol, const TRACE_t* trace, TRACELISTNODE_t** list);

// ---- One segment ---------------------------------------------------------

// The offset of the line from start to end: both ends moved by dist along its
// XY left normal (z kept); both normals that normal, both tangents the unit XY
// direction. 0; 0 and nothing written for a null vertex; -3 (not reported) for
// an XY length of 1e-6 or less; -2 null output.
[[nodiscard]] int32_t TraceOffsetLineSegment(double dist, const TRACEVERTEX_t* start, const TRACEVERTEX_t* end,
                                             POINT3_t* startPoint, POINT3_t* endPoint, POINT3_t* startNormal,
                                             POINT3_t* endNormal, POINT3_t* startTangent, POINT3_t* endTangent);
// The offset of the arc vtx0-vtx1-vtx2 (or of the circle whose interior
// vertices are vtx1 and vtx2): *arc = a new trace of the three offset points,
// each moved by dist along its normal (towards the centre for a
// counter-clockwise arc seen from above, away from it for a clockwise one),
// a circle closed by a copy of its first vertex; the end point and normal of
// a circle are its start ones, tangents are (N.y, -N.x, 0). A radius below
// dist inverts the arc. Collinear or coincident points: *arc and the outputs
// unchanged (the arc builder reports). 0; -2 null argument; -7.
[[nodiscard]] int32_t TraceOffsetArcSegment(double dist, const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1,
                                            const TRACEVERTEX_t* vtx2, POINT3_t* startPoint, POINT3_t* endPoint,
                                            POINT3_t* startNormal, POINT3_t* endNormal, POINT3_t* startTangent,
                                            POINT3_t* endTangent, TRACE_t** arc);
// Appends to result the interior vertices of the arc of radius dist about the
// corner vertex from the previous segment's end normal to the next segment's
// start normal, in steps of at most MathChordAngle(dist, tol); each is the
// template with that position and with the mode's mark (TraceOffsetCornerMode)
// added to the template's flags, where it stays. Normals less than 1e-6 apart:
// the last vertex of result moves onto nextStartPoint instead. No step angle
// (dist below tol) or an angle below one step: nothing. At a U-turn the arc
// runs clockwise, around the front of the corner. 0; -2 null argument; -7.
[[nodiscard]] int32_t TraceOffsetCornerArc(int32_t mode, const TRACEVERTEX_t* corner, const POINT3_t* prevEndTangent,
                                           const POINT3_t* prevEndNormal, const POINT3_t* nextStartNormal,
                                           const POINT3_t* nextStartPoint, double dist, double tol, TRACE_t* result,
                                           TRACEVERTEX_t* templateVertex);
// 1 when prevEndNormal . nextStartTangent (written to *dot when dot is given)
// is above 1e-6, that is when the trace turns left there, else 0 (also for a
// null vector, *dot then unchanged).
int32_t TraceOffsetIsInnerCorner(const POINT3_t* prevEndNormal, const POINT3_t* nextStartTangent, double* dot);
