// Marking the cut levels and reducing the feed at corners on Z-level
// toolpaths of 10^4 and 10^5 records: ten times the records should cost
// about ten times the time. Each level is a pocket wall with sharp corners,
// straight sides in several moves and one corner rounded by short moves,
// where the corner test steps over a finely divided curve.
#include <cmath>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "cls.h"
#include "clsappend.h"
#include "clscorner.h"
#include "clscutlevels.h"
#include "clsmotion.h"
#include "clsrange.h"

namespace {

constexpr double kSide = 50.0;
constexpr double kRound = 2.0;  // radius of the rounded corner
constexpr int32_t kSideMoves = 5;
constexpr int32_t kRoundMoves = 24;

void Goto(double x, double y, double z, CLS_t* toolpath) {
  const POINT3_t point{x, y, z};
  (void)ClsAppendGoto(&point, nullptr, toolpath);  // a benchmark input: memory is there
}

void Side(double x0, double y0, double x1, double y1, double z, CLS_t* toolpath) {
  for (int32_t i = 1; i <= kSideMoves; ++i) {
    const double t = static_cast<double>(i) / kSideMoves;
    Goto(x0 + t * (x1 - x0), y0 + t * (y1 - y0), z, toolpath);
  }
}

// One level: link down, the wall round (three sharp corners, one rounded), link up.
void AppendLevel(double z, CLS_t* toolpath) {
  (void)ClsAppendColor(CLS_MOTION_TRANSFER, toolpath);
  Goto(0, 0, 10, toolpath);
  (void)ClsAppendColor(CLS_MOTION_CUT, toolpath);
  Goto(0, 0, z, toolpath);
  Side(0, 0, kSide, 0, z, toolpath);
  Side(kSide, 0, kSide, kSide - kRound, z, toolpath);
  for (int32_t i = 1; i <= kRoundMoves; ++i) {
    const double angle = 0.5 * 3.141592653589793 * i / kRoundMoves;
    Goto(kSide - kRound + kRound * std::cos(angle), kSide - kRound + kRound * std::sin(angle), z, toolpath);
  }
  Side(kSide - kRound, kSide, 0, kSide, z, toolpath);
  Side(0, kSide, 0, 0, z, toolpath);
  (void)ClsAppendColor(CLS_MOTION_RETRACT, toolpath);
  Goto(0, 0, 10, toolpath);
}

CLS_t* ZLevelToolpath(int64_t records) {
  CLS_t* toolpath = nullptr;
  (void)ClsCreate(&toolpath);
  AppendLevel(0.0, toolpath);
  const int64_t perLevel = BsListCount(toolpath->records);
  for (int64_t count = perLevel, level = 1; count < records; count += perLevel, ++level) {
    AppendLevel(-0.5 * static_cast<double>(level), toolpath);
  }
  return toolpath;
}

void BM_CutLevelsApply(benchmark::State& state) {
  CLS_t* source = ZLevelToolpath(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    CLS_t* toolpath = nullptr;
    (void)ClsCopy(source, &toolpath);
    state.ResumeTiming();
    benchmark::DoNotOptimize(CCutLevelsToolpathModifier::Apply(toolpath));
    state.PauseTiming();
    (void)ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  (void)ClsDestroy(&source);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReduceFeedAtCorners(benchmark::State& state) {
  CLS_t* source = ZLevelToolpath(state.range(0));
  const CLSCORNERFEED_t feed{true, 1.0, 1.0, 3.0, 0.5, {100.0, 0.5, 2.0}};
  for (auto _ : state) {
    state.PauseTiming();
    CLS_t* toolpath = nullptr;
    (void)ClsCopy(source, &toolpath);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ClsReduceFeedAtCorners(ClsRangeOfToolpath(toolpath, toolpath->records), &feed));
    state.PauseTiming();
    (void)ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  (void)ClsDestroy(&source);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_CutLevelsApply)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceFeedAtCorners)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
