// Milling cuts of the solid-kernel engine through a stepper on a 100 x 100
// x 50 stock at 0.2 mm: 10,000 raster moves of 1 mm and 100,000 short moves
// of 0.1 mm with a flat mill of diameter 6, in a grid session (0) and a
// solid session (1); about 1,000 five-axis moves of a ball mill whose axis
// sways along its rows (sub-type 2), about 1,000 saw moves (sub-type 1) and
// about 1,000 turning moves of an insert over a lathe stock 100 long. Counters: time per cut move, the share
// of the clash reading, the set-up time and the removed volume's error
// against the analytic volume.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "alloc.h"
#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"
#include "cutsim.h"
#include "mop.h"
#include "mtool.h"
#include "sawtool.h"
#include "mwinterface.h"
#include "ring.h"
#include "sim.h"
#include "stock.h"
#include "mathutil.h"
#include "mopparams.h"
#include "tool.h"
#include "trace.h"
#include "ttool.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadius = 3;
constexpr double kDepth = 5;
constexpr double kRowStep = 0.64;  // 125 rows over 80 mm

StockPtr BoxStock(int32_t subType) {
  const BOX_t box{0, 0, 0, 100, 100, 50};
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  BenchCheck(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made));
  StockPtr stock(made);
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->engine = CUTSIM_ENGINE_MACHINEWORKS;
  record->subType = subType;
  record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  stock->cutSim = record;
  LiValue voxel{};
  voxel.type = LI_TYPE_DOUBLE;
  voxel.real = 0.2;
  (void)LiControlSet(0x58000E, &voxel);
  BenchCheck(MwInterfaceCreateMill(nullptr, 1, 1, 10, 0.2, 0.05, nullptr, stock.get(), record));
  return stock;
}

ToolPtr FlatMill() {
  MILLTOOL_t* mill = nullptr;
  BenchCheck(MToolCreate(u"Flat", 1, 2 * kRadius, 0, 20, 60, 0, 0, 0, 0, MILL_FLAT, 0, 0, 20, 0, nullptr, &mill));
  TOOL_t* tool = nullptr;
  BenchCheck(ToolCreate(TOOLKIND_MILL, mill, &tool, nullptr));
  return ToolPtr(tool);
}

// Rows along X every kRowStep from y 10, x from 10 to 90 in moves of the
// step, at depth kDepth below the top; rows joined at x 90 or 10.
CLS_t* RasterToolpath(int32_t rows, double step) {
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  const int32_t perRow = static_cast<int32_t>(std::lround(80 / step));
  const POINT3_t start{10, 10, 50 - kDepth};
  BenchCheck(ClsAppendGoto(&start, nullptr, toolpath));
  for (int32_t row = 0; row < rows; ++row) {
    const bool forward = row % 2 == 0;
    for (int32_t i = 1; i <= perRow; ++i) {
      const double x = forward ? 10 + i * step : 90 - i * step;
      const POINT3_t p{x, 10 + row * kRowStep, 50 - kDepth};
      BenchCheck(ClsAppendGoto(&p, nullptr, toolpath));
    }
    if (row + 1 < rows) {
      const POINT3_t p{forward ? 90.0 : 10.0, 10 + (row + 1) * kRowStep, 50 - kDepth};
      BenchCheck(ClsAppendGoto(&p, nullptr, toolpath));
    }
  }
  return toolpath;
}

// Timings of one stepped operation: set-up at the first position, a cut
// for every other, the clash list read after each.
struct StepTimes {
  double cutSeconds = 0, clashSeconds = 0, setUpSeconds = 0;
  int64_t moves = 0;
};

