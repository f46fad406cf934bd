// Path projection over two parts with a ball of radius 3 (tolerances 0.01):
// a 200-line zigzag across a hemisphere of radius 50 (200k faces) and a
// terrain (100k faces) through PathProjectTraces into a toolpath, and the
// same lines through the point projector alone into a counting sink (ratio
// = writer time over projector time; gap filling, thinning and output may
// add at most 25%). Counters: tool positions per second, written cutting
// points per metre, and gouges: written positions more than the inside
// tolerance below the drop over a grid of all the part's triangles (must
// be 0). A straight line over the dome ten times as long as a short one
// (thinning's worst case, a long chord checked position by position) may
// take at most 20 times as long. Avoid trimming in region mode 1 of a
// 10,000-vertex region by 100 avoid circles beside Clipper's difference of
// the same polygons: the areas (within perimeter x tolerance) and the time
// (at most 10 times Clipper's).
#include <polyclipping/clipper.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "finish_rig.h"
#include "cls.h"
#include "clsmotion.h"
#include "geom.h"
#include "grid.h"
#include "meshinputs.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "pathproject.h"
#include "proj.h"
#include "ring.h"
#include "tavoid.h"
#include "tpos.h"
#include "trace.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace {

constexpr double kTol = 0.01;
constexpr int32_t kLines = 200;
constexpr double kClearance = 100;

using Part = FinishPart;

struct Rig : FinishRig {
  explicit Rig(Part part) : FinishRig(part, kTol) {}

  // A zigzag of lines across the part's plan box.
  TRACELISTNODE_t* Zigzag() const {
    const BOX_t& b = geom->box;
    TRACELISTNODE_t* list = nullptr;
    for (int32_t i = 0; i < kLines; ++i) {
      const double y = b.minY + (b.maxY - b.minY) * (i + 0.5) / kLines;
      const double from = i % 2 == 0 ? b.minX : b.maxX;
      const double to = i % 2 == 0 ? b.maxX : b.minX;
      TRACE_t* trace = nullptr;
      const POINT3_t a{from, y, 0}, c{to, y, 0};
      BenchCheck(TraceAppendPoint(&a, &trace));
      BenchCheck(TraceAppendPoint(&c, &trace));
      BenchCheck(TraceListAppendTrace(trace, &list));
    }
    return list;
  }

  // Cutting positions of the toolpath: count, XY length between
  // consecutive ones of a pass, and those below the reference drop.
  void Measure(const CLS_t* toolpath, double* points, double* metres, double* gouges) const {
    *points = *metres = *gouges = 0;
    if (toolpath->records == nullptr) return;
    int32_t code = -1;
    bool previousCut = false;
    POINT3_t previous{};
    const CLSToolOp_t* record = toolpath->records;
    do {
      if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
      if (record->type == CLS_GOTO) {
        const POINT3_t p = *static_cast<const POINT3_t*>(record->payload);
        const bool cut = ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1;
        if (cut) {
          *points += 1;
          if (previousCut) *metres += std::hypot(p.x - previous.x, p.y - previous.y) / 1000;
          TOOLPOS_t drop{};
          BenchCheck(TPosAtPoint(context->tool, &p, geom, reference, nullptr, &drop));
          if ((drop.flags & TPOS_FOUND) != 0 && p.z < drop.tip.z - kTol) *gouges += 1;
        }
        previousCut = cut;
        previous = p;
      }
      record = BsListNext(record);
    } while (record != toolpath->records);
  }
};

Rig& RigOf(Part part) {
  static Rig hemisphere(Part::Hemisphere);
  static Rig terrain(Part::Terrain);
  return part == Part::Hemisphere ? hemisphere : terrain;
}

const char* PartName(Part part) { return part == Part::Hemisphere ? "hemisphere 200k" : "terrain 100k"; }

int32_t CountPosition(void* counter, TOOLPOS_t* /*position*/) {
  ++*static_cast<int64_t*>(counter);
  return 0;
}

