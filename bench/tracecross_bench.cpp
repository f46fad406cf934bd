#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "tracecross.h"

namespace {

// A zigzag of count segments along x over [0, 100], between heights y0 and
// y0 + amplitude; shift moves its corners along x by a fraction of a step.
TRACE_t* Zigzag(int32_t count, double y0, double amplitude, double shift) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  const double step = 100.0 / count;
  for (int32_t i = 0; i <= count; ++i) {
    TRACEVERTEX_t vertex{};
    vertex.x = (i + shift) * step;
    vertex.y = y0 + amplitude * (i % 2);
    BenchCheck(RingAppend(trace, &vertex));
  }
  return trace;
}

// A zigzag out along x and back half a step over, so that the way back
// crosses the way out about once a segment.
TRACE_t* ThereAndBack(int32_t count) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  const int32_t half = count / 2;
  const double step = 100.0 / half;
  for (int32_t i = 0; i <= half; ++i) {
    TRACEVERTEX_t vertex{};
    vertex.x = i * step;
    vertex.y = i % 2;
    BenchCheck(RingAppend(trace, &vertex));
  }
  for (int32_t i = half - 1; i >= 0; --i) {
    TRACEVERTEX_t vertex{};
    vertex.x = (i + 0.5) * step;
    vertex.y = 0.3 + 0.4 * (i % 2);
    BenchCheck(RingAppend(trace, &vertex));
  }
  return trace;
}

ARRAY_t* CrossArray() {
  ARRAY_t* array = nullptr;
  ArrayCreate(sizeof(TRACECROSS_t), 100, 100, &array);
  return array;
}

// Every segment of one trace against every segment of the other: the box
// test prunes, the pair loop stays.
void BM_TraceCollectCrossings(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  // Zigzags of different amplitude: each segment crosses about two others.
  TRACE_t* a = Zigzag(count, 0.0, 1.0, 0.0);
  TRACE_t* b = Zigzag(count, -0.5, 2.0, 0.5);
  ARRAY_t* array = CrossArray();
  for (auto _ : state) {
    ArrayClear(array);
    BenchCheck(TraceCollectCrossings(a, b, array));
    benchmark::DoNotOptimize(array->count);
  }
  state.counters["crossings"] = array->count;
  state.SetComplexityN(count);
  ArrayFree(array);
  RingFree(&a);
  RingFree(&b);
}
BENCHMARK(BM_TraceCollectCrossings)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Traces that never meet: the yes/no test walks every pair.
void BM_TraceCrossesTraceApart(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  TRACE_t* a = Zigzag(count, 0.0, 1.0, 0.0);
  TRACE_t* b = Zigzag(count, 5.0, 1.0, 0.0);
  int32_t crosses = 0;
  for (auto _ : state) {
    BenchCheck(TraceCrossesTrace(1e-14, a, b, &crosses));
    benchmark::DoNotOptimize(crosses);
  }
  state.SetComplexityN(count);
  RingFree(&a);
  RingFree(&b);
}
BENCHMARK(BM_TraceCrossesTraceApart)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Every segment against every later one but its neighbour.
void BM_TraceCollectSelfCrossings(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  TRACE_t* trace = ThereAndBack(count);
  ARRAY_t* array = CrossArray();
  for (auto _ : state) {
    ArrayClear(array);
    BenchCheck(TraceCollectSelfCrossings(trace, array));
    benchmark::DoNotOptimize(array->count);
  }
  state.counters["crossings"] = array->count;
  state.SetComplexityN(count);
  ArrayFree(array);
  RingFree(&trace);
}
BENCHMARK(BM_TraceCollectSelfCrossings)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
