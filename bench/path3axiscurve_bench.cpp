// The curve-driven drivers on a hemisphere of radius 50 in 500 slices and
// 200 stacks (200,000 faces), ball 6, tolerances 0.01, single-threaded:
// Path3AxisBetween2Curves (flow passes, stepover 0.5) and
// Path3AxisToolpathProject of a zigzag of 10^5 GOTOs with an arc at every
// turn, beside PathProjectTraces of the same zigzag as traces (the
// reference rate). Counters: CL points per second and per call, and
// gouges: CL points more than the inside tolerance below the brute-force
// drop of the tool over every face (sampled, counted after the timing).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"
#include "geom.h"
#include "grid.h"
#include "meshinputs.h"
#include "mopparams.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "path3axiscurve.h"
#include "pathproject.h"
#include "proj.h"
#include "tpos.h"
#include "trace.h"

namespace {

// Times three ways of laying a toolpath onto one dome: flow passes between two curves, a zigzag
// given as a toolpath, and the same zigzag given as traces. Parameters supplies the settings the
// two drivers share, and BuildZigzag makes either form from one set of points. Each benchmark
// clears its output before a run and adds up the positions written; Report then turns the sum into
// a rate and inspects the last output. All of them use one Rig, which owns the part, tool, context
// and reference grid.
constexpr double kTolerance = 0.01;
constexpr int32_t kLines = 200;
constexpr int32_t kPerLine = 500;  // 10^5 GOTOs
// The corner (35, 35) lies 49.5 from the dome's axis, just inside its radius of 50, so the whole
// square stays over the part.
constexpr double kHalf = 35.0;     // the zigzag covers [-35, 35]^2
// A target, not a cap: the stride is a whole number, so 100,000 points give stride 50 and 2,000
// samples, but 3,999 points give stride 1 and 3,999 samples.
constexpr int32_t kGougeSamples = 2000;

struct Rig {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;
  GRID_t* reference = nullptr;

  Rig() {
    BenchCheck(GeomCreate(0, 0, &geom));
    // i runs once round the axis and j climbs from the equator to the pole: j = 200 gives a
    // latitude of pi/2, where all slices meet at z = 50.
    MESH_t* mesh = BenchWeldedGridMesh(500, 200, [](int32_t i, int32_t j) {
      const double longitude = i * MATH_TWO_PI / 500, latitude = j * MATH_PI / 400;
      return POINT3_t{50 * std::cos(latitude) * std::cos(longitude), 50 * std::cos(latitude) * std::sin(longitude),
                      50 * std::sin(latitude)};
    });
    if (mesh == nullptr) std::abort();
    BenchCheck(GeomAddMesh(mesh, geom));
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, geom, &context));
    BOX_t box = geom->box;
    BenchCheck(GridBuild(GRID_ITEM_TRIANGLE, geom, &box, MToolGetMaxRadius(0, context->tool), &reference));
  }
  ~Rig() {
    // The grid and the context were built from the tool and the part, so they go first.
    GridFree(&reference);
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  // A copy would hold the same four handles and free them a second time.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // GOTOs more than the inside tolerance below the brute-force drop.
  int32_t Gouges(const CLS_t* toolpath) const {
    std::vector<POINT3_t> points;
    // The records form a ring, so the walk ends on coming back to the head; an empty toolpath has
    // a null head and skips the loop.
    for (CLSToolOp_t* node = toolpath->records; node != nullptr;) {
      if (ClsIsPositionRecord(node)) points.push_back(*ClsPositionPoint(node));
      node = BsListNext(node);
      if (node == toolpath->records) break;
    }
    int32_t gouges = 0;
    const size_t stride = std::max<size_t>(1, points.size() / kGougeSamples);
    for (size_t i = 0; i < points.size(); i += stride) {
      TOOLPOS_t dense{};
      dense.query = {points[i].x, points[i].y, 0};
      BenchCheck(TPosAtPoint(context->tool, &dense.query, geom, reference, nullptr, &dense));
      // With a drop at z = 40, a point at 39.98 counts and one at 39.995 does not. Where the drop
      // finds no contact there is nothing to compare with, and the point is passed over.
      if ((dense.flags & TPOS_FOUND) != 0 && points[i].z < dense.tip.z - kTolerance) ++gouges;
    }
    return gouges;
  }
};

// Built on the first call and kept until the program exits. The benchmarks call it ahead of their
// loops, so building the mesh and grid is not timed.
Rig& SharedRig() {
  static Rig rig;
  return rig;
}

// Counts position records of every kind of move, links as well as cuts.
int64_t CountGotos(const CLS_t* toolpath) {
  int64_t count = 0;
  for (CLSToolOp_t* node = toolpath->records; node != nullptr;) {
    if (ClsIsPositionRecord(node)) ++count;
    node = BsListNext(node);
    if (node == toolpath->records) break;
  }
  return count;
}

void Parameters(CUTPARAMS_t* cut, ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance) {
  *cut = CUTPARAMS_t{};
  cut->insideTolerance = cut->outsideTolerance = kTolerance;
  cut->stepType = ZKTAX_STEPDIST;
  cut->stepDistance = 0.5;
  cut->cutType = ZKTAX_ZIGZAG;
  *engageRetract = ENGRETPARAMS_t{};
  *clearance = CLEARANCEPARAMS_t{};
  clearance->mode = 3;
  // 20 above the top of the dome at z = 50, and the same height the reference benchmark passes to
  // PathProjectTraces.
  clearance->absoluteZ = 70;
}

