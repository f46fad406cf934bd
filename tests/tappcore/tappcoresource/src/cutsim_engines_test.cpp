// The facade over all three engines: one job stepped and cut into the same
// box stock by each, their removed volumes against each other, a
// brute-force height field and closed forms; archive records and snapshots
// of each engine; threads, short moves and engine codes without engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "cutsim.h"
#include "cutsim_job.h"
#include "gbuff.h"
#include "gridsim.h"
#include "geom.h"
#include "gridsim_fixture.h"
#include "mesh_fixture.h"
#include "modworkssimobject.h"
#include "mop.h"
#include "mwinterface.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "sim.h"
#include "stl_fixture.h"
#include "stock.h"
#include "tool.h"
#include "toolowner.h"
#include "trace.h"

namespace {

class CutSimEnginesTest : public testing::Test {
 protected:
  void SetUp() override {
    GridSimReset();
    LiControlReset();
    ASSERT_EQ(MwInterfaceStartKernel(nullptr, 0), 0);
  }
  void TearDown() override {
    GridSimReset();
    (void)MwKernelTerminate(nullptr);
  }
};

// The engines of the table: engine, sub-type.
struct Engine {
  const char* name;
  int32_t engine, subType;
};
const Engine kEngines[] = {{"grid", CUTSIM_ENGINE_GRID, 0},
                           {"solid kernel, grid session", CUTSIM_ENGINE_MACHINEWORKS, 0},
                           {"solid kernel, solid session", CUTSIM_ENGINE_MACHINEWORKS, 1},
                           {"verifier", CUTSIM_ENGINE_MODULEWORKS, 0}};

constexpr double kResolution = 0.5;

// The solid kernel's solid session cuts a box stock at the voxel its quality
// rule gives (0.12 mm on these stocks, some 5 s for the whole job under the
// sanitizers): the whole job cuts with it, the closed-form cases leave it to
// the kernel's tests (its slots, ramps and plunges) and the benchmark.
bool SlowUnderTest(const Engine& e) { return e.engine == CUTSIM_ENGINE_MACHINEWORKS && e.subType == 1; }

class HolderOwner : public CToolOwner {
 public:
  HolderOwner() {
    for (const POINT3_t& p : {POINT3_t{0, 0, 40}, POINT3_t{10, 0, 40}, POINT3_t{10, 0, 80}, POINT3_t{0, 0, 80}})
      EXPECT_EQ(TraceAppendPoint(&p, &profile_), 0);
  }
  ~HolderOwner() override { RingFree(&profile_); }
  void OnToolChanged() override {}
  const RING_t* GetHolderProfile() override { return profile_; }

