// Radial rays over one region (a wavy outer loop of 5,000 vertices and 50
// round islands of 100, 10,000 vertices in all; the rays start in the
// island about the centre): crossing collection, sorting and filtering, the
// links along the loops, the one-way chains and their passes, for 360 and
// 3,600 rays, beside Clipper's open-path intersection of the same rays
// (ctIntersection, open subjects). Before timing, the inside lengths of the
// two are compared; a difference above rays x 2 x the chord tolerance
// stops the program. Each benchmark reports the inside length.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "alloc.h"
#include "array.h"
#include "bench_check.h"
#include "region_shape.h"
#include "bslist.h"
#include "mathutil.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "vcut.h"

namespace {

// Clipper works on integers: model units scaled by this.
constexpr double kClipperScale = 1e6;
constexpr double kRayLength = 150.0;

using Points = BenchPoints;

// The boundary, then the islands (clockwise): one about the origin, the
// others on three rings.
std::vector<Points> MakeLoops() {
  std::vector<Points> loops;
  Points outer;
  for (int32_t i = 0; i < 5000; ++i) {
    const double a = 2 * std::numbers::pi * i / 5000;
    const double r = 100 + 3 * std::sin(40 * a);
    outer.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  loops.push_back(outer);
  const struct {
    int32_t count;
    double radius;
  } rings[] = {{1, 0}, {9, 35}, {16, 60}, {24, 85}};
  for (const auto& ring : rings) {
    for (int32_t k = 0; k < ring.count; ++k) {
      const double a = 2 * std::numbers::pi * k / ring.count + 0.37 * ring.radius;
      const double cx = ring.radius * std::cos(a), cy = ring.radius * std::sin(a);
      Points island;
      for (int32_t i = 0; i < 100; ++i) {
        const double b = -2 * std::numbers::pi * i / 100;
        island.push_back({cx + 4 * std::cos(b), cy + 4 * std::sin(b), 0});
      }
      loops.push_back(island);
    }
  }
  return loops;
}

const std::vector<Points>& TheLoops() {
  static const std::vector<Points> loops = MakeLoops();
  return loops;
}

struct Region {
  Region() {
    BenchCheck(TraceNestCreate(BenchClosedTrace(TheLoops()[0]), &outer));
    for (size_t k = 1; k < TheLoops().size(); ++k) {
      TRACENEST_t* node = nullptr;
      BenchCheck(TraceNestCreate(BenchClosedTrace(TheLoops()[k]), &node));
      (void)BsListAppend(node, &islands);
    }
  }
  ~Region() {
    (void)TraceNestListFree(&islands);
    (void)TraceNestListFree(&outer);
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  TRACENEST_t* outer = nullptr;
  TRACENEST_t* islands = nullptr;
};

Points RayEnd(int32_t k, int32_t count) {
  const double a = 2 * std::numbers::pi * k / count;
  return {{0.01, 0.02, 0}, {0.01 + kRayLength * std::cos(a), 0.02 + kRayLength * std::sin(a), 0}};
}

TRACELISTNODE_t* Rays(int32_t count) {
  TRACELISTNODE_t* rays = nullptr;
  for (int32_t k = 0; k < count; ++k) {
    TRACE_t* ray = nullptr;
    for (const POINT3_t& p : RayEnd(k, count)) BenchCheck(TraceAppendPoint(&p, &ray));
    BenchCheck(TraceListAppendTrace(ray, &rays));
  }
  return rays;
}

// The measured steps; the inside length of the one-way passes.
double RadialPieces(Region& region, TRACELISTNODE_t* rays) {
  ARRAY_t* rayLists = nullptr;
  BenchCheck(VCutCollectRayCrossings(rays, region.outer, region.islands, &rayLists));
  BenchCheck(VCutSortRayCrossLists(rayLists));
  BenchCheck(VCutFilterRayCrossings(region.outer, region.islands, rayLists));
  ARRAY_t* loopLists = nullptr;
  BenchCheck(VCutLinkLoopCrossings(region.outer, region.islands, rayLists, &loopLists));
  PTRARRAY_t* chains = nullptr;
  BenchCheck(VCutChainCrossingsPaired(nullptr, rayLists, &chains));
  TRACEGROUP_t* groups = nullptr;
  BenchCheck(VCutChainsToPassGroups(chains, nullptr, &groups));
  double inside = 0;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      double length = 0;
      BenchCheck(TraceLength(node->trace, &length));
      inside += length;
    });
  });
  (void)TraceGroupListFree(&groups);
  VCutChainsFree(&chains);
  ArrayFree(loopLists);
  VCutRayCrossListsFree(&rayLists);
  return inside;
}

