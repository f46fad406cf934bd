// The height-grid cut through the stepper on a 100 x 100 mm grid at 0.2 and
// 0.1 mm, with a radius-3 ball and a radius-5 flat mill: 10,000 raster
// moves of 10 mm, 100,000 short moves of 0.2 to 1 mm changing direction, and
// ramps with arcs (a descending spiral of arcs). Beside them a brute-force
// removal of the same raster moves: tool positions every tenth of a cell
// along each move, each lowering every cell within reach by the tool's
// profile. No packaged peer cuts a height grid. Counters: time per move
// (seconds_per_move) and the removed volume against the exact one (volume_error,
// raster only). The stepper alone runs in record mode over 1,000,000 GOTO
// records (records per second).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "box.h"
#include "clsappend.h"
#include "cutsim.h"
#include "gbuff.h"
#include "gridsim.h"
#include "mop.h"
#include "mtool.h"
#include "ring.h"
#include "sim.h"
#include "tool.h"

namespace {

constexpr double kTop = 0;

struct Setup {
  TOOL_t* tool = nullptr;
  GBUFF_t* grid = nullptr;
  CLS_t* toolpath = nullptr;
  MOP_t op{};
  MOP_t* opPointer = &op;
  RING_t* ring = nullptr;
  CUTSIM_t simulation{};
  SIMSTEPPER_t* stepper = nullptr;

  Setup(bool ball, double cell) {
    MILLTOOL_t* mill = nullptr;
    BenchCheck(MToolCreate(u"Mill", 1, ball ? 6 : 10, ball ? 3 : 0, 20, 60, 0, 0, 0, 0, ball ? MILL_BALL : MILL_FLAT, 0,
                           0, 20, 0, nullptr, &mill));
    BenchCheck(ToolCreate(TOOLKIND_MILL, mill, &tool, nullptr));
    const BOX_t box{0, 0, -50, 100, 100, kTop};
    const POINT3_t margins{0, 0, 0};
    const int32_t n = static_cast<int32_t>(std::lround(100 / cell)) + 1;
    BenchCheck(GBuffCreateFlat(&box, &margins, 0.01, cell, 0, 0, (n - 0.5) * cell, (n - 0.5) * cell, &grid));
    BenchCheck(ClsCreate(&toolpath));
    op.type = 1;
    op.tool = tool;
    op.toolpath = toolpath;
    BenchCheck(RingCreate(sizeof(MOP_t*), &ring));
    BenchCheck(RingAppend(ring, &opPointer));
    simulation.frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    simulation.grid = grid;
  }
  ~Setup() {
    (void)SimStepperFree(&stepper);
    RingFree(&ring);
    (void)ClsDestroy(&toolpath);
    (void)GBuffFree(&grid);
    (void)ToolFree(&tool);
  }
  void ResetGrid() {
    std::fill(grid->z, grid->z + static_cast<int64_t>(grid->nx) * grid->ny, static_cast<float>(kTop));
    grid->zmax = kTop;
  }
  void Goto(double x, double y, double z) {
    const POINT3_t p{x, y, z};
    BenchCheck(ClsAppendGoto(&p, nullptr, toolpath));
  }
  // Steps the toolpath and cuts every move; the number of moves.
  int64_t Cut() {
    GridSimReset();
    BenchCheck(SimStepperOpen(ring, nullptr, nullptr, 1, &stepper));
    BenchCheck(SimStepperAttachCutSim(stepper, &simulation));
    int64_t moves = 0;
    for (;;) {
      int32_t finished = 0;
      BenchCheck(SimStepperNext(stepper, &finished));
      if (finished != 0) break;
      (void)GridSimCutMove(stepper);
      ++moves;
    }
    return moves;
  }
  double Volume() const {
    double volume = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(grid->nx) * grid->ny; ++i) volume += kTop - grid->z[i];
    return volume * grid->dx * grid->dy;
  }
};

// 100 rows of ten 9 mm moves and a link, 1,100 moves a level; levels at
// depths 1, 1.5, ... make the 10,000.
void RasterToolpath(Setup* s, int32_t levels) {
  s->Goto(5, 0.5, 5);
  for (int32_t level = 0; level < levels; ++level) {
    const double z = -1 - 0.5 * level;
    for (int32_t row = 0; row < 100; ++row) {
      const double y = 0.5 + row * 0.99;
      const bool forward = row % 2 == 0;
      for (int32_t i = 0; i <= 10; ++i) s->Goto(forward ? 5 + 9 * i : 95 - 9 * i, y, z);
    }
  }
}

void ShortMovesToolpath(Setup* s, int32_t count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> length(0.2, 1.0), angle(0, 2 * M_PI), dz(-0.05, 0.05);
  double x = 50, y = 50, z = -1;
  s->Goto(x, y, 5);
  s->Goto(x, y, z);
  for (int32_t i = 0; i < count; ++i) {
    const double l = length(random);
    const double a = angle(random);
    const double h = dz(random);
    x = std::clamp(x + l * std::cos(a), 10.0, 90.0);
    y = std::clamp(y + l * std::sin(a), 10.0, 90.0);
    z = std::clamp(z + h, -3.0, -0.5);
    s->Goto(x, y, z);
  }
}

// A spiral of half circles stepping inwards and down: arcs are helical
// ramps once turned into points.
void ArcsToolpath(Setup* s) {
  s->Goto(90, 50, 5);
  s->Goto(90, 50, 0);
  double z = 0;
  for (double radius = 40; radius > 5; radius -= 1.5) {
    const POINT3_t centre{50, 50, z}, axis{0, 0, 1};
    BenchCheck(ClsAppendArc(&centre, &axis, radius, s->toolpath, nullptr));
    z -= 0.1;
    s->Goto(50 - radius, 50, z);
    BenchCheck(ClsAppendArc(&centre, &axis, radius, s->toolpath, nullptr));
    z -= 0.1;
    s->Goto(50 + radius - 1.5, 50, z);
  }
}

