/*
 * Checks the conversion of tool axes into angles of a machine's rotary axes, and the toolpath
 * records and text lines made from them. A typical test builds a machine, gives it a tool axis
 * directly or as the Z axis of a frame, and compares the angles, direction words and return codes.
 * Two-axis solutions are mostly checked by turning them back into a tool axis with
 * ForwardToolAxis. The machine's lastAngle1 and lastAngle2 are the state shared between calls:
 * directions and unwinding depend on them, so the order of calls within a test matters.
 */
#include "clsrotary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "error.h"
#include "frame.h"
#include "machine_fixture.h"
#include "machinequery.h"
#include "matrix.h"
#include "mop.h"

namespace {

// Radians per degree. The solvers and lastAngle1/lastAngle2 work in radians, while the rotation
// records, the text lines and the range limits are in degrees, so expected values are scaled by
// this on one side.
constexpr double kDeg = 3.141592653589793 / 180.0;
const POINT3_t kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

// A frame whose Z axis is the (unit) tool axis.
FRAME_t ToolFrame(const POINT3_t& axis) {
  // Only the Z axis is fixed by the argument; X and Y are whatever Mat3FromZAxis picks to complete
  // the frame. Expectations on such a frame should therefore rest on its Z axis alone. The origin
  // stays at zero.
  FRAME_t frame{};
  MATRIX3_t rows{};
  EXPECT_GE(Mat3FromZAxis(&axis, &rows), 0);
  Mat3GetRows(&rows, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  return frame;
}

// The GOTO expectations need X and Y to be the world axes here: with this frame as MSYS, the axis
// (0, 0.6, 0.8) has to come through unchanged to give 36.87 degrees.
FRAME_t Identity() { return ToolFrame(kZ); }

// Limits are given in degrees. The angle mode is switched as well as the limits, and the other
// axis keeps its mode and limits, so a test can restrict one axis at a time.
void SetRange(MACHINE_t* machine, int axis, double min, double max) {
  if (axis == 1) {
    machine->angleMode1 = ANGLE_MODE_RANGE;
    machine->rotary1Min = min;
    machine->rotary1Max = max;
  } else {
    machine->angleMode2 = ANGLE_MODE_RANGE;
    machine->rotary2Min = min;
    machine->rotary2Max = max;
  }
}

// A table about X on a table about Z: R(X, a1) R(Z, a2) t = Z.
MachinePtr TableTable() { return MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, kZ); }
// One table about X: R(X, a) t = Z.
MachinePtr TableX() { return MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, kX, kY); }

// Compares by component, with a tolerance for the rounding of sines and cosines; it serves for
// points as well as for axes.
void ExpectAxis(const POINT3_t& actual, const POINT3_t& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
  EXPECT_NEAR(actual.z, expected.z, 1e-9);
}

TEST(ClsRotary, TwoAxisAnglesReportRangesAndTheTiltLimit) {
  // t = X: the pairs (90, 90) and (-90, -90) degrees.
  const FRAME_t frame = ToolFrame(kX);
  struct Row {
    double min1, max1, min2, max2;
    int32_t code;
  };
  // The range 100 to 200 excludes both 90 and -90 degrees, so neither pair can rescue the axis it
  // is set on; -180 to 180 admits both. The code thus depends only on which axis has the narrow
  // range.
  const Row rows[] = {
      {100, 200, 100, 200, CLS_ERR_BOTH_OUT_OF_RANGE},
      {100, 200, -180, 180, CLS_ERR_PRIMARY_OUT_OF_RANGE},
      {-180, 180, 100, 200, CLS_ERR_SECONDARY_OUT_OF_RANGE},
      {-180, 180, -180, 180, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    MachinePtr machine = TableTable();
    SetRange(machine.get(), 1, row.min1, row.max1);
    SetRange(machine.get(), 2, row.min2, row.max2);
    // Start values that no correct result can equal: an output left unwritten would fail the axis
    // or direction check below.
    double a1 = 7, a2 = 7;
    int32_t d1 = 7, d2 = 7;
    EXPECT_EQ(ClsTwoAxisAngles(machine.get(), &frame, &a1, &a2, &d1, &d2), row.code);
    // The angles are written in every case and bring the tool onto Z.
    ExpectAxis(ForwardToolAxis(*machine, a1, a2), kX);
    // Either solution pair is accepted. From a last angle of 0, a primary of 90 degrees must turn
    // in direction 1 and one of -90 in direction -1.
    EXPECT_EQ(d1, a1 > 0 ? 1 : -1);
    EXPECT_EQ(machine->lastAngle1, 0.0);  // nothing stored
  }
  // A nutating head tilted by 45 degrees cannot point the tool down.
  MachinePtr head = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX, 45);
  // Turning the tool about an axis 45 degrees from Z tilts it by at most 2 * 45 = 90 degrees, so z
  // cannot become negative. This axis has z = -0.6, a tilt of about 126.87 degrees.
  const FRAME_t down = ToolFrame({0.8, 0, -0.6});
  double a1 = 0, a2 = 0;
  EXPECT_EQ(ClsTwoAxisAnglesBrief(head.get(), &down, &a1, &a2), CLS_ERR_BEYOND_TILT_LIMIT);
  EXPECT_EQ(ClsTwoAxisAnglesBrief(nullptr, &down, &a1, &a2), ERR_NULL_OBJECT);
}

