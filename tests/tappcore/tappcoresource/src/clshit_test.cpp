/*
 * Checks the handling of hits: points tied to the toolpath record whose move they lie on, kept in
 * a ring in the order they were appended. The tests read hits back in pairs, split the toolpath at
 * them, move a pair onto whole records and turn pairs into traces. Pairs are formed by append
 * order alone, so the order of the ClsHitAppend calls matters. ClsSplitAtHits and
 * ClsHitPairReplace also rewrite the hits, which is why their record pointers are compared with
 * the toolpath's nodes afterwards.
 */
#include "clshit.h"

#include <gtest/gtest.h>

#include "cls_fixture.h"
#include "error_recorder.h"
#include "ring.h"
#include "trace.h"
#include "trace_fixture.h"

namespace {

TEST(ClsHitNextPair, FiveHitsGiveTwoPairsAndTheLastIsLeftOut) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(10, 0, 0).Take();
  RING_t* raw = nullptr;
  ASSERT_EQ(ClsHitRingCreate(&raw), 0);
  // The smart pointer takes the ring over at once, so that a failing ASSERT, which returns from
  // the test, still releases it.
  RingPtr ring(raw);
  for (int i = 0; i < 5; ++i) {
    const POINT3_t at{double(i), 0, 0};
    ASSERT_EQ(ClsHitAppend(tp->records, &at, ring.get()), 0);
  }
  // The caller keeps the reading position. It starts at 0 and grows by two with each pair: 0, 2,
  // 4.
  int32_t index = 0;
  POINT3_t a{};
  POINT3_t b{};
  CLSToolOp_t* ra = nullptr;
  CLSToolOp_t* rb = nullptr;
  const int marker = 0;
  ASSERT_EQ(ClsHitNextPair(ring.get(), &marker, &a, &b, &ra, &rb, &index), 1);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(b.x, 1);
  EXPECT_EQ(ra, tp->records);
  ASSERT_EQ(ClsHitNextPair(ring.get(), &marker, &a, &b, &ra, &rb, &index), 1);
  EXPECT_EQ(a.x, 2);
  EXPECT_EQ(b.x, 3);
  EXPECT_EQ(index, 4);
  // At index 4 one hit is left without a partner, so the call gives 0 and clears the record
  // pointer instead of leaving the one from the last pair.
  EXPECT_EQ(ClsHitNextPair(ring.get(), &marker, &a, &b, &ra, &rb, &index), 0);
  EXPECT_EQ(ra, nullptr);
  EXPECT_EQ(ClsHitNextPair(ring.get(), nullptr, &a, &b, &ra, &rb, &index), 0);
}

TEST(ClsHitAppend, NullArgumentsGiveMinusTwo) {
  ScopedErrorRecorder errors;
  RING_t* raw = nullptr;
  ASSERT_EQ(ClsHitRingCreate(&raw), 0);
  RingPtr ring(raw);
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Take();
  const POINT3_t at{};
  EXPECT_EQ(ClsHitAppend(nullptr, &at, ring.get()), -2);
  EXPECT_EQ(ClsHitAppend(tp->records, &at, nullptr), -2);
  // Neither refused call may leave a half-filled hit behind.
  EXPECT_EQ(RingCount(ring.get()), 0);
}

}  // namespace

