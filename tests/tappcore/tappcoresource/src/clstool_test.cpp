/*
 * Exercises the functions that stamp another tool into a toolpath, rebuild its prologue, shift its
 * points by tool offsets, and check or convert tool-axis moves for rotary machines. A test builds
 * a toolpath, lets the call change it in place, and reads the result back as texts, record types
 * or payload points. The records form a ring that starts at toolpath->records, so expectations
 * name them by their index in RingNodes. Calls expected to fail run under a ScopedErrorRecorder,
 * and AllocFault makes a chosen allocation fail so that the state left behind can be compared.
 */
#include "clstool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "error.h"
#include "error_recorder.h"
#include "machine_fixture.h"
#include "mtool.h"
#include "operation_fixture.h"
#include "ttool.h"

namespace {

const double kOrigin[3] = {0, 0, 0};
const double kAxes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const FRAME_t kIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

std::u16string Params(const CLSToolOp_t* record) { return ClsPayload<CLSTEXT_t>(record)->params; }
std::u16string Keyword(const CLSToolOp_t* record) { return ClsPayload<CLSTEXT_t>(record)->keyword; }

// The text records of a toolpath as "KEYWORD/params".
std::vector<std::u16string> Texts(const CLS_t* toolpath) {
  std::vector<std::u16string> texts;
  for (const CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_TEXT) texts.push_back(Keyword(record) + u"/" + Params(record));
  }
  return texts;
}

// Uses EXPECT_EQ because the fatal ASSERT macros of GoogleTest need a function that returns void.
// After a failed build the caller therefore still goes on with whatever pointer came back. A
// unitFlag of 1 gives MODE/UNIT,4.
ToolpathPtr PrologueOf(const TOOL_t* tool, int32_t unitFlag = 0) {
  CLS_t* toolpath = nullptr;
  EXPECT_EQ(ClsBuildPrologue(unitFlag, u"Tasche", u"Alt", tool, kOrigin, kAxes, &toolpath), 0);
  return ToolpathPtr(toolpath);
}

// A tolerance of 0 turns this into an exact comparison, which tests use where a point must not
// have been touched or must be a plain copy.
void ExpectPoint(const POINT3_t& p, const POINT3_t& q, double tolerance = 1e-12) {
  EXPECT_NEAR(p.x, q.x, tolerance);
  EXPECT_NEAR(p.y, q.y, tolerance);
  EXPECT_NEAR(p.z, q.z, tolerance);
}

// ---- Tool stamps ----

TEST(ClsSetTool, StampsTheMillIntoHeaderAndToolRecords) {
  ToolPtr old = MakeDrillTool({});
  ToolPtr mill = MakeMillTool({.diameter = 10, .cornerRadius = 1, .overallLength = 50, .number = 7, .flutes = 3});
  ToolpathPtr toolpath = PrologueOf(old.get());
  // Two header values that the stamp must leave alone; the odd numbers make an overwrite visible
  // below.
  toolpath->tipAngle = 33;
  toolpath->extraToolValue = 44;
  EXPECT_GE(ClsAppendText(u"CUTTER", u"second", toolpath.get()), 0);
  ASSERT_EQ(ClsSetTool(nullptr, mill.get(), toolpath.get()), 0);
  EXPECT_EQ(std::u16string(toolpath->toolName), u"Mill");
  // The header holds the radius, 10 / 2 = 5, whereas the CUTTER text starts with the diameter.
  EXPECT_EQ(toolpath->toolRadius, 5);
  EXPECT_EQ(toolpath->cornerRadius, 1);
  // Two lengths are in play: the header takes 20, while CUTTER and LOADTL carry the overall length
  // of 50 passed to the helper.
  EXPECT_EQ(toolpath->toolLength, 20);  // the flute length
  EXPECT_EQ(toolpath->taperAngle, 0);
  EXPECT_EQ(toolpath->tipAngle, 33);  // the values after the fourth stay
  EXPECT_EQ(toolpath->extraToolValue, 44);
  const std::vector<std::u16string> texts = Texts(toolpath.get());
  // The third number is the radius less the corner radius: 5 - 1 = 4. The mill without a corner
  // radius further down shows 5 - 0 = 5 in the same place.
  EXPECT_EQ(texts[1], u"CUTTER/10.000000,1.000000,4.000000,1.000000,0.000000,0.000000,50.000000");
  EXPECT_EQ(texts[2], u"LOADTL/7,LENGTH,50.000000");
  EXPECT_EQ(texts.back(), u"CUTTER/second");  // only the first of a keyword
  // The same texts as a prologue built for the mill.
  ToolpathPtr fresh = PrologueOf(mill.get());
  const std::vector<std::u16string> freshTexts = Texts(fresh.get());
  // The end() - 1 drops the appended CUTTER/second, which the fresh prologue does not have. What
  // remains has to match text for text, so a change to the prologue's wording must be made in the
  // stamp as well.
  EXPECT_EQ(std::vector<std::u16string>(texts.begin(), texts.end() - 1), freshTexts);
}

