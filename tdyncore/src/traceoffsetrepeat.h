// Offsets that work on more than one offset at a time: list wrappers, the
// repeated offset that covers a band beside a trace in equal steps and the
// assembly of its steps into linked passes, the side-flag offset that offsets
// the parts of a trace by the side their vertices carry (TRACEVTX_SIDE1 left,
// TRACEVTX_SIDE2 right), and the recognition of one trace as an offset of
// another.
//
// Step arrays: PTRARRAY_t of trace lists, element k the offset at distance
// (k + 1) x step; each list is owned by the array's holder (free with
// TraceOffsetStepsFree).
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"

// ---- Lists ---------------------------------------------------------------

// *results = the TraceOffsetTrace results (no monitor) of every trace of the
// list, in order; nodes without a trace are skipped. 0; -2 null result
// pointer; the first failure (nothing handed out).
[[nodiscard]] int32_t TraceOffsetTraceList(int32_t side, double dist, double tol, const double* maxSimplify,
                                           TRACELISTNODE_t* list, TRACELISTNODE_t** results);
// As TraceOffsetTraceList with TraceOffsetByVoronoi.
[[nodiscard]] int32_t TraceOffsetTraceListByVoronoi(int32_t side, double dist, double tol, const double* maxSimplify,
                                                    TRACELISTNODE_t* list, TRACELISTNODE_t** results);

// ---- Repeated offsets ----------------------------------------------------

// Covers width beside the trace in n equal steps no larger than step (n the
// least that does), each step the offset of the previous one, stopping at the
// first step that leaves nothing; on the side, and with bothSides on the
// other side too. *left receives the left side's steps, *right the right
// side's (an empty array for a side not asked). 0, both null, for a null trace
// or a step below 1e-6; -2 null array pointer or a width that gives no step;
// the offsets' codes (nothing handed out).
[[nodiscard]] int32_t TraceOffsetRepeated(int32_t side, int32_t bothSides, double width, double step, double tol,
                                          const double* maxSimplify, const TRACE_t* trace, PTRARRAY_t** left,
                                          PTRARRAY_t** right);
// For every trace of the list: its repeated offsets assembled into one pass
// group (TraceOffsetRepeatedAssemble, the requested side primary), appended
// to *groups. The traces pass from the list's nodes to the groups, once every
// trace has been offset. 0 (also a null list); -2 null group pointer; the
// first failure (the list and *groups unchanged).
[[nodiscard]] int32_t TraceOffsetRepeatedList(int32_t mode, int32_t side, int32_t bothSides, double width, double step,
                                              double tol, const double* maxSimplify, TRACELISTNODE_t* list,
                                              TRACEGROUP_t** groups);
// Appends to *groups a new group whose trace list holds the passes: the
// primary steps from the farthest to the nearest, the source, the other steps
// from the nearest to the farthest; mode 1 reverses the steps of even index
// (0 the nearest) on both sides. A pass starting less than 1.5 x step (XY)
// from the end of the pass before is appended to it. Takes over the source and
// every list of both arrays (their slots become null); either array may be
// null. 0; -2 both arrays null, null source or null group pointer; -7
// (nothing taken over).
[[nodiscard]] int32_t TraceOffsetRepeatedAssemble(int32_t mode, double step, TRACE_t* source, PTRARRAY_t* primary,
                                                  PTRARRAY_t* other, TRACEGROUP_t** groups);
// Frees the group's trace list and its second list; the group record stays.
// 0; -2 null address or group.
int32_t TraceOffsetResultFree(TRACEGROUP_t** group);
// Frees every list of the step array and the array; *steps becomes null.
void TraceOffsetStepsFree(PTRARRAY_t** steps);

// ---- Side-flag offsets ---------------------------------------------------

// The parts of a trace that has vertices of both sides or split vertices, in
// *parts tagged 1 (side 1), 2 (side 2) or 0; a split vertex between the sides
// ends one part and begins the next; a closed trace's two end parts on one
// side are one part. Otherwise *parts stays null and *allSide1 / *allSide2 say
// whether it has side-1 / side-2 vertices. 0 (also null trace); -2 null
// output; -7 (nothing handed out).
[[nodiscard]] int32_t TraceOffsetSplitBySide(const TRACE_t* trace, TRACELISTNODE_t** parts, int32_t* allSide1,
                                             int32_t* allSide2);
// The offset of a trace by its side flags: side-1 parts to the left by
// dist + extra + TOL_CHORD/2, side-2 parts to the right by dist - TOL_CHORD/2
// (capped open offsets for parts, the whole trace when one side holds it),
// joined at their crossings into loops running like the source; result
// vertices carry the side's flag. 0 (also null trace, no side flags); -2 null
// result pointer; the steps' codes (nothing handed out).
[[nodiscard]] int32_t TraceOffsetBySideFlags(const TRACE_t* trace, double tol, double dist, double extra,
                                             TRACELISTNODE_t** results);

// ---- Recognition ---------------------------------------------------------

// *verdict = 1 when p offset by its distance to q on q's side (one result)
// lies within 10 x tol of q (its ends within max(10 tol, min(0.1, 100 tol)))
// and, with bothWays, q within 10 x tol of it; *distance and *side (may be
// null) then receive them. 0; -2 null p, q or verdict; the steps' codes.
[[nodiscard]] int32_t TraceOffsetIsOffsetOf(const TRACE_t* p, const TRACE_t* q, double tol, int32_t bothWays,
                                            int32_t* verdict, double* distance, int32_t* side);
