// Horizontal finishing from a level list to the toolpath with a ball of
// radius 3 over the upper half of a sphere of radius 50 (about 80k faces)
// and over a generated mould core (about 200k faces): both variants (the
// s-buffer slicing and the tool-tip raster), 10 and 50 levels, the region
// tree off and on, cell 0.5. Reports the time, the CL records, the cut and
// link length, the retracts and, on the hemisphere, the largest distance of
// a cut position from the analytic radius sqrt((R + r)^2 - (z + r)^2).
// Two references contour heights on the raster's cells (cell 0.5) with GDAL
// at the same levels (gdal_ms: the contouring alone). BM_Reference, the
// stricter: the production tool-tip raster filled by the projector, as the
// raster variant fills it. BM_BruteReference: the tests' brute-force
// drop-cutter sampled at the same nodes (sample_ms; max_height_diff_mm, its
// largest difference from the raster's heights). BM_ContourStage times a
// variant's contour stage alone, compared with the references at equal
// arguments: the raster's fill, tracing and crossings found again (fill_ms,
// trace_ms, refind_ms), or the s-buffer's slicing. TAHFINISH_BENCH_DUMP
// (see DumpToolpath, DumpContours) keeps the toolpaths and the raster's
// contours.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "box.h"
#include "bslist.h"
#include "cls.h"
#include "clsmotion.h"
#include "gbuffertoolpos.h"
#include "geom.h"
#include "heap_kept.h"
#include "meshinputs.h"
#include "mopparams.h"
#include "mtool.h"
#include "proj.h"
#include "sbuff.h"
#include "tah.h"
#include "tahfinish.h"
#include "tahscan.h"
#include "toolpath_rig.h"
#include "trace.h"

namespace {

// Each repetition frees the raster and its box and sweep arrays (some 16 MB);
// with glibc's defaults they come back as fresh pages, zeroed by the kernel
// at every call, and the reference in the same program pays the same.
const bool kHeapKept = BenchKeepHeap("TAHFINISH_HEAP_TRIM");

constexpr double kSphere = 50;
constexpr double kBall = 3;
constexpr double kTolerance = 0.01;
constexpr double kCell = 0.5;
constexpr double kClearance = 80;

enum class FinishPart : int32_t { Hemisphere = 0, MouldCore = 1 };
enum class Variant : int32_t { SBuffer = 0, GBuffer = 1 };

struct PartSpec {
  MESH_t* (*mesh)();
  double top;
};

PartSpec SpecOf(FinishPart part) {
  if (part == FinishPart::MouldCore) return {BenchMouldCoreMesh, 35};
  return {BenchHemisphereMesh, 49};
}

// Its own part and context per run: the raster adds and takes out a floor.
struct FinishSetup {
  GEOM_t* part = nullptr;
  MACHCTX_t* context = nullptr;

