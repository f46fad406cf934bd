/*
 * Exercises repeated trace offsets in two stages, stepping a trace sideways into arrays of loop
 * lists and assembling those steps with the source into passes, then the whole-list, side-flag,
 * recognition and plain list offsets. Inputs are mostly axis-aligned squares and straight lines,
 * so expected distances and areas can be worked out by hand. Results come back through output
 * pointers that the test must release, and step arrays, trace lists and group lists each have
 * their own free call. The memory tests first count the allocations of a successful call, then
 * repeat the call with allocations failing and check what the outputs and inputs hold.
 */
#include "traceoffsetrepeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "traceoffset.h"

namespace {

// Passed to the offset calls as their tolerance. Offsets with straight edges and sharp corners
// come out far closer than this, so many checks below compare to 1e-9 instead.
constexpr double kTol = 0.001;
constexpr double kChordTol = 0.001;  // TOL_CHORD of the default table

// Closed loops repeat their first point at the end, and the area checks want each corner once. The
// loop must not be empty, since end() - 1 has no meaning there.
std::vector<POINT3_t> WithoutClosing(const std::vector<POINT3_t>& loop) {
  return std::vector<POINT3_t>(loop.begin(), loop.end() - 1);
}

// The step lists of an array as loops of positions.
std::vector<std::vector<std::vector<POINT3_t>>> StepsOf(const PTRARRAY_t* steps) {
  // Positions are copied out of the traces, so the result stays usable after the step array is
  // freed. The outer index is the step, the next one the loop within that step.
  std::vector<std::vector<std::vector<POINT3_t>>> all;
  for (int32_t k = 0; k < PtrArrayGetCount(steps); ++k) {
    std::vector<std::vector<POINT3_t>> loops;
    // The array stores untyped pointers; each item is the head of the trace list that makes up one
    // step.
    TraceListForEach(static_cast<TRACELISTNODE_t*>(steps->items[k]),
                     [&](TRACELISTNODE_t* node) { loops.push_back(TracePositions(node->trace)); });
    all.push_back(loops);
  }
  return all;
}

// ---- Repeated offsets --------------------------------------------------------

struct StepCase {
  // Expected split of a width: count steps of the given size, where size may be smaller than the
  // requested step but never larger.
  double width, step;
  int32_t count;
  double size;
};

TEST(TraceOffsetRepeated, EqualStepsNoLargerThanTheStep) {
  const Polygon square = SquarePolygon(100);
  TRACE_t* trace = ClosedTrace(square);
  // The step count is width / step rounded up, and the width is then shared out equally. Width 10
  // with step 3 gives 3.33, so 4 steps of 2.5; 9 with 3 divides evenly into 3 steps of 3; 2 with 3
  // gives a single step of 2.
  for (const StepCase& c : {StepCase{10, 3, 4, 2.5}, StepCase{9, 3, 3, 3}, StepCase{2, 3, 1, 2}}) {
    SCOPED_TRACE(c.width);
    PTRARRAY_t* left = nullptr;
    PTRARRAY_t* right = nullptr;
    ASSERT_EQ(TraceOffsetRepeated(TRACEOFFSET_LEFT, 0, c.width, c.step, kTol, nullptr, trace, &left, &right), 0);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    // With one side requested, the other output is still a real array, just an empty one, so both
    // have to be freed.
    EXPECT_EQ(PtrArrayGetCount(right), 0);
    const auto steps = StepsOf(left);
    ASSERT_EQ(static_cast<int32_t>(steps.size()), c.count);
    for (int32_t k = 0; k < c.count; ++k) {
      ASSERT_EQ(steps[k].size(), 1u);
      // Steps are measured from the source, not from the step before: for width 10 the distances
      // are 2.5, 5, 7.5 and 10.
      const double distance = (k + 1) * c.size;
      for (const POINT3_t& p : steps[k][0]) EXPECT_NEAR(DistanceToPolygonXY(p, square), distance, 1e-9);
      // The distance has no sign, so the area is what proves the loop lies inside. At distance 10
      // the square of 100 shrinks to 80 by 80, which gives 6400; a loop outside would give more
      // than 10000.
      EXPECT_NEAR(SignedAreaXY(WithoutClosing(steps[k][0])), std::pow(100 - 2 * distance, 2), 1e-6);
    }
    TraceOffsetStepsFree(&left);
    TraceOffsetStepsFree(&right);
    // Freeing also clears the caller's pointer, which is what lets the tests below reuse the same
    // variables for the next call.
    EXPECT_EQ(left, nullptr);
  }
  RingFree(&trace);
}

// Width 10 with step 2 asks for five steps, at 2, 4, 6, 8 and 10, but a square of side 10 vanishes
// once the distance reaches 5. Running out of material is a normal end, so the call still returns
// 0 with the steps found so far.
TEST(TraceOffsetRepeated, StopsAtTheFirstStepThatLeavesNothing) {
  TRACE_t* trace = ClosedTrace(SquarePolygon(10));
  PTRARRAY_t* left = nullptr;
  PTRARRAY_t* right = nullptr;
  ASSERT_EQ(TraceOffsetRepeated(TRACEOFFSET_LEFT, 0, 10, 2, kTol, nullptr, trace, &left, &right), 0);
  EXPECT_EQ(PtrArrayGetCount(left), 2);  // 6 x 6 and 2 x 2; nothing at 6
  TraceOffsetStepsFree(&left);
  TraceOffsetStepsFree(&right);
  RingFree(&trace);
}

// The second argument selects both sides. When it is 0 the requested side alone is filled, and the
// outputs keep their fixed meaning: right-hand steps land in the second array even if they are the
// sole result.
TEST(TraceOffsetRepeated, RightSideStepsComeSecondBothSidesFillBoth) {
  TRACE_t* trace = ClosedTrace(SquarePolygon(20));
  PTRARRAY_t* left = nullptr;
  PTRARRAY_t* right = nullptr;
  ASSERT_EQ(TraceOffsetRepeated(TRACEOFFSET_RIGHT, 0, 2, 1, kTol, nullptr, trace, &left, &right), 0);
  EXPECT_EQ(PtrArrayGetCount(left), 0);
  ASSERT_EQ(PtrArrayGetCount(right), 2);
  // The right of a counter-clockwise loop is its outside.
  EXPECT_GT(SignedAreaXY(WithoutClosing(StepsOf(right)[1][0])), 400.0);
  TraceOffsetStepsFree(&left);
  TraceOffsetStepsFree(&right);
  ASSERT_EQ(TraceOffsetRepeated(TRACEOFFSET_RIGHT, 1, 2, 1, kTol, nullptr, trace, &left, &right), 0);
  EXPECT_EQ(PtrArrayGetCount(left), 2);
  EXPECT_EQ(PtrArrayGetCount(right), 2);
  // The second inner step lies at distance 2, so the square of 20 becomes 16 by 16, which is 256.
  EXPECT_NEAR(SignedAreaXY(WithoutClosing(StepsOf(left)[1][0])), 256.0, 1e-9);
  TraceOffsetStepsFree(&left);
  TraceOffsetStepsFree(&right);
  RingFree(&trace);
}

TEST(TraceOffsetRepeated, BadStepsAndWidths) {
  TRACE_t* trace = ClosedTrace(SquarePolygon(10));
  // A non-null junk value that must never be dereferenced. It makes the null checks after the
  // first call prove that the outputs were cleared and not merely left alone.
  PTRARRAY_t* left = reinterpret_cast<PTRARRAY_t*>(0x1);
  PTRARRAY_t* right = reinterpret_cast<PTRARRAY_t*>(0x1);
  ScopedErrorRecorder recorder;
  // A step below 1e-6: nothing, and no failure.
  EXPECT_EQ(TraceOffsetRepeated(TRACEOFFSET_LEFT, 1, 5, 5e-7, kTol, nullptr, trace, &left, &right), 0);
  EXPECT_EQ(left, nullptr);
  EXPECT_EQ(right, nullptr);
  EXPECT_TRUE(recorder.Codes().empty());
  // NaN belongs in this list because it compares false with everything, so a plain test for width
  // <= 0 would let it through.
  for (double width : {0.0, -4.0, std::nan("")}) {
    EXPECT_EQ(TraceOffsetRepeated(TRACEOFFSET_LEFT, 1, width, 1, kTol, nullptr, trace, &left, &right),
              ERR_BAD_ARGUMENT);
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ(right, nullptr);
  }
  // A missing trace counts as an empty job and succeeds, whereas a missing output pointer is
  // refused.
  EXPECT_EQ(TraceOffsetRepeated(TRACEOFFSET_LEFT, 1, 1, 1, kTol, nullptr, nullptr, &left, &right), 0);
  EXPECT_EQ(TraceOffsetRepeated(TRACEOFFSET_LEFT, 1, 1, 1, kTol, nullptr, trace, nullptr, &right), ERR_BAD_ARGUMENT);
  RingFree(&trace);
}

TEST(TraceOffsetRepeated, OutOfMemoryHandsOutNothing) {
  TRACE_t* trace = ClosedTrace(SquarePolygon(10));
  PTRARRAY_t* left = nullptr;
  PTRARRAY_t* right = nullptr;
  // Returns the status as int32_t so the allocation helpers can run the same call again and again;
  // the outputs are reached through the captured references.
  const auto call = [&]() -> int32_t {
    return TraceOffsetRepeated(TRACEOFFSET_LEFT, 1, 2, 1, kTol, nullptr, trace, &left, &right);
  };
  // This run has to succeed, as its allocation count sets the range from which the failing
  // positions are taken. It also fills both arrays, which are freed before the sampling starts.
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(call(), 0); });
  EXPECT_EQ(PtrArrayGetCount(left), 2);
  TraceOffsetStepsFree(&left);
  TraceOffsetStepsFree(&right);
  // Thousands of allocations, each call costly: a spread of them fails.
  int32_t failures = 0;
  WithSampledAllocationsFailing(count, 150, call, [&](int32_t status, int64_t n) {
    if (status < 0) {
      ++failures;
      EXPECT_EQ(left, nullptr) << n;
      EXPECT_EQ(right, nullptr) << n;
    }
    // Needed whatever the status was: a call that got through has filled both arrays, and the next
    // round would overwrite the pointers and leak them.
    TraceOffsetStepsFree(&left);
    TraceOffsetStepsFree(&right);
  });
  // Without this the test could pass with no failing call at all, since the checks above run just
  // when the status is negative.
  EXPECT_GT(failures, 0);
  RingFree(&trace);
}

