/*
 * Checks how traces, circular rings of vertex records, are closed, appended, joined, chained and
 * merged, alone, in lists and in groups. Tests mostly run tables of small cases: build the input,
 * make one call, compare positions, flags and tags, then free what is left. Joins consume their
 * source, so pointers become null and ownership moves to the surviving trace or list. Tags written
 * into vertices before a call show afterwards which record survived at a joint. Two plain
 * reference algorithms, one for end-to-start joins and one for nearest-ends chaining, run on
 * identical random input, and their results must match those of the tested functions exactly.
 * Allocation failure is a global switch that a test arms just before a call and disarms right
 * after it.
 */
#include "tracejoin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"
#include "traceclosest.h"
#include "vec3.h"

namespace {

// One row of the table below. The trace is the origin, (1,0,0) and end, so the gap to close is the
// one from end back to the origin.
struct CloseGapCase {
  const char* name;
  double tol;
  POINT3_t end;                    // the last vertex; the trace starts at the origin
  std::vector<POINT3_t> expected;  // positions after the call
};

// The gap is measured in XY: an end at (0.1,0,2) with tolerance 0.5 has a gap of 0.1, in spite of
// the height of 2. A gap equal to the tolerance is still closed, while one of 1e-14 or less counts
// as closed already and changes nothing. Tolerance 1e-6 moves the last vertex onto the start,
// height included; tolerances 0.125 and 0.5 append a new vertex and leave the old end where it
// was.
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
      // Exact comparison is intended: a closing vertex must repeat the start's coordinates bit for
      // bit, and an end that is left alone must keep even an offset of 1e-14.
      EXPECT_EQ(positions[i].x, c.expected[i].x);
      EXPECT_EQ(positions[i].y, c.expected[i].y);
      EXPECT_EQ(positions[i].z, c.expected[i].z);
    }
    RingFree(&trace);
  }
  // A NaN end is no gap in range.
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {nan, 0, 0}});
  // The huge tolerance shows that the NaN itself keeps the trace open, because a comparison with
  // NaN is false whatever the limit.
  EXPECT_EQ(TraceCloseGap(1e10, trace), 0);
  EXPECT_EQ(RingCount(trace), 3);
  RingFree(&trace);
}

TEST(TraceCloseGap, MovedEndKeepsItsRecordAppendedVertexIsZeroed) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1e-7, 0, 0}}, {0x1, 0, 0x40});
  // The tag marks the last record. Moving the end may change its position but has to leave flags
  // and tag as they were.
  TraceVertexAtIndex(trace, 2)->tagA = 7;
  EXPECT_EQ(TraceCloseGap(1e-6, trace), 0);
  EXPECT_EQ(TraceVertexAtIndex(trace, 2)->flags, 0x40);
  EXPECT_EQ(TraceVertexAtIndex(trace, 2)->tagA, 7);
  RingFree(&trace);

  trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0.1, 0, 0}}, {0x1, 0, 0x40});
  EXPECT_EQ(TraceCloseGap(0.5, trace), 0);
  ASSERT_EQ(RingCount(trace), 4);
  // The start is the origin, so the closing position is zero too and the whole appended record can
  // be compared with a zeroed one. The flags 0x1 and 0x40 of the neighbours must not be carried
  // over.
  TRACEVERTEX_t expected{};
  EXPECT_EQ(std::memcmp(TraceVertexAtIndex(trace, 3), &expected, sizeof(expected)), 0);
  RingFree(&trace);
}

// Nothing to close is a success, not an error: a null trace, a ring without vertices and a single
// vertex return 0, and the recorder must stay empty.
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
  // Armed only after the trace is built, so the allocation that fails is the one made inside the
  // call.
  AllocFailAt(1);
  EXPECT_EQ(TraceCloseGap(0.5, trace), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  // Without this check the loop below would pass on an empty list, and a failure that nobody
  // reported would go unnoticed.
  ASSERT_FALSE(errors.Codes().empty());
  for (int32_t code : errors.Codes()) EXPECT_EQ(code, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(RingCount(trace), 3);
  // The old end is still at 0.1, so the failed append did not fall back on moving the vertex.
  EXPECT_EQ(TraceVertexAtIndex(trace, 2)->x, 0.1);
  RingFree(&trace);
}

// ---- Helpers for the joins and lists below ----

std::vector<std::vector<POINT3_t>> ListPositions(const TRACELISTNODE_t* list) {
  // The result has one entry per node in list order. A node with a null trace gives an empty
  // entry, so the indexes match the positions in the list.
  std::vector<std::vector<POINT3_t>> positions;
  // The walk takes a non-const node, hence the cast; the callback itself only reads.
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list),
                   [&](TRACELISTNODE_t* node) { positions.push_back(TracePositions(node->trace)); });
  return positions;
}

// A trace whose vertex i carries tag i + base, so records can be told apart.
TRACE_t* TaggedTrace(const std::vector<POINT3_t>& points, int32_t base) {
  TRACE_t* trace = TraceFromPoints(points);
  for (int32_t i = 0; i < RingCount(trace); ++i) TraceVertexAtIndex(trace, i)->tagA = base + i;
  return trace;
}

// ---- Appending and zero-length segments ----

