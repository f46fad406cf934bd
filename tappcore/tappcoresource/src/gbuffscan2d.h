// Scan filling of 2D regions on a g-buffer: the cells inside closed traces
// lose GBUFF_CELL_OUTSIDE, by scan conversion along the buffer's rows (Y
// indices). Only the vertex positions count: consecutive vertices, last to
// first included, are straight edges. Crossings pair even-odd over all
// traces together, so islands and nested loops alternate whatever their
// orientation. An edge covers the rows lower <= a < upper, so a vertex the
// boundary passes through counts once and a local maximum not at all; the
// vertex cells are marked inside afterwards.
//
// Also: the lowest height inside a region, a resumable row-by-row scan and
// the crossings of a trace with the lines of a lattice.
#pragma once

#include <cstdint>

#include "array.h"
#include "gbuff.h"
#include "trace.h"
#include "tracenest.h"

// One edge that spans at least one row.
struct GBUFFSCANEDGE_t {
  int32_t lowerRow;     // Y index of the lower end
  int32_t upperRow;     // Y index of the upper end (> lowerRow)
  int32_t continues;    // 1 when the trace keeps rising past the upper end
  int32_t lowerColumn;  // X index of the lower end
  double slope;         // X advance per row
  double x;             // x on the row being scanned
  int32_t column;       // X index on the row being scanned
};

// A resumable scan.
struct GBUFFSCAN_t {
  int32_t firstRow;
  int32_t lastRow;
  ARRAY_t* edges;      // GBUFFSCANEDGE_t
  PTRARRAY_t* active;  // edges active on the current row, by column
  int32_t pairCursor;
};

// Appends the edges of one closed trace (null: nothing) and widens the row
// range (callers start it at ny - 1 and 0). 0; -2 null buffer or edges;
// errors of ArrayAppend.
[[nodiscard]] int32_t GBuffScanAddEdges(const TRACE_t* ring, const GBUFF_t* buffer, ARRAY_t* edges, int32_t* lowestRow,
                                        int32_t* highestRow);
// 1 when the edge is active on the row (x and column then hold its
// crossing), else 0. Rows must be stepped in increasing order.
int32_t GBuffScanEdgeStep(int32_t row, const GBUFF_t* buffer, GBUFFSCANEDGE_t* edge);
// PtrArraySort order of active edges: by current column, ascending.
int GBuffScanEdgeCompare(const void* a, const void* b);
// Clears GBUFF_CELL_OUTSIDE between the crossing pairs of every row. 0; -2;
// errors of the pointer array.
[[nodiscard]] int32_t GBuffScanFillRows(GBUFF_t* buffer, ARRAY_t* edges, int32_t firstRow, int32_t lastRow);
// Clears GBUFF_CELL_OUTSIDE inside the node's boundary and outside its
// islands, and at every vertex cell of these traces (the caller sets the
// flag everywhere first). 0 also for a null node or an empty boundary.
[[nodiscard]] int32_t GBuffScanFillNest(const TRACENEST_t* nest, GBUFF_t* buffer);
// Sets GBUFF_CELL_OUTSIDE everywhere, then clears it inside the traces
// (even-odd) and at every vertex cell. 0 also for a null or empty list.
[[nodiscard]] int32_t GBuffScanFillTraceList(const TRACELISTNODE_t* list, GBUFF_t* buffer);
// Sets GBUFF_CELL_OUTSIDE everywhere and lowers *minimum to the lowest
// height between the crossing pairs of every row. 0; -2; errors as above.
[[nodiscard]] int32_t GBuffScanMinRows(GBUFF_t* buffer, ARRAY_t* edges, int32_t firstRow, int32_t lastRow,
                                       double* minimum);
// Lowers *minimum to the lowest height inside the node's region and at its
// vertex cells. 0 also for a null node or an empty boundary.
[[nodiscard]] int32_t GBuffScanMinNest(const TRACENEST_t* nest, GBUFF_t* buffer, double* minimum);
// GBuffScanMinNest for the node, then for the region inside its first
// island, and so on down. 0 for a null node.
[[nodiscard]] int32_t GBuffScanMinNestTree(const TRACENEST_t* nest, GBUFF_t* buffer, double* minimum);

// ---- Resumable scan -----------------------------------------------------------

[[nodiscard]] int32_t GBuffScanCreate(GBUFFSCAN_t** scan);
// Fills the scan's edges from the node and its islands (or every trace of
// the list) and stores the row range in the outputs and the scan. -2 null
// region, buffer or scan; 0 without touching the outputs for an empty one.
[[nodiscard]] int32_t GBuffScanPrepareNest(const TRACENEST_t* nest, const GBUFF_t* buffer, GBUFFSCAN_t* scan,
                                           int32_t* lowestRow, int32_t* highestRow);
[[nodiscard]] int32_t GBuffScanPrepareTraceList(const TRACELISTNODE_t* list, const GBUFF_t* buffer, GBUFFSCAN_t* scan,
                                                int32_t* lowestRow, int32_t* highestRow);
// Resets the pair cursor and collects the sorted active edges of the row
// (rows in increasing order). 0; -2; errors of the pointer array.
[[nodiscard]] int32_t GBuffScanRowCrossings(const GBUFF_t* buffer, int32_t row, GBUFFSCAN_t* scan);
// 1 with the columns of the next crossing pair; 0 when none is left (the
// cursor goes back to 0).
int32_t GBuffScanNextPair(GBUFFSCAN_t* scan, int32_t* firstColumn, int32_t* secondColumn);
// Frees the arrays and the record; *scan becomes null. Null accepted.
void GBuffScanFree(GBUFFSCAN_t** scan);

// A new trace of the points where the straight segments of the trace cross
// the lines of the lattice with origin (x0, y0), spacing c and nx x ny
// points, in order along each segment (a crossing at a lattice corner is
// listed twice). Closed again (TraceCloseGap, 2.5 c) when the trace is
// closed; *out stays null without crossings. tolerance, unused0 and unused1
// are not read. 0; -2 null trace (not reported), null out or no positive
// spacing; errors of TraceGetEnds and of the arrays and the ring.
[[nodiscard]] int32_t GBuffTraceGridCrossings(double tolerance, const TRACE_t* trace, double x0, double y0,
                                              double unused0, double unused1, double c, int32_t nx, int32_t ny,
                                              TRACE_t** out);
