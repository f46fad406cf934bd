/*
 * Tests the functions that plan cut heights and those that copy, split and restart traces, mostly
 * with tables of small cases worked out by hand. Level functions append to a circular ZLEVEL_t
 * list, which the helpers turn into a plain vector of heights for comparison; height collectors
 * work on an ARRAY_t of doubles instead. Many tests put a known value into the list, array or
 * output pointer before the call, so the result shows whether the call appended, replaced or left
 * it alone. Holders free lists, nests and arrays when a test leaves early on a failed ASSERT. The
 * last group probes a real plate or a height grid for the bottom and builds its levels down to
 * that.
 */
#include "tah.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "alloc_fixture.h"
#include "error.h"
#include "gbuff_fixture.h"
#include "mtool_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "tpos.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

// Walks the ring once and returns the heights in list order. The list has no null end, so the loop
// stops on coming back to the head, and a do-while is needed because the head is also the stop
// mark. On the way it checks that each successor points back, so a broken prev link fails
// whichever test reads the list.
std::vector<double> Heights(const ZLEVEL_t* levels) {
  std::vector<double> heights;
  if (levels == nullptr) return heights;
  const ZLEVEL_t* level = levels;
  do {
    heights.push_back(level->z);
    EXPECT_EQ(level->next->prev, level);
    level = level->next;
  } while (level != levels);
  return heights;
}

// The size check must come first and must be an ASSERT: it leaves this helper before the loop
// could index past the shorter vector. It ends only the helper, so the calling test goes on to its
// next check.
void ExpectHeights(const std::vector<double>& actual, const std::vector<double>& expected, double tol = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tol) << i;
}

// Equal neighbours fail too, so a user level that was added beside a level at the same height,
// instead of replacing it, would show here.
void ExpectStrictlyDescending(const std::vector<double>& heights) {
  for (size_t i = 1; i < heights.size(); ++i) EXPECT_GT(heights[i - 1], heights[i]) << i;
}

// An array of doubles holding values, freed with the holder.
ArrayPtr DoubleArray(const std::vector<double>& values) {
  ARRAY_t* array = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(double), 25, 25, &array), 0);
  for (const double value : values) EXPECT_EQ(ArrayAppend(&value, array), 0);
  return ArrayPtr(array);
}

// Copies the elements out, so a later call that changes the array does not alter what was read.
// The array must have been created with elements of the size of a double.
std::vector<double> Values(const ARRAY_t* array) {
  const auto* data = static_cast<const double*>(array->data);
  return std::vector<double>(data, data + array->count);
}

// Owns the list it points to. Level functions take the address of the member and may set or extend
// it; the destructor then frees whatever is there, including after a failed ASSERT.
struct LevelsHolder {
  ZLEVEL_t* list = nullptr;
  ~LevelsHolder() { TahLevelListFree(&list); }
};

// The height is set on the points before the trace is built from them. The caller owns the
// returned list; the tests hand it to a level, which frees it when cleared.
TRACELISTNODE_t* OneSquareList(double side, double z = 0.0) {
  Polygon square = SquarePolygon(side);
  for (POINT3_t& point : square) point.z = z;
  return TraceListFromTraces({ClosedTrace(square)});
}

}  // namespace

// ---- Cut levels ---------------------------------------------------------------

