// Operations built in memory, written as CL files the way an operation file
// is composed (file head, machine head, set-up heads, the operations' CL),
// against CL files written by hand (tests/data/cls/write).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "file.h"
#include "machine_fixture.h"
#include "operation_fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;
const double kNoOrigin[3] = {0, 0, 0};
// Nine values in the order X axis, Y axis, Z axis, the same order FrameArrays produces.
const double kIdentityAxes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const POINT3_t kZ{0, 0, 1};

// Z axis (0, 0.6, 0.8): turned 36.87 degrees about X.
const FRAME_t kSideFrame{{0, 0, 0}, {1, 0, 0}, {0, 0.8, -0.6}, {0, 0.6, 0.8}};

// The head of an operation file: sequence numbers off, part name, stock box,
// unit and the machine.
void WriteFileHead(FILE* file, const MACHINE_t* machine) {
  FilePrintf(file, "SEQNO/OFF\nPARTNM/Teil 1\nSTKBOX/%f,%f,%f,%f,%f,%f\nMODE/UNIT,4\n", 0.0, 0.0, -20.0, 100.0, 100.0,
             0.0);
  // The machine may be null, as in the drilling and turning tests; the call must still return 0.
  EXPECT_EQ(ClsWriteMachineHead(file, machine), 0);
}

// Compares with the golden file, and reads the lines back: each makes a
// record of its own but the closing FINI.
void ExpectGolden(const std::string& name, const std::function<void(FILE*)>& write) {
  // The text is captured once and used twice, for the comparison with the golden file and for
  // reading back, so both checks see the same bytes.
  const std::string written = CaptureText(write);
  EXPECT_EQ(written, DataFile("cls/write/" + name)) << name;
  int32_t result = 0;
  ToolpathPtr read = ReadClBytes(written, &result);
  ASSERT_EQ(result, 0);
  // Lines are counted by their line feeds, so a last line without one would be missed and the
  // record count would no longer match.
  size_t lines = 0;
  for (char c : written) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(RingNodes(read->records).size(), lines - 1) << name;
}

// The prologue of a tool, in the frame, as the operation's toolpath.
CLS_t* Prologue(const TOOL_t* tool, const double origin[3], const double axes[9]) {
  // The raw pointer goes straight into op->toolpath at the call sites, so the operation takes the
  // toolpath over and the caller must not free it.
  CLS_t* toolpath = nullptr;
  EXPECT_EQ(ClsBuildPrologue(1, u"Pfad", u"T", tool, origin, axes, &toolpath), 0);
  return toolpath;
}

// Flattens the frame into the origin and the axes row by row. For kSideFrame the axes become 1, 0,
// 0, then 0, 0.8, -0.6, then 0, 0.6, 0.8.
void FrameArrays(const FRAME_t& frame, double origin[3], double axes[9]) {
  const double values[12] = {frame.origin.x, frame.origin.y, frame.origin.z, frame.xAxis.x,
                             frame.xAxis.y,  frame.xAxis.z,  frame.yAxis.x,  frame.yAxis.y,
                             frame.yAxis.z,  frame.zAxis.x,  frame.zAxis.y,  frame.zAxis.z};
  for (int i = 0; i < 3; ++i) origin[i] = values[i];
  for (int i = 0; i < 9; ++i) axes[i] = values[3 + i];
}

void Goto(CLS_t* toolpath, double x, double y, double z) {
  const POINT3_t p{x, y, z};
  // The append calls report success with a result of zero or more, so the check accepts any value
  // that is not negative.
  EXPECT_GE(ClsAppendGoto(&p, nullptr, toolpath), 0);
}

void GotoAxis(CLS_t* toolpath, const POINT3_t& p, const POINT3_t& axis) {
  EXPECT_GE(ClsAppendGotoAxis(&p, &axis, toolpath), 0);
}

