#include "sbufftrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "sbuff_lattice_fixture.h"
#include "trace_fixture.h"
#include "tracenest.h"

namespace {

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { (void)TraceListFree(&list); }
};

using Tracer = int32_t (*)(int32_t, SBUFF_t*, PTRARRAY_t*, PTRARRAY_t*, void*, SBuffVertexFn, SBuffJoinFn,
                           TRACELISTNODE_t**);

std::vector<POINT3_t> Circle(double cx, double cy, double r, int32_t steps, double z = 0.0) {
  std::vector<POINT3_t> points;
  for (int32_t k = 0; k <= steps; ++k) {
    const double a = 2 * M_PI * (k % steps) / steps;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
  }
  return points;
}

// A vertex callback that leaves its record in the ring.
int32_t CopyOnly(void*, RING_t*, RINGNODE_t* node, TRACE_t** trace) {
  if (*trace == nullptr && RingCreate(sizeof(TRACEVERTEX_t), trace) != 0) return -7;
  return RingAppend(*trace, node->data);
}

int32_t FailingVertex(void* context, RING_t* ring, RINGNODE_t* node, TRACE_t** trace) {
  auto* calls = static_cast<int32_t*>(context);
  if (--*calls == 0) return -5;
  return SBuffTraceAppendVertex(nullptr, ring, node, trace);
}

}  // namespace

TEST(SBuffTraceChainsTest, OneCellWithBottomAndTopRecords) {
  // The tracers walk in opposite orders: bottom first, or top first.
  const struct {
    Tracer tracer;
    double firstY;
  } cases[] = {{SBuffTraceChains, 0.0}, {SBuffTraceCellChains, 1.0}};
  for (const auto& c : cases) {
    for (const bool pooled : {false, true}) {
      SBuffLattice lattice(2, 2, 1.0, 0.0, 0.0, pooled);
      lattice.AddOnRow(0, 0.5, 0.0);
      lattice.AddOnRow(1, 0.5, 0.0, 0);
      ListHolder found;
      ASSERT_EQ(c.tracer(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list),
                0);
      ASSERT_EQ(TraceListCount(found.list), 1);
      ExpectTracePositionsEqual(TracePositions(found.list->trace), {{0.5, c.firstY, 0}, {0.5, 1 - c.firstY, 0}});
      EXPECT_EQ(lattice.RecordCount(), 0);
    }
  }
}

TEST(SBuffTraceChainsTest, RecordsOnConsecutiveColumnLinesCloseByTagDistance) {
  // One record per column line across one row of cells: the start lies on
  // the lowest column lines; the ends' tags differ by lines - 1.
  const struct {
    int32_t lines;
    int32_t closing;
    bool closed;
  } cases[] = {{6, 0, true}, {7, 0, false}, {6, 1, false}, {3, 0, true}, {2, 0, false}};
  for (const auto& c : cases) {
    SBuffLattice lattice(c.lines, 2);
    for (int32_t i = 0; i < c.lines; ++i) lattice.AddOnColumn(i, 0.5, i);
    ListHolder found;
    ASSERT_EQ(SBuffTraceChains(c.closing, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr,
                               &found.list),
              0);
    ASSERT_EQ(TraceListCount(found.list), 1);
    std::vector<POINT3_t> expected;
    for (int32_t i = c.lines - 1; i >= 0; --i)
      expected.push_back({static_cast<double>(i), 0.5, static_cast<double>(i)});
    if (c.closed) expected.push_back(expected.front());
    ExpectTracePositionsEqual(TracePositions(found.list->trace), expected);
  }
}

