/*
 * Scan-converts closed traces onto the lattice of an s-buffer and, separately, intersects lines
 * with capsules. Trace segments go into an edge table, an active list holds the edges a scanline
 * meets, and neighbouring active edges are paired into cell spans by the even-odd rule. The calls
 * follow that order: build the table for rows or columns, make its first scanline active, read the
 * spans until 0, then take the next scanline; all of them share one SBUFFSCAN_t. The capsule
 * functions keep no state: they merge the crossings of a cylinder's side and two hemispheres into
 * one parameter interval.
 */
#include "sbuffscan2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "alloc.h"
#include "cv.h"
#include "error.h"

namespace {

constexpr int32_t kEdgeCapacity = 100;
constexpr int32_t kActiveCapacity = 25;
// A scanline difference within this length gives no slope.
constexpr double kFlatRise = 1e-14;
// Lines shorter than this, and line-axis sines below it, are degenerate.
constexpr double kShortLength = 1e-14;
// A point this close to the capsule's radius lies on its surface; interval
// ends this close to 0 or 1 snap to them (parameters).
constexpr double kSurfaceDistance = 1e-11;
constexpr double kSnapParameter = 1e-11;
// Interval ends closer than this (parameter) are one crossing.
constexpr double kSameCrossing = 1e-6;
// A discriminant within this of zero is a tangent.
constexpr double kTangentDiscriminant = 1e-14;

enum ScanAxis : int32_t { SCAN_ROWS = 0, SCAN_COLUMNS = 1 };

// One axis of the s-buffer lattice: axis 0 is x (columns), 1 is y (rows).
struct LatticeAxis {
  // Index i stands for the coordinate min + i * cell, so min is itself a lattice line and not the
  // border of a cell.
  double min;
  double cell;
  int32_t count;
};

LatticeAxis AxisOf(const SBUFF_t& sbuff, int32_t axis) {
  if (axis == 0) return {sbuff.box.minX, sbuff.cellX, sbuff.nx};
  return {sbuff.box.minY, sbuff.cellY, sbuff.ny};
}

// The rounded index clamped to 0..count - 1 (in double first, so that a far
// or non-finite value cannot overflow the conversion); *clampedTop tells
// whether the top clamp applied.
int32_t CellAlong(const LatticeAxis& axis, double value, bool* clampedTop) {
  double index = MathRound((value - axis.min) / axis.cell);
  const double top = static_cast<double>(axis.count) - 1.0;
  *clampedTop = index > top;
  if (*clampedTop) index = top;
  if (!(index >= 0.0)) index = 0.0;  // NaN too
  return static_cast<int32_t>(index);
}

int32_t CellAlong(const LatticeAxis& axis, double value) {
  bool clampedTop = false;
  return CellAlong(axis, value, &clampedTop);
}

// Rows: scanlines along y, crossings along x; columns the other way round.
struct ScanFrame {
  LatticeAxis scan;   // the axis whose cells are the scanlines
  LatticeAxis cross;  // the axis the crossing coordinate runs along
  // The distance one scanline advances, used to turn a slope into a step; it equals the scanline
  // spacing when the cells are square.
  double stepScale;   // (cellX + cellY) / 2
  bool rows;
};

ScanFrame ScanFrameOf(const SBUFF_t& sbuff, ScanAxis direction) {
  const bool rows = direction == SCAN_ROWS;
  return {AxisOf(sbuff, rows ? 1 : 0), AxisOf(sbuff, rows ? 0 : 1), (sbuff.cellX + sbuff.cellY) / 2.0, rows};
}

SBUFFSCANEDGE_t* EdgeAt(const SBUFFSCAN_t& scan, int32_t index) {
  return static_cast<SBUFFSCANEDGE_t*>(scan.edges->data) + index;
}

// Holds only for pointers into the current edge array, whose storage may move when the table
// grows.
int32_t EdgeIndexOf(const SBUFFSCAN_t& scan, const void* edge) {
  return static_cast<int32_t>(static_cast<const SBUFFSCANEDGE_t*>(edge) - EdgeAt(scan, 0));
}

// Forgets the active list and the start order: they belong to an old table.
void InvalidateActive(SBUFFSCAN_t* scan) {
  // The active list points into the edge array and the start order holds indices into it, so
  // neither may outlive a rebuild. With both flags down, the next scanline searches the whole
  // table and sorts a new start order.
  scan->activeValid = 0;
  scan->startOrderBuilt = 0;
  scan->spanCursor = 0;
  (void)PtrArrayClear(scan->active);  // cannot fail on an existing array
}

int32_t VertexCount(const TRACE_t* trace) { return trace == nullptr ? 0 : RingCount(trace); }

// Visits the region's boundary, then the trace of each direct child.
template <class Visit>
int32_t ForEachRegionTrace(const TRACENEST_t* region, Visit visit) {
  ERR_PASS(visit(region->trace));
  // The children form a ring, so the loop ends on meeting the first child again. Their own
  // children are not visited.
  const TRACENEST_t* child = region->children;
  if (child == nullptr) return 0;
  do {
    if (child->trace != nullptr) ERR_PASS(visit(child->trace));
    child = BsListNext(child);
  } while (child != region->children);
  return 0;
}

template <class Visit>
int32_t ForEachListTrace(TRACELISTNODE_t* list, Visit visit) {
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    ERR_PASS(visit(node->trace));
    return 0;
  });
}

