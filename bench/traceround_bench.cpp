#include <cstdint>
#include <numbers>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "bslist.h"
#include "trace.h"
#include "tracenest.h"
#include "traceround.h"

namespace {

constexpr double kStep = 1.0;
constexpr double kLength = 50.0;

// A region node with one zigzag pass group: count lines of kLength at kStep
// apart, alternately left to right and back, each joined to the next by a
// step-over of kStep (2 x count - 1 traces, as many joints less one).
TRACENEST_t* ZigzagNode(int32_t count) {
  TRACENEST_t* node = nullptr;
  BenchCheck(TraceNestCreate(nullptr, &node));
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (group == nullptr) BenchCheck(-7);
  BenchCheck(BsListAppend(group, &node->passGroups));
  auto add = [&](POINT3_t from, POINT3_t to) {
    TRACE_t* trace = nullptr;
    BenchCheck(TraceAppendPoint(&from, &trace));
    BenchCheck(TraceAppendPoint(&to, &trace));
    BenchCheck(TraceListAppendTrace(trace, &group->traces));
  };
  for (int32_t i = 0; i < count; ++i) {
    const double y = i * kStep;
    const bool back = i % 2 != 0;
    const double x0 = back ? kLength : 0.0;
    const double x1 = back ? 0.0 : kLength;
    add({x0, y, 0}, {x1, y, 0});
    if (i + 1 < count) add({x1, y, 0}, {x1, y + kStep, 0});
  }
  return node;
}

void BM_PassJoints(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  // The radius TraceRoundCorners takes for this step with a limit of 0.4.
  const ROUNDCORNER_t settings{1, 0.4, 0.002, std::numbers::pi / 180, std::numbers::pi};
  for (auto _ : state) {
    state.PauseTiming();
    TRACENEST_t* node = ZigzagNode(count);
    state.ResumeTiming();
    BenchCheck(TraceRoundPassJoints(nullptr, 0.001, &settings, node));
    state.PauseTiming();
    // Every joint filleted: each adds an arc to the group.
    if (BsListCount(node->passGroups->traces) != 4 * count - 3) BenchCheck(-1);
    (void)TraceNestListFree(&node);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (2 * count - 2));
}

}  // namespace

BENCHMARK(BM_PassJoints)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
