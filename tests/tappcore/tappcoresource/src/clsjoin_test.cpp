/*
 * Checks how toolpaths are joined and how feed changes are put in and taken out. A join appends
 * the source's records after a link move that goes up to a clearance, crosses there and comes down
 * at the new start, either straight or around a rotary axis. A feed change splits the move it
 * falls on and flags what the split adds; removal is expected to restore such moves while keeping
 * positions without the flag. The tests mostly compare whole record lists, markers included, and
 * also check that refused or failed calls add nothing.
 */
#include "clsjoin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "machine_fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;

using clsshape::ExpectRecords;
using clsshape::Go;
using clsshape::GoAxis;
using clsshape::Marker;
using clsshape::Other;
using clsshape::Rec;

// Reads the payload as a tool-axis GOTO without looking at the record type, so the record must be
// of that kind.
POINT3_t AxisOf(const CLSToolOp_t* record) { return ClsPayload<CLSGOTOAXIS_t>(record)->axis; }

TEST(ClsJoin, AppendCopiesFromFirstToLastPositionWithALink) {
  // Texts before the first and after the last position are not copied.
  ToolpathPtr source = ToolpathBuilder()
                           .Text(u"MOTION", u"START")
                           .Goto(10, 0, 2)
                           .Color(CLS_MOTION_CUT)
                           .Goto(20, 0, 2)
                           .Text(u"COOLANT", u"OFF")
                           .Take();
  const int32_t code = CLS_MOTION_APPROACH;

  ToolpathPtr empty = NewToolpath();
  ASSERT_EQ(ClsAppendCls(&code, source.get(), empty.get()), 0);
  // An empty target has no position to link from, so only markers come before the first point: the
  // given code, then CUT. The second CUT is the source's own colour record, copied along.
  ExpectRecords(empty.get(),
                {Marker(code), Marker(CLS_MOTION_CUT), Go(10, 0, 2), Marker(CLS_MOTION_CUT), Go(20, 0, 2)});

  ToolpathPtr target = ToolpathBuilder().Goto(0, 0, 5).Take();
  ASSERT_EQ(ClsAppendCls(nullptr, source.get(), target.get()), 0);
  // The link crosses at z 5, the higher of the target's end (5) and the source's start (2).
  // Raising therefore does not move the tool, and (0, 0, 5) appears twice.
  ExpectRecords(target.get(), {Go(0, 0, 5), Marker(CLS_MOTION_RETRACT), Go(0, 0, 5), Marker(CLS_MOTION_TRANSFER),
                               Go(10, 0, 5), Marker(CLS_MOTION_ENGAGE), Go(10, 0, 2), Marker(CLS_MOTION_CUT),
                               Go(10, 0, 2), Marker(CLS_MOTION_CUT), Go(20, 0, 2)});
  // The source stays as it was.
  EXPECT_EQ(RingNodes(source->records).size(), 5u);

  // A target ending right above the start gets no link.
  ToolpathPtr above = ToolpathBuilder().Goto(10, 0, 50).Take();
  ASSERT_EQ(ClsAppendCls(nullptr, source.get(), above.get()), 0);
  ExpectRecords(above.get(),
                {Go(10, 0, 50), Marker(CLS_MOTION_CUT), Go(10, 0, 2), Marker(CLS_MOTION_CUT), Go(20, 0, 2)});
}

TEST(ClsJoin, AppendOfAMultiAxisStartMarksEachRecordBeforeTheFirstGoto) {
  ToolpathPtr source = ToolpathBuilder().Goto5Ax({1, 0, 0}, {0, 0, 1}).Fedrat(5).Goto(2, 0, 0).Take();
  ToolpathPtr target = NewToolpath();
  const int32_t code = CLS_MOTION_PLUNGE;
  ASSERT_EQ(ClsAppendCls(&code, source.get(), target.get()), 0);
  // The given code is put before each record up to and including the first GOTO, and that GOTO
  // alone gets the CUT marker as well.
  ExpectRecords(target.get(), {Marker(code), Other(CLS_GOTO5AX), Marker(code), Other(CLS_FEDRAT), Marker(code),
                               Marker(CLS_MOTION_CUT), Go(2, 0, 0)});
}

