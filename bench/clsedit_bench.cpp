// Whole-toolpath edits over toolpaths of growing size: time per record should
// stay about flat (linear work).
#include <cstdint>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "cls.h"
#include "clsappend.h"
#include "clsedit.h"
#include "clsinstance.h"
#include "clsstats.h"
#include "feedparams.h"
#include "mop.h"

namespace {

// MOTION/START, then blocks of TRANSFER, CUT and positions: count records in all.
CLS_t* BuildToolpath(int32_t count) {
  CLS_t* toolpath = nullptr;
  (void)ClsCreate(&toolpath);  // cannot fail here
  (void)ClsAppendText(u"MOTION", u"START", toolpath);
  const POINT3_t axis{0, 0, 1};
  // Starts at 1 because the MOTION/START text above already counts as the first record.
  for (int32_t i = 1; i < count; ++i) {
    // A marker falls at i = 1, 51, 101 and so on, its colour alternating between 100 and 101, with
    // 49 positions after each full block. For count = 1000 that makes 20 markers and 979
    // positions.
    if (i % 50 == 1) {
      (void)ClsAppendColor(i % 100 == 1 ? 100 : 101, toolpath);
      continue;
    }
    // Positions run along rows of 97 points, one unit apart both ways: i = 200 gives x = 6, y = 2.
    const POINT3_t point{static_cast<double>(i % 97), static_cast<double>(i / 97), -1.0};
    (void)ClsAppendGoto(&point, &axis, toolpath);
  }
  return toolpath;
}

void BM_ClsReverse(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  CLS_t* toolpath = BuildToolpath(count);
  for (auto _ : state) {
    // Each pass reverses the toolpath the previous pass left; nothing is rebuilt between passes.
    benchmark::DoNotOptimize(ClsReverse(toolpath));
  }
  state.SetItemsProcessed(state.iterations() * count);
  (void)ClsDestroy(&toolpath);
}

void BM_ClsMachiningTime(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  CLS_t* toolpath = BuildToolpath(count);
  MOP_t* op = nullptr;
  (void)MopCreateEmpty(1, u"op", &op);
  // calloc zeroes the struct, so each feed not set below stays 0.
  op->feeds = static_cast<FEEDPARAMS_t*>(calloc(1, sizeof(FEEDPARAMS_t)));
  op->feeds->cutFeed = 100;
  op->feeds->transferFeed = 400;
  double minutes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ClsMachiningTime(1, op, toolpath, &minutes));
  }
  state.SetItemsProcessed(state.iterations() * count);
  (void)MopFree(&op);
  (void)ClsDestroy(&toolpath);
}

// A 5 by 5 grid: 25 times the records come out.
void BM_ClsInstanceGrid5x5(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // The grid multiplies the records of the toolpath it is given, so each pass needs a fresh one;
    // reusing it would start the next pass at 25 times the size. Building and destroying it stay
    // off the clock.
    CLS_t* toolpath = BuildToolpath(count);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ClsInstanceGrid(50, 0, 5, 5, 100, 100, toolpath));
    state.PauseTiming();
    (void)ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  // Items are the input records, not the 25 times as many that come out.
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_ClsReverse)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClsMachiningTime)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClsInstanceGrid5x5)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
