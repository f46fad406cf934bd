// The posting main loop: CPost::PostOperations over CL-form toolpaths, and
// CPost::OutputGotoList and CPost::SetToolpathZRange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "cls.h"
#include "clsappend.h"
#include "error.h"
#include "error_recorder.h"
#include "post_fixture.h"
#include "postdispatch.h"
#include "postengine.h"
#include "postexpr.h"
#include "pwr.h"
#include "scoped_env.h"
#include "ustr.h"

namespace {

int RingCount(const CLSToolOp_t* ring) {
  if (ring == nullptr) return 0;
  int count = 0;
  const CLSToolOp_t* node = ring;
  do {
    ++count;
    node = BsListNext(node);
  } while (node != ring);
  return count;
}

// A run of the RS274/NGC mill of the end-to-end files.
struct MillRun {
  PostPlainEnvironment environment;
  PostRun run{PostDataFile("e2e/ngc.spm")};
};

const char kStart[] = "LOADTL/1\nSPINDL/RPM,1000,CLW\nRAPID\nGOTO/10,10,5\n";
const char kToolStart[] = "T1 M06\nG43 H1\nS1000 M03\nG00 X10. Y10. Z5.\n";

}  // namespace

TEST(PostOperations, BadArgumentsGiveTheirCodes) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  PTRARRAY_t* empty = nullptr;
  ASSERT_EQ(PtrArrayCreate(1, 1, &empty), 0);
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(m.run.post.PostOperations(nullptr, 0, 0, m.run.Def(), m.run.Table(), nullptr, nullptr), ERR_BAD_ARGUMENT);
    EXPECT_EQ(m.run.post.PostOperations(empty, 0, 0, nullptr, m.run.Table(), nullptr, nullptr), ERR_BAD_ARGUMENT);
    EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
  }
  CPost unprepared;
  ScopedErrorRecorder errors;
  EXPECT_EQ(unprepared.PostOperations(empty, 0, 0, m.run.Def(), m.run.Table(), nullptr, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_NULL_OBJECT});
  PtrArrayFree(empty);
}

// Without memory for the tool numbers nothing is posted and the toolpaths
// keep their records.
TEST(PostOperations, OutOfMemoryPostsNothing) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  WriteBytes(m.run.dir.File("a.cl"), std::string(kStart));
  CLS_t* toolpath = PostReadClFile(m.run.dir.WideFile("a.cl").c_str());
  ASSERT_NE(toolpath, nullptr);
  const int records = RingCount(toolpath->records);
  PTRARRAY_t* list = nullptr;
  ASSERT_EQ(PtrArrayCreate(1, 1, &list), 0);
  EXPECT_GE(PtrArrayAppend(toolpath, list), 0);
  ScopedErrorRecorder errors;
  const PostRun::Written posted = m.run.Capture([&](FILE* nc, FILE* listing) {
    AllocFailAt(1);
    const int result = m.run.post.PostOperations(list, 0, 0, m.run.Def(), m.run.Table(), nc, listing);
    AllocFailAt(0);
    return result;
  });
  EXPECT_EQ(posted.result, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(posted.nc, "");
  EXPECT_EQ(RingCount(toolpath->records), records);
  EXPECT_EQ(errors.Codes().back(), ERR_OUT_OF_MEMORY);
  ClsDestroy(&toolpath);
  PtrArrayFree(list);
}

// Posting consumes the records: they end on the free ring, and a second run
// over the same list writes nothing but the program's start and end.
TEST(PostOperations, ToolpathsEndEmptyAndPostOnce) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  WriteBytes(m.run.dir.File("a.cl"), std::string(kStart) + "FEDRAT/100\nGOTO/20,10,5\n");
  CLS_t* toolpath = PostReadClFile(m.run.dir.WideFile("a.cl").c_str());
  ASSERT_NE(toolpath, nullptr);
  const int records = RingCount(toolpath->records);
  PTRARRAY_t* list = nullptr;
  ASSERT_EQ(PtrArrayCreate(1, 1, &list), 0);
  EXPECT_GE(PtrArrayAppend(toolpath, list), 0);
  auto post = [&](FILE* nc, FILE* listing) {
    return m.run.post.PostOperations(list, 0, 0, m.run.Def(), m.run.Table(), nc, listing);
  };
  const PostRun::Written first = m.run.Capture(post);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(PostProgramBody(first.nc), std::string(kToolStart) + "G01 X20. F100.\n");
  EXPECT_EQ(toolpath->records, nullptr);
  EXPECT_EQ(RingCount(toolpath->freeRing), records);

  // The start's "%" equals the last line written, the end's: not repeated.
  const PostRun::Written second = m.run.Capture(post);
  EXPECT_EQ(PostLf(second.nc), "(PROGRAM out.nc)\nG21 G90 G17 G40 G49 G80\nM05\nM09\nM30\n%\n");
  EXPECT_EQ(second.listing, "");
  ClsDestroy(&toolpath);
  PtrArrayFree(list);
}