TEST(ClsOutputGolden, MillingOperation) {
  MachinePtr machine = MakeMachine(MACHINE_NO_ROTARY, 0, {1, 0, 0}, {0, 1, 0});
  machine->toolChangePoint = {0, 0, 250};
  ToolPtr mill =
      MakeMillTool({.diameter = 10, .cornerRadius = 1, .overallLength = 50, .number = 4, .comment = u"Schaft kurz"});
  // The line feed in the name must not split the MOPNM line, whereas the one in the comment below
  // starts a second PPRINT line.
  MopPtr op = MakeOperation(1, u"Tasche\nA", true, false);
  ClsCopyText(op->partNumber, u"P-100");
  ClsCopyText(op->comment, u"Erste Zeile\nZweite Zeile");
  // The operation borrows the tool, which stays owned by mill. Declaring mill before op keeps the
  // tool alive until the operation is gone.
  op->tool = mill.get();
  FEEDPARAMS_t& f = *op->feeds;
  f.plungeFeed = 100;
  f.approachFeed = 200;
  f.engageFeed = 300;
  f.cutFeed = 1000;
  f.retractFeed = 400;
  f.departFeed = 500;
  f.transferFeed = 2000;
  // With this flag a transfer marker writes RAPID in place of a feed line. The 2000 still differs
  // from the other feeds, so a wrongly chosen value would show in the golden file.
  f.transferAtRapid = 1;
  // A first cut runs at 1000 x 0.80 = 800, and later cuts in the same stretch at the plain 1000.
  f.firstCutPercent = 80;
  f.spindleSpeed = 12000;
  f.coolant = 1;
  CLS_t* tp = op->toolpath = Prologue(mill.get(), kNoOrigin, kIdentityAxes);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_APPROACH, tp), 0);
  Goto(tp, 0, 0, 20);
  Goto(tp, 0, 0, 5);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_ENGAGE, tp), 0);
  Goto(tp, 0, 0, 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, tp), 0);
  Goto(tp, 10, 0, 0);
  const POINT3_t centre{10, 10, 0}, helixCentre{20, 15, 0};
  // The tool stands at (10, 0), 10 below the centre (10, 10), and leaves the arc at (20, 10): a
  // quarter circle. The end point comes from the next position, since the arc record holds just
  // centre, axis and radius.
  EXPECT_GE(ClsAppendArc(&centre, &kZ, 10, tp, nullptr), 0);
  Goto(tp, 20, 10, 0);
  // Repeats the arc's end on purpose: a position that does not move writes no line.
  Goto(tp, 20, 10, 0);
  EXPECT_GE(ClsAppendText(u"HELIX", u"START", tp), 0);
  // The start (20, 10) lies 5 from the helix centre (20, 15), matching the radius. The helix call
  // takes 2 and 6, and the position after it is 6 lower at the same X and Y.
  EXPECT_GE(ClsAppendHParms(&helixCentre, &kZ, 5, tp), 0);
  EXPECT_GE(ClsAppendHelix(2, 6, tp), 0);
  Goto(tp, 20, 10, -6);
  EXPECT_GE(ClsAppendText(u"HELIX", u"END", tp), 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_RETRACT, tp), 0);
  Goto(tp, 20, 10, 20);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_TRANSFER, tp), 0);
  Goto(tp, 50, 50, 20);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_ENGAGE, tp), 0);
  Goto(tp, 50, 50, 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, tp), 0);
  Goto(tp, 60, 50, 0);
  EXPECT_GE(ClsAppendText(u"PPRINT", u"Hinweis\nzwei", tp), 0);
  EXPECT_GE(ClsAppendFedrat(u"MMPM", 150, tp), 0);
  EXPECT_GE(ClsAppendDwell(0.5, tp), 0);
  // The explicit FEDRAT of 150 stands between two cut markers, so this one has to bring the
  // operation's own cut feed back into play.
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, tp), 0);
  Goto(tp, 70, 50, 0);
  AppendBare(CLS_RAPID, tp);
  Goto(tp, 70, 50, 50);
  ExpectGolden("mill.cl", [&](FILE* file) {
    WriteFileHead(file, machine.get());
    // The arguments are positional: LOADTL switch, metric switch, a zero, section flags, machine,
    // no-rotary flag, diameter mode, instance, pattern, instance frame, operation, a null and the
    // stream. The section flag makes the writer put out the circle and helix recorded between
    // HELIX/START and HELIX/END.
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, CLS_CL_HELIX_SECTIONS, machine.get(), 0, 0, 0, nullptr, nullptr, op.get(),
                                  nullptr, file),
              0);
    // The test closes the file itself, because several operations may be written one after another
    // before FINI.
    FilePrintf(file, "FINI\n");
  });
}

