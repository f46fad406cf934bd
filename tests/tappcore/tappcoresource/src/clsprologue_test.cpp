/*
 * Checks the records that open a toolpath: those built from a unit, names, a tool and a coordinate
 * system, and those built from a set-up and a machine. The tests make their input with the
 * fixtures, call a builder and compare keyword and parameter texts or record types in ring order.
 * Both builders hand out a raw toolpath through an out pointer, but they treat its old value
 * differently: ClsBuildPrologue destroys it, while ClsCreateSetupToolpath overwrites it. The
 * failure tests arm an allocation fault for one scope and then expect a null result or an
 * unchanged ring.
 */
#include "clsprologue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cls_fixture.h"
#include "clsmopinfo.h"
#include "clsrotary.h"
#include "error.h"
#include "machine_fixture.h"
#include "operation_fixture.h"

namespace {

using Texts = std::vector<std::pair<std::u16string, std::u16string>>;

// Keyword and parameter text of every record (text records only).
Texts TextsOf(const CLS_t* toolpath) {
  Texts texts;
  // A record of another type fails the expectation and is then skipped, so its payload is not read
  // as a CLSTEXT_t and the remaining texts still reach the comparison.
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) {
    EXPECT_EQ(node->type, CLS_TEXT);
    if (node->type != CLS_TEXT) continue;
    const auto* text = ClsPayload<CLSTEXT_t>(node);
    texts.emplace_back(text->keyword, text->params);
  }
  return texts;
}

// The three components differ, so a mixed-up origin shows: the first test expects 3 in
// msys.origin.z.
const double kOrigin[3] = {1, 2, 3};
const double kAxes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Builds with fixed names and coordinate system and hands the result to an owning pointer. EXPECT
// is used because ASSERT cannot return from a function with a result, so after a failed build the
// caller may hold an empty pointer.
ToolpathPtr Prologue(int32_t unit, const TOOL_t* tool) {
  CLS_t* toolpath = nullptr;
  EXPECT_EQ(ClsBuildPrologue(unit, u"Schlichten", u"T1", tool, kOrigin, kAxes, &toolpath), 0);
  return ToolpathPtr(toolpath);
}

// A null tool is valid input: CUTTER, LOADTL and TLDATA are left out, and the tool name stays
// empty although Prologue passes T1. Unit 0 is written as UNIT,1, and the unit 7 is written as
// UNIT,4, the same as unit 1 in the tests below. A toolpath built later gets a higher id.
TEST(ClsPrologue, WithoutAToolOnlyModeAndMotionStart) {
  ToolpathPtr toolpath = Prologue(0, nullptr);
  EXPECT_EQ(TextsOf(toolpath.get()), (Texts{{u"MODE", u"UNIT,1"}, {u"MOTION", u"START"}}));
  EXPECT_EQ(std::u16string(toolpath->name), u"Schlichten");
  EXPECT_EQ(toolpath->toolName[0], 0);
  EXPECT_EQ(toolpath->toolRadius, 0.0);
  EXPECT_EQ(toolpath->msys.origin.z, 3.0);
  EXPECT_EQ(toolpath->msys.zAxis.z, 1.0);
  ToolpathPtr metric = Prologue(7, nullptr);
  EXPECT_EQ(TextsOf(metric.get())[0].second, u"UNIT,4");
  EXPECT_GT(metric->id, toolpath->id);
}

// The third CUTTER value is derived: half the diameter less the corner radius, 10 / 2 - 1 = 4. The
// corner radius stands in the second and again in the fourth place, and the overall length of 50
// closes the line. The comment gives one PPRINT for each line with text, so neither the blank line
// nor the trailing line break makes a record.
TEST(ClsPrologue, MillCutterLoadCommentAndData) {
  ToolPtr mill = MakeMillTool({.diameter = 10,
                               .cornerRadius = 1,
                               .fluteLength = 20,
                               .overallLength = 50,
                               .tipAngle = 3,
                               .number = 4,
                               .flutes = 3,
                               .adjustRegister = 5,
                               .cutcomRegister = 6,
                               .zOffset = 0.25,
                               .comment = u"Erste Zeile\n\nZweite Zeile\n"});
  ToolpathPtr toolpath = Prologue(1, mill.get());
  EXPECT_EQ(TextsOf(toolpath.get()), (Texts{{u"MODE", u"UNIT,4"},
                                            {u"CUTTER",
                                             u"10.000000,1.000000,4.000000,1.000000,0.000000,0.000000,"
                                             u"50.000000"},
                                            {u"LOADTL", u"4,LENGTH,50.000000"},
                                            {u"PPRINT", u"Erste Zeile"},
                                            {u"PPRINT", u"Zweite Zeile"},
                                            {u"TLDATA", u"4,3,5,6,0.250000"},
                                            {u"MOTION", u"START"}}));
  EXPECT_EQ(std::u16string(toolpath->toolName), u"T1");
  EXPECT_EQ(toolpath->toolRadius, 5.0);
  EXPECT_EQ(toolpath->cornerRadius, 1.0);
  // The toolpath keeps the flute length of 20 here, whereas CUTTER and LOADTL carry the overall
  // length of 50.
  EXPECT_EQ(toolpath->toolLength, 20.0);
  EXPECT_EQ(toolpath->tipAngle, 3.0);
}

