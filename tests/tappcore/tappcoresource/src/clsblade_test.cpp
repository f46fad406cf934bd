/*
 * Builds small toolpaths record by record, runs the blade functions on them and compares the
 * resulting records, return codes and outputs with values worked out by hand. A toolpath's records
 * form a ring reached through `records`, and RingNodes lists them from that head, so the tests
 * name a record by its position n[i]. Motion markers are COLOR records that give the GOTOs after
 * them their meaning, and the orienting, lifting and range functions find cuts by reading those
 * markers. Functions that search take a range whose cursor says where to begin. Where a failure is
 * expected, a ScopedErrorRecorder is put in place before the failing call.
 */
#include "clsblade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"
#include "ustr.h"

namespace {

using clsshape::ExpectRecords;
using clsshape::ExpectRotations;
using clsshape::Go;
using clsshape::Marker;
using clsshape::Other;

constexpr int32_t TRANSFER = CLS_MOTION_TRANSFER;
constexpr int32_t PLUNGE = CLS_MOTION_PLUNGE;
constexpr int32_t CUT = CLS_MOTION_CUT;
constexpr int32_t RETRACT = CLS_MOTION_RETRACT;

// A cut from (x0, y0) to (x1, y1) at z = 0, its links at 10.
void AppendCut(ToolpathBuilder& builder, double x0, double y0, double x1, double y1) {
  // One call yields nine records: TRANSFER, GOTO above the start, PLUNGE, GOTO start, CUT, GOTO
  // start, GOTO end, RETRACT, GOTO above the end. Tests that index into the ring rely on this
  // count and order.
  builder.Cut({{x0, y0, 0}, {x1, y1, 0}}, 10);
}

TEST(ClsOrientBlade, TurnsTheSawIntoTheCutBeforeItsStartGoto) {
  // The angle is the cut's heading less the reference, brought into 0 to 360. The cut runs along
  // +Y, a heading of 90, so a reference of 180 gives -90 and hence 270, and -90 gives 180. That
  // 180 is kept as it is, not folded to 0 as ClsFoldBladeAngle would do.
  const std::vector<std::pair<double, double>> cases = {{0, 90}, {90, 0}, {180, 270}, {-90, 180}};
  for (const auto& [reference, angle] : cases) {
    ToolpathBuilder builder;
    AppendCut(builder, 0, 0, 0, 10);
    ToolpathPtr tp = builder.Take();
    ASSERT_EQ(ClsOrientBlade(tp.get(), reference), 0);
    // The new record must stand between the TRANSFER marker and the first GOTO, so the blade has
    // turned before the tool moves to the start. The nine records of the cut keep their order
    // around it.
    ExpectRecords(tp.get(), {Marker(TRANSFER), Other(CLS_ROTAXIS), Go(0, 0, 10), Marker(PLUNGE), Go(0, 0, 0),
                             Marker(CUT), Go(0, 0, 0), Go(0, 10, 0), Marker(RETRACT), Go(0, 10, 10)});
    ExpectRotations(tp.get(), {{angle, u"CCLW"}});
    // The head is still the TRANSFER marker, so the record after it is the inserted rotation.
    const auto* rotation = ClsPayload<CLSROTAXIS_t>(BsListNext(tp->records));
    EXPECT_EQ(rotation->mode, 1);
    EXPECT_EQ(rotation->secondaryAngle, 0);
    EXPECT_EQ(std::u16string(rotation->secondaryDirection), u"CCLW");
  }
}

TEST(ClsOrientBlade, ACutWithoutAGotoIsPassedOverAndTheOthersStillTurn) {
  ToolpathBuilder builder;
  AppendCut(builder, 0, 0, 10, 0);
  // This cut has only a TEXT record between CUT and RETRACT, so no direction can be taken from it.
  builder.Color(TRANSFER).Goto(5, 5, 10).Color(PLUNGE).Goto(5, 5, 0).Color(CUT).Text(u"PPRINT", u"NONE").Color(RETRACT);
  AppendCut(builder, 0, 0, 0, -10);
  ToolpathPtr tp = builder.Take();
  ScopedErrorRecorder errors;
  // The error of the middle cut is returned, yet it does not end the walk: the first cut heads
  // along +X and gets 0, the last along -Y and gets 270. A caller that sees a nonzero code must
  // expect a toolpath that has already been changed in part.
  EXPECT_EQ(ClsOrientBlade(tp.get(), 0), CLS_ERR_RECORD_MISSING);
  ExpectRotations(tp.get(), {{0, u"CCLW"}, {270, u"CCLW"}});
  EXPECT_FALSE(errors.Codes().empty());
}

TEST(ClsOrientBlade, CutsWhosePointsCoincideGetNoRotation) {
  ToolpathBuilder builder;
  AppendCut(builder, 3, 3, 3, 3);
  AppendCut(builder, 0, 0, -10, 0);
  ToolpathPtr tp = builder.Take();
  ScopedErrorRecorder errors;
  // Coinciding points are no failure here, unlike in ClsCutDirection, which returns ERR_DEGENERATE
  // for them. The call returns 0 and the second cut, heading along -X, still gets its 180.
  EXPECT_EQ(ClsOrientBlade(tp.get(), 0), 0);
  ExpectRotations(tp.get(), {{180, u"CCLW"}});
}

TEST(ClsOrientBlade, ACutWithoutALinkBeforeItGetsNoRotation) {
  // No TRANSFER or RETRACT before the first cut: its start GOTO is unknown.
  ToolpathBuilder builder;
  builder.Goto(0, 0, 10).Color(PLUNGE).Goto(0, 0, 0).Color(CUT).Goto(0, 0, 0).Goto(10, 0, 0).Color(RETRACT).Goto(10, 0,
                                                                                                                 10);
  AppendCut(builder, 10, 0, 10, 10);
  ToolpathPtr tp = builder.Take();
  ScopedErrorRecorder errors;
  // As with a cut that has no GOTO, the missing start is reported while the next cut, which brings
  // its own TRANSFER, is still turned to 90.
  EXPECT_EQ(ClsOrientBlade(tp.get(), 0), CLS_ERR_RECORD_MISSING);
  ExpectRotations(tp.get(), {{90, u"CCLW"}});
}

TEST(ClsOrientBlade, ToolpathsWithoutCutsAndBadInput) {
  ToolpathPtr tp = ToolpathBuilder().Color(TRANSFER).Goto(0, 0, 0).Goto(1, 0, 0).Take();
  EXPECT_EQ(ClsOrientBlade(tp.get(), 0), 0);
  // The marker and its two GOTOs are all that is left in the ring, so nothing was inserted.
  EXPECT_EQ(RingNodes(tp->records).size(), 3u);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsOrientBlade(nullptr, 0), ERR_NULL_OBJECT);
  // A new toolpath has no record ring yet, and that counts as a null object, whereas a ring
  // without cuts is a success.
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(ClsOrientBlade(empty.get(), 0), ERR_NULL_OBJECT);
  EXPECT_EQ(ClsLiftAtTurns(empty.get(), 5), ERR_NULL_OBJECT);
}

