/*
 * Times arc fitting and simplification on the same seeded noisy path of arcs and straight lines.
 * Both work on the trace they are given, so each iteration gets a fresh copy of the path, and
 * copying, counting and releasing happen while the timer is paused. The vertex count left in the
 * copy is reported beside the time, and throughput is counted in input vertices.
 */
#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "tracearcfit.h"
#include "traceclean.h"

namespace {

constexpr double kTolerance = 0.01;

// A noisy polyline of count vertices as offsets and projections make them:
// alternating runs of 20 to 200 points on arcs (radius 5 to 50, turning
// either way) and on straight lines, 0.2 apart, each point moved by up to
// 0.001 at random.
TRACE_t* NoisyPath(int32_t count) {
  std::mt19937 random(4142);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  constexpr double kSpacing = 0.2, kNoise = 0.001;
  double x = 0, y = 0, heading = 0;
  bool onArc = true;
  for (int32_t made = 0; made < count; onArc = !onArc) {
    const int32_t run = 20 + static_cast<int32_t>(random() % 181);
    // The heading changes by spacing over radius at each point: 0.2 / 5 = 0.04 radians on the
    // tightest arc, about 0.004 on the widest, and 0 on a line.
    const double turn = onArc ? (random() % 2 ? 1 : -1) * kSpacing / (5 + 45 * unit(random)) : 0.0;
    for (int32_t i = 0; i < run && made < count; ++i, ++made) {
      TRACEVERTEX_t vertex{};
      // The noise goes into the vertex only, not into x and y, so it does not add up along the
      // path.
      vertex.x = x + kNoise * (2 * unit(random) - 1);
      vertex.y = y + kNoise * (2 * unit(random) - 1);
      BenchCheck(RingAppend(trace, &vertex));
      heading += turn;
      x += kSpacing * std::cos(heading);
      y += kSpacing * std::sin(heading);
    }
  }
  return trace;
}

// The operation must leave the trace it gets allocated, because the copy is counted and released
// afterwards.
template <class Operation>
void RunOnCopies(benchmark::State& state, Operation operation) {
  TRACE_t* path = NoisyPath(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    TRACE_t* copy = nullptr;
    BenchCheck(TraceCopy(path, &copy));
    state.ResumeTiming();
    operation(copy);
    state.PauseTiming();
    state.counters["vertices out"] = RingCount(copy);
    RingFree(&copy);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  RingFree(&path);
}

void BM_TraceArcFitTrace(benchmark::State& state) {
  RunOnCopies(state,
              [](TRACE_t* trace) { benchmark::DoNotOptimize(TraceArcFitTrace(kTolerance, 2 * kTolerance, trace)); });
}

void BM_TraceSimplify(benchmark::State& state) {
  RunOnCopies(state,
              [](TRACE_t* trace) { benchmark::DoNotOptimize(TraceSimplify(kTolerance, nullptr, nullptr, trace)); });
}

}  // namespace

BENCHMARK(BM_TraceArcFitTrace)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceSimplify)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
