// Orientation of a million-triangle sphere with 30% of its triangles flipped
// and of soups of separate tetrahedra (one array scan per seed, so the time
// grows with triangles times pieces), and 100 parallel sections of the
// sphere; beside CGAL on the same meshes (soup orientation then
// orient_to_bound_a_volume; Polygon_mesh_slicer).
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include "meshinputs.h"
#include "meshorient.h"
#include "meshsection.h"
#include "meshtopology.h"

namespace {

using PeerKernel = CGAL::Simple_cartesian<double>;
using PeerPoint = PeerKernel::Point_3;
using PeerMesh = CGAL::Surface_mesh<PeerPoint>;
using PeerPolygon = std::vector<size_t>;
constexpr double kFlippedShare = 0.3;
constexpr int32_t kSections = 100;

// Draws once per triangle slot, removed ones included, so a given seed picks the same triangles on
// each run for the same triangle count. Flips act on whatever winding the mesh has at the time of
// the call.
void FlipShare(MESH_t* mesh, uint32_t seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution flip(kFlippedShare);
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    if (flip(random)) (void)MeshTriangleFlip(&mesh->triangles[k]);  // never null here
  }
}

MESH_t* FlippedSphere() {
  MESH_t* mesh = BenchMesh(BenchInput::Sphere);
  (void)MeshBuildTopologyDefault(mesh);  // a generated grid welds
  // Flipping comes after the weld, so the topology is built from the evenly wound grid and the
  // flips then act on triangles that are already linked.
  FlipShare(mesh, 47);
  return mesh;
}

// count unit tetrahedra on a line, each turned inside out or not at random.
MESH_t* TetrahedronSoup(int32_t count) {
  MESH_t* mesh = nullptr;
  // Four faces per tetrahedron: 10,000 tetrahedra reserve room for 40,000 triangles.
  const int32_t capacity = 4 * count;
  if (MeshCreate(u"tetrahedra", &capacity, &mesh) != 0) return nullptr;
  const POINT3_t up{0, 0, 1};
  for (int32_t i = 0; i < count; ++i) {
    // A step of 2 leaves a gap of 1 between neighbours, so the weld cannot join two of them:
    // tetrahedron 3 spans x from 6 to 7 and tetrahedron 4 starts at 8.
    const double x = 2.0 * i;
    const POINT3_t p[4] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {x, 0, 1}};
    // All four faces wind outwards before any flip. For {0, 2, 1}, the bottom, (0,1,0) x (1,0,0) =
    // (0,0,-1), which points away from the fourth corner.
    const std::array<std::array<int32_t, 3>, 4> faces = {{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
    for (const auto& f : faces) {
      (void)MeshAddTriangle(p[f[0]].x, p[f[0]].y, p[f[0]].z, p[f[1]].x, p[f[1]].y, p[f[1]].z, p[f[2]].x, p[f[2]].y,
                            p[f[2]].z, &up, mesh);  // room reserved
    }
  }
  (void)MeshBuildTopologyDefault(mesh);  // exact shared corners weld
  // The draw is made per face, so one tetrahedron can end up with flipped and unflipped faces side
  // by side.
  FlipShare(mesh, 7);
  return mesh;
}

// Copies the live part of a welded mesh into CGAL's form, points plus corner indices. Both vectors
// are appended to, and the indices count from the first point, so the vectors must come in empty.
void PeerSoup(const MESH_t* mesh, std::vector<PeerPoint>* points, std::vector<PeerPolygon>* polygons) {
  // Maps a mesh vertex number to its place among the copied points. With vertex 1 of three removed
  // the table reads 0, -1, 1, so the points stay without gaps.
  std::vector<int64_t> index(static_cast<size_t>(mesh->vertexCount), -1);
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    const MESHVERTEX_t& v = mesh->vertices[k];
    if ((v.flags & MESH_REMOVED) != 0) continue;
    index[static_cast<size_t>(k)] = static_cast<int64_t>(points->size());
    points->emplace_back(v.x, v.y, v.z);
  }
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    if ((mesh->triangles[k].flags & MESH_REMOVED) != 0) continue;
    MESHVERTEX_t* v[3];
    if (MeshTriangleGetVertices(&mesh->triangles[k], v) != 0) continue;
    PeerPolygon polygon;
    // The pointer difference gives the vertex number, which requires the corners to lie in
    // mesh->vertices. A live triangle must use live vertices only: a -1 from the table would turn
    // into a huge size_t.
    for (const MESHVERTEX_t* corner : v) polygon.push_back(static_cast<size_t>(index[corner - mesh->vertices]));
    polygons->push_back(polygon);
  }
}

// Orients one mesh again and again. The flips are renewed outside the timing before each pass,
// because the previous pass has already worked on the same mesh; the count of inconsistent edges
// is taken after the last pass, with no new flips in between.
void OrientOurs(benchmark::State& state, MESH_t* (*make)()) {
  MESH_t* mesh = make();
  for (auto _ : state) {
    state.PauseTiming();
    FlipShare(mesh, 11);
    state.ResumeTiming();
    benchmark::DoNotOptimize(MeshOrientTriangles(mesh));
  }
  state.counters["inconsistent"] = MeshCountInconsistentEdges(mesh);
  MeshFree(&mesh);
}