// One toolpath is stamped twice in a row, mill to drill to turning tool, so the second stamp has
// to find and replace what the first one wrote.
TEST(ClsSetTool, DrillAndTurningTexts) {
  ToolPtr mill = MakeMillTool({});
  ToolPtr drill = MakeDrillTool({.tipAngle = 118});
  ToolPtr turn = MakeTurnTool({.number = 3});
  ToolpathPtr toolpath = PrologueOf(mill.get());
  ASSERT_EQ(ClsSetTool(nullptr, drill.get(), toolpath.get()), 0);
  // The fifth number comes from the tip angle: 90 - 118 / 2 = 31. The third is again the radius
  // less the corner radius, 8 / 2 - 0 = 4.
  EXPECT_EQ(Texts(toolpath.get())[1], u"CUTTER/8.000000,0.000000,4.000000,0.000000,31.000000,0.000000,80.000000");
  ASSERT_EQ(ClsSetTool(nullptr, turn.get(), toolpath.get()), 0);
  const std::vector<std::u16string> texts = Texts(toolpath.get());
  // A turning tool's LOADTL has the number alone, without the LENGTH part that the mill's text
  // carries.
  EXPECT_EQ(texts[2], u"LOADTL/3");
  EXPECT_EQ(texts[3], u"TLDATA/3,0,0,0,0.000000");
  EXPECT_EQ(toolpath->cornerRadius, 0);
  EXPECT_EQ(toolpath->toolLength, 0);
}

// The name goes into the first PPRINT record whose text begins with OPERATION. The ordinary remark
// before it is passed over and the second OPERATION line keeps its text.
TEST(ClsSetTool, OperationNameAndMissingRecords) {
  ToolpathPtr toolpath = ToolpathBuilder()
                             .Text(u"PPRINT", u"Kommentar")
                             .Text(u"PPRINT", u"OPERATION: Alt")
                             .Text(u"PPRINT", u"OPERATION: zweite")
                             .Goto(0, 0, 0)
                             .Take();
  // A null tool is allowed here and means that just the name is stamped.
  ASSERT_EQ(ClsSetTool(u"Neu", nullptr, toolpath.get()), 0);
  EXPECT_EQ(Texts(toolpath.get()),
            (std::vector<std::u16string>{u"PPRINT/Kommentar", u"PPRINT/OPERATION: Neu", u"PPRINT/OPERATION: zweite"}));
  // No record to change: nothing changes, and a tool without CUTTER, LOADTL
  // or TLDATA records changes the header only.
  ToolpathPtr bare = ToolpathBuilder().Text(u"PPRINT", u"Kommentar").Take();
  ToolPtr mill = MakeMillTool({});
  ASSERT_EQ(ClsSetTool(u"Neu", mill.get(), bare.get()), 0);
  EXPECT_EQ(Texts(bare.get()), std::vector<std::u16string>{u"PPRINT/Kommentar"});
  // The header is stamped even though there was no tool record to rewrite: the helper's mill has a
  // radius of 5.
  EXPECT_EQ(bare->toolRadius, 5);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(ClsSetTool(u"Neu", mill.get(), nullptr), ERR_NULL_OBJECT);
}

