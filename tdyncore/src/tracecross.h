// Crossings of traces in plan view: two segments, two traces, a trace and a
// list, a trace and itself, a trace and a plane, a trace and a region.
//
// Every test is made on x and y; z is carried along (each hit gets the
// height of its own trace at its parameter). Tests answer yes or no and stop
// at the first crossing; collectors append one TRACECROSS_t per crossing to
// a caller's ARRAY_t of TRACECROSS_t, keeping what it already holds. The
// hits point into the traces: the array is valid while they are unchanged.
//
// Parameter windows: a segment pair counts as crossing (TraceSegIntersect)
// when both parameters lie strictly inside (-1e-14, 1 + 1e-14); collectors
// and tests then accept a hit strictly inside (-1e-6, 1.000001).
//
// End rule: TraceCrossAppendSegs stores a hit within 1e-14 of the end of its
// segment as the start of the following one (its end node, t = 0, key
// index + 1). Self-crossings and plane crossings are stored as found.
//
// A crossing through a vertex is found on both segments that meet there;
// TraceCrossGatherHits keeps one of them when it gathers a trace's hits for
// cutting.
//
// The records are those of testing every segment against every other,
// pruned by the XY box test (1e-6 margin) and the degenerate-length tests;
// long traces and prepared sets reach the pairs through an index of one
// side's segments, which visits the same pairs in the same order, less
// those too far apart to give a crossing.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "error.h"
#include "traceseg.h"

struct TRACENEST_t;

// A cut position on a trace.
struct TRACEHIT_t {
  TRACE_t* trace;    // not owned
  RINGNODE_t* node;  // start node of the position's segment
  double x, y, z;
  double t;     // on that segment: 0 at its first vertex, 1 at its last
  int32_t key;  // sort key of the trace's hits: for crossings the segment index
};

// A crossing of two traces.
struct TRACECROSS_t {
  int32_t kind;     // 1 for every record made here
  TRACEHIT_t hitA;  // on the first trace
  TRACEHIT_t hitB;  // on the second; all zero when the record concerns one trace
};

// ---- Hits ------------------------------------------------------------------

// Sort order of two TRACEHIT_t (ArraySort): by key, then by t; -1, 0 or 1.
[[nodiscard]] int TraceHitCompare(const void* a, const void* b);
// Appends to hits (an ARRAY_t of TRACEHIT_t) every hit of the crossings that
// lies on trace, sorted with TraceHitCompare, leaving out a hit whose point
// lies within 1e-14 (3D) of the previous one kept and whose key differs from
// it by at most 1 (one crossing found on both segments at a vertex). 0; -2
// null argument or a hits array of another element size; ArrayAppend's codes.
[[nodiscard]] int32_t TraceCrossGatherHits(const ARRAY_t* crossings, const TRACE_t* trace, ARRAY_t* hits);
// The sorting and thinning of TraceCrossGatherHits on hits[first..], for
// hits gathered otherwise in the same order. 0; -2 bad arguments.
[[nodiscard]] int32_t TraceCrossThinHits(int32_t first, ARRAY_t* hits);

// ---- Segments --------------------------------------------------------------

// Parameter of point on the segment in its direction of travel: an arc by the
// angle from its start (below 0 or above 1 off the arc); a full circle as
// the fraction of the turn from its start vertex, in [0, 1]; a line by the
// XY projection (not clamped); 0 for a point segment. 0; -2; the arc
// builder's and the projection's errors.
[[nodiscard]] int32_t TraceSegParamOfPoint(const TRACESEG_t* seg, const POINT3_t* point, double* t);
// Height of the segment at parameter t: linear from its first to its last
// vertex (the start's z for a point segment or a null segment).
double TraceSegZAt(const TRACESEG_t* seg, double t);