TEST(TahCutLevels, RangesAndUserLevels) {
  // An empty userAfter means that the call must leave the user array as it was; the check at the
  // end of the loop then compares with user instead.
  struct Row {
    const char* what;
    double lift, top, depth1, step1, depth2, step2;
    std::vector<double> user;
    std::vector<double> expected;
    std::vector<double> userAfter;
  };
  const double lift = TAH_LEVEL_LIFT;
  // A range is divided into equal steps no larger than asked: depth 10 with step 3 needs four, so
  // each is 2.5 and the last level lands on the full depth. The second range counts on from the
  // end of the first: 8 and 6, then 5 and 4. A user level that meets a computed one replaces it,
  // otherwise it is put in by height; in both cases it takes the lift. Zero steps give just the
  // top, while a depth and step of opposite sign give nothing.
  const Row rows[] = {
      {"one range", 0, 10, 10, 3, 0, 0, {}, {7.5, 5, 2.5, 0}, {}},
      {"depth within the lift of the step", 0, 10, 0.5, 0.500005, 0, 0, {}, {9.5}, {}},
      {"both steps 0", 0, 10, 4, 0, 3, 0, {}, {10}, {}},
      {"finish range goes on", 0, 10, 4, 2, 2, 1, {}, {8, 6, 5, 4}, {}},
      {"user level on a level moves it up", lift, 10, 10, 2.5, 0, 0, {5.0000004}, {7.5, 5.0000004 + lift, 2.5, 0},
       {5.0000004 + lift}},
      {"user level between levels is added", lift, 10, 10, 2.5, 0, 0, {6}, {7.5, 6 + lift, 5, 2.5, 0}, {6 + lift}},
      {"no lift keeps the level", 0, 10, 10, 2.5, 0, 0, {5}, {7.5, 5, 2.5, 0}, {5}},
      {"opposite signs make no level", 0, 10, 4, -1, 0, 0, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ArrayPtr user = DoubleArray(row.user);
    LevelsHolder levels;
    ASSERT_EQ(TahCutLevels(row.lift, row.top, row.depth1, row.step1, row.depth2, row.step2, user.get(), &levels.list),
              0);
    const std::vector<double> heights = Heights(levels.list);
    ExpectHeights(heights, row.expected);
    ExpectStrictlyDescending(heights);
    // The user array is output as well as input: lifted values are written back into it, so a
    // caller reusing the array passes in the lifted heights.
    ExpectHeights(Values(user.get()), row.userAfter.empty() ? row.user : row.userAfter);
  }
}

TEST(TahCutLevels, AppendsBehindTheLevelsThereAndAgainLiftsTheLiftedUserLevels) {
  LevelsHolder levels;
  // Leaves one level at 15 in the list. The next call makes 5 and 0 below 10; the user level 5
  // falls on the first of them and is lifted by 1 to 6, which gives 15, 6, 0.
  ASSERT_EQ(TahCutLevels(0, 20, 5, 5, 0, 0, nullptr, &levels.list), 0);
  ArrayPtr user = DoubleArray({5});
  ASSERT_EQ(TahCutLevels(1, 10, 10, 5, 0, 0, user.get(), &levels.list), 0);
  ExpectHeights(Heights(levels.list), {15, 6, 0});
  // The array holds the lifted value; a second call lifts it again.
  ASSERT_EQ(TahCutLevels(1, 10, 10, 5, 0, 0, user.get(), &levels.list), 0);
  ExpectHeights(Values(user.get()), {7});
}

TEST(TahCutLevels, BadCountsAreRejectedAndNothingIsAppended) {
  struct Row {
    double depth, step;
  };
  // Each pair spoils the level count in its own way: 1000 / 1e-3 asks for a million levels, NAN
  // and INFINITY give no usable count, and 1 / 1e-300 is far beyond the range of an integer.
  const Row rows[] = {{1000, 1e-3}, {NAN, 1}, {INFINITY, 1}, {1, 1e-300}};
  for (const Row& row : rows) {
    LevelsHolder levels;
    ASSERT_EQ(TahCutLevels(0, 10, 1, 1, 0, 0, nullptr, &levels.list), 0);
    EXPECT_EQ(TahCutLevels(0, 10, row.depth, row.step, 0, 0, nullptr, &levels.list), ERR_BAD_ARGUMENT) << row.depth;
    // Here the first range is good and only the second is bad. The list must still hold just the 9
    // from the setup call, so both ranges have to be accepted before a level is linked in.
    EXPECT_EQ(TahCutLevelsAboveFloor(0, 10, 1, 1, row.depth, row.step, 0, nullptr, &levels.list), ERR_BAD_ARGUMENT);
    ExpectHeights(Heights(levels.list), {9});
  }
  EXPECT_EQ(TahCutLevels(0, 10, 1, 1, 0, 0, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

TEST(TahCutLevels, EachAllocationFailingLeavesTheListAsItWas) {
  AllocHookGuard guard;
  // A clean run counts the allocations, so that the sweep below can make each of them fail in
  // turn. The arguments must match those of the swept call, otherwise the count would not fit it.
  const int64_t count = AllocationsOf([] {
    ZLEVEL_t* levels = nullptr;
    EXPECT_EQ(TahCutLevels(0, 10, 10, 3, 0, 0, nullptr, &levels), 0);
    TahLevelListFree(&levels);
  });
  // The counted call makes four levels, 7.5, 5, 2.5 and 0. A count above four shows that the sweep
  // reaches beyond one allocation per level.
  ASSERT_GT(count, 4);
  LevelsHolder levels;
  // Puts a level at 20 into the list first. After each failure exactly this level must remain, so
  // levels built before the failing allocation may not stay linked behind it.
  ASSERT_EQ(TahCutLevels(0, 30, 10, 10, 0, 0, nullptr, &levels.list), 0);
  WithEachAllocationFailing(
      count, [&] { return TahCutLevels(0, 10, 10, 3, 0, 0, nullptr, &levels.list); },
      [&](int32_t status, int64_t n) {
        EXPECT_EQ(status, ERR_OUT_OF_MEMORY) << n;
        ExpectHeights(Heights(levels.list), {20});
      });
}

TEST(TahCutLevelsAboveFloor, NothingBelowTheFloor) {
  struct Row {
    const char* what;
    double top, depth1, step1, depth2, step2, floor;
    std::vector<double> user;
    std::vector<double> expected;
  };
  // The two ranges treat the floor differently. The rough range replaces its first level below the
  // floor with the floor: 7.5, 5, then 4 in place of 2.5. The finish range just stops: from 6 in
  // steps of 4/3 it reaches 4.67, and the next, 3.33, lies below 3.5 and is dropped without adding
  // a level at 3.5.
  const Row rows[] = {
      {"rough range clamps to the floor", 10, 10, 3, 0, 0, 4, {}, {7.5, 5, 4}},
      {"finish range stops above the floor", 10, 4, 2, 4, 1.5, 3.5, {}, {8, 6, 4.6666666666666667}},
      {"finish range ends at the floor", 10, 6, 3, 4, 2, 4, {}, {7, 4}},
      {"user level below the floor is dropped", 10, 4, 2, 0, 0, 5, {7, 2}, {8, 7, 6}},
      {"both ranges empty: the top, even below the floor", 3, 4, 0, 0, 0, 5, {}, {3}},
      {"no height at all: the floor", 3, 4, -1, 0, 0, 1, {}, {1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ArrayPtr user = DoubleArray(row.user);
    LevelsHolder levels;
    ASSERT_EQ(TahCutLevelsAboveFloor(0, row.top, row.depth1, row.step1, row.depth2, row.step2, row.floor, user.get(),
                                     &levels.list),
              0);
    ExpectHeights(Heights(levels.list), row.expected, 1e-9);
  }
}

// ---- Step levels ----------------------------------------------------------------

TEST(TahStepLevels, EvenStepsAndUserLevels) {
  struct Row {
    double top, bottom, step;
    std::vector<double> user;
    std::vector<double> expected;
  };
  // Without user levels the step is evened out, 10 over four steps being 2.5. With a user level at
  // 6 the full step of 3 is kept: 7, then 6 since 4 would pass it, then 3 and 0 counted from
  // there. A user level above the top, such as 12, has no effect. A step of 0 is accepted when top
  // and bottom are equal, and a top below the bottom gives the bottom alone.
  const Row rows[] = {
      {10, 0, 3, {}, {7.5, 5, 2.5, 0}},
      {10, 0, 3, {6}, {7, 6, 3, 0}},
      {10, 0, 2.5, {}, {7.5, 5, 2.5, 0}},
      {5, 5, 0, {}, {5}},
      {10, 0, 3, {12, 6}, {7, 6, 3, 0}},
      {4, 5, 1, {}, {5}},
  };
  for (const Row& row : rows) {
    ArrayPtr user = DoubleArray(row.user);
    // The 99 must be gone afterwards: this function replaces the contents of the array, unlike
    // TahCutLevels, which appends to its list.
    ArrayPtr heights = DoubleArray({99});
    ASSERT_EQ(TahStepLevels(row.top, row.bottom, row.step, user.get(), heights.get()), 0);
    ExpectHeights(Values(heights.get()), row.expected);
  }
}

TEST(TahStepLevels, AStepNotAboveZeroIsRejectedNotLoopedOn) {
  // The last step is above zero but would ask for 1e10 levels over a height of 10, so it is
  // refused like the others. The 99 staying in the array shows that a refused call does not clear
  // it first.
  const double steps[] = {0, -1, NAN, 1e-9};
  for (const double step : steps) {
    ArrayPtr heights = DoubleArray({99});
    EXPECT_EQ(TahStepLevels(10, 0, step, nullptr, heights.get()), ERR_BAD_ARGUMENT) << step;
    ExpectHeights(Values(heights.get()), {99});
  }
  EXPECT_EQ(TahStepLevels(10, 0, 1, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

// ---- Level lists ----------------------------------------------------------------

namespace {

// A list of levels at 4, 3, 2, 1, each with boundaries where asked.
ZLEVEL_t* LevelsWithBoundaries(const std::vector<bool>& withBoundaries) {
  ZLEVEL_t* levels = nullptr;
  // The first level stands at the number of entries and each next one is 1 lower, so the last is
  // at 1 for a vector of any length. Tests can therefore tell from the heights which entries were
  // removed.
  double z = static_cast<double>(withBoundaries.size());
  for (const bool with : withBoundaries) {
    ZLEVEL_t* level = nullptr;
    EXPECT_EQ(TahLevelCreate(z, &level), 0);
    if (with) level->boundaries = OneSquareList(1, z);
    TahLevelListAppend(level, &levels);
    z -= 1;
  }
  return levels;
}

}  // namespace

TEST(TahLevelListPruneEmpty, KeepsTheLevelsUpToTheFirstWithBoundariesAndTheHead) {
  LevelsHolder levels;
  levels.list = LevelsWithBoundaries({false, true, false, true});
  ZLEVEL_t* head = levels.list;
  // Only the level at 2 goes. The empty level at 4 stays because it comes before the first one
  // with boundaries, and since the head is kept, the function can take the list by value without
  // leaving the caller's pointer stale.
  TahLevelListPruneEmpty(levels.list);
  EXPECT_EQ(levels.list, head);
  ExpectHeights(Heights(levels.list), {4, 3, 1});
}

TEST(TahLevelListPruneEmpty, AListWithoutBoundariesStaysAsItIs) {
  LevelsHolder levels;
  levels.list = LevelsWithBoundaries({false, false, false});
  // With no boundaries in the list there is no first producing level after which to prune, so
  // nothing is removed. The null call below checks that an empty list is accepted.
  TahLevelListPruneEmpty(levels.list);
  ExpectHeights(Heights(levels.list), {3, 2, 1});
  TahLevelListPruneEmpty(nullptr);
}

TEST(TahLevelList, ClearFreesWhatTheLevelsOwnAndKeepsTheNodes) {
  LevelsHolder levels;
  levels.list = LevelsWithBoundaries({true, true});
  ZLEVEL_t* first = levels.list;
  first->flags = ZLEVEL_FLAT;
  first->extraTraces = OneSquareList(2);
  first->altBoundaries = OneSquareList(3);
  ASSERT_EQ(TraceNestFromTraceList(first->boundaries, &first->nest), 0);
  first->subLevels = LevelsWithBoundaries({true});
  TRACENEST_t* copyNode = nullptr;
  ASSERT_EQ(TraceNestCreate(nullptr, &copyNode), 0);
  // nestCopy is the one pointer here that the level does not own. Clearing must leave it set and
  // its node alive, and the test frees the node itself at the end.
  first->nestCopy = copyNode;
  TahLevelListClear(levels.list);
  EXPECT_EQ(first->boundaries, nullptr);
  EXPECT_EQ(first->nest, nullptr);
  EXPECT_EQ(first->extraTraces, nullptr);
  EXPECT_EQ(first->altBoundaries, nullptr);
  EXPECT_EQ(first->subLevels, nullptr);
  EXPECT_EQ(first->nestCopy, copyNode);
  EXPECT_EQ(first->flags, ZLEVEL_FLAT);
  ExpectHeights(Heights(levels.list), {2, 1});
  (void)TraceNestListFree(&copyNode);
}

// ---- Height collectors --------------------------------------------------------------

TEST(TahCollectRegionLevels, IslandTopsAtEveryDepthMergedWithinAMillimetreThousandth) {
  // Owns the traces, while the nest nodes only point to them. That is why the nodes are given up
  // with TraceNestListRelease at the end and not with TraceNestListFree.
  ScopedTraces traces;
  auto loop = [&](double side, double offset, double z) {
    Polygon square = SquarePolygon(side, offset, offset);
    for (POINT3_t& point : square) point.z = z;
    return traces.Add(ClosedTrace(square));
  };
  RING_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  traces.Add(empty);
  TRACENEST_t* forest = nullptr;
  for (TRACE_t* trace : {loop(100, 0, 0), loop(60, 20, 8), loop(10, 2, 8.0005), loop(40, 30, 3), loop(10, 40, 5),
                         empty}) {
    TRACENEST_t* node = nullptr;
    ASSERT_EQ(TraceNestCreate(trace, &node), 0);
    BsListAppend(node, &forest);
  }
  // By hand: region 0 holds islands 1 (8) and 2 (8.0005, merged) and an
  // island without vertices; region 3 lies inside island 1 with island 4.
  std::vector<TRACENEST_t*> nodes;
  // Appending built one flat list. Popping it into a vector unlinks the nodes and lets them be
  // addressed by creation order, 0 to 5, when they are hung below each other; a node must leave
  // its old list before it joins another.
  while (forest != nullptr) {
    TRACENEST_t* node = nullptr;
    BsListPopFirst(&forest, &node);
    nodes.push_back(node);
  }
  BsListAppend(nodes[1], &nodes[0]->children);
  BsListAppend(nodes[2], &nodes[0]->children);
  BsListAppend(nodes[5], &nodes[0]->children);
  BsListAppend(nodes[3], &nodes[1]->children);
  BsListAppend(nodes[4], &nodes[3]->children);
  ArrayPtr heights = DoubleArray({20});
  // Only islands count, at each depth: 8 below region 0 and 5 below region 3, but not the regions'
  // own heights 0 and 3. The 8.0005 is merged into 8, the island without vertices is passed over,
  // and the 20 already in the array stays.
  ASSERT_EQ(TahCollectRegionLevels(nodes[0], heights.get()), 0);
  ExpectHeights(Values(heights.get()), {20, 8, 5});
  EXPECT_EQ(TahCollectRegionLevels(nodes[0], nullptr), ERR_BAD_ARGUMENT);
  TRACENEST_t* root = nodes[0];
  (void)TraceNestListRelease(&root);
}

TEST(TahTraceListLevels, DistinctStartHeightsTopDown) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 1}, {1, 0, 1}}),
                                               TraceFromPoints({{0, 0, 4}, {1, 0, 2}}),
                                               TraceFromPoints({{0, 0, 1.0004}, {1, 0, 0}}), nullptr});
  TraceListPtr owned(list);
  ArrayPtr heights = DoubleArray({7});
  // Only the start vertex of a trace matters, so the 2 and the 0 at the ends play no part. The
  // starts 1, 4 and 1.0004 are raised by 0.5, the near pair becomes one height and the result runs
  // from the top down. The null trace is skipped and the earlier 7 is replaced.
  ASSERT_EQ(TahTraceListLevels(list, 0.5, heights.get()), 0);
  ExpectHeights(Values(heights.get()), {4.5, 1.5});
}

// ---- Copies ----------------------------------------------------------------------

namespace {

std::vector<double> StartHeights(TRACELISTNODE_t* list) {
  std::vector<double> heights;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    // Reads the first vertex without a check, so the list may hold only traces that have vertices.
    heights.push_back(TraceNodeVertex(node->trace->first)->z);
    return 0;
  });
  return heights;
}

}  // namespace

TEST(TahTraceListCopyAtOrAbove, KeepsTracesFromTheLevelUpAndPassesOverUnreadableOnes) {
  RING_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  // The trace without vertices stands last: the copy still comes back.
  TraceListPtr list(TraceListFromTraces({TraceFromPoints({{0, 0, 6}, {1, 0, 6}}),
                                         TraceFromPoints({{0, 0, 5 - 1e-15}, {1, 0, 5}}),
                                         TraceFromPoints({{0, 0, 4.9}, {1, 0, 9}}), empty}));
  ZLEVEL_t* level = nullptr;
  ASSERT_EQ(TahLevelCreate(5, &level), 0);
  TRACELISTNODE_t* copy = nullptr;
  ASSERT_EQ(TahTraceListCopyAtOrAbove(list.get(), level, &copy), 0);
  TraceListPtr owned(copy);
  // The start vertex decides: 5 - 1e-15 still counts as at the level, while the trace starting at
  // 4.9 is left out although it ends at 9. The tolerance of 0 makes sure that the height is copied
  // unchanged and not snapped to 5.
  ExpectHeights(StartHeights(copy), {6, 5 - 1e-15}, 0);
  EXPECT_NE(copy->trace, list->trace);
  // Set to a known pointer so that the two failing calls can be seen to leave the output alone.
  // They also return different codes for a missing level and a missing list.
  TRACELISTNODE_t* untouched = copy;
  EXPECT_EQ(TahTraceListCopyAtOrAbove(list.get(), nullptr, &untouched), ERR_NULL_OBJECT);
  EXPECT_EQ(TahTraceListCopyAtOrAbove(nullptr, level, &untouched), ERR_BAD_ARGUMENT);
  EXPECT_EQ(untouched, copy);
  TahLevelListFree(&level);
}

TEST(TahCopyTraceList, CopiesEveryTraceWithoutTheNodeData) {
  TraceListPtr list(TraceListFromTraces({TraceFromPoints({{0, 0, 1}, {1, 0, 1}}), TraceFromPoints({{0, 0, 2}})}));
  // The tag and the compensation sit on the list node and come back as 0 in the copy, whereas the
  // attribute belongs to the trace and is carried over. TahTraceCopyElements, tested next, drops
  // the attribute too.
  list->tag = 101;
  list->compensation = 203;
  list->trace->attribute = 202;
  TRACELISTNODE_t* copy = nullptr;
  ASSERT_EQ(TahCopyTraceList(list.get(), nullptr, &copy), 0);
  TraceListPtr owned(copy);
  ExpectHeights(StartHeights(copy), {1, 2}, 0);
  EXPECT_EQ(copy->tag, 0);
  EXPECT_EQ(copy->compensation, 0);
  EXPECT_EQ(copy->trace->attribute, 202);
  EXPECT_EQ(TahCopyTraceList(nullptr, nullptr, &copy), ERR_BAD_ARGUMENT);
}

TEST(TahTraceCopyElements, VerticesWithoutTheMotionCode) {
  TracePtr trace(TraceFromPoints({{0, 0, 0}, {1, 2, 3}}, {1, 2}));
  trace->attribute = 101;
  // A pointer that is neither null nor usable, to show that the failing call itself sets the
  // output to null.
  TRACE_t* copy = reinterpret_cast<TRACE_t*>(0x1);
  EXPECT_EQ(TahTraceCopyElements(nullptr, &copy), ERR_BAD_ARGUMENT);
  EXPECT_EQ(copy, nullptr);
  ASSERT_EQ(TahTraceCopyElements(trace.get(), &copy), 0);
  TracePtr owned(copy);
  EXPECT_EQ(copy->attribute, 0);
  ExpectTracePositionsEqual(TracePositions(copy), TracePositions(trace.get()));
  EXPECT_EQ(TraceVertexAtIndex(copy, 1)->flags, 2);
}

// ---- Side flags ------------------------------------------------------------------

namespace {

// A closed hexagon-like trace of six vertices (the sixth repeats the first).
TRACE_t* SixVertexTrace(const std::vector<int32_t>& flags) {
  // Takes one flag per vertex. The sixth vertex has the position of the first but its own flag, so
  // a case can give the two ends of the loop different flags.
  return TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {15, 5, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}, flags);
}

}  // namespace