void StepOperation(MOP_t* op, CUTSIM_t* record, const std::function<int32_t(SIMSTEPPER_t*)>& setUp,
                   const std::function<int32_t(SIMSTEPPER_t*)>& cut, StepTimes* times) {
  RING_t* ring = nullptr;
  BenchCheck(RingCreate(sizeof(MOP_t*), &ring));
  BenchCheck(RingAppend(ring, &op));
  SIMSTEPPER_t* stepper = nullptr;
  BenchCheck(SimStepperOpen(ring, nullptr, nullptr, 1, &stepper));
  BenchCheck(SimStepperAttachCutSim(stepper, record));
  bool first = true;
  for (;;) {
    int32_t finished = 0;
    BenchCheck(SimStepperNext(stepper, &finished));
    if (finished != 0) break;
    const auto t0 = std::chrono::steady_clock::now();
    if (first) {
      first = false;
      BenchCheck(setUp(stepper));
      times->setUpSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      continue;
    }
    BenchCheck(cut(stepper));
    const auto t1 = std::chrono::steady_clock::now();
    MwInterfaceProcessClashes(stepper, record->machineWorks);
    const auto t2 = std::chrono::steady_clock::now();
    times->cutSeconds += std::chrono::duration<double>(t1 - t0).count();
    times->clashSeconds += std::chrono::duration<double>(t2 - t1).count();
    ++times->moves;
  }
  (void)SimStepperFree(&stepper);
  RingFree(&ring);
}

void SetCounters(benchmark::State& state, const StepTimes& times, double error) {
  const double moves = static_cast<double>(times.moves);
  state.counters["ms_per_move"] = moves > 0 ? 1000 * times.cutSeconds / moves : 0;
  state.counters["clash_share"] = times.cutSeconds > 0 ? times.clashSeconds / times.cutSeconds : 0;
  state.counters["setup_ms"] = 1000 * times.setUpSeconds / static_cast<double>(state.iterations());
  state.counters["volume_error"] = error;
  state.counters["moves"] = moves / static_cast<double>(state.iterations());
}

void BM_CutMill(benchmark::State& state) {
  const int32_t subType = static_cast<int32_t>(state.range(0));
  const bool shortMoves = state.range(1) != 0;
  const int32_t rows = 125;  // 10,000 moves of 1 mm or 100,000 of 0.1 mm
  const double step = shortMoves ? 0.1 : 1.0;
  LiControlReset();
  BenchCheck(MwInterfaceStartKernel(nullptr, 0));
  StepTimes times;
  double error = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StockPtr stock = BoxStock(subType);
    const ToolPtr tool = FlatMill();
    auto* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
    op->type = 1;
    op->tool = tool.get();
    op->toolpath = RasterToolpath(rows, step);
    const double before = LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    state.ResumeTiming();
    StepOperation(
        op, stock->cutSim, [](SIMSTEPPER_t* stepper) { return MwInterfaceSetMillTool(10, 0.05, stepper); },
        [](SIMSTEPPER_t* stepper) { return MwInterfaceCutMill(stepper); }, &times);
    state.PauseTiming();
    const double removed = before - LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    // The raster's swept area: the rows' rectangle grown by the radius, corners rounded.
    const double area = (80 + 2 * kRadius) * ((rows - 1) * kRowStep + 2 * kRadius) - (4 - kPi) * kRadius * kRadius;
    error = std::fabs(removed - area * kDepth) / (area * kDepth);
    (void)MopFree(&op);
    state.ResumeTiming();
  }
  (void)MwKernelTerminate(nullptr);
  SetCounters(state, times, error);
}

}  // namespace

// Five-axis rows of a ball mill of radius 3 whose centre runs 1.5 below the
// top in moves of 1 mm, 12 rows 7 mm apart along X from 10 to 90, the axis
// swaying up to 20 degrees across and 10 along the rows (only the ball
// cuts); rows joined above the stock.
constexpr double kBallDepth = 1.5;
constexpr int32_t kFiveAxisRows = 12;

CLS_t* SwayingToolpath() {
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  const double centreZ = 50 + kRadius - kBallDepth;
  const auto place = [&](double x, double y, double z) {
    const double a = 20 * kPi / 180 * std::sin(2 * kPi * x / 40), b = 10 * kPi / 180 * std::cos(2 * kPi * x / 40);
    const POINT3_t axis{std::sin(a) * std::cos(b), -std::sin(b), std::cos(a) * std::cos(b)};
    const POINT3_t tip{x - kRadius * axis.x, y - kRadius * axis.y, z - kRadius * axis.z};
    BenchCheck(ClsAppendGotoAxis(&tip, &axis, toolpath));
  };
  for (int32_t row = 0; row < kFiveAxisRows; ++row) {
    const double y = 10 + 7 * row;
    const bool forward = row % 2 == 0;
    const double start = forward ? 10 : 90;
    place(start, y, 70);
    place(start, y, centreZ);
    for (int32_t i = 1; i <= 80; ++i) place(forward ? 10 + i : 90 - i, y, centreZ);
    place(forward ? 90 : 10, y, 70);
  }
  return toolpath;
}

