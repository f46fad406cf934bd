// Joining and chaining traces end to end, and closing small end gaps.
//
// The start and end of a trace are the positions of its first and last
// vertex; its end gap is their distance (3D or XY as each operation says).
// End pairings, as the nearest-ends queries name them (traceclosest.h):
//   0 end of a to start of b    join: a then b
//   1 end of a to end of b      join: a then b reversed
//   2 start of a to start of b  join: b reversed then a
//   3 start of a to end of b    join: b then a
//
// Ownership: an operation that consumes a trace takes the address of its
// pointer and clears it. A joined trace keeps the ring header (motion code
// and attachments) of the destination the caller named. List operations free
// the nodes whose traces they merged into others; nodes without a trace are
// passed over and stay where they are. Failures are reported and passed on;
// list operations stop at the first one, leaving every trace owned by one
// node.
#pragma once

#include <cstdint>

#include "trace.h"

// ---- Single traces -------------------------------------------------------

// Moves every vertex of *src behind the last vertex of *dst (a null *dst
// takes src; attachments as RingAppendRing says), clears *src, then removes
// zero-length segments of *dst (which may free it). 0; -2 null src or dst
// pointer, null *src, or rings that do not fit (both unchanged); the codes of
// TraceRemoveZeroSegments.
[[nodiscard]] int32_t TraceAppend(TRACE_t** src, TRACE_t** dst);
// Removes lines, arcs and circles of length within 1e-14 in place, keeping
// the record of each such segment's start vertex; a trace left with one
// vertex is freed and *trace cleared. A null or empty trace gives 0. 0; -9
// from a failed vertex deletion.
[[nodiscard]] int32_t TraceRemoveZeroSegments(TRACE_t** trace);
// Moves the vertex that follows node (not the first vertex again) to the
// trace's spare nodes. 0; -9 null node or trace, or node is the last vertex.
[[nodiscard]] int32_t TraceDeleteVertexAfter(RINGNODE_t* node, TRACE_t** trace);
// Joins *src to *dst at the first pair of ends closer than tol (strictly), in
// the order start-start, start-end of src, end-start of src, end-end: src is
// reversed where needed, the src vertex at the joint is dropped (the dst
// record stays). The header of the trace whose vertices come first survives
// in *dst with its motion code and attachments: src's where dst's start
// meets src, dst's where dst's end does; the other header is freed with its
// attachments and *src cleared. A null *dst takes src. 0; -2 null pointers, null
// *src, *src == *dst, or rings that do not fit; -19 an empty trace; -1 when
// no ends are close enough (both unchanged).
[[nodiscard]] int32_t TraceJoin(TRACE_t** dst, TRACE_t** src, double tol);
// Appends *src without its first vertex behind *dst (a null *dst takes src),
// clearing *src. When the offset side changes at the joint (the last vertex
// of dst on one side, the first of src on the other), the last vertex of dst
// gets the flags TRACEVTX_SPLIT | TRACEVTX_SIDE2 and nothing else. A null src
// pointer or *src gives 0. 0; -2 null dst pointer or rings that do not fit
// (both unchanged).
[[nodiscard]] int32_t TraceAppendAtJoint(TRACE_t** src, TRACE_t** dst);
// Closes an XY end gap that lies in (1e-14, tol]: with tol at most 1e-6 the
// last vertex takes the first vertex's x, y and z (its other fields stay);
// otherwise a vertex at the first vertex's position (flags and every other
// field 0) is appended. Any other trace, a null or an empty one, is left as
// it is. 0; -7 when the vertex cannot be appended (the trace stays open and
// unchanged).
[[nodiscard]] int32_t TraceCloseGap(double tol, TRACE_t* trace);
// Makes a nearly closed trace exactly closed: when the 3D end gap lies in
// (1e-14, tol], the trace is not straight (TraceIsOnStartEndLine at 1e-14)
// and longer than 2 tol, the last vertex record becomes a copy of the first.
void TraceSnapClosed(double tol, TRACE_t* trace);
// *flag = 1 when every vertex (arc interior vertices as points) lies within
// tol of the line through start and end (their midpoint when they coincide);
// a two-vertex trace is straight. *flag is 0 first. 0; -2 null trace or
// flag; -3 fewer than two vertices or a length below tol; TraceLength's codes.
[[nodiscard]] int32_t TraceIsOnStartEndLine(double tol, const TRACE_t* trace, int32_t* flag);
// Drops the last vertex of a trace of two or more vertices closed in XY
// within 1e-14. 0; -2 null trace.
[[nodiscard]] int32_t TraceRemoveClosingVertex(TRACE_t* trace);
// The nearest pair of ends in XY: *pairing (ties keep the lower pairing) and
// *dist; either output may be null. 0; -9 null trace; -19 empty trace.
[[nodiscard]] int32_t TraceNearestEndsXY(const TRACE_t* a, const TRACE_t* b, int32_t* pairing, double* dist);
// XY area of the trace that joining copies of a and b by the pairing gives
// (TraceAppend, so the joint's zero-length step goes); 0 when that trace is
// not closed in XY, for a pairing outside 0..3, a null trace or any failure.
// a and b stay unchanged.
double TraceJoinedArea(const TRACE_t* a, const TRACE_t* b, int32_t pairing);
// Removes the attachments of the kind, keeping the others in order; owned
// trace lists and traces are freed with them, other kinds' data is left to
// its owner. 0; -2 null trace or a trace without attachments.
[[nodiscard]] int32_t TraceRemoveAttachmentsOfKind(TRACE_t* trace, int32_t kind);

// ---- Trace lists ---------------------------------------------------------

