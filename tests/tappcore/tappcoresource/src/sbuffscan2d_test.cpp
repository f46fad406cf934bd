/*
 * Checks a scanline converter over a lattice of nodes and a family of line-against-capsule
 * crossings, by worked numbers and by comparison with slower independent methods. The scan half
 * builds regions or trace lists, has the scan turn their sides into an edge table, then activates
 * scanlines in ascending order and reads off inclusive cell spans. That order matters, because an
 * activation steps the active edges kept in the shared scan object. Small owners release scans,
 * region nodes and traces at scope end. The capsule half works on plain points, an axis and a
 * radius, and gets back a count and parameters along the line.
 */
#include "sbuffscan2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "error_recorder.h"
#include "trace_fixture.h"

namespace {

using Loop = std::vector<POINT3_t>;
using Span = std::pair<int32_t, int32_t>;

// The counts are nodes, not cells, so the box ends on the last node: Lattice(0, 10, 1, 10, 5) has
// x nodes 0..9 and y nodes 10..14, giving a box from (0, 10) to (9, 14).
SBUFF_t Lattice(double minX, double minY, double cell, int32_t nx, int32_t ny) {
  SBUFF_t sbuff{};
  sbuff.box = {minX, minY, 0, minX + (nx - 1) * cell, minY + (ny - 1) * cell, 0};
  sbuff.cellX = sbuff.cellY = cell;
  sbuff.nx = nx;
  sbuff.ny = ny;
  return sbuff;
}

// Corners run counter-clockwise when x0 < x1 and y0 < y1. The first corner is not repeated, so the
// side back to it is implied.
Loop Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// A region node owning its traces: the boundary, its islands and, below the
// first island, the loops given as nested.
struct Region {
  TRACENEST_t* root = nullptr;
  // An empty boundary becomes a node with a null trace, which is how the cases without a boundary
  // are built. Nested loops hang below root->children, the head of the island list, so passing any
  // requires at least one island.
  Region(const Loop& boundary, const std::vector<Loop>& islands, const std::vector<Loop>& nested = {}) {
    EXPECT_EQ(TraceNestCreate(boundary.empty() ? nullptr : TraceFromPoints(boundary), &root), 0);
    for (const Loop& island : islands) AddChild(root, island);
    for (const Loop& loop : nested) AddChild(root->children, loop);
  }
  ~Region() { (void)TraceNestListFree(&root); }  // frees nodes and traces; nothing to report here
  // The child node takes the new trace and the parent's list takes the node, so freeing the root
  // list in the destructor reaches all of them.
  static void AddChild(TRACENEST_t* parent, const Loop& loop) {
    TRACENEST_t* child = nullptr;
    EXPECT_EQ(TraceNestCreate(TraceFromPoints(loop), &child), 0);
    EXPECT_EQ(BsListAppend(child, &parent->children), 0);
  }
};

// Ties a scan to a scope, so that an ASSERT that returns early still frees it. The edge table
// survives from one call to the next within that scope, and several tests rely on this.
struct ScanOwner {
  SBUFFSCAN_t* scan = nullptr;
  ScanOwner() { EXPECT_EQ(SBuffScanCreate(&scan), 0); }
  ~ScanOwner() { SBuffScanFree(&scan); }
};

// Builds a flat list with no nesting between its loops. An empty loop still gets a node of its
// own, which lets a test put an empty trace between two real ones.
struct TraceList {
  TRACELISTNODE_t* list = nullptr;
  explicit TraceList(const std::vector<Loop>& loops) {
    std::vector<TRACE_t*> traces;
    for (const Loop& loop : loops) traces.push_back(TraceFromPoints(loop));
    list = TraceListFromTraces(traces);
  }
  ~TraceList() { (void)TraceListFree(&list); }  // frees the traces with it; nothing to report here
};

// The spans of every scanline from first to last, in order, rows or columns.
std::vector<std::vector<Span>> AllSpans(bool rows, const SBUFF_t& sbuff, SBUFFSCAN_t* scan, int32_t first,
                                        int32_t last) {
  // Lines must be visited one by one from first, since activating a line moves the slanted edges
  // on by one step. A line without spans still adds an empty entry, so spans[line - first] belongs
  // to that line. When first is above last, as for a region without edges, the result is empty.
  std::vector<std::vector<Span>> spans;
  for (int32_t line = first; line <= last; ++line) {
    EXPECT_EQ(rows ? SBuffScanRowActive(line, &sbuff, scan) : SBuffScanColumnActive(line, &sbuff, scan), 0);
    std::vector<Span> found;
    Span span;
    // A return of 1 means a span was delivered; any other code ends the line.
    while ((rows ? SBuffScanNextRowSpan(scan, &span.first, &span.second)
                 : SBuffScanNextColumnSpan(scan, &span.first, &span.second)) == 1) {
      found.push_back(span);
    }
    spans.push_back(found);
  }
  return spans;
}

// A star-shaped loop around centre: radius between rMin and rMax at each of
// count even angles.
Loop StarLoop(std::mt19937& random, POINT3_t centre, double rMin, double rMax, int32_t count) {
  // The angle grows by the same step at each vertex while only the radius is random, so the loop
  // goes round its centre once, counter-clockwise, without crossing itself. One number is drawn
  // per vertex, so a fixed seed and call order reproduce the same shapes.
  std::uniform_real_distribution<double> radius(rMin, rMax);
  Loop loop;
  for (int32_t k = 0; k < count; ++k) {
    const double angle = MATH_TWO_PI * k / count;
    const double r = radius(random);
    loop.push_back({centre.x + r * std::cos(angle), centre.y + r * std::sin(angle), 0});
  }
  return loop;
}

// Halves round down: 3.5 gives cell 3, and only 3.5000001 gives 4. The result is the node count of
// the axis, lowered by one only when the upper clamp was needed. On ten nodes 9.5 rounds to 9 and
// returns 10, whereas 9.6 rounds to 10, is clamped to 9 and returns 9. Clamping at the bottom does
// not show in the result, and NaN lands in cell 0.
TEST(SBuffCellOfCoord, RoundsAndClampsWithTheTopClampInTheResult) {
  const SBUFF_t sbuff = Lattice(0, 10, 1, 10, 5);
  struct Case {
    int32_t axis;
    double value;
    int32_t cell;
    int32_t result;
  };
  // The literal 4.49999999999999999 is nearer to 4.5 than to any other double, so it is the half
  // case again and gives 4. On axis 1 the origin is 10, so 14.6 lies 4.6 cells up, rounds to 5 and
  // is clamped to 4 with result 4.
  const Case cases[] = {
      {0, 3.4, 3, 10},
      {0, 3.5, 3, 10},
      {0, 3.5000001, 4, 10},
      {0, 4.49999999999999999, 4, 10},
      {0, 2.999999999999995, 3, 10},
      {0, -5, 0, 10},
      {0, -0.5, 0, 10},
      {0, 9.4, 9, 10},
      {0, 9.5, 9, 10},
      {0, 9.6, 9, 9},
      {0, 1e300, 9, 9},
      {0, -1e300, 0, 10},
      {0, NAN, 0, 10},
      {1, 12.2, 2, 5},
      {1, 14.6, 4, 4},
      {1, 3, 0, 5},
  };
  for (const Case& c : cases) {
    // Starts at -1, which no case expects, so a call that leaves the output unwritten fails.
    int32_t cell = -1;
    EXPECT_EQ(SBuffCellOfCoord(c.axis, &sbuff, c.value, &cell), c.result) << c.axis << " " << c.value;
    EXPECT_EQ(cell, c.cell) << c.axis << " " << c.value;
  }
  ScopedErrorRecorder errors;
  int32_t cell = 0;
  // Axes are 0 for x and 1 for y; 2 is refused like a null pointer.
  EXPECT_EQ(SBuffCellOfCoord(2, &sbuff, 1.0, &cell), -2);
  EXPECT_EQ(SBuffCellOfCoord(0, nullptr, 1.0, &cell), -2);
  EXPECT_EQ(SBuffCellOfCoord(0, &sbuff, 1.0, nullptr), -2);
}

TEST(SBuffScanRows, WorkedRegions) {
  const SBUFF_t sbuff = Lattice(0, 0, 1, 10, 10);
  // Spans include both end cells. The island's sides at columns 3 and 6 therefore still belong to
  // the covered parts, and only cells 4 and 5 are left out.
  const std::vector<Span> full{{1, 8}};
  const std::vector<Span> pierced{{1, 3}, {6, 8}};
  struct Case {
    const char* name;
    Loop boundary;
    std::vector<Loop> islands;
    std::vector<Loop> nested;
    int32_t first, last;
    std::vector<std::vector<Span>> spans;  // rows first..last
  };
  // A side counts from its lower row up to, but not including, its upper row. The outer square
  // thus covers rows 1..7 and leaves row 8 empty, and an island from 3 to 6 pierces rows 3, 4 and
  // 5 while row 6 is full again. In the triangle, row r runs from 0 to 8 - r, and row 8 is empty.
  const Case cases[] = {
      // One span per covered row; the top row gets none, the bottom row does.
      {"square", Rectangle(1, 1, 8, 8), {}, {}, 1, 8, {full, full, full, full, full, full, full, {}}},
      {"square clockwise",
       {{1, 1, 0}, {1, 8, 0}, {8, 8, 0}, {8, 1, 0}},
       {},
       {},
       1,
       8,
       {full, full, full, full, full, full, full, {}}},
      // Vertices rounded into rows and columns: 0.6 and 8.4 snap like 1 and 8.
      {"off-lattice square",
       Rectangle(0.6, 0.6, 8.4, 8.4),
       {},
       {},
       1,
       8,
       {full, full, full, full, full, full, full, {}}},
      {"island",
       Rectangle(1, 1, 8, 8),
       {Rectangle(3, 3, 6, 6)},
       {},
       1,
       8,
       {full, full, pierced, pierced, pierced, full, full, {}}},
      // Loops below an island are not part of the region.
      {"island holding a loop",
       Rectangle(1, 1, 8, 8),
       {Rectangle(3, 3, 6, 6)},
       {Rectangle(4, 4, 5, 5)},
       1,
       8,
       {full, full, pierced, pierced, pierced, full, full, {}}},
      // The slanted side starts at its lower end and steps -1 a row.
      {"triangle",
       {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}},
       {},
       {},
       0,
       8,
       {{{0, 8}}, {{0, 7}}, {{0, 6}}, {{0, 5}}, {{0, 4}}, {{0, 3}}, {{0, 2}}, {{0, 1}}, {}}},
      // Clamped to the lattice.
      {"beyond the lattice",
       Rectangle(-5, -5, 20, 20),
       {},
       {},
       0,
       9,
       {{{0, 9}}, {{0, 9}}, {{0, 9}}, {{0, 9}}, {{0, 9}}, {{0, 9}}, {{0, 9}}, {{0, 9}}, {{0, 9}}, {}}},
      // A side whose ends round into one row adds no edge: nothing to pair.
      {"flat", {{1, 3.4, 0}, {5, 2.6, 0}, {7, 3.1, 0}}, {}, {}, 9, 0, {}},
  };
  for (const Case& c : cases) {
    Region region(c.boundary, c.islands, c.nested);
    ScanOwner scan;
    // The value -5 is no valid row, so outputs left untouched would show up.
    int32_t first = -5, last = -5;
    ASSERT_EQ(SBuffScanRowsOfRegion(region.root, &sbuff, scan.scan, &first, &last), 0) << c.name;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
    // The range is kept in the scan as well as returned, and both must agree.
    EXPECT_EQ(scan.scan->firstRow, c.first) << c.name;
    EXPECT_EQ(scan.scan->lastRow, c.last) << c.name;
    // For the flat case the range is 9 to 0, so no row is activated and the empty list matches.
    EXPECT_EQ(AllSpans(true, sbuff, scan.scan, first, last), c.spans) << c.name;
  }
}