// A text record's block takes the room of its text: stamping a longer text
// gives the record a new block (the sanitizer sees a write past the old one).
TEST(ClsSetTool, TextsLongerThanTheRecordsHeld) {
  ToolPtr mill = MakeMillTool({.diameter = 10, .cornerRadius = 0, .overallLength = 60, .number = 12});
  // Each text here is shorter than the one that replaces it, down to empty ones. The bare
  // OPERATION, without colon or name, still counts as the operation line.
  ToolpathPtr toolpath = ToolpathBuilder()
                             .Text(u"CUTTER", u"")
                             .Text(u"LOADTL", u"1")
                             .Text(u"TLDATA", u"")
                             .Text(u"PPRINT", u"OPERATION")
                             .Take();
  const std::u16string name(300, u'N');
  ASSERT_EQ(ClsSetTool(name.c_str(), mill.get(), toolpath.get()), 0);
  const std::vector<std::u16string> texts = Texts(toolpath.get());
  EXPECT_EQ(texts[0], u"CUTTER/10.000000,0.000000,5.000000,0.000000,0.000000,0.000000,60.000000");
  EXPECT_EQ(texts[1], u"LOADTL/12,LENGTH,60.000000");
  // Compares the tool number at the front and leaves the rest open, because the remaining values
  // come from the helper's defaults.
  EXPECT_EQ(texts[2].substr(0, 10), u"TLDATA/12,");
  EXPECT_EQ(texts[3], u"PPRINT/OPERATION: " + name);
  // Copying afterwards walks the ring once more and reads the records that were given new blocks,
  // so a bad link or a wrong size would show up as a difference in the texts.
  ToolpathPtr copy = NewToolpath();
  ASSERT_EQ(ClsCopy(toolpath.get(), OwnedOut(copy)), 0);
  EXPECT_EQ(Texts(copy.get()), texts);
}

TEST(ClsRebuildPrologue, NewPrologueBeforeTheKeptMotion) {
  ToolPtr old = MakeDrillTool({});
  ToolPtr mill = MakeMillTool({.number = 9});
  ToolpathPtr toolpath = PrologueOf(old.get(), 1);  // MODE/UNIT,4
  // Set by hand to a name that differs from the one passed to the rebuild, to prove at the end
  // that the rebuild changes records and not the header.
  ClsCopyText(toolpath->toolName, u"Bohrer");
  EXPECT_GE(ClsAppendColor(101, toolpath.get()), 0);
  const POINT3_t point{1, 2, 3};
  EXPECT_GE(ClsAppendGoto(&point, nullptr, toolpath.get()), 0);
  // The marker comes from the two appends above, since the plain prologue built below as the
  // expected value has none. Its address is kept to tell a moved record from a copied one.
  CLSToolOp_t* oldMarker = ClsFindMotionStart(toolpath.get());
  ASSERT_EQ(ClsRebuildPrologue(u"Fraeser", mill.get(), toolpath.get()), 0);
  // The rebuild is given no unit flag, yet its result has to equal a prologue built with flag 1.
  // The unit must therefore be carried over from the toolpath itself.
  ToolpathPtr expected = PrologueOf(mill.get(), 1);
  std::vector<std::u16string> texts = Texts(expected.get());
  texts.push_back(u"MOTION/START");
  EXPECT_EQ(Texts(toolpath.get()), texts);
  const std::vector<CLSToolOp_t*> records = RingNodes(toolpath->records);
  // Guards the index below: with fewer than three records the unsigned size() - 3 would wrap
  // around.
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[records.size() - 3], oldMarker);  // the kept motion, as it was
  EXPECT_EQ(records.back()->type, CLS_GOTO);
  EXPECT_EQ(std::u16string(toolpath->toolName), u"Bohrer");  // the header stays
}

