#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "mempool.h"
#include "ring.h"

namespace {
struct Vertex {
  double x, y, z;
  int32_t flags, tag;
};

// Appends n elements to a ring made by makeRing; only the appends are timed.
template <class MakeRing>
void TimeAppends(benchmark::State& state, MakeRing makeRing) {
  const auto count = static_cast<int32_t>(state.range(0));
  const Vertex vertex{1, 2, 3, 0, 0};
  for (auto _ : state) {
    state.PauseTiming();
    RING_t* ring = makeRing(count);
    state.ResumeTiming();
    for (int32_t i = 0; i < count; ++i) BenchCheck(RingAppend(ring, &vertex));
    benchmark::DoNotOptimize(ring->first);
    state.PauseTiming();
    RingFree(&ring);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// A fresh heap ring: every append allocates a node.
void BM_RingAppendFresh(benchmark::State& state) {
  TimeAppends(state, [](int32_t) {
    RING_t* ring = nullptr;
    BenchCheck(RingCreate(sizeof(Vertex), &ring));
    return ring;
  });
}

// A ring reserved for n: the appends allocate nothing.
void BM_RingAppendReserved(benchmark::State& state) {
  TimeAppends(state, [](int32_t count) {
    RING_t* ring = nullptr;
    BenchCheck(RingCreateReserved(sizeof(Vertex), count, &ring));
    return ring;
  });
}

// Appends to a ring that is cleared and refilled, as algorithms rebuilding a
// ring do: after the first round every append reuses a spare node.
void BM_RingAppendAfterClear(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const Vertex vertex{1, 2, 3, 0, 0};
  RING_t* ring = nullptr;
  BenchCheck(RingCreate(sizeof(Vertex), &ring));
  for (auto _ : state) {
    RingClear(ring);
    for (int32_t i = 0; i < count; ++i) BenchCheck(RingAppend(ring, &vertex));
    benchmark::DoNotOptimize(ring->first);
  }
  RingFree(&ring);
  state.SetItemsProcessed(state.iterations() * count);
}

// Appends n elements to a pooled ring; the pool is reset each round.
void BM_RingAppendPooled(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const Vertex vertex{1, 2, 3, 0, 0};
  MEMPOOL_t* pool = MemPoolCreate("bench", 1 << 20, 1 << 20);
  for (auto _ : state) {
    RING_t* ring = nullptr;
    BenchCheck(RingCreateInPool(sizeof(Vertex), pool, &ring));
    for (int32_t i = 0; i < count; ++i) BenchCheck(RingAppend(ring, &vertex));
    benchmark::DoNotOptimize(ring->first);
    MemPoolReset(pool);
  }
  MemPoolDestroy(&pool);
  state.SetItemsProcessed(state.iterations() * count);
}
}  // namespace

BENCHMARK(BM_RingAppendFresh)->Arg(1000)->Arg(100000);
BENCHMARK(BM_RingAppendReserved)->Arg(1000)->Arg(100000);
BENCHMARK(BM_RingAppendAfterClear)->Arg(1000)->Arg(100000);
BENCHMARK(BM_RingAppendPooled)->Arg(1000)->Arg(100000);
