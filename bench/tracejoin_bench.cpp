// Chaining loose pieces by nearest ends: a random polyline cut into two-vertex
// pieces, shuffled and every other one reversed, chained back with each
// rule. The walk as stated starts over at the head after every join in
// front of the current piece; the time should grow about linearly with the
// number of pieces.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "trace.h"
#include "tracejoin.h"

namespace {

std::vector<TRACE_t*> ShuffledPieces(int32_t count) {
  std::mt19937 random(static_cast<uint32_t>(count));
  std::uniform_real_distribution<double> turn(-1.0, 1.0), step(0.5, 1.5);
  std::vector<POINT3_t> polyline{{0, 0, 0}};
  double heading = 0;
  for (int32_t i = 0; i < count; ++i) {
    heading += turn(random);
    const double length = step(random);
    polyline.push_back(
        {polyline.back().x + length * std::cos(heading), polyline.back().y + length * std::sin(heading), 0.0});
  }
  std::vector<TRACE_t*> pieces;
  for (int32_t i = 0; i < count; ++i) {
    TRACE_t* piece = nullptr;
    BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &piece));
    TRACEVERTEX_t a{}, b{};
    TraceVertexSetPoint(&a, polyline[i]);
    TraceVertexSetPoint(&b, polyline[i + 1]);
    BenchCheck(RingAppend(piece, i % 2 ? &b : &a));
    BenchCheck(RingAppend(piece, i % 2 ? &a : &b));
    pieces.push_back(piece);
  }
  std::shuffle(pieces.begin(), pieces.end(), random);
  return pieces;
}

template <int32_t (*Chain)(double, TRACELISTNODE_t**)>
void BM_Chain(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TRACELISTNODE_t* list = nullptr;
    for (TRACE_t* piece : ShuffledPieces(count)) BenchCheck(TraceListAppendTrace(piece, &list));
    state.ResumeTiming();
    if (Chain(1e-6, &list) < 0) state.SkipWithError("chaining failed");
    state.PauseTiming();
    state.counters["traces"] = TraceListCount(list);
    TraceListFree(&list);
    state.ResumeTiming();
  }
}

BENCHMARK_TEMPLATE(BM_Chain, TraceListChainOpen)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chain, TraceListChainOpenXY)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chain, TraceListChainToLoops)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