ClipperLib::Paths ClipperRegion() {
  ClipperLib::Paths paths;
  for (const Points& loop : TheLoops()) {
    ClipperLib::Path path;
    for (const POINT3_t& p : loop) path.emplace_back(std::llround(p.x * kClipperScale), std::llround(p.y * kClipperScale));
    paths.push_back(path);
  }
  return paths;
}

double ClipperPieces(const ClipperLib::Paths& region, int32_t count) {
  ClipperLib::Clipper clipper;
  for (int32_t k = 0; k < count; ++k) {
    ClipperLib::Path ray;
    for (const POINT3_t& p : RayEnd(k, count)) {
      ray.emplace_back(std::llround(p.x * kClipperScale), std::llround(p.y * kClipperScale));
    }
    clipper.AddPath(ray, ClipperLib::ptSubject, false);
  }
  clipper.AddPaths(region, ClipperLib::ptClip, true);
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::Paths open;
  ClipperLib::OpenPathsFromPolyTree(tree, open);
  double inside = 0;
  for (const ClipperLib::Path& path : open) {
    for (size_t i = 1; i < path.size(); ++i) {
      inside += std::hypot(static_cast<double>(path[i].X - path[i - 1].X), static_cast<double>(path[i].Y - path[i - 1].Y));
    }
  }
  return inside / kClipperScale;
}

// Compares the inside lengths once per ray count; aborts on a mismatch.
void CheckLengths(int32_t count) {
  static std::vector<int32_t> checked;
  for (const int32_t done : checked) {
    if (done == count) return;
  }
  checked.push_back(count);
  Region region;
  TRACELISTNODE_t* rays = Rays(count);
  const double ours = RadialPieces(region, rays);
  (void)TraceListFree(&rays);
  const double theirs = ClipperPieces(ClipperRegion(), count);
  double tolerance = 0.0;
  BenchCheck(MathGetTolerance(TOL_CHORD, &tolerance));
  std::printf("%d rays: inside length %.6f, Clipper %.6f, difference %.3g (limit %.3g)\n", count, ours, theirs,
              std::fabs(ours - theirs), count * 2.0 * tolerance);
  if (!(std::fabs(ours - theirs) <= count * 2.0 * tolerance)) {
    std::fprintf(stderr, "inside lengths differ from Clipper's\n");
    std::abort();
  }
}

void BM_VCutRadialRays(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  CheckLengths(count);
  Region region;
  TRACELISTNODE_t* rays = Rays(count);
  double inside = 0;
  for (auto _ : state) {
    inside = RadialPieces(region, rays);
    benchmark::DoNotOptimize(inside);
  }
  state.counters["inside"] = inside;
  (void)TraceListFree(&rays);
}
BENCHMARK(BM_VCutRadialRays)->Arg(360)->Arg(3600)->Unit(benchmark::kMillisecond);

void BM_ClipperRadialRays(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const ClipperLib::Paths region = ClipperRegion();
  double inside = 0;
  for (auto _ : state) {
    inside = ClipperPieces(region, count);
    benchmark::DoNotOptimize(inside);
  }
  state.counters["inside"] = inside;
}
BENCHMARK(BM_ClipperRadialRays)->Arg(360)->Arg(3600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