TEST(TahSplitTraceByFlags, WholeCopiesDropsAndRuns) {
  struct Row {
    const char* what;
    std::vector<int32_t> flags;
    int32_t whole;
    std::vector<std::vector<POINT3_t>> pieces;
  };
  // A piece takes in the neighbouring vertex at each end of its run. In the case across the start
  // the vertices 4, 5 and 0 are on material, so the piece runs from vertex 3 to vertex 1, and the
  // position shared by vertices 5 and 0 appears once. In the last case the split vertex 0x40
  // between two material vertices does not cut the piece.
  const Row rows[] = {
      {"all on material", {1, 1, 1, 1, 1, 1}, 1,
       {{{0, 0, 0}, {10, 0, 0}, {15, 5, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}}},
      {"all open", {2, 2, 2, 2, 2, 2}, 0, {}},
      {"one piece across the start", {1, 2, 2, 2, 1, 1}, 0, {{{10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}}}},
      {"split ends between material", {1, 0x40, 1, 0, 0, 0}, 0, {{{0, 0, 0}, {10, 0, 0}, {15, 5, 0}, {10, 10, 0}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TracePtr trace(SixVertexTrace(row.flags));
    TRACELISTNODE_t* list = nullptr;
    // Starts at neither 0 nor 1, so the check also shows that the call writes the value when the
    // trace was not taken whole.
    int32_t whole = -1;
    ASSERT_EQ(TahSplitTraceByFlags(trace.get(), &list, &whole), 0);
    TraceListPtr owned(list);
    EXPECT_EQ(whole, row.whole);
    ASSERT_EQ(TraceListCount(list), static_cast<int32_t>(row.pieces.size()));
    if (!row.pieces.empty()) {
      ExpectTracePositionsEqual(TracePositions(list->trace), row.pieces[0]);
      // Even a trace taken whole must be a new one: the list and the test's own holder each free
      // theirs.
      EXPECT_NE(list->trace, trace.get());
    }
  }
  int32_t whole = 0;
  TRACELISTNODE_t* list = nullptr;
  EXPECT_EQ(TahSplitTraceByFlags(nullptr, &list, &whole), ERR_BAD_ARGUMENT);
}

TEST(TahTraceRunsWithFlag, ChainsWithTheTracesAlreadyInTheList) {
  TracePtr trace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {4, 4, 0, 0}));
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{-1, 0, 0}, {0, 0, 0}})});
  // Vertices 0 and 1 carry the flag and the run takes in vertex 2 as its end. It begins where the
  // trace in the list ends, at the origin, so it is joined to that trace and the shared point is
  // kept once.
  ASSERT_EQ(TahTraceRunsWithFlag(4, trace.get(), &list), 0);
  TraceListPtr owned(list);
  ASSERT_EQ(TraceListCount(list), 1);
  ExpectTracePositionsEqual(TracePositions(list->trace), {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(TahTraceRunsWithFlag(4, nullptr, &list), ERR_BAD_ARGUMENT);
}

// ---- Positions ---------------------------------------------------------------------

TEST(TahTracePositions, PieceBetweenTwoPositionsBothWays) {
  TracePtr square(ClosedTrace(SquarePolygon(10)));
  RINGNODE_t* first = square->first;
  RINGNODE_t* third = BsListNext(BsListNext(first));
  // A position names the vertex before it and the fraction along the following segment: halfway
  // from (0, 0) to (10, 0) is (5, 0). The second one lies halfway from (10, 10) to (0, 10). Point
  // and fraction are given separately and have to agree.
  const TRACEPOS_t a{square.get(), first, 5, 0, 0, 0.5};
  const TRACEPOS_t b{square.get(), third, 5, 10, 0, 0.5};
  TRACE_t* piece = nullptr;
  ASSERT_EQ(TahTraceBetweenPositions(1, square.get(), &a, &b, &piece), 0);
  TracePtr forward(piece);
  ExpectTracePositionsEqual(TracePositions(piece), {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {5, 10, 0}});
  // Direction 0 walks against the vertex order, from (5, 0) back over (0, 0) and (0, 10). The
  // closing vertex, which repeats the first, must not show up as a second (0, 0).
  ASSERT_EQ(TahTraceBetweenPositions(0, square.get(), &a, &b, &piece), 0);
  TracePtr backward(piece);
  ExpectTracePositionsEqual(TracePositions(piece), {{5, 0, 0}, {0, 0, 0}, {0, 10, 0}, {5, 10, 0}});
  EXPECT_EQ(TahTraceBetweenPositions(1, nullptr, &a, &b, &piece), ERR_BAD_ARGUMENT);
  EXPECT_EQ(piece, nullptr);
}

TEST(TahTracePositions, RestartingAClosedTraceKeepsItClosed) {
  struct Row {
    int32_t node;
    double t;
    POINT3_t point;
    std::vector<POINT3_t> expected;
  };
  // At fraction 0.5 a new vertex is inserted and becomes both start and end, so five vertices
  // become six. At fraction 0 the vertex already there is used, and the old start, no longer an
  // end, is reduced from two vertices to one. The last case starts where the trace already starts
  // and changes nothing.
  const Row rows[] = {
      {1, 0.5, {10, 5, 0}, {{10, 5, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}, {10, 5, 0}}},
      {2, 0, {10, 10, 0}, {{10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}, {10, 10, 0}}},
      {0, 0, {0, 0, 0}, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}},
  };
  for (const Row& row : rows) {
    TracePtr square(ClosedTrace(SquarePolygon(10)));
    const TRACEPOS_t position{square.get(), RingGetNodeAt(square.get(), row.node), row.point.x, row.point.y,
                              row.point.z, row.t};
    ASSERT_EQ(TahTraceStartAtPosition(&position, square.get()), 0);
    ExpectTracePositionsEqual(TracePositions(square.get()), row.expected);
  }
  TracePtr open(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  const TRACEPOS_t middle{open.get(), RingGetNodeAt(open.get(), 1), 1, 0, 0, 0};
  // An open trace has no closing segment to turn around, so the call succeeds and leaves the
  // vertices in their order.
  ASSERT_EQ(TahTraceStartAtPosition(&middle, open.get()), 0);
  ExpectTracePositionsEqual(TracePositions(open.get()), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
}

TEST(TahTracePositions, SplitRunStartAndSideChange) {
  TracePtr trace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {1, 0x40, 0x40, 2, 2}));
  RINGNODE_t* node = nullptr;
  // The run of split vertices covers 1 and 2; the first of them is returned, with its ring node
  // through the second argument. Without such a vertex both results are null.
  TRACEVERTEX_t* vertex = TahFindSplitRunStart(trace.get(), &node);
  ASSERT_NE(vertex, nullptr);
  EXPECT_EQ(node, RingGetNodeAt(trace.get(), 1));
  EXPECT_EQ(vertex->x, 1);
  TracePtr plain(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}, {1, 1}));
  EXPECT_EQ(TahFindSplitRunStart(plain.get(), &node), nullptr);
  EXPECT_EQ(node, nullptr);

  RINGNODE_t* first = trace->first;
  RINGNODE_t* change = nullptr;
  int32_t sides = 0;
  TahFindSideChange(RingGetNodeAt(trace.get(), 4), &first, &change, &sides);
  EXPECT_EQ(change, RingGetNodeAt(trace.get(), 1));  // the split vertex where side 1 turns to side 2
  TracePtr same(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {1, 1, 1}));
  first = same->first;
  // With one side throughout there is no change to find, so the node handed in comes back as the
  // result and the side is reported.
  TahFindSideChange(RingGetNodeAt(same.get(), 2), &first, &change, &sides);
  EXPECT_EQ(change, RingGetNodeAt(same.get(), 2));
  EXPECT_EQ(sides, 1);
}