void BM_CutFiveAxis(benchmark::State& state) {
  LiControlReset();
  BenchCheck(MwInterfaceStartKernel(nullptr, 0));
  StepTimes times;
  double error = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StockPtr stock = BoxStock(2);
    MILLTOOL_t* mill = nullptr;
    BenchCheck(MToolCreate(u"Ball", 1, 2 * kRadius, kRadius, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &mill));
    TOOL_t* made = nullptr;
    BenchCheck(ToolCreate(TOOLKIND_MILL, mill, &made, nullptr));
    const ToolPtr tool(made);
    auto* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
    op->type = 1;
    op->tool = tool.get();
    op->toolpath = SwayingToolpath();
    const double before = LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    state.ResumeTiming();
    StepOperation(
        op, stock->cutSim, [](SIMSTEPPER_t* s) { return MwInterfaceSetMillTool(10, 0.05, s); },
        [](SIMSTEPPER_t* s) { return MwInterfaceCutMill(s); }, &times);
    state.PauseTiming();
    const double removed = before - LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    // Each row: the ball's circular segment below the top along 80 mm and a
    // whole cap of the ball for its two ends.
    const double r = kRadius, d = kBallDepth;
    const double segment = r * r * std::acos((r - d) / r) - (r - d) * std::sqrt(2 * r * d - d * d);
    const double expected = kFiveAxisRows * (80 * segment + kPi * d * d * (3 * r - d) / 3);
    error = std::fabs(removed - expected) / expected;
    (void)MopFree(&op);
    state.ResumeTiming();
  }
  (void)MwKernelTerminate(nullptr);
  SetCounters(state, times, error);
}

// A saw of radius 20 and thickness 3 on a hub of radius 10 in a solid
// session: 12 rows along X from 10 to 90 in moves of 1 mm, 7 mm apart, the
// blade's rim 5 below the top, lowered into each row from above (the first
// move after the set-up turns the axis right round).
void BM_CutSaw(benchmark::State& state) {
  const double radius = 20, thickness = 3, depth = 5;
  LiControlReset();
  BenchCheck(MwInterfaceStartKernel(nullptr, 0));
  StepTimes times;
  double error = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StockPtr stock = BoxStock(1);
    auto* saw = new CSawTool();
    saw->SetRadius(radius);
    saw->SetThickness(thickness);
    saw->SetFlangeDiameter(20);
    saw->SetCuttingLength(10);
    saw->SetDiameter(16);
    saw->SetLength(40);
    TOOL_t* made = nullptr;
    BenchCheck(ToolCreate(TOOLKIND_SPECIFIC, saw, &made, nullptr));
    const ToolPtr tool(made);
    auto* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
    op->type = 1;
    op->tool = tool.get();
    BenchCheck(ClsCreate(&op->toolpath));
    const double centre = 50 + radius - depth;
    const auto place = [&](double x, double y, double z) {
      const POINT3_t p{x, y, z};
      BenchCheck(ClsAppendGoto(&p, nullptr, op->toolpath));
    };
    for (int32_t row = 0; row < kFiveAxisRows; ++row) {
      const double y = 10 + 7 * row;
      const bool forward = row % 2 == 0;
      place(forward ? 10 : 90, y, centre + 10);
      place(forward ? 10 : 90, y, centre);
      for (int32_t i = 1; i <= 80; ++i) place(forward ? 10 + i : 90 - i, y, centre);
      place(forward ? 90 : 10, y, centre + 10);
    }
    const double before = LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    state.ResumeTiming();
    StepOperation(
        op, stock->cutSim, [](SIMSTEPPER_t* s) { return MwInterfaceSetMillTool(10, 0.05, s); },
        [](SIMSTEPPER_t* s) { return MwInterfaceCutMill(s); }, &times);
    state.PauseTiming();
    const double removed = before - LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    // Each row: the blade's thickness times the segment below the top swept 80 mm.
    const double segment = radius * radius * std::acos((radius - depth) / radius) -
                           (radius - depth) * std::sqrt(2 * radius * depth - depth * depth);
    const double expected = kFiveAxisRows * thickness * (80 * depth + segment);
    error = std::fabs(removed - expected) / expected;
    (void)MopFree(&op);
    state.ResumeTiming();
  }
  (void)MwKernelTerminate(nullptr);
  SetCounters(state, times, error);
}

