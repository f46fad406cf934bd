/*
 * Builds small toolpaths in memory, writes them as CL text and compares the lines one by one. Most
 * tests take the same way: a ToolpathBuilder fills the records, Operation wraps them, Write runs
 * ClsWriteOperationCl into a captured file and Body drops the head lines. Switches of the writer
 * travel in a Call, so a test names just the ones it changes. The writer keeps state while it
 * walks the records, such as the last position, the current feed and the pending first-cut factor,
 * so the order of the records in a builder decides the expected lines.
 */
#include "clsoutput.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsappend.h"
#include "clsgrammar.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "clsrotary.h"
#include "error.h"
#include "error_recorder.h"
#include "machine_fixture.h"
#include "mopsetup.h"
#include "operation_fixture.h"
#include "ustr.h"

namespace {

const POINT3_t kCentre{0, 0, 0}, kAxis{0, 0, 1};

// The lines of a captured file without their CR LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Text after the last CR LF is dropped, so a line that is not closed is missing from the result.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The defaults describe a metric run with tool change lines and without machine, pattern or helix
// sections. The members follow the order of the writer's arguments, and designated initialisers
// must keep that order too.
struct Call {
  int32_t writeLoadtl = 1;
  int32_t metric = 1;
  int32_t sections = 0;
  MACHINE_t* machine = nullptr;
  int32_t noRotary = 0;
  int32_t diamode = 0;
  int32_t instance = 0;
  const MOP_t* pattern = nullptr;
  const FRAME_t* instanceFrame = nullptr;
};

// The lines ClsWriteOperationCl writes for the operation; the result into *code.
std::vector<std::string> Write(const MOP_t* op, const Call& call = {}, int32_t* code = nullptr) {
  int32_t result = 0;
  const std::string text = CaptureText([&](FILE* file) {
    result = ClsWriteOperationCl(call.writeLoadtl, call.metric, 0, call.sections, call.machine, call.noRotary,
                                 call.diamode, call.instance, call.pattern, call.instanceFrame, op, nullptr, file);
  });
  if (code != nullptr) *code = result;
  // A caller that passes no code pointer expects success, so a failing write is reported here; a
  // caller that passes one checks the result itself.
  EXPECT_TRUE(code != nullptr || result == 0) << result;
  return SplitLines(text);
}

// An operation of class 1 whose toolpath is built by the builder.
MopPtr Operation(ToolpathBuilder& builder, bool withFeeds = true) {
  MopPtr op = MakeOperation(1, u"Op", withFeeds, false);
  // The operation takes the toolpath over from the builder, so further records must go through
  // op->toolpath and not through the builder.
  op->toolpath = builder.Take().release();
  return op;
}

// The seven values differ, so a feed line tells which one was picked. Mind that a factor can make
// them meet: half the cut feed, 500, equals the depart feed.
void SetFeeds(FEEDPARAMS_t* f) {
  f->plungeFeed = 100;
  f->approachFeed = 200;
  f->engageFeed = 300;
  f->cutFeed = 1000;
  f->retractFeed = 400;
  f->departFeed = 500;
  f->transferFeed = 600;
}

// The lines after the head, MSYS and FEDSET lines of an operation with feeds.
std::vector<std::string> Body(const std::vector<std::string>& lines) {
  // Stops at the first line that is no head line, so a MOPNM or FEDSET line further down would
  // stay in the result and be noticed.
  size_t first = 0;
  while (first < lines.size() && (lines[first].rfind("MOPNM/", 0) == 0 || lines[first].rfind("MSYS/", 0) == 0 ||
                                  lines[first].rfind("FEDSET/", 0) == 0)) {
    ++first;
  }
  return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
}

TEST(ClsOutput, MopHeadWritesEveryCommentLineAndKeepsNamesOnOneLine) {
  MopPtr op = MakeOperation(1, u"OP1\nGOTO/0,0,-50", false, false);
  ClsCopyText(op->partNumber, u"4711\r\nB");
  ClsCopyText(op->comment, u"A\n\nB\rC\nD\u20ac\n");
  const std::string text = CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteMopHead(file, op.get()), 0); });
  // In the names CR and LF turn into one blank apiece, hence two blanks in the PARTNO line. The
  // comment is split at line feeds alone: the empty line gives an empty PPRINT, the lone CR stays
  // inside its line, the euro sign becomes '?' and the closing line feed adds no further line.
  EXPECT_EQ(text, "PARTNO/4711  B\r\nMOPNM/OP1 GOTO/0,0,-50\r\nPPRINT/A\r\nPPRINT/\r\nPPRINT/B\rC\r\nPPRINT/D?\r\n");
  // Read back, the name stays a text: no motion comes of it.
  ToolpathPtr read = ReadClBytes(text);
  for (CLSToolOp_t* node : RingNodes(read->records)) EXPECT_EQ(node->type, CLS_TEXT);
  // An empty comment writes no PPRINT; a last line without line feed is closed.
  ClsCopyText(op->comment, u"");
  ClsCopyText(op->partNumber, u"");
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteMopHeadTo(op.get(), file), 0); }),
            "MOPNM/OP1 GOTO/0,0,-50\r\n");
  ClsCopyText(op->comment, u"A\nB");
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteMopHead(file, op.get()), 0); }),
            "MOPNM/OP1 GOTO/0,0,-50\r\nPPRINT/A\r\nPPRINT/B\r\n");
  // A null operation is no error: the result is 0 and nothing is written.
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteMopHead(file, nullptr), 0); }), "");
}