TEST(TraceAppend, KeepsTheJointRecordOfTheDestination) {
  // Both traces have a vertex at (1,0,0), tagged 11 in the destination and 20 in the source. The
  // expected tags 10, 11, 21 show that the source's copy is the one dropped.
  TRACE_t* dst = TaggedTrace({{0, 0, 0}, {1, 0, 0}}, 10);
  TRACE_t* src = TaggedTrace({{1, 0, 0}, {2, 0, 0}}, 20);
  EXPECT_EQ(TraceAppend(&src, &dst), 0);
  EXPECT_EQ(src, nullptr);
  ExpectTracePositionsEqual(TracePositions(dst), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(TraceVertexTags(dst), (std::vector<int32_t>{10, 11, 21}));
  RingFree(&dst);

  // Two single vertices at one point leave nothing.
  dst = TraceFromPoints({{3, 3, 3}});
  src = TraceFromPoints({{3, 3, 3}});
  // Dropping the doubled joint leaves a single point, which has no length, so the destination is
  // freed as well and both pointers become null.
  EXPECT_EQ(TraceAppend(&src, &dst), 0);
  EXPECT_EQ(dst, nullptr);
  EXPECT_EQ(src, nullptr);

  // A null destination takes the source.
  src = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  // Remembered to show that the ring itself is handed over and not copied. dst is still null from
  // the step above.
  TRACE_t* const original = src;
  EXPECT_EQ(TraceAppend(&src, &dst), 0);
  EXPECT_EQ(dst, original);
  RingFree(&dst);
}

TEST(TraceAppend, BadArgumentsAndUnfitRingsLeaveBothAlone) {
  ScopedErrorRecorder errors;
  TRACE_t* dst = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  TRACE_t* none = nullptr;
  EXPECT_EQ(TraceAppend(&none, &dst), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceAppend(nullptr, &dst), ERR_BAD_ARGUMENT);
  TRACE_t* other = nullptr;
  // Elements of 8 bytes are too small for a vertex with three coordinates. Such a ring is refused,
  // and it stays with the caller, who has to free it.
  ASSERT_EQ(RingCreate(8, &other), 0);
  EXPECT_EQ(TraceAppend(&other, &dst), ERR_BAD_ARGUMENT);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(RingCount(dst), 2);
  RingFree(&other);
  RingFree(&dst);
  for (int32_t code : errors.Codes()) EXPECT_EQ(code, ERR_BAD_ARGUMENT);
}

// Tags are set to the vertex indexes, so keptTags names the original vertices that survive. For
// A-A-B they are 0 and 2: the first of two equal vertices stays and the second goes.
TEST(TraceRemoveZeroSegments, RemovesLinesArcsAndCirclesOfNoLength) {
  // Marks the vertices between the ends of a curve. In the cases below an arc is start, one
  // interior vertex and end, and a circle has two interior vertices.
  const int32_t a = TRACEVTX_ARC_INTERIOR;
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    std::vector<int32_t> keptTags;  // empty: the trace is freed
  };
  // Length is the distance between the points, not a test per axis: 0.8e-14 along both x and y
  // gives about 1.13e-14, which is above the limit of 1e-14, so that line stays although neither
  // offset reaches the limit alone. An arc or circle is removed as a whole, interior vertices
  // included, so five vertices with a circle of one point come down to tags 0 and 4.
  const std::vector<Case> cases = {
      {"A-A-B", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {}, {0, 2}},
      {"A-B-B-B", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {}, {0, 1}},
      {"A-A frees", {{0, 0, 0}, {0, 0, 0}}, {}, {}},
      {"single vertex frees", {{5, 5, 5}}, {}, {}},
      {"arc of one point", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {0, a, 0, 0}, {0, 3}},
      {"circle of one point", {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {0, 0, 0}}, {0, a, a, 0, 0}, {0, 4}},
      {"real arc stays", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, a, 0}, {0, 1, 2}},
      // Ends 2e-7 apart, length nearly a whole turn: a short chord is no
      // short arc.
      {"arc of nearly a whole turn stays",
       {{1, 0, 0}, {-1, 0, 0}, {std::cos(-2e-7), std::sin(-2e-7), 0}},
       {0, a, 0},
       {0, 1, 2}},
      {"closed square stays", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, {}, {0, 1, 2, 3}},
      // About the limit of no length (1e-14), along x and along y.
      {"line 0.9e-14 along x goes", {{0, 0, 0}, {0.9e-14, 0, 0}, {1, 0, 0}}, {}, {0, 2}},
      {"line 1.5e-14 along x stays", {{0, 0, 0}, {1.5e-14, 0, 0}, {1, 0, 0}}, {}, {0, 1, 2}},
      {"line 0.9e-14 along y goes", {{0, 0, 0}, {0, 0.9e-14, 0}, {1, 0, 0}}, {}, {0, 2}},
      {"line 1.5e-14 along y stays", {{0, 0, 0}, {0, 1.5e-14, 0}, {1, 0, 0}}, {}, {0, 1, 2}},
      {"line 0.8e-14 along x and y stays", {{0, 0, 0}, {0.8e-14, 0.8e-14, 0}, {1, 0, 0}}, {}, {0, 1, 2}},
      {"arc with ends 0.5e-14 apart along x goes", {{0, 0, 0}, {0, 0, 0}, {0.5e-14, 0, 0}, {1, 0, 0}}, {0, a, 0, 0}, {0, 3}},
      {"arc with ends 0.5e-6 apart along x stays",
       {{0, 0, 0}, {0, 0, 0}, {0.5e-6, 0, 0}, {1, 0, 0}},
       {0, a, 0, 0},
       {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points, c.flags);
    for (int32_t i = 0; i < RingCount(trace); ++i) TraceVertexAtIndex(trace, i)->tagA = i;
    EXPECT_EQ(TraceRemoveZeroSegments(&trace), 0);
    // A trace with no length left is freed by the call and its pointer set to null, so a caller
    // must not use an old copy of the pointer.
    if (c.keptTags.empty()) {
      EXPECT_EQ(trace, nullptr);
    } else {
      EXPECT_EQ(TraceVertexTags(trace), c.keptTags);
    }
    RingFree(&trace);
  }
  TRACE_t* none = nullptr;
  // Both a null trace and a null pointer to one are accepted as nothing to do.
  EXPECT_EQ(TraceRemoveZeroSegments(&none), 0);
  EXPECT_EQ(TraceRemoveZeroSegments(nullptr), 0);
}

TEST(TraceDeleteVertexAfter, RefusesTheLastVertexAndMissingArguments) {
  ScopedErrorRecorder errors;
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  // The vertex list is circular, so the node before the first is the last one. Without the
  // refusal, the vertex after it would be the first vertex of the trace.
  EXPECT_EQ(TraceDeleteVertexAfter(BsListPrev(trace->first), &trace), ERR_NULL_OBJECT);
  EXPECT_EQ(TraceDeleteVertexAfter(nullptr, &trace), ERR_NULL_OBJECT);
  EXPECT_EQ(TraceDeleteVertexAfter(trace->first, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(RingCount(trace), 3);
  EXPECT_EQ(TraceDeleteVertexAfter(trace->first, &trace), 0);
  ExpectTracePositionsEqual(TracePositions(trace), {{0, 0, 0}, {2, 0, 0}});
  RingFree(&trace);
}

// ---- Joining two traces ----

struct JoinCase {
  const char* name;
  std::vector<POINT3_t> dst;
  std::vector<POINT3_t> src;
  std::vector<int32_t> tags;  // dst tags 10.., src tags 20..
};

// The destination's ends are fixed and the source is reversed where the directions disagree. For
// start to start, C-B-A with tags 20, 21, 22 is turned round and put in front, giving 22, 21, 10,
// 11, 12. At the joint C the destination's tag 10 replaces the source's 20, even though the
// source's vertices come first.
TEST(TraceJoin, JoinsAtEachPairOfEndsKeepingTheDestinationRecord) {
  const POINT3_t A{0, 0, 0}, B{1, 0, 0}, C{2, 0, 0}, D{3, 0, 0}, E{4, 0, 0};
  const std::vector<JoinCase> cases = {
      {"start to start", {C, D, E}, {C, B, A}, {22, 21, 10, 11, 12}},
      {"start to end", {C, D, E}, {A, B, C}, {20, 21, 10, 11, 12}},
      {"end to start", {A, B, C}, {C, D, E}, {10, 11, 12, 21, 22}},
      {"end to end", {A, B, C}, {E, D, C}, {10, 11, 12, 21, 20}},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* dst = TaggedTrace(c.dst, 10);
    TRACE_t* src = TaggedTrace(c.src, 20);
    EXPECT_EQ(TraceJoin(&dst, &src, 0.01), 0);
    EXPECT_EQ(src, nullptr);
    ExpectTracePositionsEqual(TracePositions(dst), {A, B, C, D, E});
    EXPECT_EQ(TraceVertexTags(dst), c.tags);
    RingFree(&dst);
  }
}

// The header of the trace whose vertices come first survives with its
// motion code and attachments; the other is freed with its attachments.
TEST(TraceJoin, TheHeaderOfTheFirstVerticesSurvives) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> src;
    // True where the source meets the destination's start, so that its vertices lead the joined
    // trace.
    bool srcFirst;
  };
  const std::vector<Case> cases = {
      {"dst start meets src start", {{2, 0, 0}, {0, 0, 0}}, true},
      {"dst start meets src end", {{0, 0, 0}, {2, 0, 0}}, true},
      {"dst end meets src start", {{3, 0, 0}, {5, 0, 0}}, false},
      {"dst end meets src end", {{5, 0, 0}, {3, 0, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* dst = TraceFromPoints({{2, 0, 0}, {3, 0, 0}});
    TRACE_t* src = TraceFromPoints(c.src);
    dst->attribute = 7;
    src->attribute = 9;
    // These traces belong to the headers they are attached to, and the test does not free them
    // itself. Their addresses later tell which attachment survived.
    TRACE_t* ownedByDst = TraceFromPoints({{9, 9, 9}});
    TRACE_t* ownedBySrc = TraceFromPoints({{8, 8, 8}});
    ASSERT_EQ(TraceAttach(dst, TRACEATTACH_TRACE, ownedByDst), 0);
    ASSERT_EQ(TraceAttach(src, TRACEATTACH_TRACE, ownedBySrc), 0);
    // Has to be saved before the join, which clears src and may make dst point to the former
    // source header.
    TRACE_t* const survivor = c.srcFirst ? src : dst;
    EXPECT_EQ(TraceJoin(&dst, &src, 1e-9), 0);
    EXPECT_EQ(src, nullptr);
    EXPECT_EQ(dst, survivor);
    EXPECT_EQ(dst->attribute, c.srcFirst ? 9 : 7);
    ASSERT_NE(dst->attachments, nullptr);
    EXPECT_EQ(BsListCount(dst->attachments), 1);
    // Only the address is compared. The other attached trace was freed with its header and must
    // not be read any more.
    EXPECT_EQ(dst->attachments->data, c.srcFirst ? ownedBySrc : ownedByDst);
    // Two vertices from either trace make four, less the one doubled at the joint.
    EXPECT_EQ(RingCount(dst), 3);
    ExpectTracePositionsEqual(TracePositions(dst), c.srcFirst ? std::vector<POINT3_t>{{0, 0, 0}, {2, 0, 0}, {3, 0, 0}}
                                                              : std::vector<POINT3_t>{{2, 0, 0}, {3, 0, 0}, {5, 0, 0}});
    RingFree(&dst);
  }
}

TEST(TraceJoin, StrictToleranceNullDestinationAndBadArguments) {
  ScopedErrorRecorder errors;
  TRACE_t* dst = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  TRACE_t* src = TraceFromPoints({{1.5, 0, 0}, {3, 0, 0}});
  // The nearest ends, (1,0,0) and (1.5,0,0), are exactly 0.5 apart, and a join needs a distance
  // strictly below the tolerance. Both traces must come back untouched, since the calls below use
  // them again.
  EXPECT_EQ(TraceJoin(&dst, &src, 0.5), ERR_FAILED);
  EXPECT_EQ(RingCount(dst), 2);
  EXPECT_EQ(RingCount(src), 2);
  EXPECT_EQ(TraceJoin(&dst, &src, std::numeric_limits<double>::quiet_NaN()), ERR_FAILED);
  // Joining a trace to itself is refused, as the call would consume the very ring it has to
  // return.
  EXPECT_EQ(TraceJoin(&dst, &dst, 1.0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceJoin(nullptr, &src, 1.0), ERR_BAD_ARGUMENT);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TraceJoin(&dst, &none, 1.0), ERR_BAD_ARGUMENT);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  // A ring without vertices has no ends to measure and gives a different code from a null trace.
  EXPECT_EQ(TraceJoin(&dst, &empty, 1.0), ERR_MISSING_RECORD);
  RingFree(&empty);
  // A null destination simply takes the source, whatever the tolerance, so none owns the ring
  // afterwards and src is null.
  EXPECT_EQ(TraceJoin(&none, &src, 1.0), 0);
  EXPECT_EQ(src, nullptr);
  EXPECT_EQ(RingCount(none), 2);
  RingFree(&none);
  RingFree(&dst);
}

// The table covers the low bits 0x1 and 0x2. When the two joint vertices carry different ones, the
// joint gets 0x42, and the 0x20 in 0x21 is not kept. When they agree, or one of them carries
// neither, the destination's flags stay as they are: 0x21 with 0x0 remains 0x21.
TEST(TraceAppendAtJoint, MarksAChangeOfSideAndDropsTheFirstSourceVertex) {
  struct Case {
    int32_t last, first, expected;
  };
  const std::vector<Case> cases = {
      {0x21, 0x2, 0x42}, {0x2, 0x1, 0x42}, {0x1, 0x1, 0x1}, {0x21, 0x0, 0x21}, {0x0, 0x2, 0x0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    TRACE_t* dst = TraceFromPoints({{0, 0, 0}, {1, 0, 0}}, {0, c.last});
    TRACE_t* src = TraceFromPoints({{1, 0, 0}, {2, 0, 0}}, {c.first, 0});
    EXPECT_EQ(TraceAppendAtJoint(&src, &dst), 0);
    EXPECT_EQ(src, nullptr);
    ExpectTracePositionsEqual(TracePositions(dst), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    EXPECT_EQ(TraceVertexAtIndex(dst, 1)->flags, c.expected);
    RingFree(&dst);
  }
  ScopedErrorRecorder errors;
  TRACE_t* src = TraceFromPoints({{0, 0, 0}});
  // The refused call must leave src alone, because it is used again two calls further on.
  EXPECT_EQ(TraceAppendAtJoint(&src, nullptr), ERR_BAD_ARGUMENT);
  TRACE_t* dst = nullptr;
  // A null source pointer means nothing to append and succeeds, while a null destination pointer
  // is an error.
  EXPECT_EQ(TraceAppendAtJoint(nullptr, &dst), 0);
  EXPECT_EQ(TraceAppendAtJoint(&src, &dst), 0);
  EXPECT_EQ(RingCount(dst), 1);
  RingFree(&dst);
}

// ---- Closing ----

TEST(TraceListCloseGaps, PassesAFailedAppendOn) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0.1, 0, 0}}), nullptr,
                                               TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0.2, 0, 0}})});
  // The null trace in the middle must not stop the walk. Afterwards it shows as an empty entry and
  // is skipped by the loop, while the two others have grown from three to four vertices.
  EXPECT_EQ(TraceListCloseGaps(0.5, list), 0);
  for (const auto& positions : ListPositions(list)) {
    if (!positions.empty()) {
      EXPECT_EQ(positions.size(), 4u);
    }
  }
  TraceListFree(&list);

  list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0.1, 0, 0}})});
  ScopedErrorRecorder errors;
  // The list exists by now, so the failure hits the closing vertex. The trace keeps its three
  // vertices and the list can still be freed as usual.
  AllocFailAt(1);
  EXPECT_EQ(TraceListCloseGaps(0.5, list), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  EXPECT_EQ(RingCount(list->trace), 3);
  TraceListFree(&list);
}

