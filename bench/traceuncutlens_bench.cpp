// Lens residue on a loop of 2,000 vertices 1.2 b apart (a circle of radius
// about 382 b, a flat tool of radius 2 with a recess of 1, so b = 1): the
// whole residue operation, and the union of the loop's lens polygons through
// TraceUncutUnionLoops beside Clipper's union of the same polygons. Reports
// both union areas and their ratio.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "array.h"
#include "bench_check.h"
#include "mtool.h"
#include "trace.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceuncut.h"

namespace {

constexpr int32_t kVertices = 2000;
constexpr double kB = 1.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kClipperScale = 1e6;

TRACE_t* Loop() {
  // A side of a regular n-gon is 2 x radius x sin(pi / n); this solves it for a side of 1.2 kB.
  const double radius = 1.2 * kB / (2.0 * std::sin(kPi / kVertices));
  TRACE_t* trace = nullptr;
  for (int32_t i = 0; i <= kVertices; ++i) {
    // The last step, i = kVertices, wraps to angle 0, so the closing point equals the first bit
    // for bit. An angle of 2 pi would leave a rounding gap in y.
    const double angle = 2.0 * kPi * (i % kVertices) / kVertices;
    const POINT3_t point{radius * std::cos(angle), radius * std::sin(angle), 0};
    BenchCheck(TraceAppendPoint(&point, &trace));
  }
  return trace;
}

// The lens polygons of consecutive vertices, as the residue builds them.
TRACELISTNODE_t* Lenses(const TRACE_t* loop) {
  // One work array serves every lens call and is freed after the last one.
  ARRAY_t* points = nullptr;
  BenchCheck(ArrayCreate(sizeof(POINT3_t), 50, 50, &points));
  std::vector<POINT3_t> vertices;
  TraceForEachVertex(loop, [&](const TRACEVERTEX_t& vertex) { vertices.push_back(TraceVertexPoint(&vertex)); });
  TRACELISTNODE_t* lenses = nullptr;
  // Pairs do not wrap round to the first vertex: the closing side gets its lens from the repeated
  // end point of the loop.
  for (size_t i = 1; i < vertices.size(); ++i) {
    TRACE_t* lens = nullptr;
    BenchCheck(TraceUncutVertexLens(&vertices[i - 1], &vertices[i], kB, points, &lens));
    // A pair may yield no lens, so the list can be shorter than the number of sides.
    if (lens != nullptr) BenchCheck(TraceListAppendTrace(lens, &lenses));
  }
  ArrayFree(points);
  return lenses;
}

double ListArea(const TRACELISTNODE_t* list) {
  double total = 0;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    double area = 0;
    BenchCheck(TraceArea(node->trace, &area));
    total += area;
  });
  return total;
}

// Coordinates are rounded to whole steps of 1e-6, since Clipper works on integers; z is dropped.
ClipperLib::Paths ClipperPaths(const TRACELISTNODE_t* list) {
  ClipperLib::Paths paths;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    ClipperLib::Path path;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
      path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(vertex.x * kClipperScale)),
                        static_cast<ClipperLib::cInt>(std::llround(vertex.y * kClipperScale)));
    });
    paths.push_back(std::move(path));
  });
  return paths;
}

double ClipperUnionArea(const ClipperLib::Paths& paths) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(paths, ClipperLib::ptSubject, true);
  ClipperLib::Paths result;
  clipper.Execute(ClipperLib::ctUnion, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  // Clipper gives holes the opposite direction to outer loops, so their signed areas subtract and
  // the sum is the net area. Both coordinates carry the scale, hence the division by its square,
  // 1e12.
  double area = 0;
  for (const ClipperLib::Path& path : result) area += ClipperLib::Area(path);
  return area / (kClipperScale * kClipperScale);
}

void BM_LensUnion(benchmark::State& state) {
  TRACE_t* loop = Loop();
  TRACELISTNODE_t* lenses = Lenses(loop);
  double area = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACELISTNODE_t* copy = nullptr;
    // The union replaces the list it is given, so each iteration works on a copy made with the
    // clock paused; the lenses themselves stay intact for the Clipper comparison below.
    BenchCheck(TraceListCopy(lenses, &copy));
    state.ResumeTiming();
    BenchCheck(TraceUncutUnionLoops(&copy));
    state.PauseTiming();
    area = ListArea(copy);
    TraceListFree(&copy);
    state.ResumeTiming();
  }
  const double clipperArea = ClipperUnionArea(ClipperPaths(lenses));
  state.counters["lenses"] = TraceListCount(lenses);
  state.counters["area"] = area;
  state.counters["clipper_area"] = clipperArea;
  state.counters["area_ratio"] = area / clipperArea;
  TraceListFree(&lenses);
  RingFree(&loop);
}
BENCHMARK(BM_LensUnion)->Unit(benchmark::kMillisecond);

void BM_ClipperLensUnion(benchmark::State& state) {
  TRACE_t* loop = Loop();
  TRACELISTNODE_t* lenses = Lenses(loop);
  const ClipperLib::Paths paths = ClipperPaths(lenses);
  double area = 0;
  // The conversion to integer paths is done beforehand, but the timed call includes summing the
  // area, which BM_LensUnion does with its clock paused.
  for (auto _ : state) area = ClipperUnionArea(paths);
  state.counters["area"] = area;
  TraceListFree(&lenses);
  RingFree(&loop);
}
BENCHMARK(BM_ClipperLensUnion)->Unit(benchmark::kMillisecond);

void BM_LensResidue(benchmark::State& state) {
  MILLTOOL_t* tool = nullptr;
  // The diameter is 2 x (1 + 1) = 4, so radius 2 less the recess of 1 leaves the kB used for the
  // lenses above.
  BenchCheck(MToolCreate(u"Recessed", 1, 2 * (kB + 1.0), 0, 10, 50, 0, 0, 1, 1.0, MILL_FLAT, 0, 0, 20, 0, nullptr,
                         &tool));
  int32_t loops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACENEST_t* forest = nullptr;
    // The nest node takes over the new loop, and freeing the forest at the end of the iteration
    // releases both.
    BenchCheck(TraceNestCreate(Loop(), &forest));
    state.ResumeTiming();
    TRACELISTNODE_t* out = nullptr;
    BenchCheck(TraceUncutTreeLensResidue(forest, tool, &out));
    state.PauseTiming();
    loops = TraceListCount(out);
    TraceListFree(&out);
    TraceNestListFree(&forest);
    state.ResumeTiming();
  }
  state.counters["residue_loops"] = loops;
  MToolFree(&tool);
}
BENCHMARK(BM_LensResidue)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
