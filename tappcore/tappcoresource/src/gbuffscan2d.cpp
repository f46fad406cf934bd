/*
 * Converts closed traces into runs of cells, row by row, and either clears the outside flag or
 * looks for the lowest height in those runs. Traces become edge records with a row span, a start
 * column and a slope; for each row the active edges are advanced, sorted by column and taken in
 * pairs. The one-shot functions build the edges and run through all rows themselves, while the
 * resumable scan keeps the same edges between calls and must be created, prepared, stepped through
 * its rows and freed in that order. Advancing changes the edge records, so rows have to be visited
 * one after another from the first. Separate from this, the last function cuts a trace's straight
 * segments with lattice lines.
 */
#include "gbuffscan2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "alloc.h"
#include "cvx.h"
#include "error.h"
#include "ring.h"
#include "tracecross.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

// Half the 32-bit range leaves room for adding one to a held index, as the lattice crossings do.
constexpr double kIndexLimit = static_cast<double>(std::numeric_limits<int32_t>::max() / 2);

// A lattice index from a coordinate quotient, held far inside 32 bits.
int64_t HeldIndex(double value) {
  // NaN fails this comparison as well and gets the lower limit.
  if (!(value > -kIndexLimit)) return -static_cast<int64_t>(kIndexLimit);
  if (!(value < kIndexLimit)) return static_cast<int64_t>(kIndexLimit);
  return static_cast<int64_t>(value);
}

// Nearest X / Y index of a coordinate, not clamped.
int64_t NearestColumn(const GBUFF_t* buffer, double x) { return HeldIndex(MathRound((x - buffer->xmin) / buffer->dx)); }
// Left unclamped so that callers can tell a point off the lattice from one on its border.
int64_t NearestRow(const GBUFF_t* buffer, double y) { return HeldIndex(MathRound((y - buffer->ymin) / buffer->dy)); }

// The inner max keeps the upper bound from dropping below 0 for an empty count, since std::clamp
// needs ordered bounds.
int32_t ClampIndex(int64_t index, int32_t count) {
  return static_cast<int32_t>(std::clamp<int64_t>(index, 0, std::max(count - 1, 0)));
}

// Points beyond the buffer land on its border column, and the row version does the same, so edges
// outside still take part in the pairing.
int32_t ClampedColumn(const GBUFF_t* buffer, double x) { return ClampIndex(NearestColumn(buffer, x), buffer->nx); }
int32_t ClampedRow(const GBUFF_t* buffer, double y) { return ClampIndex(NearestRow(buffer, y), buffer->ny); }

bool BufferUsable(const GBUFF_t* buffer) {
  return buffer != nullptr && buffer->nx > 0 && buffer->ny > 0 && buffer->dx > 0.0 && buffer->dy > 0.0;
}

// The traces of a region: the boundary, then the islands.
std::vector<const TRACE_t*> NestTraces(const TRACENEST_t* nest) {
  // The boundary goes in without a null test; callers check it first. Only the direct children are
  // added, so regions nested inside an island are not part of the result.
  std::vector<const TRACE_t*> traces{nest->trace};
  if (nest->children != nullptr) {
    const TRACENEST_t* child = nest->children;
    do {
      if (child->trace != nullptr) traces.push_back(child->trace);
      child = BsListNext(child);
    } while (child != nest->children);
  }
  return traces;
}

std::vector<const TRACE_t*> ListTraces(const TRACELISTNODE_t* list) {
  std::vector<const TRACE_t*> traces;
  if (list == nullptr) return traces;
  const TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) traces.push_back(node->trace);
    node = BsListNext(node);
  } while (node != list);
  return traces;
}

int32_t VertexCount(const std::vector<const TRACE_t*>& traces) {
  int32_t count = 0;
  for (const TRACE_t* trace : traces) count += RingCount(trace);
  return count;
}

// Every edge of the traces into a new array sized to the vertices.
int32_t BuildEdges(const std::vector<const TRACE_t*>& traces, const GBUFF_t* buffer, int32_t capacity, ArrayPtr* edges,
                   int32_t* lowestRow, int32_t* highestRow) {
  // At least one record is requested, even when the traces have no vertices.
  const int32_t room = std::max(capacity, 1);
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(GBUFFSCANEDGE_t), room, room, &array));
  // The holder takes the array over before any edge is added, so an error further down still frees
  // it.
  edges->reset(array);
  *lowestRow = buffer->ny - 1;
  *highestRow = 0;
  // The row range starts inverted and each edge widens it. If no edge spans a row, a buffer of two
  // or more rows leaves first above last and the row loop does nothing.
  for (const TRACE_t* trace : traces) ERR_PASS(GBuffScanAddEdges(trace, buffer, array, lowestRow, highestRow));
  return 0;
}