// Snapping needs a gap above zero but within tol, a shape that leaves its straight line, and a
// length of more than twice tol. In the fourth case the length is 0.1 + 0.1 + about 0.135, or
// 0.335, which is below 2 * 0.2, so nothing happens although the gap of 0.01 is small enough.
TEST(TraceSnapClosed, SnapsOnlyNearlyClosedCurvedLongTraces) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    double tol;
    bool snapped;
  };
  const std::vector<Case> cases = {
      {"square with a gap", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0.01, 0}}, 0.05, true},
      {"gap above tol", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0.1, 0}}, 0.05, false},
      {"straight", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0.01, 0, 0}}, 0.05, false},
      {"not longer than 2 tol", {{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.1, 0}, {0, 0.01, 0}}, 0.2, false},
      {"closed already", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, 0.05, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TaggedTrace(c.points, 0);
    const int32_t lastTag = static_cast<int32_t>(c.points.size()) - 1;
    TraceSnapClosed(c.tol, trace);
    const TRACEVERTEX_t* last = TraceVertexAtIndex(trace, lastTag);
    if (c.snapped) {
      // Snapping copies the whole start record, tag and flags included, and not just its position
      // as closing a gap by a move does.
      EXPECT_EQ(std::memcmp(last, TraceVertexAtIndex(trace, 0), sizeof(TRACEVERTEX_t)), 0);
    } else {
      EXPECT_EQ(last->tagA, lastTag);
      EXPECT_EQ(last->y, c.points.back().y);
    }
    RingFree(&trace);
  }
  // Null is accepted for a single trace and for a list; there is no status to check.
  TraceSnapClosed(1.0, nullptr);
  TraceListSnapClosed(1.0, nullptr);
}

TEST(TraceIsOnStartEndLine, FlagsTracesNearTheirChord) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    double tol;
    int32_t result, flag;
  };
  const std::vector<Case> cases = {
      {"two vertices", {{0, 0, 0}, {1, 0, 0}}, 0.1, 0, 1},
      {"within tol", {{0, 0, 0}, {1, 0.05, 0}, {2, 0, 0}}, 0.1, 0, 1},
      {"beyond tol", {{0, 0, 0}, {1, 0.2, 0}, {2, 0, 0}}, 0.1, 0, 0},
      {"beyond the ends still on the line", {{0, 0, 0}, {5, 0, 0}, {2, 0, 0}}, 0.1, 0, 1},
      {"closed: measured from the point", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, 0.1, 0, 0},
      {"one vertex", {{0, 0, 0}}, 0.1, ERR_DEGENERATE, 0},
      {"tol above length", {{0, 0, 0}, {0.05, 0, 0}}, 0.1, ERR_DEGENERATE, 0},
  };
  ScopedErrorRecorder errors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points);
    // Starts at a value that is no valid answer, so the expected 0 of the degenerate cases proves
    // that the call writes the flag even when it fails.
    int32_t flag = 7;
    EXPECT_EQ(TraceIsOnStartEndLine(c.tol, trace, &flag), c.result);
    EXPECT_EQ(flag, c.flag);
    RingFree(&trace);
  }
  int32_t flag = 0;
  EXPECT_EQ(TraceIsOnStartEndLine(0.1, nullptr, &flag), ERR_BAD_ARGUMENT);
}

