/*
 * Checks the trace profile functions one by one: conflicts between two traces, the start of a
 * closed trace, the tool offset at a depth, the ordering of nested passes into linked groups, and
 * the turning of traces by flags. Most tests walk a table of cases and label a failure with the
 * case's text or flags. Small helpers build pass nodes and squares and turn groups into strings
 * such as PLP. Ownership decides the cleanup: ScopedTraces holds loose traces, while lists and
 * nests built from TraceFromPoints go through their own free calls.
 */
#include "traceprofile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mtool_fixture.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"

// The two traces have different roles: the middle and end of a are measured against b, while a
// start of a that lies near b does not count. The limit is strict, so a gap of 0.5 with distance
// 0.5 gives 0. With distance 0 only a real crossing counts, not a touch at a free end.
TEST(TraceProfile, ConflictsByDistanceAndCrossing) {
  struct Case {
    const char* what;
    double distance;
    std::vector<POINT3_t> a;
    std::vector<POINT3_t> b;
    int32_t expected;
  };
  const Case cases[] = {
      {"crossing, no distance", 0.0, {{0, 0, 0}, {10, 0, 0}}, {{5, -1, 0}, {5, 1, 0}}, 1},
      {"apart, no distance", 0.0, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 0}, {6, 0.5, 0}}, 0},
      // The end point is far from b: the middle alone is the conflict.
      {"middle near", 1.0, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 0}, {6, 0.5, 0}}, 1},
      {"middle far enough", 0.3, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 0}, {6, 0.5, 0}}, 0},
      {"end near", 1.0, {{0, 0, 0}, {10, 0, 0}}, {{10, 0.5, 0}, {12, 0.5, 0}}, 1},
      {"start near only", 1.0, {{0, 0, 0}, {10, 0, 0}}, {{-2, 0.5, 0}, {0, 0.5, 0}}, 0},
      // Distance is measured in plan view.
      {"above in z", 1.0, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 50}, {6, 0.5, 50}}, 1},
      {"touching at a free end", 0.0, {{0, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {10, 5, 0}}, 0},
      {"exactly at the distance", 0.5, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 0}, {6, 0.5, 0}}, 0},
  };
  for (const Case& c : cases) {
    ScopedTraces traces;
    EXPECT_EQ(TraceProfileConflicts(c.distance, traces.Make(c.a), traces.Make(c.b)), c.expected) << c.what;
  }
}

TEST(TraceProfile, FailedCrossingCountIsAConflict) {
  ScopedTraces traces;
  // A trace without a segment of any length cannot be tested: counted as a conflict.
  TRACE_t* point = traces.Make({{0, 0, 0}, {0, 0, 0}});
  // This line lies well away from the point and the distance is 0, so neither nearness nor a
  // crossing could explain the 1 expected below.
  TRACE_t* line = traces.Make({{5, 5, 0}, {6, 5, 0}});
  EXPECT_EQ(TraceProfileConflicts(0.0, point, line), 1);
}

