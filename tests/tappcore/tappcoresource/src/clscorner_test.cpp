/*
 * Checks how corners of a toolpath are measured, collected and slowed down, and how arc geometry,
 * feeds and a change of coordinate system come out. Tests build a small ring of records, flatten
 * it with RingNodes and pass a range whose cursor is the record under test. The corner and feed
 * reduction tests share the settings in kTest, and the latter read the inserted changes back
 * through FeedChanges. Indices into the flattened list count text and circle records too, so
 * inserting a record in a fixture shifts those after it.
 */
#include "clscorner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"

namespace {

using clsshape::ExpectRecords;
using clsshape::Go;
using clsshape::Other;

constexpr double kPi = 3.141592653589793;
// The three numbers are the largest angle in degrees that still counts as sharp, the length below
// which a move is short, and the largest total of short moves that may be crossed while measuring.
// The angle lies between the two legs, so 180 is straight on and 0 a full reversal.
constexpr CLSCORNERTEST_t kTest{90.0, 0.5, 2.0};

void ExpectPoint(const POINT3_t& actual, const POINT3_t& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

CLSRANGE_t Whole(const ToolpathPtr& toolpath, CLSToolOp_t* cursor = nullptr) {
  return ClsRangeOfToolpath(toolpath.get(), cursor);
}

// The feed changes of a toolpath: where each one is (its split point) and its factor.
struct Change {
  POINT3_t at;
  double factor;
};
// The place of a change is the last position record before it in the ring; a change ahead of the
// first position would be reported at the origin, the initial value of last.
std::vector<Change> FeedChanges(const CLS_t* toolpath) {
  std::vector<Change> changes;
  POINT3_t last{};
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (ClsIsPositionRecord(record)) last = RecordPoint(record);
    if (record->type == CLS_FEEDCHANGE) changes.push_back({last, ClsPayload<CLSFEEDCHANGE_t>(record)->factor});
  }
  return changes;
}

void ExpectChanges(const CLS_t* toolpath, const std::vector<Change>& expected) {
  const std::vector<Change> changes = FeedChanges(toolpath);
  ASSERT_EQ(changes.size(), expected.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectPoint(changes[i].at, expected[i].at, 1e-9);
    EXPECT_EQ(changes[i].factor, expected[i].factor);
  }
}

TEST(ClsCorner, ARightAngleIsSharpUpToItsLargestAngle) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(10, 0, 0).Goto(10, 10, 0).Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  POINT3_t in{}, out{};
  ASSERT_EQ(ClsCornerDirections(Whole(tp, n[1]), kTest, &in, &out), 0);
  ExpectPoint(in, {1, 0, 0});
  ExpectPoint(out, {0, 1, 0});
  EXPECT_NEAR(ClsCornerAngle(Whole(tp, n[1]), kTest), 90.0, 1e-12);
  EXPECT_TRUE(ClsIsSharpCorner(Whole(tp, n[1]), kTest));
  EXPECT_FALSE(ClsIsSharpCorner(Whole(tp, n[1]), {89.8, 0.5, 2.0}));
  // The ends of the range have no move on one side: that direction stays zero.
  in = {9, 9, 9};
  // The nines are there to be overwritten: zero afterwards shows that the call clears the
  // direction it cannot measure and still succeeds.
  ASSERT_EQ(ClsCornerDirections(Whole(tp, n[0]), kTest, &in, &out), 0);
  ExpectPoint(in, {0, 0, 0});
  ExpectPoint(out, {1, 0, 0});
  ASSERT_EQ(ClsCornerDirections(Whole(tp, n[1]), kTest, nullptr, &out), 0);
}