// The first pass takes PARTNO, MOPNM, CUTTER and FOFFSET from their first
// occurrence, every LOADTL into the tool numbers (repeats too) and at most
// seven FEDSETs, listed without record numbers; the program start follows.
TEST(PostOperations, FirstPassGathersTheSetUpCommands) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  m.run.SetText(u"[PROGRAM_START_BLK]", u"(PART [PARTNUM] FIRST TOOL [FIRST_TOOL_NUM])", 0);
  PostSetLines(m.run.Def()->TOOLCHANGE_FirstMacro, {u"T[TOOL_NUM] M06 (NEXT [NEXT_TOOL_NUM])"});
  PostSetLines(m.run.Def()->TOOLCHANGE_Macro, {u"T[TOOL_NUM] M06 (NEXT [NEXT_TOOL_NUM])"});
  std::string feeds;
  for (int i = 1; i <= 8; ++i) feeds += "FEDSET/CUT," + std::to_string(100 * i) + ",MMPM\n";
  const std::string first =
      "PARTNO/FIRST\n" + feeds + "LOADTL/7\nSPINDL/RPM,1000,CLW\nRAPID\nGOTO/0,0,5\nLOADTL/7\nGOTO/0,0,6\n";
  const std::string second = "PARTNO/SECOND\nLOADTL/9\nGOTO/0,0,7\n";
  const PostRun::Written posted = m.run.PostCl({first, second});
  // The tool numbers are 7, 7, 9: the first change names the second 7 as the
  // next tool; loading tool 7 again changes nothing; the last change names
  // the first tool again. The spindle starts again after the change, and
  // the motion code is stated again after the macro.
  EXPECT_EQ(PostLf(posted.nc),
            "(PART FIRST FIRST TOOL 7)\nT7 M06 (NEXT 7)\nS1000 M03\nG00 X0. Y0. Z5.\n"
            "X0. Y0. Z6.\nT9 M06 (NEXT 7)\nS1000 M03\nG00 X0. Y0. Z7.\nM05\nM09\nM30\n%\n");
  std::string listed;
  for (int i = 1; i <= 7; ++i) listed += "FEDSET/CUT," + std::to_string(100 * i) + ".000000,MMPM\n";
  EXPECT_EQ(PostLf(posted.listing).substr(0, listed.size() + 3), listed + "0\tP");
}

// Records number on from one toolpath to the next; markers, cycles and
// extrusions leave their number on the line of the next record; record types
// without a block get an empty listing line and write nothing.
TEST(PostOperations, ListingNumbersEveryRecord) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  const PostRun::Written posted = m.run.PostCl(
      {"PAINT/COLOR,3\nDWELL/2\nROTABL/AAXIS,ABS,90,CLW,0\n", "STKBOX/0,0,0,1,1,1\nCYCLE/OFF\nCYCLE/OFF\n"});
  EXPECT_EQ(PostProgramBody(posted.nc), "");
  EXPECT_EQ(PostLf(posted.listing),
            "0\t1\t\n2\t\n3\t\n4\tPrevious cycle code was not found\n\n"
            "5\tPrevious cycle code was not found\n\n");
}

// A record without its values posts nothing and stops nothing.
TEST(PostOperations, RecordWithoutPayloadIsPassedOver) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  WriteBytes(m.run.dir.File("a.cl"), "RAPID\nGOTO/1,2,3\nGOTO/4,5,6\n");
  CLS_t* toolpath = PostReadClFile(m.run.dir.WideFile("a.cl").c_str());
  ASSERT_NE(toolpath, nullptr);
  CLSToolOp_t* broken = BsListNext(toolpath->records);
  ClsReleaseRecordPayload(broken);
  PTRARRAY_t* list = nullptr;
  ASSERT_EQ(PtrArrayCreate(1, 1, &list), 0);
  EXPECT_GE(PtrArrayAppend(toolpath, list), 0);
  const PostRun::Written posted = m.run.Capture([&](FILE* nc, FILE* listing) {
    return m.run.post.PostOperations(list, 0, 0, m.run.Def(), m.run.Table(), nc, listing);
  });
  EXPECT_EQ(posted.result, 0);
  EXPECT_EQ(PostProgramBody(posted.nc), "G00 X4. Y5. Z6.\n");
  EXPECT_EQ(PostLf(posted.listing).substr(0, 12), "0\tRAPID\n1\t\n2");
  ClsDestroy(&toolpath);
  PtrArrayFree(list);
}

// A full circle ends where it starts: its block is written all the same, and
// the straight move after it is no arc.
TEST(PostOperations, FullCircleIsWrittenAndEndsTheArcMode) {
  struct Case {
    const char* axis;
    const char* arcLine;
  };
  const Case cases[] = {{"0,0,1", "G17 G03 I-10. J0.\n"}, {"0,0,-1", "G17 G02 I-10. J0.\n"}};
  for (const Case& c : cases) {
    MillRun m;
    ASSERT_EQ(m.run.prepared, 0);
    const PostRun::Written posted = m.run.PostCl({"RAPID\nGOTO/10,0,0\nFEDRAT/100\nGOTO/10,0,-1\nCIRCLE/0,0,-1," +
                                                  std::string(c.axis) + ",10\nGOTO/10,0,-1\nGOTO/20,0,-1\n"});
    EXPECT_EQ(PostProgramBody(posted.nc), "G00 X10. Y0. Z0.\nG01 Z-1. F100.\n" + std::string(c.arcLine) + "G01 X20.\n")
        << c.axis;
  }
}