  explicit FinishSetup(FinishPart which) {
    part = BenchGeom(SpecOf(which).mesh());
    if (part == nullptr) std::abort();
    MILLTOOL_t* tool = nullptr;
    BenchCheck(MToolCreate(u"Bench", 1, 2 * kBall, kBall, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, part, &context));
    MToolFree(&tool);
  }
  ~FinishSetup() {
    ProjMachCtxFree(&context);
    GeomFree(&part);
  }
  FinishSetup(const FinishSetup&) = delete;
  FinishSetup& operator=(const FinishSetup&) = delete;
};

std::vector<double> LevelHeights(FinishPart part, int32_t count) {
  const double top = SpecOf(part).top;
  std::vector<double> heights;
  for (int32_t i = 0; i < count; ++i) heights.push_back(top - (top - 1) * i / (count - 1));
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

// Records, cut and link length, retracts and (hemisphere) the deviation of
// the cut positions from the analytic radius.
struct PathFigures {
  int64_t records = 0;
  double cut = 0;
  double link = 0;
  int64_t retracts = 0;
  double deviation = 0;
};

PathFigures Measure(const CLS_t* toolpath, bool hemisphere) {
  PathFigures figures;
  int32_t code = 0;
  bool have = false;
  POINT3_t last{};
  CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return figures;
  do {
    ++figures.records;
    if (record->type == CLS_COLOR) {
      code = ClsRecordColorCode(record);
      if (code == CLS_MOTION_RETRACT) ++figures.retracts;
    } else if (ClsIsPositionRecord(record)) {
      const POINT3_t p = *static_cast<const POINT3_t*>(record->payload);
      if (have) {
        const double step = std::sqrt(MathDot(MathSub(p, last), MathSub(p, last)));
        (code == CLS_MOTION_CUT ? figures.cut : figures.link) += step;
      }
      if (hemisphere && code == CLS_MOTION_CUT) {
        const double radius = std::sqrt((kSphere + kBall) * (kSphere + kBall) - (p.z + kBall) * (p.z + kBall));
        figures.deviation = std::max(figures.deviation, std::fabs(std::hypot(p.x, p.y) - radius));
      }
      last = p;
      have = true;
    }
    record = static_cast<CLSToolOp_t*>(record->next);
  } while (record != toolpath->records);
  return figures;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// With TAHFINISH_BENCH_DUMP naming a directory, every finishing run writes
// its toolpath there (positions as hexadecimal floats, one file per
// arguments): a change meant to keep the output is checked by comparing the
// files from before and after it.
void DumpToolpath(const benchmark::State& state, const CLS_t* toolpath) {
  const char* directory = std::getenv("TAHFINISH_BENCH_DUMP");
  if (directory == nullptr || toolpath->records == nullptr) return;
  std::string name = std::string(directory) + "/finish";
  for (int i = 0; i < 4; ++i) name += "_" + std::to_string(state.range(i));
  FILE* out = std::fopen((name + ".txt").c_str(), "w");
  if (out == nullptr) return;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (record->type == CLS_COLOR) {
      std::fprintf(out, "colour %d\n", ClsRecordColorCode(record));
    } else if (ClsIsPositionRecord(record)) {
      const POINT3_t p = *static_cast<const POINT3_t*>(record->payload);
      std::fprintf(out, "position %d %a %a %a\n", record->type, p.x, p.y, p.z);
    } else {
      std::fprintf(out, "record %d\n", record->type);
    }
    record = static_cast<const CLSToolOp_t*>(record->next);
  } while (record != toolpath->records);
  std::fclose(out);
}

// With TAHFINISH_BENCH_DUMP set, the raster's contour stage writes its
// contours there too (every vertex as hexadecimal floats, level by level).
void DumpContours(const benchmark::State& state, const std::vector<TRACELISTNODE_t*>& lists) {
  const char* directory = std::getenv("TAHFINISH_BENCH_DUMP");
  if (directory == nullptr) return;
  std::string name = std::string(directory) + "/contours";
  for (int i = 0; i < 3; ++i) name += "_" + std::to_string(state.range(i));
  FILE* out = std::fopen((name + ".txt").c_str(), "w");
  if (out == nullptr) return;
  for (TRACELISTNODE_t* list : lists) {
    std::fprintf(out, "level\n");
    (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {  // always 0
      std::fprintf(out, "trace\n");
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
        std::fprintf(out, "%a %a %a %a %a %a\n", vertex.x, vertex.y, vertex.z, vertex.pointA.x, vertex.pointA.y,
                     vertex.pointA.z);
      });
    });
  }
  std::fclose(out);
}

const char* PartName(FinishPart part) { return part == FinishPart::Hemisphere ? "hemisphere" : "mould core"; }