TEST(ClsJoin, AppendRefusesASourceWithoutPositions) {
  ToolpathPtr source = ToolpathBuilder().Text(u"MOTION", u"START").Take();
  ToolpathPtr target = ToolpathBuilder().Goto(0, 0, 0).Take();
  EXPECT_EQ(ClsAppendCls(nullptr, source.get(), target.get()), ERR_BAD_ARGUMENT);
  // The refusal comes before the target is touched. A null source, by contrast, is a success with
  // nothing to append.
  EXPECT_EQ(RingNodes(target->records).size(), 1u);
  EXPECT_EQ(ClsAppendCls(nullptr, nullptr, target.get()), 0);
}

TEST(ClsJoin, RotaryAppendLinksAToolAxisStartAroundTheAxis) {
  const POINT3_t point{0, 0, 0};
  const POINT3_t direction{1, 0, 0};
  // Seen from the X axis this start lies toward +Z and the target's end toward +Y, a quarter turn
  // apart, so the link has to swing around the axis.
  ToolpathPtr source = ToolpathBuilder().GotoAxis({5, 0, 3}, {0, 0, 1}).Take();
  ToolpathPtr target = ToolpathBuilder().GotoAxis({5, 3, 0}, {0, 1, 0}).Take();
  ASSERT_EQ(ClsAppendClsRotary(nullptr, &point, &direction, 10, source.get(), target.get()), 0);
  const std::vector<CLSToolOp_t*> nodes = RingNodes(target->records);
  // Retract, clearance point, transfer, nine steps, clearance point, engage,
  // target, then the CUT marker and the copy.
  ASSERT_EQ(nodes.size(), 1u + 2 + 1 + 9 + 1 + 2 + 2);
  EXPECT_EQ(ClsRecordColorCode(nodes[1]), CLS_MOTION_RETRACT);
  EXPECT_EQ(ClsRecordColorCode(nodes[16]), CLS_MOTION_CUT);
  EXPECT_EQ(nodes[17]->type, CLS_GOTOAXIS);
}

TEST(ClsJoin, LinkMove) {
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t from{0, 0, 1}, to{3, 4, 2}, same{0, 0, 7};
  // The two points differ in Z alone, and then no link is made at all, not even markers.
  ASSERT_EQ(ClsLinkMove(&from, &same, 9, toolpath.get()), 0);
  EXPECT_EQ(toolpath->records, nullptr);
  ASSERT_EQ(ClsLinkMove(&from, &to, 9, toolpath.get()), 0);
  // Up from z 1 to the clearance 9, across to (3, 4) at that height, then down to z 2.
  ExpectRecords(toolpath.get(), {Marker(CLS_MOTION_RETRACT), Go(0, 0, 9), Marker(CLS_MOTION_TRANSFER), Go(3, 4, 9),
                                 Marker(CLS_MOTION_ENGAGE), Go(3, 4, 2)});
  EXPECT_EQ(ClsLinkMove(nullptr, &to, 9, toolpath.get()), ERR_BAD_ARGUMENT);
}

TEST(ClsJoin, GotoIfMovedKeepsTheCurrentPosition) {
  ToolpathPtr toolpath = NewToolpath();
  POINT3_t current{0, 0, 0};
  const POINT3_t near{0, 0, 5e-7}, far{1, 0, 0};
  ASSERT_EQ(ClsAppendGotoIfMoved(&current, &near, toolpath.get()), 0);
  EXPECT_EQ(toolpath->records, nullptr);
  // A step of 5e-7 is too short for a record, but the current position follows it all the same.
  EXPECT_EQ(current.z, 5e-7);
  ASSERT_EQ(ClsAppendGotoIfMoved(&current, &far, toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Go(1, 0, 0)});
  const POINT3_t back{0, 0, 0};
  // Without a toolpath nothing is appended, yet the current position still moves back to 0.
  ASSERT_EQ(ClsAppendGotoIfMoved(&current, &back, nullptr), 0);
  EXPECT_EQ(current.x, 0.0);
  {
    AllocFault fault(1);
    EXPECT_EQ(ClsAppendGotoIfMoved(&current, &far, toolpath.get()), ERR_OUT_OF_MEMORY);
  }
  // The failed append must not move the current position: it stays at 0, where the tool really is,
  // and not at the point that got no record.
  EXPECT_EQ(current.x, 0.0);
}