// A hole at the current position is drilled, its position stated; with
// CYCLES_Optimize the holes of one cycle at one height continue as X and Y.
TEST(PostOperations, CycleHoles) {
  const std::string cycle = "RAPID\nGOTO/10,10,0\nFEDRAT/100\nCYCLE/DRILL,5,IPM,50,CLEAR,2\n";
  {
    MillRun m;
    ASSERT_EQ(m.run.prepared, 0);
    const PostRun::Written posted = m.run.PostCl({cycle + "GOTO/10,10,0\nCYCLE/OFF\n"});
    EXPECT_EQ(PostProgramBody(posted.nc), "G00 X10. Y10. Z0.\nG81 X10. Y10. Z-5. R2. F50.0\nG80\n");
  }
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  m.run.Def()->CYCLES_Optimize = 1;
  const PostRun::Written posted =
      m.run.PostCl({cycle + "GOTO/20,10,0\nRAPID\nPAINT/COLOR,4\nGOTO/30,10,0\nGOTO/30,20,0\nCYCLE/OFF\n"
                            "GOTO/30,20,9\n"});
  EXPECT_EQ(PostProgramBody(posted.nc),
            "G00 X10. Y10. Z0.\nG81 X20. Z-5. R2. F50.0\nX30.\nY20.\nG80\nG01 X30. Y20. Z9. F100.\n");
  // The links the look-ahead dropped are not listed.
  EXPECT_EQ(PostLf(posted.listing).find("RAPID\n", PostLf(posted.listing).find("GOTO/20")), std::string::npos);
}

// After a cycle the feed in force is the last FEDRAT, not the cycle's; a
// FEDRAT after the cycle takes effect. The move after the cycle states
// every coordinate: the cycle left the tool at its retract plane.
TEST(PostOperations, FeedAfterCycleIsTheProgrammedOne) {
  const std::string holes =
      "RAPID\nGOTO/10,10,5\nFEDRAT/20\nCYCLE/DRILL,5,IPM,10,CLEAR,2\n"
      "GOTO/10,10,0\nCYCLE/OFF\n";
  struct Case {
    const char* after;
    const char* move;
  };
  const Case cases[] = {{"", "G01 X10. Y10. Z5. F20.\n"},
                        {"FEDRAT/20\n", "G01 X10. Y10. Z5. F20.\n"},
                        {"FEDRAT/30\n", "G01 X10. Y10. Z5. F30.\n"},
                        {"FEDRAT/10\n", "G01 X10. Y10. Z5. F10.\n"}};
  for (const Case& c : cases) {
    MillRun m;
    ASSERT_EQ(m.run.prepared, 0);
    const PostRun::Written posted = m.run.PostCl({holes + std::string(c.after) + "GOTO/10,10,5\n"});
    EXPECT_EQ(PostProgramBody(posted.nc), "G00 X10. Y10. Z5.\nG81 Z-5. R2. F10.0\nG80\n" + std::string(c.move))
        << c.after;
  }
}

// CIRCLE_LimitArcs posts arcs as equal pieces of at most CIRCLE_LimitAngle
// degrees; in radius form no piece is above 120 degrees, so no radius needs
// the sign that a controller would read as the short arc, and the end
// points' last decimal cannot move the centre far.
TEST(PostOperations, ArcsInPieces) {
  struct Case {
    const char* name;
    int limitArcs;
    double limitAngle;
    int format;
    const char* circle;  // CIRCLE line of an arc from (10, 0)
    const char* end;
    const char* expected;
  };
  const Case cases[] = {
      {"270 degrees limited to 90", 1, 90, 1, "CIRCLE/0,0,-1,0,0,1,10", "GOTO/0,-10,-1",
       "G17 G03 X0. Y10. I-10. J0.\nX-10. Y0. I0. J-10.\nX0. Y-10. I10. J0.\nG01 X20. Y0.\n"},
      {"a quarter within the limit stays whole", 1, 90, 1, "CIRCLE/0,0,-1,0,0,1,10", "GOTO/0,10,-1",
       "G17 G03 X0. Y10. I-10. J0.\nG01 X20. Y0.\n"},
      {"without the limit the arc is whole", 0, 90, 1, "CIRCLE/0,0,-1,0,0,1,10", "GOTO/0,-10,-1",
       "G17 G03 X0. Y-10. I-10. J0.\nG01 X20. Y0.\n"},
      {"a full circle limited to 120 degrees", 1, 120, 1, "CIRCLE/0,0,-1,0,0,-1,10", "GOTO/10,0,-1",
       "G17 G02 X-5. Y-8.66 I-10. J0.\nY8.66 I5. J8.66\nX10. Y0. I5. J-8.66\nG01 X20.\n"},
      {"radius form: 270 degrees in three pieces", 0, 180, 2, "CIRCLE/0,0,-1,0,0,1,10", "GOTO/0,-10,-1",
       "G17 G03 X0. Y10. R10.\nX-10. Y0. R10.\nX0. Y-10. R10.\nG01 X20. Y0.\n"},
      {"radius form: a full circle in three pieces", 0, 180, 2, "CIRCLE/0,0,-1,0,0,1,10", "GOTO/10,0,-1",
       "G17 G03 X-5. Y8.66 R10.\nY-8.66 R10.\nX10. Y0. R10.\nG01 X20.\n"},
      {"radius form: 120 degrees stay whole", 0, 180, 2, "CIRCLE/0,0,-1,0,0,1,10", "GOTO/-5,8.660254,-1",
       "G17 G03 X-5. Y8.66 R10.\nG01 X20. Y0.\n"},
  };
  for (const Case& c : cases) {
    MillRun m;
    ASSERT_EQ(m.run.prepared, 0);
    POSTDEF_t* def = m.run.Def();
    def->CIRCLE_LimitArcs = c.limitArcs;
    def->CIRCLE_LimitAngle = c.limitAngle;
    def->CIRCLE_Format = c.format;
    if (c.format == 2)
      PostSetLines(def->CIRCLE_BlockXY, {u"[CIR_PLANE][DELIMITER][G_CODE][DELIMITER][NEXT_X][DELIMITER][NEXT_Y]"
                                         u"[DELIMITER][NEXT_Z][DELIMITER][NEXT_R]"});
    const PostRun::Written posted = m.run.PostCl(
        {"RAPID\nGOTO/10,0,0\nFEDRAT/100\nGOTO/10,0,-1\n" + std::string(c.circle) + "\n" + c.end + "\nGOTO/20,0,-1\n"});
    EXPECT_EQ(PostProgramBody(posted.nc), "G00 X10. Y0. Z0.\nG01 Z-1. F100.\n" + std::string(c.expected)) << c.name;
  }
}