TEST(ClsCorner, AnglesAcrossRepeatedPointsAndArcs) {
  // Straight on through a repeated point; a reversal; an arc leaving tangentially.
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Goto(5, 0, 0)
                       .Goto(5, 0, 0)
                       .Goto(10, 0, 0)
                       .Goto(2, 0, 0)
                       .Arc({2, 2, 0}, {0, 0, -1}, 2)
                       .Goto(0, 2, 0)
                       .Goto(0, 9, 0)
                       .Take();
  // The circle record takes index 5, so the arc runs from n[4] to n[6]. Its tangent is axis x
  // radius: (0, 0, -1) x (0, -2, 0) points along -X at the start, and (0, 0, -1) x (-2, 0, 0)
  // along +Y at the end.
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  EXPECT_NEAR(ClsCornerAngle(Whole(tp, n[2]), kTest), 180.0, 1e-9);
  EXPECT_NEAR(ClsCornerAngle(Whole(tp, n[3]), kTest), 0.0, 1e-9);
  // Into the arc along -X, and the arc (clockwise about its centre) leaves along -X.
  EXPECT_NEAR(ClsCornerAngle(Whole(tp, n[4]), kTest), 180.0, 1e-9);
  // Out of the arc at its end along +Y, on along +Y.
  EXPECT_NEAR(ClsCornerAngle(Whole(tp, n[6]), kTest), 180.0, 1e-9);
}

TEST(ClsCorner, CornersThatCannotBeMeasuredCountAsSharp) {
  // Short moves on both sides: a finely divided curve, not a corner.
  ToolpathPtr tp =
      ToolpathBuilder().Goto(0, 0, 0).Goto(9.9, 0, 0).Goto(10, 0, 0).Goto(10, 0.1, 0).Goto(10, 10, 0).Take();
  // From n[1] the way out has two short moves of 0.1, along +X and then +Y, before the long move
  // along +Y. Their total of 0.2 is within 2.0, so +Y counts and the angle is 90; with a largest
  // total of 0.05 the same corner cannot be measured.
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  ScopedErrorRecorder errors;
  POINT3_t in{}, out{};
  EXPECT_EQ(ClsCornerDirections(Whole(tp, n[2]), kTest, &in, &out), ERR_BAD_ARGUMENT);
  // A failed measurement comes back as 0, the same number as a full reversal; only the code of
  // ClsCornerDirections tells the two apart.
  EXPECT_EQ(ClsCornerAngle(Whole(tp, n[2]), kTest), 0.0);
  EXPECT_TRUE(ClsIsSharpCorner(Whole(tp, n[2]), {10.0, 0.5, 2.0}));
  // Short moves on one side only: the corner is measured across them.
  EXPECT_NEAR(ClsCornerAngle(Whole(tp, n[1]), kTest), 90.0, 1e-9);
  // More short moves than the largest total allows.
  EXPECT_EQ(ClsCornerDirections(Whole(tp, n[1]), {90.0, 0.5, 0.05}, &in, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsCornerDirections(Whole(tp, n[1]), kTest, nullptr, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsCornerDirections(Whole(tp, nullptr), kTest, &in, &out), ERR_BAD_ARGUMENT);
}

TEST(ClsCorner, CollectSkipsTheEndsAndTakesTheLastRecordOfARun) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"MOTION", u"START")
                       .Goto(0, 0, 0)
                       .Goto(0, 0, 0)
                       .Goto(5, 0, 0)
                       .Goto(10, 0, 0)
                       .Goto(10, 0, 0)
                       .Goto(10, 10, 0)
                       .Goto(0, 10, 0)
                       .Goto(0, 0, 0)
                       .Goto(0, 0, 0)
                       .Text(u"END", u"")
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  // The runs at (0, 0, 0) are left out although the path closes there, so its seam is no corner.
  // n[3] lies on a straight line, and of n[4] and n[5], both at (10, 0, 0), the one where the
  // outgoing move starts is returned.
  EXPECT_EQ(ClsCollectSharpCorners(Whole(tp), kTest), (std::vector<CLSToolOp_t*>{n[5], n[6], n[7]}));
  // Two distinct positions have no corner between them.
  ToolpathPtr two = ToolpathBuilder().Goto(0, 0, 0).Goto(0, 0, 0).Goto(5, 0, 0).Take();
  EXPECT_TRUE(ClsCollectSharpCorners(Whole(two), kTest).empty());
  ToolpathPtr empty = NewToolpath();
  EXPECT_TRUE(ClsCollectSharpCorners(Whole(empty), kTest).empty());
}

