// The region profile driver on 50 closed letter-like outlines of 200 to
// 1,000 segments each (wavy loops, far enough apart not to merge), cut
// outside at two levels with three lateral passes, merging on and four flat
// bridges on each. Reported: the time per operation, the cut length and the
// retracts to the clearance plane.
//
// Peer: Clipper offsetting the same outlines by r + k x s (k = 0, 1, 2, round
// joins), timed in the same run; reported: both times, their ratio and the
// largest distance between the driver's first passes and Clipper's first
// offsets (both ways), which should stay within 2t.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "cls.h"
#include "clsprologue.h"
#include "mopparams.h"
#include "mtool.h"
#include "operation_fixture.h"
#include "path2axisprofilemachine.h"
#include "tool.h"
#include "toolpath_walk_fixture.h"
#include "trace.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kRadius = 3.0;
constexpr double kStep = 2.0;
constexpr double kClipperScale = 1e5;
constexpr int kOutlines = 50;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSpacing = 70.0;
constexpr double kClearanceZ = 25.0;

using Outline = std::vector<POINT3_t>;

// A wavy closed loop about (cx, cy), counter-clockwise.
Outline Wavy(double cx, double cy, int segments, int lobes, double phase) {
  Outline points;
  for (int i = 0; i < segments; ++i) {
    const double a = 2.0 * kPi * i / segments;
    const double r = 15.0 * (1.0 + 0.25 * std::sin(lobes * a + phase));
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0.0});
  }
  return points;
}

std::vector<Outline> Outlines() {
  std::vector<Outline> outlines;
  for (int i = 0; i < kOutlines; ++i) {
    const int segments = 200 + (800 * i) / (kOutlines - 1);
    outlines.push_back(Wavy((i % 10) * kSpacing, (i / 10) * kSpacing, segments, 3 + i % 4, 0.3 * i));
  }
  return outlines;
}

TRACELISTNODE_t* TraceList(const std::vector<Outline>& outlines) {
  TRACELISTNODE_t* list = nullptr;
  for (const Outline& outline : outlines) {
    TRACE_t* trace = nullptr;
    for (const POINT3_t& p : outline) BenchCheck(TraceAppendPoint(&p, &trace));
    BenchCheck(TraceAppendPoint(&outline.front(), &trace));
    BenchCheck(TraceListAppendTrace(trace, &list));
  }
  return list;
}

CUTPARAMS_t ProfileParams() {
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.cutDirection = 0x8;  // clockwise: the left side is outside
  cut.roughDepth = 10.0;
  cut.stepdownDistance = 5.0;
  cut.regionFirst = 1;
  cut.compensationValue = 2.0 * kStep;  // three passes: the first and two step-overs
  cut.lateralStep = kStep;
  cut.mergeProfilesOn = 1;
  cut.bridgeFlags = 2;
  cut.bridgeCount = 4;
  cut.bridgeLength = 4.0;
  cut.bridgeHeight = 2.0;
  return cut;
}

struct Measures {
  double cutLength = 0.0;
  int retracts = 0;
  std::vector<POINT3_t> lowest;  // the cutting points of the lowest level
};

Measures Measure(const CLS_t* toolpath) {
  Measures m;
  const std::vector<POINT3_t> cuts = CutPositions(toolpath);
  for (size_t i = 1; i < cuts.size(); ++i) m.cutLength += MathDistance(cuts[i - 1], cuts[i]);
  double low = 1e300;
  for (const POINT3_t& p : cuts) low = std::min(low, p.z);
  for (const POINT3_t& p : cuts) {
    if (std::fabs(p.z - low) < 1e-6) m.lowest.push_back(p);
  }
  const std::vector<WalkedPoint> walk = WalkPositions(toolpath);
  for (size_t i = 1; i < walk.size(); ++i) {
    if (walk[i].point.z >= kClearanceZ - 1e-6 && walk[i - 1].point.z < kClearanceZ - 1e-6) ++m.retracts;
  }
  return m;
}

ClipperLib::Paths ClipperOffsets(const std::vector<Outline>& outlines, double distance) {
  ClipperLib::ClipperOffset offset(2.0, kTol * kClipperScale);
  for (const Outline& outline : outlines) {
    ClipperLib::Path path;
    for (const POINT3_t& p : outline) {
      path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale))});
    }
    offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  }
  ClipperLib::Paths out;
  offset.Execute(out, distance * kClipperScale);
  return out;
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double len = dx * dx + dy * dy;
  double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// The outline a point belongs to: its cell of the spacing grid.
int CellOf(double x, double y) {
  return static_cast<int>(std::lround(y / kSpacing)) * 10 + static_cast<int>(std::lround(x / kSpacing));
}

struct Segment {
  double ax, ay, bx, by;
};