TEST(ClsCutDirection, FromTheFirstGotoToTheFirstDistinctOne) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"MOTION", u"START")
                       .Color(CUT)
                       .Goto(1, 1, 1)
                       .Goto(1, 1, 1 + 1e-7)
                       .Goto(1, 4, 5)
                       .Color(RETRACT)
                       .Color(CUT)
                       .Goto(0, 0, 0)
                       .Goto(0, 0, 0)
                       .Color(TRANSFER)
                       .Goto(5, 5, 5)
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  POINT3_t direction{};
  // The step of 1e-7 in z is too short to count as distinct, so the direction comes from (1, 1, 1)
  // and (1, 4, 5): (0, 3, 4) over its length 5 gives (0, 0.6, 0.8). Taking the tiny step instead
  // would give (0, 0, 1).
  ASSERT_EQ(ClsCutDirection(ClsRangeOfToolpath(tp.get(), n[0]), &direction), 0);
  EXPECT_NEAR(direction.x, 0, 1e-15);
  EXPECT_NEAR(direction.y, 0.6, 1e-7);
  EXPECT_NEAR(direction.z, 0.8, 1e-7);
  ScopedErrorRecorder errors;
  // The cut after the cursor: its points coincide.
  EXPECT_EQ(ClsCutDirection(ClsRangeOfToolpath(tp.get(), n[2]), &direction), ERR_DEGENERATE);
  // From n[7] no CUT marker follows up to the end of the ring. The search must stop there and not
  // run round to the first cut at n[1], which would give a valid direction.
  EXPECT_EQ(ClsCutDirection(ClsRangeOfToolpath(tp.get(), n[7]), &direction), CLS_ERR_RECORD_MISSING);
  EXPECT_EQ(ClsCutDirection(ClsRangeOfToolpath(tp.get(), n[1]), nullptr), ERR_NULL_OBJECT);
  CLSToolOp_t* start = nullptr;
  // No GOTO lies between the RETRACT at n[5] and the CUT at n[6], so the start is the GOTO in
  // front of the RETRACT, where the tool still stands.
  ASSERT_EQ(ClsFindCutStartGoto(ClsRangeOfToolpath(tp.get(), n[6]), &start), 0);
  EXPECT_EQ(start, n[4]);
  // Before the first CUT there is only the TEXT record, so no start exists; the last GOTO of the
  // ring, n[10], is not taken for it.
  EXPECT_EQ(ClsFindCutStartGoto(ClsRangeOfToolpath(tp.get(), n[1]), &start), CLS_ERR_RECORD_MISSING);
  EXPECT_EQ(ClsFindCutStartGoto(ClsRangeOfToolpath(tp.get(), nullptr), &start), ERR_NULL_OBJECT);
}