TEST(SBuffTraceChainsTest, TheClosingFlagClosesWhenTheStartTangentPointsAwayFromTheEnd) {
  // A hook: left along y = 0.6, up x = 0.5, right along y = 2.5, down x =
  // 2.6. The chain starts on row line 1 heading up; with the tail its end
  // lies behind the start, without it level with it.
  const std::vector<POINT3_t> hook{{0.5, 0.6, 0}, {0.5, 2.5, 0}, {2.6, 2.5, 0}, {2.6, 0.9, 0}};
  std::vector<POINT3_t> withTail = hook;
  withTail.insert(withTail.begin(), POINT3_t{2.3, 0.6, 0});
  const struct {
    std::vector<POINT3_t> curve;
    int32_t closing;
    size_t records;
    bool closed;
  } cases[] = {{withTail, 1, 8, true}, {hook, 1, 6, false}, {hook, 0, 6, true}};
  for (const auto& c : cases) {
    SBuffLattice lattice(4, 4);
    lattice.AddCurveCrossings(c.curve);
    ListHolder found;
    ASSERT_EQ(SBuffTraceChains(c.closing, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr,
                               &found.list),
              0);
    ASSERT_EQ(TraceListCount(found.list), 1);
    const std::vector<POINT3_t> points = TracePositions(found.list->trace);
    ASSERT_EQ(points.size(), c.records + (c.closed ? 1 : 0));
    ExpectPointNear(points.front(), {0.5, 1, 0}, 1e-12);
    if (c.closed) ExpectPointNear(points.back(), points.front());
  }
}

TEST(SBuffTraceChainsTest, AmbiguousCellsGoToTheNearerOrTheMostOppositeRecord) {
  // Cell (1, 0) entered through its left side from the start on column 1;
  // two further records on two different sides: the nearer is taken.
  {
    SBuffLattice lattice(4, 3);
    lattice.AddOnColumn(1, 0.5, 0);  // start (side 2 of cell (0, 0))
    lattice.AddOnRow(1, 1.2, 0);     // top of cell (1, 0), near
    lattice.AddOnColumn(2, 0.9, 0);  // right of cell (1, 0), far
    ListHolder found;
    ASSERT_EQ(
        SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list),
        0);
    ASSERT_GE(TraceListCount(found.list), 1);
    std::vector<POINT3_t> points;
    TraceListForEach(found.list, [&](TRACELISTNODE_t* node) {
      const auto more = TracePositions(node->trace);
      points.insert(points.end(), more.begin(), more.end());
    });
    ASSERT_GE(points.size(), 2u);
    // The chain from the start through cell (1, 0) continues to (1.2, 1).
    bool nearFollowsStart = false;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const bool a = points[i].x == 1 && points[i].y == 0.5, b = points[i + 1].x == 1.2 && points[i + 1].y == 1;
      const bool a2 = points[i + 1].x == 1 && points[i + 1].y == 0.5, b2 = points[i].x == 1.2 && points[i].y == 1;
      nearFollowsStart = nearFollowsStart || (a && b) || (a2 && b2);
    }
    EXPECT_TRUE(nearFollowsStart);
  }
  // Three candidates in cell (1, 0) around the start on its bottom side
  // (entry side 1, reference (1, 0, 0)): the most opposite, the left one.
  {
    SBuffLattice lattice(4, 3);
    lattice.AddOnRow(0, 1.5, 0);     // the start
    lattice.AddOnColumn(2, 0.2, 0);  // right: dot 0.93
    lattice.AddOnRow(1, 1.5, 0);     // top: dot 0
    lattice.AddOnColumn(1, 0.5, 0);  // left: dot -0.71
    ListHolder found;
    ASSERT_EQ(
        SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list),
        0);
    const auto points = TracePositions(found.list->trace);
    ASSERT_GE(points.size(), 2u);
    ExpectPointNear(points[0], {1.5, 0, 0});
    ExpectPointNear(points[1], {1, 0.5, 0});
  }
}

TEST(SBuffTraceChainsTest, ACellEnteredBySideWithFurtherRecordsGoesOnToThem) {
  // Column line 2 crossed in row 0 by a hairpin (twice) and by an S (three
  // times) that comes down through row line 1 and meets the line's last
  // record first: the walk enters cells by a side that holds records before
  // and after the one it took. Each traces into one chain through all (the
  // S's ends lie close enough by tags to close it).
  const struct {
    bool fromAbove;
    std::vector<double> crossings;  // on column line 2
    std::vector<POINT3_t> chain;
  } cases[] = {
      {false, {0.3, 0.7}, {{2, 0.3, 0}, {2, 0.7, 0}}},
      {true, {0.2, 0.5, 0.8}, {{2, 0.5, 0}, {2, 0.2, 0}, {2, 0.8, 0}, {1.5, 1, 0}, {2, 0.5, 0}}},
  };
  for (const auto& c : cases) {
    SBuffLattice lattice(4, 3);
    if (c.fromAbove) lattice.AddOnRow(1, 1.5, 0);
    for (const double y : c.crossings) lattice.AddOnColumn(2, y, 0);
    ListHolder found;
    ASSERT_EQ(
        SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list),
        0);
    ASSERT_EQ(TraceListCount(found.list), 1);
    ExpectTracePositionsEqual(TracePositions(found.list->trace), c.chain);
    EXPECT_EQ(lattice.RecordCount(), 0);
  }
}