class EdgeTableBuilder {
 public:
  EdgeTableBuilder(const SBUFF_t& sbuff, SBUFFSCAN_t* scan, ScanAxis direction)
      : frame_(ScanFrameOf(sbuff, direction)), scan_(scan), first_(frame_.scan.count - 1), last_(0) {}

  // Treats every trace as closed, whether or not its last vertex repeats the first: a repeated
  // vertex gives a closing pair of zero length, which AddSegment drops. Closing matters because
  // only a closed loop has an even number of active edges on each scanline, which the pairing into
  // spans relies on.
  int32_t AddTrace(const TRACE_t* trace) {
    if (trace == nullptr || trace->first == nullptr) return 0;
    const TRACEVERTEX_t* previous = nullptr;
    int32_t code = 0;
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
      // After a failure the walk adds nothing more, so the first error is the one returned.
      if (code == 0 && previous != nullptr) code = AddSegment(*previous, vertex);
      previous = &vertex;
    });
    if (code == 0) code = AddSegment(*previous, *TraceNodeVertex(trace->first));  // the closing pair
    ERR_PASS(code);
    return 0;
  }

  int32_t first() const { return first_; }
  int32_t last() const { return last_; }

 private:
  double ScanCoordinate(const TRACEVERTEX_t& v) const { return frame_.rows ? v.y : v.x; }
  double CrossCoordinate(const TRACEVERTEX_t& v) const { return frame_.rows ? v.x : v.y; }

  // Enters one segment as an edge that runs from its lower scanline to its higher one, whichever
  // way the trace goes. The last scanline is exclusive: a segment from row 2 to row 6 is active on
  // rows 2 to 5. Where two segments continue in the same direction, their shared vertex therefore
  // counts once, not twice.
  int32_t AddSegment(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) {
    const int32_t lineA = CellAlong(frame_.scan, ScanCoordinate(a));
    const int32_t lineB = CellAlong(frame_.scan, ScanCoordinate(b));
    // Both ends round to the same scanline, so the half-open range would be empty. This also drops
    // segments that lie wholly beyond one side of the lattice, since both ends clamp to the same
    // line.
    if (lineA == lineB) return 0;
    const bool aStarts = lineA < lineB;
    const TRACEVERTEX_t& start = aStarts ? a : b;
    const TRACEVERTEX_t& other = aStarts ? b : a;
    SBUFFSCANEDGE_t edge{};
    edge.firstScanline = std::min(lineA, lineB);
    edge.lastScanline = std::max(lineA, lineB);
    edge.startCell = CellAlong(frame_.cross, CrossCoordinate(start));
    // The crossing starts on the lattice point of the start cell, not at the vertex's exact
    // coordinate; StartEdge restores the same value.
    edge.crossing = edge.startCell * frame_.cross.cell + frame_.cross.min;
    edge.currentCell = edge.startCell;
    const double rise = std::fabs(ScanCoordinate(other) - ScanCoordinate(start));
    // With cells of 0.5, minimum 0 and rows as scanlines, the segment (1, 1) to (2, 3) covers rows
    // 2 to 6, starts at crossing 1.0 and steps 0.5 * 1 / 2 = 0.25 per row. Two ends can round to
    // different lines and still be almost level; the step then stays 0 from the initialiser
    // instead of dividing by nearly nothing.
    if (rise > kFlatRise) edge.step = frame_.stepScale * (CrossCoordinate(other) - CrossCoordinate(start)) / rise;
    ERR_PASS(ArrayAppend(&edge, scan_->edges));
    first_ = std::min(first_, edge.firstScanline);
    last_ = std::max(last_, edge.lastScanline);
    return 0;
  }

  ScanFrame frame_;
  SBUFFSCAN_t* scan_;
  // The range starts inverted, at count - 1 and 0, so the first edge replaces both ends. Without
  // edges it stays inverted on a lattice of more than one line, and a loop from first to last runs
  // zero times.
  int32_t first_;
  int32_t last_;
};

