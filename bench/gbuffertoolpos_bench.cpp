// Height rasters over a smooth height field of 100 x 100 in about 100k and
// 1M triangles, each on a 1000 x 1000 raster:
// - the tool-tip raster's Fill for a ball 6 beside a loop of the drop-cutter
//   at a point (TPosAtPoint over a triangle grid) at the same nodes (every
//   tenth row of them: the loop takes minutes over all; compare the nodes
//   per second);
// - the part raster's Fill beside per-node vertical rays on a CGAL AABB tree
//   of the same triangles (tree built outside the timing); the counter
//   "differ" counts nodes whose heights differ by more than 1e-4.
#include <cmath>
#include <memory>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "gbuffergeom.h"
#include "gbuffertoolpos.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshinputs.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "proj.h"
#include "tpos.h"

namespace {

constexpr double kTolerance = 0.01;
constexpr int32_t kNodes = 1000;
constexpr double kSide = 100.0;
// The drop-cutter loop visits every this many rows of the raster.
constexpr int32_t kLoopRowStride = 10;

// Quads per side: 224^2 x 2 = 100,352 and 707^2 x 2 = 999,698 triangles.
int32_t QuadsPerSide(int64_t size) { return size == 0 ? 224 : 707; }

GEOM_t* HeightField(int32_t n) {
  const double step = kSide / n;
  MESH_t* mesh = BenchWeldedGridMesh(n, n, [step](int32_t i, int32_t j) {
    const double x = i * step, y = j * step;
    return POINT3_t{x, y, 5 * std::sin(x / 7) * std::cos(y / 9) + 2 * std::sin(x / 2.3 + y / 3.1)};
  });
  if (mesh == nullptr) std::abort();
  GEOM_t* geom = BenchGeom(mesh);
  if (geom == nullptr) std::abort();
  return geom;
}

// A part, a context for a ball 6 and a prepared tool-tip raster whose cell
// makes 1000 nodes an axis.
struct ToolPosSetup {
  GEOM_t* part = nullptr;
  MACHCTX_t* context = nullptr;
  std::unique_ptr<CGBufferToolPos> raster;

  explicit ToolPosSetup(int64_t size) {
    part = HeightField(QuadsPerSide(size));
    MILLTOOL_t* tool = nullptr;
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, part, &context));
    MToolFree(&tool);
    raster = std::make_unique<CGBufferToolPos>(context);
    // rows = (side + 2 margin) / cell + 1 with margin 1.25 (3 + 5 cell).
    raster->stepX = (kSide + 2 * 1.25 * 3) / (kNodes - 1 - 2 * 1.25 * 5) * (1 - 1e-9);
    BenchCheck(raster->Prepare());
  }
  ~ToolPosSetup() {
    raster.reset();  // before the context and the part
    ProjMachCtxFree(&context);
    GeomFree(&part);
  }
};

