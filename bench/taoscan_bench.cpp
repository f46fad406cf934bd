// Slope areas, single-threaded, ball 6, tolerance 0.01 on both sides, the
// largest cell 0.5, limit 45 degrees:
// - TaoScanSlopeAreas in modes 0 (steep) and 256 (shallow) over a 100 x 100
//   terrain of 100,352 triangles: run time (goals: mode 0 under 5 s, mode
//   256 within 1.3 x mode 0), tool positions per second (the positions of
//   one pass over the same grid: node pairs classified and the refined
//   edges' positions), boundaries and their vertices, and each vertex's
//   distance from the reference's contours: the largest and the share
//   within one cell (goal: all);
// - the same over the upper half of a sphere of radius 50 (200,000 faces):
//   the largest distance of an inner boundary's vertex from the circle
//   (R + r) / sqrt(2) where the contact normal turns 45 degrees;
// - Path3AxisContourHill on the terrain (walls along and across X, step 1):
//   run time and cutting moves.
// Reference (BM_Reference, timed too): the tests' brute-force drop-cutter
// sampled on the scan's cells (each sample over the triangles within reach
// of the ball, which is all a brute drop can touch), the contact normal's z
// from the slope of the tip heights (exact for a ball: the centre surface is
// the part's offset), contoured by GDAL's GDALContourGenerate at the cosine
// of the limit; positions without contact count as steep, as in the scan.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "cls.h"
#include "clsprologue.h"
#include "clsstats.h"
#include "dropsurface_fixture.h"
#include "finish_rig.h"
#include "geom.h"
#include "geombuild.h"
#include "heap_kept.h"
#include "mopparams.h"
#include "mtool.h"
#include "path3axiscontour.h"
#include "proj.h"
#include "proj_fixture.h"
#include "sbuff.h"
#include "stock.h"
#include "tao.h"
#include "taoscan.h"
#include "tpos.h"
#include "tpos_fixture.h"
#include "tposshape.h"

namespace {

// Each repetition frees the scan buffer and the working lists it made (some
// 300 faults a repetition against some 15 with the heap kept; the shared grid
// scan's time swung by half between repetitions on the loaded machine).
const bool kHeapKept = BenchKeepHeap("TAOSCAN_HEAP_TRIM");

constexpr double kTolerance = 0.01;
constexpr double kMaxCell = 0.5;
constexpr double kBallRadius = 3;
constexpr double kLimit = 0.7853981633974483;  // 45 degrees
constexpr double kSide = 100;
constexpr int32_t kQuads = 224;  // 224 x 224 quads: 100,352 triangles
constexpr double kSphere = 50;   // radius of the hemisphere of finish_rig.h

// Rolling hills steeper and shallower than 45 degrees.
double Height(double x, double y) { return 10 * std::sin(x / 7) * std::cos(y / 9) + 3 * std::sin((x + 2 * y) / 13); }

std::vector<Triangle> TerrainTriangles() {
  const double step = kSide / kQuads;
  return GridTriangles(kQuads, [step](int32_t i, int32_t j) {
    const double x = i * step, y = j * step;
    return POINT3_t{x, y, Height(x, y)};
  });
}

// The terrain with a ball 6 and its context.
struct TerrainRig {
  std::vector<Triangle> triangles = TerrainTriangles();
  ProjPart part{{triangles}};
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;

  TerrainRig() {
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, part.get(), &context));
  }
  ~TerrainRig() {
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
  }
  TerrainRig(const TerrainRig&) = delete;
  TerrainRig& operator=(const TerrainRig&) = delete;
};

TerrainRig& Terrain() {
  static TerrainRig rig;
  return rig;
}

struct SbuffCloser {
  void operator()(SBUFF_t* sbuff) const { (void)SBuffFree(&sbuff); }
};
using SbuffHandle = std::unique_ptr<SBUFF_t, SbuffCloser>;
SbuffHandle NewSbuff() { return SbuffHandle(static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)))); }

// The scan's box (the part's grown by the cutter radius) and cell.
struct ScanGrid {
  BOX_t box;
  double cell;
};
ScanGrid GridOf(MACHCTX_t* context) {
  ScanGrid grid{context->part->box, 0};
  grid.box.minX -= kBallRadius;
  grid.box.minY -= kBallRadius;
  grid.box.maxX += kBallRadius;
  grid.box.maxY += kBallRadius;
  BenchCheck(TaoScanCell(context, kMaxCell, &grid.box, &grid.cell));
  return grid;
}