// Up to two plan-view crossings of two segments with their parameters on
// each, and how many of them count (both parameters strictly inside
// (-1e-14, 1 + 1e-14)); a single counted crossing always comes first. Each
// point has the height of segment A at its parameter. Arcs of one circle
// give the ends of their common part. Parameters are -1 where no crossing
// was found. 0; -2 null output; -9 null segment; the errors of the arc
// primitives (count 0).
[[nodiscard]] int32_t TraceSegIntersect(const TRACESEG_t* a, const TRACESEG_t* b, POINT3_t* point1, double* tA1,
                                        double* tB1, POINT3_t* point2, double* tA2, double* tB2, int32_t* count);
// Crossings of the segment with the plane through planePoint with normal:
// a line by PlnIntersectLine (true z; count 1 when t lies strictly inside
// (-1e-14, 1 + 1e-14)), an arc or circle by PlnIntersectArc / Circle (up to
// two, parameters on the segment from its start vertex). t1 and t2 are -1
// first; point1 and t1 of a line are written whether or not it counts.
// 0; -2 null output; -9 null segment; the plane primitives' errors.
[[nodiscard]] int32_t TraceSegIntersectPlane(const TRACESEG_t* seg, const POINT3_t* planePoint, const POINT3_t* normal,
                                             POINT3_t* point1, double* t1, POINT3_t* point2, double* t2,
                                             int32_t* count);
// Box of the segment: the padded box of an arc or circle
// (CvArcBoxThreePoints3D), the box of a line's ends, empty for a point
// segment. 0; -2 null box; -9 null segment (box unchanged); the arc box's
// errors (box empty).
[[nodiscard]] int32_t TraceSegBox(const TRACESEG_t* seg, BOX_t* box);
// 1 when both have the same kind, start node and end node, else 0.
int32_t TraceSegEqual(const TRACESEG_t* a, const TRACESEG_t* b);
// 1 when the first segment after a whose TraceSegLength is not below
// minLength is b; 0 when another one is or the trace ends first.
int32_t TraceSegFollows(double minLength, const TRACE_t* trace, const TRACESEG_t* a, const TRACESEG_t* b);
// Squared 3D length of a line. 0 with *lengthSquared 0 for a null segment;
// -1 for another kind; -2 null output.
[[nodiscard]] int32_t TraceSegLengthSquared(const TRACESEG_t* seg, double* lengthSquared);

// ---- Records ---------------------------------------------------------------

// Appends a kind-1 record of the crossing at point of segment segA (tA) and
// segB (tB), each hit at its segment's start node with key = its index and
// z = its own trace's height, after the end rule (cursors: the segments'
// end nodes as the walk gave them). 0; -9 null trace, segment or cursor;
// -2 null point or array; ArrayAppend's codes.
[[nodiscard]] int32_t TraceCrossAppendSegs(const POINT3_t* point, TRACE_t* traceA, const TRACESEG_t* segA,
                                           RINGNODE_t* cursorA, double tA, TRACE_t* traceB, const TRACESEG_t* segB,
                                           RINGNODE_t* cursorB, double tB, ARRAY_t* array);
// Appends a kind-1 record holding the two hits as passed. 0; -9 null trace
// or node; -2 null point or array; ArrayAppend's codes.
[[nodiscard]] int32_t TraceCrossAppend(const POINT3_t* pointA, TRACE_t* traceA, RINGNODE_t* nodeA, double tA,
                                       int32_t keyA, const POINT3_t* pointB, TRACE_t* traceB, RINGNODE_t* nodeB,
                                       double tB, int32_t keyB, ARRAY_t* array);

// ---- Collectors ------------------------------------------------------------