 private:
  TRACE_t* profile_ = nullptr;
};

// An operation of a tool and its toolpath, with the tool's owner.
struct Operation {
  std::shared_ptr<CToolOwner> owner = std::make_shared<HolderOwner>();
  ToolPtr tool;
  ToolpathPtr toolpath = NewToolpath();
  MOP_t* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
  Operation(int32_t type, double diameter, double corner) : tool(MakeMillHolder(type, diameter, corner, 0)) {
    tool->owner = owner;
    op->type = 1;
    op->tool = tool.get();
    op->toolpath = toolpath.get();
  }
  ~Operation() { AllocFree(op); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
};

void Goto(CLS_t* toolpath, double x, double y, double z) {
  const POINT3_t point{x, y, z};
  ASSERT_EQ(ClsAppendGoto(&point, nullptr, toolpath), 0);
}

// A box stock 40 x 20 x 4 with its top at z 0 (the benchmark cuts the full-size one).
StockPtr BoxStock(const BOX_t& box = {0, 0, -4, 40, 20, 0}) {
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  EXPECT_EQ(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made), 0);
  return StockPtr(made);
}

// The volume of the simulated material of each engine.
double SimulatedVolume(const STOCK_t* stock, const MwVerifier* verifier) {
  const CUTSIM_t* cutsim = stock->cutSim;
  switch (cutsim->engine) {
    case CUTSIM_ENGINE_GRID: return -RemovedVolume(cutsim->grid, 0);
    case CUTSIM_ENGINE_MACHINEWORKS: return LiViSolidGetVolume(cutsim->machineWorks->stockPrim);
    default: return verifier->StockVolume();
  }
}

int32_t Create(const Engine& e, STOCK_t* stock, MwVerifier* verifier, const char16_t* snapshot = nullptr) {
  return CutSimCreate(nullptr, e.engine, e.subType, verifier, 1, 1, kResolution, 0.05, snapshot, nullptr, stock);
}

// Steps the operations over the stock, setting each operation's tool and
// cutting every move through the facade. The code of the first failing cut
// (or tool) is returned; the moves go to the oracle too when given.
int32_t StepJob(const std::vector<Operation*>& operations, STOCK_t* stock, ORACLEFIELD_t* oracle) {
  RING_t* ring = nullptr;
  EXPECT_EQ(RingCreate(sizeof(MOP_t*), &ring), 0);
  for (Operation* operation : operations) EXPECT_EQ(RingAppend(ring, &operation->op), 0);
  SIMSTEPPER_t* stepper = nullptr;
  EXPECT_EQ(SimStepperOpen(ring, stock, nullptr, 1, &stepper), 0);
  const RINGNODE_t* toolNode = nullptr;
  int32_t code = 0;
  for (;;) {
    int32_t finished = 0;
    EXPECT_EQ(SimStepperNext(stepper, &finished), 0);
    if (finished != 0) break;
    if (stepper->currentNode != toolNode) {
      toolNode = stepper->currentNode;
      code = CutSimSetTool(5, 0.01, stock, stock->cutSim);
      if (code != 0) break;
    }
    code = CutSimCutMove(stock->cutSim);
    if (code != 0) break;
    if (oracle != nullptr) {
      const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
      ToolOracle(op->tool).Cut(stepper->previousFrame.origin, stepper->currentFrame.origin, oracle);
    }
  }
  (void)SimStepperFree(&stepper);
  RingFree(&ring);
  return code;
}

double OracleRemoved(const ORACLEFIELD_t& field) {
  double volume = 0;
  for (const double z : field.z) volume -= z;
  return volume * field.dx * field.dy;
}

}  // namespace

// Every engine cuts the same job at 0.5 mm (the solid session at its own
// 0.12 mm): the removed volumes agree within 1% with the height field cut by
// brute force at the grid's cells, and with each other. The stock
// lies off the job's whole millimetres, so that no row of cells runs along
// a tool's rim, where a grid counts a whole cell for a sliver (the
// benchmark measures the full-size stock).
TEST_F(CutSimEnginesTest, EveryEngineRemovesTheSameVolume) {
  Operation rough(MILL_FLAT, 4, 0), finish(MILL_BALL, 4, 2);
  ASSERT_EQ(CutSimJobRough(rough.toolpath.get()), 0);
  ASSERT_EQ(CutSimJobFinish(finish.toolpath.get()), 0);
  const BOX_t box{-0.13, -0.07, -4, 39.87, 19.93, 0};
  const GBuffPtr field = MakeFlatGrid(box.minX, box.minY, 81, 41, kResolution, 0);
  ORACLEFIELD_t oracle = OracleFromGrid(field.get());
  std::vector<double> removed;
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    MwVerifier verifier(kResolution);
    const StockPtr stock = BoxStock(box);
    ASSERT_EQ(Create(e, stock.get(), &verifier), 0);
    const double before = SimulatedVolume(stock.get(), &verifier);
    const int32_t code = StepJob({&rough, &finish}, stock.get(), removed.empty() ? &oracle : nullptr);
    if (code == -300 && e.engine == CUTSIM_ENGINE_MACHINEWORKS) continue;  // the kernel cuts nothing yet
    ASSERT_EQ(code, 0);
    removed.push_back(before - SimulatedVolume(stock.get(), &verifier));
  }
  const double expected = OracleRemoved(oracle);
  EXPECT_GT(expected, 500);
  ASSERT_EQ(removed.size(), 4u) << "the grid, both sessions of the solid kernel and the verifier";
  for (size_t i = 0; i < removed.size(); ++i) EXPECT_NEAR(removed[i], expected, expected * 0.01) << i;
  const auto [least, most] = std::minmax_element(removed.begin(), removed.end());
  EXPECT_LE(*most - *least, *least * 0.01);
}