// The largest distance both ways between the driver's first passes (run
// alone: no bridges, no lateral passes, one level) and Clipper's first
// offsets, outline by outline.
double FirstPassGap(const std::vector<POINT3_t>& points, const ClipperLib::Paths& first) {
  std::vector<std::vector<Segment>> clipperCells(kOutlines);
  for (const ClipperLib::Path& path : first) {
    if (path.empty()) continue;
    const int cell = CellOf(path[0].X / kClipperScale, path[0].Y / kClipperScale);
    if (cell < 0 || cell >= kOutlines) continue;
    for (size_t i = 0; i < path.size(); ++i) {
      const ClipperLib::IntPoint& a = path[i];
      const ClipperLib::IntPoint& b = path[(i + 1) % path.size()];
      clipperCells[cell].push_back(
          {a.X / kClipperScale, a.Y / kClipperScale, b.X / kClipperScale, b.Y / kClipperScale});
    }
  }
  std::vector<std::vector<Segment>> ourCells(kOutlines);
  for (size_t i = 1; i < points.size(); ++i) {
    const int cell = CellOf(points[i].x, points[i].y);
    if (cell < 0 || cell >= kOutlines || CellOf(points[i - 1].x, points[i - 1].y) != cell) continue;
    ourCells[cell].push_back({points[i - 1].x, points[i - 1].y, points[i].x, points[i].y});
  }
  auto least = [](double x, double y, const std::vector<Segment>& segments) {
    double d = 1e300;
    for (const Segment& s : segments) d = std::min(d, SegmentDistance(x, y, s.ax, s.ay, s.bx, s.by));
    return d;
  };
  double gap = 0.0;
  for (int cell = 0; cell < kOutlines; ++cell) {
    for (const Segment& s : ourCells[cell]) gap = std::max(gap, least(s.ax, s.ay, clipperCells[cell]));
    for (const Segment& s : clipperCells[cell]) gap = std::max(gap, least(s.ax, s.ay, ourCells[cell]));
  }
  return gap;
}

void BM_ProfileMachine(benchmark::State& state) {
  const std::vector<Outline> outlines = Outlines();
  ToolPtr held = MakeMillTool({.diameter = 2 * kRadius, .fluteLength = 30, .overallLength = 60});
  TOOL_t* tool = held.get();
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CUTPARAMS_t cut{};
  Measures measures;
  double ours = 0.0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACELISTNODE_t* list = TraceList(outlines);
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsBuildPrologue(1, u"PROFILE", u"T1", tool, origin, axes, &toolpath));
    cut = ProfileParams();
    ENGRETPARAMS_t engage{};
    CLEARANCEPARAMS_t clearance{};
    clearance.mode = 3;
    clearance.absoluteZ = kClearanceZ;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    BenchCheck(Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &cut, &engage,
                                       &clearance, nullptr, &list, nullptr, toolpath));
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    state.PauseTiming();
    measures = Measure(toolpath);
    ClsDestroy(&toolpath);
    TraceListFree(&list);
    state.ResumeTiming();
  }
  // The peer on the same outlines, timed here too.
  const int clipperRuns = 5;
  ClipperLib::Paths first;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < clipperRuns; ++i) {
    for (int k = 0; k < 3; ++k) {
      ClipperLib::Paths paths = ClipperOffsets(outlines, kRadius + k * kStep);
      if (k == 0) first = std::move(paths);
    }
  }
  const double clipper = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / clipperRuns;
  // The first passes alone for the distance to Clipper's.
  {
    TRACELISTNODE_t* list = TraceList(outlines);
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsBuildPrologue(1, u"FIRST", u"T1", tool, origin, axes, &toolpath));
    CUTPARAMS_t firstOnly = ProfileParams();
    firstOnly.bridgeFlags = 0;
    firstOnly.compensationValue = 0.0;
    firstOnly.roughDepth = 5.0;
    ENGRETPARAMS_t engage{};
    CLEARANCEPARAMS_t clearance{};
    clearance.mode = 3;
    clearance.absoluteZ = kClearanceZ;
    BenchCheck(Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &firstOnly, &engage,
                                       &clearance, nullptr, &list, nullptr, toolpath));
    measures.lowest = Measure(toolpath).lowest;
    ClsDestroy(&toolpath);
    TraceListFree(&list);
  }
  const double perOperation = runs > 0 ? ours / runs : 0.0;
  state.counters["s_per_op"] = perOperation;
  state.counters["clipper_s"] = clipper;
  state.counters["ratio"] = clipper > 0 ? perOperation / clipper : 0.0;
  state.counters["cut_length"] = measures.cutLength;
  state.counters["retracts"] = measures.retracts;
  state.counters["pass_count"] = cut.passCount;
  state.counters["first_gap_over_t"] = FirstPassGap(measures.lowest, first) / kTol;
}
BENCHMARK(BM_ProfileMachine)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