// Appends the trace of every later node, in order, to the first node's trace
// (TraceAppend) and frees the later nodes; nodes without a trace are freed.
// 0; -2 null list pointer; the first failure of an append, which stops the
// walk with the failing node and those after it left behind the first.
[[nodiscard]] int32_t TraceListConcatenate(TRACELISTNODE_t** list);
// Chains open traces end to start: the trace whose start lies nearest in XY
// (strictly below tol; ties to the first) to an open trace's end is appended
// to it and its node freed, and the walk restarts at the head until a walk
// joins nothing. Traces closed in XY (as current) or in 3D (as candidate)
// within 1e-14 are passed over. 0; -2 null or empty list; append failures.
[[nodiscard]] int32_t TraceListJoinEndToStart(double tol, TRACELISTNODE_t** list);
// Chains open traces at their nearest ends, reversing as needed: each open
// trace is compared with the open traces after it in the list; the nearest
// pair of ends closer than tol joins (pairing 0 or 1 appends the candidate
// and the same node is examined again; 2 or 3 puts the candidate in front,
// the node keeps the joined trace and the walk restarts at the head).
// Closed means a 3D end gap within 1e-14 for two or more vertices. 0; -2
// null or empty list; failures of the ends and the appends.
[[nodiscard]] int32_t TraceListChainOpen(double tol, TRACELISTNODE_t** list);
// As TraceListChainOpen; a trace with a 3D end gap within tol counts as closed.
[[nodiscard]] int32_t TraceListChainOpenTol(double tol, TRACELISTNODE_t** list);
// As TraceListChainOpenTol, with gaps and ends measured in XY.
[[nodiscard]] int32_t TraceListChainOpenXY(double tol, TRACELISTNODE_t** list);
// As TraceListChainOpenTol, joining only where the join closes a loop whose
// area (TraceJoinedArea) is at least tol.
[[nodiscard]] int32_t TraceListChainToLoops(double tol, TRACELISTNODE_t** list);
// Joins the trace of *node (a node not in the list) to the open list traces
// that continue it within tol (3D, the nearest of each): a follower (its
// start at the node's end) is appended to the node's trace, and the node's
// trace to a predecessor (its end at the node's start). The joined trace
// stays in the predecessor's node, else goes to the follower's; the node is
// then freed and *node cleared. Without either nothing changes. 0; -2 null
// node pointer, null or empty list; failures of the ends and the appends.
[[nodiscard]] int32_t TraceListJoinNode(double tol, TRACELISTNODE_t** node, TRACELISTNODE_t** list);
// When the last trace ends where the first starts (XY, 1e-14), appends the
// first trace to the last and frees the first node. 0; -2 null list pointer;
// the append's failure (list unchanged).
[[nodiscard]] int32_t TraceListJoinLastToFirst(TRACELISTNODE_t** list);
// TraceCloseGap with tol on every trace. 0; the first failure, which stops.
[[nodiscard]] int32_t TraceListCloseGaps(double tol, TRACELISTNODE_t* list);
// TraceSnapClosed with tol on every trace.
void TraceListSnapClosed(double tol, TRACELISTNODE_t* list);
// 0 when every trace is closed in XY within 1e-14; -1 (not reported) at the
// first that is not or a node without a trace; -9 null list.
[[nodiscard]] int32_t TraceListCheckClosedXY(const TRACELISTNODE_t* list);
// Moves the nodes whose traces are nearly closed (3D end gap at most tol, not
// straight at 1e-14, longer than 2 tol) to the end of *out, snapping a gap
// above 1e-14 closed as TraceSnapClosed does; the other nodes stay in order.
// Every node is examined. 0; -2 null list or out pointer; the first failure
// of the straightness test (-3 for a trace within tol of closed that has
// fewer than two vertices or no length).
[[nodiscard]] int32_t TraceListTakeNearlyClosed(double tol, TRACELISTNODE_t** list, TRACELISTNODE_t** out);
// Merges runs of consecutive single-arc traces whose XY circles
// (CvArcFromThreePoints on the first, second and last vertex) agree within tol
// in radius and centre (3D) with the run's first: its last vertex takes the
// last arc's position and the merged nodes are freed. 0; -2 null or empty list.
[[nodiscard]] int32_t TraceListMergeCoCircularArcs(TRACELISTNODE_t** list, double tol);
// TraceRemoveAttachmentsOfKind on every trace that has attachments. 0; -2
// null list; the first failure, which stops.
[[nodiscard]] int32_t TraceListRemoveAttachmentsOfKind(TRACELISTNODE_t* list, int32_t kind);

// ---- Trace groups ----------------------------------------------------------

// Mode 0: start and start tangent of the first trace of the group's list
// that has vertices; other modes: end and end tangent of the last such trace.
// tangent may be null. 0; -2 null group or point, or no trace with vertices.
[[nodiscard]] int32_t TraceGroupGetEnd(int32_t mode, const TRACEGROUP_t* group, POINT3_t* point, POINT3_t* tangent);
// Walks the groups in order: a group without a trace is freed with its
// traces; a group that starts within 1e-6 (3D) of the end of the last group
// kept gives its nodes, in order, to that group's list (nodes without a trace
// or with a length below 1e-6 are freed) and is freed; other groups are kept.
// 0; -2 null pointer; the first failure, which keeps the groups not yet
// merged in order.
[[nodiscard]] int32_t TraceGroupListMergeTouching(TRACEGROUP_t** groups);
// TraceListConcatenate on the trace list of every group. 0; the first
// failure, which stops.
[[nodiscard]] int32_t TraceGroupListConcatenate(TRACEGROUP_t* groups);
