#include "gbufftrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "gbuff_fixture.h"
#include "progress.h"
#include "trace_fixture.h"

namespace {

// An nx x ny lattice at unit spacing from the origin with flag words and,
// when asked, a value layer.
GBuffHolder MakeLattice(int32_t nx, int32_t ny, bool heights) {
  GBuffHolder buffer = MakeGBuff();
  buffer->nx = nx;
  buffer->ny = ny;
  buffer->capacity = nx * ny;
  buffer->dx = buffer->dy = buffer->cell = 1.0;
  buffer->xmax = nx - 1;
  buffer->ymax = ny - 1;
  buffer->flags = static_cast<int32_t*>(AllocZeroed(static_cast<size_t>(nx * ny), sizeof(int32_t)));
  if (heights) buffer->z = static_cast<float*>(AllocZeroed(static_cast<size_t>(nx * ny), sizeof(float)));
  for (int32_t k = 0; k < nx * ny; ++k) buffer->flags[k] = GBUFF_CELL_HAS_Z;
  return buffer;
}

void Mark(GBUFF_t* buffer, int32_t ix, int32_t iy) { buffer->flags[GBuffIndex(buffer, ix, iy)] |= GBUFF_CELL_MARK_A; }

int32_t KindOf(const GBUFF_t& buffer, int32_t ix, int32_t iy) { return (GBuffFlagsAt(buffer, ix, iy) >> 5) & 7; }

POINT3_t SideMid(const GBUFF_t* buffer, int32_t ix, int32_t iy, int32_t side) {
  const double x = buffer->xmin + ix * buffer->dx, y = buffer->ymin + iy * buffer->dy;
  switch (side) {
    case 1: return {x + 0.5 * buffer->dx, y, 0};
    case 2: return {x + buffer->dx, y + 0.5 * buffer->dy, 0};
    case 3: return {x + 0.5 * buffer->dx, y + buffer->dy, 0};
    default: return {x, y + 0.5 * buffer->dy, 0};
  }
}

// The point callback of the tests: the side's midpoint, tagged with the cell.
int32_t AppendSideMid(void*, GBUFF_t* buffer, int32_t ix, int32_t iy, int32_t side, TRACE_t** ring) {
  const POINT3_t p = SideMid(buffer, ix, iy, side);
  if (TraceAppendPoint(&p, ring) != 0) return 0;
  TRACEVERTEX_t* v = TraceNodeVertex(BsListPrev((*ring)->first));
  v->tagA = ix;
  v->tagB = iy;
  return 1;
}

// Fails its n-th call (1 the first), succeeds otherwise.
struct FailingPoint {
  int32_t failAt;
  int32_t calls = 0;
};
int32_t AppendSideMidFailing(void* context, GBUFF_t* buffer, int32_t ix, int32_t iy, int32_t side, TRACE_t** ring) {
  auto* failing = static_cast<FailingPoint*>(context);
  if (++failing->calls == failing->failAt) return 0;
  return AppendSideMid(nullptr, buffer, ix, iy, side, ring);
}

// Edge answers from a set of crossed node pairs (either direction).
using EdgeSet = std::set<std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>>;
int32_t EdgeFromSet(void* context, GBUFF_t*, int32_t ix1, int32_t iy1, int32_t ix2, int32_t iy2) {
  const auto* edges = static_cast<const EdgeSet*>(context);
  return edges->count({{ix1, iy1}, {ix2, iy2}}) + edges->count({{ix2, iy2}, {ix1, iy1}}) > 0 ? 1 : 0;
}

// Even-odd location of a point against the traces (a horizontal ray).
bool InsideByParity(const TRACELISTNODE_t* list, double px, double py) {
  bool inside = false;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    const std::vector<POINT3_t> points = TracePositions(node->trace);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const POINT3_t& a = points[i];
      const POINT3_t& b = points[i + 1];
      if ((a.y > py) == (b.y > py)) continue;
      const double x = a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x > px) inside = !inside;
    }
  });
  return inside;
}

bool IsClosed(const TRACE_t* trace) {
  const std::vector<POINT3_t> points = TracePositions(trace);
  return points.size() > 2 && points.front().x == points.back().x && points.front().y == points.back().y;
}

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { (void)TraceListFree(&list); }
};

}  // namespace

TEST(GBuffEdgeCrossesMarkTest, DecidesByContactOutsideAndMark) {
  constexpr int32_t Z = GBUFF_CELL_HAS_Z, O = GBUFF_CELL_OUTSIDE, M = GBUFF_CELL_MARK_A;
  const struct {
    int32_t a, b, crossed;
  } cases[] = {
      {0, 0, 0}, {O, O, 0}, {Z | O, Z | O, 0}, {Z | M, Z, 1}, {Z, Z | M, 1}, {Z | M, Z | M, 0}, {Z, Z, 0},
      {Z, 0, 1}, {0, Z, 1}, {Z | O, Z, 1},     {M, 0, 0},     {Z | M, M, 0}, {Z | M | O, Z, 1}, {Z, Z | O, 1},
  };
  GBuffHolder buffer = MakeLattice(2, 1, false);
  for (const auto& c : cases) {
    buffer->flags[0] = c.a;
    buffer->flags[1] = c.b;
    EXPECT_EQ(GBuffEdgeCrossesMark(nullptr, buffer.get(), 0, 0, 1, 0), c.crossed) << c.a << " " << c.b;
  }
  EXPECT_EQ(GBuffEdgeCrossesMark(nullptr, buffer.get(), 0, 0, 2, 0), 0);
}