// The projector alone over the lines, every position counted.
int64_t ProjectOnly(MACHCTX_t* context, TRACELISTNODE_t* list) {
  int64_t count = 0;
  POINTPROJECTOR_t* projector = nullptr;
  BenchCheck(ProjPointProjectorCreate(context, nullptr, nullptr, &count, CountPosition, &projector));
  TRACELISTNODE_t* node = list;
  do {
    BenchCheck(PathProjectRunTrace(node->trace, projector));
    node = BsListNext(node);
  } while (node != list);
  ProjPointProjectorFree(&projector);
  return count;
}

void BM_PathProjectTraces(benchmark::State& state) {
  const Part part = static_cast<Part>(state.range(0));
  Rig& rig = RigOf(part);
  TRACELISTNODE_t* list = rig.Zigzag();
  const int64_t positions = ProjectOnly(rig.context, list);
  double points = 0, metres = 0, gouges = 0;
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    TOOLPOS_t last{};
    int32_t linkState = 1;
    BenchCheck(PathProjectTraces(nullptr, rig.context, kClearance, list, &last, &linkState, toolpath));
    state.PauseTiming();
    rig.Measure(toolpath, &points, &metres, &gouges);
    (void)ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  state.counters["positions/s"] =
      benchmark::Counter(static_cast<double>(positions), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["points/m"] = metres > 0 ? points / metres : 0;
  state.counters["gouges"] = gouges;
  state.SetLabel(PartName(part));
  TraceListFree(&list);
}

void BM_ProjectorAlone(benchmark::State& state) {
  const Part part = static_cast<Part>(state.range(0));
  Rig& rig = RigOf(part);
  TRACELISTNODE_t* list = rig.Zigzag();
  int64_t positions = 0;
  for (auto _ : state) positions = ProjectOnly(rig.context, list);
  state.counters["positions/s"] =
      benchmark::Counter(static_cast<double>(positions), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(PartName(part));
  TraceListFree(&list);
}

// One straight line over the dome, of the given length through its top.
void BM_LineOverTheDome(benchmark::State& state) {
  Rig& rig = RigOf(Part::Hemisphere);
  const double half = static_cast<double>(state.range(0)) / 2;
  TRACE_t* trace = nullptr;
  const POINT3_t a{-half, 1, 0}, b{half, 1, 0};
  BenchCheck(TraceAppendPoint(&a, &trace));
  BenchCheck(TraceAppendPoint(&b, &trace));
  TRACELISTNODE_t* list = nullptr;
  BenchCheck(TraceListAppendTrace(trace, &list));
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    TOOLPOS_t last{};
    int32_t linkState = 1;
    BenchCheck(PathProjectTraces(nullptr, rig.context, kClearance, list, &last, &linkState, toolpath));
    (void)ClsDestroy(&toolpath);
  }
  state.SetLabel("line length " + std::to_string(state.range(0)));
  TraceListFree(&list);
}

// ---- Avoid trimming beside Clipper -------------------------------------------------

constexpr int32_t kRegionVertices = 10000;
constexpr int32_t kCircles = 100;
constexpr int32_t kCircleSides = 64;
constexpr double kScale = 1e6;

struct AvoidInput {
  std::vector<std::vector<POINT3_t>> region;  // one polygon
  std::vector<std::vector<POINT3_t>> circles;
};

const AvoidInput& Input() {
  static const AvoidInput input = [] {
    AvoidInput made;
    std::vector<POINT3_t> region;
    for (int32_t i = 0; i <= kRegionVertices; ++i) {
      const double a = MATH_TWO_PI * (i % kRegionVertices) / kRegionVertices;
      const double r = 100 + 3 * std::sin(17 * a);
      region.push_back({r * std::cos(a), r * std::sin(a), 0});
    }
    made.region.push_back(region);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> where(-100, 100), size(3, 8);
    for (int32_t k = 0; k < kCircles; ++k) {
      const double cx = where(random), cy = where(random), r = size(random);
      std::vector<POINT3_t> circle;
      for (int32_t i = 0; i <= kCircleSides; ++i) {
        const double a = MATH_TWO_PI * (i % kCircleSides) / kCircleSides;
        circle.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
      }
      made.circles.push_back(circle);
    }
    return made;
  }();
  return input;
}

TRACELISTNODE_t* ListOf(const std::vector<std::vector<POINT3_t>>& polygons) {
  TRACELISTNODE_t* list = nullptr;
  for (const auto& polygon : polygons) {
    TRACE_t* trace = nullptr;
    for (const POINT3_t& p : polygon) BenchCheck(TraceAppendPoint(&p, &trace));
    BenchCheck(TraceListAppendTrace(trace, &list));
  }
  return list;
}

ClipperLib::Paths PathsOf(const std::vector<std::vector<POINT3_t>>& polygons) {
  ClipperLib::Paths paths;
  for (const auto& polygon : polygons) {
    ClipperLib::Path path;
    for (size_t i = 0; i + 1 < polygon.size(); ++i) {
      path.push_back({static_cast<ClipperLib::cInt>(std::llround(polygon[i].x * kScale)),
                      static_cast<ClipperLib::cInt>(std::llround(polygon[i].y * kScale))});
    }
    paths.push_back(path);
  }
  return paths;
}

double ClipperArea() {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(PathsOf(Input().region), ClipperLib::ptSubject, true);
  clipper.AddPaths(PathsOf(Input().circles), ClipperLib::ptClip, true);
  ClipperLib::Paths result;
  clipper.Execute(ClipperLib::ctDifference, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  double area = 0;
  for (const ClipperLib::Path& p : result) area += ClipperLib::Area(p) / (kScale * kScale);
  return area;
}

double NestArea(const TRACENEST_t* forest, int32_t depth) {
  double total = 0;
  if (forest == nullptr) return 0;
  const TRACENEST_t* node = forest;
  do {
    double area = 0;
    (void)TraceArea(node->trace, &area);
    total += (depth % 2 == 1 ? area : -area) + NestArea(node->children, depth + 1);
    node = BsListNext(node);
  } while (node != forest);
  return total;
}

void BM_AvoidTrimRegions(benchmark::State& state) {
  TRACELISTNODE_t* avoid = ListOf(Input().circles);
  double area = 0, perimeter = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* list = ListOf(Input().region);
    BenchCheck(TaAvoidTrimTraces(1, kTol, avoid, &list, 0, 0));
    state.PauseTiming();
    TRACENEST_t* forest = nullptr;
    BenchCheck(TraceNestFromTraceList(list, &forest));
    BenchCheck(TraceNestBuild(&forest));
    area = NestArea(forest, 1);
    TraceNestListRelease(&forest);
    perimeter = 0;
    TRACELISTNODE_t* node = list;
    do {
      double length = 0;
      BenchCheck(TraceLength(node->trace, &length));
      perimeter += length;
      node = BsListNext(node);
    } while (node != list);
    TraceListFree(&list);
    state.ResumeTiming();
  }
  const double expected = ClipperArea();
  state.counters["area"] = area;
  state.counters["clipper area"] = expected;
  state.counters["area within perimeter x tol"] = std::fabs(area - expected) <= perimeter * kTol ? 1 : 0;
  TraceListFree(&avoid);
}

void BM_ClipperDifference(benchmark::State& state) {
  double area = 0;
  for (auto _ : state) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(PathsOf(Input().region), ClipperLib::ptSubject, true);
    clipper.AddPaths(PathsOf(Input().circles), ClipperLib::ptClip, true);
    ClipperLib::Paths result;
    clipper.Execute(ClipperLib::ctDifference, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    benchmark::DoNotOptimize(result.data());
    state.PauseTiming();
    area = 0;
    for (const ClipperLib::Path& p : result) area += ClipperLib::Area(p) / (kScale * kScale);
    state.ResumeTiming();
  }
  state.counters["area"] = area;
}

}  // namespace

BENCHMARK(BM_PathProjectTraces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectorAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineOverTheDome)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvoidTrimRegions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipperDifference)->Unit(benchmark::kMillisecond);
