// Start-up, shutdown and glue of the solid-kernel engine: the module order,
// the environment variables, controls, styles, colours, transparency, tool
// colour records, picked primitives and message forwarding.
#include "mwinterface.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cutsim.h"
#include "error_recorder.h"
#include "mop.h"
#include "mopsimmetadata.h"
#include "ring.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "sim.h"
#include "tool.h"

namespace {

// A zero return from LiControlGet counts as present, so a control that was not set is told apart
// from one set to 0. Read the value after a true result.
bool HasControl(int32_t id, LiValue* value) { return LiControlGet(id, value) == 0; }

// The controls, the picked primitives and the message function outlive a single test, so the
// fixture clears the controls before a test and puts the rest back after it.
class MwInterfaceTest : public testing::Test {
 protected:
  void SetUp() override { LiControlReset(); }
  // The result of the terminate is dropped on purpose: some tests have already terminated the
  // kernel and the picked-primitive test does not start it.
  void TearDown() override {
    (void)MwKernelTerminate(nullptr);
    MwKernelResetPicked();
    MwKernelSetMessageFunction(nullptr);
  }
};

TEST_F(MwInterfaceTest, StartupInstallsTheModulesInOrder) {
  // The variables are overridden here because the test expects their controls to be absent; a
  // setting in the developer's own shell would otherwise make it fail.
  const ScopedEnv dir("LI_DIR", nullptr), journal("LI_JOURNAL", nullptr), debug("LI_DEBUG", nullptr),
      freeList("LI_FREE_LIST", nullptr);
  ASSERT_EQ(MwKernelStartup(nullptr), 0);
  // The list is compared position by position, so moving a module in the start-up code fails here
  // even when the set of thirty stays the same. The count is asserted first, which keeps the loop
  // within the installed modules.
  const std::vector<LiModuleEntry> expected = {
      LiEntryMemory,   LiEntryDriver,          LiEntryView,           LiEntryGeometry,
      LiEntryTransforms, LiEntryShader,        LiEntryDriverBmp,      LiEntryDriverPng,
      LiEntryDriverTga, LiEntryDriverTif,      LiEntryDriverJPG,      LiEntryMachineWorks,
      LiEntryRender,   LiEntryRenderOpenGL,    LiEntryMachineWorksBRep, LiEntryMWProfileOperations,
      LiEntryMachineWorksClash, LiEntryMachineWorksGouge, LiEntryMWPickingOperations, LiEntryVisicut,
      LiEntryVisicut5Axis, LiEntryVisicutWireEDM, LiEntryVisicutTurning, LiEntrySamplecutBase,
      LiEntryRapidcut, LiEntryRapidcut5Axis,   LiEntrySolidOperations, LiEntryMWSolidClosing,
      LiEntryMWUtilities, LiEntryMWApplicationLibrary};
  ASSERT_EQ(LiSystemGetModuleCount(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(LiSystemGetModule(static_cast<int32_t>(i)), expected[i]) << i;
  // This control does not depend on the environment: it is there, typed as flags, after a start-up
  // with the four variables overridden by null.
  LiValue value{};
  EXPECT_EQ(LiControlGet(0x1A0011, &value), 0);
  EXPECT_EQ(value.type, LI_TYPE_FLAGS);
  for (int32_t id : {0x10001, 0x10004, 0x10005, 0x10006, 0x10009}) EXPECT_FALSE(HasControl(id, &value)) << id;
  EXPECT_EQ(MwKernelTerminate(nullptr), 0);
  EXPECT_FALSE(HasControl(0x10006, &value)) << "no journal, nothing closed";
}

// The numbers are read up to the first character that does not fit: "12abc" gives 12 and "-3"
// gives -3. Text without a leading number, such as "abc", still sets the control, with the value
// 0.
TEST_F(MwInterfaceTest, EnvironmentVariablesSetTheirControls) {
  const ScratchDir scratch;
  // The message file is looked up as messages/english/diagnos below LI_DIR, so the scratch
  // directory has to copy that layout for control 0x10001 to receive a handle.
  ASSERT_TRUE(std::filesystem::create_directories(scratch.Path() + "/messages/english"));
  std::ofstream(scratch.Path() + "/messages/english/diagnos") << "messages";
  const std::string journalPath = scratch.File("journal.txt");
  struct Case {
    const char* debug;
    int32_t debugValue;
    const char* freeList;
    int32_t freeValue;
  };
  for (const Case& c : {Case{"12abc", 12, "-3", -3}, Case{"abc", 0, "7", 7}}) {
    // Without this reset the second case could pass on controls left by the first, since they
    // survive the terminate: 0x10006 is still readable after it.
    LiControlReset();
    const ScopedEnv dir("LI_DIR", scratch.Path().c_str()), journal("LI_JOURNAL", journalPath.c_str()),
        debug("LI_DEBUG", c.debug), freeList("LI_FREE_LIST", c.freeList);
    ASSERT_EQ(MwKernelStartup(nullptr), 0);
    LiValue value{};
    ASSERT_TRUE(HasControl(0x10004, &value));
    EXPECT_EQ(value.integer, c.debugValue);
    ASSERT_TRUE(HasControl(0x10009, &value));
    EXPECT_EQ(value.integer, c.freeValue);
    ASSERT_TRUE(HasControl(0x10001, &value));
    EXPECT_NE(value.handle, nullptr) << "the message file";
    ASSERT_TRUE(HasControl(0x10005, &value));
    ASSERT_TRUE(HasControl(0x10006, &value));
    // Control 0x10006 follows the journal: 1 while it is open, then 0 once the terminate has
    // closed it. With no journal it is absent, as the start-up test checks.
    EXPECT_EQ(value.integer, 1);
    EXPECT_EQ(MwKernelTerminate(nullptr), 0);
    ASSERT_TRUE(HasControl(0x10006, &value));
    EXPECT_EQ(value.integer, 0) << "the journal closed";
    EXPECT_TRUE(std::filesystem::exists(journalPath));
  }
}

// A directory name longer than any path opens nothing: reported, start-up goes on.
TEST_F(MwInterfaceTest, OverlongMessageDirectoryOpensNothing) {
  // The directory alone is already ten characters over PATH_MAX, so the full file name is too long
  // whatever is appended to it.
  const std::string longDir(PATH_MAX + 10, 'd');
  const ScopedEnv dir("LI_DIR", longDir.c_str()), journal("LI_JOURNAL", nullptr);
  const ScopedErrorRecorder errors;
  ASSERT_EQ(MwKernelStartup(nullptr), 0);
  LiValue value{};
  EXPECT_FALSE(HasControl(0x10001, &value));
  // Checked before the second start-up, because the recorder stays in place to the end of the test
  // and could pick up later errors as well.
  EXPECT_EQ(errors.Codes().size(), 1u);
  const ScopedEnv missing("LI_DIR", "/nonexistent/kernel");
  EXPECT_EQ(MwKernelTerminate(nullptr), 0);
  ASSERT_EQ(MwKernelStartup(nullptr), 0);
  EXPECT_FALSE(HasControl(0x10001, &value)) << "a directory without the file";
}

// The second argument decides on control 0x980001: 0 leaves it absent and 1 sets it to 1. Control
// 0x56000B is checked for 31 after the start with 0.
TEST_F(MwInterfaceTest, StartKernelSetsTheProgramsControlsOrFails) {
  const ScopedEnv dir("LI_DIR", nullptr), journal("LI_JOURNAL", nullptr);
  ASSERT_EQ(MwInterfaceStartKernel(nullptr, 0), 0);
  LiValue value{};
  ASSERT_TRUE(HasControl(0x56000B, &value));
  EXPECT_EQ(value.integer, 31);
  EXPECT_FALSE(HasControl(0x980001, &value));
  // Started already: the second start-up fails.
  const ScopedErrorRecorder errors;
  EXPECT_EQ(MwInterfaceStartKernel(nullptr, 1), -300);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-300});
  EXPECT_EQ(MwKernelTerminate(nullptr), 0);
  // The call that has just failed with -300 succeeds after a terminate, so the refused start left
  // nothing behind that blocks a later one.
  ASSERT_EQ(MwInterfaceStartKernel(nullptr, 1), 0);
  ASSERT_TRUE(HasControl(0x980001, &value));
  EXPECT_EQ(value.integer, 1);
  // Registering and unregistering pair up: the first unregister gives the registration back, and
  // the second finds none and returns false.
  EXPECT_TRUE(MwInterfaceThreadRegister());
  EXPECT_TRUE(MwInterfaceThreadUnregister());
  EXPECT_FALSE(MwInterfaceThreadUnregister());
}

// A simulation with a session, a box stock and a tool, its styles made.
class MwSimulation {
 public:
  // The kernel must be initialised before this runs, and the solids must exist before the session
  // can take them as primitives. cutsim points into this same object, so an instance must not be
  // copied or moved. Failures use EXPECT because gtest's ASSERT macros cannot be used in a
  // constructor.
  MwSimulation() {
    cutsim.machineWorks = &mw;
    const double box[6] = {0, 20, 0, 20, 0, 10};
    mw.stockSolid = LiPrimitiveCreateBoxSolid(box, 1);
    mw.toolSolid = LiPrimitiveCreateFlatEndTool(10, 1);
    mw.session = LiSessionCreate(2);
    mw.stockPrim = LiSessionAddPrim(mw.session, mw.stockSolid);
    mw.toolPrim = LiSessionAddPrim(mw.session, mw.toolSolid);
    EXPECT_EQ(RingCreate(sizeof(MWTOOLCOLOUR_t*), &mw.toolColours), 0);
    EXPECT_EQ(MwInterfaceCreateStyles(&mw), 0);
  }
  // Runs when the test body ends, before the fixture's TearDown terminates the kernel, so the
  // handles are still valid. The session goes before the solids that its primitives were made
  // from.
  ~MwSimulation() {
    (void)MwInterfaceFreeToolColours(&mw.toolColours);
    (void)MwInterfaceDestroyMaterials(mw.materials);
    (void)MwInterfaceDestroyMaterials(mw.comparisonMaterials);
    (void)LiLineStyleDestroy(mw.edgeLineStyle);
    (void)LiSolidStyleDestroy(mw.solidStyle);
    (void)LiSessionDestroy(mw.session);
    (void)LiPrimitiveDestroy(mw.stockSolid);
    (void)LiPrimitiveDestroy(mw.toolSolid);
  }
  MWSIM_t mw{};
  CUTSIM_t cutsim{};
};

TEST_F(MwInterfaceTest, DisplayControlAndTransparency) {
  ASSERT_EQ(LiSystemInitialise(nullptr), 0);
  MwSimulation sim;
  struct Display {
    int32_t type, value;
  };
  // Types 1 and 3 are passed on as they are, while 7 and -1 fall back to 0. The result is written
  // twice, as a global control and as a session property, and both must agree.
  for (const Display& d : {Display{1, 1}, Display{3, 3}, Display{7, 0}, Display{-1, 0}}) {
    MwInterfaceSetControl(d.type, &sim.cutsim);
    LiValue value{};
    ASSERT_EQ(LiControlGet(0x5A000A, &value), 0);
    EXPECT_EQ(value.integer, d.value) << d.type;
    ASSERT_EQ(LiSessionGetProperty(sim.mw.session, 0x5A000A, &value), 0);
    EXPECT_EQ(value.integer, d.value) << d.type;
  }
  MwInterfaceSetControl(2, nullptr);
  struct Level {
    int32_t level, property;
  };
  // Levels run from 16, opaque, down to 0, fully transparent, and become a percentage: (16 -
  // level) * 100 / 16. Level 8 gives 50; level 1 gives 93.75, which is stored as 94 and not cut to
  // 93.
  for (const Level& l : {Level{16, 0}, Level{0, 100}, Level{1, 94}, Level{8, 50}}) {
    MwInterfaceSetTransparency(l.level, &sim.mw);
    LiValue value{};
    ASSERT_EQ(LiPrimitiveGetVisualProperty(sim.mw.stockSolid, 15, &value), 0);
    EXPECT_EQ(value.integer, l.property) << l.level;
  }
  MwInterfaceSetTransparency(3, nullptr);
}

TEST_F(MwInterfaceTest, ColoursInOrderAndRefusals) {
  ASSERT_EQ(LiSystemInitialise(nullptr), 0);
  MwSimulation sim;
  // The ring stores the pointer and not the record, so the test can go on reading
  // record->material. It does not delete the record; the ring is handed to
  // MwInterfaceFreeToolColours in ~MwSimulation.
  auto* record = new MWTOOLCOLOUR_t{};
  MwToolColourInit(record, 1, 0);
  MwToolColourSetRgb(record, 0.25f, 0.5f, 0.75f);
  MwToolColourSetPrim(record, sim.mw.toolPrim);
  ASSERT_EQ(RingAppend(sim.mw.toolColours, &record), 0);
  const double stock[3] = {0.1, 0.2, 0.3}, tool[3] = {0.4, 0.5, 0.6}, holder[3] = {0.7, 0.8, 0.9};
  // Without a block the stock and tool colours are needed: nothing changes.
  const ScopedErrorRecorder errors;
  // Holder and stock are given but the tool colour is null. The refusal must come before the first
  // write, which the next checks show: material 0 is still black and neither primitive has
  // received a material.
  EXPECT_EQ(MwInterfaceSetColours(&sim.cutsim, 3, holder, stock, nullptr, nullptr, nullptr, nullptr), -2);
  double rgb[3];
  ASSERT_EQ(LiMaterialGetColour(sim.mw.materials[0], rgb), 0);
  EXPECT_EQ(rgb[0], 0.0);
  LiValue value{};
  EXPECT_NE(LiPrimitiveGetVisualProperty(sim.mw.stockPrim, 5, &value), 0);
  EXPECT_NE(LiSessionPrimGetProperty(sim.mw.toolPrim, 0x560004, &value), 0);
  // A missing simulation and a simulation without its machineWorks part give the same code, -9.
  EXPECT_EQ(MwInterfaceSetColours(nullptr, 3, holder, stock, tool, nullptr, nullptr, nullptr), -9);
  CUTSIM_t empty{};
  EXPECT_EQ(MwInterfaceSetColours(&empty, 3, holder, stock, tool, nullptr, nullptr, nullptr), -9);
  // The whole sequence.
  ASSERT_EQ(MwInterfaceSetSimColours(nullptr, 3, stock, tool, holder, nullptr, &sim.cutsim), 0);
  // The two calls order their colours differently: holder, stock, tool above, but stock, tool,
  // holder here. Reading 0.3 and not 0.9 shows that material 0 received the stock colour.
  ASSERT_EQ(LiMaterialGetColour(sim.mw.materials[0], rgb), 0);
  EXPECT_EQ(rgb[2], 0.3);
  ASSERT_EQ(LiPrimitiveGetVisualProperty(sim.mw.stockPrim, 5, &value), 0);
  EXPECT_EQ(value.handle, sim.mw.materials[0]);
  ASSERT_EQ(LiMaterialGetColour(sim.mw.materials[4], rgb), 0);
  EXPECT_EQ(rgb[0], 1.0) << "the clash colour";
  // The tool primitive gets the material of its own colour record, found through the primitive set
  // on that record, and not the shared tool material, which goes to the tool solid.
  ASSERT_EQ(LiSessionPrimGetProperty(sim.mw.toolPrim, 0x560004, &value), 0);
  EXPECT_EQ(value.handle, record->material);
  ASSERT_EQ(LiMaterialGetColour(record->material, rgb), 0);
  EXPECT_EQ(rgb[1], 0.5);
  // Property 11 holds the solid style, and property 12 of that style carries the 3 passed to
  // MwInterfaceSetSimColours.
  ASSERT_EQ(LiPrimitiveGetVisualProperty(sim.mw.stockPrim, 11, &value), 0);
  LiValue styleValue{};
  ASSERT_EQ(LiSolidStyleGetProperty(static_cast<LiSolidStyle>(value.handle), 12, &styleValue), 0);
  EXPECT_EQ(styleValue.integer, 3);
  EXPECT_EQ(LiPrimitiveGetMaterial(sim.mw.toolSolid), sim.mw.materials[1]);
  // A material block goes to every material in place of colours.
  LiValue block{};
  block.type = LI_TYPE_INTEGER;
  ASSERT_EQ(MwInterfaceSetSimMaterials(&block, 1, holder, nullptr, &sim.cutsim), 0);
  // The material keeps the address of the block, not a copy, so the caller must keep the block
  // alive while the materials are in use.
  ASSERT_EQ(LiMaterialGetProperty(record->material, 6, &value), 0);
  EXPECT_EQ(value.handle, &block);
  // Solid edges.
  const double black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  ASSERT_EQ(MwInterfaceSetSolidEdges(&sim.mw, 1, 0, black, white, 0.5), 0);
  ASSERT_EQ(LiPrimitiveGetVisualProperty(sim.mw.stockPrim, 11, &value), 0);
  LiValue line{};
  ASSERT_EQ(LiSolidStyleGetProperty(static_cast<LiSolidStyle>(value.handle), 5, &line), 0);
  LiValue on{};
  ASSERT_EQ(LiLineStyleGetProperty(static_cast<LiLineStyle>(line.handle), 5, &on), 0);
  EXPECT_EQ(on.integer, 0);
  EXPECT_EQ(MwInterfaceSetSolidEdges(nullptr, 1, 0, black, white, 0.5), -1);
  (void)LiLineStyleDestroy(static_cast<LiLineStyle>(line.handle));
  // The second line style is reachable only through the solid style, so its handle is read before
  // that style is destroyed.
  LiValue first{};
  ASSERT_EQ(LiSolidStyleGetProperty(static_cast<LiSolidStyle>(value.handle), 11, &first), 0);
  (void)LiLineStyleDestroy(static_cast<LiLineStyle>(first.handle));
  (void)LiSolidStyleDestroy(static_cast<LiSolidStyle>(value.handle));
  MwInterfaceSetComparisonColour(2, 0, 1, 0, &sim.cutsim);
  ASSERT_EQ(LiMaterialGetColour(sim.mw.comparisonMaterials[2], rgb), 0);
  EXPECT_EQ(rgb[1], 1.0);
}

TEST_F(MwInterfaceTest, ToolColourRecordsReadTheOperation) {
  ASSERT_EQ(LiSystemInitialise(nullptr), 0);
  MOP_t op{};
  op.type = 291;
  // The three components are packed with the first in the low byte: 1, 2, 3 becomes 0x030201. The
  // tool's 4, 5, 6 becomes 0x060504 in the same way.
  MOPSIMMETA_t meta{{1, 2, 3}, 0};
  op.simMeta = &meta;
  TOOL_t tool;
  COLOR_t toolColour{4, 5, 6};
  tool.color = &toolColour;
  op.tool = &tool;
  MWTOOLCOLOUR_t record{};
  MwToolColourInit(&record, 1, 0);
  // A record without an operation answers 0 for both the type and the colour instead of failing.
  EXPECT_EQ(MwToolColourMopType(&record), 0);
  EXPECT_EQ(MwToolColourFromMopMetadata(&record), 0u);
  MwToolColourSetMop(&record, &op);
  EXPECT_EQ(MwToolColourMopType(&record), 291);
  EXPECT_EQ(MwToolColourFromMopMetadata(&record), 0x030201u);
  EXPECT_EQ(MwToolColourFromTool(&record), 0x060504u);
  MwToolColourFree(&record);
  EXPECT_EQ(record.material, nullptr);
  tool.color = nullptr;
  op.tool = nullptr;
  // The stepper's current operation of type 291 or 65.
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(MOP_t*), &ring), 0);
  MOP_t* pointer = &op;
  ASSERT_EQ(RingAppend(ring, &pointer), 0);
  SIMSTEPPER_t stepper{};
  EXPECT_FALSE(SimStepperMopTypeIs291Or65(&stepper));
  // The node holds a pointer to op, so changing op.type in the loop changes the answer without
  // touching the ring. Before this line the stepper had no current node, which gives false.
  stepper.currentNode = ring->first;
  for (int32_t type : {291, 65, 66}) {
    op.type = type;
    EXPECT_EQ(SimStepperMopTypeIs291Or65(&stepper), type != 66) << type;
  }
  EXPECT_FALSE(SimStepperMopTypeIs291Or65(nullptr));
  RingFree(&ring);
}

