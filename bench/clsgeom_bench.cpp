#include <cmath>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "box.h"
#include "cls.h"
#include "clsappend.h"
#include "clsarc.h"
#include "clsextents.h"
#include "clsmotion.h"

namespace {

constexpr double RADIUS = 10.0;
constexpr double TOLERANCE = 0.001;

// count quarter arcs of radius 10 about the origin, one after the other
// round the circle, each between its GOTO records.
CLS_t* QuarterArcs(int32_t count) {
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  const POINT3_t centre{0, 0, 0};
  const POINT3_t axis{0, 0, 1};
  for (int32_t i = 0; i <= count; ++i) {
    const double angle = (i % 4) * (M_PI / 2);
    const POINT3_t point{RADIUS * std::cos(angle), RADIUS * std::sin(angle), 0};
    BenchCheck(ClsAppendGoto(&point, nullptr, toolpath));
    if (i < count) BenchCheck(ClsAppendArc(&centre, &axis, RADIUS, toolpath, nullptr));
  }
  return toolpath;
}

// Arcs replaced by GOTO records; items are the arc points computed (56 a
// quarter arc at this tolerance).
void BM_ClsLinearizeArcsFiltered(benchmark::State& state) {
  const auto arcs = static_cast<int32_t>(state.range(0));
  ARRAY_t* probe = nullptr;
  ArrayCreate(sizeof(POINT3_t), 64, 64, &probe);
  const CLSCIRCLE_t quarter{{0, 0, 0}, {0, 0, 1}, RADIUS, 0, 0};
  const POINT3_t start{RADIUS, 0, 0};
  const POINT3_t end{0, RADIUS, 0};
  BenchCheck(ClsArcToPoints(TOLERANCE, &quarter, &start, &end, probe));
  const int64_t pointsPerArc = probe->count;
  ArrayFree(probe);
  for (auto _ : state) {
    state.PauseTiming();
    CLS_t* toolpath = QuarterArcs(arcs);
    state.ResumeTiming();
    BenchCheck(ClsLinearizeArcsFiltered(TOLERANCE, &toolpath, 0));
    benchmark::DoNotOptimize(toolpath->records);
    state.PauseTiming();
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * arcs * pointsPerArc);
}
// The first pass over a fresh heap also pays the page faults of the new
// records (about 600 MB); the median of three passes is the steady figure.
BENCHMARK(BM_ClsLinearizeArcsFiltered)->Arg(100000)->Repetitions(3)->Unit(benchmark::kMillisecond);

// A toolpath of records: GOTO records with a motion marker every tenth
// record, and (arcEvery > 0) a CIRCLE record every arcEvery records.
CLS_t* LongToolpath(int32_t records, int32_t arcEvery) {
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  toolpath->msys = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const POINT3_t axis{0, 0, 1};
  for (int32_t i = 0; i < records; ++i) {
    const double x = i * 0.01;
    if (i % 10 == 9) {
      BenchCheck(ClsAppendColor(CLS_MOTION_CUT, toolpath));
    } else if (arcEvery > 0 && i % arcEvery == arcEvery - 1) {
      const POINT3_t centre{x, 1, 0};
      BenchCheck(ClsAppendArc(&centre, &axis, 1, toolpath, nullptr));
    } else {
      const POINT3_t point{x, std::sin(x), -x * 0.001};
      BenchCheck(ClsAppendGoto(&point, nullptr, toolpath));
    }
  }
  return toolpath;
}

void BM_ClsGetExtents(benchmark::State& state) {
  const auto records = static_cast<int32_t>(state.range(0));
  CLS_t* toolpath = LongToolpath(records, static_cast<int32_t>(state.range(1)));
  BOX_t box;
  for (auto _ : state) {
    BenchCheck(ClsGetExtents(1, toolpath, &box));
    benchmark::DoNotOptimize(box);
  }
  state.SetItemsProcessed(state.iterations() * records);
  ClsDestroy(&toolpath);
}
BENCHMARK(BM_ClsGetExtents)->Args({1000000, 0})->Args({1000000, 97})->Unit(benchmark::kMillisecond);

}  // namespace