// Calls visit(index) for the cell of every vertex that lies on the lattice.
template <class Visit>
void ForEachVertexCell(const std::vector<const TRACE_t*>& traces, const GBUFF_t* buffer, Visit visit) {
  // Unlike the edges, vertices off the lattice are dropped and not moved to the border. This pass
  // reaches cells the row pairs miss, such as the tip of a peak, whose row is the excluded upper
  // row of both its edges.
  for (const TRACE_t* trace : traces) {
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
      const int64_t i = NearestColumn(buffer, vertex.x), j = NearestRow(buffer, vertex.y);
      if (i >= 0 && i < buffer->nx && j >= 0 && j < buffer->ny) visit(j + i * buffer->ny);
    });
  }
}

// The sorted active edges of a row into active.
int32_t CollectActive(const GBUFF_t* buffer, ARRAY_t* edges, int32_t row, PTRARRAY_t* active) {
  (void)PtrArrayClear(active);  // clearing a valid array cannot fail
  // The active list holds pointers into this array, so no edge may be appended while the list is
  // in use.
  auto* records = static_cast<GBUFFSCANEDGE_t*>(edges->data);
  for (int32_t k = 0; k < edges->count; ++k) {
    GBUFFSCANEDGE_t* edge = &records[k];
    // The step moves the edge's x as a side effect and must therefore run once per row. It also
    // turns down the upper row, which the range test alone would let through.
    if (edge->lowerRow <= row && row <= edge->upperRow && GBuffScanEdgeStep(row, buffer, edge)) {
      ERR_PASS(PtrArrayAppend(edge, active));
    }
  }
  (void)PtrArraySort(active, GBuffScanEdgeCompare);  // sorting a valid array cannot fail
  return 0;
}

// Calls visit(index) for every cell between the crossing pairs of every row.
template <class Visit>
int32_t ForEachInsideCell(GBUFF_t* buffer, ARRAY_t* edges, int32_t firstRow, int32_t lastRow, Visit visit) {
  // Room for all edges at once, because every one of them may be active on the same row.
  PTRARRAY_t* activeRecord = nullptr;
  ERR_PASS(PtrArrayCreate(std::max(edges->count, 1), 25, &activeRecord));
  PtrArrayPtr active(activeRecord);
  for (int32_t row = firstRow; row <= lastRow; ++row) {
    ERR_PASS(CollectActive(buffer, edges, row, active.get()));
    // Sorted crossings at columns 2, 5, 9 and 12 give the runs 2 to 5 and 9 to 12, with the gap
    // left as an island or the outside. A last crossing without a partner is ignored.
    for (int32_t k = 0; k + 1 < active->count; k += 2) {
      const int32_t from = static_cast<GBUFFSCANEDGE_t*>(active->items[k])->column;
      const int32_t to = static_cast<GBUFFSCANEDGE_t*>(active->items[k + 1])->column;
      // Both end columns belong to the run, so cells on an island's outline are visited too, and
      // two equal columns still give one cell.
      for (int32_t column = from; column <= to; ++column) visit(row + static_cast<int64_t>(column) * buffer->ny);
    }
  }
  return 0;
}

}  // namespace

