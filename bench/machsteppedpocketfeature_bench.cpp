// Sections of a prismatic pocket with 1,000 round islands (closed 64-segment
// polylines of radius 4 on a 32 x 32 grid, heights mixed: short, through and
// taller than the pocket) with class marks, and the regions of a stepped
// pocket of 20 such steps, one below the other, at a height inside the
// tenth; one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_check.h"
#include "machprismaticpocketfeature.h"
#include "machsteppedpocketfeature.h"
#include "trace.h"

namespace {

constexpr int32_t kIslands = 1000;
constexpr int32_t kSegments = 64;
constexpr int32_t kSteps = 20;
constexpr double kDepth = 10.0;
constexpr double kPitch = 10.0;
constexpr POINT3_t kUp{0, 0, 1};

TRACE_t* Polygon(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) BenchCheck(TraceAppendPoint(&point, &trace));
  return trace;
}

// A pocket with its top at z: a 330 x 330 square and the islands on its floor.
CMachPrismaticPocketFeature* IslandPocket(double z) {
  const double side = 33 * kPitch;
  auto* boundary = new CPocketFeatureBoundary(
      1e-6, -1.0, Polygon({{0, 0, z}, {side, 0, z}, {side, side, z}, {0, side, z}, {0, 0, z}}), 2);
  auto* pocket = new CMachPrismaticPocketFeature(boundary, kDepth, kUp);
  const double heights[] = {3.0, -1.0, 6.5, 12.0, 8.0};
  const double step = 2 * 3.14159265358979323846 / kSegments;
  for (int32_t i = 0; i < kIslands; ++i) {
    const double cx = kPitch * (1 + i % 32);
    const double cy = kPitch * (1 + i / 32);
    std::vector<POINT3_t> points;
    for (int32_t k = 0; k <= kSegments; ++k) {
      const int32_t at = k % kSegments;  // the last point repeats the first exactly
      points.push_back({cx + 4 * std::cos(step * at), cy + 4 * std::sin(step * at), z - kDepth});
    }
    BenchCheck(pocket->AddIsland(new CPocketFeatureBoundary(1e-6, heights[i % 5], Polygon(points), 2)));
  }
  return pocket;
}

void BM_PocketSectionAtZ(benchmark::State& state) {
  CMachPrismaticPocketFeature* pocket = IslandPocket(0.0);
  int32_t traces = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* section = nullptr;
    BenchCheck(pocket->GetSectionAtZ(nullptr, -5.0, &section, true));
    traces = TraceListCount(section);
    (void)TraceListFree(&section);
  }
  state.counters["traces"] = traces;
  delete pocket;
}
BENCHMARK(BM_PocketSectionAtZ)->Unit(benchmark::kMillisecond);

void BM_SteppedBoundaryAtZ(benchmark::State& state) {
  CMachPrismaticPocketFeature* top = IslandPocket(0.0);
  CMachSteppedPocketFeature stepped(top);
  CMachPrismaticPocketFeature* above = top;
  for (int32_t i = 1; i < kSteps; ++i) {
    CMachPrismaticPocketFeature* below = IslandPocket(-kDepth * i);
    BenchCheck(above->AddChild(below) ? 0 : -1);
    above = below;
  }
  int32_t traces = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* regions = nullptr;
    BenchCheck(stepped.GetBoundaryAtZ(nullptr, -95.0, &regions));
    traces = TraceListCount(regions);
    (void)TraceListFree(&regions);
  }
  state.counters["traces"] = traces;
}
BENCHMARK(BM_SteppedBoundaryAtZ)->Unit(benchmark::kMillisecond);

}  // namespace