// Without a motion marker there is no point to cut at, so the old records stay in full behind the
// new prologue. The old MODE record then appears a second time, just before the GOTO.
TEST(ClsRebuildPrologue, WithoutMarkerAndOnFailure) {
  ToolPtr mill = MakeMillTool({});
  ToolpathPtr toolpath = ToolpathBuilder().Text(u"MODE", u"UNIT,1").Goto(0, 0, 1).Take();
  ASSERT_EQ(ClsRebuildPrologue(u"T", mill.get(), toolpath.get()), 0);
  std::vector<int32_t> types = RecordTypes(toolpath.get());
  EXPECT_EQ(types.back(), CLS_GOTO);
  EXPECT_EQ(types[types.size() - 2], CLS_TEXT);  // the old MODE record, kept
  EXPECT_EQ(Texts(toolpath.get()).front(), u"MODE/UNIT,1");
  // A prologue that cannot be built leaves the toolpath as it was.
  ScopedErrorRecorder recorder;
  const std::vector<CLSToolOp_t*> before = RingNodes(toolpath->records);
  {
    // The inner braces end the fault before RingNodes allocates its vector for the comparison.
    AllocFault fault(1);
    EXPECT_EQ(ClsRebuildPrologue(u"T", mill.get(), toolpath.get()), ERR_OUT_OF_MEMORY);
  }
  // Compares node addresses, so the records must be the same ones in the same order and not equal
  // replacements.
  EXPECT_EQ(RingNodes(toolpath->records), before);
  // Unlike ClsSetTool, which accepts a null tool, the rebuild cannot do without one.
  EXPECT_EQ(ClsRebuildPrologue(u"T", nullptr, toolpath.get()), ERR_NULL_OBJECT);
}

// ---- Offsets ----

// One record of each type an offset moves, a nested cycle and a 5-axis one.
ToolpathPtr OffsetToolpath() {
  ToolpathBuilder b;
  // The order of the appends fixes the indexes used by the tests: 0 GOTO, 1 GOTOAXIS, 2 CIRCLE, 3
  // HPARMS, 4 SPARMS, 5 the cycle, 6 GOTO5AX. A record put in between would shift the expected
  // values.
  b.Goto(0, 0, 1).GotoAxis({0, 0, 0}, {0, 0.6, 0.8}).Arc({1, 1, 1}, {0, 0, 1}, 2);
  const POINT3_t centre{2, 2, 2}, z{0, 0, 1}, tilted{0, 0.6, 0.8};
  EXPECT_GE(ClsAppendHParms(&centre, &z, 1, b.Get()), 0);
  EXPECT_GE(ClsAppendSParms(&centre, &z, 1, b.Get()), 0);
  EXPECT_GE(ClsAppendCycle(100, 1, 0, 5, 0, 100, 1, 0, 0, 0, b.Get()), 0);
  CLS_t* nested = nullptr;
  EXPECT_GE(ClsCreate(&nested), 0);
  EXPECT_GE(ClsAppendGoto(&centre, nullptr, nested), 0);
  // The cycle was appended last, so the node before the ring's first one is the cycle. From here
  // on the cycle record is the sole holder of the nested toolpath.
  ClsPayload<CLSCYCLE_t>(BsListPrev(b.Get()->records))->motion = nested;
  // Tip and machine position differ so that a test can tell which of the two was moved.
  const POINT3_t tip{5, 5, 5}, machine{6, 6, 6};
  EXPECT_GE(ClsAppendGoto5Ax(&tip, &tilted, &machine, &tilted, 0, 0, 0, 0, b.Get()), 0);
  return b.Take();
}

const POINT3_t& PointAt(const CLS_t* toolpath, size_t index) {
  // The cast holds for records whose payload begins with their point, which a cycle's does not.
  // The reference points into the payload and not into the temporary vector, so it stays valid
  // while the toolpath keeps that record.
  return *static_cast<const POINT3_t*>(RingNodes(toolpath->records).at(index)->payload);
}

