/*
 * Checks the figures and lookups derived from a toolpath's record ring: machining time, inverse
 * time feed, the cut end of a Z level, record counts, end hits, event bits and the first position.
 * The timing tests pair a toolpath with an operation whose feeds are chosen so that a wrong pick
 * changes the total. The lookup tests compare record addresses, so equal contents in another
 * record do not count as a match.
 */
#include "clsstats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <functional>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clshit.h"
#include "clsquery.h"
#include "clsrange.h"
#include "error_recorder.h"
#include "feedparams.h"
#include "mop.h"
#include "ring.h"

namespace {

// An operation whose feeds are: cut 100, engage 50, transfer 400, retract
// 300, approach 200, plunge 20, depart 250 (rapid = 400).
MopPtr MillOperation(int32_t type = 1) {
  MOP_t* op = nullptr;
  EXPECT_EQ(MopCreateEmpty(type, u"op", &op), 0);
  // calloc leaves fields that are not set below at 0, so transferAtRapid and perRevFlag are off
  // until a test turns them on.
  op->feeds = static_cast<FEEDPARAMS_t*>(calloc(1, sizeof(FEEDPARAMS_t)));
  FEEDPARAMS_t& f = *op->feeds;
  f.cutFeed = 100;
  f.engageFeed = 50;
  f.transferFeed = 400;
  f.retractFeed = 300;
  f.approachFeed = 200;
  f.plungeFeed = 20;
  f.departFeed = 250;
  return MopPtr(op);
}

// Starts from -1, a value no timing should give, so an output that was never written shows up in
// the caller's comparison.
double Minutes(int32_t metric, const MOP_t* op, const CLS_t* toolpath) {
  double minutes = -1;
  EXPECT_EQ(ClsMachiningTime(metric, op, toolpath, &minutes), 0);
  return minutes;
}

// One row of the timing table: build fills a fresh toolpath, metric is 1 for a metric job and 0
// for an inch job, and minutes is the expected total.
struct TimeCase {
  const char* name;
  std::function<void(ToolpathBuilder&)> build;
  int32_t metric;
  double minutes;
};

TEST(ClsMachiningTime, FeedsInForceAlongTheWalk) {
  // Lengths are chosen to give whole minutes. With the markers, 400 at the transfer feed of 400
  // plus 20 at the plunge feed of 20 makes 1 + 1 = 2. In the inch job, 254 / 25.4 = 10 per minute,
  // so a move of 10 takes 1 minute.
  const std::vector<TimeCase> cases = {
      {"before any feed: the cut feed", [](ToolpathBuilder& b) { b.Goto(0, 0, 0).Goto(100, 0, 0); }, 1, 1.0},
      {"a FEDRAT of 0 adds nothing",
       [](ToolpathBuilder& b) { b.Goto(0, 0, 0).Fedrat(0).Goto(100, 0, 0).Fedrat(50).Goto(200, 0, 0); }, 1, 2.0},
      {"an inch FEDRAT on a metric job counts 25.4 times",
       [](ToolpathBuilder& b) {
         // Appended directly to pass the IPM unit: 10 x 25.4 = 254 per minute, so the move of 254
         // takes 1 minute. A failed ASSERT leaves just this lambda, and the timing check still
         // runs.
         ASSERT_EQ(ClsAppendFedrat(u"IPM", 10, b.Get()), 0);
         b.Goto(0, 0, 0).Goto(254, 0, 0);
       },
       1, 1.0},
      {"a metric FEDRAT on an inch job counts 1 / 25.4",
       [](ToolpathBuilder& b) { b.Fedrat(254).Goto(0, 0, 0).Goto(10, 0, 0); }, 0, 1.0},
      {"markers pick the feed of their kind (transfer feed, not rapid)",
       [](ToolpathBuilder& b) { b.Goto(0, 0, 0).Color(100).Goto(400, 0, 0).Color(96).Goto(400, 0, -20); }, 1, 2.0},
      {"PAINT COLOR picks the feed of its kind",
       [](ToolpathBuilder& b) { b.Goto(0, 0, 0).Paint(6).Goto(0, 0, -20).Paint(3).Goto(100, 0, -20); }, 1, 2.0},
      {"a PAINT of another keyword changes nothing",
       [](ToolpathBuilder& b) { b.Goto(0, 0, 0).Paint(6, u"OTHER").Goto(100, 0, 0); }, 1, 1.0},
  };
  MopPtr op = MillOperation();
  for (const TimeCase& c : cases) {
    // Adds the row's name to a failure message, as the rows share one check.
    SCOPED_TRACE(c.name);
    ToolpathBuilder builder;
    c.build(builder);
    EXPECT_NEAR(Minutes(c.metric, op.get(), builder.Get()), c.minutes, 1e-12);
  }
}

TEST(ClsMachiningTime, TransfersByPaintRunAtRapidWhenTheOperationSaysSo) {
  MopPtr op = MillOperation();
  // With the flag, the PAINT move takes 800 / 800 = 1 minute and the COLOR move 400 / 400 = 1.
  // Timing the PAINT move at the transfer feed would give 3 in total, and the COLOR move at rapid
  // 1.5.
  op->feeds->transferAtRapid = 1;
  op->feeds->cutFeed = 800;  // the largest feed is the rapid feed
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Paint(4).Goto(800, 0, 0).Color(100).Goto(1200, 0, 0).Take();
  // PAINT transfer at rapid (800), COLOR transfer at the transfer feed (400).
  EXPECT_NEAR(Minutes(1, op.get(), tp.get()), 2.0, 1e-12);
}

TEST(ClsMachiningTime, TurningFeedsPerRevolutionScaleWithTheSpindle) {
  MopPtr op = MillOperation(401);
  op->feeds->perRevFlag = 1;
  // The negative speed counts by its size, as a signed product would make the feed negative.
  op->feeds->spindleSpeed = -500;
  op->feeds->cutFeed = 0.2;  // 100 per minute at 500 rpm
  // 100 at 0.2 x 500 = 100 per minute takes 1 minute, then 100 at the FEDRAT of 50 takes 2.
  // Scaling the FEDRAT by 500 as well would bring the total down to about 1.004.
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(100, 0, 0).Fedrat(50).Goto(200, 0, 0).Take();
  EXPECT_NEAR(Minutes(1, op.get(), tp.get()), 3.0, 1e-12);  // a FEDRAT takes no multiplier
}

TEST(ClsMachiningTime, ArcsAreTimedAlongTheirSamples) {
  MopPtr op = MillOperation();
  ToolpathPtr tp = ToolpathBuilder().Goto(10, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 10).Goto(-10, 0, 0).Take();
  // The straight line between the end points is 20 long and would take 0.2 minutes, so the lower
  // bound of 0.3 shows that the arc itself is followed.
  const double minutes = Minutes(1, op.get(), tp.get());
  // Half a circle of radius 10, sampled by chords: a little below pi x 10.
  EXPECT_GT(minutes, 0.3);
  EXPECT_LT(minutes, 3.1416 * 10 / 100);
}

TEST(ClsMachiningTime, NullArgumentsGiveMinusTwoAndZeroMinutes) {
  ScopedErrorRecorder errors;
  MopPtr op = MillOperation();
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Take();
  // Set to 5 before each failing call, so that a 0 afterwards must have been written by the call.
  double minutes = 5;
  EXPECT_EQ(ClsMachiningTime(1, nullptr, tp.get(), &minutes), -2);
  EXPECT_EQ(minutes, 0);
  minutes = 5;
  EXPECT_EQ(ClsMachiningTime(1, op.get(), nullptr, &minutes), -2);
  EXPECT_EQ(minutes, 0);
  EXPECT_EQ(ClsMachiningTime(1, op.get(), tp.get(), nullptr), -2);
}

TEST(ClsInverseTimeFeed, FeedOverDistanceFromTheLastPosition) {
  ScopedErrorRecorder errors;
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(3, 4, 0).Text(u"END", u"").Take();
  const POINT3_t far{3, 4, 10};
  const POINT3_t same{3, 4, 0};
  // The last position is (3, 4, 0), found in spite of the text behind it. The distance to far is
  // 10, so the feed is 200 / 10 = 20.
  EXPECT_DOUBLE_EQ(ClsInverseTimeFeed(tp.get(), &far, 200, -1), 20);
  // A distance of 0 cannot be divided by, so the last argument, -1, comes back instead. The cases
  // below end the same way.
  EXPECT_DOUBLE_EQ(ClsInverseTimeFeed(tp.get(), &same, 200, -1), -1);
  EXPECT_DOUBLE_EQ(ClsInverseTimeFeed(tp.get(), &far, 0, -1), -1);
  EXPECT_DOUBLE_EQ(ClsInverseTimeFeed(nullptr, &far, 200, -1), -1);
  ToolpathPtr noPositions = ToolpathBuilder().Text(u"A", u"").Take();
  EXPECT_DOUBLE_EQ(ClsInverseTimeFeed(noPositions.get(), &far, 200, -1), -1);
  const std::vector<int32_t> codes = errors.Codes();
  // Looks for -19 anywhere among the recorded codes, so neither its place nor the other codes are
  // fixed here.
  EXPECT_NE(std::find(codes.begin(), codes.end(), -19), codes.end());
}

TEST(ClsFindZLevelCutEnd, TheCuttingRunOfEachLevel) {
  ToolpathBuilder b;
  b.Color(201).Color(100).Goto(0, 0, 5).Color(101).Goto(0, 0, -1).Goto(5, 0, -1);
  // The record before the head of the ring is its tail, here the GOTO to (5, 0, -1). It has to be
  // read now, as the next append moves the tail.
  CLSToolOp_t* firstEnd = BsListPrev(b.Get()->records);
  b.Goto(5, 0, -2).Color(115).Goto(5, 0, 5);
  b.Color(201).Color(101).Goto(0, 0, -2);
  // The second run is ended by marker 100 instead of a change of Z.
  CLSToolOp_t* secondEnd = BsListPrev(b.Get()->records);
  b.Color(100).Goto(0, 0, 5);
  CLSToolOp_t* marker = nullptr;
  CLSToolOp_t* end = nullptr;
  ASSERT_EQ(ClsFindZLevelCutEnd(b.Get(), 0, &marker, &end), 0);
  EXPECT_EQ(marker, b.Get()->records);
  EXPECT_EQ(end, firstEnd);  // the GOTO that leaves Z -1 ends the run
  ASSERT_EQ(ClsFindZLevelCutEnd(b.Get(), 1, &marker, &end), 0);
  EXPECT_TRUE(ClsIsZLevelMarker(marker));
  EXPECT_EQ(end, secondEnd);
  ScopedErrorRecorder errors;
  // The toolpath has two 201 markers, so index 2 is past the last level.
  EXPECT_EQ(ClsFindZLevelCutEnd(b.Get(), 2, &marker, &end), -19);
  EXPECT_EQ(ClsFindZLevelCutEnd(nullptr, 0, &marker, &end), -2);
}

TEST(ClsFindZLevelCutEnd, ALevelWithoutCutsEndsAtTheLastRecord) {
  ToolpathPtr tp = ToolpathBuilder().Color(201).Color(100).Goto(0, 0, 5).Goto(1, 0, 5).Take();
  CLSToolOp_t* marker = nullptr;
  CLSToolOp_t* end = nullptr;
  ASSERT_EQ(ClsFindZLevelCutEnd(tp.get(), 0, &marker, &end), 0);
  EXPECT_EQ(end, BsListPrev(tp->records));
  // An empty toolpath counts as success, and the pointers left over from the call above must be
  // reset to null.
  ToolpathPtr empty = NewToolpath();
  ASSERT_EQ(ClsFindZLevelCutEnd(empty.get(), 0, &marker, &end), 0);
  EXPECT_EQ(marker, nullptr);
  EXPECT_EQ(end, nullptr);
}

TEST(ClsCountAndContain, MotionRecordsAndMembership) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(101)
                       .Goto(0, 0, 0)
                       .Arc({1, 0, 0}, {0, 0, 1}, 1)
                       .Goto(2, 0, 0)
                       .GotoAxis({3, 0, 0}, {0, 0, 1})
                       .Goto5Ax({4, 0, 0}, {0, 0, 1})
                       .Text(u"END", u"")
                       .Take();
  // The two GOTOs, the arc, the GOTO with axis and the GOTO5AX count; the marker and the text do
  // not.
  EXPECT_EQ(ClsCountMotionRecords(tp.get()), 5);
  EXPECT_EQ(ClsCountMotionRecords(nullptr), 0);
  // Holds a GOTO to the same point as one in tp, so the 0 below shows that membership goes by the
  // record's address and not by its contents.
  ToolpathPtr other = ToolpathBuilder().Goto(0, 0, 0).Take();
  for (CLSToolOp_t* record : RingNodes(tp->records)) EXPECT_EQ(ClsContainsRecord(tp.get(), record), 1);
  EXPECT_EQ(ClsContainsRecord(tp.get(), other->records), 0);
  EXPECT_EQ(ClsContainsRecord(nullptr, other->records), 0);
}

