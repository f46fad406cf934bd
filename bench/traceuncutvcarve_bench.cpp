// V-carve links on a line of 20 glyphs, each a square outline with 40 nested
// level squares one unit apart, crossed by b straight branches that run from
// outside the glyph through every level. Timed: crossing collection,
// splitting into links, start alignment, depth connections and the level
// passes with their excursions. Reports the crossings and the time per
// crossing, which should stay flat as b grows.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "array.h"
#include "bench_check.h"
#include "mtool.h"
#include "trace.h"
#include "tracecross.h"
#include "tracenest.h"
#include "traceuncut.h"

namespace {

constexpr int32_t kGlyphs = 20;
constexpr int32_t kLevels = 40;
constexpr double kHalf = 50.0;
constexpr double kPitch = 120.0;

TRACE_t* Square(double cx, double half, double z) {
  TRACE_t* trace = nullptr;
  const POINT3_t corners[5] = {{cx - half, -half, z}, {cx + half, -half, z}, {cx + half, half, z},
                               {cx - half, half, z},  {cx - half, -half, z}};
  for (const POINT3_t& corner : corners) BenchCheck(TraceAppendPoint(&corner, &trace));
  return trace;
}

TRACE_t* Line(const POINT3_t& a, const POINT3_t& b) {
  TRACE_t* trace = nullptr;
  BenchCheck(TraceAppendPoint(&a, &trace));
  BenchCheck(TraceAppendPoint(&b, &trace));
  return trace;
}

struct Carving {
  TRACENEST_t* forest = nullptr;
  TRACELISTNODE_t* levels = nullptr;  // shares the forest's traces
  TRACELISTNODE_t* branches = nullptr;
  TRACELISTNODE_t* boundaries = nullptr;

  explicit Carving(int32_t branchesPerGlyph) {
    for (int32_t g = 0; g < kGlyphs; ++g) {
      const double cx = g * kPitch;
      BenchCheck(TraceListAppendTrace(Square(cx, kHalf, 0), &boundaries));
      TRACENEST_t* parent = nullptr;
      for (int32_t k = 1; k <= kLevels; ++k) {
        TRACE_t* level = Square(cx, kHalf - k, -k);
        TRACENEST_t* node = nullptr;
        BenchCheck(TraceNestCreate(level, &node));
        if (parent == nullptr) {
          BsListAppend(node, &forest);
        } else {
          parent->children = node;
        }
        parent = node;
        TRACELISTNODE_t* shared = nullptr;
        BenchCheck(TraceListNodeCreate(level, &shared));
        BsListAppend(shared, &levels);
      }
      const double inner = kHalf - kLevels;
      for (int32_t j = 0; j < branchesPerGlyph; ++j) {
        const double y = -inner + (j + 0.5) * (2 * inner) / branchesPerGlyph;
        BenchCheck(TraceListAppendTrace(Line({cx + kHalf + 0.5, y, 0}, {cx + inner - 1.0, y, 0}), &branches));
      }
    }
  }
  ~Carving() {
    TraceNestListFree(&forest);
    BsListFreeAll(reinterpret_cast<BSNODE_t**>(&levels));
    TraceListFree(&branches);
    TraceListFree(&boundaries);
  }
};

void BM_VcarveLinks(benchmark::State& state) {
  MILLTOOL_t* tool = nullptr;
  BenchCheck(MToolCreate(u"Vee", 1, 0, 0, 20, 60, 45, 0, 0, 0, MILL_TAPER_POINT, 0, 0, 20, 0, nullptr, &tool));
  int64_t crossingCount = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Carving carving(static_cast<int32_t>(state.range(0)));
    ARRAY_t* crossings = nullptr;
    ARRAY_t* freeBranches = nullptr;
    BenchCheck(ArrayCreate(sizeof(TRACECROSS_t), 1000, 1000, &crossings));
    BenchCheck(ArrayCreate(sizeof(TRACELINK_t), 10, 10, &freeBranches));
    state.ResumeTiming();
    BenchCheck(TraceUncutIntersectLists(carving.branches, carving.levels, crossings));
    BenchCheck(TraceUncutSplitBranches(crossings, &carving.branches, freeBranches));
    BenchCheck(TraceUncutOrientTree(carving.forest));
    BenchCheck(TraceUncutLinkTreeDepths(nullptr, tool, carving.boundaries, carving.forest));
    BenchCheck(TraceUncutTreeApply(nullptr, -1000, tool, carving.boundaries, nullptr, nullptr, &carving.forest));
    state.PauseTiming();
    crossingCount = crossings->count;
    ArrayFree(crossings);
    TraceUncutFreeBranchesFree(&freeBranches);
    // The level list shares the replaced traces: drop its nodes before the carving frees them.
    BsListFreeAll(reinterpret_cast<BSNODE_t**>(&carving.levels));
    state.ResumeTiming();
  }
  state.counters["crossings"] = static_cast<double>(crossingCount);
  state.counters["per_crossing"] = benchmark::Counter(static_cast<double>(crossingCount) * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  MToolFree(&tool);
}
BENCHMARK(BM_VcarveLinks)->Arg(1)->Arg(3)->Arg(12)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