// A record with a tool axis moves along it, the others along Z. With an offset of 2 and the axis
// (0, 0.6, 0.8) the origin goes to (0, 1.2, 1.6), while the GOTO at height 1 goes to 3.
TEST(ClsApplyToolZOffset, MovesAlongZOrTheToolAxis) {
  ToolPtr tool = MakeMillTool({.zOffset = 2});
  ToolpathPtr toolpath = OffsetToolpath();
  ClsApplyToolZOffset(tool.get(), toolpath.get());
  ExpectPoint(PointAt(toolpath.get(), 0), {0, 0, 3});
  ExpectPoint(PointAt(toolpath.get(), 1), {0, 1.2, 1.6});
  ExpectPoint(PointAt(toolpath.get(), 2), {1, 1, 3});
  ExpectPoint(PointAt(toolpath.get(), 3), {2, 2, 4});
  ExpectPoint(PointAt(toolpath.get(), 4), {2, 2, 4});
  // The motion nested in the cycle is moved too, and just once: 2 + 2 = 4.
  ExpectPoint(PointAt(ClsPayload<CLSCYCLE_t>(RingNodes(toolpath->records)[5])->motion, 0), {2, 2, 4});
  ExpectPoint(PointAt(toolpath.get(), 6), {5, 5, 5});  // GOTO4AX/GOTO5AX stay
  ToolPtr tiny = MakeMillTool({.zOffset = 1e-15});
  ClsApplyToolZOffset(tiny.get(), toolpath.get());
  // An offset of 1e-15 counts as none. Added to 3 it would still change the double, so the
  // tolerance of 0 is what proves that nothing was added.
  ExpectPoint(PointAt(toolpath.get(), 0), {0, 0, 3}, 0);
  // A null tool or a null toolpath must simply be accepted; the test is that both calls return.
  ClsApplyToolZOffset(nullptr, toolpath.get());
  ClsApplyToolZOffset(tool.get(), nullptr);
}

// Checks the offset vector and the shift against one table. Two rules differ from the tool Z
// offset: the 5-axis record does move, and the motion nested in a cycle does not.
TEST(ClsShiftByCornerRadius, ShiftsAsTheOffsetVectorSays) {
  ToolPtr tool = MakeMillTool({.diameter = 10, .cornerRadius = 3});
  for (int32_t negate : {0, 1}) {
    SCOPED_TRACE(negate);
    const double d = negate != 0 ? -3 : 3;
    ToolpathPtr toolpath = OffsetToolpath();
    // A second, untouched toolpath supplies the starting points, because the shift overwrites
    // those of the first.
    ToolpathPtr before = OffsetToolpath();
    std::vector<POINT3_t> offsets;
    for (const CLSToolOp_t* record : RingNodes(toolpath->records)) {
      // The filler shows that the vector is written for each record type, including the cycle,
      // where the result is zero.
      POINT3_t offset{9, 9, 9};
      ClsCornerOffsetVector(negate, tool->mill, record, &offset);
      offsets.push_back(offset);
    }
    ASSERT_EQ(ClsShiftByCornerRadius(negate, tool->mill, toolpath.get()), 0);
    // One entry per record in ring order. For d = 3 the tilted axis gives (0, 1.8, 2.4), and a
    // negate of 1 flips the signs.
    const std::vector<POINT3_t> expectedOffsets = {{0, 0, d}, {0, 0.6 * d, 0.8 * d}, {0, 0, d}, {0, 0, d}, {0, 0, d},
                                                   {0, 0, 0}, {0, 0.6 * d, 0.8 * d}};
    for (size_t i = 0; i < offsets.size(); ++i) {
      ExpectPoint(offsets[i], expectedOffsets[i]);
      if (i == 5) continue;  // a cycle has no point of its own
      ExpectPoint(PointAt(toolpath.get(), i), MathAdd(PointAt(before.get(), i), expectedOffsets[i]));
    }
    const auto& five = *ClsPayload<CLSGOTO5AX_t>(RingNodes(toolpath->records)[6]);
    // The machine position moves by the same vector as the tip, which keeps the two consistent.
    ExpectPoint(five.machinePoint, {6, 6 + 0.6 * d, 6 + 0.8 * d});
    ExpectPoint(PointAt(ClsPayload<CLSCYCLE_t>(RingNodes(toolpath->records)[5])->motion, 0), {2, 2, 2});
  }
  // The helper's mill has no corner radius, so both the shift and the vector have to come out as
  // zero.
  ToolPtr sharp = MakeMillTool({});
  ToolpathPtr toolpath = OffsetToolpath();
  ASSERT_EQ(ClsShiftByCornerRadius(1, sharp->mill, toolpath.get()), 0);
  ExpectPoint(PointAt(toolpath.get(), 0), {0, 0, 1}, 0);
  POINT3_t offset{9, 9, 9};
  ClsCornerOffsetVector(0, sharp->mill, RingNodes(toolpath->records)[0], &offset);
  ExpectPoint(offset, {0, 0, 0}, 0);
}

