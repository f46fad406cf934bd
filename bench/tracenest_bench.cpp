/*
 * Times turning a flat list of closed traces, one rectangle round many islands, into a nesting
 * forest. The list is built once, and every iteration makes a new forest from it, nests that,
 * counts the children of its first node and releases it, all with the clock running. The islands
 * counter matches the requested number when every island hangs directly under the plate.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "tracebuild.h"
#include "tracenest.h"

namespace {

TRACE_t* Rectangle(double width, double height) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  // The fifth corner repeats the first to close the outline, which runs counter-clockwise.
  const double corners[5][2] = {{0, 0}, {width, 0}, {width, height}, {0, height}, {0, 0}};
  for (const auto& corner : corners) {
    TRACEVERTEX_t vertex{};
    vertex.x = corner[0];
    vertex.y = corner[1];
    BenchCheck(RingAppend(trace, &vertex));
  }
  return trace;
}

// A plate with count islands on a square grid, each a circle or a 24-gon
// (alternately, as drilled holes and pocket outlines); the plate first or
// last, the islands in shuffled order.
TRACELISTNODE_t* Plate(int32_t count, bool plateLast) {
  // Rounded up so that all islands fit in perRow rows: 10 islands give 4 per row and use 3 rows.
  const int32_t perRow = static_cast<int32_t>(std::ceil(std::sqrt(count)));
  const double pitch = 10.0;
  std::vector<TRACE_t*> islands;
  const POINT3_t direction{1, 0, 0}, normal{0, 0, 1};
  for (int32_t i = 0; i < count; ++i) {
    // The + 1 keeps the first row and column one pitch away from the plate's edges; with radius 3,
    // islands stay 4 apart and 7 inside the edge.
    const POINT3_t centre{(i % perRow + 1) * pitch, (i / perRow + 1) * pitch, 0};
    TRACE_t* island = nullptr;
    if (i % 2 == 0) {
      BenchCheck(TraceCreateCircle(&centre, 3.0, &direction, &normal, &island));
    } else {
      BenchCheck(TraceCreatePolygon(&centre, 3.0, &direction, &normal, 24, &island));
    }
    islands.push_back(island);
  }
  std::mt19937 random(5);
  std::shuffle(islands.begin(), islands.end(), random);
  TRACELISTNODE_t* list = nullptr;
  // One pitch more than the last centre: 4 per row puts centres at 10 to 40 on a plate of side 50.
  // The plate stays out of the shuffle, so plateLast alone decides its place.
  TRACE_t* plate = Rectangle((perRow + 1) * pitch, (perRow + 1) * pitch);
  if (!plateLast) BenchCheck(TraceListAppendTrace(plate, &list));
  for (TRACE_t* island : islands) BenchCheck(TraceListAppendTrace(island, &list));
  if (plateLast) BenchCheck(TraceListAppendTrace(plate, &list));
  return list;
}

void BM_TraceNestBuild(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  TRACELISTNODE_t* list = Plate(count, state.range(1) != 0);
  int64_t islands = 0;
  for (auto _ : state) {
    TRACENEST_t* forest = nullptr;
    BenchCheck(TraceNestFromTraceList(list, &forest));
    BenchCheck(TraceNestBuild(&forest));
    // Read after the build, when forest must point at the plate's node for this to count the
    // islands.
    islands += BsListCount(forest->children);
    TraceNestListRelease(&forest);
  }
  state.counters["islands"] = benchmark::Counter(static_cast<double>(islands), benchmark::Counter::kAvgIterations);
  state.SetComplexityN(count);
  TraceListFree(&list);
}
BENCHMARK(BM_TraceNestBuild)
    ->ArgNames({"islands", "plateLast"})
    ->ArgsProduct({{10, 30, 100, 300, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
