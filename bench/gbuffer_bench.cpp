// Height rasters beside GDAL on the same values: contours at one level
// (TraceContours and GDALContourGenerate over an in-memory dataset whose
// pixel centres are the raster's nodes) and region marking (MarkNestRegions
// and GDALRasterizeGeometries). Every input is checked once, before it is
// timed, for agreement: at a level that meets no saddle cell, the closed
// contours away from the border match vertex for vertex within 1e-9 (up to
// start and direction), leaving out those through cells where GDAL nudges a
// value off the level; the marked nodes differ only within one cell of a
// boundary. A disagreement stops the benchmark with an error. The counters
// say how many contours were compared and how many nodes differ.
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gbuffer.h"
#include "raster_fixture.h"

namespace {

using Polyline = std::vector<POINT3_t>;

struct DatasetCloser {
  void operator()(void* dataset) const { GDALClose(static_cast<GDALDatasetH>(dataset)); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// A one-band Float32 dataset in memory over the raster's nodes: pixel (i, j)
// is node (row i, col j), its centre at the node's point.
Dataset DatasetOver(const CGBuffer& raster) {
  GDALAllRegister();
  Dataset dataset(GDALCreate(GDALGetDriverByName("MEM"), "", raster.rows, raster.cols, 1, GDT_Float32, nullptr));
  double transform[6] = {raster.box.minX - 0.5 * raster.stepX, raster.stepX, 0.0,
                         raster.box.minY - 0.5 * raster.stepY, 0.0,          raster.stepY};
  GDALSetGeoTransform(dataset.get(), transform);
  return dataset;
}

// The raster's values transposed into the dataset's band (lines along y).
bool CopyValuesInto(const CGBuffer& raster, GDALDatasetH dataset) {
  std::vector<float> lines(static_cast<size_t>(raster.cells));
  for (int32_t row = 0; row < raster.rows; ++row) {
    for (int32_t col = 0; col < raster.cols; ++col) {
      lines[static_cast<size_t>(row) + static_cast<size_t>(col) * raster.rows] = raster.values[col + row * raster.cols];
    }
  }
  return GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, 0, raster.rows, raster.cols, lines.data(),
                      raster.rows, raster.cols, GDT_Float32, 0, 0) == CE_None;
}

// A smooth field of Gaussian bumps, each separable into a factor per row and
// per column and cut off at six widths, so that large rasters fill quickly.
void FillSeparable(const GaussianField& field, CGBuffer* raster) {
  std::vector<double> sums(static_cast<size_t>(raster->cells), 0.0);
  std::vector<double> across(static_cast<size_t>(raster->cols));
  for (const GaussianBump& b : field.bumps) {
    const double scale = 2.0 * b.width * b.width;
    const auto rowAt = [&](double x) {
      return std::clamp(static_cast<int32_t>((x - raster->box.minX) / raster->stepX), 0, raster->rows - 1);
    };
    const auto colAt = [&](double y) {
      return std::clamp(static_cast<int32_t>((y - raster->box.minY) / raster->stepY), 0, raster->cols - 1);
    };
    const int32_t c0 = colAt(b.y - 6.0 * b.width), c1 = colAt(b.y + 6.0 * b.width);
    for (int32_t col = c0; col <= c1; ++col) {
      const double dy = raster->box.minY + col * raster->stepY - b.y;
      across[static_cast<size_t>(col)] = std::exp(-dy * dy / scale);
    }
    for (int32_t row = rowAt(b.x - 6.0 * b.width); row <= rowAt(b.x + 6.0 * b.width); ++row) {
      const double dx = raster->box.minX + row * raster->stepX - b.x;
      const double along = b.height * std::exp(-dx * dx / scale);
      double* line = sums.data() + static_cast<size_t>(row) * raster->cols;
      for (int32_t col = c0; col <= c1; ++col) line[col] += along * across[static_cast<size_t>(col)];
    }
  }
  for (int32_t i = 0; i < raster->cells; ++i) raster->values[i] = static_cast<float>(sums[static_cast<size_t>(i)]);
}

// Bumps over a grid of tiles x tiles squares of a square of the size, a few
// in each: many hills and dips, many closed contours at a level.
GaussianField TiledField(uint32_t seed, int32_t tiles, double size) {
  GaussianField field;
  const double tile = size / tiles;
  for (int32_t i = 0; i < tiles; ++i) {
    for (int32_t j = 0; j < tiles; ++j) {
      const GaussianField part = MakeGaussianField(seed + static_cast<uint32_t>(i * tiles + j), 3, i * tile, j * tile,
                                                   (i + 1) * tile, (j + 1) * tile);
      field.bumps.insert(field.bumps.end(), part.bumps.begin(), part.bumps.end());
    }
  }
  return field;
}

void SetupSquare(CGBuffer* raster, int32_t size) {
  const BOX_t box{0.0, 0.0, 0.0, size - 1.0, size - 1.0, 0.0};
  const POINT3_t margin{0.0, 0.0, 0.0};
  const double steps[2] = {1.0, 1.0};
  (void)raster->Setup(&box, &margin, 0.01, steps);
}

// ---- Contours ------------------------------------------------------------------

// A closed polyline without repeated points: the ring of its distinct vertices.
Polyline RingOf(Polyline points) {
  Polyline ring;
  for (const POINT3_t& p : points) {
    if (ring.empty() || std::hypot(p.x - ring.back().x, p.y - ring.back().y) > 1e-12) ring.push_back(p);
  }
  while (ring.size() > 1 && std::hypot(ring.front().x - ring.back().x, ring.front().y - ring.back().y) <= 1e-12) {
    ring.pop_back();
  }
  return ring;
}

bool SameRing(const Polyline& a, const Polyline& b) {
  if (a.size() != b.size() || a.empty()) return false;
  const size_t n = a.size();
  const auto near = [](const POINT3_t& p, const POINT3_t& q) {
    return std::fabs(p.x - q.x) <= 1e-9 && std::fabs(p.y - q.y) <= 1e-9;
  };
  for (size_t start = 0; start < n; ++start) {
    if (!near(a[0], b[start])) continue;
    for (const bool forward : {true, false}) {
      size_t k = 0;
      while (k < n && near(a[k], b[forward ? (start + k) % n : (start + n - k) % n])) ++k;
      if (k == n) return true;
    }
  }
  return false;
}

bool TouchesBorder(const CGBuffer& raster, const Polyline& line) {
  for (const POINT3_t& p : line) {
    if (p.x <= raster.box.minX + raster.stepX || p.x >= raster.box.maxX - raster.stepX ||
        p.y <= raster.box.minY + raster.stepY || p.y >= raster.box.maxY - raster.stepY) {
      return true;
    }
  }
  return false;
}

bool IsClosed(const Polyline& line) {
  return line.size() > 2 && std::hypot(line.front().x - line.back().x, line.front().y - line.back().y) <= 1e-6;
}

struct ContourInput {
  CGBuffer raster;
  Dataset dataset;
  double level = 0.0;
  std::string disagreement;  // empty when the two agree
  int32_t loopsCompared = 0;
  int32_t loopsNudged = 0;
};

struct OwnRing {
  Polyline ring;
  bool nudged;  // it crosses a cell where GDAL nudges values off the level
};

// Whether GDAL nudges values off the level at a crossing: it takes a value
// within 1e-6 of the level for one off it, at the side's two ends, at its
// midpoint (it halves sides) and at the centres of the two cells beside it
// (its saddle test). Crossings there differ by design (a crossing within
// 1e-6 of a node snaps onto it here).
bool NudgedByGdal(const CGBuffer& raster, const TRACEVERTEX_t& v, double level) {
  static const int32_t across[5][2] = {{0, 0}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  const auto side = static_cast<int32_t>(v.vectorA.x);
  const auto near = [&](double value) { return std::fabs(value - level) <= 2e-6; };
  const auto centreNear = [&](int32_t row, int32_t col) {
    return near((raster.NodeValue(row, col) + raster.NodeValue(row + 1, col) + raster.NodeValue(row + 1, col + 1) +
                 raster.NodeValue(row, col + 1)) /
                4.0);
  };
  POINT3_t a, b;
  (void)raster.SideCorners(v.tagA, v.tagB, side, &a, &b);  // 1: crossings lie on sides 1..4
  return near(a.z) || near(b.z) || near((a.z + b.z) / 2.0) || centreNear(v.tagA, v.tagB) ||
         centreNear(v.tagA + across[side][0], v.tagB + across[side][1]);
}

// The closed contours away from the border, as rings, each marked when GDAL
// nudges one of its crossings.
std::vector<OwnRing> OwnRings(CGBuffer* raster, double level) {
  TRACELISTNODE_t* traces = nullptr;
  (void)raster->TraceContours(level, nullptr, &traces);
  std::vector<OwnRing> rings;
  (void)TraceListForEach(traces, [&](TRACELISTNODE_t* node) {
    Polyline line;
    bool nudged = false;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      line.push_back({v.x, v.y, v.z});
      nudged = nudged || NudgedByGdal(*raster, v, level);
    });
    if (IsClosed(line) && !TouchesBorder(*raster, line)) rings.push_back({RingOf(line), nudged});
  });
  TraceListFree(&traces);
  return rings;
}

struct DataSourceCloser {
  void operator()(void* source) const { GDALClose(static_cast<GDALDatasetH>(source)); }
};

// A memory layer for contour lines, in a data source of its own.
std::unique_ptr<void, DataSourceCloser> ContourLayerSource(OGRLayerH* layer) {
  std::unique_ptr<void, DataSourceCloser> source(
      GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr));
  *layer = GDALDatasetCreateLayer(source.get(), "contour", nullptr, wkbLineString, nullptr);
  return source;
}

