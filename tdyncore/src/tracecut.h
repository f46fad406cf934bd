// Cutting traces into pieces: at cut positions (TRACEHIT_t), at the
// crossings gathered by tracecross.h, at planes, points, one position,
// corners, the seams between lines and arcs, vertices marked deleted, and
// above a height.
//
// Pieces are new traces appended in trace order to the caller's list (which
// may hold traces already; they are never touched). Vertices of a piece made
// at hits are whole copies of the source records: vertices between the cuts
// lose TRACEVTX_SPLIT (in the copy only: the source is never written), a cut
// end is a copy of the record that starts the cut segment moved to the cut
// point with TRACEVTX_SPLIT set, and an arc or circle cut between parameters
// t0 and t1 becomes the arc through its point at (t0 + t1) / 2, whose new
// interior vertex is a copy of the record before it with
// TRACEVTX_ARC_INTERIOR set and TRACEVTX_SPLIT cleared.
//
// Cutting is "collect, then cut": gather the crossings of all traces first,
// then cut each trace once at the hits that refer to it.
//
// Failures are reported (ErrorReport) and returned; nothing half-built is
// handed out: the caller's list and traces stay as they were, except where a
// row says that an operation consumes its trace.
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"

struct TRACEHIT_t;  // tracecross.h

// A copy of a whole vertex record moved to point, with the flag bits set
// added and those of clear removed: how cut ends and new arc interior
// vertices are made.
inline TRACEVERTEX_t TraceVertexCopyAt(const TRACEVERTEX_t& source, const POINT3_t& point, int32_t set, int32_t clear) {
  TRACEVERTEX_t vertex = source;
  TraceVertexSetPoint(&vertex, point);
  vertex.flags = (vertex.flags & ~clear) | set;
  return vertex;
}

// ---- Cutting at hits -------------------------------------------------------

// Cuts the trace at the hits (an ARRAY_t of TRACEHIT_t on this trace, sorted
// here in place with a stable sort by key, then t) and appends the pieces,
// which carry the trace's motion code. Distances are taken in XY for a mode3D
// of 0, in space otherwise. A hit within 1e-14 of the start (or at t 0 of
// the first node) makes no piece before it, one at the end none after it.
// With join set, a closed trace cut at two hits or more, at neither end, has
// its first and last piece joined over the closing point (held twice). A
// trace cut only where it closes comes back whole with both ends flagged.
// Source vertices copied into pieces lose TRACEVTX_SPLIT on the source too.
// No hit: TRACEVTX_SPLIT cleared on the source, one copy of it with motion
// code 0. 0 (nothing for a null trace); -2 null hits or list,
// a hits array of another element size, a hit with a coordinate or t that
// is not finite, or hits that do not name, in their sorted order, start
// nodes of the trace's segments (or its last node at t 0); -19 a trace
// without vertices; -7.
[[nodiscard]] int32_t TraceSplitAtHitsMode(int32_t mode3D, int32_t join, ARRAY_t* hits, const TRACE_t* trace,
                                           TRACELISTNODE_t** list);
// TraceSplitAtHitsMode in XY / in space.
[[nodiscard]] int32_t TraceSplitAtHits(int32_t join, ARRAY_t* hits, const TRACE_t* trace, TRACELISTNODE_t** list);
[[nodiscard]] int32_t TraceSplitAtHits3D(int32_t join, ARRAY_t* hits, const TRACE_t* trace, TRACELISTNODE_t** list);
// TraceSplitAtHits; for a trace that is one clockwise arc or circle the hits
// are cut from a copy whose parameters are 1 - |t|. -2 null argument; the
// codes of the orientation and the copy.
[[nodiscard]] int32_t TraceSplitAtHitsOriented(int32_t join, ARRAY_t* hits, const TRACE_t* trace,
                                               TRACELISTNODE_t** list);

// ---- Cutting at crossings --------------------------------------------------