// ---- Assembly ----------------------------------------------------------------

// A step array of one-line lists at the given heights, nearest first.
PTRARRAY_t* LineSteps(const std::vector<double>& heights) {
  // The caller owns the array. The lists in it stay with the array until an assembly takes them
  // over and leaves null items behind.
  PTRARRAY_t* steps = nullptr;
  EXPECT_EQ(PtrArrayCreate(static_cast<int32_t>(heights.size()), 1, &steps), 0);
  for (double y : heights) {
    TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, y, 0}, {10, y, 0}})});
    EXPECT_EQ(PtrArrayAppend(list, steps), 0);
  }
  return steps;
}

// One expected assembly: the passes in output order, each with its points in running order, so
// both the sequence and the direction of every line are pinned down.
struct AssembleCase {
  const char* name;
  int32_t mode;
  double step;
  std::vector<std::vector<POINT3_t>> passes;
};

TEST(TraceOffsetRepeatedAssemble, OrdersAlternatesAndLinksPasses) {
  const std::vector<AssembleCase> cases = {
      {"mode 0, no link",
       0,
       0.5,
       {{{0, 2, 0}, {10, 2, 0}},
        {{0, 1, 0}, {10, 1, 0}},
        {{0, 0, 0}, {10, 0, 0}},
        {{0, -1, 0}, {10, -1, 0}},
        {{0, -2, 0}, {10, -2, 0}}}},
      {"mode 1, no link",
       1,
       0.5,
       {{{0, 2, 0}, {10, 2, 0}},
        {{10, 1, 0}, {0, 1, 0}},
        {{0, 0, 0}, {10, 0, 0}},
        {{10, -1, 0}, {0, -1, 0}},
        {{0, -2, 0}, {10, -2, 0}}}},
      {"mode 1, linked",
       1,
       1.0,
       {{{0, 2, 0},
         {10, 2, 0},
         {10, 1, 0},
         {0, 1, 0},
         {0, 0, 0},
         {10, 0, 0},
         {10, -1, 0},
         {0, -1, 0},
         {0, -2, 0},
         {10, -2, 0}}}},
  };
  for (const AssembleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Steps are stored nearest first, so the assembly has to walk the primary array backwards to
    // begin at height 2, and the other array forwards.
    PTRARRAY_t* primary = LineSteps({1, 2});
    PTRARRAY_t* other = LineSteps({-1, -2});
    // A successful assembly also takes over the source, so it is released with the groups below
    // and must not be freed separately.
    TRACE_t* source = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
    TRACEGROUP_t* groups = nullptr;
    ASSERT_EQ(TraceOffsetRepeatedAssemble(c.mode, c.step, source, primary, other, &groups), 0);
    ASSERT_EQ(BsListCount(groups), 1);
    std::vector<std::vector<POINT3_t>> passes;
    TraceListForEach(groups->traces, [&](TRACELISTNODE_t* node) { passes.push_back(TracePositions(node->trace)); });
    ASSERT_EQ(passes.size(), c.passes.size());
    for (size_t i = 0; i < passes.size(); ++i) ExpectTracePositionsEqual(passes[i], c.passes[i]);
    EXPECT_EQ(groups->secondTraces, nullptr);
    // The arrays gave their lists away.
    for (int32_t k = 0; k < 2; ++k) EXPECT_EQ(primary->items[k], nullptr);
    // The arrays themselves still belong to the test, although their items have moved into the
    // group.
    TraceOffsetStepsFree(&primary);
    TraceOffsetStepsFree(&other);
    TraceGroupListFree(&groups);
  }
}