std::vector<Polyline> GdalRings(const CGBuffer& raster, GDALDatasetH dataset, double level) {
  OGRLayerH layer = nullptr;
  const auto source = ContourLayerSource(&layer);
  (void)GDALContourGenerate(GDALGetRasterBand(dataset, 1), 0.0, 0.0, 1, &level, FALSE, 0.0, layer, -1, -1, nullptr,
                            nullptr);
  std::vector<Polyline> rings;
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
    Polyline line;
    for (int i = 0; i < OGR_G_GetPointCount(geometry); ++i)
      line.push_back({OGR_G_GetX(geometry, i), OGR_G_GetY(geometry, i), level});
    if (IsClosed(line) && !TouchesBorder(raster, line)) rings.push_back(RingOf(line));
    OGR_F_Destroy(feature);
  }
  return rings;
}

// Every contour here that GDAL does not nudge has its match in GDAL's.
std::string CompareContours(ContourInput* input) {
  const std::vector<OwnRing> own = OwnRings(&input->raster, input->level);
  const std::vector<Polyline> gdal = GdalRings(input->raster, input->dataset.get(), input->level);
  if (own.size() != gdal.size()) {
    return "closed contours: " + std::to_string(own.size()) + " here, " + std::to_string(gdal.size()) + " by GDAL";
  }
  std::vector<bool> used(gdal.size(), false);
  for (const OwnRing& ring : own) {
    if (ring.nudged) {
      ++input->loopsNudged;
      continue;
    }
    bool found = false;
    for (size_t k = 0; k < gdal.size() && !found; ++k) {
      if (!used[k] && SameRing(ring.ring, gdal[k])) used[k] = found = true;
    }
    if (!found) return "a contour of " + std::to_string(ring.ring.size()) + " vertices has no match";
    ++input->loopsCompared;
  }
  return "";
}

