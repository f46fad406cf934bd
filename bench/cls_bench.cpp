#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"

namespace {

void AppendGotos(CLS_t* toolpath, int32_t count) {
  const POINT3_t axis{0, 0, 1};
  for (int32_t i = 0; i < count; ++i) {
    const POINT3_t point{static_cast<double>(i), 1, 2};
    BenchCheck(ClsAppendGoto(&point, &axis, toolpath));
  }
}

// GOTO records into a new toolpath: every record allocates its node and payload.
void BM_ClsAppendGotoNew(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    AppendGotos(toolpath, count);
    benchmark::DoNotOptimize(toolpath->records);
    state.PauseTiming();
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// GOTO records into a toolpath just cleared: the nodes come from its free
// ring, only the payloads are allocated. The clear itself is not timed.
void BM_ClsAppendGotoCleared(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  AppendGotos(toolpath, count);
  for (auto _ : state) {
    state.PauseTiming();
    ClsClear(toolpath);
    state.ResumeTiming();
    AppendGotos(toolpath, count);
    benchmark::DoNotOptimize(toolpath->records);
  }
  ClsDestroy(&toolpath);
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_ClsAppendGotoNew)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClsAppendGotoCleared)->Arg(1000000)->Unit(benchmark::kMillisecond);