// A null primary array is refused, but a null other array is allowed: the last call passes one and
// gets as far as allocating. After each failure the source and the steps remain with the caller,
// who frees them at the end.
TEST(TraceOffsetRepeatedAssemble, BadArgumentsAndOutOfMemory) {
  TRACE_t* source = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  TRACEGROUP_t* groups = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetRepeatedAssemble(0, 1, source, nullptr, nullptr, &groups), ERR_BAD_ARGUMENT);
  PTRARRAY_t* primary = LineSteps({1});
  EXPECT_EQ(TraceOffsetRepeatedAssemble(0, 1, nullptr, primary, nullptr, &groups), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceOffsetRepeatedAssemble(0, 1, source, primary, nullptr, nullptr), ERR_BAD_ARGUMENT);
  // Armed after the fixtures are built, so that the failure hits the assembly and not the setup.
  AllocFailAt(1);
  EXPECT_EQ(TraceOffsetRepeatedAssemble(0, 1, source, primary, nullptr, &groups), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  EXPECT_EQ(groups, nullptr);
  EXPECT_NE(primary->items[0], nullptr);  // nothing taken over
  TraceOffsetStepsFree(&primary);
  RingFree(&source);
}

TEST(TraceOffsetResultFree, FreesTheListsKeepsTheGroup) {
  TRACEGROUP_t group{};
  // A single group linked to itself is a complete one-element ring. It lives on the stack, so a
  // call that tried to free the group as well as its lists would break the test.
  group.next = group.prev = &group;
  group.traces = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
  group.secondTraces = TraceListFromTraces({TraceFromPoints({{0, 1, 0}, {1, 1, 0}})});
  TRACEGROUP_t* pointer = &group;
  EXPECT_EQ(TraceOffsetResultFree(&pointer), 0);
  EXPECT_EQ(pointer, &group);
  EXPECT_EQ(group.traces, nullptr);
  EXPECT_EQ(group.secondTraces, nullptr);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetResultFree(nullptr), ERR_BAD_ARGUMENT);
  // Both levels are checked: the address of the pointer and the group it points to must each be
  // non-null.
  pointer = nullptr;
  EXPECT_EQ(TraceOffsetResultFree(&pointer), ERR_BAD_ARGUMENT);
}

