#include "tahnest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdlib>
#include <vector>

#include "array.h"
#include "error.h"
#include "tah.h"
#include "tracenest.h"
#include "tracerestart.h"
#include "offset_fixture.h"
#include "trace_fixture.h"

namespace {

TRACE_t* SquareAt(double side, double offset, double z = 0.0) {
  Polygon square = SquarePolygon(side, offset, offset);
  for (POINT3_t& point : square) point.z = z;
  return ClosedTrace(square);
}

struct LevelHolder {
  ZLEVEL_t* level = nullptr;
  LevelHolder() { EXPECT_EQ(TahLevelCreate(0, &level), 0); }
  ~LevelHolder() { TahLevelListFree(&level); }
};

std::vector<double> StartHeights(TRACELISTNODE_t* list) {
  std::vector<double> heights;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    heights.push_back(TraceNodeVertex(node->trace->first)->z);
    return 0;
  });
  return heights;
}

// A new group holding the trace list (freed with the group).
TRACEGROUP_t* Group(TRACELISTNODE_t* traces) {
  auto* group = static_cast<TRACEGROUP_t*>(calloc(1, sizeof(TRACEGROUP_t)));
  group->next = group;
  group->prev = group;
  group->traces = traces;
  return group;
}

}  // namespace

TEST(TahLevelNestBuild, ThreeLoopsShareTheLevelsTraces) {
  LevelHolder holder;
  TRACE_t* outer = SquareAt(100, 0);
  TRACE_t* island = SquareAt(60, 20);
  TRACE_t* inner = SquareAt(20, 40);
  holder.level->boundaries = TraceListFromTraces({inner, outer, island});
  ASSERT_EQ(TahLevelNestBuild(holder.level), 0);
  TRACENEST_t* forest = holder.level->nest;
  ASSERT_NE(forest, nullptr);
  EXPECT_EQ(BsListCount(forest), 1);
  EXPECT_EQ(forest->trace, outer);
  ASSERT_NE(forest->children, nullptr);
  EXPECT_EQ(forest->children->trace, island);
  ASSERT_NE(forest->children->children, nullptr);
  EXPECT_EQ(forest->children->children->trace, inner);
  // Freeing the level releases each trace once (the sanitizer checks).
}