// A pending set-up (ROT4AXIS/ROT5AXIS) goes after the tool-change macro, or
// before it with TCORPOST_SETUPBEFORETOOLCHANGE; mode 1 writes the block of
// set-up 0, mode 0 that of set-up 1.
TEST(PostOperations, SetUpBlockAroundTheToolChange) {
  struct Case {
    const char* environment;
    const char* rotation;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "ROT4AXIS/30,CLW", "T1 M06\nG43 H1\nS1000 M03\n(SETUP1)\nG00 X10. Y10. Z5.\n"},
      {"1", "ROT4AXIS/30,CLW", "(SETUP1)\nT1 M06\nG43 H1\nS1000 M03\nG00 X10. Y10. Z5.\n"},
      {nullptr, "ROT5AXIS/30,CLW,10,CLW,0", "T1 M06\nG43 H1\nS1000 M03\n(SETUP0)\nG00 X10. Y10. Z5.\n"},
  };
  for (const Case& c : cases) {
    MillRun m;
    ScopedEnv setupFirst("TCORPOST_SETUPBEFORETOOLCHANGE", c.environment);
    ASSERT_EQ(m.run.prepared, 0);
    PostSetLines(m.run.Def()->SETUP_Setup0Block, {u"(SETUP0)"});
    PostSetLines(m.run.Def()->SETUP_Setup1Block, {u"(SETUP1)"});
    const PostRun::Written posted =
        m.run.PostCl({"LOADTL/1\nSPINDL/RPM,1000,CLW\n" + std::string(c.rotation) + "\nRAPID\nGOTO/10,10,5\n"}, 2);
    EXPECT_EQ(PostProgramBody(posted.nc), c.expected) << c.rotation << " " << (c.environment != nullptr);
  }
}

// The environment is read when the run starts: TXPOST_ZSCALEFACTOR scales Z.
TEST(PostOperations, ZScaleFromTheEnvironment) {
  MillRun m;
  ScopedEnv zScale("TXPOST_ZSCALEFACTOR", "2");
  ASSERT_EQ(m.run.prepared, 0);
  const PostRun::Written posted = m.run.PostCl({"RAPID\nGOTO/1,2,3\n"});
  EXPECT_EQ(PostProgramBody(posted.nc), "G00 X1. Y2. Z6.\n");
}

// A tool-axis GOTO in a three-axis job (no rotary axis named) is a plain
// position: its X, Y and Z go out as written, never wrapped onto no axis.
TEST(PostOperations, ToolAxisGotoWithoutRotaryAxisIsAPlainPosition) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  const PostRun::Written posted = m.run.PostCl({"RAPID\nGOTO/1,2,3,0,0,1\nFEDRAT/100\nGOTO/4,2,3,0,0,1\n"});
  EXPECT_EQ(PostProgramBody(posted.nc), "G00 X1. Y2. Z3.\nG01 X4. F100.\n");
}