TEST(ClsApplyNoseOffset, TranslatesByTheInsertsNoseOffset) {
  ToolPtr insert = MakeTurnTool({.noseRadius = 0.8});
  MopPtr turning = MakeOperation(405, u"Drehen", false, false);
  ASSERT_EQ(TurnParamsCreate(&turning->turnParams), 0);
  turning->turnParams->referenceType = 2;
  POINT3_t expected{};
  // The expected value comes from the tool function with the same reference type 2, so this test
  // covers the choice of reference and the translation, not the offset formula.
  ASSERT_EQ(TToolGetNoseOffset(2, insert->turn, &expected), 0);
  // With an offset near zero the comparisons below would pass even if nothing had moved.
  ASSERT_GT(MathLength(expected), 0.1);
  ToolpathPtr toolpath = ToolpathBuilder().Goto(1, 0, 2).Take();
  POINT3_t offset{};
  ASSERT_EQ(ClsApplyNoseOffset(0, turning.get(), insert->turn, &offset, toolpath.get()), 0);
  ExpectPoint(offset, expected);
  ExpectPoint(PointAt(toolpath.get(), 0), MathAdd({1, 0, 2}, expected));
  // Nothing moves with skip, for type 401 or without a nose radius.
  MopPtr plain = MakeOperation(401, u"Drehen", false, false);
  ToolPtr sharp = MakeTurnTool({});
  sharp->turn->noseRadius = 1e-15;
  // Each case changes one input of the call that moved the toolpath above, so a zero result can be
  // traced to that input.
  const struct {
    int32_t skip;
    const MOP_t* op;
    const TURNTOOL_t* tool;
  } cases[] = {{1, turning.get(), insert->turn}, {0, plain.get(), insert->turn}, {0, turning.get(), sharp->turn}};
  for (const auto& c : cases) {
    ToolpathPtr unmoved = ToolpathBuilder().Goto(1, 0, 2).Take();
    // Refilled for each case, since the call has to write a zero offset itself when it moves
    // nothing.
    offset = {9, 9, 9};
    ASSERT_EQ(ClsApplyNoseOffset(c.skip, c.op, c.tool, &offset, unmoved.get()), 0);
    ExpectPoint(offset, {0, 0, 0}, 0);
    ExpectPoint(PointAt(unmoved.get(), 0), {1, 0, 2}, 0);
  }
}

// ---- Rotary axes ----

MopPtr RotaryOperation(CLS_t* toolpath, const TOOL_t* tool, int32_t type = 10) {
  // The toolpath arrives as a released raw pointer and belongs to the operation from then on. The
  // tool is borrowed: tests share one between several operations, so its ToolPtr must outlive
  // them.
  MopPtr op = MakeOperation(type, u"Rund", false, false);
  op->toolpath = toolpath;
  op->tool = const_cast<TOOL_t*>(tool);
  return op;
}