ContourInput& ContourInputOf(int32_t size) {
  static std::map<int32_t, std::unique_ptr<ContourInput>> inputs;
  std::unique_ptr<ContourInput>& input = inputs[size];
  if (input != nullptr) return *input;
  input = std::make_unique<ContourInput>();
  SetupSquare(&input->raster, size);
  FillSeparable(TiledField(20240, 6, size - 1.0), &input->raster);
  input->raster.UpdateValueRange();
  // A level that meets no saddle cell, with six decimals: GDALContourGenerate
  // hands its fixed levels on as text with six decimals.
  for (const double share : {0.5, 0.45, 0.55, 0.4, 0.6, 0.35}) {
    const double level = input->raster.lowest + share * (input->raster.highest - input->raster.lowest);
    input->level = std::round(level * 1e6) / 1e6;
    if (!HasSaddleCell(&input->raster, input->level)) break;
  }
  input->dataset = DatasetOver(input->raster);
  input->disagreement = CopyValuesInto(input->raster, input->dataset.get()) ? CompareContours(input.get())
                                                                            : "the dataset could not be written";
  return *input;
}

void BM_TraceContours(benchmark::State& state) {
  ContourInput& input = ContourInputOf(static_cast<int32_t>(state.range(0)));
  if (!input.disagreement.empty()) {
    state.SkipWithError(input.disagreement.c_str());
    return;
  }
  int64_t vertices = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* traces = nullptr;
    benchmark::DoNotOptimize(input.raster.TraceContours(input.level, nullptr, &traces));
    state.PauseTiming();
    vertices = 0;
    (void)TraceListForEach(traces, [&](TRACELISTNODE_t* node) { vertices += RingCount(node->trace); });
    TraceListFree(&traces);
    state.ResumeTiming();
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["loopsCompared"] = input.loopsCompared;
  state.counters["loopsNudgedByGdal"] = input.loopsNudged;
}

