/*
 * Checks where toolpaths cross closed traces or a surface given by a callback, and how the
 * crossings are reported or turned into split points. Each collecting call fills a ring of hits,
 * which HitsOf copies out so that position, order and owning record can be compared. A hit names
 * the record its move starts from, or the circle record for an arc. Some collecting calls clear
 * the ring first and others append, so the tests that reuse a ring depend on that difference.
 */
#include "clscross.h"

#include <gtest/gtest.h>

#include <vector>

#include "cls_fixture.h"
#include "clshit.h"
#include "error_recorder.h"
#include "ring.h"
#include "trace.h"
#include "trace_fixture.h"
#include "tracetransform.h"

namespace {

using clsshape::ExpectRecords;
using clsshape::Go;
using clsshape::Other;

constexpr FRAME_t kIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

RingPtr NewHits() {
  RING_t* ring = nullptr;
  // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function returning
  // void.
  EXPECT_EQ(ClsHitRingCreate(&ring), 0);
  return RingPtr(ring);
}

std::vector<CLSHIT_t> HitsOf(const RingPtr& ring) {
  std::vector<CLSHIT_t> hits;
  for (int32_t i = 0; i < RingCount(ring.get()); ++i) hits.push_back(*static_cast<CLSHIT_t*>(RingGetAt(ring.get(), i)));
  return hits;
}

// The closed square from (x0, y0) to (x1, y1), its segments in the order given.
TracePtr Square(double x0, double y0, double x1, double y1, bool reversed = false) {
  std::vector<POINT3_t> points = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}};
  // Starts at the opposite corner and turns the same way, so the left side now comes before the
  // right one. Hits listed in trace order would therefore swap between the two variants.
  if (reversed) points = {{x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}};
  return TracePtr(TraceFromPoints(points));
}

// Dropping z lets a toolpath at z 3 meet a trace drawn at z 0.
void PlanView(const POINT3_t* world, void* /*context*/, POINT3_t* out) { *out = {world->x, world->y, 0}; }

ToolpathPtr Framed(ToolpathBuilder& builder) {
  ToolpathPtr tp = builder.Take();
  tp->msys = kIdentity;
  return tp;
}

TEST(ClsCollectTraceCrossings, HitsInTheOrderOfTravelWhateverTheTrace) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    TracePtr square = Square(2, -1, 6, 1, reversed);
    ToolpathPtr tp = Framed(ToolpathBuilder().Goto(0, 0, 3).Goto(10, 0, 3));
    RingPtr hits = NewHits();
    ASSERT_EQ(ClsCollectTraceCrossings(square.get(), tp.get(), nullptr, PlanView, hits.get()), 0);
    const std::vector<CLSHIT_t> h = HitsOf(hits);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_NEAR(h[0].x, 2, 1e-9);
    EXPECT_NEAR(h[1].x, 6, 1e-9);
    EXPECT_EQ(h[0].z, 3);  // the toolpath's own coordinates
    EXPECT_EQ(h[0].record, tp->records);
  }
}

TEST(ClsCollectTraceCrossings, APathInsideGivesItsEnds) {
  TracePtr square = Square(-10, -10, 10, 10);
  ToolpathPtr tp = Framed(ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Goto(1, 1, 0));
  RingPtr hits = NewHits();
  const POINT3_t stale{};
  ASSERT_EQ(ClsHitAppend(tp->records, &stale, hits.get()), 0);  // cleared first
  // The path crosses nothing, so its first and last records stand in for crossings. Had the stale
  // hit survived, there would be three.
  ASSERT_EQ(ClsCollectTraceCrossings(square.get(), tp.get(), nullptr, PlanView, hits.get()), 0);
  const std::vector<CLSHIT_t> h = HitsOf(hits);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].record, tp->records);
  EXPECT_EQ(h[1].record, BsListPrev(tp->records));
}