TEST(ClsOutput, MachineHeadByType) {
  struct Row {
    int32_t type;
    std::string text;
  };
  // A machine with two rotary axes writes the centre and direction of the second one, and one with
  // a single axis those of the first. The horizontal frame type gets the tool change point but no
  // MACHINE line.
  const Row rows[] = {
      {MACHINE_NO_ROTARY, CrLfLines({"TLCHPT/0.000000,0.000000,250.000000", "MACHINE/0"})},
      {MACHINE_ONE_ROTARY, CrLfLines({"TLCHPT/0.000000,0.000000,250.000000", "MACHINE/1",
                                      "ROTCTR/1.000000,2.000000,3.000000", "ROTAXS/1.000000,0.000000,0.000000"})},
      {MACHINE_TWO_ROTARY, CrLfLines({"TLCHPT/0.000000,0.000000,250.000000", "MACHINE/2",
                                      "ROTCTR/4.000000,5.000000,6.000000", "ROTAXS/0.000000,0.000000,1.000000"})},
      {MACHINE_HORIZONTAL_FRAME, CrLfLines({"TLCHPT/0.000000,0.000000,250.000000"})},
  };
  for (const Row& row : rows) {
    MachinePtr machine = MakeMachine(row.type, 0, {1, 0, 0}, {0, 0, 1});
    machine->toolChangePoint = {0, 0, 250};
    // The two centres differ so that the expected ROTCTR line shows which axis it came from.
    machine->rotary1Centre = {1, 2, 3};
    machine->rotary2Centre = {4, 5, 6};
    EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteMachineHead(file, machine.get()), 0); }), row.text);
  }
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteMachineHead(file, nullptr), 0); }), "");
}

TEST(ClsOutput, SmallHeadPieces) {
  // The result 11 counts the ten characters and the line feed; the CR in the captured text is not
  // part of it.
  EXPECT_EQ(CaptureText([](FILE* file) { EXPECT_EQ(ClsWriteDiamodeLine(file), 11); }), "DIAMODE/ON\r\n");
  const double values[12] = {1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_GT(ClsWriteMsysLine(values, file), 0); }),
            "MSYS/1.000000,2.000000,3.000000,1.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,"
            "1.000000\r\n");
  POINT3_t previous{0, 0, 0};
  // The distance of near is 1e-6, which still counts as standing still, so the first call writes
  // nothing.
  const POINT3_t near{0, 0, 1e-6}, far{1, -2, 0.5};
  EXPECT_EQ(CaptureText([&](FILE* file) {
              EXPECT_EQ(ClsWriteGotoLineIfMoved(file, &previous, &near), 0);
              EXPECT_EQ(ClsWriteGotoLineIfMoved(file, &previous, &far), 0);
            }),
            "GOTO/1.000000,-2.000000,0.500000\r\n");
  // The call that writes a line also stores the new point in previous, which the next comparison
  // then starts from.
  EXPECT_EQ(previous.y, -2.0);
  MachinePtr machine = MakeMachine(MACHINE_NO_ROTARY, 0, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteToolChangeMove(file, machine.get()), 0); }), "");
  machine->toolChangePoint = {1e-7, 0, 0};  // ten times the point lies within 1e-6 of it
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteToolChangeMove(file, machine.get()), 0); }), "RAPID\r\n");
  // The starting point is ten times the change point, so 300 is compared with 3000 and the GOTO
  // line is written after RAPID.
  machine->toolChangePoint = {0, 0, 300};
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteToolChangeMove(file, machine.get()), 0); }),
            "RAPID\r\nGOTO/0.000000,0.000000,300.000000\r\n");
}

TEST(ClsOutput, SetUpOriginMachineControlAndFeatureInstances) {
  MopPtr origin = MakeOperation(151, u"Nullpunkt", false, true);
  origin->params->cut.setupOrigin = {10, 20, 30};
  origin->params->cut.workOffsetOn = 1;
  origin->params->cut.workOffsetNumber = 54;
  EXPECT_EQ(Write(origin.get()),
            (std::vector<std::string>{"MOPNM/Nullpunkt", "ORIGIN/10.000000,20.000000,30.000000", "FOFFSET/ON,54"}));
  int32_t last = 0;
  // Starting from 0 proves that the 1 checked below comes from the call.
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteSetupOriginHead(origin.get(), file, &last), 0); }),
            CrLfLines({"MOPNM/Nullpunkt", "ORIGIN/10.000000,20.000000,30.000000", "FOFFSET/ON,54"}));
  EXPECT_EQ(last, 1);
  MopPtr control = MakeOperation(302, u"M", false, true);
  // The pattern kind is reused for machine control operations: its 8 appears as the number in the
  // MACHCTRL line.
  control->params->cut.patternKind = 8;
  EXPECT_EQ(Write(control.get()), (std::vector<std::string>{"MOPNM/M", "MACHCTRL/8"}));
  // Operations of type 303 write their name and nothing else, even though this one has feeds and a
  // toolpath with a position.
  MopPtr features = MakeOperation(303, u"F", true, false);
  features->toolpath = ToolpathBuilder().Goto(1, 1, 1).Take().release();
  EXPECT_EQ(Write(features.get()), (std::vector<std::string>{"MOPNM/F"}));
  // Without the parameter block only the head.
  MopPtr bare = MakeOperation(152, u"N", false, false);
  EXPECT_EQ(Write(bare.get()), (std::vector<std::string>{"MOPNM/N"}));
}