// Lists the records in ring order and keeps duplicates, which the toggle test relies on. The
// pointers still belong to the toolpath.
std::vector<CLSToolOp_t*> HitRecords(const RING_t* ring) {
  std::vector<CLSToolOp_t*> records;
  for (int32_t i = 0; i < RingCount(ring); ++i) records.push_back(static_cast<CLSHIT_t*>(RingGetAt(ring, i))->record);
  return records;
}

TEST(ClsToggleEndHits, AddsTheEndsAndTwiceRestoresTheRing) {
  ToolpathPtr tp = ToolpathBuilder().Text(u"A", u"").Goto(0, 0, 0).Goto(5, 0, 0).Goto(9, 0, 0).Color(100).Take();
  CLSToolOp_t* first = ClsFirstPositionRecord(tp.get());
  CLSToolOp_t* last = ClsLastPositionRecord(tp.get());
  RING_t* raw = nullptr;
  ASSERT_EQ(ClsHitRingCreate(&raw), 0);
  RingPtr ring(raw);
  const POINT3_t at{3, 0, 0};
  // The hit lies at (3, 0, 0) while its record's point is (0, 0, 0), so it must not be taken for
  // an end hit: the toggle still adds one for the first record, and the second toggle leaves this
  // one in place.
  ASSERT_EQ(ClsHitAppend(first, &at, ring.get()), 0);  // on the first record, not at its point
  ASSERT_EQ(ClsToggleEndHits(tp.get(), ring.get()), 0);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(HitRecords(ring.get()), (std::vector<CLSToolOp_t*>{first, first, last}));
  ASSERT_EQ(ClsToggleEndHits(tp.get(), ring.get()), 0);
  EXPECT_EQ(HitRecords(ring.get()), (std::vector<CLSToolOp_t*>{first}));
  ScopedErrorRecorder errors;
  RingClear(ring.get());
  EXPECT_EQ(ClsToggleEndHits(tp.get(), ring.get()), -9);
  EXPECT_EQ(ClsToggleEndHits(nullptr, ring.get()), -9);
}