TEST(ClsCornerFeed, CloseCornersShareOneReduction) {
  // Corners at (20, 0) and (20, 3), 3 apart; a smallest gap of 5.
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(20, 0, 0).Goto(20, 3, 0).Goto(40, 3, 0).Take();
  // In order: enabled, the distance before a corner where the reduction starts, the distance after
  // it where the feed returns, the smallest gap, the reduced factor and the corner test.
  const CLSCORNERFEED_t feed{true, 2.0, 2.0, 5.0, 0.5, kTest};
  ASSERT_EQ(ClsReduceFeedAtCorners(Whole(tp), &feed), 0);
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(18, 0, 0), Other(CLS_FEEDCHANGE), Go(20, 0, 0), Go(20, 3, 0), Go(22, 3, 0),
                           Other(CLS_FEEDCHANGE), Go(40, 3, 0)});
  ExpectChanges(tp.get(), {{{18, 0, 0}, 0.5}, {{22, 3, 0}, 1.0}});
}

TEST(ClsCornerFeed, EachCornerGetsItsOwnReductionBeyondTheGap) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(20, 0, 0).Goto(20, 10, 0).Goto(40, 10, 0).Take();
  const CLSCORNERFEED_t feed{true, 2.0, 3.0, 5.0, 0.25, kTest};
  ASSERT_EQ(ClsReduceFeedAtCorners(Whole(tp), &feed), 0);
  ExpectChanges(tp.get(), {{{18, 0, 0}, 0.25}, {{20, 3, 0}, 1.0}, {{20, 8, 0}, 0.25}, {{23, 10, 0}, 1.0}});
}

TEST(ClsCornerFeed, ChangesWithoutRoomAreLeftOut) {
  // The first corner lies 1 from the start: no room for the reduction.
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Goto(1, 1, 0).Goto(1, 10, 0).Take();
  const CLSCORNERFEED_t feed{true, 2.0, 2.0, 0.5, 0.5, kTest};
  ASSERT_EQ(ClsReduceFeedAtCorners(Whole(tp), &feed), 0);
  // Only the return to 1.0 is written. Its distance of 2 runs along the path through (1, 1, 0), 1
  // up to that point and 1 beyond, and ends at (1, 2, 0).
  ExpectChanges(tp.get(), {{{1, 2, 0}, 1.0}});
}

TEST(ClsCornerFeed, ParametersAndOutOfMemory) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(20, 0, 0).Goto(20, 10, 0).Take();
  CLSCORNERFEED_t feed{false, 2.0, 2.0, 5.0, 0.5, kTest};
  EXPECT_EQ(ClsReduceFeedAtCorners(Whole(tp), &feed), 0);
  EXPECT_TRUE(FeedChanges(tp.get()).empty());
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsReduceFeedAtCorners(Whole(tp), nullptr), ERR_BAD_ARGUMENT);
  feed.enabled = true;
  {
    AllocFault fault(1);
    EXPECT_EQ(ClsReduceFeedAtCorners(Whole(tp), &feed), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(RingNodes(tp->records).size(), 3u);
}

TEST(ClsArcHelpers, MidpointAndSweep) {
  const POINT3_t centre{0, 0, 0};
  const POINT3_t up{0, 0, 1};
  struct Case {
    POINT3_t start, end, axis;
    double sweep;
    POINT3_t midpoint;
  };
  const double h = std::sqrt(0.5);
  // The sweep turns about the axis by the right-hand rule. About -Z the way from +X to +Y is 270
  // degrees, and its middle, 135 degrees clockwise from +X, is (-h, -h, 0). In the third case the
  // ends lie at z 2, yet the midpoint has the z of the centre.
  const std::vector<Case> cases = {
      {{1, 0, 0}, {1, 0, 0}, up, 2 * kPi, {-1, 0, 0}},             // one point: the full circle
      {{1, 0, 0}, {0, 1, 0}, up, kPi / 2, {h, h, 0}},              // a quarter
      {{1, 0, 2}, {0, 1, 2}, up, kPi / 2, {h, h, 0}},              // in the plane of the centre
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 1.5 * kPi, {-h, -h, 0}},  // clockwise: the long way
  };
  for (const Case& c : cases) {
    POINT3_t midpoint{};
    double sweep = 0;
    ASSERT_EQ(ClsArcMidpointAndSweep(&c.start, &c.end, &centre, &c.axis, &midpoint, &sweep), 0);
    EXPECT_NEAR(sweep, c.sweep, 1e-12);
    ExpectPoint(midpoint, c.midpoint);
  }
  ScopedErrorRecorder errors;
  const POINT3_t zero{0, 0, 0};
  POINT3_t midpoint{};
  double sweep = 0;
  EXPECT_EQ(ClsArcMidpointAndSweep(&cases[0].start, &cases[0].end, &centre, &zero, &midpoint, &sweep), ERR_DEGENERATE);
  EXPECT_EQ(ClsArcMidpointAndSweep(&centre, &cases[0].end, &centre, &up, &midpoint, &sweep), ERR_DEGENERATE);
}