TEST(ClsOutput, NullOperationOrFileAndOperationWithoutToolpath) {
  MopPtr op = MakeOperation(1, u"Op", true, false);
  // A null stream is accepted with result 0, as is the null operation in the next check.
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, nullptr), 0);
  EXPECT_EQ(Write(nullptr), std::vector<std::string>{});
  // Without a toolpath the output ends after the name: no MSYS line and no FEDSET lines, although
  // the operation has feeds.
  EXPECT_EQ(Write(op.get()), std::vector<std::string>{"MOPNM/Op"});
}

TEST(ClsOutput, FeedsFollowTheMarkers) {
  ToolpathBuilder builder;
  builder.Color(CLS_MOTION_APPROACH)
      .Goto(0, 0, 10)
      .Color(CLS_MOTION_CUT)  // the first cut: cut feed x first-cut factor
      .Goto(1, 0, 0)
      .Color(CLS_MOTION_ENGAGE)
      .Color(CLS_MOTION_CUT)  // after engage only: the plain cut feed
      .Color(CLS_MOTION_RETRACT)
      .Color(CLS_MOTION_CUT)  // a retract brings the factor back
      .Color(CLS_MOTION_CUT)
      .Color(CLS_MOTION_TRANSFER)  // at rapid
      .Color(CLS_MOTION_ZLEVEL)    // no kind: the current feed again after the rapid
      .Color(CLS_MOTION_ZLEVEL)
      .Color(CLS_MOTION_FEEDFACTOR_CUT)
      .Color(CLS_MOTION_CUT_BOTTOMZ)
      .Color(CLS_MOTION_CUT_203)
      .Color(CLS_MOTION_PLUNGE)
      .Color(CLS_MOTION_DEPART)
      .Color(CLS_MOTION_TURN_APPROACH)
      .Color(CLS_MOTION_CUT_TRANSITION);  // a depart before: the first-cut factor again
  MopPtr op = Operation(builder);
  SetFeeds(op->feeds);
  op->feeds->transferAtRapid = 1;
  op->feeds->firstCutPercent = 50;
  // The factor is |-25| / 100 = 0.25, which gives 250 for the FEEDFACTOR_CUT marker.
  op->feeds->feedFactorPercent = -25;  // the magnitude counts
  // 250 percent would give 2500; the cap leaves the cut feed at 1000 for CUT_BOTTOMZ.
  op->feeds->bottomCutPercent = 250;   // never above 1
  const std::vector<std::string> lines = Write(op.get(), {.metric = 0});
  EXPECT_EQ(lines[2], "FEDSET/PLUNGE,100.000000,IPM");
  EXPECT_EQ(lines[8], "FEDSET/TRANSFER,600.000000,IPM");
  // The first cut after the approach gets 1000 x 0.5 = 500. The engage does not renew the factor,
  // so the next cut has 1000, while the retract does and gives 500 again. After RAPID the first
  // ZLEVEL marker repeats the transfer feed of 600; the second finds it already in force and
  // writes nothing.
  EXPECT_EQ(Body(lines), (std::vector<std::string>{
                             "FEDRAT/IPM,200.000000",
                             "GOTO/0.000000,0.000000,10.000000",
                             "FEDRAT/IPM,500.000000",
                             "GOTO/1.000000,0.000000,0.000000",
                             "FEDRAT/IPM,300.000000",
                             "FEDRAT/IPM,1000.000000",
                             "FEDRAT/IPM,400.000000",
                             "FEDRAT/IPM,500.000000",
                             "FEDRAT/IPM,1000.000000",
                             "RAPID",
                             "FEDRAT/IPM,600.000000",
                             "FEDRAT/IPM,250.000000",
                             "FEDRAT/IPM,1000.000000",
                             "FEDRAT/IPM,500.000000",
                             "FEDRAT/IPM,100.000000",
                             "FEDRAT/IPM,500.000000",
                             "FEDRAT/IPM,200.000000",
                             "FEDRAT/IPM,500.000000",
                         }));
}

TEST(ClsOutput, FeedFactorsAndUnits) {
  struct Row {
    double percent;
    std::string cut;
  };
  // Percentages of 0, 0.1 and NaN are treated as no factor, 250 is capped at 1, and -50 counts by
  // its magnitude, giving 500.
  for (const Row& row : {Row{0, "1000.000000"}, Row{250, "1000.000000"}, Row{-50, "500.000000"},
                         Row{0.1, "1000.000000"}, Row{std::nan(""), "1000.000000"}}) {
    SCOPED_TRACE(row.percent);
    ToolpathBuilder builder;
    builder.Color(CLS_MOTION_CUT);
    MopPtr op = Operation(builder);
    SetFeeds(op->feeds);
    op->feeds->firstCutPercent = row.percent;
    // The per-revolution flag turns the unit word from MMPM into MMPR and leaves the number alone.
    op->feeds->perRevFlag = 1;
    EXPECT_EQ(Body(Write(op.get())), std::vector<std::string>{"FEDRAT/MMPR," + row.cut});
  }
  // Operations of other classes apply no factor.
  ToolpathBuilder builder;
  builder.Color(CLS_MOTION_CUT);
  MopPtr drill = Operation(builder);
  // Type 100 leaves the milling class, so the 50 percent set below must have no effect and the cut
  // feed stays 1000.
  drill->type = 100;
  SetFeeds(drill->feeds);
  drill->feeds->firstCutPercent = 50;
  EXPECT_EQ(Body(Write(drill.get())), std::vector<std::string>{"FEDRAT/MMPM,1000.000000"});
}

