/*
 * Checks how a start point for a trace is chosen and reached in a region that has one outer
 * rectangle and one island hung beneath it. The tests run in the order of the work: pick a listed
 * start that lies in the region, split marked nodes off a list, lead a path from a start to a
 * target, and find a boundary point that can be reached in a straight line. Most tests run a table
 * of cases, and each one builds its own region and lists and frees them before it ends.
 */
#include "tracestartpt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "region_fixture.h"
#include "trace_fixture.h"

namespace {

// A 20 by 20 region with a 5 by 5 island in it. Only the root is freed, so the island has to be
// appended to its children or it would leak.
struct Region {
  TRACENEST_t* node = nullptr;
  Region() {
    EXPECT_EQ(TraceNestCreate(RectangleTrace(0, 0, 20, 20, true), &node), 0);
    TRACENEST_t* island = nullptr;
    EXPECT_EQ(TraceNestCreate(RectangleTrace(5, 5, 10, 10, false), &island), 0);
    BsListAppend(island, &node->children);
  }
  ~Region() { TraceNestListFree(&node); }
};

}  // namespace

// The first start inside the region or on one of its loops counts; starts
// in an island, outside, or of empty traces are passed over.
TEST(TraceStartFirstInside, FirstStartInTheRegion) {
  Region region;
  struct Case {
    const char* what;
    std::vector<POINT3_t> starts;
    int32_t found;
    POINT3_t point;
  };
  const Case cases[] = {
      {"inside", {{15, 15, 3}}, 1, {15, 15, 3}},
      {"in the island, then inside", {{7, 7, 0}, {2, 2, 1}}, 1, {2, 2, 1}},
      {"only in the island", {{7, 7, 0}}, 0, {}},
      {"outside", {{30, 3, 0}}, 0, {}},
      {"on the outer loop", {{20, 3, 0}}, 1, {20, 3, 0}},
      {"on the island", {{5, 7, 0}}, 1, {5, 7, 0}},
  };
  for (const Case& c : cases) {
    std::vector<TRACE_t*> traces{nullptr};  // a node without a trace is skipped
    // Each trace runs one unit to the right of its start. For the start (5, 7) on the island the
    // second point (6, 7) is already inside the island, and the case still counts, so the first
    // point alone decides.
    for (const POINT3_t& start : c.starts) traces.push_back(TraceFromPoints({start, {start.x + 1, start.y, start.z}}));
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    POINT3_t point{-1, -1, -1};
    EXPECT_EQ(TraceStartFirstInside(list, region.node, &point), c.found) << c.what;
    // The tolerance is 0 because the start is handed back unchanged, z included: (15, 15, 3) comes
    // out with z 3. Without a find the point is not looked at.
    if (c.found == 1) ExpectPointNear(point, c.point, 0.0, c.what);
    TraceListFree(&list);
  }
  // No list and no region both mean nothing found, which gives 0 rather than an error code.
  POINT3_t point{};
  EXPECT_EQ(TraceStartFirstInside(nullptr, region.node, &point), 0);
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{15, 15, 0}})});
  EXPECT_EQ(TraceStartFirstInside(list, nullptr, &point), 0);
  TraceListFree(&list);
}

