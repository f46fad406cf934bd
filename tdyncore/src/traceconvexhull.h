// Convex hull of the vertices of traces, in XY, by the monotone chain method.
//
// The points are the vertex records of the traces (the closing vertex of a
// closed trace left out, so it does not count twice); only x and y take part.
// The hull is a new closed trace, counter-clockwise from the point of least
// x (least y among those), whose vertices are whole copies of the input
// records, so each keeps its height, flags and tags. Points on a hull edge
// and repeated points are dropped. Callers that need the hull in another
// plane move the traces into that plane's frame first and the hull back.
#pragma once

#include <cstdint>

#include "trace.h"

// *hull = the hull of every vertex of the list's traces; null when they hold
// no vertex. context is not read. *hull is null first. 0; -2 null list or
// hull pointer, or a vertex whose x or y is not finite (nothing made); ring
// failures (-7) are returned with nothing made.
[[nodiscard]] int32_t TraceConvexHull(const void* context, TRACELISTNODE_t* list, TRACE_t** hull);
// The same for the vertices of one trace. -2 for a null trace.
[[nodiscard]] int32_t TraceConvexHullOfTrace(const void* context, TRACE_t* trace, TRACE_t** hull);
// The sort order of the points: -1, 0 or 1 by x, then by y.
int32_t TraceConvexHullSortKey(const TRACEVERTEX_t* a, const TRACEVERTEX_t* b);
// (a - o) x (b - o) in XY: positive when b lies left of the line from o to a.
double TraceConvexHullTurn(const TRACEVERTEX_t* o, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b);