int32_t GBuffScanAddEdges(const TRACE_t* ring, const GBUFF_t* buffer, ARRAY_t* edges, int32_t* lowestRow,
                          int32_t* highestRow) {
  // An empty ring is accepted before the other arguments are looked at, so it succeeds whatever
  // they hold.
  if (ring == nullptr || ring->first == nullptr) return 0;
  if (!BufferUsable(buffer) || edges == nullptr || lowestRow == nullptr || highestRow == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const RINGNODE_t* node = ring->first;
  do {
    const RINGNODE_t* next = BsListNext(node);
    const TRACEVERTEX_t* p = TraceNodeVertex(node);
    const TRACEVERTEX_t* q = TraceNodeVertex(next);
    // Rows are clamped before the comparison, so an edge wholly above or below the buffer gets
    // equal rows and drops out.
    const int32_t rowP = ClampedRow(buffer, p->y), rowQ = ClampedRow(buffer, q->y);
    // An edge within one row adds no crossing. Its neighbours carry the outline on to other rows,
    // so leaving it out keeps the pairing intact.
    if (rowP != rowQ) {
      const bool qUpper = rowQ > rowP;
      const TRACEVERTEX_t* lower = qUpper ? p : q;
      const TRACEVERTEX_t* upper = qUpper ? q : p;
      // The vertex on the far side of the upper end.
      const TRACEVERTEX_t* beyond = qUpper ? TraceNodeVertex(BsListNext(next)) : TraceNodeVertex(BsListPrev(node));
      GBUFFSCANEDGE_t edge{};
      edge.lowerRow = std::min(rowP, rowQ);
      edge.upperRow = std::max(rowP, rowQ);
      edge.continues = ClampedRow(buffer, beyond->y) > edge.upperRow ? 1 : 0;
      edge.lowerColumn = ClampedColumn(buffer, lower->x);
      // The scan starts at the lattice position of the lower end and not at its exact x: with xmin
      // 0, dx 0.5 and x 1.1 the column is 2 and x becomes 1.0.
      edge.x = buffer->xmin + edge.lowerColumn * buffer->dx;
      const double rise = std::fabs(upper->y - lower->y);
      // From (0, 0) to (4, 2) with a cell of 0.5, x advances by 4 * 0.5 / 2 = 1 per row. Two ends
      // either side of a rounding limit can differ in row yet hardly in y, and the guard then
      // avoids dividing by almost nothing.
      edge.slope = rise <= 1e-14 ? 0.0 : (upper->x - lower->x) * buffer->cell / rise;
      edge.column = edge.lowerColumn;
      ERR_PASS(ArrayAppend(&edge, edges));
      *lowestRow = std::min(*lowestRow, edge.lowerRow);
      *highestRow = std::max(*highestRow, edge.upperRow);
    }
    node = next;
  } while (node != ring->first);
  return 0;
}

// Active rows run from the lower one up to, but not including, the upper one. Where one edge ends
// and the next goes on upwards, the shared row is thus counted once.
int32_t GBuffScanEdgeStep(int32_t row, const GBUFF_t* buffer, GBUFFSCANEDGE_t* edge) {
  if (row < edge->lowerRow || row >= edge->upperRow) return 0;
  // The first row resets x and column, so the same edges can be scanned again from the start.
  if (row == edge->lowerRow) {
    edge->column = edge->lowerColumn;
    edge->x = buffer->xmin + edge->column * buffer->dx;
    return 1;
  }
  // One slope is added per call whatever the row number, so a skipped row would leave x behind.
  // From x 1.0 with slope 0.4 on rows 2 to 4, the values are 1.0, 1.4 and 1.8.
  edge->x += edge->slope;
  edge->column = ClampedColumn(buffer, edge->x);
  return 1;
}

// The sort passes the addresses of the stored pointers, hence the double indirection. Edges with
// equal columns may come in either order, as only their columns are read afterwards.
int GBuffScanEdgeCompare(const void* a, const void* b) {
  const int32_t ca = (*static_cast<GBUFFSCANEDGE_t* const*>(a))->column;
  const int32_t cb = (*static_cast<GBUFFSCANEDGE_t* const*>(b))->column;
  return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

// Only the outside bit is cleared; other flags of the cell stay. Cells not reached keep what they
// had, so the bit must have been set beforehand for the result to mean inside.
int32_t GBuffScanFillRows(GBUFF_t* buffer, ARRAY_t* edges, int32_t firstRow, int32_t lastRow) {
  if (!BufferUsable(buffer) || edges == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (buffer->flags == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ForEachInsideCell(buffer, edges, firstRow, lastRow,
                             [buffer](int64_t index) { buffer->flags[index] &= ~GBUFF_CELL_OUTSIDE; }));
  return 0;
}

// The minimum is only ever lowered, so the caller has to give it a starting value, such as a very
// large one, before the first call.
int32_t GBuffScanMinRows(GBUFF_t* buffer, ARRAY_t* edges, int32_t firstRow, int32_t lastRow, double* minimum) {
  if (!BufferUsable(buffer) || edges == nullptr || minimum == nullptr || buffer->z == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(GBuffSetOutside(1, buffer));
  ERR_PASS(ForEachInsideCell(buffer, edges, firstRow, lastRow, [buffer, minimum](int64_t index) {
    *minimum = std::min(*minimum, static_cast<double>(buffer->z[index]));
  }));
  return 0;
}

// Does not set the outside flag itself, which lets several regions be filled into the same buffer
// one after another.
int32_t GBuffScanFillNest(const TRACENEST_t* nest, GBUFF_t* buffer) {
  if (nest == nullptr || nest->trace == nullptr || nest->trace->first == nullptr) return 0;
  if (!BufferUsable(buffer) || buffer->flags == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::vector<const TRACE_t*> traces = NestTraces(nest);
  ArrayPtr edges;
  int32_t lowest = 0, highest = 0;
  // Boundary and islands share one edge array, so that the pairing of a row runs across all of
  // them and leaves the islands out.
  ERR_PASS(BuildEdges(traces, buffer, RingCount(nest->trace), &edges, &lowest, &highest));
  ERR_PASS(GBuffScanFillRows(buffer, edges.get(), lowest, highest));
  // Island vertices are cleared as well as those of the boundary.
  ForEachVertexCell(traces, buffer, [buffer](int64_t index) { buffer->flags[index] &= ~GBUFF_CELL_OUTSIDE; });
  return 0;
}

int32_t GBuffScanFillTraceList(const TRACELISTNODE_t* list, GBUFF_t* buffer) {
  const std::vector<const TRACE_t*> traces = ListTraces(list);
  const int32_t vertices = VertexCount(traces);
  if (vertices == 0) return 0;
  if (!BufferUsable(buffer) || buffer->flags == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayPtr edges;
  int32_t lowest = 0, highest = 0;
  ERR_PASS(BuildEdges(traces, buffer, vertices, &edges, &lowest, &highest));
  // Flags are reset only once the edges are built, so an error while building leaves the old flags
  // in place.
  ERR_PASS(GBuffSetOutside(1, buffer));
  ERR_PASS(GBuffScanFillRows(buffer, edges.get(), lowest, highest));
  ForEachVertexCell(traces, buffer, [buffer](int64_t index) { buffer->flags[index] &= ~GBUFF_CELL_OUTSIDE; });
  return 0;
}

// Rows and vertex cells feed the same minimum; a cell visited twice does no harm.
int32_t GBuffScanMinNest(const TRACENEST_t* nest, GBUFF_t* buffer, double* minimum) {
  if (nest == nullptr || nest->trace == nullptr || nest->trace->first == nullptr) return 0;
  if (!BufferUsable(buffer) || minimum == nullptr || buffer->z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::vector<const TRACE_t*> traces = NestTraces(nest);
  ArrayPtr edges;
  int32_t lowest = 0, highest = 0;
  ERR_PASS(BuildEdges(traces, buffer, RingCount(nest->trace), &edges, &lowest, &highest));
  ERR_PASS(GBuffScanMinRows(buffer, edges.get(), lowest, highest, minimum));
  ForEachVertexCell(traces, buffer, [buffer, minimum](int64_t index) {
    *minimum = std::min(*minimum, static_cast<double>(buffer->z[index]));
  });
  return 0;
}

int32_t GBuffScanMinNestTree(const TRACENEST_t* nest, GBUFF_t* buffer, double* minimum) {
  // Each round goes down two levels, from a region over its first island to the first region
  // within that. With A holding island B, and B holding C, the minimum is taken over A and then C.
  for (const TRACENEST_t* node = nest; node != nullptr;) {
    ERR_PASS(GBuffScanMinNest(node, buffer, minimum));
    // The region inside the first island.
    node = node->children != nullptr ? node->children->children : nullptr;
  }
  return 0;
}

int32_t GBuffScanCreate(GBUFFSCAN_t** scan) {
  if (scan == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Zeroed memory gives a cursor and row range of 0 before the first prepare.
  AllocPtr<GBUFFSCAN_t> record(static_cast<GBUFFSCAN_t*>(AllocZeroed(1, sizeof(GBUFFSCAN_t))));
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ARRAY_t* edges = nullptr;
  ERR_PASS(ArrayCreate(sizeof(GBUFFSCANEDGE_t), 100, 100, &edges));
  // Holds the edges in case the next allocation fails. The pointer array needs no holder, since
  // nothing after it can fail.
  ArrayPtr edgesHolder(edges);
  PTRARRAY_t* active = nullptr;
  ERR_PASS(PtrArrayCreate(25, 25, &active));
  record->edges = edgesHolder.release();
  record->active = active;
  *scan = record.release();
  return 0;
}

namespace {

// Reuses the scan's edge array. The active list still points at the former edges until crossings
// are collected for a row, so that call must come before any pair is read.
int32_t PrepareScan(const std::vector<const TRACE_t*>& traces, const GBUFF_t* buffer, GBUFFSCAN_t* scan,
                    int32_t* lowestRow, int32_t* highestRow) {
  (void)ArrayClear(scan->edges);  // clearing a valid array cannot fail
  int32_t lowest = buffer->ny - 1, highest = 0;
  for (const TRACE_t* trace : traces) ERR_PASS(GBuffScanAddEdges(trace, buffer, scan->edges, &lowest, &highest));
  scan->firstRow = lowest;
  scan->lastRow = highest;
  scan->pairCursor = 0;
  // Either output may be null; the scan keeps the range in any case.
  if (lowestRow != nullptr) *lowestRow = lowest;
  if (highestRow != nullptr) *highestRow = highest;
  return 0;
}

}  // namespace

int32_t GBuffScanPrepareNest(const TRACENEST_t* nest, const GBUFF_t* buffer, GBUFFSCAN_t* scan, int32_t* lowestRow,
                             int32_t* highestRow) {
  if (nest == nullptr || scan == nullptr || !BufferUsable(buffer)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Returns before the scan is cleared, so it keeps whatever an earlier prepare left in it.
  if (nest->trace == nullptr || nest->trace->first == nullptr) return 0;
  ERR_PASS(PrepareScan(NestTraces(nest), buffer, scan, lowestRow, highestRow));
  return 0;
}

int32_t GBuffScanPrepareTraceList(const TRACELISTNODE_t* list, const GBUFF_t* buffer, GBUFFSCAN_t* scan,
                                  int32_t* lowestRow, int32_t* highestRow) {
  if (list == nullptr || scan == nullptr || !BufferUsable(buffer)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::vector<const TRACE_t*> traces = ListTraces(list);
  // Traces that are present but without vertices count as an empty region.
  if (VertexCount(traces) == 0) return 0;
  ERR_PASS(PrepareScan(traces, buffer, scan, lowestRow, highestRow));
  return 0;
}

// Start at the scan's first row and go up by one each time: each edge's x is carried over from the
// row before.
int32_t GBuffScanRowCrossings(const GBUFF_t* buffer, int32_t row, GBUFFSCAN_t* scan) {
  if (!BufferUsable(buffer) || scan == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  scan->pairCursor = 0;
  ERR_PASS(CollectActive(buffer, scan->edges, row, scan->active));
  return 0;
}

int32_t GBuffScanNextPair(GBUFFSCAN_t* scan, int32_t* firstColumn, int32_t* secondColumn) {
  if (scan == nullptr || firstColumn == nullptr || secondColumn == nullptr) return 0;
  // With four active edges the cursor goes 0, 2, 4 and then back to 0, so the pairs of the row can
  // be read again. An odd last edge yields no pair.
  if (scan->pairCursor + 1 >= scan->active->count) {
    scan->pairCursor = 0;
    return 0;
  }
  *firstColumn = static_cast<GBUFFSCANEDGE_t*>(scan->active->items[scan->pairCursor])->column;
  *secondColumn = static_cast<GBUFFSCANEDGE_t*>(scan->active->items[scan->pairCursor + 1])->column;
  scan->pairCursor += 2;
  return 1;
}

void GBuffScanFree(GBUFFSCAN_t** scan) {
  if (scan == nullptr || *scan == nullptr) return;
  // The active list only borrows pointers into the edge array, so freeing the two arrays covers
  // all the records.
  ArrayFree((*scan)->edges);
  PtrArrayFree((*scan)->active);
  AllocFree(*scan);
  *scan = nullptr;
}

int32_t GBuffTraceGridCrossings(double tolerance, const TRACE_t* trace, double x0, double y0, double unused0,
                                double unused1, double c, int32_t nx, int32_t ny, TRACE_t** out) {
  (void)tolerance;
  (void)unused0;
  (void)unused1;
  // Cleared first, so the caller finds null after every later error.
  if (out != nullptr) *out = nullptr;
  if (trace == nullptr) return ERR_BAD_ARGUMENT;
  // Written as a negation so that a NaN spacing is refused too.
  if (out == nullptr || !(c > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{};
  // The start point is not read again; what matters is the error for a trace without usable ends.
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  const bool closed = TraceIsClosed(trace) != 0;
  ARRAY_t* hitsRecord = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), 20, 20, &hitsRecord));
  ArrayPtr hits(hitsRecord);
  TRACE_t* resultRecord = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &resultRecord));
  TracePtr result(resultRecord);
  // Floor instead of a plain cast, so that -0.3 cells gives -1 and lines left of the origin are
  // counted properly.
  const auto floorIndex = [c](double value, double origin) { return HeldIndex(std::floor((value - origin) / c)); };
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    // Arcs and other kinds add no points.
    if (seg.kind != TRACESEG_LINE) continue;
    const POINT3_t a = TraceVertexPoint(seg.vtx0), b = TraceVertexPoint(seg.vtx1);
    (void)ArrayClear(hits.get());  // clearing a valid array cannot fail
    const int64_t iA = floorIndex(a.x, x0), iB = floorIndex(b.x, x0);
    const int64_t jA = floorIndex(a.y, y0), jB = floorIndex(b.y, y0);
    const int64_t i0 = std::min(iA, iB), i1 = std::min<int64_t>(std::max(iA, iB) + 1, nx - 1);
    const int64_t j0 = std::min(jA, jB), j1 = std::min<int64_t>(std::max(jA, jB) + 1, ny - 1);
    const auto cross = [&](const POINT3_t& from, const POINT3_t& to) {
      POINT3_t point{}, point2{};
      double t = 0.0, u = 0.0, t2 = 0.0, u2 = 0.0;
      int32_t status = 0;
      ERR_PASS(CvxIntersectSegments(&a, &b, &from, &to, &point, &t, &u, &point2, &t2, &u2, &status));
      // Only a meeting within both pieces counts. A segment running along a lattice line gets its
      // points from the lines across it.
      if (status != CVX_MEET) return 0;
      TRACEHIT_t hit{};
      hit.trace = const_cast<TRACE_t*>(trace);
      hit.node = seg.startNode;
      hit.x = point.x;
      hit.y = point.y;
      hit.z = point.z;
      hit.t = t;
      ERR_PASS(ArrayAppend(&hit, hits.get()));
      return 0;
    };
    for (int64_t i = i0; i <= i1; ++i) {
      // Each line is cut to the segment's own block of cells, which is enough to hold any crossing
      // with it.
      ERR_PASS(cross(POINT3_t{x0 + i * c, y0 + j0 * c, 0.0}, POINT3_t{x0 + i * c, y0 + j1 * c, 0.0}));
    }
    for (int64_t j = j0; j <= j1; ++j) {
      ERR_PASS(cross(POINT3_t{x0 + i0 * c, y0 + j * c, 0.0}, POINT3_t{x0 + i1 * c, y0 + j * c, 0.0}));
    }
    (void)ArraySort(hits.get(), TraceHitCompare);  // sorting a valid array cannot fail
    // Column and row hits were gathered apart, so they are in order along the segment only after
    // the sort. The list is emptied per segment, which keeps the segments in trace order.
    const auto* records = static_cast<const TRACEHIT_t*>(hits->data);
    for (int32_t k = 0; k < hits->count; ++k) {
      const POINT3_t point{records[k].x, records[k].y, records[k].z};
      // A local copy of the pointer is handed over, so the holder goes on owning the ring.
      TRACE_t* target = result.get();
      ERR_PASS(TraceAppendPoint(&point, &target));
    }
  }
  if (RingCount(result.get()) == 0) return 0;
  // The first and last crossings seldom coincide, so a gap of up to 2.5 spacings is bridged, 1.25
  // for a spacing of 0.5.
  if (closed) ERR_PASS(TraceCloseGap(2.5 * c, result.get()));
  *out = result.release();
  return 0;
}
