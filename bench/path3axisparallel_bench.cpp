// Parallel finishing raster over two parts with a ball of radius 3 (scallop
// 0.01, tolerances 0.01): a hemisphere of radius 50 (200k faces) and a
// terrain (100k faces). The whole raster core beside the same lines dropped
// by the line projector alone (ratio = raster time over projection time; the
// cleanings, simplification and output may add at most 25%). Counters:
// written cutting points per second, cutting points per metre and gouges
// (written positions more than the inside tolerance below the drop over a
// grid of all the part's triangles; must be 0).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "array.h"
#include "bench_check.h"
#include "finish_rig.h"
#include "cls.h"
#include "clsmotion.h"
#include "geom.h"
#include "grid.h"
#include "meshinputs.h"
#include "mopparams.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "path3axis.h"
#include "path3axisparallel.h"
#include "proj.h"
#include "tpos.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kScallop = 0.01;

using Part = FinishPart;

struct Rig : FinishRig {
  explicit Rig(Part part) : FinishRig(part, kTol) {}

  // Cutting positions of the toolpath: count, XY length between
  // consecutive ones of a pass, and those below the reference drop.
  void Measure(const CLS_t* toolpath, double* points, double* metres, double* gouges) const {
    *points = *metres = *gouges = 0;
    if (toolpath->records == nullptr) return;
    int32_t code = -1;
    bool previousCut = false;
    POINT3_t previous{};
    const CLSToolOp_t* record = toolpath->records;
    do {
      if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
      if (record->type == CLS_GOTO) {
        const POINT3_t p = *static_cast<const POINT3_t*>(record->payload);
        const bool cut = ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1;
        if (cut) {
          *points += 1;
          if (previousCut) *metres += std::hypot(p.x - previous.x, p.y - previous.y) / 1000;
          TOOLPOS_t drop{};
          BenchCheck(TPosAtPoint(context->tool, &p, geom, reference, nullptr, &drop));
          if ((drop.flags & TPOS_FOUND) != 0 && p.z < drop.tip.z - kTol) *gouges += 1;
        }
        previousCut = cut;
        previous = p;
      }
      record = BsListNext(record);
    } while (record != toolpath->records);
  }
};

Rig& RigOf(Part part) {
  static Rig hemisphere(Part::Hemisphere);
  static Rig terrain(Part::Terrain);
  return part == Part::Hemisphere ? hemisphere : terrain;
}

const char* PartName(Part part) { return part == Part::Hemisphere ? "hemisphere 200k" : "terrain 100k"; }

CUTPARAMS_t Settings() {
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = 3;
  cut.scallopHeight = kScallop;
  cut.cutMethod = 2;
  return cut;
}

void BM_ContourFinishRaster(benchmark::State& state) {
  const Part part = static_cast<Part>(state.range(0));
  Rig& rig = RigOf(part);
  CUTPARAMS_t cut = Settings();
  ENGRETPARAMS_t engageRetract{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 1;
  clearance.partOffset = 5;
  double points = 0, metres = 0, gouges = 0;
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    BenchCheck(Path3AxisContourFinishRaster(nullptr, nullptr, rig.context, &cut, &engageRetract, &clearance, nullptr,
                                            nullptr, nullptr, toolpath));
    state.PauseTiming();
    rig.Measure(toolpath, &points, &metres, &gouges);
    (void)ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["points/m"] = metres > 0 ? points / metres : 0;
  state.counters["gouges"] = gouges;
  state.SetLabel(PartName(part));
}

// The raster's lines (same box, step and extent) through the line projector only.
void BM_RasterLinesProjectedOnly(benchmark::State& state) {
  const Part part = static_cast<Part>(state.range(0));
  Rig& rig = RigOf(part);
  CUTPARAMS_t cut = Settings();
  BOX_t box = rig.geom->box;
  box.minX -= 2 * kTol;
  box.minY -= 2 * kTol;
  box.maxX += 2 * kTol;
  box.maxY += 2 * kTol;
  double step = 0;
  BenchCheck(Path3AxisStepover(&cut, rig.context->tool, &box, 0, &step));
  const double grow = MToolGetMaxRadius(0, rig.context->tool);
  box.minX -= grow;
  box.minY -= grow;
  box.maxX += grow;
  box.maxY += grow;
  ARRAY_t* positions = nullptr;
  BenchCheck(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &positions));
  PROJECTOR_t* projector = nullptr;
  BenchCheck(ProjectorCreate(rig.context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector));
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (int32_t k = 1;; ++k) {
      POINT3_t a{box.minX, box.minY + k * step, 0}, b{box.maxX, box.minY + k * step, 0};
      BenchCheck(ProjectorSetSegment(&a, &b, projector));
      BenchCheck(ProjectorCompute(projector));
      count += positions->count;
      if (k * step > box.maxY - box.minY) break;
    }
  }
  state.counters["positions/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(PartName(part));
  ProjectorFree(&projector);
  ArrayFree(positions);
}

}  // namespace

BENCHMARK(BM_ContourFinishRaster)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RasterLinesProjectedOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
