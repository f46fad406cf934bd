/*
 * Times TraceSortRegions on scattered small squares under three option values, 0x01, 0x21 and
 * 0x02. Each BM_ function passes its value to Sort, which builds the input afresh with SmallLoops
 * in every iteration and frees the result, both with the clock paused, so that just the sorting is
 * measured.
 */
#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "mopparams.h"
#include "ring.h"
#include "trace.h"
#include "tracesort.h"

namespace {

// count small square loops (side 0.5) scattered over a square field that
// keeps about one loop per 4 square units.
TRACELISTNODE_t* SmallLoops(int32_t count) {
  // The fixed seed gives the same loops for a given count, so every iteration sorts equal input.
  std::mt19937 random(97);
  // With count 10,000 the side is 200: 40,000 square units, or 4 per loop.
  const double field = 2.0 * std::sqrt(static_cast<double>(count));
  std::uniform_real_distribution<double> at(0.0, field);
  TRACELISTNODE_t* list = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const double x = at(random);
    const double y = at(random);
    TRACE_t* trace = nullptr;
    // The first corner comes again at the end to close the square.
    for (const POINT3_t& p : {POINT3_t{x, y, 0}, POINT3_t{x + 0.5, y, 0}, POINT3_t{x + 0.5, y + 0.5, 0},
                              POINT3_t{x, y + 0.5, 0}, POINT3_t{x, y, 0}}) {
      BenchCheck(TraceAppendPoint(&p, &trace));
    }
    BenchCheck(TraceListAppendTrace(trace, &list));
  }
  return list;
}

void Sort(benchmark::State& state, int32_t options) {
  const auto count = static_cast<int32_t>(state.range(0));
  TRACESORT_t sort{};
  sort.angle = 30.0;
  sort.options = options;
  for (auto _ : state) {
    state.PauseTiming();
    TRACELISTNODE_t* list = SmallLoops(count);
    state.ResumeTiming();
    BenchCheck(TraceSortRegions(0.001, &sort, 1, &list));
    state.PauseTiming();
    TraceListFree(&list);
    state.ResumeTiming();
  }
}

void BM_DirectionOrder(benchmark::State& state) { Sort(state, 0x01); }
void BM_DirectionOrderNested(benchmark::State& state) { Sort(state, 0x21); }
void BM_CornerOrder(benchmark::State& state) { Sort(state, 0x02); }

}  // namespace

BENCHMARK(BM_DirectionOrder)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The nesting of the kernel is quadratic: 10^5 loops take minutes.
BENCHMARK(BM_DirectionOrderNested)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CornerOrder)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