TEST(GBuffTraceStepTest, ThreeCrossedSidesCloseTheCellWithoutExit) {
  GBuffHolder buffer = MakeLattice(2, 2, true);
  const EdgeSet edges{{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}};
  int32_t side = 1;
  EXPECT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, const_cast<EdgeSet*>(&edges), EdgeFromSet, &side), 0);
  EXPECT_EQ(KindOf(*buffer, 0, 0), 3);
}

TEST(GBuffTraceStepTest, TwoCrossedSidesExitByEntryOrder) {
  // Entry 1 prefers 3, then 2, then 4: with 2 and 4 crossed the exit is 2.
  const struct {
    EdgeSet edges;
    int32_t entry, exit;
  } cases[] = {
      {{{{0, 0}, {1, 0}}, {{1, 1}, {0, 1}}}, 1, 3}, {{{{1, 0}, {1, 1}}, {{0, 1}, {0, 0}}}, 1, 2},
      {{{{1, 0}, {1, 1}}, {{0, 1}, {0, 0}}}, 2, 4}, {{{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}}, 4, 2},
      {{{{0, 0}, {1, 0}}, {{0, 1}, {0, 0}}}, 3, 1},
  };
  for (const auto& c : cases) {
    GBuffHolder buffer = MakeLattice(2, 2, true);
    int32_t side = c.entry;
    EXPECT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, const_cast<EdgeSet*>(&c.edges), EdgeFromSet, &side), 1);
    EXPECT_EQ(side, c.exit) << "entry " << c.entry;
    EXPECT_EQ(KindOf(*buffer, 0, 0), 2);
    EXPECT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, const_cast<EdgeSet*>(&c.edges), EdgeFromSet, &side), 0);
  }
}

TEST(GBuffTraceStepTest, SaddleWithValueLayerCutsOffTheMarkedCornerAndClosesAfterTwoPasses) {
  // Corners 0 and 2 marked: every entry exits so that they are cut off.
  const struct { int32_t entry, exit; } cases[] = {{1, 4}, {2, 3}, {3, 2}, {4, 1}};
  for (const auto& c : cases) {
    GBuffHolder buffer = MakeLattice(2, 2, true);
    Mark(buffer.get(), 0, 0);
    Mark(buffer.get(), 1, 1);
    int32_t side = c.entry;
    ASSERT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, nullptr, GBuffEdgeCrossesMark, &side), 1);
    EXPECT_EQ(side, c.exit) << "entry " << c.entry;
    EXPECT_EQ(KindOf(*buffer, 0, 0), 5);
  }
  GBuffHolder buffer = MakeLattice(2, 2, true);
  Mark(buffer.get(), 0, 0);
  Mark(buffer.get(), 1, 1);
  int32_t side = 1;
  ASSERT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, nullptr, GBuffEdgeCrossesMark, &side), 1);
  side = 2;
  ASSERT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, nullptr, GBuffEdgeCrossesMark, &side), 1);
  EXPECT_EQ(side, 3);
  EXPECT_EQ(KindOf(*buffer, 0, 0), 3);
  side = 3;
  EXPECT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, nullptr, GBuffEdgeCrossesMark, &side), 0);
}

TEST(GBuffTraceStepTest, SaddleWithoutValueLayerGoesByDirectionThenThroughTheUnusedSides) {
  ScopedTraces traces;
  const struct {
    std::vector<POINT3_t> ring;
    int32_t entry, exit;
  } cases[] = {
      {{{0.5, -1, 0}, {0.6, -0.5, 0}}, 1, 2},  // heading right: the right side
      {{{0.5, -1, 0}, {0.4, -0.5, 0}}, 1, 4},  // heading left
      {{{0.6, -1, 0}, {0.6, 0, 0}}, 1, 2},     // straight up, the last vertex nearer the right side
      {{{0.5, -1, 0}, {0.5, 0, 0}}, 1, 4},     // straight up from the middle: an exact tie
      {{}, 1, 2},                              // no segment: (1, 0, 0)
      {{{2, 0.5, 0}, {1, 0.5, 0}}, 2, 3},      // entering the right side heading -x: an exact tie
  };
  for (const auto& c : cases) {
    GBuffHolder buffer = MakeLattice(2, 2, false);
    Mark(buffer.get(), 0, 0);
    Mark(buffer.get(), 1, 1);
    TRACE_t* ring = c.ring.empty() ? nullptr : traces.Make(c.ring);
    int32_t side = c.entry;
    ASSERT_EQ(GBuffTraceStep(buffer.get(), 0, 0, ring, nullptr, GBuffEdgeCrossesMark, &side), 1);
    EXPECT_EQ(side, c.exit) << "entry " << c.entry;
    EXPECT_EQ(KindOf(*buffer, 0, 0), 4);
  }
  // Second pass: the remaining two sides, then closed.
  GBuffHolder buffer = MakeLattice(2, 2, false);
  Mark(buffer.get(), 0, 0);
  Mark(buffer.get(), 1, 1);
  int32_t side = 1;
  ASSERT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, nullptr, GBuffEdgeCrossesMark, &side), 1);
  ASSERT_EQ(side, 2);
  side = 3;
  ASSERT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, nullptr, GBuffEdgeCrossesMark, &side), 1);
  EXPECT_EQ(side, 4);
  side = 4;
  EXPECT_EQ(GBuffTraceStep(buffer.get(), 0, 0, nullptr, nullptr, GBuffEdgeCrossesMark, &side), 0);
}