TEST(TahRingInsertAfter, InsertsACopy) {
  TracePtr trace(TraceFromPoints({{0, 0, 0}, {2, 0, 0}}));
  TRACEVERTEX_t vertex{};
  vertex.x = 1;
  ASSERT_EQ(TahRingInsertAfter(trace.get(), &vertex, trace->first), 0);
  ExpectTracePositionsEqual(TracePositions(trace.get()), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(TahRingInsertAfter(nullptr, &vertex, trace->first), ERR_BAD_ARGUMENT);
}

// ---- Levels below a probed bottom ---------------------------------------------------

namespace {

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { (void)TraceListFree(&list); }
};

struct NestHolder {
  TRACENEST_t* node = nullptr;
  ~NestHolder() { (void)TraceNestListFree(&node); }
};

// A region node over the square [-half, half]^2 at height z.
void MakeSquareRegion(double half, double z, NestHolder* holder) {
  // The fifth point repeats the first, which closes the trace. The height z is that of the
  // boundary only; the buffer test passes 0 and still expects levels down to 4, so the bottom does
  // not come from the region.
  TRACE_t* trace = TraceFromPoints({{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z},
                                    {-half, -half, z}});
  ASSERT_EQ(TraceNestCreate(trace, &holder->node), 0);
}

// A ball over a plate at z = 4.
class PlateRig : public ScanRig {
 public:
  PlateRig() : ScanRig({FlatTriangles(8, 20, 4)}, BallSpec(2)) {}
};

}  // namespace