// The null trace in the middle gets no group, hence two groups for three nodes. The traces move
// into the groups while the list nodes stay with the caller, emptied, and are freed through the
// list at the end.
TEST(TraceOffsetRepeatedList, OneGroupPerTraceTheTracesPassToTheGroups) {
  TRACELISTNODE_t* list =
      TraceListFromTraces({ClosedTrace(SquarePolygon(20)), nullptr, ClosedTrace(SquarePolygon(20, 50, 0))});
  TRACEGROUP_t* groups = nullptr;
  ASSERT_EQ(TraceOffsetRepeatedList(0, TRACEOFFSET_LEFT, 1, 2, 1, kTol, nullptr, list, &groups), 0);
  ASSERT_EQ(BsListCount(groups), 2);
  TraceListForEach(list, [](TRACELISTNODE_t* node) { EXPECT_EQ(node->trace, nullptr); });
  // Inside at 2 and 1, the source, outside at 1 and 2: each loop starts
  // within 1.5 steps of the end of the one before, so they form one pass
  // that begins on the innermost loop and ends on the outermost (the offset
  // of a polygonal offset, so within tol).
  double shift = 0;
  // Groups follow the order of the list, so the expected source square moves by 50 in x from one
  // group to the next.
  TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    ASSERT_EQ(TraceListCount(group->traces), 1);
    const std::vector<POINT3_t> pass = TracePositions(group->traces->trace);
    const Polygon source = SquarePolygon(20, shift, 0);
    EXPECT_NEAR(DistanceToPolygonXY(pass.front(), source), 2, kTol);
    EXPECT_TRUE(InsidePolygonXY(pass.front(), source));
    EXPECT_NEAR(DistanceToPolygonXY(pass.back(), source), 2, kTol);
    EXPECT_FALSE(InsidePolygonXY(pass.back(), source));
    // The source loop itself must be part of the pass. The far tighter bound of 1e-12 tells its
    // own points from those of the offset loops, which lie about 1 or 2 away.
    EXPECT_TRUE(std::any_of(pass.begin(), pass.end(),
                            [&](const POINT3_t& p) { return DistanceToPolygonXY(p, source) < 1e-12; }));
    shift += 50;
  });
  TraceGroupListFree(&groups);
  TraceListFree(&list);
}

