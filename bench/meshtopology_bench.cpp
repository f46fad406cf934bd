// The topology build of million-triangle soups (height field, flat plate,
// sphere) beside CGAL's polygon-soup repair of the same soups (duplicate
// points merged, polygons that lost a corner dropped, soup turned into a
// surface mesh); and the open loops of a plate with 1000 holes.
#include <array>
#include <cstdint>
#include <vector>

#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include "meshadjacency.h"
#include "meshinputs.h"
#include "meshtopology.h"

namespace {

using PeerKernel = CGAL::Simple_cartesian<double>;
using PeerPoint = PeerKernel::Point_3;
using PeerMesh = CGAL::Surface_mesh<PeerPoint>;
using PeerPolygon = std::array<size_t, 3>;

int32_t LiveCount(const MESH_t* mesh) {
  int32_t live = 0;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) live += (mesh->triangles[k].flags & MESH_REMOVED) == 0;
  return live;
}

// The soup of the input as the peer takes it: three points a triangle, at
// the mesh's (float-rounded) positions.
void PeerSoup(BenchInput input, std::vector<PeerPoint>* points, std::vector<PeerPolygon>* polygons) {
  MESH_t* mesh = BenchMesh(input);
  points->clear();
  polygons->clear();
  points->reserve(3 * static_cast<size_t>(mesh->triangleCount));
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHVERTEX_t* v[3];
    (void)MeshTriangleGetVertices(&mesh->triangles[k], v);  // a soup: always three corners
    for (const MESHVERTEX_t* corner : v) points->emplace_back(corner->x, corner->y, corner->z);
    polygons->push_back({3 * size_t(k), 3 * size_t(k) + 1, 3 * size_t(k) + 2});
  }
  MeshFree(&mesh);
}

void BM_MeshBuildTopology(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  int32_t live = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MESH_t* mesh = BenchMesh(input);
    state.ResumeTiming();
    benchmark::DoNotOptimize(MeshBuildTopologyDefault(mesh));
    state.PauseTiming();
    live = LiveCount(mesh);
    MeshFree(&mesh);
    state.ResumeTiming();
  }
  state.counters["live triangles"] = live;
  state.SetLabel(BenchInputName(input));
}

void BM_PeerSoupToMesh(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  std::vector<PeerPoint> points;
  std::vector<PeerPolygon> polygons;
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeerSoup(input, &points, &polygons);
    state.ResumeTiming();
    CGAL::Polygon_mesh_processing::merge_duplicate_points_in_polygon_soup(points, polygons);
    // The sphere's pole rows lose a corner: the peer's mesh cannot hold them.
    std::erase_if(polygons, [](const PeerPolygon& p) { return p[0] == p[1] || p[1] == p[2] || p[2] == p[0]; });
    PeerMesh mesh;
    CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, polygons, mesh);
    faces = mesh.number_of_faces();
    benchmark::DoNotOptimize(faces);
  }
  state.counters["live triangles"] = static_cast<double>(faces);
  state.SetLabel(BenchInputName(input));
}

// A 200 x 200 plate with 1000 single-square holes, six squares apart.
MESH_t* HolePlate() {
  constexpr int32_t kSide = 200;
  constexpr int32_t kHoles = 1000;
  const auto hole = [](int32_t i, int32_t j) {
    const bool placed = i % 6 == 3 && j % 6 == 3 && i / 6 < 32 && j / 6 < 32;
    return placed && (i / 6) * 32 + j / 6 < kHoles;
  };
  MESH_t* mesh = BenchGridMesh(
      kSide, kSide,
      [](int32_t i, int32_t j) {
        return POINT3_t{double(i), double(j), 0.0};
      },
      hole);
  if (mesh == nullptr) return nullptr;
  (void)MeshBuildTopologyDefault(mesh);  // a plate of exact corners builds
  return mesh;
}

void BM_MeshGetOpenLoops(benchmark::State& state) {
  MESH_t* mesh = HolePlate();
  int32_t loops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t k = 0; k < mesh->edgeCount; ++k) mesh->edges[k].flags &= ~uint32_t{MESH_VISITED};
    TRACELISTNODE_t* rings = nullptr;
    TRACELISTNODE_t* traces = nullptr;
    state.ResumeTiming();
    benchmark::DoNotOptimize(MeshGetOpenLoops(mesh, &rings, &traces));
    state.PauseTiming();
    loops = TraceListCount(traces);
    TraceListFree(&rings);
    TraceListFree(&traces);
    state.ResumeTiming();
  }
  state.counters["loops"] = loops;
  MeshFree(&mesh);
}

}  // namespace

BENCHMARK(BM_MeshBuildTopology)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PeerSoupToMesh)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MeshGetOpenLoops)->Unit(benchmark::kMillisecond)->Iterations(5);