// ---- Tool positions of one grid pass ----------------------------------------------

struct PositionCount {
  SLOPETEST_t test;
  int64_t positions = 0;
};
int32_t CountPair(const TOOLPOS_t* a, const TOOLPOS_t* b, void* object) {
  auto* count = static_cast<PositionCount*>(object);
  ++count->positions;
  return TaoSlopeTestToolPos(&count->test, a) != TaoSlopeTestToolPos(&count->test, b) ? 1 : 0;
}
int32_t CountRefined(int32_t, int32_t, ARRAY_t* positions, void* object, RING_t*) {
  static_cast<PositionCount*>(object)->positions += positions->count;
  return 0;
}
int64_t GridPositions(MACHCTX_t* context) {
  const ScanGrid grid = GridOf(context);
  SbuffHandle sbuff = NewSbuff();
  BenchCheck(SBuffSetup(0, context, grid.cell, &grid.box, sbuff.get()));
  PositionCount count{TaoSlopeTestMake(SLOPE_STEEP, kLimit)};
  BenchCheck(SBuffProjectGrid(nullptr, context, sbuff.get(), CountPair, &count, CountRefined, &count));
  return count.positions;
}

// ---- The reference ----------------------------------------------------------------

struct Segment {
  double x0, y0, x1, y1;
};

struct DatasetCloser {
  void operator()(void* handle) const { GDALClose(static_cast<GDALDatasetH>(handle)); }
};
using GdalHandle = std::unique_ptr<void, DatasetCloser>;

// The normal's z at every sample of the grid over the box, from the
// brute-force tip heights of windows of the triangles.
std::vector<float> ReferenceNormalZ(const std::vector<Triangle>& triangles, const MILLTOOL_t& tool,
                                    const ScanGrid& grid, int32_t nx, int32_t ny) {
  std::vector<double> tip(static_cast<size_t>(nx) * ny, TPOS_NO_CONTACT_Z);
  constexpr int32_t kWindow = 24;  // samples a side of one window
  const double reach = tool.radius + 2 * grid.cell;
  for (int32_t i0 = 0; i0 < nx; i0 += kWindow) {
    for (int32_t j0 = 0; j0 < ny; j0 += kWindow) {
      const int32_t i1 = std::min(nx, i0 + kWindow), j1 = std::min(ny, j0 + kWindow);
      const double x0 = grid.box.minX + i0 * grid.cell - reach, x1 = grid.box.minX + (i1 - 1) * grid.cell + reach;
      const double y0 = grid.box.minY + j0 * grid.cell - reach, y1 = grid.box.minY + (j1 - 1) * grid.cell + reach;
      std::vector<Triangle> near;
      for (const Triangle& t : triangles) {
        const double lowX = std::min({t[0].x, t[1].x, t[2].x}), highX = std::max({t[0].x, t[1].x, t[2].x});
        const double lowY = std::min({t[0].y, t[1].y, t[2].y}), highY = std::max({t[0].y, t[1].y, t[2].y});
        if (highX >= x0 && lowX <= x1 && highY >= y0 && lowY <= y1) near.push_back(t);
      }
      if (near.empty()) continue;
      DropPart window({near});
      for (int32_t i = i0; i < i1; ++i) {
        for (int32_t j = j0; j < j1; ++j) {
          tip[static_cast<size_t>(j) * nx + i] =
              window.BruteDrop(tool, grid.box.minX + i * grid.cell, grid.box.minY + j * grid.cell);
        }
      }
    }
  }
  const auto at = [&](int32_t i, int32_t j) { return tip[static_cast<size_t>(j) * nx + i]; };
  const auto found = [&](int32_t i, int32_t j) { return at(i, j) > TPOS_NO_CONTACT_Z; };
  // The slope along one axis: central where both neighbours have contact,
  // else one-sided.
  const auto slope = [&](int32_t i, int32_t j, int32_t di, int32_t dj, int32_t n, int32_t k) {
    const bool before = k > 0 && found(i - di, j - dj), after = k + 1 < n && found(i + di, j + dj);
    if (before && after) return (at(i + di, j + dj) - at(i - di, j - dj)) / (2 * grid.cell);
    if (after) return (at(i + di, j + dj) - at(i, j)) / grid.cell;
    if (before) return (at(i, j) - at(i - di, j - dj)) / grid.cell;
    return 0.0;
  };
  std::vector<float> normalZ(tip.size(), 0.0f);  // no contact: steep
  for (int32_t j = 0; j < ny; ++j) {
    for (int32_t i = 0; i < nx; ++i) {
      if (!found(i, j)) continue;
      const double sx = slope(i, j, 1, 0, nx, i), sy = slope(i, j, 0, 1, ny, j);
      normalZ[static_cast<size_t>(j) * nx + i] = static_cast<float>(1 / std::sqrt(1 + sx * sx + sy * sy));
    }
  }
  return normalZ;
}