void BM_GdalContourGenerate(benchmark::State& state) {
  ContourInput& input = ContourInputOf(static_cast<int32_t>(state.range(0)));
  if (!input.disagreement.empty()) {
    state.SkipWithError(input.disagreement.c_str());
    return;
  }
  GDALRasterBandH band = GDALGetRasterBand(input.dataset.get(), 1);
  for (auto _ : state) {
    state.PauseTiming();
    OGRLayerH layer = nullptr;
    auto source = ContourLayerSource(&layer);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        GDALContourGenerate(band, 0.0, 0.0, 1, &input.level, FALSE, 0.0, layer, -1, -1, nullptr, nullptr));
    state.PauseTiming();
    source.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_TraceContours)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalContourGenerate)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Region marking -------------------------------------------------------------

constexpr int32_t kMarkSize = 4000;

// Marks the inside with 1, as the subclasses mark with their own values.
class MarkingRaster final : public CGBuffer {
 public:
  double ValueAtCell(void* source, int32_t row, int32_t col) override { return 1.0; }
};

struct NestFree {
  void operator()(TRACENEST_t* forest) const { TraceNestListFree(&forest); }
};

struct MarkInput {
  MarkingRaster raster;
  std::vector<Loop> loops;
  std::unique_ptr<TRACENEST_t, NestFree> nest;
  Dataset dataset;
  OGRGeometryH polygon = nullptr;
  std::string disagreement;
  int64_t differing = 0;
  ~MarkInput() { OGR_G_DestroyGeometry(polygon); }
};

OGRGeometryH PolygonOf(const std::vector<Loop>& loops) {
  OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
  for (const Loop& loop : loops) {
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (const POINT3_t& p : loop) OGR_G_AddPoint_2D(ring, p.x, p.y);
    OGR_G_AddPoint_2D(ring, loop.front().x, loop.front().y);
    (void)OGR_G_AddGeometryDirectly(polygon, ring);
  }
  return polygon;
}

// Nodes within one cell of a boundary: every node whose cell-sized square
// around it a boundary segment passes through (the raster's nodes lie at
// whole coordinates).
std::vector<bool> NearBoundaryMask(const CGBuffer& raster, const std::vector<Loop>& loops) {
  std::vector<bool> near(static_cast<size_t>(raster.cells), false);
  for (const Loop& loop : loops) {
    for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
      const POINT3_t& a = loop[j];
      const POINT3_t& b = loop[i];
      const int32_t samples = static_cast<int32_t>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) * 4.0)) + 1;
      for (int32_t s = 0; s <= samples; ++s) {
        const double t = static_cast<double>(s) / samples;
        const int32_t row = static_cast<int32_t>(std::lround(a.x + t * (b.x - a.x)));
        const int32_t col = static_cast<int32_t>(std::lround(a.y + t * (b.y - a.y)));
        for (int32_t r = row - 2; r <= row + 2; ++r) {
          for (int32_t c = col - 2; c <= col + 2; ++c) {
            if (!raster.HasNode(r, c)) continue;
            if (SegmentMeetsRectangle(a, b, r - 1.0, c - 1.0, r + 1.0, c + 1.0))
              near[static_cast<size_t>(c + r * raster.cols)] = true;
          }
        }
      }
    }
  }
  return near;
}

