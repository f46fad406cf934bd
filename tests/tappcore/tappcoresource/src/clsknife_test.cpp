/*
 * Checks how a toolpath is rewritten for a blade whose contact point trails the commanded position
 * by a fixed offset. Each test builds a small path, calls ClsOrientKnife on it in place, and
 * compares the resulting records in order. Rotation headings and swivel circles are then checked
 * for their values. The parameters decide between a turn in the material, a lifted turn and, with
 * two edges, a reversal. The failure tests take a copy before the call and compare against it,
 * because an error must leave the path unchanged.
 */
#include "clsknife.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsarc.h"
#include "clsblade.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"

namespace {

using clsshape::ExpectRecords;
using clsshape::ExpectRotations;
using clsshape::Go;
using clsshape::Marker;
using clsshape::Other;
using clsshape::Rec;

constexpr int32_t TRANSFER = CLS_MOTION_TRANSFER;
constexpr int32_t PLUNGE = CLS_MOTION_PLUNGE;
constexpr int32_t CUT = CLS_MOTION_CUT;
constexpr int32_t RETRACT = CLS_MOTION_RETRACT;
// Turns degrees into the radians that std::cos and std::sin take.
constexpr double kDegree = 3.141592653589793 / 180.0;

// These two stand for a record by its type; the values inside are checked by ExpectSwivels and
// ExpectRotations.
const Rec kCircle = Other(CLS_CIRCLE);
const Rec kRotation = Other(CLS_ROTAXIS);

// Offset 0.5, cut height 5, one-way, lifted beyond 120 degrees.
KNIFEPARAMS_t Params(double offset = 0.5, double liftAngle = 120.0, int32_t twoEdged = 0) {
  // The values are positional, so their order must follow the fields of KNIFEPARAMS_t. The 5.0
  // agrees with the link height OneCut passes to Cut, so lifted turns and links share z = 5 in the
  // expected records.
  return {0, offset, 5.0, twoEdged, liftAngle, 0.035, 0.07};
}

// A cut at z = 0 with its links at the cut height 5.
ToolpathPtr OneCut(const std::vector<POINT3_t>& points) { return ToolpathBuilder().Cut(points, 5).Take(); }

// Along +X, then a clockwise quarter arc about (15, 0) that starts along +Y
// and ends along +X.
ToolpathBuilder ArcCut() {
  // Handed back without Take, so that the failure test can append a second cut to the same
  // builder.
  ToolpathBuilder builder;
  builder.Color(TRANSFER).Goto(0, 0, 5).Color(PLUNGE).Goto(0, 0, 0).Color(CUT).Goto(0, 0, 0).Goto(10, 0, 0);
  // The arc runs from the GOTO before it, (10, 0, 0), to the GOTO after it, (15, 5, 0); both lie 5
  // from the centre, which is the radius given. The axis along -z makes it clockwise.
  builder.Arc({15, 0, 0}, {0, 0, -1}, 5).Goto(15, 5, 0).Color(RETRACT).Goto(15, 5, 5);
  return builder;
}

// The CIRCLE records: centre, axis z and radius.
void ExpectSwivels(const CLS_t* toolpath, const std::vector<CLSCIRCLE_t>& expected) {
  std::vector<const CLSCIRCLE_t*> circles;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_CIRCLE) circles.push_back(ClsPayload<CLSCIRCLE_t>(record));
  }
  // A fatal failure here leaves this helper before the loop can index past the shorter list; the
  // calling test still goes on.
  ASSERT_EQ(circles.size(), expected.size());
  for (size_t i = 0; i < circles.size(); ++i) {
    EXPECT_NEAR(circles[i]->centre.x, expected[i].centre.x, 1e-12) << i;
    EXPECT_NEAR(circles[i]->centre.y, expected[i].centre.y, 1e-12) << i;
    EXPECT_NEAR(circles[i]->centre.z, expected[i].centre.z, 1e-12) << i;
    // The sign of the axis tells the sense of the turn: 1 is counterclockwise, -1 clockwise.
    EXPECT_EQ(circles[i]->axis.z, expected[i].axis.z) << i;
    EXPECT_EQ(circles[i]->radius, expected[i].radius) << i;
  }
}

TEST(ClsOrientKnife, AFirstStraightCutTurnsAtItsApproachAndMovesItsPointsOnce) {
  ToolpathPtr tp = OneCut({{0, 0, 0}, {10, 0, 0}});
  const KNIFEPARAMS_t params = Params();
  // The heading is +X, so each cut position moves by (0.5, 0) and the end 10 becomes 10.5. The
  // closing GOTO (0, 0, 5) is not part of the input; orienting adds it.
  ASSERT_EQ(ClsOrientKnife(tp.get(), false, &params), 0);
  // The last cut point lies one offset past the cut's end, not two.
  ExpectRecords(tp.get(), {Marker(TRANSFER), Go(0.5, 0, 5), kRotation, Marker(PLUNGE), Go(0.5, 0, 0), Marker(CUT),
                           Go(0.5, 0, 0), Go(10.5, 0, 0), Marker(RETRACT), Go(10.5, 0, 5), Go(0, 0, 5)});
  ExpectRotations(tp.get(), {{0, u"CCLW"}});
}