TEST(ClsRotary, OneAxisSetUpTakesTheSecondSolutionWhenOnlyItFits) {
  // t = Y needs 90 degrees about X; the second solution, 0, fits [-45, 45].
  const FRAME_t frame = ToolFrame(kY);
  MachinePtr machine = TableX();
  SetRange(machine.get(), 1, -45, 45);
  double angle = 7;
  // The plain solver reports the first solution with its range code and does not switch to the
  // second; the angle is written despite the code.
  EXPECT_EQ(ClsOneAxisAngle(machine.get(), &frame, &angle), CLS_ERR_PRIMARY_OUT_OF_RANGE);
  EXPECT_NEAR(angle, 90 * kDeg, 1e-12);

  ToolpathPtr toolpath = NewToolpath();
  // Starting at 10 degrees makes the move to 0 a downward one, which is why the record below says
  // CLW.
  machine->lastAngle1 = 10 * kDeg;
  // Returns 0 although the first solution is out of range: the range problem goes into the
  // record's eventStatus instead. Unlike the two-axis version, this call also stores the new angle
  // in lastAngle1.
  ASSERT_EQ(ClsAppendFrameRot4Axis(machine.get(), &frame, &angle, toolpath.get()), 0);
  EXPECT_EQ(angle, 0.0);
  const auto* rotation = ClsPayload<CLSROTAXIS_t>(toolpath->records);
  EXPECT_EQ(rotation->mode, 0);
  EXPECT_EQ(rotation->primaryAngle, 0.0);
  EXPECT_EQ(std::u16string(rotation->primaryDirection), u"CLW");
  EXPECT_EQ(rotation->eventStatus, CLS_ROT_STATUS_PRIMARY);
  EXPECT_EQ(machine->lastAngle1, 0.0);

  std::string text = CaptureText([&](FILE* file) {
    // The record above has already set lastAngle1 to 0, so the same solution is no movement now
    // and the direction is NONE. Here the range problem comes back as the return code, with the
    // line still written.
    EXPECT_EQ(ClsWriteRot4AxisLine(file, machine.get(), &frame, &angle), CLS_ERR_PRIMARY_OUT_OF_RANGE);
  });
  EXPECT_EQ(text, CrLfLines({"ROT4AXIS/0.000000,NONE"}));
}

TEST(ClsRotary, OneAxisDirectionsFollowTheLastAngle) {
  MachinePtr machine = TableX();
  ToolpathPtr toolpath = NewToolpath();
  // 36.87 degrees up from 0; then 323.13, which from a last angle of 0 counts
  // as coming down from 360.
  const FRAME_t up = ToolFrame({0, 0.6, 0.8});
  const FRAME_t back = ToolFrame({0, -0.6, 0.8});
  double angle = 0;
  std::string text = CaptureText([&](FILE* file) {
    EXPECT_EQ(ClsWriteRot4AxisLine(file, machine.get(), &up, &angle), 0);
    // The first line stored 36.87 degrees; without this reset the second would not be judged from
    // 0.
    machine->lastAngle1 = 0;
    EXPECT_EQ(ClsWriteRot4AxisLine(file, machine.get(), &back, &angle), 0);
  });
  EXPECT_EQ(text, CrLfLines({"ROT4AXIS/36.869898,CCLW", "ROT4AXIS/323.130102,CLW"}));
  // The angle is stored as written, 323.13 and not -36.87: these set-up lines do not unwind as the
  // GOTO5AX lines do.
  EXPECT_NEAR(machine->lastAngle1, 323.13010235415598 * kDeg, 1e-12);
  // Without a file the same is computed and stored.
  machine->lastAngle1 = 0;
  EXPECT_EQ(ClsWriteRot4AxisLine(nullptr, machine.get(), &up, &angle), 0);
  EXPECT_NEAR(machine->lastAngle1, 36.86989764584402 * kDeg, 1e-12);
  EXPECT_EQ(ClsWriteRot4AxisLine(nullptr, nullptr, &up, &angle), ERR_NULL_OBJECT);
  EXPECT_EQ(ClsAppendFrameRot4Axis(machine.get(), &up, &angle, nullptr), ERR_BAD_ARGUMENT);
}

