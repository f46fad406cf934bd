// Z-level roughing regions and height-buffer contours.
//
// BM_ScanRoughLevels: the roughing regions between a block stock and a
// generated mould core (a smooth dome 30 high over a 100 x 100 plate,
// 40k faces) with a ball of radius 3, at 20 and 100 levels; reports the
// time per level.
// BM_ContourLevels beside BM_GdalContours: the contours of a 1000 x 1000
// height buffer (sum of smooth bumps) at 10 and 100 fixed levels, ours
// written to a toolpath, GDAL's into a memory layer; reports the time per
// level and the number of lines.
// BM_IntersectLevelWithRegion beside BM_ClipperIntersection: a
// 10,000-vertex star level against a 1,000-vertex wavy region; reports the
// area of the result and its relative difference from Clipper's.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>
#include <polyclipping/clipper.hpp>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "cls.h"
#include "gbuff.h"
#include "geom.h"
#include "meshinputs.h"
#include "mtool.h"
#include "proj.h"
#include "sbuff.h"
#include "stock.h"
#include "tah.h"
#include "tahcontainment.h"
#include "tahrough.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace {

// Model units, shared by the benchmarks below. The stock top at 35 lies 5 above the dome's peak at
// 30, and the highest roughing level, kCoreHeight + 2 = 32, falls between the two, so the first
// levels meet stock but no core.
constexpr double kBall = 3;
constexpr double kTolerance = 0.01;
constexpr double kCore = 50;
constexpr double kCoreHeight = 30;
constexpr double kStockTop = 35;

// Builds the projection context for the ball tool over a part. The tool is released once the
// context exists, while the context passes to the caller, who releases it with ProjMachCtxFree.
MACHCTX_t* BallContext(GEOM_t* part) {
  MILLTOOL_t* tool = nullptr;
  BenchCheck(MToolCreate(u"Bench", 1, 2 * kBall, kBall, 40, 80, 0, 0, 0, 0, MILL_BALL, 0, 0, 40, 0, nullptr, &tool));
  MACHCTX_t* context = nullptr;
  BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, part, &context));
  MToolFree(&tool);
  return context;
}

// The s-buffers start as zeroed memory with no separate init call; each one is used for a single
// scan and then released with SBuffFree.
SBUFF_t* NewSbuff() { return static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t))); }

// Both geometries, their contexts and the stock box for the roughing scan, owned here as one unit.
// A mesh that can't be built aborts the program, since no timing would mean anything without it.
struct RoughSetup {
  GEOM_t* core = nullptr;
  GEOM_t* block = nullptr;
  MACHCTX_t* coreContext = nullptr;
  MACHCTX_t* blockContext = nullptr;
  STOCK_t stock{};

  RoughSetup() {
    core = BenchGeom(BenchWeldedGridMesh(140, 140, [](int32_t i, int32_t j) {
      // Nodes lie one unit apart starting at -70, so the mesh begins 10 outside the stock box's
      // edge at -60.
      const double x = -70 + i, y = -70 + j;
      const double r = std::hypot(x, y);
      // A squared cosine: 30 at the centre, 15 at r = 25 and 0 at r = 50. Its slope is zero at
      // both ends, so the dome runs into the flat plate without a crease.
      const double z = r < kCore ? kCoreHeight * std::pow(std::cos(0.5 * MATH_PI * r / kCore), 2) : 0.0;
      return POINT3_t{x, y, z};
    }));
    // The stock's upper face as a flat sheet at z = 35. Indices 0 and 2 give -60 and 60, matching
    // the x and y limits of stock.box, so change the two together.
    block = BenchGeom(BenchWeldedGridMesh(2, 2, [](int32_t i, int32_t j) {
      return POINT3_t{-60.0 + 120.0 * i / 2, -60.0 + 120.0 * j / 2, kStockTop};
    }));
    if (core == nullptr || block == nullptr) std::abort();
    coreContext = BallContext(core);
    blockContext = BallContext(block);
    stock.box = BOX_t{-60, -60, 0, 60, 60, kStockTop};
  }
  ~RoughSetup() {
    // The contexts were built on the geometries, so they go first.
    ProjMachCtxFree(&coreContext);
    ProjMachCtxFree(&blockContext);
    GeomFree(&core);
    GeomFree(&block);
  }
};

// Built on the first call and then shared by the runs at 20 and 100 levels. The benchmark calls it
// before its loop, which keeps meshing and context building out of the times.
RoughSetup& Rough() {
  static RoughSetup setup;
  return setup;
}

