// The Voronoi interface on polygons of 10^2 to 10^5 segments: the diagram,
// a closed offset and the maximal inscribed circle, each through the
// interface (traces in, traces out).
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "trace.h"
#include "tracenest.h"
#include "vroniexport.h"
#include "vroniinterface.h"

namespace {

// A closed counter-clockwise star polygon of n segments: sorted random
// angles, random radii between 50 and 100.
TRACE_t* StarPolygon(int64_t n) {
  std::mt19937_64 random(static_cast<uint64_t>(n));
  std::uniform_real_distribution<double> angleDist(0.0, 6.283185307179586), radiusDist(50.0, 100.0);
  std::vector<double> angles(static_cast<size_t>(n));
  for (double& a : angles) a = angleDist(random);
  std::sort(angles.begin(), angles.end());
  TRACE_t* trace = nullptr;
  for (double a : angles) {
    const double r = radiusDist(random);
    const POINT3_t p{r * std::cos(a), r * std::sin(a), 0.0};
    BenchCheck(TraceAppendPoint(&p, &trace));
  }
  const POINT3_t first = TraceVertexPoint(TraceNodeVertex(trace->first));
  BenchCheck(TraceAppendPoint(&first, &trace));
  return trace;
}

// Loading and the diagram (VroniAddTraceList, then the diagram edges).
void BM_VroniDiagramTraces(benchmark::State& state) {
  TRACELISTNODE_t* input = nullptr;
  BenchCheck(TraceListAppendTrace(StarPolygon(state.range(0)), &input));
  VRONICONTEXT_t* context = VroniCreateContext();
  for (auto _ : state) {
    VroniAddTraceList(context, 0.001, input);
    TRACELISTNODE_t* edges = nullptr;
    benchmark::DoNotOptimize(VroniComputeDiagramTraces(context, 0.001, nullptr, &edges));
    TraceListFree(&edges);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  VroniFreeContext(&context);
  TraceListFree(&input);
}
BENCHMARK(BM_VroniDiagramTraces)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

// Loading, the diagram and the medial axis on the inner side.
void BM_VroniMedialAxis(benchmark::State& state) {
  TRACELISTNODE_t* input = nullptr;
  BenchCheck(TraceListAppendTrace(StarPolygon(state.range(0)), &input));
  VRONICONTEXT_t* context = VroniCreateContext();
  for (auto _ : state) {
    VroniAddTraceList(context, 0.001, input);
    TRACELISTNODE_t* axis = nullptr;
    benchmark::DoNotOptimize(VroniComputeMedialAxis(context, 1, 0.001, &axis, 0));
    TraceListFree(&axis);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  VroniFreeContext(&context);
  TraceListFree(&input);
}
BENCHMARK(BM_VroniMedialAxis)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

// A closed inward offset, diagram included.
void BM_VroniOffsetClosedTrace(benchmark::State& state) {
  TRACE_t* polygon = StarPolygon(state.range(0));
  for (auto _ : state) {
    TRACELISTNODE_t* result = nullptr;
    benchmark::DoNotOptimize(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, 2.0, 0.001, 0.001, polygon, &result));
    TraceListFree(&result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  RingFree(&polygon);
}
BENCHMARK(BM_VroniOffsetClosedTrace)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

// The offsets alone on a diagram already computed.
void BM_VroniComputeOffsets(benchmark::State& state) {
  TRACELISTNODE_t* input = nullptr;
  BenchCheck(TraceListAppendTrace(StarPolygon(state.range(0)), &input));
  VRONICONTEXT_t* context = VroniCreateContext();
  VroniAddTraceList(context, 0.001, input);
  VroniComputeDiagram(context, 0.001);
  for (auto _ : state) {
    TRACELISTNODE_t* result = nullptr;
    benchmark::DoNotOptimize(VroniComputeOffsets(context, TRACEOFFSET_LEFT, 2.0, &result));
    TraceListFree(&result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  VroniFreeContext(&context);
  TraceListFree(&input);
}
BENCHMARK(BM_VroniComputeOffsets)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

// The maximal inscribed circle of a region, diagram included.
void BM_VroniRegionMaxInscribedCircle(benchmark::State& state) {
  TRACENEST_t* node = nullptr;
  BenchCheck(TraceNestCreate(StarPolygon(state.range(0)), &node));
  for (auto _ : state) {
    POINT3_t centre{};
    double radius = 0.0;
    benchmark::DoNotOptimize(VroniRegionMaxInscribedCircle(0.001, node, &centre, &radius));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  TraceNestListFree(&node);
}
BENCHMARK(BM_VroniRegionMaxInscribedCircle)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

}  // namespace
