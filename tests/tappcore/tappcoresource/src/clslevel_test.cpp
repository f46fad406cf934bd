/*
 * Covers two ways of breaking a toolpath down by its motion markers: finding the lowest cutting
 * height of each Z level, and splitting the path into one trace per motion kind. Levels are read
 * both one at a time through a cursor and all at once into an array, and the two must agree except
 * that the array leaves out levels without cutting. The small structs own the C arrays the
 * functions fill, so that a failed expectation does not leak them. Allocation faults check what
 * the outputs hold after an error.
 */
#include "clslevel.h"

#include <gtest/gtest.h>

#include <vector>

#include "cls_fixture.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"
#include "machine_fixture.h"
#include "trace.h"

namespace {

const POINT3_t kUp{0, 0, 1};

// Owns the array for the lifetime of a test; Values copies the doubles out for comparison with a
// vector.
struct Bottoms {
  ARRAY_t* values = nullptr;
  Bottoms() { ArrayCreate(sizeof(double), 4, 4, &values); }
  ~Bottoms() { ArrayFree(values); }
  std::vector<double> Values() const {
    const auto* v = static_cast<const double*>(values->data);
    return std::vector<double>(v, v + values->count);
  }
};

// The lowest value of every level, visiting each ZLEVEL marker once.
std::vector<double> LevelValues(const MOP_t* op, const MACHINE_t* machine, const CLS_t* tp) {
  std::vector<double> values;
  // Cursor, marker and flag carry the walk from one call to the next, so they must live outside
  // the loop. A null cursor starts at the beginning.
  CLSToolOp_t* cursor = nullptr;
  CLSToolOp_t* marker = nullptr;
  int32_t flag = 0;
  double lowest = 0;
  while (ClsNextZLevelBottom(op, machine, tp, 0, &marker, &flag, &cursor, &lowest) == 1) {
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(ClsRecordColorCode(marker), CLS_MOTION_ZLEVEL);
    values.push_back(lowest);
    // Bounds the walk, so that a cursor that fails to advance gives a failed comparison instead of
    // an endless loop.
    if (values.size() > 10) break;
  }
  return values;
}

TEST(ClsZLevel, LowestCuttingHeightOfEachLevel) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, -50)  // before any level
                       .Color(CLS_MOTION_ZLEVEL)
                       .Goto(0, 0, -1)
                       .Goto(0, 0, -3)
                       .Color(CLS_MOTION_RETRACT)
                       .Goto(0, 0, -9)  // not cutting
                       .Color(CLS_MOTION_CUT_BOTTOMZ)
                       .Goto(0, 0, -2)
                       .Color(CLS_MOTION_ZLEVEL)
                       .Color(CLS_MOTION_TRANSFER)
                       .Goto(0, 0, -20)  // transfer only
                       .Color(CLS_MOTION_ZLEVEL)
                       .Paint(4)  // PAINT COLOR 4: transfer
                       .Goto(0, 0, -30)
                       .Paint(3)  // cut again
                       .Goto(0, 0, -4)
                       .Take();
  // In the first level -1, -3 and -2 count, and -9 does not because it follows the RETRACT marker.
  // The second level has a transfer only and yields CLS_LEVEL_NONE. In the third, -30 is painted
  // as transfer, which leaves -4.
  EXPECT_EQ(LevelValues(nullptr, nullptr, tp.get()), (std::vector<double>{-3, CLS_LEVEL_NONE, -4}));
  Bottoms bottoms;
  ASSERT_EQ(ClsZLevelBottoms(nullptr, nullptr, tp.get(), bottoms.values), 0);
  // The array form drops the level without cutting, so its indices do not match the level numbers.
  EXPECT_EQ(bottoms.Values(), (std::vector<double>{-3, -4}));
}

// Adjacent markers and a marker standing last are each visited once.
TEST(ClsZLevel, EmptyLevelsAreVisitedOnce) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CLS_MOTION_ZLEVEL)
                       .Color(CLS_MOTION_ZLEVEL)
                       .Goto(0, 0, -1)
                       .Color(CLS_MOTION_ZLEVEL)
                       .Take();
  // A level ends at the next marker, so the position at -1 belongs to the second one alone.
  EXPECT_EQ(LevelValues(nullptr, nullptr, tp.get()), (std::vector<double>{CLS_LEVEL_NONE, -1, CLS_LEVEL_NONE}));
  Bottoms bottoms;
  ASSERT_EQ(ClsZLevelBottoms(nullptr, nullptr, tp.get(), bottoms.values), 0);
  EXPECT_EQ(bottoms.Values(), std::vector<double>{-1});
}

