// Level slicing through the s-buffer over the upper half of a sphere of
// radius 50 (about 80k faces) with a ball of radius 3: 1, 20 and 200 levels
// at cells 0.5 and 0.1 (the finer cell tiles the box 2 x 2). Reports the
// time per level and the largest distance of a contour vertex from the
// analytic radius sqrt((R + r)^2 - (z + r)^2). Peer: the raster road at the
// same cell and levels, the tool-tip raster filled by the drop-cutter and
// GDAL's contours of it, with the same deviation measure (time ratio: this
// benchmark's time over the peer's at equal arguments).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "gbuffertoolpos.h"
#include "geom.h"
#include "meshinputs.h"
#include "mtool.h"
#include "proj.h"
#include "sbuff.h"
#include "tah.h"
#include "tahscan.h"

namespace {

constexpr double kSphere = 50;
constexpr double kBall = 3;
constexpr double kTolerance = 0.01;

struct SliceSetup {
  GEOM_t* part = nullptr;
  MACHCTX_t* context = nullptr;

  SliceSetup() {
    part = BenchGeom(BenchHemisphereMesh());
    if (part == nullptr) std::abort();
    MILLTOOL_t* tool = nullptr;
    BenchCheck(MToolCreate(u"Bench", 1, 2 * kBall, kBall, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, part, &context));
    MToolFree(&tool);
  }
  ~SliceSetup() {
    ProjMachCtxFree(&context);
    GeomFree(&part);
  }
};

SliceSetup& Setup() {
  static SliceSetup setup;
  return setup;
}

// The largest distance of a contour vertex from the analytic radius.
double LargestDeviation(ZLEVEL_t* levels) {
  double worst = 0;
  ZLEVEL_t* level = levels;
  do {
    const double radius = std::sqrt((kSphere + kBall) * (kSphere + kBall) - (level->z + kBall) * (level->z + kBall));
    for (TRACELISTNODE_t* node = level->boundaries; node != nullptr;) {
      RINGNODE_t* vertex = node->trace->first;
      do {
        const TRACEVERTEX_t* v = TraceNodeVertex(vertex);
        worst = std::max(worst, std::fabs(std::hypot(v->x, v->y) - radius));
        vertex = static_cast<RINGNODE_t*>(vertex->next);
      } while (vertex != node->trace->first);
      node = static_cast<TRACELISTNODE_t*>(node->next);
      if (node == level->boundaries) break;
    }
    level = level->next;
  } while (level != levels);
  return worst;
}

// Arguments: level count, cell in tenths of a millimetre.
void BM_SliceHemisphere(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const double cell = static_cast<double>(state.range(1)) / 10;
  SliceSetup& setup = Setup();
  const BOX_t box{-56, -56, 0, 56, 56, 0};
  double deviation = 0;
  int32_t loops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ZLEVEL_t* levels = nullptr;
    for (int32_t i = 0; i < count; ++i) {
      ZLEVEL_t* level = nullptr;
      BenchCheck(TahLevelCreate(count == 1 ? 25.0 : 49.0 - 48.0 * i / (count - 1), &level));
      TahLevelListAppend(level, &levels);
    }
    auto* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
    LEVELSLICE_t request{1, levels, nullptr, 0};
    state.ResumeTiming();
    BenchCheck(TahSliceLevelsBySBuff(nullptr, cell, 10, &box, setup.context, sbuff, &request, levels));
    state.PauseTiming();
    deviation = LargestDeviation(levels);
    loops = 0;
    ZLEVEL_t* level = levels;
    do {
      loops += TraceListCount(level->boundaries);
      level = level->next;
    } while (level != levels);
    TahLevelListFree(&levels);
    (void)SBuffFree(&sbuff);
    state.ResumeTiming();
  }
  state.counters["per_level_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["max_deviation_mm"] = deviation;
  state.counters["loops"] = loops;
}
BENCHMARK(BM_SliceHemisphere)
    ->ArgsProduct({{1, 20, 200}, {5, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The levels of a run: one at 25, or count from 49 down to 1.
std::vector<double> LevelHeights(int32_t count) {
  std::vector<double> heights;
  for (int32_t i = 0; i < count; ++i) heights.push_back(count == 1 ? 25.0 : 49.0 - 48.0 * i / (count - 1));
  return heights;
}

struct DatasetCloser {
  void operator()(void* handle) const { GDALClose(static_cast<GDALDatasetH>(handle)); }
};
using GdalHandle = std::unique_ptr<void, DatasetCloser>;

// The raster's nodes as a GDAL band (lines along x), pixel centres on the
// nodes.
GdalHandle RasterAsDataset(const CGBufferToolPos& raster) {
  GdalHandle dataset(GDALCreate(GDALGetDriverByName("MEM"), "", raster.rows, raster.cols, 1, GDT_Float32, nullptr));
  std::vector<float> band(static_cast<size_t>(raster.cells));
  for (int32_t row = 0; row < raster.rows; ++row) {
    for (int32_t col = 0; col < raster.cols; ++col) {
      band[static_cast<size_t>(row) + static_cast<size_t>(col) * raster.rows] =
          raster.values[static_cast<size_t>(col) + static_cast<size_t>(row) * raster.cols];
    }
  }
  double transform[6] = {raster.box.minX - 0.5 * raster.stepX, raster.stepX, 0,
                         raster.box.minY - 0.5 * raster.stepY, 0, raster.stepY};
  BenchCheck(GDALSetGeoTransform(dataset.get(), transform) == CE_None ? 0 : -1);
  BenchCheck(GDALRasterIO(GDALGetRasterBand(dataset.get(), 1), GF_Write, 0, 0, raster.rows, raster.cols, band.data(),
                          raster.rows, raster.cols, GDT_Float32, 0, 0) == CE_None
                 ? 0
                 : -1);
  return dataset;
}

// Contours of the band at the levels into a memory layer with the level in
// field 0; the largest deviation of a vertex from the analytic radius and
// the number of lines.
void GdalContours(GDALDatasetH dataset, std::vector<double> heights, double* deviation, int32_t* lines) {
  std::sort(heights.begin(), heights.end());  // fixed levels go upwards: given downwards, only the first is traced
  GdalHandle source(GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr));
  OGRLayerH layer = GDALDatasetCreateLayer(source.get(), "contour", nullptr, wkbLineString, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("z", OFTReal);
  BenchCheck(OGR_L_CreateField(layer, field, TRUE) == OGRERR_NONE ? 0 : -1);
  OGR_Fld_Destroy(field);
  BenchCheck(GDALContourGenerate(GDALGetRasterBand(dataset, 1), 0.0, 0.0, static_cast<int>(heights.size()),
                                 heights.data(), FALSE, 0.0, layer, -1, 0, nullptr, nullptr) == CE_None
                 ? 0
                 : -1);
  *deviation = 0;
  *lines = 0;
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    const double z = OGR_F_GetFieldAsDouble(feature, 0);
    const double radius = std::sqrt((kSphere + kBall) * (kSphere + kBall) - (z + kBall) * (z + kBall));
    OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
    for (int i = 0; i < OGR_G_GetPointCount(geometry); ++i) {
      *deviation = std::max(*deviation, std::fabs(std::hypot(OGR_G_GetX(geometry, i), OGR_G_GetY(geometry, i)) - radius));
    }
    ++*lines;
    OGR_F_Destroy(feature);
  }
}

// The peer: the tool-tip raster at the same cell (capped by the ball's chord
// width at the tolerance), filled by the drop-cutter, then GDAL's contours
// at the same levels. Set-up (floor mesh, lattice) and the band copy are
// timed as the slicing's set-up is. Arguments as BM_SliceHemisphere.
void BM_RasterRoadHemisphere(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const double cell = static_cast<double>(state.range(1)) / 10;
  GDALAllRegister();
  SliceSetup setup;  // its own part: the raster adds and takes out a floor mesh
  const std::vector<double> heights = LevelHeights(count);
  double deviation = 0;
  int32_t lines = 0;
  for (auto _ : state) {
    auto raster = std::make_unique<CGBufferToolPos>(setup.context);
    raster->stepX = cell;
    BenchCheck(raster->Prepare());
    BenchCheck(raster->Fill());
    GdalHandle dataset = RasterAsDataset(*raster);
    GdalContours(dataset.get(), heights, &deviation, &lines);
    state.PauseTiming();
    state.counters["cell_mm"] = raster->stepX;
    raster.reset();
    state.ResumeTiming();
  }
  state.counters["per_level_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["max_deviation_mm"] = deviation;
  state.counters["lines"] = lines;
}
BENCHMARK(BM_RasterRoadHemisphere)
    ->ArgsProduct({{1, 20, 200}, {5, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