std::string CompareMarks(MarkInput* input) {
  input->raster.FillValue(0.0);
  (void)input->raster.MarkNestRegions(input->nest.get());
  GDALRasterBandH band = GDALGetRasterBand(input->dataset.get(), 1);
  const int bandList = 1;
  const double burn = 1.0;
  (void)GDALRasterizeGeometries(input->dataset.get(), 1, &bandList, 1, &input->polygon, nullptr, nullptr, &burn,
                                nullptr, nullptr, nullptr);
  std::vector<float> lines(static_cast<size_t>(input->raster.cells));
  if (GDALRasterIO(band, GF_Read, 0, 0, kMarkSize, kMarkSize, lines.data(), kMarkSize, kMarkSize, GDT_Float32, 0, 0) !=
      CE_None) {
    return "the dataset could not be read";
  }
  const std::vector<bool> near = NearBoundaryMask(input->raster, input->loops);
  int64_t far = 0;
  for (int32_t row = 0; row < kMarkSize; ++row) {
    for (int32_t col = 0; col < kMarkSize; ++col) {
      const size_t index = static_cast<size_t>(col + row * kMarkSize);
      const bool own = input->raster.values[index] == 1.0f;
      const bool gdal = lines[static_cast<size_t>(row) + static_cast<size_t>(col) * kMarkSize] == 1.0f;
      if (own == gdal) continue;
      ++input->differing;
      if (!near[index]) ++far;
    }
  }
  return far == 0 ? "" : std::to_string(far) + " nodes marked differently away from the boundaries";
}

MarkInput& MarkInputOf(int32_t vertexCount) {
  static std::map<int32_t, std::unique_ptr<MarkInput>> inputs;
  std::unique_ptr<MarkInput>& input = inputs[vertexCount];
  if (input != nullptr) return *input;
  input = std::make_unique<MarkInput>();
  SetupSquare(&input->raster, kMarkSize);
  const POINT3_t centre{kMarkSize / 2.0, kMarkSize / 2.0, 0.0};
  // An outer loop of the vertex count and four islands of a sixteenth each.
  input->loops.push_back(MakeWavyLoop(centre, 0.37 * kMarkSize, vertexCount));
  for (int32_t k = 0; k < 4; ++k) {
    const double angle = MATH_PI / 2.0 * k + 0.3;
    const POINT3_t at{centre.x + 0.17 * kMarkSize * std::cos(angle), centre.y + 0.17 * kMarkSize * std::sin(angle),
                      0.0};
    input->loops.push_back(MakeWavyLoop(at, 0.06 * kMarkSize, std::max(vertexCount / 16, 16), true));
  }
  input->nest.reset(NestOfRegion(input->loops));
  input->dataset = DatasetOver(input->raster);
  input->polygon = PolygonOf(input->loops);
  input->disagreement = CompareMarks(input.get());
  return *input;
}

void BM_MarkNestRegions(benchmark::State& state) {
  MarkInput& input = MarkInputOf(static_cast<int32_t>(state.range(0)));
  if (!input.disagreement.empty()) {
    state.SkipWithError(input.disagreement.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(input.raster.MarkNestRegions(input.nest.get()));
  state.counters["nodesDifferingNearBoundaries"] = static_cast<double>(input.differing);
}

void BM_GdalRasterizeGeometries(benchmark::State& state) {
  MarkInput& input = MarkInputOf(static_cast<int32_t>(state.range(0)));
  if (!input.disagreement.empty()) {
    state.SkipWithError(input.disagreement.c_str());
    return;
  }
  GDALRasterBandH band = GDALGetRasterBand(input.dataset.get(), 1);
  const int bandList = 1;
  const double burn = 1.0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)GDALFillRaster(band, 0.0, 0.0);
    state.ResumeTiming();
    benchmark::DoNotOptimize(GDALRasterizeGeometries(input.dataset.get(), 1, &bandList, 1, &input.polygon, nullptr,
                                                     nullptr, &burn, nullptr, nullptr, nullptr));
  }
}

BENCHMARK(BM_MarkNestRegions)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalRasterizeGeometries)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