TEST(ClsZLevel, ToolAxisPositionsMeasureFromTheRotaryAxis) {
  MachinePtr machine = MakeMachine(1, 0, {1, 0, 0}, {0, 1, 0});
  // The axis runs along X through (0, 0, 1), so for these positions the distance is z - 1, and x =
  // 5 has no effect.
  machine->rotary1Centre = {0, 0, 1};
  machine->rotary1Direction = {1, 0, 0};
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CLS_MOTION_ZLEVEL)
                       .GotoAxis({5, 0, 4}, kUp)  // 3 from the axis
                       .Goto5Ax({5, 0, 3}, kUp)   // 2 from the axis
                       .Goto5Ax({5, 0, 2}, kUp)   // flags set below: not counted
                       .Take();
  // The records form a ring, so the one before the first is the last one appended. Its distance of
  // 1 would be the lowest; the expected 2 shows that the flagged position is skipped.
  ClsPayload<CLSGOTO5AX_t>(BsListPrev(tp->records))->flags = 1;
  MOP_t* fiveAxis = nullptr;
  MOP_t* fixedAxis = nullptr;
  ASSERT_EQ(MopCreateEmpty(102, u"5X", &fiveAxis), 0);
  ASSERT_EQ(MopCreateEmpty(1, u"3X", &fixedAxis), 0);
  EXPECT_EQ(LevelValues(fiveAxis, machine.get(), tp.get()), std::vector<double>{2});
  // The distance is measured when both the 5X operation and a machine are given. The fixed-axis
  // operation, no operation and no machine each leave the level without a value.
  EXPECT_EQ(LevelValues(fixedAxis, machine.get(), tp.get()), std::vector<double>{CLS_LEVEL_NONE});
  EXPECT_EQ(LevelValues(nullptr, machine.get(), tp.get()), std::vector<double>{CLS_LEVEL_NONE});
  EXPECT_EQ(LevelValues(fiveAxis, nullptr, tp.get()), std::vector<double>{CLS_LEVEL_NONE});
  MopFree(&fiveAxis);
  MopFree(&fixedAxis);
}

