// Milling cuts of the solid-kernel engine through a stepper on a 100 x 100
// x 50 stock at 0.2 mm: 10,000 raster moves of 1 mm and 100,000 short moves
// of 0.1 mm with a flat mill of diameter 6, in a grid session (0) and a
// solid session (1). Counters: time per cut move, the share of the clash
// reading, the set-up time and the removed volume's error against the
// analytic volume of the raster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "alloc.h"
#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"
#include "cutsim.h"
#include "mop.h"
#include "mtool.h"
#include "mwinterface.h"
#include "ring.h"
#include "sim.h"
#include "stock.h"
#include "tool.h"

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

void BM_CutMill(benchmark::State& state) {
  const int32_t subType = static_cast<int32_t>(state.range(0));
  const bool shortMoves = state.range(1) != 0;
  const int32_t rows = 125;  // 10,000 moves of 1 mm or 100,000 of 0.1 mm
  const double step = shortMoves ? 0.1 : 1.0;
  LiControlReset();
  BenchCheck(MwInterfaceStartKernel(nullptr, 0));
  double cutSeconds = 0, clashSeconds = 0, setUpSeconds = 0, error = 0;
  int64_t moves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StockPtr stock = BoxStock(subType);
    const ToolPtr tool = FlatMill();
    auto* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
    op->type = 1;
    op->tool = tool.get();
    op->toolpath = RasterToolpath(rows, step);
    RING_t* ring = nullptr;
    BenchCheck(RingCreate(sizeof(MOP_t*), &ring));
    BenchCheck(RingAppend(ring, &op));
    SIMSTEPPER_t* stepper = nullptr;
    BenchCheck(SimStepperOpen(ring, nullptr, nullptr, 1, &stepper));
    BenchCheck(SimStepperAttachCutSim(stepper, stock->cutSim));
    const double before = LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    state.ResumeTiming();
    bool first = true;
    for (;;) {
      int32_t finished = 0;
      BenchCheck(SimStepperNext(stepper, &finished));
      if (finished != 0) break;
      const auto t0 = std::chrono::steady_clock::now();
      if (first) {
        first = false;
        BenchCheck(MwInterfaceSetMillTool(10, 0.05, stepper));
        setUpSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        continue;
      }
      BenchCheck(MwInterfaceCutMill(stepper));
      const auto t1 = std::chrono::steady_clock::now();
      MwInterfaceProcessClashes(stepper, stock->cutSim->machineWorks);
      const auto t2 = std::chrono::steady_clock::now();
      cutSeconds += std::chrono::duration<double>(t1 - t0).count();
      clashSeconds += std::chrono::duration<double>(t2 - t1).count();
      ++moves;
    }
    state.PauseTiming();
    const double removed = before - LiViSolidGetVolume(stock->cutSim->machineWorks->stockPrim);
    // The raster's swept area: the rows' rectangle grown by the radius, corners rounded.
    const double area = (80 + 2 * kRadius) * ((rows - 1) * kRowStep + 2 * kRadius) - (4 - kPi) * kRadius * kRadius;
    error = std::fabs(removed - area * kDepth) / (area * kDepth);
    (void)SimStepperFree(&stepper);
    RingFree(&ring);
    (void)MopFree(&op);
    state.ResumeTiming();
  }
  (void)MwKernelTerminate(nullptr);
  state.counters["ms_per_move"] = moves > 0 ? 1000 * cutSeconds / static_cast<double>(moves) : 0;
  state.counters["clash_share"] = cutSeconds > 0 ? clashSeconds / cutSeconds : 0;
  state.counters["setup_ms"] = 1000 * setUpSeconds / static_cast<double>(state.iterations());
  state.counters["volume_error"] = error;
  state.counters["moves"] = static_cast<double>(moves) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_CutMill)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
