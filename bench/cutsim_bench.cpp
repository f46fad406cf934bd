// The cut simulation end to end through the facade on a 100 x 50 x 20 box
// stock, with each engine (the grid, the solid kernel's grid and solid
// sessions, our verifier), stepped and cut move by move:
// - BM_CutSim: raster moves of 10 mm and short moves of 0.2 to 1 mm changing
//   direction, at 0.5 mm, through the facade and by the engine's own cut on
//   the same stepper. Counters: CPU time per move through the facade
//   (seconds_per_move) and alone, the facade's share (facade_overhead), the
//   speed-up over the brute-force height field (speedup_vs_brute_force: the
//   simulation kernel's peer, every cell of the field lowered to the lowest
//   of 64 sampled tool positions, timed on the first moves of the same job),
//   the removed volume (removed) and its error against engine 0 and against
//   the brute-force field, and the STL export's wall time (export_seconds).
// - BM_CutSimJob: the tests' whole job (pocket with arcs, ramp, helix and
//   transfers, then the ball finish) at 0.3 mm, the solid session's own
//   voxel on this stock, so every engine cuts at equal resolution; removed
//   volume against engine 0 and the brute-force field of the same positions.
// - BM_CutSimAnalytic: a slanted slot and a plunge, error against the closed form.
// - BM_BruteForce: the brute-force height field alone on the raster and short moves.
// Arguments: engine index, then move kind (0 raster, 1 short) and move count.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "box.h"
#include "clsappend.h"
#include "cutsim.h"
#include "cutsim_job.h"
#include "gbuff.h"
#include "gridsim.h"
#include "heightfield_rig.h"
#include "modworkssimobject.h"
#include "mop.h"
#include "mtool.h"
#include "mwinterface.h"
#include "ring.h"
#include "sim.h"
#include "simtool.h"
#include "stock.h"
#include "tool.h"
#include "toolowner.h"
#include "trace.h"

namespace {

constexpr double kResolution = 0.5;
// The solid session's voxel on the 100 x 50 x 20 stock at quality 1.
constexpr double kJobResolution = 0.3;
constexpr double kRadius = 3;
constexpr double kDepth = 2;
const BOX_t kStockBox{0, 0, -20, 100, 50, 0};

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

// The calling thread's CPU time: the machine the benchmarks run on may be
// loaded, and every engine cuts on the calling thread (the kernel's worker
// threads, idle or spinning after a mesh or an export, would blur the
// process's time).
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Exports mesh the level sets on the kernel's worker threads: wall time.
double WallSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

SimFrame Tip(const POINT3_t& p) { return SimFrame{{p.x, p.y, p.z}, {0, 0, 1}}; }

// The mill of an operation and its toolpath.
struct Operation {
  int32_t type;
  double diameter, corner;
  std::function<int32_t(CLS_t*)> toolpath;
};

// A move as stepped: the operation's index and the tip's two positions.
struct SteppedMove {
  size_t op;
  POINT3_t from, to;
};

struct Run {
  std::shared_ptr<CToolOwner> owner = std::make_shared<HolderOwner>();
  std::vector<TOOL_t*> tools;
  std::vector<CLS_t*> toolpaths;
  std::vector<MOP_t> ops;
  std::vector<MOP_t*> opPointers;
  RING_t* ring = nullptr;
  STOCK_t* stock = nullptr;
  MwVerifier verifier;
  std::vector<SteppedMove> stepped;

