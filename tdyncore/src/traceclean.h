// Cleaning, simplifying and filtering traces: simplification within a
// tolerance (with an optional caller test per vertex), even resampling,
// sameness of two traces, and filters and takes over trace lists.
//
// List filters pop every node once, keep the passing nodes in their order
// and free the others with their traces. A null list pointer gives 0 unless
// a row says otherwise. Failures are reported and passed on.
#pragma once

#include <cstdint>

#include "trace.h"

// The caller test of TraceSimplify: non-zero allows the candidate vertex
// (between previous and next) to be removed, 0 forbids it. userData is
// handed through unchanged.
using TraceSimplifyTest = int32_t (*)(void* userData, const TRACEVERTEX_t* candidate, const TRACEVERTEX_t* previous,
                                      const TRACEVERTEX_t* next);

// Removes, in place, every vertex whose removal keeps the trace within tol
// (3D) of all vertices removed so far; the first and last vertex stay, and so
// do vertices next to an arc interior vertex. Without a test it also flattens
// arcs that lie within tol of their chord (an arc that starts the trace or
// follows another arc stays) and drops the interior vertices of circles of
// no radius. With a test, arcs and circles are left alone and a vertex goes
// only when the test allows it. Vertices whose flags are TRACEVTX_DELETE_MARK
// count as removed. Fewer than three vertices: unchanged. 0; -2 null trace.
[[nodiscard]] int32_t TraceSimplify(double tol, void* userData, TraceSimplifyTest test, TRACE_t* trace);
// TraceSimplify on every trace; traces left without vertices are freed with
// their nodes. 0; the first failure (-2 for a node without a trace): the
// traces simplified so far, the failing node and those not reached stay in
// the list in order.
[[nodiscard]] int32_t TraceListSimplify(double tol, void* userData, TraceSimplifyTest test, TRACELISTNODE_t** list);
// TraceRemoveZeroSegments on every trace; a node whose trace vanishes, or
// that has none, is freed. 0; the first failure, which stops (the nodes not
// reached stay).
[[nodiscard]] int32_t TraceListRemoveZeroSegments(TRACELISTNODE_t** list);
// *out = a new polyline with evenly spaced vertices along the trace (its
// arcs tessellated at TOL_CHORD first): with *step, n = trunc(L / step)
// interior vertices at spacing L / (n + 1); else with *count, count - 1 at
// L / count; with neither (or L below the step, or a count of at most 1) only
// copies of the first and last vertex record. An interior vertex is a copy
// of the record that starts the segment it lies on, moved. The step wins
// when both are given. 0; -9 null trace; -2 null out, count below 0, step at
// most 1e-14 or a step that gives more vertices than an int32 holds; -7
// (*out unchanged).
[[nodiscard]] int32_t TraceResample(const TRACE_t* trace, const double* step, const int32_t* count, TRACE_t** out);
// As TraceResample with lengths measured across the unit direction: a step d
// counts |d - n (n . d)|, nothing when it is near-vertical along a
// near-vertical direction; the total is TraceLengthAcross.
[[nodiscard]] int32_t TraceResampleProjected(const TRACE_t* trace, const double* step, const int32_t* count,
                                             const POINT3_t* direction, TRACE_t** out);
// *same = 1 when both traces have the same number of vertices and these match
// pairwise within tol in x, y and z, forward or (when the first of a matches
// not the first but the last of b) backward; else 0. 0; -2 null argument.
[[nodiscard]] int32_t TraceSameVertices(const TRACE_t* a, const TRACE_t* b, double tol, int32_t* same);
// 1 when the trace has fewer than two vertices, its length cannot be taken
// or lies below minLength; else 0.
int32_t TraceIsShorterThan(const TRACE_t* trace, double minLength);

// ---- List filters (a trace stays when ...) --------------------------------

// closed in XY: area above minArea, else length above minLength; open:
// length above minLength. A failing area or length drops the trace. 0.
int32_t TraceListRemoveTiny(double minLength, double minArea, TRACELISTNODE_t** list);
// open: always; closed in XY: as TraceListRemoveTiny. 0.
int32_t TraceListRemoveTinyClosed(double minLength, double minArea, TRACELISTNODE_t** list);
// closed in XY: area above minArea; open: length above minLength. 0.
int32_t TraceListRemoveSmall(double minLength, double minArea, TRACELISTNODE_t** list);
// closed in XY: the largest of its areas on the XY, XZ and YZ planes is above
// minArea (any failing area drops it); open: length above minLength. 0.
int32_t TraceListRemoveSmallProjected(double minLength, double minArea, TRACELISTNODE_t** list);
// closed in XY with area above minArea and, when maxArea is given, at most
// *maxArea; open traces go. 0.
int32_t TraceListKeepAreaRange(double minArea, const double* maxArea, TRACELISTNODE_t** list);
// open: always; closed in XY: area above minArea and, for a non-zero
// maxArea, at most maxArea. A closed trace whose area fails stays. 0; the
// first failing area.
[[nodiscard]] int32_t TraceListKeepAreaBetween(double minArea, double maxArea, TRACELISTNODE_t** list);
// its length can be taken, is above minLength and, for a non-zero
// maxLength, at most maxLength. 0.
int32_t TraceListKeepLengthRange(double minLength, double maxLength, TRACELISTNODE_t** list);
// its length is above maxLength; a node whose length fails (no trace) goes.
// 0; the first failing length.
[[nodiscard]] int32_t TraceListRemoveShort(double maxLength, TRACELISTNODE_t** list);
// TraceIsShorterThan gives 0. 0.
int32_t TraceListRemoveShorterThan(TRACELISTNODE_t** list, double minLength);
// TraceIsDegenerate gives 0. 0.
int32_t TraceListRemoveDegenerate(TRACELISTNODE_t** list);
// closed in XY. 0.
int32_t TraceListRemoveOpen(TRACELISTNODE_t** list);
// not degenerate, or degenerate with its start 1e-6 or farther (XY) from
// every other trace then in the list; nodes without vertices stay.
void TraceListRemoveStrayPoints(TRACELISTNODE_t** list);
// no earlier trace of the list has the same vertices (TraceSameVertices with
// tol): of each set of copies the first stays. 0; -2 null or empty list.
[[nodiscard]] int32_t TraceListRemoveDuplicates(TRACELISTNODE_t** list, double tol);

// ---- Taking traces out of a list ------------------------------------------

// *trace = the trace closed in XY of the largest area (the first of equal
// ones), and the rest of the list is freed (*list null). A null list pointer
// gives 0 and does nothing. 0; -2 null trace pointer; -1 (list unchanged)
// for an empty list or when no trace is closed.
[[nodiscard]] int32_t TraceListTakeLargest(TRACELISTNODE_t** list, TRACE_t** trace);
// As TraceListTakeLargest for the largest product of the XY box sides
// (TraceGetBoxInFrame); -1 (list unchanged) when every product is 0.
[[nodiscard]] int32_t TraceListTakeLargestBox(TRACELISTNODE_t** list, TRACE_t** trace);
// Moves the nodes whose traces have a length of at most 1e-14 to the end of
// *out, in order. 0; -2 null out.
[[nodiscard]] int32_t TraceListTakeZeroLength(TRACELISTNODE_t** list, TRACELISTNODE_t** out);
// Moves the nodes whose traces are longer than 1e-14 and closed in 3D
// (TraceIsClosed) to the end of *out, in order. 0; -2 null out.
[[nodiscard]] int32_t TraceListTakeClosed(TRACELISTNODE_t** list, TRACELISTNODE_t** out);
