// Trimmed-face work on a twisted bilinear patch: the inversion of points
// lying on it from a start away from the foot, the trim loops of a face with
// an outer loop of 8 to 512 straight pieces and a hole, and the repair of a
// figure-eight loop of as many vertices.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "nlibinterfaceinvert.h"
#include "nlibinterfacetrim.h"
#include "nlibutil.h"
#include "topoeditcopy.h"

namespace {

constexpr double kTolerance = 0.001;
constexpr double kPi = 3.141592653589793;

// The corner heights 0, 2, 0 and 3 put the midpoints of the diagonals at 0 and 2.5, so the patch
// cannot be flat. The static initialiser builds it once, and the benchmarks share that one record,
// so none of them may free it.
NURBSSURFACE_t* Patch() {
  static NURBSSURFACE_t* surface = [] {
    const POINT3_t corners[4] = {{0, 0, 0}, {10, 0, 2}, {10, 10, 0}, {0, 10, 3}};
    NSURF* native = nullptr;
    BenchCheck(NLIBSurfaceFromQuad(corners, &native, nullptr));
    NURBSSURFACE_t* record = nullptr;
    BenchCheck(NLIBSurfaceFromNative(native, &record));
    return record;
  }();
  return surface;
}

TRACE_t* Circle(double cx, double cy, double radius, int32_t pieces, bool clockwise) {
  TRACE_t* trace = nullptr;
  for (int32_t k = 0; k <= pieces; ++k) {
    // The modulo takes the last vertex back to angle 0, so it equals the first exactly. With 8
    // pieces, k = 8 gives angle 0 instead of 2 pi, whose computed sine is not quite zero.
    const double angle = (clockwise ? -2.0 : 2.0) * kPi * (k % pieces) / pieces;
    const POINT3_t point{cx + radius * std::cos(angle), cy + radius * std::sin(angle), 0};
    BenchCheck(TraceAppendPoint(&point, &trace));
  }
  return trace;
}

void BM_SurfaceInvertPoint(benchmark::State& state) {
  NURBSSURFACE_t* surface = Patch();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.05, 0.95);
  std::vector<POINT3_t> points(256);
  // The points are evaluated on the surface before timing starts, with parameters kept between
  // 0.05 and 0.95.
  for (POINT3_t& point : points) BenchCheck(NLIBSurfaceEvaluate(surface, unit(random), unit(random), &point));
  size_t next = 0;
  for (auto _ : state) {
    POINT3_t foot{};
    double u = 0.0, v = 0.0;
    BenchCheck(NLIBSurfaceInvertPoint(&points[next], surface, 0.5, 0.5, 1e-6, &foot, &u, &v));
    benchmark::DoNotOptimize(u);
    // Cycling through the 256 points averages the time over many distances from the fixed start at
    // 0.5, 0.5.
    next = (next + 1) % points.size();
  }
}
BENCHMARK(BM_SurfaceInvertPoint);

void BM_FaceTrimTraces(benchmark::State& state) {
  const int32_t pieces = static_cast<int32_t>(state.range(0));
  SHELLFACE_t face{};
  face.surface = Patch();
  TRACELISTNODE_t* traces = nullptr;
  // The loops lie in the parameter plane: the outer one reaches from 0.1 to 0.9 and runs
  // counterclockwise, while the hole of radius 0.1 runs clockwise.
  BenchCheck(TraceListAppendTrace(Circle(0.5, 0.5, 0.4, pieces, false), &traces));
  BenchCheck(TraceListAppendTrace(Circle(0.5, 0.5, 0.1, pieces, true), &traces));
  RING_t* loops = nullptr;
  BenchCheck(ShellLoopsFromTraceList(traces, &face, &loops));
  // The loops need their face set, and the face its loops, before the trims can be asked for.
  RingForEachPtr<SHELLLOOP_t>(loops, [&](SHELLLOOP_t* loop) { loop->face = &face; });
  face.loops = loops;
  for (auto _ : state) {
    TRACELISTNODE_t* list = nullptr;
    BenchCheck(NLIBFaceTrimTraces(kTolerance, &face, &list));
    benchmark::DoNotOptimize(list);
    TraceListFree(&list);
  }
  // The face lives on the stack, so it is taken apart by hand: each loop is detached from it and
  // freed, and then the ring that held the loops.
  RingForEachPtr<SHELLLOOP_t>(loops, [](SHELLLOOP_t* loop) {
    loop->face = nullptr;
    ShellLooseLoopFree(&loop);
  });
  RingFree(&loops);
  TraceListFree(&traces);
}
BENCHMARK(BM_FaceTrimTraces)->RangeMultiplier(4)->Range(8, 512);

void BM_RepairFigureEight(benchmark::State& state) {
  const int32_t pieces = static_cast<int32_t>(state.range(0));
  // A lemniscate: one loop crossing itself once at its middle.
  TRACE_t* trace = nullptr;
  for (int32_t k = 0; k <= pieces; ++k) {
    // The curve meets its middle at a quarter and at three quarters of the turn. With 8 pieces, k
    // = 2 and k = 6 both have a cosine of zero up to rounding and land on (0.5, 0.5), so the
    // crossing falls on vertices.
    const double t = 2.0 * kPi * (k % pieces) / pieces;
    const double d = 1.0 + std::sin(t) * std::sin(t);
    const POINT3_t point{0.5 + 0.4 * std::cos(t) / d, 0.5 + 0.4 * std::sin(t) * std::cos(t) / d, 0};
    BenchCheck(TraceAppendPoint(&point, &trace));
  }
  TRACELISTNODE_t* list = nullptr;
  BenchCheck(TraceListAppendTrace(trace, &list));
  for (auto _ : state) {
    TRACELISTNODE_t* repaired = nullptr;
    // The repair writes to a list of its own, freed on each pass, while the same input list serves
    // all iterations.
    BenchCheck(NLIBRepairTrimLoops(1e-7, list, &repaired));
    benchmark::DoNotOptimize(repaired);
    TraceListFree(&repaired);
  }
  TraceListFree(&list);
}
BENCHMARK(BM_RepairFigureEight)->RangeMultiplier(4)->Range(8, 512);

}  // namespace
