// The cut simulation end to end through the facade on a 100 x 50 x 20 box
// stock at 0.5 mm, with each engine (the grid, the solid kernel's grid and
// solid sessions, our verifier): raster moves of 10 mm and short moves of
// 0.2 to 1 mm changing direction, stepped and cut move by move. Beside each
// engine the engine's own cut on the same stepper (the facade's share is
// the difference) and the brute-force height-field removal of the same
// positions. Counters: time per move (seconds_per_move), the removed volume
// (removed; engines compare against engine 0's figure) and its error against
// the brute-force field (volume_error_vs_brute_force), and the STL export
// time (export_seconds).
// Arguments: engine index, move kind (0 raster, 1 short), move count.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "box.h"
#include "clsappend.h"
#include "cutsim.h"
#include "gbuff.h"
#include "gridsim.h"
#include "modworkssimobject.h"
#include "mop.h"
#include "mtool.h"
#include "mwinterface.h"
#include "ring.h"
#include "sim.h"
#include "stock.h"
#include "tool.h"
#include "toolowner.h"
#include "trace.h"

namespace {

constexpr double kResolution = 0.5;
constexpr double kRadius = 3;
constexpr double kDepth = 2;

struct EngineCase {
  int32_t engine, subType;
};
constexpr EngineCase kEngineCases[] = {{CUTSIM_ENGINE_GRID, 0},
                                       {CUTSIM_ENGINE_MACHINEWORKS, 0},
                                       {CUTSIM_ENGINE_MACHINEWORKS, 1},
                                       {CUTSIM_ENGINE_MODULEWORKS, 0}};

class HolderOwner : public CToolOwner {
 public:
  HolderOwner() {
    for (const POINT3_t& p : {POINT3_t{0, 0, 30}, POINT3_t{10, 0, 30}, POINT3_t{10, 0, 80}, POINT3_t{0, 0, 80}})
      BenchCheck(TraceAppendPoint(&p, &profile_));
  }
  ~HolderOwner() override { RingFree(&profile_); }
  void OnToolChanged() override {}
  const RING_t* GetHolderProfile() override { return profile_; }