// The nearest start point wins if it is closer than the distance: (3, -1) is 1 from the bottom
// side but (10, 2.5) lies on the right side, so the trace then starts at (10, 2.5). The limit is
// strict, so a point exactly 1.0 away with distance 1.0 changes nothing.
TEST(TraceProfile, SetStartAtNearestStartPointOrLongestSegment) {
  // A closed 10 x 4 rectangle starting at the origin; its longest side is
  // the first one (the bottom, before the top of the same length).
  const std::vector<POINT3_t> rectangle{{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {0, 4, 0}, {0, 0, 0}};
  struct Case {
    const char* what;
    std::vector<std::vector<POINT3_t>> starts;  // start points as one-vertex traces
    double distance;
    // Fallback when no start point is within reach: nonzero moves the start to the middle of the
    // longest side, here (5, 0) on the bottom from (0, 0) to (10, 0).
    int32_t longest;
    POINT3_t expectedStart;
  };
  const Case cases[] = {
      {"nearest start within reach", {{{3, -1, 0}}, {{10, 2.5, 0}}}, 2.0, 0, {10, 2.5, 0}},
      {"point in space above the side", {{{10, 2, 3}}}, 5.0, 0, {10, 2, 0}},
      {"start exactly at the distance stays", {{{4, -1, 0}}}, 1.0, 0, {0, 0, 0}},
      {"start too far, no flag", {{{4, -5, 0}}}, 1.0, 0, {0, 0, 0}},
      {"start too far, flag: longest side", {{{4, -5, 0}}}, 1.0, 1, {5, 0, 0}},
      {"no starts, flag: longest side", {}, 0.0, 1, {5, 0, 0}},
      {"no starts, no flag", {}, 0.0, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    ScopedTraces traces;
    TRACE_t* trace = traces.Make(rectangle);
    std::vector<TRACE_t*> starts;
    for (const auto& points : c.starts) starts.push_back(traces.Make(points));
    TRACELISTNODE_t* list = starts.empty() ? nullptr : TraceListFromTraces(starts);
    EXPECT_EQ(TraceProfileSetStart(list, c.distance, c.longest, trace), 0) << c.what;
    const std::vector<POINT3_t> positions = TracePositions(trace);
    // Stops here on an empty result, because front() and back() below need at least one vertex.
    ASSERT_FALSE(positions.empty()) << c.what;
    ExpectPointNear(positions.front(), c.expectedStart, 1e-9, c.what);
    // A closed trace repeats its first vertex as its last, so moving the start has to move both
    // ends together.
    ExpectPointNear(positions.back(), c.expectedStart, 1e-9, c.what);
    EXPECT_EQ(TraceIsClosed(trace), 1) << c.what;
    if (list != nullptr) {
      // The list's traces belong to the scope.
      TRACELISTNODE_t* node = list;
      // The nodes form a ring without a null end, so the walk stops on coming back to the first
      // node. Clearing the trace pointers keeps TraceListFree from releasing traces that
      // ScopedTraces releases as well.
      do {
        node->trace = nullptr;
        node = static_cast<TRACELISTNODE_t*>(node->next);
      } while (node != list);
      TraceListFree(&list);
    }
  }
}

// An open trace is left as it is and still reported as success, even with the longest-side flag
// set. A null list is accepted; a null trace gives -9.
TEST(TraceProfile, SetStartLeavesOpenTracesAndRefusesNull) {
  ScopedTraces traces;
  TRACE_t* open = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 4, 0}});
  EXPECT_EQ(TraceProfileSetStart(nullptr, 0.0, 1, open), 0);
  ExpectTracePositionsEqual(TracePositions(open), {{0, 0, 0}, {10, 0, 0}, {10, 4, 0}});
  EXPECT_EQ(TraceProfileSetStart(nullptr, 0.0, 1, nullptr), -9);
}

TEST(TraceProfile, OffsetAtDepthIsTheRadiusAtTheStartHeightPlusExtra) {
  // A ball of radius 3: the radius at a height h above the tip below the
  // ball's top is sqrt(h (6 - h)), so the height asked is pinned.
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  struct Case {
    const char* what;
    const MILLTOOL_t* tool;
    double startZ;
    double levelZ;
    double extra;
    // 0 and 1 both keep the full radius in these cases. At -1 the radius drops out and just the
    // extra remains, so the tool may then be null; a value 1e-15 off -1 is still taken as -1.
    double compensation;
    double expected;
  };
  // For the ball, the height is startZ minus levelZ: 3 - 2 = 1 gives sqrt(1 * 5) plus the extra
  // 0.5, and -1 - (-4) = 3 gives sqrt(3 * 3) = 3. The flat mill has radius 5 at every height
  // tested, so 5 + 0.25 = 5.25.
  const Case cases[] = {
      {"flat, any height", flat.get(), 5.0, 2.0, 0.25, 0.0, 5.25},
      {"ball, start at the level: height 0", ball.get(), 2.0, 2.0, 0.0, 0.0, 0.0},
      {"ball, start 1 above the level", ball.get(), 3.0, 2.0, 0.5, 0.0, std::sqrt(5.0) + 0.5},
      {"ball, start 3 above the level", ball.get(), -1.0, -4.0, 0.0, 1.0, 3.0},
      {"no radius for compensation -1", flat.get(), 5.0, 2.0, 0.25, -1.0, 0.25},
      {"no radius and no tool asked", nullptr, 5.0, 2.0, -0.5, -1.0 + 1e-15, -0.5},
  };
  for (const Case& c : cases) {
    ScopedTraces traces;
    // The second vertex is 1 lower, which shows that the start height is the one used. Taking the
    // end in the case 1 above the level would give height 0 and an offset of 0.5.
    TRACE_t* trace = traces.Make({{0, 0, c.startZ}, {10, 0, c.startZ - 1.0}});
    double out = -99.0;
    EXPECT_EQ(TraceProfileOffsetAtDepth(trace, c.tool, c.levelZ, c.extra, c.compensation, &out), 0) << c.what;
    EXPECT_NEAR(out, c.expected, 1e-9) << c.what;
  }
}