TEST(GBuffTraceContoursTest, TracesAClosedBoundaryAroundMarkedNodes) {
  for (const bool heights : {true, false}) {
    GBuffHolder buffer = MakeLattice(6, 6, heights);
    for (int32_t ix = 2; ix <= 3; ++ix) {
      for (int32_t iy = 2; iy <= 3; ++iy) Mark(buffer.get(), ix, iy);
    }
    ListHolder found;
    ASSERT_EQ(GBuffTraceContours(buffer.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 GBuffEdgeCrossesMark, nullptr, AppendSideMid, &found.list),
              0);
    ASSERT_EQ(TraceListCount(found.list), 1);
    EXPECT_TRUE(IsClosed(found.list->trace));
    std::set<std::pair<double, double>> points;
    for (const POINT3_t& p : TracePositions(found.list->trace)) points.insert({p.x, p.y});
    const std::set<std::pair<double, double>> expected{{1.5, 2}, {1.5, 3}, {3.5, 2}, {3.5, 3},
                                                       {2, 1.5}, {3, 1.5}, {2, 3.5}, {3, 3.5}};
    EXPECT_EQ(points, expected);
    for (int32_t ix = 0; ix < 6; ++ix) {
      for (int32_t iy = 0; iy < 6; ++iy) {
        const bool marked = ix >= 2 && ix <= 3 && iy >= 2 && iy <= 3;
        EXPECT_EQ(InsideByParity(found.list, ix, iy), marked) << ix << " " << iy;
      }
    }
  }
}

// With the cells of column 0 skipped the first start is cell (1, 1), whose
// start side leads into the saddle cell (1, 2): once the loop around (2, 2)
// has closed through it, the backward walk must not pass that saddle a
// second time along the same loop.
TEST(GBuffTraceContoursTest, ASaddleNextToTheStartIsNotRetraced) {
  GBuffHolder buffer = MakeLattice(6, 6, true);
  Mark(buffer.get(), 2, 2);
  Mark(buffer.get(), 1, 3);
  const auto skipColumn0 = [](void*, GBUFF_t*, int32_t ix, int32_t) -> int32_t { return ix == 0; };
  ListHolder found;
  ASSERT_EQ(GBuffTraceContours(buffer.get(), nullptr, nullptr, nullptr, nullptr, skipColumn0, nullptr,
                               GBuffEdgeCrossesMark, nullptr, AppendSideMid, &found.list),
            0);
  ASSERT_EQ(TraceListCount(found.list), 2);
  TraceListForEach(found.list, [](TRACELISTNODE_t* node) {
    EXPECT_TRUE(IsClosed(node->trace));
    EXPECT_EQ(RingCount(node->trace), 6);  // four sides, the start twice, closed
  });
  EXPECT_TRUE(InsideByParity(found.list, 2, 2));
  EXPECT_TRUE(InsideByParity(found.list, 1, 3));
  EXPECT_FALSE(InsideByParity(found.list, 2, 3));
}

TEST(GBuffTraceContoursTest, OpenContoursReachTheBorderFromBothSidesOfTheStart) {
  GBuffHolder buffer = MakeLattice(5, 4, true);
  for (int32_t iy = 0; iy < 4; ++iy) {
    for (int32_t ix = 3; ix < 5; ++ix) Mark(buffer.get(), ix, iy);
  }
  ListHolder found;
  ASSERT_EQ(GBuffTraceContoursAtValue(buffer.get(), nullptr, nullptr, nullptr, AppendSideMid, &found.list), 0);
  ASSERT_EQ(TraceListCount(found.list), 1);
  std::set<double> ys;
  for (const POINT3_t& p : TracePositions(found.list->trace)) {
    EXPECT_DOUBLE_EQ(p.x, 2.5);
    ys.insert(p.y);
  }
  EXPECT_EQ(ys, (std::set<double>{0, 1, 2, 3}));
}