TEST(SBuffScanColumns, ExchangeXAndY) {
  // The node counts differ, 12 by 10, so that columns and rows cannot be swapped without changing
  // a result.
  const SBUFF_t sbuff = Lattice(0, 0, 1, 12, 10);
  // Columns 2..9 of a rectangle spanning rows 1..8, an island over columns 4..6.
  Region region(Rectangle(2, 1, 9, 8), {Rectangle(4, 3, 6, 6)});
  ScanOwner scan;
  int32_t first = 0, last = 0;
  ASSERT_EQ(SBuffScanColumnsOfRegion(region.root, &sbuff, scan.scan, &first, &last), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, 9);
  EXPECT_EQ(scan.scan->firstColumn, 2);
  EXPECT_EQ(scan.scan->lastColumn, 9);
  const std::vector<Span> full{{1, 8}}, pierced{{1, 3}, {6, 8}};
  // Entries stand for columns 2 to 9 and the spans are rows. The island spans columns 4 to 6, but
  // its right end is excluded, so only columns 4 and 5 are pierced; column 9, the right side of
  // the rectangle, is empty.
  const std::vector<std::vector<Span>> expected{full, full, pierced, pierced, full, full, full, {}};
  EXPECT_EQ(AllSpans(false, sbuff, scan.scan, first, last), expected);

  // The triangle's slanted side in columns: it starts at its left end.
  Region triangle({{0, 0, 0}, {0, 8, 0}, {8, 0, 0}}, {});
  // The same scan is filled a second time; the expected spans hold only if the edges of the
  // rectangle are gone from its table.
  ASSERT_EQ(SBuffScanColumnsOfRegion(triangle.root, &sbuff, scan.scan, &first, &last), 0);
  const std::vector<std::vector<Span>> slanted{{{0, 8}}, {{0, 7}}, {{0, 6}}, {{0, 5}}, {{0, 4}},
                                               {{0, 3}}, {{0, 2}}, {{0, 1}}, {}};
  EXPECT_EQ(AllSpans(false, sbuff, scan.scan, first, last), slanted);
}