void Report(benchmark::State& state, int64_t points, const CLS_t* toolpath) {
  // The rate divides by the time of all iterations, so points must be the sum over them, while the
  // two counters below describe only the last toolpath.
  state.counters["CL points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
  state.counters["CL points"] = static_cast<double>(CountGotos(toolpath));
  state.counters["gouges"] = SharedRig().Gouges(toolpath);
}

void BM_Between2CurvesFlow(benchmark::State& state) {
  Rig& rig = SharedRig();
  CUTPARAMS_t cut;
  ENGRETPARAMS_t engageRetract;
  CLEARANCEPARAMS_t clearance;
  Parameters(&cut, &engageRetract, &clearance);
  TRACELISTNODE_t* curves = nullptr;
  // Two straight guide curves on opposite sides of the square, both running towards +x.
  for (const double y : {-kHalf, kHalf}) {
    TRACE_t* trace = nullptr;
    const POINT3_t a{-kHalf, y, 0}, b{kHalf, y, 0};
    BenchCheck(TraceAppendPoint(&a, &trace));
    BenchCheck(TraceAppendPoint(&b, &trace));
    BenchCheck(TraceListAppendTrace(trace, &curves));
  }
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  int64_t points = 0;
  for (auto _ : state) {
    (void)ClsClear(toolpath);
    BenchCheck(Path3AxisBetween2Curves(nullptr, nullptr, rig.context, &cut, &engageRetract, &clearance, curves,
                                       toolpath));
    points += CountGotos(toolpath);
  }
  Report(state, points, toolpath);
  (void)ClsDestroy(&toolpath);
  (void)TraceListFree(&curves);
}
BENCHMARK(BM_Between2CurvesFlow)->Unit(benchmark::kMillisecond)->Iterations(1);

// The zigzag as a toolpath (with its turning arcs) or as traces.
void BuildZigzag(CLS_t* toolpath, TRACELISTNODE_t** traces) {
  // 200 lines have 199 gaps, so the spacing is 70 / 199, about 0.352, and the last line lands on y
  // = 35.
  const double spacing = 2 * kHalf / (kLines - 1);
  for (int32_t line = 0; line < kLines; ++line) {
    const double y = -kHalf + line * spacing;
    TRACE_t* trace = nullptr;
    for (int32_t i = 0; i < kPerLine; ++i) {
      const double t = -kHalf + 2 * kHalf * i / (kPerLine - 1);
      // Odd lines run backwards, so each line starts at the x where the one before it ended.
      const POINT3_t point{line % 2 == 0 ? t : -t, y, 0};
      if (toolpath != nullptr) BenchCheck(ClsAppendGoto(&point, nullptr, toolpath));
      if (traces != nullptr) BenchCheck(TraceAppendPoint(&point, &trace));
    }
    if (traces != nullptr) BenchCheck(TraceListAppendTrace(trace, traces));
    if (toolpath != nullptr && line + 1 < kLines) {
      // Centred halfway between two lines, at the end just reached, so the next line's first point
      // lies on the far end of the half circle. The last line has no turn after it.
      const POINT3_t centre{line % 2 == 0 ? kHalf : -kHalf, y + spacing / 2, 0};
      // The sign alternates because turns at x = 35 go anticlockwise and those at x = -35
      // clockwise, which makes both bulge out of the square.
      const POINT3_t axis{0, 0, line % 2 == 0 ? 1.0 : -1.0};
      BenchCheck(ClsAppendArc(&centre, &axis, spacing / 2, toolpath, nullptr));
    }
  }
}

void BM_ToolpathProject(benchmark::State& state) {
  Rig& rig = SharedRig();
  CUTPARAMS_t cut;
  ENGRETPARAMS_t engageRetract;
  CLEARANCEPARAMS_t clearance;
  Parameters(&cut, &engageRetract, &clearance);
  CLS_t* source = nullptr;
  BenchCheck(ClsCreate(&source));
  // Built once, before the loop, so that only the projection of the zigzag is timed, not its
  // making.
  BuildZigzag(source, nullptr);
  CLS_t* target = nullptr;
  BenchCheck(ClsCreate(&target));
  int64_t points = 0;
  for (auto _ : state) {
    (void)ClsClear(target);
    BenchCheck(Path3AxisToolpathProject(nullptr, source, rig.context, &cut, &engageRetract, &clearance, nullptr,
                                        target));
    points += CountGotos(target);
  }
  Report(state, points, target);
  (void)ClsDestroy(&target);
  (void)ClsDestroy(&source);
}
BENCHMARK(BM_ToolpathProject)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PathProjectTracesReference(benchmark::State& state) {
  Rig& rig = SharedRig();
  TRACELISTNODE_t* traces = nullptr;
  BuildZigzag(nullptr, &traces);
  CLS_t* target = nullptr;
  BenchCheck(ClsCreate(&target));
  int64_t points = 0;
  for (auto _ : state) {
    (void)ClsClear(target);
    // Both are handed over by address, so they are set afresh for each run; otherwise a run could
    // start from the state the previous one left.
    TOOLPOS_t last{};
    int32_t linkState = 1;
    BenchCheck(PathProjectTraces(nullptr, rig.context, 70, traces, &last, &linkState, target));
    points += CountGotos(target);
  }
  Report(state, points, target);
  (void)ClsDestroy(&target);
  (void)TraceListFree(&traces);
}
BENCHMARK(BM_PathProjectTracesReference)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
