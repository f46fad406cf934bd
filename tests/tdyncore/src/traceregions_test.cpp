/*
 * Drives the calls that join traces into closed regions or chains, order a list by nearest start,
 * find its leftmost trace and densify lines. Most tests build traces from literal points, put them
 * in a list and free the list at the end, with no separate free for the traces in it. Results come
 * back through out pointers, so the tests also fix what those pointers hold after a failure. The
 * ordering calls share one piece of state, a reference point kept per thread. Allocation failures
 * are injected by arming a counter just before the call and disarming it straight after.
 */
#include "traceregions.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"

namespace {

// The cast is needed because the list walk takes a non-const list; the lambda just reads. The
// result holds the list's own pointers in list order, null entries included, so it must not be
// used after the list is freed.
std::vector<TRACE_t*> TracesIn(const TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

// The first corner is repeated as a fifth vertex, which is what makes the trace closed.
TRACE_t* Rectangle(double x0, double y0, double x1, double y1, double z) {
  return TraceFromPoints({{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}});
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; the area starts at
// 0.0 so that a failed call does not return an uninitialised number.
double Area(const TRACE_t* trace) {
  double area = 0.0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return area;
}

TEST(TraceListMakeRegions, FourLinesWithSmallGapsGiveOneClosedBoundary) {
  // The corners miss each other by 0.0001 and the call passes 0.0 as its distance, so 0.0 does not
  // mean that ends must match exactly. The gaps change the area of 10 x 10 = 100 by far less than
  // the 0.01 allowed.
  TRACELISTNODE_t* list = TraceListFromTraces(
      {TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), TraceFromPoints({{10, 0.0001, 0}, {10, 10, 0}}),
       TraceFromPoints({{9.9999, 10, 0}, {0, 10, 0}}), TraceFromPoints({{0, 9.9999, 0}, {0, 0.0001, 0}})});
  // Copied before the call because this trace starts at y 0.0001: closing the gap in place would
  // move that vertex.
  const std::vector<POINT3_t> before = TracePositions(BsListNext(list)->trace);
  TRACELISTNODE_t* regions = nullptr;
  ASSERT_EQ(TraceListMakeRegions(0, 0.0, list, &regions), 0);
  ASSERT_EQ(TraceListCount(regions), 1);
  EXPECT_EQ(TraceIsClosedXY(regions->trace), 1);
  EXPECT_NEAR(Area(regions->trace), 100.0, 0.01);
  ExpectTracePositionsEqual(TracePositions(BsListNext(list)->trace), before);  // input unchanged
  TraceListFree(&regions);
  TraceListFree(&list);
}

TEST(TraceListMakeRegions, FigureEightSplitsUnlessAskedNotTo) {
  // The line from (0,0) to (3,3) meets the one from (3,0) to (0,2) at (1.2, 1.2). Splitting there
  // gives two triangles, one with the corner (0,2) and one with the corners (3,3) and (3,0).
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {3, 3, 0}, {3, 0, 0}, {0, 2, 0}, {0, 0, 0}})});
  TRACELISTNODE_t* regions = nullptr;
  ASSERT_EQ(TraceListMakeRegions(0, 0.0, list, &regions), 0);
  ASSERT_EQ(TraceListCount(regions), 2);
  TraceListForEach(regions, [](TRACELISTNODE_t* node) {
    EXPECT_EQ(TraceIsClosedXY(node->trace), 1);
    // Starts at the wrong answer, so the check passes only if the call really writes 0.
    int32_t crosses = 1;
    EXPECT_EQ(TraceSelfIntersects(node->trace, &crosses), 0);
    EXPECT_EQ(crosses, 0);
  });
  TraceListFree(&regions);
  ASSERT_EQ(TraceListMakeRegions(TRACEREGION_NO_SPLIT, 0.0, list, &regions), 0);
  ASSERT_EQ(TraceListCount(regions), 1);
  int32_t crosses = 0;
  EXPECT_EQ(TraceSelfIntersects(regions->trace, &crosses), 0);
  EXPECT_EQ(crosses, 1);
  TraceListFree(&regions);
  TraceListFree(&list);
}

