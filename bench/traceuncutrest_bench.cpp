// Rest machining of a crenellated pocket (a 588 x 60 rectangle with 24
// slots 12 wide and 15 deep on each long side: 100 inner corners) after a
// flat reference tool of radius 5, with a current tool of radius 1.
// BM_ReferencePasses times the reference tool's nested offset passes
// (step 5), BM_RestRegions the whole rest step (TraceUncutRestRegions),
// BM_ClipperRest Clipper's region minus the reference pass grown by
// R + 3 x TOL_CHORD on the same pass. Before timing, the rest area of the
// rest regions is compared with Clipper's (a difference above perimeter x 2
// x the tolerance stops the program), and the meter's uncut area after the
// reference passes alone and with the rest passes is reported.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "bslist.h"
#include "mathutil.h"
#include "mtool.h"
#include "pocket_meter.h"
#include "tahcutpattern.h"
#include "tahoffset.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceuncut.h"

namespace {

constexpr double kClipperScale = 1e6;
constexpr double kReferenceRadius = 5.0;
constexpr double kToolRadius = 1.0;
// Besides the offsets and Clipper's arcs, this sets the area difference that Check accepts, so a
// larger value also loosens that test.
constexpr double kTol = 1e-3;
constexpr double kLevel = -2.0;
constexpr int32_t kSlots = 24;
constexpr double kSlotWidth = 12.0;
constexpr double kSlotDepth = 15.0;
constexpr double kHeight = 60.0;

using Points = pocketmeter::Points;

// Walks the outline counter-clockwise: the lower side left to right with slots going down, then
// the upper side right to left with slots going up. The result has 196 points and does not repeat
// the first; callers that need a closed loop close it themselves.
Points Crenellated() {
  const double width = 2 * kSlotWidth * kSlots + kSlotWidth;
  Points points{{0, 0, 0}};
  for (int32_t k = 0; k < kSlots; ++k) {
    // Slots and the wall between them are equally wide. Slot 0 spans x 12 to 24 and slot 23 spans
    // 564 to 576, which leaves 12 up to the right wall at 588.
    const double x0 = kSlotWidth + 2 * kSlotWidth * k, x1 = x0 + kSlotWidth;
    points.insert(points.end(), {{x0, 0, 0}, {x0, -kSlotDepth, 0}, {x1, -kSlotDepth, 0}, {x1, 0, 0}});
  }
  points.insert(points.end(), {{width, 0, 0}, {width, kHeight, 0}});
  // Both the slot order and the corner order within a slot are reversed here to keep the outline
  // running in one direction; otherwise it would cross itself.
  for (int32_t k = kSlots - 1; k >= 0; --k) {
    const double x0 = kSlotWidth + 2 * kSlotWidth * k, x1 = x0 + kSlotWidth;
    points.insert(points.end(), {{x1, kHeight, 0}, {x1, kHeight + kSlotDepth, 0}, {x0, kHeight + kSlotDepth, 0},
                                 {x0, kHeight, 0}});
  }
  points.push_back({0, kHeight, 0});
  return points;
}

TRACENEST_t* Pocket() {
  TRACE_t* trace = nullptr;
  const Points points = Crenellated();
  for (const POINT3_t& point : points) BenchCheck(TraceAppendPoint(&point, &trace));
  // Crenellated leaves its outline open, so the first point is appended again to close the loop.
  BenchCheck(TraceAppendPoint(&points.front(), &trace));
  TRACENEST_t* region = nullptr;
  BenchCheck(TraceNestCreate(trace, &region));
  return region;
}

MILLTOOL_t* Flat(double radius) {
  MILLTOOL_t* tool = nullptr;
  // The tool takes a diameter, hence twice the radius.
  BenchCheck(MToolCreate(u"Mill", 1, 2 * radius, 0, 20, 60, 0, 0, 0, 0, MILL_FLAT, 0, 0, 30, 0, nullptr, &tool));
  return tool;
}

struct Tools {
  Tools() : reference(Flat(kReferenceRadius)), current(Flat(kToolRadius)) {}
  ~Tools() {
    MToolFree(&reference);
    MToolFree(&current);
  }
  // The destructor frees both tools, so a copy would free them a second time.
  Tools(const Tools&) = delete;
  Tools& operator=(const Tools&) = delete;
  MILLTOOL_t* reference;
  MILLTOOL_t* current;
};

std::vector<Points> Polylines(TRACELISTNODE_t* list) {
  std::vector<Points> lines;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    lines.push_back(pocketmeter::PolylineOf(node->trace, 0.2, 1e-4));
  });
  return lines;
}