// Straight chains up the cell columns, of different lengths and with some
// columns left empty: every row line holds one record a chain still
// running, so the walk looks its tags up in lines of 0 to 9 records, at
// every place in them and where a chain has ended (an absent tag between
// present ones). Each chain comes out whole, on its own column.
TEST(SBuffTraceChainsTest, ChainsUpTheColumnsFindTheirRecordsInLinesOfEveryLength) {
  for (int32_t columns = 1; columns <= 9; ++columns) {
    SBuffLattice lattice(columns + 1, 12);
    const auto top = [](int32_t c) { return 6 + (3 * c) % 5; };  // spans of 6 rows at least stay open
    const auto used = [](int32_t c) { return c % 3 != 1; };
    int32_t chains = 0;
    for (int32_t c = 0; c < columns; ++c) {
      if (!used(c)) continue;
      ++chains;
      for (int32_t r = 0; r <= top(c); ++r) lattice.AddOnRow(r, c + 0.5, c);
    }
    ListHolder found;
    ASSERT_EQ(
        SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list),
        0);
    ASSERT_EQ(TraceListCount(found.list), chains) << columns << " columns";
    TraceListForEach(found.list, [&](TRACELISTNODE_t* node) {
      const std::vector<POINT3_t> points = TracePositions(node->trace);
      const auto c = static_cast<int32_t>(points.front().z);
      EXPECT_EQ(static_cast<int32_t>(points.size()), top(c) + 1) << columns << " columns, chain " << c;
      for (const POINT3_t& p : points) {
        EXPECT_EQ(p.x, c + 0.5) << columns << " columns, chain " << c;
        EXPECT_EQ(p.z, c) << columns << " columns, chain " << c;
      }
    });
    EXPECT_EQ(lattice.RecordCount(), 0);
  }
}

TEST(SBuffTraceChainsTest, AnEmptyBufferLeavesTheListAsItWas) {
  SBuffLattice lattice(5, 5);
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{1, 2, 3}})});
  ListHolder held{list};
  EXPECT_EQ(
      SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &held.list), 0);
  EXPECT_EQ(held.list, list);
  EXPECT_EQ(TraceListCount(held.list), 1);
}

TEST(SBuffTraceChainsTest, BadInputIsRefused) {
  SBuffLattice lattice(3, 3);
  lattice.AddOnColumn(1, 0.5, 0);
  lattice.AddOnColumn(1, 1.5, 0);
  ListHolder found;
  ScopedErrorRecorder errors;
  EXPECT_EQ(SBuffTraceChains(0, nullptr, lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list),
            -2);
  EXPECT_EQ(SBuffTraceChains(0, lattice.get(), nullptr, lattice.Rows(), nullptr, nullptr, nullptr, &found.list), -2);
  EXPECT_EQ(SBuffTraceCellChains(0, lattice.get(), lattice.Columns(), nullptr, nullptr, nullptr, nullptr, &found.list),
            -2);
  EXPECT_EQ(SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, nullptr),
            -2);
  ARRAY_t* wrongSize = nullptr;
  ASSERT_EQ(ArrayCreate(8, 4, 4, &wrongSize), 0);
  EXPECT_EQ(SBuffTraceChainsToJunctions(lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr,
                                        nullptr, nullptr, wrongSize, &found.list),
            -2);
  ArrayFree(wrongSize);
  // A callback that leaves its record in the ring is caught, not looped on.
  EXPECT_EQ(
      SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, CopyOnly, nullptr, &found.list),
      -2);
  EXPECT_EQ(found.list, nullptr);
  // A callback's error is passed on and the chains of the call are freed.
  int32_t calls = 2;
  EXPECT_EQ(SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), &calls, FailingVertex, nullptr,
                             &found.list),
            -5);
  EXPECT_EQ(found.list, nullptr);
  EXPECT_FALSE(errors.Codes().empty());
}

