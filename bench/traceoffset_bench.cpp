// Offsets of closed polygons by the direct and the Voronoi method and through
// TraceOffsetTrace, beside Clipper's ClipperOffset (round joins) at the same
// chord tolerance; and pocketing's load, every inward offset of a region with
// five islands at a fixed step, from one diagram against Clipper at every
// level. Every run reports the loops it kept (and their summed absolute
// area), so the results can be compared as well as the times.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "vroniexport.h"
#include "vroniinterface.h"

namespace {

constexpr double kTol = 0.001;
constexpr double kPi = 3.14159265358979323846;
// Clipper works on integers: model units scaled by this.
constexpr double kClipperScale = 1e6;

enum Shape { kRegular = 0, kStar = 1, kGear = 2, kSpiky = 3 };
enum Side { kInward = 0, kOutward = 1 };

std::vector<POINT3_t> ShapePoints(Shape shape, int32_t segments) {
  std::vector<POINT3_t> points;
  if (shape == kRegular) {
    for (int32_t i = 0; i < segments; ++i) {
      const double angle = 2.0 * kPi * i / segments;
      points.push_back({100.0 * std::cos(angle), 100.0 * std::sin(angle), 0});
    }
  } else if (shape == kStar) {
    std::mt19937 random(static_cast<uint32_t>(segments));
    std::uniform_real_distribution<double> radius(60.0, 100.0), jitter(-0.3, 0.3);
    for (int32_t i = 0; i < segments; ++i) {
      const double angle = 2.0 * kPi * (i + jitter(random)) / segments;
      const double r = radius(random);
      points.push_back({r * std::cos(angle), r * std::sin(angle), 0});
    }
  } else if (shape == kSpiky) {
    // Long thin spikes: every other vertex far out, with random lengths.
    std::mt19937 random(static_cast<uint32_t>(segments) + 7u);
    std::uniform_real_distribution<double> tip(70.0, 100.0);
    for (int32_t i = 0; i < segments; ++i) {
      const double angle = 2.0 * kPi * i / segments;
      const double r = i % 2 == 0 ? 20.0 : tip(random);
      points.push_back({r * std::cos(angle), r * std::sin(angle), 0});
    }
  } else {
    // Four vertices a tooth: root, flank, tip, flank.
    const int32_t teeth = segments / 4;
    const double pitch = 2.0 * kPi / teeth;
    const double fractions[4] = {0.0, 0.2, 0.5, 0.7};
    const double radii[4] = {90.0, 100.0, 100.0, 90.0};
    for (int32_t i = 0; i < teeth; ++i) {
      for (int32_t k = 0; k < 4; ++k) {
        const double angle = pitch * (i + fractions[k]);
        points.push_back({radii[k] * std::cos(angle), radii[k] * std::sin(angle), 0});
      }
    }
  }
  return points;
}

TRACE_t* ClosedTraceOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  for (const POINT3_t& point : points) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, point);
    BenchCheck(RingAppend(trace, &vertex));
  }
  BenchCheck(RingAppend(trace, TraceNodeVertex(trace->first)));
  return trace;
}

// Offset distances that leave loops for every shape: teeth and spikes get
// narrow, so inwards the distance stays below their half-width at 10^4.
double Distance(Side side) { return side == kInward ? 0.5 : 2.0; }

// One attempt by the chosen method, followed by the filtering that
// TraceOffsetTrace applies, on a counter-clockwise loop (inward) or its
// clockwise copy (outward): the loops a caller would get.
int32_t OffsetByMethod(bool direct, Side side, const TRACE_t* source, TRACE_t* reversed, TRACELISTNODE_t** loops) {
  const TRACE_t* trace = side == kInward ? source : reversed;
  const double dist = Distance(side);
  // More than 16 segments: mode 0 is the Voronoi method, mode 1 the direct.
  int32_t status = TraceOffsetChooseMethodMode(direct ? 1 : 0, dist, kTol, trace, loops);
  if (status == 0) status = TraceListKeepAreaRange(std::max(kTol * kTol, TraceOffsetMinArea()), nullptr, loops);
  if (status == 0 && *loops != nullptr) {
    status = side == kInward ? TraceOffsetFilterResultsCCW(&dist, kTol, trace, loops)
                             : TraceOffsetFilterResultsCW(&dist, kTol, trace, loops);
  }
  return status;
}