// GDAL's contours of the raster (rows of y, samples at the pixel centres) at
// the level, as segments.
std::vector<Segment> GdalContours(const std::vector<float>& raster, const ScanGrid& grid, int32_t nx, int32_t ny,
                                  double level) {
  GdalHandle dataset(GDALCreate(GDALGetDriverByName("MEM"), "", nx, ny, 1, GDT_Float32, nullptr));
  double transform[6] = {grid.box.minX - 0.5 * grid.cell, grid.cell, 0, grid.box.minY - 0.5 * grid.cell, 0,
                         grid.cell};
  BenchCheck(GDALSetGeoTransform(dataset.get(), transform) == CE_None ? 0 : -1);
  std::vector<float> band = raster;
  BenchCheck(GDALRasterIO(GDALGetRasterBand(dataset.get(), 1), GF_Write, 0, 0, nx, ny, band.data(), nx, ny,
                          GDT_Float32, 0, 0) == CE_None
                 ? 0
                 : -1);
  GdalHandle source(GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr));
  OGRLayerH layer = GDALDatasetCreateLayer(source.get(), "contour", nullptr, wkbLineString, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("z", OFTReal);
  BenchCheck(OGR_L_CreateField(layer, field, TRUE) == OGRERR_NONE ? 0 : -1);
  OGR_Fld_Destroy(field);
  double levels[1] = {level};
  BenchCheck(GDALContourGenerate(GDALGetRasterBand(dataset.get(), 1), 0.0, 0.0, 1, levels, FALSE, 0.0, layer, -1, 0,
                                 nullptr, nullptr) == CE_None
                 ? 0
                 : -1);
  std::vector<Segment> segments;
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    OGRGeometryH line = OGR_F_GetGeometryRef(feature);
    const int count = OGR_G_GetPointCount(line);
    for (int k = 1; k < count; ++k) {
      segments.push_back({OGR_G_GetX(line, k - 1), OGR_G_GetY(line, k - 1), OGR_G_GetX(line, k), OGR_G_GetY(line, k)});
    }
    OGR_F_Destroy(feature);
  }
  return segments;
}

// Nearest-segment queries over buckets of one unit.
class SegmentIndex {
 public:
  SegmentIndex(std::vector<Segment> segments, const BOX_t& box) : segments_(std::move(segments)), box_(box) {
    nx_ = static_cast<int32_t>(std::ceil(box.maxX - box.minX)) + 1;
    ny_ = static_cast<int32_t>(std::ceil(box.maxY - box.minY)) + 1;
    buckets_.resize(static_cast<size_t>(nx_) * ny_);
    for (size_t k = 0; k < segments_.size(); ++k) {
      const Segment& s = segments_[k];
      for (int32_t i = Bucket(std::min(s.x0, s.x1), box_.minX, nx_); i <= Bucket(std::max(s.x0, s.x1), box_.minX, nx_);
           ++i) {
        for (int32_t j = Bucket(std::min(s.y0, s.y1), box_.minY, ny_);
             j <= Bucket(std::max(s.y0, s.y1), box_.minY, ny_); ++j) {
          buckets_[static_cast<size_t>(j) * nx_ + i].push_back(k);
        }
      }
    }
  }
  // The distance to the nearest segment within `within` (else `within`).
  double Distance(double x, double y, double within) const {
    double best = within;
    for (int32_t i = Bucket(x - within, box_.minX, nx_); i <= Bucket(x + within, box_.minX, nx_); ++i) {
      for (int32_t j = Bucket(y - within, box_.minY, ny_); j <= Bucket(y + within, box_.minY, ny_); ++j) {
        for (size_t k : buckets_[static_cast<size_t>(j) * nx_ + i]) best = std::min(best, To(segments_[k], x, y));
      }
    }
    return best;
  }

