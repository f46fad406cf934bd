// Chain tracing through the s-buffer: links the crossing records that the
// s-buffer holds on its lattice lines into traces, walking from cell to cell
// through the sides that hold records (marching squares over a sparse set of
// side points). Three tracers share the frame and differ in how they choose
// the next record in an ambiguous cell.
//
// Records lie in one ring per lattice line: tag A is the column and tag B
// the row of the cell side they lie on; a column ring is sorted by tag B, a
// row ring by tag A. Cell (c, r), c in [0, nx - 2], r in [0, ny - 2], has
// sides 1 bottom (row ring r, tag A = c), 2 right (column ring c + 1, tag B =
// r), 3 top (row ring r + 1, tag A = c) and 4 left (column ring c, tag B =
// r); leaving through a side enters the neighbour through the opposite one.
//
// A vertex callback adds a record to the trace and must take it out of its
// ring (copy and release the node of a pooled ring, move the node
// otherwise): the start search relies on consumed records being gone.
#pragma once

#include <cstdint>

#include "array.h"
#include "ring.h"
#include "sbuff.h"
#include "trace.h"

struct TRACENEST_t;

// Adds the record of the node to *trace (making it when null) and takes it
// out of the ring. 0 or a negative error.
using SBuffVertexFn = int32_t (*)(void* object, RING_t* ring, RINGNODE_t* node, TRACE_t** trace);
// Joins the two halves of a chain: *first goes after *second. 0 or an error.
using SBuffJoinFn = int32_t (*)(TRACE_t** first, TRACE_t** second);
// The distance between two points (taken by the junction tracer, not called).
using SBuffDistanceFn = int32_t (*)(void* object, const POINT3_t* a, const POINT3_t* b, double* distance);

// A cell where the junction tracer stopped.
struct SBUFFJUNCTION_t {
  int32_t column;
  int32_t row;
  int32_t count;  // the records on its sides + 1
  int32_t reserved;
  POINT3_t corner;  // (column dx + xmin, row dy + ymin, 0)
};

// Traces every chain of the rings into traces appended after *list. A chain
// of more than 2 records whose end tags differ by at most 5 (|column| +
// |row|) is closed by repeating its first record; with the closing flag only
// when its ends coincide (1e-6) or its start tangent points away from its
// end. Null callbacks take SBuffTraceAppendVertex and RingAppendRing. 0
// (the list unchanged without records); -2 null s-buffer, ring array or
// list, or a vertex callback that leaves its record in the ring; -7; the
// callbacks' errors (the partial traces and the chains of the call freed).
[[nodiscard]] int32_t SBuffTraceChains(int32_t closing, SBUFF_t* sbuff, PTRARRAY_t* columnRings, PTRARRAY_t* rowRings,
                                       void* object, SBuffVertexFn vertex, SBuffJoinFn join, TRACELISTNODE_t** list);
// The same following the direction of the trace being built in cells with
// several records (and zeroing the first 8 bytes of the tail of every
// candidate it examines); with the closing flag, end tags within 2 close
// without the tangent test.
[[nodiscard]] int32_t SBuffTraceCellChains(int32_t closing, SBUFF_t* sbuff, PTRARRAY_t* columnRings,
                                           PTRARRAY_t* rowRings, void* object, SBuffVertexFn vertex, SBuffJoinFn join,
                                           TRACELISTNODE_t** list);
// The same stopping at every cell with more than one way on, which is
// appended to the junctions (SBUFFJUNCTION_t) and refused afterwards; end
// tags within 3 close with the tangent test. -2 also for a null junction
// array or one of another element size.
[[nodiscard]] int32_t SBuffTraceChainsToJunctions(SBUFF_t* sbuff, PTRARRAY_t* columnRings, PTRARRAY_t* rowRings,
                                                  void* object, SBuffDistanceFn distance, void* vertexObject,
                                                  SBuffVertexFn vertex, SBuffJoinFn join, ARRAY_t* junctions,
                                                  TRACELISTNODE_t** list);

// The next start: 1 with the cell, the side, the ring and the node of the
// first record left (row lines from *rowPosition, then column lines from
// *columnPosition; both persist between the calls of one run), 0 when no
// record is left. sideLists: four lists, refilled.
int32_t SBuffFindChainStart(PTRARRAY_t* columnRings, PTRARRAY_t* rowRings, PTRARRAY_t* const* sideLists,
                            int32_t* columnPosition, int32_t* rowPosition, int32_t* cellColumn, int32_t* cellRow,
                            int32_t* side, RING_t** ring, RINGNODE_t** node);
// Empties the side list and fills it with the ring nodes of the records on
// the side from (c0, r0) to (c1, r1) (vertical: column ring c0; horizontal:
// row ring r0), *ring the ring walked (null when none). 1 when it holds
// records, else 0.
int32_t SBuffSideRecords(PTRARRAY_t* columnRings, PTRARRAY_t* rowRings, int32_t c0, int32_t r0, int32_t c1, int32_t r1,
                         RING_t** ring, PTRARRAY_t* sideList);
// The default vertex callback (object not read). 0; -2 null ring, node or
// trace address; -7 (the record stays in its ring).
int32_t SBuffTraceAppendVertex(void* object, RING_t* ring, RINGNODE_t* node, TRACE_t** trace);
// Moves (column, row) across *side and sets *side to the entry side of the
// neighbour: 1 when the neighbour is a cell of the lattice, else 0.
int32_t SBuffStepToNeighbour(const SBUFF_t* sbuff, int32_t* column, int32_t* row, int32_t* side);
// *inside = 1 when the point half-way along the trace lies inside a region
// of the forest or on a boundary, else 0. 0; -2 null trace or inside;
// errors of the measure and the location.
[[nodiscard]] int32_t SBuffTraceInsideRegions(const TRACE_t* trace, const TRACENEST_t* forest, int32_t* inside);
// Splits the traces at their crossings with the cutting traces and keeps
// the pieces whose middle lies in the forest's regions, followed by the
// cutting traces split where kept crossings lie on them; when nothing of
// the traces survives they become the cutting traces unchanged. *cutting
// becomes empty. 0; -2 null forest, list address or empty cutting list;
// errors of the crossings and the cuts (both lists then unchanged).
[[nodiscard]] int32_t SBuffClipTracesToRegions(const TRACENEST_t* forest, TRACELISTNODE_t** cutting,
                                               TRACELISTNODE_t** traces);

// The ring nodes of the records of one cell side: flag 1 the column ring
// of the first index with tag B equal to the second, flag 0 the row ring of
// the second index with tag A equal to the first. 1 when any, else 0.
int32_t SBuffLineRecords(int32_t flag, PTRARRAY_t* columnRings, PTRARRAY_t* rowRings, int32_t first, int32_t second,
                         PTRARRAY_t* list);
// The height at the point along the side whose records (ring nodes) the
// list holds: 1 with *out = (point x, point y, height), the highest of the
// interpolations between consecutive usable records, else 0.
int32_t SBuffZOnLine(const POINT3_t* point, const PTRARRAY_t* list, POINT3_t* out);
