// Simplifying long straight runs: every vertex removed between the anchor
// and the next vertex is measured against their chord again, so a run done
// vertex by vertex costs its length squared; the time should grow about
// linearly with the number of vertices.
#include <random>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "trace.h"
#include "traceclean.h"

namespace {

// count vertices along a line, each moved across it by up to noise.
TRACE_t* NoisyLine(int32_t count, double noise) {
  std::mt19937 random(static_cast<uint32_t>(count));
  std::uniform_real_distribution<double> across(-noise, noise);
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  for (int32_t i = 0; i < count; ++i) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, {0.01 * i, 5.0 + across(random), 0.0});
    BenchCheck(RingAppend(trace, &vertex));
  }
  return trace;
}

// range(1): noise across the line in thousandths of the tolerance. A run
// whose vertices lie close to tol from its chord is still measured vertex
// by vertex (the bounds of its blocks no longer decide it).
void BM_SimplifyStraightRun(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const double tol = 0.001;
  const double noise = tol * static_cast<double>(state.range(1)) / 1000.0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACE_t* trace = NoisyLine(count, noise);
    state.ResumeTiming();
    if (TraceSimplify(tol, nullptr, nullptr, trace) < 0) state.SkipWithError("simplify failed");
    state.PauseTiming();
    state.counters["kept"] = RingCount(trace);
    RingFree(&trace);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SimplifyStraightRun)
    ->ArgNames({"vertices", "noise"})
    ->ArgsProduct({{10000, 100000}, {0, 1, 100}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