void StoreRange(ScanAxis direction, int32_t first, int32_t last, SBUFFSCAN_t* scan) {
  if (direction == SCAN_ROWS) {
    scan->firstRow = first, scan->lastRow = last;
  } else {
    scan->firstColumn = first, scan->lastColumn = last;
  }
}

// Empties the table and enters the edges of the traces forEach visits;
// vertexCount (at least 1) reserves room for them at once.
template <class ForEach>
int32_t BuildEdgeTable(ScanAxis direction, const SBUFF_t& sbuff, SBUFFSCAN_t* scan, int32_t vertexCount,
                       ForEach forEach, int32_t* first, int32_t* last) {
  // Comes before the edges are touched, because the active list still points at the old ones.
  InvalidateActive(scan);
  (void)ArrayClear(scan->edges);  // cannot fail on an existing array
  EdgeTableBuilder builder(sbuff, scan, direction);
  // A trace of n vertices has n segments including the closing pair, so one place per vertex is
  // enough for all edges.
  int32_t code = ArrayReserve(scan->edges, vertexCount);
  if (code == 0) code = forEach([&](const TRACE_t* trace) { return builder.AddTrace(trace); });
  if (code < 0) {
    (void)ArrayClear(scan->edges);  // no half-built table: an empty one
    // The stored range becomes inverted to match the empty table, while the caller's first and
    // last are left unwritten on failure.
    StoreRange(direction, ScanFrameOf(sbuff, direction).scan.count - 1, 0, scan);
    ERR_PASS(code);
  }
  StoreRange(direction, builder.first(), builder.last(), scan);
  if (first != nullptr) *first = builder.first();
  if (last != nullptr) *last = builder.last();
  return 0;
}

int32_t RegionVertexCount(const TRACENEST_t* region) {
  int32_t count = 0;
  (void)ForEachRegionTrace(region, [&](const TRACE_t* trace) {  // the visit cannot fail
    count += VertexCount(trace);
    return 0;
  });
  return count;
}

int32_t RegionTable(ScanAxis direction, const TRACENEST_t* region, const SBUFF_t* sbuff, SBUFFSCAN_t* scan,
                    int32_t* first, int32_t* last) {
  if (region == nullptr || sbuff == nullptr || scan == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // An empty outer trace ends the call with 0 before anything is built: the scan keeps its
  // previous table and range, and first and last keep what the caller put there. The children are
  // not looked at in that case.
  if (VertexCount(region->trace) == 0) return 0;
  const auto forEach = [&](auto visit) { return ForEachRegionTrace(region, visit); };
  ERR_PASS(BuildEdgeTable(direction, *sbuff, scan, RegionVertexCount(region), forEach, first, last));
  return 0;
}

// Active-edge order: current cell, then table order.
bool ActiveBefore(const SBUFFSCAN_t& scan, const void* a, const void* b) {
  const auto* edgeA = static_cast<const SBUFFSCANEDGE_t*>(a);
  const auto* edgeB = static_cast<const SBUFFSCANEDGE_t*>(b);
  if (edgeA->currentCell != edgeB->currentCell) return edgeA->currentCell < edgeB->currentCell;
  // Table order breaks ties, since std::sort does not keep equal elements in order. Without it,
  // the order of edges in the same cell could depend on how the active list was built.
  return EdgeIndexOf(scan, a) < EdgeIndexOf(scan, b);
}

void SortActive(SBUFFSCAN_t* scan) {
  void** items = scan->active->items;
  std::sort(items, items + scan->active->count,
            [scan](const void* a, const void* b) { return ActiveBefore(*scan, a, b); });
}

void StartEdge(const LatticeAxis& cross, SBUFFSCANEDGE_t* edge) {
  edge->currentCell = edge->startCell;
  edge->crossing = edge->startCell * cross.cell + cross.min;
}

void AdvanceEdge(const LatticeAxis& cross, SBUFFSCANEDGE_t* edge) {
  // Only the cell is clamped to the lattice. The crossing itself runs on unclamped, so an edge
  // that passes beyond the border keeps its slope and comes out at the right place if it returns.
  edge->crossing += edge->step;
  edge->currentCell = CellAlong(cross, edge->crossing);
}

// Sorts edge indices by first scanline, so that ActivateFromPrevious can pick up newly starting
// edges with a cursor instead of searching the table. The array is created on first use and reused
// for later tables.
int32_t BuildStartOrder(SBUFFSCAN_t* scan) {
  const int32_t count = scan->edges->count;
  if (scan->startOrder == nullptr) {
    ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(int32_t)), std::max(count, 1), kEdgeCapacity, &scan->startOrder));
  }
  (void)ArrayClear(scan->startOrder);  // cannot fail on an existing array
  ERR_PASS(ArrayReserve(scan->startOrder, count));
  for (int32_t i = 0; i < count; ++i) ERR_PASS(ArrayAppend(&i, scan->startOrder));
  auto* order = static_cast<int32_t*>(scan->startOrder->data);
  std::sort(order, order + count, [scan](int32_t a, int32_t b) {
    const int32_t lineA = EdgeAt(*scan, a)->firstScanline, lineB = EdgeAt(*scan, b)->firstScanline;
    return lineA != lineB ? lineA < lineB : a < b;
  });
  scan->startOrderBuilt = 1;
  return 0;
}