void ReportLoops(benchmark::State& state, const TRACELISTNODE_t* loops) {
  double area = 0.0;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(loops), [&](TRACELISTNODE_t* node) {
    double loopArea = 0.0;
    BenchCheck(TraceArea(node->trace, &loopArea));
    area += loopArea;
  });
  state.counters["loops"] = TraceListCount(loops);
  state.counters["area"] = area;
}

void BM_Offset(benchmark::State& state, bool direct) {
  const auto shape = static_cast<Shape>(state.range(0));
  const auto side = static_cast<Side>(state.range(1));
  const auto segments = static_cast<int32_t>(state.range(2));
  TRACE_t* source = ClosedTraceOf(ShapePoints(shape, segments));
  TRACE_t* reversed = nullptr;
  BenchCheck(RingCopy(source, &reversed));
  RingReverse(reversed);
  for (auto _ : state) {
    TRACELISTNODE_t* loops = nullptr;
    if (OffsetByMethod(direct, side, source, reversed, &loops) < 0) state.SkipWithError("offset failed");
    state.PauseTiming();
    ReportLoops(state, loops);
    TraceListFree(&loops);
    state.ResumeTiming();
  }
  RingFree(&source);
  RingFree(&reversed);
}

void BM_Direct(benchmark::State& state) { BM_Offset(state, true); }
void BM_Voronoi(benchmark::State& state) { BM_Offset(state, false); }

// The offset as callers make it: TraceOffsetTrace on the counter-clockwise
// loop, to the left (inward) or to the right (outward).
void BM_OffsetTrace(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const auto side = static_cast<Side>(state.range(1));
  const auto segments = static_cast<int32_t>(state.range(2));
  TRACE_t* source = ClosedTraceOf(ShapePoints(shape, segments));
  for (auto _ : state) {
    TRACELISTNODE_t* loops = nullptr;
    const int32_t offsetSide = side == kInward ? TRACEOFFSET_LEFT : TRACEOFFSET_RIGHT;
    if (TraceOffsetTrace(offsetSide, Distance(side), kTol, nullptr, source, &loops, nullptr) < 0) {
      state.SkipWithError("offset failed");
    }
    state.PauseTiming();
    ReportLoops(state, loops);
    TraceListFree(&loops);
    state.ResumeTiming();
  }
  RingFree(&source);
}

void BM_Clipper(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const auto side = static_cast<Side>(state.range(1));
  const auto segments = static_cast<int32_t>(state.range(2));
  ClipperLib::Path path;
  for (const POINT3_t& p : ShapePoints(shape, segments)) {
    path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale)));
  }
  const double delta = (side == kInward ? -1.0 : 1.0) * Distance(side) * kClipperScale;
  for (auto _ : state) {
    ClipperLib::ClipperOffset offset(2.0, kTol * kClipperScale);
    offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    offset.Execute(solution, delta);
    state.PauseTiming();
    double area = 0.0;
    for (const ClipperLib::Path& loop : solution) area += std::fabs(ClipperLib::Area(loop));
    state.counters["loops"] = static_cast<double>(solution.size());
    state.counters["area"] = area / (kClipperScale * kClipperScale);
    state.ResumeTiming();
  }
}

// Sizes up to largest; spiky stars at most to spikyLargest: the loops their
// raw offsets make grow with the square of the spike count.
void ShapesUpTo(benchmark::internal::Benchmark* bench, int64_t largest, int64_t spikyLargest) {
  bench->ArgNames({"shape", "outward", "segments"});
  for (int64_t shape : {kRegular, kStar, kGear, kSpiky}) {
    for (int64_t side : {kInward, kOutward}) {
      for (int64_t segments = 100; segments <= largest; segments *= 10) {
        if (shape != kSpiky || segments <= spikyLargest) bench->Args({shape, side, segments});
      }
    }
  }
  bench->Unit(benchmark::kMillisecond);
}

