// The pocket driver on a 100 x 100 x 20 pocket with three round islands of
// diameter 20 and a letter-shaped island (tool diameter 6, stepover 2,
// tolerance 0.01, four levels of 5) in the offset, offset-spiral and
// wavefront patterns, beside Clipper's concentric inward offsets of the same
// region at the same stepover, level by level. Counters: retracts to the
// clearance plane, cut and air length (XYZ), the gouge margin (the least
// XY distance of a cutting move from a wall less the tool radius: at least
// -tolerance) and, for Clipper, the length of its concentric paths.
// POCKET_BENCH_DUMP=<prefix> writes each pattern's toolpath records.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "bench_dump.h"
#include "cls.h"
#include "clsmotion.h"
#include "mtool.h"
#include "pass_level_fixture.h"
#include "path2axispocket.h"
#include "toolpath_walk_fixture.h"

namespace {

using passlevel::Polygon;

constexpr double kTol = 0.01;
constexpr double kStep = 2.0;
constexpr double kRadius = 3.0;
constexpr double kTop = 20.0;
constexpr double kClearance = 25.0;
constexpr int32_t kLevels = 4;

MILLTOOL_t* Tool() {
  static MILLTOOL_t* tool = [] {
    MILLTOOL_t* made = nullptr;
    BenchCheck(MToolCreate(u"Mill", 1, 6.0, 0.0, 30.0, 60.0, 0.0, 0, 0, 0.0, MILL_FLAT, 0.0, 0.0, 30.0, 0, nullptr,
                           &made));
    return made;
  }();
  return tool;
}

// The pocket: outer square counter-clockwise, islands clockwise.
std::vector<Polygon> PocketRegion() {
  std::vector<Polygon> region{passlevel::Rectangle(0, 0, 100, 100)};
  for (const POINT3_t& c : {POINT3_t{25, 25, 0}, POINT3_t{75, 25, 0}, POINT3_t{25, 75, 0}}) {
    region.push_back(passlevel::Circle(c.x, c.y, 10, 90, false));
  }
  // A letter T, clockwise.
  region.push_back({{60, 90, 0}, {90, 90, 0}, {90, 82, 0}, {79, 82, 0}, {79, 58, 0}, {71, 58, 0}, {71, 82, 0},
                    {60, 82, 0}});
  return region;
}

struct Inputs {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
};

Inputs MakeInputs(int32_t pattern) {
  Inputs in;
  CutParamsSetDefaults(1, &in.cut);
  in.cut.insideTolerance = kTol;
  in.cut.outsideTolerance = kTol;
  in.cut.stockAllowance = 0;
  in.cut.patternKind = pattern;
  in.cut.stepType = 1;
  in.cut.stepDistance = kStep;
  in.cut.roughDepth = kTop;
  in.cut.stepdownDistance = kTop / kLevels;
  in.cut.finishDepth = 0;
  in.cut.regionFirst = 1;
  in.clearance.mode = 3;
  in.clearance.absoluteZ = kClearance;
  return in;
}

CLS_t* RunPocket(int32_t pattern, const std::vector<Polygon>& region) {
  Inputs in = MakeInputs(pattern);
  TRACELISTNODE_t* regions = nullptr;
  for (const Polygon& polygon : region) {
    TRACELISTNODE_t* node = nullptr;
    BenchCheck(TraceListNodeCreate(passlevel::ClosedTrace(polygon, kTop), &node));
    BsListAppend(node, &regions);
  }
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  BenchCheck(Path2AxisPocketMachine(nullptr, 34, nullptr, nullptr, nullptr, Tool(), &in.cut, &in.engret,
                                    &in.clearance, nullptr, &regions, nullptr, toolpath));
  (void)TraceListFree(&regions);
  return toolpath;
}

struct Measure {
  double cut = 0;
  double air = 0;
  double retracts = 0;
  double margin = 0;
};

Measure MeasureToolpath(const CLS_t* toolpath, const std::vector<Polygon>& walls) {
  Measure m;
  std::vector<pocketmeter::Points> cuts;
  pocketmeter::Points run;
  const std::vector<WalkedPoint> samples = WalkSamples(toolpath, 0.5);
  for (size_t i = 0; i < samples.size(); ++i) {
    const bool cutting = ClsIsCuttingKind(ClsColorToMotionKind(samples[i].code)) == 1;
    if (i > 0) {
      const POINT3_t& a = samples[i - 1].point;
      const POINT3_t& b = samples[i].point;
      (cutting ? m.cut : m.air) += std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) +
                                             (b.z - a.z) * (b.z - a.z));
      if (b.z >= kClearance - 1e-9 && a.z < kClearance - 1e-9) m.retracts += 1;
    }
    if (!cutting) {
      if (run.size() >= 2) cuts.push_back(run);
      run.clear();
      continue;
    }
    run.push_back(samples[i].point);
  }
  if (run.size() >= 2) cuts.push_back(run);
  m.margin = pocketmeter::WallClearance(walls, cuts) - kRadius;
  return m;
}

