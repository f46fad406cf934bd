/*
 * Times point-in-polygon queries against one closed star, for 100 to 100000 vertices. The star and
 * 64 query points are made from fixed seeds before the loop, and each iteration asks about the
 * next point in turn, so the time averages over different positions.
 */
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "tracelocate.h"

namespace {

// A closed star of count vertices round the origin, radii between 5 and 10.
TRACE_t* Star(int32_t count) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  std::mt19937 random(17);
  std::uniform_real_distribution<double> radius(5.0, 10.0);
  TRACEVERTEX_t first{};
  for (int32_t i = 0; i < count; ++i) {
    const double angle = (i + 0.5) * 6.283185307179586 / count;
    const double r = radius(random);
    TRACEVERTEX_t vertex{};
    vertex.x = r * std::cos(angle);
    vertex.y = r * std::sin(angle);
    // Kept for closing the ring: computing the vertex again would draw a new radius and miss the
    // start.
    if (i == 0) first = vertex;
    BenchCheck(RingAppend(trace, &vertex));
  }
  BenchCheck(RingAppend(trace, &first));
  return trace;
}

// Points spread over the box of the star: inside, outside and in the
// star's notches.
std::vector<POINT3_t> Queries() {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
  std::vector<POINT3_t> points(64);
  for (POINT3_t& p : points) p = {coordinate(random), coordinate(random), 0.0};
  return points;
}

void BM_TracePointInside(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  TRACE_t* trace = Star(count);
  const std::vector<POINT3_t> points = Queries();
  size_t next = 0;
  int32_t inside = 0;
  for (auto _ : state) {
    int32_t location = 0;
    BenchCheck(TracePointInside(&points[next], trace, &location));
    // Only location 1 is counted, so the averaged counter is the share of queries inside, between
    // 0 and 1.
    inside += location == 1;
    next = (next + 1) % points.size();
    benchmark::DoNotOptimize(location);
  }
  state.counters["inside"] = benchmark::Counter(inside, benchmark::Counter::kAvgIterations);
  // Gives the vertex count as N to the fit that Complexity() requests.
  state.SetComplexityN(count);
  RingFree(&trace);
}
BENCHMARK(BM_TracePointInside)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
