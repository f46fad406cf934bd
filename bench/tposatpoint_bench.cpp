// The drop-cutter at a point over a 500 x 500 lattice, through the grid of
// triangles and through per-column cell chains of the mesh offsets, on a
// tessellated hemisphere (about 80k triangles) and a random terrain (500k),
// for a flat end 10, a ball 6, a corner radius 10/1 and a 90-degree cone;
// and the mesh offsets of a million-triangle height field.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "array.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshinputs.h"
#include "meshtopology.h"
#include "moffformill.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "tpos.h"

namespace {

constexpr int32_t kLattice = 500;
constexpr double kTolerance = 0.01;

enum class Part : int32_t { Hemisphere = 0, Terrain = 1 };
// The values arrive as benchmark arguments and also index the geometry table in MakeTool, so the
// order here, the table's rows and the argument ranges must agree.
enum class Tool : int32_t { Flat = 0, Ball = 1, Corner = 2, Cone = 3 };

const char* ToolName(Tool tool) {
  switch (tool) {
    case Tool::Flat: return "flat 10";
    case Tool::Ball: return "ball 6";
    case Tool::Corner: return "corner 10/1";
    default: return "cone 90";
  }
}

// The cone has no diameter, and its taper of 45 degrees a side gives the 90 of its label. The
// caller releases the tool.
MILLTOOL_t* MakeTool(Tool tool) {
  struct Geometry {
    int32_t type;
    double diameter, corner, flute, taper;
  };
  const Geometry geometries[] = {
      {MILL_FLAT, 10, 0, 20, 0}, {MILL_BALL, 6, 3, 20, 0}, {MILL_BULL, 10, 1, 20, 0}, {MILL_TAPER_POINT, 0, 0, 5, 45}};
  const Geometry& g = geometries[static_cast<int32_t>(tool)];
  MILLTOOL_t* made = nullptr;
  (void)MToolCreate(u"Bench", 1, g.diameter, g.corner, g.flute, 60, g.taper, 0, 0, 0, g.type, 0, 0, g.flute, 0, nullptr,
                    &made);  // the geometries are valid
  return made;
}

MESH_t* MakePartMesh(Part part) { return part == Part::Hemisphere ? BenchHemisphereMesh() : BenchTerrainMesh(57); }

// One part with its triangle grid, and for one tool its offsets and offset grid.
struct Setup {
  GEOM_t* geom = nullptr;
  MESH_t* mesh = nullptr;
  MILLTOOL_t* tool = nullptr;
  GRID_t* grid = nullptr;
  GRID_t* offsetGrid = nullptr;