TEST(ClsPrologue, DrillTurningInsertAndSaw) {
  // The fifth CUTTER value is half of what the tip angle leaves of 180 degrees, (180 - 118) / 2 =
  // 31, and the side angle of 2.5 follows it. Without a comment there is no PPRINT, which leaves
  // five records.
  ToolPtr drill = MakeDrillTool({.diameter = 8, .overallLength = 80, .tipAngle = 118, .sideAngle = 2.5, .number = 7});
  ToolpathPtr drilled = Prologue(1, drill.get());
  const Texts drillTexts = TextsOf(drilled.get());
  ASSERT_EQ(drillTexts.size(), 5u);
  EXPECT_EQ(drillTexts[1].second, u"8.000000,0.000000,4.000000,0.000000,31.000000,2.500000,80.000000");
  EXPECT_EQ(drillTexts[2].second, u"7,LENGTH,80.000000");
  EXPECT_EQ(drilled->taperAngle, 2.5);
  EXPECT_EQ(drilled->tipAngle, 118.0);

  // A turning insert is described by its nose radius: 0.8 gives the diameter 1.6 and the radius
  // 0.8. The insert angle goes into the toolpath's tipAngle and not into the CUTTER text.
  ToolPtr turn = MakeTurnTool({.noseRadius = 0.8, .insertAngle = 55, .number = 3, .comment = u"Ecke"});
  ToolpathPtr turned = Prologue(1, turn.get());
  EXPECT_EQ(TextsOf(turned.get()),
            (Texts{{u"MODE", u"UNIT,4"},
                   {u"CUTTER", u"1.600000,0.000000,0.800000,0.000000,0.000000,0.000000,0.000000"},
                   {u"LOADTL", u"3"},
                   {u"PPRINT", u"Ecke"},
                   {u"TLDATA", u"3,0,0,0,0.000000"},
                   {u"MOTION", u"START"}}));
  EXPECT_EQ(turned->tipAngle, 55.0);

  // The first argument acts as a radius, since 50 comes out as the diameter 100. LOADTL holds the
  // number alone, although the CUTTER text ends with 120.
  ToolPtr saw = MakeSawTool(50, 120, 9, -90, 0);
  ToolpathPtr sawn = Prologue(1, saw.get());
  const Texts sawTexts = TextsOf(sawn.get());
  ASSERT_EQ(sawTexts.size(), 5u);
  EXPECT_EQ(sawTexts[1].second, u"100.000000,0.000000,50.000000,0.000000,0.000000,0.000000,120.000000");
  EXPECT_EQ(sawTexts[2].second, u"9");
  EXPECT_EQ(sawTexts[3].first, u"TLDATA");
}

// Texts show six decimals of values rounded to five, so 50.0000051 becomes 50.00001 and prints as
// 50.000010. The third value is 5.00000245 - 1.0000049 = 3.99999755 and rounds to 4. The corner
// radius appears both ways: rounded in the second place, unrounded as 1.000005 in the fourth.
TEST(ClsPrologue, ValuesAreRoundedToFiveDecimalsButTheCornerRadius) {
  ToolPtr mill = MakeMillTool({.diameter = 10.0000049, .cornerRadius = 1.0000049, .overallLength = 50.0000051});
  char16_t text[CLS_TOOL_TEXT_SIZE];
  ASSERT_EQ(ClsToolCutterText(mill.get(), text), 0);
  EXPECT_EQ(std::u16string(text), u"10.000000,1.000000,4.000000,1.000005,0.000000,0.000000,50.000010");
  ASSERT_EQ(ClsToolLoadtlText(mill.get(), text), 0);
  EXPECT_EQ(std::u16string(text), u"1,LENGTH,50.000010");
  // The text functions need a tool, unlike ClsBuildPrologue, which accepts null for it.
  EXPECT_EQ(ClsToolTldataText(nullptr, text), ERR_NULL_OBJECT);
}