// Cuts the trace (join set) at the hits of the TRACECROSS_t array that lie on
// it (TraceCrossGatherHits: a crossing through a vertex counts once); without
// one (also for a null or empty array) TRACEVTX_SPLIT is cleared on the
// source and one copy of it with motion code 0 is appended. 0
// (nothing for a null trace); -2 null list; the codes of the ends, the
// gathering and the cut.
[[nodiscard]] int32_t TraceSplitAtCrossings(const ARRAY_t* crossings, const TRACE_t* trace, TRACELISTNODE_t** list);
// A test of a piece as it is made: 1 keeps it, 0 drops it, a negative code
// stops the cut with that code.
using TracePieceTest = int32_t (*)(void* context, const TRACE_t* piece);
// TraceSplitAtCrossings keeping only the pieces that pass the test, which
// sees each one, in order, as it would be appended (without its motion
// code); a dropped piece is never handed out. On failure nothing is
// appended. A null test keeps every piece.
[[nodiscard]] int32_t TraceSplitAtCrossingsKept(const ARRAY_t* crossings, const TRACE_t* trace, TracePieceTest test,
                                                void* context, TRACELISTNODE_t** list);
// TraceSplitAtCrossingsKept for many traces in a row: the nodes of the kept
// pieces of a two-vertex line come from the spare nodes of stock (a heap
// ring of TRACEVERTEX_t, empty to begin with), refilled in blocks, so that
// thousands of short pieces share blocks. RingFree the stock after the last
// cut; the pieces keep their nodes. Returns as TraceSplitAtCrossingsKept.
[[nodiscard]] int32_t TraceSplitAtCrossingsKeptFrom(RING_t* stock, const ARRAY_t* crossings, const TRACE_t* trace,
                                                    TracePieceTest test, void* context, TRACELISTNODE_t** list);
// One of the pieces TraceSplitAtHits (join set) cuts the trace into at the
// count hits, given as that cut takes them (sorted and valid, as
// TraceCrossGatherHits leaves them), made alone and appended to *list with
// its motion code, the marks of the runs it copies cleared on the source as
// the cut clears them: the piece from hit `from` (-1: the trace's start) to
// hit `to` = from + 1 (count: the trace's end); from -1 to count, the whole
// trace cut where it closes; from count - 1 to 0, the last piece with the
// first joined behind it. Without hits, the uncut copy. A linking walk
// that takes only some boundary pieces makes just those. 0; -2 null trace
// or list, a trace without vertices, a negative count, no hits for a
// positive count, or any other from and to; -7.
[[nodiscard]] int32_t TraceCutPieceAtHits(const TRACE_t* trace, const TRACEHIT_t* hits, int32_t count, int32_t from,
                                          int32_t to, TRACELISTNODE_t** list);
// TraceCutPieceAtHits for many pieces in a row: a piece's nodes come from
// the spare nodes of stock (a heap ring of TRACEVERTEX_t, empty to begin
// with), refilled in blocks, so that thousands of short pieces share blocks.
// RingFree the stock after the last cut; the pieces keep their nodes.
// Returns as TraceCutPieceAtHits; -2 also for a null or pooled stock or one
// of another element size.
[[nodiscard]] int32_t TraceCutPieceAtHitsFrom(RING_t* stock, const TRACE_t* trace, const TRACEHIT_t* hits,
                                              int32_t count, int32_t from, int32_t to, TRACELISTNODE_t** list);
[[nodiscard]] int32_t TraceSplitAtCrossings3D(const ARRAY_t* crossings, const TRACE_t* trace, TRACELISTNODE_t** list);
// Replaces the list by the pieces of every trace cut at its crossings with
// the other traces of the list (not with itself). A list of fewer than two
// traces stays. 0; -2 null address or list; the first failure of the
// collector or the cuts (the list unchanged).
[[nodiscard]] int32_t TraceListSplitAtCrossings(TRACELISTNODE_t** list);
// Replaces both lists by their pieces cut at the crossings between the
// lists. 0; -2 null address or list; the first failure (both unchanged).
[[nodiscard]] int32_t TraceListsSplitAtCrossings(TRACELISTNODE_t** listA, TRACELISTNODE_t** listB);
// Replaces the list by its pieces cut at the crossings with the cutters,
// which stay. A trace's reference attachment (its first attachment, when of
// kind TRACEATTACH_REFERENCE) is added to each of its pieces; the pieces of
// a trace planar (1e-6) in a plane parallel to XY get its start's z. 0; -2
// null argument; the first failure (the list unchanged).
[[nodiscard]] int32_t TraceListSplitByList(TRACELISTNODE_t* cutters, TRACELISTNODE_t** list);
// Cuts the trace at its crossings with the plane (TraceCollectPlaneCrossings)
// in XY / in space. 0; -2 null trace or list; the codes of the collector and
// the cut.
[[nodiscard]] int32_t TraceSplitByPlane(TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal,
                                        TRACELISTNODE_t** list);
