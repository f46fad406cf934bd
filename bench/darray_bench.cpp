#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "darray.h"

namespace {

void* Item(int64_t i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)); }

DPTRARRAY_t* MakeFilled(int32_t count, int32_t blockSize) {
  DPTRARRAY_t* array = nullptr;
  BenchCheck(DArrayPtrCreate(blockSize, &array));
  for (int32_t i = 0; i < count; ++i) BenchCheck(DArrayPtrAppend(Item(i), array));
  return array;
}

// 10M appends with the block size as the argument: one block allocation per
// blockSize appends, no element ever moves.
void BM_DArrayPtrAppend10M(benchmark::State& state) {
  constexpr int32_t kCount = 10000000;
  const auto blockSize = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    DPTRARRAY_t* array = MakeFilled(kCount, blockSize);
    benchmark::DoNotOptimize(array->blocks);
    state.PauseTiming();
    DArrayPtrFree(&array);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DArrayPtrAppend10M)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Walks over every slot: GetNext steps inside a block and jumps to the next,
// Get walks the block list from the nearer end for every index. Arguments:
// element count, block size.
void BM_DArrayPtrWalkGetNext(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  DPTRARRAY_t* array = MakeFilled(count, static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    intptr_t sum = 0;
    void** slot = nullptr;
    for (int32_t i = 0; i < count; ++i) {
      slot = DArrayPtrGetNext(array, i, slot);
      sum += reinterpret_cast<intptr_t>(*slot);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
  DArrayPtrFree(&array);
}

void BM_DArrayPtrWalkGet(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  DPTRARRAY_t* array = MakeFilled(count, static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    intptr_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += reinterpret_cast<intptr_t>(DArrayPtrGet(array, i));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
  DArrayPtrFree(&array);
}
BENCHMARK(BM_DArrayPtrWalkGetNext)->Args({1000000, 1000})->Args({10000000, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DArrayPtrWalkGet)->Args({1000000, 1000})->Args({1000000, 100})->Unit(benchmark::kMillisecond);

}  // namespace
