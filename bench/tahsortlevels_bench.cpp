/*
 * Times the depth sort of stacked pocket levels, at 50 and at 500 levels. Each pass builds its own
 * levels and an empty chain array with the clock paused, runs the sort alone with the clock on,
 * then pauses again to release the nodes, the levels and the chains.
 */
#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "tah.h"
#include "tahsortlevels.h"
#include "trace.h"

namespace {

// levels levels of a 5 x 4 grid of square pockets (side 8, pitch 10), each
// pocket a little smaller one level down.
ZLEVEL_t* GridLevels(int32_t levels) {
  ZLEVEL_t* list = nullptr;
  for (int32_t k = 0; k < levels; ++k) {
    ZLEVEL_t* level = nullptr;
    BenchCheck(TahLevelCreate(static_cast<double>(levels - k), &level));
    // At 500 levels the last inset is 0.002 x 499 = 0.998, which leaves a side of 8 - 1.996 =
    // 6.004, so no pocket collapses or turns over.
    const double inset = 0.002 * k;
    for (int32_t i = 0; i < 5; ++i) {
      for (int32_t j = 0; j < 4; ++j) {
        const double x0 = 10.0 * i + inset;
        const double y0 = 10.0 * j + inset;
        const double x1 = 10.0 * i + 8.0 - inset;
        const double y1 = 10.0 * j + 8.0 - inset;
        TRACE_t* trace = nullptr;
        // The first corner comes again at the end to close the loop.
        for (const POINT3_t& p : {POINT3_t{x0, y0, 0}, POINT3_t{x1, y0, 0}, POINT3_t{x1, y1, 0},
                                  POINT3_t{x0, y1, 0}, POINT3_t{x0, y0, 0}}) {
          BenchCheck(TraceAppendPoint(&p, &trace));
        }
        BenchCheck(TraceListAppendTrace(trace, &level->boundaries));
      }
    }
    TahLevelListAppend(level, &list);
  }
  return list;
}

void BM_DepthOrder(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ZLEVEL_t* levels = GridLevels(static_cast<int32_t>(state.range(0)));
    ARRAY_t* chains = nullptr;
    BenchCheck(ArrayCreate(sizeof(TAHCHAINENTRY_t), 64, 64, &chains));
    TRACENEST_t* nodes = nullptr;
    state.ResumeTiming();
    BenchCheck(TahSortRegionsByDepth(levels, &nodes, chains));
    state.PauseTiming();
    (void)TraceNestListRelease(&nodes);
    TahLevelListFree(&levels);
    ArrayFree(chains);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_DepthOrder)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);
