// Flat meshes and extruded solids of a square plate with 10, 100 and 1000
// square islands: the trace-list road (stroked copies nested in the plane
// of a normal, MeshCreateFromPlanarTraces) and the solid builder over a
// ready nest (caps, walls, and with merge the welded oriented solid).
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "geom.h"
#include "geombuild.h"
#include "meshborder.h"
#include "trace.h"
#include "tracenest.h"

namespace {

constexpr double kPitch = 4.0;
constexpr double kIsland = 1.5;  // half the side of an island
constexpr double kTolerance = 0.01;

TRACE_t* Square(double cx, double cy, double half, bool counterClockwise) {
  std::vector<POINT3_t> corners{{cx - half, cy - half, 0}, {cx + half, cy - half, 0}, {cx + half, cy + half, 0},
                                {cx - half, cy + half, 0}};
  if (!counterClockwise) std::swap(corners[1], corners[3]);
  corners.push_back(corners.front());
  TRACE_t* trace = nullptr;
  for (const POINT3_t& corner : corners) BenchCheck(TraceAppendPoint(&corner, &trace));
  return trace;
}

// The plate's outline and its islands, one per cell of a square grid that
// holds them, row by row.
TRACELISTNODE_t* Plate(int32_t islands) {
  const auto cells = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(islands))));
  const double side = cells * kPitch;
  TRACELISTNODE_t* list = nullptr;
  BenchCheck(TraceListAppendTrace(Square(side / 2, side / 2, side / 2, true), &list));
  for (int32_t k = 0; k < islands; ++k) {
    const double cx = (k % cells + 0.5) * kPitch, cy = (k / cells + 0.5) * kPitch;
    BenchCheck(TraceListAppendTrace(Square(cx, cy, kIsland, false), &list));
  }
  return list;
}

void BM_MeshCreateFromPlanarTraces(benchmark::State& state) {
  TraceListPtr plate(Plate(static_cast<int32_t>(state.range(0))));
  const POINT3_t up{0, 0, 1};
  int64_t triangles = 0;
  for (auto _ : state) {
    MeshPtr mesh;
    BenchCheck(MeshCreateFromPlanarTraces(plate.get(), &up, kTolerance, OwnedOut(mesh)));
    triangles = mesh->triangleCount;
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_MeshCreateFromPlanarTraces)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Args: islands, merge.
void BM_GeomCreateExtrudedRegions(benchmark::State& state) {
  TraceListPtr plate(Plate(static_cast<int32_t>(state.range(0))));
  TRACENEST_t* nest = nullptr;
  BenchCheck(TraceNestFromTraceList(plate.get(), &nest));
  BenchCheck(TraceNestBuild(&nest));
  BOX_t box{};
  BenchCheck(TraceNestListBox(nest, &box));
  const auto merge = static_cast<int32_t>(state.range(1));
  int64_t meshes = 0;
  for (auto _ : state) {
    // No region lies inside an island: the nest comes back as it went in.
    GeomPtr solid;
    BenchCheck(GeomCreateExtrudedRegions(-5.0, kTolerance, &nest, &box, OwnedOut(solid), merge));
    meshes = GeomMeshCount(solid.get());
  }
  state.counters["meshes"] = static_cast<double>(meshes);
  TraceNestListRelease(&nest);
}
BENCHMARK(BM_GeomCreateExtrudedRegions)
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->ArgNames({"islands", "merge"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