TEST(ClsCollectTraceCrossings, ArcsAreSampledOntoTheCircleRecord) {
  TracePtr square = Square(-1, 5, 1, 20);  // the top of the half circle of radius 10
  ToolpathPtr tp = Framed(ToolpathBuilder().Goto(10, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 10).Goto(-10, 0, 0));
  RingPtr hits = NewHits();
  // The arc enters the square through x = 1 and leaves through x = -1, at about y 9.95. Both hits
  // name the circle record, not a sampled point.
  ASSERT_EQ(ClsCollectTraceCrossings(square.get(), tp.get(), nullptr, PlanView, hits.get()), 0);
  const std::vector<CLSHIT_t> h = HitsOf(hits);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].record, BsListNext(tp->records));
  EXPECT_GT(h[0].x, h[1].x);  // counter-clockwise: x falls
}

TEST(ClsCollectRegionCrossings, TracesComeBackToWorldAfterTheCall) {
  TracePtr square = Square(2, -1, 6, 1);
  TRACELISTNODE_t* list = TraceListFromTraces({square.release()});
  FRAME_t frame = kIdentity;
  frame.origin = {1, 0, 0};
  ToolpathPtr tp = Framed(ToolpathBuilder().Text(u"A", u"").Goto(0, 0, 0).Goto(10, 0, 0));
  // Both passes use the same list, so a trace left in frame coordinates by the first call would
  // move the hits of the second by the frame's origin of 1.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    RingPtr hits = NewHits();
    int32_t firstIndex = 0;
    ASSERT_EQ(ClsCollectRegionCrossings(&frame, list, tp.get(), hits.get(), &firstIndex), 0);
    const std::vector<CLSHIT_t> h = HitsOf(hits);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_NEAR(h[0].x, 2, 1e-9);  // a second call finds the same: no double transform
    // Index 0 is the text record, so the goto where the crossed move starts has index 1.
    EXPECT_NEAR(h[1].x, 6, 1e-9);
    EXPECT_EQ(firstIndex, 1);
  }
  ExpectTracePositionsEqual(TracePositions(list->trace), {{2, -1, 0}, {6, -1, 0}, {6, 1, 0}, {2, 1, 0}, {2, -1, 0}});
  TraceListFree(&list);
}

TEST(ClsCollectRangeEnds, ArcEndsGiveTheirPositions) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"A", u"")
                       .Goto(10, 0, 0)
                       .Arc({0, 0, 0}, {0, 0, 1}, 10)
                       .Goto(-10, 0, 0)
                       .Goto(-10, -5, 0)
                       .Take();
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  RingPtr hits = NewHits();
  // The arguments are a start index and a count. The circle record has no position of its own, so
  // the positions on either side of it, nodes[1] and nodes[3], are reported.
  ASSERT_EQ(ClsCollectRangeEnds(tp.get(), 2, 1, hits.get()), 0);  // the arc alone
  std::vector<CLSHIT_t> h = HitsOf(hits);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].record, nodes[1]);
  EXPECT_EQ(h[1].record, nodes[3]);
  ASSERT_EQ(ClsCollectRangeEnds(tp.get(), 0, 5, hits.get()), 0);  // appends
  EXPECT_EQ(RingCount(hits.get()), 4);
  EXPECT_EQ(ClsCollectRangeEnds(tp.get(), 3, 5, hits.get()), 0);  // beyond the end: nothing
  EXPECT_EQ(ClsCollectRangeEnds(tp.get(), 0, 1, hits.get()), 0);  // no motion
  EXPECT_EQ(RingCount(hits.get()), 4);
}

int32_t CrossesX5(const POINT3_t* a, const POINT3_t* b, POINT3_t* hit, double* t, void* context) {
  ++*static_cast<int*>(context);
  // A positive product means both ends lie on one side of x = 5. Equal x is refused as well, since
  // it would divide by zero below; an end exactly on the plane counts as a hit.
  if ((a->x - 5) * (b->x - 5) > 0 || a->x == b->x) return 0;
  *t = (5 - a->x) / (b->x - a->x);
  *hit = {5, a->y + *t * (b->y - a->y), a->z + *t * (b->z - a->z)};
  return 1;
}

