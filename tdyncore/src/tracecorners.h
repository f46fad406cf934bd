// Corner moves: the corners of a trace, and moves that replace the arc an
// offset trace runs around an outside corner: a sharp corner (the offset
// lines extended until they meet), a fillet of chosen size between those
// lines, or a loop that runs past the corner, turns on a circle outside it
// and comes back.
//
// Corner windows are in degrees. Kind 1 (the trace turns in the sense asked
// for: left with sense non-zero, right with sense 0) measures the angle
// between the reversed incoming and the outgoing direction, in [0, 180]: 180
// for a straight run, small for a hairpin. Kind 0 (the other turns) measures
// 360 minus that angle, in [180, 360].
//
// Positions on an offset trace are given as for cutting: the point, the
// start node of the segment holding it and the parameter on that segment.
// The move builders take a context pointer of the caller's that must not be
// null (nothing is done otherwise) and is never read.
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"

// One corner of a trace, the element of TraceCornersFind's array.
struct TRACECORNER_t {
  TRACE_t* trace;     // the trace the corner belongs to
  RINGNODE_t* node;   // the node of the vertex at the corner
  POINT3_t point;     // that vertex's position
  POINT3_t incoming;  // unit tangent at the end of the segment arriving at the corner
  POINT3_t outgoing;  // unit tangent at the start of the segment leaving it
  double angle;       // radians: the window angle (see above)
  int32_t kind;       // 1 turning in the sense asked for, 0 the other way
};

// ---- Finding corners ---------------------------------------------------

// *corners = a new array of the corners (TraceCornersTestVertex) at the ends
// of the trace's segments in order (never its start vertex nor an arc's
// interior ones; on a closed trace the closing vertex last); a corner lying
// within minDistance (XY) of the corner taken before it is left out. Null
// when there is none (also for a null trace). 0; -2 null corners pointer;
// -7.
[[nodiscard]] int32_t TraceCornersFind(int32_t sense, double minDistance, double kind0Min, double kind0Max,
                                       double kind1Min, double kind1Max, TRACE_t* trace, ARRAY_t** corners);
// 1 and *corner filled when the vertex at node is a corner whose angle lies
// in the window of its kind (1e-6 slack), else 0; segments shorter than 1e-6
// are looked past, and on a closed trace the ends look across the closing
// vertex; an open trace's end vertices, straight runs and reversals are no
// corners. The corner's trace field is cleared first. -2 null corner.
[[nodiscard]] int32_t TraceCornersTestVertex(int32_t closed, int32_t sense, double kind0Min, double kind0Max,
                                             double kind1Min, double kind1Max, TRACE_t* trace, RINGNODE_t* node,
                                             TRACECORNER_t* corner);

// ---- Corner moves ----------------------------------------------------------

// Replaces the part of *trace between P1 (where it leaves the incoming offset
// line) and P2 (where it joins the outgoing one) by a sharp corner at X, the
// crossing of the two lines: the lines P1-X and X-P2, or the line P1-P2 when
// X lies on P1 or P2. With filletSize c > 0 below both P1-X and X-P2: the
// lines P1-Q1 and Q2-P2 (Q1, Q2 at c from P1 and P2 towards X) and an arc
// from Q1 to Q2 tangent to both lines (the sharp corner when Q1 and Q2 lie
// within 5 tol). A closed trace that started on the replaced arc (its start
// at offsetDistance from the corner, within tol) then starts at X or Q2;
// otherwise it keeps its start. Nothing is done (0) for a null context or
// trace, lines that do not meet, a degenerate fillet or a node not in the
// trace. 0; -2 null corner or point; the codes of the builders, the restart
// and TraceCornersInsertMoves (-1 when the splice does not end in one
// trace, the trace unchanged).
[[nodiscard]] int32_t TraceCornersMakeCornerMoves(double tol, double offsetDistance, double filletSize,
                                                  const TRACECORNER_t* corner, const POINT3_t* p1, RINGNODE_t* node1,
                                                  double t1, const POINT3_t* p2, RINGNODE_t* node2, double t2,
                                                  const void* context, TRACE_t** trace);
// Replaces the part of *trace between P1 and P2 by a loop: the line from P1
// past the corner to T1, an arc of loopRadius on the circle outside the
// corner that touches both offset lines, and the line from T2 back to P2.
// lineScale (the offset distance) sets the line points used to find X. The
// trace keeps its start. Nothing done, results and codes as
// TraceCornersMakeCornerMoves (also nothing for a corner angle whose half
// has no sine).
[[nodiscard]] int32_t TraceCornersMakeLoop(double lineScale, double loopRadius, const TRACECORNER_t* corner,
                                           const POINT3_t* p1, RINGNODE_t* node1, double t1, const POINT3_t* p2,
                                           RINGNODE_t* node2, double t2, const void* context, TRACE_t** trace);
// Sharp corner moves at every kind-0 corner of the array: the first trace of
// the list onto which the rays from the corner along the left normals of its
// two directions both hit at offsetDistance (within tol) gets
// TraceCornersMakeCornerMoves with fillet size 0. Nothing for a null context
// or array. 0 or the first failure.
[[nodiscard]] int32_t TraceCornersMakeSharp(double tol, double offsetDistance, const ARRAY_t* corners,
                                            const void* context, TRACELISTNODE_t* list);

// ---- Splicing --------------------------------------------------------------

// Replaces *trace (released) by the trace with the moves spliced in between
// P1 and P2, its motion code kept: a closed trace is cut at both positions
// and the pieces joined with the moves by the flag walk (the part the moves
// replace is dropped); an open trace keeps its parts before P1 and from P2
// on (TraceCornersSplitOpen), chained with the moves within 1e-6. *moves is
// released and null on success. Nothing done (0) for an empty moves list or
// a node not in the trace. 0; -1 null trace, null point, or a splice that
// does not end in exactly one trace; the codes of the cut, the join and the
// chaining; -7. On failure the trace and the moves are unchanged.
[[nodiscard]] int32_t TraceCornersInsertMoves(const POINT3_t* p1, RINGNODE_t* node1, double t1, const POINT3_t* p2,
                                              RINGNODE_t* node2, double t2, TRACELISTNODE_t** moves, TRACE_t** trace);
// Appends to *pieces the parts of the open trace before P1 and from P2 on
// (the trace itself unchanged): the trace is cut at both positions and its
// pieces are taken in order, leaving out those from the one starting at P1
// (within 1e-14 on each axis) up to the one starting at P2. Nothing for a
// node not in the trace. 0; -1 null argument; the codes of the cut.
[[nodiscard]] int32_t TraceCornersSplitOpen(const POINT3_t* p1, RINGNODE_t* node1, double t1, const POINT3_t* p2,
                                            RINGNODE_t* node2, double t2, TRACE_t** trace, TRACELISTNODE_t** pieces);