TEST(ClsArcHelpers, TangentsAndLengthOfACircleRecord) {
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 1).Goto(0, 1, 0).Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  POINT3_t start{}, end{};
  ASSERT_EQ(ClsArcTangents(n[1], &start, &end), 0);
  ExpectPoint(start, {0, 1, 0});
  ExpectPoint(end, {-1, 0, 0});
  EXPECT_NEAR(ClsCircleLength(n[1]), kPi / 2, 1e-12);
  EXPECT_EQ(ClsCircleLength(n[0]), 0.0);
  EXPECT_EQ(ClsCircleLength(nullptr), 0.0);
  EXPECT_EQ(ClsZeroLength(n[1]), 0.0);

  // The same ends through the arc trace.
  POINT3_t midpoint{};
  const POINT3_t a{1, 0, 0}, b{0, 1, 0}, centre{0, 0, 0}, up{0, 0, 1};
  ASSERT_EQ(ClsArcTangentsByTrace(&a, &b, &centre, &up, &midpoint, &start, &end), 0);
  ExpectPoint(midpoint, {std::sqrt(0.5), std::sqrt(0.5), 0});
  ExpectPoint(start, {0, 1, 0}, 1e-9);
  ExpectPoint(end, {-1, 0, 0}, 1e-9);

  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsArcTangents(n[0], &start, &end), ERR_BAD_ARGUMENT);
  // start still held +Y from the trace call, so zero shows that the failing call clears it.
  ExpectPoint(start, {0, 0, 0});
  EXPECT_EQ(ClsArcTangents(n[1], nullptr, nullptr), 0);
  ToolpathPtr lone = ToolpathBuilder().Arc({0, 0, 0}, {0, 0, 1}, 1).Take();
  EXPECT_EQ(ClsArcTangents(lone->records, &start, &end), ERR_FAILED);
  EXPECT_EQ(ClsCircleLength(lone->records), 0.0);
}

TEST(ClsArcHelpers, CircleMidpointOfTheShortArcOrAQuarterTurn) {
  const CLSCIRCLE_t arc{{0, 0, 0}, {0, 0, 1}, 1.0, 0.0, 0};
  const POINT3_t s{1, 0, 0};
  const POINT3_t e{0, 1, 0};
  const POINT3_t opposite{-1, 0, 0};
  POINT3_t midpoint{};
  ASSERT_EQ(ClsCircleMidpoint(&s, &e, &arc, &midpoint), 0);
  ExpectPoint(midpoint, {std::sqrt(0.5), std::sqrt(0.5), 0});
  ScopedErrorRecorder errors;
  // Start and end face each other across the centre, so the middle of the chord is the centre
  // itself and gives no direction. The result is the start turned by 90 degrees about the axis.
  ASSERT_EQ(ClsCircleMidpoint(&s, &opposite, &arc, &midpoint), 0);
  ExpectPoint(midpoint, {0, 1, 0});
  // A start on the centre: the arc kernel's code.
  EXPECT_EQ(ClsCircleMidpoint(&arc.centre, &opposite, &arc, &midpoint), ERR_DEGENERATE);
  EXPECT_EQ(ClsCircleMidpoint(nullptr, &opposite, &arc, &midpoint), ERR_BAD_ARGUMENT);
}