// Every crossing of a segment of A with a segment of B. 0 (also for a null
// trace); -2 null array; -7; the first append failure.
[[nodiscard]] int32_t TraceCollectCrossings(TRACE_t* traceA, TRACE_t* traceB, ARRAY_t* array);
// *any 1 when TraceCollectCrossings of A and B would record a crossing, else
// 0; it stops at the first. -2 null any; -7; the first append failure.
[[nodiscard]] int32_t TraceCollectCrossingsAny(TRACE_t* traceA, TRACE_t* traceB, int32_t* any);
// TraceCollectCrossings of traces[pairs[2k]] and traces[pairs[2k + 1]] for k
// from 0 to pairCount - 1 in that order, the same records, each trace's
// segments gathered once for all its pairs. -2 for an index outside the
// traces; -7 without memory.
[[nodiscard]] int32_t TraceCollectCrossingsOfPairs(TRACE_t* const* traces, int32_t traceCount, const int32_t* pairs,
                                                   int32_t pairCount, ARRAY_t* array);
// TraceCollectCrossingsOfPairs, the same records and failures, each trace's
// segment table built at its first pair and held to its last, with the box
// of its segments and the boxes of runs of them, taken once from the table
// and handed to each of its pairs: a pair's walks pass over the runs far
// from the other trace instead of walking or gridding every segment. For
// many pairs of long traces that meet along a little of their length (the
// loops of a region among its islands).
[[nodiscard]] int32_t TraceCollectCrossingsOfPairsHeld(TRACE_t* const* traces, int32_t traceCount, const int32_t* pairs,
                                                       int32_t pairCount, ARRAY_t* array);
// TraceCollectCrossings of every pair of traces of the list, each pair once
// with the earlier trace first, in list order; TraceListsCollectCrossings of
// every trace of listA with every trace of listB. Each trace's segments are
// measured once, and pairs whose boxes lie apart are passed over. 0; -2 null
// array; -7; the first failure of the appends.
[[nodiscard]] int32_t TraceListCollectCrossings(TRACELISTNODE_t* list, ARRAY_t* array);
[[nodiscard]] int32_t TraceListsCollectCrossings(TRACELISTNODE_t* listA, TRACELISTNODE_t* listB, ARRAY_t* array);
// TraceCollectCrossings, then in the records it appended the hit of each
// trace that is one clockwise arc or circle gets t = 1 - t. 0; -2 null
// argument; the collector's and the orientation's failures.
[[nodiscard]] int32_t TraceCollectCrossingsOriented(TRACE_t* traceA, TRACE_t* traceB, ARRAY_t* array);
// Every crossing of two segments of the trace that are not neighbours (nor
// neighbours across segments shorter than 1e-6, nor the first and last
// long segment meeting at the closing vertex). 0; -9 null trace; -2 null
// array; -7; the first append failure.
[[nodiscard]] int32_t TraceCollectSelfCrossings(TRACE_t* trace, ARRAY_t* array);
// TraceSelfIntersects, then, when the trace crosses itself,
// TraceCollectSelfCrossings: one table of segments and one grid serve both
// walks. *crosses as TraceSelfIntersects gives it; array as the collection
// leaves it, untouched without a crossing. 0; -9 null trace; -2 null array
// or output; -7; the first append failure.
[[nodiscard]] int32_t TraceCollectSelfCrossingsIfAny(TRACE_t* trace, ARRAY_t* array, int32_t* crosses);
// Clears the array, then collects the crossings of the trace with every
// other trace of the list (the trace itself skipped), each pair's records
// without those whose hit A repeats an earlier one of the pair within 1e-14.
// 0; -2 null argument or empty list; -7; the first failure.
[[nodiscard]] int32_t TraceCollectListCrossings(TRACE_t* trace, TRACELISTNODE_t* list, ARRAY_t* array);
// One record (hit B zero) per crossing of a segment with the plane: lines,
// arcs and circles (an arc that cannot be built has none). 0 (also for a
// null trace); -2 null argument; the first append failure.
[[nodiscard]] int32_t TraceCollectPlaneCrossings(TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal,
                                                 ARRAY_t* array);
// Clears the array, then collects the crossings of the node's trace with the
// nest node's trace and with the trace of every node of the island list
// (normally the nest node's children). 0; -2 null list node, nest node or
// array; the first failure.
[[nodiscard]] int32_t TraceCollectRegionCrossings(const TRACELISTNODE_t* node, const TRACENEST_t* nest,
                                                  const TRACENEST_t* islands, ARRAY_t* array);