// Evenly spaced heights from top down to bottom, both included: 20 levels from 32 to 1 are 31 /
// 19, about 1.63, apart. The max() avoids a division by zero for a single level, which then lies
// at top. A count of 0 returns a null list.
ZLEVEL_t* EvenLevels(int32_t count, double top, double bottom) {
  ZLEVEL_t* levels = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    ZLEVEL_t* level = nullptr;
    BenchCheck(TahLevelCreate(top - (top - bottom) * i / std::max(count - 1, 1), &level));
    TahLevelListAppend(level, &levels);
  }
  return levels;
}

void BM_ScanRoughLevels(benchmark::State& state) {
  RoughSetup& setup = Rough();
  const auto count = static_cast<int32_t>(state.range(0));
  int64_t loops = 0;
  for (auto _ : state) {
    // Everything in the loop is timed, including making and freeing the levels and s-buffers and
    // counting the loops. The levels need rebuilding each time because the scan stores its
    // boundaries in them.
    ZLEVEL_t* levels = EvenLevels(count, kCoreHeight + 2, 1);
    SBUFF_t* partSbuff = NewSbuff();
    SBUFF_t* stockSbuff = NewSbuff();
    BenchCheck(TahScanRoughLevels(nullptr, 0, 0, &setup.stock, 0, 0.5, 1.0, setup.coreContext, partSbuff,
                                  setup.blockContext, stockSbuff, nullptr, &levels));
    loops = 0;
    // The level list is a ring, so the walk ends on returning to its head. The body runs before
    // that test and therefore needs at least one level.
    for (ZLEVEL_t* level = levels;;) {
      loops += TraceListCount(level->boundaries);
      level = level->next;
      if (level == levels) break;
    }
    TahLevelListFree(&levels);
    (void)SBuffFree(&partSbuff);
    (void)SBuffFree(&stockSbuff);
  }
  state.counters["loops"] = static_cast<double>(loops);
  // The rate is levels per second, and kInvert turns it into seconds per level: one iteration of
  // 20 levels in 4 s reports 0.2.
  state.counters["per_level"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanRoughLevels)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- Contours of a height buffer ------------------------------------------------

constexpr int32_t kNodes = 1000;
// Distance between neighbouring nodes in x and y; 1000 nodes span 99.9.
constexpr double kSpacing = 0.1;

// Height of the test surface at a point: twelve Gaussian bumps, each stored as centre x, centre y,
// size and height. A bump falls to 1/e of its height at a distance equal to its size. The fixed
// seed and the static table give the same surface on every call.
double Field(double x, double y) {
  static const std::vector<std::array<double, 4>> bumps = [] {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0, kNodes * kSpacing), size(5, 20), height(5, 30);
    std::vector<std::array<double, 4>> all;
    for (int32_t k = 0; k < 12; ++k) all.push_back({at(random), at(random), size(random), height(random)});
    return all;
  }();
  double z = 0;
  for (const auto& b : bumps) z += b[3] * std::exp(-((x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1])) / (b[2] * b[2]));
  return z;
}

struct ContourSetup {
  GBUFF_t* buffer = nullptr;
  GEOM_t* part = nullptr;
  MACHCTX_t* context = nullptr;
  std::vector<float> band;  // GDAL's lines along x
  double top = 0;

  ContourSetup() {
    buffer = static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t)));
    GBuffInit(buffer);
    // From 0.2 to 99.7 is 995 steps, or 996 nodes, per axis. The update has to widen this by four
    // nodes to reach kNodes, which the check below enforces because the fill loops and GDAL's
    // raster both assume that size.
    const GBUFFRANGE_t range{2 * kSpacing, (kNodes - 3) * kSpacing, 2 * kSpacing, (kNodes - 3) * kSpacing, 0, 0};
    BenchCheck(GBuffUpdate(GBUFF_LAYER_Z, nullptr, nullptr, &range, -1000.0, kSpacing, 0.01, nullptr, buffer));
    if (buffer->nx != kNodes || buffer->ny != kNodes) std::abort();
    band.resize(static_cast<size_t>(kNodes) * kNodes);
    for (int32_t i = 0; i < kNodes; ++i) {
      for (int32_t j = 0; j < kNodes; ++j) {
        const double z = Field(buffer->xmin + i * kSpacing, buffer->ymin + j * kSpacing);
        buffer->z[GBuffIndex(buffer, i, j)] = static_cast<float>(z);
        buffer->flags[GBuffIndex(buffer, i, j)] = GBUFF_CELL_HAS_Z;
        // GDAL reads the band line by line with x running fastest, whereas the buffer's own order
        // is left to GBuffIndex. Both receive the same float, so the two contourers work on
        // identical heights.
        band[static_cast<size_t>(i) + static_cast<size_t>(j) * kNodes] = static_cast<float>(z);
        top = std::max(top, z);
      }
    }
    // A flat patch that only gives BallContext a part to work on; the heights to be contoured are
    // those written into the buffer above.
    part = BenchGeom(BenchWeldedGridMesh(2, 2, [](int32_t i, int32_t j) { return POINT3_t{1.0 * i, 1.0 * j, 0}; }));
    context = BallContext(part);
  }
  ~ContourSetup() {
    (void)GBuffFree(&buffer);
    ProjMachCtxFree(&context);
    GeomFree(&part);
  }
};