// Arguments: part, variant, level count, region tree.
void BM_Finish(benchmark::State& state) {
  const auto part = static_cast<FinishPart>(state.range(0));
  const auto variant = static_cast<Variant>(state.range(1));
  const auto count = static_cast<int32_t>(state.range(2));
  CUTPARAMS_t params{};
  params.regionTreeOn = static_cast<int32_t>(state.range(3));
  ENGRETPARAMS_t engage{};
  FinishSetup setup(part);
  const std::vector<double> heights = LevelHeights(part, count);
  PathFigures figures;
  for (auto _ : state) {
    state.PauseTiming();
    ZLEVEL_t* levels = MakeLevels(heights);
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    auto* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
    BenchCheck(ProjMachCtxRefresh(setup.context));
    state.ResumeTiming();
    if (variant == Variant::GBuffer) {
      BenchCheck(TahScanFinishByGBuffer(nullptr, 0, &params, &engage, kClearance, 1.0, setup.context, kCell, nullptr,
                                        levels, toolpath));
    } else {
      BenchCheck(TahScanFinishBySBuff(nullptr, 0, &params, &engage, kClearance, 1.0, setup.context, kCell, sbuff,
                                      nullptr, nullptr, levels, toolpath));
    }
    state.PauseTiming();
    figures = Measure(toolpath, part == FinishPart::Hemisphere);
    DumpToolpath(state, toolpath);
    (void)SBuffFree(&sbuff);
    (void)ClsDestroy(&toolpath);
    TahLevelListFree(&levels);
    state.ResumeTiming();
  }
  state.SetLabel(std::string(PartName(part)) + (variant == Variant::GBuffer ? " raster" : " s-buffer") +
                 (params.regionTreeOn != 0 ? " tree" : " list"));
  state.counters["records"] = static_cast<double>(figures.records);
  state.counters["cut_mm"] = figures.cut;
  state.counters["link_mm"] = figures.link;
  state.counters["retracts"] = static_cast<double>(figures.retracts);
  // Every run carries the same counters (the CSV reporter stops on a run
  // that adds one); only the hemisphere has an exact surface to measure.
  state.counters["max_deviation_mm"] = part == FinishPart::Hemisphere ? figures.deviation : std::nan("");
}
BENCHMARK(BM_Finish)
    ->ArgsProduct({{0, 1}, {0, 1}, {10, 50}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

struct DatasetCloser {
  void operator()(void* handle) const { GDALClose(static_cast<GDALDatasetH>(handle)); }
};
using GdalHandle = std::unique_ptr<void, DatasetCloser>;

// Heights on the raster's nodes (in its order) as a GDAL dataset over the
// same cells.
GdalHandle HeightsAsDataset(const CGBufferToolPos& raster, const float* heights) {
  GdalHandle dataset(GDALCreate(GDALGetDriverByName("MEM"), "", raster.rows, raster.cols, 1, GDT_Float32, nullptr));
  std::vector<float> band(static_cast<size_t>(raster.cells));
  for (int32_t row = 0; row < raster.rows; ++row) {
    for (int32_t col = 0; col < raster.cols; ++col) {
      band[static_cast<size_t>(row) + static_cast<size_t>(col) * raster.rows] =
          heights[static_cast<size_t>(col) + static_cast<size_t>(row) * raster.cols];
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

GdalHandle RasterAsDataset(const CGBufferToolPos& raster) { return HeightsAsDataset(raster, raster.values); }

int64_t GdalContourCount(GDALDatasetH dataset, std::vector<double> heights) {
  std::sort(heights.begin(), heights.end());
  GdalHandle source(GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr));
  OGRLayerH layer = GDALDatasetCreateLayer(source.get(), "contour", nullptr, wkbLineString, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("z", OFTReal);
  BenchCheck(OGR_L_CreateField(layer, field, TRUE) == OGRERR_NONE ? 0 : -1);
  OGR_Fld_Destroy(field);
  BenchCheck(GDALContourGenerate(GDALGetRasterBand(dataset, 1), 0.0, 0.0, static_cast<int>(heights.size()),
                                 heights.data(), FALSE, 0.0, layer, -1, 0, nullptr, nullptr) == CE_None
                 ? 0
                 : -1);
  return OGR_L_GetFeatureCount(layer, TRUE);
}

// The reference: the drop-cutter raster on the same cells, GDAL's contours.
// Arguments: part, level count.
void BM_Reference(benchmark::State& state) {
  const auto part = static_cast<FinishPart>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  GDALAllRegister();
  FinishSetup setup(part);
  const std::vector<double> heights = LevelHeights(part, count);
  int64_t lines = 0;
  double gdalMs = 0;
  for (auto _ : state) {
    auto raster = std::make_unique<CGBufferToolPos>(setup.context);
    raster->stepX = kCell;
    BenchCheck(raster->Prepare());
    BenchCheck(raster->Fill());
    GdalHandle dataset = RasterAsDataset(*raster);
    const auto start = std::chrono::steady_clock::now();
    lines = GdalContourCount(dataset.get(), heights);
    gdalMs = MillisecondsSince(start);
    state.PauseTiming();
    raster.reset();
    state.ResumeTiming();
  }
  state.SetLabel(PartName(part));
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["gdal_ms"] = gdalMs;
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
}
BENCHMARK(BM_Reference)->ArgsProduct({{0, 1}, {10, 50}})->Unit(benchmark::kMillisecond)->Iterations(1);

// The brute-force drop-cutter of the tests (tiled over the part, and over
// the raster's floor) at every node of the raster, contoured by GDAL at the
// same levels: the reference at the same cells without the production
// projector. The raster is prepared and filled outside the timing, for its
// nodes, its floor and the heights the samples are checked against
// (max_height_diff_mm, about 0 when both drop at the same positions).
// Arguments: part, level count.
void BM_BruteReference(benchmark::State& state) {
  const auto part = static_cast<FinishPart>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  GDALAllRegister();
  FinishSetup setup(part);
  const std::vector<double> heights = LevelHeights(part, count);
  const BOX_t partBox = setup.part->box;  // the floor widens it
  auto raster = std::make_unique<CGBufferToolPos>(setup.context);
  raster->stepX = kCell;
  BenchCheck(raster->Fill());
  const MILLTOOL_t& tool = *setup.context->tool;
  const DropPart floorDrop({BenchMeshTriangles(raster->floor)});
  std::vector<float> samples(static_cast<size_t>(raster->cells));
  int64_t lines = 0;
  double sampleMs = 0, gdalMs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const BenchTiledDrop drop({BenchPartTriangles(setup.part)}, partBox.minX, partBox.minY,
                              std::max(partBox.maxX - partBox.minX, partBox.maxY - partBox.minY), kBall + 1e-3);
    for (int32_t row = 0; row < raster->rows; ++row) {
      for (int32_t col = 0; col < raster->cols; ++col) {
        POINT3_t node{};
        raster->NodePoint(row, col, &node);
        const double tip = std::max(drop.Drop(tool, node.x, node.y), floorDrop.BruteDrop(tool, node.x, node.y));
        samples[static_cast<size_t>(col) + static_cast<size_t>(row) * raster->cols] = static_cast<float>(tip);
      }
    }
    sampleMs = MillisecondsSince(start);
    GdalHandle dataset = HeightsAsDataset(*raster, samples.data());
    start = std::chrono::steady_clock::now();
    lines = GdalContourCount(dataset.get(), heights);
    gdalMs = MillisecondsSince(start);
  }
  double largest = 0;
  for (int32_t i = 0; i < raster->cells; ++i) {
    largest = std::max(largest, std::fabs(static_cast<double>(samples[i]) - raster->values[i]));
  }
  state.SetLabel(PartName(part));
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["sample_ms"] = sampleMs;
  state.counters["gdal_ms"] = gdalMs;
  state.counters["max_height_diff_mm"] = largest;
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
}
BENCHMARK(BM_BruteReference)->ArgsProduct({{0, 1}, {10, 50}})->Unit(benchmark::kMillisecond)->Iterations(1);

// The contour stage of a variant alone, the counterpart of the reference:
// the raster filled, traced at every level and its crossings found again
// along the cell sides, or the s-buffer sliced at every level (as the
// finishing does it, without the clean-up, linking and writing after it).
// Counters: the fill, the tracing and the crossings found again (raster).
// Arguments: part, variant, level count.
void BM_ContourStage(benchmark::State& state) {
  const auto part = static_cast<FinishPart>(state.range(0));
  const auto variant = static_cast<Variant>(state.range(1));
  const auto count = static_cast<int32_t>(state.range(2));
  FinishSetup setup(part);
  const std::vector<double> heights = LevelHeights(part, count);
  int64_t traces = 0;
  double fillMs = 0, traceMs = 0, refindMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ZLEVEL_t* levels = MakeLevels(heights);
    BenchCheck(ProjMachCtxRefresh(setup.context));
    traces = 0;
    state.ResumeTiming();
    if (variant == Variant::GBuffer) {
      auto start = std::chrono::steady_clock::now();
      auto raster = std::make_unique<CGBufferToolPos>(setup.context);
      raster->stepX = kCell;
      BenchCheck(raster->Fill());
      fillMs = MillisecondsSince(start);
      start = std::chrono::steady_clock::now();
      std::vector<TRACELISTNODE_t*> lists(heights.size(), nullptr);
      BenchCheck(raster->TraceContoursOfLevels(count, heights.data(), lists.data()));
      traceMs = MillisecondsSince(start);
      start = std::chrono::steady_clock::now();
      BenchCheck(raster->TraceRegionsOfLevels(count, heights.data(), lists.data()));
      refindMs = MillisecondsSince(start);
      state.PauseTiming();
      DumpContours(state, lists);
      for (TRACELISTNODE_t*& list : lists) {
        traces += list != nullptr ? BsListCount(list) : 0;
        (void)TraceListFree(&list);
      }
      raster.reset();
      state.ResumeTiming();
    } else {
      auto* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
      BOX_t box = setup.part->box;
      BoxGrowBy(&box, 2.0 * kCell + TAHFINISH_REACH_FACTOR * kBall);
      LEVELSLICE_t request{1, levels, nullptr, 0};
      BenchCheck(TahSliceLevelsBySBuff(nullptr, kCell, 1.0, &box, setup.context, sbuff, &request, levels));
      state.PauseTiming();
      ZLEVEL_t* level = levels;
      do {
        traces += level->boundaries != nullptr ? BsListCount(level->boundaries) : 0;
        level = level->next;
      } while (level != levels);
      (void)SBuffFree(&sbuff);
      state.ResumeTiming();
    }
    state.PauseTiming();
    TahLevelListFree(&levels);
    state.ResumeTiming();
  }
  state.SetLabel(std::string(PartName(part)) + (variant == Variant::GBuffer ? " raster" : " s-buffer"));
  state.counters["traces"] = static_cast<double>(traces);
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
  if (variant == Variant::GBuffer) {
    state.counters["fill_ms"] = fillMs;
    state.counters["trace_ms"] = traceMs;
    state.counters["refind_ms"] = refindMs;
  }
}
BENCHMARK(BM_ContourStage)->ArgsProduct({{0, 1}, {0, 1}, {10, 50}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
