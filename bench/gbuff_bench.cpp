// G-buffers over a random terrain of 500 x 500 squares (500k triangles):
// the tool-tip fill of a 1000 x 1000 lattice for a ball 6 and a corner
// radius 10/1 (cells per second), and the mesh raster of the same terrain
// into 1000 x 1000 beside per-cell vertical rays on a CGAL AABB tree of the
// same triangles (tree built outside the timing).
#include <cmath>
#include <random>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "gbuff.h"
#include "gbuffscan.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshinputs.h"
#include "meshtopology.h"
#include "moffformill.h"
#include "mtool.h"
#include "mtoolquery.h"

namespace {

// Three timed loops work on one shared terrain, built on first use and kept until the program
// exits. The tool fill hangs offsets made for its own tool on the shared mesh, indexes them in a
// grid, and takes both away before it returns, so the next run can attach its own. The raster scan
// works from the geometry, and the ray loop from a copy of the mesh's triangles. Each reports
// lattice cells as items, so their rates can be compared.
constexpr int32_t kLattice = 1000;
constexpr double kTolerance = 0.01;

// 500 x 500 squares of side 1 at random heights up to 5, welded.
MESH_t* TerrainMesh() {
  // The fixed seed gives the same heights on every run with the same standard library.
  std::mt19937 random(59);
  std::uniform_real_distribution<double> height(0, 5);
  // 500 squares need 501 corners along an axis. Corner (2, 3) reads z[2 * 501 + 3] = z[1005].
  std::vector<double> z(501 * 501);
  for (double& value : z) value = height(random);
  MESH_t* mesh = BenchGridMesh(500, 500, [&z](int32_t i, int32_t j) {
    return POINT3_t{1.0 * i, 1.0 * j, z[i * 501 + j]};
  });
  if (mesh == nullptr) std::abort();
  (void)MeshFinalize(mesh);              // the faces are valid: sets their normals
  (void)MeshBuildTopologyDefault(mesh);  // welds the shared corners
  return mesh;
}

struct Terrain {
  GEOM_t* geom = nullptr;
  MESH_t* mesh = nullptr;
  Terrain() {
    mesh = TerrainMesh();
    BenchCheck(GeomCreate(0, 0, &geom));
    BenchCheck(GeomAddMesh(mesh, geom));
  }
  ~Terrain() { GeomFree(&geom); }
};

Terrain& SharedTerrain() {
  // Constructed on the first call. Each benchmark calls this ahead of its loop, which keeps the
  // construction out of the timings.
  static Terrain terrain;
  return terrain;
}

GBUFF_t* NewBuffer() {
  auto* buffer = static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t)));
  GBuffInit(buffer);
  return buffer;
}

// The lattice over the terrain's plan: 0 .. 499.5 at 0.5, 1000 points an axis.
const GBUFFRANGE_t kRange{0, (kLattice - 1) * 0.5, 0, (kLattice - 1) * 0.5, 0, 5};