[[nodiscard]] int32_t TraceSplitByPlane3D(TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal,
                                          TRACELISTNODE_t** list);

// ---- Cutting at other places -----------------------------------------------

// Cuts (TraceSplitAtHits) at the points of an ARRAY_t of POINT3_t, given in
// their order along the trace, each at its nearest position in space. 0;
// -2 null argument or a points array of another element size; -1 when a
// point lies farther than 1e-14 from the trace (nothing is cut); the cut's
// codes.
[[nodiscard]] int32_t TraceSplitAtPoints(int32_t join, const ARRAY_t* points, const TRACE_t* trace,
                                         TRACELISTNODE_t** list);
// Appends the two pieces of the trace cut at one position: the segment
// starting at node, parameter t, the point as given (a cut at a vertex
// leaves two coincident vertices). Records are copied unchanged; the cut
// ends get TRACEVTX_SPLIT added; both pieces have motion code 0. 0; -2 null
// trace, point or list, or a node that starts no segment of the trace; -7.
[[nodiscard]] int32_t TraceSplitAtPosition(const TRACE_t* trace, RINGNODE_t* node, const POINT3_t* point, double t,
                                           TRACELISTNODE_t** list);
// *list = the pieces of the trace cut (join set) at every segment start
// vertex whose corner angle (degrees, 180 for a straight run, positions
// alone) is at most the limit, the closing vertex of a closed trace
// included; without one a copy. *list is null first. 0 (nothing for a null
// trace); -2 null list; -7; the cut's codes.
[[nodiscard]] int32_t TraceSplitAtCorners(double limit, const TRACE_t* trace, TRACELISTNODE_t** list);
// Replaces each trace of more than one segment by its TraceSplitAtCorners
// pieces, in order. 0; -2 null address; the first failure (list unchanged).
[[nodiscard]] int32_t TraceListSplitAtCorners(double limit, TRACELISTNODE_t** list);
// Replaces each trace by its TraceSplitAtArcsCopy pieces, each cut at its
// corners. 0; -2 null address; the first failure (list unchanged).
[[nodiscard]] int32_t TraceListSplitAtArcsAndCorners(double limit, TRACELISTNODE_t** list);
// *list = the trace taken apart into runs of lines (bare vertices at the
// run's start, then copies of the line ends; lines shorter than 1e-6 do not
// start a run), arc traces, circle traces and one-vertex nodes, in order. A
// trace without segments gives one copy. *list is null first. 0; -2 null
// trace or list; -7; the builders' codes.
[[nodiscard]] int32_t TraceSplitAtArcs(const TRACE_t* trace, TRACELISTNODE_t** list);
// As TraceSplitAtArcs, but runs of lines are copies of the vertex records
// (no length test) and one-vertex segments are left out.
[[nodiscard]] int32_t TraceSplitAtArcsCopy(const TRACE_t* trace, TRACELISTNODE_t** list);
// Replaces each trace by its TraceSplitAtArcs pieces, in order. 0; -2 null
// address; the first failure (list unchanged).
[[nodiscard]] int32_t TraceListSplitAtArcs(TRACELISTNODE_t** list);
// Consumes *trace: *list = the runs of its vertices whose flags are not
// TRACEVTX_DELETE_MARK, in order; the first run keeps the trace's ring, motion
// code and attachments, the others are new traces of motion code 0. *list is
// null first; *trace becomes null. 0 (nothing for a null trace); -2 null
// list; -7 (the trace stays the caller's, unchanged).
[[nodiscard]] int32_t TraceSplitAtDeleted(TRACE_t** trace, TRACELISTNODE_t** list);
// Consumes *trace: *list = its pieces that lie no more than 1e-6 above z,
// each ending at a vertex inserted on the level where the trace crosses it.
// *list is null first. 0 (nothing for a null trace); -2 null list; -7 (the
// trace stays the caller's, unchanged).
[[nodiscard]] int32_t TraceClipAboveZ(double z, TRACE_t** trace, TRACELISTNODE_t** list);
// Replaces the list by the TraceClipAboveZ pieces of every trace; each piece's
// node takes the tag of the node it came from. 0; -2 null address; -7 (the
// list unchanged).
[[nodiscard]] int32_t TraceListClipAboveZ(double z, TRACELISTNODE_t** list);