TEST(SBuffScanRows, TraceListsAndTheEmptyCases) {
  const SBUFF_t sbuff = Lattice(0, 0, 1, 10, 10);
  ScanOwner scan;
  // The list has no notion of islands, yet the inner rectangle cuts a hole, because edges are
  // paired even-odd over all the traces. The empty trace in the middle must contribute nothing.
  TraceList list({Rectangle(1, 1, 8, 8), {}, Rectangle(3, 3, 6, 6)});
  int32_t first = 0, last = 0;
  ASSERT_EQ(SBuffScanRowsOfTraces(list.list, &sbuff, scan.scan, &first, &last), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 8);
  EXPECT_EQ(scan.scan->edges->count, 4);  // the horizontal sides add none
  const std::vector<Span> full{{1, 8}}, pierced{{1, 3}, {6, 8}};
  EXPECT_EQ(AllSpans(true, sbuff, scan.scan, 1, 8),
            (std::vector<std::vector<Span>>{full, full, pierced, pierced, pierced, full, full, {}}));

  // Empty traces and regions without a boundary leave table and range as they were.
  ScopedErrorRecorder errors;
  TraceList empty({{}, {}});
  // The outputs get -7 here and are checked after three calls, so none of them may write a range.
  first = last = -7;
  EXPECT_EQ(SBuffScanRowsOfTraces(empty.list, &sbuff, scan.scan, &first, &last), 0);
  // The island alone does not make a region: without a boundary the call returns 0 and the earlier
  // table of four edges stays in place.
  Region noBoundary({}, {Rectangle(3, 3, 6, 6)});
  EXPECT_EQ(SBuffScanRowsOfRegion(noBoundary.root, &sbuff, scan.scan, &first, &last), 0);
  EXPECT_EQ(SBuffScanColumnsOfRegion(noBoundary.root, &sbuff, scan.scan, &first, &last), 0);
  EXPECT_EQ(first, -7);
  EXPECT_EQ(last, -7);
  EXPECT_EQ(scan.scan->edges->count, 4);
  EXPECT_EQ(scan.scan->firstRow, 1);
  EXPECT_EQ(scan.scan->lastRow, 8);
  // These cases count as nothing to do, not as errors, so nothing may have been recorded.
  EXPECT_TRUE(errors.Records().empty());

  // Without edges the range is empty: first ny - 1 above last 0.
  TraceList flat({{{1, 3.4, 0}, {5, 2.6, 0}}});
  // Unlike an empty trace, this one has vertices. Both round into row 3, so the table is rebuilt
  // and ends up with no edges.
  ASSERT_EQ(SBuffScanRowsOfTraces(flat.list, &sbuff, scan.scan, &first, &last), 0);
  EXPECT_EQ(scan.scan->edges->count, 0);
  EXPECT_EQ(first, 9);
  EXPECT_EQ(last, 0);
}