// The traces may move to the groups only once the whole call has succeeded. A failure at the
// second trace must therefore leave the first one in the list too, or the caller would lose it.
TEST(TraceOffsetRepeatedList, FailureLeavesTheListAsItWas) {
  TRACE_t* a = ClosedTrace(SquarePolygon(20));
  TRACE_t* b = ClosedTrace(SquarePolygon(20, 50, 0));
  TRACELISTNODE_t* list = TraceListFromTraces({a, b});
  TRACEGROUP_t* groups = nullptr;
  const auto call = [&]() -> int32_t {
    return TraceOffsetRepeatedList(1, TRACEOFFSET_LEFT, 0, 2, 1, kTol, nullptr, list, &groups);
  };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(call(), 0); });
  EXPECT_EQ(BsListCount(groups), 2);
  TraceGroupListFree(&groups);
  TraceListFree(&list);
  // The counting run gave its traces away, so the list is built afresh. The new addresses are kept
  // in a and b because the checks compare identity, not just shape.
  list = TraceListFromTraces({a = ClosedTrace(SquarePolygon(20)), b = ClosedTrace(SquarePolygon(20, 50, 0))});
  WithEachAllocationFailing(count, call, [&](int32_t status, int64_t n) {
    if (status == 0) return;
    EXPECT_EQ(groups, nullptr) << n;
    EXPECT_EQ(list->trace, a);
    EXPECT_EQ(BsListNext(list)->trace, b);
  });
  TraceGroupListFree(&groups);
  TraceListFree(&list);
}

// ---- Side parts --------------------------------------------------------------

constexpr int32_t S1 = TRACEVTX_SIDE1;
constexpr int32_t S2 = TRACEVTX_SIDE2;
// Flags are bits that can be combined, so one vertex may carry a side and the split mark together,
// as in SP | S1.
constexpr int32_t SP = TRACEVTX_SPLIT;

// Input has one flag per point, including the repeated closing point. Each expected part has a
// tag, 1 or 2 for its side. A trace lying wholly on one side yields no parts; the matching allSide
// value is set to 1 instead.
struct SplitCase {
  const char* name;
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
  int32_t allSide1, allSide2;
  std::vector<int32_t> tags;
  std::vector<std::vector<POINT3_t>> parts;
};