// Top 10, bottom 4, rough step 2, finish depth 1 and step 0.5: the rough
// depth 5 in three levels, then the finish range.
TEST(TahCutLevelsBelowGBuffer, RoughAndFinishRangesDownToTheBufferMinimum) {
  // The lowest cell is (5, 5), which lies at the origin with height 4; each cell away from it adds
  // 0.1. The region reaches 4 to each side, so the minimum lies inside it.
  GBuffHolder buffer = MakeHeightGrid(11, 11, 1.0, [](int32_t i, int32_t j) { return 4.0 + 0.1 * (std::abs(i - 5) + std::abs(j - 5)); },
                                      0.0, -1000.0, 0.01, -5.0, -5.0);
  NestHolder region;
  MakeSquareRegion(4, 0, &region);
  LevelsHolder levels;
  ASSERT_EQ(TahCutLevelsBelowGBuffer(0, 10, 2, 1, 0.5, nullptr, region.node, buffer.get(), &levels.list), 0);
  ExpectHeights(Heights(levels.list), {10 - 5.0 / 3, 10 - 10.0 / 3, 5, 4.5, 4}, 1e-6);
}

TEST(TahCutLevelsBelowGBuffer, AnEmptyCellInTheRegionGivesTooManyLevelsAndNothingIsAppended) {
  GBuffHolder buffer = MakeHeightGrid(11, 11, 1.0, [](int32_t i, int32_t j) { return i == 5 && j == 5 ? -1e30 : 4.0; },
                                      0.0, -1e30, 0.01, -5.0, -5.0);
  NestHolder region;
  MakeSquareRegion(4, 0, &region);
  LevelsHolder levels;
  ASSERT_EQ(TahLevelCreate(20, &levels.list), 0);
  // The empty cell has height -1e30 and becomes the bottom, so the rough range would need about
  // 5e29 levels. The refusal leaves the level at 20 as the only one.
  EXPECT_EQ(TahCutLevelsBelowGBuffer(0, 10, 2, 1, 0.5, nullptr, region.node, buffer.get(), &levels.list), -2);
  ExpectHeights(Heights(levels.list), {20});
}

