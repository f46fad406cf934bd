// Hole ordering on 20,000 random points, one core: the nearest-neighbour
// order (quadratic: each step looks at every point not yet taken) and the
// row order (sorting). The drilling toolpath: 10,000 point curves in
// nearest-neighbour order at the clearance plane (aim: within 0.5 s), and
// 1,000 holes skimming over a part of 100,000 triangles (aim: within 2 s).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "array.h"
#include "bench_check.h"
#include "cls.h"
#include "cvgeom.h"
#include "dpath.h"
#include "dtool.h"
#include "meshinputs.h"
#include "tool.h"

namespace {

// With every step looking at all points not yet taken, 20,000 points cost the nearest-neighbour
// order about 20,000 x 19,999 / 2, or 200 million looks.
constexpr int32_t kPoints = 20000;

ARRAY_t* RandomPoints() {
  // The fixed seed makes each call return the same points, so every iteration of both ordering
  // benchmarks works on identical input.
  std::mt19937 random(20000);
  // A plate of 1 m by 0.5 m; every fourth point on a 5 mm grid, so that rows
  // hold many holes.
  std::uniform_real_distribution<double> x(0, 1000), y(0, 500);
  // Both ends are included, so the grid spans x 0 to 995 and y 0 to 495. The 5,000 grid points
  // fall on 100 rows, about 50 to a row, and two may coincide.
  std::uniform_int_distribution<int> column(0, 199), row(0, 99);
  ARRAY_t* array = nullptr;
  BenchCheck(ArrayCreate(sizeof(DRILLPOINT_t), kPoints, 1, &array));
  for (int32_t i = 0; i < kPoints; ++i) {
    DRILLPOINT_t point{};
    // Braces evaluate their elements left to right, so x is drawn before y and the sequence is
    // repeatable.
    point.position = i % 4 == 0 ? POINT3_t{column(random) * 5.0, row(random) * 5.0, 0} : POINT3_t{x(random), y(random), 0};
    BenchCheck(ArrayAppend(&point, array));
  }
  return array;
}

void BM_DPathOrderNearest(benchmark::State& state) {
  const DRILLORDER_t order{0, 0, 0, 2, 0};
  for (auto _ : state) {
    // Ordering changes the array it is given, so each iteration needs a fresh, unordered one;
    // building and freeing it stay outside the timing.
    state.PauseTiming();
    ARRAY_t* points = RandomPoints();
    state.ResumeTiming();
    // The call takes the address of the pointer and may replace the array, so points is read and
    // freed only through its value after the call.
    BenchCheck(DPathOrderNearest(&order, &points));
    benchmark::DoNotOptimize(points->data);
    state.PauseTiming();
    ArrayFree(points);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_DPathOrderNearest)->Unit(benchmark::kMillisecond);

void BM_DPathOrderRows(benchmark::State& state) {
  const DRILLORDER_t order{30, 0, 0, 1, 0};
  for (auto _ : state) {
    state.PauseTiming();
    ARRAY_t* points = RandomPoints();
    state.ResumeTiming();
    BenchCheck(DPathOrderRows(&order, points));
    benchmark::DoNotOptimize(points->data);
    state.PauseTiming();
    ArrayFree(points);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_DPathOrderRows)->Unit(benchmark::kMillisecond);

// ---- The drilling toolpath -------------------------------------------------------

// A drill of 6 mm with a 118-degree tip.
TOOL_t* BenchDrill() {
  DRILLTOOL_t* drill = nullptr;
  BenchCheck(DToolCreate(u"Drill", 1, 6, 25, 80, 118, 0, 0, 0, 0, 25, 0, 0, &drill));
  TOOL_t* tool = nullptr;
  // Callers hold only the tool and release it with ToolFree; the drill pointer is not kept here.
  BenchCheck(ToolCreate(TOOLKIND_DRILL, drill, &tool, nullptr));
  return tool;
}

// count one-point curves at random over x in [0, width), y in [0, height).
TRACELISTNODE_t* RandomHoleCurves(int32_t count, double width, double height, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> x(0, width), y(0, height);
  TRACELISTNODE_t* list = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const POINT3_t point{x(random), y(random), 0};
    // Starting from null for each point gives every hole a trace of its own instead of lengthening
    // the previous one.
    TRACE_t* trace = nullptr;
    BenchCheck(TraceAppendPoint(&point, &trace));
    BenchCheck(TraceListAppendTrace(trace, &list));
  }
  return list;
}

// Parameters shared by both drilling benchmarks. Everything is zeroed first, so only the fields
// set in the constructor differ from zero; the skimming run then overrides a few of them.
struct DrillingInput {
  HOLEPARAMS_t hole{};
  HOLECYCLE_t cycle{};
  CLEARANCEPARAMS_t clearance{};
  FEEDPARAMS_t feeds{};
  DrillingInput() {
    hole.opType = 100;
    hole.depth = 10;
    hole.drillCycle = 2;
    hole.peckStep = 2;
    const DRILLORDER_t order{0, 0, 0, 2, 0};
    // The order is copied bytewise into storage inside the hole parameters, which must hold at
    // least sizeof(DRILLORDER_t) bytes.
    std::memcpy(hole.order, &order, sizeof(order));
    cycle.clearance = 2;
    clearance.mode = 3;
    clearance.absoluteZ = 50;
    feeds.spindleSpeed = 3000;
    feeds.cutFeed = 300;
  }
};

void BM_DPathDrillingAtThePlane(benchmark::State& state) {
  constexpr int32_t kHoles = 10000;
  DrillingInput input;
  TOOL_t* tool = BenchDrill();
  TRACELISTNODE_t* curves = RandomHoleCurves(kHoles, 1000, 500, 10000);
  CVGEOM_t* container = nullptr;
  BenchCheck(CvGeomCreate(0, 0, &container));
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  for (auto _ : state) {
    BenchCheck(DPathDrilling(nullptr, nullptr, nullptr, container, tool, &input.feeds, curves, nullptr, &input.hole,
                             &input.cycle, &input.clearance, toolpath));
    // The same toolpath receives every iteration's output, so it is emptied between runs, untimed,
    // to keep one run's moves from piling onto the next.
    state.PauseTiming();
    (void)ClsClear(toolpath);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kHoles);
  (void)ClsDestroy(&toolpath);
  CvGeomFree(&container);
  TraceListFree(&curves);
  ToolFree(&tool);
}
// In this unit the 0.5 s aim reads as 500 ms.
BENCHMARK(BM_DPathDrillingAtThePlane)->Unit(benchmark::kMillisecond);

void BM_DPathDrillingSkimming(benchmark::State& state) {
  constexpr int32_t kHoles = 1000;
  constexpr int32_t kSide = 224;  // 2 x 224 x 224 = 100,352 triangles
  DrillingInput input;
  input.clearance.transferMode = 1;
  input.clearance.skimDistance = 1;
  input.hole.depthReference = 2;  // the holes start on the part
  // Heights stay within -3 and 3 while the hole curves lie at z = 0, so the start of each hole has
  // to come from the part. For example, i = 14, j = 0 gives 3 sin(1.56), almost 3.
  GEOM_t* part = BenchGeom(BenchWeldedGridMesh(kSide, kSide, [](int32_t i, int32_t j) {
    return POINT3_t{1.0 * i, 1.0 * j, 3 * std::sin(i / 9.0) * std::cos(j / 13.0)};
  }));
  if (part == nullptr) std::abort();
  TOOL_t* tool = BenchDrill();
  // Drawing x and y from [0, kSide) keeps every hole above the unit-spaced grid.
  TRACELISTNODE_t* curves = RandomHoleCurves(kHoles, kSide, kSide, 1000);
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  for (auto _ : state) {
    BenchCheck(DPathDrilling(nullptr, nullptr, part, nullptr, tool, &input.feeds, curves, nullptr, &input.hole,
                             &input.cycle, &input.clearance, toolpath));
    state.PauseTiming();
    (void)ClsClear(toolpath);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kHoles);
  (void)ClsDestroy(&toolpath);
  TraceListFree(&curves);
  ToolFree(&tool);
  GeomFree(&part);
}
BENCHMARK(BM_DPathDrillingSkimming)->Unit(benchmark::kMillisecond);

}  // namespace
