#include "gbuffscan2d.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "error_recorder.h"
#include "gbuff_fixture.h"
#include "ring.h"
#include "trace.h"
#include "tracemeasure.h"

namespace {

// A closed polygon through the points (the first repeated at the end).
TracePtr Polygon(const std::vector<std::pair<double, double>>& points, bool close = true) {
  TRACE_t* trace = nullptr;
  for (const auto& [x, y] : points) {
    const POINT3_t p{x, y, 0};
    EXPECT_EQ(TraceAppendPoint(&p, &trace), 0);
  }
  if (close) {
    const POINT3_t p{points[0].first, points[0].second, 0};
    EXPECT_EQ(TraceAppendPoint(&p, &trace), 0);
  }
  return TracePtr(trace);
}

TracePtr Square(double lo, double hi) { return Polygon({{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}); }

// A region node over the boundary with the islands, linked on the stack.
struct Region {
  TRACENEST_t node{};
  std::vector<TRACENEST_t> islands;
  Region(TRACE_t* boundary, const std::vector<TRACE_t*>& holes) : islands(holes.size()) {
    node.next = node.prev = &node;
    node.trace = boundary;
    for (size_t k = 0; k < holes.size(); ++k) {
      islands[k].trace = holes[k];
      islands[k].next = &islands[(k + 1) % holes.size()];
      islands[k].prev = &islands[(k + holes.size() - 1) % holes.size()];
    }
    if (!islands.empty()) node.children = &islands[0];
  }
};

// Row j (top row first) of the lattice as characters: '#' inside, '.' outside.
std::vector<std::string> Picture(const GBUFF_t& buffer) {
  std::vector<std::string> rows;
  for (int32_t j = buffer.ny - 1; j >= 0; --j) {
    std::string row;
    for (int32_t i = 0; i < buffer.nx; ++i) row += (GBuffFlagsAt(buffer, i, j) & GBUFF_CELL_OUTSIDE) ? '.' : '#';
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// Rows 1 to 4 are scanned (the edges end at row 5), columns 1 to 5 between
// the pairs; the vertex step marks (1, 5) and (5, 5), so (2..4, 5) stay out.
TEST(GBuffScanFillNestTest, SquareOnAUnitLattice) {
  GBuffHolder buffer = MakeSizedGBuff(7, 7, 1.0);
  TracePtr square = Square(1, 5);
  Region region(square.get(), {});
  ASSERT_EQ(GBuffSetOutside(1, buffer.get()), 0);
  ASSERT_EQ(GBuffScanFillNest(&region.node, buffer.get()), 0);
  const std::vector<std::string> expected = {
      ".......",  //
      ".#...#.",  //
      ".#####.",  //
      ".#####.",  //
      ".#####.",  //
      ".#####.",  //
      ".......",
  };
  EXPECT_EQ(Picture(*buffer), expected);
}

TEST(GBuffScanFillNestTest, IslandCellsStayOutsideButItsVerticesAreMarked) {
  GBuffHolder buffer = MakeSizedGBuff(11, 11, 1.0);
  TracePtr outer = Square(0.5, 9.5);
  TracePtr island = Square(3, 7);
  Region region(outer.get(), {island.get()});
  ASSERT_EQ(GBuffSetOutside(1, buffer.get()), 0);
  ASSERT_EQ(GBuffScanFillNest(&region.node, buffer.get()), 0);
  const auto inside = [&](int32_t i, int32_t j) { return !(GBuffFlagsAt(*buffer, i, j) & GBUFF_CELL_OUTSIDE); };
  EXPECT_TRUE(inside(2, 2));
  EXPECT_TRUE(inside(8, 8));
  EXPECT_FALSE(inside(5, 5));
  EXPECT_FALSE(inside(4, 6));
  EXPECT_TRUE(inside(3, 3));  // island vertices
  EXPECT_TRUE(inside(7, 7));
  EXPECT_FALSE(inside(10, 5));
  // Null and empty regions change nothing.
  TRACENEST_t empty{};
  EXPECT_EQ(GBuffScanFillNest(nullptr, buffer.get()), 0);
  EXPECT_EQ(GBuffScanFillNest(&empty, buffer.get()), 0);
}

TEST(GBuffScanFillTraceListTest, OverlapIsOutsideByEvenOdd) {
  GBuffHolder buffer = MakeSizedGBuff(10, 10, 1.0);
  TracePtr first = Square(1, 6);
  TracePtr second = Square(3, 8);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(first.release(), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(second.release(), &list), 0);
  TraceListPtr owner(list);
  ASSERT_EQ(GBuffScanFillTraceList(list, buffer.get()), 0);  // sets the flag itself
  const auto inside = [&](int32_t i, int32_t j) { return !(GBuffFlagsAt(*buffer, i, j) & GBUFF_CELL_OUTSIDE); };
  EXPECT_TRUE(inside(2, 2));
  EXPECT_TRUE(inside(7, 7));
  EXPECT_FALSE(inside(4, 4));
  EXPECT_FALSE(inside(5, 4));
  EXPECT_FALSE(inside(0, 0));
  EXPECT_FALSE(inside(9, 2));
  EXPECT_EQ(GBuffScanFillTraceList(nullptr, buffer.get()), 0);
}

TEST(GBuffScanMinNestTest, LowestHeightInsideTheRegionAndItsNestedRegion) {
  GBuffHolder buffer = MakeSizedGBuff(12, 12, 1.0);
  std::fill(buffer->z, buffer->z + 144, 5.0f);
  buffer->z[GBuffIndex(buffer.get(), 2, 2)] = 1.0f;     // inside the outer region
  buffer->z[GBuffIndex(buffer.get(), 5, 5)] = -1.0f;    // inside the island, in the nested region
  buffer->z[GBuffIndex(buffer.get(), 11, 11)] = -9.0f;  // outside everything
  TracePtr outer = Square(1, 10);
  TracePtr island = Square(3, 8);
  TracePtr nested = Square(4, 6);
  Region region(outer.get(), {island.get()});
  Region inner(nested.get(), {});
  region.islands[0].children = &inner.node;
  double minimum = DBL_MAX;
  ASSERT_EQ(GBuffScanMinNest(&region.node, buffer.get(), &minimum), 0);
  EXPECT_EQ(minimum, 1.0);
  minimum = DBL_MAX;
  ASSERT_EQ(GBuffScanMinNestTree(&region.node, buffer.get(), &minimum), 0);
  EXPECT_EQ(minimum, -1.0);
  EXPECT_EQ(GBuffScanMinNestTree(nullptr, buffer.get(), &minimum), 0);
}

TEST(GBuffScanTest, ResumableRowsAndPairs) {
  GBuffHolder buffer = MakeSizedGBuff(10, 10, 1.0);
  // An edge within one row adds nothing: the square's bottom and top.
  TracePtr square = Square(2, 6);
  Region region(square.get(), {});
  GBUFFSCAN_t* scan = nullptr;
  ASSERT_EQ(GBuffScanCreate(&scan), 0);
  int32_t low = -1, high = -1;
  ASSERT_EQ(GBuffScanPrepareNest(&region.node, buffer.get(), scan, &low, &high), 0);
  EXPECT_EQ(scan->edges->count, 2);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 6);
  int32_t first = 0, second = 0;
  for (int32_t row = low; row <= high; ++row) {
    ASSERT_EQ(GBuffScanRowCrossings(buffer.get(), row, scan), 0);
    if (row < high) {
      ASSERT_EQ(GBuffScanNextPair(scan, &first, &second), 1);
      EXPECT_EQ(first, 2);
      EXPECT_EQ(second, 6);
    }
    EXPECT_EQ(GBuffScanNextPair(scan, &first, &second), 0);
  }
  // Three active edges give one pair.
  TracePtr wedge = Polygon({{1, 1}, {8, 4}, {1, 7}});
  TracePtr spike = Polygon({{5, 1}, {6, 1}, {5.5, 7}});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(wedge.release(), &list), 0);
  TraceListPtr owner(list);
  ASSERT_EQ(GBuffScanPrepareTraceList(list, buffer.get(), scan, &low, &high), 0);
  ASSERT_EQ(GBuffScanAddEdges(spike.get(), buffer.get(), scan->edges, &low, &high), 0);
  for (int32_t row = low; row <= 2; ++row) ASSERT_EQ(GBuffScanRowCrossings(buffer.get(), row, scan), 0);
  EXPECT_EQ(scan->active->count, 4);
  EXPECT_EQ(GBuffScanNextPair(scan, &first, &second), 1);
  EXPECT_EQ(GBuffScanNextPair(scan, &first, &second), 1);
  EXPECT_EQ(GBuffScanNextPair(scan, &first, &second), 0);
  (void)PtrArrayTruncate(scan->active, 3);  // a valid count: cannot fail
  EXPECT_EQ(GBuffScanNextPair(scan, &first, &second), 1);
  EXPECT_EQ(GBuffScanNextPair(scan, &first, &second), 0);
  EXPECT_EQ(GBuffScanPrepareNest(nullptr, buffer.get(), scan, &low, &high), -2);
  EXPECT_EQ(GBuffScanPrepareTraceList(list, buffer.get(), nullptr, &low, &high), -2);
  GBuffScanFree(&scan);
  EXPECT_EQ(scan, nullptr);
  GBuffScanFree(&scan);
}

TEST(GBuffTraceGridCrossingsTest, CrossingsOfASegmentAlongARow) {
  TracePtr segment = Polygon({{0.5, 0.5}, {2.5, 0.5}}, false);
  TRACE_t* out = nullptr;
  ASSERT_EQ(GBuffTraceGridCrossings(0, segment.get(), 0, 0, 0, 0, 1.0, 100, 100, &out), 0);
  TracePtr result(out);
  ASSERT_NE(out, nullptr);
  std::vector<std::pair<double, double>> points;
  TraceForEachVertex(out, [&](const TRACEVERTEX_t& v) { points.emplace_back(v.x, v.y); });
  const std::vector<std::pair<double, double>> expected = {{1, 0.5}, {2, 0.5}};
  EXPECT_EQ(points, expected);
}

TEST(GBuffTraceGridCrossingsTest, CornerCrossingsTwiceClosedTracesClosed) {
  // The diagonal passes the lattice corners (1, 1) and (2, 2): each found by
  // both line families.
  TracePtr diagonal = Polygon({{0.5, 0.5}, {2.5, 2.5}}, false);
  TRACE_t* out = nullptr;
  ASSERT_EQ(GBuffTraceGridCrossings(0, diagonal.get(), 0, 0, 0, 0, 1.0, 100, 100, &out), 0);
  TracePtr result(out);
  EXPECT_EQ(RingCount(out), 4);

  TracePtr square = Square(0.5, 2.5);
  ASSERT_EQ(GBuffTraceGridCrossings(0, square.get(), 0, 0, 0, 0, 1.0, 100, 100, &out), 0);
  TracePtr closed(out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(TraceIsClosed(out), 1);

  TracePtr inside = Polygon({{0.2, 0.2}, {0.7, 0.3}}, false);
  ASSERT_EQ(GBuffTraceGridCrossings(0, inside.get(), 0, 0, 0, 0, 1.0, 100, 100, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(GBuffTraceGridCrossings(0, nullptr, 0, 0, 0, 0, 1.0, 100, 100, &out), -2);
}