TEST(GBuffTraceContoursTest, ReusesSparesInListOrderAndKeepsTheUnusedOnesFirst) {
  GBuffHolder buffer = MakeLattice(6, 6, true);
  Mark(buffer.get(), 2, 2);
  TRACE_t* a = TraceFromPoints({{9, 9, 9}});
  TRACE_t* b = TraceFromPoints({{8, 8, 8}, {7, 7, 7}});
  TRACE_t* c = TraceFromPoints({{6, 6, 6}});
  ListHolder found{TraceListFromTraces({a, b, c})};
  ASSERT_EQ(GBuffTraceContours(buffer.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, GBuffEdgeCrossesMark,
                               nullptr, AppendSideMid, &found.list),
            0);
  ASSERT_EQ(TraceListCount(found.list), 2);
  // The forward ring was a, the backward ring b; a's nodes moved into b.
  EXPECT_EQ(found.list->trace, c);
  EXPECT_EQ(RingCount(c), 0);
  EXPECT_EQ(BsListNext(found.list)->trace, b);
  EXPECT_TRUE(IsClosed(b));
}

TEST(GBuffTraceContoursTest, AbortAtTheFirstRowFreesNewTracesAndKeepsEmptiedSpares) {
  GBuffHolder buffer = MakeLattice(6, 6, true);
  Mark(buffer.get(), 2, 2);
  ListHolder found{TraceListFromTraces({TraceFromPoints({{1, 1, 1}}), TraceFromPoints({{2, 2, 2}})})};
  ProgressRequestAbort();
  const int32_t result = GBuffTraceContours(buffer.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            GBuffEdgeCrossesMark, nullptr, AppendSideMid, &found.list);
  const int32_t stillSet = ProgressCheckAbort();
  ProgressFinish();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(stillSet, 1);
  ASSERT_EQ(TraceListCount(found.list), 2);
  TraceListForEach(found.list, [](TRACELISTNODE_t* node) { EXPECT_EQ(RingCount(node->trace), 0); });
}

TEST(GBuffTraceContoursTest, AFailingPointEndsTheWalkNotTheCall) {
  GBuffHolder buffer = MakeLattice(10, 6, true);
  Mark(buffer.get(), 2, 2);
  Mark(buffer.get(), 6, 2);
  FailingPoint failing{3};
  ListHolder found;
  ASSERT_EQ(GBuffTraceContours(buffer.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, GBuffEdgeCrossesMark,
                               &failing, AppendSideMidFailing, &found.list),
            0);
  ASSERT_EQ(TraceListCount(found.list), 2);
  EXPECT_FALSE(IsClosed(found.list->trace));
  EXPECT_TRUE(IsClosed(BsListNext(found.list)->trace));
  EXPECT_EQ(RingCount(BsListNext(found.list)->trace), 6);  // four sides, the start twice, closed
}

TEST(GBuffTraceContoursTest, SkippedCellsAndTheWindowLimitTheStarts) {
  GBuffHolder buffer = MakeLattice(12, 6, true);
  Mark(buffer.get(), 2, 2);
  Mark(buffer.get(), 8, 2);
  // Skipping the four cells around node (2, 2) leaves only the other island.
  const auto skipFirst = [](void*, GBUFF_t*, int32_t ix, int32_t) -> int32_t { return ix <= 2 ? 1 : 0; };
  ListHolder skipped;
  ASSERT_EQ(GBuffTraceContours(buffer.get(), nullptr, nullptr, nullptr, nullptr, skipFirst, nullptr,
                               GBuffEdgeCrossesMark, nullptr, AppendSideMid, &skipped.list),
            0);
  ASSERT_EQ(TraceListCount(skipped.list), 1);
  EXPECT_GT(TracePositions(skipped.list->trace).front().x, 5.0);
  EXPECT_NE(GBuffFlagsAt(*buffer, 1, 1) & GBUFF_CELL_MARK_B, 0);

  const BOX_t window{1.6, 1.6, 0, 2.4, 2.4, 0};
  ListHolder windowed;
  ASSERT_EQ(GBuffTraceContoursInWindow(buffer.get(), &window, nullptr, nullptr, nullptr, GBuffEdgeCrossesMark, nullptr,
                                       AppendSideMid, &windowed.list),
            0);
  ASSERT_EQ(TraceListCount(windowed.list), 1);
  EXPECT_LT(TracePositions(windowed.list->trace).front().x, 5.0);
  EXPECT_TRUE(IsClosed(windowed.list->trace));
}

TEST(GBuffTraceContoursTest, MarksFromTheCallbackReplaceEarlierMarks) {
  GBuffHolder buffer = MakeLattice(6, 6, true);
  Mark(buffer.get(), 4, 4);  // cleared by the mark pass
  const auto markCentre = [](void*, GBUFF_t*, int32_t ix, int32_t iy) -> int32_t { return ix == 2 && iy == 2; };
  ListHolder found;
  ASSERT_EQ(GBuffTraceContoursAtValue(buffer.get(), nullptr, markCentre, nullptr, AppendSideMid, &found.list), 0);
  ASSERT_EQ(TraceListCount(found.list), 1);
  EXPECT_TRUE(InsideByParity(found.list, 2, 2));
  EXPECT_EQ(GBuffFlagsAt(*buffer, 4, 4) & GBUFF_CELL_MARK_A, 0);
}