TEST(TraceListMakeRegions, HeightsAndZeroSegments) {
  struct Case {
    const char* name;
    int32_t options;
    // Expected z of each output region, in output order; one value must hold for all vertices of a
    // region.
    std::vector<double> heights;
    int32_t firstVertexCount;
  };
  // The first trace has six vertices, with (1,0) doubled. By default the zero-length segment goes,
  // leaving 5, and both regions take the highest input z, 5. Keeping heights leaves 0 and 5;
  // keeping zero segments leaves all 6 vertices.
  const std::vector<Case> cases = {
      {"flattened to the top", 0, {5, 5}, 5},
      {"kept heights", TRACEREGION_KEEP_Z, {0, 5}, 5},
      {"zero segments kept", TRACEREGION_KEEP_ZERO_SEGMENTS, {5, 5}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* low = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
    TRACELISTNODE_t* list = TraceListFromTraces({low, Rectangle(3, 0, 4, 1, 5)});
    TRACELISTNODE_t* regions = nullptr;
    ASSERT_EQ(TraceListMakeRegions(c.options, 0.0, list, &regions), 0);
    const std::vector<TRACE_t*> traces = TracesIn(regions);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(RingCount(traces[0]), c.firstVertexCount);
    for (size_t i = 0; i < traces.size(); ++i) {
      TraceForEachVertex(traces[i], [&](const TRACEVERTEX_t& v) { EXPECT_EQ(v.z, c.heights[i]); });
    }
    TraceListFree(&regions);
    TraceListFree(&list);
  }
}

TEST(TraceListMakeRegions, AnOpenBoundaryFailsUnlessLenient) {
  const int32_t arc = TRACEVTX_ARC_INTERIOR;
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {0, arc, 0})});
  // A non-null marker that is compared but not followed. Starting from null would not show whether
  // a failing call had overwritten the pointer with null.
  TRACELISTNODE_t* regions = reinterpret_cast<TRACELISTNODE_t*>(&list);  // must stay as it is
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceListMakeRegions(0, 0.0, list, &regions), ERR_TRACE_OPEN);
    EXPECT_EQ(regions, reinterpret_cast<TRACELISTNODE_t*>(&list));
    EXPECT_EQ(TraceListMakeRegions(0, 0.0, nullptr, &regions), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceListMakeRegions(0, 0.0, list, nullptr), ERR_BAD_ARGUMENT);
  }
  // The marker is still in place here, so the call has to overwrite the pointer without reading
  // through it. The ends (0,0) and (2,0) stay 2 apart: the boundary is passed on as the same
  // single arc, with no closing line added.
  ASSERT_EQ(TraceListMakeRegions(TRACEREGION_CLOSE_LENIENT, 0.0, list, &regions), 0);
  ASSERT_EQ(TraceListCount(regions), 1);
  EXPECT_EQ(TraceIsClosedXY(regions->trace), 0);
  EXPECT_EQ(TraceIsSingleArc(regions->trace), 1);
  TraceListFree(&regions);
  TraceListFree(&list);
}

TEST(TraceListMakeRegions, FailuresFreeEverythingAndLeaveOut) {
  // Each round makes the next allocation fail, until a round succeeds without reaching the armed
  // one. That covers every allocation of the call without knowing how many there are.
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    // Built before the fault is armed, so the failure falls in the call under test and not in the
    // setup.
    TRACELISTNODE_t* list = TraceListFromTraces(
        {TraceFromPoints({{0, 0, 0}, {3, 3, 0}, {3, 0, 0}, {0, 2, 0}, {0, 0, 0}}),
         TraceFromPoints({{10, 0, 0}, {20, 0, 0}}), TraceFromPoints({{20, 0.0001, 0}, {10, 0, 0}})});
    TRACELISTNODE_t* regions = nullptr;
    AllocFailAt(failAt);
    const int32_t result = TraceListMakeRegions(0, 0.0, list, &regions);
    // Read while the fault is still armed. It tells a run that got past a failed allocation from
    // one that finished before reaching it; just the second may end the loop.
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    TraceListFree(&list);
    if (result == 0) {
      // Even if a fault fired, a reported success must be complete: two regions from the figure
      // eight and one from the two lines between x 10 and 20.
      EXPECT_EQ(TraceListCount(regions), 3);
      TraceListFree(&regions);
      if (!faulted) break;
      continue;
    }
    EXPECT_LT(result, 0);
    EXPECT_EQ(regions, nullptr);
  }
}

TEST(TraceListMakeChains, ChainsRoundedCopies) {
  TRACE_t* a = TraceFromPoints({{0, 0, 0}, {0.5, 0.0000000001, 0}, {1, 0, 0}});
  // The gap of 0.0005 is bridged at distance 0.0, and both vertices at the joint stay: 3 + 2 = 5.
  TRACELISTNODE_t* list = TraceListFromTraces({a, TraceFromPoints({{1.0005, 0, 0}, {2, 0, 0}})});
  // Marks the first node, to show that the chain takes over the tag of the node it begins with.
  list->tag = 8;
  TRACELISTNODE_t* chains = nullptr;
  ASSERT_EQ(TraceListMakeChains(0.0, list, &chains), 0);
  ASSERT_EQ(TraceListCount(chains), 1);
  EXPECT_EQ(chains->tag, 8);
  EXPECT_EQ(TracePositions(chains->trace)[1].y, 0.0);  // rounded to 9 decimals, not simplified
  EXPECT_EQ(RingCount(chains->trace), 5);
  EXPECT_EQ(TracePositions(a)[1].y, 0.0000000001);  // the input stays
  TraceListFree(&chains);
  ASSERT_EQ(TraceListMakeChains(0.01, list, &chains), 0);
  EXPECT_EQ(RingCount(chains->trace), 4);  // simplified at 0.01
  TraceListFree(&chains);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListMakeChains(0.0, nullptr, &chains), ERR_BAD_ARGUMENT);
  TraceListFree(&list);
}