// A handler's failure does not stop the loop; an expression that cannot be
// evaluated makes the run's status -1, and the records after it are posted.
TEST(PostOperations, FailuresAndTheStatus) {
  {
    MillRun m;
    ASSERT_EQ(m.run.prepared, 0);
    const PostRun::Written posted = m.run.PostCl({"RAPID\nGOTO/0,0,5\nCYCLE/BORE,ODD,5\nGOTO/1,0,5\n"});
    EXPECT_EQ(posted.result, 0);
    EXPECT_EQ(PostProgramBody(posted.nc), "G00 X0. Y0. Z5.\nX1.\n");
  }
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  PostSetLines(m.run.Def()->MOTION_LinearBlock, {u"[LINEAR][DELIMITER][NEXT_X] (E{1/0E})"});
  const PostRun::Written posted = m.run.PostCl({"FEDRAT/100\nGOTO/1,0,0\nGOTO/2,0,0\nRAPID\nGOTO/3,0,0\n"});
  EXPECT_EQ(posted.result, -1);
  EXPECT_EQ(PostGetPostingStatus(), -1);
  EXPECT_EQ(PostProgramBody(posted.nc), "G01 X1. (0.000000) F100.\nX2. (0.000000)\nG00 X3.\n");
}

// Text records the loop handles itself; any other keyword goes to the
// command dispatcher.
TEST(PostOperations, TextCommands) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  const PostRun::Written posted =
      m.run.PostCl({"CUTCOM/LEFT\nCUTCOM/OFF\nTOOLPATH_BOUNDS/1,2,3,4,5,6\nSETUP/FRONT\n"
                    "PPRINT/HELLO\nSPIRAL/0,10\n"});
  EXPECT_EQ(PostProgramBody(posted.nc), "G41\nG40\n(HELLO)\n");
  EXPECT_EQ(m.run.Text(u"[TOOLPATH_MIN_X]"), u"1.");
  EXPECT_EQ(m.run.Text(u"[TOOLPATH_MAX_Z]"), u"6.");
  EXPECT_EQ(m.run.Text(u"[SETUP_NAME]"), u"FRONT");
  // A spiral of lead 0 makes no turns.
  EXPECT_EQ(m.run.Var(u"[SPIRAL_ANGLE]")->DoubleValue, 0);
  EXPECT_EQ(m.run.Var(u"[SPIRAL_NUM_REV]")->DoubleValue, 0);
}

// The engine posts the CL form: GOTO5AX angles are degrees, scaled by
// GENERALMOTION_ScaleFactor after their conversion to radians, and a CYCLE
// line's cycle mark turns the cycle on, CYCLE/OFF off.
TEST(PostRuling, ClFormIsWhatTheEnginePosts) {
  {
    PostPlainEnvironment environment;
    PostRun run(PostDataFile("e2e/rotary.spm"));
    ASSERT_EQ(run.prepared, 0);
    EXPECT_DOUBLE_EQ(run.Def()->GENERALMOTION_ScaleFactor, 57.29577951308232);
    const PostRun::Written posted = run.PostCl({"FEDRAT/100\nGOTO5AX/1,2,3,30,CCLW,-45,CLW\n"});
    EXPECT_NE(PostLf(posted.nc).find("G01 X1. Y2. Z3. A30. B-45. F100.\n"), std::string::npos) << posted.nc;
  }
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  const PostRun::Written posted =
      m.run.PostCl({"RAPID\nGOTO/0,0,5\nCYCLE/DRILL,3,IPM,40,CLEAR,1\nGOTO/0,0,0\nGOTO/5,0,0\nCYCLE/OFF\n"});
  EXPECT_EQ(PostProgramBody(posted.nc), "G00 X0. Y0. Z5.\nG81 Z-3. R1. F40.0\nX5. Z-3. R1. F40.0\nG80\n");
}

// OutputGotoList writes the first GOTO of a list and takes the position of
// the GOTO after it; both are freed. Any other record stays at the head.
TEST(CPostOutputGotoList, WritesTheFirstGoto) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  CLS_t* source = nullptr;
  ASSERT_EQ(ClsCreate(&source), 0);
  ASSERT_EQ(ClsAppendFedrat(u"", 100, source), 0);
  CLSToolOp_t* records = source->records;
  source->records = nullptr;
  auto output = [&](FILE* nc, FILE* listing) {
    return m.run.post.OutputGotoList(m.run.Def(), m.run.Table(), nc, listing, 0, 1.0, &records, 0);
  };
  const PostRun::Written feed = m.run.Capture(output);
  EXPECT_EQ(feed.result, 0);
  EXPECT_EQ(feed.nc, "");
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records->type, CLS_FEDRAT);
  ClsFreeRing(&records);

  for (const POINT3_t& point : {POINT3_t{1, 2, 3}, POINT3_t{4, 5, 6}, POINT3_t{7, 8, 9}}) {
    ASSERT_EQ(ClsAppendGoto(&point, nullptr, source), 0);
  }
  records = source->records;
  source->records = nullptr;
  const PostRun::Written first = m.run.Capture(output);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(PostLf(first.nc), "G01 X1. Y2. Z3.\n");
  EXPECT_EQ(m.run.Var(u"[NEXT_X]")->DoubleValue, 4);
  EXPECT_EQ(RingCount(records), 1);
  const PostRun::Written last = m.run.Capture(output);
  EXPECT_EQ(last.result, -1);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(m.run.Capture(output).result, -1);
  ClsDestroy(&source);
}