TEST(ClsJoin, ToolChangeMove) {
  MachinePtr machine = MakeMachine(MACHINE_NO_ROTARY, 0, {1, 0, 0}, {0, 1, 0});
  ToolpathPtr toolpath = NewToolpath();
  // The machine as built adds nothing, not even a RAPID.
  ASSERT_EQ(ClsAppendToolChangeMove(machine.get(), toolpath.get()), 0);
  EXPECT_EQ(toolpath->records, nullptr);
  // Nine times its distance within 1e-6: RAPID alone.
  machine->toolChangePoint = {1e-7, 0, 0};
  ASSERT_EQ(ClsAppendToolChangeMove(machine.get(), toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Other(CLS_RAPID)});
  machine->toolChangePoint = {0, 0, 200};
  ASSERT_EQ(ClsAppendToolChangeMove(machine.get(), toolpath.get()), 0);
  // The first RAPID is left from the call before; this call adds the second one and the GOTO.
  ExpectRecords(toolpath.get(), {Other(CLS_RAPID), Other(CLS_RAPID), Go(0, 0, 200)});
  EXPECT_EQ(ClsAppendToolChangeMove(machine.get(), nullptr), 0);
  EXPECT_EQ(ClsAppendToolChangeMove(nullptr, toolpath.get()), ERR_NULL_OBJECT);
}

TEST(ClsJoin, RotaryLinkAtOneAngleHasNoTransfer) {
  ToolpathPtr toolpath = NewToolpath();
  // The axis direction has length 2, yet the clearance points come out at 20 and the tool axes at
  // length 1, so only where it points matters.
  const POINT3_t point{0, 0, 0}, direction{2, 0, 0};
  const POINT3_t from{0, 0, 3}, to{10, 0, 4};
  ASSERT_EQ(ClsRotaryLinkMove(&point, &direction, 20, &from, &to, toolpath.get()), 0);
  // Both ends lie toward +Z from the axis, so the tool goes out to 20 from it, moves along X at
  // that distance and comes in to 4 without a turn.
  ExpectRecords(toolpath.get(), {Marker(CLS_MOTION_RETRACT), GoAxis(0, 0, 20), GoAxis(10, 0, 20),
                                 Marker(CLS_MOTION_ENGAGE), GoAxis(10, 0, 4)});
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  for (size_t i : {1u, 2u, 4u}) EXPECT_NEAR(AxisOf(nodes[i]).z, 1.0, 1e-12);
  // The same position and direction: nothing.
  ToolpathPtr none = NewToolpath();
  ASSERT_EQ(ClsRotaryLinkMove(&point, &direction, 20, &from, &from, none.get()), 0);
  EXPECT_EQ(none->records, nullptr);
}

TEST(ClsJoin, RotaryLinkTurnsTheShortWayInTenSteps) {
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t point{0, 0, 0}, direction{1, 0, 0};
  // From +Y to +Z measured about X is 90 degrees; from +Z to +Y it is 270,
  // which turns back through 90 degrees about -X.
  const POINT3_t from{0, 0, 5}, to{10, 5, 0};
  ASSERT_EQ(ClsRotaryLinkMove(&point, &direction, 20, &from, &to, toolpath.get()), 0);
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  // RETRACT and its point, TRANSFER, nine points between the ends, then the last clearance point,
  // ENGAGE and the target: 15 records.
  ASSERT_EQ(nodes.size(), 2u + 1 + 9 + 3);
  EXPECT_EQ(ClsRecordColorCode(nodes[2]), CLS_MOTION_TRANSFER);
  for (int i = 1; i <= 9; ++i) {
    SCOPED_TRACE(i);
    const double angle = kPi / 2 * i / 10;  // from +Z toward +Y, 9 degrees a step
    const POINT3_t p = RecordPoint(nodes[2 + i]);
    // The move along the axis is spread evenly over the turn: 10 units in ten steps, so step 5 is
    // at x 5 and 45 degrees, with y and z both near 14.14.
    EXPECT_NEAR(p.x, i, 1e-9);
    EXPECT_NEAR(p.y, 20 * std::sin(angle), 1e-9);
    EXPECT_NEAR(p.z, 20 * std::cos(angle), 1e-9);
    // The tool axis turns with the point and keeps pointing straight out from the rotary axis.
    EXPECT_NEAR(AxisOf(nodes[2 + i]).y, std::sin(angle), 1e-12);
  }
  EXPECT_EQ(ClsRecordColorCode(nodes[0]), CLS_MOTION_RETRACT);
  EXPECT_NEAR(RecordPoint(nodes[1]).z, 20, 1e-12);
  // The tenth step completes the 90 degrees and is the clearance point beyond the target, so the
  // loop above stops at nine.
  EXPECT_NEAR(RecordPoint(nodes[12]).y, 20, 1e-12);
  EXPECT_EQ(ClsRecordColorCode(nodes[13]), CLS_MOTION_ENGAGE);
  EXPECT_NEAR(RecordPoint(nodes[14]).y, 5, 1e-12);
  EXPECT_NEAR(AxisOf(nodes[14]).y, 1, 1e-12);
}