TEST(ClsOutput, FedratRecordsAndOperationsWithoutFeeds) {
  ToolpathBuilder builder;
  builder.Color(CLS_MOTION_CUT);
  EXPECT_GE(ClsAppendFedrat(u"", 77, builder.Get()), 0);
  builder.Color(CLS_MOTION_CUT).Goto(0, 0, 0);
  MopPtr op = Operation(builder);
  SetFeeds(op->feeds);
  // A FEDRAT record leaves the last feed written alone: the next marker of
  // the same feed writes nothing.
  EXPECT_EQ(Body(Write(op.get())), (std::vector<std::string>{"FEDRAT/MMPM,1000.000000", "FEDRAT/77.000000",
                                                             "GOTO/0.000000,0.000000,0.000000"}));
  ToolpathBuilder plain;
  plain.Color(CLS_MOTION_CUT).Color(CLS_MOTION_ZLEVEL).Goto(0, 0, 1);
  MopPtr bare = Operation(plain, false);
  // The record goes straight into op->toolpath because Operation has already emptied the builder.
  // Its own unit word is written as it stands, IPM, even in a metric run.
  ASSERT_EQ(ClsAppendFedrat(u"IPM", 5, bare->toolpath), 0);
  // Without feeds a marker is a rapid move, and a marker without motion kind
  // has no feed to bring back.
  EXPECT_EQ(Body(Write(bare.get())),
            (std::vector<std::string>{"RAPID", "GOTO/0.000000,0.000000,1.000000", "FEDRAT/IPM,5.000000"}));
}

TEST(ClsOutput, GotoLinesAreWrittenOnlyWhenTheyMove) {
  ToolpathBuilder builder;
  // The first position is written although it is the origin. The step of 5e-7 is too small for a
  // line. The GotoAxis move to Z 9 is written but does not become the point of comparison: the
  // next GOTO at 9e-7 is measured against the origin and dropped, though the tool is 9 away from
  // it.
  builder.Goto(0, 0, 0).Goto(0, 0, 5e-7).GotoAxis({0, 0, 9}, {0, 0, 1}).Goto(0, 0, 9e-7).Goto(1, 0, 0);
  MopPtr op = Operation(builder, false);
  EXPECT_EQ(Body(Write(op.get())),
            (std::vector<std::string>{"GOTO/0.000000,0.000000,0.000000",
                                      "GOTO/0.000000,0.000000,9.000000,0.000000,0.000000,1.000000",
                                      "GOTO/1.000000,0.000000,0.000000"}));
}

TEST(ClsOutput, HelixSections) {
  // The section mixes plain positions, an arc, helix parameters and a helix; the position and arc
  // after HELIX/END show that normal output resumes there.
  const auto build = [] {
    ToolpathBuilder builder;
    builder.Text(u"HELIX", u"START").Goto(1, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 1);
    // The parameters have no line type of their own: with sections on they are written as a CIRCLE
    // line, here with radius 2 and so distinct from the arc of radius 1.
    EXPECT_GE(ClsAppendHParms(&kCentre, &kAxis, 2, builder.Get()), 0);
    EXPECT_GE(ClsAppendHelix(0.5, 3, builder.Get()), 0);
    builder.GotoAxis({0, 0, 1}, {0, 0, 1}).Text(u"HELIX", u"END").Goto(2, 0, 0).Arc({0, 0, 0}, {0, 0, 1}, 2);
    return Operation(builder, false);
  };
  MopPtr without = build();
  // Without the flag the section shrinks to its positions: the arc, the parameters and the helix
  // are left out.
  EXPECT_EQ(
      Body(Write(without.get())),
      (std::vector<std::string>{
          "GOTO/1.000000,0.000000,0.000000", "GOTO/0.000000,0.000000,1.000000,0.000000,0.000000,1.000000",
          "GOTO/2.000000,0.000000,0.000000", "CIRCLE/0.000000,0.000000,0.000000,0.000000,0.000000,1.000000,2.000000"}));
  MopPtr with = build();
  // With the flag it is the other way round: the circles and the helix are written and the plain
  // GOTO is dropped, while the position with an axis stays in both cases.
  EXPECT_EQ(Body(Write(with.get(), {.sections = CLS_CL_HELIX_SECTIONS})),
            (std::vector<std::string>{
                "CIRCLE/0.000000,0.000000,0.000000,0.000000,0.000000,1.000000,1.000000",
                "CIRCLE/0.000000,0.000000,0.000000,0.000000,0.000000,1.000000,2.000000", "HELIX/0.500000,3.000000",
                "GOTO/0.000000,0.000000,1.000000,0.000000,0.000000,1.000000", "GOTO/2.000000,0.000000,0.000000",
                "CIRCLE/0.000000,0.000000,0.000000,0.000000,0.000000,1.000000,2.000000"}));
}

