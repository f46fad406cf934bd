#include "tracejoin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"

namespace {

struct CloseGapCase {
  const char* name;
  double tol;
  POINT3_t end;                    // the last vertex; the trace starts at the origin
  std::vector<POINT3_t> expected;  // positions after the call
};

TEST(TraceCloseGap, MovesOrAppendsOnlyForGapsInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<CloseGapCase> cases = {
      {"wide tolerance appends", 0.5, {0.1, 0, 2}, {{0, 0, 0}, {1, 0, 0}, {0.1, 0, 2}, {0, 0, 0}}},
      {"small tolerance moves the end", 1e-6, {1e-7, 0, 2}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
      {"gap above tolerance", 0.05, {0.1, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {0.1, 0, 0}}},
      {"gap exactly tolerance", 0.125, {0.125, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {0.125, 0, 0}, {0, 0, 0}}},
      {"closed: gap 0", 0.5, {0, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
      {"closed in XY, height differs", 0.5, {0, 0, 3}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 3}}},
      {"gap at 1e-14 counts as closed", 1e-6, {1e-14, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {1e-14, 0, 0}}},
  };
  for (const CloseGapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, c.end}, {0, 0x10, 0x4});
    EXPECT_EQ(TraceCloseGap(c.tol, trace), 0);
    const std::vector<POINT3_t> positions = TracePositions(trace);
    ASSERT_EQ(positions.size(), c.expected.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      EXPECT_EQ(positions[i].x, c.expected[i].x);
      EXPECT_EQ(positions[i].y, c.expected[i].y);
      EXPECT_EQ(positions[i].z, c.expected[i].z);
    }
    RingFree(&trace);
  }
  // A NaN end is no gap in range.
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {nan, 0, 0}});
  EXPECT_EQ(TraceCloseGap(1e10, trace), 0);
  EXPECT_EQ(RingCount(trace), 3);
  RingFree(&trace);
}

TEST(TraceCloseGap, MovedEndKeepsItsRecordAppendedVertexIsZeroed) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1e-7, 0, 0}}, {0x1, 0, 0x40});
  TraceVertexAtIndex(trace, 2)->tagA = 7;
  EXPECT_EQ(TraceCloseGap(1e-6, trace), 0);
  EXPECT_EQ(TraceVertexAtIndex(trace, 2)->flags, 0x40);
  EXPECT_EQ(TraceVertexAtIndex(trace, 2)->tagA, 7);
  RingFree(&trace);

  trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0.1, 0, 0}}, {0x1, 0, 0x40});
  EXPECT_EQ(TraceCloseGap(0.5, trace), 0);
  ASSERT_EQ(RingCount(trace), 4);
  TRACEVERTEX_t expected{};
  EXPECT_EQ(std::memcmp(TraceVertexAtIndex(trace, 3), &expected, sizeof(expected)), 0);
  RingFree(&trace);
}

TEST(TraceCloseGap, NullEmptyAndSingleVertexTracesAreLeftAlone) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceCloseGap(1.0, nullptr), 0);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  EXPECT_EQ(TraceCloseGap(1.0, empty), 0);
  EXPECT_EQ(RingCount(empty), 0);
  RingFree(&empty);
  TRACE_t* single = TraceFromPoints({{1, 2, 3}});
  EXPECT_EQ(TraceCloseGap(1.0, single), 0);
  EXPECT_EQ(RingCount(single), 1);
  RingFree(&single);
  EXPECT_TRUE(errors.Codes().empty());
}

// The append's failure is returned and reported, and the trace stays as it was.
TEST(TraceCloseGap, FailedAppendIsReturnedAndLeavesTheTraceOpen) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0.1, 0, 0}});
  ScopedErrorRecorder errors;
  AllocFailAt(1);
  EXPECT_EQ(TraceCloseGap(0.5, trace), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  ASSERT_FALSE(errors.Codes().empty());
  for (int32_t code : errors.Codes()) EXPECT_EQ(code, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(RingCount(trace), 3);
  EXPECT_EQ(TraceVertexAtIndex(trace, 2)->x, 0.1);
  RingFree(&trace);
}

}  // namespace
