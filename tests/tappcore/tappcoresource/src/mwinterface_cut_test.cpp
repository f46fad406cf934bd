// Tools and cuts of the solid-kernel engine: every kind of tool set up from
// a stepper and one move cut into a box stock in grid and solid sessions,
// the tool cache and its retired records, the tolerance, saws, five-axis and
// turning moves, the clash marks of holders, rapids and fixtures, and the
// failures of the set-up and the cuts.
#include "mwinterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsrotary.h"
#include "cutsim.h"
#include "dtool.h"
#include "error_recorder.h"
#include "geom.h"
#include "gridsim_fixture.h"
#include "knifetool.h"
#include "mesh_fixture.h"
#include "mop.h"
#include "mopparams.h"
#include "mopsimmetadata.h"
#include "mathutil.h"
#include "mtool.h"
#include "ring.h"
#include "sawtool.h"
#include "sim.h"
#include "stl_fixture.h"
#include "stock.h"
#include "trace.h"
#include "ttool.h"

namespace {

constexpr double kPi = 3.141592653589793;

class MwCutTest : public testing::Test {
 protected:
  void SetUp() override {
    LiControlReset();
    ASSERT_EQ(MwInterfaceStartKernel(nullptr, 0), 0);
  }
  void TearDown() override {
    MwInterfaceSetSampleGrid(nullptr);
    (void)MwKernelTerminate(nullptr);
  }
};

// An owner whose tools sit in a holder of radius 8 and height 20.
class HolderOwner : public CToolOwner {
 public:
  HolderOwner() {
    for (const POINT3_t& p : {POINT3_t{0, 0, 0}, POINT3_t{8, 0, 0}, POINT3_t{8, 0, 20}, POINT3_t{0, 0, 20}})
      EXPECT_EQ(TraceAppendPoint(&p, &outline_), 0);
  }
  ~HolderOwner() override { RingFree(&outline_); }
  void OnToolChanged() override {}
  const RING_t* GetHolderProfile() override { return outline_; }
  uint8_t HasHolder() override { return 1; }

 private:
  TRACE_t* outline_ = nullptr;
};

void SetControlValue(int32_t id, double value) {
  LiValue v{};
  v.type = LI_TYPE_DOUBLE;
  v.real = value;
  ASSERT_EQ(LiControlSet(id, &v), 0);
}

// A box stock (millimetres) with an engine-1 record of the sub-type: a grid
// of cells of the size (0) or a solid of voxels of the size.
StockPtr BoxStock(int32_t subType, const BOX_t& box = {0, 0, 0, 40, 20, 10}, double voxel = 0.25, double cell = 0.1) {
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  EXPECT_EQ(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made), 0);
  StockPtr stock(made);
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->engine = CUTSIM_ENGINE_MACHINEWORKS;
  record->subType = subType;
  record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  stock->cutSim = record;
  SetControlValue(0x58000E, voxel);
  EXPECT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 10, cell, 0.01, nullptr, stock.get(), record), 0);
  return stock;
}

double StockVolume(const STOCK_t* stock) { return LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim); }

// One operation over a toolpath, stepped through a stepper attached to the
// stock's record; the tool is set when the stepper enters the operation.
struct Job {
  ToolpathPtr toolpath = NewToolpath();
  MOP_t* operation = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
  RING_t* operations = nullptr;
  SIMSTEPPER_t* stepper = nullptr;

  Job(int32_t type, TOOL_t* tool) {
    operation->type = type;
    operation->tool = tool;
    operation->toolpath = toolpath.get();
  }
  ~Job() {
    (void)SimStepperFree(&stepper);
    RingFree(&operations);
    (void)MopFreeIfSet(&operation);
  }
  void Goto(double x, double y, double z, const POINT3_t* axis = nullptr) {
    const POINT3_t point{x, y, z};
    if (axis != nullptr) {
      ASSERT_EQ(ClsAppendGotoAxis(&point, axis, toolpath.get()), 0);
    } else {
      ASSERT_EQ(ClsAppendGoto(&point, nullptr, toolpath.get()), 0);
    }
  }
  void Transfer(double x, double y, double z) {
    ASSERT_EQ(ClsAppendColor(CLS_MOTION_TRANSFER, toolpath.get()), 0);
    Goto(x, y, z);
  }
  // An arc about the vertical through the centre, counter-clockwise, to the point.
  void Arc(double cx, double cy, double radius, double x, double y, double z) {
    const POINT3_t centre{cx, cy, z}, axis{0, 0, 1};
    ASSERT_EQ(ClsAppendArc(&centre, &axis, radius, toolpath.get(), nullptr), 0);
    Goto(x, y, z);
  }
  // Steps every position: set-up at the first, a cut for each. The first
  // failing code, else 0.
  int32_t Run(STOCK_t* stock, const std::function<int32_t(SIMSTEPPER_t*)>& setUp,
              const std::function<int32_t(SIMSTEPPER_t*)>& cut) {
    operation->toolpath = toolpath.get();
    toolpath.release();  // the operation owns it now
    EXPECT_EQ(RingCreate(sizeof(MOP_t*), &operations), 0);
    EXPECT_EQ(RingAppend(operations, &operation), 0);
    EXPECT_EQ(SimStepperOpen(operations, nullptr, nullptr, 1, &stepper), 0);
    EXPECT_EQ(SimStepperAttachCutSim(stepper, stock->cutSim), 0);
    bool first = true;
    for (;;) {
      int32_t finished = 0;
      EXPECT_EQ(SimStepperNext(stepper, &finished), 0);
      if (finished != 0) return 0;
      if (first) {
        first = false;
        if (const int32_t status = setUp(stepper); status != 0) return status;
        continue;
      }
      if (const int32_t status = cut(stepper); status != 0) return status;
    }
  }
  int32_t RunMill(STOCK_t* stock, int32_t toolValue = 10, double tolerance = 0.01) {
    return Run(
        stock, [&](SIMSTEPPER_t* s) { return MwInterfaceSetMillTool(toolValue, tolerance, s); },
        [](SIMSTEPPER_t* s) { return MwInterfaceCutMill(s); });
  }
};