// Returns the length, so a test can tell from the forwarded result that the whole text arrived.
int32_t Echo(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

TEST_F(MwInterfaceTest, PickedPrimitivesMessagesAndTheGlueValue) {
  // The addresses of three locals serve as distinct primitive handles; no session is needed.
  int a = 0, b = 0, c = 0;
  const auto pa = reinterpret_cast<LiSessionPrim>(&a), pb = reinterpret_cast<LiSessionPrim>(&b),
             pc = reinterpret_cast<LiSessionPrim>(&c);
  const MWKERNELEVENT_t other{450, pa, pb};
  EXPECT_EQ(MwKernelOnEvent(nullptr, 450, 0, 0, &other), 0);
  EXPECT_EQ(MwKernelPickedFlag(), 0);
  // Event 451 records a pick, while 450 above left the flag at 0. Both sides get the same
  // primitive here, to show that the first side is tested first: pa answers 1, not 2.
  const MWKERNELEVENT_t pick{451, pa, pa};
  EXPECT_EQ(MwKernelOnEvent(nullptr, 451, 0, 0, &pick), 0);
  EXPECT_EQ(MwKernelPickedFlag(), 1);
  EXPECT_EQ(MwKernelPickedPrimSide(pa, pa), 1) << "equal to both";
  // The second argument is used once the first matches neither side, hence 2 here. When neither
  // argument was picked the answer is 0.
  EXPECT_EQ(MwKernelPickedPrimSide(pc, pa), 2);
  EXPECT_EQ(MwKernelPickedPrimSide(pc, pb), 0);
  EXPECT_EQ(MwKernelOnEvent(nullptr, 451, 0, 0, nullptr), 0);
  EXPECT_EQ(MwKernelResetPicked(), 0);
  EXPECT_EQ(MwKernelPickedFlag(), 0);
  EXPECT_EQ(MwKernelPickedPrimSide(pa, pb), 0);
  // No message function installed: 0, the copy kept.
  EXPECT_EQ(MwKernelForwardMessage("disk full"), 0);
  ASSERT_NE(MwKernelLastMessage(), nullptr);
  EXPECT_STREQ(MwKernelLastMessage(), "disk full");
  MwKernelSetMessageFunction(Echo);
  // The text is 28 characters long, against 9 for the one before, so the kept copy has to grow and
  // the function's own result has to come back.
  EXPECT_EQ(MwKernelForwardMessage("a longer message than before"), 28);
  EXPECT_STREQ(MwKernelLastMessage(), "a longer message than before");
  MwKernelSetValue(17);
  EXPECT_EQ(MwKernelGetValue(), 17);
}

}  // namespace
