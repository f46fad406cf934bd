/*
 * Times filling an array with kElements single appends, once for arrays that hold the elements
 * themselves and once for arrays of pointers. Each iteration creates, fills and frees its own
 * array, so allocation and release are part of the measured time.
 */
#include <benchmark/benchmark.h>

#include "array.h"
#include "bench_check.h"
#include "mathutil.h"

namespace {

constexpr int32_t kElements = 100000;

// Appends 10^5 points one by one; with growth by the default step of 5 the
// buffer is reallocated every fifth append unless reserved first.
void AppendPoints(benchmark::State& state, bool reserveFirst) {
  for (auto _ : state) {
    ARRAY_t* array = nullptr;
    ArrayCreate(sizeof(POINT3_t), 5, 0, &array);
    // The reservation lies inside the timed loop, so the reserved figure includes its cost.
    if (reserveFirst) BenchCheck(ArrayReserve(array, kElements));
    for (int32_t i = 0; i < kElements; ++i) {
      const POINT3_t point{double(i), 0.0, 0.0};
      BenchCheck(ArrayAppend(&point, array));
    }
    benchmark::DoNotOptimize(array->data);
    ArrayFree(array);
  }
  // Counting appends rather than passes makes the reported rate one per element.
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_ArrayAppendGrowing(benchmark::State& state) { AppendPoints(state, false); }
void BM_ArrayAppendReserved(benchmark::State& state) { AppendPoints(state, true); }
BENCHMARK(BM_ArrayAppendGrowing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayAppendReserved)->Unit(benchmark::kMillisecond);

void BM_PtrArrayAppendGrowing(benchmark::State& state) {
  // Every slot gets this one address, so no time goes into making elements.
  static int target = 0;
  for (auto _ : state) {
    PTRARRAY_t* array = nullptr;
    BenchCheck(PtrArrayCreate(5, 0, &array));
    for (int32_t i = 0; i < kElements; ++i) BenchCheck(PtrArrayAppend(&target, array));
    benchmark::DoNotOptimize(array->items);
    PtrArrayFree(array);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_PtrArrayAppendGrowing)->Unit(benchmark::kMillisecond);

}  // namespace
