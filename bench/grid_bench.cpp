// Bucket grids over a million triangles: building, short segment queries
// (candidates handed out against the triangles the segment really crosses)
// and the grid weld of the soups.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "array.h"
#include "grid.h"
#include "meshinputs.h"
#include "tri.h"

namespace {

constexpr double kCell = 0.5;
constexpr int32_t kQueries = 100000;
constexpr double kWeldTolerance = 1e-3;

// One input kept at a time: each holds about half a gigabyte.
GEOM_t* SceneOf(BenchInput input) {
  static GEOM_t* geom = nullptr;
  static BenchInput current = BenchInput::HeightField;
  if (geom != nullptr && current == input) return geom;
  GeomFree(&geom);
  geom = BenchGeom(BenchMesh(input));
  current = input;
  return geom;
}

double Cross(const POINT3_t& o, const POINT3_t& p, const POINT3_t& q) {
  return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
}

bool SegmentsMeet(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  const double d1 = Cross(c, d, a), d2 = Cross(c, d, b), d3 = Cross(a, b, c), d4 = Cross(a, b, d);
  return d1 * d2 <= 0 && d3 * d4 <= 0 && std::max(a.x, b.x) >= std::min(c.x, d.x) &&
         std::max(c.x, d.x) >= std::min(a.x, b.x) && std::max(a.y, b.y) >= std::min(c.y, d.y) &&
         std::max(c.y, d.y) >= std::min(a.y, b.y);
}

// Whether the XY segment crosses the triangle's XY shape.
bool Crosses(const POINT3_t& p0, const POINT3_t& p1, const MESHTRI_t* triangle) {
  MESHVERTEX_t* v[3];
  if (MeshTriangleGetVertices(triangle, v) != 0) return false;
  const POINT3_t t[3] = {{v[0]->x, v[0]->y, 0}, {v[1]->x, v[1]->y, 0}, {v[2]->x, v[2]->y, 0}};
  int32_t inside = 0;
  (void)TriPointInTriangle2D(&p0, t, &inside);
  return inside != 0 || SegmentsMeet(p0, p1, t[0], t[1]) || SegmentsMeet(p0, p1, t[1], t[2]) ||
         SegmentsMeet(p0, p1, t[2], t[0]);
}

std::vector<std::pair<POINT3_t, POINT3_t>> ShortSegments() {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> place(1.0, 99.0), turn(0.0, MATH_TWO_PI);
  std::vector<std::pair<POINT3_t, POINT3_t>> segments;
  for (int32_t k = 0; k < kQueries; ++k) {
    const POINT3_t p0{place(random), place(random), 0};
    const double angle = turn(random);
    segments.push_back({p0, {p0.x + std::cos(angle), p0.y + std::sin(angle), 0}});
  }
  return segments;
}

void BM_GridBuild(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  GEOM_t* geom = SceneOf(input);
  for (auto _ : state) {
    GRID_t* grid = nullptr;
    benchmark::DoNotOptimize(GridBuild(GRID_ITEM_TRIANGLE, geom, &geom->box, kCell, &grid));
    state.PauseTiming();
    state.counters["cells"] = static_cast<double>(grid->nx) * grid->ny;
    GridFree(&grid);
    state.ResumeTiming();
  }
  state.SetLabel(BenchInputName(input));
}

void BM_GridSegmentQueries(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  GEOM_t* geom = SceneOf(input);
  GRID_t* grid = nullptr;
  (void)GridBuild(GRID_ITEM_TRIANGLE, geom, &geom->box, kCell, &grid);
  const auto segments = ShortSegments();
  ARRAY_t* hits = nullptr;
  (void)ArrayCreate(sizeof(GRIDHIT_t), 4096, 4096, &hits);
  int64_t candidates = 0;
  for (auto _ : state) {
    candidates = 0;
    for (const auto& [p0, p1] : segments) {
      (void)ArrayClear(hits);
      (void)GridCollectAlongSegment(GRID_ITEM_TRIANGLE, &p0, &p1, grid, hits);
      candidates += hits->count;
    }
  }
  // Exact hits, outside the timing: the candidates that the segment crosses.
  int64_t exact = 0;
  for (const auto& [p0, p1] : segments) {
    (void)ArrayClear(hits);
    (void)GridCollectAlongSegment(GRID_ITEM_TRIANGLE, &p0, &p1, grid, hits);
    const auto* records = static_cast<const GRIDHIT_t*>(hits->data);
    for (int32_t k = 0; k < hits->count; ++k) exact += Crosses(p0, p1, static_cast<MESHTRI_t*>(records[k].item));
  }
  state.counters["candidates/query"] = static_cast<double>(candidates) / kQueries;
  state.counters["exact/query"] = static_cast<double>(exact) / kQueries;
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(kQueries), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(BenchInputName(input));
  ArrayFree(hits);
  GridFree(&grid);
}

// The weld of the input's soup (three vertices a triangle), a fresh soup
// each time. On the flat plate every vertex of a cell lies within the
// z-window of every other, so each search runs through its whole cell.
void BM_GridWeldMesh(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  int32_t live = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MESH_t* mesh = BenchMesh(input);
    state.ResumeTiming();
    benchmark::DoNotOptimize(GridWeldMesh(kWeldTolerance, mesh));
    state.PauseTiming();
    live = 0;
    for (int32_t k = 0; k < mesh->vertexCount; ++k) live += (mesh->vertices[k].flags & MESH_REMOVED) == 0;
    state.counters["vertices"] = mesh->vertexCount;
    MeshFree(&mesh);
    state.ResumeTiming();
  }
  state.counters["welded to"] = live;
  state.SetLabel(BenchInputName(input));
}

BENCHMARK(BM_GridBuild)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GridSegmentQueries)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GridWeldMesh)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