TEST(GBuffTraceContoursTest, BadArgumentsGiveMinusTwo) {
  GBuffHolder buffer = MakeLattice(4, 4, true);
  GBuffHolder noFlags = MakeLattice(4, 4, true);
  AllocFree(noFlags->flags);
  noFlags->flags = nullptr;
  TRACELISTNODE_t* list = nullptr;
  ScopedErrorRecorder errors;
  const struct {
    GBUFF_t* buffer;
    GBuffEdgeFn edge;
    GBuffPointFn point;
    TRACELISTNODE_t** list;
  } cases[] = {
      {nullptr, GBuffEdgeCrossesMark, AppendSideMid, &list},
      {noFlags.get(), GBuffEdgeCrossesMark, AppendSideMid, &list},
      {buffer.get(), nullptr, AppendSideMid, &list},
      {buffer.get(), GBuffEdgeCrossesMark, nullptr, &list},
      {buffer.get(), GBuffEdgeCrossesMark, AppendSideMid, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GBuffTraceContours(c.buffer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, c.edge, nullptr,
                                 c.point, c.list),
              -2);
  }
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(GBuffMarkCells(noFlags.get(), nullptr, nullptr), -2);
  EXPECT_EQ(GBuffMarkCellsB(nullptr, nullptr, nullptr), -2);
  EXPECT_FALSE(errors.Codes().empty());
}

TEST(GBuffTraceContoursTest, AnAllocationFailureFreesTheTracesOfTheCall) {
  GBuffHolder buffer = MakeLattice(10, 6, true);
  Mark(buffer.get(), 2, 2);
  Mark(buffer.get(), 6, 2);
  // Count the allocations of a clean run, then fail each one in turn.
  AllocHookGuard guard;
  ListHolder clean;
  AllocFailAt(0);
  const int64_t before = AllocCount();
  ASSERT_EQ(GBuffTraceContoursAtValue(buffer.get(), nullptr, nullptr, nullptr, AppendSideMid, &clean.list), 0);
  const int64_t allocations = AllocCount() - before;
  ASSERT_GT(allocations, 0);
  for (int64_t n = 1; n <= allocations; ++n) {
    ListHolder found;
    AllocFailAt(n);
    const int32_t result =
        GBuffTraceContoursAtValue(buffer.get(), nullptr, nullptr, nullptr, AppendSideMid, &found.list);
    AllocFailAt(0);
    EXPECT_TRUE(result == 0 || result == -7) << n;
    if (result == -7) {
      EXPECT_EQ(found.list, nullptr) << n;
    }
  }
}

// Marks from seeded random regions (noise, so saddles are frequent) trace
// into closed boundaries that separate marked from unmarked nodes, with and
// without a value layer.
TEST(GBuffTraceContoursTest, BoundariesOfRandomMarksSeparateMarkedFromUnmarkedNodes) {
  for (const bool heights : {true, false}) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      std::mt19937 random(seed);
      const int32_t nx = 8 + static_cast<int32_t>(random() % 12), ny = 8 + static_cast<int32_t>(random() % 12);
      const double density = 0.2 + 0.1 * (random() % 6);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      std::vector<char> marked(static_cast<size_t>(nx * ny), 0);
      for (int32_t ix = 1; ix < nx - 1; ++ix) {
        for (int32_t iy = 1; iy < ny - 1; ++iy) marked[static_cast<size_t>(iy + ix * ny)] = unit(random) < density;
      }
      GBuffHolder buffer = MakeLattice(nx, ny, heights);
      const auto markFromTable = [](void* context, GBUFF_t* b, int32_t ix, int32_t iy) -> int32_t {
        return (*static_cast<std::vector<char>*>(context))[static_cast<size_t>(iy + ix * b->ny)];
      };
      ListHolder found;
      ASSERT_EQ(GBuffTraceContoursAtValue(buffer.get(), &marked, markFromTable, nullptr, AppendSideMid, &found.list),
                0);
      TraceListForEach(found.list, [&](TRACELISTNODE_t* node) {
        EXPECT_TRUE(IsClosed(node->trace)) << "seed " << seed << " heights " << heights;
      });
      for (int32_t ix = 0; ix < nx; ++ix) {
        for (int32_t iy = 0; iy < ny; ++iy) {
          EXPECT_EQ(InsideByParity(found.list, ix, iy), marked[static_cast<size_t>(iy + ix * ny)] != 0)
              << "seed " << seed << " heights " << heights << " node " << ix << " " << iy;
        }
      }
    }
  }
}

