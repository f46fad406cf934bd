// Re-machining after a Ø10 tool with a Ø4 tool (tolerance 0.01): the
// 100 x 60 pocket with a round island of diameter 20 in four levels, and a
// pocket of three copies of the letters "ABE" (about 2,000 vertices, nine
// letter islands and their holes) in one level; beside Clipper's rest
// region of the same pockets (the pocket less its opening by the previous
// radius, within the current tool's reach). Slot machining of 50 slots of
// mixed kinds (centre lines, round-ended outlines, V-slot features) with a
// Ø6 tool in three levels. Counters: the rest area Clipper finds, the part
// of it the passes leave uncut (passes swept by the tool radius with
// Clipper); the slot time is for all 50.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "cls.h"
#include "letter_outlines.h"
#include "machfeatureboundary.h"
#include "machvslotfeature.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "path2axisremachine.h"
#include "path2axisslot.h"
#include "tool.h"
#include "tracebuild.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kScale = 1000.0;  // Clipper units per millimetre
constexpr double kPrevious = 5.0;  // previous tool radius
constexpr double kCurrent = 2.0;   // current tool radius
constexpr double kPi = 3.14159265358979323846;

using Polygon = std::vector<POINT3_t>;

Polygon Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

Polygon CirclePolygon(double cx, double cy, double r, int32_t n, bool clockwise) {
  Polygon p;
  for (int32_t i = 0; i < n; ++i) {
    const double a = 2 * kPi * (clockwise ? -i : i) / n;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
  }
  return p;
}

std::vector<Polygon> RectPocket() {
  return {Rectangle(0, 0, 100, 60), CirclePolygon(50, 30, 10, 360, true)};
}

// Three copies of "ABE" at scale 2.5 inside a rectangle: the letters are
// islands, their holes pockets of their own.
std::vector<Polygon> LetterPocket() {
  std::vector<Polygon> pocket{Rectangle(-10, -10, 355, 60)};
  for (int copy = 0; copy < 3; ++copy) {
    for (const letters::Loop& loop : letters::AbeLoops()) {
      Polygon p;
      for (POINT3_t q : letters::Densified(letters::Shift(loop, 46.0 * copy), 0.4)) {
        p.push_back({q.x * 2.5, q.y * 2.5, 0});
      }
      if (!p.empty() && MathDistance(p.front(), p.back()) < 1e-9) p.pop_back();
      pocket.push_back(p);
    }
  }
  return pocket;
}

TRACELISTNODE_t* TracesOf(const std::vector<Polygon>& polygons) {
  TRACELISTNODE_t* list = nullptr;
  for (const Polygon& polygon : polygons) {
    TRACE_t* trace = nullptr;
    for (const POINT3_t& p : polygon) BenchCheck(TraceAppendPoint(&p, &trace));
    BenchCheck(TraceAppendPoint(&polygon.front(), &trace));
    BenchCheck(TraceListAppendTrace(trace, &list));
  }
  return list;
}

ClipperLib::Paths ClipperOf(const std::vector<Polygon>& polygons) {
  ClipperLib::Paths paths;
  for (const Polygon& polygon : polygons) {
    ClipperLib::Path path;
    for (const POINT3_t& p : polygon) {
      path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * kScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kScale))});
    }
    paths.push_back(path);
  }
  return paths;
}

ClipperLib::Paths Offset(const ClipperLib::Paths& paths, double distance, ClipperLib::EndType end) {
  ClipperLib::ClipperOffset offset;
  offset.ArcTolerance = kTol * kScale / 4;
  offset.AddPaths(paths, ClipperLib::jtRound, end);
  ClipperLib::Paths out;
  offset.Execute(out, distance * kScale);
  return out;
}

ClipperLib::Paths Clip(const ClipperLib::Paths& a, const ClipperLib::Paths& b, ClipperLib::ClipType type) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(a, ClipperLib::ptSubject, true);
  clipper.AddPaths(b, ClipperLib::ptClip, true);
  ClipperLib::Paths out;
  clipper.Execute(type, out, ClipperLib::pftEvenOdd, ClipperLib::pftNonZero);
  return out;
}

double Area(const ClipperLib::Paths& paths) {
  double area = 0;
  for (const ClipperLib::Path& path : paths) area += ClipperLib::Area(path);
  return area / (kScale * kScale);
}