namespace {

using clsshape::ExpectRecords;
using clsshape::Go;
using clsshape::Other;

// EXPECT is used here since a fatal ASSERT can only stand in a function that returns void.
RingPtr NewHits() {
  RING_t* ring = nullptr;
  EXPECT_EQ(ClsHitRingCreate(&ring), 0);
  return RingPtr(ring);
}

// The reference points into the ring, so it shows what later calls made of the hit. The pointer is
// not checked, so i must name an existing hit.
const CLSHIT_t& Hit(const RingPtr& ring, int32_t i) { return *static_cast<CLSHIT_t*>(RingGetAt(ring.get(), i)); }

TEST(ClsSplitAtHits, TwoHitsOnALineFollowTheirRecordInOrder) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(10, 0, 0).Take();
  RingPtr hits = NewHits();
  const POINT3_t a{3, 0, 0};
  const POINT3_t b{7, 0, 0};
  const POINT3_t same{0, 0, 0};
  ASSERT_EQ(ClsHitAppend(tp->records, &a, hits.get()), 0);
  ASSERT_EQ(ClsHitAppend(tp->records, &b, hits.get()), 0);
  ASSERT_EQ(ClsHitAppend(tp->records, &same, hits.get()), 0);  // on the record's point: nothing new
  ASSERT_EQ(ClsSplitAtHits(hits.get(), tp.get()), 0);
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(3, 0, 0), Go(7, 0, 0), Go(10, 0, 0)});
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  // Each hit now names the GOTO that stands at its point. The third lay on its record's own point,
  // so it keeps that record and no second GOTO appears at x 0.
  EXPECT_EQ(Hit(hits, 0).record, nodes[1]);
  EXPECT_EQ(Hit(hits, 1).record, nodes[2]);
  EXPECT_EQ(Hit(hits, 2).record, nodes[0]);
  // Of these two only the inserted record carries the split flag.
  EXPECT_EQ(nodes[1]->flags & CLS_FLAG_SPLIT, CLS_FLAG_SPLIT);
  EXPECT_EQ(nodes[0]->flags & CLS_FLAG_SPLIT, 0);
}

TEST(ClsSplitAtHits, TwoHitsOnAnArcGiveArcGotoArcGotoArc) {
  ToolpathPtr tp = ToolpathBuilder().Goto(10, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 10).Goto(-10, 0, 0).Take();
  CLSToolOp_t* arc = BsListNext(tp->records);
  RingPtr hits = NewHits();
  // Both points lie on the circle of radius 10 (64 + 36 = 100 for the second), at 90 and about 143
  // degrees, and are appended in the order the arc passes them.
  const POINT3_t a{0, 10, 0};
  const POINT3_t b{-8, 6, 0};
  ASSERT_EQ(ClsHitAppend(arc, &a, hits.get()), 0);
  ASSERT_EQ(ClsHitAppend(arc, &b, hits.get()), 0);
  ASSERT_EQ(ClsSplitAtHits(hits.get(), tp.get()), 0);
  ExpectRecords(tp.get(), {Go(10, 0, 0), Other(CLS_CIRCLE), Go(0, 10, 0), Other(CLS_CIRCLE), Go(-8, 6, 0),
                           Other(CLS_CIRCLE), Go(-10, 0, 0)});
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  EXPECT_EQ(Hit(hits, 0).record, nodes[2]);
  EXPECT_EQ(Hit(hits, 1).record, nodes[4]);
  // The flag is on the whole run from the first arc part to the last, not just on the inserted
  // GOTOs.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(nodes[i]->flags & CLS_FLAG_SPLIT, CLS_FLAG_SPLIT);
  // The middle part is a new record and must keep the circle's radius.
  EXPECT_EQ(ClsPayload<CLSCIRCLE_t>(nodes[3])->radius, 10);
}

TEST(ClsSplitAtHits, AFailedArcSplitLeavesTheToolpathAndHits) {
  ToolpathPtr tp = ToolpathBuilder().Goto(10, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 10).Goto(-10, 0, 0).Take();
  CLSToolOp_t* arc = BsListNext(tp->records);
  RingPtr hits = NewHits();
  const POINT3_t a{0, 10, 0};
  ASSERT_EQ(ClsHitAppend(arc, &a, hits.get()), 0);
  ScopedErrorRecorder errors;
  {
    // The inner block ends the allocation fault before the checks, which may allocate memory
    // themselves.
    AllocFault fault(2);
    EXPECT_EQ(ClsSplitAtHits(hits.get(), tp.get()), -7);
  }
  ExpectRecords(tp.get(), {Go(10, 0, 0), Other(CLS_CIRCLE), Go(-10, 0, 0)});
  // The hit must still name the original arc, since the toolpath did not change and no other
  // record exists for it.
  EXPECT_EQ(Hit(hits, 0).record, arc);
}