TEST(ClsOutputGolden, DrillingOperationWithoutMachine) {
  ToolPtr drill = MakeDrillTool({.diameter = 8, .fluteLength = 25, .overallLength = 80, .tipAngle = 118, .number = 2});
  MopPtr op = MakeOperation(100, u"Bohren", true, false);
  op->tool = drill.get();
  op->feeds->cutFeed = 150;
  op->feeds->retractFeed = 500;
  op->feeds->transferFeed = 3000;
  // The sign carries the direction: a negative speed is written as its magnitude with CCLW, here
  // 800.
  op->feeds->spindleSpeed = -800;
  op->feeds->coolant = 2;
  CLS_t* tp = op->toolpath = Prologue(drill.get(), kNoOrigin, kIdentityAxes);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_TRANSFER, tp), 0);
  Goto(tp, 10, 10, 5);
  struct Cycle {
    int32_t kind, variant, tapVariant;
    double depth, pitch, increment, dwell;
    double x;
  };
  // The rows cover plain drilling, deep drilling with an increment of 2.5, a drilling sub-kind
  // without a word of its own, a right-hand tap with pitch 1.25 and a bore with a dwell of 0.5.
  const Cycle cycles[] = {{100, 1, 0, 5, 0, 0, 0, 10},
                          {100, 2, 0, 10, 0, 2.5, 0, 30},
                          {100, 9, 0, 6, 0, 0, 0, 35},
                          {110, 9, 13, 8, 1.25, 0, 0, 40},
                          {120, 5, 0, 6, 0, 0, 0.5, 50}};
  for (const Cycle& c : cycles) {
    // The 99 takes the place of a feed, but the cycle line is written with the operation's cut
    // feed, 150 here.
    EXPECT_GE(ClsAppendCycle(c.kind, c.variant, c.tapVariant, c.depth, c.pitch, 99, 2, c.increment, c.dwell, 0, tp), 0);
    Goto(tp, c.x, 10, 0);
    // The first cycle drills two holes: the second position comes before CYCLE/OFF, so it belongs
    // to the same cycle.
    if (c.x == 10) Goto(tp, 20, 10, 0);
    EXPECT_GE(ClsAppendText(u"CYCLE", u"OFF", tp), 0);
  }
  EXPECT_GE(ClsAppendColor(CLS_MOTION_RETRACT, tp), 0);
  Goto(tp, 50, 10, 20);
  ExpectGolden("drill.cl", [&](FILE* file) {
    WriteFileHead(file, nullptr);
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
    FilePrintf(file, "FINI\n");
  });
}

TEST(ClsOutputGolden, TurningOperation) {
  ToolPtr insert = MakeTurnTool({.noseRadius = 0.8, .insertAngle = 55, .number = 3});
  MopPtr op = MakeOperation(401, u"Drehen", true, false);
  op->tool = insert.get();
  FEEDPARAMS_t& f = *op->feeds;
  f.approachFeed = 0.3;
  f.cutFeed = 0.2;
  f.retractFeed = 0.5;
  // Feeds this small are meant per revolution, and the flag selects the matching unit word. With
  // constant surface speed on as well, the 200 is a cutting speed and maxSpindleSpeed goes out as
  // the MAXRPM limit.
  f.perRevFlag = 1;
  f.cssFlag = 1;
  f.spindleSpeed = 200;
  f.maxSpindleSpeed = 3000;
  CLS_t* tp = op->toolpath = Prologue(insert.get(), kNoOrigin, kIdentityAxes);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_TURN_APPROACH, tp), 0);
  Goto(tp, 50, 0, 5);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, tp), 0);
  Goto(tp, 40, 0, 0);
  Goto(tp, 40, 0, -30);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_TURN_RETRACT, tp), 0);
  Goto(tp, 50, 0, -30);
  ExpectGolden("turn.cl", [&](FILE* file) {
    WriteFileHead(file, nullptr);
    // The 1 in seventh place asks for diameter mode, which applies to turning operations and is
    // ignored for milling ones.
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 1, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
    FilePrintf(file, "FINI\n");
  });
}

// A multi-axis operation in the side frame with a mill of the number.
MopPtr SideOperation(const char16_t* name, const TOOL_t* tool) {
  MopPtr op = MakeOperation(102, name, true, false);
  // The cast is needed because the operation holds a non-const tool pointer. Ownership stays with
  // the caller, whose tool must outlive the returned operation.
  op->tool = const_cast<TOOL_t*>(tool);
  op->feeds->cutFeed = 500;
  double origin[3], axes[9];
  FrameArrays(kSideFrame, origin, axes);
  op->toolpath = Prologue(tool, origin, axes);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, op->toolpath), 0);
  return op;
}

TEST(ClsOutputGolden, SetUpsOnATwoAxisMachine) {
  MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, {1, 0, 0}, {0, 0, 1});
  machine->toolChangePoint = {0, 0, 300};
  SetupPtr side = MakeSetup(u"Seite 1", 0, kSideFrame);
  SetupPtr clamp = MakeSetup(u"Spannung 2", 1, FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ToolPtr mill = MakeMillTool({.diameter = 6, .fluteLength = 15, .overallLength = 40, .number = 5});
  MopPtr op = SideOperation(u"5-Achs", mill.get());
  CLS_t* tp = op->toolpath;
  // The two axes lean the same 36.87 degrees to opposite sides about X, so the rotary solution has
  // to change between the positions. The plain GOTO after them brings no axis of its own.
  GotoAxis(tp, {5, 0, 0}, {0, 0.6, 0.8});
  GotoAxis(tp, {6, 0, 0}, {0, -0.6, 0.8});
  Goto(tp, 7, 0, 0);
  const POINT3_t tip{8, 0, 0}, machinePoint{8, 1, 2};
  // The angle is given in radians: kPi / 6 is 30 degrees, the unit used in the written line.
  EXPECT_GE(ClsAppendGoto5Ax(&tip, &kZ, &machinePoint, &kZ, kPi / 6, 0, 0, 0, tp), 0);
  ExpectGolden("setup2.cl", [&](FILE* file) {
    WriteFileHead(file, machine.get());
    // The set-up head goes before the operations that run in it. The second set-up has no
    // operation, which shows that its head can stand alone.
    EXPECT_EQ(ClsWriteSetupHead(machine.get(), side.get(), 0, file), 0);
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, machine.get(), 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
    EXPECT_EQ(ClsWriteSetupHead(machine.get(), clamp.get(), 1, file), 0);
    FilePrintf(file, "FINI\n");
  });
}