void Shapes(benchmark::internal::Benchmark* bench) { ShapesUpTo(bench, 100000, 10000); }
// The direct method alone is meant for loops of a few segments.
void DirectShapes(benchmark::internal::Benchmark* bench) { ShapesUpTo(bench, 10000, 10000); }

BENCHMARK(BM_Direct)->Apply(DirectShapes);
BENCHMARK(BM_Voronoi)->Apply(Shapes);
BENCHMARK(BM_OffsetTrace)->Apply(Shapes);
BENCHMARK(BM_Clipper)->Apply(Shapes);

// ---- Pocketing: every inward offset of one region at a fixed step ----------

constexpr double kPocketStep = 2.0;

// A random star of about half the segments and five round islands of a
// tenth each: the boundary counter-clockwise, the islands clockwise.
std::vector<std::vector<POINT3_t>> PocketLoops(int32_t segments) {
  std::vector<std::vector<POINT3_t>> loops{ShapePoints(kStar, segments / 2)};
  const int32_t islandSegments = std::max(8, segments / 10);
  for (int32_t k = 0; k < 5; ++k) {
    const double angle = 2.0 * kPi * k / 5, radius = 6.0 + k;
    const POINT3_t centre{35.0 * std::cos(angle), 35.0 * std::sin(angle), 0};
    std::vector<POINT3_t> island;
    for (int32_t i = islandSegments; i > 0; --i) {
      const double a = 2.0 * kPi * i / islandSegments;
      island.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), 0});
    }
    loops.push_back(island);
  }
  return loops;
}

// One diagram of the region, then the offsets at step, 2 step, ... until
// none is left, each joined into loops.
void BM_PocketVoronoi(benchmark::State& state) {
  TRACELISTNODE_t* region = nullptr;
  for (const std::vector<POINT3_t>& loop : PocketLoops(static_cast<int32_t>(state.range(0)))) {
    BenchCheck(TraceListAppendTrace(ClosedTraceOf(loop), &region));
  }
  for (auto _ : state) {
    VRONICONTEXT_t* context = VroniCreateContext();
    int32_t levels = 0, loops = 0;
    if (VroniAddTraceList(context, kTol, region) < 0 || VroniComputeDiagram(context, kTol) < 0) {
      state.SkipWithError("no diagram");
    }
    for (int32_t level = 1;; ++level) {
      TRACELISTNODE_t* offsets = nullptr;
      if (VroniComputeOffsets(context, TRACEOFFSET_LEFT, level * kPocketStep, &offsets) < 0) {
        state.SkipWithError("offset failed");
      }
      if (offsets == nullptr) break;
      BenchCheck(TraceListJoinEndToStart(kTol, &offsets));
      ++levels;
      loops += TraceListCount(offsets);
      TraceListFree(&offsets);
    }
    VroniFreeContext(&context);
    state.counters["levels"] = levels;
    state.counters["loops"] = loops;
  }
  TraceListFree(&region);
}

// Clipper offsetting the whole region anew at every level.
void BM_PocketClipper(benchmark::State& state) {
  ClipperLib::Paths region;
  for (const std::vector<POINT3_t>& loop : PocketLoops(static_cast<int32_t>(state.range(0)))) {
    ClipperLib::Path path;
    for (const POINT3_t& p : loop) {
      path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                        static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale)));
    }
    region.push_back(path);
  }
  for (auto _ : state) {
    int32_t levels = 0, loops = 0;
    for (int32_t level = 1;; ++level) {
      ClipperLib::ClipperOffset offset(2.0, kTol * kClipperScale);
      offset.AddPaths(region, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
      ClipperLib::Paths solution;
      offset.Execute(solution, -level * kPocketStep * kClipperScale);
      if (solution.empty()) break;
      ++levels;
      loops += static_cast<int32_t>(solution.size());
    }
    state.counters["levels"] = levels;
    state.counters["loops"] = loops;
  }
}

BENCHMARK(BM_PocketVoronoi)
    ->ArgName("segments")
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond);
// Clipper's offsets of the region at 10^5 segments run for hours.
BENCHMARK(BM_PocketClipper)->ArgName("segments")->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond);

}  // namespace
