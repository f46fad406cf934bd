// The drop along a tool axis against the vertical drop it generalises, on a
// tessellated hemisphere (about 80k triangles) over a 200 x 200 lattice with
// a ball 6: the vertical drop over the grid of triangles, the staged search
// over a grid of vertices, edges and triangles, and the axis drop over the
// grid cells near the axis line, along Z and tilted by 0.3 radians.
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshinputs.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "ring.h"
#include "tpos.h"
#include "tposaxis.h"

namespace {

constexpr int32_t kLattice = 200;

struct Setup {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  GRID_t* grid = nullptr;

  explicit Setup(int32_t kinds) {
    MESH_t* mesh = BenchHemisphereMesh();
    BenchCheck(GeomCreate(0, 0, &geom));
    BenchCheck(GeomAddMesh(mesh, geom));
    // The staged search takes only edges that the grid takes.
    for (int32_t k = 0; k < mesh->edgeCount; ++k) mesh->edges[k].flags |= MESH_EDGE_HAS_OFFSET;
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BOX_t box = geom->box;
    BenchCheck(GridBuild(kinds, geom, &box, MToolGetMaxRadius(0, tool), &grid));
  }
  ~Setup() {
    GridFree(&grid);
    MToolFree(&tool);
    GeomFree(&geom);
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // The lattice over the inner part of the plan box.
  double X(int32_t i) const { return 0.8 * (geom->box.minX + (geom->box.maxX - geom->box.minX) * i / (kLattice - 1)); }
  double Y(int32_t j) const { return 0.8 * (geom->box.minY + (geom->box.maxY - geom->box.minY) * j / (kLattice - 1)); }
};

void Report(benchmark::State& state, int64_t found, const char* label) {
  state.SetItemsProcessed(state.iterations() * kLattice * kLattice);
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.SetLabel(label);
}

void DropOverGrid(benchmark::State& state, int32_t kinds, const char* label) {
  const Setup setup(kinds);
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kLattice; ++i) {
      for (int32_t j = 0; j < kLattice; ++j) {
        const POINT3_t point{setup.X(i), setup.Y(j), 0};
        TOOLPOS_t position{};
        BenchCheck(TPosAtPoint(setup.tool, &point, setup.geom, setup.grid, nullptr, &position));
        found += (position.flags & TPOS_FOUND) != 0;
      }
    }
  }
  Report(state, found, label);
}

void BM_VerticalDrop(benchmark::State& state) { DropOverGrid(state, GRID_ITEM_TRIANGLE, "grid of triangles"); }

void BM_StagedDrop(benchmark::State& state) {
  DropOverGrid(state, GRID_ITEM_VERTEX | GRID_ITEM_EDGE | GRID_ITEM_TRIANGLE, "grid of vertices, edges, triangles");
}

// range(0): the axis's tilt from Z in milliradians.
void BM_AxisDropOverCells(benchmark::State& state) {
  const Setup setup(GRID_ITEM_TRIANGLE);
  const double tilt = static_cast<double>(state.range(0)) / 1000;
  const POINT3_t axis{std::sin(tilt), 0, std::cos(tilt)};
  const double reach = MToolGetMaxRadius(0, setup.tool);
  RING_t* cells = nullptr;
  BenchCheck(RingCreate(sizeof(GRIDCELL_t*), &cells));
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kLattice; ++i) {
      for (int32_t j = 0; j < kLattice; ++j) {
        TOOLPOS_t position{};
        position.query = POINT3_t{setup.X(i), setup.Y(j), 100};
        position.axis = axis;
        RingClear(cells);
        BenchCheck(GridCollectCellsAlongLine(&position.query, &axis, reach, setup.grid, cells));
        const POINT3_t floorPoint{0, 0, -1e6};
        BenchCheck(TPosAlongAxisOverGridCells(&position, &axis, &floorPoint, setup.tool, setup.geom, cells,
                                              &position));
        found += (position.flags & TPOS_FOUND) != 0;
      }
    }
  }
  RingFree(&cells);
  Report(state, found, tilt == 0 ? "axis along Z" : "axis tilted");
}

}  // namespace

BENCHMARK(BM_VerticalDrop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagedDrop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AxisDropOverCells)->Arg(0)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);