TEST(ClsOutputGolden, SetUpsOnAOneAxisMachine) {
  MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  machine->toolChangePoint = {0, 0, 300};
  SetupPtr side = MakeSetup(u"Drehung", 0, kSideFrame);
  SetupPtr clamp = MakeSetup(u"Spannung 2", 1, FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  clamp->rotaryAngle = 90;
  clamp->rotaryDirection = 1;
  ToolPtr mill = MakeMillTool({.diameter = 6, .fluteLength = 15, .overallLength = 40, .number = 6});
  MopPtr op = SideOperation(u"4-Achs", mill.get());
  CLS_t* tp = op->toolpath;
  // The first axis is the frame's own Z and the second leans about X, the direction of this
  // machine's one rotary axis.
  GotoAxis(tp, {5, 0, 0}, {0, 0, 1});
  GotoAxis(tp, {6, 0, 0}, {0, 0.6, 0.8});
  Goto(tp, 7, 0, 0);
  ExpectGolden("setup1.cl", [&](FILE* file) {
    WriteFileHead(file, machine.get());
    EXPECT_EQ(ClsWriteSetupHead(machine.get(), side.get(), 0, file), 0);
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, machine.get(), 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
    EXPECT_EQ(ClsWriteSetupHead(machine.get(), clamp.get(), 1, file), 0);
    FilePrintf(file, "FINI\n");
  });
}

TEST(ClsOutputGolden, InstancesOfPatternSetUps) {
  MachinePtr machine = MakeMachine(MACHINE_NO_ROTARY, 0, {1, 0, 0}, {0, 1, 0});
  MopPtr offsets = MakeOperation(300, u"Vorrichtung", false, true);
  offsets->params->cut.workOffsetOn = 1;
  offsets->params->cut.workOffsetNumber = 54;
  // Instance n, counted from 0, gets offset 54 + n x 1, so the two instances use 54 and 55.
  // Instance 1 is the last of two and therefore also switches the offset off.
  offsets->params->cut.workOffsetIncrement = 1;
  offsets->params->cut.instanceCount = 2;
  MopPtr circle = MakeOperation(301, u"Kreis", false, true);
  // Instance 1 of the circular pattern: a quarter turn about (50, 50, 0).
  const FRAME_t quarter{{100, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  ToolPtr mill = MakeMillTool({.diameter = 10, .overallLength = 50, .number = 1});
  MopPtr op = MakeOperation(1, u"Kontur", true, false);
  op->tool = mill.get();
  op->feeds->cutFeed = 1000;
  op->feeds->spindleSpeed = 5000;
  op->feeds->coolant = 1;
  CLS_t* tp = op->toolpath = Prologue(mill.get(), kNoOrigin, kIdentityAxes);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, tp), 0);
  Goto(tp, 60, 50, 0);
  const POINT3_t centre{50, 50, 0};
  // From (60, 50) to (40, 50) about (50, 50) with radius 10: a half circle.
  EXPECT_GE(ClsAppendArc(&centre, &kZ, 10, tp, nullptr), 0);
  Goto(tp, 40, 50, 0);
  ExpectGolden("pattern.cl", [&](FILE* file) {
    WriteFileHead(file, machine.get());
    for (int32_t instance = 0; instance < 2; ++instance) {
      // LOADTL is asked for at instance 0 alone; the second instance runs with the tool already
      // loaded.
      EXPECT_EQ(ClsWriteOperationCl(instance == 0 ? 1 : 0, 1, 0, 0, machine.get(), 0, 0, instance, offsets.get(),
                                    nullptr, op.get(), nullptr, file),
                0);
    }
    // The frame turns the positions: (60, 50) becomes (100 - 50, 60) = (50, 60) and (40, 50)
    // becomes (50, 40), while the centre (50, 50) maps to itself.
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, machine.get(), 0, 0, 1, circle.get(), &quarter, op.get(), nullptr, file),
              0);
    FilePrintf(file, "FINI\n");
  });
}

}  // namespace