TEST(ClsOutput, SpindleAtMotionStart) {
  struct Row {
    double speed;
    double maxSpeed;
    int32_t ccw;
    int32_t css;
    int32_t type;
    std::string line;
  };
  // Speeds are cut to whole numbers, -1200.7 to 1200 and 3000.9 to 3000. Either a negative speed
  // or the ccw flag gives CCLW. MAXRPM is added for the turning type 401 and for constant surface
  // speed; the first two rows have a limit but do not write it.
  const Row rows[] = {
      {-1200.7, 3000, 0, 0, 1, "SPINDL/RPM,1200,CCLW"},
      {800, 3000, 1, 0, 1, "SPINDL/RPM,800,CCLW"},
      {800, 3000.9, 0, 0, 401, "SPINDL/RPM,800,CLW,MAXRPM,3000"},
      {150, 2500, 0, 1, 1, "SPINDL/CSS,150,CLW,MAXRPM,2500"},
  };
  for (const Row& row : rows) {
    ToolpathBuilder builder;
    // MOTION/START is where the spindle line appears. The MODE text and the PPRINT that begins
    // with OPERATION: are swallowed, but a PPRINT with that word further on is kept.
    builder.Text(u"MOTION", u"START").Text(u"MODE", u"UNIT,4").Text(u"PPRINT", u"OPERATION: x");
    builder.Text(u"CYCLE", u"OFF").Text(u"PPRINT", u"Ja, OPERATION");
    MopPtr op = Operation(builder);
    op->type = row.type;
    op->feeds->spindleSpeed = row.speed;
    op->feeds->maxSpindleSpeed = row.maxSpeed;
    op->feeds->spindleCcw = row.ccw;
    op->feeds->cssFlag = row.css;
    EXPECT_EQ(Body(Write(op.get())), (std::vector<std::string>{row.line, "CYCLE/OFF", "PPRINT/Ja, OPERATION"}));
  }
  ToolpathBuilder builder;
  // Speed and direction come from the feeds, so without them MOTION/START writes nothing.
  builder.Text(u"MOTION", u"START");
  MopPtr bare = Operation(builder, false);
  EXPECT_EQ(Body(Write(bare.get())), std::vector<std::string>{});
}

TEST(ClsOutput, ToolChangeWithCoolantAndInstances) {
  ToolpathBuilder builder;
  // MODE is swallowed again. LOADTL and COOLANT are passed through, and the COOLNT line is the
  // writer's own, taken from the feeds.
  builder.Text(u"MODE", u"UNIT,4").Text(u"LOADTL", u"4,LENGTH,50.000000").Text(u"COOLANT", u"FLOOD");
  builder.Text(u"LOADTL", u"5");
  MopPtr op = Operation(builder);
  op->feeds->coolant = 1;
  // The first tool change has no COOLANT record before it; the second has.
  EXPECT_EQ(Body(Write(op.get())),
            (std::vector<std::string>{"LOADTL/4,LENGTH,50.000000", "COOLNT/FLOOD", "COOLANT/FLOOD", "LOADTL/5"}));
  // Suppressing LOADTL removes both tool lines but not the coolant line that belongs to the first
  // tool change.
  EXPECT_EQ(Body(Write(op.get(), {.writeLoadtl = 0})), (std::vector<std::string>{"COOLNT/FLOOD", "COOLANT/FLOOD"}));
  op->feeds->coolant = 9;  // no word: no line at all
  EXPECT_EQ(Body(Write(op.get())),
            (std::vector<std::string>{"LOADTL/4,LENGTH,50.000000", "COOLANT/FLOOD", "LOADTL/5"}));

  // Work-offset instances: the second of three, then the last.
  MopPtr pattern = MakeOperation(300, u"Muster", false, true);
  pattern->params->cut.workOffsetOn = 1;
  pattern->params->cut.workOffsetNumber = 54;
  pattern->params->cut.workOffsetIncrement = 1;
  pattern->params->cut.instanceCount = 3;
  // With coolant 0 both tool changes write COOLNT/NONE, the second as well, although a COOLANT
  // record stands before it.
  op->feeds->coolant = 0;
  // Instance 1 is the second, so its number is written as 2 and its offset is 54 + 1 x 1 = 55.
  // Both lines are repeated before the second tool change.
  EXPECT_EQ(
      Body(Write(op.get(), {.instance = 1, .pattern = pattern.get()})),
      (std::vector<std::string>{"PPRINT/INSTANCE #: 2", "FOFFSET/ON,55", "LOADTL/4,LENGTH,50.000000", "COOLNT/NONE",
                                "COOLANT/FLOOD", "PPRINT/INSTANCE #: 2", "FOFFSET/ON,55", "LOADTL/5", "COOLNT/NONE"}));
  // Index 2 is the last of three instances, and the output ends by switching the work offset off.
  const std::vector<std::string> last = Write(op.get(), {.instance = 2, .pattern = pattern.get()});
  EXPECT_EQ(last[last.size() - 1], "FOFFSET/OFF");
  // A pattern of feature instances writes no instance lines.
  pattern->type = 303;
  EXPECT_EQ(Body(Write(op.get(), {.instance = 1, .pattern = pattern.get()}))[0], "LOADTL/4,LENGTH,50.000000");
}

TEST(ClsOutput, TableRotations) {
  ToolpathBuilder builder;
  const POINT3_t p{0, 0, 0};
  // The 30 is the angle in degrees. The block is passed by pointer and changed between the calls,
  // yet the expected lines keep the earlier settings, so a record does not depend on the block
  // afterwards.
  CLSROTATESETTINGS_t settings{0, 0, 1, 30, 0};
  EXPECT_GE(ClsAppendRotate(0, &p, &settings, builder.Get()), 0);
  settings.clockwise = 1;
  settings.absolute = 1;
  EXPECT_GE(ClsAppendRotate(2, &p, &settings, builder.Get()), 0);
  settings.absolute = 2;
  EXPECT_GE(ClsAppendRotate(7, &p, &settings, builder.Get()), 0);
  MopPtr op = Operation(builder);
  // The factor multiplies the angle of the incremental record and of the one with absolute 2,
  // giving -30. The record with absolute 1 keeps its 30, although both are written as ABS. Axis 7
  // has no word, so its line begins with the mode.
  op->rotaryRepeat = -1;
  EXPECT_EQ(Body(Write(op.get())),
            (std::vector<std::string>{"ROTABL/AAXIS,INC,-30.000000,CCLW", "ROTABL/CAXIS,ABS,30.000000,CLW",
                                      "ROTABL/ABS,-30.000000,CLW"}));
  // An operation that never set its factor keeps the record's angle.
  op->rotaryRepeat = 0;
  EXPECT_EQ(Body(Write(op.get()))[0], "ROTABL/AAXIS,INC,30.000000,CCLW");
}