TEST(ClsHitPairReplace, PairsOntoWholeRecords) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Goto(2, 0, 0).Goto(3, 0, 0).Take();
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  RingPtr hits = NewHits();
  const POINT3_t x{1.5, 0, 0};
  ASSERT_EQ(ClsHitAppend(nodes[1], &x, hits.get()), 0);
  ASSERT_EQ(ClsHitAppend(nodes[2], &x, hits.get()), 0);
  ASSERT_EQ(ClsHitPairReplace(tp.get(), hits.get(), nodes[0], nodes[3]), 0);
  ASSERT_EQ(RingCount(hits.get()), 2);
  // Both hits started at x 1.5. The first now sits on its own record's point, x 1, and the second
  // one record past its own, at x 3, so the pair spans whole moves.
  EXPECT_EQ(Hit(hits, 0).record, nodes[1]);
  EXPECT_EQ(Hit(hits, 0).x, 1);
  EXPECT_EQ(Hit(hits, 1).record, nodes[3]);
  EXPECT_EQ(Hit(hits, 1).x, 3);
  ScopedErrorRecorder errors;
  // An emptied ring holds no pair to replace, which is an error rather than a success with nothing
  // done.
  RingClear(hits.get());
  EXPECT_EQ(ClsHitPairReplace(tp.get(), hits.get(), nodes[0], nodes[3]), -2);
}

}  // namespace

namespace {

std::vector<POINT3_t> NodePositions(const TRACELISTNODE_t* node) { return TracePositions(node->trace); }

TEST(ClsHitPairsToTraces, LinesPathsAndArcMidpoints) {
  // Along the X axis to (10, 0, 0), a half circle about (10, 5, 0) that bulges out to x 15, then
  // back to x 0 at y 10.
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Goto(10, 0, 0)
                       .Arc({10, 5, 0}, {0, 0, 1}, 5)
                       .Goto(10, 10, 0)
                       .Goto(0, 10, 0)
                       .Take();
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  RingPtr hits = NewHits();
  const POINT3_t a{2, 0, 0};
  const POINT3_t b{4, 0, 0};
  const POINT3_t c{5, 10, 0};
  ASSERT_EQ(ClsHitAppend(nodes[0], &a, hits.get()), 0);  // a pair on one record: a line
  ASSERT_EQ(ClsHitAppend(nodes[0], &b, hits.get()), 0);
  ASSERT_EQ(ClsHitAppend(nodes[0], &a, hits.get()), 0);  // across the arc
  ASSERT_EQ(ClsHitAppend(nodes[3], &c, hits.get()), 0);
  ASSERT_EQ(ClsHitAppend(nodes[0], &c, hits.get()), 0);  // odd: left out
  // The axes are unturned and the origin is at z 1, so each expected vertex is the toolpath point
  // raised by 1.
  FRAME_t frame{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(ClsHitPairsToTraces(&frame, hits.get(), &list), 0);
  TraceListPtr owned(list);
  // Five hits give two pairs and so two traces, in the order of the pairs.
  ASSERT_EQ(TraceListCount(list), 2);
  ExpectTracePositionsEqual(NodePositions(list), {{2, 0, 1}, {4, 0, 1}});
  const TRACELISTNODE_t* path = BsListNext(list);
  // The trace starts and ends at the hits, with the record points between them. The arc adds just
  // its midpoint (15, 5), which is computed and so gets a small tolerance.
  ExpectTracePositionsEqual(NodePositions(path), {{2, 0, 1}, {10, 0, 1}, {15, 5, 1}, {10, 10, 1}, {5, 10, 1}}, 1e-9);
  // The midpoint alone is marked as arc interior; vertex 1, where the arc begins, is an ordinary
  // point.
  EXPECT_EQ(TraceVertexAtIndex(path->trace, 2)->flags & TRACEVTX_ARC_INTERIOR, TRACEVTX_ARC_INTERIOR);
  EXPECT_EQ(TraceVertexAtIndex(path->trace, 1)->flags & TRACEVTX_ARC_INTERIOR, 0);
}

}  // namespace