TEST(TraceStartSplitMarked, MovesStartPointsKeepingOrder) {
  struct Case {
    const char* what;
    std::vector<int32_t> flags;
    std::vector<int32_t> left;
    std::vector<int32_t> moved;
  };
  // Bit value 2 decides and the other bits are ignored: 3 (2 + 1) and 6 (4 + 2) move, while 1 and
  // 4 stay.
  const Case cases[] = {
      {"none marked", {0, 1, 4}, {0, 1, 2}, {}},
      {"all marked", {2, 3, 6}, {}, {0, 1, 2}},
      {"mixed", {2, 0, 1, 2}, {1, 2}, {0, 3}},
  };
  for (const Case& c : cases) {
    std::vector<TRACE_t*> traces;
    for (size_t i = 0; i < c.flags.size(); ++i) traces.push_back(TraceFromPoints({{0, 0, 0}}));
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    int32_t id = 0;
    TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      // The id is the node's place in the list before the split, so the two id lists show both
      // where a node went and that the order was kept. The id is stored before the index is
      // stepped on.
      node->id = id;
      node->nodeFlags = c.flags[id++];
    });
    TRACELISTNODE_t* out = nullptr;
    TraceStartSplitMarked(&list, &out);
    std::vector<int32_t> left, moved;
    TraceListForEach(list, [&](TRACELISTNODE_t* node) { left.push_back(node->id); });
    TraceListForEach(out, [&](TRACELISTNODE_t* node) { moved.push_back(node->id); });
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(moved, c.moved) << c.what;
    // Marking must set the start bit on every node that was left. In the "all marked" case nothing
    // is left, so this also runs on an empty list.
    TraceStartMarkList(list);
    TraceListForEach(list, [&](TRACELISTNODE_t* node) { EXPECT_NE(node->nodeFlags & TRACENODE_START, 0); });
    TraceListFree(&list);
    TraceListFree(&out);
  }
}

namespace {

// Adds up the straight distances between neighbouring positions of the first node's trace. A trace
// with fewer than two points has length 0.
double PathLength(const TRACELISTNODE_t* path) {
  double length = 0;
  const std::vector<POINT3_t> points = TracePositions(path->trace);
  for (size_t i = 1; i < points.size(); ++i) length += MathDistance(points[i - 1], points[i]);
  return length;
}

}  // namespace

// Paths from a start to a target: the line where it stays in the region,
// else around the island it meets, each way round by the reverse flag.
TEST(TraceStartPathInRegion, StaysInTheRegion) {
  TRACENEST_t* region = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(0, 0, 20, 20, true, 3), &region), 0);
  TRACENEST_t* island = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(5, 5, 10, 10, false, 3), &island), 0);
  BsListAppend(island, &region->children);
  struct Case {
    const char* what;
    POINT3_t start, end;
    int32_t reverse;
    std::vector<double> lengths;  // one of these
  };
  // The line from (2, 7) to (15, 7) meets the island at x 5 and x 10, which leaves 3 + 5 = 8
  // outside it. Going below the island adds 2 + 5 + 2 = 9, going above adds 3 + 5 + 3 = 11, hence
  // 17 or 19. Either is accepted here, so the test does not fix which flag value goes which way.
  const Case cases[] = {
      {"inside", {2, 2, 0}, {18, 2, 7}, 0, {16}},
      {"from the boundary", {0, 15, 0}, {10, 15, 0}, 0, {10}},
      {"around the island", {2, 7, 0}, {15, 7, 0}, 0, {17, 19}},
      {"around the island the other way", {2, 7, 0}, {15, 7, 0}, 1, {17, 19}},
  };
  std::vector<double> around;
  for (const Case& c : cases) {
    TRACELISTNODE_t* path = nullptr;
    ASSERT_EQ(TraceStartPathInRegion(c.reverse, &c.start, &c.end, region, &path), 0) << c.what;
    ASSERT_NE(path, nullptr) << c.what;
    const std::vector<POINT3_t> points = TracePositions(path->trace);
    // Both loops were made at z 3, and the path takes that height: a start at z 0 and an end at z
    // 7 both come out at 3.
    ExpectPointNear(points.front(), {c.start.x, c.start.y, 3}, 1e-9, c.what);
    ExpectPointNear(points.back(), {c.end.x, c.end.y, 3}, 1e-9, c.what);
    for (const POINT3_t& p : points) {
      EXPECT_EQ(p.z, 3) << c.what;
      int32_t where = 0;
      // Any nonzero location will do, since a path around the island runs along its loop. Only the
      // vertices are located, not the stretches between them.
      ASSERT_EQ(TraceNestLocatePointInRegion(&p, region, region->children, &where), 0);
      EXPECT_NE(where, 0) << c.what << " " << p.x << " " << p.y;
    }
    const double length = PathLength(path);
    bool known = false;
    for (double expected : c.lengths) known = known || std::fabs(length - expected) < 1e-9;
    EXPECT_TRUE(known) << c.what << " " << length;
    if (c.lengths.size() > 1) around.push_back(length);
    TraceListFree(&path);
  }
  // Just the two island cases list two lengths. Since each was 17 or 19 and they differ, both ways
  // round have been seen.
  ASSERT_EQ(around.size(), 2u);
  EXPECT_NE(around[0], around[1]) << "the reverse flag walks the island the other way";

  const POINT3_t a{2, 2, 0}, b{3, 3, 0};
  TRACELISTNODE_t* path = nullptr;
  // Without a region the call succeeds and hands out no path; without a place for the path it
  // fails with -2.
  EXPECT_EQ(TraceStartPathInRegion(0, &a, &b, nullptr, &path), 0);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(TraceStartPathInRegion(0, &a, &b, region, nullptr), -2);
  TraceNestListFree(&region);
}