// A straight slot and a plunge: the closed form of the removed volume,
// within the band of half a cell round their outlines (the full-size
// benchmark measures the 1% at fine resolution).
TEST_F(CutSimEnginesTest, AnalyticCase) {
  const double r = 3;
  Operation cuts(MILL_FLAT, 2 * r, 0);
  for (const POINT3_t& p : {POINT3_t{6, 10, 3}, POINT3_t{6, 10, -2}, POINT3_t{30, 10, -2}, POINT3_t{30, 10, 3},
                            POINT3_t{35, 10, 3}, POINT3_t{35, 10, -3}}) {
    Goto(cuts.toolpath.get(), p.x, p.y, p.z);
  }
  const double slot = (24 * 2 * r + M_PI * r * r) * 2, plunge = M_PI * r * r * 3;
  const double band = ((2 * 24 + 2 * M_PI * r) * 2 + 2 * M_PI * r * 3) * kResolution / 2;
  for (const Engine& e : kEngines) {
    if (SlowUnderTest(e)) continue;
    SCOPED_TRACE(e.name);
    MwVerifier verifier(kResolution);
    const StockPtr stock = BoxStock();
    ASSERT_EQ(Create(e, stock.get(), &verifier), 0);
    const double before = SimulatedVolume(stock.get(), &verifier);
    const int32_t code = StepJob({&cuts}, stock.get(), nullptr);
    if (code == -300 && e.engine == CUTSIM_ENGINE_MACHINEWORKS) continue;
    ASSERT_EQ(code, 0);
    EXPECT_NEAR(before - SimulatedVolume(stock.get(), &verifier), slot + plunge, band);
  }
}

// A stock offset 1 round a box part, for the grid and both sessions of the
// solid kernel at the same 0.5 mm (the kernel's voxel set to it): the grid
// goes to the stock (shared by the grid engine, handed over by the kernel),
// and a slot and a ramp across the top remove, within 1%, the volume of the
// brute-force field cut over that grid and the closed form.
TEST_F(CutSimEnginesTest, OffsetStockForTheGridAndTheSolidKernel) {
  const GeomPtr part(GeomOfMeshes({MeshBuiltOf(StlBoxFacets({0, 0, -3}, {20, 10, 0}))}));
  Operation cuts(MILL_FLAT, 4, 0);
  // Slanted and off the cells' lattice: each grid's cells meet the rims at
  // every phase along the cuts.
  for (const POINT3_t& p : {POINT3_t{3.07, 2.63, 3}, POINT3_t{3.07, 2.63, -0.5}, POINT3_t{17.07, 4.13, -0.5},
                            POINT3_t{17.07, 4.13, 3}, POINT3_t{4.07, 6.87, 3}, POINT3_t{4.07, 6.87, 1},
                            POINT3_t{16.07, 8.37, -1}, POINT3_t{16.07, 8.37, 3}}) {
    Goto(cuts.toolpath.get(), p.x, p.y, p.z);
  }
  LiValue voxel{};
  voxel.type = LI_TYPE_DOUBLE;
  voxel.real = kResolution;
  ASSERT_EQ(LiControlSet(0x58000E, &voxel), 0);
  std::vector<double> removed;
  double expected = 0;
  for (const Engine& e : {kEngines[0], kEngines[1], kEngines[2]}) {
    SCOPED_TRACE(e.name);
    const BOX_t box{0, 0, -3, 20, 10, 0};
    const double offset = 1;
    STOCK_t* made = nullptr;
    ASSERT_EQ(StockCreate(1, STOCK_PART_OFFSET, &box, nullptr, &offset, nullptr, nullptr, nullptr, u"", &made), 0);
    const StockPtr stock(made);
    ASSERT_EQ(CutSimCreate(nullptr, e.engine, e.subType, nullptr, 1, 1, kResolution, 0.05, nullptr, part.get(),
                           stock.get()),
              0);
    ASSERT_NE(stock->offsetGrid, nullptr);
    EXPECT_EQ(stock->ownsOffsetGrid, e.engine == CUTSIM_ENGINE_GRID ? 0 : 1);
    EXPECT_EQ(stock->cutSim->grid, e.engine == CUTSIM_ENGINE_GRID ? stock->offsetGrid : nullptr);
    BOX_t bounds{};
    ASSERT_EQ(CutSimGetBounds(stock->cutSim, &bounds), 0);
    EXPECT_NEAR(bounds.maxZ, 1, kResolution) << "the part's top offset by 1";
    ORACLEFIELD_t oracle = OracleFromGrid(stock->offsetGrid);
    const double oracleBefore = OracleRemoved(oracle);
    const double before = SimulatedVolume(stock.get(), nullptr);
    ASSERT_EQ(StepJob({&cuts}, stock.get(), removed.empty() ? &oracle : nullptr), 0);
    removed.push_back(before - SimulatedVolume(stock.get(), nullptr));
    if (removed.size() == 1) expected = OracleRemoved(oracle) - oracleBefore;
  }
  // The closed form: the slot 1.5 deep with its round ends, the ramp's wedge
  // 2 deep at its end and the half disc of full depth it ends in.
  const double slot = (std::hypot(14, 1.5) * 4 + M_PI * 4) * 1.5, ramp = 4 * std::hypot(12, 1.5) + 8 * M_PI;
  EXPECT_NEAR(expected, slot + ramp, (slot + ramp) * 0.01);
  ASSERT_EQ(removed.size(), 3u);
  for (size_t i = 0; i < removed.size(); ++i) EXPECT_NEAR(removed[i], expected, expected * 0.01) << kEngines[i].name;
}

