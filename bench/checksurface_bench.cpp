// Check-surface regions beside the raster route, single-threaded, ball 6,
// tolerance 0.01 on both sides. The part: the finishing benchmarks' terrain
// (224 x 224 unit quads at random heights up to 5, 100,352 faces) cut into
// 8 x 8 meshes of 28 x 28 quads, every other one (a checkerboard, half the
// meshes) selected; the others are highlighted, so the regions are where
// the dropped ball rests on the selected meshes, as the parallel finishing
// driver asks for them.
// - BM_CheckSurfaceRegions: CheckSurfaceRegions over the whole part (its
//   regions are closed only there: outside the part the ball touches nothing);
// - BM_RasterPolygonize/<cell in 1/100>: the raster route over a 16 x 16 box
//   where four meshes meet, grown as the regions' box by 1.67 ball radii:
//   the ball dropped at every cell's centre over a grid of the part's
//   triangles (1 where it rests on a selected mesh), the 0/1 raster turned
//   into polygons by GDAL's GDALPolygonize and the area of the 1 polygons
//   summed; whole_part_s: its time scaled to the whole part's grown box (the
//   route is linear in the area).
// Both report, over sample points 0.05 apart in the 16 x 16 box (shifted off
// every raster's centres) where the drop decides: error_area, the area where
// they disagree with the drop, and net_error, their area less the drop's.
// Goal: the regions faster than the raster route at equal area error: the
// cells 0.8 and 0.6 bracket the regions' error (about 11 square units, the
// fragments below their area limit), 0.4 and finer lie well below it.
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "checksurface.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshinputs.h"
#include "meshtransform.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "proj.h"
#include "ring.h"
#include "tpos.h"
#include "trace.h"
#include "trace_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr int32_t kTiles = 8;
constexpr int32_t kTileQuads = 28;
constexpr int32_t kSide = kTiles * kTileQuads;  // 224
// The measured box: the corner of four meshes at (28, 28) in its middle.
constexpr BOX_t kBox{20, 20, 0, 36, 36, 5};
constexpr double kGrowth = 1.67 * 3;  // CheckSurfaceRegions' growth for the ball
constexpr double kSample = 0.05;
constexpr double kSampleShift = 0.0123;

struct Rig {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;
  GRID_t* triangles = nullptr;
  std::vector<uint8_t> truth;  // the drop at every sample point
  int32_t samplesX = 0, samplesY = 0;