TEST(CPostSetToolpathZRange, ExtentsOrUndefined) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  CLS_t* toolpath = nullptr;
  ASSERT_EQ(ClsCreate(&toolpath), 0);
  // The world frame of a toolpath read from CL.
  toolpath->msys.xAxis = {1, 0, 0};
  toolpath->msys.yAxis = {0, 1, 0};
  toolpath->msys.zAxis = {0, 0, 1};
  ASSERT_EQ(ClsAppendFedrat(u"", 100, toolpath), 0);
  EXPECT_EQ(m.run.post.SetToolpathZRange(m.run.Def(), m.run.Table(), toolpath), -1);
  EXPECT_EQ(m.run.Text(u"[MOP_TOOLPATH_MIN_Z]"), u"UNDEFINED");
  EXPECT_EQ(m.run.Text(u"[MOP_TOOLPATH_MAX_Z]"), u"UNDEFINED");
  for (const POINT3_t& point : {POINT3_t{0, 0, 5}, POINT3_t{1, 0, -2.5}}) {
    ASSERT_EQ(ClsAppendGoto(&point, nullptr, toolpath), 0);
  }
  EXPECT_EQ(m.run.post.SetToolpathZRange(m.run.Def(), m.run.Table(), toolpath), 0);
  EXPECT_EQ(m.run.Text(u"[MOP_TOOLPATH_MIN_Z]"), u"-2.5");
  EXPECT_EQ(m.run.Text(u"[MOP_TOOLPATH_MAX_Z]"), u"5.");
  ScopedErrorRecorder errors;
  EXPECT_EQ(m.run.post.SetToolpathZRange(m.run.Def(), nullptr, toolpath), ERR_NULL_OBJECT);
  ClsDestroy(&toolpath);
}

// Macro text may switch the motion mode behind the engine's back (a tool
// change that retracts with G00): the motion block after a macro states its
// motion code and feed again, so the cuts after it are not made at rapid.
TEST(PostOperations, MotionCodeIsStatedAfterMacros) {
  struct Case {
    const char* name;
    std::u16string toolChange;
    std::u16string cutStart;
    const char* expected;
  };
  const Case cases[] = {
      {"after a tool change", u"T[TOOL_NUM] M06\nG00 Z100.", u"",
       "T1 M06\nG00 Z100.\nG00 X0. Y0. Z5.\nG01 Z-1. F100.\nX10.\nT2 M06\nG00 Z100.\nG01 X10. Y0. Z-1. F100.\nX20.\n"},
      {"after a cut-motion start", u"T[TOOL_NUM] M06", u"G00 Z50.",
       "T1 M06\nG00 X0. Y0. Z5.\nG01 Z-1. F100.\nX10.\nT2 M06\nG01 X10. Y0. Z-1. F100.\nG00 Z50.\nG01 X20. F100.\n"},
  };
  for (const Case& c : cases) {
    MillRun m;
    ASSERT_EQ(m.run.prepared, 0);
    std::vector<std::u16string> lines;
    for (size_t at = 0; at <= c.toolChange.size();) {
      const size_t end = std::min(c.toolChange.find(u'\n', at), c.toolChange.size());
      lines.push_back(c.toolChange.substr(at, end - at));
      at = end + 1;
    }
    PostSetLines(m.run.Def()->TOOLCHANGE_FirstMacro, lines);
    PostSetLines(m.run.Def()->TOOLCHANGE_Macro, lines);
    m.run.SetText(u"[CUT_MOTION_START_BLK]", c.cutStart, 0);
    const PostRun::Written posted =
        m.run.PostCl({"LOADTL/1\nRAPID\nGOTO/0,0,5\nFEDRAT/100\nGOTO/0,0,-1\nGOTO/10,0,-1\n",
                      "LOADTL/2\nFEDRAT/100\nGOTO/10,0,-1\nPAINT/COLOR,3\nGOTO/20,0,-1\n"});
    EXPECT_EQ(PostProgramBody(posted.nc), c.expected) << c.name;
  }
}

// The move after a canned cycle states every coordinate: the cycle left the
// tool at its retract plane, not at the top of the last hole.
TEST(PostOperations, MoveAfterACycleStatesEveryCoordinate) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  const PostRun::Written posted = m.run.PostCl(
      {"RAPID\nGOTO/0,0,5\nFEDRAT/20\nCYCLE/DRILL,5,IPM,10,CLEAR,2\nGOTO/0,0,0\nCYCLE/OFF\nGOTO/3,0,0\nGOTO/6,0,0\n"});
  EXPECT_EQ(PostProgramBody(posted.nc), "G00 X0. Y0. Z5.\nG81 Z-5. R2. F10.0\nG80\nG01 X3. Y0. Z0. F20.\nX6.\n");
}

// An arc in a plane the definition has no arc lines for goes to its end as a
// straight move, so the position stays right, and the run reports it.
TEST(PostOperations, ArcWithoutABlockForItsPlaneIsAStraightMove) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  PostSetLines(m.run.Def()->CIRCLE_BlockZX, {});
  const PostRun::Written posted = m.run.PostCl(
      {"RAPID\nGOTO/10,0,0\nFEDRAT/100\nCIRCLE/0,0,0,0,1,0,10\nGOTO/0,0,10\nGOTO/0,5,10\nCIRCLE/10,5,10,0,0,1,10\n"
       "GOTO/20,5,10\n"});
  // The arc of the plane with lines is written as before.
  EXPECT_EQ(PostProgramBody(posted.nc), "G00 X10. Y0. Z0.\nG01 X0. Z10. F100.\nY5.\nG17 G03 X20. I10. J0.\n");
  EXPECT_EQ(m.run.Errors(), 1);
  EXPECT_NE(PostLf(posted.listing).find("No arc block for this plane"), std::string::npos) << posted.listing;
}

