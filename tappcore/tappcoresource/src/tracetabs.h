// Holding tabs: the piece of a profile pass under a tab turned into lifted
// moves, so that a web of material keeps the part attached to the stock.
//
// Each operation makes a new list of new traces (the input trace is never
// changed) and hands it out through its last argument only on success; a
// list *list held before is not freed. Node tags tell the strategy how to
// link each piece: TRACETABS_TAG_ALONG for a piece that runs along the tab,
// TRACETABS_TAG_RETURN for the piece that brings the tool back down.
// withReturn (0 or not) asks for that returning piece as a trace of its own.
#pragma once

#include <cstdint>

#include "trace.h"

inline constexpr int32_t TRACETABS_TAG_ALONG = 130;
inline constexpr int32_t TRACETABS_TAG_RETURN = 131;

// Appends a new node holding TraceCopy of the trace, with the tag, to *list
// (a null *list starts one). 0; -2 null trace or list pointer; -7 (the list
// unchanged).
[[nodiscard]] int32_t TraceTabsAppendCopy(int32_t tag, const TRACE_t* trace, TRACELISTNODE_t** list);
// A copy at z = base + height; with return also the vertical line at the
// trace's end down to the base. 0; -9 null trace; -2 null list pointer, or
// with return a tab lower than 1e-6 (no return line can be made); -19 with
// return, a trace without vertices; -7.
[[nodiscard]] int32_t TraceTabsFlat(int32_t withReturn, double base, double height, const TRACE_t* trace,
                                    TRACELISTNODE_t** list);
// A copy shifted up by height; with return also the vertical line from the
// lifted end down to the trace's end. Codes as TraceTabsFlat.
[[nodiscard]] int32_t TraceTabsRaise(int32_t withReturn, double height, const TRACE_t* trace, TRACELISTNODE_t** list);
// The trace cut at half its length into two halves whose heights rise from
// their outer ends, which keep their z, towards base + height at the middle:
// a vertex gets base + height s / L, s the XY length walked along the
// vertices from the outer end, L the half's length in space (along its
// vertices in XY for a half with arcs, so that it reaches the top). With
// return: the rising half and the falling half (tagged as the return);
// without: the first node holds the whole ramp and a second node, tagged
// along, stays without a trace. 0; -9 null
// trace; -2 null list pointer; -1 when the trace cannot be cut in two; -19 a
// trace without vertices; -7.
[[nodiscard]] int32_t TraceTabsRampAbsolute(int32_t withReturn, double base, double height, const TRACE_t* trace,
                                            TRACELISTNODE_t** list);
// As TraceTabsRampAbsolute, adding the rise height s / L to each vertex's
// own z instead of setting it.
[[nodiscard]] int32_t TraceTabsRampRelative(int32_t withReturn, double height, const TRACE_t* trace,
                                            TRACELISTNODE_t** list);