// A last vertex at the start's XY position is the closing one even at another height: (0,0,5) is
// dropped and four vertices become three. An open trace and a single vertex keep their count.
TEST(TraceRemoveClosingVertex, DropsOnlyAClosingVertex) {
  struct Case {
    std::vector<POINT3_t> points;
    int32_t count;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 5}}, 3}, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 3}, {{{0, 0, 0}}, 1}};
  for (const Case& c : cases) {
    TRACE_t* trace = TraceFromPoints(c.points);
    EXPECT_EQ(TraceRemoveClosingVertex(trace), 0);
    EXPECT_EQ(RingCount(trace), c.count);
    RingFree(&trace);
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceRemoveClosingVertex(nullptr), ERR_BAD_ARGUMENT);
}

// ---- Ends, areas and attachments ----

TEST(TraceNearestEndsXY, PicksTheNearestPairingTiesToTheLower) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> b;
    // Names the ends that meet, first a's and then b's: 0 is end to start, 1 end to end, 2 start
    // to start and 3 start to end. Other tests and the chaining code below rely on the same
    // numbers.
    int32_t pairing;
    double dist;
  };
  // a runs from (0,0) to (10,0); heights do not count.
  const std::vector<Case> cases = {
      {"end to start", {{11, 0, 5}, {20, 0, 0}}, 0, 1},      {"end to end", {{20, 0, 0}, {10, 2, 0}}, 1, 2},
      {"start to start", {{0, -3, 0}, {-20, 0, 0}}, 2, 3},   {"start to end", {{-20, 0, 0}, {0, 0.5, 9}}, 3, 0.5},
      {"tie keeps the lower", {{5, 0, 0}, {5, 0, 0}}, 0, 5},
  };
  TRACE_t* a = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* b = TraceFromPoints(c.b);
    // Both start outside their valid range, so a result that was not written would show.
    int32_t pairing = -1;
    double dist = -1;
    EXPECT_EQ(TraceNearestEndsXY(a, b, &pairing, &dist), 0);
    EXPECT_EQ(pairing, c.pairing);
    EXPECT_DOUBLE_EQ(dist, c.dist);
    // Both outputs are optional.
    EXPECT_EQ(TraceNearestEndsXY(a, b, nullptr, nullptr), 0);
    RingFree(&b);
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceNearestEndsXY(a, nullptr, nullptr, nullptr), ERR_NULL_OBJECT);
  RingFree(&a);
}

// lower and either upper trace together bound a rectangle of 2 by 1, hence the area 2. The upper
// path is given in both directions so that all four pairings occur. If the remaining ends do not
// meet, as with apart, which stops at (0,0.5), no loop is closed and the area is 0. An unknown
// pairing or a missing trace also gives 0.
TEST(TraceJoinedArea, IsTheAreaOfTheLoopTheJoinCloses) {
  ScopedTraces traces;
  TRACE_t* lower = traces.Make({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}});
  TRACE_t* upperForward = traces.Make({{2, 1, 0}, {0, 1, 0}, {0, 0, 0}});
  TRACE_t* upperBackward = traces.Make({{0, 0, 0}, {0, 1, 0}, {2, 1, 0}});
  TRACE_t* apart = traces.Make({{2, 1, 0}, {0, 1, 0}, {0, 0.5, 0}});
  EXPECT_DOUBLE_EQ(TraceJoinedArea(lower, upperForward, 0), 2.0);
  EXPECT_DOUBLE_EQ(TraceJoinedArea(lower, upperForward, 3), 2.0);
  EXPECT_DOUBLE_EQ(TraceJoinedArea(lower, upperBackward, 1), 2.0);
  EXPECT_DOUBLE_EQ(TraceJoinedArea(lower, upperBackward, 2), 2.0);
  EXPECT_EQ(TraceJoinedArea(lower, apart, 0), 0.0);
  EXPECT_EQ(TraceJoinedArea(lower, upperForward, 4), 0.0);
  EXPECT_EQ(TraceJoinedArea(lower, nullptr, 0), 0.0);
  // Pairings 1 and 2 need one trace read backwards, but the area must be found without changing
  // either input.
  ExpectTracePositionsEqual(TracePositions(lower), {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}});
  ExpectTracePositionsEqual(TracePositions(upperBackward), {{0, 0, 0}, {0, 1, 0}, {2, 1, 0}});
}

TEST(TraceRemoveAttachmentsOfKind, RemovesOneKindKeepingTheOthersInOrder) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}});
  // The reference attachments point to this local variable, which the trace does not own. Removing
  // them must drop the entry and leave the target alone, since freeing a stack variable would be
  // an error.
  int32_t referenced = 0;
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_TRACE, TraceFromPoints({{1, 1, 1}})), 0);
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_REFERENCE, &referenced), 0);
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_TRACELIST, TraceListFromTraces({TraceFromPoints({{2, 2, 2}})})), 0);
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_TRACE, TraceFromPoints({{3, 3, 3}})), 0);
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_REFERENCE, &referenced), 0);
  EXPECT_EQ(TraceRemoveAttachmentsOfKind(trace, TRACEATTACH_TRACE), 0);
  std::vector<int32_t> kinds;
  TraceListForEach(trace->attachments, [&](TRACEATTACH_t* attachment) { kinds.push_back(attachment->kind); });
  EXPECT_EQ(kinds, (std::vector<int32_t>{TRACEATTACH_REFERENCE, TRACEATTACH_TRACELIST, TRACEATTACH_REFERENCE}));
  EXPECT_EQ(TraceRemoveAttachmentsOfKind(trace, TRACEATTACH_REFERENCE), 0);
  EXPECT_EQ(TraceRemoveAttachmentsOfKind(trace, TRACEATTACH_TRACELIST), 0);
  // The head becomes null once the last attachment has gone. The next call on the same trace is
  // therefore refused with ERR_BAD_ARGUMENT.
  EXPECT_EQ(trace->attachments, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceRemoveAttachmentsOfKind(trace, TRACEATTACH_TRACE), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceRemoveAttachmentsOfKind(nullptr, TRACEATTACH_TRACE), ERR_BAD_ARGUMENT);
  RingFree(&trace);
}

// A trace without attachments does not stop the list walk.
TEST(TraceListRemoveAttachmentsOfKind, PassesOverTracesWithoutAttachments) {
  TRACE_t* plain = TraceFromPoints({{0, 0, 0}});
  TRACE_t* attached = TraceFromPoints({{1, 0, 0}});
  ASSERT_EQ(TraceAttach(attached, TRACEATTACH_TRACE, TraceFromPoints({{1, 1, 1}})), 0);
  TRACELISTNODE_t* list = TraceListFromTraces({plain, nullptr, attached});
  // For a single trace, having no attachments is an error. The list call has to absorb that for
  // plain, and skip the null node, in order to reach attached and still return 0.
  EXPECT_EQ(TraceListRemoveAttachmentsOfKind(list, TRACEATTACH_TRACE), 0);
  EXPECT_EQ(attached->attachments, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListRemoveAttachmentsOfKind(nullptr, TRACEATTACH_TRACE), ERR_BAD_ARGUMENT);
  TraceListFree(&list);
}

// ---- Lists ----

TEST(TraceListConcatenate, AppendsAllToTheFirstAndReturnsTheFirstFailure) {
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), nullptr, TraceFromPoints({{1, 0, 0}, {2, 0, 0}}),
                           TraceFromPoints({{2, 0, 0}, {3, 0, 0}})});
  EXPECT_EQ(TraceListConcatenate(&list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  ExpectTracePositionsEqual(TracePositions(list->trace), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  // A second call finds a single trace and nothing to append, which counts as success.
  EXPECT_EQ(TraceListConcatenate(&list), 0);
  EXPECT_EQ(TraceListCount(list), 1);
  TraceListFree(&list);

  // A ring of another element size cannot be appended: the walk stops there.
  TRACE_t* unfit = nullptr;
  ASSERT_EQ(RingCreate(8, &unfit), 0);
  list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{1, 0, 0}, {2, 0, 0}}), unfit,
                              TraceFromPoints({{5, 0, 0}, {6, 0, 0}})});
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListConcatenate(&list), ERR_BAD_ARGUMENT);
  // The second trace was appended before the failure and its node removed, so three nodes remain:
  // the joined trace with three vertices, the unfit ring, and the last trace, which was not
  // reached.
  ASSERT_EQ(TraceListCount(list), 3);
  EXPECT_EQ(RingCount(list->trace), 3);
  EXPECT_EQ(BsListNext(list)->trace, unfit);
  EXPECT_EQ(RingCount(BsListPrev(list)->trace), 2);
  TraceListFree(&list);
  EXPECT_EQ(TraceListConcatenate(nullptr), ERR_BAD_ARGUMENT);
}