// Level crossings of a value layer: the nodes of an edge lie on either side.
struct LevelOf {
  double z;
};
int32_t EdgeAcrossLevel(void* context, GBUFF_t* buffer, int32_t ix1, int32_t iy1, int32_t ix2, int32_t iy2) {
  const double z = static_cast<const LevelOf*>(context)->z;
  const bool above1 = buffer->z[GBuffIndex(buffer, ix1, iy1)] > z, above2 = buffer->z[GBuffIndex(buffer, ix2, iy2)] > z;
  return above1 != above2 ? 1 : 0;
}
int32_t CellOffLevel(void* context, GBUFF_t* buffer, int32_t ix, int32_t iy) {
  const double z = static_cast<const LevelOf*>(context)->z;
  int32_t above = 0;
  for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
    above += buffer->z[GBuffIndex(buffer, ix + dx, iy + dy)] > z ? 1 : 0;
  }
  return above == 0 || above == 4 ? 1 : 0;
}

TEST(GBuffTraceContoursFromCellsTest, StartsAtTheListedCellsGiveTheTracesOfTheSkippingScan) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 random(seed);
    const int32_t nx = 6 + static_cast<int32_t>(random() % 20), ny = 6 + static_cast<int32_t>(random() % 20);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    GBuffHolder plain = MakeLattice(nx, ny, true);
    GBuffHolder listed = MakeLattice(nx, ny, true);
    for (int32_t k = 0; k < nx * ny; ++k) {
      const auto height = static_cast<float>(unit(random));
      plain->z[k] = listed->z[k] = height;
      // A few cells skipped beforehand: both tracers pass them by.
      if (unit(random) < 0.05) {
        plain->flags[k] |= GBUFF_CELL_MARK_B;
        listed->flags[k] |= GBUFF_CELL_MARK_B;
      }
    }
    LevelOf level{0.2 + 0.6 * unit(random)};
    const BOX_t window{2, 1, 0, nx - 3.0, ny - 2.0, 0};
    const BOX_t* limit = seed % 3 == 0 ? &window : nullptr;
    std::vector<int64_t> crossing;
    for (int32_t ix = 0; ix + 1 < nx; ++ix) {
      for (int32_t iy = 0; iy + 1 < ny; ++iy) {
        if (CellOffLevel(&level, listed.get(), ix, iy) == 0) crossing.push_back(GBuffIndex(listed.get(), ix, iy));
      }
    }
    ListHolder expected;
    ASSERT_EQ(GBuffTraceContours(plain.get(), limit, nullptr, nullptr, &level, CellOffLevel, &level, EdgeAcrossLevel,
                                 nullptr, AppendSideMid, &expected.list),
              0);
    ListHolder found;
    ASSERT_EQ(GBuffTraceContoursFromCells(listed.get(), limit, crossing.data(), static_cast<int64_t>(crossing.size()),
                                          &level, EdgeAcrossLevel, nullptr, AppendSideMid, &found.list),
              0);
    ASSERT_EQ(TraceListCount(found.list), TraceListCount(expected.list)) << "seed " << seed;
    EXPECT_GT(TraceListCount(found.list), 0) << "seed " << seed;
    TRACELISTNODE_t* a = expected.list;
    TRACELISTNODE_t* b = found.list;
    for (int32_t n = 0; n < TraceListCount(found.list); ++n) {
      const std::vector<POINT3_t> pa = TracePositions(a->trace), pb = TracePositions(b->trace);
      ASSERT_EQ(pa.size(), pb.size()) << "seed " << seed << " trace " << n;
      for (size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(pa[i].x, pb[i].x);
        EXPECT_EQ(pa[i].y, pb[i].y);
      }
      a = BsListNext(a);
      b = BsListNext(b);
    }
    // The listed tracer leaves no trace state behind.
    for (int32_t k = 0; k < nx * ny; ++k) EXPECT_EQ(listed->flags[k] & GBUFF_CELL_TRACED, 0) << "seed " << seed;
  }
}

TEST(GBuffTraceContoursFromCellsTest, NullCellsWithACountGiveMinusTwo) {
  GBuffHolder buffer = MakeLattice(4, 4, true);
  ListHolder found;
  LevelOf level{0.5};
  ScopedErrorRecorder errors;
  EXPECT_EQ(GBuffTraceContoursFromCells(buffer.get(), nullptr, nullptr, 3, &level, EdgeAcrossLevel, nullptr,
                                        AppendSideMid, &found.list),
            -2);
  EXPECT_EQ(GBuffTraceContoursFromCells(buffer.get(), nullptr, nullptr, 0, &level, EdgeAcrossLevel, nullptr,
                                        AppendSideMid, &found.list),
            0);
  EXPECT_EQ(found.list, nullptr);
}

