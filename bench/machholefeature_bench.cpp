// The wall mesh of a hole of radius 5 with a three-vertex profile and 1,000
// placements at a chord tolerance of 0.01 (about 400,000 triangles), one core;
// beside it the volume mesh of the same hole (walls and the top sections),
// and the floor both stand on: as many triangles added to one mesh made with
// room for them, then freed.
#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "machholefeature.h"
#include "mesh.h"

namespace {

CMachHoleFeature* HoleWithPlacements() {
  TRACE_t* profile = nullptr;
  for (const POINT3_t& point : {POINT3_t{5, 0, 0}, POINT3_t{5, 0, -10}, POINT3_t{0, 0, -13}}) {
    BenchCheck(TraceAppendPoint(&point, &profile));
  }
  const FRAME_t world{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto* hole = new CMachHoleFeature(profile, world, {0, 0, 0});
  for (int32_t i = 1; i < 1000; ++i) {
    if (!hole->AddPlacementAt({20.0 * (i % 40), 20.0 * (i / 40), 0})) BenchCheck(-1);
  }
  return hole;
}

void BM_HoleGetMesh(benchmark::State& state) {
  CMachHoleFeature* hole = HoleWithPlacements();
  int32_t triangles = 0;
  int64_t run = 0;
  for (auto _ : state) {
    // Another tolerance each time, so that the mesh is built and not taken from the cache.
    const MESH_t* mesh = hole->GetMesh(run++ % 2 == 0 ? 0.01 : 0.0100000001);
    if (mesh == nullptr) BenchCheck(-1);
    triangles = mesh->triangleCount;
  }
  state.counters["triangles"] = triangles;
  delete hole;
}
BENCHMARK(BM_HoleGetMesh)->Unit(benchmark::kMillisecond);

void BM_HoleGetVolumeMesh(benchmark::State& state) {
  CMachHoleFeature* hole = HoleWithPlacements();
  int32_t triangles = 0;
  for (auto _ : state) {
    MESH_t* mesh = nullptr;
    BenchCheck(hole->GetVolumeMesh(0.01, &mesh));
    triangles = mesh->triangleCount;
    (void)MeshFree(&mesh);
  }
  state.counters["triangles"] = triangles;
  delete hole;
}
BENCHMARK(BM_HoleGetVolumeMesh)->Unit(benchmark::kMillisecond);

void BM_MeshOfAsManyTriangles(benchmark::State& state) {
  CMachHoleFeature* hole = HoleWithPlacements();
  const int32_t count = hole->GetMesh(0.01)->triangleCount;
  delete hole;
  const POINT3_t normal{0, 0, 1};
  for (auto _ : state) {
    MESH_t* mesh = nullptr;
    BenchCheck(MeshCreate(u"mesh", &count, &mesh));
    for (int32_t i = 0; i < count; ++i) {
      const double x = i % 1000;
      const double y = i / 1000;
      BenchCheck(MeshAddTriangle(x, y, 0, x + 1, y, 0, x, y + 1, 0, &normal, mesh));
    }
    (void)MeshFree(&mesh);
  }
  state.counters["triangles"] = count;
}
BENCHMARK(BM_MeshOfAsManyTriangles)->Unit(benchmark::kMillisecond);

}  // namespace