// Traces prepared once for many collections against all of them (pattern
// lines against the loops of a region): TraceCrossSetCollect(set, trace,
// array) appends the records of TraceCollectCrossings(trace, member) for
// each member in turn, the same records in the same order. Each member's
// segments are measured once; once single lines come in a run of parallel
// ones they are filed by their place across the run, and other queries go
// through a grid of them. The members must stay unchanged while the record
// lives. Create: 0; -2 null output, count below 0 or null
// traces with a count; -7 (nothing made). Collect: 0; -2 null set or
// array; the collector's codes.
struct TRACECROSSSET_t;
[[nodiscard]] int32_t TraceCrossSetCreate(TRACE_t* const* traces, int32_t count, TRACECROSSSET_t** set);
[[nodiscard]] int32_t TraceCrossSetCollect(TRACECROSSSET_t* set, TRACE_t* trace, ARRAY_t* array);
void TraceCrossSetFree(TRACECROSSSET_t** set);
// TraceCrossSetCollect of each of count traces in turn: the records of line
// k (from starts[k] to starts[k + 1], starts holding count + 1 entries) are
// those TraceCrossSetCollect(set, lines[k], array) would append then. A run
// of parallel single lines is collected in one sweep over the members'
// segments, each meeting the lines across its own range directly.
// 0; -2 null set, array or starts, count below 0 or null lines with a
// count; the collector's codes (array then holds some of the records).
[[nodiscard]] int32_t TraceCrossSetCollectLines(TRACECROSSSET_t* set, TRACE_t* const* lines, int32_t count,
                                                ARRAY_t* array, int32_t* starts);

// ---- Tests -----------------------------------------------------------------

// *crosses = 1 when a segment of A crosses a segment of B (first accepted
// pair), else 0. Segments shorter than max(tolerance, 1e-14) are passed
// over. 0 (crosses 0 for a null trace); -2 null output; -7.
[[nodiscard]] int32_t TraceCrossesTrace(double tolerance, const TRACE_t* traceA, const TRACE_t* traceB,
                                        int32_t* crosses);
// A reference trace prepared once for many TraceCrossesTrace(tolerance,
// trace, reference) tests: its segments and their grid are made once.
// Create: 0; -2 null argument; -7. The reference must stay unchanged while
// the record lives.
struct TRACECROSSREF_t;
[[nodiscard]] int32_t TraceCrossRefCreate(double tolerance, const TRACE_t* reference, TRACECROSSREF_t** ref);
// *crosses as TraceCrossesTrace(tolerance, trace, reference) gives it. 0; -2
// null record or output.
[[nodiscard]] int32_t TraceCrossRefTest(TRACECROSSREF_t* ref, const TRACE_t* trace, int32_t* crosses);
void TraceCrossRefFree(TRACECROSSREF_t** ref);
// 1 when the trace crosses a trace of the list, else 0. The trace itself,
// when listed, is tested like any other and crosses itself.
int32_t TraceCrossesList(const TRACE_t* trace, const TRACELISTNODE_t* list);
// As TraceCrossesTrace, but crossings within the fraction of the free ends
// (the start of each trace's first segment at least fraction long, the end
// of its last) do not count. 0 (crosses 0 for a null trace or one without
// vertex); -2 when a trace has no segment at least fraction long, or null
// output; -7.
[[nodiscard]] int32_t TraceCrossesTraceInside(double fraction, const TRACE_t* traceA, const TRACE_t* traceB,
                                              int32_t* crosses);
// *crosses = 1 when two segments of the trace that are not neighbours cross
// (as TraceCollectSelfCrossings, first pair of a segment pair only). 0
// (crosses 0 without a segment of length 1e-14); -9 null trace; -2 null
// output; -7.
[[nodiscard]] int32_t TraceSelfIntersects(const TRACE_t* trace, int32_t* crosses);