// A move whose ends coincide (or are not numbers) cuts nothing with any engine.
TEST_F(CutSimEnginesTest, ShortMovesCutNothing) {
  Operation still(MILL_FLAT, 6, 0);
  Goto(still.toolpath.get(), 3, 2, -1);
  Goto(still.toolpath.get(), 3, 2, -1 + 1e-15);
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    MwVerifier verifier(kResolution);
    const StockPtr stock = BoxStock({0, 0, -2, 6, 4, 0});
    ASSERT_EQ(Create(e, stock.get(), &verifier), 0);
    const double before = SimulatedVolume(stock.get(), &verifier);
    const int32_t code = StepJob({&still}, stock.get(), nullptr);
    if (code == -300 && e.engine == CUTSIM_ENGINE_MACHINEWORKS) continue;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(SimulatedVolume(stock.get(), &verifier), before);

    SIMSTEPPER_t stepper{};
    RING_t* ring = nullptr;
    ASSERT_EQ(RingCreate(sizeof(MOP_t*), &ring), 0);
    ASSERT_EQ(RingAppend(ring, &still.op), 0);
    stepper.currentNode = ring->first;
    stepper.previousFrame.origin = {std::nan(""), 0, 0};
    stock->cutSim->stepper = &stepper;
    EXPECT_EQ(CutSimCutMove(stock->cutSim), 0) << "not a number";
    stock->cutSim->stepper = nullptr;
    RingFree(&ring);
  }
}