TEST(ClsRotary, TwoAxisSetUpRecordAndLines) {
  // t = (0, 0.6, 0.8): the pairs (36.87, 0) and (-36.87, 180).
  const FRAME_t frame = ToolFrame({0, 0.6, 0.8});
  MachinePtr machine = TableTable();
  // With 20 degrees as the last secondary angle, the pair with secondary 0 is 20 degrees away and
  // the one with 180 is 160 away. It also makes the secondary direction CLW, since 0 lies below
  // 20.
  machine->lastAngle2 = 20 * kDeg;
  ToolpathPtr toolpath = NewToolpath();
  double a1 = 0, a2 = 0;
  ASSERT_EQ(ClsAppendFrameRot5Axis(machine.get(), &frame, &a1, &a2, toolpath.get()), 0);
  ExpectAxis(ForwardToolAxis(*machine, a1, a2), frame.zAxis);
  const auto* rotation = ClsPayload<CLSROTAXIS_t>(toolpath->records);
  EXPECT_EQ(rotation->mode, 1);
  EXPECT_NEAR(rotation->primaryAngle, a1 / kDeg, 1e-9);
  EXPECT_NEAR(rotation->secondaryAngle, a2 / kDeg, 1e-9);
  // The alternative pair must point the tool the same way as the chosen one; the inequality below
  // makes sure that it is not just a copy.
  ExpectAxis(ForwardToolAxis(*machine, rotation->altPrimaryAngle * kDeg, rotation->altSecondaryAngle * kDeg),
             frame.zAxis);
  EXPECT_NE(rotation->primaryAngle, rotation->altPrimaryAngle);
  EXPECT_EQ(rotation->eventStatus, 0);
  // The ROT5AXIS line below depends on this: had the record stored its secondary of 0, the line
  // would show NONE instead of CLW.
  EXPECT_EQ(machine->lastAngle2, 20 * kDeg);  // the caller stores them

  std::string text =
      CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteRot5AxisLines(file, machine.get(), &frame, &a1, &a2), 0); });
  // Both solutions are listed first, then the chosen one with its directions.
  EXPECT_EQ(text, CrLfLines({"5AXANGS0/AAXIS,36.869898,CAXIS,0.000000", "5AXANGS1/AAXIS,-36.869898,CAXIS,180.000000",
                             "ROT5AXIS/36.869898,CCLW,0.000000,CLW"}));
  // A secondary out of range: status 64 and code -1103.
  SetRange(machine.get(), 2, 90, 100);
  ToolpathPtr outside = NewToolpath();
  ASSERT_EQ(ClsAppendFrameRot5Axis(machine.get(), &frame, &a1, &a2, outside.get()), 0);
  EXPECT_EQ(ClsPayload<CLSROTAXIS_t>(outside->records)->eventStatus, CLS_ROT_STATUS_SECONDARY);
  EXPECT_EQ(ClsWriteRot5AxisLines(nullptr, machine.get(), &frame, &a1, &a2), CLS_ERR_SECONDARY_OUT_OF_RANGE);
}