struct OrderCase {
  const char* name;
  // Nonzero starts at the leftmost trace; 0 keeps the head of the list first.
  int32_t fromLeftmost;
  std::vector<int> input;     // indices into the traces A, B, C
  std::vector<int> expected;  // order after
};

TEST(TraceListOrderNearest, NearestStartFirst) {
  // A runs from x 0 to 1, B from 5 to 6 and C from 1 to 2. After A, at x 1, C starts 0 away and B
  // 4 away, so the order is A, C, B. In the last case B comes first and ends at 6: C starts 5 away
  // and A 6 away, so nothing moves.
  const std::vector<OrderCase> cases = {
      {"from the first", 0, {0, 1, 2}, {0, 2, 1}},
      {"from the leftmost", 1, {1, 2, 0}, {0, 2, 1}},
      {"from the first, not leftmost", 0, {1, 2, 0}, {1, 2, 0}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because the list is freed at the end of the round.
    std::vector<TRACE_t*> traces = {TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{5, 0, 0}, {6, 0, 0}}),
                                    TraceFromPoints({{1, 0, 0}, {2, 0, 0}})};
    std::vector<TRACE_t*> input, expected;
    for (int i : c.input) input.push_back(traces[i]);
    for (int i : c.expected) expected.push_back(traces[i]);
    TRACELISTNODE_t* list = TraceListFromTraces(input);
    ASSERT_EQ(TraceListOrderNearest(c.fromLeftmost, &list), 0);
    EXPECT_EQ(TracesIn(list), expected);
    // The reference point is the end of the leftmost trace, (1,0) for A. It does not follow the
    // later traces to x 2 or 6.
    if (c.fromLeftmost != 0) {
      EXPECT_EQ(TraceOrderReferencePoint.x, 1.0);
      EXPECT_EQ(TraceOrderReferencePoint.y, 0.0);
    }
    TraceListFree(&list);
  }
  // Starts within 1e-14 of each other: the earlier node wins.
  TRACE_t* first = TraceFromPoints({{1, 0, 0}, {2, 0, 0}});
  TRACE_t* later = TraceFromPoints({{1 + 1e-15, 0, 0}, {3, 0, 0}});
  // The first trace ends at x 1. The trace named first starts exactly there and the one named
  // later about 1e-15 beyond, but later stands earlier in the list and wins: so small a difference
  // counts as a tie.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), later, first});
  ASSERT_EQ(TraceListOrderNearest(0, &list), 0);
  EXPECT_EQ(TracesIn(list)[1], later);
  TraceListFree(&list);
}

TEST(TraceListOrderNearest, TheReferencePointBelongsToTheThread) {
  TraceOrderReferencePoint = {0, 0, 0};
  POINT3_t seen{};
  std::thread worker([&seen] {
    TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{7, 0, 0}, {8, 2, 0}})});
    EXPECT_EQ(TraceListOrderNearest(1, &list), 0);
    // Copied inside the worker, since its value of the reference point cannot be read from the
    // main thread.
    seen = TraceOrderReferencePoint;
    TraceListFree(&list);
  });
  // Joining first makes the write to seen visible here and keeps seen alive while the worker uses
  // it.
  worker.join();
  EXPECT_EQ(seen.x, 8.0);
  EXPECT_EQ(seen.y, 2.0);
  EXPECT_EQ(TraceOrderReferencePoint.x, 0.0);
  EXPECT_EQ(TraceOrderReferencePoint.y, 0.0);
}

TEST(TraceListOrderNearest, NotANumberEndsAndFailuresKeepEveryNode) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Distances to these starts are NaN, and NaN compares false with every number, so a plain search
  // for the minimum would find no next trace. All three nodes must still be in the list
  // afterwards.
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{nan, 0, 0}, {nan, 1, 0}}), TraceFromPoints({{nan, 2, 0}, {nan, 3, 0}}),
                           TraceFromPoints({{0, nan, 0}, {1, 0, 0}})});
  ASSERT_EQ(TraceListOrderNearest(0, &list), 0);
  EXPECT_EQ(TraceListCount(list), 3);
  TraceListFree(&list);
  // No trace has a box: nothing is done.
  list = TraceListFromTraces({TraceFromPoints({{nan, nan, 0}})});
  TRACELISTNODE_t* head = list;
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceListOrderNearest(1, &list), 0);
  }
  EXPECT_EQ(list, head);
  TraceListFree(&list);

  // A ring without vertices has no start or end to measure. The call fails, but the list must come
  // back whole and in its old order.
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  TRACE_t* a = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  TRACE_t* b = TraceFromPoints({{5, 0, 0}, {6, 0, 0}});
  list = TraceListFromTraces({a, empty, b});
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListOrderNearest(0, &list), ERR_MISSING_RECORD);
  EXPECT_EQ(TracesIn(list), (std::vector<TRACE_t*>{a, empty, b}));
  EXPECT_EQ(TraceListOrderNearest(0, nullptr), ERR_BAD_ARGUMENT);
  TraceListFree(&list);
}