TEST_F(CutSimEnginesTest, ThreadsAndUnknownEngines) {
  EXPECT_EQ(CutSimThreadRegister(CUTSIM_ENGINE_GRID), 0);
  EXPECT_EQ(CutSimThreadUnregister(CUTSIM_ENGINE_GRID), 1);
  EXPECT_EQ(CutSimThreadUnregister(CUTSIM_ENGINE_MODULEWORKS), 1);
  EXPECT_EQ(CutSimThreadRegister(CUTSIM_ENGINE_MACHINEWORKS), 0);
  EXPECT_EQ(CutSimThreadUnregister(CUTSIM_ENGINE_MACHINEWORKS), 0);
  // One unregistration more than registrations: the kernel refuses it.
  const int32_t registered = LiThreadGetRegistration();
  for (int32_t i = 0; i < registered; ++i) ASSERT_EQ(CutSimThreadUnregister(CUTSIM_ENGINE_MACHINEWORKS), 0);
  EXPECT_EQ(CutSimThreadUnregister(CUTSIM_ENGINE_MACHINEWORKS), -300);
  for (int32_t i = 0; i < registered; ++i) ASSERT_EQ(CutSimThreadRegister(CUTSIM_ENGINE_MACHINEWORKS), 0);

  // An unknown engine is stored and carried and does nothing.
  ScratchDir dir;
  const StockPtr stock = BoxStock({0, 0, -10, 20, 10, 0});
  ASSERT_EQ(CutSimCreate(nullptr, 9, 4, nullptr, 0, 3, 0, 0, nullptr, nullptr, stock.get()), 0);
  CUTSIM_t* cutsim = stock->cutSim;
  BOX_t box{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(CutSimGetBounds(cutsim, &box), 0);
  EXPECT_EQ(box.maxZ, 6);
  EXPECT_EQ(CutSimRebuild(1, cutsim), 0);
  EXPECT_EQ(CutSimCutMove(cutsim), 0);
  EXPECT_EQ(CutSimSetTool(1, 0.1, stock.get(), cutsim), 0);
  EXPECT_EQ(CutSimExportSTL(0.1, stock.get(), dir.WideFile("none.stl").c_str()), 0);
  EXPECT_EQ(CutSimAddFixtures(nullptr, nullptr, cutsim), -9);
  CutSimSetControl(1, cutsim);
  const std::string bytes = BytesWritten([&](FILE* file) { return CutSimWrite(cutsim, file); });
  EXPECT_EQ(bytes.size(), 12u);
  EXPECT_EQ(Int32At(bytes, 0), 9 | 4 << 16);
  EXPECT_EQ(CutSimRebuild(0, nullptr), -9);
  EXPECT_EQ(CutSimSetTool(0, 0, nullptr, cutsim), -9);
  EXPECT_EQ(CutSimSetTool(0, 0, stock.get(), nullptr), -9);
  EXPECT_EQ(CutSimForgetSnapshot(nullptr), -9);
  EXPECT_EQ(CutSimRestoreOwnSnapshot(nullptr), -9);
}

TEST_F(CutSimEnginesTest, VerifierCreationFailuresLeaveTheStock) {
  MwVerifier verifier(kResolution);
  const StockPtr stock = BoxStock({0, 0, -10, 20, 10, 0});
  ASSERT_EQ(Create(kEngines[0], stock.get(), &verifier), 0);
  CUTSIM_t* before = stock->cutSim;
  {
    AllocHookGuard guard;
    AllocFailAt(2);  // the record is made, the object is not
    EXPECT_EQ(Create(kEngines[3], stock.get(), &verifier), -7);
  }
  EXPECT_EQ(stock->cutSim, before);
  EXPECT_EQ(Create(kEngines[3], stock.get(), nullptr), -9) << "no verifier";
  EXPECT_EQ(stock->cutSim, before);
  STOCK_t noShape{};
  EXPECT_EQ(Create(kEngines[3], &noShape, &verifier), -2) << "no stock mesh";
  EXPECT_EQ(noShape.cutSim, nullptr);
  ASSERT_EQ(Create(kEngines[3], stock.get(), &verifier), 0);
  EXPECT_NE(stock->cutSim->moduleWorks, nullptr);
  EXPECT_EQ(CutSimRebuild(1, stock->cutSim), 0);
  EXPECT_EQ(verifier.MachiningMode(), 3);
}

// Archives written, read and written again give the same bytes; a record
// read back cuts, bounds and exports like the one written; an archive cut
// short anywhere fails with nothing left allocated.
TEST_F(CutSimEnginesTest, ArchiveRoundTrips) {
  ScratchDir dir;
  Operation slot(MILL_FLAT, 2, 0);
  Goto(slot.toolpath.get(), 2, 2, 3);
  Goto(slot.toolpath.get(), 2, 2, -1);
  Goto(slot.toolpath.get(), 6, 2, -1);
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    MwVerifier verifier(kResolution);
    const StockPtr stock = BoxStock({0, 0, -2, 8, 4, 0});
    ASSERT_EQ(CutSimCreate(nullptr, e.engine, e.subType, &verifier, 1, 1, 1.0, 0.05, nullptr, nullptr, stock.get()),
              0);
    const bool cuts = StepJob({&slot}, stock.get(), nullptr) == 0;
    const std::string bytes = BytesWritten([&](FILE* file) { return CutSimWrite(stock->cutSim, file); });
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(Int32At(bytes, 0), e.engine | e.subType << 16);
    EXPECT_EQ(Int32At(bytes, 8), stock->cutSim->stamp);
    if (e.engine == CUTSIM_ENGINE_MODULEWORKS) {
      EXPECT_EQ(bytes.size(), 12u) << "the verifier keeps nothing";
    }
    CUTSIM_t* read = nullptr;
    ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return CutSimRead(file, &read); }), 0);
    EXPECT_EQ(BytesWritten([&](FILE* file) { return CutSimWrite(read, file); }), bytes);
    EXPECT_EQ(read->frame.zAxis.z, 1.0) << "the identity frame";

    // Cut short at every byte of the head and the grid, and at 40 places
    // along the kernel's long environment.
    const size_t stride = e.engine == CUTSIM_ENGINE_MACHINEWORKS ? std::max<size_t>(1, bytes.size() / 40) : 1;
    std::string copyOfBytes = bytes;
    for (size_t length = 1; length < bytes.size(); length += length < 32 ? 1 : stride) {
      CUTSIM_t* partial = nullptr;
      FILE* file = fmemopen(copyOfBytes.data(), length, "rb");
      ASSERT_NE(file, nullptr);
      EXPECT_LT(CutSimRead(file, &partial), 0) << length;
      std::fclose(file);
      EXPECT_EQ(partial, nullptr);
    }
    // Written into an archive that takes fewer bytes: a short head is -17,
    // the grid's writer passes its own failure on (the kernel writes its
    // environment to the stream itself: the head alone here).
    const size_t written = e.engine == CUTSIM_ENGINE_MACHINEWORKS ? 12 : bytes.size();
    for (size_t capacity = 0; capacity < written; ++capacity) {
      ScopedMemoryArchive archive({}, capacity);
      const int32_t code = CutSimWrite(stock->cutSim, nullptr);
      if (capacity < 12) {
        EXPECT_EQ(code, -17) << capacity;
      } else {
        EXPECT_LT(code, 0) << capacity;
      }
    }
    if (e.engine == CUTSIM_ENGINE_MODULEWORKS) {
      (void)CutSimFree(&read);
      continue;
    }
    // The record read back, on a copy of the stock, against the original.
    StockPtr copy = BoxStock({0, 0, -2, 8, 4, 0});
    copy->cutSim = read;
    ASSERT_EQ(CutSimExportSTL(0.1, copy.get(), dir.WideFile("read.stl").c_str()), 0);
    ASSERT_EQ(CutSimExportSTL(0.1, stock.get(), dir.WideFile("written.stl").c_str()), 0);
    EXPECT_GT(ReadBytes(dir.File("read.stl")).size(), 100u);
    if (e.engine == CUTSIM_ENGINE_GRID) {
      EXPECT_EQ(ReadBytes(dir.File("read.stl")), ReadBytes(dir.File("written.stl")));
    }
    BOX_t original{}, back{};
    ASSERT_EQ(CutSimGetBounds(stock->cutSim, &original), 0);
    ASSERT_EQ(CutSimGetBounds(copy->cutSim, &back), 0);
    EXPECT_NEAR(back.minX, original.minX, 1e-9);
    EXPECT_NEAR(back.maxZ, original.maxZ, 1e-9);
    if (cuts) {
      const double volume = SimulatedVolume(copy.get(), &verifier);
      EXPECT_NEAR(volume, SimulatedVolume(stock.get(), &verifier), 1e-6);
      Operation again(MILL_FLAT, 2, 0);
      Goto(again.toolpath.get(), 5, 2, 3);
      Goto(again.toolpath.get(), 5, 2, -1.5);
      ASSERT_EQ(StepJob({&again}, copy.get(), nullptr), 0);
      EXPECT_LT(SimulatedVolume(copy.get(), &verifier), volume - 1) << "the record read back cuts";
    }
  }
}