TEST(SBuffTraceChainsTest, AllocationFailuresGiveMinusSevenAndNoChains) {
  AllocHookGuard guard;
  for (int64_t n = 1; n < 40; ++n) {
    SBuffLattice lattice(8, 8);
    lattice.AddCurveCrossings(Circle(3.7, 3.6, 2.3, 64));
    ListHolder found;
    AllocFailAt(n);
    const int32_t result =
        SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list);
    AllocFailAt(0);
    EXPECT_TRUE(result == 0 || result == -7) << n;
    if (result == -7) {
      EXPECT_EQ(found.list, nullptr) << n;
    }
  }
}

TEST(SBuffTraceCellChainsTest, FollowsTheTraceDirectionAndClearsTheCandidatesTails) {
  // Along y = 0.5 over column lines 1 to 3, then two records on column line
  // 4: the one ahead wins though the other comes first in its ring.
  SBuffLattice lattice(6, 3);
  for (int32_t c = 0; c <= 3; ++c) lattice.AddOnColumn(c, 0.5, 0);
  lattice.AddOnColumn(4, 0.95, 0);  // up
  lattice.AddOnColumn(4, 0.55, 0);  // ahead
  const auto markTails = [](PTRARRAY_t* rings) {
    for (int32_t i = 0; i < rings->count; ++i) {
      TraceForEachVertex(static_cast<RING_t*>(rings->items[i]), [](TRACEVERTEX_t& v) {
        v.reserve[0] = 77;
        v.reserve[1] = 88;
      });
    }
  };
  markTails(lattice.Columns());
  ListHolder found;
  ASSERT_EQ(
      SBuffTraceCellChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list),
      0);
  bool aheadAfterLine3 = false, upExamined = false;
  TraceListForEach(found.list, [&](TRACELISTNODE_t* node) {
    const auto points = TracePositions(node->trace);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const bool forward = points[i].x == 3 && points[i + 1].x == 4 && points[i + 1].y == 0.55;
      const bool backward = points[i + 1].x == 3 && points[i].x == 4 && points[i].y == 0.55;
      aheadAfterLine3 = aheadAfterLine3 || forward || backward;
    }
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      if (v.y == 0.95) upExamined = v.reserve[0] == 0 && v.reserve[1] == 88;
    });
  });
  EXPECT_TRUE(aheadAfterLine3);
  EXPECT_TRUE(upExamined);
}

TEST(SBuffTraceChainsToJunctionsTest, StopsAtCellsWithMoreThanOneWayOn) {
  SBuffLattice lattice(5, 3, 1.0, 10.0, 20.0);
  lattice.AddOnColumn(1, 20.5, 0);
  lattice.AddOnColumn(2, 20.5, 0);
  lattice.AddOnColumn(3, 20.4, 0);  // cell (2, 0) then holds two ways on
  lattice.AddOnRow(1, 12.5, 0);
  ARRAY_t* junctions = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(SBUFFJUNCTION_t), 4, 4, &junctions), 0);
  ArrayPtr held(junctions);
  ListHolder found;
  ASSERT_EQ(SBuffTraceChainsToJunctions(lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr,
                                        nullptr, nullptr, junctions, &found.list),
            0);
  ASSERT_GE(junctions->count, 1);
  const auto* first = static_cast<const SBUFFJUNCTION_t*>(junctions->data);
  EXPECT_EQ(first->column, 2);
  EXPECT_EQ(first->row, 0);
  EXPECT_EQ(first->count, 3);
  ExpectPointNear(first->corner, {12, 20, 0});
  EXPECT_EQ(lattice.RecordCount(), 0);
}