// The first start-order entry whose edge starts after the scanline.
int32_t StartCursorAfter(const SBUFFSCAN_t& scan, int32_t scanline) {
  const auto* order = static_cast<const int32_t*>(scan.startOrder->data);
  const int32_t* found =
      std::upper_bound(order, order + scan.startOrder->count, scanline,
                       [&](int32_t line, int32_t e) { return line < EdgeAt(scan, e)->firstScanline; });
  return static_cast<int32_t>(found - order);
}

// The active list from the whole table, edges in table order.
int32_t ActivateFromTable(int32_t scanline, const LatticeAxis& cross, SBUFFSCAN_t* scan) {
  // An edge already under way moves by one step from its stored crossing, not straight to the
  // requested scanline. Scanlines must therefore be taken in ascending order, once each and
  // without gaps. A new pass may begin at the table's first scanline, because each edge is reset
  // on the line where it starts.
  for (int32_t i = 0; i < scan->edges->count; ++i) {
    SBUFFSCANEDGE_t* edge = EdgeAt(*scan, i);
    if (edge->firstScanline == scanline) {
      StartEdge(cross, edge);
    } else if (edge->firstScanline < scanline && scanline < edge->lastScanline) {
      AdvanceEdge(cross, edge);
    } else {
      continue;
    }
    ERR_PASS(PtrArrayAppend(edge, scan->active));
  }
  if (scan->startOrderBuilt == 0) ERR_PASS(BuildStartOrder(scan));
  // The edges starting on this scanline are already in the list, so the cursor goes past them to
  // the first one that starts later.
  scan->startCursor = StartCursorAfter(*scan, scanline);
  return 0;
}

// The active list of the scanline after the last one: the edges still
// active advance, those starting here join. Same result as the whole table.
int32_t ActivateFromPrevious(int32_t scanline, const LatticeAxis& cross, SBUFFSCAN_t* scan) {
  void** items = scan->active->items;
  int32_t kept = 0;
  for (int32_t i = 0; i < scan->active->count; ++i) {
    auto* edge = static_cast<SBUFFSCANEDGE_t*>(items[i]);
    // The last scanline is exclusive, so the edge leaves the list on reaching it. Survivors move
    // down within the same array; kept never overtakes i, so no unread entry is overwritten.
    if (edge->lastScanline <= scanline) continue;
    AdvanceEdge(cross, edge);
    items[kept++] = edge;
  }
  ERR_PASS(PtrArrayTruncate(scan->active, kept));
  const auto* order = static_cast<const int32_t*>(scan->startOrder->data);
  // Entries before the cursor start no later than the previous scanline. The next one therefore
  // starts either here or further on, and the first that does not match ends the search.
  for (; scan->startCursor < scan->startOrder->count; ++scan->startCursor) {
    SBUFFSCANEDGE_t* edge = EdgeAt(*scan, order[scan->startCursor]);
    if (edge->firstScanline != scanline) break;
    StartEdge(cross, edge);
    ERR_PASS(PtrArrayAppend(edge, scan->active));
  }
  return 0;
}