TEST(ClsRotary, Goto5AxLinesUnwindAgainstThePreviousLine) {
  MachinePtr machine = TableTable();
  const FRAME_t msys = Identity();
  POINT3_t point{1, 2, 3};
  double primary[2] = {}, secondary[2] = {};
  std::string text = CaptureText([&](FILE* file) {
    const POINT3_t up{0, 0.6, 0.8}, back{0, -0.6, 0.8};
    EXPECT_EQ(ClsWriteGoto5AxLine(file, machine.get(), &up, &msys, primary, secondary, 0, &point), 0);
    // Starts from the 36.87 degrees stored by the line before. Going to -36.87 is a turn of 73.74
    // degrees, against 286.26 to the equivalent 323.13, so the negative angle is written, with
    // CLW.
    EXPECT_EQ(ClsWriteGoto5AxLine(file, machine.get(), &back, &msys, primary, secondary, 0, &point), 0);
  });
  EXPECT_EQ(text, CrLfLines({"GOTO5AX/1.000000,2.000000,3.000000,36.869898,CCLW,0.000000,NONE",
                             "GOTO5AX/1.000000,2.000000,3.000000,-36.869898,CLW,0.000000,NONE"}));
  EXPECT_NEAR(machine->lastAngle1, -36.86989764584402 * kDeg, 1e-12);
  // A vertical tool on a machine whose table turns about Z keeps the table's angle.
  MachinePtr table = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kZ, kX);
  // The tool is parallel to the table's axis, so every table angle solves the position. Keeping
  // the last one avoids a needless turn, and a last angle other than 0 shows that it is kept
  // rather than reset.
  table->lastAngle1 = 10 * kDeg;
  POINT3_t tip{0, 0, 0};
  const POINT3_t axis{0, 0, 1};
  EXPECT_EQ(ClsWriteGoto5AxLine(nullptr, table.get(), &axis, &msys, primary, secondary, 0, &tip), 0);
  EXPECT_NEAR(table->lastAngle1, 10 * kDeg, 1e-12);
}

TEST(ClsRotary, Goto4AxLineTurnsThePointWithTheTable) {
  MachinePtr machine = TableX();
  const FRAME_t msys = Identity();
  POINT3_t point{1, 2, 3};
  double angle = 0;
  const POINT3_t axis{0, 0.6, 0.8};
  std::string text = CaptureText(
      [&](FILE* file) { EXPECT_EQ(ClsWriteGoto4AxLine(file, machine.get(), &axis, &msys, &angle, 0, &point), 0); });
  // R(X, 36.87 degrees) turns (1, 2, 3) into (1, -0.2, 3.6).
  EXPECT_EQ(text, CrLfLines({"GOTO4AX/1.000000,-0.200000,3.600000,36.869898,CCLW"}));
  // The tool axis is turned by the MSYS frame first: a frame turned 90
  // degrees about Z sees the axis (0.6, 0, 0.8) as (0, 0.6, 0.8).
  FRAME_t turned = ToolFrame(kZ);
  turned.xAxis = kY;
  turned.yAxis = {-1, 0, 0};
  machine->lastAngle1 = 0;
  const POINT3_t local{0.6, 0, 0.8};
  point = {0, 0, 0};
  EXPECT_EQ(ClsWriteGoto4AxLine(nullptr, machine.get(), &local, &turned, &angle, 0, &point), 0);
  EXPECT_NEAR(angle, 36.86989764584402 * kDeg, 1e-12);
  // Out of range: -1102 with the line written.
  SetRange(machine.get(), 1, 100, 120);
  EXPECT_EQ(ClsWriteGoto4AxLine(nullptr, machine.get(), &axis, &msys, &angle, 0, &point), CLS_ERR_PRIMARY_OUT_OF_RANGE);
  // A tool axis without length keeps the last angle.
  const POINT3_t none{0, 0, 0};
  // 0.5 radians is about 28.6 degrees, outside the 100 to 120 still set on the machine. The
  // missing tool axis is nevertheless what gets reported, ahead of the range.
  machine->lastAngle1 = 0.5;
  text = CaptureText([&](FILE* file) {
    EXPECT_EQ(ClsWriteGoto4AxLine(file, machine.get(), &none, &msys, &angle, 0, &point), ERR_DEGENERATE);
  });
  EXPECT_EQ(angle, 0.5);
  // The line is written even though the call returns ERR_DEGENERATE.
  EXPECT_EQ(text.substr(0, 8), "GOTO4AX/");
}