TEST(ClsPrologue, FailuresHandOutNothing) {
  CLS_t* toolpath = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, nullptr, nullptr, nullptr, nullptr, kAxes, &toolpath), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsBuildPrologue(0, nullptr, nullptr, nullptr, kOrigin, kAxes, nullptr), ERR_BAD_ARGUMENT);
  // Two comment lines give two PPRINT records, so their allocations are among those that fail in
  // the loop below.
  ToolPtr mill = MakeMillTool({.comment = u"A\nB"});
  int64_t allocations = 0;
  {
    // A successful build is counted first, so the loop can fail each of its allocations once. The
    // count is read before the counter's scope ends.
    AllocCounter counter;
    ASSERT_EQ(ClsBuildPrologue(0, nullptr, nullptr, mill.get(), kOrigin, kAxes, &toolpath), 0);
    allocations = counter.Count();
  }
  // The first round starts with the finished toolpath in the pointer, the later rounds with null.
  // No owning pointer is used because the builder itself destroys the old toolpath.
  for (int64_t failAt = 1; failAt <= allocations; ++failAt) {
    AllocFault fault(failAt);
    // The toolpath there is replaced: destroyed first, and nothing new on failure.
    EXPECT_EQ(ClsBuildPrologue(0, nullptr, nullptr, mill.get(), kOrigin, kAxes, &toolpath), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(toolpath, nullptr);
  }
}

void ExpectNear(const POINT3_t& actual, const POINT3_t& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
  EXPECT_NEAR(actual.z, expected.z, 1e-9);
}

// Nothing is normalised here, so callers pass unit axes at right angles to each other.
FRAME_t FrameWithZ(const POINT3_t& origin, const POINT3_t& x, const POINT3_t& y, const POINT3_t& z) {
  return {origin, x, y, z};
}

TEST(ClsPrologue, SetUpOfTypeZeroOnATwoAxisMachine) {
  // Z axis (0, 0.6, 0.8): the table about X turns 36.87 degrees, the one about Z 0.
  SetupPtr setup = MakeSetup(u"Seite", 0, FrameWithZ({10, 0, 0}, {1, 0, 0}, {0, 0.8, -0.6}, {0, 0.6, 0.8}));
  MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, {1, 0, 0}, {0, 0, 1});
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsCreateSetupToolpath(machine.get(), setup.get(), 0, &out), 0);
  ToolpathPtr toolpath(out);
  EXPECT_EQ(toolpath->id, 0);
  // The expected order is the set-up's name, its frame as origin, X, Y and Z axis, the type, and
  // last the rotation.
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(nodes[0])->params), u"Seite");
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(nodes[1])->params),
            u"10.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.800000,-0.600000,0.000000,0.600000,"
            u"0.800000");
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(nodes[2])->keyword), u"SETUPTYPE");
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(nodes[2])->params), u"0");
  ASSERT_EQ(nodes[3]->type, CLS_ROTAXIS);
  const auto* rotation = ClsPayload<CLSROTAXIS_t>(nodes[3]);
  EXPECT_EQ(rotation->mode, 1);
  // The record's angles became the machine's last angles.
  EXPECT_NEAR(machine->lastAngle1 * 180 / 3.141592653589793, rotation->primaryAngle, 1e-9);
  EXPECT_NEAR(machine->lastAngle2 * 180 / 3.141592653589793, rotation->secondaryAngle, 1e-9);
  // Turning the last angles back into a tool axis must give the frame's Z axis. This holds for
  // whichever of the possible angle pairs was chosen.
  ExpectNear(ForwardToolAxis(*machine, machine->lastAngle1, machine->lastAngle2), {0, 0.6, 0.8});
}

TEST(ClsPrologue, SetUpOfTypeZeroOnAOneAxisMachineOutsideTheRange) {
  // The first solution, 90 degrees, lies outside [-45, 45]; the second, 0, fits.
  SetupPtr setup = MakeSetup(u"Seite", 0, FrameWithZ({0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}));
  MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  machine->angleMode1 = ANGLE_MODE_RANGE;
  machine->rotary1Min = -45;
  machine->rotary1Max = 45;
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsCreateSetupToolpath(machine.get(), setup.get(), 0, &out), 0);
  ToolpathPtr toolpath(out);
  // The list is a ring, so the record before its head is the last one.
  CLSToolOp_t* last = BsListPrev(toolpath->records);
  ASSERT_EQ(last->type, CLS_ROTAXIS);
  const auto* rotation = ClsPayload<CLSROTAXIS_t>(last);
  EXPECT_EQ(rotation->mode, 0);
  EXPECT_EQ(rotation->primaryAngle, 0.0);
  EXPECT_EQ(rotation->eventStatus, CLS_ROT_STATUS_PRIMARY);
}

