/*
 * Times the Voronoi kit called directly on its context: computing the diagram, the offset curves
 * and the maximal inscribed circle. The inputs are star polygons of 100 to 100000 segments. The
 * diagram benchmark loads segments and then calls ComputeVD in its loop, while the other two have
 * the diagram computed beforehand, so their figures leave its cost out.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "vronikit.h"

namespace {

// A simple counter-clockwise polygon of n segments: sorted random angles,
// random radii between 50 and 100.
void LoadStarPolygon(VRONICONTEXT_t* context, int64_t n) {
  // Seeded with the size, so a given n yields the same polygon on each run and timings can be
  // compared.
  std::mt19937_64 random(static_cast<uint64_t>(n));
  std::uniform_real_distribution<double> angleDist(0.0, 6.283185307179586), radiusDist(50.0, 100.0);
  std::vector<double> angles(static_cast<size_t>(n));
  for (double& a : angles) a = angleDist(random);
  // The sort puts the points in order round the origin; joined in the order drawn, the edges would
  // cross.
  std::sort(angles.begin(), angles.end());
  std::vector<double> xs, ys;
  for (double a : angles) {
    const double r = radiusDist(random);
    xs.push_back(r * std::cos(a));
    ys.push_back(r * std::sin(a));
  }
  for (size_t i = 0; i < xs.size(); ++i) {
    // Wraps the last point to the first, so n points give n segments: with 100 points, segment 99
    // ends at point 0.
    const size_t j = (i + 1) % xs.size();
    VroniKitAddSegment(context, xs[i], ys[i], xs[j], ys[j]);
  }
}

// Setup for the benchmarks that need a finished diagram: segments first, then ComputeVD. The
// caller owns the context and frees it.
VRONICONTEXT_t* DiagramOfStar(int64_t n) {
  VRONICONTEXT_t* context = VroniKitCreateContext();
  LoadStarPolygon(context, n);
  ComputeVD(context, true, false, true, false, 0.001, "test1.dat");
  return context;
}

// Snapping, repair and the diagram of a polygon.
void BM_VroniComputeVD(benchmark::State& state) {
  VRONICONTEXT_t* context = VroniKitCreateContext();
  LoadStarPolygon(context, state.range(0));
  for (auto _ : state) {
    // The segments are loaded once, outside the loop; each iteration computes the diagram again
    // from the same context.
    benchmark::DoNotOptimize(ComputeVD(context, true, false, true, false, 0.001, "test1.dat"));
  }
  // Counts segments as items, so the reported rate shows how the cost per segment changes with
  // size.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  VroniKitFreeContext(&context);
}
BENCHMARK(BM_VroniComputeVD)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

// Offset curves on both sides of a computed diagram.
void BM_VroniComputeOff(benchmark::State& state) {
  VRONICONTEXT_t* context = DiagramOfStar(state.range(0));
  for (auto _ : state) {
    // Drops the previous iteration's curves before new ones are made. This is inside the loop, so
    // its time is part of the result.
    VroniKitClearOffsets(context);
    benchmark::DoNotOptimize(API_ComputeOff(context, 5.0, 0.0, 1, true, true));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  VroniKitFreeContext(&context);
}
BENCHMARK(BM_VroniComputeOff)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

// Maximal inscribed circle of a computed diagram.
void BM_VroniComputeOutputMIC(benchmark::State& state) {
  VRONICONTEXT_t* context = DiagramOfStar(state.range(0));
  double x = 0, y = 0, r = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(API_ComputeOutputMIC(context, false, true, false, &x, &y, &r));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  VroniKitFreeContext(&context);
}
BENCHMARK(BM_VroniComputeOutputMIC)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

}  // namespace
