#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cvarctess.h"
#include "tracebuild.h"
#include "tracemeasure.h"

namespace {

// The recurrence costs a few multiplications a point whatever the count.
void BM_CvArcTessellateCount(benchmark::State& state) {
  ARRAY_t* points = nullptr;
  BenchCheck(CvPointArrayCreate(&points));
  const POINT3_t centre{1, 2, 3};
  const int32_t chords = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    BenchCheck(CvArcTessellateCount(&centre, 10.0, 0.3, 5.0, chords, points));
    benchmark::DoNotOptimize(points->data);
  }
  state.SetItemsProcessed(state.iterations() * (chords + 1));
  ArrayFree(points);
}
BENCHMARK(BM_CvArcTessellateCount)->Arg(15)->Arg(999);

// Spatial arcs go through their frame and back.
void BM_CvArcTessellateThreePoints(benchmark::State& state) {
  ARRAY_t* points = nullptr;
  BenchCheck(CvPointArrayCreate(&points));
  const POINT3_t p0{10, 0, 0}, p1{0, 7, 7}, p2{-10, 0, 0};
  for (auto _ : state) {
    BenchCheck(CvArcTessellateThreePoints(0.001, &p0, &p1, &p2, points));
    benchmark::DoNotOptimize(points->data);
  }
  ArrayFree(points);
}
BENCHMARK(BM_CvArcTessellateThreePoints);

// The area of a circle trace tessellates its circle at the chord tolerance.
void BM_TraceAreaOfCircle(benchmark::State& state) {
  TRACE_t* circle = nullptr;
  const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  BenchCheck(TraceCreateCircle(&centre, 10.0, &x, &z, &circle));
  double area = 0.0;
  for (auto _ : state) {
    BenchCheck(TraceArea(circle, &area));
    benchmark::DoNotOptimize(area);
  }
  RingFree(&circle);
}
BENCHMARK(BM_TraceAreaOfCircle);

}  // namespace