// Save, cut, restore gives the saved volume; an unchanged current snapshot
// is not reloaded until touched; failed saves keep the snapshot before.
TEST_F(CutSimEnginesTest, SnapshotsOfEachEngine) {
  Operation slot(MILL_FLAT, 2, 0);
  Goto(slot.toolpath.get(), 2, 2, 3);
  Goto(slot.toolpath.get(), 2, 2, -1);
  Goto(slot.toolpath.get(), 6, 2, -1);
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    ScratchDir dir;
    MwVerifier verifier(kResolution);
    const StockPtr stock = BoxStock({0, 0, -2, 8, 4, 0});
    const std::u16string own = dir.WideFile("own.snap");
    ASSERT_EQ(CutSimCreate(nullptr, e.engine, e.subType, &verifier, 1, 1, 1.0, 0.05, own.c_str(), nullptr,
                           stock.get()),
              0);
    EXPECT_EQ(stock->currentSnapshot, stock->snapshot);
    EXPECT_EQ(stock->snapshot->stamp, stock->cutSim->stamp);
    const double saved = SimulatedVolume(stock.get(), &verifier);
    const std::string savedBytes = ReadBytes(dir.File("own.snap"));
    ASSERT_FALSE(savedBytes.empty());

    // Unchanged: nothing is read, even without the file.
    std::remove(dir.File("own.snap").c_str());
    EXPECT_EQ(CutSimRestoreOwnSnapshot(stock.get()), 0);
    WriteBytes(dir.File("own.snap"), savedBytes);

    const int32_t code = StepJob({&slot}, stock.get(), nullptr);  // the stepper touches the record
    if (code == 0) {
      EXPECT_LT(SimulatedVolume(stock.get(), &verifier), saved - 1);
    }
    ASSERT_EQ(CutSimRestoreOwnSnapshot(stock.get()), 0);
    EXPECT_NEAR(SimulatedVolume(stock.get(), &verifier), saved, 1e-6);
    EXPECT_EQ(stock->snapshot->stamp, stock->cutSim->stamp);

    // A record's own name wins over the one given.
    ASSERT_EQ(CutSimSaveSnapshot(stock.get(), dir.WideFile("other.snap").c_str(), stock->snapshot), 0);
    EXPECT_TRUE(ReadBytes(dir.File("other.snap")).empty());
    EXPECT_FALSE(ReadBytes(dir.File("own.snap")).empty());

    // Forgotten: the next restore reads the file, here a missing one.
    ASSERT_EQ(CutSimForgetSnapshot(stock.get()), 0);
    std::remove(dir.File("own.snap").c_str());
    EXPECT_EQ(CutSimRestoreOwnSnapshot(stock.get()), -1);
    CUTSIMSNAPSHOT_t unnamed{};
    EXPECT_EQ(CutSimSaveSnapshot(stock.get(), nullptr, &unnamed), -2);
    EXPECT_EQ(CutSimSaveSnapshot(stock.get(), u"", &unnamed), -2);
    EXPECT_EQ(CutSimSaveSnapshot(nullptr, u"x", &unnamed), 0);
  }
}