// Distances ignore height, but the joint does not. The ends (1,0,0) and (1,0,3) match in XY, yet
// the segment between them has a length of 3, so both vertices stay and the joined trace has four.
TEST(TraceListJoinEndToStart, JoinsInPlanViewAndNeverToItself) {
  // b continues a in XY at another height; c's end meets its own start only.
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{5, 5, 0}, {6, 5, 0}, {5, 5, 1}}),
                           nullptr, TraceFromPoints({{1, 0, 3}, {2, 0, 3}})});
  EXPECT_EQ(TraceListJoinEndToStart(0.01, &list), 0);
  const auto positions = ListPositions(list);
  ASSERT_EQ(positions.size(), 3u);
  ExpectTracePositionsEqual(positions[0], {{0, 0, 0}, {1, 0, 0}, {1, 0, 3}, {2, 0, 3}});
  EXPECT_EQ(positions[1].size(), 3u);
  EXPECT_TRUE(positions[2].empty());
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  // Freeing the list has set it to null, and a null list is refused.
  EXPECT_EQ(TraceListJoinEndToStart(0.01, &list), ERR_BAD_ARGUMENT);
}

// Position, flags and tag of every vertex, to compare joined traces exactly.
std::vector<std::vector<double>> JoinedRecords(const TRACE_t* trace) {
  std::vector<std::vector<double>> records;
  // A null trace gives no records, so two null traces compare as equal.
  if (trace == nullptr) return records;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    const POINT3_t p = TraceVertexPoint(&vertex);
    // A double holds any 32-bit integer exactly, so flags and tags lose nothing in the conversion.
    records.push_back({p.x, p.y, p.z, static_cast<double>(vertex.flags), static_cast<double>(vertex.tagA)});
  });
  return records;
}

// The joins as first stated: after each one the walk starts over at the
// head, and every append cleans the whole trace.
int32_t JoinEndToStartByRestarts(double tol, TRACELISTNODE_t** list) {
  // Tells whether the ends are apart. The trace looking for a follower is measured in XY and the
  // candidates in 3D, so a trace whose ends differ in height alone can be appended to another but
  // does not look for a follower itself.
  auto open = [](const TRACE_t* trace, bool inXY) {
    if (trace == nullptr || trace->first == nullptr) return false;
    const POINT3_t a = TraceVertexPoint(TraceNodeVertex(trace->first));
    const POINT3_t b = TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first)));
    return (inXY ? Vec3DistanceXY(a, b) : MathDistance(a, b)) > 1e-14;
  };
  for (bool joined = true; joined;) {
    joined = false;
    // The head is read again on every restart, because the node removed by a join may have been
    // the head.
    TRACELISTNODE_t* current = *list;
    do {
      if (open(current->trace, true)) {
        const POINT3_t end = TraceVertexPoint(TraceNodeVertex(BsListPrev(current->trace->first)));
        TRACELISTNODE_t* nearest = nullptr;
        double best = std::numeric_limits<double>::max();
        // The walk starts behind current and wraps round to it, so nodes in front of it are
        // candidates too, while current can never be joined to itself.
        for (TRACELISTNODE_t* node = BsListNext(current); node != current; node = BsListNext(node)) {
          if (!open(node->trace, false)) continue;
          const double distance = Vec3DistanceXY(end, TraceVertexPoint(TraceNodeVertex(node->trace->first)));
          // Strictly less, so among equally near starts the first one met after current wins. The
          // tested function must break ties in the same way.
          if (distance < best) {
            best = distance;
            nearest = node;
          }
        }
        if (nearest != nullptr && best < tol) {
          // The append takes the vertices over and clears nearest->trace, so what is freed below
          // is no more than the empty node.
          if (TraceAppend(&nearest->trace, &current->trace) < 0) return -1;
          BsListRemove(nearest, list);
          RingFree(&nearest->trace);
          AllocFree(nearest);
          joined = true;
          // Leaves the pass as soon as a join is made. The outer loop ends after a whole pass
          // without one.
          break;
        }
      }
      current = BsListNext(current);
    } while (current != *list);
  }
  return 0;
}

// Pieces cut from random walks with shuffled order: joints meet exactly or
// within the tolerance, several starts share a point (ties), some pieces have
// zero-length steps or arcs inside, at their joints or as a malformed end,
// some close on their own. Flags are compared as well as positions.
TEST(TraceListJoinEndToStart, ManyPiecesJoinAsRestartingAtTheHead) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> step(-1.0, 1.0), unit(0.0, 1.0);
  for (int32_t round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<TRACE_t*> ours, theirs;
    POINT3_t at{0, 0, 0};
    for (int32_t piece = 0; piece < 300; ++piece) {
      const double jump = unit(random);
      // The offset is at most 1e-4 per axis, so about 1.4e-4 in all, well within the tolerance of
      // 0.001. For jump between 0.1 and 0.85 the piece starts exactly where the one before it
      // ended.
      if (jump < 0.1) at = {at.x + 1e-4 * step(random), at.y + 1e-4 * step(random), at.z};  // within tol
      if (jump > 0.9) at = {10 * step(random), 10 * step(random), 0};                       // a new walk
      if (jump > 0.85 && jump <= 0.9) at = {1, 1, 0};                                       // a shared start
      std::vector<POINT3_t> points{at};
      std::vector<int32_t> flags{0};
      const int32_t count = 1 + static_cast<int32_t>(unit(random) * 5);
      for (int32_t k = 0; k < count; ++k) {
        const double kind = unit(random);
        if (kind < 0.15) {
          points.push_back(points.back());  // zero-length step
        } else {
          points.push_back({points.back().x + step(random), points.back().y + step(random), 0});
        }
        // The last vertex can receive this flag as well, which gives the malformed end: an arc
        // interior with no end vertex behind it.
        flags.push_back(kind > 0.8 ? TRACEVTX_ARC_INTERIOR : 0);
      }
      if (unit(random) < 0.1) points.back() = {1, 1, 0};  // ends where others start
      if (unit(random) < 0.05) {
        points.push_back(points.front());  // closes on its own
        flags.push_back(0);
      }
      // Built twice from the same data, since either algorithm consumes its own traces.
      ours.push_back(TraceFromPoints(points, flags));
      theirs.push_back(TraceFromPoints(points, flags));
      for (int32_t k = 0; k < static_cast<int32_t>(points.size()); ++k) {
        // A piece has at most seven vertices: the start, up to five steps and the closing one.
        // Steps of 100 therefore keep the tags unique over all pieces.
        TraceVertexAtIndex(ours.back(), k)->tagA = TraceVertexAtIndex(theirs.back(), k)->tagA = piece * 100 + k;
      }
      // Taken after a possible change of the last point, so the next piece starts where this one
      // really ends.
      at = points.back();
    }
    // One permutation is applied to both sets. The result depends on list order, so the two lists
    // must start out the same.
    std::vector<size_t> order(ours.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<TRACE_t*> shuffledOurs, shuffledTheirs;
    for (size_t i : order) {
      shuffledOurs.push_back(ours[i]);
      shuffledTheirs.push_back(theirs[i]);
    }
    TRACELISTNODE_t* list = TraceListFromTraces(shuffledOurs);
    TRACELISTNODE_t* expected = TraceListFromTraces(shuffledTheirs);
    ASSERT_EQ(TraceListJoinEndToStart(0.001, &list), 0);
    ASSERT_EQ(JoinEndToStartByRestarts(0.001, &expected), 0);
    ASSERT_EQ(TraceListCount(list), TraceListCount(expected));
    // Makes sure that joins took place; two lists left as they were would agree as well.
    EXPECT_LT(TraceListCount(list), 300);
    // Moves through the expected list in step with the walk over list, so nodes are compared by
    // position.
    TRACELISTNODE_t* other = expected;
    TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      EXPECT_EQ(JoinedRecords(node->trace), JoinedRecords(other->trace));
      other = BsListNext(other);
      return 0;
    });
    TraceListFree(&list);
    TraceListFree(&expected);
  }
}