// A part is a run of neighbouring vertices with the same side. Where side 1 changes to side 2
// without a split vertex, the segment between them belongs to neither part; a split vertex without
// a side goes into both. A run of a single vertex makes no part, which is why the lone side 2
// point at x = 20 adds no tag in the case of the split within one side.
TEST(TraceOffsetSplitBySide, PartsBySideFlag) {
  const std::vector<POINT3_t> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  const std::vector<SplitCase> cases = {
      {"all side 1, closed", square, {S1, S1, S1, S1, S1}, 1, 0, {}, {}},
      {"all side 2, open", {{0, 0, 0}, {5, 0, 0}}, {S2, S2}, 0, 1, {}, {}},
      {"no side flags", {{0, 0, 0}, {5, 0, 0}}, {0, TRACEVTX_OFFSET}, 0, 0, {}, {}},
      // The part before the start and the part after it are one.
      {"closed, starting in the middle of side 1",
       {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {5, 0, 0}},
       {S1, S1, S2, S2, S1, S1},
       0,
       0,
       {1, 2},
       {{{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {{10, 10, 0}, {0, 10, 0}}}},
      {"a split vertex between the sides ends one part and begins the next",
       {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {15, 0, 0}, {20, 0, 0}},
       {S1, S1, SP, S2, S2},
       0,
       0,
       {1, 2},
       {{{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {15, 0, 0}, {20, 0, 0}}}},
      {"a split vertex within one side only loses its mark",
       {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {15, 0, 0}, {20, 0, 0}},
       {S1, S1, SP | S1, S1, S2},
       0,
       0,
       {1},
       {{{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {15, 0, 0}}}},
      // An open trace has no joint between its ends: no part runs from its
      // end to its start.
      {"open, side 1 at both ends",
       {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {15, 0, 0}, {20, 0, 0}, {25, 0, 0}},
       {S1, S1, S2, S2, S1, S1},
       0,
       0,
       {1, 2, 1},
       {{{0, 0, 0}, {5, 0, 0}}, {{10, 0, 0}, {15, 0, 0}}, {{20, 0, 0}, {25, 0, 0}}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points, c.flags);
    TRACELISTNODE_t* parts = nullptr;
    // Starting at -1 shows that the call writes both values, even where the expected result is 0.
    int32_t allSide1 = -1, allSide2 = -1;
    ASSERT_EQ(TraceOffsetSplitBySide(trace, &parts, &allSide1, &allSide2), 0);
    EXPECT_EQ(allSide1, c.allSide1);
    EXPECT_EQ(allSide2, c.allSide2);
    std::vector<int32_t> tags;
    std::vector<std::vector<POINT3_t>> positions;
    TraceListForEach(parts, [&](TRACELISTNODE_t* node) {
      tags.push_back(node->tag);
      positions.push_back(TracePositions(node->trace));
    });
    EXPECT_EQ(tags, c.tags);
    ASSERT_EQ(positions.size(), c.parts.size());
    for (size_t i = 0; i < positions.size(); ++i) ExpectTracePositionsEqual(positions[i], c.parts[i]);
    TraceListFree(&parts);
    RingFree(&trace);
  }
}

TEST(TraceOffsetSplitBySide, NullTraceGivesNothingNullOutputIsRefused) {
  TRACELISTNODE_t* parts = nullptr;
  int32_t allSide1 = -1, allSide2 = -1;
  // With no trace there are no parts, and both results are still set to 0, not left at their
  // starting value.
  EXPECT_EQ(TraceOffsetSplitBySide(nullptr, &parts, &allSide1, &allSide2), 0);
  EXPECT_EQ(allSide1, 0);
  EXPECT_EQ(allSide2, 0);
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}}, {S1, S2});
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetSplitBySide(trace, nullptr, &allSide1, &allSide2), ERR_BAD_ARGUMENT);
  RingFree(&trace);
}

// ---- Side-flag offsets -------------------------------------------------------

TEST(TraceOffsetBySideFlags, WholeTraceOnOneSide) {
  // The whole loop carries one flag, so nothing has to be cut or joined and the result can be
  // compared with an exact offset of the square.
  const Polygon square = SquarePolygon(20);
  struct Case {
    int32_t flag;
    double distance;  // from the source, inwards positive
    double area;
  };
  // Side 1 goes left (inside this loop) by dist + extra + TOL_CHORD / 2,
  // side 2 right (outside) by dist - TOL_CHORD / 2.
  const double inward = 2 + 0.5 + kChordTol / 2;
  // The areas follow from these distances. Inward is 2.5005, leaving a square of side 14.999 with
  // area about 224.97. Outward is 1.9995, which adds a band of 80 * 1.9995 along the edges and
  // four quarter circles at the corners, for about 572.52.
  const double outward = 2 - kChordTol / 2;
  for (const Case& c : {Case{S1, inward, std::pow(20 - 2 * inward, 2)},
                        Case{S2, -outward, 400 + 80 * outward + M_PI * outward * outward}}) {
    SCOPED_TRACE(c.flag);
    TRACE_t* trace = ClosedTrace(square, std::vector<int32_t>(4, c.flag));
    TRACELISTNODE_t* results = nullptr;
    ASSERT_EQ(TraceOffsetBySideFlags(trace, kTol, 2, 0.5, &results), 0);
    ASSERT_EQ(TraceListCount(results), 1);
    const std::vector<POINT3_t> loop = TracePositions(results->trace);
    // The sign is dropped because this distance does not tell inside from outside; the area check
    // below does.
    for (const POINT3_t& p : loop) EXPECT_NEAR(DistanceToPolygonXY(p, square), std::fabs(c.distance), 1e-9);
    EXPECT_NEAR(SignedAreaXY(WithoutClosing(loop)), c.area, 0.01);
    // New vertices, such as those of the rounded outer corners, must inherit the side flag of the
    // source.
    TraceForEachVertex(results->trace, [&](const TRACEVERTEX_t& v) { EXPECT_EQ(v.flags, c.flag); });
    TraceListFree(&results);
    RingFree(&trace);
  }
}

TEST(TraceOffsetBySideFlags, MixedSidesJoinIntoLoopsRunningLikeTheSource) {
  // Bottom and right side 1 (offset inwards), top and left side 2 (outwards).
  const Polygon square = SquarePolygon(20);
  // The split marks sit on (0, 0) and (20, 20), the two corners where the side changes. The extra
  // points at x = 10 lie in the middle of an edge and leave the shape unchanged.
  TRACE_t* trace = ClosedTrace({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 20, 0}, {10, 20, 0}, {0, 20, 0}},
                               {S1 | SP, S1, S1, S1 | SP, S2, S2});
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetBySideFlags(trace, kTol, 1, 0, &results), 0);
  // The number of loops is left open; what matters is that each one is closed, runs
  // counter-clockwise and keeps its side flags.
  ASSERT_GE(TraceListCount(results), 1);
  TraceListForEach(results, [&](TRACELISTNODE_t* node) {
    const std::vector<POINT3_t> loop = TracePositions(node->trace);
    // Exact comparison on purpose: the closing point has to repeat the first one, not just come
    // close to it.
    EXPECT_EQ(loop.front().x, loop.back().x);
    EXPECT_EQ(loop.front().y, loop.back().y);
    EXPECT_GT(SignedAreaXY(WithoutClosing(loop)), 0.0);
    // Cut ends carry the split mark besides the side.
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      // The split mark is masked out first. What remains must be exactly one side, so a vertex
      // with both sides or neither fails.
      const int32_t side = v.flags & ~TRACEVTX_SPLIT;
      EXPECT_TRUE(side == S1 || side == S2) << v.flags;
    });
  });
  TraceListFree(&results);
  RingFree(&trace);
  (void)square;
}