TEST(TraceProfile, OffsetAtDepthFailuresLeaveTheOutput) {
  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  MillHolder none(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  // Both mills come from the same spec, so the type alone makes this one fail.
  none->type = MILL_NONE;
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 0}});
  TRACE_t* empty = nullptr;
  // A ring without elements is a trace pointer that is not null but has no vertices. That
  // separates -19 from the -2 for a null trace.
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  struct Case {
    const char* what;
    const TRACE_t* trace;
    const MILLTOOL_t* tool;
    double compensation;
    int32_t expected;
  };
  const Case cases[] = {
      {"null trace", nullptr, flat.get(), 0.0, -2},
      {"trace without vertices", empty, flat.get(), 0.0, -19},
      {"null tool", trace, nullptr, 0.0, -2},
      {"tool type without a radius", trace, none.get(), 0.0, -2},
  };
  for (const Case& c : cases) {
    // No case could compute -99, so finding it afterwards proves that a failed call did not write
    // the output.
    double out = -99.0;
    EXPECT_EQ(TraceProfileOffsetAtDepth(c.trace, c.tool, 0.0, 1.0, c.compensation, &out), c.expected) << c.what;
    EXPECT_EQ(out, -99.0) << c.what;
  }
  EXPECT_EQ(TraceProfileOffsetAtDepth(trace, flat.get(), 0.0, 1.0, 0.0, nullptr), -2);
  RingFree(&empty);
}

namespace {

// A pass node holding a copy of the points as its trace.
TRACENEST_t* PassNode(const std::vector<POINT3_t>& points) {
  TRACENEST_t* node = nullptr;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns one. The node takes over the new trace, which goes when the nest is
  // freed.
  EXPECT_EQ(TraceNestCreate(TraceFromPoints(points), &node), 0);
  return node;
}

// Closed and counter-clockwise, starting and ending at the lower left corner (x0, y0). The pass
// order and orientation tests depend on that start and direction.
std::vector<POINT3_t> Square(double x0, double y0, double size) {
  return {{x0, y0, 0}, {x0 + size, y0, 0}, {x0 + size, y0 + size, 0}, {x0, y0 + size, 0}, {x0, y0, 0}};
}

// The tags of the group lists, one string per group (P pass, L link).
std::vector<std::string> GroupTags(const TRACEGROUP_t* groups) {
  std::vector<std::string> out;
  TraceListForEach(const_cast<TRACEGROUP_t*>(groups), [&](TRACEGROUP_t* group) {
    std::string tags;
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      // An unexpected tag becomes '?', so it shows up in the comparison instead of being dropped.
      tags += node->tag == TRACEPROFILE_TAG_PASS ? 'P' : node->tag == TRACEPROFILE_TAG_LINK ? 'L' : '?';
    });
    out.push_back(tags);
  });
  return out;
}

}  // namespace