// Leaves the nested passes in region->subTree, where Check reads them. The radius also serves as
// the step, so neighbouring passes lie 5 apart.
void ReferencePassSets(TRACENEST_t* region) {
  const double simplify = kTol;
  BenchCheck(TahCutPatternPassSets(0, 0, kReferenceRadius, 0, 0, kReferenceRadius, kTol, &simplify, nullptr, region));
}

// The reference tool's pass along the walls: the input of the rest step.
ClipperLib::Paths ReferencePass(const MILLTOOL_t* reference) {
  TRACENEST_t* region = Pocket();
  TRACELISTNODE_t* passes = nullptr;
  BenchCheck(TahCutPatternOffsets(TAHOFFSET_INSIDE, kLevel, kTol, kReferenceRadius, kTol, 0.0, nullptr, reference,
                                  region, nullptr, &passes));
  ClipperLib::Paths paths;
  for (const Points& line : Polylines(passes)) {
    ClipperLib::Path path;
    // Only x and y go to Clipper; the level of the pass plays no part in the area comparison.
    for (const POINT3_t& p : line) path.emplace_back(std::llround(p.x * kClipperScale), std::llround(p.y * kClipperScale));
    paths.push_back(path);
  }
  (void)TraceListFree(&passes);
  (void)TraceNestListFree(&region);
  return paths;
}

// Grows the pass into the area the reference tool sweeps and subtracts it from the pocket. What
// remains is chiefly the material in the inner corners, which a round tool cannot reach.
ClipperLib::Paths ClipperRest(const ClipperLib::Paths& pass, double chord) {
  ClipperLib::ClipperOffset offset(2.0, kTol * kClipperScale);
  offset.AddPaths(pass, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths grown;
  // The 3 x chord beyond the radius pushes the grown edge past the straight walls; growing by the
  // bare radius could leave thin slivers there from rounding and chord error.
  offset.Execute(grown, (kReferenceRadius + 3 * chord) * kClipperScale);
  ClipperLib::Path region;
  for (const POINT3_t& p : Crenellated()) region.emplace_back(std::llround(p.x * kClipperScale), std::llround(p.y * kClipperScale));
  ClipperLib::Clipper clipper;
  clipper.AddPath(region, ClipperLib::ptSubject, true);
  clipper.AddPaths(grown, ClipperLib::ptClip, true);
  ClipperLib::Paths rest;
  clipper.Execute(ClipperLib::ctDifference, rest, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  return rest;
}

double ClipperArea(const ClipperLib::Paths& paths) {
  double area = 0;
  for (const ClipperLib::Path& path : paths) area += ClipperLib::Area(path);
  return area / (kClipperScale * kClipperScale);
}

// The figures, once: rest areas against Clipper's, and the meter.
void Check(const Tools& tools) {
  // Two benchmarks call this, and the library may enter each of them several times while it
  // settles the iteration count; the flag keeps the work and the printed figures to a single run.
  static bool done = false;
  if (done) return;
  done = true;
  double chord = 0;
  BenchCheck(MathGetTolerance(TOL_CHORD, &chord));
  TRACENEST_t* region = Pocket();
  TRACELISTNODE_t* loops = nullptr;
  BenchCheck(TraceUncutRestRegionLoops(kLevel, 1, tools.reference, &kTol, region, &loops));
  double ours = 0;
  (void)TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
    double area = 0;
    BenchCheck(TraceArea(node->trace, &area));
    // The absolute value makes the sum independent of the direction in which each loop runs.
    ours += std::fabs(area);
  });
  const int32_t regionCount = TraceListCount(loops);
  (void)TraceListFree(&loops);
  (void)TraceNestListFree(&region);
  const double theirs = ClipperArea(ClipperRest(ReferencePass(tools.reference), chord));
  double perimeter = 0;
  const Points outline = Crenellated();
  for (size_t i = 0; i < outline.size(); ++i) {
    const POINT3_t& a = outline[i];
    // The modulo adds the side from the last point back to the first. The perimeter is 2 x 588 + 2
    // x 60 + 96 slot sides of 15 = 2736, so the limit below is 2736 x 2 x 0.001 = 5.472.
    const POINT3_t& b = outline[(i + 1) % outline.size()];
    perimeter += std::hypot(b.x - a.x, b.y - a.y);
  }
  std::printf("rest regions %d, area %.4f, Clipper %.4f, difference %.3g (limit %.3g)\n", regionCount, ours, theirs,
              std::fabs(ours - theirs), perimeter * 2 * kTol);
  // Written as a negated comparison so that a NaN area also stops the program.
  if (!(std::fabs(ours - theirs) <= perimeter * 2 * kTol)) {
    std::fprintf(stderr, "rest area differs from Clipper's\n");
    std::abort();
  }

  region = Pocket();
  ReferencePassSets(region);
  // This list refers to traces that still belong to the region's tree. Below, BsListFreeAll
  // therefore releases the list and TraceNestListFree the traces, after their points have been
  // copied into moves.
  TRACELISTNODE_t* shared = nullptr;
  BenchCheck(TraceNestListTraces(region->subTree, &shared));
  const std::vector<Points> walls{outline};
  // The pass sets begin with the region's own loop: the tool does not run there.
  std::vector<Points> moves;
  for (const Points& line : Polylines(shared)) {
    // The threshold is 5 - 0.01 = 4.99: real passes stay about 5 from the walls and are kept,
    // while the region's own loop lies on the wall with clearance 0 and drops out.
    if (pocketmeter::WallClearance(walls, {line}) >= kReferenceRadius - 10 * kTol) moves.push_back(line);
  }
  (void)BsListFreeAll(&shared);
  (void)TraceNestListFree(&region);
  // Entry i is the radius of the tool that runs moves[i], so both vectors must keep the same
  // length and order.
  std::vector<double> radii(moves.size(), kReferenceRadius);
  const pocketmeter::Result before = pocketmeter::MeasureUncut(walls, moves, kToolRadius, 0.05, 4e6, &radii);
  region = Pocket();
  TRACELISTNODE_t* rest = nullptr;
  BenchCheck(TraceUncutRestRegions(tools.current, kLevel, 0, 1, tools.reference, &kTol, region, &rest));
  const std::vector<Points> restMoves = Polylines(rest);
  std::printf("rest passes %d, wall clearance %.5f (tool radius %.1f)\n", TraceListCount(rest),
              pocketmeter::WallClearance(walls, restMoves), kToolRadius);
  (void)TraceListFree(&rest);
  (void)TraceNestListFree(&region);
  moves.insert(moves.end(), restMoves.begin(), restMoves.end());
  // Resizing fills just the new entries, so the reference moves keep radius 5 and the appended
  // rest moves get 1. It has to follow the insert, which sets the new length.
  radii.resize(moves.size(), kToolRadius);
  // Cell size and limits match the first measurement, so the two uncut areas can be compared
  // directly.
  const pocketmeter::Result after = pocketmeter::MeasureUncut(walls, moves, kToolRadius, 0.05, 4e6, &radii);
  std::printf("meter (cell %.3f): uncut %.3f after the reference passes, %.3f with the rest passes\n", before.cell,
              before.uncutArea, after.uncutArea);
}

