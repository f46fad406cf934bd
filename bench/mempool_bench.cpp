#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "mempool.h"

namespace {
constexpr int kPieces = 10000;

// Carves kPieces small pieces, then releases them all with one reset.
void BM_MemPoolAlloc(benchmark::State& state) {
  const auto bytes = static_cast<uint64_t>(state.range(0));
  MEMPOOL_t* pool = MemPoolCreate("bench", 1 << 16, 1 << 16);
  for (auto _ : state) {
    for (int i = 0; i < kPieces; ++i) benchmark::DoNotOptimize(MemPoolAlloc(pool, bytes));
    MemPoolReset(pool);
  }
  MemPoolDestroy(&pool);
  state.SetItemsProcessed(state.iterations() * kPieces);
}

// The same pieces from malloc, each freed on its own.
void BM_Malloc(benchmark::State& state) {
  const auto bytes = static_cast<size_t>(state.range(0));
  std::vector<void*> pieces(kPieces);
  for (auto _ : state) {
    for (int i = 0; i < kPieces; ++i) {
      pieces[i] = malloc(bytes);
      benchmark::DoNotOptimize(pieces[i]);
    }
    for (void* piece : pieces) free(piece);
  }
  state.SetItemsProcessed(state.iterations() * kPieces);
}
}  // namespace

BENCHMARK(BM_MemPoolAlloc)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_Malloc)->Arg(16)->Arg(64)->Arg(256);