// The second piece meets the first end to end, so it has to be reversed before it is appended. The
// third then continues at (2,0,0), and the result keeps the direction of the first piece.
TEST(TraceListChainOpen, ChainsAReversedMiddlePiece) {
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{2, 0, 0}, {1, 0, 0}}),
                           TraceFromPoints({{2, 0, 0}, {3, 0, 0}})});
  EXPECT_EQ(TraceListChainOpen(0.01, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  ExpectTracePositionsEqual(TracePositions(list->trace), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TraceListFree(&list);
}

// Each variant's own rule for what counts as closed and how ends are measured.
TEST(TraceListChainOpen, VariantsDifferInClosednessAndMetric) {
  using Chain = int32_t (*)(double, TRACELISTNODE_t**);
  struct Case {
    const char* name;
    Chain chain;
    std::vector<std::vector<POINT3_t>> pieces;
    size_t traces;
  };
  // Pieces 1 apart in height are out of reach in 3D but touch in XY. A trace whose own ends are
  // 0.05 apart is open to the plain variant, while the Tol variant counts it as closed because
  // 0.05 is within 0.1. The loop variant joins only if the other two ends meet as well: ends at
  // (0,0) and (0,1) leave the pieces apart, whereas the closed rectangle has an area of 2 and is
  // joined.
  const std::vector<Case> cases = {
      {"3D: height apart", TraceListChainOpen, {{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 1}, {2, 0, 1}}}, 2},
      {"XY: height apart", TraceListChainOpenXY, {{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 1}, {2, 0, 1}}}, 1},
      {"plain: nearly closed still joins",
       TraceListChainOpen,
       {{{0, 0, 0}, {1, 0, 0}, {0, 0.05, 0}}, {{0, 0.05, 0}, {-1, 0, 0}}},
       1},
      {"tol: nearly closed counts as closed",
       TraceListChainOpenTol,
       {{{0, 0, 0}, {1, 0, 0}, {0, 0.05, 0}}, {{0, 0.05, 0}, {-1, 0, 0}}},
       2},
      {"loops: other ends apart",
       TraceListChainToLoops,
       {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {{2, 1, 0}, {0, 1, 0}}},
       2},
      {"loops: closes a loop",
       TraceListChainToLoops,
       {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {{2, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRACE_t*> traces;
    for (const auto& piece : c.pieces) traces.push_back(TraceFromPoints(piece));
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    EXPECT_EQ(c.chain(0.1, &list), 0);
    EXPECT_EQ(static_cast<size_t>(TraceListCount(list)), c.traces);
    TraceListFree(&list);
  }
}

// Ends must lie strictly closer than tol: a tolerance of 0 or less joins nothing.
TEST(TraceListChainOpen, ToleranceOfZeroOrLessJoinsNothing) {
  using Chain = int32_t (*)(double, TRACELISTNODE_t**);
  for (Chain chain : {TraceListChainOpen, TraceListChainOpenTol, TraceListChainOpenXY, TraceListChainToLoops,
                      TraceListJoinEndToStart}) {
    for (double tol : {0.0, -1.0}) {
      // Three sides of a triangle whose ends meet exactly. Even a distance of 0 is not less than a
      // tolerance of 0, so the three traces stay separate in all five variants.
      TRACELISTNODE_t* list =
          TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{1, 0, 0}, {1, 1, 0}}),
                               TraceFromPoints({{1, 1, 0}, {0, 0, 0}})});
      EXPECT_EQ(chain(tol, &list), 0);
      EXPECT_EQ(TraceListCount(list), 3);
      TraceListFree(&list);
    }
  }
}

// A polyline cut into pieces, shuffled and partly reversed, chains back into
// the polyline (forward or backward); nodes without a trace stay and own nothing.
TEST(TraceListChainOpen, RandomPiecesChainBackIntoTheirPolyline) {
  std::mt19937 random(20);
  using Chain = int32_t (*)(double, TRACELISTNODE_t**);
  const Chain chains[] = {TraceListChainOpen, TraceListChainOpenTol, TraceListChainOpenXY};
  for (int32_t round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::uniform_real_distribution<double> step(0.5, 1.5), turn(-1.2, 1.2);
    std::vector<POINT3_t> polyline{{0, 0, 0}};
    double heading = 0;
    for (int32_t i = 0; i < 40; ++i) {
      heading += turn(random);
      const double length = step(random);
      // The heights rise along the path, but neighbouring pieces share the same cut vertex, so the
      // 3D and the XY variants find the same joints.
      polyline.push_back(
          {polyline.back().x + length * std::cos(heading), polyline.back().y + length * std::sin(heading), 0.1 * i});
    }
    std::vector<TRACE_t*> pieces;
    for (size_t start = 0; start + 1 < polyline.size();) {
      // A piece spans one to six segments, cut short at the end of the polyline. Its last vertex
      // is also the first of the next piece.
      const size_t end = std::min(polyline.size() - 1, start + 1 + random() % 6);
      std::vector<POINT3_t> part(polyline.begin() + start, polyline.begin() + end + 1);
      if (random() % 2) std::reverse(part.begin(), part.end());
      pieces.push_back(TraceFromPoints(part));
      start = end;
    }
    pieces.push_back(nullptr);
    std::shuffle(pieces.begin(), pieces.end(), random);
    TRACELISTNODE_t* list = TraceListFromTraces(pieces);
    EXPECT_EQ(chains[round % 3](1e-9, &list), 0);
    std::vector<POINT3_t> joined;
    TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      if (node->trace != nullptr) joined = TracePositions(node->trace);
    });
    // One node holds the whole chain, and the other is the null trace added above, which takes no
    // part and is not removed.
    EXPECT_EQ(TraceListCount(list), 2);
    // The polyline starts at x = 0 exactly, so another x at the front means that the chain was
    // built backwards.
    if (!joined.empty() && joined.front().x != 0.0) std::reverse(joined.begin(), joined.end());
    ExpectTracePositionsEqual(joined, polyline);
    TraceListFree(&list);
  }
}

// The nearest-ends chaining as first stated: every examination measures
// every node after the current one, a join in front starts over at the
// head, and every append cleans the whole trace.
enum ChainKind { kChainOpen, kChainOpenTol, kChainOpenXY, kChainToLoops };

// For current, finds the nearest later trace, joins it and examines current again; without a
// partner it moves on. Returns 0, or a negative value if measuring or appending fails. Traces of
// later nodes are always gathered into current's node, so the order of the remaining nodes does
// not change.
int32_t ChainByScan(ChainKind kind, double tol, TRACELISTNODE_t** list) {
  auto gap = [&](const TRACE_t* trace) {
    const POINT3_t a = TraceVertexPoint(TraceNodeVertex(trace->first));
    const POINT3_t b = TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first)));
    return kind == kChainOpenXY ? Vec3DistanceXY(a, b) : MathDistance(a, b);
  };
  // Decides which traces can be joined at all. The plain kind lets a single vertex take part and
  // leaves out only gaps up to 1e-14. The other kinds leave out a gap up to tol, so for a positive
  // tol a single vertex, with gap 0, is out. The negated comparisons make a NaN gap count as open.
  auto takesPart = [&](const TRACE_t* trace) {
    if (trace == nullptr || trace->first == nullptr) return false;
    if (kind == kChainOpen) return RingCount(trace) < 2 || !(gap(trace) <= 1e-14);
    return !(gap(trace) <= tol);
  };
  // Serves as the first distance to beat, so a candidate at or beyond this value is not chosen.
  const double noneFound = kind == kChainOpenXY ? std::numeric_limits<double>::max() : 1e21;
  TRACELISTNODE_t* current = *list;
  // The last node has no later node to measure, so the walk ends there. With a single node the
  // body does not run at all.
  while (current != BsListPrev(*list)) {
    TRACELISTNODE_t* best = nullptr;
    double bestDistance = noneFound;
    int32_t bestPairing = 0;
    for (TRACELISTNODE_t* node = BsListNext(current); takesPart(current->trace) && node != *list;
         node = BsListNext(node)) {
      if (!takesPart(node->trace)) continue;
      int32_t pairing = 0;
      double distance = noneFound;
      const int32_t status = kind == kChainOpenXY ? TraceNearestEndsXY(current->trace, node->trace, &pairing, &distance)
                                                  : TraceNearestEnds(current->trace, node->trace, &pairing, &distance);
      if (status < 0) return status;
      // Strictly nearer, so the earliest of several equally distant nodes is kept. On the lattice
      // used below such ties are common.
      if (!(distance < bestDistance)) continue;
      // Here tol also serves as the smallest area. The check comes before the candidate is
      // accepted, so a near trace that closes no loop does not hide a farther one that does. A NaN
      // area is rejected too.
      if (kind == kChainToLoops && !(TraceJoinedArea(current->trace, node->trace, pairing) >= tol)) continue;
      best = node;
      bestDistance = distance;
      bestPairing = pairing;
    }
    if (best == nullptr || !(bestDistance < tol)) {
      current = BsListNext(current);
      continue;
    }
    // Pairings 1 and 2 join like ends. Reversing the other trace turns them into a plain
    // end-to-start append, and current's trace keeps its direction.
    if (bestPairing == 1 || bestPairing == 2) RingReverse(best->trace);
    if (bestPairing <= 1) {
      if (TraceAppend(&best->trace, &current->trace) < 0) return -1;
    } else {
      // The joint lies at current's start, so current's vertices go behind those of best and the
      // header of best survives. It then moves into current's node, and best->trace is cleared so
      // that the RingFree below does not release the joined trace.
      if (TraceAppend(&current->trace, &best->trace) < 0) return -1;
      current->trace = best->trace;
      best->trace = nullptr;
    }
    // The scan runs from the node after current and stops at the head, so best is never the head
    // and *list stays the same.
    BsListRemove(best, list);
    RingFree(&best->trace);
    AllocFree(best);
    // After a join at the end, current stays where it is, and its longer trace is measured again
    // against the later nodes.
    if (bestPairing >= 2) current = *list;
  }
  return 0;
}