TEST(SBuffFindChainStartTest, RowLinesFirstThenTheLowestColumnLine) {
  SBuffLattice lattice(5, 5);
  lattice.AddOnColumn(3, 2.5, 0);
  lattice.AddOnColumn(2, 1.5, 0);
  lattice.AddOnRow(3, 1.5, 0);
  PTRARRAY_t* sides[4] = {};
  for (auto& side : sides) ASSERT_EQ(PtrArrayCreate(4, 10, &side), 0);
  int32_t columnPosition = 0, rowPosition = 0, column = 0, row = 0, side = 0;
  RING_t* ring = nullptr;
  RINGNODE_t* node = nullptr;
  ASSERT_EQ(SBuffFindChainStart(lattice.Columns(), lattice.Rows(), sides, &columnPosition, &rowPosition, &column, &row,
                                &side, &ring, &node),
            1);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(side, 1);
  EXPECT_EQ(rowPosition, 2);
  TRACE_t* taken = nullptr;
  ASSERT_EQ(SBuffTraceAppendVertex(nullptr, ring, node, &taken), 0);
  EXPECT_EQ(RingCount(taken), 1);
  RingFree(&taken);
  ASSERT_EQ(SBuffFindChainStart(lattice.Columns(), lattice.Rows(), sides, &columnPosition, &rowPosition, &column, &row,
                                &side, &ring, &node),
            1);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(side, 4);
  for (auto& side : sides) PtrArrayFree(side);
}

TEST(SBuffStepToNeighbourTest, CrossesEachSideIntoTheNeighbour) {
  SBuffLattice lattice(4, 4);
  const struct {
    int32_t side, column, row, entry, valid;
  } cases[] = {{1, 1, 0, 3, 1}, {2, 2, 1, 4, 1}, {3, 1, 2, 1, 1}, {4, 0, 1, 2, 1}};
  for (const auto& c : cases) {
    int32_t column = 1, row = 1, side = c.side;
    EXPECT_EQ(SBuffStepToNeighbour(lattice.get(), &column, &row, &side), c.valid);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(side, c.entry);
  }
  int32_t column = 2, row = 2, side = 2;
  EXPECT_EQ(SBuffStepToNeighbour(lattice.get(), &column, &row, &side), 0);  // column 3 is no cell
}

// Crossing records laid along known curves trace back into those curves:
// one closed trace per circle, through every record once, in order along it.
TEST(SBuffTraceChainsTest, RecordsAlongKnownCurvesTraceBackIntoTheCurves) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double cell = 0.5 + unit(random);
    SBuffLattice lattice(40, 40, cell, -3.1, 1.7, seed % 2 == 0);
    struct Circ {
      double cx, cy, r;
    };
    std::vector<Circ> circles;
    // Circles in separate quadrants of the box, radius 4 to 7 cells.
    for (int32_t q = 0; q < 4; ++q) {
      const double r = (4 + 3 * unit(random)) * cell;
      const double cx = -3.1 + (10 + 19 * (q % 2) + unit(random)) * cell;
      const double cy = 1.7 + (10 + 19 * (q / 2) + unit(random)) * cell;
      circles.push_back({cx, cy, r});
      lattice.AddCurveCrossings(Circle(cx, cy, r, 2000, q));
    }
    const int32_t records = lattice.RecordCount();
    ListHolder found;
    ASSERT_EQ(
        SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list),
        0);
    ASSERT_EQ(TraceListCount(found.list), 4) << "seed " << seed;
    int32_t vertices = 0;
    TraceListForEach(found.list, [&](TRACELISTNODE_t* node) {
      const std::vector<POINT3_t> points = TracePositions(node->trace);
      vertices += static_cast<int32_t>(points.size()) - 1;
      const Circ& c = circles[static_cast<size_t>(points.front().z)];
      ExpectPointNear(points.back(), points.front());
      double turned = 0.0;
      for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(std::hypot(points[i].x - c.cx, points[i].y - c.cy), c.r, 1e-3 * c.r) << "seed " << seed;
        if (i == 0) continue;
        double step = std::atan2(points[i].y - c.cy, points[i].x - c.cx) -
                      std::atan2(points[i - 1].y - c.cy, points[i - 1].x - c.cx);
        step = std::remainder(step, 2 * M_PI);
        EXPECT_LT(std::fabs(step), 2.0 * cell / c.r) << "seed " << seed;
        turned += step;
      }
      EXPECT_NEAR(std::fabs(turned), 2 * M_PI, 1e-9) << "seed " << seed;
    });
    EXPECT_EQ(vertices, records);
    EXPECT_EQ(lattice.RecordCount(), 0);
  }
}