ContourSetup& Contour() {
  static ContourSetup setup;
  return setup;
}

// Heights in descending order, strictly between 0 and top for the values used here. With top = 33
// and count = 10 they run from 30.0123 to 3.0123 in steps of 3.
std::vector<double> FixedLevels(int32_t count, double top) {
  std::vector<double> heights;
  for (int32_t i = 0; i < count; ++i) heights.push_back(top * (count - i) / (count + 1) + 0.0123);
  return heights;
}

void BM_ContourLevels(benchmark::State& state) {
  ContourSetup& setup = Contour();
  const auto count = static_cast<int32_t>(state.range(0));
  const std::vector<double> heights = FixedLevels(count, setup.top);
  int64_t records = 0;
  for (auto _ : state) {
    ZLEVEL_t* levels = nullptr;
    for (const double z : heights) {
      ZLEVEL_t* level = nullptr;
      BenchCheck(TahLevelCreate(z, &level));
      TahLevelListAppend(level, &levels);
    }
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    BenchCheck(TahContourLevels(0, nullptr, 1, setup.top + 10, setup.context, setup.buffer, levels, toolpath));
    records = 0;
    // An empty toolpath has a null head; otherwise the records form a ring. This counts records of
    // every kind, so it is not the same quantity as the line count of BM_GdalContours.
    if (toolpath->records != nullptr) {
      for (CLSToolOp_t* node = toolpath->records;;) {
        ++records;
        node = BsListNext(node);
        if (node == toolpath->records) break;
      }
    }
    ClsDestroy(&toolpath);
    TahLevelListFree(&levels);
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["per_level"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ContourLevels)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

struct DatasetCloser {
  void operator()(void* handle) const { GDALClose(static_cast<GDALDatasetH>(handle)); }
};
using GdalHandle = std::unique_ptr<void, DatasetCloser>;

void BM_GdalContours(benchmark::State& state) {
  ContourSetup& setup = Contour();
  GDALAllRegister();
  const auto count = static_cast<int32_t>(state.range(0));
  std::vector<double> heights = FixedLevels(count, setup.top);
  // GDAL expects fixed levels in ascending order, and FixedLevels returns them descending.
  std::sort(heights.begin(), heights.end());
  GdalHandle dataset(GDALCreate(GDALGetDriverByName("MEM"), "", kNodes, kNodes, 1, GDT_Float32, nullptr));
  // GDAL places the origin at the outer corner of the first pixel. Moving it back by half a cell
  // puts pixel centres on the buffer's nodes, so contours from both sides share one coordinate
  // frame.
  double transform[6] = {setup.buffer->xmin - 0.5 * kSpacing, kSpacing, 0, setup.buffer->ymin - 0.5 * kSpacing, 0,
                         kSpacing};
  BenchCheck(GDALSetGeoTransform(dataset.get(), transform) == CE_None ? 0 : -1);
  BenchCheck(GDALRasterIO(GDALGetRasterBand(dataset.get(), 1), GF_Write, 0, 0, kNodes, kNodes, setup.band.data(),
                          kNodes, kNodes, GDT_Float32, 0, 0) == CE_None
                 ? 0
                 : -1);
  int64_t lines = 0;
  for (auto _ : state) {
    // A new layer per iteration keeps lines from piling up in the count. Creating and closing it
    // is timed, while the source raster is filled once before the loop.
    GdalHandle sink(GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayerH layer = GDALDatasetCreateLayer(sink.get(), "contour", nullptr, wkbLineString, nullptr);
    OGRFieldDefnH field = OGR_Fld_Create("z", OFTReal);
    BenchCheck(OGR_L_CreateField(layer, field, TRUE) == OGRERR_NONE ? 0 : -1);
    OGR_Fld_Destroy(field);
    // Interval and base are 0 because the explicit level list is used instead. The -1 means no ID
    // field is written, and the 0 after it sends the height to field "z".
    BenchCheck(GDALContourGenerate(GDALGetRasterBand(dataset.get(), 1), 0.0, 0.0, count, heights.data(), FALSE, 0.0,
                                   layer, -1, 0, nullptr, nullptr) == CE_None
                   ? 0
                   : -1);
    lines = OGR_L_GetFeatureCount(layer, TRUE);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["per_level"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GdalContours)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// ---- A level against a region ------------------------------------------------------

constexpr double kClipperScale = 1e6;

// Points run counter-clockwise and the first is not repeated at the end. With wobble below 1 the
// radius stays positive, so the loop cannot cross itself.
std::vector<POINT3_t> StarLoop(int32_t count, double radius, double wobble, int32_t lobes, double phase) {
  std::vector<POINT3_t> points;
  for (int32_t k = 0; k < count; ++k) {
    const double a = MATH_TWO_PI * k / count;
    const double r = radius * (1 + wobble * std::sin(lobes * a + phase));
    points.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  return points;
}

TRACE_t* LoopTrace(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  // Runs one step past the end, where the modulo returns to point 0, so the trace closes on a
  // repeat of its first vertex: 1,000 points give 1,001 vertices. The list must not be empty.
  for (size_t k = 0; k <= points.size(); ++k) {
    TRACEVERTEX_t vertex{};
    const POINT3_t& p = points[k % points.size()];
    vertex.x = p.x;
    vertex.y = p.y;
    BenchCheck(RingAppend(trace, &vertex));
  }
  return trace;
}

// The radius swings between 32 and 48 over 37 lobes. The loop is built once, on first use, and
// reused after that.
const std::vector<POINT3_t>& LevelLoop() {
  static const std::vector<POINT3_t> loop = StarLoop(10000, 40, 0.2, 37, 0.0);
  return loop;
}
// The radius swings between 32.3 and 43.7 over 11 lobes, and the centre is shifted by 3 in x, so
// this outline weaves in and out of the level's.
const std::vector<POINT3_t>& RegionLoop() {
  static const std::vector<POINT3_t> loop = [] {
    std::vector<POINT3_t> points = StarLoop(1000, 38, 0.15, 11, 0.3);
    for (POINT3_t& p : points) p.x += 3;
    return points;
  }();
  return loop;
}

// Area common to both loops by Clipper, in model units. Coordinates are scaled by 1e6 and rounded
// to integers, so the area comes out scaled by 1e12 and is divided back. Holes have negative area
// in Clipper, which makes the sum a net area.
double ClipperArea() {
  auto path = [](const std::vector<POINT3_t>& points) {
    ClipperLib::Path result;
    for (const POINT3_t& p : points) {
      result.emplace_back(static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                          static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale)));
    }
    return result;
  };
  ClipperLib::Clipper clipper;
  clipper.AddPath(path(LevelLoop()), ClipperLib::ptSubject, true);
  clipper.AddPath(path(RegionLoop()), ClipperLib::ptClip, true);
  ClipperLib::Paths solution;
  clipper.Execute(ClipperLib::ctIntersection, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  double area = 0;
  for (const ClipperLib::Path& p : solution) area += ClipperLib::Area(p);
  return area / (kClipperScale * kClipperScale);
}

void BM_IntersectLevelWithRegion(benchmark::State& state) {
  double area = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The intersection changes the level's boundaries in place, so each iteration needs a new
    // level and region. They are built and freed with the clock stopped, leaving only the
    // intersection timed.
    ZLEVEL_t* level = nullptr;
    BenchCheck(TahLevelCreate(0.0, &level));
    BenchCheck(TraceListAppendTrace(LoopTrace(LevelLoop()), &level->boundaries));
    TRACENEST_t* region = nullptr;
    BenchCheck(TraceNestCreate(LoopTrace(RegionLoop()), &region));
    state.ResumeTiming();
    BenchCheck(TahIntersectLevelWithRegion(1, region, level));
    state.PauseTiming();
    area = 0;
    for (TRACELISTNODE_t* node = level->boundaries; node != nullptr;) {
      double a = 0;
      int32_t turn = 0;
      BenchCheck(TraceArea(node->trace, &a));
      BenchCheck(TraceGetOrientation(node->trace, &turn));
      // Weighting each loop by its orientation makes holes subtract from the outlines around them.
      area += a * turn;
      node = BsListNext(node);
      if (node == level->boundaries) break;
    }
    TahLevelListFree(&level);
    TraceNestListFree(&region);
    state.ResumeTiming();
  }
  const double reference = ClipperArea();
  // The sign depends on which way the outer loops turn, so only the magnitude is reported and
  // compared with Clipper's.
  state.counters["area"] = std::fabs(area);
  state.counters["relative_to_clipper"] = std::fabs(std::fabs(area) - reference) / reference;
}
BENCHMARK(BM_IntersectLevelWithRegion)->Unit(benchmark::kMillisecond);

void BM_ClipperIntersection(benchmark::State& state) {
  double area = 0;
  // Unlike its counterpart above, this also times the conversion to integer paths and the area
  // sum.
  for (auto _ : state) area = ClipperArea();
  state.counters["area"] = area;
}
BENCHMARK(BM_ClipperIntersection)->Unit(benchmark::kMillisecond);

}  // namespace