void BM_ToolPosFill(benchmark::State& state) {
  ToolPosSetup setup(state.range(0));
  for (auto _ : state) {
    BenchCheck(setup.raster->Fill());
    benchmark::DoNotOptimize(setup.raster->values[12345]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(setup.raster->cells));
  state.counters["rows"] = setup.raster->rows;
  state.counters["cols"] = setup.raster->cols;
}
BENCHMARK(BM_ToolPosFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TPosAtPointAtTheNodes(benchmark::State& state) {
  ToolPosSetup setup(state.range(0));
  const CGBufferToolPos& raster = *setup.raster;
  GRID_t* grid = nullptr;
  BOX_t box = setup.part->box;
  BenchCheck(GridBuild(GRID_ITEM_TRIANGLE, setup.part, &box, MToolGetMaxRadius(0, setup.context->tool), &grid));
  int64_t found = 0, nodes = 0;
  for (auto _ : state) {
    for (int32_t row = 0; row < raster.rows; row += kLoopRowStride) {
      for (int32_t col = 0; col < raster.cols; ++col) {
        POINT3_t point;
        raster.NodePoint(row, col, &point);
        TOOLPOS_t position{};
        BenchCheck(TPosAtPoint(setup.context->tool, &point, setup.part, grid, nullptr, &position));
        found += (position.flags & TPOS_FOUND) != 0;
        ++nodes;
      }
    }
  }
  GridFree(&grid);
  state.SetItemsProcessed(nodes);
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_TPosAtPointAtTheNodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A part raster of 1000 x 1000 nodes over the part's plan.
void SetupPartRaster(CGBufferGeom* raster) {
  const POINT3_t margin{0, 0, 0};
  const double step = kSide / (kNodes - 1) * (1 - 1e-12);
  const double steps[2] = {step, step};
  BenchCheck(raster->Setup(&raster->part->box, &margin, kTolerance, steps));
}

void BM_PartRasterFill(benchmark::State& state) {
  GEOM_t* part = HeightField(QuadsPerSide(state.range(0)));
  CGBufferGeom raster(part);
  SetupPartRaster(&raster);
  for (auto _ : state) {
    BenchCheck(raster.Fill());
    benchmark::DoNotOptimize(raster.values[12345]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(raster.cells));
  raster.part = nullptr;
  GeomFree(&part);
}
BENCHMARK(BM_PartRasterFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

using PeerKernel = CGAL::Simple_cartesian<double>;
using PeerTriangle = PeerKernel::Triangle_3;
using PeerPrimitive = CGAL::AABB_triangle_primitive<PeerKernel, std::vector<PeerTriangle>::const_iterator>;
using PeerTree = CGAL::AABB_tree<CGAL::AABB_traits<PeerKernel, PeerPrimitive>>;

void BM_CgalVerticalRaysAtTheNodes(benchmark::State& state) {
  GEOM_t* part = HeightField(QuadsPerSide(state.range(0)));
  CGBufferGeom raster(part);
  SetupPartRaster(&raster);
  BenchCheck(raster.Fill());
  std::vector<PeerTriangle> triangles;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) {
    for (int32_t t = 0; t < mesh->triangleCount; ++t) {
      MESHVERTEX_t* v[3] = {};
      BenchCheck(MeshTriangleGetVertices(&mesh->triangles[t], v));
      triangles.emplace_back(PeerKernel::Point_3(v[0]->x, v[0]->y, v[0]->z),
                             PeerKernel::Point_3(v[1]->x, v[1]->y, v[1]->z),
                             PeerKernel::Point_3(v[2]->x, v[2]->y, v[2]->z));
    }
  });
  PeerTree tree(triangles.begin(), triangles.end());
  tree.accelerate_distance_queries();
  std::vector<float> heights(static_cast<size_t>(raster.cells));
  const double top = part->box.maxZ + 10;
  for (auto _ : state) {
    for (int32_t row = 0; row < raster.rows; ++row) {
      for (int32_t col = 0; col < raster.cols; ++col) {
        POINT3_t node;
        raster.NodePoint(row, col, &node);
        const PeerKernel::Ray_3 ray(PeerKernel::Point_3(node.x, node.y, top), PeerKernel::Direction_3(0, 0, -1));
        const auto hit = tree.first_intersection(ray);
        const auto* point = hit ? boost::get<PeerKernel::Point_3>(&hit->first) : nullptr;
        heights[static_cast<size_t>(col + row * raster.cols)] =
            point != nullptr ? static_cast<float>(point->z()) : raster.emptyValue;
      }
    }
    benchmark::DoNotOptimize(heights.data());
  }
  int64_t differ = 0;
  for (int32_t i = 0; i < raster.cells; ++i) differ += std::fabs(heights[static_cast<size_t>(i)] - raster.values[i]) > 1e-4;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(raster.cells));
  state.counters["differ"] = static_cast<double>(differ);
  raster.part = nullptr;
  GeomFree(&part);
}
BENCHMARK(BM_CgalVerticalRaysAtTheNodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