TEST(GBuffMarkCellsBTest, SetsAndClearsTheSkipMarkOfEveryCell) {
  GBuffHolder buffer = MakeLattice(4, 3, true);
  buffer->flags[GBuffIndex(buffer.get(), 0, 0)] |= GBUFF_CELL_MARK_B;
  const auto diagonal = [](void*, GBUFF_t*, int32_t ix, int32_t iy) -> int32_t { return ix == iy; };
  ASSERT_EQ(GBuffMarkCellsB(buffer.get(), nullptr, diagonal), 0);
  for (int32_t ix = 0; ix < 4; ++ix) {
    for (int32_t iy = 0; iy < 3; ++iy) {
      const bool expected = ix < 3 && iy < 2 && ix == iy;
      EXPECT_EQ((GBuffFlagsAt(*buffer, ix, iy) & GBUFF_CELL_MARK_B) != 0, expected) << ix << " " << iy;
    }
  }
}

namespace {

struct ProbeLog {
  std::vector<POINT3_t> points;
  POINT3_t answer{};
  int32_t found = 1;
};
int32_t RecordProbe(void* surface, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3, const POINT3_t* p4,
                    POINT3_t* out) {
  auto* log = static_cast<ProbeLog*>(surface);
  log->points = {*p1, *p2, *p3, *p4};
  *out = log->answer;
  return log->found;
}

}  // namespace

TEST(GBuffProbeCrossTest, ProbesAlongAndToTheRightAroundTheMidpoint) {
  ProbeLog log;
  log.answer = {7, 7, 7};
  POINT3_t out{};
  const POINT3_t a{0, 0, 0}, b{2, 0, 0};
  EXPECT_EQ(GBuffProbeCross(0.5, &a, &b, &log, RecordProbe, &out), 1);
  ASSERT_EQ(log.points.size(), 4u);
  ExpectPointNear(log.points[0], {0.5, 0, 0});
  ExpectPointNear(log.points[1], {1.5, 0, 0});
  ExpectPointNear(log.points[2], {1, -0.5, 0});
  ExpectPointNear(log.points[3], {1, 0.5, 0});
  ExpectPointNear(out, {7, 7, 7});
  // A vertical segment has no side: both side probes at the midpoint.
  const POINT3_t top{0, 0, 2};
  EXPECT_EQ(GBuffProbeCross(0.5, &a, &top, &log, RecordProbe, &out), 1);
  ExpectPointNear(log.points[2], {0, 0, 1});
  ExpectPointNear(log.points[3], {0, 0, 1});
  log.points.clear();
  EXPECT_EQ(GBuffProbeCross(0.5, &a, &a, &log, RecordProbe, &out), 0);
  EXPECT_TRUE(log.points.empty());
}

namespace {

// State: changed when the segment crosses x = 0.3; probe: the crossing.
struct InsertCase {
  std::vector<std::pair<POINT3_t, POINT3_t>> asked;
  int32_t error = 0;
};
int32_t CrossesX03(void* context, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b, int32_t* changed) {
  auto* log = static_cast<InsertCase*>(context);
  log->asked.emplace_back(TraceVertexPoint(a), TraceVertexPoint(b));
  *changed = (a->x < 0.3) != (b->x < 0.3);
  return log->error;
}
int32_t CrossesX03Triple(void* context, const TRACEVERTEX_t* a, const TRACEVERTEX_t* c, const TRACEVERTEX_t* b,
                         int32_t* changed) {
  auto* log = static_cast<InsertCase*>(context);
  log->asked.emplace_back(TraceVertexPoint(a), TraceVertexPoint(c));
  *changed = (a->x < 0.3) != (b->x < 0.3);
  (void)c;
  return log->error;
}
int32_t ProbeAtX03(void*, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t*, const POINT3_t*, POINT3_t* out) {
  if (p2->x == p1->x) return 0;
  const double t = (0.3 - p1->x) / (p2->x - p1->x);
  *out = {0.3, p1->y + t * (p2->y - p1->y), 0};
  return 1;
}
int32_t InsertAfter(void*, TRACE_t** ring, const POINT3_t* point, RINGNODE_t* node) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, *point);
  return RingInsertAfter(node, *ring, &vertex);
}

}  // namespace