 private:
  static int32_t Bucket(double v, double origin, int32_t n) {
    return std::clamp(static_cast<int32_t>(std::floor(v - origin)), 0, n - 1);
  }
  static double To(const Segment& s, double x, double y) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((x - s.x0) * dx + (y - s.y0) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(s.x0 + t * dx - x, s.y0 + t * dy - y);
  }
  std::vector<Segment> segments_;
  BOX_t box_;
  int32_t nx_ = 0, ny_ = 0;
  std::vector<std::vector<size_t>> buckets_;
};

struct Reference {
  ScanGrid grid;
  std::unique_ptr<SegmentIndex> index;
  size_t segments = 0;
};

Reference BuildReference() {
  TerrainRig& rig = Terrain();
  Reference reference{GridOf(rig.context), nullptr, 0};
  const ScanGrid& grid = reference.grid;
  const int32_t nx = static_cast<int32_t>(std::lround((grid.box.maxX - grid.box.minX) / grid.cell)) + 1;
  const int32_t ny = static_cast<int32_t>(std::lround((grid.box.maxY - grid.box.minY) / grid.cell)) + 1;
  GDALAllRegister();
  const std::vector<float> normalZ = ReferenceNormalZ(rig.triangles, *rig.context->tool, grid, nx, ny);
  std::vector<Segment> segments = GdalContours(normalZ, grid, nx, ny, std::cos(kLimit));
  reference.segments = segments.size();
  reference.index = std::make_unique<SegmentIndex>(std::move(segments), grid.box);
  return reference;
}

const Reference& TerrainReference() {
  static const Reference reference = BuildReference();
  return reference;
}

// ---- Figures of the boundaries ----------------------------------------------------------

struct Figures {
  int64_t boundaries = 0, vertices = 0;
  double largest = 0;    // distance from the reference's contours
  double withinCell = 0;  // share of the vertices within one cell of them
};

// The vertices on the scan box's rim (the shallow complement's closing
// rectangle) have no counterpart in the reference.
bool OnRim(const TRACEVERTEX_t& v, const BOX_t& box) {
  constexpr double kOnRim = 1e-6;
  return std::fabs(v.x - box.minX) < kOnRim || std::fabs(v.x - box.maxX) < kOnRim ||
         std::fabs(v.y - box.minY) < kOnRim || std::fabs(v.y - box.maxY) < kOnRim;
}

Figures Compare(const TRACELISTNODE_t* areas, const Reference& reference) {
  Figures figures;
  int64_t compared = 0, near = 0;
  const double cell = reference.grid.cell;
  (void)TraceListForEach(areas, [&](const TRACELISTNODE_t* node) {
    ++figures.boundaries;
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) {
      ++figures.vertices;
      if (OnRim(v, reference.grid.box)) return;
      const double d = reference.index->Distance(v.x, v.y, 10 * cell);
      figures.largest = std::max(figures.largest, d);
      ++compared;
      if (d <= cell) ++near;
    });
  });
  figures.withinCell = compared > 0 ? static_cast<double>(near) / compared : 1.0;
  return figures;
}

TRACELISTNODE_t* Scan(MACHCTX_t* context, int32_t mode, SBUFF_t* sbuff) {
  TRACELISTNODE_t* areas = nullptr;
  const POINT3_t direction{1, 0, 0};
  BenchCheck(TaoScanSlopeAreas(nullptr, mode, kLimit, -DBL_MAX, DBL_MAX, &direction, nullptr, context, kMaxCell,
                               sbuff, nullptr, &areas));
  return areas;
}

// TAOSCAN_DUMP=prefix writes every area's vertices (x y z as hex floats, then
// the flags) to prefix.<part>.<mode>, so that results can be compared bit for
// bit across changes.
void DumpAreas(const char* part, int32_t mode, const TRACELISTNODE_t* areas) {
  const char* prefix = std::getenv("TAOSCAN_DUMP");
  if (prefix == nullptr) return;
  const std::string path = std::string(prefix) + "." + part + "." + std::to_string(mode);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  (void)TraceListForEach(areas, [&](const TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      std::fprintf(file, "%a %a %a %d\n", v.x, v.y, v.z, static_cast<int>(v.flags));
    });
    std::fprintf(file, "--\n");
  });
  std::fclose(file);
}

// ---- Benchmarks ------------------------------------------------------------------------

