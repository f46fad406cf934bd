/*
 * Checks the keyword and parameter text that ClsRecordToText writes for a toolpath record. Tables
 * drive most of it: a row appends one record to a fresh toolpath, the record is turned into text,
 * and the result code and both buffers are compared. The operation passed along matters for
 * MOTION/START, which can turn into a spindle command, and for cycles, which take their feed from
 * it. The remaining tests cover the limits: short buffers, a null record and spindle speeds that
 * do not fit an int.
 */
#include "clstext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsgrammar.h"
#include "clsmotion.h"
#include "feedparams.h"
#include "mop.h"

namespace {

// A stand-in tool: the record text only asks whether there is one.
alignas(16) unsigned char g_tool[16];

// An operation of the type with a tool and a feed block (cut feed 250,
// spindle speed -1200.7, maximum 3000.9) unless told otherwise.
MopPtr Operation(int32_t type, bool withTool = true, bool withFeeds = true, int32_t css = 0) {
  MOP_t* operation = nullptr;
  EXPECT_GE(MopCreateEmpty(type, u"OP", &operation), 0);
  // The pointer leads to static storage that holds no real tool, so it must be neither read as a
  // TOOL_t nor freed.
  if (withTool) operation->tool = reinterpret_cast<TOOL_t*>(g_tool);
  if (withFeeds) {
    EXPECT_GE(FeedParamsCreate(&operation->feeds), 0);
    operation->feeds->cutFeed = 250;
    // The fractions tell cutting off from rounding: the texts expect -1200 and 3000, where
    // rounding would give -1201 and 3001.
    operation->feeds->spindleSpeed = -1200.7;
    operation->feeds->maxSpindleSpeed = 3000.9;
    operation->feeds->cssFlag = css;
  }
  return MopPtr(operation);
}

// One row of the record table. The operation is borrowed and may be null. A result of 0 goes with
// an empty keyword and empty parameters.
struct TextCase {
  const char* name;
  std::function<void(CLS_t*)> build;  // appends the one record
  const MOP_t* operation;
  int32_t result;
  std::u16string keyword;
  std::u16string params;
};

// The records form a ring, so the one before the head is the newest. The tests append a record
// before they call this.
CLSToolOp_t* Last(CLS_t* toolpath) { return BsListPrev(toolpath->records); }

// Fixes the cycle's numbers so that rows differ just in kind and variants. The 99 appears in none
// of the expected texts; the feed shown there is the operation's 250.
void AppendCycle(CLS_t* toolpath, int32_t kind, int32_t variant, int32_t tapVariant) {
  EXPECT_GE(ClsAppendCycle(kind, variant, tapVariant, 5, 20, 99, 2, 1.5, 0.5, 90, toolpath), 0);
}

void AppendRotation(CLS_t* toolpath, int32_t mode) {
  EXPECT_GE(ClsAppendRotAxis(true, u"A", 30, true, u"B", 45, false, 0, toolpath, nullptr), 0);
  // Mode and the alternative angles are not passed to the append call above, so they are written
  // into the new record's payload. Mode 0 prints one axis, mode 1 both axes with the alternative
  // angles in brackets, and mode 2 leaves the parameters empty.
  auto* rotation = ClsPayload<CLSROTAXIS_t>(Last(toolpath));
  rotation->mode = mode;
  rotation->altPrimaryAngle = -150;
  rotation->altSecondaryAngle = -45;
}

TEST(ClsRecordToText, EveryTypeAndItsText) {
  // The operations must outlive the table, which keeps raw pointers to them. Turning (401) adds
  // MAXRPM to the spindle text that milling (1) gives.
  const MopPtr milling = Operation(1);
  const MopPtr turning = Operation(401);
  // Constant surface speed swaps RPM for CSS and adds MAXRPM, even though the type is 1.
  const MopPtr css = Operation(1, true, true, 1);
  // Without a tool, without feeds or without an operation there is no spindle text, and the record
  // stays MOTION with START.
  const MopPtr noTool = Operation(1, false);
  const MopPtr noFeeds = Operation(1, true, false);
  // The lambdas below capture these by reference, so they must stay alive until the loop has run.
  // GOTO5AX prints the machine position (4, 5, 6) and not the tip p, with pi / 6 shown as 30
  // degrees.
  const POINT3_t p{1, 2, 3}, axis{0, 0, 1}, machine{4, 5, 6};
  const double nan = std::nan("");
  // Number formats vary by record: FEDRAT shows two decimals after a unit and six without one, and
  // the two-axis rotation shows two where the one-axis form shows six. A feed change of 1 + 1e-15
  // reads RESTORE, so the comparison with 1 has a tolerance. Marker 210 has no name and reads
  // UNKNOWN.
  const std::vector<TextCase> cases = {
      {"RAPID", [](CLS_t* t) { AppendBare(CLS_RAPID, t); }, nullptr, 1, u"RAPID", u""},
      {"FEDRAT with unit", [](CLS_t* t) { EXPECT_GE(ClsAppendFedrat(u"IPM", 12.5, t), 0); }, nullptr, 1, u"FEDRAT",
       u"IPM, 12.50"},
      {"FEDRAT without unit", [](CLS_t* t) { EXPECT_GE(ClsAppendFedrat(u"", 12.5, t), 0); }, nullptr, 1, u"FEDRAT",
       u"12.500000"},
      {"GOTO", [&](CLS_t* t) { EXPECT_GE(ClsAppendGoto(&p, nullptr, t), 0); }, nullptr, 1, u"GOTO",
       u"1.000000,2.000000,3.000000"},
      {"GOTO with a NaN x",
       [&](CLS_t* t) {
         // A NaN coordinate suppresses the whole text: the result is 0 and both buffers are empty.
         const POINT3_t q{nan, 2, 3};
         EXPECT_GE(ClsAppendGoto(&q, nullptr, t), 0);
       },
       nullptr, 0, u"", u""},
      {"GOTO with tool axis", [&](CLS_t* t) { EXPECT_GE(ClsAppendGotoAxis(&p, &axis, t), 0); }, nullptr, 1, u"GOTO",
       u"1.000000,2.000000,3.000000,0.000000,0.000000,1.000000"},
      {"GOTO with tool axis and a NaN z",
       [&](CLS_t* t) {
         const POINT3_t q{1, 2, nan};
         EXPECT_GE(ClsAppendGotoAxis(&q, &axis, t), 0);
       },
       nullptr, 0, u"", u""},
      {"GOTO5AX: machine position, angles in degrees",
       [&](CLS_t* t) { EXPECT_GE(ClsAppendGoto5Ax(&p, &axis, &machine, &axis, M_PI / 6, 1, -M_PI / 4, -1, t), 0); },
       nullptr, 1, u"GOTO", u"4.000000,5.000000,6.000000,30.000,-45.000"},
      {"GOTO5AX with a NaN tip",
       [&](CLS_t* t) {
         // The tip is not part of the printed text, yet a NaN in it still rejects the record.
         const POINT3_t q{1, nan, 3};
         EXPECT_GE(ClsAppendGoto5Ax(&q, &axis, &machine, &axis, 0, 0, 0, 0, t), 0);
       },
       nullptr, 0, u"", u""},
      {"CIRCLE", [&](CLS_t* t) { EXPECT_GE(ClsAppendArc(&p, &axis, 2.5, t, nullptr), 0); }, nullptr, 1, u"CIRCLE",
       u"1.000000,2.000000,3.000000,0.000000,0.000000,1.000000,2.500000"},
      {"HPARMS", [&](CLS_t* t) { EXPECT_GE(ClsAppendHParms(&p, &axis, 2.5, t), 0); }, nullptr, 1, u"CIRCLE",
       u"1.000000,2.000000,3.000000,0.000000,0.000000,1.000000,2.500000"},
      {"SPARMS", [&](CLS_t* t) { EXPECT_GE(ClsAppendSParms(&p, &axis, 2.5, t), 0); }, nullptr, 1, u"CIRCLE",
       u"1.000000,2.000000,3.000000,0.000000,0.000000,1.000000,2.500000"},
      {"PAINT is labelled FEDRAT",
       [](CLS_t* t) { ClsCopyText(ClsPayload<CLSPAINT_t>(AppendBare(CLS_PAINT, t))->text, u"GREEN"); }, nullptr, 1,
       u"FEDRAT", u"GREEN"},
      {"text", [](CLS_t* t) { EXPECT_GE(ClsAppendText(u"COOLNT", u"FLOOD", t), 0); }, milling.get(), 1, u"COOLNT",
       u"FLOOD"},
      {"MOTION/START", [](CLS_t* t) { EXPECT_GE(ClsAppendText(u"MOTION", u"START", t), 0); }, milling.get(), 1,
       u"SPINDL", u"RPM,-1200,CLW"},
      {"MOTION/START, turning", [](CLS_t* t) { EXPECT_GE(ClsAppendText(u"MOTION", u"START", t), 0); }, turning.get(), 1,
       u"SPINDL", u"RPM,-1200,CLW,MAXRPM,3000"},
      {"MOTION/START, constant surface speed", [](CLS_t* t) { EXPECT_GE(ClsAppendText(u"MOTION", u"START", t), 0); },
       css.get(), 1, u"SPINDL", u"CSS,-1200,CLW,MAXRPM,3000"},
      {"MOTION/START without tool", [](CLS_t* t) { EXPECT_GE(ClsAppendText(u"MOTION", u"START", t), 0); }, noTool.get(),
       1, u"MOTION", u"START"},
      {"MOTION/START without feeds", [](CLS_t* t) { EXPECT_GE(ClsAppendText(u"MOTION", u"START", t), 0); },
       noFeeds.get(), 1, u"MOTION", u"START"},
      {"MOTION/START without operation", [](CLS_t* t) { EXPECT_GE(ClsAppendText(u"MOTION", u"START", t), 0); }, nullptr,
       1, u"MOTION", u"START"},
      {"marker", [](CLS_t* t) { EXPECT_GE(ClsAppendColor(CLS_MOTION_RETRACT, t), 0); }, nullptr, 1, u"MARKER",
       u"RETRACT"},
      {"marker without a name", [](CLS_t* t) { EXPECT_GE(ClsAppendColor(210, t), 0); }, nullptr, 1, u"MARKER",
       u"UNKNOWN"},
      {"ROTATE absolute",
       [&](CLS_t* t) {
         const CLSROTATESETTINGS_t s{0, 1, 1, 15, 1};
         EXPECT_GE(ClsAppendRotate(1, &p, &s, t), 0);
       },
       nullptr, 1, u"ROTABL", u"BAXIS,ABS,15.000000,CLW"},
      {"ROTATE incremental about no known axis",
       [&](CLS_t* t) {
         // Axis 5 has no name, so the text starts at INC without a leading comma, where axis 1
         // gives BAXIS. The angle keeps its sign beside the direction word.
         const CLSROTATESETTINGS_t s{0, 0, 1, -15, 0};
         EXPECT_GE(ClsAppendRotate(5, &p, &s, t), 0);
       },
       nullptr, 1, u"ROTABL", u"INC,-15.000000,CCLW"},
      {"HELIX", [](CLS_t* t) { EXPECT_GE(ClsAppendHelix(0.5, 4, t), 0); }, nullptr, 1, u"HELIX", u"0.500000,4.000000"},
      {"SPIRAL", [](CLS_t* t) { EXPECT_GE(ClsAppendSpiral(0.5, 4, t), 0); }, nullptr, 1, u"SPIRAL",
       u"0.500000,4.000000"},
      {"rotation of one axis", [](CLS_t* t) { AppendRotation(t, 0); }, nullptr, 1, u"ROTAXIS", u"PAXIS,30.000000,CLW"},
      {"rotation of two axes", [](CLS_t* t) { AppendRotation(t, 1); }, nullptr, 1, u"ROTAXIS",
       u"PAXIS,30.00(-150.00),CLW,SAXIS,45.00(-45.00),CCLW"},
      {"rotation of another mode", [](CLS_t* t) { AppendRotation(t, 2); }, nullptr, 1, u"ROTAXIS", u""},
      {"FEED CHANGE restoring", [](CLS_t* t) { EXPECT_GE(ClsAppendFeedChange(1.0 + 1e-15, t), 0); }, nullptr, 1,
       u"FEED CHANGE", u"RESTORE"},
      {"FEED CHANGE", [](CLS_t* t) { EXPECT_GE(ClsAppendFeedChange(0.5, t), 0); }, nullptr, 1, u"FEED CHANGE",
       u"0.500000"},
      {"DWELL has none", [](CLS_t* t) { EXPECT_GE(ClsAppendDwell(1, t), 0); }, nullptr, 0, u"", u""},
      {"STKBOX has none", [](CLS_t* t) { AppendBare(CLS_STKBOX, t); }, nullptr, 0, u"", u""},
  };
  for (const TextCase& c : cases) {
    ToolpathPtr toolpath = NewToolpath();
    c.build(toolpath.get());
    // Filled beforehand so that rows expecting empty strings prove the buffers are cleared, also
    // when the result is 0.
    char16_t keyword[CLS_RECORD_KEYWORD_SIZE] = u"stale";
    char16_t params[CLS_PARAMS_SIZE] = u"stale";
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    EXPECT_EQ(
        ClsRecordToText(c.operation, Last(toolpath.get()), keyword, CLS_RECORD_KEYWORD_SIZE, params, CLS_PARAMS_SIZE),
        c.result)
        << c.name;
    EXPECT_EQ(std::u16string(keyword), c.keyword) << c.name;
    EXPECT_EQ(std::u16string(params), c.params) << c.name;
  }
}

// One row of the cycle table. Keyword and result are not listed, as the rows share CYCLE and 1,
// even where the parameters are empty.
struct CycleCase {
  int32_t kind;
  int32_t variant;
  int32_t tapVariant;
  std::u16string params;
};

TEST(ClsRecordToText, CycleTexts) {
  // Depth 5, pitch 20, clearance 2, increment 1.5, dwell 0.5, orientation 90;
  // the feed is the operation's cut feed, 250.
  const MopPtr milling = Operation(100);
  // The kind picks the family and the variants add words and fields. INCR comes with drill
  // variants 2 and 4, ORIENT with bore variant 6 and with kind 130. Taps show TPI 20 in place of
  // the feed and have no DWELL. Variant 10 reads PECK TAPPING with tap variant 24 but TAP,UD4 with
  // 23. A variant of -1 keeps the word BORE for kind 120, while kinds 110 and 130 then start at
  // the depth.
  const std::vector<CycleCase> cases = {
      {100, 1, 0, u"DRILL,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000"},
      {100, 2, 0, u"DRILL,DEEP,5.000000,IPM,250.000000,CLEAR,2.000000,INCR,1.500000,DWELL,0.500000"},
      {100, 3, 0, u"DRILL,CSINK,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000"},
      {100, 4, 0, u"DRILL,BRKCHP,5.000000,IPM,250.000000,CLEAR,2.000000,INCR,1.500000,DWELL,0.500000"},
      {100, 11, 0, u"DRILL,UD1,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000"},
      {100, 21, 0, u"DRILL,UD4,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000"},
      {100, 7, 0, u"DRILL,,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000"},
      {110, 9, 13, u"TAP,RIGHT,5.000000,TPI,20.000000,CLEAR,2.000000"},
      {110, 10, 24, u"PECK TAPPING,LEFT,5.000000,TPI,20.000000,CLEAR,2.000000"},
      {110, 9, 15, u"TAP,UD2,RIGHT,5.000000,TPI,20.000000,CLEAR,2.000000"},
      {110, 10, 23, u"TAP,UD4,LEFT,5.000000,TPI,20.000000,CLEAR,2.000000"},
      {110, -1, 0, u"5.000000,TPI,20.000000,CLEAR,2.000000"},
      {120, 5, 0, u"BORE,DRAG,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000"},
      {120, 6, 0, u"BORE,NODRAG,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000,ORIENT,90.000000"},
      {120, 19, 0, u"BORE,UD2,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000"},
      {120, -1, 0, u"BORE,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000"},
      {130, 8, 0, u"BORE,BACK,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000,ORIENT,90.000000"},
      {130, 17, 0, u"BORE,BACK,UD2,5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000,ORIENT,90.000000"},
      {130, -1, 0, u"5.000000,IPM,250.000000,CLEAR,2.000000,DWELL,0.500000,ORIENT,90.000000"},
      {0, 0, 0, u""},
      {140, 1, 0, u""},
  };
  for (const CycleCase& c : cases) {
    ToolpathPtr toolpath = NewToolpath();
    // The toolpath is new, so the head of its ring is the cycle just appended.
    AppendCycle(toolpath.get(), c.kind, c.variant, c.tapVariant);
    char16_t keyword[CLS_RECORD_KEYWORD_SIZE];
    char16_t params[CLS_PARAMS_SIZE];
    EXPECT_EQ(
        ClsRecordToText(milling.get(), toolpath->records, keyword, CLS_RECORD_KEYWORD_SIZE, params, CLS_PARAMS_SIZE), 1)
        << c.kind << "/" << c.variant;
    EXPECT_EQ(std::u16string(keyword), u"CYCLE");
    EXPECT_EQ(std::u16string(params), c.params) << c.kind << "/" << c.variant << "/" << c.tapVariant;
  }
  // Without feeds the feed is -1.
  ToolpathPtr toolpath = NewToolpath();
  AppendCycle(toolpath.get(), 100, 1, 0);
  char16_t params[CLS_PARAMS_SIZE];
  char16_t keyword[CLS_RECORD_KEYWORD_SIZE];
  const MopPtr bare = Operation(100, true, false);
  // Covers an operation without feeds and no operation at all. The casts give both list entries
  // one type, which the loop needs to deduce the list.
  for (const MOP_t* operation : {static_cast<const MOP_t*>(bare.get()), static_cast<const MOP_t*>(nullptr)}) {
    ClsRecordToText(operation, toolpath->records, keyword, CLS_RECORD_KEYWORD_SIZE, params, CLS_PARAMS_SIZE);
    EXPECT_EQ(std::u16string(params), u"DRILL,5.000000,IPM,-1.000000,CLEAR,2.000000,DWELL,0.500000");
  }
}

TEST(ClsRecordToText, BuffersAreCutToTheirSizes) {
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_GE(ClsAppendFeedChange(0.5, toolpath.get()), 0);
  // The arrays are longer than the sizes passed below, so there is room behind the stated end to
  // watch for stray writes.
  char16_t keyword[8];
  char16_t params[12];
  std::fill(std::begin(keyword), std::end(keyword), u'#');
  std::fill(std::begin(params), std::end(params), u'#');
  // A size includes the terminator: 5 leaves four letters of FEED CHANGE, and 4 leaves 0.5 of
  // 0.500000.
  EXPECT_EQ(ClsRecordToText(nullptr, toolpath->records, keyword, 5, params, 4), 1);
  EXPECT_EQ(std::u16string(keyword), u"FEED");
  EXPECT_EQ(std::u16string(params), u"0.5");
  // The first element past each stated size must still hold its filler.
  EXPECT_EQ(keyword[5], u'#');
  EXPECT_EQ(params[4], u'#');

  // A long text record into small buffers, and a size of one.
  EXPECT_GE(ClsAppendText(u"PPRINTPPRINTPPRINT", std::u16string(1023, u'x').c_str(), toolpath.get()), 0);
  std::fill(std::begin(params), std::end(params), u'#');
  // Size 8 keeps seven letters of the keyword, and size 1 has room for the terminator alone.
  EXPECT_EQ(ClsRecordToText(nullptr, Last(toolpath.get()), keyword, 8, params, 1), 1);
  EXPECT_EQ(std::u16string(keyword), u"PPRINTP");
  EXPECT_EQ(params[0], 0);
  EXPECT_EQ(params[1], u'#');

  // Null buffers and sizes below 1 are left alone.
  params[0] = u'#';
  // The result is still 1, since it tells whether the record has a text and not whether it was
  // stored.
  EXPECT_EQ(ClsRecordToText(nullptr, toolpath->records, nullptr, 8, params, 0), 1);
  EXPECT_EQ(params[0], u'#');
}

TEST(ClsRecordToText, NullRecordGivesZeroAndEmptyBuffers) {
  // Old contents make sure the empty strings below come from the call.
  char16_t keyword[CLS_RECORD_KEYWORD_SIZE] = u"stale";
  char16_t params[CLS_PARAMS_SIZE] = u"stale";
  EXPECT_EQ(ClsRecordToText(nullptr, nullptr, keyword, CLS_RECORD_KEYWORD_SIZE, params, CLS_PARAMS_SIZE), 0);
  EXPECT_EQ(keyword[0], 0);
  EXPECT_EQ(params[0], 0);
}

TEST(ClsRecordToText, SpindleSpeedsBeyondTheIntRangeAreClamped) {
  // A turning operation, so that the spindle speed and the maximum both appear in one text.
  const MopPtr operation = Operation(401);
  // Converting a double outside the int range is undefined in C++, so the limit has to be applied
  // before the cast. 1e300 becomes the largest int, 2147483647, and the NaN maximum becomes 0.
  operation->feeds->spindleSpeed = 1e300;
  operation->feeds->maxSpindleSpeed = std::nan("");
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_GE(ClsAppendText(u"MOTION", u"START", toolpath.get()), 0);
  char16_t keyword[CLS_RECORD_KEYWORD_SIZE];
  char16_t params[CLS_PARAMS_SIZE];
  EXPECT_EQ(
      ClsRecordToText(operation.get(), toolpath->records, keyword, CLS_RECORD_KEYWORD_SIZE, params, CLS_PARAMS_SIZE),
      1);
  EXPECT_EQ(std::u16string(params), u"RPM,2147483647,CLW,MAXRPM,0");
}

}  // namespace