TEST(ClsLiftAtTurns, LiftsAtEveryTurnOfEachCutFromItsOwnFirstMove) {
  // Two cuts, each turning once; the second starts in another direction
  // than the first ends: neither start is a turn, the last cut is lifted too.
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CUT)
                       .Goto(0, 0, 0)
                       .Goto(10, 0, 0)
                       .Goto(10, 10, 0)
                       .Color(RETRACT)
                       .Goto(10, 10, 5)
                       .Color(CUT)
                       .Goto(0, 10, 0)
                       .Goto(0, 5, 0)
                       .Goto(-5, 5, 0)
                       .Color(RETRACT)
                       .Take();
  ASSERT_EQ(ClsLiftAtTurns(tp.get(), 7), 0);
  // The first cut turns at (10, 0) and the second at (0, 5). At each turn five records go in
  // behind the corner GOTO: RETRACT, the corner at z = 7, PLUNGE, the corner at z = 0, and a CUT
  // marker so that the moves after it are cutting moves again. The 11 records become 21.
  ExpectRecords(tp.get(), {Marker(CUT),  Go(0, 0, 0),  Go(10, 0, 0),    Marker(RETRACT), Go(10, 0, 7),   Marker(PLUNGE),
                           Go(10, 0, 0), Marker(CUT),  Go(10, 10, 0),   Marker(RETRACT), Go(10, 10, 5),  Marker(CUT),
                           Go(0, 10, 0), Go(0, 5, 0),  Marker(RETRACT), Go(0, 5, 7),     Marker(PLUNGE), Go(0, 5, 0),
                           Marker(CUT),  Go(-5, 5, 0), Marker(RETRACT)});
}