TEST(ClsFeeds, FeedOfEachMotionCode) {
  FEEDPARAMS_t feeds{};
  feeds.plungeFeed = 1;
  feeds.approachFeed = 2;
  feeds.engageFeed = 3;
  feeds.cutFeed = 100;
  feeds.retractFeed = 5;
  feeds.departFeed = 6;
  feeds.transferFeed = 7;
  feeds.feedFactorPercent = -40;
  feeds.firstCutPercent = 70;
  feeds.bottomCutPercent = 25;
  // The feeds set above all differ, so a result tells which field was read. 202 takes 40 percent
  // of the cutting feed, dropping the sign of -40, and 204 takes 25 percent. The 70 of
  // firstCutPercent shows up nowhere: 201 and 203 keep the full 100.
  const std::vector<std::pair<int32_t, double>> cases = {{96, 1},   {97, 2},    {98, 3},    {106, 3},   {99, 6},
                                                         {118, 6},  {100, 7},   {115, 5},   {101, 100}, {202, 40},
                                                         {204, 25}, {203, 100}, {201, 100}, {0, 100},   {300, 2}};
  for (const auto& [code, feed] : cases) EXPECT_DOUBLE_EQ(ClsFeedForMotionCode(code, &feeds), feed) << code;
  EXPECT_EQ(ClsFeedForMotionCode(101, nullptr), 0.0);
}

TEST(ClsFeeds, PercentRatiosOfToolpathOperations) {
  MOP_t operation{};
  operation.type = 1;
  ASSERT_EQ(MopClassOfType(operation.type), MOP_CLASS_TOOLPATH);
  FEEDPARAMS_t feeds{};
  // The sign is dropped and the percentage divided by 100, but only above 0.1 and up to 100;
  // outside that the ratio is 1. So 0.1 gives 1, while 0.1001 gives 0.001001.
  const std::vector<std::pair<double, double>> cases = {{50, 0.5}, {-50, 0.5},   {150, 1}, {0.05, 1},
                                                        {0.1, 1},  {0.2, 0.002}, {100, 1}, {0.1001, 0.001001}};
  for (const auto& [percentage, ratio] : cases) {
    feeds.feedFactorPercent = percentage;
    feeds.firstCutPercent = percentage;
    feeds.bottomCutPercent = percentage;
    EXPECT_DOUBLE_EQ(ClsFeedPercentRatio2(&operation, &feeds), ratio) << percentage;
    EXPECT_DOUBLE_EQ(ClsFeedPercentRatio1(&operation, &feeds), ratio) << percentage;
    EXPECT_DOUBLE_EQ(ClsFeedPercentRatio3(&operation, &feeds), ratio) << percentage;
  }
  // Equal percentages cannot show which field a function reads; three different ones can.
  feeds = {};
  feeds.firstCutPercent = 10;
  feeds.feedFactorPercent = 20;
  feeds.bottomCutPercent = 30;
  EXPECT_DOUBLE_EQ(ClsFeedPercentRatio1(&operation, &feeds), 0.1);
  EXPECT_DOUBLE_EQ(ClsFeedPercentRatio2(&operation, &feeds), 0.2);
  EXPECT_DOUBLE_EQ(ClsFeedPercentRatio3(&operation, &feeds), 0.3);
  EXPECT_EQ(ClsFeedPercentRatio2(&operation, nullptr), 1.0);
  operation.type = 100;  // a drilling cycle
  EXPECT_EQ(ClsFeedPercentRatio2(&operation, &feeds), 1.0);
}

TEST(ClsOffsetAlongMsysZ, EndsInWorldCoordinates) {
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 1, 1).Arc({0, 0, 1}, {0, 0, 1}, 1).Goto(-1, 1, 1).Take();
  tp->msys = {{1, 2, 3}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  ClsOffsetAlongMsysZ(5.0, tp.get());
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  // (1, 2, 3) plus 1 along X (1, 0, 0), 1 along Y (0, 0, 1) and 1 along Z (0, -1, 0) is (2, 1, 4).
  // The arc centre (0, 0, 1) maps the same way to (1, 1, 3).
  ExpectPoint(RecordPoint(n[0]), {2, 1, 4});
  ExpectPoint(ClsPayload<CLSCIRCLE_t>(n[1])->centre, {1, 1, 3});
  ExpectPoint(tp->msys.zAxis, {0, 0, 1});
  // No distance: nothing at all happens.
  ToolpathPtr kept = ToolpathBuilder().Goto(1, 1, 1).Take();
  kept->msys = {{1, 2, 3}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  // A distance of 1e-7 counts as none and skips the change to world coordinates too; otherwise the
  // point would be (2, 1, 4).
  ClsOffsetAlongMsysZ(1e-7, kept.get());
  ExpectPoint(RecordPoint(kept->records), {1, 1, 1});
  ClsOffsetAlongMsysZ(5.0, nullptr);
}

}  // namespace
