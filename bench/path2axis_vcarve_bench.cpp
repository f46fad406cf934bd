// The three V-carve drivers on the letters "ABE" (about 1,000 segments, and
// the same letters cut into about 10,000), three levels 1 deep each, with a
// 90-degree V tool. Reported per driver: the time, and the largest depth
// error of a cutting point against z = top - d (d its distance to the
// outline, by brute force). The recomputing driver builds the diagram at
// every level, the others once.
//
// Peer: the level boundaries (the outline offset inward by the cone radius
// of each level, as the drivers make them) beside Clipper's offsets with
// round joins by the same radii; reported: both times and the largest area
// difference over perimeter x t, which should stay at or below 1.
#include <algorithm>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "cls.h"
#include "clsmotion.h"
#include "letter_outlines.h"
#include "mopparams.h"
#include "mtool.h"
#include "path2axisvcarve.h"
#include "tmregtrace.h"
#include "tool.h"
#include "toolpath_walk_fixture.h"
#include "trace.h"
#include "tracemeasure.h"
#include "vroniexport.h"
#include "vroniinterface.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kCuttingLength = 6.0;
// Clipper works on integers, so coordinates are multiplied by this and rounded: kTol becomes 1,000
// units. Areas come back multiplied by its square.
constexpr double kClipperScale = 1e5;
constexpr int kLevels = 3;

// Piece lengths giving about 1,000 and 10,000 segments.
double PieceLength(int64_t segments) { return segments >= 10000 ? 0.025 : 0.25; }

// ToolCreate wraps the mill, and the caller gets only the TOOL_t, which RunDriver hands to
// ToolFree after its last iteration.
TOOL_t* MakeVee() {
  MILLTOOL_t* mill = nullptr;
  BenchCheck(MToolCreate(u"Vee", 1, 0, 0, kCuttingLength, 30, 45, 0, 0, 0, MILL_TAPER_POINT, 0, 0, kCuttingLength, 0,
                         nullptr, &mill));
  TOOL_t* tool = nullptr;
  BenchCheck(ToolCreate(TOOLKIND_MILL, mill, &tool, nullptr));
  return tool;
}

struct Params {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  Params() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.cutDirection = 1;
    // Depth 3 with a step-down of 1 puts the levels at 1, 2 and 3; kLevels also sets the offset
    // radii of the Clipper comparison.
    cut.totalDepth = kLevels;
    cut.roughDepth = kLevels;
    cut.stepdownDistance = 1;
    cut.stepType = 1;
    cut.stepDistance = 1;
    engage.engageType = 1;
    engage.retractType = 1;
    clearance.mode = 3;
    clearance.absoluteZ = 10;
  }
};

// Vertices are copied as they stand, closing point included. SignedArea, Perimeter and the segment
// count rely on the first point being repeated at the end; without it the last edge would be lost.
std::vector<std::vector<POINT3_t>> Outlines(const TRACELISTNODE_t* list) {
  std::vector<std::vector<POINT3_t>> loops;
  TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    std::vector<POINT3_t> loop;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) { loop.push_back({v.x, v.y, v.z}); });
    loops.push_back(loop);
  });
  return loops;
}

// The top lies at z = 0, so a point at distance d from the outline belongs at z = -d and its error
// is |z + d|: d = 0.8 cut at z = -0.79 gives 0.01.
double LargestDepthError(const CLS_t* toolpath, const std::vector<std::vector<POINT3_t>>& outlines) {
  double largest = 0;
  for (const WalkedPoint& walked : WalkPositions(toolpath)) {
    // Other motion codes are skipped, because positions above the work would count as large depth
    // errors. The last test takes in the whole range of codes from CLS_MOTION_ZLEVEL upward.
    const bool cut = walked.code == CLS_MOTION_CUT || walked.code == CLS_MOTION_CUT_TRANSITION ||
                     walked.code == CLS_MOTION_CUT_TRANSITION_REGION || walked.code >= CLS_MOTION_ZLEVEL;
    if (!cut) continue;
    const double d = letters::DistanceToOutline(outlines, walked.point);
    largest = std::max(largest, std::fabs(walked.point.z + d));
  }
  return largest;
}