// The volume a revolved tool whose bottom lies bottom(r) above its tip
// removes moving level by length with its tip depth below a flat top:
// the swept cross-section times the length plus the tool's part below the top.
double LevelMoveVolume(const std::function<double(double)>& bottom, double reach, double depth, double length) {
  const int32_t n = 20000;
  double across = 0, body = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double r = (i + 0.5) * reach / n;
    const double cut = std::max(0.0, depth - bottom(r));
    across += 2 * cut * reach / n;
    body += 2 * kPi * r * cut * reach / n;
  }
  return across * length + body;
}

ToolPtr OwnedTool(ToolPtr tool, const std::shared_ptr<CToolOwner>& owner) {
  if (tool != nullptr) tool->owner = owner;
  return tool;
}

// A flat mill of diameter 6, flutes 10 and length 12 under the owner's holder.
ToolPtr ShortMill(const std::shared_ptr<CToolOwner>& owner) {
  MILLTOOL_t* mill = nullptr;
  EXPECT_EQ(MToolCreate(u"Mill", 1, 6, 0, 10, 12, 0, 0, 0, 0, MILL_FLAT, 0, 0, 10, 0, nullptr, &mill), 0);
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_MILL, mill, &tool, owner), 0);
  return ToolPtr(tool);
}

// Runs the job with the mill set up at tolerance 0.05, cutting every move;
// *before takes the stock's volume after the last set-up.
int32_t RunMeasured(Job* job, STOCK_t* stock, double* before) {
  return job->Run(
      stock,
      [&](SIMSTEPPER_t* s) {
        const int32_t code = MwInterfaceSetMillTool(10, 0.05, s);
        *before = StockVolume(stock);
        return code;
      },
      [](SIMSTEPPER_t* s) { return MwInterfaceCutMill(s); });
}

// The event codes of the records that were cut, in order (0 for none).
std::vector<int32_t> CutEvents(Job* job, STOCK_t* stock, int32_t* status) {
  std::vector<int32_t> events;
  *status = job->Run(
      stock, [](SIMSTEPPER_t* s) { return MwInterfaceSetMillTool(10, 0.05, s); },
      [&](SIMSTEPPER_t* s) {
        const int32_t code = MwInterfaceCutMill(s);
        int32_t event = 0;
        (void)ClsRecordGetEvent(s->record, &event);
        events.push_back(event);
        return code;
      });
  return events;
}

ToolPtr SpecificTool(CSpecificTool* specific) {
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_SPECIFIC, specific, &tool, nullptr), 0);
  return ToolPtr(tool);
}

}  // namespace

// Each kind of tool makes its primitive, and one level move of it removes
// the swept volume (within 1%) in every session that can cut it. One test a
// kind of tool, so that they run side by side.
namespace {

struct ToolKindCase {
  const char* name;
  std::function<ToolPtr()> make;
  std::function<double(double)> bottom;
  double reach;
  bool grid;  // a grid session cuts it too
};

std::vector<ToolKindCase> ToolKindCases() {
  const double r = 3;
  const auto flat = [](double) { return 0.0; };
  const auto ball = [r](double d) { return r - std::sqrt(std::max(0.0, r * r - d * d)); };
  const auto bull = [r](double d) {
    const double c = 1, flatEnd = r - c;
    return d <= flatEnd ? 0.0 : c - std::sqrt(std::max(0.0, c * c - (d - flatEnd) * (d - flatEnd)));
  };
  const double taper = std::tan(20 * kPi / 180);
  const auto tapered = [taper](double d) { return d <= 2 ? 0.0 : (d - 2) / taper; };
  const double drillSlope = 1 / std::tan(59 * kPi / 180);
  const auto pointed = [drillSlope](double d) { return d * drillSlope; };
  return {
      {"Flat", [] { return MakeMillHolder(MILL_FLAT, 6, 0, 0); }, flat, r, true},
      {"Ball", [] { return MakeMillHolder(MILL_BALL, 6, 3, 0); }, ball, r, true},
      {"Bull", [] { return MakeMillHolder(MILL_BULL, 6, 1, 0); }, bull, r, true},
      {"Tapered", [] { return MakeMillHolder(MILL_TAPER_FLAT_INPUT, 4, 0, 20); }, tapered, 2 + 2 * taper, true},
      {"ProfileBuiltFlat",
       [] {
         ToolPtr tool = MakeMillHolder(MILL_FLAT, 6, 0, 0);
         tool->mill->profileOption = 1;
         return tool;
       },
       flat, r, false},
      {"Drill", [] { return MakeDrillHolder(6, 118); }, pointed, r, true},
  };
}

class MwCutToolKindTest : public MwCutTest, public testing::WithParamInterface<size_t> {};

std::string ToolKindTestName(const testing::TestParamInfo<size_t>& info) { return ToolKindCases()[info.param].name; }

}  // namespace

