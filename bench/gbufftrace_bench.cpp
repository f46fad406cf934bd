// Contour tracing over the g-buffer record beside GDAL on the same marks:
// GBuffTraceContoursAtValue on a 4000 x 4000 record marked from a
// thresholded smooth field, and GDALContourGenerate at level 0.5 over the
// marks as a 0/1 raster (its crossings then lie at the side midpoints, as
// the point callback here puts them). The input is checked once: both must
// give the same set of crossing points within the lattice (GDAL also
// carries its lines on to the raster's outer pixel edges).
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "gbuff.h"
#include "gbufftrace.h"

namespace {

constexpr int32_t kSize = 4000;

struct MarkInput {
  GBUFF_t* record = nullptr;
  std::vector<char> marks;  // node (ix, iy) at iy + ix ny
  GDALDatasetH dataset = nullptr;
  int64_t agreeing = -1;  // crossing points both give; -1 when the sets differ
};

// A smooth field of a few waves, thresholded at 0.
double Field(double x, double y) {
  return std::sin(x * 0.011) + std::cos(y * 0.013) + 0.6 * std::sin((x + 2 * y) * 0.007) +
         0.4 * std::cos((3 * x - y) * 0.017);
}

int32_t MarkFromTable(void* context, GBUFF_t* record, int32_t ix, int32_t iy) {
  return (
      *static_cast<const std::vector<char>*>(context))[static_cast<size_t>(iy) + static_cast<size_t>(ix) * record->ny];
}

int32_t AppendSideMidpoint(void*, GBUFF_t* record, int32_t ix, int32_t iy, int32_t side, TRACE_t** ring) {
  double x = record->xmin + ix * record->dx, y = record->ymin + iy * record->dy;
  switch (side) {
    case 1: x += 0.5 * record->dx; break;
    case 2:
      x += record->dx;
      y += 0.5 * record->dy;
      break;
    case 3:
      x += 0.5 * record->dx;
      y += record->dy;
      break;
    default: y += 0.5 * record->dy; break;
  }
  const POINT3_t point{x, y, 0.0};
  return TraceAppendPoint(&point, ring) == 0 ? 1 : 0;
}

struct DatasetCloser {
  void operator()(void* handle) const { GDALClose(static_cast<GDALDatasetH>(handle)); }
};
using GdalHandle = std::unique_ptr<void, DatasetCloser>;

GdalHandle ContourLayerSource(OGRLayerH* layer) {
  GdalHandle source(GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr));
  *layer = GDALDatasetCreateLayer(source.get(), "contour", nullptr, wkbLineString, nullptr);
  return source;
}

using PointSet = std::set<std::pair<int64_t, int64_t>>;
std::pair<int64_t, int64_t> Key(double x, double y) { return {std::llround(x * 2), std::llround(y * 2)}; }

MarkInput& Input() {
  static MarkInput input;
  if (input.record != nullptr) return input;
  GDALAllRegister();
  auto* record = static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t)));
  GBuffInit(record);
  record->nx = record->ny = kSize;
  record->capacity = kSize * kSize;
  record->dx = record->dy = record->cell = 1.0;
  record->xmax = record->ymax = kSize - 1;
  record->flags = static_cast<int32_t*>(AllocZeroed(static_cast<size_t>(record->capacity), sizeof(int32_t)));
  input.record = record;
  input.marks.assign(static_cast<size_t>(record->capacity), 0);
  std::vector<float> band(static_cast<size_t>(record->capacity));
  for (int32_t ix = 0; ix < kSize; ++ix) {
    for (int32_t iy = 0; iy < kSize; ++iy) {
      const size_t k = static_cast<size_t>(iy) + static_cast<size_t>(ix) * kSize;
      record->flags[k] = GBUFF_CELL_HAS_Z;
      input.marks[k] = Field(ix, iy) > 0.0 ? 1 : 0;
      band[static_cast<size_t>(ix) + static_cast<size_t>(iy) * kSize] = input.marks[k];  // GDAL lines along x
    }
  }
  input.dataset = GDALCreate(GDALGetDriverByName("MEM"), "", kSize, kSize, 1, GDT_Float32, nullptr);
  double transform[6] = {-0.5, 1.0, 0.0, -0.5, 0.0, 1.0};  // pixel centres on the nodes
  GDALSetGeoTransform(input.dataset, transform);
  if (GDALRasterIO(GDALGetRasterBand(input.dataset, 1), GF_Write, 0, 0, kSize, kSize, band.data(), kSize, kSize,
                   GDT_Float32, 0, 0) != CE_None) {
    BenchCheck(-1);
  }
  // The crossing points of both, once.
  PointSet own, gdal;
  TRACELISTNODE_t* traces = nullptr;
  BenchCheck(GBuffTraceContoursAtValue(record, &input.marks, MarkFromTable, nullptr, AppendSideMidpoint, &traces));
  TraceListForEach(traces, [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) { own.insert(Key(v.x, v.y)); });
  });
  TraceListFree(&traces);
  OGRLayerH layer = nullptr;
  GdalHandle source = ContourLayerSource(&layer);
  double level = 0.5;
  (void)GDALContourGenerate(GDALGetRasterBand(input.dataset, 1), 0.0, 0.0, 1, &level, FALSE, 0.0, layer, -1, -1,
                            nullptr, nullptr);
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
    for (int i = 0; i < OGR_G_GetPointCount(geometry); ++i) {
      // GDAL carries its lines on to the raster's outer pixel edges.
      const double x = OGR_G_GetX(geometry, i), y = OGR_G_GetY(geometry, i);
      if (x >= 0 && y >= 0 && x <= kSize - 1 && y <= kSize - 1) gdal.insert(Key(x, y));
    }
    OGR_F_Destroy(feature);
  }
  input.agreeing = own == gdal ? static_cast<int64_t>(own.size()) : -1;
  return input;
}

void BM_GBuffTraceContoursAtValue(benchmark::State& state) {
  MarkInput& input = Input();
  int64_t vertices = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* traces = nullptr;
    BenchCheck(
        GBuffTraceContoursAtValue(input.record, &input.marks, MarkFromTable, nullptr, AppendSideMidpoint, &traces));
    state.PauseTiming();
    vertices = 0;
    TraceListForEach(traces, [&](TRACELISTNODE_t* node) { vertices += RingCount(node->trace); });
    TraceListFree(&traces);
    state.ResumeTiming();
  }
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(kSize - 1) * (kSize - 1), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["pointsAgreeing"] = static_cast<double>(input.agreeing);
}

void BM_GdalContourGenerate(benchmark::State& state) {
  MarkInput& input = Input();
  GDALRasterBandH band = GDALGetRasterBand(input.dataset, 1);
  double level = 0.5;
  for (auto _ : state) {
    state.PauseTiming();
    OGRLayerH layer = nullptr;
    GdalHandle source = ContourLayerSource(&layer);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        GDALContourGenerate(band, 0.0, 0.0, 1, &level, FALSE, 0.0, layer, -1, -1, nullptr, nullptr));
    state.PauseTiming();
    source.reset();
    state.ResumeTiming();
  }
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(kSize - 1) * (kSize - 1), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_GBuffTraceContoursAtValue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalContourGenerate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