// Argument: the mode (0 or 256).
void BM_TerrainSlopeAreas(benchmark::State& state) {
  const auto mode = static_cast<int32_t>(state.range(0));
  TerrainRig& rig = Terrain();
  const Reference& reference = TerrainReference();
  Figures figures;
  for (auto _ : state) {
    SbuffHandle sbuff = NewSbuff();
    TraceListPtr areas(Scan(rig.context, mode, sbuff.get()));
    state.PauseTiming();
    DumpAreas("terrain", mode, areas.get());
    figures = Compare(areas.get(), reference);
    areas.reset();
    sbuff.reset();
    state.ResumeTiming();
  }
  const int64_t positions = GridPositions(rig.context);
  state.SetLabel(mode == SLOPE_STEEP ? "terrain steep" : "terrain shallow");
  state.counters["positions_per_s"] =
      benchmark::Counter(static_cast<double>(positions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["boundaries"] = static_cast<double>(figures.boundaries);
  state.counters["vertices"] = static_cast<double>(figures.vertices);
  state.counters["cell_mm"] = reference.grid.cell;
  state.counters["max_from_ref_mm"] = figures.largest;
  state.counters["within_cell"] = figures.withinCell;
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
}
BENCHMARK(BM_TerrainSlopeAreas)->Arg(SLOPE_STEEP)->Arg(SLOPE_SHALLOW)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->UseRealTime();

// The reference alone: brute-force samples, normals, GDAL's contours.
void BM_Reference(benchmark::State& state) {
  size_t segments = 0;
  for (auto _ : state) segments = BuildReference().segments;
  state.SetLabel("terrain brute-force drop + GDAL contours");
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Argument: the mode (0 or 256).
void BM_HemisphereSlopeAreas(benchmark::State& state) {
  const auto mode = static_cast<int32_t>(state.range(0));
  static FinishRig rig(FinishPart::Hemisphere, kTolerance);
  const double circle = (kSphere + kBallRadius) / std::sqrt(2.0);
  double largest = 0;
  int64_t vertices = 0;
  for (auto _ : state) {
    SbuffHandle sbuff = NewSbuff();
    TraceListPtr areas(Scan(rig.context, mode, sbuff.get()));
    state.PauseTiming();
    DumpAreas("hemisphere", mode, areas.get());
    largest = 0;
    vertices = 0;
    (void)TraceListForEach(areas.get(), [&](const TRACELISTNODE_t* node) {
      double high = 0, deviation = 0;
      TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) {
        const double r = std::hypot(v.x, v.y);
        high = std::max(high, r);
        deviation = std::max(deviation, std::fabs(r - circle));
        ++vertices;
      });
      if (high < kSphere) largest = std::max(largest, deviation);  // the inner boundary
    });
    areas.reset();
    sbuff.reset();
    state.ResumeTiming();
  }
  state.SetLabel(mode == SLOPE_STEEP ? "hemisphere steep" : "hemisphere shallow");
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["max_from_limit_mm"] = largest;
}
BENCHMARK(BM_HemisphereSlopeAreas)->Arg(SLOPE_STEEP)->Arg(SLOPE_SHALLOW)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();

void BM_ContourHill(benchmark::State& state) {
  TerrainRig& rig = Terrain();
  CUTPARAMS_t cut{};
  cut.insideTolerance = cut.outsideTolerance = kTolerance;
  cut.stepType = 1;
  cut.stepDistance = 1;
  cut.hillSlopeAngle = 45;
  cut.wallDirectionMode = 2;
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 1;
  clearance.partOffset = 2.0;
  STOCK_t stock{};
  stock.type = STOCK_BOX;
  stock.box = rig.part.get()->box;
  const POINT3_t none{0, 0, 0};
  GEOM_t* shape = nullptr;
  BenchCheck(GeomCreateBoxStock(&stock.box, &none, &shape));
  stock.shape = shape;
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int64_t cuts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsBuildPrologue(0, u"bench", nullptr, nullptr, origin, axes, &toolpath));
    SbuffHandle sbuff = NewSbuff();
    state.ResumeTiming();
    MACHCTX_t* context = rig.context;
    BenchCheck(Path3AxisContourHill(nullptr, &stock, kMaxCell, sbuff.get(), nullptr, &cut, &engage, &clearance,
                                    nullptr, &context, toolpath));
    state.PauseTiming();
    cuts = ClsCountMotionRecords(toolpath);
    (void)ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  GeomFree(&shape);
  state.SetLabel("terrain walls along and across");
  state.counters["motion_records"] = static_cast<double>(cuts);
}
BENCHMARK(BM_ContourHill)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