using Driver = int32_t (*)(CProgressMonitor*, STOCK_t*, GEOM_t*, CVGEOM_t*, TOOL_t*, CUTPARAMS_t*, ENGRETPARAMS_t*,
                           CLEARANCEPARAMS_t*, TRACELISTNODE_t*, CLS_t*);

void RunDriver(benchmark::State& state, Driver driver) {
  TRACELISTNODE_t* letters = letters::AbeTraceList(PieceLength(state.range(0)));
  // A null list brings no status code of its own, so a negative one is passed to the usual check.
  if (letters == nullptr) BenchCheck(-7);
  const auto outlines = Outlines(letters);
  TOOL_t* tool = MakeVee();
  Params params;
  double error = 0;
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    BenchCheck(driver(nullptr, nullptr, nullptr, nullptr, tool, &params.cut, &params.engage, &params.clearance, letters,
                      toolpath));
    // The brute-force check compares the cutting positions with the outlines and must stay out of
    // the driver's time. The error is overwritten in each iteration, so the counter shows the last
    // one.
    state.PauseTiming();
    error = LargestDepthError(toolpath, outlines);
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  size_t segments = 0;
  // A closed loop of n stored points has n - 1 edges; the unsigned subtraction needs loops that
  // are not empty.
  for (const auto& loop : outlines) segments += loop.size() - 1;
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["depth_error"] = error;
  ToolFree(&tool);
  TraceListFree(&letters);
}

void BM_VCarve(benchmark::State& state) { RunDriver(state, Path2AxisVCarve); }
void BM_VCarveMachining(benchmark::State& state) { RunDriver(state, Path2AxisVCarveMachining); }
void BM_VCarveMachine(benchmark::State& state) { RunDriver(state, Path2AxisVCarveMachine); }

// ---- The level boundaries beside Clipper -----------------------------------------------

int32_t ConeRadius(void*, double depth, double* distance) {
  *distance = std::fabs(depth);  // the 45-degree cone
  // On this cone the radius equals the depth, so -2 gives 2 whatever the sign.
  return 0;
}

// Shoelace sum over the stored edges: counterclockwise loops come out positive, clockwise ones
// negative. The closed unit square adds 0 + 1 + 1 + 0, halved to 1. An empty loop gives 0.
double SignedArea(const std::vector<POINT3_t>& loop) {
  double area = 0;
  for (size_t i = 0; i + 1 < loop.size(); ++i) area += loop[i].x * loop[i + 1].y - loop[i + 1].x * loop[i].y;
  return area / 2;
}

// Signs are kept while summing, so a hole wound against its outer loop is subtracted: 10 and -3
// give 7.
double ListArea(const TRACELISTNODE_t* list) {
  double area = 0;
  for (const auto& loop : Outlines(list)) area += SignedArea(loop);
  return area;
}

double Perimeter(const std::vector<std::vector<POINT3_t>>& outlines) {
  double length = 0;
  for (const auto& loop : outlines) {
    for (size_t i = 0; i + 1 < loop.size(); ++i)
      length += std::hypot(loop[i + 1].x - loop[i].x, loop[i + 1].y - loop[i].y);
  }
  return length;
}