TEST(ClsOutput, MultiAxisPositionsWithoutRotaryMachine) {
  ToolpathBuilder builder;
  const POINT3_t tip{1, 2, 3}, axis{0, 0, 1}, machinePoint{4, 5, 6};
  // Tip and machine point differ so that the line shows which one was used. The angles are
  // radians: pi / 6 is written as 30 and 0.25 as 14.323945 degrees, with direction 1 as CCLW and 0
  // as NONE.
  EXPECT_GE(ClsAppendGoto5Ax(&tip, &axis, &machinePoint, &axis, 3.141592653589793 / 6, 1, 0.25, 0, builder.Get()), 0);
  MopPtr op = Operation(builder);
  EXPECT_EQ(Body(Write(op.get())),
            std::vector<std::string>{"GOTO5AX/4.000000,5.000000,6.000000,30.000000,CCLW,14.323945,NONE"});
  // With the no-rotary flag the same record falls back to the tip and its axis as an ordinary
  // GOTO.
  EXPECT_EQ(Body(Write(op.get(), {.noRotary = 1})),
            std::vector<std::string>{"GOTO/1.000000,2.000000,3.000000,0.000000,0.000000,1.000000"});
}

TEST(ClsOutput, RotationRecordsAndSawAngles) {
  ToolpathBuilder builder;
  // The flag after an angle gives its direction: 30 with true becomes CLW, 45 with false becomes
  // CCLW.
  EXPECT_GE(ClsAppendRotAxis(true, nullptr, 30, true, nullptr, 45, false, 0, builder.Get(), nullptr), 0);
  MopPtr op = Operation(builder);
  EXPECT_EQ(Body(Write(op.get())), std::vector<std::string>{"ROTAXIS/PAXIS,30.000000,CLW,SAXIS,45.000000,CCLW"});
  // A saw operation on a two-axis machine: the blade's angles, both CCLW.
  op->type = 65;
  MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, {1, 0, 0}, {0, 0, 1});
  const std::vector<std::string> lines = Body(Write(op.get(), {.machine = machine.get()}));
  ASSERT_EQ(lines.size(), 1u);
  double a1 = 0, a2 = 0;
  // The angles are read from the line and turned back into an axis, because what matters is the
  // direction they produce and not which of several solutions was chosen.
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "ROTAXIS/PAXIS,%lf,CCLW,SAXIS,%lf,CCLW", &a1, &a2), 2);
  // ForwardToolAxis takes radians while the line holds degrees. Y turned 30 degrees about Z is
  // (-sin 30, cos 30) = (-0.5, 0.866). The tolerance of 1e-5 allows for angles written with six
  // decimals.
  const POINT3_t axis = ForwardToolAxis(*machine, a1 * 3.141592653589793 / 180, a2 * 3.141592653589793 / 180);
  EXPECT_NEAR(axis.x, -0.5, 1e-5);  // the frame tilted to Y, turned 30 degrees about Z
  EXPECT_NEAR(axis.y, std::sqrt(3.0) / 2, 1e-5);
  // A solver failure stops the output with its code.
  MachinePtr broken = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, {1, 0, 0}, {1, 0, 0});
  ScopedErrorRecorder errors;
  int32_t code = 0;
  // Both axes of the broken machine point along X, so they cannot reach the wanted direction.
  // Passing &code keeps Write from treating the failure as a test error.
  Write(op.get(), {.machine = broken.get()}, &code);
  EXPECT_EQ(code, ERR_BAD_ARGUMENT);
  // So does a tool axis that machine cannot solve: its move would be lost.
  ToolpathBuilder axisMoves;
  axisMoves.Goto(0, 0, 0).GotoAxis({1, 0, 0}, {0, 0, 1}).Goto(2, 0, 0);
  MopPtr moves = Operation(axisMoves);
  const std::vector<std::string> written = Write(moves.get(), {.machine = broken.get()}, &code);
  EXPECT_EQ(code, ERR_BAD_ARGUMENT);
  // The output ends with the position before the failing one. The last GOTO is missing too,
  // although it has no axis and could have been written.
  EXPECT_EQ(written.back(), "GOTO/0.000000,0.000000,0.000000");
}

