// Frame-plane bucket grids over a million triangles seen in a tilted frame:
// filling the grid, and collecting the cells near tool positions.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "darray.h"
#include "grid4ax.h"
#include "meshinputs.h"
#include "vec3.h"

namespace {

constexpr double kCell = 1.0;
constexpr double kToolRadius = 3.0;
constexpr int32_t kQueries = 100000;

// The mesh, its triangle array and the frame box, made once.
struct Scene {
  MESH_t* mesh = nullptr;
  // Holds pointers into the mesh's own triangle array, so the mesh has to stay alive and in place
  // as long as this does.
  DPTRARRAY_t* triangles = nullptr;
  FRAME_t frame{};
  // Bounds of the mesh in the frame's coordinates, not in world ones.
  BOX_t box{};
};

// A frame turned 30 degrees about X, then 20 about the new Z.
FRAME_t TiltedFrame() {
  const double a = MathDegToRad(30.0), b = MathDegToRad(20.0);
  // x and y come out unit and perpendicular, about (0.940, 0.296, 0.171) and (-0.342, 0.814,
  // 0.470), so their cross product (0, -0.5, 0.866) needs no normalizing.
  const POINT3_t x{std::cos(b), std::sin(b) * std::cos(a), std::sin(b) * std::sin(a)};
  const POINT3_t y{-std::sin(b), std::cos(b) * std::cos(a), std::cos(b) * std::sin(a)};
  return FRAME_t{{50, 50, 0}, x, y, MathCross(x, y)};
}

const Scene& SceneOf() {
  static Scene scene;
  // A set mesh pointer marks the scene as made; both benchmarks share it and it is kept until the
  // process ends.
  if (scene.mesh != nullptr) return scene;
  scene.mesh = BenchMesh(BenchInput::HeightField);
  (void)DArrayPtrCreate(4096, &scene.triangles);  // cannot fail with memory to spare
  for (int32_t k = 0; k < scene.mesh->triangleCount; ++k)
    (void)DArrayPtrAppend(&scene.mesh->triangles[k], scene.triangles);
  scene.frame = TiltedFrame();
  (void)MeshGetBoxInFrame(&scene.frame, scene.mesh, &scene.box);  // the mesh is whole
  return scene;
}

void BM_Grid4axAddTriangles(benchmark::State& state) {
  const Scene& scene = SceneOf();
  GRID_t* grid = nullptr;
  int64_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Frees the grid of the pass before (null on the first) here and not at the end of the loop,
    // so the last filled grid is left for the counts below.
    GridFree(&grid);
    (void)Grid4axCreate(scene.triangles, &scene.box, kCell, &grid);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Grid4axAddTriangles(&scene.frame, scene.triangles, grid));
  }
  // A triangle listed in several cells counts once for each, so the ratio shows how much the grid
  // repeats them. The product is widened to 64 bits before multiplying.
  for (int64_t c = 0; c < int64_t{grid->nx} * grid->ny; ++c) entries += grid->cells[c].triangles->count;
  state.counters["cells"] = static_cast<double>(grid->nx) * grid->ny;
  state.counters["entries/triangle"] = static_cast<double>(entries) / scene.mesh->triangleCount;
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(scene.mesh->triangleCount), benchmark::Counter::kIsIterationInvariantRate);
  GridFree(&grid);
}

void BM_Grid4axCellsNear(benchmark::State& state) {
  const Scene& scene = SceneOf();
  GRID_t* grid = nullptr;
  (void)Grid4axCreate(scene.triangles, &scene.box, kCell, &grid);
  (void)Grid4axAddTriangles(&scene.frame, scene.triangles, grid);
  std::mt19937 random(29);
  // The draws are frame coordinates inside the box; each point is then taken to world coordinates,
  // with the frame passed along to the query. Braces evaluate u before v, so the seed fixes the
  // points.
  std::uniform_real_distribution<double> u(scene.box.minX, scene.box.maxX), v(scene.box.minY, scene.box.maxY);
  std::vector<POINT3_t> points;
  for (int32_t k = 0; k < kQueries; ++k)
    points.push_back(Vec3FramePointToWorld(scene.frame, {u(random), v(random), 0}));
  RING_t* cells = nullptr;
  (void)RingCreate(sizeof(GRIDCELL_t*), &cells);
  int64_t candidates = 0;
  for (auto _ : state) {
    // Starts anew each pass, so the counter divides one pass's total by kQueries.
    candidates = 0;
    for (const POINT3_t& point : points) {
      // One ring serves all queries; without clearing, cells of earlier queries would be counted
      // again.
      RingClear(cells);
      (void)Grid4axCellsNear(&point, kToolRadius, &scene.frame, grid, cells);
      RingForEachPtr<GRIDCELL_t>(cells, [&](GRIDCELL_t* cell) { candidates += cell->triangles->count; });
    }
  }
  state.counters["triangle entries/query"] = static_cast<double>(candidates) / kQueries;
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(kQueries), benchmark::Counter::kIsIterationInvariantRate);
  RingFree(&cells);
  GridFree(&grid);
}

BENCHMARK(BM_Grid4axAddTriangles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Grid4axCellsNear)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
