// Height-grid triangles over a 1001 x 1001 lattice (a stock after roughing:
// flat terraces with a rough band across), in nodes per second: the STL text
// export to /dev/null, the adaptive mesh by the block rule beside the regular
// mesh of two triangles per cell, and a fill of the triangle cache.
#include <cmath>
#include <cstdio>
#include <random>

#include <benchmark/benchmark.h>

#include "array.h"
#include "bench_check.h"
#include "gbuff.h"
#include "gbufftri.h"

namespace {

constexpr int32_t kNodes = 1001;

GBUFF_t* Lattice() {
  GBUFF_t* buffer = nullptr;
  const POINT3_t margins{0, 0, 0};
  const BOX_t box{0, 0, 0, 0.5 * (kNodes - 1), 0.5 * (kNodes - 1), 0};
  BenchCheck(GBuffCreateFlat(&box, &margins, 0.01, 0.5, 0, 0, box.maxX, box.maxY, &buffer));
  std::mt19937 random(61);
  std::uniform_real_distribution<double> noise(0, 0.5);
  for (int32_t i = 0; i < kNodes; ++i) {
    for (int32_t j = 0; j < kNodes; ++j) {
      const double terrace = std::floor(i / 100.0);
      const bool rough = j > 400 && j < 600;
      buffer->z[GBuffIndex(buffer, i, j)] = static_cast<float>(1.0 + terrace + (rough ? noise(random) : 0.0));
    }
  }
  return buffer;
}

GBUFF_t* SharedLattice() {
  static GBUFF_t* lattice = Lattice();
  return lattice;
}

void BM_GBuffTriWriteStl(benchmark::State& state) {
  GBUFF_t* buffer = SharedLattice();
  FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(GBuffTriWriteStl(sink, buffer, 0, kNodes - 1, 0, kNodes - 1));
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kNodes) * kNodes);
}
BENCHMARK(BM_GBuffTriWriteStl)->Unit(benchmark::kMillisecond);

void BM_GBuffTriBuildMesh(benchmark::State& state) {
  GBUFF_t* buffer = SharedLattice();
  int64_t triangles = 0;
  for (auto _ : state) {
    ARRAY_t* vertices = nullptr;
    ARRAY_t* indices = nullptr;
    BenchCheck(state.range(0) == 0 ? GBuffTriBuildMesh(buffer, &vertices, &indices)
                                   : GBuffTriBuildRegularMesh(buffer, &vertices, &indices));
    triangles = indices->count / 3;
    ArrayFree(vertices);
    ArrayFree(indices);
  }
  state.SetLabel(state.range(0) == 0 ? "block rule" : "regular");
  state.counters["triangles"] = static_cast<double>(triangles);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kNodes) * kNodes);
}
BENCHMARK(BM_GBuffTriBuildMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GBuffTriBuildCache(benchmark::State& state) {
  GBUFF_t* buffer = SharedLattice();
  for (auto _ : state) BenchCheck(GBuffTriBuildCache(buffer));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kNodes) * kNodes);
}
BENCHMARK(BM_GBuffTriBuildCache)->Unit(benchmark::kMillisecond);

}  // namespace