// The slanted side starts at cell 8 on row 0 and moves -1 at each later activation, whatever row
// number is passed. Rows 0, 1, 2 give 8, 7, 6, while 0, 2 gives 8, 7 since only two calls were
// made. Row 0 after row 3 reloads the edges from the table, so the next call gives 7 again.
TEST(SBuffScanRowActive, StepsOncePerCallAndRestartsOnTheFirstScanline) {
  const SBUFF_t sbuff = Lattice(0, 0, 1, 10, 10);
  Region triangle({{0, 0, 0}, {8, 0, 0}, {0, 8, 0}}, {});
  struct Case {
    std::vector<int32_t> scanlines;
    Span lastSpan;
  };
  const Case cases[] = {
      {{0, 1, 2}, {0, 6}},
      {{0, 1, 2, 2}, {0, 5}},        // the same scanline again advances again
      {{0, 2}, {0, 7}},              // a skipped scanline is not made up
      {{2}, {0, 7}},                 // from the table: one step
      {{0, 1, 2, 3, 0, 1}, {0, 7}},  // back to the first scanline: restarted
      {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}},
  };
  for (const Case& c : cases) {
    ScanOwner scan;
    // Null range outputs are accepted; the range can still be read from the scan.
    ASSERT_EQ(SBuffScanRowsOfRegion(triangle.root, &sbuff, scan.scan, nullptr, nullptr), 0);
    for (int32_t line : c.scanlines) ASSERT_EQ(SBuffScanRowActive(line, &sbuff, scan.scan), 0);
    // Only the span of the last activated line is read, as it shows the sum of all the steps
    // before it.
    Span span;
    ASSERT_EQ(SBuffScanNextRowSpan(scan.scan, &span.first, &span.second), 1);
    EXPECT_EQ(span, c.lastSpan) << c.scanlines.size();
  }
}

