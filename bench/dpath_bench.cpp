// Hole ordering on 20,000 random points, one core: the nearest-neighbour
// order (quadratic: each step looks at every point not yet taken) and the
// row order (sorting).
#include <benchmark/benchmark.h>

#include <random>

#include "array.h"
#include "bench_check.h"
#include "dpath.h"

namespace {

constexpr int32_t kPoints = 20000;

ARRAY_t* RandomPoints() {
  std::mt19937 random(20000);
  // A plate of 1 m by 0.5 m; every fourth point on a 5 mm grid, so that rows
  // hold many holes.
  std::uniform_real_distribution<double> x(0, 1000), y(0, 500);
  std::uniform_int_distribution<int> column(0, 199), row(0, 99);
  ARRAY_t* array = nullptr;
  BenchCheck(ArrayCreate(sizeof(DRILLPOINT_t), kPoints, 1, &array));
  for (int32_t i = 0; i < kPoints; ++i) {
    DRILLPOINT_t point{};
    point.position = i % 4 == 0 ? POINT3_t{column(random) * 5.0, row(random) * 5.0, 0} : POINT3_t{x(random), y(random), 0};
    BenchCheck(ArrayAppend(&point, array));
  }
  return array;
}

void BM_DPathOrderNearest(benchmark::State& state) {
  const DRILLORDER_t order{0, 0, 0, 2, 0};
  for (auto _ : state) {
    state.PauseTiming();
    ARRAY_t* points = RandomPoints();
    state.ResumeTiming();
    BenchCheck(DPathOrderNearest(&order, &points));
    benchmark::DoNotOptimize(points->data);
    state.PauseTiming();
    ArrayFree(points);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_DPathOrderNearest)->Unit(benchmark::kMillisecond);

void BM_DPathOrderRows(benchmark::State& state) {
  const DRILLORDER_t order{30, 0, 0, 1, 0};
  for (auto _ : state) {
    state.PauseTiming();
    ARRAY_t* points = RandomPoints();
    state.ResumeTiming();
    BenchCheck(DPathOrderRows(&order, points));
    benchmark::DoNotOptimize(points->data);
    state.PauseTiming();
    ArrayFree(points);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_DPathOrderRows)->Unit(benchmark::kMillisecond);

}  // namespace