TEST(TraceListFindLeftmost, SmallestBoxMinimumFirstOfTies) {
  TRACE_t* a = TraceFromPoints({{2, 0, 0}, {3, 0, 0}});
  TRACE_t* b = TraceFromPoints({{5, 0, 0}, {1, 4, 0}});
  TRACE_t* c = TraceFromPoints({{1, 9, 0}, {2, 9, 0}});
  // The smallest x is 2 for a, and 1 for both b and c; the null entry is passed over and b wins
  // the tie as the earlier node. The point is b's vertex (1,4), not the corner (1,0) of its box.
  TRACELISTNODE_t* list = TraceListFromTraces({a, nullptr, b, c});
  TRACELISTNODE_t* node = nullptr;
  POINT3_t point{};
  ASSERT_EQ(TraceListFindLeftmost(list, &node, &point), 0);
  EXPECT_EQ(node->trace, b);
  EXPECT_EQ(point.x, 1.0);
  EXPECT_EQ(point.y, 4.0);
  ScopedErrorRecorder errors;
  // An empty list is reported with another code than a missing out pointer.
  EXPECT_EQ(TraceListFindLeftmost(nullptr, &node, &point), ERR_FAILED);
  EXPECT_EQ(TraceListFindLeftmost(list, nullptr, &point), ERR_BAD_ARGUMENT);
  TraceListFree(&list);
}

TEST(TraceDensify, InsertsAlongLinesWithInterpolatedHeights) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 10}});
  // Set on the start of the line to show that the inserted vertices do not inherit its flags.
  TraceVertexAtIndex(trace, 0)->flags = TRACEVTX_SIDE1;
  ASSERT_EQ(TraceDensify(3.0, trace), 0);
  // The step is measured in XY: 3 along x puts vertices at 3, 6 and 9 and leaves a last piece of
  // 1. Measured along the slope, the first would lie near x 2.12.
  ExpectTracePositionsEqual(TracePositions(trace), {{0, 0, 0}, {3, 0, 3}, {6, 0, 6}, {9, 0, 9}, {10, 0, 10}}, 1e-12);
  EXPECT_EQ(TraceVertexAtIndex(trace, 1)->flags, 0);
  RingFree(&trace);
  // Arcs stay; a step longer than every line changes nothing.
  const int32_t arc = TRACEVTX_ARC_INTERIOR;
  trace = TraceFromPoints({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {12, 0, 0}}, {0, arc, 0, 0});
  ASSERT_EQ(TraceDensify(20.0, trace), 0);
  EXPECT_EQ(RingCount(trace), 4);
  // The line from x 2 to 12 gets vertices at 6 and 10, with 2 left over.
  ASSERT_EQ(TraceDensify(4.0, trace), 0);
  ExpectTracePositionsEqual(TracePositions(trace),
                            {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {6, 0, 0}, {10, 0, 0}, {12, 0, 0}});
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceDensify(0.0, trace), ERR_BAD_ARGUMENT);
  // NaN needs its own check, because a test such as step <= 0 is false for it.
  EXPECT_EQ(TraceDensify(std::numeric_limits<double>::quiet_NaN(), trace), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceDensify(1.0, nullptr), ERR_NULL_OBJECT);
  RingFree(&trace);
}

TEST(TraceListDensify, StopsAtTheFirstFailure) {
  TRACE_t* first = TraceFromPoints({{0, 0, 0}, {4, 0, 0}});
  TRACE_t* last = TraceFromPoints({{0, 0, 0}, {4, 0, 0}});
  TRACELISTNODE_t* list = TraceListFromTraces({first, nullptr, last});
  ScopedErrorRecorder errors;
  // There is no rollback: the trace before the null entry already has its 5 vertices, at x 0 to 4,
  // while the one after it keeps 2.
  EXPECT_EQ(TraceListDensify(1.0, list), ERR_NULL_OBJECT);
  EXPECT_EQ(RingCount(first), 5);
  EXPECT_EQ(RingCount(last), 2);
  EXPECT_EQ(TraceListDensify(1.0, nullptr), ERR_BAD_ARGUMENT);
  TraceListFree(&list);
}

}  // namespace