TEST(ClsOrientKnife, ALeftTurnInTheMaterialSwivelsAroundTheCorner) {
  ToolpathPtr tp = OneCut({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  // The 90-degree turn stays below the threshold of 120, so the blade remains at z = 0. It swings
  // about the corner (10, 0) from (10.5, 0), ahead on the old heading, to (10, 0.5), ahead on the
  // new one.
  const KNIFEPARAMS_t params = Params(0.5, 120);
  ASSERT_EQ(ClsOrientKnife(tp.get(), false, &params), 0);
  ExpectRecords(tp.get(), {Marker(TRANSFER), Go(0.5, 0, 5), kRotation, Marker(PLUNGE), Go(0.5, 0, 0), Marker(CUT),
                           Go(0.5, 0, 0), Go(10.5, 0, 0), kCircle, kRotation, Marker(CUT), Go(10, 0.5, 0),
                           Go(10, 10.5, 0), Marker(RETRACT), Go(10, 10.5, 5), Go(0, 0, 5)});
  ExpectRotations(tp.get(), {{0, u"CCLW"}, {90, u"CCLW"}});
  ExpectSwivels(tp.get(), {{{10, 0, 0}, {0, 0, 1}, 0.5, 0, 0}});
}

TEST(ClsOrientKnife, ATurnBeyondTheThresholdIsMadeAboveTheMaterial) {
  ToolpathPtr tp = OneCut({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  // Now 90 degrees exceeds the threshold of 45. The blade retracts at (10.5, 0), swivels at z = 5
  // and plunges again at (10, 0.5), which is why the circle's centre has z = 5.
  const KNIFEPARAMS_t params = Params(0.5, 45);
  ASSERT_EQ(ClsOrientKnife(tp.get(), false, &params), 0);
  ExpectRecords(tp.get(),
                {Marker(TRANSFER), Go(0.5, 0, 5),   kRotation,       Marker(PLUNGE), Go(0.5, 0, 0), Marker(CUT),
                 Go(0.5, 0, 0),    Go(10.5, 0, 0),  Marker(RETRACT), Go(10.5, 0, 5), kCircle,       kRotation,
                 Marker(TRANSFER), Go(10, 0.5, 5),  Marker(PLUNGE),  Go(10, 0.5, 0), Marker(CUT),   Go(10, 10.5, 0),
                 Marker(RETRACT),  Go(10, 10.5, 5), Go(0, 0, 5)});
  ExpectSwivels(tp.get(), {{{10, 0, 5}, {0, 0, 1}, 0.5, 0, 0}});
  // A threshold of 0 lifts at every turn, however small.
  ToolpathPtr slight = OneCut({{0, 0, 0}, {10, 0, 0}, {20, 0.01, 0}});
  const KNIFEPARAMS_t always = Params(0.5, 0);
  ASSERT_EQ(ClsOrientKnife(slight.get(), false, &always), 0);
  // The lifted turn above also gives 21 records, while the same corner turned in the material
  // gives 16. The turn here is about 0.06 degrees.
  EXPECT_EQ(RingNodes(slight->records).size(), 21u);
}

TEST(ClsOrientKnife, WithoutOffsetNoSwivelAndNoPointMoves) {
  ToolpathPtr tp = OneCut({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  // With a zero offset the position does not depend on the heading, so there is no circle and no
  // extra GOTO after it. The rotations must still be written, since the blade has to face the new
  // direction.
  const KNIFEPARAMS_t params = Params(0.0, 120);
  ASSERT_EQ(ClsOrientKnife(tp.get(), false, &params), 0);
  ExpectRecords(tp.get(),
                {Marker(TRANSFER), Go(0, 0, 5), kRotation, Marker(PLUNGE), Go(0, 0, 0), Marker(CUT), Go(0, 0, 0),
                 Go(10, 0, 0), kRotation, Marker(CUT), Go(10, 10, 0), Marker(RETRACT), Go(10, 10, 5), Go(0, 0, 5)});
  ExpectRotations(tp.get(), {{0, u"CCLW"}, {90, u"CCLW"}});
}

TEST(ClsOrientKnife, ATwoWayBladeReversesInsteadOfTurningBack) {
  const POINT3_t back{10 + 10 * std::cos(170 * kDegree), 10 * std::sin(170 * kDegree), 0};
  ToolpathPtr tp = OneCut({{0, 0, 0}, {10, 0, 0}, back});
  // The threshold 10.5 lies just above the folded turn of 10 degrees and far below the full 170,
  // so the same corner stays in the material with two edges and lifts with one.
  const KNIFEPARAMS_t params = Params(0.5, 10.5, 1);
  ASSERT_EQ(ClsOrientKnife(tp.get(), false, &params), 0);
  // 170 degrees fold to a 10-degree clockwise turn in the material.
  ExpectRotations(tp.get(), {{0, u"CCLW"}, {350, u"CLW"}});
  ExpectSwivels(tp.get(), {{{10, 0, 0}, {0, 0, -1}, 0.5, 0, 0}});
  const std::vector<POINT3_t> points = PositionPoints(tp.get());
  // Positions 0 to 3 are the approach, the plunge, the cut start and the corner on the old
  // heading; position 4 is where the swivel ends. It lies along the folded heading, near (10.492,
  // -0.087), opposite to the direction of travel.
  const POINT3_t next = points[4];
  EXPECT_NEAR(next.x, 10 + 0.5 * std::cos(-10 * kDegree), 1e-12);
  EXPECT_NEAR(next.y, 0.5 * std::sin(-10 * kDegree), 1e-12);
  // A one-way blade turns all the way and lifts beyond its threshold.
  ToolpathPtr oneWay = OneCut({{0, 0, 0}, {10, 0, 0}, back});
  const KNIFEPARAMS_t oneWayParams = Params(0.5, 10.5, 0);
  ASSERT_EQ(ClsOrientKnife(oneWay.get(), false, &oneWayParams), 0);
  ExpectRotations(oneWay.get(), {{0, u"CCLW"}, {170, u"CCLW"}});
  EXPECT_EQ(RingNodes(oneWay->records).size(), 21u);
}

TEST(ClsOrientKnife, ALaterCutSwivelsFromThePreviousCutsDirection) {
  // The first cut leaves the blade at heading 0, so the second approach (10, 5, 5) is first
  // reached as (10.5, 5, 5). The swivel about (10, 5, 5) then ends at (10, 5.5, 5), ahead along
  // +Y.
  ToolpathPtr tp = ToolpathBuilder().Cut({{0, 0, 0}, {10, 0, 0}}, 5).Cut({{10, 5, 0}, {10, 15, 0}}, 5).Take();
  const KNIFEPARAMS_t params = Params();
  ASSERT_EQ(ClsOrientKnife(tp.get(), false, &params), 0);
  // The approach moves back along the old direction; at the cut height the
  // swivel goes round it to the point ahead along the new one.
  ExpectRecords(tp.get(),
                {Marker(TRANSFER), Go(0.5, 0, 5),  kRotation,       Marker(PLUNGE),  Go(0.5, 0, 0),    Marker(CUT),
                 Go(0.5, 0, 0),    Go(10.5, 0, 0), Marker(RETRACT), Go(10.5, 0, 5),  Marker(TRANSFER), Go(10.5, 5, 5),
                 Go(10.5, 5, 5),   kCircle,        kRotation,       Go(10, 5.5, 5),  Marker(PLUNGE),   Go(10, 5.5, 0),
                 Marker(CUT),      Go(10, 5.5, 0), Go(10, 15.5, 0), Marker(RETRACT), Go(10, 15.5, 5),  Go(0, 0, 5)});
  ExpectRotations(tp.get(), {{0, u"CCLW"}, {90, u"CCLW"}});
  ExpectSwivels(tp.get(), {{{10, 5, 5}, {0, 0, 1}, 0.5, 0, 0}});
}

TEST(ClsOrientKnife, ArcsTurnTheBladeAtTheirStartAndEnd) {
  // Two circles result. The first is the swivel from +X to +Y at (10, 0); the second is the arc
  // itself with its centre and radius 5, paired with a clockwise rotation back to 0. The end (15,
  // 5) moves along the closing tangent +X to (15.5, 5).
  ToolpathPtr tp = ArcCut().Take();
  const KNIFEPARAMS_t params = Params();
  ASSERT_EQ(ClsOrientKnife(tp.get(), false, &params), 0);
  ExpectRecords(tp.get(),
                {Marker(TRANSFER), Go(0.5, 0, 5), kRotation, Marker(PLUNGE), Go(0.5, 0, 0), Marker(CUT), Go(0.5, 0, 0),
                 Go(10.5, 0, 0), kCircle, kRotation, Marker(CUT), Go(10, 0.5, 0), Go(10, 0.5, 0), kCircle, kRotation,
                 Go(15.5, 5, 0), Marker(RETRACT), Go(15.5, 5, 5), Go(0, 0, 5)});
  ExpectRotations(tp.get(), {{0, u"CCLW"}, {90, u"CCLW"}, {0, u"CLW"}});
  ExpectSwivels(tp.get(), {{{10, 0, 0}, {0, 0, 1}, 0.5, 0, 0}, {{15, 0, 0}, {0, 0, -1}, 5, 0, 0}});
}

TEST(ClsOrientKnife, AFailingCutLeavesTheToolpathAsItWas) {
  // The second cut has no approach GOTO; the first holds an arc.
  ToolpathBuilder builder = ArcCut();
  // The first cut is complete by itself, so the comparison also proves that nothing done for it
  // survives when the second one fails.
  builder.Color(PLUNGE).Goto(20, 5, 0).Color(CUT).Goto(20, 5, 0).Goto(30, 5, 0).Color(RETRACT);
  ToolpathPtr tp = builder.Take();
  CLS_t* copied = nullptr;
  ASSERT_EQ(ClsCopy(tp.get(), &copied), 0);
  ToolpathPtr expected(copied);
  ScopedErrorRecorder errors;
  const KNIFEPARAMS_t params = Params();
  EXPECT_EQ(ClsOrientKnife(tp.get(), false, &params), CLS_ERR_RECORD_MISSING);
  ExpectSameRecords(tp.get(), expected.get());
  // With linearising, only the arcs have changed.
  CLS_t* linear = expected.get();
  ASSERT_EQ(ClsLinearizeArcsFiltered(0.001, &linear, 0), 0);
  EXPECT_EQ(ClsOrientKnife(tp.get(), true, &params), CLS_ERR_RECORD_MISSING);
  ExpectSameRecords(tp.get(), expected.get());
}

TEST(ClsOrientKnife, OutOfMemoryLeavesTheToolpathAsItWas) {
  ToolpathPtr original = OneCut({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  const KNIFEPARAMS_t params = Params(0.5, 100);
  // Fails the first allocation, then the second and so on, until a run completes. The copy is made
  // before the fault is set up, so its allocations do not count, and the inner block ends the
  // fault before the comparison.
  for (int64_t failAt = 1; failAt < 300; ++failAt) {
    CLS_t* copied = nullptr;
    ASSERT_EQ(ClsCopy(original.get(), &copied), 0);
    ToolpathPtr tp(copied);
    int32_t result = 0;
    {
      ScopedErrorRecorder errors;
      AllocFault fault(failAt);
      result = ClsOrientKnife(tp.get(), false, &params);
    }
    if (result == 0) break;
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << failAt;
    ExpectSameRecords(tp.get(), original.get());
  }
}

TEST(ClsOrientKnife, ToolpathsWithoutCutsAndBadInput) {
  ToolpathPtr tp = ToolpathBuilder().Color(TRANSFER).Goto(0, 0, 5).Goto(1, 0, 5).Take();
  const CLSToolOp_t* firstRecord = tp->records;
  const KNIFEPARAMS_t params = Params();
  ASSERT_EQ(ClsOrientKnife(tp.get(), false, &params), 0);
  // The same first record means that a path without cuts keeps its ring instead of getting a
  // rebuilt one.
  EXPECT_EQ(tp->records, firstRecord);
  ExpectRecords(tp.get(), {Marker(TRANSFER), Go(0, 0, 5), Go(1, 0, 5)});
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsOrientKnife(nullptr, false, &params), ERR_NULL_OBJECT);
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(ClsOrientKnife(empty.get(), true, &params), ERR_NULL_OBJECT);
  EXPECT_EQ(ClsOrientKnife(tp.get(), false, nullptr), ERR_BAD_ARGUMENT);
  const POINT3_t u{1, 0, 0};
  // The record passed as the corner is the leading TRANSFER marker, which is refused.
  EXPECT_EQ(ClsOrientKnifeAtCorner(tp->records, &u, &u, false, &params, tp.get()), ERR_BAD_ARGUMENT);
  const CLSRANGE_t range = ClsRangeOfToolpath(tp.get(), tp->records);
  const ClsRecordMap map;
  POINT3_t direction{};
  EXPECT_EQ(ClsOrientKnifeLevel(&params, range, map, nullptr, &direction, &direction), ERR_NULL_OBJECT);
  // A cut whose points coincide is passed over; the direction stays.
  ToolpathPtr still = OneCut({{1, 1, 0}, {1, 1, 0}, {1, 1, 0}});
  ASSERT_EQ(ClsOrientKnife(still.get(), false, &params), 0);
  // These are the ten input records: four markers and six positions. No heading can be derived
  // from coinciding points, so there is neither a rotation nor the closing GOTO.
  EXPECT_EQ(RingNodes(still->records).size(), 10u);
}

}  // namespace