  Rig() {
    std::mt19937 random(58);  // the heights of the finishing benchmarks' terrain
    std::uniform_real_distribution<double> height(0, 5);
    std::vector<double> z((kSide + 1) * (kSide + 1));
    for (double& value : z) value = height(random);
    BenchCheck(GeomCreate(0, 0, &geom));
    for (int32_t ti = 0; ti < kTiles; ++ti) {
      for (int32_t tj = 0; tj < kTiles; ++tj) {
        MESH_t* mesh = BenchWeldedGridMesh(kTileQuads, kTileQuads, [&](int32_t i, int32_t j) {
          const int32_t x = ti * kTileQuads + i, y = tj * kTileQuads + j;
          return POINT3_t{1.0 * x, 1.0 * y, z[x * (kSide + 1) + y]};
        });
        if (mesh == nullptr) std::abort();
        BenchCheck(MeshSetHighlight(mesh, (ti + tj) % 2));  // unselected meshes highlighted
        BenchCheck(GeomAddMesh(mesh, geom));
      }
    }
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTol, kTol, 0, tool, geom, &context));
    BOX_t box = geom->box;
    BenchCheck(GridBuild(GRID_ITEM_TRIANGLE, geom, &box, MToolGetMaxRadius(0, tool), &triangles));
    samplesX = static_cast<int32_t>((kBox.maxX - kBox.minX) / kSample);
    samplesY = static_cast<int32_t>((kBox.maxY - kBox.minY) / kSample);
    truth.resize(static_cast<size_t>(samplesX) * samplesY);
    for (int32_t j = 0; j < samplesY; ++j) {
      for (int32_t i = 0; i < samplesX; ++i) truth[Index(i, j)] = OnSelected(SampleX(i), SampleY(j));
    }
  }
  ~Rig() {
    GridFree(&triangles);
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  size_t Index(int32_t i, int32_t j) const { return static_cast<size_t>(j) * samplesX + i; }
  double SampleX(int32_t i) const { return kBox.minX + kSampleShift + i * kSample; }
  double SampleY(int32_t j) const { return kBox.minY + kSampleShift + j * kSample; }

  // 1 when the ball dropped at (x, y) rests on a selected mesh.
  uint8_t OnSelected(double x, double y) const {
    const POINT3_t point{x, y, 0};
    TOOLPOS_t drop{};
    BenchCheck(TPosAtPoint(tool, &point, geom, triangles, nullptr, &drop));
    return (drop.flags & TPOS_FOUND) != 0 && TPosIsOnHighlighted(&drop) == 0 ? 1 : 0;
  }

  // The area of the sample points whose truth differs from inside(i, j),
  // and the difference between the inside and the true area.
  template <class Inside>
  void Errors(Inside inside, benchmark::State& state) const {
    int64_t wrong = 0, net = 0;
    for (int32_t j = 0; j < samplesY; ++j) {
      for (int32_t i = 0; i < samplesX; ++i) {
        const bool in = inside(i, j) != 0, truly = truth[Index(i, j)] != 0;
        wrong += in != truly ? 1 : 0;
        net += (in ? 1 : 0) - (truly ? 1 : 0);
      }
    }
    state.counters["error_area"] = static_cast<double>(wrong) * kSample * kSample;
    state.counters["net_error"] = static_cast<double>(net) * kSample * kSample;
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

BOX_t GrownBox() {
  BOX_t box = kBox;
  box.minX -= kGrowth;
  box.minY -= kGrowth;
  box.maxX += kGrowth;
  box.maxY += kGrowth;
  return box;
}

// Even-odd fill of the regions at the sample points: per sample row the
// X crossings of every region edge, sorted.
std::vector<uint8_t> RegionsAtSamples(const Rig& rig, const TRACELISTNODE_t* regions) {
  std::vector<std::vector<double>> crossings(rig.samplesY);
  (void)TraceListForEach(regions, [&](const TRACELISTNODE_t* node) {
    const std::vector<POINT3_t> points = TracePositions(node->trace);
    for (size_t k = 0; k < points.size(); ++k) {
      const POINT3_t& a = points[k];
      const POINT3_t& b = points[(k + 1) % points.size()];
      for (int32_t j = 0; j < rig.samplesY; ++j) {
        const double y = rig.SampleY(j);
        if ((a.y <= y) == (b.y <= y)) continue;
        crossings[j].push_back(a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x));
      }
    }
    return 0;
  });
  std::vector<uint8_t> inside(static_cast<size_t>(rig.samplesX) * rig.samplesY, 0);
  for (int32_t j = 0; j < rig.samplesY; ++j) {
    std::vector<double>& row = crossings[j];
    std::sort(row.begin(), row.end());
    for (size_t k = 0; k + 1 < row.size(); k += 2) {
      for (int32_t i = 0; i < rig.samplesX; ++i) {
        const double x = rig.SampleX(i);
        if (x > row[k] && x < row[k + 1]) inside[rig.Index(i, j)] = 1;
      }
    }
  }
  return inside;
}

double SignedArea(const TRACELISTNODE_t* regions) {
  double area = 0;
  (void)TraceListForEach(regions, [&](const TRACELISTNODE_t* node) {
    const std::vector<POINT3_t> points = TracePositions(node->trace);
    for (size_t k = 0; k < points.size(); ++k) {
      const POINT3_t& a = points[k];
      const POINT3_t& b = points[(k + 1) % points.size()];
      area += 0.5 * (a.x * b.y - b.x * a.y);
    }
    return 0;
  });
  return area;
}

void BM_CheckSurfaceRegions(benchmark::State& state) {
  Rig& rig = TheRig();
  TRACELISTNODE_t* regions = nullptr;
  for (auto _ : state) {
    TraceListFree(&regions);
    BenchCheck(CheckSurfaceRegions(nullptr, rig.context, nullptr, 0, &regions));
  }
  if (const char* dump = std::getenv("CHECKSURFACE_DUMP")) {
    FILE* file = std::fopen(dump, "w");
    if (file == nullptr) {
      state.SkipWithError("CHECKSURFACE_DUMP names a file that cannot be written");
      TraceListFree(&regions);
      return;
    }
    (void)TraceListForEach(regions, [&](const TRACELISTNODE_t* node) {
      for (const POINT3_t& p : TracePositions(node->trace)) std::fprintf(file, "%a %a %a\n", p.x, p.y, p.z);
      std::fprintf(file, "--\n");
      return 0;
    });
    std::fclose(file);
  }
  const std::vector<uint8_t> inside = RegionsAtSamples(rig, regions);
  rig.Errors([&](int32_t i, int32_t j) { return inside[rig.Index(i, j)]; }, state);
  state.counters["area"] = SignedArea(regions);
  state.counters["regions"] = TraceListCount(regions);
  TraceListFree(&regions);
}

struct DatasetCloser {
  void operator()(void* dataset) const { GDALClose(static_cast<GDALDatasetH>(dataset)); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// The area of GDAL's polygons of value 1 over the 0/1 raster (rows along X,
// row j at y0 + (j + 0.5) cell).
double PolygonizedArea(const std::vector<uint8_t>& cells, int32_t nx, int32_t ny, double x0, double y0, double cell) {
  Dataset raster(GDALCreate(GDALGetDriverByName("MEM"), "", nx, ny, 1, GDT_Byte, nullptr));
  double transform[6] = {x0, cell, 0.0, y0, 0.0, cell};
  GDALSetGeoTransform(raster.get(), transform);
  GDALRasterBandH band = GDALGetRasterBand(raster.get(), 1);
  if (GDALRasterIO(band, GF_Write, 0, 0, nx, ny, const_cast<uint8_t*>(cells.data()), nx, ny, GDT_Byte, 0, 0) !=
      CE_None) {
    std::abort();
  }
  Dataset source(GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr));
  OGRLayerH layer = GDALDatasetCreateLayer(source.get(), "regions", nullptr, wkbPolygon, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("value", OFTInteger);
  (void)OGR_L_CreateField(layer, field, TRUE);
  OGR_Fld_Destroy(field);
  if (GDALPolygonize(band, nullptr, layer, 0, nullptr, nullptr, nullptr) != CE_None) std::abort();
  double area = 0;
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    if (OGR_F_GetFieldAsInteger(feature, 0) == 1) area += OGR_G_Area(OGR_F_GetGeometryRef(feature));
    OGR_F_Destroy(feature);
  }
  return area;
}

void BM_RasterPolygonize(benchmark::State& state) {
  GDALAllRegister();
  Rig& rig = TheRig();
  const double cell = state.range(0) / 100.0;
  const BOX_t box = GrownBox();
  const int32_t nx = static_cast<int32_t>(std::ceil((box.maxX - box.minX) / cell));
  const int32_t ny = static_cast<int32_t>(std::ceil((box.maxY - box.minY) / cell));
  std::vector<uint8_t> cells(static_cast<size_t>(nx) * ny);
  double polygonArea = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t j = 0; j < ny; ++j) {
      for (int32_t i = 0; i < nx; ++i) {
        cells[static_cast<size_t>(j) * nx + i] =
            rig.OnSelected(box.minX + (i + 0.5) * cell, box.minY + (j + 0.5) * cell);
      }
    }
    polygonArea = PolygonizedArea(cells, nx, ny, box.minX, box.minY, cell);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  BOX_t part = rig.geom->box;
  const double partArea = (part.maxX - part.minX + 2 * kGrowth) * (part.maxY - part.minY + 2 * kGrowth);
  state.counters["whole_part_s"] = seconds * partArea / ((box.maxX - box.minX) * (box.maxY - box.minY));
  auto cellAt = [&](double x, double y) {
    const int32_t i = static_cast<int32_t>((x - box.minX) / cell);
    const int32_t j = static_cast<int32_t>((y - box.minY) / cell);
    return cells[static_cast<size_t>(j) * nx + i];
  };
  rig.Errors([&](int32_t i, int32_t j) { return cellAt(rig.SampleX(i), rig.SampleY(j)); }, state);
  state.counters["area"] = polygonArea;
  state.counters["drops"] = static_cast<double>(nx) * ny;
}

}  // namespace

BENCHMARK(BM_CheckSurfaceRegions)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RasterPolygonize)->Arg(80)->Arg(60)->Arg(40)->Arg(20)->Arg(10)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);