  // Builds only what one search needs: with chains the mesh offsets and then a grid over them,
  // otherwise a grid of triangles. The other grid pointer stays null. The mesh goes into geom
  // before the box is read, since that box bounds both the grid and the lattice.
  Setup(Part part, Tool kind, bool chains) {
    mesh = MakePartMesh(part);
    (void)GeomCreate(0, 0, &geom);  // memory is there
    (void)GeomAddMesh(mesh, geom);  // the container takes the mesh
    tool = MakeTool(kind);
    BOX_t box = geom->box;
    // The grid's cell size is the tool's largest radius; BM_TPosAtPointChains uses the same value
    // for the cells along a column.
    const double cell = MToolGetMaxRadius(0, tool);
    if (chains) {
      (void)MoffBuildMeshOffsets(kTolerance, tool, mesh, &mesh->offsets);  // checked by the tests
      (void)GridBuild(GRID_ITEM_OFFSETS, geom, &box, cell, &offsetGrid);
    } else {
      (void)GridBuild(GRID_ITEM_TRIANGLE, geom, &box, cell, &grid);
    }
  }
  // The offsets are reached through the mesh, which geom has taken over, so they must go before
  // geom does. For the same reason the mesh has no release of its own here.
  ~Setup() {
    GridFree(&grid);
    GridFree(&offsetGrid);
    MoffFreeMeshOffsets(&mesh->offsets);
    MToolFree(&tool);
    GeomFree(&geom);
  }
  // A copy would hold the same raw pointers and release them a second time.
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // The lattice over the part's plan box.
  double X(int32_t i) const { return geom->box.minX + (geom->box.maxX - geom->box.minX) * i / (kLattice - 1); }
  // The span is multiplied by j before the division, so the arithmetic stays in double: j = 0
  // gives minY and j = 499 gives maxY. An integer j / 499 would be 0 for all but the last point.
  double Y(int32_t j) const { return geom->box.minY + (geom->box.maxY - geom->box.minY) * j / (kLattice - 1); }
};

// Each lattice point is a search of its own in the triangle grid, with a cleared position and null
// for the cells. The setup lies outside the timed loop.
void BM_TPosAtPointGrid(benchmark::State& state) {
  const Setup setup(static_cast<Part>(state.range(0)), static_cast<Tool>(state.range(1)), false);
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kLattice; ++i) {
      for (int32_t j = 0; j < kLattice; ++j) {
        const POINT3_t point{setup.X(i), setup.Y(j), 0};
        TOOLPOS_t position{};
        (void)TPosAtPoint(setup.tool, &point, setup.geom, setup.grid, nullptr, &position);  // checked by the tests
        found += (position.flags & TPOS_FOUND) != 0;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kLattice * kLattice);
  // The hits are summed over all iterations, so the division gives the hits of one pass over the
  // lattice, a figure to compare with the chains' count.
  state.counters["found"] = static_cast<double>(found) / state.iterations();
  state.SetLabel(std::string(state.range(0) == 0 ? "hemisphere, " : "terrain, ") +
                 ToolName(static_cast<Tool>(state.range(1))));
}

// For each column of constant X this gathers the offsets along it, turns them into tip segments
// and fills the column's cells, then answers its 500 points from those cells with no grid. The
// preparation is timed too, so its cost is spread over the column's points.
void BM_TPosAtPointChains(benchmark::State& state) {
  const Setup setup(static_cast<Part>(state.range(0)), static_cast<Tool>(state.range(1)), true);
  ARRAY_t* candidates = nullptr;
  ARRAY_t* tipsegs = nullptr;
  (void)ArrayCreate(sizeof(TPOSCAND_t), 500, 100, &candidates);  // memory is there
  (void)ArrayCreate(sizeof(TIPSEG_t), 500, 100, &tipsegs);
  const double cellLength = MToolGetMaxRadius(0, setup.tool);
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kLattice; ++i) {
      const POINT3_t start{setup.X(i), setup.Y(0), 0}, end{setup.X(i), setup.Y(kLattice - 1), 0};
      // The cells belong to one column, so they are made anew for each and released after its last
      // point, while the two arrays serve all columns.
      TPOSCELLS_t* cells = nullptr;
      (void)TPosCellsCreate(&start, &end, cellLength, &cells);
      (void)ArrayClear(candidates);
      (void)GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, setup.offsetGrid, candidates);
      (void)TPosCellsCollectTipSegs(&start, &end, setup.tool, candidates, tipsegs);
      (void)TPosCellsFill(&start, &end, tipsegs, cells);
      for (int32_t j = 0; j < kLattice; ++j) {
        const POINT3_t point{setup.X(i), setup.Y(j), 0};
        TOOLPOS_t position{};
        (void)TPosAtPoint(setup.tool, &point, setup.geom, nullptr, cells, &position);
        found += (position.flags & TPOS_FOUND) != 0;
      }
      TPosCellsFree(&cells);
    }
  }
  ArrayFree(tipsegs);
  ArrayFree(candidates);
  state.SetItemsProcessed(state.iterations() * kLattice * kLattice);
  state.counters["found"] = static_cast<double>(found) / state.iterations();
  state.SetLabel(std::string(state.range(0) == 0 ? "hemisphere, " : "terrain, ") +
                 ToolName(static_cast<Tool>(state.range(1))));
}

// No geom takes the mesh here, so it is released directly, after the offsets built from it.
void BM_MoffBuildMeshOffsets(benchmark::State& state) {
  MESH_t* mesh = BenchMesh(BenchInput::HeightField);
  (void)MeshFinalize(mesh);
  (void)MeshBuildTopologyDefault(mesh);
  MILLTOOL_t* tool = MakeTool(static_cast<Tool>(state.range(0)));
  MESHOFFSETS_t* list = nullptr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(MoffBuildMeshOffsets(kTolerance, tool, mesh, &list));
  }
  state.SetItemsProcessed(state.iterations() * mesh->triangleCount);
  state.counters["edges"] = list->edges != nullptr ? list->edges->count : 0;
  state.SetLabel(ToolName(static_cast<Tool>(state.range(0))));
  MoffFreeMeshOffsets(&list);
  MToolFree(&tool);
  (void)MeshFree(&mesh);
}

// Registers 2 x 4 = 8 runs, with the part as range(0) and the tool as range(1), the order in which
// both benchmarks read them.
void Drops(benchmark::internal::Benchmark* bench) {
  for (int32_t part = 0; part < 2; ++part) {
    for (int32_t tool = 0; tool < 4; ++tool) bench->Args({part, tool});
  }
  bench->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_TPosAtPointGrid)->Apply(Drops);
BENCHMARK(BM_TPosAtPointChains)->Apply(Drops);
BENCHMARK(BM_MoffBuildMeshOffsets)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);