TEST_P(MwCutToolKindTest, EachToolKindCutsItsSweptVolume) {
  const ToolKindCase c = ToolKindCases()[GetParam()];
  const double depth = 2, length = 10;
  // Solid sessions cut through a voxel stock too slow for a sanitized test:
  // the benchmark measures them.
  for (const int32_t subType : {0, 1}) {
    if (subType == 0 && !c.grid) continue;
    SCOPED_TRACE(testing::Message() << c.name << ", sub-type " << subType);
    StockPtr stock = subType == 0 ? BoxStock(0) : BoxStock(1, {5, 5, 6, 25, 15, 10});
    ToolPtr tool = c.make();
    ASSERT_NE(tool, nullptr);
    Job job(1, tool.get());
    job.Goto(10, 10, 20);
    job.Goto(10, 10, 10 - depth);
    job.Goto(10 + length, 10, 10 - depth);
    const double before = StockVolume(stock.get());
    ASSERT_EQ(job.RunMill(stock.get()), 0);
    const double expected = LevelMoveVolume(c.bottom, c.reach, depth, length);
    // The solid's voxels of 0.25 mm blur its surface more than the grid's cells.
    EXPECT_NEAR(before - StockVolume(stock.get()), expected, (subType == 0 ? 0.01 : 0.03) * expected);
    EXPECT_EQ(LiSessionGetType(stock->cutSim->machineWorks->session), subType == 0 ? 2 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, MwCutToolKindTest, testing::Range<size_t>(0, ToolKindCases().size()),
                         ToolKindTestName);

// A tool set again reuses its primitives; a new id retires its record; every
// set-up adds one colour record. Retired records are freed with the record.
TEST_F(MwCutTest, ToolCacheReusesAndRetires) {
  StockPtr stock = BoxStock(0);
  CUTSIM_t* record = stock->cutSim;
  MWSIM_t* mw = record->machineWorks;
  const auto owner = std::make_shared<HolderOwner>();
  const ToolPtr tool = OwnedTool(MakeMillHolder(MILL_FLAT, 6, 0, 0), owner);
  ASSERT_EQ(MwInterfaceSetupMillTool(record, tool.get(), mw), 0);
  const LiPrimitive made = mw->toolSolid;
  const LiPrimitive holder = mw->holderSolid;
  EXPECT_NE(holder, nullptr) << "the owner's holder";
  EXPECT_EQ(RingCount(record->toolCache), 1) << "the default tool's record was retired";
  EXPECT_EQ(RingCount(record->retiredToolCache), 1);

  ASSERT_EQ(MwInterfaceSetupMillTool(record, tool.get(), mw), 0);
  EXPECT_EQ(mw->toolSolid, made) << "reused";
  EXPECT_EQ(mw->holderSolid, holder);
  EXPECT_EQ(RingCount(record->toolCache), 1);

  tool->mill->id += 1000;
  ASSERT_EQ(MwInterfaceSetupMillTool(record, tool.get(), mw), 0);
  EXPECT_NE(mw->toolSolid, made) << "made anew";
  EXPECT_EQ(RingCount(record->toolCache), 1);
  EXPECT_EQ(RingCount(record->retiredToolCache), 2);
  const MWTOOLCACHE_t* current = *static_cast<MWTOOLCACHE_t**>(RingGetAt(record->toolCache, 0));
  EXPECT_EQ(current->key, tool->mill->id);
  EXPECT_EQ(current->toolRecord, tool.get());

  // Without an owner a tool has no holder; the colour records count set-ups.
  const ToolPtr bare = MakeMillHolder(MILL_BALL, 4, 2, 0);
  Job job(1, bare.get());
  job.Goto(5, 5, 20);
  job.Goto(5, 5, 9);
  const int32_t colours = RingCount(mw->toolColours);
  ASSERT_EQ(job.RunMill(stock.get()), 0);
  EXPECT_EQ(mw->holderPrim, nullptr);
  EXPECT_EQ(RingCount(mw->toolColours), colours + 1);
  const auto* colour = *static_cast<MWTOOLCOLOUR_t**>(RingGetAt(mw->toolColours, colours));
  EXPECT_EQ(colour->operation, job.operation);
  EXPECT_EQ(colour->sessionPrim, mw->toolPrim);
}

// toolValue clamps to 1..10 and divides toolTolerance x 10; a solid session
// caps it at a tenth of the tool size, in single precision.
TEST_F(MwCutTest, ToleranceByToolValueAndSize) {
  struct Case {
    int32_t toolValue;
    double tolerance;
    double size;
    int32_t subType;
    double expected;
  };
  for (const Case& c : {Case{15, 0.02, 3, 1, static_cast<float>(0.02)}, Case{0, 0.02, 3, 0, 0.2},
                        Case{1, 0.02, 3, 0, 0.2}, Case{1, 0.02, 3, 1, static_cast<float>(0.2)},
                        Case{15, 0.02, 0.1, 2, static_cast<float>(0.01)}, Case{5, 0.02, 0.1, 0, 0.04}}) {
    EXPECT_EQ(MwInterfaceToolTolerance(c.toolValue, c.tolerance, c.size, c.subType), c.expected)
        << c.toolValue << " " << c.size << " " << c.subType;
  }
  const ScopedErrorRecorder errors;
  StockPtr stock = BoxStock(0);
  const ToolPtr tool = MakeMillHolder(MILL_FLAT, 6, 0, 0);
  Job job(1, tool.get());
  job.Goto(5, 5, 20);
  job.Goto(5, 5, 19);
  EXPECT_EQ(job.RunMill(stock.get(), 10, std::nan("")), -2) << "a tolerance that is no number";
}

// A holder or a rapid touching the stock marks its record with bit 1 and
// the operation's simulation flag; a tool touching a clamp marks 512 and
// paints the clamp; a move that touches nothing marks nothing.
TEST_F(MwCutTest, ClashesMarkTheRecordAndTheOperation) {
  const auto owner = std::make_shared<HolderOwner>();
  struct Case {
    const char* name;
    std::function<void(Job*)> path;
    std::vector<int32_t> events;
    bool clamp;
  };
  const Case cases[] = {
      {"holder below the top",
       [](Job* job) {
         job->Goto(10, 10, 20);
         job->Goto(10, 10, -5);
         job->Goto(20, 10, -5);
       },
       {1, 1}, false},
      {"rapid into the stock",
       [](Job* job) {
         job->Goto(10, 10, 20);
         job->Transfer(10, 10, 8);
       },
       {1}, false},
      {"tool into the clamp",
       [](Job* job) {
         job->Goto(36, 10, 20);
         job->Goto(36, 10, 12);
         job->Goto(36, 16, 12);
       },
       {0, 512}, true},
      {"above everything",
       [](Job* job) {
         job->Goto(10, 10, 40);
         job->Goto(30, 10, 40);
       },
       {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StockPtr stock = BoxStock(0, {0, 0, 0, 30, 20, 10});
    MWSIM_t* mw = stock->cutSim->machineWorks;
    // The clamp's solid costs time under the sanitizers: only where it is hit.
    GeomPtr clampGeom(GeomOfMeshes({MeshBuiltOf(StlBoxFacets({34, 18, 0}, {38, 22, 14}))}));
    MWFIXTURE_t clamp{clampGeom.get()};
    MWFIXTURE_t* clampPtr = &clamp;
    RING_t* fixtures = nullptr;
    ASSERT_EQ(RingCreate(sizeof(MWFIXTURE_t*), &fixtures), 0);
    const RingPtr fixturesHolder(fixtures);
    if (c.clamp) {
      ASSERT_EQ(RingAppend(fixtures, &clampPtr), 0);
      ASSERT_EQ(MwInterfaceSetFixtures(nullptr, fixtures, stock.get()), 0);
    }
    const LiPrimitive fixture = c.clamp ? *static_cast<LiPrimitive*>(RingGetAt(mw->fixtureSolids, 0)) : nullptr;
    const ToolPtr tool = ShortMill(owner);
    Job job(1, tool.get());
    c.path(&job);
    int32_t status = 0;
    EXPECT_EQ(CutEvents(&job, stock.get(), &status), c.events);
    EXPECT_EQ(status, 0);
    const bool marked = std::any_of(c.events.begin(), c.events.end(), [](int32_t e) { return e != 0; });
    EXPECT_EQ(MopGetSimFlag(job.operation), marked ? 1 : 0);
    if (c.clamp) {
      EXPECT_EQ(LiPrimitiveGetMaterial(fixture), mw->materials[4]);
    }
  }
}

// Bad input: null set-up arguments, tools that cannot be made, and a cut the
// kernel refuses, which is reported instead of passing as a cut without clashes.
TEST_F(MwCutTest, FailuresAreReported) {
  const ScopedErrorRecorder errors;
  StockPtr stock = BoxStock(0, {0, 0, 0, 10, 10, 5});
  CUTSIM_t* record = stock->cutSim;
  MWSIM_t* mw = record->machineWorks;
  const ToolPtr flat = MakeMillHolder(MILL_FLAT, 2, 0, 0);
  EXPECT_EQ(MwInterfaceSetupMillTool(nullptr, flat.get(), mw), -9);
  EXPECT_EQ(MwInterfaceSetupMillTool(record, nullptr, mw), -9);
  EXPECT_EQ(MwInterfaceSetupMillTool(record, flat.get(), nullptr), -9);
  TURNTOOL_t* insert = nullptr;
  ASSERT_EQ(TToolCreate(u"T", 0.4, 12, 3, 6, 6, 12, 12, 4, 30, 55, 20, 15, 0, 0, 32, &insert), 0);
  TOOL_t* turning = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_TURN, insert, &turning, nullptr), 0);
  const ToolPtr turningHolder(turning);
  EXPECT_EQ(MwInterfaceSetupMillTool(record, turning, mw), -300) << "a turning tool in a milling set-up";
  EXPECT_EQ(MwInterfaceKnifeTool(nullptr), nullptr);
  // Nothing to do without an operation.
  EXPECT_EQ(MwInterfaceSetMillTool(10, 0.01, nullptr), 0);
  EXPECT_EQ(MwInterfaceCutMill(nullptr), 0);
  EXPECT_EQ(MwInterfaceCutTurning(nullptr), 0);
  // A knife cuts solids only: the grid session refuses its move.
  auto* knife = new CKnifeTool();
  knife->Reset(1);
  const ToolPtr knifeTool = SpecificTool(knife);
  Job job(1, knifeTool.get());
  job.Goto(5, 5, 10);
  job.Goto(5, 5, 4);
  EXPECT_EQ(job.RunMill(stock.get()), -300);
}

// A thread turn divides by the lead: a lead of no length cuts nothing and
// is reported; a turn the kernel refuses (no lathe turns here) is reported
// too rather than passed as a cut without clashes.
TEST_F(MwCutTest, ThreadLeadAndRefusedTurnsAreReported) {
  const ScopedErrorRecorder errors;
  struct Case {
    double lead;
    int32_t expected;
  };
  for (const Case& c : {Case{0, -2}, Case{1e-15, -2}, Case{std::nan(""), -2}, Case{2, -300}}) {
    SCOPED_TRACE(c.lead);
    StockPtr stock = BoxStock(0, {0, 0, 0, 10, 10, 5});
    const ToolPtr tool = MakeMillHolder(MILL_FLAT, 2, 0, 0);
    Job job(408, tool.get());
    ASSERT_EQ(TurnParamsCreate(&job.operation->turnParams), 0);
    job.operation->turnParams->lengthPerTurn = c.lead;
    job.Goto(5, 5, 10);
    job.Goto(6, 5, 10);
    const double before = StockVolume(stock.get());
    EXPECT_EQ(job.Run(
                  stock.get(), [](SIMSTEPPER_t*) { return 0; }, [](SIMSTEPPER_t* s) { return MwInterfaceCutTurning(s); }),
              c.expected);
    EXPECT_EQ(StockVolume(stock.get()), before);
  }
}

// The insert's axes by insert code, reference type and orientation code; a
// combination the table does not name leaves them as they were.
TEST_F(MwCutTest, InsertAxesFollowTheOrientationTable) {
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  ASSERT_EQ(MathSetTolerance(TOL_CHORD, 0.5), 0);
  const BOX_t box{0, -1, -1, 4, 1, 1};
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  ASSERT_EQ(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made), 0);
  StockPtr stock(made);
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->engine = CUTSIM_ENGINE_MACHINEWORKS;
  record->subType = 2;
  record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  stock->cutSim = record;
  const int32_t created = MwInterfaceCreateLathe(nullptr, 1, 1, 5, 0.5, nullptr, stock.get(), stock->cutSim);
  ASSERT_EQ(MathSetTolerance(TOL_CHORD, chord), 0);
  ASSERT_EQ(created, 0);
  struct Case {
    int32_t orientation;
    int32_t reference;
    POINT3_t first, second;
  };
  const POINT3_t kept{7, 7, 7};
  for (const Case& c : {Case{1, 0, {1, 0, 0}, {0, 0, -1}}, Case{3, 1, {-1, 0, 0}, {0, 0, -1}},
                        Case{2, 2, {1, 0, 0}, {0, 0, 1}}, Case{1, 1, kept, kept}}) {
    SCOPED_TRACE(testing::Message() << c.orientation << " " << c.reference);
    TURNTOOL_t* insert = nullptr;
    ASSERT_EQ(TToolCreate(u"T", 0.4, 12, 3, 6, 6, 12, 12, 4, 30, 55, 20, 15, c.orientation, 0, 32, &insert), 0);
    TOOL_t* made = nullptr;
    ASSERT_EQ(ToolCreate(TOOLKIND_TURN, insert, &made, nullptr), 0);
    const ToolPtr tool(made);
    Job job(401, tool.get());
    ASSERT_EQ(TurnParamsCreate(&job.operation->turnParams), 0);
    job.operation->turnParams->referenceType = c.reference;
    job.operation->turnParams->noseOffsetSuppressed = 1;
    job.Goto(8, 0, 3);
    const MWSIM_t* mw = stock->cutSim->machineWorks;
    ASSERT_EQ(job.Run(
                  stock.get(),
                  [](SIMSTEPPER_t* s) { return MwInterfaceSetTurningTool(nullptr, s); },
                  [](SIMSTEPPER_t*) { return 0; }),
              0);
    double first[3] = {0, 0, 0}, second[3] = {0, 0, 0};
    ASSERT_EQ(LiViSolidGetAxes(mw->toolPrim, first, second), 0);
    if (c.first.x == 7) {
      EXPECT_EQ(first[0], 1) << "the kernel's own axes";
      EXPECT_EQ(second[2], 1);
    } else {
      EXPECT_EQ(first[0], c.first.x);
      EXPECT_EQ(first[2], c.first.z);
      EXPECT_EQ(second[0], c.second.x);
      EXPECT_EQ(second[2], c.second.z);
    }
    double at[3] = {0, 0, 0};
    ASSERT_EQ(LiViToolGetPosition(mw->toolPrim, at), 0);
    EXPECT_EQ(at[0], 8);
    EXPECT_EQ(at[2], 3);
  }
}

// A saw's axis is the Y axis of the tool frame turned about its Z axis by
// the blade angle, so the blade stands in the plane of the turned X axis: a
// move in that plane cuts a slot of the blade's thickness, a move across it
// sweeps the blade face-on (the circular segment below the top along the
// move), where the unturned blade would cut the other. The stock goes
// solid at the set-up; the first move lowers the blade into it.
TEST_F(MwCutTest, SawCutsWithItsAxisTurnedByTheBladeAngle) {
  const double radius = 6, thickness = 1, depth = 2, top = 5, length = 8;
  const double segment = radius * radius * std::acos((radius - depth) / radius) -
                         (radius - depth) * std::sqrt(2 * radius * depth - depth * depth);
  const double slot = thickness * (length * depth + segment), faceOn = segment * (length + thickness);
  struct Case {
    double bladeAngle;
    bool alongX;  // the move runs along X, else along Y
    double removed;
  };
  for (const Case& c : {Case{90, false, slot}, Case{90, true, faceOn}}) {
    SCOPED_TRACE(testing::Message() << c.bladeAngle << (c.alongX ? " along X" : " along Y"));
    // Cells of 1 mm: the empty border cells keep the stock within 1..19.
    StockPtr stock = BoxStock(0, {0, 0, 0, 20, 20, top}, 0.25, 1.0);
    stock->cutSim->subType = 1;
    auto* saw = new CSawTool();
    saw->SetRadius(radius);
    saw->SetThickness(thickness);
    saw->SetFlangeDiameter(6);
    saw->SetCuttingLength(3);
    saw->SetDiameter(4);
    saw->SetLength(10);
    saw->SetBladeAngle(c.bladeAngle);
    const ToolPtr tool = SpecificTool(saw);
    Job job(1, tool.get());
    // The blade's centre above the top, its rim depth below it.
    const double centre = top + radius - depth, from = 10 - length / 2, to = 10 + length / 2;
    if (c.alongX) {
      job.Goto(from, 10, centre + 5);
      job.Goto(from, 10, centre);
      job.Goto(to, 10, centre);
    } else {
      job.Goto(10, from, centre + 5);
      job.Goto(10, from, centre);
      job.Goto(10, to, centre);
    }
    double before = 0;
    ASSERT_EQ(RunMeasured(&job, stock.get(), &before), 0);
    EXPECT_EQ(LiSessionGetType(stock->cutSim->machineWorks->session), 1);
    EXPECT_NEAR(before - StockVolume(stock.get()), c.removed, 0.03 * c.removed);
  }
}

// Sub-type 2 cuts along the tool axis of each position.
TEST_F(MwCutTest, FiveAxisMoveFollowsTheToolAxis) {
  StockPtr stock = BoxStock(0, {0, 0, 0, 8, 8, 8});
  stock->cutSim->subType = 2;
  const ToolPtr tool = MakeMillHolder(MILL_FLAT, 4, 0, 0);
  Job job(1, tool.get());
  // The tool lies along X, its flat end facing +X, 4 below the top: upright
  // it would cut a slot of (4 x 2 + 2 pi) x 4, about 57.
  const POINT3_t along{-1, 0, 0};
  job.Goto(-5, 4, 4, &along);
  job.Goto(2, 4, 4, &along);
  double before = 0;
  ASSERT_EQ(RunMeasured(&job, stock.get(), &before), 0);
  EXPECT_EQ(LiSessionGetType(stock->cutSim->machineWorks->session), 1) << "made a solid by the first set-up";
  // A cylinder of radius 2 pushed 2 into the stock's side; voxels of 0.25
  // on a surface this small bias the volume by up to a tenth.
  const double expected = kPi * 4 * 2;
  EXPECT_NEAR(before - StockVolume(stock.get()), expected, 0.15 * expected);
}

namespace {

// A lathe stock from the box 12 long round the X axis, 10 x 10, at 0.25 mm.
StockPtr LatheStock() {
  double chord = 0;
  EXPECT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  EXPECT_EQ(MathSetTolerance(TOL_CHORD, 0.25), 0);
  const BOX_t box{0, -5, -5, 12, 5, 5};
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  EXPECT_EQ(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made), 0);
  StockPtr stock(made);
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->engine = CUTSIM_ENGINE_MACHINEWORKS;
  record->subType = 2;
  record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  stock->cutSim = record;
  EXPECT_EQ(MwInterfaceCreateLathe(nullptr, 1, 1, 5, 0.5, nullptr, stock.get(), record), 0);
  EXPECT_EQ(MathSetTolerance(TOL_CHORD, chord), 0);
  return stock;
}

// An insert whose outline is the rectangle 2 long and 3 high standing on its
// reference point, thin so that a part turn is its wedge alone.
ToolPtr RectangleInsert() {
  TURNTOOL_t* insert = nullptr;
  EXPECT_EQ(TToolCreate(u"T", 0.4, 12, 3, 6, 6, 12, 12, 4, 30, 55, 20, 15, 0, 0, 32, &insert), 0);
  if (insert == nullptr) return nullptr;
  RingFree(&insert->outline);
  const double x = insert->referenceX, y = insert->referenceY;
  for (const POINT3_t& p : {POINT3_t{x - 1, y, 0}, POINT3_t{x + 1, y, 0}, POINT3_t{x + 1, y + 3, 0}, POINT3_t{x - 1, y + 3, 0}})
    EXPECT_EQ(TraceAppendPoint(&p, &insert->outline), 0);
  insert->thickness = 0.1;
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_TURN, insert, &tool, nullptr), 0);
  return ToolPtr(tool);
}