TEST(ClsOutput, CycleLines) {
  struct Row {
    int32_t kind, variant, tapVariant;
    std::string line;
  };
  const std::string tail = "IPM,150.000000,CLEAR,2.000000";
  // INCR appears for the deep and chip-breaking variants 2 and 4, ORIENT for bore variant 6 and
  // the two 130 rows. The tap lines carry the pitch 1.25 where the others have a feed. Kind 0
  // gives CYCLE/OFF, and the unknown kind 140 leaves the bare word.
  const Row rows[] = {
      {100, 1, 0, "CYCLE/DRILL,10.000000," + tail + ",DWELL,0.500000"},
      {100, 2, 0, "CYCLE/DRILL,DEEP,10.000000," + tail + ",INCR,3.000000,DWELL,0.500000"},
      {100, 3, 0, "CYCLE/DRILL,CSINK,90.000000,10.000000," + tail + ",DWELL,0.500000"},
      {100, 4, 0, "CYCLE/DRILL,BRKCHP,10.000000," + tail + ",INCR,3.000000,DWELL,0.500000"},
      {100, 21, 0, "CYCLE/DRILL,UD4,10.000000," + tail + ",DWELL,0.500000"},
      // A sub-kind without a word still writes its depth.
      {100, 9, 0, "CYCLE/DRILL,10.000000," + tail + ",DWELL,0.500000"},
      {110, 9, 13, "CYCLE/TAP,RIGHT,10.000000,TPI,1.250000,CLEAR,2.000000,DWELL,0.500000"},
      {110, 10, 24, "CYCLE/PECK TAPPING,LEFT,10.000000,TPI,1.250000,CLEAR,2.000000,DWELL,0.500000"},
      {110, 9, 22, "CYCLE/TAP,UD3,RIGHT,10.000000,TPI,1.250000,CLEAR,2.000000,DWELL,0.500000"},
      {110, 9, 0, "CYCLE/TAP,RIGHT,10.000000,TPI,1.250000,CLEAR,2.000000,DWELL,0.500000"},
      {120, 6, 0, "CYCLE/BORE,NODRAG,10.000000," + tail + ",DWELL,0.500000,ORIENT,45.000000"},
      {120, 1, 0, "CYCLE/BORE,DRAG,10.000000," + tail + ",DWELL,0.500000"},
      {120, 19, 0, "CYCLE/BORE,UD2,10.000000," + tail + ",DWELL,0.500000"},
      {130, 8, 0, "CYCLE/BORE,BACK,10.000000," + tail + ",DWELL,0.500000,ORIENT,45.000000"},
      {130, 16, 0, "CYCLE/BORE,BACK,UD1,10.000000," + tail + ",DWELL,0.500000,ORIENT,45.000000"},
      {0, 0, 0, "CYCLE/OFF"},
      {140, 0, 0, "CYCLE/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    ToolpathBuilder builder;
    // In order: depth 10, pitch 1.25, a feed of 9, clearance 2, increment 3, dwell 0.5 and
    // orientation 45. The 9 turns up in no expected line, because the cut feed of 150 is written
    // instead.
    EXPECT_GE(ClsAppendCycle(row.kind, row.variant, row.tapVariant, 10, 1.25, 9, 2, 3, 0.5, 45, builder.Get()), 0);
    MopPtr op = Operation(builder);
    op->type = 100;
    op->feeds->cutFeed = 150;
    // The countersink line takes its 90 from the toolpath's tip angle and not from the cycle
    // record.
    op->toolpath->tipAngle = 90;
    const std::vector<std::string> lines = Body(Write(op.get()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], row.line);
  }
}

TEST(ClsOutput, EveryCycleSubKindReadsBackInStep) {
  // The list mixes variants with and without a word. The fields of a cycle line are found by
  // position, so a word the reader did not expect would shift depth, feed and clearance.
  for (int32_t variant : {1, 2, 3, 4, 9, 11, 12, 20, 21, 30}) {
    SCOPED_TRACE(variant);
    ToolpathBuilder builder;
    EXPECT_GE(ClsAppendCycle(100, variant, 0, 10, 0, 0, 2, 3, 0.5, 0, builder.Get()), 0);
    MopPtr op = Operation(builder);
    op->type = 100;
    op->feeds->cutFeed = 150;
    std::string text;
    // Write strips the line ends, and a plain line feed is enough for the reader.
    for (const std::string& line : Write(op.get())) text += line + "\n";
    ToolpathPtr read = ReadClBytes(text);
    CLSToolOp_t* cycle = ClsLastRecordOfType(CLS_CYCLE, read.get());
    ASSERT_NE(cycle, nullptr);
    const auto* values = ClsPayload<CLSCYCLE_t>(cycle);
    EXPECT_EQ(values->depth, 10.0);
    EXPECT_EQ(values->feed, 150.0);
    EXPECT_EQ(values->clearance, 2.0);
    EXPECT_EQ(values->dwell, 0.5);
    // A variant without a word cannot be told from plain drilling in the text, so it comes back as
    // 1.
    const bool known = ClsCycleVariantWord(100, variant) != nullptr || variant == 1;
    EXPECT_EQ(values->variant, known ? variant : 1);
  }
}

TEST(ClsOutput, InstanceFrameMovesPositionsAndArcs) {
  ToolpathBuilder builder;
  // The arc's axis is X instead of the usual Z, since a quarter turn about Z would leave Z
  // unchanged and prove nothing.
  builder.Goto(1, 0, 0).Arc({0, 0, 0}, {1, 0, 0}, 2).GotoAxis({1, 0, 0}, {1, 0, 0});
  MopPtr op = Operation(builder, false);
  MopPtr pattern = MakeOperation(301, u"Kreis", false, true);
  // Turned 90 degrees about Z and moved to (100, 0, 0).
  const FRAME_t frame{{100, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  // Points are turned and moved: (1, 0, 0) turns to (0, 1, 0) and lands at (100, 1, 0). Axes are
  // just turned, so the arc's becomes (0, 1, 0), and the radius of 2 stays.
  EXPECT_EQ(Body(Write(op.get(), {.instance = 1, .pattern = pattern.get(), .instanceFrame = &frame})),
            (std::vector<std::string>{"GOTO/100.000000,1.000000,0.000000",
                                      "CIRCLE/100.000000,0.000000,0.000000,0.000000,1.000000,0.000000,2.000000",
                                      "GOTO/100.000000,1.000000,0.000000,0.000000,1.000000,0.000000"}));
  // The pattern operation itself, or one of another type, is not moved.
  pattern->type = 300;
  EXPECT_EQ(Body(Write(op.get(), {.instance = 1, .pattern = pattern.get(), .instanceFrame = &frame}))[0],
            "GOTO/1.000000,0.000000,0.000000");
}

TEST(ClsOutput, TurningOperationsMayAskForDiameterMode) {
  ToolpathBuilder builder;
  MopPtr op = Operation(builder, false);
  op->type = 404;
  // The line comes before the operation's name, so it is checked at index 0 of the whole output
  // and not through Body.
  EXPECT_EQ(Write(op.get(), {.diamode = 1})[0], "DIAMODE/ON");
  op->type = 1;
  // The same request on a milling operation is ignored and the name comes first.
  EXPECT_EQ(Write(op.get(), {.diamode = 1})[0], "MOPNM/Op");
}

TEST(ClsOutput, NumbersUseAPointWhateverTheLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string behind the returned pointer, so the name is
  // copied before the locale changes.
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  ToolpathBuilder builder;
  builder.Goto(1.5, -2.25, 0);
  MopPtr op = Operation(builder, false);
  const std::vector<std::string> lines = Body(Write(op.get()));
  // The old locale is restored before the comparison, so the following tests do not run with the
  // German one. A decimal comma would also be fatal to the format, whose fields are separated by
  // commas.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(lines, std::vector<std::string>{"GOTO/1.500000,-2.250000,0.000000"});
}

TEST(ClsOutput, AFullDiskIsReported) {
  // Writes to this device fail for lack of space. A stream buffers a short text, so the error may
  // surface no earlier than the flush, and the writer has to report it before it returns.
  FILE* full = UStrFOpen(u"/dev/full", u"w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  ToolpathBuilder builder;
  builder.Goto(1, 2, 3);
  MopPtr op = Operation(builder);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, full),
            ERR_TEXT_WRITE);
  // The failure must reach the error recorder as well as the return value.
  EXPECT_FALSE(errors.Codes().empty());
  std::fclose(full);
  // A plain binary stream as well.
  FILE* binary = std::fopen("/dev/full", "w");
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, binary),
            ERR_TEXT_WRITE);
  std::fclose(binary);
}