TEST(TraceStartLineCrossesIslands, AnyIslandCrossedCounts) {
  Region region;
  struct Case {
    POINT3_t a, b;
    int32_t crosses;
  };
  const Case cases[] = {
      {{2, 7, 0}, {15, 7, 0}, 1},
      {{2, 2, 0}, {18, 2, 0}, 0},
      {{6, 6, 0}, {9, 9, 0}, 0},  // inside the island, touching nothing
  };
  for (const Case& c : cases) EXPECT_EQ(TraceStartLineCrossesIslands(&c.a, &c.b, region.node->children), c.crosses);
  // The same line that crosses the island above crosses nothing when there are no islands.
  EXPECT_EQ(TraceStartLineCrossesIslands(&cases[0].a, &cases[0].b, nullptr), 0);
}

// The nearest boundary point when it is free; else the last free one of the
// turned directions, not the first.
TEST(TraceStartReachablePoint, NearestOrLastFreeDirection) {
  TRACENEST_t* region = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(0, 0, 20, 30, true), &region), 0);
  TRACENEST_t* island = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(2, 10, 4, 20, false), &island), 0);
  BsListAppend(island, &region->children);
  POINT3_t out{};
  int32_t found = -1;
  // The nearest boundary point is (10, 30), 2 above, and the island ends at y 20, so nothing is in
  // the way.
  const POINT3_t free{10, 28, 0};
  EXPECT_EQ(TraceStartReachablePoint(&free, region, &out, &found), 0);
  EXPECT_EQ(found, 1);
  ExpectPointNear(out, {10, 30, 0}, 1e-9);

  // The nearest boundary point is (0, 15), 5 to the left, but the island between x 2 and x 4
  // blocks the line to it.
  const POINT3_t blocked{5, 15, 0};
  EXPECT_EQ(TraceStartReachablePoint(&blocked, region, &out, &found), 0);
  EXPECT_EQ(found, 1);
  const double reach = std::hypot(20.0, 30.0);
  // Directions start at 180 degrees, towards the nearest wall, and turn in steps of 5. The last
  // one, 180 + 175 = 355 degrees, points right and slightly down, away from the island. The
  // expected point lies a whole region diagonal along it, about 36 units, so it is beyond the
  // outer loop and not on it.
  const double last = (180.0 + 35 * 5.0) * M_PI / 180.0;
  ExpectPointNear(out, {5 + reach * std::cos(last), 15 + reach * std::sin(last), 0}, 1e-9);

  const POINT3_t inIsland{3, 15, 0};
  EXPECT_EQ(TraceStartReachablePoint(&inIsland, region, &out, &found), 0);
  // A start in the island is no error: the status stays 0 and the found flag goes from 1 back to
  // 0.
  EXPECT_EQ(found, 0);
  TraceNestListFree(&region);
}
