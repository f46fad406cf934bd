// The border walks over large meshes: open borders of a height field and of
// a plate with a thousand holes (the chaining searches the later border
// edges for each continuation, quadratic in their number), the flat
// outlines of a part with many flat pockets, and the silhouette marks of a
// sphere.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "geom.h"
#include "geomtransform.h"
#include "meshborder.h"
#include "meshinputs.h"
#include "meshtopology.h"
#include "trace.h"

namespace {

constexpr int32_t kGrid = 707;
constexpr double kStep = 100.0 / kGrid;

MESH_t* Welded(MESH_t* mesh) {
  if (mesh == nullptr) BenchCheck(-7);
  BenchCheck(MeshBuildTopologyDefault(mesh));
  return mesh;
}

// The plate with one missing quad every 22 quads each way: 1024 holes.
MESH_t* PlateWithHoles() {
  return Welded(BenchGridMesh(
      kGrid, kGrid, [](int32_t i, int32_t j) { return POINT3_t{i * kStep, j * kStep, 0.0}; },
      [](int32_t i, int32_t j) { return i % 22 == 11 && j % 22 == 11; }));
}

// A flat top at z 0 with 784 square pockets, each a floor of 2 x 2 quads
// at z -2 whose rim slopes down over one quad.
MESH_t* PocketedPart() {
  return Welded(BenchGridMesh(kGrid, kGrid, [](int32_t i, int32_t j) {
    const bool inPocket = i % 25 >= 10 && i % 25 <= 12 && j % 25 >= 10 && j % 25 <= 12;
    return POINT3_t{i * kStep, j * kStep, inPocket ? -2.0 : 0.0};
  }));
}

void RunBorderTraces(benchmark::State& state, MESH_t* mesh) {
  MeshPtr held(mesh);
  int64_t traces = 0;
  for (auto _ : state) {
    TraceListPtr list;
    BenchCheck(MeshGetBorderTraces(MESH_BORDER_OPEN, held.get(), OwnedOut(list)));
    traces = TraceListCount(list.get());
  }
  state.counters["traces"] = static_cast<double>(traces);
}

void BM_BorderTracesHeightField(benchmark::State& state) {
  RunBorderTraces(state, Welded(BenchMesh(BenchInput::HeightField)));
}
BENCHMARK(BM_BorderTracesHeightField)->Unit(benchmark::kMillisecond);

void BM_BorderTracesPlateWithHoles(benchmark::State& state) { RunBorderTraces(state, PlateWithHoles()); }
BENCHMARK(BM_BorderTracesPlateWithHoles)->Unit(benchmark::kMillisecond);

void BM_FlatBoundariesPockets(benchmark::State& state) {
  MeshPtr part(PocketedPart());
  int64_t loops = 0;
  for (auto _ : state) {
    TraceListPtr list;
    BenchCheck(MeshGetFlatBoundaries(nullptr, nullptr, part.get(), OwnedOut(list)));
    loops = TraceListCount(list.get());
  }
  state.counters["loops"] = static_cast<double>(loops);
}
BENCHMARK(BM_FlatBoundariesPockets)->Unit(benchmark::kMillisecond);

void BM_MarkSilhouetteEdges(benchmark::State& state) {
  GeomPtr geom(BenchGeom(Welded(BenchMesh(BenchInput::Sphere))));
  if (geom == nullptr) BenchCheck(-7);
  for (auto _ : state) GeomMarkSilhouetteEdges(1e-3, 1, geom.get());
}
BENCHMARK(BM_MarkSilhouetteEdges)->Unit(benchmark::kMillisecond);

}  // namespace