// Turning: a box 100 long and 30 x 30 round the X axis at 0.2 mm, turned by
// a rectangular insert 2 wide in 10 passes from radius 19 down to 14.5 in
// moves of 1.06 mm, each pass stepping down at its end: the box less the
// cylinder of the last radius.
constexpr double kTurnLength = 100, kTurnHalfSide = 15, kTurnLast = 14.5;

void BM_CutTurning(benchmark::State& state) {
  LiControlReset();
  BenchCheck(MwInterfaceStartKernel(nullptr, 0));
  StepTimes times;
  double error = 0;
  for (auto _ : state) {
    state.PauseTiming();
    double chord = 0;
    BenchCheck(MathGetTolerance(TOL_CHORD, &chord));
    BenchCheck(MathSetTolerance(TOL_CHORD, 0.2));
    const BOX_t box{0, -kTurnHalfSide, -kTurnHalfSide, kTurnLength, kTurnHalfSide, kTurnHalfSide};
    const POINT3_t margins{0, 0, 0};
    STOCK_t* madeStock = nullptr;
    BenchCheck(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &madeStock));
    StockPtr stock(madeStock);
    auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
    record->engine = CUTSIM_ENGINE_MACHINEWORKS;
    record->subType = 2;
    record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    stock->cutSim = record;
    BenchCheck(MwInterfaceCreateLathe(nullptr, 1, 1, 5, 0.5, nullptr, stock.get(), record));
    BenchCheck(MathSetTolerance(TOL_CHORD, chord));
    TURNTOOL_t* insert = nullptr;
    BenchCheck(TToolCreate(u"T", 0.4, 12, 3, 6, 6, 12, 12, 4, 30, 55, 20, 15, 0, 0, 32, &insert));
    RingFree(&insert->outline);
    const double rx = insert->referenceX, ry = insert->referenceY;
    for (const POINT3_t& p : {POINT3_t{rx - 1, ry, 0}, POINT3_t{rx + 1, ry, 0}, POINT3_t{rx + 1, ry + 3, 0},
                              POINT3_t{rx - 1, ry + 3, 0}})
      BenchCheck(TraceAppendPoint(&p, &insert->outline));
    insert->thickness = 0.1;
    TOOL_t* made = nullptr;
    BenchCheck(ToolCreate(TOOLKIND_TURN, insert, &made, nullptr));
    const ToolPtr tool(made);
    auto* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
    op->type = 401;
    op->tool = tool.get();
    BenchCheck(TurnParamsCreate(&op->turnParams));
    op->turnParams->noseOffsetSuppressed = 1;
    BenchCheck(ClsCreate(&op->toolpath));
    const POINT3_t start{kTurnLength + 3, 0, 25};
    BenchCheck(ClsAppendGoto(&start, nullptr, op->toolpath));
    for (int32_t pass = 0; pass < 10; ++pass) {
      const double radius = 19 - 0.5 * pass;
      const bool backward = pass % 2 == 0;  // from the far end towards 0
      const double from = backward ? kTurnLength + 3 : -3;
      const POINT3_t down{from, 0, radius};
      BenchCheck(ClsAppendGoto(&down, nullptr, op->toolpath));
      for (int32_t i = 1; i <= 100; ++i) {
        const double x = backward ? from - i * 1.06 : from + i * 1.06;
        const POINT3_t p{x, 0, radius};
        BenchCheck(ClsAppendGoto(&p, nullptr, op->toolpath));
      }
    }
    state.ResumeTiming();
    StepOperation(
        op, stock->cutSim, [](SIMSTEPPER_t* s) { return MwInterfaceSetTurningTool(nullptr, s); },
        [](SIMSTEPPER_t* s) { return MwInterfaceCutTurning(s); }, &times);
    state.PauseTiming();
    const double after = LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    const double expected = kPi * kTurnLast * kTurnLast * kTurnLength;
    error = std::fabs(after - expected) / expected;
    (void)MopFree(&op);
    state.ResumeTiming();
  }
  (void)MwKernelTerminate(nullptr);
  SetCounters(state, times, error);
}

BENCHMARK(BM_CutMill)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutFiveAxis)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutSaw)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutTurning)->Iterations(1)->Unit(benchmark::kMillisecond);