// The rest region the current tool can reach: the pocket less its opening
// by the previous radius, within the opening by the current radius.
ClipperLib::Paths ClipperRest(const ClipperLib::Paths& pocket) {
  ClipperLib::Clipper simplify;
  simplify.AddPaths(pocket, ClipperLib::ptSubject, true);
  ClipperLib::Paths material;
  simplify.Execute(ClipperLib::ctUnion, material, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  const ClipperLib::Paths openedPrevious =
      Offset(Offset(material, -kPrevious, ClipperLib::etClosedPolygon), kPrevious, ClipperLib::etClosedPolygon);
  const ClipperLib::Paths openedCurrent =
      Offset(Offset(material, -kCurrent, ClipperLib::etClosedPolygon), kCurrent, ClipperLib::etClosedPolygon);
  const ClipperLib::Paths rest = Clip(material, openedPrevious, ClipperLib::ctDifference);
  return Clip(rest, openedCurrent, ClipperLib::ctIntersection);
}

// The cutting moves (positions below the top) as open paths.
ClipperLib::Paths CutPaths(const CLS_t* toolpath) {
  ClipperLib::Paths paths;
  ClipperLib::Path current;
  if (toolpath->records != nullptr) {
    const CLSToolOp_t* record = toolpath->records;
    do {
      if (ClsIsPositionRecord(record)) {
        const POINT3_t* p = ClsPositionPoint(record);
        if (p->z < -1e-6) {
          current.push_back({static_cast<ClipperLib::cInt>(std::llround(p->x * kScale)),
                             static_cast<ClipperLib::cInt>(std::llround(p->y * kScale))});
        } else if (!current.empty()) {
          paths.push_back(current);
          current.clear();
        }
      }
      record = BsListNext(record);
    } while (record != toolpath->records);
  }
  if (!current.empty()) paths.push_back(current);
  return paths;
}

MILLTOOL_t* Mill(double diameter) {
  MILLTOOL_t* made = nullptr;
  BenchCheck(MToolCreate(u"Mill", 1, diameter, 0.0, 20.0, 50.0, 0.0, 0, 0, 0.0, MILL_FLAT, 0.0, 0.0, 20.0, 0, nullptr,
                         &made));
  return made;
}

struct ReBlocks {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  explicit ReBlocks(double depth) {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.stepType = 1;
    cut.stepDistance = 1.5;
    cut.roughDepth = depth;
    cut.stepdownDistance = 3.75;
    cut.previousToolDiameter = 2 * kPrevious;
    cut.remachineMode = 1;
    cut.regionFirst = 1;
    clearance.mode = 3;
    clearance.absoluteZ = 30.0;
  }
};

// Arg 0: the 100 x 60 pocket in four levels; 1: the letter pocket, one level.
void BM_ReMachining(benchmark::State& state) {
  const bool letterPocket = state.range(0) == 1;
  const std::vector<Polygon> pocket = letterPocket ? LetterPocket() : RectPocket();
  TraceListPtr regions(TracesOf(pocket));
  MillToolPtr mill(Mill(2 * kCurrent));
  ReBlocks b(letterPocket ? 3.75 : 15.0);
  CLS_t* made = nullptr;
  BenchCheck(ClsCreate(&made));
  ToolpathPtr toolpath(made);
  for (auto _ : state) {
    BenchCheck(ClsClear(toolpath.get()));
    BenchCheck(Path2AxisReMachining(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                    nullptr, regions.get(), toolpath.get()));
  }
  const ClipperLib::Paths rest = ClipperRest(ClipperOf(pocket));
  const ClipperLib::Paths swept = Offset(CutPaths(toolpath.get()), kCurrent, ClipperLib::etOpenRound);
  state.counters["restArea"] = Area(rest);
  state.counters["uncutArea"] = Area(Clip(rest, swept, ClipperLib::ctDifference));
}
BENCHMARK(BM_ReMachining)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ClipperRest(benchmark::State& state) {
  const ClipperLib::Paths pocket = ClipperOf(state.range(0) == 1 ? LetterPocket() : RectPocket());
  double area = 0;
  for (auto _ : state) {
    const ClipperLib::Paths rest = ClipperRest(pocket);
    benchmark::DoNotOptimize(rest.data());
    area = Area(rest);
  }
  state.counters["restArea"] = area;
}
BENCHMARK(BM_ClipperRest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 50 slots: 20 centre lines 8 wide, 15 round-ended outlines 40 x 10, 15
// V-slot features 6 wide; three levels each.
void BM_SlotMachining(benchmark::State& state) {
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = 1;
  cut.stepDistance = 1.5;
  cut.roughDepth = 6.0;
  cut.stepdownDistance = 2.0;
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 30.0;
  TOOL_t* tool = nullptr;
  BenchCheck(ToolCreate(TOOLKIND_MILL, Mill(6.0), &tool, nullptr));
  ToolPtr held(tool);

  TRACELISTNODE_t* lines = nullptr;
  for (int i = 0; i < 20; ++i) {
    TRACE_t* line = nullptr;
    const POINT3_t a{0, 20.0 * i, 0}, b{40, 20.0 * i + 5, 0};
    BenchCheck(TraceAppendPoint(&a, &line));
    BenchCheck(TraceAppendPoint(&b, &line));
    BenchCheck(TraceListAppendTrace(line, &lines));
  }
  TraceListPtr centreLines(lines);
  TRACELISTNODE_t* outlineList = nullptr;
  for (int i = 0; i < 15; ++i) {
    const double y = 20.0 * i;
    TRACE_t* outline = nullptr;
    const POINT3_t points[] = {{65, y, 0}, {95, y, 0}, {100, y + 5, 0}, {95, y + 10, 0}, {65, y + 10, 0},
                               {60, y + 5, 0}, {65, y, 0}};
    for (const POINT3_t& p : points) BenchCheck(TraceAppendPoint(&p, &outline));
    // The round ends: the middle points of each end are arc interiors.
    static_cast<TRACEVERTEX_t*>(RingGetAt(outline, 2))->flags = TRACEVTX_ARC_INTERIOR;
    static_cast<TRACEVERTEX_t*>(RingGetAt(outline, 5))->flags = TRACEVTX_ARC_INTERIOR;
    BenchCheck(TraceListAppendTrace(outline, &outlineList));
  }
  TraceListPtr outlines(outlineList);
  std::vector<std::unique_ptr<CMachVSlotFeature>> slots;
  CMopMachFeatures features;
  const POINT3_t up{0, 0, 1};
  for (int i = 0; i < 15; ++i) {
    const double y = 20.0 * i;
    TRACE_t* path = nullptr;
    const POINT3_t a{120, y, 0}, b{160, y, 0};
    BenchCheck(TraceAppendPoint(&a, &path));
    BenchCheck(TraceAppendPoint(&b, &path));
    TRACE_t* box = nullptr;
    for (const POINT3_t& p : {POINT3_t{120, y - 3, 0}, POINT3_t{160, y - 3, 0}, POINT3_t{160, y + 3, 0},
                              POINT3_t{120, y + 3, 0}, POINT3_t{120, y - 3, 0}}) {
      BenchCheck(TraceAppendPoint(&p, &box));
    }
    slots.push_back(std::make_unique<CMachVSlotFeature>(
        &up, path, new CSlotFeatureBoundary(1e-6, -1.0, box, BOUNDARYPIECE_DEFAULT_KIND), 6.0, 6.0, true, false));
    features.AddFeature(slots.back().get(), 0);
  }
  CLS_t* made = nullptr;
  BenchCheck(ClsCreate(&made));
  ToolpathPtr toolpath(made);
  for (auto _ : state) {
    BenchCheck(ClsClear(toolpath.get()));
    CUTPARAMS_t centre = cut;
    centre.slotCentreLineOn = 1;
    centre.slotWidth = 8.0;
    BenchCheck(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, held.get(), &centre, &engret, &clearance,
                                      nullptr, centreLines.get(), nullptr, toolpath.get()));
    BenchCheck(ClsClear(toolpath.get()));
    CUTPARAMS_t outline = cut;
    BenchCheck(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, held.get(), &outline, &engret, &clearance,
                                      nullptr, outlines.get(), nullptr, toolpath.get()));
    BenchCheck(ClsClear(toolpath.get()));
    CUTPARAMS_t feature = cut;
    BenchCheck(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, held.get(), &feature, &engret, &clearance,
                                      nullptr, nullptr, &features, toolpath.get()));
  }
  state.counters["slots"] = 50;
}
BENCHMARK(BM_SlotMachining)->Unit(benchmark::kMillisecond);

}  // namespace