TEST(SBuffScanRowActive, EqualCellsKeepTableOrder) {
  const SBUFF_t sbuff = Lattice(0, 0, 1, 10, 10);
  // Two loops whose sides share columns 2 and 5: the first loop's edges come first.
  TraceList list({Rectangle(2, 1, 5, 6), Rectangle(2, 2, 5, 8)});
  ScanOwner scan;
  ASSERT_EQ(SBuffScanRowsOfTraces(list.list, &sbuff, scan.scan, nullptr, nullptr), 0);
  // The active array holds pointers into the contiguous edge table, so subtracting the table's
  // start gives an edge's index. The pointer is taken after the table is built, since building may
  // move the storage.
  const auto* table = static_cast<const SBUFFSCANEDGE_t*>(scan.scan->edges->data);
  for (int32_t row = 1; row <= 7; ++row) {
    ASSERT_EQ(SBuffScanRowActive(row, &sbuff, scan.scan), 0);
    // Pairs compare by cell first and then by index, so one is_sorted checks both the order of
    // cells and the order among equal cells.
    std::vector<std::pair<int32_t, int32_t>> order;  // (current cell, table index)
    for (int32_t k = 0; k < scan.scan->active->count; ++k) {
      const auto* edge = static_cast<const SBUFFSCANEDGE_t*>(scan.scan->active->items[k]);
      order.emplace_back(edge->currentCell, static_cast<int32_t>(edge - table));
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << row;
    // The first rectangle is active on rows 1..5 and the second on rows 2..7, so rows 2 to 5 carry
    // four edges and the others two.
    EXPECT_EQ(order.size(), row >= 2 && row < 6 ? 4u : 2u) << row;
  }
}

TEST(SBuffScanNextRowSpan, PairsEvenOddAndLeavesAnOddLastEdgeUnused) {
  ScanOwner scan;
  // The edges are set up by hand, without a region, so the pairing is tested apart from table
  // building. They go out of scope before the scan does, while its active array points at them,
  // which is why the array is emptied at the end.
  SBUFFSCANEDGE_t edges[3]{};
  const int32_t cells[3] = {2, 5, 9};
  for (int32_t k = 0; k < 3; ++k) {
    edges[k].currentCell = cells[k];
    ASSERT_EQ(PtrArrayAppend(&edges[k], scan.scan->active), 0);
  }
  for (int32_t round = 0; round < 2; ++round) {  // exhausted, the cursor starts again
    Span span;
    // Cells 2 and 5 make the only span. Cell 9 has no partner, so the second call returns 0 and
    // also rewinds the cursor for the next round.
    ASSERT_EQ(SBuffScanNextColumnSpan(scan.scan, &span.first, &span.second), 1);
    EXPECT_EQ(span, Span(2, 5));
    EXPECT_EQ(SBuffScanNextColumnSpan(scan.scan, &span.first, &span.second), 0);
  }
  ScopedErrorRecorder errors;
  int32_t from = 0, to = 0;
  EXPECT_EQ(SBuffScanNextRowSpan(nullptr, &from, &to), -2);
  EXPECT_EQ(SBuffScanNextRowSpan(scan.scan, nullptr, &to), -2);
  (void)PtrArrayClear(scan.scan->active);  // the edges here are the test's
}

TEST(SBuffScan, BadInputAndOutOfMemory) {
  ScopedErrorRecorder errors;
  const SBUFF_t sbuff = Lattice(0, 0, 1, 10, 10);
  Region region(Rectangle(1, 1, 8, 8), {Rectangle(3, 3, 6, 6)});
  TraceList list({Rectangle(1, 1, 8, 8)});
  ScanOwner scan;
  int32_t first = 0, last = 0;
  EXPECT_EQ(SBuffScanRowsOfRegion(nullptr, &sbuff, scan.scan, &first, &last), -2);
  EXPECT_EQ(SBuffScanRowsOfRegion(region.root, &sbuff, nullptr, &first, &last), -2);
  EXPECT_EQ(SBuffScanRowsOfRegion(region.root, nullptr, scan.scan, &first, &last), -2);
  EXPECT_EQ(SBuffScanColumnsOfRegion(nullptr, &sbuff, scan.scan, &first, &last), -2);
  EXPECT_EQ(SBuffScanRowsOfTraces(nullptr, &sbuff, scan.scan, &first, &last), -2);
  EXPECT_EQ(SBuffScanRowsOfTraces(list.list, &sbuff, nullptr, &first, &last), -2);
  EXPECT_EQ(SBuffScanRowActive(1, nullptr, scan.scan), -2);
  EXPECT_EQ(SBuffScanColumnActive(1, &sbuff, nullptr), -2);
  EXPECT_EQ(SBuffScanCreate(nullptr), -2);
  SBuffScanFree(nullptr);

  // Creation needs several allocations. Failing the first, second and third in turn checks that
  // each failure returns -7 and hands back no half-built scan.
  for (int64_t n = 1; n <= 3; ++n) {
    SBUFFSCAN_t* made = nullptr;
    AllocFailAt(n);
    const int32_t code = SBuffScanCreate(&made);
    // Failure injection is switched off before the expectations, so that only the call under test
    // meets it.
    AllocFailAt(0);
    EXPECT_EQ(code, -7) << n;
    EXPECT_EQ(made, nullptr) << n;
  }

  // A table that runs out of memory is left empty, the outputs as they were.
  std::mt19937 random(3);
  // With 300 sides the edge table cannot be built without an allocation, so failing the first one
  // hits the table and not the scan, which already exists.
  Region large(StarLoop(random, {5, 5, 0}, 2, 4, 300), {});
  ScanOwner small;
  first = last = -7;
  AllocFailAt(1);
  EXPECT_EQ(SBuffScanRowsOfRegion(large.root, &sbuff, small.scan, &first, &last), -7);
  AllocFailAt(0);
  EXPECT_EQ(first, -7);
  EXPECT_EQ(last, -7);
  EXPECT_EQ(small.scan->edges->count, 0);
  // A first row above the last row marks an empty range, so a later activation finds no edges and
  // still succeeds.
  EXPECT_GT(small.scan->firstRow, small.scan->lastRow);
  ASSERT_EQ(SBuffScanRowActive(3, &sbuff, small.scan), 0);
  EXPECT_EQ(small.scan->active->count, 0);
}

// ---- Acceptance: random regions with islands against an even-odd test ----

struct Segment {
  POINT3_t a, b;
};

// Counts the sides crossed by a ray towards larger x, over all loops at once. For (5, 5) inside an
// island 3..6 of a square 1..8 the ray crosses x = 6 and x = 8, two flips, so the point is
// outside.
bool InsideEvenOdd(const std::vector<Loop>& loops, double x, double y) {
  bool inside = false;
  for (const Loop& loop : loops) {
    for (size_t k = 0; k < loop.size(); ++k) {
      const POINT3_t& a = loop[k];
      const POINT3_t& b = loop[(k + 1) % loop.size()];
      // Comparing with a strict > at both ends counts a vertex lying on the ray for one side where
      // the outline passes through it. It also skips horizontal sides, so b.y - a.y is not zero
      // when it divides.
      if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
    }
  }
  return inside;
}

// Whether the segment meets the square of half side h around (x, y).
bool SegmentMeetsSquare(const POINT3_t& a, const POINT3_t& b, double x, double y, double h) {
  // Narrows the parameter range 0..1 of the segment by the x band and then the y band of the
  // square. From (0, 0) to (4, 2) with the square of half side 0.5 around (2, 2), x allows
  // 0.375..0.625 and y allows 0.75..1.25; these do not overlap, so the answer is false. Mere
  // touching counts as meeting.
  double t0 = 0.0, t1 = 1.0;
  const double d[2] = {b.x - a.x, b.y - a.y};
  const double lo[2] = {x - h - a.x, y - h - a.y}, hi[2] = {x + h - a.x, y + h - a.y};
  for (int k = 0; k < 2; ++k) {
    // A segment without extent along this axis would divide by zero. It lies either wholly within
    // the band, which leaves the range as it is, or wholly outside.
    if (d[k] == 0.0) {
      if (lo[k] > 0.0 || hi[k] < 0.0) return false;
      continue;
    }
    double ta = lo[k] / d[k], tb = hi[k] / d[k];
    // A segment running towards smaller coordinates enters the band at its upper limit, so the two
    // parameters are put in order.
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta), t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

// Measures nearness by a square, not a circle, because rounding moves a side along x and along y
// separately.
bool NearBoundary(const std::vector<Loop>& loops, double x, double y, double reach) {
  for (const Loop& loop : loops) {
    for (size_t k = 0; k < loop.size(); ++k) {
      if (SegmentMeetsSquare(loop[k], loop[(k + 1) % loop.size()], x, y, reach)) return true;
    }
  }
  return false;
}

// Outer star of about 30 around (25, 25), islands well inside it.
std::vector<Loop> RandomRegionLoops(std::mt19937& random) {
  // The radii run from 14 to 22. The island centres lie at most 7.1 from (25, 25), so with radius
  // 4 they reach about 11.1 and stay within the outline. They are more than 11 apart, so the
  // islands do not meet. The boundary must come first, as the caller splits the list there.
  std::vector<Loop> loops{StarLoop(random, {25, 25, 0}, 14, 22, 90)};
  const POINT3_t centres[] = {{20, 20, 0}, {31, 22, 0}, {24, 31, 0}};
  for (const POINT3_t& centre : centres) loops.push_back(StarLoop(random, centre, 1.5, 4, 25));
  return loops;
}

TEST(SBuffScan, SpansOfRandomRegionsAgreeWithAnEvenOddTest) {
  // The nodes reach from 0.3 to 51.73 in x and from -0.2 to 51.23 in y, so a region within 3..47
  // fits without clamping. The odd origin and cell size keep vertices off the nodes.
  const SBUFF_t sbuff = Lattice(0.3, -0.2, 0.37, 140, 140);
  const double reach = 0.37 * (1 + 1e-9);  // one cell
  int32_t inside = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    const std::vector<Loop> loops = RandomRegionLoops(random);
    Region region(loops[0], {loops.begin() + 1, loops.end()});
    ScanOwner scan;
    for (const bool rows : {true, false}) {
      int32_t first = 0, last = 0;
      if (rows) {
        ASSERT_EQ(SBuffScanRowsOfRegion(region.root, &sbuff, scan.scan, &first, &last), 0);
      } else {
        ASSERT_EQ(SBuffScanColumnsOfRegion(region.root, &sbuff, scan.scan, &first, &last), 0);
      }
      const auto spans = AllSpans(rows, sbuff, scan.scan, first, last);
      // Runs over all 140 lines, including those outside the returned range, where every node must
      // count as uncovered.
      for (int32_t line = 0; line < 140; ++line) {
        std::vector<bool> covered(140, false);
        if (line >= first && line <= last) {
          for (const Span& span : spans[line - first]) {
            ASSERT_LE(span.first, span.second);
            for (int32_t cell = span.first; cell <= span.second; ++cell) covered[cell] = true;
          }
        }
        for (int32_t cell = 0; cell < 140; ++cell) {
          // A span holds columns on a row scan and rows on a column scan, so the two indices
          // change places.
          const int32_t ix = rows ? cell : line, iy = rows ? line : cell;
          const double x = sbuff.box.minX + ix * sbuff.cellX, y = sbuff.box.minY + iy * sbuff.cellY;
          const bool expected = InsideEvenOdd(loops, x, y);
          inside += expected ? 1 : 0;
          // The scan rounds its sides to cells, so it may differ from the exact test, but only at
          // nodes within one cell of a side.
          if (covered[cell] != expected) {
            EXPECT_TRUE(NearBoundary(loops, x, y, reach))
                << "seed " << seed << (rows ? " row " : " column ") << line << " cell " << cell;
          }
        }
      }
    }
  }
  // Six seeds in two directions make twelve passes, so the bound asks for more than 5000 inside
  // nodes per pass on average. Without it, empty regions would pass unnoticed.
  EXPECT_GT(inside, 6 * 2 * 5000);  // the regions cover many nodes
}

// ---- Capsules ----------------------------------------------------------------

const POINT3_t kOrigin{0, 0, 0}, kAxis{4, 0, 0}, kAxisEnd{4, 0, 0};

// State 1 is on the surface, 2 inside and 0 outside, where the distance is -DBL_MAX. Beyond an end
// the distance is taken to that end: (4.6, 0.8) lies 0.6 and 0.8 from (4, 0), which gives exactly
// 1. The surface has a small tolerance, so 5e-12 too far is still on it and 1e-9 is not.
TEST(SBuffPointInCapsule, ClassifiesAgainstTheDistanceToTheAxisSegment) {
  struct Case {
    POINT3_t point;
    int32_t state;
    double distance;
  };
  const Case cases[] = {
      {{2, 1, 0}, 1, 1.0},      {{2, 0, 1 + 5e-12}, 1, 1 + 5e-12},
      {{2, 0.5, 0}, 2, 0.5},    {{5, 0, 0}, 1, 1.0},
      {{-0.5, 0, 0}, 2, 0.5},   {{2, 2, 0}, 0, -DBL_MAX},
      {{6, 0, 0}, 0, -DBL_MAX}, {{2, 1 + 1e-9, 0}, 0, -DBL_MAX},
      {{4.6, 0.8, 0}, 1, 1.0},
  };
  for (const Case& c : cases) {
    double distance = 7.0;
    int32_t state = 7;
    EXPECT_EQ(SBuffPointInCapsule(&c.point, &kOrigin, &kAxisEnd, 1.0, &distance, &state), c.state) << c.point.x;
    EXPECT_EQ(state, c.state);
    EXPECT_NEAR(distance, c.distance, 1e-12) << c.point.x;
  }
}

// Parameters are fractions of the way from p0 to p1. The interval belongs to the endless line and
// may leave 0..1, while the segment count keeps only crossings within it. Leaving from (2, 0) to
// (2, 5), the line crosses at y = -1 and y = 1, so -0.2 and 0.2, and the segment keeps 0.2.
TEST(SBuffCapsule, WorkedLines) {
  const double max = DBL_MAX;
  struct Case {
    const char* name;
    POINT3_t p0, p1;
    int32_t cylinder;  // count of SBuffLineCylinderCrossings
    int32_t interval;  // count of SBuffLineCapsuleInterval
    double sMin, sMax;
    int32_t segment;  // count of SBuffSegmentCapsuleCrossings
    double s1, s2;
  };
  // Outputs without a crossing carry markers: -max and max when the line meets the capsule but the
  // segment does not cross it, max and -max when the line misses. An sMin of -7 means the interval
  // is not compared. Through the cap, s = 0.6 gives (4.8, -0.6), at distance 1 from the end (4,
  // 0).
  const Case cases[] = {
      // Through the axis at its middle: crossings 2 apart (0.2 of 10).
      {"across the middle", {2, -5, 0}, {2, 5, 0}, 2, 2, 0.4, 0.6, 2, 0.4, 0.6},
      // Along the axis: only the caps cross, r beyond each end.
      {"along the axis", {-5, 0, 0}, {9, 0, 0}, 0, 2, 4.0 / 14, 10.0 / 14, 2, 4.0 / 14, 10.0 / 14},
      {"leaving", {2, 0, 0}, {2, 5, 0}, 2, 2, -0.2, 0.2, 1, 0.2, max},
      {"entering", {2, 5, 0}, {2, 0, 0}, 2, 2, 0.8, 1.2, 1, 0.8, max},
      {"wholly inside", {1, 0, 0}, {3, 0.5, 0}, 0, 2, -7, 7, 0, -max, max},
      {"short of it", {2, 3, 0}, {2, 5, 0}, 2, 2, -2, -1, 0, -max, max},
      {"missing it", {0, 3, 0}, {4, 3, 0}, 0, 0, 0, 0, 0, max, -max},
      {"tangent", {2, -5, 1}, {2, 5, 1}, 2, 1, 0.5, 0.5, 1, 0.5, max},
      // On the side and parallel: the end planes.
      {"on the side", {-5, 1, 0}, {9, 1, 0}, 2, 2, 5.0 / 14, 9.0 / 14, 2, 5.0 / 14, 9.0 / 14},
      {"on the side, backwards", {9, 1, 0}, {-5, 1, 0}, 2, 2, 5.0 / 14, 9.0 / 14, 2, 5.0 / 14, 9.0 / 14},
      // An end within 1e-11 of the surface snaps to 1.
      {"ending on it", {2, 0, 0}, {2, 1 + 1e-12, 0}, 2, 2, -1, 1, 1, 1, max},
      {"through a cap", {6, -3, 0}, {4, 1, 0}, 1, 2, 0.6, 1.0, 2, 0.6, 1.0},
      {"a point", {2, 0, 0}, {2, 0, 0}, 0, 0, 0, 0, 0, max, -max},
  };
  for (const Case& c : cases) {
    double s1 = 0, s2 = 0;
    EXPECT_EQ(SBuffLineCylinderCrossings(&c.p0, &c.p1, &kOrigin, &kAxis, 1.0, &s1, &s2), c.cylinder) << c.name;
    double sMin = 0, sMax = 0;
    EXPECT_EQ(SBuffLineCapsuleInterval(&c.p0, &c.p1, &kOrigin, &kAxis, 1.0, &sMin, &sMax), c.interval) << c.name;
    if (c.interval > 0 && c.sMin > -7) {
      EXPECT_NEAR(sMin, c.sMin, 1e-9) << c.name;
      EXPECT_NEAR(sMax, c.sMax, 1e-9) << c.name;
    }
    EXPECT_EQ(SBuffSegmentCapsuleCrossings(&c.p0, &c.p1, &kOrigin, &kAxis, 1.0, &s1, &s2), c.segment) << c.name;
    // The DBL_MAX markers are stored values, so they are compared exactly; computed crossings get
    // a tolerance.
    if (std::fabs(c.s1) == max) {
      EXPECT_EQ(s1, c.s1) << c.name;
    } else {
      EXPECT_NEAR(s1, c.s1, 1e-9) << c.name;
    }
    if (std::fabs(c.s2) == max) {
      EXPECT_EQ(s2, c.s2) << c.name;
    } else {
      EXPECT_NEAR(s2, c.s2, 1e-9) << c.name;
    }
  }
}

TEST(SBuffCapsule, CylinderAndHemisphereParts) {
  double s1 = 0, s2 = 0;
  // A line along the axis is parallel at distance 0: no side crossing.
  const POINT3_t a{-5, 0, 0}, b{9, 0, 0};
  EXPECT_EQ(SBuffLineCylinderCrossings(&a, &b, &kOrigin, &kAxis, 1.0, &s1, &s2), 0);
  // A single side crossing comes in both outputs: the line leaves through an end plane.
  const POINT3_t c{1, -3, 0}, d{5, 1, 0};
  // At s = 0.5 the line is at (3, -1), on the side. Its other meeting with the endless cylinder,
  // at s = 1, has x = 5, past the axis end at 4, so it does not count.
  ASSERT_EQ(SBuffLineCylinderCrossings(&c, &d, &kOrigin, &kAxis, 1.0, &s1, &s2), 1);
  EXPECT_NEAR(s1, 0.5, 1e-12);
  EXPECT_EQ(s1, s2);

  // The direction picks the half of the sphere that counts. Only its sense matters: (3, 0, 0)
  // gives the same as (1, 0, 0). With one crossing both outputs hold it.
  struct Case {
    POINT3_t direction;
    int32_t count;
    double s1, s2;
  };
  // The line x = -5..9 through the unit sphere at the origin: x = -1 and 1.
  const Case cases[] = {{{1, 0, 0}, 1, 6.0 / 14, 6.0 / 14},
                        {{-1, 0, 0}, 1, 4.0 / 14, 4.0 / 14},
                        {{0, 1, 0}, 2, 4.0 / 14, 6.0 / 14},  // both on the boundary plane count
                        {{3, 0, 0}, 1, 6.0 / 14, 6.0 / 14}};
  for (const Case& k : cases) {
    ASSERT_EQ(SBuffLineHemisphereCrossings(&a, &b, &kOrigin, &k.direction, 1.0, &s1, &s2), k.count);
    EXPECT_NEAR(s1, k.s1, 1e-12);
    EXPECT_NEAR(s2, k.s2, 1e-12);
  }
  // A tangent is one crossing, on the facing half only.
  const POINT3_t e{-5, 1, 0}, f{9, 1, 0}, up{0, 1, 0}, down{0, -1, 0};
  ASSERT_EQ(SBuffLineHemisphereCrossings(&e, &f, &kOrigin, &up, 1.0, &s1, &s2), 1);
  EXPECT_NEAR(s1, 5.0 / 14, 1e-12);
  EXPECT_EQ(SBuffLineHemisphereCrossings(&e, &f, &kOrigin, &down, 1.0, &s1, &s2), 0);
  const POINT3_t g{-5, 2, 0}, h{9, 2, 0};
  EXPECT_EQ(SBuffLineHemisphereCrossings(&g, &h, &kOrigin, &up, 1.0, &s1, &s2), 0);
}

TEST(SBuffCapsule, BadInput) {
  ScopedErrorRecorder errors;
  double s1 = 0, s2 = 0, distance = 0;
  int32_t state = 0;
  const POINT3_t p{0, 0, 0};
  EXPECT_EQ(SBuffPointInCapsule(nullptr, &p, &p, 1, &distance, &state), -2);
  EXPECT_EQ(SBuffPointInCapsule(&p, &p, &p, 1, nullptr, &state), -2);
  EXPECT_EQ(SBuffLineCylinderCrossings(&p, &p, nullptr, &p, 1, &s1, &s2), -2);
  EXPECT_EQ(SBuffLineHemisphereCrossings(&p, &p, &p, nullptr, 1, &s1, &s2), -2);
  EXPECT_EQ(SBuffLineCapsuleInterval(&p, nullptr, &p, &p, 1, &s1, &s2), -2);
  EXPECT_EQ(SBuffSegmentCapsuleCrossings(&p, &p, &p, &p, 1, &s1, nullptr), -2);
  // Each of the six calls must record one error, neither none nor several.
  EXPECT_EQ(errors.Records().size(), 6u);
}

// Crossings of random segments against the sign changes of the distance to
// the axis segment minus the radius, sampled densely along the segment.
TEST(SBuffCapsule, SegmentCrossingsAgreeWithDenseSampling) {
  // The fixed seed makes the 600 trials repeatable.
  std::mt19937 random(23);
  std::uniform_real_distribution<double> place(-4.0, 4.0), size(0.3, 2.5);
  constexpr int32_t kSamples = 20000;
  int32_t checked = 0, withTwo = 0, withOne = 0;
  for (int32_t trial = 0; trial < 600; ++trial) {
    const POINT3_t origin{place(random), place(random), place(random)};
    const POINT3_t axis{place(random) / 2, place(random) / 2, place(random) / 2};
    const POINT3_t end = MathAdd(origin, axis);
    const double radius = size(random);
    // Every other segment runs from one side of the capsule towards the other.
    const POINT3_t p0{place(random), place(random), place(random)};
    const POINT3_t spread{place(random), place(random), place(random)};
    // Odd trials mirror p0 through the origin of the axis and add a little spread. These segments
    // pass near the capsule, which supplies enough cases with two crossings.
    const POINT3_t p1 = trial % 2 == 0 ? spread : MathAdd(MathSub(MathScale(origin, 2.0), p0), MathScale(spread, 0.5));
    std::vector<double> changes;
    double previous = 0.0, nearest = DBL_MAX;
    for (int32_t k = 0; k <= kSamples; ++k) {
      const double s = static_cast<double>(k) / kSamples;
      const POINT3_t point = MathAdd(p0, MathScale(MathSub(p1, p0), s));
      POINT3_t foot;
      double t = 0, d = 0;
      (void)CvClosestPointOnSegment3D(&point, &origin, &end, &foot, &t, &d);  // always 0
      const double value = d - radius;
      nearest = std::min(nearest, std::fabs(value));
      // The change happened somewhere between two samples, so the middle of that step is noted, at
      // most half a step off. For k = 100 the step runs from 0.00495 to 0.005 and 0.004975 is
      // stored.
      if (k > 0 && (value > 0) != (previous > 0)) changes.push_back(s - 0.5 / kSamples);
      previous = value;
    }
    // Grazing segments and crossings at an end are left to the worked cases.
    const double length = MathDistance(p0, p1);
    // A segment that barely dips into the capsule can enter and leave between two samples, so a
    // near miss without a sign change proves nothing and is passed over.
    if (changes.empty() && nearest < 1e-3 * length) continue;
    const auto nearAnEnd = [](double s) { return s < 2.0 / kSamples || s > 1.0 - 2.0 / kSamples; };
    // A crossing within two steps of an end could fall on either side of the end in the two
    // methods, so its count is not compared.
    if (std::any_of(changes.begin(), changes.end(), nearAnEnd)) continue;
    double s1 = 0, s2 = 0;
    const int32_t count = SBuffSegmentCapsuleCrossings(&p0, &p1, &origin, &axis, radius, &s1, &s2);
    ASSERT_EQ(count, static_cast<int32_t>(changes.size())) << "trial " << trial;
    const double slack = 1.0 / kSamples;
    if (count >= 1) {
      EXPECT_NEAR(s1, changes[0], slack) << "trial " << trial;
    }
    if (count == 2) {
      EXPECT_NEAR(s2, changes[1], slack) << "trial " << trial;
    } else if (count == 1) {
      EXPECT_EQ(s2, DBL_MAX);
    }
    ++checked;
    withOne += count == 1 ? 1 : 0;
    withTwo += count == 2 ? 1 : 0;
  }
  // The skips above could hollow out the comparison, so minimum numbers are required for all
  // trials and for one and two crossings.
  EXPECT_GT(checked, 450);
  EXPECT_GT(withOne, 30);
  EXPECT_GT(withTwo, 150);
}

}  // namespace