void OrientPeer(benchmark::State& state, MESH_t* (*make)()) {
  MESH_t* mesh = make();
  std::vector<PeerPoint> basePoints;
  std::vector<PeerPolygon> basePolygons;
  PeerSoup(mesh, &basePoints, &basePolygons);
  MeshFree(&mesh);
  for (auto _ : state) {
    state.PauseTiming();
    // The CGAL calls change the points and polygons in place, so each pass starts from fresh
    // copies of the flipped soup. Copying is not timed, while building the surface mesh is, since
    // orient_to_bound_a_volume works on that mesh and not on the soup.
    std::vector<PeerPoint> points = basePoints;
    std::vector<PeerPolygon> polygons = basePolygons;
    PeerMesh peer;
    state.ResumeTiming();
    CGAL::Polygon_mesh_processing::orient_polygon_soup(points, polygons);
    CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, polygons, peer);
    CGAL::Polygon_mesh_processing::orient_to_bound_a_volume(peer);
    benchmark::DoNotOptimize(peer.number_of_faces());
  }
}

// Carries the piece count to Tetrahedra, because the make parameter is a plain function pointer
// without arguments. It has to be set before OrientOurs or OrientPeer calls make.
int32_t g_tetrahedra = 0;
MESH_t* Tetrahedra() { return TetrahedronSoup(g_tetrahedra); }

void BM_OrientSphere(benchmark::State& state) { OrientOurs(state, FlippedSphere); }
void BM_OrientSpherePeer(benchmark::State& state) { OrientPeer(state, FlippedSphere); }
void BM_OrientTetrahedra(benchmark::State& state) {
  g_tetrahedra = static_cast<int32_t>(state.range(0));
  OrientOurs(state, Tetrahedra);
}
void BM_OrientTetrahedraPeer(benchmark::State& state) {
  g_tetrahedra = static_cast<int32_t>(state.range(0));
  OrientPeer(state, Tetrahedra);
}

// The middle of slab k when z from -48 to 48 is cut into 100 equal slabs of 0.96: k = 0 gives
// -47.52 and k = 99 gives 47.52. The sphere reaches from -50 to 50, so each plane crosses it clear
// of the poles.
double SectionHeight(int32_t k) { return -48.0 + 96.0 * (k + 0.5) / kSections; }

void BM_SectionSphere(benchmark::State& state) {
  MESH_t* mesh = BenchMesh(BenchInput::Sphere);
  (void)MeshBuildTopologyDefault(mesh);
  const POINT3_t up{0, 0, 1};
  int32_t traces = 0;
  for (auto _ : state) {
    // Reset in each pass, so the counter reports the traces of one run of 100 planes and not a sum
    // over the passes.
    traces = 0;
    for (int32_t k = 0; k < kSections; ++k) {
      const POINT3_t point{0, 0, SectionHeight(k)};
      TRACELISTNODE_t* list = nullptr;
      benchmark::DoNotOptimize(MeshSectionWithPlane(&point, nullptr, &up, mesh, 1e-3, 0, 0, &list));
      traces += TraceListCount(list);
      TraceListFree(&list);
    }
  }
  state.counters["traces"] = traces;
  MeshFree(&mesh);
}

void BM_SectionSpherePeer(benchmark::State& state) {
  MESH_t* mesh = BenchMesh(BenchInput::Sphere);
  (void)MeshBuildTopologyDefault(mesh);
  std::vector<PeerPoint> points;
  std::vector<PeerPolygon> polygons;
  PeerSoup(mesh, &points, &polygons);
  MeshFree(&mesh);
  PeerMesh peer;
  // Nothing was flipped here, so the soup goes into the surface mesh without an orientation step.
  // This happens once, outside the timing.
  CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, polygons, peer);
  int32_t traces = 0;
  for (auto _ : state) {
    // The slicer's tree is built once per run of sections, as ours walks once per plane.
    CGAL::Polygon_mesh_slicer<PeerMesh, PeerKernel> slicer(peer);
    traces = 0;
    for (int32_t k = 0; k < kSections; ++k) {
      std::vector<std::vector<PeerPoint>> polylines;
      // Plane_3 takes the coefficients of ax + by + cz + d = 0, so the plane z = h needs d = -h:
      // for k = 0, h = -47.52 and d = 47.52.
      slicer(PeerKernel::Plane_3(0, 0, 1, -SectionHeight(k)), std::back_inserter(polylines));
      traces += static_cast<int32_t>(polylines.size());
    }
  }
  state.counters["traces"] = traces;
}

}  // namespace

BENCHMARK(BM_OrientSphere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrientSpherePeer)->Unit(benchmark::kMillisecond);
// Iterations(1) replaces the library's own choice of repeat count, which keeps the largest case,
// 400,000 triangles in 100,000 pieces, to a single pass.
BENCHMARK(BM_OrientTetrahedra)->Arg(10000)->Arg(30000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrientTetrahedraPeer)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionSphere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionSpherePeer)->Unit(benchmark::kMillisecond);