  Run(int32_t engineIndex, double resolution, const std::vector<Operation>& operations)
      : verifier(static_cast<float>(resolution)) {
    ops.resize(operations.size());
    BenchCheck(RingCreate(sizeof(MOP_t*), &ring));
    for (size_t i = 0; i < operations.size(); ++i) {
      const Operation& o = operations[i];
      MILLTOOL_t* mill = nullptr;
      TOOL_t* tool = nullptr;
      CLS_t* toolpath = nullptr;
      BenchCheck(MToolCreate(u"Mill", 1, o.diameter, o.corner, 20, 60, 0, 0, 0, 0, o.type, 0, 0, 20, 0, nullptr, &mill));
      BenchCheck(ToolCreate(TOOLKIND_MILL, mill, &tool, owner));
      BenchCheck(ClsCreate(&toolpath));
      BenchCheck(o.toolpath(toolpath));
      tools.push_back(tool);
      toolpaths.push_back(toolpath);
      ops[i].type = 1;
      ops[i].tool = tool;
      ops[i].toolpath = toolpath;
    }
    for (MOP_t& op : ops) opPointers.push_back(&op);
    for (MOP_t*& op : opPointers) BenchCheck(RingAppend(ring, &op));
    const POINT3_t margins{0, 0, 0};
    BenchCheck(StockCreate(1, STOCK_BOX, &kStockBox, &margins, nullptr, nullptr, nullptr, nullptr, u"", &stock));
    const EngineCase& e = kEngineCases[engineIndex];
    BenchCheck(CutSimCreate(nullptr, e.engine, e.subType, &verifier, 1, 1, resolution, 0.05, nullptr, nullptr, stock));
  }
  ~Run() {
    StockFree(&stock);
    RingFree(&ring);
    for (CLS_t*& toolpath : toolpaths) (void)ClsDestroy(&toolpath);
    for (TOOL_t*& tool : tools) (void)ToolFree(&tool);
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

  // Steps every move and cuts it through the facade (or the engine itself),
  // setting each operation's tool; the moves cut, -1 when refused. The moves
  // are kept when asked.
  int64_t Cut(bool direct, bool keepMoves = false) {
    SIMSTEPPER_t* stepper = nullptr;
    BenchCheck(SimStepperOpen(ring, stock, nullptr, 1, &stepper));
    int64_t moves = 0;
    const RINGNODE_t* toolNode = nullptr;
    for (;;) {
      int32_t finished = 0;
      BenchCheck(SimStepperNext(stepper, &finished));
      if (finished != 0) break;
      if (stepper->currentNode != toolNode) {
        toolNode = stepper->currentNode;
        if (CutSimSetTool(5, 0.01, stock, stock->cutSim) != 0) return -1;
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
      if (keepMoves) {
        const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
        const size_t index = static_cast<size_t>(op - ops.data());
        stepped.push_back({index, stepper->previousFrame.origin, stepper->currentFrame.origin});
      }
      ++moves;
    }
    BenchCheck(SimStepperFree(&stepper));
    return moves;
  }
};

// The raster or short-move job: a flat mill of diameter 6 along the points.
std::vector<Operation> MoveJob(int32_t kind, int32_t moves) {
  return {{MILL_FLAT, 2 * kRadius, 0, [kind, moves](CLS_t* toolpath) {
             for (const POINT3_t& p : JobPoints(kind, moves)) {
               if (const int32_t status = ClsAppendGoto(&p, nullptr, toolpath); status != 0) return status;
             }
             return 0;
           }}};
}

std::vector<Operation> WholeJob() {
  return {{MILL_FLAT, 4, 0, CutSimJobRough}, {MILL_BALL, 4, 2, CutSimJobFinish}};
}

SimTool MillOf(const Operation& o) {
  SimTool tool;
  BenchCheck(SimToolMill(o.diameter / 2, o.corner, 0, 20, 1e-3, &tool));
  return tool;
}

// The brute-force field over the stock's top at the cell size.
BruteHeightField StockField(double cell) {
  return BruteHeightField(kStockBox.minX, kStockBox.minY, cell,
                          static_cast<int32_t>(std::lround((kStockBox.maxX - kStockBox.minX) / cell)),
                          static_cast<int32_t>(std::lround((kStockBox.maxY - kStockBox.minY) / cell)), kStockBox.maxZ);
}

// The volume the brute-force field removes along the moves (only the cells
// the tool reaches are visited: the same heights, in reasonable time).
double BruteForceRemoved(const std::vector<Operation>& operations, const std::vector<SteppedMove>& moves, double cell) {
  BruteHeightField field = StockField(cell);
  std::vector<SimTool> mills;
  for (const Operation& o : operations) mills.push_back(MillOf(o));
  for (const SteppedMove& m : moves) BruteHeightFieldCutReach(mills[m.op], Tip(m.from), Tip(m.to), &field);
  return field.Removed(kStockBox.maxZ);
}

std::vector<SteppedMove> PointMoves(int32_t kind, int32_t moves) {
  const std::vector<POINT3_t> points = JobPoints(kind, moves);
  std::vector<SteppedMove> stepped;
  for (size_t i = 1; i < points.size(); ++i) stepped.push_back({0, points[i - 1], points[i]});
  return stepped;
}

// Seconds per move of the brute force itself (every cell of the field) over
// the first moves of the job.
double BruteForceSecondsPerMove(int32_t kind, int32_t count) {
  const std::vector<SteppedMove> moves = PointMoves(kind, count);
  BruteHeightField field = StockField(kResolution);
  const SimTool mill = MillOf(MoveJob(kind, 0)[0]);
  const double start = CpuSeconds();
  for (const SteppedMove& m : moves) BruteHeightFieldCut(mill, Tip(m.from), Tip(m.to), &field);
  benchmark::DoNotOptimize(field.heights.data());
  return (CpuSeconds() - start) / static_cast<double>(moves.size());
}

// Figures measured once per program and reused by later benchmarks.
template <class Key>
double Cached(std::map<Key, double>* cache, const Key& key, const std::function<double()>& measure) {
  const auto found = cache->find(key);
  if (found != cache->end()) return found->second;
  return (*cache)[key] = measure();
}

// The volume engine 0 removes through the facade.
double EngineZeroRemoved(const std::vector<Operation>& operations, double resolution) {
  GridSimReset();
  Run run(0, resolution, operations);
  const double before = run.Volume();
  if (run.Cut(false) < 0) return 0;
  return before - run.Volume();
}

double RelativeError(double value, double reference) { return std::fabs(value - reference) / reference; }

// One run of the job with the engine: the CPU time of the cut, the removed
// volume and the export time; false when the engine refused a cut.
struct RunFigures {
  int64_t moves = 0;
  double seconds = 0, removed = 0, exportSeconds = 0;
};
bool TimedRun(int32_t engineIndex, const std::vector<Operation>& job, bool direct, RunFigures* figures) {
  GridSimReset();
  Run run(engineIndex, kResolution, job);
  const double before = run.Volume();
  const double start = CpuSeconds();
  figures->moves = run.Cut(direct);
  figures->seconds = CpuSeconds() - start;
  if (figures->moves < 0) return false;
  figures->removed = before - run.Volume();
  const auto exportStart = std::chrono::steady_clock::now();
  BenchCheck(CutSimExportSTL(0.1, run.stock, u"/tmp/cutsim_bench.stl"));
  figures->exportSeconds = WallSecondsSince(exportStart);
  std::remove("/tmp/cutsim_bench.stl");
  return true;
}

// The engine alone and through the facade on the same job, in the order
// alone, facade, facade, alone, each mode's best time kept: the facade's
// share (facade_overhead, relative) beside the speed-up over the brute force.
void BM_CutSim(benchmark::State& state) {
  const auto engineIndex = static_cast<int32_t>(state.range(0));
  const auto kind = static_cast<int32_t>(state.range(1));
  const auto moves = static_cast<int32_t>(state.range(2));
  const std::vector<Operation> job = MoveJob(kind, moves);
  RunFigures facade, alone;
  facade.seconds = alone.seconds = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    for (const bool direct : {true, false, false, true}) {
      RunFigures figures;
      if (!TimedRun(engineIndex, job, direct, &figures)) {
        state.SkipWithError("the engine refused the cut");
        return;
      }
      RunFigures& best = direct ? alone : facade;
      if (figures.seconds < best.seconds) best = figures;
    }
  }
  const double perMove = facade.seconds / static_cast<double>(std::max<int64_t>(facade.moves, 1));
  const double alonePerMove = alone.seconds / static_cast<double>(std::max<int64_t>(alone.moves, 1));
  static std::map<int32_t, double> brutePerMove;
  static std::map<std::pair<int32_t, int32_t>, double> engineZero;
  const double brute = Cached<int32_t>(&brutePerMove, kind, [kind] { return BruteForceSecondsPerMove(kind, 200); });
  const double zero = Cached<std::pair<int32_t, int32_t>>(&engineZero, {kind, moves},
                                                          [&job] { return EngineZeroRemoved(job, kResolution); });
  state.counters["seconds_per_move"] = perMove;
  state.counters["engine_alone_seconds_per_move"] = alonePerMove;
  state.counters["facade_overhead"] = perMove / alonePerMove - 1;
  state.counters["speedup_vs_brute_force"] = brute / perMove;
  state.counters["removed"] = facade.removed;
  state.counters["volume_error_vs_engine0"] = RelativeError(facade.removed, zero);
  state.counters["volume_error_vs_brute_force"] =
      RelativeError(facade.removed, BruteForceRemoved(job, PointMoves(kind, moves), kResolution));
  state.counters["export_seconds"] = facade.exportSeconds;
}

// The whole job at equal resolution, against engine 0 and the brute-force field.
void BM_CutSimJob(benchmark::State& state) {
  const auto engineIndex = static_cast<int32_t>(state.range(0));
  const std::vector<Operation> job = WholeJob();
  GridSimReset();
  double removed = 0, brute = 0, exportSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run(engineIndex, kJobResolution, job);
    const double before = run.Volume();
    state.ResumeTiming();
    if (run.Cut(false, true) < 0) {
      state.SkipWithError("the engine refused the cut");
      break;
    }
    state.PauseTiming();
    removed = before - run.Volume();
    brute = BruteForceRemoved(job, run.stepped, kJobResolution);
    const auto exportStart = std::chrono::steady_clock::now();
    BenchCheck(CutSimExportSTL(0.1, run.stock, u"/tmp/cutsim_bench_job.stl"));
    exportSeconds = WallSecondsSince(exportStart);
    state.ResumeTiming();
  }
  std::remove("/tmp/cutsim_bench_job.stl");
  static std::map<int32_t, double> engineZero;
  const double zero = Cached<int32_t>(&engineZero, 0, [&job] { return EngineZeroRemoved(job, kJobResolution); });
  state.counters["removed"] = removed;
  state.counters["volume_error_vs_engine0"] = RelativeError(removed, zero);
  state.counters["volume_error_vs_brute_force"] = RelativeError(removed, brute);
  state.counters["export_seconds"] = exportSeconds;
}

// A slot 24 long, 2 deep, slanted and off the cells' lattice, and a plunge 3
// deep beside it, by the flat mill of diameter 6: error against the closed form.
void BM_CutSimAnalytic(benchmark::State& state) {
  const auto engineIndex = static_cast<int32_t>(state.range(0));
  const double dx = 24 * std::cos(0.1), dy = 24 * std::sin(0.1);
  const std::vector<POINT3_t> points{{10.07, 20.13, 3},      {10.07, 20.13, -2},      {10.07 + dx, 20.13 + dy, -2},
                                     {10.07 + dx, 20.13 + dy, 3}, {60.07, 30.13, 3}, {60.07, 30.13, -3}};
  const std::vector<Operation> job{{MILL_FLAT, 2 * kRadius, 0, [&points](CLS_t* toolpath) {
                                      for (const POINT3_t& p : points) {
                                        if (const int32_t status = ClsAppendGoto(&p, nullptr, toolpath); status != 0)
                                          return status;
                                      }
                                      return 0;
                                    }}};
  const double exact = (24 * 2 * kRadius + M_PI * kRadius * kRadius) * 2 + M_PI * kRadius * kRadius * 3;
  GridSimReset();
  double removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run(engineIndex, kJobResolution, job);
    const double before = run.Volume();
    state.ResumeTiming();
    if (run.Cut(false) < 0) {
      state.SkipWithError("the engine refused the cut");
      break;
    }
    state.PauseTiming();
    removed = before - run.Volume();
    state.ResumeTiming();
  }
  state.counters["removed"] = removed;
  state.counters["error_vs_closed_form"] = RelativeError(removed, exact);
}

// The brute force alone, every cell of the field at each move: its time
// depends on the field only, so the first moves of each job give it.
void BM_BruteForce(benchmark::State& state) {
  const auto kind = static_cast<int32_t>(state.range(0));
  const auto moves = static_cast<int32_t>(state.range(1));
  double perMove = 0;
  for (auto _ : state) perMove = BruteForceSecondsPerMove(kind, moves);
  state.counters["seconds_per_move"] = perMove;
}

}  // namespace

BENCHMARK(BM_CutSim)
    ->ArgsProduct({{0, 1, 2, 3}, {0}, {10000}})
    ->ArgsProduct({{0, 1, 2, 3}, {1}, {100000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CutSimJob)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CutSimAnalytic)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BruteForce)->Args({0, 1000})->Args({1, 1000})->Unit(benchmark::kMillisecond)->Iterations(1);
