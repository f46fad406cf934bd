// Offsetting open traces. An open trace has no inside, so it is offset
// through its there-and-back loop, which runs along the trace and back along
// the same vertices: the loop's left offset is the outline of the trace, the
// band of half-width dist around it with rounded ends. The merged segment-wise
// offset marks the outline's vertices (traceoffset.h): TRACEVTX_OFFSET or
// TRACEVTX_CORNER on the outward half, TRACEVTX_RETURN added on the return
// half, TRACEVTX_CAP | TRACEVTX_RETURN on the rounded ends; the entries cut
// from the outline what their callers want.
//
// Arguments as in traceoffsetclosed.h (side, dist, tol, maxSimplify giving
// simpTol); pieces are chained within TOL_CHORD. Results go to a new list
// (null on entry, null on failure); the source is not changed.
#pragma once

#include <cstdint>

#include "trace.h"

// *loop = the there-and-back loop of the trace: a copy with every vertex's
// flags 0, then a reversed copy with TRACEVTX_RETURN (arc interior bits kept
// on both), so the far end occurs twice and the loop ends where it starts.
// 0; -2 null trace or loop pointer; -7 (*loop null).
[[nodiscard]] int32_t TraceOffsetThereAndBackLoop(const TRACE_t* trace, TRACE_t** loop);

// The offset of an open trace on one side, as open traces running like the
// source: the outline's vertices that are neither cap nor return vertices.
// Four attempts, the last three on copies simplified at 3, 9 and 27 x simpTol.
// 0 (also null trace and no result); -2 trace closed in XY or null result
// pointer; the codes of the steps.
[[nodiscard]] int32_t TraceOffsetOpenOneSide(int32_t side, double dist, double tol, const double* maxSimplify,
                                             const TRACE_t* trace, TRACELISTNODE_t** results);
// As TraceOffsetOpenOneSide, each piece running along the side and around the
// rounded ends, one vertex into the far side beyond each end.
[[nodiscard]] int32_t TraceOffsetOpenWithCaps(int32_t side, double dist, double tol, const double* maxSimplify,
                                              const TRACE_t* trace, TRACELISTNODE_t** results);
// The closed outline loops of the trace, with all their flags
// (TraceOffsetClosedRetry of its there-and-back loop on the left). maxSimplify
// is not used. 0 (also null trace); -2 null result pointer; the retry's codes.
[[nodiscard]] int32_t TraceOffsetOpenOutline(double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                                             TRACELISTNODE_t** results);
// The one-sided offset of an open trace through the Voronoi interface; pieces
// not longer than max(simpTol, TOL_POINT) and closed ones enclosing no more
// than simpTol^2 are dropped. 0 (also null trace and no result); -2 trace
// closed in XY, dist below 1e-6 or null result pointer; the Voronoi
// interface's and the steps' codes.
[[nodiscard]] int32_t TraceOffsetOpenByVoronoi(int32_t side, double dist, double tol, const double* maxSimplify,
                                               const TRACE_t* trace, TRACELISTNODE_t** results);