// Seeded random pieces on a small lattice, so that many ends meet at one
// point and chains grow at both ends: ends within and beyond the
// tolerance, heights apart (the XY rule), reversed pieces, closed loops,
// zero-length steps at the ends and arcs. The chaining gives the traces,
// vertex records and motion codes of the scan as first stated.
TEST(TraceListChainOpen, ChainsAsTheScanAsFirstStated) {
  using Chain = int32_t (*)(double, TRACELISTNODE_t**);
  const Chain chains[] = {TraceListChainOpen, TraceListChainOpenTol, TraceListChainOpenXY, TraceListChainToLoops};
  const double tol = 0.05;
  std::mt19937 random(4011);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t round = 0; round < 24; ++round) {
    // The enumerators are in the order of the chains array, so one number selects both the tested
    // function and the rule of the scan. Over 24 rounds each kind runs six times.
    const auto kind = static_cast<ChainKind>(round % 4);
    SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind);
    const int32_t side = 3 + round % 5;
    // Half the ends lie on the lattice exactly, so that joins close loops.
    auto lattice = [&]() {
      const double draw = unit(random);
      // Offsets reach 0.02 per axis for four draws in ten and 0.035 for one in ten. Two ends at
      // one lattice point can therefore be 0.04 apart on both axes, about 0.057, so distances fall
      // on either side of the tolerance of 0.05.
      const double jitter = draw < 0.5 ? 0.0 : (draw < 0.9 ? 0.4 * tol : 0.7 * tol);
      return POINT3_t{std::floor(unit(random) * side) + jitter * (2 * unit(random) - 1),
                      std::floor(unit(random) * side) + jitter * (2 * unit(random) - 1),
                      unit(random) < 0.2 ? 0.3 * unit(random) : 0.0};
    };
    std::vector<TRACE_t*> ours, theirs;
    for (int32_t piece = 0; piece < 150; ++piece) {
      std::vector<POINT3_t> points{lattice()};
      std::vector<int32_t> flags{0};
      const double shape = unit(random);
      if (shape < 0.15) {
        // An arc to the next lattice point.
        const POINT3_t end = lattice();
        // The middle point is shifted away from the midpoint of the chord, so that the three
        // points normally form an arc.
        points.push_back({(points[0].x + end.x) / 2 + 0.2, (points[0].y + end.y) / 2 - 0.1, points[0].z});
        points.push_back(end);
        // Replaces the list begun above, since an arc has exactly three vertices: start, interior
        // and end.
        flags = {0, TRACEVTX_ARC_INTERIOR, 0};
      } else {
        for (int32_t k = 1 + static_cast<int32_t>(unit(random) * 3); k > 0; --k) {
          points.push_back(lattice());
          flags.push_back(0);
        }
      }
      if (shape > 0.9) {
        points.push_back(points.back());  // a zero-length step at the end
        flags.push_back(0);
      }
      if (shape > 0.85 && shape <= 0.88) {
        points.push_back(points.front());  // closed on its own
        flags.push_back(0);
      }
      ours.push_back(TraceFromPoints(points, flags));
      theirs.push_back(TraceFromPoints(points, flags));
      // The piece number serves as motion code, so the comparison below also shows whose header
      // survived the joins.
      ours.back()->attribute = theirs.back()->attribute = piece;
      for (int32_t k = 0; k < static_cast<int32_t>(points.size()); ++k) {
        TraceVertexAtIndex(ours.back(), k)->tagA = TraceVertexAtIndex(theirs.back(), k)->tagA = piece * 100 + k;
      }
    }
    TRACELISTNODE_t* list = TraceListFromTraces(ours);
    TRACELISTNODE_t* expected = TraceListFromTraces(theirs);
    ASSERT_EQ(chains[kind](tol, &list), 0);
    ASSERT_EQ(ChainByScan(kind, tol, &expected), 0);
    ASSERT_EQ(TraceListCount(list), TraceListCount(expected));
    // Guards against a round in which neither algorithm joined anything.
    EXPECT_LT(TraceListCount(list), 150);
    TRACELISTNODE_t* other = expected;
    TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      ASSERT_EQ(node->trace == nullptr, other->trace == nullptr);
      if (node->trace != nullptr) {
        EXPECT_EQ(JoinedRecords(node->trace), JoinedRecords(other->trace));
        EXPECT_EQ(node->trace->attribute, other->trace->attribute);
      }
      other = BsListNext(other);
    });
    TraceListFree(&list);
    TraceListFree(&expected);
  }
}

// The node's trace may go behind a trace that ends at (1,0,0), in front of one that starts at
// (2,0,0), or between the two, which turns three traces into one. The result stays in the list at
// the place of the trace it was joined to. The closed trace also ends at (1,0,0), at distance 0,
// but is passed over.
TEST(TraceListJoinNode, JoinsToAFollowerAPredecessorOrBoth) {
  struct Case {
    const char* name;
    std::vector<std::vector<POINT3_t>> list;
    std::vector<std::vector<POINT3_t>> expected;
    bool consumed;
  };
  // The node's trace runs from (1,0,0) to (2,0,0).
  const std::vector<Case> cases = {
      {"both", {{{0, 0, 0}, {1, 0, 0}}, {{2, 0, 0}, {3, 0, 0}}}, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}, true},
      {"follower only",
       {{{2, 0, 0}, {3, 0, 0}}, {{9, 9, 0}, {8, 9, 0}}},
       {{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{9, 9, 0}, {8, 9, 0}}},
       true},
      {"predecessor only", {{{0, 0, 0}, {1, 0, 0}}}, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, true},
      {"closed traces are left out", {{{1, 0, 0}, {5, 5, 0}, {1, 0, 0}}}, {{{1, 0, 0}, {5, 5, 0}, {1, 0, 0}}}, false},
      {"nothing near", {{{5, 0, 0}, {6, 0, 0}}}, {{{5, 0, 0}, {6, 0, 0}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRACE_t*> traces;
    for (const auto& piece : c.list) traces.push_back(TraceFromPoints(piece));
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    TRACELISTNODE_t* node = TraceListFromTraces({TraceFromPoints({{1, 0, 0}, {2, 0, 0}})});
    EXPECT_EQ(TraceListJoinNode(0.01, &node, &list), 0);
    // After a join the list owns the vertices and node is null. If nothing was near, node still
    // belongs to the caller, which is why it is freed below.
    EXPECT_EQ(node == nullptr, c.consumed);
    const auto positions = ListPositions(list);
    ASSERT_EQ(positions.size(), c.expected.size());
    for (size_t i = 0; i < positions.size(); ++i) ExpectTracePositionsEqual(positions[i], c.expected[i]);
    TraceListFree(&node);
    TraceListFree(&list);
  }
}

TEST(TraceListJoinLastToFirst, AppendsTheFirstTraceToTheLastWhenTheyMeet) {
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{1, 0, 0}, {2, 0, 0}}), TraceFromPoints({{5, 5, 0}, {6, 5, 0}}),
                           TraceFromPoints({{0, 0, 0}, {1, 0, 2}})});
  // The last trace ends at (1,0,2) and the first starts at (1,0,0): they meet in XY, and as their
  // heights differ both vertices are kept. The result stays in the last node, and the node of the
  // first trace is removed.
  EXPECT_EQ(TraceListJoinLastToFirst(&list), 0);
  const auto positions = ListPositions(list);
  ASSERT_EQ(positions.size(), 2u);
  ExpectTracePositionsEqual(positions[1], {{0, 0, 0}, {1, 0, 2}, {1, 0, 0}, {2, 0, 0}});
  // The list now starts with the trace at (5,5,0), which the last end (2,0,0) does not meet. That
  // is no error, and nothing changes.
  EXPECT_EQ(TraceListJoinLastToFirst(&list), 0);
  EXPECT_EQ(TraceListCount(list), 2);
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListJoinLastToFirst(nullptr), ERR_BAD_ARGUMENT);
}