// Steps a turning operation of the type over the lathe stock: set-up at
// the first position, a turning cut for every other. The stock's volume
// before the cuts and after each.
std::vector<double> TurnedVolumes(int32_t type, double lead, const std::vector<POINT3_t>& path) {
  StockPtr stock = LatheStock();
  const ToolPtr tool = RectangleInsert();
  Job job(type, tool.get());
  EXPECT_EQ(TurnParamsCreate(&job.operation->turnParams), 0);
  job.operation->turnParams->noseOffsetSuppressed = 1;
  job.operation->turnParams->lengthPerTurn = lead;
  for (const POINT3_t& p : path) job.Goto(p.x, p.y, p.z);
  std::vector<double> volumes{StockVolume(stock.get())};
  EXPECT_EQ(job.Run(
                stock.get(), [](SIMSTEPPER_t* s) { return MwInterfaceSetTurningTool(nullptr, s); },
                [&](SIMSTEPPER_t* s) {
                  const int32_t code = MwInterfaceCutTurning(s);
                  volumes.push_back(StockVolume(stock.get()));
                  return code;
                }),
            0);
  return volumes;
}

}  // namespace

// A pass along the whole stock at radius R rounds the box; the next at
// R - d removes the ring pi (R^2 - (R - d)^2) L. A thread move of 1 at a
// lead of 2 turns the part 180 degrees: half of what a plain turn removes.
TEST_F(MwCutTest, TurningRemovesTheRingAndThreadsTurnByTheLead) {
  const double outer = 5, inner = 4, length = 12;
  // The insert spans 2 along the axis: at x 15 and -3 it clears the stock.
  const std::vector<double> passes =
      TurnedVolumes(401, 0, {{15, 0, 8}, {15, 0, outer}, {-3, 0, outer}, {-3, 0, inner}, {15, 0, inner}});
  ASSERT_EQ(passes.size(), 5u);
  EXPECT_NEAR(passes[0], 10 * 10 * length, 1) << "the box";
  const double round = kPi * outer * outer * length;
  EXPECT_NEAR(passes[2], round, 0.01 * round);
  const double ring = kPi * (outer * outer - inner * inner) * length;
  EXPECT_NEAR(passes[2] - passes[4], ring, 0.02 * ring);
  // One move of 1 from x 6: the insert sweeps 5..8 of the box's section
  // outside radius 4.
  const auto removed = [](const std::vector<double>& v) { return v.size() == 2 ? v[0] - v[1] : 0.0; };
  const double full = removed(TurnedVolumes(401, 0, {{6, 0, inner}, {7, 0, inner}}));
  EXPECT_NEAR(full, (100 - kPi * inner * inner) * 3, 0.03 * full);
  EXPECT_NEAR(removed(TurnedVolumes(408, 2, {{6, 0, inner}, {7, 0, inner}})), full / 2, 0.03 * full);
}