void BM_RasterMoves(benchmark::State& state) {
  const bool ball = state.range(0) == 1;
  const double cell = state.range(1) / 10.0;
  Setup s(ball, cell);
  RasterToolpath(&s, 9);
  int64_t moves = 0;
  for (auto _ : state) {
    s.ResetGrid();
    moves += s.Cut();
  }
  // The flat mill's union over a level: within r of the rectangle
  // [5, 95] x [0.5, 98.51] and inside the grid, integrated across y.
  const double r = 5;
  double area = 0;
  constexpr int32_t kStrips = 200000;
  for (int32_t i = 0; i < kStrips; ++i) {
    const double y = (i + 0.5) * 100.0 / kStrips;
    const double off = y < 0.5 ? 0.5 - y : (y > 98.51 ? y - 98.51 : 0);
    if (off < r) area += std::min(100.0, 90 + 2 * std::sqrt(r * r - off * off)) * 100.0 / kStrips;
  }
  state.counters["seconds_per_move"] =
      benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (!ball) state.counters["volume_error"] = std::fabs(s.Volume() - area * 5.0) / (area * 5.0);
  state.SetItemsProcessed(moves);
}

void BM_ShortMoves(benchmark::State& state) {
  Setup s(state.range(0) == 1, state.range(1) / 10.0);
  ShortMovesToolpath(&s, 100000);
  int64_t moves = 0;
  for (auto _ : state) {
    s.ResetGrid();
    moves += s.Cut();
  }
  state.counters["seconds_per_move"] =
      benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(moves);
}

void BM_RampsAndArcs(benchmark::State& state) {
  Setup s(state.range(0) == 1, state.range(1) / 10.0);
  ArcsToolpath(&s);
  int64_t moves = 0;
  for (auto _ : state) {
    s.ResetGrid();
    moves += s.Cut();
  }
  state.SetItemsProcessed(moves);
}

// The brute force over the first 200 raster moves.
void BM_BruteForceRaster(benchmark::State& state) {
  const bool ball = state.range(0) == 1;
  const double cell = state.range(1) / 10.0;
  Setup s(ball, cell);
  const double r = ball ? 3 : 5;
  std::vector<POINT3_t> points;
  points.push_back({5, 0.5, -1});
  for (int32_t row = 0; row < 20; ++row) {
    const double y = 0.5 + row * 0.99;
    const bool forward = row % 2 == 0;
    for (int32_t i = 1; i <= 10; ++i) points.push_back({forward ? 5.0 + 9 * i : 95.0 - 9 * i, y, -1});
  }
  int64_t moves = 0;
  for (auto _ : state) {
    s.ResetGrid();
    GBUFF_t* g = s.grid;
    for (size_t m = 1; m < points.size(); ++m) {
      const POINT3_t a = points[m - 1], b = points[m];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      const int32_t steps = std::max(1, static_cast<int32_t>(length / (cell / 10)));
      for (int32_t k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k) / steps;
        const double px = a.x + t * (b.x - a.x), py = a.y + t * (b.y - a.y), pz = a.z + t * (b.z - a.z);
        const int32_t x0 = std::max(0, static_cast<int32_t>((px - r - g->xmin) / g->dx));
        const int32_t x1 = std::min(g->nx - 1, static_cast<int32_t>((px + r - g->xmin) / g->dx) + 1);
        const int32_t y0 = std::max(0, static_cast<int32_t>((py - r - g->ymin) / g->dy));
        const int32_t y1 = std::min(g->ny - 1, static_cast<int32_t>((py + r - g->ymin) / g->dy) + 1);
        for (int32_t ix = x0; ix <= x1; ++ix) {
          for (int32_t iy = y0; iy <= y1; ++iy) {
            const double ex = g->xmin + ix * g->dx - px, ey = g->ymin + iy * g->dy - py;
            const double d2 = ex * ex + ey * ey;
            if (d2 > r * r) continue;
            const double h = pz + (ball ? r - std::sqrt(r * r - d2) : 0);
            float& z = g->z[iy + static_cast<int64_t>(ix) * g->ny];
            if (h < z) z = static_cast<float>(h);
          }
        }
      }
      ++moves;
    }
  }
  state.counters["seconds_per_move"] =
      benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(moves);
}

void BM_StepperRecordMode(benchmark::State& state) {
  Setup s(true, 0.2);
  for (int32_t i = 0; i < 1000000; ++i) s.Goto(i % 1000 * 0.1, i / 1000 * 0.1, -1);
  BenchCheck(SimStepperOpen(s.ring, nullptr, nullptr, 1, &s.stepper));
  int64_t records = 0;
  for (auto _ : state) {
    BenchCheck(SimStepperReset(s.stepper));
    for (;;) {
      int32_t finished = 0;
      BenchCheck(SimStepperNext(s.stepper, &finished));
      if (finished != 0) break;
      ++records;
    }
  }
  state.SetItemsProcessed(records);
}

}  // namespace

BENCHMARK(BM_RasterMoves)->ArgsProduct({{1, 0}, {2, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForceRaster)->ArgsProduct({{1, 0}, {2, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortMoves)->ArgsProduct({{1, 0}, {2, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RampsAndArcs)->ArgsProduct({{1, 0}, {2, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepperRecordMode)->Unit(benchmark::kMillisecond);