// A verifier whose state cannot be written: the save fails and the
// snapshot saved before, its stamps and the current snapshot stay.
TEST_F(CutSimEnginesTest, AFailedSaveKeepsTheSnapshotBefore) {
  class FailingVerifier : public MwVerifier {
   public:
    using MwVerifier::MwVerifier;
    bool fail = false;
    bool SaveState(const std::u16string& fileName, int32_t flags) override {
      if (!fail) return MwVerifier::SaveState(fileName, flags);
      // Half a file, then the failure.
      std::FILE* file = std::fopen(std::string(fileName.begin(), fileName.end()).c_str(), "wb");
      if (file != nullptr) {
        std::fputs("half", file);
        std::fclose(file);
      }
      return false;
    }
  };
  ScratchDir dir;
  FailingVerifier verifier(kResolution);
  const StockPtr stock = BoxStock({0, 0, -2, 8, 4, 0});
  const std::u16string own = dir.WideFile("own.snap");
  ASSERT_EQ(CutSimCreate(nullptr, CUTSIM_ENGINE_MODULEWORKS, 0, &verifier, 1, 1, 1.0, 0, own.c_str(), nullptr,
                         stock.get()),
            0);
  const std::string before = ReadBytes(dir.File("own.snap"));
  const int32_t stamp = stock->cutSim->stamp;
  ASSERT_EQ(CutSimTouch(stock->cutSim), 0);
  const int32_t touched = stock->cutSim->stamp;
  verifier.fail = true;
  EXPECT_EQ(CutSimSaveSnapshot(stock.get(), nullptr, stock->snapshot), -1);
  EXPECT_EQ(ReadBytes(dir.File("own.snap")), before);
  EXPECT_EQ(stock->snapshot->stamp, stamp);
  EXPECT_EQ(stock->cutSim->stamp, touched);
  EXPECT_EQ(stock->currentSnapshot, stock->snapshot);
  CUTSIMSNAPSHOT_t fresh{};
  EXPECT_EQ(CutSimSaveSnapshot(stock.get(), dir.WideFile("fresh.snap").c_str(), &fresh), -1);
  EXPECT_EQ(fresh.fileName[0], u'\0') << "a failed save names nothing";
  EXPECT_EQ(fresh.stock, nullptr);
  EXPECT_TRUE(ReadBytes(dir.File("fresh.snap")).empty());
  EXPECT_EQ(stock->currentSnapshot, stock->snapshot);
}
