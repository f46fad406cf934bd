// Machining-region traces: the region curves of an operation turned into
// closed, simple region boundaries, and the small operations on the curves
// taken as they are (flagged TMREGTRACE_NODE_MARKED): their copies carry the
// region-copy mark in the ring attribute, and a companion trace attached to
// such a curve (first attachment, kind TRACEATTACH_TRACE) moves with it.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "trace.h"

// Per-node flags of a region-curve list.
inline constexpr int32_t TMREGTRACE_NODE_AVOID = 0x1;   // an avoid region, split off by the drivers
inline constexpr int32_t TMREGTRACE_NODE_MARKED = 0x4;  // used unchanged as a closed region
// Ring attribute bit of a region copy; the low bits keep the source's.
inline constexpr int32_t TMREGTRACE_COPY_MARK = 0x100000;

// Splits the list into copies of its unmarked curves (*open) and region
// copies of its marked curves (*marked); the attached traces of the marked
// curves go to *attached (freed when attached is null), their attachments
// left without data. With join the copy refers to its attached trace
// (TRACEATTACH_REFERENCE): the attached list alone owns it. 0; -2 (not
// reported) for a null list or output; -7; the copy's codes. On failure
// every attached trace is back in its attachment, no copy refers to one,
// and the lists built so far stay with the caller.
[[nodiscard]] int32_t TmRegTraceSplit(TRACELISTNODE_t* list, TRACELISTNODE_t** open, TRACELISTNODE_t** marked,
                                      TRACELISTNODE_t** attached, int32_t join);
// The region traces of the list: closed simple regions made of the unmarked
// curves (TraceListMakeRegions with the region flags at the tolerance, small
// results dropped; with flag 8 zero-length curves survive), then the region
// copies of the marked curves in list order. The marked curves' attached
// traces are freed, their attachments left without data. 0; a negative code
// with *regions not set, nothing left allocated and the attached traces
// back in place.
[[nodiscard]] int32_t TmRegTraceBuildRegions(int32_t regionFlags, double tolerance, TRACELISTNODE_t* list,
                                             TRACELISTNODE_t** regions);
// The same, handing the attached traces to *attached (when given) and, with
// join, letting each region copy refer to its attached trace.
[[nodiscard]] int32_t TmRegTraceBuildRegionsEx(int32_t regionFlags, double tolerance, TRACELISTNODE_t* list,
                                               TRACELISTNODE_t** regions, TRACELISTNODE_t** attached,
                                               int32_t join);
// *attachedTrace = the trace's attached trace (a region copy's joined
// reference too). 0; -9 null address, trace, attachment or data; -1 for an
// attachment of another kind.
[[nodiscard]] int32_t TmRegTraceGetAttachedTrace(const TRACE_t* trace, TRACE_t** attachedTrace);
// 1 when the trace carries the region-copy mark; 0 otherwise and for null.
int32_t TmRegTraceIsRegionCopy(const TRACE_t* trace);
// Sets / clears the region-copy mark; null allowed.
void TmRegTraceMarkCopy(TRACE_t* trace);
void TmRegTraceClearCopy(TRACE_t* trace);
// Sets the region-copy mark on the trace of every marked node. 0; -2 null list.
[[nodiscard]] int32_t TmRegTraceMarkClosedCopies(TRACELISTNODE_t* list);
// Flags every node marked and sets the region-copy mark on its trace; null allowed.
void TmRegTraceMarkListClosed(TRACELISTNODE_t* list);
// Moves the trace, and its attached trace, by the vector; null allowed.
void TmRegTraceTranslate(TRACE_t* trace, const POINT3_t* vector);
// Sets the Z of every vertex of the trace and of its attached trace; null allowed.
void TmRegTraceSetZ(double z, TRACE_t* trace);
// Moves the attached traces of the marked nodes into a new list *attached
// (null when none), freeing those traces' attachment lists. 0; -2 null list
// or address; -7 with the list unchanged.
[[nodiscard]] int32_t TmRegTraceDetachAttached(TRACELISTNODE_t* list, TRACELISTNODE_t** attached);
// *converted = a copy of the list whose traces have their arcs and circles
// off the principal planes made polylines at the tolerance; nodes without a
// result are dropped. A source's first attachment moves to its converted
// trace with its kind, and the source's attachment list is freed. 0; -9
// null list or address; -7 and the conversion's codes with the list unchanged.
[[nodiscard]] int32_t TmRegTraceListConvert(double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** converted);