// A first pass with one pass made from it: the inner one first, linked when
// it starts within 1.5 link distances of where the other ends.
TEST(TraceProfile, OrderPassesLinksNearPassesAndGroupsFarOnes) {
  struct Case {
    const char* what;
    double childOffset;  // the child square's corner from the parent's
    double linkDistance;
    std::vector<std::string> groups;
  };
  // The child is shifted in x only, so its end and the parent's start are childOffset apart. A gap
  // of 2 is within 1.5 * 2 = 3 but beyond 1.5 * 1.3 = 1.95, which splits the groups. A gap of 3
  // against a limit of 3 still links, so this limit is inclusive.
  const Case cases[] = {
      {"within reach", 2.0, 2.0, {"PLP"}},
      {"beyond reach", 2.0, 1.3, {"P", "P"}},
      {"exactly at reach", 3.0, 2.0, {"PLP"}},
  };
  for (const Case& c : cases) {
    TRACENEST_t* region = nullptr;
    ASSERT_EQ(TraceNestCreate(nullptr, &region), 0);
    TRACENEST_t* parent = PassNode(Square(0, 0, 20));
    parent->children = PassNode(Square(c.childOffset, 0, 20 - 2 * c.childOffset));
    region->subTree = parent;
    ASSERT_EQ(TraceProfileOrderPasses(0, 0, c.linkDistance, region), 0) << c.what;
    EXPECT_EQ(GroupTags(region->passGroups), c.groups) << c.what;
    // Ordering moves the passes out of the tree into the groups, leaving the tree empty.
    EXPECT_EQ(region->subTree, nullptr) << c.what;
    // The inner pass comes first.
    POINT3_t start{};
    ASSERT_EQ(TraceGetEnds(0, region->passGroups->traces->trace, &start, nullptr), 0);
    ExpectPointNear(start, {c.childOffset, 0, 0}, 1e-9, c.what);
    TraceNestListFree(&region);
  }
}

// The uncut markers of a pass ride on its trace once it is grouped.
TEST(TraceProfile, OrderPassesAttachesTheUncutList) {
  TRACENEST_t* region = nullptr;
  ASSERT_EQ(TraceNestCreate(nullptr, &region), 0);
  region->subTree = PassNode(Square(0, 0, 10));
  region->subTree->cleanupPasses = TraceListFromTraces({TraceFromPoints(Square(4, 4, 1))});
  ASSERT_EQ(TraceProfileOrderPasses(0, 0, 1.0, region), 0);
  const TRACE_t* pass = region->passGroups->traces->trace;
  ASSERT_NE(pass->attachments, nullptr);
  EXPECT_EQ(pass->attachments->kind, TRACEATTACH_TRACELIST);
  EXPECT_EQ(TraceListCount(static_cast<TRACELISTNODE_t*>(pass->attachments->data)), 1);
  TraceNestListFree(&region);
}

// A chain 100,000 passes deep is built, grouped and freed without a call
// level per pass.
TEST(TraceProfile, DeepPassChainNeedsNoDeepStack) {
  constexpr int32_t kCount = 100000;
  MillHolder flat(MillSpec{MILL_FLAT, 6, 0, 20, 50, 0, 20});
  TRACENEST_t* region = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{-5, -5, 0}, {5, -5, 0}, {0, 5, 0}, {-5, -5, 0}}), &region), 0);
  region->subTree = PassNode({{-10, -10, 0}, {10, -10, 0}, {0, 12, 0}, {-10, -10, 0}});
  ASSERT_EQ(TraceProfileNextPasses(flat.get(), 0.0, 0, 1.0, 0, 1, 0.0, 0, kCount, 0.01, nullptr, 0, 0.0, nullptr,
                                   nullptr, region, region->subTree),
            0);
  ASSERT_EQ(TraceProfileOrderPasses(0, 0, 1.0, region), 0);
  ASSERT_EQ(BsListCount(region->passGroups), 1);
  // 100,000 passes in one group with a link between neighbours make 100,000 + 99,999 = 199,999
  // list entries.
  EXPECT_EQ(TraceListCount(region->passGroups->traces), 2 * kCount - 1);
  TraceNestListFree(&region);
}

