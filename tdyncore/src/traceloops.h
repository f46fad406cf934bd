// Loops, untangling and clipping: repairing traces that cross themselves
// (cut at the self-crossings, joined again into chains that turn left at
// every crossing) and clipping traces to a region of a nesting tree.
//
// Failures are reported and returned; a failing operation leaves the
// caller's trace or list as it was (a list operation keeps the traces it
// has already handled in their new form).
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"
#include "tracenest.h"

// *list = null, then the pieces of the trace between its self-crossings
// (closed traces rejoined over their closing point); a trace without
// vertices or self-crossings leaves it null. 0; -2 null trace or list
// pointer; the codes of the collector and the cut.
[[nodiscard]] int32_t TraceSplitAtSelfCrossings(TRACE_t* trace, TRACELISTNODE_t** list);
// *list = null, then those pieces joined end to start into chains (ends
// within 1e-6, leftmost turn at a crossing). 0; -2; the codes of the steps.
[[nodiscard]] int32_t TraceSplitAndJoinSelfCrossings(TRACE_t* trace, TRACELISTNODE_t** list);
// Replaces a self-crossing trace by the longest of its joined chains (the
// first of equal length); the old trace is freed. A trace without vertices
// or self-crossings stays as it is. 0; -2 null address or trace; the codes
// of the steps (trace unchanged).
[[nodiscard]] int32_t TraceUntangle(TRACE_t** trace);
// TraceUntangle on every trace of the list that crosses itself, in place
// (nodes keep their data and order; nodes without a trace stay). 0; -2 null
// address; the first failure, which stops with every node in its place.
[[nodiscard]] int32_t TraceListUntangle(TRACELISTNODE_t** list);
// *loops = null, then the closed loops of a self-crossing trace that are at
// least size long and of an XY area of at least size squared (chains left
// open within 1e-6 are closed; one so closed that crosses itself is
// dropped); the trace stays the caller's. When no loop results, the trace
// itself becomes the only loop and *trace becomes null. 0; -9 null address,
// trace or loops pointer; the codes of the steps, after which *loops is null
// and the trace the caller's.
[[nodiscard]] int32_t TraceSplitLoops(double size, TRACE_t** trace, TRACELISTNODE_t** loops);
// Appends to *result the pieces of the node's trace that lie in the region
// of nest (its trace the outer boundary, the traces of the islands list the
// holes): the trace is cut at its crossings with them (cut ends at the
// trace's own height) and each piece kept whose middle point lies inside or
// on a boundary, in a new node. An uncrossed trace inside comes as a copy of
// the node with its data and a copy of its trace. crossings (an ARRAY_t of
// TRACECROSS_t) is scratch space. 0; -2 null node, nest or result pointer;
// the codes of the steps (*result unchanged).
[[nodiscard]] int32_t TraceClipToNest(const TRACELISTNODE_t* node, const TRACENEST_t* nest, const TRACENEST_t* islands,
                                      ARRAY_t* crossings, TRACELISTNODE_t** result);
// Replaces every trace of the list by its pieces in the region of nest and
// its children, in list order. 0 and no change for a null nest; -2 null list
// pointer; the first failure, which stops with the traces not yet clipped
// (the failing one first) followed by the pieces made so far.
[[nodiscard]] int32_t TraceListClipToNest(ARRAY_t* crossings, const TRACENEST_t* nest, TRACELISTNODE_t** list);
