// The toolpath stepper alone, as the point source of a toolpath projection:
// every position of a zigzag of 10^5 GOTOs with a half-circle arc at every
// turn and a transfer between its halves, pulled with ClsStepperNextPoint.
// Counter: positions per second (target 5 million).
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"
#include "clsstepper.h"

namespace {

constexpr int32_t kGotos = 100000;
constexpr int32_t kPerLine = 500;
constexpr double kLength = 100.0;
constexpr int32_t kTransfer = 100;

CLS_t* MakeZigzag() {
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  const int32_t lines = kGotos / kPerLine;
  for (int32_t line = 0; line < lines; ++line) {
    const double y = line * 2.0;
    if (line == lines / 2) BenchCheck(ClsAppendColor(kTransfer, toolpath));
    for (int32_t i = 0; i < kPerLine; ++i) {
      const double t = kLength * i / (kPerLine - 1);
      const POINT3_t point{line % 2 == 0 ? t : kLength - t, y, 0.0};
      BenchCheck(ClsAppendGoto(&point, nullptr, toolpath));
    }
    if (line + 1 < lines) {
      // A half circle of radius 1 to the next line.
      const double x = line % 2 == 0 ? kLength : 0.0;
      const POINT3_t centre{x, y + 1.0, 0.0};
      const POINT3_t axis{0.0, 0.0, line % 2 == 0 ? 1.0 : -1.0};
      BenchCheck(ClsAppendArc(&centre, &axis, 1.0, toolpath, nullptr));
    }
  }
  return toolpath;
}

void BM_ClsStepperPositions(benchmark::State& state) {
  CLS_t* toolpath = MakeZigzag();
  CLSSTEPPER_t* stepper = nullptr;
  BenchCheck(ClsStepperOpen(toolpath, &stepper));
  int64_t positions = 0;
  for (auto _ : state) {
    (void)ClsStepperRewind(stepper);
    POINT3_t point{};
    int32_t flag = 0;
    while (ClsStepperNextPoint(stepper, &point, &flag) == 1) ++positions;
    benchmark::DoNotOptimize(point);
  }
  BenchCheck(stepper->status);
  state.counters["positions/s"] = benchmark::Counter(static_cast<double>(positions), benchmark::Counter::kIsRate);
  state.counters["positions"] = static_cast<double>(positions) / static_cast<double>(state.iterations());
  (void)ClsStepperClose(&stepper);
  (void)ClsDestroy(&toolpath);
}
BENCHMARK(BM_ClsStepperPositions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
