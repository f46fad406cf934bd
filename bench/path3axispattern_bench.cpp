// The spiral and radial finishing drivers end to end over a hemisphere of
// radius 20 in about 20,000 and 200,000 triangles (ball of radius 3,
// tolerances 0.01, step 0.5, one square region of half-width 24): run time,
// CL points, points per metre of path, the path length, gouges (cut
// positions below the drop onto the sphere inscribed in the facets by more
// than the inside tolerance: must be 0) and, for the spiral, the largest
// scallop measured over the top of the dome (the ball stamped along the
// cutting moves into a 0.1 grid, against the sphere). Beside them: the flat
// pattern alone, and the projection of the same passes through
// PathProjectTraces (the driver's own projection without levels and links).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "bslist.h"
#include "cls.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "geom.h"
#include "meshinputs.h"
#include "mopparams.h"
#include "mtool.h"
#include "path3axispattern.h"
#include "pathproject.h"
#include "proj.h"
#include "taradial.h"
#include "taspiral.h"
#include "tpos.h"
#include "trace.h"
#include "tracenest.h"

namespace {

constexpr double kSphere = 20;
constexpr double kBall = 3;
constexpr double kTolerance = 0.01;
constexpr double kStep = 0.5;
constexpr double kRegionHalf = 24;
constexpr double kClearance = 30;

// Slices and stacks of the two hemispheres: 2 x 100 x 100 and 2 x 316 x 316 faces.
int32_t SlicesOf(int64_t size) { return size == 0 ? 100 : 316; }

MESH_t* HemisphereMesh(int32_t n) {
  return BenchWeldedGridMesh(n, n, [n](int32_t i, int32_t j) {
    const double longitude = i * MATH_TWO_PI / n, latitude = j * MATH_PI / (2 * n);
    return POINT3_t{kSphere * std::cos(latitude) * std::cos(longitude),
                    kSphere * std::cos(latitude) * std::sin(longitude), kSphere * std::sin(latitude)};
  });
}

struct Setup {
  GEOM_t* part = nullptr;
  MACHCTX_t* context = nullptr;
  int32_t slices = 0;

  explicit Setup(int32_t n) : slices(n) {
    part = BenchGeom(HemisphereMesh(n));
    if (part == nullptr) std::abort();
    MILLTOOL_t* tool = nullptr;
    BenchCheck(MToolCreate(u"Bench", 1, 2 * kBall, kBall, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, part, &context));
    MToolFree(&tool);
  }
  ~Setup() {
    ProjMachCtxFree(&context);
    GeomFree(&part);
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // The radius of the sphere the facets enclose.
  double InscribedRadius() const { return kSphere * std::cos(MATH_PI / slices) * std::cos(MATH_PI / (4 * slices)); }
};

Setup& SetupOf(int64_t size) {
  static Setup small(SlicesOf(0));
  static Setup large(SlicesOf(1));
  return size == 0 ? small : large;
}

CLS_t* NewToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  BenchCheck(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made));
  return made;
}

TRACE_t* Square() {
  TRACE_t* trace = nullptr;
  const POINT3_t corners[] = {{-kRegionHalf, -kRegionHalf, 0}, {kRegionHalf, -kRegionHalf, 0},
                              {kRegionHalf, kRegionHalf, 0},   {-kRegionHalf, kRegionHalf, 0},
                              {-kRegionHalf, -kRegionHalf, 0}};
  for (const POINT3_t& corner : corners) BenchCheck(TraceAppendPoint(&corner, &trace));
  return trace;
}

CUTPARAMS_t CutParams() {
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTolerance;
  cut.outsideTolerance = kTolerance;
  cut.stepType = ZKTAX_STEPDIST;
  cut.stepDistance = kStep;
  cut.centreGiven = 1;
  cut.patternCentre = {0.013, 0.021, 0};
  return cut;
}

