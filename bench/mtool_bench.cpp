/*
 * Times single calls to three tool queries: the radius at a height, the height at a radius and the
 * cut width at a depth. Each benchmark builds its tool and 1024 fixed-seed inputs before the loop
 * and frees the tool after it, so the loop holds little more than the query and its status check.
 * Seven tools given by numbers alone go through all three queries; one tool built from an outline
 * goes through the radius query only.
 */
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "ring.h"

namespace {

// The drop-cutter asks these in inner loops: one call per item.

MILLTOOL_t* MakeTool(int32_t type, double diameter, double corner, double taper, const TRACE_t* curve = nullptr) {
  MILLTOOL_t* tool = nullptr;
  BenchCheck(MToolCreate(u"Bench", 1, diameter, corner, 20, 60, taper, 0, 0, 0, type, 0, 0, 30, 0, curve, &tool));
  return tool;
}

// Formula types by index: flat, ball, bull, tapered point, tapered tip,
// tapered ball, tapered bull.
MILLTOOL_t* FormulaTool(int64_t index) {
  // The type is MILL_FLAT throughout; diameter, corner radius and taper make the difference. A
  // corner of 5 on diameter 10 is a full ball, while a corner of 1 leaves a flat of diameter 8.
  switch (index) {
    case 0: return MakeTool(MILL_FLAT, 10, 0, 0);
    case 1: return MakeTool(MILL_FLAT, 10, 5, 0);
    case 2: return MakeTool(MILL_FLAT, 10, 1, 0);
    case 3: return MakeTool(MILL_FLAT, 0, 0, 10);
    case 4: return MakeTool(MILL_FLAT, 2, 0, 10);
    case 5: return MakeTool(MILL_FLAT, 0, 2, 10);
    default: return MakeTool(MILL_FLAT, 2, 1, 10);
  }
}

// A user outline of 100 line vertices (each of the curve's 50 segments gives
// two): a smooth bulge drawn upwards from the tip.
constexpr int32_t kCurveVertices = 51;

MILLTOOL_t* HundredVertexProfileTool() {
  TRACE_t* curve = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &curve));
  for (int32_t i = 0; i < kCurveVertices; ++i) {
    const double t = i / (kCurveVertices - 1.0);
    TRACEVERTEX_t vertex{};
    // The first point lies on the axis and the next is already at x = 4 + sin(0.06), about 4.06,
    // with y = 0.4. The widest point is near t = 0.52, where x reaches 5, half the diameter passed
    // below.
    vertex.x = i == 0 ? 0 : 4 + std::sin(3 * t);
    vertex.y = 20 * t;
    BenchCheck(RingAppend(curve, &vertex));
  }
  MILLTOOL_t* tool = MakeTool(MILL_USER_PROFILE, 10, 0, 0, curve);
  // The curve is released before the first query, so the tool must not depend on it from here on.
  RingFree(&curve);
  return tool;
}

std::vector<double> RandomValues(double low, double high) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> value(low, high);
  // The callers step through the values with & 1023, so this size must stay 1024.
  std::vector<double> values(1024);
  for (double& v : values) v = value(random);
  return values;
}

void BM_RadiusAtHeight(benchmark::State& state) {
  MILLTOOL_t* tool = FormulaTool(state.range(0));
  const std::vector<double> heights = RandomValues(0, 30);
  size_t i = 0;
  double radius = 0;
  for (auto _ : state) {
    BenchCheck(MToolGetRadiusAtHeight(tool, heights[i++ & 1023], &radius, 0));
    benchmark::DoNotOptimize(radius);
  }
  MToolFree(&tool);
}
BENCHMARK(BM_RadiusAtHeight)->DenseRange(0, 6);

void BM_HeightAtRadius(benchmark::State& state) {
  MILLTOOL_t* tool = FormulaTool(state.range(0));
  // The upper limit 5 is the outer radius of the tools of diameter 10.
  const std::vector<double> radii = RandomValues(0, 5);
  size_t i = 0;
  double height = 0;
  for (auto _ : state) {
    BenchCheck(MToolGetHeightAtRadius(tool, radii[i++ & 1023], &height));
    benchmark::DoNotOptimize(height);
  }
  MToolFree(&tool);
}
BENCHMARK(BM_HeightAtRadius)->DenseRange(0, 6);

void BM_CutWidthAtDepth(benchmark::State& state) {
  MILLTOOL_t* tool = FormulaTool(state.range(0));
  const std::vector<double> depths = RandomValues(0, 2);
  size_t i = 0;
  double width = 0;
  for (auto _ : state) {
    BenchCheck(MToolGetCutWidthAtDepth(depths[i++ & 1023], tool, &width));
    benchmark::DoNotOptimize(width);
  }
  MToolFree(&tool);
}
BENCHMARK(BM_CutWidthAtDepth)->DenseRange(0, 6);

// Outline types copy the profile and intersect it with a line on every call.
void BM_RadiusAtHeightOfA100VertexProfile(benchmark::State& state) {
  MILLTOOL_t* tool = HundredVertexProfileTool();
  // Kept just inside the outline, whose y runs from 0 to 20.
  const std::vector<double> heights = RandomValues(0.1, 19.9);
  size_t i = 0;
  double radius = 0;
  state.counters["profileVertices"] = RingCount(tool->profile);
  for (auto _ : state) {
    BenchCheck(MToolGetRadiusAtHeight(tool, heights[i++ & 1023], &radius, 0));
    benchmark::DoNotOptimize(radius);
  }
  MToolFree(&tool);
}
BENCHMARK(BM_RadiusAtHeightOfA100VertexProfile);

}  // namespace
