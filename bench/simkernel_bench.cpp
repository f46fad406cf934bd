// The simulation kernel's cuts: 10 mm raster moves, short moves, 5-axis and
// turning moves on both stocks at 0.2 and 0.1 mm, the removed-volume error
// of a slot, surface meshing, and beside them two brute-force peers on the
// same moves: a height field lowered by sampled tool positions and a Z-dexel
// field (one material segment a column) cut the same way.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "gridstock.h"
#include "heightfield_rig.h"
#include "simmesh.h"
#include "simtool.h"
#include "volumestock.h"

namespace {

// Runs tool moves against a grid stock, a volume stock and two brute-force fields, and reports
// times, memory and volume error. The first benchmark argument is the cell or voxel size in tenths
// of a millimetre, so 2 means 0.2. RasterMove gives the grid, the volume stock and both peers the
// same sequence of moves, which makes their times comparable. In the move benchmarks one stock
// lasts through all iterations, so later moves meet material that earlier ones have already cut.
// Failed set-up calls abort the process.
constexpr double kRadius = 3;

SimTool Flat() {
  SimTool tool;
  if (SimToolMill(kRadius, 0, 0, 30, 1e-3, &tool) != SIM_OK) std::abort();
  return tool;
}

// The tool axis points straight up z.
SimFrame Tip(double x, double y, double z) { return SimFrame{{x, y, z}, {0, 0, 1}}; }

// The i-th move of a raster over a 20 x 20 stock: 10 mm along x, 0.5 mm apart
// in y, 0.3 mm deeper each sweep.
void RasterMove(int64_t i, SimFrame* from, SimFrame* to) {
  // Move 0 goes from (0, 0, 9.7) to (10, 0, 9.7), move 1 comes back at y = 0.5, and move 40 starts
  // the next sweep at z = 9.4. The deepest sweep is at z = 4; from move 800 the pattern repeats
  // over stock already cut.
  const int64_t row = i % 40, pass = (i / 40) % 20;
  const double y = row * 0.5, z = 9.7 - 0.3 * pass, x0 = (row % 2 == 0) ? 0 : 10;
  *from = Tip(x0, y, z);
  *to = Tip(x0 + ((row % 2 == 0) ? 10 : -10), y, z);
}

void ReportMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process, so benchmarks that ran
  // earlier count towards it.
  state.counters["peakMiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_GridRaster(benchmark::State& state) {
  const double cell = state.range(0) / 10.0;
  std::unique_ptr<GridStock> stock;
  if (GridStock::FromBox({{0, 0, 0}, {20, 20, 10}}, static_cast<int32_t>(20 / cell), &stock) != SIM_OK) std::abort();
  const SimTool tool = Flat();
  int64_t i = 0;
  for (auto _ : state) {
    SimFrame from, to;
    RasterMove(i++, &from, &to);
    benchmark::DoNotOptimize(stock->Cut(tool, from, to));
  }
  ReportMemory(state);
}

// The peer of the grid: every cell under the move takes the lowest of 64
// sampled tool positions.
void BM_BruteHeightField(benchmark::State& state) {
  const double cell = state.range(0) / 10.0;
  const int32_t n = static_cast<int32_t>(20 / cell);
  // The field starts at height 10, level with the top of the box that the stocks start from.
  BruteHeightField field(0, 0, cell, n, n, 10.0);
  const SimTool tool = Flat();
  int64_t i = 0;
  for (auto _ : state) {
    SimFrame from, to;
    RasterMove(i++, &from, &to);
    BruteHeightFieldCut(tool, from, to, &field);
    benchmark::DoNotOptimize(field.heights.data());
  }
}

void BM_VolumeRaster(benchmark::State& state) {
  const double voxel = state.range(0) / 10.0;
  std::unique_ptr<VolumeStock> stock;
  if (VolumeStock::FromBox({{0, 0, 0}, {20, 20, 10}}, voxel, &stock) != SIM_OK) std::abort();
  const SimTool tool = Flat();
  int64_t i = 0;
  for (auto _ : state) {
    SimFrame from, to;
    RasterMove(i++, &from, &to);
    benchmark::DoNotOptimize(stock->Cut(tool, from, to, 0));
  }
  // Read after the last cut, so the value depends on how many iterations were run.
  state.counters["activeVoxels"] = static_cast<double>(stock->ActiveVoxels());
  ReportMemory(state);
}

// The peer of the level set: a Z-dexel field at the voxel size, each column
// cut by tool instances half a voxel apart along the move.
void BM_BruteZDexel(benchmark::State& state) {
  const double voxel = state.range(0) / 10.0;
  const int32_t n = static_cast<int32_t>(20 / voxel);
  // Each column holds material from bottom to top, at first the full 0 to 10 of the box.
  std::vector<float> bottom(static_cast<size_t>(n) * n, 0.0f), top(static_cast<size_t>(n) * n, 10.0f);
  const SimTool tool = Flat();
  int64_t i = 0;
  for (auto _ : state) {
    SimFrame from, to;
    RasterMove(i++, &from, &to);
    // The 10 is the length of a raster move. At a voxel of 0.2 this gives 100 steps and so 101
    // tool positions, as both ends are cut.
    const int32_t steps = static_cast<int32_t>(std::ceil(10 / (voxel / 2)));
    for (int32_t s = 0; s <= steps; ++s) {
      const double t = static_cast<double>(s) / steps;
      const double x = from.position[0] + t * (to.position[0] - from.position[0]);
      const double y = from.position[1] + t * (to.position[1] - from.position[1]);
      // Raster moves are level, so z needs no interpolation.
      const double z = from.position[2];
      // Every column is tested at every position: about a million distance tests a move at 0.2.
      for (int32_t ix = 0; ix < n; ++ix)
        for (int32_t iy = 0; iy < n; ++iy) {
          const double d = std::hypot((ix + 0.5) * voxel - x, (iy + 0.5) * voxel - y);
          // The tool is flat and upright, so a column whose centre is within the radius is cut to
          // the tip's height.
          if (d > kRadius) continue;
          const size_t at = static_cast<size_t>(iy) + static_cast<size_t>(ix) * n;
          // The top only ever goes down, and never below the bottom, so a column's length cannot
          // become negative.
          if (top[at] > z) top[at] = static_cast<float>(std::max<double>(z, bottom[at]));
        }
    }
    benchmark::DoNotOptimize(top.data());
  }
}

void BM_VolumeShortMoves(benchmark::State& state) {
  std::unique_ptr<VolumeStock> stock;
  if (VolumeStock::FromBox({{0, 0, 0}, {20, 20, 10}}, state.range(0) / 10.0, &stock) != SIM_OK) std::abort();
  const SimTool tool = Flat();
  int64_t i = 0;
  for (auto _ : state) {
    // Each move is 0.05 long and starts where the one before ended. After 320 moves the row has
    // gone from x = 2 to 18 and the next starts 0.5 further in y; the pattern repeats after 320 *
    // 32 = 10240 moves.
    const double x = 2 + 0.05 * (i % 320), y = 2 + 0.5 * ((i / 320) % 32);
    ++i;
    benchmark::DoNotOptimize(stock->Cut(tool, Tip(x, y, 8), Tip(x + 0.05, y, 8), 0));
  }
}

void BM_VolumeFiveAxis(benchmark::State& state) {
  std::unique_ptr<VolumeStock> stock;
  if (VolumeStock::FromBox({{0, 0, 0}, {20, 20, 10}}, state.range(0) / 10.0, &stock) != SIM_OK) std::abort();
  const SimTool tool = Flat();
  int64_t i = 0;
  for (auto _ : state) {
    // The axis leans in the xz plane by 0.5 rad at the start and 0.3 rad at the end. Sine and
    // cosine of one angle keep it at unit length.
    const double y = 0.5 * (i % 40), a0 = 0.5, a1 = 0.3;
    ++i;
    const SimFrame from{{0, y, 9}, {std::sin(a0), 0, std::cos(a0)}}, to{{10, y, 9}, {std::sin(a1), 0, std::cos(a1)}};
    benchmark::DoNotOptimize(stock->Cut(tool, from, to, 0));
  }
}

void BM_VolumeTurning(benchmark::State& state) {
  std::unique_ptr<VolumeStock> stock;
  if (VolumeStock::FromMesh(SimMeshCylinderX(10, -10, 10, 256), state.range(0) / 10.0, &stock) != SIM_OK) std::abort();
  SimTool insert;
  if (SimToolInsert({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.1, &insert) != SIM_OK) std::abort();
  int64_t i = 0;
  for (auto _ : state) {
    // The radius goes from 9.5 down to 3.6 in 60 turns and then starts again at 9.5.
    const double r = 9.5 - 0.1 * (i++ % 60);
    benchmark::DoNotOptimize(stock->CutTurn(insert, {-5, r}, {5, r}, 360));
  }
}

// The removed volume of a 10 mm slot 2 mm deep against the analytic value.
void BM_SlotVolumeError(benchmark::State& state) {
  const double size = state.range(0) / 10.0;
  const SimTool tool = Flat();
  // The slot's outline is a rectangle 6 wide and 10 long with a half disc at each end: 2 * (60 +
  // 28.27) is about 176.5. The cut stays inside the box on all sides, so none of this volume is
  // lost at an edge.
  const double exact = 2 * (2 * kRadius * 10 + M_PI * kRadius * kRadius);
  double error = 0;
  for (auto _ : state) {
    // The second argument picks the stock: 0 for the grid, 1 for the volume. The stock is built
    // anew in each iteration, so the time covers building and measuring as well as the cut.
    if (state.range(1) == 0) {
      std::unique_ptr<GridStock> stock;
      if (GridStock::FromBox({{0, 0, 0}, {20, 20, 10}}, static_cast<int32_t>(20 / size), &stock) != SIM_OK) std::abort();
      const double before = stock->Volume();
      benchmark::DoNotOptimize(stock->Cut(tool, Tip(5.01, 10.03, 8), Tip(15.01, 10.03, 8)));
      // A positive error means that too much was removed, a negative one too little.
      error = (before - stock->Volume()) / exact - 1;
    } else {
      std::unique_ptr<VolumeStock> stock;
      if (VolumeStock::FromBox({{0, 0, 0}, {20, 20, 10}}, size, &stock) != SIM_OK) std::abort();
      const double before = stock->Volume();
      benchmark::DoNotOptimize(stock->Cut(tool, Tip(5.01, 10.03, 8), Tip(15.01, 10.03, 8), 0));
      error = (before - stock->Volume()) / exact - 1;
    }
  }
  state.counters["relativeError"] = error;
}

void BM_StlMesh(benchmark::State& state) {
  std::unique_ptr<VolumeStock> stock;
  if (VolumeStock::FromBox({{0, 0, 0}, {20, 20, 10}}, state.range(0) / 10.0, &stock) != SIM_OK) std::abort();
  const SimTool tool = Flat();
  // These 40 moves make one full sweep at z = 9.7, so the mesh is taken from a cut surface. They
  // run before the timing starts.
  for (int64_t i = 0; i < 40; ++i) {
    SimFrame from, to;
    RasterMove(i, &from, &to);
    if (stock->Cut(tool, from, to, 0) != SIM_OK) std::abort();
  }
  // Output to the null device keeps disk speed out of the time, which covers both extracting the
  // surface and formatting the STL.
  FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state) benchmark::DoNotOptimize(SimMeshWriteStl(sink, stock->Surface(), "stock"));
  std::fclose(sink);
}

}  // namespace

BENCHMARK(BM_GridRaster)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteHeightField)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VolumeRaster)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteZDexel)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeShortMoves)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeFiveAxis)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeTurning)->Arg(2)->Unit(benchmark::kMillisecond);
// The product gives four runs: sizes 0.2 and 0.1, each on both stocks.
BENCHMARK(BM_SlotVolumeError)->ArgsProduct({{2, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StlMesh)->Arg(2)->Unit(benchmark::kMillisecond);