// Makes a scanline active, extending the previous list if this line directly follows it and
// searching the whole table otherwise. The scan does not record whether its table was built for
// rows or columns, so the caller must use the matching direction.
int32_t BuildActive(ScanAxis direction, int32_t scanline, const SBUFF_t* sbuff, SBUFFSCAN_t* scan) {
  if (sbuff == nullptr || scan == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const LatticeAxis cross = ScanFrameOf(*sbuff, direction).cross;
  scan->spanCursor = 0;
  // Widened to 64 bits so that adding 1 cannot overflow.
  const bool follows = scan->activeValid != 0 && int64_t{scanline} == int64_t{scan->activeScanline} + 1;
  // Stays down until the list is complete and sorted, so a failure in between cannot leave a
  // partial list for the next scanline to extend.
  scan->activeValid = 0;
  if (follows) {
    ERR_PASS(ActivateFromPrevious(scanline, cross, scan));
  } else {
    (void)PtrArrayClear(scan->active);  // cannot fail on an existing array
    ERR_PASS(ActivateFromTable(scanline, cross, scan));
  }
  SortActive(scan);
  scan->activeScanline = scanline;
  scan->activeValid = 1;
  return 0;
}

// Pairs the sorted active edges first with second, third with fourth and so on, which leaves out
// holes. A boundary at cells 2 and 20 with a child at 8 and 12 sorts to 2, 8, 12, 20 and gives the
// spans 2 to 8 and 12 to 20. Returns 1 for each span, then 0 with the outputs untouched.
int32_t NextSpan(SBUFFSCAN_t* scan, int32_t* fromCell, int32_t* toCell) {
  if (scan == nullptr || fromCell == nullptr || toCell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = scan->active->count;
  // The limit ignores an unpaired last edge: 4 edges give limit 3 and spans at cursors 0 and 2,
  // and 5 edges give the same. With 0 or 1 edge the limit is -1 and the scanline ends at once. The
  // reset lets the same scanline be read again.
  if (scan->spanCursor > count - 1 - count % 2) {
    scan->spanCursor = 0;
    return 0;
  }
  *fromCell = static_cast<const SBUFFSCANEDGE_t*>(scan->active->items[scan->spanCursor])->currentCell;
  *toCell = static_cast<const SBUFFSCANEDGE_t*>(scan->active->items[scan->spanCursor + 1])->currentCell;
  scan->spanCursor += 2;
  return 1;
}

// ---- Capsules ---------------------------------------------------------------

// Collects crossing parameters into an interval.
struct Interval {
  double low = DBL_MAX;
  double high = -DBL_MAX;
  bool any = false;

  void Add(int32_t count, double s1, double s2) {
    // Without a crossing, s1 and s2 may still hold the values of the previous surface and must not
    // enter the interval. With a single crossing both hold the same parameter, so taking both does
    // no harm.
    if (count <= 0) return;
    any = true;
    low = std::min({low, s1, s2});
    high = std::max({high, s1, s2});
  }
};

double SnapParameter(double s) {
  if (std::fabs(s) <= kSnapParameter) return 0.0;
  if (std::fabs(s - 1.0) <= kSnapParameter) return 1.0;
  return s;
}

// The capsule: the hemisphere at O facing -a, the cylinder, the hemisphere
// at O + a facing +a.
Interval CapsuleInterval(const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& origin, const POINT3_t& axis,
                         double radius) {
  // A capsule is convex, so the lowest and highest crossings of its three surfaces are where the
  // line enters and leaves. For O = (0, 0, 0), a = (0, 0, 2), radius 1 and the line (-2, 0, 1) to
  // (2, 0, 1), both hemispheres reject their tangent point at 0.5 as facing the wrong way, and the
  // cylinder gives 0.25 and 0.75.
  Interval interval;
  double s1 = 0.0, s2 = 0.0;
  const POINT3_t back = MathScale(axis, -1.0), end = MathAdd(origin, axis);
  int32_t count = SBuffLineHemisphereCrossings(&p0, &p1, &origin, &back, radius, &s1, &s2);
  interval.Add(count, s1, s2);
  count = SBuffLineCylinderCrossings(&p0, &p1, &origin, &axis, radius, &s1, &s2);
  interval.Add(count, s1, s2);
  count = SBuffLineHemisphereCrossings(&p0, &p1, &end, &axis, radius, &s1, &s2);
  interval.Add(count, s1, s2);
  if (interval.any) {
    // Rounding could put a crossing at a segment's end just outside it; a low of -5e-12 becomes 0
    // and so passes OnSegment.
    interval.low = SnapParameter(interval.low);
    interval.high = SnapParameter(interval.high);
  }
  return interval;
}

bool OnSegment(double s) { return s >= 0.0 && s <= 1.0; }

// Whether a point of the cylinder's line lies between its end planes, seen
// from either end.
bool BetweenEndPlanes(const POINT3_t& point, const POINT3_t& origin, const POINT3_t& axis, double length) {
  // Both distances are measured along the axis in length units and include the end planes, so a
  // crossing exactly on the seam with a hemisphere is not lost.
  const double fromStart = MathDot(MathSub(point, origin), axis) / length;
  const double fromEnd = MathDot(MathSub(point, MathAdd(origin, axis)), MathScale(axis, -1.0)) / length;
  return fromStart >= 0.0 && fromStart <= length && fromEnd >= 0.0 && fromEnd <= length;
}

int32_t OneCrossing(double s, double* s1, double* s2) {
  *s1 = s, *s2 = s;
  return 1;
}

}  // namespace

int32_t SBuffScanCreate(SBUFFSCAN_t** scan) {
  if (scan == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<SBUFFSCAN_t*>(AllocZeroed(1, sizeof(SBUFFSCAN_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The structure is zeroed, so SBuffScanFree can be used on a half-built scan. The start order
  // stays null until a scanline is first activated, and the caller's pointer is written only on
  // success.
  int32_t code = ArrayCreate(static_cast<int32_t>(sizeof(SBUFFSCANEDGE_t)), kEdgeCapacity, kEdgeCapacity, &made->edges);
  if (code == 0) code = PtrArrayCreate(kActiveCapacity, kActiveCapacity, &made->active);
  if (code < 0) {
    SBuffScanFree(&made);
    ERR_PASS(code);
  }
  *scan = made;
  return 0;
}

void SBuffScanFree(SBUFFSCAN_t** scan) {
  if (scan == nullptr || *scan == nullptr) return;
  ArrayFree((*scan)->edges);
  PtrArrayFree((*scan)->active);
  ArrayFree((*scan)->startOrder);
  AllocFree(*scan);
  *scan = nullptr;
}

int32_t SBuffScanRowsOfRegion(const TRACENEST_t* region, const SBUFF_t* sbuff, SBUFFSCAN_t* scan, int32_t* firstRow,
                              int32_t* lastRow) {
  ERR_PASS(RegionTable(SCAN_ROWS, region, sbuff, scan, firstRow, lastRow));
  return 0;
}

int32_t SBuffScanColumnsOfRegion(const TRACENEST_t* region, const SBUFF_t* sbuff, SBUFFSCAN_t* scan,
                                 int32_t* firstColumn, int32_t* lastColumn) {
  ERR_PASS(RegionTable(SCAN_COLUMNS, region, sbuff, scan, firstColumn, lastColumn));
  return 0;
}

int32_t SBuffScanRowsOfTraces(TRACELISTNODE_t* list, const SBUFF_t* sbuff, SBUFFSCAN_t* scan, int32_t* firstRow,
                              int32_t* lastRow) {
  if (list == nullptr || sbuff == nullptr || scan == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t vertexCount = 0;
  (void)ForEachListTrace(list, [&](const TRACE_t* trace) {  // the visit cannot fail
    vertexCount += VertexCount(trace);
    return 0;
  });
  // As with an empty region, the scan and the outputs then stay as they were.
  if (vertexCount == 0) return 0;
  const auto forEach = [&](auto visit) { return ForEachListTrace(list, visit); };
  ERR_PASS(BuildEdgeTable(SCAN_ROWS, *sbuff, scan, vertexCount, forEach, firstRow, lastRow));
  return 0;
}

int32_t SBuffScanRowActive(int32_t scanline, const SBUFF_t* sbuff, SBUFFSCAN_t* scan) {
  ERR_PASS(BuildActive(SCAN_ROWS, scanline, sbuff, scan));
  return 0;
}

int32_t SBuffScanColumnActive(int32_t scanline, const SBUFF_t* sbuff, SBUFFSCAN_t* scan) {
  ERR_PASS(BuildActive(SCAN_COLUMNS, scanline, sbuff, scan));
  return 0;
}

int32_t SBuffScanNextRowSpan(SBUFFSCAN_t* scan, int32_t* fromCell, int32_t* toCell) {
  const int32_t result = NextSpan(scan, fromCell, toCell);
  ERR_PASS(result);
  return result;
}

int32_t SBuffScanNextColumnSpan(SBUFFSCAN_t* scan, int32_t* fromCell, int32_t* toCell) {
  const int32_t result = NextSpan(scan, fromCell, toCell);
  ERR_PASS(result);
  return result;
}

int32_t SBuffCellOfCoord(int32_t axis, const SBUFF_t* sbuff, double value, int32_t* cell) {
  if (sbuff == nullptr || cell == nullptr || (axis != 0 && axis != 1)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const LatticeAxis lattice = AxisOf(*sbuff, axis);
  bool clampedTop = false;
  *cell = CellAlong(lattice, value, &clampedTop);
  // The result is not the cell: it is count - 1 if the value was clamped at the top and count
  // otherwise, including for values clamped at the bottom.
  return clampedTop ? lattice.count - 1 : lattice.count;
}

int32_t SBuffPointInCapsule(const POINT3_t* point, const POINT3_t* start, const POINT3_t* end, double radius,
                            double* distance, int32_t* state) {
  if (point == nullptr || start == nullptr || end == nullptr || distance == nullptr || state == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t foot{};
  double t = 0.0, d = 0.0;
  // If the distance cannot be found, NaN fails both comparisons below and the point is reported as
  // outside.
  if (CvClosestPointOnSegment3D(point, start, end, &foot, &t, &d) < 0) d = NAN;
  // The distance is measured to the core segment, not to the surface. The surface test has to come
  // first, because a point on the surface can also satisfy d <= radius. With radius 2, a distance
  // of 1.5 gives state 2, and 3 gives state 0 with -DBL_MAX as the distance.
  if (std::fabs(d - radius) <= kSurfaceDistance) {
    *state = 1, *distance = d;
  } else if (d <= radius) {
    *state = 2, *distance = d;
  } else {
    *state = 0, *distance = -DBL_MAX;
  }
  return *state;
}

int32_t SBuffLineCylinderCrossings(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* origin, const POINT3_t* axis,
                                   double radius, double* s1, double* s2) {
  if (p0 == nullptr || p1 == nullptr || origin == nullptr || axis == nullptr || s1 == nullptr || s2 == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Works on the infinite line: parameter 0 is p0, 1 is p1, and results may lie outside that
  // range. Only the side surface between the end planes counts, not the end discs.
  const POINT3_t line = MathSub(*p1, *p0);
  const double h = MathLength(line);
  if (!(h > kShortLength)) return 0;
  const POINT3_t e = MathScale(line, 1.0 / h);
  const POINT3_t n = MathCross(e, *axis);
  // The axis is not normalised, so this is the sine of the angle times the axis length.
  const double sine = MathLength(n);
  const POINT3_t fromOrigin = MathSub(*p0, *origin);
  if (!(sine > kShortLength)) {
    // Parallel to the axis: on the side, the line meets it in the end planes.
    const POINT3_t across = MathSub(fromOrigin, MathScale(e, MathDot(fromOrigin, e)));
    // A parallel line inside the cylinder never meets its side and gives 0; in a capsule its entry
    // and exit come from the two hemispheres.
    if (!(std::fabs(MathLength(across) - radius) <= kShortLength)) return 0;
    const double atStart = MathDot(MathSub(*origin, *p0), e) / h;
    const double atEnd = MathDot(MathSub(MathAdd(*origin, *axis), *p0), e) / h;
    *s1 = std::min(atStart, atEnd), *s2 = std::max(atStart, atEnd);
    return 2;
  }
  const POINT3_t normal = MathScale(n, 1.0 / sine);
  // The shortest distance between the line and the axis line, taken along their common normal.
  const double gap = std::fabs(MathDot(normal, fromOrigin));
  if (gap > radius) return 0;
  const POINT3_t m = MathCross(normal, *axis);
  const double length = MathLength(*axis);
  // The chord across a circle at distance gap from the centre, lengthened by dividing by the sine
  // between line and axis: at 45 degrees it grows by a factor of sqrt(2).
  const double halfChord = std::sqrt(radius * radius - gap * gap) / std::fabs(MathDot(m, e) / MathLength(m));
  // The distance along the line from p0 to its point nearest the axis. In the example at
  // CapsuleInterval it is 2 with a half chord of 1, so over a line length of 4 the crossings are 1
  // / 4 and 3 / 4.
  const double closest = -MathDot(MathCross(fromOrigin, *axis), normal) / sine;
  const double first = (closest - halfChord) / h, second = (closest + halfChord) / h;
  const bool firstCounts = BetweenEndPlanes(MathAdd(*p0, MathScale(line, first)), *origin, *axis, length);
  const bool secondCounts = BetweenEndPlanes(MathAdd(*p0, MathScale(line, second)), *origin, *axis, length);
  // A line that just touches the side has a half chord of 0 and reports 2 equal crossings, unlike
  // the hemisphere's tangent, which reports 1.
  if (firstCounts && secondCounts) {
    *s1 = first, *s2 = second;
    return 2;
  }
  if (secondCounts) return OneCrossing(second, s1, s2);
  if (firstCounts) return OneCrossing(first, s1, s2);
  return 0;
}

int32_t SBuffLineHemisphereCrossings(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* centre,
                                     const POINT3_t* direction, double radius, double* s1, double* s2) {
  if (p0 == nullptr || p1 == nullptr || centre == nullptr || direction == nullptr || s1 == nullptr || s2 == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t line = MathSub(*p1, *p0);
  if (!(MathLength(line) > kShortLength)) return 0;
  const POINT3_t fromCentre = MathSub(*p0, *centre);
  const double f = MathDot(fromCentre, line), g = MathDot(line, line);
  // Inserting p0 + s * line into the sphere's equation gives g s^2 + 2 f s + c = 0. The factor 2
  // cancels, which leaves f^2 - c g here and (-f -+ root) / g as the solutions.
  const double disc = f * f - (MathDot(fromCentre, fromCentre) - radius * radius) * g;
  // Only the sign is used, so the direction need not have unit length. Points on the rim count,
  // matching the inclusive end planes of the cylinder.
  const auto onFacingHalf = [&](double s) {
    return MathDot(MathSub(MathAdd(*p0, MathScale(line, s)), *centre), *direction) >= 0.0;
  };
  if (std::fabs(disc) <= kTangentDiscriminant) {
    const double s = -f / g;
    return onFacingHalf(s) ? OneCrossing(s, s1, s2) : 0;
  }
  if (disc < 0.0) return 0;
  // For a unit sphere at 0 facing (0, 0, -2) and the line (0, 0, -3) to (0, 0, 1), f = -12, g = 16
  // and the discriminant is 16. The solutions are 0.5 and 1, and only 0.5, at z = -1, lies on the
  // facing half.
  const double root = std::sqrt(disc);
  const double first = (-f - root) / g, second = (-f + root) / g;
  const bool firstCounts = onFacingHalf(first), secondCounts = onFacingHalf(second);
  if (firstCounts && secondCounts) {
    *s1 = first, *s2 = second;
    return 2;
  }
  if (firstCounts) return OneCrossing(first, s1, s2);
  if (secondCounts) return OneCrossing(second, s1, s2);
  return 0;
}

int32_t SBuffLineCapsuleInterval(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* origin, const POINT3_t* axis,
                                 double radius, double* sMin, double* sMax) {
  if (p0 == nullptr || p1 == nullptr || origin == nullptr || axis == nullptr || sMin == nullptr || sMax == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const Interval interval = CapsuleInterval(*p0, *p1, *origin, *axis, radius);
  if (!interval.any) return 0;
  *sMin = interval.low, *sMax = interval.high;
  // Both ends are written even when they count as one crossing; on 0 the outputs are left alone.
  return std::fabs(interval.low - interval.high) <= kSameCrossing ? 1 : 2;
}

int32_t SBuffSegmentCapsuleCrossings(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* origin,
                                     const POINT3_t* axis, double radius, double* s1, double* s2) {
  if (p0 == nullptr || p1 == nullptr || origin == nullptr || axis == nullptr || s1 == nullptr || s2 == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const Interval interval = CapsuleInterval(*p0, *p1, *origin, *axis, radius);
  // The two results of 0 differ in their outputs: here the whole line misses the capsule, which
  // gives s1 = DBL_MAX and s2 = -DBL_MAX.
  if (!interval.any) {
    *s1 = DBL_MAX, *s2 = -DBL_MAX;
    return 0;
  }
  const bool lowOn = OnSegment(interval.low), highOn = OnSegment(interval.high);
  // The line meets the capsule but the segment does not cross its surface, so the signs are
  // swapped. This covers a segment wholly inside, such as interval -1 to 2, as well as one that
  // stops short, such as 1.5 to 2.
  if (!lowOn && !highOn) {
    *s1 = -DBL_MAX, *s2 = DBL_MAX;
    return 0;
  }
  // Ends closer than kSameCrossing fall through and are reported once, as the low one. Otherwise
  // the single crossing is whichever end lies on the segment: an interval of -0.2 to 0.6 gives s1
  // = 0.6.
  if (lowOn && highOn && std::fabs(interval.low - interval.high) > kSameCrossing) {
    *s1 = interval.low, *s2 = interval.high;
    return 2;
  }
  *s1 = lowOn ? interval.low : interval.high;
  *s2 = DBL_MAX;
  return 1;
}