// A closing vertex at height 1 is closed in XY. One open trace added behind it is enough to turn
// the answer for the whole list into ERR_FAILED.
TEST(TraceListCheckClosedXY, AnswersForEveryTrace) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}})});
  EXPECT_EQ(TraceListCheckClosedXY(list), 0);
  BsListAppend(TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})}), &list);
  EXPECT_EQ(TraceListCheckClosedXY(list), ERR_FAILED);
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListCheckClosedXY(nullptr), ERR_NULL_OBJECT);
}

TEST(TraceListTakeNearlyClosed, MovesNearlyClosedLoopsAndReturnsTheFirstFailure) {
  const std::vector<POINT3_t> loop = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}}), TraceFromPoints(loop),
                                               TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0.01, 0}}),
                                               TraceFromPoints({{0, 0, 0}, {5, 0, 0}}), nullptr});
  TRACELISTNODE_t* out = nullptr;
  ScopedErrorRecorder errors;
  // A failure does not stop the walk: the code is returned at the end, while the loops behind the
  // single vertex are still taken.
  EXPECT_EQ(TraceListTakeNearlyClosed(0.05, &list, &out), ERR_DEGENERATE);
  const auto taken = ListPositions(out);
  ASSERT_EQ(taken.size(), 2u);
  ExpectTracePositionsEqual(taken[0], loop);
  // The second loop ended at (0,0.01,0), within 0.05 of its start. It is closed exactly by moving
  // that vertex, so it equals the first loop with the same four positions.
  ExpectTracePositionsEqual(taken[1], loop);
  const auto left = ListPositions(list);
  // The single vertex, the open line and the null trace remain in their old order.
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].size(), 1u);
  EXPECT_EQ(left[1].size(), 2u);
  EXPECT_TRUE(left[2].empty());
  TraceListFree(&list);
  TraceListFree(&out);
  EXPECT_EQ(TraceListTakeNearlyClosed(0.05, nullptr, &out), ERR_BAD_ARGUMENT);
}

TEST(TraceListMergeCoCircularArcs, MergesConsecutiveArcsOfOneCircle) {
  const int32_t a = TRACEVTX_ARC_INTERIOR;
  // Gives a point on the circle of radius 10 about the origin, so that the three arcs below share
  // one circle and meet at 30 and 60 degrees.
  auto polar = [](double degrees) {
    const double r = MathDegToRad(degrees);
    return POINT3_t{10 * std::cos(r), 10 * std::sin(r), 0};
  };
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({polar(0), polar(15), polar(30)}, {0, a, 0}),
                                               TraceFromPoints({polar(30), polar(45), polar(60)}, {0, a, 0}),
                                               TraceFromPoints({polar(60), polar(75), polar(90)}, {0, a, 0}),
                                               TraceFromPoints({{0, 10, 0}, {0, 20, 0}}),
                                               TraceFromPoints({{0, 20, 0}, {5, 25, 0}, {0, 30, 0}}, {0, a, 0})});
  EXPECT_EQ(TraceListMergeCoCircularArcs(&list, 1e-6), 0);
  const auto positions = ListPositions(list);
  // The three arcs become one from 0 to 90 degrees, again with three vertices, and two of the five
  // nodes go. The line behind them and the last arc, which lies on another circle, remain as they
  // were.
  ASSERT_EQ(positions.size(), 3u);
  ASSERT_EQ(positions[0].size(), 3u);
  // A tolerance is needed, since the cosine of a rounded 90 degrees is not exactly 0.
  EXPECT_NEAR(positions[0][2].x, 0, 1e-12);
  EXPECT_NEAR(positions[0][2].y, 10, 1e-12);
  EXPECT_EQ(positions[1].size(), 2u);
  EXPECT_EQ(positions[2].size(), 3u);
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListMergeCoCircularArcs(&list, 1e-6), ERR_BAD_ARGUMENT);
}

// ---- Groups ----

TRACEGROUP_t* GroupOf(const std::vector<TRACE_t*>& traces) {
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  // Linked to itself, the group is a complete circular list of one, as the list functions expect.
  // The zeroed memory leaves traces null when none are given.
  group->next = group->prev = group;
  if (!traces.empty()) group->traces = TraceListFromTraces(traces);
  return group;
}

TEST(TraceGroupGetEnd, UsesTheFirstAndLastTracesWithVertices) {
  TRACEGROUP_t* group =
      GroupOf({nullptr, TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{1, 0, 0}, {1, 2, 0}}), nullptr});
  POINT3_t point{}, tangent{};
  // End 0 is the start of the first trace with vertices and end 1 the end of the last one, so the
  // null traces on both sides are skipped. The tangent at the start has length 1 and follows the
  // first segment. It is optional, as the next call shows.
  EXPECT_EQ(TraceGroupGetEnd(0, group, &point, &tangent), 0);
  ExpectTracePositionsEqual({point, tangent}, {{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(TraceGroupGetEnd(1, group, &point, nullptr), 0);
  ExpectTracePositionsEqual({point}, {{1, 2, 0}});
  TRACEGROUP_t* empty = GroupOf({nullptr});
  ScopedErrorRecorder errors;
  // A group without a single vertex has no end and is refused just like a null group.
  EXPECT_EQ(TraceGroupGetEnd(0, empty, &point, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGroupGetEnd(0, nullptr, &point, nullptr), ERR_BAD_ARGUMENT);
  TraceGroupFree(&group);
  TraceGroupFree(&empty);
}

TEST(TraceGroupListMergeTouching, MergesGroupsThatStartWhereTheLastEnds) {
  TRACEGROUP_t* groups = nullptr;
  BsListAppend(GroupOf({nullptr}), &groups);
  BsListAppend(GroupOf({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})}), &groups);
  BsListAppend(GroupOf({TraceFromPoints({{1, 0, 0}, {2, 0, 0}}), TraceFromPoints({{2, 0, 0}, {2, 0, 0}}), nullptr}),
               &groups);
  BsListAppend(GroupOf({TraceFromPoints({{5, 0, 0}, {6, 0, 0}})}), &groups);
  BsListAppend(GroupOf({TraceFromPoints({{6, 0, 0}, {7, 0, 0}})}), &groups);
  // The group holding only a null trace disappears. The one starting at (1,0,0) is merged into the
  // one that ends there, and its zero-length and null traces are dropped, which leaves two traces.
  // The gap from 2 to 5 starts a second group, which takes in the one at (6,0,0).
  EXPECT_EQ(TraceGroupListMergeTouching(&groups), 0);
  std::vector<int32_t> counts;
  TraceListForEach(groups, [&](TRACEGROUP_t* group) { counts.push_back(TraceListCount(group->traces)); });
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 2}));

  // Joins the traces within a group but not across groups, so afterwards the first trace of either
  // group holds its whole path.
  EXPECT_EQ(TraceGroupListConcatenate(groups), 0);
  std::vector<std::vector<POINT3_t>> joined;
  TraceListForEach(groups, [&](TRACEGROUP_t* group) { joined.push_back(TracePositions(group->traces->trace)); });
  ASSERT_EQ(joined.size(), 2u);
  ExpectTracePositionsEqual(joined[0], {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  ExpectTracePositionsEqual(joined[1], {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}});
  TraceGroupListFree(&groups);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGroupListMergeTouching(nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