// A trace without side flags and a null trace both count as nothing to do: the call returns 0 and
// the result list stays null.
TEST(TraceOffsetBySideFlags, NoSideFlagsGivesNothing) {
  TRACE_t* trace = ClosedTrace(SquarePolygon(10));
  TRACELISTNODE_t* results = nullptr;
  EXPECT_EQ(TraceOffsetBySideFlags(trace, kTol, 1, 0, &results), 0);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(TraceOffsetBySideFlags(nullptr, kTol, 1, 0, &results), 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetBySideFlags(trace, kTol, 1, 0, nullptr), ERR_BAD_ARGUMENT);
  RingFree(&trace);
}

// ---- Recognition -------------------------------------------------------------

struct OffsetOfCase {
  const char* name;
  std::vector<POINT3_t> q;
  int32_t verdict;
  int32_t side;
  double distance;
};

// The side is judged along the direction of p, 1 for left and 0 for right. The direction of q
// plays no part, so the reversed line at height 2 is still on the left at distance 2.
TEST(TraceOffsetIsOffsetOf, RecognisesParallelLines) {
  TRACE_t* p = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  const std::vector<OffsetOfCase> cases = {
      {"left", {{0, 1, 0}, {10, 1, 0}}, 1, 1, 1.0},
      {"right", {{0, -1, 0}, {10, -1, 0}}, 1, 0, 1.0},
      {"reversed", {{10, 2, 0}, {0, 2, 0}}, 1, 1, 2.0},
      {"not parallel", {{0, 1, 0}, {10, 3, 0}}, 0, -1, -1.0},
  };
  for (const OffsetOfCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* q = TraceFromPoints(c.q);
    int32_t verdict = -1, side = -1;
    double distance = -1;
    ASSERT_EQ(TraceOffsetIsOffsetOf(p, q, kTol, 1, &verdict, &distance, &side), 0);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(side, c.side);
    EXPECT_NEAR(distance, c.distance, 1e-12);
    RingFree(&q);
  }
  int32_t verdict = -1;
  ScopedErrorRecorder recorder;
  // The second trace and the verdict output are both required.
  EXPECT_EQ(TraceOffsetIsOffsetOf(p, nullptr, kTol, 1, &verdict, nullptr, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceOffsetIsOffsetOf(p, p, kTol, 1, nullptr, nullptr, nullptr), ERR_BAD_ARGUMENT);
  RingFree(&p);
}

// ---- Lists ---------------------------------------------------------------------

TEST(TraceOffsetTraceList, GathersTheOffsetsOfEveryTrace) {
  // The null entry is skipped, so three nodes give two results, in list order. An inward offset by
  // 1 takes 2 off each side: 10 becomes 8 with area 64, and 20 becomes 18 with area 324.
  TRACELISTNODE_t* list =
      TraceListFromTraces({ClosedTrace(SquarePolygon(10)), nullptr, ClosedTrace(SquarePolygon(20, 30, 0))});
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetTraceList(TRACEOFFSET_LEFT, 1, kTol, nullptr, list, &results), 0);
  std::vector<double> areas;
  TraceListForEach(results, [&](TRACELISTNODE_t* node) {
    areas.push_back(SignedAreaXY(WithoutClosing(TracePositions(node->trace))));
  });
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_NEAR(areas[0], 64, 1e-9);
  EXPECT_NEAR(areas[1], 324, 1e-9);
  TraceListFree(&results);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetTraceList(TRACEOFFSET_LEFT, 1, kTol, nullptr, list, nullptr), ERR_BAD_ARGUMENT);
  // Unlike the repeated list offset, this call leaves the traces in the list, so source and
  // results are freed independently.
  TraceListFree(&list);
}

