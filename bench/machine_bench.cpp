#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "machine.h"
#include "machinequery.h"

namespace {

constexpr size_t kPositions = 1000000;

// A smooth multi-axis path: the tool tilts between about 11 and 57 degrees
// while its heading turns round several times.
const std::vector<POINT3_t>& SmoothPath() {
  static const std::vector<POINT3_t> path = [] {
    std::vector<POINT3_t> p(kPositions);
    for (size_t i = 0; i < kPositions; ++i) {
      const double tilt = 0.6 + 0.4 * std::sin(i * 2e-5);
      const double heading = i * 3e-5;
      p[i] = {std::sin(tilt) * std::cos(heading), std::sin(tilt) * std::sin(heading), std::cos(tilt)};
    }
    return p;
  }();
  return path;
}

// Angle queries along the path, one position per iteration, the machine's
// last angles carried from one position to the next as in a toolpath.
void RunPath(benchmark::State& state, int32_t configuration, POINT3_t d1, POINT3_t d2, double nutation) {
  MACHINE_t* machine = nullptr;
  if (MachineCreate(0, MACHINE_TWO_ROTARY, &machine) != 0) {
    state.SkipWithError("no machine");
    return;
  }
  machine->rotaryConfiguration = configuration;
  machine->rotary1Direction = d1;
  machine->rotary2Direction = d2;
  machine->nutationAngle = nutation;
  MachineSetLastAngles(machine, MACHINE_NO_ANGLE, MACHINE_NO_ANGLE);
  const FRAME_t part{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<POINT3_t>& path = SmoothPath();
  size_t i = 0;
  for (auto _ : state) {
    POINT3_t axis = path[i], position{1, 2, 3};
    double axis1[2], axis2[2];
    int32_t fail[2];
    BenchCheck(MachineGetTwoAxisAngles(machine, &axis, &part, axis1, axis2, 0.0, &position, fail));
    benchmark::DoNotOptimize(machine->lastAngle1);
    if (++i == path.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  MachineFree(&machine);
}

void BM_TwoAxisAnglesHeadHead(benchmark::State& state) { RunPath(state, ROTARY_HEAD_HEAD, {0, 0, 1}, {1, 0, 0}, 0.0); }
void BM_TwoAxisAnglesNutating(benchmark::State& state) { RunPath(state, ROTARY_HEAD_HEAD, {0, 0, 1}, {0, 1, 0}, 45.0); }
void BM_TwoAxisAnglesTableTable(benchmark::State& state) {
  RunPath(state, ROTARY_TABLE_TABLE, {1, 0, 0}, {0, 0, 1}, 0.0);
}
void BM_TwoAxisAnglesMixed(benchmark::State& state) { RunPath(state, ROTARY_TABLE_HEAD, {0, 0, 1}, {1, 0, 0}, 0.0); }

// One million positions: the whole path once.
BENCHMARK(BM_TwoAxisAnglesHeadHead)->Iterations(kPositions);
BENCHMARK(BM_TwoAxisAnglesNutating)->Iterations(kPositions);
BENCHMARK(BM_TwoAxisAnglesTableTable)->Iterations(kPositions);
BENCHMARK(BM_TwoAxisAnglesMixed)->Iterations(kPositions);

}  // namespace
