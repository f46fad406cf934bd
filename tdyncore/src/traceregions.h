// Building region boundaries from loose curves, chaining copies of curves,
// ordering trace lists by nearest start, and densifying straight segments.
#pragma once

#include <cstdint>

#include "trace.h"

// Bits of the options of TraceListMakeRegions.
enum TraceRegionOption : int32_t {
  TRACEREGION_CLOSE_LENIENT = 1,       // a boundary left open is kept, closed as far as it goes
  TRACEREGION_NO_SPLIT = 2,            // self-crossing curves are taken as they are
  TRACEREGION_KEEP_Z = 4,              // curves keep their heights
  TRACEREGION_KEEP_ZERO_SEGMENTS = 8,  // zero-length segments stay
};

// TraceListMakeRegions: a self-crossing curve cannot be split into loops.
inline constexpr int32_t TRACEREGION_ERR_SPLIT = -25;

// *out = new closed region boundaries (in XY within 1e-14, at the list's top
// height) built from copies of the list's traces: rounded to 9 decimals,
// flattened, cleaned of zero-length segments, simplified at tol (above
// 1e-6), split at self-crossings into loops, joined at common ends and
// closed or chained across small gaps. The list is unchanged. 0; -2 null
// list or out; -25 a self-crossing curve that cannot be split; -26 a
// boundary left open (without TRACEREGION_CLOSE_LENIENT); -7; the codes of
// the steps. On a failure *out is unchanged and everything made is freed.
[[nodiscard]] int32_t TraceListMakeRegions(int32_t options, double tol, TRACELISTNODE_t* list, TRACELISTNODE_t** out);
// *out = copies of the list's nodes and traces, rounded to 9 decimals,
// simplified at tol (when tol is not 0) and chained at their nearest ends
// within 0.001. 0; -2 null list or out; -7; the codes of the steps (*out
// unchanged).
[[nodiscard]] int32_t TraceListMakeChains(double tol, TRACELISTNODE_t* list, TRACELISTNODE_t** out);
// Reorders the list: from its first node (or, with fromLeftmost, from
// TraceListFindLeftmost's node, whose end point becomes this thread's
// TraceOrderReferencePoint) each next node is the one whose trace starts
// nearest (3D) to where the previous one ends; of starts within 1e-14 of
// the best the earliest wins, and where no distance compares (not a
// number) the first remaining node follows. Traces are never reversed. 0
// (also when no leftmost trace is found: the list stays); -2 null list
// pointer; the codes of the end query, after which the nodes already
// ordered come first, followed by those not yet taken.
[[nodiscard]] int32_t TraceListOrderNearest(int32_t fromLeftmost, TRACELISTNODE_t** list);
// *node = the node whose trace's box has the smallest minimum x (the first
// of equal ones), *point = the end point of its trace. 0; -1 for an empty
// list or when no trace has a box; -2 null node or point; TraceGetEnds'
// codes.
[[nodiscard]] int32_t TraceListFindLeftmost(TRACELISTNODE_t* list, TRACELISTNODE_t** node, POINT3_t* point);
// Inserts vertices every step (in XY) along each line longer than step,
// their heights interpolated along the line (flags and every other field
// 0); arcs and circles stay. 0; -9 null trace; -2 a step not above 0; -7
// (the vertices inserted so far stay; they lie on the lines).
[[nodiscard]] int32_t TraceDensify(double step, TRACE_t* trace);
// TraceDensify on every trace; the first failure stops and is returned (the
// traces before it stay densified). 0; -2 null list.
[[nodiscard]] int32_t TraceListDensify(double step, TRACELISTNODE_t* list);