// Same squares and expected areas as in the plain list test, but reached through the Voronoi
// interface and compared to 1e-6 instead of 1e-9.
TEST(TraceOffsetTraceListByVoronoi, GathersTheVoronoiOffsetsOfEveryTrace) {
  TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(SquarePolygon(10)), ClosedTrace(SquarePolygon(20, 30, 0))});
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetTraceListByVoronoi(TRACEOFFSET_LEFT, 1, kTol, nullptr, list, &results), 0);
  std::vector<double> areas;
  TraceListForEach(results, [&](TRACELISTNODE_t* node) {
    areas.push_back(SignedAreaXY(WithoutClosing(TracePositions(node->trace))));
  });
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_NEAR(areas[0], 64, 1e-6);
  EXPECT_NEAR(areas[1], 324, 1e-6);
  TraceListFree(&results);
  TraceListFree(&list);
}

TEST(TraceOffsetTraceList, FailureHandsOutNothing) {
  TRACELISTNODE_t* list = TraceListFromTraces({ClosedTrace(SquarePolygon(10)), ClosedTrace(SquarePolygon(20, 30, 0))});
  TRACELISTNODE_t* results = nullptr;
  // The list can be used again for every run without rebuilding it, because the call does not take
  // its traces.
  const auto call = [&]() -> int32_t {
    return TraceOffsetTraceList(TRACEOFFSET_RIGHT, 1, kTol, nullptr, list, &results);
  };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(call(), 0); });
  EXPECT_EQ(TraceListCount(results), 2);
  TraceListFree(&results);
  // If the second trace fails, the offsets already gathered from the first must be released and
  // not handed out as a partial result.
  WithEachAllocationFailing(count, call, [&](int32_t status, int64_t n) {
    if (status < 0) {
      EXPECT_EQ(results, nullptr) << n;
    }
    TraceListFree(&results);
  });
  TraceListFree(&list);
}

}  // namespace