TEST(SBuffTraceInsideRegionsTest, LocatesTheMiddleOfTheTrace) {
  TRACENEST_t* forest = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}), &forest), 0);
  ScopedTraces traces;
  const struct {
    std::vector<POINT3_t> points;
    int32_t inside;
  } cases[] = {
      {{{-5, 5, 0}, {5, 5, 0}, {5, 20, 0}}, 1},  // half-way lies at (5, 5)... inside
      {{{-5, 5, 0}, {-1, 5, 0}}, 0},             // outside
      {{{-5, 0, 0}, {5, 0, 0}}, 1},              // middle on the boundary
      {{{2, 2, 0}, {3, 3, 0}}, 1},
  };
  for (const auto& c : cases) {
    int32_t inside = -1;
    ASSERT_EQ(SBuffTraceInsideRegions(traces.Make(c.points), forest, &inside), 0);
    EXPECT_EQ(inside, c.inside);
  }
  (void)TraceNestListFree(&forest);
}

TEST(SBuffClipTracesToRegionsTest, KeepsPiecesInsideAndSplitsTheCuttingTraces) {
  TRACENEST_t* forest = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}), &forest), 0);
  // A horizontal pass from outside to inside, cut by a vertical trace at x = 2.
  {
    ListHolder traces{TraceListFromTraces({TraceFromPoints({{-5, 5, 0}, {5, 5, 0}})})};
    ListHolder cutting{
        TraceListFromTraces({TraceFromPoints({{2, -1, 0}, {2, 11, 0}}), TraceFromPoints({{20, 0, 0}, {20, 1, 0}})})};
    ASSERT_EQ(SBuffClipTracesToRegions(forest, &cutting.list, &traces.list), 0);
    EXPECT_EQ(cutting.list, nullptr);
    // The inside piece, the two pieces of the cutting trace, the untouched one.
    ASSERT_EQ(TraceListCount(traces.list), 4);
    ExpectTracePositionsEqual(TracePositions(traces.list->trace), {{2, 5, 0}, {5, 5, 0}}, 1e-9);
    ExpectTracePositionsEqual(TracePositions(BsListNext(traces.list)->trace), {{2, -1, 0}, {2, 5, 0}}, 1e-9);
    ExpectTracePositionsEqual(TracePositions(BsListPrev(traces.list)->trace), {{20, 0, 0}, {20, 1, 0}});
  }
  // Nothing of the clipped list inside: it becomes the cutting traces.
  {
    ListHolder traces{TraceListFromTraces({TraceFromPoints({{-5, 5, 0}, {-1, 5, 0}})})};
    TRACE_t* cut = TraceFromPoints({{2, -1, 0}, {2, 11, 0}});
    ListHolder cutting{TraceListFromTraces({cut})};
    ASSERT_EQ(SBuffClipTracesToRegions(forest, &cutting.list, &traces.list), 0);
    EXPECT_EQ(cutting.list, nullptr);
    ASSERT_EQ(TraceListCount(traces.list), 1);
    EXPECT_EQ(traces.list->trace, cut);
  }
  ListHolder traces{TraceListFromTraces({TraceFromPoints({{1, 1, 0}, {2, 2, 0}})})};
  ListHolder cutting;
  EXPECT_EQ(SBuffClipTracesToRegions(forest, &cutting.list, &traces.list), -2);
  EXPECT_EQ(SBuffClipTracesToRegions(nullptr, &traces.list, &traces.list), -2);
  EXPECT_EQ(TraceListCount(traces.list), 1);
  (void)TraceNestListFree(&forest);
}

TEST(SBuffTraceChainsTest, AChainStartingBeyondTheLastCellIsNotWalkedOn) {
  // A row record tagged with the last column line starts a chain at a cell
  // index past the cells: the chain is that record alone, and a record on
  // that column line beside it, in no cell with it, stays in its ring (no
  // chain starts on the last line).
  SBuffLattice lattice(3, 3);
  lattice.AddOnRow(0, 2.0, 0.0, 2);
  lattice.AddOnColumn(2, 0.5, 1.0, 0);
  ListHolder found;
  ASSERT_EQ(
      SBuffTraceChains(0, lattice.get(), lattice.Columns(), lattice.Rows(), nullptr, nullptr, nullptr, &found.list), 0);
  ASSERT_EQ(TraceListCount(found.list), 1);
  ExpectTracePositionsEqual(TracePositions(found.list->trace), {{2.0, 0.0, 0.0}});
  EXPECT_EQ(lattice.RecordCount(), 1);
}