namespace {

// The real job at a size a sanitized build cuts in seconds: a stock
// 20 x 20 x 5 (top at 0) over a plate at -3 carrying a hemisphere of radius
// 6 at (10, 10).
constexpr double kPlate = -3, kSphere = 6, kBall = 3;

// The pocket of a flat mill of diameter 6 at two levels: the rounded wall
// pass of a rectangle 6..14 and a ring round its middle, joined by transfers.
void PocketPath(Job* job) {
  for (const double z : {-1.0, -2.0}) {
    job->Transfer(6, 5, 5);
    job->Goto(6, 5, z);
    job->Goto(14, 5, z);
    job->Arc(14, 6, 1, 15, 6, z);
    job->Goto(15, 14, z);
    job->Arc(14, 14, 1, 14, 15, z);
    job->Goto(6, 15, z);
    job->Arc(6, 14, 1, 5, 14, z);
    job->Goto(5, 6, z);
    job->Arc(6, 6, 1, 6, 5, z);
    job->Goto(6, 5, 5);
    job->Transfer(12, 10, 5);
    job->Goto(12, 10, z);
    job->Arc(10, 10, 2, 8, 10, z);
    job->Arc(10, 10, 2, 12, 10, z);
    job->Goto(12, 10, 5);
  }
}

// The tip of a ball of radius 3 resting on the hemisphere or the plate.
double BallTip(double x, double y) {
  const double offset = kSphere + kBall;
  const double rho2 = (x - 10) * (x - 10) + (y - 10) * (y - 10);
  const double centre = rho2 < offset * offset ? std::max(std::sqrt(offset * offset - rho2), kBall) : kBall;
  return kPlate + centre - kBall;
}

// Points from a to b (b excluded) split while a chord dips more than 0.05
// below the tip surface.
void RefinedRow(Job* job, double ax, double bx, double y, int32_t depth) {
  const double az = BallTip(ax, y), bz = BallTip(bx, y);
  double dip = 0;
  for (int32_t i = 1; i < 8; ++i) {
    const double t = i / 8.0;
    dip = std::max(dip, BallTip(ax + t * (bx - ax), y) - (az + t * (bz - az)));
  }
  if (dip > 0.05 && depth < 3) {
    RefinedRow(job, ax, (ax + bx) / 2, y, depth + 1);
    RefinedRow(job, (ax + bx) / 2, bx, y, depth + 1);
    return;
  }
  job->Goto(ax, y, az);
}

// The parallel finish: zigzag rows along X every 2.5 mm, points every 2 mm
// dropped onto the part, after a transfer from above.
void FinishPath(Job* job) {
  job->Transfer(0, 0, 20);
  bool forward = true;
  for (int32_t row = 0; row <= 8; ++row) {
    const double y = 2.5 * row;
    for (int32_t i = 0; i < 10; ++i) {
      const double from = forward ? i * 2.0 : 20 - i * 2.0;
      RefinedRow(job, from, forward ? from + 2 : from - 2, y, 0);
    }
    job->Goto(forward ? 20 : 0, y, BallTip(forward ? 20 : 0, y));
    forward = !forward;
  }
}

}  // namespace