TEST(TahCutLevelsBelowPart, LevelsFromTheProbedPartHeight) {
  PlateRig rig;
  NestHolder region;
  MakeSquareRegion(5, 4, &region);
  // The rough range ends at the bottom plus the finish depth: 4 + 1 = 5, so a depth of 5 with step
  // 2 makes three steps of 5/3. From a top of 4.8 only 0.8 is left, less than the finish depth, so
  // finishing starts at the top with two steps of 0.4. Without a finish step the levels end at 5.
  const struct {
    double top, roughStep, finishDepth, finishStep;
    std::vector<double> expected;
  } cases[] = {
      {10, 2, 1, 0.5, {10 - 5.0 / 3, 10 - 10.0 / 3, 5, 4.5, 4}},
      {4 + 5e-7, 2, 1, 0.5, {4 + 5e-7}},   // bottom less than 1e-6 below the top: the top
      {4.8, 0, 1, 0.4, {4.4, 4}},         // no rough depth: the finish range from the top
      {10, 2, 1, 0, {10 - 5.0 / 3, 10 - 10.0 / 3, 5}},  // no finish step
  };
  for (const auto& c : cases) {
    LevelsHolder levels;
    ASSERT_EQ(TahCutLevelsBelowPart(0, c.top, c.roughStep, c.finishDepth, c.finishStep, nullptr, region.node,
                                    rig.Context(), &levels.list),
              0);
    ExpectHeights(Heights(levels.list), c.expected, 1e-6);
  }
}

