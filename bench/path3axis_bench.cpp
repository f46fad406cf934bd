// The pass collector beside the ring's append after clear (same element
// size): positions of passes of 1,000, the collector reset after each pass.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "path3axis.h"
#include "ring.h"
#include "tpos.h"
#include "trace.h"

namespace {

// Times two ways of storing 1,000 points over and over. Each benchmark fills one container,
// empties it with its reset or clear call and fills it again, and frees it only after the loop, so
// the items per second compare one append with the other.
constexpr int32_t kPass = 1000;

void BM_CollectToolPos(benchmark::State& state) {
  PASSCOLLECTOR_t collector{};
  TOOLPOS_t position{};
  position.flags = TPOS_FOUND;
  position.normal = {0, 0, 1};
  int64_t allocationsAfterFirstPass = 0;
  bool first = true;
  for (auto _ : state) {
    for (int32_t i = 0; i < kPass; ++i) {
      // Only x moves, so the positions lie 1 apart on a straight line at constant height.
      position.tip.x = i;
      BenchCheck(Path3AxisCollectToolPos(&collector, &position));
    }
    benchmark::DoNotOptimize(collector.traces);
    Path3AxisCollectorReset(&collector);
    if (first) {
      // Runs once, after the first reset, so whatever the first fill allocates stays out of the
      // counter.
      AllocFailAt(0);  // starts the allocation count
      first = false;
    }
  }
  // Must be read before the collector is freed, while the count covers just the later passes.
  allocationsAfterFirstPass = AllocCount();
  Path3AxisCollectorFree(&collector);
  state.SetItemsProcessed(state.iterations() * kPass);
  state.counters["allocs_after_first_pass"] = static_cast<double>(allocationsAfterFirstPass);
}

void BM_RingAppendAfterClearVertex(benchmark::State& state) {
  const TRACEVERTEX_t vertex{};
  RING_t* ring = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &ring));
  for (auto _ : state) {
    RingClear(ring);
    for (int32_t i = 0; i < kPass; ++i) BenchCheck(RingAppend(ring, &vertex));
    benchmark::DoNotOptimize(ring->first);
  }
  RingFree(&ring);
  state.SetItemsProcessed(state.iterations() * kPass);
}

}  // namespace

// 10^4 passes of 1,000: 10^7 positions.
BENCHMARK(BM_CollectToolPos)->Iterations(10000);
BENCHMARK(BM_RingAppendAfterClearVertex)->Iterations(10000);
