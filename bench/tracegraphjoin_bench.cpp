/*
 * Times three ways of joining loose two-vertex segments into chains on the same shuffled input.
 * RunJoin builds the input once, before the loop; each iteration then works on its own copy,
 * because a join takes the list by address and would otherwise leave nothing equal for the next
 * round. Copying, counting and freeing happen with the clock stopped, so only the join is timed.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "tracegraphjoin.h"

namespace {

TRACE_t* Segment(const POINT3_t& a, const POINT3_t& b) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  for (const POINT3_t& p : {a, b}) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, p);
    BenchCheck(RingAppend(trace, &vertex));
  }
  return trace;
}

// count segments, as a plane section gives them: loops of 64 segments on a
// grid (shape 0) or one long zigzag polyline (shape 1); every segment turned
// round at random and the list shuffled.
TRACELISTNODE_t* ShuffledSegments(int32_t count, int32_t shape) {
  std::vector<std::pair<POINT3_t, POINT3_t>> segments;
  if (shape == 0) {
    const int32_t perLoop = 64;
    // Whole loops only: 10000 / 64 gives 156 loops, or 9984 segments.
    const int32_t loops = count / perLoop;
    // The root of 156 is about 12.5, so the grid is 13 cells wide.
    const int32_t perRow = static_cast<int32_t>(std::ceil(std::sqrt(loops)));
    for (int32_t l = 0; l < loops; ++l) {
      // Cells are 10 apart and the loops have radius 4, which leaves a gap of at least 2 between
      // loops. That is far above the join tolerance of 1e-6, so separate loops cannot be joined to
      // each other.
      const double cx = (l % perRow) * 10.0, cy = (l / perRow) * 10.0;
      for (int32_t i = 0; i < perLoop; ++i) {
        // The last end angle is a full turn, whose sine is not exactly 0 in floating point, so a
        // loop closes only to within rounding and needs the tolerance.
        const double a0 = 2.0 * M_PI * i / perLoop, a1 = 2.0 * M_PI * (i + 1) / perLoop;
        segments.push_back({{cx + 4.0 * std::cos(a0), cy + 4.0 * std::sin(a0), 0},
                            {cx + 4.0 * std::cos(a1), cy + 4.0 * std::sin(a1), 0}});
      }
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      // Segment 0 runs from (0, 0) to (0.1, 0.1) and segment 1 from there to (0.2, 0); both
      // compute the shared end by the same expression.
      segments.push_back({{i * 0.1, (i % 2) * 0.1, 0}, {(i + 1) * 0.1, ((i + 1) % 2) * 0.1, 0}});
    }
  }
  // The fixed seed repeats the same order and turns in each run, so the three joins get equal
  // input.
  std::mt19937 random(7);
  std::shuffle(segments.begin(), segments.end(), random);
  TRACELISTNODE_t* list = nullptr;
  for (auto& [a, b] : segments) {
    BenchCheck(TraceListAppendTrace(random() % 2 == 0 ? Segment(a, b) : Segment(b, a), &list));
  }
  return list;
}

enum JoinKind { kJoinChains, kJoinSegments, kJoinTraces };

void RunJoin(benchmark::State& state, JoinKind kind) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  TRACELISTNODE_t* input = ShuffledSegments(count, static_cast<int32_t>(state.range(1)));
  int64_t chains = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACELISTNODE_t* list = nullptr;
    BenchCheck(TraceListCopy(input, &list));
    state.ResumeTiming();
    if (kind == kJoinSegments) {
      TRACELISTNODE_t* joined = nullptr;
      BenchCheck(TraceGraphJoinSegments(1e-6, &list, &joined));
      // This join returns its result through a second pointer; list takes it over so that the
      // counting and freeing below serve all three kinds.
      list = joined;
    } else if (kind == kJoinChains) {
      BenchCheck(TraceGraphJoinChains(1e-6, &list));
    } else {
      BenchCheck(TraceGraphJoinTraces(1e-6, 0, &list));
    }
    state.PauseTiming();
    chains += TraceListCount(list);
    TraceListFree(&list);
    state.ResumeTiming();
  }
  state.counters["chains"] = benchmark::Counter(static_cast<double>(chains), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * count);
  TraceListFree(&input);
}

void BM_TraceGraphJoinChains(benchmark::State& state) { RunJoin(state, kJoinChains); }
void BM_TraceGraphJoinSegments(benchmark::State& state) { RunJoin(state, kJoinSegments); }
// The directed turn walk (traces never reversed), on the same segments.
void BM_TraceGraphJoinTraces(benchmark::State& state) { RunJoin(state, kJoinTraces); }

// The names follow state.range: segments is range(0), shape is range(1).
BENCHMARK(BM_TraceGraphJoinChains)
    ->ArgNames({"segments", "shape"})
    ->ArgsProduct({{10000, 30000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceGraphJoinSegments)
    ->ArgNames({"segments", "shape"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceGraphJoinTraces)
    ->ArgNames({"segments", "shape"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