void BM_PocketMachine(benchmark::State& state) {
  const int32_t pattern = static_cast<int32_t>(state.range(0));
  const std::vector<Polygon> region = PocketRegion();
  for (auto _ : state) {
    CLS_t* toolpath = RunPocket(pattern, region);
    benchmark::DoNotOptimize(toolpath->records);
    (void)ClsDestroy(&toolpath);
  }
  CLS_t* toolpath = RunPocket(pattern, region);
  BenchDumpToolpath("POCKET_BENCH_DUMP", ("_pocket" + std::to_string(pattern) + ".txt").c_str(), toolpath);
  const Measure m = MeasureToolpath(toolpath, region);
  (void)ClsDestroy(&toolpath);
  state.counters["cut"] = m.cut;
  state.counters["air"] = m.air;
  state.counters["retracts"] = m.retracts;
  state.counters["margin"] = m.margin;
}
BENCHMARK(BM_PocketMachine)->Arg(1)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// Clipper's inward offsets of the region by r, r + step, ... until nothing
// is left, once per level: the concentric paths a plain offset pocket cuts.
ClipperLib::Paths ClipperLevel(const ClipperLib::Paths& paths) {
  ClipperLib::ClipperOffset offset;
  offset.AddPaths(paths, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  offset.ArcTolerance = kTol * passlevel::kClipperScale;
  ClipperLib::Paths all;
  for (int32_t k = 0;; ++k) {
    ClipperLib::Paths loops;
    offset.Execute(loops, -(kRadius + kStep * k) * passlevel::kClipperScale);
    if (loops.empty()) break;
    all.insert(all.end(), loops.begin(), loops.end());
  }
  return all;
}

double ClosedLength(const ClipperLib::Paths& loops) {
  double length = 0;
  for (const ClipperLib::Path& loop : loops) {
    for (size_t i = 0; i < loop.size(); ++i) {
      const ClipperLib::IntPoint& a = loop[i];
      const ClipperLib::IntPoint& b = loop[(i + 1) % loop.size()];
      length += std::hypot(static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y));
    }
  }
  return length / passlevel::kClipperScale;
}

void BM_ClipperLevelOffsets(benchmark::State& state) {
  const std::vector<Polygon> region = PocketRegion();
  ClipperLib::Paths paths;
  for (const Polygon& polygon : region) paths.push_back(passlevel::ToPath(polygon));
  for (auto _ : state) {
    for (int32_t level = 0; level < kLevels; ++level) benchmark::DoNotOptimize(ClipperLevel(paths));
  }
  state.counters["cut"] = ClosedLength(ClipperLevel(paths)) * kLevels;
}
BENCHMARK(BM_ClipperLevelOffsets)->Unit(benchmark::kMillisecond);

}  // namespace