// Repeated full circles are cuts, each written however like the last.
TEST(PostOperations, RepeatedFullCirclesAreEachWritten) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  std::string cl = "RAPID\nGOTO/10,0,0\nFEDRAT/100\nGOTO/10,0,-1\n";
  for (int i = 0; i < 3; ++i) cl += "CIRCLE/0,0,-1,0,0,1,10\nGOTO/10,0,-1\n";
  EXPECT_EQ(PostProgramBody(m.run.PostCl({cl}).nc),
            "G00 X10. Y0. Z0.\nG01 Z-1. F100.\nG17 G03 I-10. J0.\nI-10. J0.\nI-10. J0.\n");
}

// A record with a value that is not a finite number, or an arc without a
// radius, writes no block and changes nothing: an error is counted and the
// listing names the record. The records after it are posted.
TEST(PostOperations, RecordsWithoutFiniteValuesAreRefused) {
  const char* const refused[] = {
      "GOTO/nan,inf,1",
      "GOTO/1,2,1e999",
      "FEDRAT/nan",
      "CIRCLE/0,0,-1,0,0,1,0",
      "CIRCLE/0,0,-1,0,0,1,nan",
      "CYCLE/TAP,RIGHT,8,TPI,nan",
      "SPINDL/inf,CLW",
      "LOADTL/2,LENGTH,nan",
      "COOLNT/nan,FLOOD",
      "HELIX/nan,1",
      "ROTABL/AAXIS,ABS,nan,CLW,0",
      "TOOLPATH_BOUNDS/0,0,0,nan,1,1",
  };
  for (const char* line : refused) {
    MillRun m;
    ASSERT_EQ(m.run.prepared, 0);
    const PostRun::Written posted =
        m.run.PostCl({std::string(kStart) + "FEDRAT/100\nGOTO/10,0,5\n" + line + "\nGOTO/20,0,5\n"});
    EXPECT_EQ(PostProgramBody(posted.nc), std::string(kToolStart) + "G01 Y0. F100.\nX20.\n") << line;
    EXPECT_EQ(m.run.Errors(), 1) << line;
    EXPECT_NE(PostLf(posted.listing).find("Record 6 not posted"), std::string::npos) << line << "\n" << posted.listing;
  }
}

// The user-defined taps 1 to 4 and the peck taps each post their own cycle:
// the reader keeps UD1..UD4 as the tap variant and the hand as the variant.
TEST(PostOperations, EveryTapCycleIsReachable) {
  struct Case {
    const char* cycle;
    char16_t (POSTDEF_t::*code)[PWR_TEXT_SIZE];
    PTRARRAY_t* POSTDEF_t::*lines;
    const char16_t* text;
  };
  const Case cases[] = {
      {"TAP,UD1,RIGHT", &POSTDEF_t::CYCLES_UDTap01, &POSTDEF_t::CYCLES_UDTap01Code, u"G84.1"},
      {"TAP,UD2,LEFT", &POSTDEF_t::CYCLES_UDTap02, &POSTDEF_t::CYCLES_UDTap02Code, u"G84.2"},
      {"TAP,UD3,RIGHT", &POSTDEF_t::CYCLES_UDTap03, &POSTDEF_t::CYCLES_UDTap03Code, u"G84.3"},
      {"TAP,UD4,RIGHT", &POSTDEF_t::CYCLES_UDTap04, &POSTDEF_t::CYCLES_UDTap04Code, u"G84.4"},
      {"PECK TAPPING,RIGHT", &POSTDEF_t::CYCLES_PeckTapClockwise, &POSTDEF_t::CYCLES_PeckTapCWCode, u"G84.5"},
      {"PECK TAPPING,LEFT", &POSTDEF_t::CYCLES_PeckTapCClockwise, &POSTDEF_t::CYCLES_PeckTapCCWCode, u"G84.6"},
  };
  for (const Case& c : cases) {
    MillRun m;
    ASSERT_EQ(m.run.prepared, 0);
    POSTDEF_t* def = m.run.Def();
    std::copy(c.text, c.text + std::char_traits<char16_t>::length(c.text) + 1, def->*c.code);
    PostSetLines(def->*c.lines, {u"[G_CODE] [NEXT_X] [NEXT_Y] Z[CYCL_Z-DEPTH] R[CYCL_Z+CLEAR]"});
    const PostRun::Written posted = m.run.PostCl(
        {"RAPID\nGOTO/0,0,5\nCYCLE/" + std::string(c.cycle) + ",8,TPI,1.25,CLEAR,2\nGOTO/10,0,0\nCYCLE/OFF\n"});
    const std::string code(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(PostProgramBody(posted.nc), "G00 X0. Y0. Z5.\n" + code + " X10. Z-8. R2.\nG80\n") << c.cycle;
  }
}

// CUTCOM with words after the side turns compensation on to that side.
TEST(PostOperations, CutterCompensationByItsFirstWord) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  const PostRun::Written posted = m.run.PostCl({"CUTCOM/LEFT,5\nCUTCOM/OFF\nCUTCOM/RIGHT,XYPLAN,7\nCUTCOM/LEFTOVER\n"});
  EXPECT_EQ(PostProgramBody(posted.nc), "G41\nG40\nG42\nG40\n");
}