int32_t RunDriver(bool radial, MACHCTX_t* context, CLS_t* toolpath) {
  CUTPARAMS_t cut = CutParams();
  ENGRETPARAMS_t engageRetract{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 1;
  clearance.partOffset = 2;
  TRACELISTNODE_t* regions = nullptr;
  BenchCheck(TraceListAppendTrace(Square(), &regions));
  const int32_t status = radial ? Path3AxisRadialFinish(nullptr, nullptr, context, &cut, &engageRetract, &clearance,
                                                        regions, toolpath)
                                : Path3AxisSpiralFinish(nullptr, nullptr, context, &cut, &engageRetract, &clearance,
                                                        regions, toolpath);
  TraceListFree(&regions);
  return status;
}

// The flat pattern over the square region.
TRACENEST_t* FlatPattern(bool radial) {
  TRACENEST_t* region = nullptr;
  BenchCheck(TraceNestCreate(Square(), &region));
  CUTPARAMS_t cut = CutParams();
  if (radial) {
    const double length = kStep;
    BenchCheck(TaRadialPasses(0, 0, &cut.patternCentre, 1, 0, 1, 0, 0, nullptr, &length, region));
  } else {
    BenchCheck(TaSpiralPasses(kTolerance, 0, 0, &cut.patternCentre, 1, 0, 0, 0, nullptr, kStep, nullptr, region));
  }
  return region;
}

struct PathFigures {
  int64_t points = 0;
  double length = 0;
  int64_t gouges = 0;
  double scallop = 0;
};

bool Cutting(int32_t code) { return ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1; }

// The tip of a ball of radius kBall resting on a sphere of the radius, at
// plan distance rho from its centre; -1e9 off it.
double TipOnSphere(double radius, double rho) {
  const double reach = radius + kBall;
  return rho < reach ? std::sqrt(reach * reach - rho * rho) - kBall : -1e9;
}

PathFigures Measure(const CLS_t* toolpath, double inscribed, bool scallop) {
  PathFigures figures;
  std::vector<POINT3_t> cuts;
  int32_t code = -1;
  const CLSToolOp_t* record = toolpath->records;
  bool previousCut = false;
  POINT3_t previous{};
  do {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    if (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) {
      const POINT3_t p = *static_cast<const POINT3_t*>(record->payload);
      ++figures.points;
      const bool cut = Cutting(code);
      if (cut && previousCut) figures.length += std::hypot(std::hypot(p.x - previous.x, p.y - previous.y), p.z - previous.z);
      if (cut) {
        cuts.push_back(p);
        if (p.z < TipOnSphere(inscribed, std::hypot(p.x, p.y)) - kTolerance - 1e-9) ++figures.gouges;
      }
      previousCut = cut;
      previous = p;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  if (!scallop) return figures;
  // Over the top of the dome (plan radius up to 12): the lowest ball bottom
  // above every cell of a 0.1 grid, against the sphere there.
  constexpr double h = 0.1, reach = 12;
  const int32_t cells = static_cast<int32_t>(2 * reach / h);
  std::vector<double> height(static_cast<size_t>(cells) * cells, HUGE_VAL);
  for (size_t k = 1; k < cuts.size(); ++k) {
    const double length = std::hypot(cuts[k].x - cuts[k - 1].x, cuts[k].y - cuts[k - 1].y);
    if (length > 2) continue;  // a link over the part, not a cut
    const int32_t samples = std::max(1, static_cast<int32_t>(length / h));
    for (int32_t s = 0; s <= samples; ++s) {
      const double f = static_cast<double>(s) / samples;
      const POINT3_t c{cuts[k - 1].x + f * (cuts[k].x - cuts[k - 1].x), cuts[k - 1].y + f * (cuts[k].y - cuts[k - 1].y),
                       cuts[k - 1].z + f * (cuts[k].z - cuts[k - 1].z) + kBall};
      if (std::hypot(c.x, c.y) > reach + kBall) continue;
      const int32_t i0 = std::max(0, static_cast<int32_t>((c.x - kBall + reach) / h));
      const int32_t i1 = std::min(cells - 1, static_cast<int32_t>((c.x + kBall + reach) / h) + 1);
      const int32_t j0 = std::max(0, static_cast<int32_t>((c.y - kBall + reach) / h));
      const int32_t j1 = std::min(cells - 1, static_cast<int32_t>((c.y + kBall + reach) / h) + 1);
      for (int32_t i = i0; i <= i1; ++i) {
        const double dx = -reach + (i + 0.5) * h - c.x;
        for (int32_t j = j0; j <= j1; ++j) {
          const double dy = -reach + (j + 0.5) * h - c.y;
          const double d2 = dx * dx + dy * dy;
          if (d2 >= kBall * kBall) continue;
          double& cell = height[static_cast<size_t>(i) * cells + j];
          cell = std::min(cell, c.z - std::sqrt(kBall * kBall - d2));
        }
      }
    }
  }
  for (int32_t i = 0; i < cells; ++i) {
    for (int32_t j = 0; j < cells; ++j) {
      const double x = -reach + (i + 0.5) * h, y = -reach + (j + 0.5) * h;
      const double rho2 = x * x + y * y;
      if (rho2 > reach * reach) continue;
      const double surface = std::sqrt(kSphere * kSphere - rho2);
      figures.scallop = std::max(figures.scallop, height[static_cast<size_t>(i) * cells + j] - surface);
    }
  }
  return figures;
}

// {size 0: 20,000 triangles, 1: 200,000; driver 0 spiral, 1 radial}
void BM_PatternDriver(benchmark::State& state) {
  Setup& setup = SetupOf(state.range(0));
  const bool radial = state.range(1) == 1;
  PathFigures figures;
  for (auto _ : state) {
    CLS_t* toolpath = NewToolpath();
    BenchCheck(RunDriver(radial, setup.context, toolpath));
    state.PauseTiming();
    figures = Measure(toolpath, setup.InscribedRadius(), !radial);
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  if (figures.gouges != 0) {
    std::fprintf(stderr, "%lld gouges\n", static_cast<long long>(figures.gouges));
    std::abort();
  }
  state.counters["cl_points"] = static_cast<double>(figures.points);
  state.counters["path_length"] = figures.length;
  state.counters["points_per_m"] = figures.points / (figures.length / 1000.0);
  state.counters["gouges"] = static_cast<double>(figures.gouges);
  if (!radial) state.counters["scallop"] = figures.scallop;
}
BENCHMARK(BM_PatternDriver)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// {driver 0 spiral, 1 radial}
void BM_FlatPattern(benchmark::State& state) {
  for (auto _ : state) {
    TRACENEST_t* region = FlatPattern(state.range(0) == 1);
    benchmark::DoNotOptimize(region->passGroups);
    TraceNestListFree(&region);
  }
}
BENCHMARK(BM_FlatPattern)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// {size, driver}: the flat passes (made once) through PathProjectTraces.
void BM_ProjectOwnPasses(benchmark::State& state) {
  Setup& setup = SetupOf(state.range(0));
  TRACENEST_t* region = FlatPattern(state.range(1) == 1);
  TRACELISTNODE_t* passes = nullptr;
  (void)TraceListForEach(region->passGroups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      TRACE_t* copy = nullptr;
      BenchCheck(TraceCopy(node->trace, &copy));
      BenchCheck(TraceListAppendTrace(copy, &passes));
    });
  });
  for (auto _ : state) {
    CLS_t* toolpath = NewToolpath();
    TOOLPOS_t last{};
    int32_t linkState = 0;
    BenchCheck(PathProjectTraces(nullptr, setup.context, kClearance, passes, &last, &linkState, toolpath));
    benchmark::DoNotOptimize(toolpath->records);
    ClsDestroy(&toolpath);
  }
  TraceListFree(&passes);
  TraceNestListFree(&region);
}
BENCHMARK(BM_ProjectOwnPasses)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