// Without a rough step the first finish level would lie the rough depth
// below the top and cut it in one pass: refused.
TEST(TahCutLevelsBelowPart, RoughDepthWithoutRoughStepIsRefused) {
  PlateRig rig;
  NestHolder region;
  MakeSquareRegion(5, 4, &region);
  // A rough step of 0 is refused only because there is rough depth to cut here, 10 down to 5. The
  // case with top 4.8 in the test above passes the same 0 and is accepted.
  for (const double roughStep : {0.0, -1.0}) {
    LevelsHolder levels;
    EXPECT_EQ(TahCutLevelsBelowPart(0, 10, roughStep, 1, 0.5, nullptr, region.node, rig.Context(), &levels.list),
              -2);
    EXPECT_EQ(levels.list, nullptr);
  }
}

TEST(TahCutLevelsBelowPart, MatchingUserLevelTakesTheLiftedValueEvenWithoutLift) {
  PlateRig rig;
  NestHolder region;
  MakeSquareRegion(5, 4, &region);
  ArrayPtr user = DoubleArray({5.0000004, 7.25});
  LevelsHolder levels;
  ASSERT_EQ(TahCutLevelsBelowPart(0, 10, 2, 1, 0.5, user.get(), region.node, rig.Context(), &levels.list), 0);
  // The tolerance has to be finer than the 4e-7 between the user level and the computed 5; with
  // the 1e-6 used elsewhere the test could not tell which of the two was kept.
  ExpectHeights(Heights(levels.list), {10 - 5.0 / 3, 7.25, 10 - 10.0 / 3, 5.0000004, 4.5, 4}, 1e-9);
}