TEST(ClsJoin, RotaryLinkFromAPointOnTheAxisAppendsNothing) {
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t point{0, 0, 0}, direction{1, 0, 0};
  const POINT3_t onAxis{4, 0, 0}, to{10, 5, 0};
  // A point on the axis has no direction away from it, so no angle can be measured. Either end is
  // refused, and before anything is appended.
  EXPECT_EQ(ClsRotaryLinkMove(&point, &direction, 20, &onAxis, &to, toolpath.get()), ERR_DEGENERATE);
  EXPECT_EQ(ClsRotaryLinkMove(&point, &direction, 20, &to, &onAxis, toolpath.get()), ERR_DEGENERATE);
  EXPECT_EQ(toolpath->records, nullptr);
}

// GOTO (0,0,0), GOTO (3,0,0), GOTO (3,4,0).
ToolpathPtr StraightMoves() { return ToolpathBuilder().Goto(0, 0, 0).Goto(3, 0, 0).Goto(3, 4, 0).Take(); }

TEST(ClsJoin, FeedChangeOnAStraightMoveAndItsRemoval) {
  ToolpathPtr toolpath = StraightMoves();
  CLSToolOp_t* first = toolpath->records;
  // The distance runs along the move that starts at the given GOTO. One unit into the move from x
  // 0 to x 3 puts a new GOTO at x 1, with the change right after it.
  ASSERT_EQ(ClsInsertFeedChangeAt(first, 1, 0.5, toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Go(0, 0, 0), Go(1, 0, 0), Other(CLS_FEEDCHANGE), Go(3, 0, 0), Go(3, 4, 0)});
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  EXPECT_EQ(nodes[1]->flags & CLS_FLAG_SPLIT, CLS_FLAG_SPLIT);
  EXPECT_EQ(ClsPayload<CLSFEEDCHANGE_t>(nodes[2])->factor, 0.5);
  // The move from the split point gets its change after the first one.
  ASSERT_EQ(ClsInsertFeedChangeAt(nodes[1], 1, 1.0, toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Go(0, 0, 0), Go(1, 0, 0), Other(CLS_FEEDCHANGE), Go(2, 0, 0), Other(CLS_FEEDCHANGE),
                                 Go(3, 0, 0), Go(3, 4, 0)});
  ASSERT_EQ(ClsRemoveFeedChanges(toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Go(0, 0, 0), Go(3, 0, 0), Go(3, 4, 0)});
  // Two split GOTOs and two feed changes were taken out, and all four wait in the free ring.
  EXPECT_EQ(RingNodes(toolpath->freeRing).size(), 4u);
}