TEST(ClsLiftAtTurns, StepsInZOrShorterThanTheLimitKeepTheDirection) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CUT)
                       .Goto(0, 0, 0)
                       .Goto(0, 0, 0)
                       .Goto(10, 0, 0)
                       .Goto(10, 0, -1)
                       .Goto(10, 5e-7, -1)
                       .Goto(20, 5e-7, -1)
                       .Color(RETRACT)
                       .Take();
  ASSERT_EQ(ClsLiftAtTurns(tp.get(), 7), 0);
  // The eight records are the two markers and six GOTOs, so no lift went in. The repeated point,
  // the step down to z = -1 and the 5e-7 step in y leave the direction at +X, and the last move to
  // x = 20 matches it. Had the tiny y step counted, it would have been a turn of 90 degrees.
  EXPECT_EQ(RingNodes(tp->records).size(), 8u);
  // A cut whose points all coincide is passed over.
  ToolpathPtr still = ToolpathBuilder().Color(CUT).Goto(1, 1, 1).Goto(1, 1, 1).Color(RETRACT).Take();
  ASSERT_EQ(ClsLiftAtTurns(still.get(), 7), 0);
  EXPECT_EQ(RingNodes(still->records).size(), 4u);
}

TEST(ClsFoldBladeAngle, TurnsOfATwoWayBladeStayWithinAQuarter) {
  // Angles strictly between 90 and 270 take a half turn, since a two-way blade cuts the same both
  // ways: 100 becomes 280 and 260 becomes 80. The bounds 90 and 270 stay, and -10 is first brought
  // to 350.
  const std::vector<std::pair<double, double>> cases = {{100, 280}, {260, 80}, {90, 90}, {270, 270}, {-10, 350},
                                                        {170, 350}, {180, 0},  {0, 0},   {359, 359}};
  for (const auto& [angle, folded] : cases) EXPECT_DOUBLE_EQ(ClsFoldBladeAngle(angle), folded) << angle;
}