TEST(ClsOutput, SetUpHeadWithoutMachineHasNoRotaryLines) {
  SETUP_t* setup = nullptr;
  ASSERT_EQ(SetupCreate(&setup), 0);
  // From here the smart pointer frees the set-up, also when a check fails; the raw pointer stays
  // in use for the calls.
  SetupPtr owned(setup);
  ClsCopyText(setup->name, u"S\n1");
  // The line feed in the name becomes a blank in both lines that show it. A newly created set-up
  // has the identity frame and type 0, as the expected lines show.
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteSetupHead(nullptr, setup, 1, file), 0); }),
            CrLfLines({"SETUP/S 1", "PPRINT/S 1",
                       "MSYS/0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,"
                       "0.000000,1.000000",
                       "SETUPTYPE/0"}));
  setup->setupType = 1;
  EXPECT_EQ(
      SplitLines(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteSetupHead(nullptr, setup, 1, file), 0); })).back(),
      "SETUPTYPE/1");
  // A null set-up and a null stream are both accepted with result 0.
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsWriteSetupHead(nullptr, nullptr, 1, file), 0); }), "");
  EXPECT_EQ(ClsWriteSetupHead(nullptr, setup, 1, nullptr), 0);
}

TEST(ClsOutput, PositionsMapToTheMachineWhenItAsks) {
  // The toolpath's frame, 5 above the table's axis, leans 36.87 degrees
  // about X; the table turns it back: its point (0, 0, 10), at (0, 6, 13)
  // in the world, comes to (0, -3, 14).
  MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, {1, 0, 0}, {0, 0, 1});
  machine->machineCoordinates = 1;
  ToolpathBuilder builder;
  builder.Goto(0, 0, 10);
  MopPtr op = Operation(builder, false);
  op->toolpath->msys = {{0, 0, 5}, {1, 0, 0}, {0, 0.8, -0.6}, {0, 0.6, 0.8}};
  // The table turns the world point by 36.87 degrees about X: Y is 6 x 0.8 - 13 x 0.6 = -3 and Z
  // is 6 x 0.6 + 13 x 0.8 = 14.
  EXPECT_EQ(Body(Write(op.get(), {.machine = machine.get()})),
            std::vector<std::string>{"GOTO/0.000000,-3.000000,14.000000"});
  // The call stores the solved angle in the machine, in radians: 0.6435 is 36.87 degrees. Writing
  // therefore changes the machine passed in, which matters when one machine serves several calls.
  EXPECT_NEAR(machine->lastAngle1, 0.6435011087932844, 1e-12);
  // Without the request, or with the no-rotary flag, the part position.
  machine->machineCoordinates = 0;
  EXPECT_EQ(Body(Write(op.get(), {.machine = machine.get()})),
            std::vector<std::string>{"GOTO/0.000000,0.000000,10.000000"});
  machine->machineCoordinates = 1;
  // The no-rotary flag wins over the machine's request for its own coordinates.
  EXPECT_EQ(Body(Write(op.get(), {.machine = machine.get(), .noRotary = 1})),
            std::vector<std::string>{"GOTO/0.000000,0.000000,10.000000"});
}

}  // namespace
