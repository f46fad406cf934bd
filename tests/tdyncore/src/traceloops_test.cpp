/*
 * Exercises cutting traces where they cross themselves, joining the pieces into loops, and
 * clipping traces to a square region with an island. The first half works on one bow tie whose
 * lobes have known areas, so a result is recognised by its area; the second half checks clipped
 * pieces by their end points. The allocation tests fail the first, second, third and later
 * allocation in turn, and end once a run succeeds without reaching the fault. Pointer checks and
 * the frees that follow show who owns a trace afterwards.
 */
#include "traceloops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracemeasure.h"

namespace {

// Takes a snapshot of the node pointers in list order, to compare identity and order across a
// call. The nodes still belong to the list, so pointers from before a call that may free nodes
// must not be dereferenced.
std::vector<TRACELISTNODE_t*> ListNodes(TRACELISTNODE_t* list) {
  std::vector<TRACELISTNODE_t*> nodes;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  return nodes;
}

double AreaOf(const TRACE_t* trace) {
  double area = 0.0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return area;
}

double LengthOf(const TRACE_t* trace) {
  double length = 0.0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

// A closed bow tie crossing itself at (1.2, 1.2): a left lobe of area 1.2
// and a right lobe of area 2.7.
TRACE_t* BowTie() { return TraceFromPoints({{0, 0, 0}, {3, 3, 0}, {3, 0, 0}, {0, 2, 0}, {0, 0, 0}}); }

TRACE_t* Square(double x0, double y0, double x1, double y1) {
  return TraceFromPoints({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}});
}

TEST(TraceSplitAtSelfCrossings, PiecesOnlyForCrossingTraces) {
  TRACE_t* square = Square(0, 0, 1, 1);
  TRACELISTNODE_t* list = reinterpret_cast<TRACELISTNODE_t*>(&square);  // not to be read
  ASSERT_EQ(TraceSplitAtSelfCrossings(square, &list), 0);
  EXPECT_EQ(list, nullptr);
  TRACE_t* tie = BowTie();
  // The walk passes (1.2, 1.2) twice, which cuts the tie into start to crossing, the right lobe,
  // and crossing back to the start. The tie is closed, so the outer two form the left lobe and the
  // count is 2, not 3.
  ASSERT_EQ(TraceSplitAtSelfCrossings(tie, &list), 0);
  EXPECT_EQ(TraceListCount(list), 2);  // the first and last piece rejoined
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  list = reinterpret_cast<TRACELISTNODE_t*>(&square);
  EXPECT_EQ(TraceSplitAtSelfCrossings(nullptr, &list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(list, nullptr);
  RingFree(&square);
  RingFree(&tie);
}

TEST(TraceSplitAndJoinSelfCrossings, ClearsTheListAndGivesTheLoops) {
  TRACE_t* square = Square(0, 0, 1, 1);
  // Without chains the caller's pointer is cleared, never left as it was.
  TRACELISTNODE_t* list = reinterpret_cast<TRACELISTNODE_t*>(&square);
  ASSERT_EQ(TraceSplitAndJoinSelfCrossings(square, &list), 0);
  EXPECT_EQ(list, nullptr);
  TRACE_t* tie = BowTie();
  ASSERT_EQ(TraceSplitAndJoinSelfCrossings(tie, &list), 0);
  ASSERT_EQ(TraceListCount(list), 2);
  TraceListForEach(list, [](TRACELISTNODE_t* node) { EXPECT_EQ(TraceIsClosedXY(node->trace), 1); });
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  list = reinterpret_cast<TRACELISTNODE_t*>(&square);
  EXPECT_EQ(TraceSplitAndJoinSelfCrossings(nullptr, &list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(list, nullptr);
  RingFree(&square);
  RingFree(&tie);
}

TEST(TraceUntangle, KeepsTheLongestChainOrLeavesTheTrace) {
  TRACE_t* square = Square(0, 0, 1, 1);
  TRACE_t* same = square;
  ASSERT_EQ(TraceUntangle(&square), 0);
  EXPECT_EQ(square, same);
  EXPECT_EQ(RingCount(square), 5);
  TRACE_t* tie = BowTie();
  // The lobes measure about 7.71 (right) and 5.14 (left) around, so the right one is the longest
  // chain and its area 2.7 shows which was kept. The result comes back through the same pointer,
  // and the caller frees whatever it then holds.
  ASSERT_EQ(TraceUntangle(&tie), 0);
  EXPECT_EQ(TraceIsClosedXY(tie), 1);
  EXPECT_NEAR(AreaOf(tie), 2.7, 1e-9);
  int32_t crosses = 1;
  ASSERT_EQ(TraceSelfIntersects(tie, &crosses), 0);
  EXPECT_EQ(crosses, 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceUntangle(nullptr), ERR_BAD_ARGUMENT);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TraceUntangle(&none), ERR_BAD_ARGUMENT);
  RingFree(&square);
  RingFree(&tie);
}

TEST(TraceListUntangle, InPlaceAndEveryNodeKeptOnFailure) {
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACE_t* square = Square(5, 5, 6, 6);
    TRACELISTNODE_t* list = TraceListFromTraces({BowTie(), square, nullptr, BowTie()});
    list->tag = 3;
    const std::vector<TRACELISTNODE_t*> nodes = ListNodes(list);
    AllocFailAt(failAt);
    const int32_t result = TraceListUntangle(&list);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    // Holds after success and failure alike: the nodes stay the same in the same order, since
    // untangling swaps the trace inside a node. The square, having no crossing, keeps even its
    // trace.
    EXPECT_EQ(ListNodes(list), nodes);
    EXPECT_EQ(nodes[1]->trace, square);
    if (result == 0) {
      EXPECT_EQ(list->tag, 3);
      EXPECT_NEAR(AreaOf(nodes[0]->trace), 2.7, 1e-9);
      EXPECT_NEAR(AreaOf(nodes[3]->trace), 2.7, 1e-9);
      TraceListFree(&list);
      // A success that did reach the fault means the failed allocation was absorbed, so the loop
      // goes on; a success that did not has no allocation left to fail.
      if (!faulted) break;
      continue;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    TraceListFree(&list);
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListUntangle(nullptr), ERR_BAD_ARGUMENT);
}

TEST(TraceSplitLoops, KeepsLoopsBySizeOrHandsBackTheTrace) {
  // The limit on a loop's area is size squared: 0.5 gives 0.25 and keeps both lobes, 1.2 gives
  // 1.44 and drops the lobe of 1.2, and 6.0 gives 36, above both lobes.
  struct Case {
    const char* name;
    double size;
    std::vector<double> areas;  // of the loops; empty: the trace itself comes back
  };
  const std::vector<Case> cases = {
      {"both lobes", 0.5, {2.7, 1.2}},
      {"small lobe's area below size squared", 1.2, {2.7}},
      {"larger than every loop", 6.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* tie = BowTie();
    TRACE_t* original = tie;
    TRACELISTNODE_t* loops = nullptr;
    ASSERT_EQ(TraceSplitLoops(c.size, &tie, &loops), 0);
    // With no loop left the list takes the original trace over and the caller's pointer is
    // cleared, so freeing the list frees it. Otherwise the loops are separate traces and the
    // caller must free the original too.
    if (c.areas.empty()) {
      EXPECT_EQ(tie, nullptr);
      ASSERT_EQ(TraceListCount(loops), 1);
      EXPECT_EQ(loops->trace, original);
    } else {
      EXPECT_EQ(tie, original);
      std::vector<double> areas;
      TraceListForEach(loops, [&](TRACELISTNODE_t* node) { areas.push_back(AreaOf(node->trace)); });
      std::sort(areas.rbegin(), areas.rend());
      ASSERT_EQ(areas.size(), c.areas.size());
      for (size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], c.areas[i], 1e-9);
      RingFree(&tie);
    }
    TraceListFree(&loops);
  }
}

TEST(TraceSplitLoops, DropsChainsThatStayOpen) {
  // An open trace running round a square and out across its start line:
  // the square is a loop, the way in and out stays open.
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 2, 0}, {2, -2, 0}});
  TRACELISTNODE_t* loops = nullptr;
  // The last leg crosses the first at (2, 0), so the loop is the 2 x 2 square from there: area 4,
  // length 8. The legs (0, 0) to (2, 0) and (2, 0) to (2, -2) close nothing and are dropped.
  ASSERT_EQ(TraceSplitLoops(1.0, &trace, &loops), 0);
  ASSERT_EQ(TraceListCount(loops), 1);
  EXPECT_NEAR(AreaOf(loops->trace), 4.0, 1e-9);
  EXPECT_NEAR(LengthOf(loops->trace), 8.0, 1e-9);
  TraceListFree(&loops);
  // A trace without self-crossings is its own only loop.
  TRACE_t* square = Square(0, 0, 1, 1);
  TRACE_t* original = square;
  ASSERT_EQ(TraceSplitLoops(0.1, &square, &loops), 0);
  EXPECT_EQ(square, nullptr);
  EXPECT_EQ(loops->trace, original);
  TraceListFree(&loops);
  RingFree(&trace);
}

TEST(TraceSplitLoops, FailuresReturnTheCodeAndKeepTheTrace) {
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACE_t* tie = BowTie();
    TRACE_t* original = tie;
    TRACELISTNODE_t* loops = nullptr;
    AllocFailAt(failAt);
    const int32_t result = TraceSplitLoops(0.5, &tie, &loops);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    EXPECT_EQ(tie, original);
    RingFree(&tie);
    if (result == 0) {
      EXPECT_EQ(TraceListCount(loops), 2);
      TraceListFree(&loops);
      if (!faulted) break;
      continue;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(loops, nullptr);
  }
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* loops = nullptr;
  TRACE_t* none = nullptr;
  // Here a missing trace gives ERR_NULL_OBJECT, where the untangling and splitting calls above
  // give ERR_BAD_ARGUMENT.
  EXPECT_EQ(TraceSplitLoops(1.0, nullptr, &loops), ERR_NULL_OBJECT);
  EXPECT_EQ(TraceSplitLoops(1.0, &none, &loops), ERR_NULL_OBJECT);
}

// A 10 x 10 square with a 2 x 2 square island in its middle.
struct SquareWithIsland {
  // The island hangs on outer->children and is reached from there alone, so the destructor frees
  // just the outer nest and the crossings array.
  TRACENEST_t* outer = nullptr;
  ARRAY_t* crossings = nullptr;
  SquareWithIsland() {
    TRACENEST_t* island = nullptr;
    EXPECT_EQ(TraceNestCreate(Square(0, 0, 10, 10), &outer), 0);
    EXPECT_EQ(TraceNestCreate(Square(4, 4, 6, 6), &island), 0);
    outer->children = island;
    EXPECT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
  }
  ~SquareWithIsland() {
    TraceNestListFree(&outer);
    ArrayFree(crossings);
  }
};

TEST(TraceListClipToNest, KeepsThePiecesInTheRegion) {
  SquareWithIsland region;
  TRACE_t* across = TraceFromPoints({{-1, 5, 0}, {11, 5, 0}});
  TRACE_t* inIsland = TraceFromPoints({{4.5, 5, 0}, {5.5, 5, 0}});
  TRACE_t* inside = TraceFromPoints({{1, 1, 0}, {2, 1, 0}});
  TRACELISTNODE_t* list = TraceListFromTraces({across, inIsland, inside});
  BsListNext(BsListNext(list))->tag = 42;
  // The outer square cuts the first trace at x = 0 and 10 and the island at x = 4 and 6, leaving 0
  // to 4 and 6 to 10. The second lies inside the island and vanishes, the third is untouched: 2 +
  // 0 + 1 nodes, in input order.
  ASSERT_EQ(TraceListClipToNest(region.crossings, region.outer, &list), 0);
  const std::vector<TRACELISTNODE_t*> nodes = ListNodes(list);
  ASSERT_EQ(nodes.size(), 3u);
  ExpectTracePositionsEqual({TracePositions(nodes[0]->trace).front(), TracePositions(nodes[0]->trace).back()},
                            {{0, 5, 0}, {4, 5, 0}}, 1e-12);
  ExpectTracePositionsEqual({TracePositions(nodes[1]->trace).front(), TracePositions(nodes[1]->trace).back()},
                            {{6, 5, 0}, {10, 5, 0}}, 1e-12);
  ExpectTracePositionsEqual(TracePositions(nodes[2]->trace), {{1, 1, 0}, {2, 1, 0}});
  EXPECT_EQ(nodes[2]->tag, 42);  // an uncut trace keeps its node's data
  EXPECT_EQ(nodes[0]->tag, 0);
  TraceListFree(&list);
}

TEST(TraceListClipToNest, BoundaryPiecesStaySlopesKeepTheirHeight) {
  SquareWithIsland region;
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 2, 0}, {0, 8, 0}}), TraceFromPoints({{-1, 5, 0}, {1, 5, 2}})});
  ASSERT_EQ(TraceListClipToNest(region.crossings, region.outer, &list), 0);
  double alongBoundary = 0.0;
  TRACE_t* slope = nullptr;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    // The piece on the boundary may come back in parts, so the lengths of those with both ends at
    // x = 0 are summed to 6; the slope ends at x = 1.
    if (TracePositions(node->trace).front().x == 0.0 && TracePositions(node->trace).back().x == 0.0) {
      alongBoundary += LengthOf(node->trace);
    } else {
      slope = node->trace;
    }
  });
  EXPECT_NEAR(alongBoundary, 6.0, 1e-12);
  ASSERT_NE(slope, nullptr);
  // Cut where it crosses x = 0, at its own height there, not the boundary's.
  ExpectTracePositionsEqual(TracePositions(slope), {{0, 5, 1}, {1, 5, 2}}, 1e-12);
  TraceListFree(&list);
}

