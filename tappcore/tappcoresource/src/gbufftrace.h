// Contour tracing over the g-buffer record: the caller decides through
// callbacks which nodes are marked, which cells are skipped, whether the edge
// between two nodes is crossed and where the crossing lies; the walk from
// cell to cell, the bookkeeping of used cells and sides and the resolution
// of saddle cells live here, in bits 0x1fe0 (GBUFF_CELL_TRACED) of the
// record's flag words. Also marking passes and the insertion of boundary
// points into a closed trace where a caller's state changes, located with a
// cross of four probe points.
//
// Cells: cell (ix, iy) has corners 0 to 3 at nodes (ix, iy), (ix+1, iy),
// (ix+1, iy+1), (ix, iy+1) and sides 1 to 4 from corner k-1 to corner k;
// across side 1 lies (ix, iy-1), across 2 (ix+1, iy), across 3 (ix, iy+1),
// across 4 (ix-1, iy). The value layer is the record's z, the flag words its
// flags.
//
// Trace state of a cell, s = (flags >> 5) & 0xff: kind s & 7 is 0 untouched,
// 1 fewer than two crossed sides, 2 passed, 3 three crossed sides or a saddle
// passed twice (with a value layer), 4 a saddle passed by direction (without
// one), 5 a saddle passed once (with one); bits 3 to 6 of s record the sides
// 1 to 4 used at a saddle of kind 4.
#pragma once

#include <cstdint>

#include "box.h"
#include "gbuff.h"
#include "trace.h"

// Nonzero marks node (ix, iy) with GBUFF_CELL_MARK_A.
using GBuffMarkFn = int32_t (*)(void* context, GBUFF_t* buffer, int32_t ix, int32_t iy);
// Nonzero makes cell (ix, iy) a skipped cell (GBUFF_CELL_MARK_B).
using GBuffSkipFn = int32_t (*)(void* context, GBUFF_t* buffer, int32_t ix, int32_t iy);
// Nonzero when the edge from node (ix1, iy1) to node (ix2, iy2) is crossed.
using GBuffEdgeFn = int32_t (*)(void* context, GBUFF_t* buffer, int32_t ix1, int32_t iy1, int32_t ix2, int32_t iy2);
// Appends the crossing of the cell's side to *ring (making the ring when
// null); nonzero on success.
using GBuffPointFn = int32_t (*)(void* context, GBUFF_t* buffer, int32_t ix, int32_t iy, int32_t side, TRACE_t** ring);
// 0 or an error; *changed nonzero when the boundary condition differs
// between a and b.
using GBuffStateFn = int32_t (*)(void* context, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b, int32_t* changed);
// The same over a triple: (a, c, b), b the middle vertex.
using GBuffState3Fn = int32_t (*)(void* context, const TRACEVERTEX_t* a, const TRACEVERTEX_t* c, const TRACEVERTEX_t* b,
                                  int32_t* changed);
// Nonzero with the boundary point found from the four probe points.
using GBuffSurfaceFn = int32_t (*)(void* surface, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3,
                                   const POINT3_t* p4, POINT3_t* point);
// Inserts the point after the node of *ring; 0 or an error.
using GBuffInsertFn = int32_t (*)(void* context, TRACE_t** ring, const POINT3_t* point, RINGNODE_t* node);

// Traces the contours of the record (or of the cells near the window box)
// into *list. The traces already in *list are emptied and reused as spares
// in list order; those not needed stay in the list, empty, before the new
// ones. An abort through the progress pump ends the call with 0, the new
// traces freed (the abort flag stays set). A point callback that fails ends
// the current walk. 0; -2 null record, record without flags, null edge or
// point callback, null list; -7 (the current rings and the new traces freed).
[[nodiscard]] int32_t GBuffTraceContours(GBUFF_t* buffer, const BOX_t* window, void* markContext, GBuffMarkFn mark,
                                         void* skipContext, GBuffSkipFn skip, void* edgeContext, GBuffEdgeFn edge,
                                         void* pointContext, GBuffPointFn point, TRACELISTNODE_t** list);
// GBuffTraceContours with a skip callback that skips every cell not in
// cells: starts are sought only at the count cells given (GBuffIndex values
// in ascending order) that carry no GBUFF_CELL_MARK_B, so the traces equal
// those of the full scan while the other cells cost nothing. The trace
// state must be clear on entry (GBuffClearTraceMarks) and is left so: the
// call takes back what it set instead of clearing the whole record. 0; -2
// as GBuffTraceContours or null cells with a count; -7.
[[nodiscard]] int32_t GBuffTraceContoursFromCells(GBUFF_t* buffer, const BOX_t* window, const int64_t* cells,
                                                  int64_t count, void* edgeContext, GBuffEdgeFn edge,
                                                  void* pointContext, GBuffPointFn point, TRACELISTNODE_t** list);