void BM_ReferencePasses(benchmark::State& state) {
  Tools tools;
  // Runs before the loop, so its cost stays out of the timing.
  Check(tools);
  for (auto _ : state) {
    state.PauseTiming();
    // The pass sets are stored in the region, so each iteration needs a fresh one.
    TRACENEST_t* region = Pocket();
    state.ResumeTiming();
    ReferencePassSets(region);
    state.PauseTiming();
    (void)TraceNestListFree(&region);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReferencePasses)->Unit(benchmark::kMillisecond);

void BM_RestRegions(benchmark::State& state) {
  Tools tools;
  Check(tools);
  for (auto _ : state) {
    state.PauseTiming();
    TRACENEST_t* region = Pocket();
    state.ResumeTiming();
    TRACELISTNODE_t* rest = nullptr;
    BenchCheck(TraceUncutRestRegions(tools.current, kLevel, 0, 1, tools.reference, &kTol, region, &rest));
    state.PauseTiming();
    (void)TraceListFree(&rest);
    (void)TraceNestListFree(&region);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestRegions)->Unit(benchmark::kMillisecond);

void BM_ClipperRest(benchmark::State& state) {
  Tools tools;
  double chord = 0;
  BenchCheck(MathGetTolerance(TOL_CHORD, &chord));
  // The reference pass is made once, outside the loop. The timed part covers growing it,
  // converting the outline, the difference and the area sum.
  const ClipperLib::Paths pass = ReferencePass(tools.reference);
  double area = 0;
  for (auto _ : state) {
    area = ClipperArea(ClipperRest(pass, chord));
    benchmark::DoNotOptimize(area);
  }
  state.counters["rest_area"] = area;
}
BENCHMARK(BM_ClipperRest)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered in the program, so only one linked source
// may contain it.
BENCHMARK_MAIN();