// The level boundaries as the drivers make them: regions built from the
// curves, loaded once, offset at every level.
std::vector<double> OurLevelAreas(TRACELISTNODE_t* letters) {
  TRACELISTNODE_t* regions = nullptr;
  BenchCheck(TmRegTraceBuildRegions(0, kTol, letters, &regions));
  VRONICONTEXT_t* context = VroniCreateContext();
  if (context == nullptr) BenchCheck(-7);
  BenchCheck(VroniAddTraceList(context, kTol, regions));
  // This comes to 6.05, well beyond the largest offset radius used below, 3.
  const double bound = 5 * kTol + kCuttingLength;
  TRACELISTNODE_t* edges = nullptr;
  // The returned edges are not needed here and are freed at once; the offsets below work from the
  // context.
  BenchCheck(VroniComputeDiagramTraces(context, 0.2 * kTol, &bound, &edges));
  TraceListFree(&edges);
  std::vector<double> areas;
  for (int level = 1; level <= kLevels; ++level) {
    TRACELISTNODE_t* offsets = nullptr;
    BenchCheck(VroniOffsetAtDepth(context, kTol, nullptr, ConeRadius, 0.0, -level, 1, 0.0, &offsets));
    // The absolute value is taken after summing, so holes still subtract but the overall winding
    // direction no longer matters when compared with Clipper.
    areas.push_back(std::fabs(ListArea(offsets)));
    TraceListFree(&offsets);
  }
  VroniFreeContext(&context);
  TraceListFree(&regions);
  return areas;
}

std::vector<double> ClipperLevelAreas(const std::vector<std::vector<POINT3_t>>& outlines) {
  ClipperLib::Paths paths;
  for (const auto& loop : outlines) {
    ClipperLib::Path path;
    // The repeated closing point is left out, since etClosedPolygon joins the last point to the
    // first.
    for (size_t i = 0; i + 1 < loop.size(); ++i) {
      path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(loop[i].x * kClipperScale)),
                        static_cast<ClipperLib::cInt>(std::llround(loop[i].y * kClipperScale)));
    }
    paths.push_back(path);
  }
  std::vector<double> areas;
  for (int level = 1; level <= kLevels; ++level) {
    // Each level starts again from the original outlines, not from the previous result. The miter
    // limit 2.0 has no effect with round joins; the second argument is the arc tolerance in scaled
    // units.
    ClipperLib::ClipperOffset offset(2.0, kTol * kClipperScale);
    offset.AddPaths(paths, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths result;
    // A negative distance shrinks the outlines: level 2 gives -200,000 units, an inward offset of
    // 2.
    offset.Execute(result, -level * kClipperScale);
    double area = 0;
    for (const ClipperLib::Path& path : result) area += ClipperLib::Area(path) / (kClipperScale * kClipperScale);
    areas.push_back(std::fabs(area));
  }
  return areas;
}

void BM_LevelBoundaries(benchmark::State& state) {
  TRACELISTNODE_t* letters = letters::AbeTraceList(PieceLength(state.range(0)));
  if (letters == nullptr) BenchCheck(-7);
  std::vector<double> areas;
  // Only our side is timed, including region building and the diagram; the Clipper areas are
  // computed once afterwards.
  for (auto _ : state) areas = OurLevelAreas(letters);
  const auto outlines = Outlines(letters);
  const std::vector<double> peer = ClipperLevelAreas(outlines);
  double worst = 0;
  for (size_t i = 0; i < areas.size(); ++i) worst = std::max(worst, std::fabs(areas[i] - peer[i]));
  // Shifting a boundary by t along its whole length changes the area by about perimeter x t, which
  // would read 1. A difference of 2 on a perimeter of 400 gives 2 / (400 x 0.01) = 0.5.
  state.counters["area_diff_over_perimeter_t"] = worst / (Perimeter(outlines) * kTol);
  TraceListFree(&letters);
}

void BM_LevelBoundariesClipper(benchmark::State& state) {
  TRACELISTNODE_t* letters = letters::AbeTraceList(PieceLength(state.range(0)));
  if (letters == nullptr) BenchCheck(-7);
  const auto outlines = Outlines(letters);
  // DoNotOptimize keeps the otherwise unused areas from being optimised away. The time includes
  // conversion to integer paths.
  for (auto _ : state) benchmark::DoNotOptimize(ClipperLevelAreas(outlines));
  TraceListFree(&letters);
}

}  // namespace

// The argument only selects the piece length: 1000 gives 0.25 and 10000 gives 0.025. RunDriver
// reports the real segment count.
BENCHMARK(BM_VCarve)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VCarveMachining)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VCarveMachine)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelBoundaries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelBoundariesClipper)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
