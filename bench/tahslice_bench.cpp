// Level slicing through the s-buffer with a ball of radius 3 over the upper
// half of a sphere of radius 50 (about 80k faces) and over a generated mould
// core (about 200k faces): 1, 20 and 200 levels at cells 0.5 and 0.1 (the
// finer cell tiles the box 2 x 2). Reports the time per level and, for the
// hemisphere, the largest distance of a contour vertex from the analytic
// radius sqrt((R + r)^2 - (z + r)^2). Peer: the raster road at the same cell
// and levels, the tool-tip raster filled by the drop-cutter and GDAL's
// contours of it, with the same deviation measure on the hemisphere and, on
// the core, the largest distance of a vertex of the slicing's loops from
// GDAL's lines of its level (time ratio: this benchmark's time over the
// peer's at equal arguments).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "gbuffertoolpos.h"
#include "heap_kept.h"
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

// Each slicing frees its s-buffer's record pool (some 70 MB written at 200
// levels of the fine cell) and its grid memos; with glibc's defaults they
// come back as fresh pages at every call, zeroed by the kernel, and on a
// virtual machine that first touch swings with the host's paging. The raster
// road in the same program runs under the same heap.
const bool kHeapKept = BenchKeepHeap("TAHSLICE_HEAP_TRIM");

// The parts sliced: their mesh, the slicing box and the levels (one at
// single, or count from top down to 1).
enum class SlicePart : int32_t { Hemisphere = 0, MouldCore = 1 };

struct PartSpec {
  MESH_t* (*mesh)();
  BOX_t box;
  double top;
  double single;
};

PartSpec SpecOf(SlicePart part) {
  if (part == SlicePart::MouldCore) return {BenchMouldCoreMesh, {-60, -60, 0, 60, 60, 0}, 35, 15};
  return {BenchHemisphereMesh, {-56, -56, 0, 56, 56, 0}, 49, 25};
}

struct SliceSetup {
  GEOM_t* part = nullptr;
  MACHCTX_t* context = nullptr;

  explicit SliceSetup(SlicePart which) {
    part = BenchGeom(SpecOf(which).mesh());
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
  SliceSetup(const SliceSetup&) = delete;
  SliceSetup& operator=(const SliceSetup&) = delete;
};

SliceSetup& Setup(SlicePart which) {
  static SliceSetup hemisphere(SlicePart::Hemisphere);
  if (which == SlicePart::Hemisphere) return hemisphere;
  static SliceSetup core(SlicePart::MouldCore);
  return core;
}

// The levels of a run: one at the part's single height, or count from its
// top down to 1.
std::vector<double> LevelHeights(SlicePart part, int32_t count) {
  const PartSpec spec = SpecOf(part);
  std::vector<double> heights;
  for (int32_t i = 0; i < count; ++i) {
    heights.push_back(count == 1 ? spec.single : spec.top - (spec.top - 1) * i / (count - 1));
  }
  return heights;
}

ZLEVEL_t* MakeLevels(const std::vector<double>& heights) {
  ZLEVEL_t* levels = nullptr;
  for (const double z : heights) {
    ZLEVEL_t* level = nullptr;
    BenchCheck(TahLevelCreate(z, &level));
    TahLevelListAppend(level, &levels);
  }
  return levels;
}

// Calls visit(level, vertex) for every contour vertex of the levels.
template <typename Visit>
void ForEachContourVertex(ZLEVEL_t* levels, Visit visit) {
  ZLEVEL_t* level = levels;
  do {
    for (TRACELISTNODE_t* node = level->boundaries; node != nullptr;) {
      RINGNODE_t* vertex = node->trace->first;
      do {
        visit(*level, *TraceNodeVertex(vertex));
        vertex = static_cast<RINGNODE_t*>(vertex->next);
      } while (vertex != node->trace->first);
      node = static_cast<TRACELISTNODE_t*>(node->next);
      if (node == level->boundaries) break;
    }
    level = level->next;
  } while (level != levels);
}

int32_t LoopCount(ZLEVEL_t* levels) {
  int32_t loops = 0;
  ZLEVEL_t* level = levels;
  do {
    loops += TraceListCount(level->boundaries);
    level = level->next;
  } while (level != levels);
  return loops;
}

// The slicing of the part at the levels into a new level list.
ZLEVEL_t* SliceLevels(const SliceSetup& setup, SlicePart part, const std::vector<double>& heights, double cell) {
  ZLEVEL_t* levels = MakeLevels(heights);
  auto* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  LEVELSLICE_t request{1, levels, nullptr, 0};
  const BOX_t box = SpecOf(part).box;
  BenchCheck(TahSliceLevelsBySBuff(nullptr, cell, 10, &box, setup.context, sbuff, &request, levels));
  (void)SBuffFree(&sbuff);
  return levels;
}

// The largest distance of a contour vertex from the analytic radius.
double LargestDeviation(ZLEVEL_t* levels) {
  double worst = 0;
  ForEachContourVertex(levels, [&](const ZLEVEL_t& level, const TRACEVERTEX_t& v) {
    const double radius = std::sqrt((kSphere + kBall) * (kSphere + kBall) - (level.z + kBall) * (level.z + kBall));
    worst = std::max(worst, std::fabs(std::hypot(v.x, v.y) - radius));
  });
  return worst;
}

// TAHSLICE_DUMP=prefix writes every contour vertex (level, x y z as hex
// floats, tags and flags) to prefix.<part>.<levels>.<cell>, so that results
// can be compared bit for bit across changes.
void DumpContours(SlicePart part, int32_t count, int64_t cell, ZLEVEL_t* levels) {
  const char* prefix = std::getenv("TAHSLICE_DUMP");
  if (prefix == nullptr) return;
  const std::string path = std::string(prefix) + "." + std::to_string(static_cast<int32_t>(part)) + "." +
                           std::to_string(count) + "." + std::to_string(cell);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  ZLEVEL_t* level = levels;
  do {
    std::fprintf(file, "level %a\n", level->z);
    (void)TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) -> int32_t {
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
        std::fprintf(file, "%a %a %a %d %d %d\n", v.x, v.y, v.z, static_cast<int>(v.tagA), static_cast<int>(v.tagB),
                     static_cast<int>(v.flags));
      });
      std::fprintf(file, "--\n");
      return 0;
    });
    level = level->next;
  } while (level != levels);
  std::fclose(file);
}

