// Level slicing through the s-buffer over the upper half of a sphere of
// radius 50 (about 80k faces) with a ball of radius 3: 1, 20 and 200 levels
// at cells 0.5 and 0.1 (the finer cell tiles the box 2 x 2). Reports the
// time per level and the largest distance of a contour vertex from the
// analytic radius sqrt((R + r)^2 - (z + r)^2).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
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
    TahLevelListFree(&levels);
    (void)SBuffFree(&sbuff);
    state.ResumeTiming();
  }
  state.counters["per_level_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["max_deviation_mm"] = deviation;
}
BENCHMARK(BM_SliceHemisphere)
    ->ArgsProduct({{1, 20, 200}, {5, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