// Two operations on one stock, stepped with a set-tool as each begins and a
// cut for every move: the removed volume within 1% of a height field cut by
// brute force at the same positions, in a grid session and in a solid one.
// The solid session is the grid session turned solid by the first set-up
// asking for sub-type 1, at the stock's voxel of 0.2 mm where the level
// set's rounding of the cut edges stays near 0.1% of this job (a stock made
// solid from the start takes 0.05 mm voxels, too fine for a sanitized test;
// the grid it comes from has cells of 1 mm, whose empty border takes a
// millimetre off the sides, where this job cuts nothing); the second
// operation asks for sub-type 0 and is served as 1.
TEST_F(MwCutTest, RealJobRemovesTheHeightFieldsVolume) {
  const BOX_t box{0, 0, -5, 20, 20, 0};
  constexpr double kCell = 0.2;
  for (const int32_t subType : {0, 1}) {
    SCOPED_TRACE(subType);
    StockPtr stock = BoxStock(0, box, 0.2, subType == 0 ? 0.1 : 1.0);
    stock->cutSim->subType = subType;
    const ToolPtr flat = MakeMillHolder(MILL_FLAT, 6, 0, 0), ball = MakeMillHolder(MILL_BALL, 6, kBall, 0);
    Job pocket(1, flat.get()), finish(1, ball.get());
    PocketPath(&pocket);
    FinishPath(&finish);
    const GBuffPtr field = MakeFlatGrid(kCell / 2, kCell / 2, 100, 100, kCell, 0);
    ORACLEFIELD_t oracle = OracleFromGrid(field.get());
    RING_t* operations = nullptr;
    ASSERT_EQ(RingCreate(sizeof(MOP_t*), &operations), 0);
    const RingPtr operationsHolder(operations);
    for (Job* job : {&pocket, &finish}) {
      job->operation->toolpath = job->toolpath.release();
      ASSERT_EQ(RingAppend(operations, &job->operation), 0);
    }
    SIMSTEPPER_t* stepper = nullptr;
    ASSERT_EQ(SimStepperOpen(operations, nullptr, nullptr, 1, &stepper), 0);
    ASSERT_EQ(SimStepperAttachCutSim(stepper, stock->cutSim), 0);
    double before = -1;  // once the first set-up has made the session it asks for
    const RINGNODE_t* current = nullptr;
    int32_t moves = 0;
    for (;;) {
      int32_t finished = 0;
      ASSERT_EQ(SimStepperNext(stepper, &finished), 0);
      if (finished != 0) break;
      const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
      if (stepper->currentNode != current) {
        current = stepper->currentNode;
        ASSERT_EQ(MwInterfaceSetMillTool(10, 0.01, stepper), 0);
        if (before < 0) before = StockVolume(stock.get());
        stock->cutSim->subType = 0;
      }
      ASSERT_EQ(MwInterfaceCutMill(stepper), 0);
      ToolOracle(op->tool).Cut(stepper->previousFrame.origin, stepper->currentFrame.origin, &oracle);
      ++moves;
    }
    (void)SimStepperFree(&stepper);
    double expected = 0;
    for (const double z : oracle.z) expected += std::min(-z, 5.0);
    expected *= oracle.dx * oracle.dy;
    EXPECT_GT(moves, 150);
    EXPECT_GT(expected, 400);
    EXPECT_NEAR(before - StockVolume(stock.get()), expected, 0.01 * expected);
    EXPECT_EQ(LiSessionGetType(stock->cutSim->machineWorks->session), subType == 0 ? 2 : 1);
  }
}
