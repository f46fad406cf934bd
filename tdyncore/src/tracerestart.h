// Restarting, extracting and trimming traces: the part between two
// positions and its length, a closed trace restarted at a position or at the
// point nearest to a point or to another trace, cuts where a trace passes
// the ends of a reference trace, trims off the ends of a polyline, and a
// midpoint smoothing.
//
// Positions are TRACEPOS_t (traceclosest.h): the start node of the segment
// holding the point, the point and its parameter on that segment. Pieces
// follow the vertex rules of tracecut.h (whole record copies; an arc cut
// between two parameters gets an interior vertex at their middle).
//
// TraceSetStartAt and the restarts built on it, TraceTrimEnds and
// TraceSmoothTwice change the caller's trace, and only on success; the other
// operations read their traces.
#pragma once

#include <cstdint>

#include "trace.h"
#include "traceclosest.h"

// ---- Parts of a trace --------------------------------------------------------

// *result = a new trace from a forward to b (mode 1) or from a backward to b
// (any other mode): a copy of the start position's record at its point, the
// records between (a walk that passes the end of a closed trace holds the
// closing point twice), a copy at the end position; arcs cut at a position
// get an interior vertex at the middle parameter of the part kept. The cut
// ends carry no TRACEVTX_SPLIT. *result is null first. 0; -2 null argument,
// a position whose node starts no segment of the trace or whose numbers are
// not finite; -7.
[[nodiscard]] int32_t TraceExtractBetween(int32_t mode, const TRACE_t* trace, const TRACEPOS_t* a, const TRACEPOS_t* b,
                                          TRACE_t** result);
// The length from a forward to b along the trace (TraceExtractBetween mode
// 1, TraceLength). 0; -2 null argument; the codes of the extraction.
[[nodiscard]] int32_t TraceLengthBetween(const TRACE_t* trace, const TRACEPOS_t* a, const TRACEPOS_t* b,
                                         double* length);
// Cuts the trace by the vertical line through the reference's start (end 0)
// or end (end 1) at right angles to the reference there. No crossing: *kept
// = a copy of the trace. One crossing: the piece on the reference's side in
// *kept, the other as a one-node list in *rest (a cut at the trace's start or
// end keeps a copy of the whole trace). *kept and *rest are null first. 0;
// -2 null argument; -3 a vertical reference tangent; -1 more than one
// crossing, or pieces that cannot be told apart by side; the codes of the
// builders, the crossings and the cut.
[[nodiscard]] int32_t TraceCutAtReferenceEnd(int32_t end, TRACE_t* trace, const TRACE_t* reference, TRACE_t** kept,
                                             TRACELISTNODE_t** rest);
// TraceCutAtReferenceEnd at the reference's start, then the kept piece at
// its end: *kept is the part alongside the reference, *rest the pieces cut
// off at the end followed by those cut off at the start. 0; -2 null
// argument; the codes of the cuts (nothing handed out).
[[nodiscard]] int32_t TraceCutToReference(TRACE_t* trace, const TRACE_t* reference, TRACE_t** kept,
                                          TRACELISTNODE_t** rest);
// Cuts distance off the start (mode 0), the end (mode 1) or both ends (mode
// 2) of the trace walked as the polyline of its vertices, replacing *trace by
// a new trace (motion code 0) of bare records at the cut points and copies of
// the records between; *trimmed (0 first) becomes 1. Nothing happens when
// the distance (twice it for mode 2) reaches the length or a walk moves
// nowhere. 0 (also for a null address or trace); -2 a distance that is
// negative or not finite; -7 and the length's codes (the trace unchanged).
[[nodiscard]] int32_t TraceTrimEnds(int32_t mode, double distance, TRACE_t** trace, int32_t* trimmed);

// ---- Restarting closed traces ------------------------------------------------

// Makes a trace closed in XY start and end at the position: a line gets two
// copies of its start record at the point (the old closing point stays as
// two coincident vertices), an arc and a circle inside a longer trace are
// cut there into two arcs, a trace that is one circle is rebuilt from the
// point (interior vertices half and three quarters of a turn on). Nothing
// changes for an open trace, the trace's own start or a one-vertex segment.
// 0; -2 null argument, a position whose node starts no segment or whose
// numbers are not finite; -3 a point at a circle's centre; -7 (the trace
// unchanged).
[[nodiscard]] int32_t TraceSetStartAt(const TRACEPOS_t* position, TRACE_t* trace);
// Restarts a closed trace at its point nearest to the given point, in space
// (flag3D non-zero) or in XY. 0; -9 null trace; -2 null point; the codes of
// TraceSetStartAt.
[[nodiscard]] int32_t TraceSetStartNearPoint(int32_t flag3D, const POINT3_t* point, TRACE_t* trace);
// The same in space with the absolute value of the parameter. 0; -2 null
// argument; the codes of TraceSetStartAt.
[[nodiscard]] int32_t TraceSetStartNearPoint3D(const POINT3_t* point, TRACE_t* trace);
// Restarts b, when closed in space, at its point nearest to a's start (in
// space or XY by flag3D), at the height of b at that parameter. 0; -9 null
// trace; the codes of TraceGetEnds and TraceSetStartAt.
[[nodiscard]] int32_t TraceSetStartNearTrace(int32_t flag3D, const TRACE_t* a, TRACE_t* b);
// Restarts b at its point nearest to trace a (TraceMinDistance), at the
// closest-point parameter and b's height there; *point (optional) receives
// a's nearest point on success. Nothing happens when no pair is found. 0;
// -9 null trace; the codes of TraceSetStartAt.
[[nodiscard]] int32_t TraceSetStartClosestTo(const TRACE_t* a, POINT3_t* point, TRACE_t* b);

// ---- Smoothing ---------------------------------------------------------------

// *result = a copy in which, for four vertices or more, every vertex after
// the first sits at the midpoint of its source vertex and the one before,
// and a copy of the last source record is appended (one vertex more);
// shorter traces are copied unchanged. 0 and nothing for a null trace; -2
// null result; -7.
[[nodiscard]] int32_t TraceSmoothMidpoints(const TRACE_t* trace, TRACE_t** result);
// Two passes of TraceSmoothMidpoints for more than three vertices, *trace
// replaced by the result; shorter traces stay. 0; -2 null address or trace;
// -7 (the trace stays in place).
[[nodiscard]] int32_t TraceSmoothTwice(TRACE_t** trace);