TEST(TahLevelNest, CopiesOwnTheirTracesAndNullLevelsAreRejected) {
  LevelHolder holder;
  holder.level->boundaries = TraceListFromTraces({SquareAt(10, 0), SquareAt(4, 3)});
  ASSERT_EQ(TahLevelNestCopyFromBoundaries(holder.level), 0);
  ASSERT_EQ(BsListCount(holder.level->nestCopy), 2);
  EXPECT_NE(holder.level->nestCopy->trace, holder.level->boundaries->trace);
  ExpectTracePositionsEqual(TracePositions(holder.level->nestCopy->trace),
                            TracePositions(holder.level->boundaries->trace));
  (void)TraceNestListFree(&holder.level->nestCopy);
  ZLEVEL_t* empty = nullptr;
  ASSERT_EQ(TahLevelCreate(1, &empty), 0);
  EXPECT_EQ(TahLevelNestFromBoundaries(empty), 0);
  EXPECT_EQ(empty->nest, nullptr);
  TahLevelListFree(&empty);
  EXPECT_EQ(TahLevelNestFromBoundaries(nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(TahLevelNestCopyFromBoundaries(nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(TahLevelNestBuild(nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(TahLevelListNestBuild(nullptr), ERR_NULL_OBJECT);
}

TEST(TahNestMergePassGroups, GroupsAreRunsOfContinuingPasses) {
  struct Row {
    double gapBC;
    std::vector<int32_t> groupSizes;
  };
  const Row rows[] = {{0.002, {2, 1}}, {0.0009, {3}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.gapBC);
    TRACENEST_t* region = nullptr;
    ASSERT_EQ(TraceNestCreate(nullptr, &region), 0);
    TRACE_t* a = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
    TRACE_t* b = TraceFromPoints({{10.0005, 0, 0}, {20, 0, 0}});
    TRACE_t* c = TraceFromPoints({{20 + row.gapBC, 0, 0}, {30, 0, 0}});
    BsListAppend(Group(TraceListFromTraces({a, b})), &region->passGroups);
    BsListAppend(Group(TraceListFromTraces({c})), &region->passGroups);
    ASSERT_EQ(TahNestMergePassGroups(region), 0);
    std::vector<int32_t> sizes;
    TRACEGROUP_t* g = region->passGroups;
    do {
      sizes.push_back(TraceListCount(g->traces));
      g = BsListNext(g);
    } while (g != region->passGroups);
    EXPECT_EQ(sizes, row.groupSizes);
    EXPECT_EQ(region->passGroups->traces->trace, a);
    (void)TraceNestListFree(&region);
  }
}

TEST(TahNestMergePassGroups, TwoRegionsNeverShareAGroup) {
  TRACENEST_t* regions = nullptr;
  for (int32_t i = 0; i < 2; ++i) {
    TRACENEST_t* region = nullptr;
    ASSERT_EQ(TraceNestCreate(nullptr, &region), 0);
    BsListAppend(Group(TraceListFromTraces({TraceFromPoints({{10.0 * i, 0, 0}, {10.0 * i + 10, 0, 0}})})),
                 &region->passGroups);
    BsListAppend(region, &regions);
  }
  ASSERT_EQ(TahNestMergePassGroups(regions), 0);
  EXPECT_EQ(BsListCount(regions->passGroups), 1);
  EXPECT_EQ(BsListCount(BsListNext(regions)->passGroups), 1);
  (void)TraceNestListFree(&regions);
}

TEST(TahNestMarkVertexSides, RegionsTwoIslandsOneDownTheTree) {
  LevelHolder holder;
  holder.level->boundaries = TraceListFromTraces({SquareAt(100, 0), SquareAt(60, 20), SquareAt(20, 40)});
  ASSERT_EQ(TahLevelNestBuild(holder.level), 0);
  TraceForEachVertex(holder.level->nest->trace, [](TRACEVERTEX_t& vertex) { vertex.flags = 0x10 | 0x4; });
  ASSERT_EQ(TahNestMarkVertexSides(holder.level->nest), 0);
  const TRACENEST_t* region = holder.level->nest;
  EXPECT_EQ(TraceAllVerticesFlag(region->trace, TRACEVTX_SIDE2), 1);
  EXPECT_EQ(TraceVertexAtIndex(region->trace, 0)->flags, TRACEVTX_SIDE2);
  EXPECT_EQ(TraceVertexAtIndex(region->children->trace, 2)->flags, TRACEVTX_SIDE1);
  EXPECT_EQ(TraceVertexAtIndex(region->children->children->trace, 1)->flags, TRACEVTX_SIDE2);
  EXPECT_EQ(TahNestMarkVertexSides(nullptr), 0);
}

TEST(TahTraceInsideTrace, InsideOutsideAndOnTheBoundary) {
  TracePtr big(SquareAt(10, 0));
  TracePtr small(SquareAt(2, 4));
  TracePtr far(SquareAt(2, 40));
  TracePtr same(SquareAt(10, 0));
  TracePtr crossing(SquareAt(10, 5));
  struct Row {
    const TRACE_t* a;
    const TRACE_t* b;
    int32_t expected;
  };
  const Row rows[] = {{small.get(), big.get(), 1}, {big.get(), small.get(), 0}, {far.get(), big.get(), 0},
                      {same.get(), big.get(), -1}};
  for (const Row& row : rows) {
    int32_t where = 7;
    ASSERT_EQ(TahTraceInsideTrace(row.a, row.b, &where), 0);
    EXPECT_EQ(where, row.expected);
  }
  int32_t where = 0;
  EXPECT_EQ(TahTraceInsideTrace(nullptr, big.get(), &where), ERR_BAD_ARGUMENT);
}

TEST(TahNestCopyTracesAbove, IslandsBelowTheLimitGoWithWhatIsInside) {
  // Region at 5 with islands at 4.9 (holding a region at 6), at 4.9999995
  // and one without vertices; a second region at 3 whose trace is copied
  // whatever its height.
  RING_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  std::vector<TRACE_t*> traces = {SquareAt(100, 0, 5), SquareAt(20, 10, 4.9), SquareAt(5, 12, 6),
                                  SquareAt(20, 50, 4.9999995), empty, SquareAt(10, 200, 3)};
  std::vector<TRACENEST_t*> nodes;
  for (TRACE_t* trace : traces) {
    TRACENEST_t* node = nullptr;
    ASSERT_EQ(TraceNestCreate(trace, &node), 0);
    nodes.push_back(node);
  }
  // The island without vertices stands last among its siblings: the copy
  // still comes back.
  BsListAppend(nodes[1], &nodes[0]->children);
  BsListAppend(nodes[3], &nodes[0]->children);
  BsListAppend(nodes[4], &nodes[0]->children);
  BsListAppend(nodes[2], &nodes[1]->children);
  TRACENEST_t* forest = nodes[0];
  BsListAppend(nodes[5], &forest);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TahNestToTraceList(5, forest, &list), 0);
  EXPECT_EQ(StartHeights(list), (std::vector<double>{5, 4.9999995, 3}));
  (void)TraceListFree(&list);
  ASSERT_EQ(TahNestCopyTracesAbove(4, forest, &list), 0);
  EXPECT_EQ(StartHeights(list), (std::vector<double>{5, 4.9, 6, 4.9999995}));
  (void)TraceListFree(&list);
  ASSERT_EQ(TahNestNodeToTraceList(100, nodes[1], &list), 0);
  EXPECT_EQ(StartHeights(list), (std::vector<double>{4.9}));
  (void)TraceListFree(&list);
  EXPECT_EQ(TahNestNodeToTraceList(0, nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(TahNestCopyTracesAbove(0, forest, nullptr), ERR_BAD_ARGUMENT);
  (void)TraceNestListFree(&forest);
}

namespace {

TRACE_t* FlatSquare(double cx, double cy, double half, double z, bool clockwise = false) {
  std::vector<POINT3_t> points = {{cx - half, cy - half, z}, {cx + half, cy - half, z}, {cx + half, cy + half, z},
                                  {cx - half, cy + half, z}, {cx - half, cy - half, z}};
  if (clockwise) std::reverse(points.begin(), points.end());
  return TraceFromPoints(points);
}

TRACENEST_t* FlatNode(TRACE_t* trace) {
  TRACENEST_t* node = nullptr;
  EXPECT_EQ(TraceNestCreate(trace, &node), 0);
  return node;
}

std::vector<TRACENEST_t*> SiblingNodes(TRACENEST_t* list) {
  std::vector<TRACENEST_t*> nodes;
  if (list == nullptr) return nodes;
  TRACENEST_t* node = list;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != list);
  return nodes;
}

}  // namespace

// Flat nests sort highest first; at one height the nest inside the other
// first, disjoint ones by the depth of their first-child chains.
TEST(TahCompareFlatNestsTest, HeightContainmentAndDepth) {
  TRACENEST_t* high = FlatNode(FlatSquare(0, 0, 1, 9));
  TRACENEST_t* big = FlatNode(FlatSquare(0, 0, 10, 5));
  TRACENEST_t* small = FlatNode(FlatSquare(1, 1, 2, 5 + 5e-7));
  TRACENEST_t* apart = FlatNode(FlatSquare(40, 0, 3, 5));
  TRACENEST_t* deep = FlatNode(FlatSquare(80, 0, 3, 5));
  BsListAppend(FlatNode(FlatSquare(80, 0, 1, 4)), &deep->children);
  struct Case {
    TRACENEST_t* a;
    TRACENEST_t* b;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {high, big, -1}, {big, high, 1}, {small, big, -1}, {big, small, 1},
      {deep, apart, -1}, {apart, deep, 1}, {big, big, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TahCompareFlatNests(c.a, c.b), c.expected);
  for (TRACENEST_t* node : {high, big, small, apart, deep}) TraceNestListFree(&node);
}

// A region at the height of its host and inside it becomes the host's
// child (the host's island lying lower); one at the height of the host's
// island and inside it goes down the chain to that island; one inside no
// other stays on top. The walk over the snapshot ends.
TEST(TahHangFlatRegionsTest, RegionsHangByHeightDownTheChain) {
  TRACENEST_t* list = nullptr;
  TRACENEST_t* host = FlatNode(FlatSquare(0, 0, 10, 5));
  TRACENEST_t* hostIsland = FlatNode(FlatSquare(2, 2, 3, 2));
  BsListAppend(hostIsland, &host->children);
  TRACENEST_t* sameHeight = FlatNode(FlatSquare(-8, -8, 1, 5));
  TRACENEST_t* upper = FlatNode(FlatSquare(50, 0, 10, 8));
  TRACENEST_t* upperIsland = FlatNode(FlatSquare(50, 0, 6, 5));
  BsListAppend(upperIsland, &upper->children);
  TRACENEST_t* down = FlatNode(FlatSquare(50, 0, 1, 5));
  TRACENEST_t* alone = FlatNode(FlatSquare(-50, 0, 2, 2));
  for (TRACENEST_t* node : {host, sameHeight, upper, down, alone}) BsListAppend(node, &list);
  ASSERT_EQ(TahHangFlatRegions(&list), 0);
  EXPECT_EQ(SiblingNodes(list), (std::vector<TRACENEST_t*>{host, upper, alone}));
  EXPECT_EQ(SiblingNodes(host->children), (std::vector<TRACENEST_t*>{hostIsland, sameHeight}));
  EXPECT_EQ(SiblingNodes(upperIsland->children), (std::vector<TRACENEST_t*>{down}));
  TraceNestListFree(&list);
}

// Highest start first, a node without trace last.
TEST(TahOrderNestsByHeightTest, HighestFirstEmptyLast) {
  TRACENEST_t* list = nullptr;
  TRACENEST_t* none = FlatNode(nullptr);
  TRACENEST_t* low = FlatNode(FlatSquare(0, 0, 1, 1));
  TRACENEST_t* high = FlatNode(FlatSquare(5, 0, 1, 3));
  TRACENEST_t* tieHigherLow = FlatNode(FlatSquare(10, 0, 1, 3 + 5e-7));
  BsListAppend(FlatNode(FlatSquare(10, 0, 0.5, 2.5)), &tieHigherLow->children);
  BsListAppend(FlatNode(FlatSquare(5, 0, 0.5, 0.5)), &high->children);
  for (TRACENEST_t* node : {none, low, high, tieHigherLow}) BsListAppend(node, &list);
  ASSERT_EQ(TahOrderNestsByHeight(&list), 0);
  EXPECT_EQ(SiblingNodes(list), (std::vector<TRACENEST_t*>{tieHigherLow, high, low, none}));
  EXPECT_EQ(TahOrderNestsByHeight(nullptr), -9);
  TraceNestListFree(&list);
}

TEST(TahLoopBetweenTest, InnerOuterAndBetween) {
  TRACENEST_t* outer = FlatNode(FlatSquare(0, 0, 10, 0));
  TRACENEST_t* middle = FlatNode(FlatSquare(0, 0, 5, 0));
  TRACENEST_t* inner = FlatNode(FlatSquare(0, 0, 1, 0));
  TRACENEST_t* apart = FlatNode(FlatSquare(30, 0, 1, 0));
  struct Case {
    TRACENEST_t* p;
    TRACENEST_t* q;
    TRACENEST_t* r;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {outer, inner, middle, 1}, {inner, outer, middle, 1}, {outer, middle, inner, 0},
      {outer, apart, middle, 0}, {middle, inner, outer, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TahLoopBetween(c.p, c.q, c.r), c.expected);
  PTRARRAY_t* nodes = nullptr;
  ASSERT_EQ(PtrArrayCreate(4, 4, &nodes), 0);
  for (TRACENEST_t* node : {outer, apart, inner}) ASSERT_EQ(PtrArrayAppend(node, nodes), 0);
  EXPECT_EQ(TahAnyLoopBetween(outer, inner, nodes), 0);
  ASSERT_EQ(PtrArrayAppend(middle, nodes), 0);
  EXPECT_EQ(TahAnyLoopBetween(outer, inner, nodes), 1);
  PtrArrayFree(nodes);
  for (TRACENEST_t* node : {outer, middle, inner, apart}) TraceNestListFree(&node);
}

// Clockwise top-level loops go; children and counter-clockwise tops stay.
TEST(TahDropClockwiseTopLoopsTest, OnlyClockwiseTops) {
  TRACELISTNODE_t* list = TraceListFromTraces({FlatSquare(0, 0, 10, 0, true), FlatSquare(0, 0, 2, 0, true),
                                               FlatSquare(30, 0, 2, 0)});
  ASSERT_EQ(TahDropClockwiseTopLoops(&list), 0);
  EXPECT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(TahDropClockwiseTopLoops(nullptr), -2);
  TraceListFree(&list);
}

// With the largest distance every level's loops restart: the first near
// the given start, the next near the first level's start.
TEST(TahRestartLevelsNearPointsTest, EachLevelNearThePrevious) {
  ZLEVEL_t* levels = nullptr;
  for (const double z : {5.0, 3.0}) {
    ZLEVEL_t* level = nullptr;
    ASSERT_EQ(TahLevelCreate(z, &level), 0);
    ASSERT_EQ(TraceListAppendTrace(FlatSquare(0, 0, 4 - z / 2, z), &level->boundaries), 0);
    TahLevelListAppend(level, &levels);
  }
  TRACELISTNODE_t* starts = TraceListFromTraces({TraceFromPoints({{10, 0, 9}, {11, 0, 9}})});
  ASSERT_EQ(TahRestartLevelsNearPoints(DBL_MAX, starts, levels), 0);
  ExpectPointNear(TracePositions(levels->boundaries->trace).front(), {1.5, 0, 5}, 1e-9);
  ExpectPointNear(TracePositions(levels->next->boundaries->trace).front(), {2.5, 0, 3}, 1e-9);
  TraceListFree(&starts);
  TahLevelListFree(&levels);
}

namespace {

// A level list owning its boundaries, built top down.
struct ChainLevels {
  ZLEVEL_t* list = nullptr;
  ~ChainLevels() { TahLevelListFree(&list); }
  ZLEVEL_t* Add(double z, const std::vector<std::array<double, 4>>& rectangles) {
    ZLEVEL_t* level = nullptr;
    EXPECT_EQ(TahLevelCreate(z, &level), 0);
    for (const auto& r : rectangles) {
      Polygon loop = {{r[0], r[1], z}, {r[2], r[1], z}, {r[2], r[3], z}, {r[0], r[3], z}};
      EXPECT_EQ(TraceListAppendTrace(ClosedTrace(loop), &level->boundaries), 0);
    }
    TahLevelListAppend(level, &list);
    return level;
  }
};

struct NestRelease {
  TRACENEST_t* nodes = nullptr;
  ~NestRelease() { TraceNestListRelease(&nodes); }
};

// Each chain as the list of its nodes' (min x, max x, z) down the levels.
std::vector<std::vector<std::array<double, 3>>> Chains(TRACENEST_t* heads) {
  std::vector<std::vector<std::array<double, 3>>> out;
  for (TRACENEST_t* head = heads; head != nullptr;) {
    std::vector<std::array<double, 3>> chain;
    for (TRACENEST_t* node = head; node != nullptr; node = node->children) {
      EXPECT_TRUE(node->children == nullptr || BsListNext(node->children) == node->children) << "one child";
      double lo = DBL_MAX, hi = -DBL_MAX;
      for (const POINT3_t& p : TracePositions(node->trace)) {
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
      }
      chain.push_back({lo, hi, TraceNodeVertex(node->trace->first)->z});
    }
    out.push_back(chain);
    head = BsListNext(head);
    if (head == heads) break;
  }
  std::sort(out.begin(), out.end());
  return out;
}

using ChainList = std::vector<std::vector<std::array<double, 3>>>;

}  // namespace

// Chains down the levels: a single level gives one head per contour; a
// region that splits keeps the part closest in area, the other starts a
// chain; an island appearing lower starts a chain there; a region with a
// third region of the lower level between it and the upper one is not
// chained to it.
TEST(TahLevelRegionTreeTest, ChainsSplitsIslandsAndRegionsBetween) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::array<double, 4>>> levels;  // per level its rectangles (x0 y0 x1 y1)
    ChainList chains;
  };
  const std::vector<Case> cases = {
      {"single level", {{{0, 0, 10, 10}, {20, 0, 30, 10}}}, {{{0, 10, 0}}, {{20, 30, 0}}}},
      {"split",
       {{{0, 0, 100, 80}}, {{0, 0, 60, 80}, {70, 0, 100, 80}}},
       {{{0, 100, 0}, {0, 60, -1}}, {{70, 100, -1}}}},
      {"island from the second level down",
       {{{0, 0, 100, 80}}, {{0, 0, 100, 80}, {40, 35, 60, 45}}, {{0, 0, 100, 80}, {40, 35, 60, 45}}},
       {{{0, 100, 0}, {0, 100, -1}, {0, 100, -2}}, {{40, 60, -1}, {40, 60, -2}}}},
      {"region between",
       {{{40, 40, 60, 60}}, {{0, 0, 100, 100}, {30, 30, 70, 70}}},
       {{{0, 100, -1}}, {{40, 60, 0}, {30, 70, -1}}}},
  };
  for (const Case& c : cases) {
    ChainLevels levels;
    double z = 0;
    for (const auto& rectangles : c.levels) levels.Add(z--, rectangles);
    NestRelease heads;
    ASSERT_EQ(TahLevelRegionTree(levels.list, &heads.nodes), 0) << c.name;
    EXPECT_EQ(Chains(heads.nodes), c.chains) << c.name;
  }
}

// The open traces of TahLinkLevelRegions leave their levels for the open
// list while the closed ones chain; null list pointers give -9.
TEST(TahLevelRegionTreeTest, OpenTracesAndNullLists) {
  ChainLevels mixed;
  ZLEVEL_t* level = mixed.Add(0, {{0, 0, 10, 10}});
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{20, 0, 0}, {30, 0, 0}}), &level->boundaries), 0);
  mixed.Add(-1, {{0, 0, 10, 10}});
  NestRelease closed;
  TRACENEST_t* open = nullptr;
  ASSERT_EQ(TahLinkLevelRegions(mixed.list, &closed.nodes, &open), 0);
  EXPECT_EQ(TraceListCount(level->boundaries), 1) << "the open trace left its level";
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(TracePositions(open->trace).back().x, 30);
  TraceTreeFree(&open);
  EXPECT_EQ(Chains(closed.nodes), ChainList({{{0, 10, 0}, {0, 10, -1}}}));

  TRACENEST_t* none = nullptr;
  EXPECT_EQ(TahLevelRegionTree(mixed.list, nullptr), -9);
  EXPECT_EQ(TahLinkLevelRegions(mixed.list, &none, nullptr), -9);
  EXPECT_EQ(TahChainLevelNests(nullptr, &none), -9);
  EXPECT_EQ(TahChainLevelNests(&none, nullptr), -9);
}

// Two lists chained directly: the smaller lower region hangs under the
// upper one that holds it and leaves the lower list.
TEST(TahChainLevelNestsTest, LowerRegionHangsUnderItsContainer) {
  ScopedTraces traces;
  TRACENEST_t* up = nullptr;
  TRACENEST_t* down = nullptr;
  ASSERT_EQ(TraceNestCreate(traces.Add(SquareAt(10, 0)), &up), 0);
  ASSERT_EQ(TraceNestCreate(traces.Add(SquareAt(8, 1, -1)), &down), 0);
  TRACENEST_t* lower = down;
  ASSERT_EQ(TahChainLevelNests(&lower, &up), 0);
  EXPECT_EQ(lower, nullptr);
  EXPECT_EQ(up->children, down);
  TRACENEST_t* empty = nullptr;
  EXPECT_EQ(TahChainLevelNests(&empty, &up), 0);
  TraceNestListRelease(&up);
}

// Child starts: a region's first child restarts at its point nearest the
// region's start, down the chain.
TEST(TahNestAlignChildStartsTest, FirstChildRestartsNearParentStart) {
  ChainLevels levels;
  levels.Add(0, {{0, 0, 10, 10}});
  ZLEVEL_t* second = levels.Add(-1, {{0, 0, 10, 10}});
  levels.Add(-2, {{0, 0, 10, 10}});
  // Start the lower loops elsewhere.
  const POINT3_t far1{10, 10, -1};
  const POINT3_t far2{0, 10, -2};
  ASSERT_EQ(TraceSetStartNearPoint3D(&far1, second->boundaries->trace), 0);
  ASSERT_EQ(TraceSetStartNearPoint3D(&far2, second->next->boundaries->trace), 0);
  NestRelease heads;
  ASSERT_EQ(TahLevelRegionTree(levels.list, &heads.nodes), 0);
  ASSERT_EQ(TahNestAlignChildStarts(nullptr, heads.nodes), 0);
  const POINT3_t start = TracePositions(heads.nodes->trace).front();
  for (TRACENEST_t* node = heads.nodes->children; node != nullptr; node = node->children) {
    const POINT3_t p = TracePositions(node->trace).front();
    EXPECT_NEAR(p.x, start.x, 1e-9);
    EXPECT_NEAR(p.y, start.y, 1e-9);
  }
  EXPECT_EQ(TahNestAlignChildStarts(nullptr, nullptr), 0);
}

namespace {

// A loop of a rebuild case: a square, or the given points, hung under the
// region (parent -1) or under an earlier loop of the case.
struct CaseLoop {
  double cx, cy, half;
  int32_t parent = -1;
  std::vector<POINT3_t> points = {};
};

}  // namespace

// Children nested into one another are rebuilt: the outermost loops inside
// or on the bound become the region's children, and everything else below
// the region goes (the sanitizer sees each loop freed once). Children that
// stay apart, or a single child, are left alone.
TEST(TahRebuildChildrenInsideTest, OutermostLoopsInsideTheBound) {
  struct Case {
    const char* name;
    double boundHalf;  // the bound: a square about the origin; 0 for the region itself
    std::vector<CaseLoop> loops;
    std::vector<int32_t> kept;  // loops left as the region's children, in order
  };
  const Case cases[] = {
      {"one child", 10, {{30, 0, 2}}, {0}},
      {"children apart, one outside the bound", 10, {{0, 0, 2}, {30, 0, 2}}, {0, 1}},
      {"nested inside the bound", 10, {{0, 0, 5}, {1, 1, 1}, {-7, -7, 1}}, {0, 2}},
      {"holder and held outside the bound", 10, {{30, 0, 5}, {30, 0, 1}, {0, 0, 2}}, {2}},
      {"holder reaching out of the bound",
       10,
       {{0, 0, 0, -1, {{16, -6, 0}, {16, 6, 0}, {4, 6, 0}, {4, -6, 0}, {16, -6, 0}}}, {7, 0, 1}},
       {1}},
      {"loop lying on the bound", 10, {{0, 0, 10}, {0, 0, 1}}, {0}},
      {"grandchild already below", 10, {{0, 0, 5}, {0, 0, 1, 0}, {-8, -8, 1}}, {0, 2}},
      {"the region as its own bound", 0, {{0, 0, 5}, {0, 0, 2}, {60, 0, 2}}, {0}},
  };
  for (const Case& c : cases) {
    TRACENEST_t* region = FlatNode(FlatSquare(0, 0, 20, 0));
    TRACENEST_t* bound = c.boundHalf > 0 ? FlatNode(FlatSquare(0, 0, c.boundHalf, 0)) : region;
    std::vector<TRACENEST_t*> nodes;
    for (const CaseLoop& loop : c.loops) {
      TRACE_t* trace = loop.points.empty() ? FlatSquare(loop.cx, loop.cy, loop.half, 0) : TraceFromPoints(loop.points);
      nodes.push_back(FlatNode(trace));
      BsListAppend(nodes.back(), loop.parent < 0 ? &region->children : &nodes[loop.parent]->children);
    }
    std::vector<TRACE_t*> expected;
    for (const int32_t k : c.kept) expected.push_back(nodes[k]->trace);
    ASSERT_EQ(TahRebuildChildrenInside(bound, region), 0) << c.name;
    std::vector<TRACE_t*> children;
    for (TRACENEST_t* child : SiblingNodes(region->children)) {
      children.push_back(child->trace);
      EXPECT_EQ(child->children, nullptr) << c.name;
    }
    EXPECT_EQ(children, expected) << c.name;
    if (bound != region) TraceNestListFree(&bound);
    TraceNestListFree(&region);
  }
}

TEST(TahRebuildChildrenInsideTest, MissingNodesAndABoundBelowTheRegion) {
  TRACENEST_t* region = FlatNode(FlatSquare(0, 0, 20, 0));
  TRACENEST_t* child = FlatNode(FlatSquare(0, 0, 5, 0));
  BsListAppend(child, &region->children);
  BsListAppend(FlatNode(FlatSquare(0, 0, 2, 0)), &region->children);
  TRACENEST_t* empty = FlatNode(nullptr);
  EXPECT_EQ(TahRebuildChildrenInside(region, nullptr), -9);
  EXPECT_EQ(TahRebuildChildrenInside(nullptr, region), -9);
  EXPECT_EQ(TahRebuildChildrenInside(empty, region), -9);
  EXPECT_EQ(TahRebuildChildrenInside(child, region), -2);
  EXPECT_EQ(SiblingNodes(region->children).size(), 2u);  // untouched
  TraceNestListFree(&empty);
  TraceNestListFree(&region);
}