TEST(ClsInsertBladeRotation, AngleFromTheReferenceAndWhereItGoes) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Take();
  const POINT3_t down{0, -1, 0};
  const POINT3_t reference{0, 1, 0};
  CLSToolOp_t* cursor = tp->records;
  // With a cursor the rotation goes in behind it and the cursor moves on to the new record.
  // Without a reference the angle counts from +X, so -Y is 270, and the flag gives the direction
  // text CLW.
  ASSERT_EQ(ClsInsertBladeRotation(&down, tp.get(), true, &cursor, nullptr), 0);
  EXPECT_EQ(cursor, BsListNext(tp->records));
  // With no cursor the record goes to the end of the ring. Measured from +Y, which is at 90, the
  // same direction gives 270 - 90 = 180.
  ASSERT_EQ(ClsInsertBladeRotation(&down, tp.get(), false, nullptr, &reference), 0);
  ExpectRecords(tp.get(), {Go(0, 0, 0), Other(CLS_ROTAXIS), Go(1, 0, 0), Other(CLS_ROTAXIS)});
  ExpectRotations(tp.get(), {{270, u"CLW"}, {180, u"CCLW"}});
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsInsertBladeRotation(nullptr, tp.get(), false, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

TEST(ClsCollectCutRanges, EachRangeReachesTheFirstMoveAfterItsCut) {
  ToolpathBuilder builder;
  AppendCut(builder, 0, 0, 10, 0);
  builder.Color(TRANSFER).Goto(20, 0, 10).Color(PLUNGE).Goto(20, 0, 0).Color(CUT).Goto(20, 0, 0).Goto(30, 0, 0).Color(
      TRANSFER);
  ToolpathPtr tp = builder.Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  std::vector<CLSRANGE_t> ranges;
  ASSERT_EQ(ClsCollectCutRanges(tp.get(), &ranges), 0);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].first, n[0]);
  EXPECT_EQ(ranges[0].last, n[8]);
  // The cursor rests on the marker that ends the cut, here the RETRACT, while `last` is the GOTO
  // after it. The next range then begins at n[9], so the two share no record.
  EXPECT_EQ(ranges[0].cursor, n[7]);
  EXPECT_EQ(ranges[1].first, n[9]);
  EXPECT_EQ(ranges[1].last, n.back());  // no move after the last TRANSFER
  EXPECT_EQ(ranges[1].cursor, n.back());

  const CLSCUTSEGMENT_t first = ClsAnalyseCutRange(ranges[0]);
  EXPECT_EQ(first.approach, n[1]);
  EXPECT_EQ(first.plunge, n[3]);
  EXPECT_EQ(first.cutRecords, (std::vector<CLSToolOp_t*>{n[5], n[6]}));
  EXPECT_EQ(first.lastCut, n[6]);
  EXPECT_EQ(first.exit, n[8]);
  const CLSCUTSEGMENT_t second = ClsAnalyseCutRange(ranges[1]);
  // This range ends on the closing TRANSFER marker itself, so there is no GOTO to leave by, though
  // both cut records are still found.
  EXPECT_EQ(second.exit, nullptr);
  EXPECT_EQ(second.cutRecords.size(), 2u);

  // Without a PLUNGE marker there is no plunge GOTO and no cut record.
  ToolpathPtr noPlunge =
      ToolpathBuilder().Goto(0, 0, 5).Color(CUT).Goto(0, 0, 0).Goto(1, 0, 0).Color(RETRACT).Goto(1, 0, 5).Take();
  const CLSCUTSEGMENT_t segment = ClsAnalyseCutRange(ClsRangeOfToolpath(noPlunge.get(), noPlunge->records));
  EXPECT_EQ(segment.plunge, nullptr);
  EXPECT_TRUE(segment.cutRecords.empty());
  // The ring's head has the last record as its predecessor, so the approach here is the closing
  // GOTO at (1, 0, 5), not the first record.
  EXPECT_EQ(segment.approach, BsListPrev(noPlunge->records));

  ToolpathPtr noCut = ToolpathBuilder().Goto(0, 0, 0).Color(RETRACT).Take();
  ranges.clear();
  ASSERT_EQ(ClsCollectCutRanges(noCut.get(), &ranges), 0);
  EXPECT_TRUE(ranges.empty());
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsCollectCutRanges(nullptr, &ranges), ERR_NULL_OBJECT);
  EXPECT_EQ(ClsCollectCutRanges(noCut.get(), nullptr), ERR_NULL_OBJECT);
}

TEST(ClsCopyWithRecordMap, PairsEachCopyRecordWithItsOriginal) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Color(CUT).Goto(1, 0, 0).Take();
  CLS_t* copied = nullptr;
  ClsRecordMap map;
  ASSERT_EQ(ClsCopyWithRecordMap(tp.get(), &copied, &map), 0);
  // The caller owns the copy, so it is handed to a ToolpathPtr at once and is released even if a
  // later assertion leaves the test.
  ToolpathPtr copy(copied);
  const std::vector<CLSToolOp_t*> originals = RingNodes(tp->records);
  const std::vector<CLSToolOp_t*> copies = RingNodes(copy->records);
  ASSERT_EQ(map.size(), 3u);
  // The map is keyed by the copy's record and yields the original, so it leads from a changed copy
  // back to its source.
  for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(map.at(copies[i]), originals[i]);
  ExpectSameRecords(tp.get(), copy.get());
  ScopedErrorRecorder errors;
  ToolpathPtr empty = NewToolpath();
  CLS_t* none = nullptr;
  EXPECT_EQ(ClsCopyWithRecordMap(empty.get(), &none, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(ClsCopyWithRecordMap(tp.get(), nullptr, nullptr), ERR_NULL_OBJECT);
  // A failed copy leaves the output pointer untouched at null, so there is nothing to release.
  EXPECT_EQ(none, nullptr);
}

}  // namespace