void BM_GBuffFillByTool(benchmark::State& state) {
  Terrain& terrain = SharedTerrain();
  MILLTOOL_t* tool = nullptr;
  if (state.range(0) == 0) {
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    state.SetLabel("ball 6");
  } else {
    BenchCheck(MToolCreate(u"Bench", 1, 10, 1, 20, 60, 0, 0, 0, 0, MILL_BULL, 0, 0, 20, 0, nullptr, &tool));
    state.SetLabel("corner 10/1");
  }
  // Must come before the grid, which is built over these offsets. They depend on the tool, so they
  // can't be kept for the next argument.
  BenchCheck(MoffBuildMeshOffsets(kTolerance, tool, terrain.mesh, &terrain.mesh->offsets));
  GRID_t* grid = nullptr;
  BOX_t box = terrain.geom->box;
  BenchCheck(GridBuild(GRID_ITEM_OFFSETS, terrain.geom, &box, MToolGetMaxRadius(0, tool), &grid));
  GBUFF_t* buffer = NewBuffer();
  for (auto _ : state) {
    // Setup and fill are one call, so each iteration times both.
    BenchCheck(GBuffSetupFromBox(GBUFF_LAYER_Z, grid, tool, &kRange, 0.5, kTolerance, buffer));
    benchmark::DoNotOptimize(buffer->z[12345]);
  }
  // Reads the buffer's dimensions, so it has to stay ahead of GBuffFree.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(buffer->nx) * buffer->ny);
  (void)GBuffFree(&buffer);  // always 0
  // The grid goes before the offsets it was built over. The mesh outlives this run and must not
  // keep them.
  GridFree(&grid);
  MoffFreeMeshOffsets(&terrain.mesh->offsets);
  MToolFree(&tool);
}
BENCHMARK(BM_GBuffFillByTool)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_GBuffScanGeom(benchmark::State& state) {
  Terrain& terrain = SharedTerrain();
  GBUFF_t* buffer = NewBuffer();
  // Set up once ahead of the loop, so only the scan is timed.
  BenchCheck(GBuffSetupPartRaster(GBUFF_LAYER_Z, terrain.geom, &kRange, -100, 0.5, kTolerance, buffer));
  for (auto _ : state) {
    BenchCheck(GBuffScanGeom(0, terrain.geom, buffer));
    benchmark::DoNotOptimize(buffer->z[12345]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(buffer->nx) * buffer->ny);
  (void)GBuffFree(&buffer);  // always 0
}
BENCHMARK(BM_GBuffScanGeom)->Unit(benchmark::kMillisecond);

using PeerKernel = CGAL::Simple_cartesian<double>;
using PeerTriangle = PeerKernel::Triangle_3;
using PeerPrimitive = CGAL::AABB_triangle_primitive<PeerKernel, std::vector<PeerTriangle>::const_iterator>;
using PeerTree = CGAL::AABB_tree<CGAL::AABB_traits<PeerKernel, PeerPrimitive>>;

void BM_CgalVerticalRays(benchmark::State& state) {
  Terrain& terrain = SharedTerrain();
  std::vector<PeerTriangle> triangles;
  for (int32_t t = 0; t < terrain.mesh->triangleCount; ++t) {
    MESHVERTEX_t* v[3] = {};
    BenchCheck(MeshTriangleGetVertices(&terrain.mesh->triangles[t], v));
    triangles.emplace_back(PeerKernel::Point_3(v[0]->x, v[0]->y, v[0]->z),
                           PeerKernel::Point_3(v[1]->x, v[1]->y, v[1]->z),
                           PeerKernel::Point_3(v[2]->x, v[2]->y, v[2]->z));
  }
  // The primitives keep iterators into the vector, so it must be completely filled by now, must
  // not grow later, and must outlive the tree.
  PeerTree tree(triangles.begin(), triangles.end());
  std::vector<float> heights(static_cast<size_t>(kLattice) * kLattice);
  for (auto _ : state) {
    for (int32_t i = 0; i < kLattice; ++i) {
      for (int32_t j = 0; j < kLattice; ++j) {
        // Starts at z = 100, above the highest possible corner at 5, and points down. The last
        // ray, i = 999, stands at 499.5, still inside the 500-wide terrain.
        const PeerKernel::Ray_3 ray(PeerKernel::Point_3(i * 0.5, j * 0.5, 100), PeerKernel::Direction_3(0, 0, -1));
        const auto hit = tree.first_intersection(ray);
        // An intersection can be a point or a segment. A segment gives null here and counts as a
        // miss, but it would take a vertical triangle, which a height field doesn't have.
        const auto* point = hit ? boost::get<PeerKernel::Point_3>(&hit->first) : nullptr;
        // The j index runs fastest: i = 2, j = 3 lands in heights[2003]. A miss stores -100.
        heights[j + static_cast<size_t>(i) * kLattice] = point != nullptr ? static_cast<float>(point->z()) : -100.0f;
      }
    }
    benchmark::DoNotOptimize(heights.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLattice) * kLattice);
}
BENCHMARK(BM_CgalVerticalRays)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