TEST(ClsRotary, InsertersLinkAfterTheCursor) {
  ToolpathPtr toolpath = NewToolpath();
  CLSToolOp_t* cursor = nullptr;
  const POINT3_t p{1, 2, 3};
  const CLSROTATESETTINGS_t settings{5, 1, 9, 45.0, 0};
  // A null cursor starts the ring of an empty toolpath.
  ASSERT_EQ(ClsInsertRotate(2, &p, &settings, toolpath.get(), &cursor), 0);
  EXPECT_EQ(cursor, toolpath->records);
  CLSToolOp_t* first = cursor;
  ASSERT_EQ(ClsInsertGoto5Ax(&p, &kZ, &p, &kY, 0.5, 1, 0.25, -1, toolpath.get(), &cursor), 0);
  // Stepping back to the first record tells inserting from appending: the next record must land
  // between the first ROTATE and the GOTO5AX, not at the end.
  cursor = first;
  ASSERT_EQ(ClsInsertRotate(0, &p, &settings, toolpath.get(), &cursor), 0);
  EXPECT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_ROTATE, CLS_ROTATE, CLS_GOTO5AX}));
  const auto* rotate = ClsPayload<CLSROTATE_t>(first);
  EXPECT_EQ(rotate->axis, 2);
  EXPECT_EQ(rotate->absolute, 1);
  EXPECT_EQ(rotate->clockwise, 1);
  EXPECT_EQ(rotate->angle, 45.0);
  // The records form a ring, so the one before the head is the last, here the GOTO5AX.
  const auto* position = ClsPayload<CLSGOTO5AX_t>(BsListPrev(toolpath->records));
  EXPECT_EQ(position->angle1, 0.5);
  EXPECT_EQ(position->direction2, -1);
  EXPECT_EQ(position->machineAxis.y, 1.0);
  // The inserter takes a single pair of angles; the alternative pair is left at 0.
  EXPECT_EQ(position->altAngle1, 0.0);
  CLSToolOp_t* none = nullptr;
  // A null cursor is accepted only while the toolpath is empty, since otherwise it names no place
  // to link. The count of three below shows that the refused calls added nothing.
  EXPECT_EQ(ClsInsertRotate(0, &p, &settings, toolpath.get(), &none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsInsertRotate(0, &p, &settings, toolpath.get(), nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(RingNodes(toolpath->records).size(), 3u);
}

TEST(ClsRotary, SawAnglesTurnTheTiltedFrameByTheRecordsAngle) {
  MachinePtr machine = TableTable();
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(65, nullptr, &op), 0);
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(ClsAppendRotAxis(true, nullptr, 30, true, nullptr, 0, false, 0, toolpath.get(), nullptr), 0);
  // Without a saw the frame is tilted -90 degrees about X (its Z becomes Y),
  // then turned 30 degrees about Z.
  double a1 = 0, a2 = 0;
  ASSERT_EQ(ClsSawRotAxisAngles(op, toolpath->records, machine.get(), &a1, &a2), 0);
  // Y turned by +30 degrees about Z is (-sin 30, cos 30, 0), so CLW counts as a positive turn
  // here.
  ExpectAxis(ForwardToolAxis(*machine, a1, a2), {-0.5, std::sqrt(3.0) / 2, 0});
  // Unlike ClsTwoAxisAngles, this call stores its result as the machine's last angles.
  EXPECT_EQ(machine->lastAngle1, a1);
  EXPECT_EQ(machine->lastAngle2, a2);
  // CCLW turns the other way.
  ClsCopyText(ClsPayload<CLSROTAXIS_t>(toolpath->records)->primaryDirection, u"CCLW");
  ASSERT_EQ(ClsSawRotAxisAngles(op, toolpath->records, machine.get(), &a1, &a2), 0);
  ExpectAxis(ForwardToolAxis(*machine, a1, a2), {0.5, std::sqrt(3.0) / 2, 0});
  ToolpathPtr other = ToolpathBuilder().Goto(0, 0, 0).Take();
  EXPECT_EQ(ClsSawRotAxisAngles(op, other->records, machine.get(), &a1, &a2), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsSawRotAxisAngles(nullptr, toolpath->records, machine.get(), &a1, &a2), ERR_NULL_OBJECT);
  MopFree(&op);
}

TEST(ClsRotary, TransformGoto5AxSolvesAgainAndLeavesTheLastAngles) {
  MachinePtr machine = TableTable();
  // Nonzero marks in the machine's state: solving the angles again for a transformed record must
  // not disturb the last angles or the count of a running output.
  machine->lastAngle1 = 0.1;
  machine->lastAngle2 = 0.2;
  machine->outOfRangeCount = 3;
  // Turned 90 degrees about Z and moved by (10, 0, 0).
  FRAME_t transform = Identity();
  transform.origin = {10, 0, 0};
  transform.xAxis = kY;
  transform.yAxis = {-1, 0, 0};
  CLSGOTO5AX_t position{};
  position.point = {1, 2, 3};
  position.axis = kX;
  position.machinePoint = {1, 0, 0};
  position.machineAxis = kX;
  const FRAME_t msys = Identity();
  ASSERT_EQ(ClsTransformGoto5Ax(machine.get(), &transform, &msys, 0, &position), 0);
  // X goes to Y, Y goes to -X, then 10 is added to x: (1, 2, 3) becomes (-2 + 10, 1, 3). The axes
  // are only turned, not moved by the origin.
  ExpectAxis(position.point, {8, 1, 3});
  ExpectAxis(position.axis, kY);
  ExpectAxis(position.machinePoint, {10, 1, 0});
  ExpectAxis(position.machineAxis, kY);
  // The angles are solved for the turned axis Y, and the alternative pair must reach it too, with
  // a different primary angle.
  ExpectAxis(ForwardToolAxis(*machine, position.angle1, position.angle2), kY);
  ExpectAxis(ForwardToolAxis(*machine, position.altAngle1, position.altAngle2), kY);
  EXPECT_NE(position.angle1, position.altAngle1);
  EXPECT_EQ(machine->lastAngle1, 0.1);
  EXPECT_EQ(machine->lastAngle2, 0.2);
  EXPECT_EQ(machine->outOfRangeCount, 3);
  // A machine without rotary axes keeps the record's angles.
  MachinePtr plain = MakeMachine(MACHINE_NO_ROTARY, 0, kX, kY);
  // A value that no solver put there, so finding it again shows that the angles were not
  // recomputed.
  position.angle1 = 0.75;
  ASSERT_EQ(ClsTransformGoto5Ax(plain.get(), &transform, &msys, 0, &position), 0);
  EXPECT_EQ(position.angle1, 0.75);
  EXPECT_EQ(ClsTransformGoto5Ax(nullptr, &transform, &msys, 0, &position), ERR_NULL_OBJECT);
}

TEST(ClsRotary, EventCodes) {
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(ClsAppendRotAxis(false, nullptr, 0, false, nullptr, 0, false, 0, toolpath.get(), nullptr), 0);
  const POINT3_t p{0, 0, 0};
  ASSERT_EQ(ClsAppendGoto(&p, nullptr, toolpath.get()), 0);
  ASSERT_EQ(ClsAppendText(u"A", u"B", toolpath.get()), 0);
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  auto* rotation = ClsPayload<CLSROTAXIS_t>(nodes[0]);
  struct Row {
    int32_t value;
    bool none;
  };
  // A rotation's status counts as an event only when it equals one of the known codes exactly. It
  // is not tested bit by bit: 96 is 32 + 64, yet it gives no event.
  for (const Row& row : {Row{32, false}, Row{64, false}, Row{512, false}, Row{1, false}, Row{96, true}, Row{0, true},
                         Row{1024, true}, Row{-32, true}}) {
    rotation->eventStatus = row.value;
    int32_t code = -7;
    // The result is true when there is no event, and code is then left as it was, which the -7
    // makes visible.
    EXPECT_EQ(ClsRecordGetEvent(nodes[0], &code), row.none) << row.value;
    EXPECT_EQ(code, row.none ? -7 : row.value);
  }
  ClsPayload<CLSGOTO_t>(nodes[1])->event = 4;
  int32_t code = -7;
  EXPECT_FALSE(ClsRecordGetEvent(nodes[1], &code));
  EXPECT_EQ(code, 4);
  // The flag hides the event although the value 4 is still in the record.
  nodes[1]->flags = CLS_FLAG_NO_EVENT;
  EXPECT_TRUE(ClsRecordGetEvent(nodes[1], &code));
  EXPECT_TRUE(ClsRecordGetEvent(nodes[2], &code));
  code = -7;
  // A null record returns false, as a found event does, but leaves code unchanged.
  EXPECT_FALSE(ClsRecordGetEvent(nullptr, &code));
  EXPECT_EQ(code, -7);
}

}  // namespace
