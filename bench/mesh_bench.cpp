#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "mesh.h"

namespace {

constexpr int32_t kTriangles = 1000000;

// A strip of small triangles over a 1000 x 1000 grid, one triangle per cell.
void AddStrip(MESH_t* mesh) {
  const POINT3_t normal{0.0, 0.0, 1.0};
  for (int32_t k = 0; k < kTriangles; ++k) {
    const double x = k % 1000;
    const double y = k / 1000;
    BenchCheck(MeshAddTriangle(x, y, 0.0, x + 1.0, y, 0.0, x, y + 1.0, 0.0, &normal, mesh));
  }
}

// capacity 0 starts from the default of 10000 triangles and grows the arrays
// about seven times; kTriangles reserves everything up front.
void TimeAdds(benchmark::State& state, int32_t capacity) {
  for (auto _ : state) {
    MESH_t* mesh = nullptr;
    BenchCheck(MeshCreate(u"bench", &capacity, &mesh));
    AddStrip(mesh);
    benchmark::DoNotOptimize(mesh->triangles);
    state.PauseTiming();
    MeshFree(&mesh);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}

void BM_MeshAddTriangleDefaultCapacity(benchmark::State& state) { TimeAdds(state, 0); }
void BM_MeshAddTriangleExactCapacity(benchmark::State& state) { TimeAdds(state, kTriangles); }
BENCHMARK(BM_MeshAddTriangleDefaultCapacity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshAddTriangleExactCapacity)->Unit(benchmark::kMillisecond);

void BM_MeshCopy(benchmark::State& state) {
  MESH_t* source = nullptr;
  BenchCheck(MeshCreate(u"bench", nullptr, &source));
  AddStrip(source);
  for (auto _ : state) {
    MESH_t* copy = nullptr;
    BenchCheck(MeshCopy(source, &copy));
    benchmark::DoNotOptimize(copy->triangles);
    state.PauseTiming();
    MeshFree(&copy);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
  MeshFree(&source);
}
BENCHMARK(BM_MeshCopy)->Unit(benchmark::kMillisecond);

}  // namespace