// A negative, NaN or infinite reach is refused with -2 and leaves the pointer null, while 0 is
// valid. Freeing resets the caller's pointer and accepts a null address.
TEST(TraceProfile, PassDiagramsRefuseABadReach) {
  for (const double reach : {-1.0, std::nan(""), HUGE_VAL}) {
    TRACEPROFILEDIAGRAMS_t* diagrams = nullptr;
    EXPECT_EQ(TraceProfileDiagramsCreate(reach, &diagrams), -2) << reach;
    EXPECT_EQ(diagrams, nullptr) << reach;
  }
  EXPECT_EQ(TraceProfileDiagramsCreate(1.0, nullptr), -2);
  TRACEPROFILEDIAGRAMS_t* diagrams = nullptr;
  ASSERT_EQ(TraceProfileDiagramsCreate(0.0, &diagrams), 0);
  TraceProfileDiagramsFree(&diagrams);
  EXPECT_EQ(diagrams, nullptr);
  TraceProfileDiagramsFree(nullptr);
}

TEST(TraceProfile, OrientTracesByFlags) {
  const std::vector<POINT3_t> ccw = Square(0, 0, 10);
  const std::vector<POINT3_t> cw{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}};
  const std::vector<POINT3_t> open{{0, 0, 0}, {10, 0, 0}};
  struct Case {
    int32_t flags;
    std::vector<bool> reversed;  // counter-clockwise, clockwise, open
  };
  // Bit 0x1 keeps directions; without it traces are reversed. Bit 0x4 makes closed traces
  // counter-clockwise and 0x8 makes them clockwise, whatever 0x1 says, and 0x4 wins when both are
  // set. The open trace follows 0x1 alone: 0x5 keeps it, 0x4 reverses it.
  const Case cases[] = {
      {0x0, {true, true, true}},    {0x1, {false, false, false}}, {0x4, {false, true, true}},
      {0x5, {false, true, false}},  {0x8, {true, false, true}},   {0x9, {true, false, false}},
      {0xC, {false, true, true}},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(ccw), TraceFromPoints(cw), TraceFromPoints(open)});
    ASSERT_EQ(TraceProfileOrientTraces(c.flags, list), 0);
    const std::vector<TRACE_t*> traces = TraceListTraces(list);
    const std::vector<std::vector<POINT3_t>> before{ccw, cw, open};
    for (size_t i = 0; i < 3; ++i) {
      const std::vector<POINT3_t> now = TracePositions(traces[i]);
      // The second vertex reveals the direction, since both squares start at (0, 0) either way
      // round. The counter-clockwise one goes on to (10, 0), or to (0, 10) once reversed.
      const bool same = std::fabs(now[1].x - before[i][1].x) + std::fabs(now[1].y - before[i][1].y) < 1e-12;
      EXPECT_EQ(!same, c.reversed[i]) << c.flags << " trace " << i;
    }
    TraceListFree(&list);
  }
}

// By nesting: the outer loop counter-clockwise and the island clockwise,
// then everything reversed unless kept.
TEST(TraceProfile, OrientTracesByNesting) {
  // The outer loop is built clockwise and the island counter-clockwise, so 0x11 has to turn both.
  // With 0x10 the final reversal brings them back to the directions they were built with.
  for (const int32_t flags : {0x11, 0x10}) {
    TRACELISTNODE_t* list = TraceListFromTraces(
        {TraceFromPoints({{0, 0, 0}, {0, 20, 0}, {20, 20, 0}, {20, 0, 0}, {0, 0, 0}}), TraceFromPoints(Square(5, 5, 5))});
    ASSERT_EQ(TraceProfileOrientTraces(flags, list), 0);
    const std::vector<TRACE_t*> traces = TraceListTraces(list);
    int32_t outer = 0, island = 0;
    ASSERT_EQ(TraceGetOrientation(traces[0], &outer), 0);
    ASSERT_EQ(TraceGetOrientation(traces[1], &island), 0);
    const int32_t sign = flags == 0x11 ? 1 : -1;
    EXPECT_EQ(outer, sign) << flags;
    EXPECT_EQ(island, -sign) << flags;
    TraceListFree(&list);
  }
}