TEST(GBuffTraceInsertCrossingsTest, InsertsWhereTheStateChangesAndNeverExaminesTheClosingSegment) {
  ScopedTraces traces;
  TRACE_t* ring = traces.Make({{0, 0, 0}, {1, 0, 0}});
  InsertCase log;
  POINT3_t point{};
  ASSERT_EQ(
      GBuffTraceInsertCrossings(0.1, 0.6, nullptr, ProbeAtX03, nullptr, InsertAfter, &log, CrossesX03, &point, &ring),
      0);
  ExpectTracePositionsEqual(TracePositions(ring), {{0, 0, 0}, {0.3, 0, 0}, {1, 0, 0}}, 1e-12);
  // (a, b), then (a, f) again, then (f, b); never (b, a).
  ASSERT_EQ(log.asked.size(), 3u);
  ExpectPointNear(log.asked[0].second, {1, 0, 0});
  ExpectPointNear(log.asked[1].second, {0.3, 0, 0}, 1e-12);
  ExpectPointNear(log.asked[2].first, {0.3, 0, 0}, 1e-12);

  // A state error is returned.
  InsertCase failing;
  failing.error = -5;
  ScopedErrorRecorder errors;
  EXPECT_EQ(GBuffTraceInsertCrossings(0.1, 0.6, nullptr, ProbeAtX03, nullptr, InsertAfter, &failing, CrossesX03, &point,
                                      &ring),
            -5);
  EXPECT_FALSE(errors.Codes().empty());
  // An insert that inserts nothing lets the walk move on.
  TRACE_t* plain = traces.Make({{0, 0, 0}, {1, 0, 0}});
  const auto insertNothing = [](void*, TRACE_t**, const POINT3_t*, RINGNODE_t*) -> int32_t { return 0; };
  InsertCase quiet;
  EXPECT_EQ(GBuffTraceInsertCrossings(0.1, 0.6, nullptr, ProbeAtX03, nullptr, insertNothing, &quiet, CrossesX03, &point,
                                      &plain),
            0);
  EXPECT_EQ(RingCount(plain), 2);
  TRACE_t* empty = nullptr;
  EXPECT_EQ(
      GBuffTraceInsertCrossings(0.1, 0.6, nullptr, ProbeAtX03, nullptr, InsertAfter, &log, CrossesX03, &point, &empty),
      0);
}

TEST(GBuffTraceInsertCornerCrossingsTest, ClosingTripleCountsAsChanged) {
  ScopedTraces traces;
  // Triples (0,1,2) asked with (a, c); the closing one (1, 2, 0) not asked.
  TRACE_t* ring = traces.Make({{0, 1, 0}, {1, 1, 0}, {1, 0, 0}});
  InsertCase log;
  POINT3_t point{};
  ASSERT_EQ(GBuffTraceInsertCornerCrossings(0.6, nullptr, ProbeAtX03, nullptr, InsertAfter, &log, CrossesX03Triple,
                                            &point, &ring),
            0);
  // (0,1)-(1,1) crosses x = 0.3: f inserted, the triple from a asked again.
  ExpectTracePositionsEqual(TracePositions(ring), {{0, 1, 0}, {0.3, 1, 0}, {1, 1, 0}, {1, 0, 0}}, 1e-12);
  ASSERT_GE(log.asked.size(), 2u);
  ExpectPointNear(log.asked[0].first, {0, 1, 0});
  ExpectPointNear(log.asked[0].second, {1, 0, 0});
  ExpectPointNear(log.asked[1].second, {1, 1, 0});
}

TEST(GBuffTraceWindowTest, TracesOneCellAtATenthOfTheSpacing) {
  DropPart part({PlaneTriangles(4, 2.0, 1.0)});  // z = x
  GBuffHolder source = MakeGBuff();
  const GBUFFRANGE_t range{-1, 1, -1, 1, 0, 0};
  ASSERT_EQ(GBuffSetupFromBox(GBUFF_LAYER_Z, part.TriangleGrid(), nullptr, &range, 0.5, 0.01, source.get()), 0);
  const auto above = [](void*, GBUFF_t* b, int32_t ix, int32_t iy) -> int32_t {
    return b->z[GBuffIndex(b, ix, iy)] > -0.25f;
  };
  ListHolder found;
  ASSERT_EQ(GBuffTraceWindow(source.get(), 1, 1, nullptr, above, nullptr, GBuffEdgeCrossesMark, nullptr, AppendSideMid,
                             &found.list),
            0);
  ASSERT_EQ(TraceListCount(found.list), 1);
  for (const POINT3_t& p : TracePositions(found.list->trace)) EXPECT_NEAR(p.x, -0.225, 1e-9);
}

TEST(GBuffTraceWindowTest, RecordsWithoutAPartGridGiveMinusTwo) {
  const struct {
    int32_t source, partIsGeom;
  } cases[] = {{GBUFF_SRC_PART, 1},
               {GBUFF_SRC_STOCK, 0},
               {GBUFF_SRC_TOOL_ON_GBUFF, 0},
               {GBUFF_SRC_NONE, 0},
               {GBUFF_SRC_TOOL_ON_PART, 1}};
  int32_t notAGrid = 0;  // would be read as a grid
  for (const auto& c : cases) {
    GBuffHolder buffer = MakeLattice(4, 4, true);
    buffer->source = c.source;
    buffer->partIsGeom = c.partIsGeom;
    buffer->part = &notAGrid;
    buffer->layers = GBUFF_LAYER_Z;
    ListHolder found;
    EXPECT_EQ(GBuffTraceWindow(buffer.get(), 1, 1, nullptr, nullptr, nullptr, GBuffEdgeCrossesMark, nullptr,
                               AppendSideMid, &found.list),
              -2)
        << c.source;
  }
  GBuffHolder buffer = MakeLattice(4, 4, true);
  EXPECT_EQ(GBuffTraceWindow(buffer.get(), 3, 0, nullptr, nullptr, nullptr, GBuffEdgeCrossesMark, nullptr,
                             AppendSideMid, nullptr),
            -2);
}
