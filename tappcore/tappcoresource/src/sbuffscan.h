// Finishing the traces of an s-buffer: draping a plan trace onto the
// crossing records (every point where it crosses a lattice line takes its
// height from the records there), joining open traces whose ends meet,
// closing traces whose ends come back to their start, and the whole
// boundary pipeline (tiled projection, chain tracing, joining, closing and
// clean-up).
//
// Traces built from crossing records carry the records' tags (tag A column,
// tag B row); the closing rules compare the tags of first and last vertex.
#pragma once

#include <cstdint>

#include "box.h"
#include "progressmonitor.h"
#include "sbuff.h"
#include "sbufftrace.h"
#include "trace.h"

struct MACHCTX_t;

// Bits of SBuffTraceEndGap's flags: the pairs of ends it compares, in order.
enum SBuffEndPair : int32_t {
  SBUFF_END_A_END_B_START = 1,
  SBUFF_END_A_END_B_END = 2,
  SBUFF_END_A_START_B_START = 4,
  SBUFF_END_A_START_B_END = 8,
};

// *draped = the trace re-sampled at its crossings with the lattice lines
// (spacing (cellX + cellY) / 2), each vertex with the height of the
// records on its line there; a vertex on a line outside the lattice, or
// where no record gives a height, keeps its own. *draped stays null when
// the trace crosses no line. 0; -9 null trace or s-buffer; -2 null output;
// errors of the re-sampling.
[[nodiscard]] int32_t SBuffDrapeTrace(const TRACE_t* trace, const SBUFF_t* sbuff, TRACE_t** draped);
// Joins open traces of the list whose ends meet within tol (the nearest
// partner, of near ties the one with fewer vertices), closes the loops they
// form and hands the nodes back in result order. 0; -2 null list address;
// -7 and the errors of the joins (the list then holds every trace).
[[nodiscard]] int32_t SBuffJoinOpenTraces(double tol, TRACELISTNODE_t** list);
// Appends a copy of the first vertex to every open trace of more than 2
// vertices whose end tags lie within 3 (|column| + |row|) of its start tags
// and whose ends coincide (1e-6) or whose start tangent points away from
// its end. 0; -2 null list; -7; an error of the end measure stops the walk.
[[nodiscard]] int32_t SBuffCloseTraces(TRACELISTNODE_t* list);
// The nearest pair of ends of a and b in plan: *gap starts at DBL_MAX and
// *flags at 0; every pair strictly nearer than the gap so far sets its
// SBuffEndPair bit, so the highest bit set names the nearest. A null or
// empty trace leaves them as set at the start.
void SBuffTraceEndGap(const TRACE_t* a, const TRACE_t* b, double* gap, int32_t* flags);
// 1 for a trace of more than 2 vertices whose ends lie within tol in plan
// and whose length in space exceeds tol, else 0.
int32_t SBuffTraceIsLoop(double tol, const TRACE_t* trace);

// The boundary traces of the projection over the box, appended after
// *list: the cell is h = max(t, min(w chordFactor, maxCell)) with t the
// mean tolerance of the context and w its tool's chord width at depth t (at
// most the box's longer side / 100); the box is cut into tiles of at most
// 1000 cells a side, each projected onto the s-buffer and traced with the
// closing flag; then re-tagged against the box, joined within sqrt(2) h,
// closed, cleaned of zero segments and simplified within t / 10. 0; -2 null
// argument; the errors of the steps (nothing appended).
[[nodiscard]] int32_t SBuffBoundaryTraces(CProgressMonitor* progress, double maxCell, double chordFactor,
                                          const BOX_t* box, MACHCTX_t* context, SBUFF_t* sbuff,
                                          SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add,
                                          void* addObject, void* tracerObject, SBuffVertexFn vertex, SBuffJoinFn join,
                                          TRACELISTNODE_t** list);