TEST(ClsCollectCallbackHits, EveryHitTwiceInToolpathCoordinates) {
  ToolpathPtr tp = Framed(ToolpathBuilder().Goto(0, 0, 0).Goto(10, 0, 0).Goto(10, 4, 0));
  tp->msys.origin = {1, 0, 0};  // world x = local x + 1: the hit at world 5 is local 4
  RingPtr hits = NewHits();
  int calls = 0;
  // Only the first move reaches the plane, as the second keeps x constant. Two calls for two moves
  // show that the hit is stored twice, not found twice.
  ASSERT_EQ(ClsCollectCallbackHits(tp.get(), &calls, CrossesX5, hits.get()), 0);
  const std::vector<CLSHIT_t> h = HitsOf(hits);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_NEAR(h[0].x, 4, 1e-12);
  EXPECT_EQ(h[0].record, tp->records);
  EXPECT_EQ(h[1].record, tp->records);
  EXPECT_EQ(calls, 2);
}

TEST(ClsCollectCallbackHits, AnArcGivesItsEarliestHitAndItsChordIsTested) {
  ToolpathPtr tp = Framed(ToolpathBuilder().Goto(0, 0, 0).Arc({5, 0, 0}, {0, 0, -1}, 5).Goto(10, 0, 0));
  RingPtr hits = NewHits();
  int calls = 0;
  // Clockwise from (0, 0, 0) the arc passes over (5, 5, 0), while its chord meets the plane at (5,
  // 0, 0). With each hit stored twice that makes four, the arc's pair first.
  ASSERT_EQ(ClsCollectCallbackHits(tp.get(), &calls, CrossesX5, hits.get()), 0);
  const std::vector<CLSHIT_t> h = HitsOf(hits);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].record, BsListNext(tp->records));
  EXPECT_NEAR(h[0].y, 5, 1e-3);         // the top of the arc, on a sample chord
  EXPECT_EQ(h[2].record, tp->records);  // the chord
  EXPECT_NEAR(h[2].y, 0, 1e-12);
}

TEST(ClsSplitAtTraceCrossings, FlaggedGotosInOrderBeforeAnArc) {
  TracePtr square = Square(2, -1, 6, 1);
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Arc({5, 0, 0}, {0, 0, 1}, 5).Goto(10, 0, 0).Take();
  ASSERT_EQ(ClsSplitAtTraceCrossings(&kIdentity, square.get(), tp.get()), 0);
  // Both new gotos lie on the line joining the two positions and stand ahead of the circle record.
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(2, 0, 0), Go(6, 0, 0), Other(CLS_CIRCLE), Go(10, 0, 0)});
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  EXPECT_EQ(nodes[0]->flags & CLS_FLAG_SPLIT, 0);
  EXPECT_EQ(nodes[1]->flags & CLS_FLAG_SPLIT, CLS_FLAG_SPLIT);
  EXPECT_EQ(nodes[2]->flags & CLS_FLAG_SPLIT, CLS_FLAG_SPLIT);
  ExpectTracePositionsEqual(TracePositions(square.get()), {{2, -1, 0}, {6, -1, 0}, {6, 1, 0}, {2, 1, 0}, {2, -1, 0}});
}

TEST(ClsCrossings, NullInput) {
  ScopedErrorRecorder errors;
  RingPtr hits = NewHits();
  EXPECT_EQ(ClsCollectEndPoints(nullptr, hits.get()), -9);
  EXPECT_EQ(ClsCollectRangeEnds(nullptr, 0, 1, hits.get()), -2);
  // Null input is not treated alike: these two calls succeed and do nothing, while the two above
  // return different error codes.
  EXPECT_EQ(ClsCollectTraceCrossings(nullptr, nullptr, nullptr, PlanView, hits.get()), 0);
  EXPECT_EQ(ClsSplitAtTraceCrossings(&kIdentity, nullptr, nullptr), 0);
  ToolpathPtr one = ToolpathBuilder().Text(u"A", u"").Goto(1, 2, 3).Take();
  ASSERT_EQ(ClsCollectEndPoints(one.get(), hits.get()), 0);
  ASSERT_EQ(RingCount(hits.get()), 2);  // one position gives it twice
}

}  // namespace