TEST(ClsCheckToolAxes, AxesAtARightAngleToTheRotaryAxis) {
  // The table turns about X, so the right-angle test comes down to the x component of the tool
  // axis. The cases put the limit between 0.0009 and 0.0011, in both directions, and also demand a
  // length close to 1.
  MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  ToolPtr tool = MakeMillTool({});
  const struct {
    POINT3_t axis;
    int32_t expected;
  } cases[] = {
      {{0, 0.6, 0.8}, 0},
      {{0, 0, 1}, 0},
      {{1, 0, 0}, ERR_MISSING_RECORD},
      {{-1, 0, 0}, ERR_MISSING_RECORD},  // against the rotary axis: no right angle either
      {{0.0009, 0, 1}, 0},
      {{-0.0011, 0, 1}, ERR_MISSING_RECORD},
      {{0, 0, 0.99}, ERR_MISSING_RECORD},  // no unit vector
  };
  for (const auto& c : cases) {
    for (bool fiveAxis : {false, true}) {
      ToolpathBuilder b;
      // The first move is a good one in each case, so the check has to look past the first record
      // to find the bad axis.
      b.GotoAxis({0, 0, 0}, {0, 0, 1});
      if (fiveAxis) {
        b.Goto5Ax({1, 1, 1}, c.axis);
      } else {
        b.GotoAxis({1, 1, 1}, c.axis);
      }
      MopPtr op = RotaryOperation(b.Take().release(), tool.get());
      ScopedErrorRecorder recorder;
      EXPECT_EQ(ClsCheckToolAxes(machine.get(), op.get()), c.expected)
          << c.axis.x << "," << c.axis.y << "," << c.axis.z << (fiveAxis ? " 5-axis" : "");
    }
  }
}

TEST(ClsCheckToolAxes, NothingToTest) {
  MachinePtr rotary = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  MachinePtr plain = MakeMachine(MACHINE_NO_ROTARY, 0, {1, 0, 0}, {0, 1, 0});
  ToolPtr tool = MakeMillTool({});
  // The axis lies along the rotary axis, which the previous test shows to be refused. Each 0 below
  // therefore means that the check was skipped, for the operation type, the lacking tool or the
  // machine. A fresh toolpath is made per operation because each takes over its own.
  auto along = [] { return ToolpathBuilder().GotoAxis({0, 0, 0}, {1, 0, 0}).Take().release(); };
  MopPtr turning = RotaryOperation(along(), tool.get(), 405);
  MopPtr setupOrigin = RotaryOperation(along(), tool.get(), 151);
  MopPtr withoutTool = RotaryOperation(along(), nullptr);
  MopPtr milling = RotaryOperation(along(), tool.get());
  EXPECT_EQ(ClsCheckToolAxes(rotary.get(), turning.get()), 0);
  EXPECT_EQ(ClsCheckToolAxes(rotary.get(), setupOrigin.get()), 0);
  EXPECT_EQ(ClsCheckToolAxes(rotary.get(), withoutTool.get()), 0);
  EXPECT_EQ(ClsCheckToolAxes(plain.get(), milling.get()), 0);
  EXPECT_EQ(ClsCheckToolAxes(nullptr, milling.get()), 0);
}

TEST(ClsConvertAxisMovesTo5Ax, AnglesThatGiveTheToolAxis) {
  ToolPtr tool = MakeMillTool({});
  // These are at right angles to X, so the machine with the single rotary axis can reach them as
  // well.
  const std::vector<POINT3_t> axes = {{0, 0, 1}, {0, -0.6, 0.8}, {0, 0.8, 0.6}, {0, 1, 0}};
  const struct {
    const char* what;
    MachinePtr machine;
  } machines[] = {
      {"table about X", MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0})},
      {"head-head", MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, {0, 0, 1}, {1, 0, 0})},
  };
  for (const auto& m : machines) {
    SCOPED_TRACE(m.what);
    ToolpathBuilder b;
    // With an identity frame the part and machine directions are the same, which the machineAxis
    // comparison at the end relies on.
    b.Get()->msys = kIdentity;
    b.Text(u"MOTION", u"START").Goto(0, 0, 10);
    for (const POINT3_t& axis : axes) b.GotoAxis({1, 2, 3}, axis);
    CLSToolOp_t* last = BsListPrev(b.Get()->records);
    // Sets bit 0 on the source of the last move alone. The expected bit depends on the machine, 0
    // with one rotary axis and 1 with two, so the source value must not come through.
    ClsPayload<CLSGOTOAXIS_t>(last)->flags = 1;
    MopPtr op = RotaryOperation(b.Take().release(), tool.get());
    ASSERT_EQ(ClsConvertAxisMovesTo5Ax(m.machine.get(), op.get()), 0);
    // 6 is the text, 3 the GOTO and 23 a GOTO5AX: the axis moves are replaced in place and the
    // other records keep their positions.
    EXPECT_EQ(RecordTypes(op->toolpath), (std::vector<int32_t>{6, 3, 23, 23, 23, 23}));
    const bool oneAxis = m.machine->machineType == MACHINE_ONE_ROTARY;
    for (size_t i = 0; i < axes.size(); ++i) {
      const auto& converted = *ClsPayload<CLSGOTO5AX_t>(RingNodes(op->toolpath->records)[2 + i]);
      ExpectPoint(converted.point, {1, 2, 3}, 0);
      ExpectPoint(converted.axis, axes[i], 0);
      // Turns the angles back into a tool axis instead of fixing their values, since more than one
      // pair can be right: with the axis along Z, a turn about Z changes nothing.
      ExpectPoint(ForwardToolAxis(*m.machine, converted.angle1, converted.angle2), axes[i], 1e-9);
      EXPECT_EQ(converted.flags & 1, oneAxis ? 0 : 1);
      if (oneAxis) {
        EXPECT_EQ(converted.angle2, 0);
        EXPECT_EQ(converted.altAngle1, converted.angle1);
      }
      EXPECT_EQ(converted.direction1, 0);
      ExpectPoint(converted.machineAxis, axes[i], 1e-9);  // part and machine coincide
    }
  }
}