TEST(TraceListClipToNest, FailuresPutTheNodeBack) {
  SquareWithIsland region;
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACELISTNODE_t* list =
        TraceListFromTraces({TraceFromPoints({{-1, 5, 0}, {11, 5, 0}}), TraceFromPoints({{1, 1, 0}, {2, 1, 0}}),
                             TraceFromPoints({{5, -1, 0}, {5, 11, 0}})});
    const std::vector<TRACELISTNODE_t*> nodes = ListNodes(list);
    AllocFailAt(failAt);
    const int32_t result = TraceListClipToNest(region.crossings, region.outer, &list);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    if (result == 0) {
      EXPECT_EQ(TraceListCount(list), 5);
      TraceListFree(&list);
      if (!faulted) break;
      continue;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    // The traces not yet clipped, the failing one first, lead the list.
    const std::vector<TRACELISTNODE_t*> after = ListNodes(list);
    // Finds how many traces were finished, from which input node now leads. If clipping the second
    // failed, nodes[1] is at the head, done is 1, and after[0] and after[1] must be nodes[1] and
    // nodes[2]; pieces already made come behind them.
    size_t done = 0;
    while (done < nodes.size() && after[0] != nodes[done]) ++done;
    ASSERT_LT(done, nodes.size());
    for (size_t i = done; i < nodes.size(); ++i) EXPECT_EQ(after[i - done], nodes[i]);
    TraceListFree(&list);
  }
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{1, 1, 0}, {2, 1, 0}})});
  TRACELISTNODE_t* head = list;
  // No nest leaves the list as it is and counts as success, whereas TraceClipToNest below rejects
  // a null nest.
  EXPECT_EQ(TraceListClipToNest(region.crossings, nullptr, &list), 0);
  EXPECT_EQ(list, head);
  EXPECT_EQ(TraceListClipToNest(region.crossings, region.outer, nullptr), ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* result = nullptr;
  EXPECT_EQ(TraceClipToNest(nullptr, region.outer, nullptr, region.crossings, &result), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceClipToNest(list, nullptr, nullptr, region.crossings, &result), ERR_BAD_ARGUMENT);
  TraceListFree(&list);
}

}  // namespace