// For type 1 the record takes the set-up's own angle of 45 degrees, while the machine's last angle
// still comes from the frame: atan(0.6 / 0.8) = 0.6435 radians. The third argument, set to 1, adds
// the RAPID and GOTO before the rotation.
TEST(ClsPrologue, SetUpOfTypeOneWithToolChangeAndItsOwnAngle) {
  SetupPtr setup = MakeSetup(u"Spannung 2", 1, FrameWithZ({0, 0, 0}, {1, 0, 0}, {0, 0.8, -0.6}, {0, 0.6, 0.8}));
  setup->rotaryAngle = 45;
  setup->rotaryDirection = 1;
  MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  machine->toolChangePoint = {0, 0, 250};
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsCreateSetupToolpath(machine.get(), setup.get(), 1, &out), 0);
  ToolpathPtr toolpath(out);
  EXPECT_EQ(RecordTypes(toolpath.get()),
            (std::vector<int32_t>{CLS_TEXT, CLS_TEXT, CLS_TEXT, CLS_RAPID, CLS_GOTO, CLS_ROTAXIS}));
  const auto* rotation = ClsPayload<CLSROTAXIS_t>(BsListPrev(toolpath->records));
  EXPECT_EQ(rotation->primaryAngle, 45.0);
  EXPECT_EQ(std::u16string(rotation->primaryDirection), u"CLW");
  EXPECT_EQ(rotation->eventStatus, 0);
  EXPECT_NEAR(machine->lastAngle1, 0.6435011087932844, 1e-12);  // the frame's angle, 36.87 degrees
  // From the frame: its angle in degrees, counter-clockwise.
  setup->rotaryFromFrame = 1;
  setup->rotaryDirection = 0;
  // The out pointer still holds the first toolpath, which its owner frees. This works because
  // ClsCreateSetupToolpath overwrites the pointer without destroying what it pointed to.
  ASSERT_EQ(ClsCreateSetupToolpath(machine.get(), setup.get(), 0, &out), 0);
  ToolpathPtr fromFrame(out);
  const auto* computed = ClsPayload<CLSROTAXIS_t>(BsListPrev(fromFrame->records));
  EXPECT_NEAR(computed->primaryAngle, 36.86989764584402, 1e-9);
  EXPECT_EQ(std::u16string(computed->primaryDirection), u"CCLW");
  EXPECT_EQ(RingNodes(fromFrame->records).size(), 4u);
}

TEST(ClsPrologue, SetUpWithoutSetUpOrOnAFailure) {
  // The address is no real toolpath and would crash if followed. A missing set-up counts as
  // success, with null written over the old value.
  CLS_t* out = reinterpret_cast<CLS_t*>(0x1);
  EXPECT_EQ(ClsCreateSetupToolpath(nullptr, nullptr, 0, &out), 0);
  EXPECT_EQ(out, nullptr);
  // Type 7 gives neither a SETUPTYPE nor a rotation record, and the call succeeds without a
  // machine.
  SetupPtr setup = MakeSetup(u"S", 7, FrameWithZ({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  ASSERT_EQ(ClsCreateSetupToolpath(nullptr, setup.get(), 0, &out), 0);
  ToolpathPtr other(out);
  EXPECT_EQ(RingNodes(other->records).size(), 2u);  // SETUP and MSYS only
  {
    // The third allocation fails when part of the work is done, and the caller must still get null
    // instead of a partial toolpath.
    AllocFault fault(3);
    EXPECT_EQ(ClsCreateSetupToolpath(nullptr, setup.get(), 0, &out), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(out, nullptr);
}

TEST(ClsPrologue, MopInfoRecordOfAnOperation) {
  MopPtr op = MakeOperation(34, u"Op", false, true);
  op->params->cut.stockAllowance = 0.5;
  op->params->cut.insideTolerance = 0.01;
  op->params->cut.outsideTolerance = 0.02;
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(ClsAppendMopInfo(toolpath.get(), op.get()), 0);
  ASSERT_EQ(toolpath->records->type, CLS_MOPINFO);
  const auto* info = static_cast<const MOPINFO_t*>(toolpath->records->payload);
  EXPECT_EQ(info->opType, 34);
  EXPECT_EQ(info->stockAllowance, 0.5);
  EXPECT_EQ(info->outsideTolerance, 0.02);
  EXPECT_EQ(ClsAppendMopInfo(nullptr, op.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsAppendMopInfo(toolpath.get(), nullptr), ERR_BAD_ARGUMENT);
  {
    AllocFault fault(1);
    EXPECT_EQ(ClsAppendMopInfo(toolpath.get(), op.get()), ERR_OUT_OF_MEMORY);
  }
  // One record remains, so neither the rejected arguments nor the failed allocation added anything
  // to the ring.
  EXPECT_EQ(RingNodes(toolpath->records).size(), 1u);
}

}  // namespace