const char* PartName(SlicePart part) { return part == SlicePart::Hemisphere ? "hemisphere" : "mould core"; }

// Arguments: part, level count, cell in tenths of a millimetre.
void BM_Slice(benchmark::State& state) {
  const auto part = static_cast<SlicePart>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const double cell = static_cast<double>(state.range(2)) / 10;
  const SliceSetup& setup = Setup(part);
  const std::vector<double> heights = LevelHeights(part, count);
  double deviation = 0;
  int32_t loops = 0;
  bool dumped = false;
  for (auto _ : state) {
    ZLEVEL_t* levels = SliceLevels(setup, part, heights, cell);
    state.PauseTiming();
    if (!dumped) DumpContours(part, count, state.range(2), levels);
    dumped = true;
    if (part == SlicePart::Hemisphere) deviation = LargestDeviation(levels);
    loops = LoopCount(levels);
    TahLevelListFree(&levels);
    state.ResumeTiming();
  }
  state.SetLabel(PartName(part));
  state.counters["per_level_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (part == SlicePart::Hemisphere) state.counters["max_deviation_mm"] = deviation;
  state.counters["loops"] = loops;
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
}
BENCHMARK(BM_Slice)
    ->ArgsProduct({{0, 1}, {1, 20, 200}, {5, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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

// GDAL's contour lines: the level and the points of each line.
struct ContourLine {
  double z;
  std::vector<std::pair<double, double>> points;
};

// Contours of the band at the levels into a memory layer with the level in
// field 0, read back as lines.
std::vector<ContourLine> GdalContours(GDALDatasetH dataset, std::vector<double> heights) {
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
  std::vector<ContourLine> lines;
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    ContourLine line{OGR_F_GetFieldAsDouble(feature, 0), {}};
    OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
    for (int i = 0; i < OGR_G_GetPointCount(geometry); ++i) {
      line.points.emplace_back(OGR_G_GetX(geometry, i), OGR_G_GetY(geometry, i));
    }
    lines.push_back(std::move(line));
    OGR_F_Destroy(feature);
  }
  return lines;
}

// The largest distance of a line vertex from the analytic radius.
double LargestLineDeviation(const std::vector<ContourLine>& lines) {
  double worst = 0;
  for (const ContourLine& line : lines) {
    const double radius = std::sqrt((kSphere + kBall) * (kSphere + kBall) - (line.z + kBall) * (line.z + kBall));
    for (const auto& [x, y] : line.points) worst = std::max(worst, std::fabs(std::hypot(x, y) - radius));
  }
  return worst;
}

// The segments of the lines of one level in buckets of a 1 mm grid, for
// the distance of a point from the nearest of them (searched up to 2 mm).
class SegmentBuckets {
 public:
  void Add(double ax, double ay, double bx, double by) {
    const auto index = static_cast<int32_t>(segments_.size());
    segments_.push_back({ax, ay, bx, by});
    for (int64_t i = Cell(std::min(ax, bx)); i <= Cell(std::max(ax, bx)); ++i) {
      for (int64_t j = Cell(std::min(ay, by)); j <= Cell(std::max(ay, by)); ++j) buckets_[Key(i, j)].push_back(index);
    }
  }
  double Distance(double x, double y) const {
    double best = kReach;
    for (int64_t i = Cell(x) - 2; i <= Cell(x) + 2; ++i) {
      for (int64_t j = Cell(y) - 2; j <= Cell(y) + 2; ++j) {
        const auto found = buckets_.find(Key(i, j));
        if (found == buckets_.end()) continue;
        for (const int32_t k : found->second) best = std::min(best, SegmentDistance(segments_[k], x, y));
      }
    }
    return best;
  }

 private:
  static constexpr double kReach = 2;
  static int64_t Cell(double value) { return static_cast<int64_t>(std::floor(value)); }
  static int64_t Key(int64_t i, int64_t j) { return i * 1000003 + j; }
  static double SegmentDistance(const std::array<double, 4>& s, double x, double y) {
    const double dx = s[2] - s[0], dy = s[3] - s[1];
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((x - s[0]) * dx + (y - s[1]) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (s[0] + t * dx), y - (s[1] + t * dy));
  }
  std::vector<std::array<double, 4>> segments_;
  std::unordered_map<int64_t, std::vector<int32_t>> buckets_;
};

// Agreement of the two roads: the largest distance of a vertex of the
// slicing's loops from GDAL's lines of its level (at most 2 mm is searched)
// and the share of the vertices within a cell of them.
double LargestDisagreement(ZLEVEL_t* levels, const std::vector<ContourLine>& lines, double cell, double* share) {
  std::map<double, SegmentBuckets> byLevel;
  for (const ContourLine& line : lines) {
    SegmentBuckets& buckets = byLevel[line.z];
    for (size_t i = 1; i < line.points.size(); ++i) {
      buckets.Add(line.points[i - 1].first, line.points[i - 1].second, line.points[i].first, line.points[i].second);
    }
  }
  double worst = 0;
  int64_t vertices = 0, near = 0;
  ForEachContourVertex(levels, [&](const ZLEVEL_t& level, const TRACEVERTEX_t& v) {
    // GDAL labels a line with its level as the band's type holds it.
    auto found = byLevel.lower_bound(level.z - 1e-4);
    if (found != byLevel.end() && found->first > level.z + 1e-4) found = byLevel.end();
    const double distance = found == byLevel.end() ? 2.0 : found->second.Distance(v.x, v.y);
    worst = std::max(worst, distance);
    ++vertices;
    if (distance <= cell) ++near;
  });
  *share = vertices > 0 ? static_cast<double>(near) / static_cast<double>(vertices) : 1.0;
  return worst;
}

// The peer: the tool-tip raster at the same cell (capped by the ball's chord
// width at the tolerance), filled by the drop-cutter, then GDAL's contours
// at the same levels. Set-up (floor mesh, lattice) and the band copy are
// timed as the slicing's set-up is. Arguments as BM_Slice.
void BM_RasterRoad(benchmark::State& state) {
  const auto part = static_cast<SlicePart>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const double cell = static_cast<double>(state.range(2)) / 10;
  GDALAllRegister();
  SliceSetup setup(part);  // its own part: the raster adds and takes out a floor mesh
  const std::vector<double> heights = LevelHeights(part, count);
  std::vector<ContourLine> lines;
  for (auto _ : state) {
    auto raster = std::make_unique<CGBufferToolPos>(setup.context);
    raster->stepX = cell;
    BenchCheck(raster->Prepare());
    BenchCheck(raster->Fill());
    GdalHandle dataset = RasterAsDataset(*raster);
    lines = GdalContours(dataset.get(), heights);
    state.PauseTiming();
    state.counters["cell_mm"] = raster->stepX;
    raster.reset();
    state.ResumeTiming();
  }
  state.SetLabel(PartName(part));
  state.counters["per_level_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (part == SlicePart::Hemisphere) {
    state.counters["max_deviation_mm"] = LargestLineDeviation(lines);
  } else {
    ZLEVEL_t* levels = SliceLevels(Setup(part), part, heights, cell);
    double share = 0;
    state.counters["slice_to_lines_mm"] = LargestDisagreement(levels, lines, cell, &share);
    state.counters["within_cell"] = share;
    TahLevelListFree(&levels);
  }
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
}
BENCHMARK(BM_RasterRoad)
    ->ArgsProduct({{0, 1}, {1, 20, 200}, {5, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