TEST(TahCutLevelsBelowTrace, FinishRangeStartsAtTheTopAndHeightsAreNotSorted) {
  PlateRig rig;
  ListHolder boundaries;
  // The boundary lies at 6, above both the top and the plate. The expected 4.4 and 4 therefore
  // show that the bottom is the probed part height and not the height of the trace.
  boundaries.list = TraceListFromTraces({TraceFromPoints({{-5, -5, 6}, {5, -5, 6}, {5, 5, 6}})});
  LevelsHolder levels;
  ASSERT_EQ(TahCutLevelsBelowTrace(3, 4.8, 0, 1, 0.4, boundaries.list, rig.Context(), rig.Projector(),
                                   rig.Positions(), &levels.list),
            0);
  ExpectHeights(Heights(levels.list), {4.4, 4}, 1e-6);
}

TEST(TahProbeHeight, PartHeightBesideAndInsideTracesAndMissingPart) {
  PlateRig rig;
  ScopedTraces traces;
  TRACE_t* square = traces.Make({{-5, -5, 6}, {5, -5, 6}, {5, 5, 6}, {-5, 5, 6}, {-5, -5, 6}});
  double z = 0;
  ASSERT_EQ(TahProbeHeightBesideTrace(3, square, rig.Projector(), rig.Positions(), &z), 0);
  EXPECT_NEAR(z, 4, 1e-6);
  ASSERT_EQ(TahProbeHeightInsideTrace(square, rig.Context(), &z), 0);
  EXPECT_NEAR(z, 4, 1e-6);
  // Without a part to probe the height is set to DBL_MAX along with the error code, so a caller
  // that ignores the code does not go on with the 4 from the call before.
  EXPECT_EQ(TahProbeHeightInsideTrace(square, nullptr, &z), -2);
  EXPECT_EQ(z, DBL_MAX);
  // Both vertices are at the same point, so the trace has no direction from which a place beside
  // it could be found, and the probe reports an error.
  TRACE_t* degenerate = traces.Make({{1, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(TahProbeHeightBesideTrace(3, degenerate, rig.Projector(), rig.Positions(), &z), -2);
  // A null node leaves the height as it is.
  z = 42;
  ASSERT_EQ(TahProbeHeightInNest(nullptr, rig.Context(), &z), 0);
  EXPECT_EQ(z, 42);
}