TEST(ClsMarkRecordEvent, OrsTheBitIntoTheEventWordAndStamps) {
  ToolpathPtr tp =
      ToolpathBuilder().Goto(0, 0, 0).Arc({1, 0, 0}, {0, 0, 1}, 1).Goto5Ax({2, 0, 0}, {0, 0, 1}).Text(u"A", u"").Take();
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  int32_t stamp = 0;
  for (CLSToolOp_t* node : nodes) ClsMarkRecordEvent1(&stamp, node);
  ClsMarkRecordEvent512(&stamp, nodes[0]);
  EXPECT_NE(stamp, 0);
  // Bit 1 was set in the loop and 512 is added by OR, giving 513; an assignment would have lost
  // the 1.
  EXPECT_EQ(ClsPayload<CLSGOTO_t>(nodes[0])->event, 513);
  EXPECT_EQ(ClsPayload<CLSCIRCLE_t>(nodes[1])->event, 1);
  EXPECT_EQ(ClsPayload<CLSGOTO5AX_t>(nodes[2])->event, 1);
  const int32_t before = stamp;
  // A null stamp or a null record is accepted, and the stamp keeps its value.
  ClsMarkRecordEvent1(nullptr, nodes[0]);
  ClsMarkRecordEvent1(&stamp, nullptr);
  EXPECT_EQ(stamp, before);
}

TEST(ClsFirstPositionWithLimit, TheFirstPositionBelowTheLimit) {
  ToolpathPtr tp = ToolpathBuilder().Text(u"A", u"").Goto(1, 2, 3).Goto(4, 5, 6).Take();
  POINT3_t point{};
  double value = 0;
  ASSERT_EQ(ClsFirstPositionWithLimit(tp.get(), -7, 3, &point, &value), 0);
  // The sign of the limit is dropped, so -7 gives 7. The point comes from the first GOTO, past the
  // leading text.
  EXPECT_EQ(value, 7);
  EXPECT_EQ(point.x, 1);
  ASSERT_EQ(ClsFirstPositionWithLimit(tp.get(), 100000, 3, &point, &value), 0);
  // The large limit comes back as DBL_MAX, not as 100000.
  EXPECT_EQ(value, DBL_MAX);
}

}  // namespace