// The end-of-block character ends every line the engine writes: program,
// macro, rapid, cycle and comment lines as well as linear and arc lines.
TEST(PostOperations, EveryLineEndsWithTheEndOfBlock) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  const char16_t semicolon[] = u";";
  std::copy(semicolon, semicolon + 2, m.run.Def()->GENERAL_EndBlockCharacter);
  const PostRun::Written posted =
      m.run.PostCl({"PPRINT/START\n" + std::string(kStart) +
                    "FEDRAT/100\nGOTO/20,10,5\nCIRCLE/20,0,5,0,0,1,10\nGOTO/20,-10,5\n"
                    "CYCLE/DRILL,5,IPM,50,CLEAR,2\nGOTO/30,0,0\nCYCLE/OFF\nRAPID\nGOTO/0,0,50\n"});
  const std::string nc = PostLf(posted.nc);
  EXPECT_EQ(nc,
            "%;\n(PROGRAM out.nc);\nG21 G90 G17 G40 G49 G80;\n(START);\nT1 M06;\nG43 H1;\nS1000 M03;\n"
            "G00 X10. Y10. Z5.;\nG01 X20. F100.;\nG17 G03 Y-10. I0. J-10.;\nG81 X30. Y0. Z-5. R2. F50.0;\nG80;\n"
            "G00 X0. Y0. Z50.;\nM05;\nM09;\nM30;\n%;\n");
}

// A spindle block only for a SPINDL command, with the definition's codes: a
// tool change before any SPINDL starts no spindle; after one, a tool change
// (whose macro may stop the spindle, as ngc.spm's does) starts it again.
TEST(PostOperations, SpindleBlocksComeFromSpindleCommands) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  const PostRun::Written posted =
      m.run.PostCl({"LOADTL/1\nRAPID\nGOTO/0,0,5\nSPINDL/RPM,800,CCLW\nGOTO/0,0,4\nSPINDL/RPM,800,CCLW\nGOTO/0,0,3\n",
                    "LOADTL/2\nSPINDL/RPM,800,CCLW\nGOTO/0,0,2\nLOADTL/3\nGOTO/0,0,1\n"});
  EXPECT_EQ(PostProgramBody(posted.nc),
            "T1 M06\nG43 H1\nG00 X0. Y0. Z5.\nS800 M04\nZ4.\nZ3.\nM05\nM09\nT2 M06\nG43 H2\nS800 M04\n"
            "G00 X0. Y0. Z2.\nM05\nM09\nT3 M06\nG43 H3\nS800 M04\nG00 X0. Y0. Z1.\n");
}

// Every COOLNT is honoured: a coolant named again after a tool change whose
// macro stopped it comes back; ON brings back the coolant last named and
// OFF writes its off code.
TEST(PostOperations, EveryCoolantCommandIsHonoured) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  PostSetLines(m.run.Def()->TOOLCHANGE_Macro, {u"M09", u"T[TOOL_NUM] M06"});
  const PostRun::Written posted = m.run.PostCl(
      {"LOADTL/1\nCOOLNT/FLOOD\nRAPID\nGOTO/0,0,5\nLOADTL/2\nCOOLNT/FLOOD\nGOTO/0,0,4\nLOADTL/3\nCOOLNT/ON\n"
       "GOTO/0,0,3\nCOOLNT/OFF\nGOTO/0,0,2\n"});
  EXPECT_EQ(PostProgramBody(posted.nc),
            "T1 M06\nG43 H1\nM08\nG00 X0. Y0. Z5.\nM09\nT2 M06\nM08\nG00 X0. Y0. Z4.\nM09\nT3 M06\nM08\n"
            "G00 X0. Y0. Z3.\nM09\nZ2.\n");
}

// Zero is written without a sign: under a negative scale and at the points
// where an arc is cut into pieces.
TEST(PostOperations, ZeroHasNoSign) {
  MillRun m;
  ASSERT_EQ(m.run.prepared, 0);
  m.run.Def()->MOTION_ScaleFactorX = -1;
  m.run.Def()->CIRCLE_LimitArcs = 1;
  m.run.Def()->CIRCLE_LimitAngle = 90;
  const PostRun::Written posted = m.run.PostCl(
      {"RAPID\nGOTO/0,5,0\nGOTO/-0.0004,6,0\nFEDRAT/100\nGOTO/10,0,0\nCIRCLE/0,0,0,0,0,1,10\nGOTO/-10,0,0\n"});
  EXPECT_EQ(PostProgramBody(posted.nc),
            "G00 X0. Y5. Z0.\nY6.\nG01 X-10. Y0. F100.\nG17 G02 X0. Y10. I10. J0.\nX10. Y0. I0. J-10.\n");
}