TEST(ClsZLevel, NullAndAppendFailure) {
  ScopedErrorRecorder errors;
  // A start value that no level here produces shows that the output is left untouched when there
  // is no toolpath.
  double lowest = 5;
  EXPECT_EQ(ClsNextZLevelBottom(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &lowest), 0);
  EXPECT_EQ(lowest, 5);
  EXPECT_EQ(ClsZLevelBottoms(nullptr, nullptr, nullptr, nullptr), 0);
  ToolpathPtr tp = ToolpathBuilder().Color(CLS_MOTION_ZLEVEL).Goto(0, 0, -1).Take();
  // The missing array matters once there is a toolpath; with a null toolpath the call above
  // returns 0 first.
  EXPECT_EQ(ClsZLevelBottoms(nullptr, nullptr, tp.get(), nullptr), ERR_BAD_ARGUMENT);
  ARRAY_t* full = nullptr;
  // Room for one value, which is then used up, so that the next append has to allocate and meets
  // the fault. The value already stored must survive.
  ArrayCreate(sizeof(double), 1, 1, &full);
  const double one = 1;
  EXPECT_GE(ArrayAppend(&one, full), 0);
  {
    AllocFault fault(1);
    EXPECT_EQ(ClsZLevelBottoms(nullptr, nullptr, tp.get(), full), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(full->count, 1);
  ArrayFree(full);
}

// Owns both output arrays and the traces that the pointer array refers to.
struct SplitOutput {
  PTRARRAY_t* traces = nullptr;
  ARRAY_t* kinds = nullptr;
  SplitOutput() {
    EXPECT_GE(PtrArrayCreate(2, 2, &traces), 0);
    ArrayCreate(sizeof(int32_t), 2, 2, &kinds);
  }
  ~SplitOutput() {
    // The traces have to go first, since the pointer array is the way to reach them.
    FreeTraces();
    PtrArrayFree(traces);
    ArrayFree(kinds);
  }
  void FreeTraces() {
    for (int32_t i = 0; i < traces->count; ++i) {
      auto* trace = static_cast<TRACE_t*>(traces->items[i]);
      RingFree(&trace);
    }
    // RingFree was given a local copy of each pointer, so the array still holds the old addresses
    // until it is cleared.
    PtrArrayClear(traces);
  }
  std::vector<int32_t> Kinds() const {
    const auto* k = static_cast<const int32_t*>(kinds->data);
    return std::vector<int32_t>(k, k + kinds->count);
  }
  TRACE_t* Trace(int32_t i) const { return static_cast<TRACE_t*>(traces->items[i]); }
};

TEST(ClsSplitByMotionKind, OneTracePerKind) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CLS_MOTION_CUT)
                       .Goto(0, 0, 0)
                       .Goto(1, 0, 0)
                       .Color(CLS_MOTION_RETRACT)
                       .Goto(1, 0, 5)
                       .Take();
  // The origin at x = 10 shows that vertices are stored after the coordinate system is applied:
  // the retract position at x = 1 becomes 11.
  tp->msys = {{10, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  SplitOutput out;
  ASSERT_EQ(ClsSplitByMotionKind(tp.get(), out.traces, out.kinds), 0);
  ASSERT_EQ(out.traces->count, 2);
  EXPECT_EQ(out.Kinds(), (std::vector<int32_t>{1, 6}));
  EXPECT_EQ(RingCount(out.Trace(0)), 2);
  EXPECT_EQ(TraceVertexPoint(static_cast<TRACEVERTEX_t*>(RingGetAt(out.Trace(1), 0))).x, 11.0);
}

TEST(ClsSplitByMotionKind, ArcsAddTheirSamplesAndSameKindContinues) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CLS_MOTION_CUT)
                       .Goto(1, 0, 0)
                       .Arc({0, 0, 0}, kUp, 1)
                       .Goto(-1, 0, 0)
                       .Color(CLS_MOTION_CUT_TRANSITION)  // same kind: the trace goes on
                       .Goto(-2, 0, 0)
                       .Color(CLS_MOTION_ZLEVEL)  // no kind: no split, the kind becomes -1
                       .Goto(-3, 0, 0)
                       .Take();
  SplitOutput out;
  ASSERT_EQ(ClsSplitByMotionKind(tp.get(), out.traces, out.kinds), 0);
  ASSERT_EQ(out.traces->count, 1);
  // The trace reports the kind in force at its end, so the cut's kind 1 has been replaced by -1.
  EXPECT_EQ(out.Kinds(), std::vector<int32_t>{-1});
  // 1 + 100 samples (start and end included) + 1 + 1 + 1.
  EXPECT_EQ(RingCount(out.Trace(0)), 104);
}

// A failure frees every trace built and leaves both outputs empty.
TEST(ClsSplitByMotionKind, FailureFreesEverything) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CLS_MOTION_CUT)
                       .Goto(1, 0, 0)
                       .Color(CLS_MOTION_RETRACT)
                       .Goto(1, 0, 1)
                       .Arc({0, 0, 1}, kUp, 1)
                       .Goto(-1, 0, 1)
                       .Color(CLS_MOTION_ENGAGE)
                       .Goto(-1, 0, 0)
                       .Take();
  // Proves that at least one fault really hit, as the loop would also end if the first run
  // succeeded.
  bool failed = false;
  for (int64_t failAt = 1; failAt < 60; ++failAt) {
    SplitOutput out;
    int32_t result = 0;
    {
      AllocFault fault(failAt);
      result = ClsSplitByMotionKind(tp.get(), out.traces, out.kinds);
    }
    if (result == 0) {
      // CUT, RETRACT and ENGAGE are three different kinds, hence three traces.
      EXPECT_EQ(out.traces->count, 3);
      break;
    }
    failed = true;
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << failAt;
    EXPECT_EQ(out.traces->count, 0);
    EXPECT_EQ(out.kinds->count, 0);
  }
  EXPECT_TRUE(failed);
  ScopedErrorRecorder errors;
  SplitOutput out;
  EXPECT_EQ(ClsSplitByMotionKind(nullptr, out.traces, out.kinds), ERR_BAD_ARGUMENT);
}

}  // namespace