TEST(ClsJoin, FeedChangeBeyondTheMoveIsRefused) {
  ToolpathPtr toolpath = StraightMoves();
  // The move is 3 long, so 4 lies beyond its end and -1 before its start. NaN compares false with
  // any number, so a check that merely looks for values too small or too large would let it
  // through.
  for (double distance : {4.0, -1.0, std::nan("")}) {
    SCOPED_TRACE(distance);
    EXPECT_EQ(ClsInsertFeedChangeAt(toolpath->records, distance, 0.5, toolpath.get()), ERR_BAD_ARGUMENT);
    ExpectRecords(toolpath.get(), {Go(0, 0, 0), Go(3, 0, 0), Go(3, 4, 0)});
  }
  // The end of a move is still on it; the last GOTO starts no move.
  ASSERT_EQ(ClsInsertFeedChangeAt(toolpath->records, 3, 0.5, toolpath.get()), 0);
  // In the ring the record before the first one is the last one, here the GOTO at (3, 4, 0).
  EXPECT_EQ(ClsInsertFeedChangeAt(BsListPrev(toolpath->records), 1, 0.5, toolpath.get()), ERR_BAD_ARGUMENT);
  // Only GOTO records start a move.
  ToolpathPtr other = ToolpathBuilder().Text(u"A", u"B").Goto(0, 0, 0).Take();
  EXPECT_EQ(ClsInsertFeedChangeAt(other->records, 1, 0.5, other.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsInsertFeedChangeAt(nullptr, 1, 0.5, other.get()), ERR_BAD_ARGUMENT);
}

TEST(ClsJoin, FeedChangeOnAnArcSplitsItAndRemovalJoinsIt) {
  // A quarter circle of radius 10 about the origin from (10,0,0) to (0,10,0).
  ToolpathPtr toolpath = ToolpathBuilder().Goto(10, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 10).Goto(0, 10, 0).Take();
  // On an arc the distance is arc length: 2 on a radius of 10 is an angle of 0.2 radians, which
  // gives the split point expected below.
  ASSERT_EQ(ClsInsertFeedChangeAt(toolpath->records, 2, 0.25, toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Go(10, 0, 0), Other(CLS_CIRCLE), Go(10 * std::cos(0.2), 10 * std::sin(0.2), 0),
                                 Other(CLS_FEEDCHANGE), Other(CLS_CIRCLE), Go(0, 10, 0)});
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  EXPECT_EQ(ClsPayload<CLSCIRCLE_t>(nodes[4])->radius, 10.0);
  // The original arc record becomes the first part and stays unflagged, while the added second
  // part carries the flag. That difference lets removal drop the one and stretch the other back to
  // the full arc.
  EXPECT_EQ(nodes[1]->flags, 0);
  EXPECT_EQ(nodes[4]->flags & CLS_FLAG_SPLIT, CLS_FLAG_SPLIT);
  // The first part now ends at the split point: a longer distance is refused.
  EXPECT_EQ(ClsInsertFeedChangeAt(toolpath->records, 16, 0.25, toolpath.get()), ERR_BAD_ARGUMENT);
  ASSERT_EQ(ClsRemoveFeedChanges(toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Go(10, 0, 0), Other(CLS_CIRCLE), Go(0, 10, 0)});
}

TEST(ClsJoin, RemovalKeepsPositionsThatOtherCodeMade) {
  ToolpathPtr toolpath = ToolpathBuilder().Goto(0, 0, 0).Goto(5, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 5).Take();
  ASSERT_EQ(ClsAppendFeedChange(0.5, toolpath.get()), 0);
  const POINT3_t origin{0, 0, 0};
  ASSERT_EQ(ClsAppendGoto(&origin, nullptr, toolpath.get()), 0);
  // The position before this feed change, (5, 0, 0), is an ordinary GOTO without the split flag.
  // Removal therefore takes the feed change alone and leaves the arc with both its end points.
  ASSERT_EQ(ClsRemoveFeedChanges(toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Go(0, 0, 0), Go(5, 0, 0), Other(CLS_CIRCLE), Go(0, 0, 0)});

  // A FEED CHANGE without any position goes alone; none at all changes nothing.
  ToolpathPtr lone = NewToolpath();
  ASSERT_EQ(ClsAppendFeedChange(1.0, lone.get()), 0);
  ASSERT_EQ(ClsAppendText(u"A", u"B", lone.get()), 0);
  ASSERT_EQ(ClsRemoveFeedChanges(lone.get()), 0);
  ExpectRecords(lone.get(), {Other(CLS_TEXT)});
  ASSERT_EQ(ClsRemoveFeedChanges(lone.get()), 0);
  ExpectRecords(lone.get(), {Other(CLS_TEXT)});
  EXPECT_EQ(ClsRemoveFeedChanges(nullptr), ERR_BAD_ARGUMENT);
}

TEST(ClsJoin, FeedChangeThatCannotBeAllocatedInsertsNothing) {
  const auto arc = [] { return ToolpathBuilder().Goto(10, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 10).Goto(0, 10, 0).Take(); };
  int64_t allocations = 0;
  {
    ToolpathPtr toolpath = arc();
    // The counter starts after the toolpath is built, so it sees the allocations of the insertion
    // alone.
    AllocCounter counter;
    ASSERT_EQ(ClsInsertFeedChangeAt(toolpath->records, 2, 0.25, toolpath.get()), 0);
    allocations = counter.Count();
  }
  // With a count of 0 the loop below would not run once and the test would pass without checking
  // anything.
  ASSERT_GT(allocations, 0);
  // Fails each allocation of the insertion in turn, with a fresh toolpath each time, so that every
  // point where it can break off is tried. An arc needs several new records, and none of them may
  // be left behind.
  for (int64_t failAt = 1; failAt <= allocations; ++failAt) {
    ToolpathPtr toolpath = arc();
    int32_t result = 0;
    {
      AllocFault fault(failAt);
      result = ClsInsertFeedChangeAt(toolpath->records, 2, 0.25, toolpath.get());
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << failAt;
    ExpectRecords(toolpath.get(), {Go(10, 0, 0), Other(CLS_CIRCLE), Go(0, 10, 0)});
  }
}

}  // namespace