TEST(ClsConvertAxisMovesTo5Ax, OperationsWithoutConversionAndFailures) {
  ToolPtr tool = MakeMillTool({});
  MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  auto axisMoves = [] {
    ToolpathBuilder b;
    b.Get()->msys = kIdentity;
    // The plain GOTO between the two axis moves shows whether the order is kept when records
    // around it are replaced.
    return b.GotoAxis({0, 0, 0}, {0, 0, 1}).Goto(1, 1, 1).GotoAxis({0, 0, 1}, {0, 0.6, 0.8}).Take().release();
  };
  MopPtr turning = RotaryOperation(axisMoves(), tool.get(), 405);
  ASSERT_EQ(ClsConvertAxisMovesTo5Ax(machine.get(), turning.get()), 0);
  EXPECT_EQ(RecordTypes(turning->toolpath), (std::vector<int32_t>{10, 3, 10}));
  // On a machine without rotary axes the angles stay 0 and the part
  // position stands for the machine's.
  MachinePtr plain = MakeMachine(MACHINE_NO_ROTARY, 0, {1, 0, 0}, {0, 1, 0});
  MopPtr milling = RotaryOperation(axisMoves(), tool.get());
  ASSERT_EQ(ClsConvertAxisMovesTo5Ax(plain.get(), milling.get()), 0);
  EXPECT_EQ(RecordTypes(milling->toolpath), (std::vector<int32_t>{23, 3, 23}));
  const auto& last = *ClsPayload<CLSGOTO5AX_t>(BsListPrev(milling->toolpath->records));
  EXPECT_EQ(last.angle1, 0);
  ExpectPoint(last.machinePoint, {0, 0, 1}, 0);
  EXPECT_EQ(last.flags, 1);
  ScopedErrorRecorder recorder;
  MopPtr withoutTool = RotaryOperation(axisMoves(), nullptr);
  // A lacking tool is an error here, although ClsCheckToolAxes lets such an operation pass.
  EXPECT_EQ(ClsConvertAxisMovesTo5Ax(machine.get(), withoutTool.get()), ERR_BAD_ARGUMENT);
  // Out of memory midway: every record is still there, in order.
  MopPtr failing = RotaryOperation(axisMoves(), tool.get());
  int32_t status = 0;
  {
    // The third allocation fails after the first axis move has been converted. That conversion is
    // not undone, so the result is a mix of 23 and 10, unlike the prologue rebuild, which restores
    // the toolpath.
    AllocFault fault(3);
    status = ClsConvertAxisMovesTo5Ax(machine.get(), failing.get());
  }
  EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(RecordTypes(failing->toolpath), (std::vector<int32_t>{23, 3, 10}));
  // The record that could not be converted still has its own point.
  ExpectPoint(PointAt(failing->toolpath, 2), {0, 0, 1}, 0);
}

}  // namespace