// The boundaries of the marked nodes: no window, no skip callback and
// GBuffEdgeCrossesMark as the edge test.
[[nodiscard]] int32_t GBuffTraceContoursAtValue(GBUFF_t* buffer, void* markContext, GBuffMarkFn mark,
                                                void* pointContext, GBuffPointFn point, TRACELISTNODE_t** list);
// GBuffTraceContours without a mark callback.
[[nodiscard]] int32_t GBuffTraceContoursInWindow(GBUFF_t* buffer, const BOX_t* window, void* skipContext,
                                                 GBuffSkipFn skip, void* edgeContext, GBuffEdgeFn edge,
                                                 void* pointContext, GBuffPointFn point, TRACELISTNODE_t** list);
// Traces inside cell (ix, iy) at a tenth of its node spacing: a window
// record set up over the cell with the source's layers, part grid, tool and
// tolerance is traced and freed. Only tool-tip records over a part grid can
// be set up so: -2 for other sources, a null record or a cell off the
// record; -7; errors of the set-up and the tracing.
[[nodiscard]] int32_t GBuffTraceWindow(GBUFF_t* buffer, int32_t ix, int32_t iy, void* markContext, GBuffMarkFn mark,
                                       void* edgeContext, GBuffEdgeFn edge, void* pointContext, GBuffPointFn point,
                                       TRACELISTNODE_t** list);
// One step through cell (ix, iy) entered by *side: 1 with the exit side in
// *side, 0 when the walk ends here. Updates the cell's trace state.
int32_t GBuffTraceStep(GBUFF_t* buffer, int32_t ix, int32_t iy, const TRACE_t* ring, void* edgeContext,
                       GBuffEdgeFn edge, int32_t* side);
// The edge test of marked-node boundaries (context not read): 1 when the
// edge between the nodes separates marked from unmarked, or an unmarked
// node with a contact inside the region from one without; else 0.
int32_t GBuffEdgeCrossesMark(void* context, GBUFF_t* buffer, int32_t ix1, int32_t iy1, int32_t ix2, int32_t iy2);
// Clears GBUFF_CELL_MARK_A, then sets it on every node the callback answers
// nonzero for. 0; -2 null record, flags or callback.
[[nodiscard]] int32_t GBuffMarkCells(GBUFF_t* buffer, void* context, GBuffMarkFn mark);
// Sets GBUFF_CELL_MARK_B on every cell (ix < nx - 1, iy < ny - 1) the
// callback answers nonzero for and clears it on the others. 0; -2 as above.
[[nodiscard]] int32_t GBuffMarkCellsB(GBUFF_t* buffer, void* context, GBuffSkipFn skip);

// Inserts probe-located boundary points into the ring where the state
// callback reports a change between consecutive vertices (the segment from
// the last vertex back to the first is not examined). 0; -2 null callback or
// ring address; the first callback error.
[[nodiscard]] int32_t GBuffTraceInsertCrossings(double tolerance, double probeSize, void* surface,
                                                GBuffSurfaceFn surfaceFn, void* insertContext, GBuffInsertFn insert,
                                                void* stateContext, GBuffStateFn state, POINT3_t* point,
                                                TRACE_t** ring);
// The same by triples of vertices, the closing triple always counting as
// changed. 0; -2; the first callback error.
[[nodiscard]] int32_t GBuffTraceInsertCornerCrossings(double probeSize, void* surface, GBuffSurfaceFn surfaceFn,
                                                      void* insertContext, GBuffInsertFn insert, void* stateContext,
                                                      GBuffState3Fn state, POINT3_t* point, TRACE_t** ring);
// Hands the callback the cross of four probe points at distance probeSize
// around the midpoint of a-b (along it, then to its right in plan) and
// returns its answer; 0 for a segment of length 1e-14 or less.
int32_t GBuffProbeCross(double probeSize, const POINT3_t* a, const POINT3_t* b, void* surface, GBuffSurfaceFn surfaceFn,
                        POINT3_t* point);

// The start test of the tracer as a function: 1 when cell (ix, iy) is
// untouched and exactly two of its sides are crossed (*side the last of
// them), else 0.
int32_t GBuffIsTraceStart(GBUFF_t* buffer, int32_t ix, int32_t iy, void* edgeContext, GBuffEdgeFn edge, int32_t* side);
// Moves (ix, iy) across *side and sets *side to the entry side of the
// neighbour: 1 when the neighbour is a cell of the record, else 0.
int32_t GBuffStepToNeighbour(const GBUFF_t* buffer, int32_t* ix, int32_t* iy, int32_t* side);
// A debug point at every node with GBUFF_CELL_MARK_B, at its height.
void GBuffDebugDrawMarkedB(const GBUFF_t* buffer);
