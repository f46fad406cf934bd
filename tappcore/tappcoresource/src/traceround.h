// Rounding of region loops: every closed loop of a list offset inward by a
// radius and back outward, so convex corners come back as arcs of that
// radius and parts narrower than twice it disappear; when the inward offset
// falls apart, the pieces are bridged again or merged with the loop so that
// one loop stays where there was one. The close round does the opposite
// order (outward, then inward) and rounds concave corners.
//
// Loops run counter-clockwise: offset side TRACEOFFSET_LEFT is inside.
// crossings is a caller's work ARRAY_t of TRACECROSS_t, cleared and reused
// by every step (null: a local one). Results are new lists the caller frees.
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"

// Rounds every loop of the list in order: a node's trace is replaced (the
// old one freed) only when the rounding gives exactly one loop. Nothing
// happens for a null or empty list or a radius below TOL_CHORD. 0; the first
// failure, which stops (loops done keep their new traces, the loop in hand
// its old one).
[[nodiscard]] int32_t TraceRoundTraceList(double tolerance, double r, ARRAY_t* crossings, TRACELISTNODE_t** list);
// *out = the loop offset inward by r and back outward (pieces of crossing
// results kept where clear of the inward loops): zero, one or several loops.
// 0; -9 null loop; -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceRoundOpenTrace(double tolerance, double r, const TRACE_t* loop, ARRAY_t* crossings,
                                          TRACELISTNODE_t** out);
// Replaces the several loops of *list (the inward pieces of loop) by one
// loop bridging them, or by nothing; a bridge that would leave the loop
// (pieces joined only by a narrow neck) gives way to the merge with it. 0; -9 null loop; -2 null list; the
// steps' codes (the list as it was).
[[nodiscard]] int32_t TraceRoundBridgePieces(double tolerance, double r, const TRACE_t* loop, ARRAY_t* crossings,
                                             TRACELISTNODE_t** list);
// Last resort: replaces the loops of *list by one loop made of them and the
// source loop between them, or by nothing. 0; -9 null loop; -2 null list;
// the steps' codes (the list as it was).
[[nodiscard]] int32_t TraceRoundMergeWithSource(double tolerance, const TRACE_t* loop, ARRAY_t* crossings,
                                                TRACELISTNODE_t** list);
// Every trace offset outward by r and back inward; replaced when both
// offsets give exactly one loop. Failures leave the trace as it was. unused
// is not read. Always 0.
int32_t TraceRoundCloseTraceList(double tolerance, double r, void* unused, TRACELISTNODE_t* list);