 private:
  TRACE_t* profile_ = nullptr;
};

// Raster rows of 10 mm moves at depth, or short moves wandering inside the
// stock, after a plunge from above.
std::vector<POINT3_t> JobPoints(int32_t kind, int32_t moves) {
  std::vector<POINT3_t> points{{5, 5, 5}, {5, 5, -kDepth}};
  if (kind == 0) {
    const int32_t perRow = 9;
    for (int32_t i = 0; i < moves; ++i) {
      const int32_t row = i / perRow, step = i % perRow;
      const double y = 5 + std::fmod(row * 1.0, 40.0);
      const double x = row % 2 == 0 ? 5 + 10 * (step + 1) : 95 - 10 * (step + 1);
      points.push_back({x, y, -kDepth});
    }
    return points;
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<double> length(0.2, 1.0), turn(-1.0, 1.0);
  double x = 5, y = 5, heading = 0;
  for (int32_t i = 0; i < moves; ++i) {
    heading += turn(random);
    const double step = length(random);
    x = std::clamp(x + step * std::cos(heading), 5.0, 95.0);
    y = std::clamp(y + step * std::sin(heading), 5.0, 45.0);
    points.push_back({x, y, -kDepth});
  }
  return points;
}

struct Run {
  std::shared_ptr<CToolOwner> owner = std::make_shared<HolderOwner>();
  TOOL_t* tool = nullptr;
  CLS_t* toolpath = nullptr;
  MOP_t op{};
  MOP_t* opPointer = &op;
  RING_t* ring = nullptr;
  STOCK_t* stock = nullptr;
  MwVerifier verifier{static_cast<float>(kResolution)};

  Run(int32_t engineIndex, int32_t kind, int32_t moves) {
    MILLTOOL_t* mill = nullptr;
    BenchCheck(MToolCreate(u"Mill", 1, 2 * kRadius, 0, 20, 60, 0, 0, 0, 0, MILL_FLAT, 0, 0, 20, 0, nullptr, &mill));
    BenchCheck(ToolCreate(TOOLKIND_MILL, mill, &tool, owner));
    BenchCheck(ClsCreate(&toolpath));
    for (const POINT3_t& p : JobPoints(kind, moves)) BenchCheck(ClsAppendGoto(&p, nullptr, toolpath));
    op.type = 1;
    op.tool = tool;
    op.toolpath = toolpath;
    BenchCheck(RingCreate(sizeof(MOP_t*), &ring));
    BenchCheck(RingAppend(ring, &opPointer));
    const BOX_t box{0, 0, -20, 100, 50, 0};
    const POINT3_t margins{0, 0, 0};
    BenchCheck(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &stock));
    const EngineCase& e = kEngineCases[engineIndex];
    BenchCheck(CutSimCreate(nullptr, e.engine, e.subType, &verifier, 1, 1, kResolution, 0.05, nullptr, nullptr, stock));
  }
  ~Run() {
    StockFree(&stock);
    RingFree(&ring);
    (void)ClsDestroy(&toolpath);
    (void)ToolFree(&tool);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  double Volume() const {
    const CUTSIM_t* cutsim = stock->cutSim;
    if (cutsim->engine == CUTSIM_ENGINE_GRID) {
      double volume = 0;
      const GBUFF_t* grid = cutsim->grid;
      for (int64_t i = 0; i < static_cast<int64_t>(grid->nx) * grid->ny; ++i) volume += grid->z[i];
      return volume * grid->dx * grid->dy;
    }
    if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS) return LiViSolidGetVolume(cutsim->machineWorks->stockPrim);
    return verifier.StockVolume();
  }

  // Steps every move and cuts it through the facade (or the engine itself); the moves cut, -1 when refused.
  int64_t Cut(bool direct) {
    SIMSTEPPER_t* stepper = nullptr;
    BenchCheck(SimStepperOpen(ring, stock, nullptr, 1, &stepper));
    int64_t moves = 0;
    bool toolSet = false;
    for (;;) {
      int32_t finished = 0;
      BenchCheck(SimStepperNext(stepper, &finished));
      if (finished != 0) break;
      if (!toolSet) {
        if (CutSimSetTool(5, 0.01, stock, stock->cutSim) != 0) return -1;
        toolSet = true;
      }
      int32_t code = 0;
      if (!direct) {
        code = CutSimCutMove(stock->cutSim);
      } else if (stock->cutSim->engine == CUTSIM_ENGINE_GRID) {
        (void)GridSimCutMove(stepper);
      } else if (stock->cutSim->engine == CUTSIM_ENGINE_MACHINEWORKS) {
        code = MwInterfaceCutMill(stepper);
      } else {
        code = stock->cutSim->moduleWorks->CutMove(stepper);
      }
      if (code != 0) {
        (void)SimStepperFree(&stepper);
        return -1;
      }
      ++moves;
    }
    BenchCheck(SimStepperFree(&stepper));
    return moves;
  }
};

// The brute-force height field of the same positions: every cell within the
// tool's radius of the segment is lowered to the depth.
double BruteForceRemoved(int32_t kind, int32_t moves) {
  const std::vector<POINT3_t> points = JobPoints(kind, moves);
  const int32_t nx = static_cast<int32_t>(100 / kResolution) + 1, ny = static_cast<int32_t>(50 / kResolution) + 1;
  std::vector<double> z(static_cast<size_t>(nx) * ny, 0.0);
  for (size_t i = 1; i < points.size(); ++i) {
    const POINT3_t& a = points[i - 1];
    const POINT3_t& b = points[i];
    if (a.z > 0 && b.z > 0) continue;
    const double bottom = std::max(a.z, b.z);
    const auto cell = [](double v, int32_t n) { return std::clamp(static_cast<int32_t>(v / kResolution), 0, n - 1); };
    const int32_t x0 = cell(std::min(a.x, b.x) - kRadius, nx), x1 = cell(std::max(a.x, b.x) + kRadius + 1, nx);
    const int32_t y0 = cell(std::min(a.y, b.y) - kRadius, ny), y1 = cell(std::max(a.y, b.y) + kRadius + 1, ny);
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    for (int32_t ix = x0; ix <= x1; ++ix) {
      for (int32_t iy = y0; iy <= y1; ++iy) {
        const double px = ix * kResolution, py = iy * kResolution;
        const double t = l2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / l2, 0.0, 1.0) : 0.0;
        const double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
        double& height = z[iy + static_cast<size_t>(ix) * ny];
        if (ex * ex + ey * ey <= kRadius * kRadius) height = std::min(height, bottom);
      }
    }
  }
  double removed = 0;
  for (const double h : z) removed -= h;
  return removed * kResolution * kResolution;
}

void BM_CutSim(benchmark::State& state, bool direct) {
  const auto engineIndex = static_cast<int32_t>(state.range(0));
  const auto kind = static_cast<int32_t>(state.range(1));
  const auto moves = static_cast<int32_t>(state.range(2));
  GridSimReset();
  int64_t cut = 0;
  double removed = 0, exportSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run(engineIndex, kind, moves);
    const double before = run.Volume();
    state.ResumeTiming();
    cut = run.Cut(direct);
    state.PauseTiming();
    if (cut < 0) {
      state.SkipWithError("the engine refused the cut");
      break;
    }
    removed = before - run.Volume();
    const auto start = std::chrono::steady_clock::now();
    BenchCheck(CutSimExportSTL(0.1, run.stock, u"/tmp/cutsim_bench.stl"));
    exportSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  std::remove("/tmp/cutsim_bench.stl");
  state.counters["seconds_per_move"] =
      benchmark::Counter(static_cast<double>(std::max<int64_t>(cut, 1)) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double brute = BruteForceRemoved(kind, moves);
  state.counters["volume_error_vs_brute_force"] = std::fabs(removed - brute) / brute;
  state.counters["removed"] = removed;
  state.counters["export_seconds"] = exportSeconds;
}

void BM_BruteForce(benchmark::State& state) {
  const auto kind = static_cast<int32_t>(state.range(0));
  const auto moves = static_cast<int32_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(BruteForceRemoved(kind, moves));
  state.counters["seconds_per_move"] = benchmark::Counter(static_cast<double>(moves) * state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_CutSim, facade, false)
    ->ArgsProduct({{0, 1, 2, 3}, {0}, {10000}})
    ->ArgsProduct({{0, 1, 2, 3}, {1}, {100000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CutSim, engine_alone, true)
    ->ArgsProduct({{0, 1, 2, 3}, {0}, {10000}})
    ->ArgsProduct({{0, 1, 2, 3}, {1}, {100000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_BruteForce)->Args({0, 10000})->Args({1, 100000})->Unit(benchmark::kMillisecond)->Iterations(1);
