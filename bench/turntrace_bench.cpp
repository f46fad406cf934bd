// Lathe half-profiles: the stock road (TurnTraceTrimToHalfPlane, then
// TurnTraceCloseToAxis) on stepped shafts drawn across the face and axis
// lines, and the removal regions of a grooved shaft in a stock rectangle
// beside Clipper's difference of the same polygons; the half-profile offset
// (TurnTraceOffset, TurnTraceOffsetForNose) of closed stepped and grooved
// profiles beside Clipper's round-joined offset, and offset trees; the
// grooving plunges beside whole-trace ray casts at the same positions, the
// groove finishing pass, the envelope entries and the insert-angle trim. Every run
// reports the area it found, so the results can be compared as well as the
// times.
#include <algorithm>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "ttool.h"
#include "turntrace.h"

namespace {

// Clipper works on integers: model units scaled by this.
constexpr double kClipperScale = 1e6;

TRACE_t* TraceOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  for (const POINT3_t& point : points) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, point);
    BenchCheck(RingAppend(trace, &vertex));
  }
  return trace;
}

// A shaft of vertexCount / 2 steps, drawn from left of the face line to
// below the axis.
std::vector<POINT3_t> SteppedShaft(int32_t vertexCount) {
  std::vector<POINT3_t> points;
  const int32_t steps = vertexCount / 2 - 1;
  double x = 0.0;
  for (int32_t i = 0; i < steps; ++i) {
    const double radius = 20.0 + 5.0 * std::sin(0.7 * i);
    points.push_back({i == 0 ? -3.0 : x, radius, 0.0});
    x += 1.0;
    points.push_back({x, radius, 0.0});
  }
  points.push_back({x, -4.0, 0.0});
  return points;
}

// A shaft of radius 20 with vertexCount / 4 grooves 5 deep, from the face
// line to the axis.
std::vector<POINT3_t> GroovedShaft(int32_t vertexCount) {
  std::vector<POINT3_t> points = {{0.0, 20.0, 0.0}};
  const int32_t grooves = vertexCount / 4;
  for (int32_t i = 0; i < grooves; ++i) {
    const double x = 1.0 + 2.0 * i;
    points.push_back({x, 20.0, 0.0});
    points.push_back({x, 15.0, 0.0});
    points.push_back({x + 1.0, 15.0, 0.0});
    points.push_back({x + 1.0, 20.0, 0.0});
  }
  const double end = 2.0 * grooves + 1.0;
  points.push_back({end, 20.0, 0.0});
  points.push_back({end, 0.0, 0.0});
  return points;
}

void StockRoad(benchmark::State& state) {
  const int32_t vertexCount = static_cast<int32_t>(state.range(0));
  TRACE_t* drawn = TraceOf(SteppedShaft(vertexCount));
  double area = 0.0;
  for (auto _ : state) {
    TRACE_t* profile = nullptr;
    BenchCheck(TraceCopy(drawn, &profile));
    BenchCheck(TurnTraceTrimToHalfPlane(&profile));
    BenchCheck(TurnTraceCloseToAxis(1, 0, &profile));
    benchmark::DoNotOptimize(profile);
    state.PauseTiming();
    BenchCheck(TurnTraceCloseToAxis(0, 1, &profile));
    BenchCheck(TraceArea(profile, &area));
    RingFree(&profile);
    state.ResumeTiming();
  }
  RingFree(&drawn);
  state.counters["area"] = area;
}

// The material around the grooved shaft of GroovedShaft(vertexCount) in its
// stock rectangle: the stock less the shaft's part above y = 5.
double GroovedRemovalArea(int32_t vertexCount) {
  const int32_t grooves = vertexCount / 4;
  const double length = 2.0 * grooves + 1.0;
  return (length + 7.0) * 17.0 - (length * 15.0 - grooves * 5.0);
}

// Stops the run when an area is not the expected one within 1e-6 relative.
void CheckArea(double area, double expected) {
  BenchCheck(std::fabs(area - expected) <= 1e-6 * expected ? 0 : -1);
}

std::vector<POINT3_t> StockRectangle(double length) {
  return {{-2.0, 5.0, 0.0}, {length + 5.0, 5.0, 0.0}, {length + 5.0, 22.0, 0.0}, {-2.0, 22.0, 0.0}, {-2.0, 5.0, 0.0}};
}

void RemovalRegions(benchmark::State& state) {
  const int32_t vertexCount = static_cast<int32_t>(state.range(0));
  const std::vector<POINT3_t> part = GroovedShaft(vertexCount);
  TRACE_t* profile = TraceOf(part);
  TRACE_t* stock = TraceOf(StockRectangle(part.back().x));
  double area = 0.0;
  int64_t regions = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* list = nullptr;
    BenchCheck(TurnTraceRemovalRegions(stock, profile, &list));
    state.PauseTiming();
    area = 0.0;
    regions = TraceListCount(list);
    (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      double loop = 0.0;
      BenchCheck(TraceArea(node->trace, &loop));
      area += loop;
    });
    TraceListFree(&list);
    state.ResumeTiming();
  }
  RingFree(&profile);
  RingFree(&stock);
  CheckArea(area, GroovedRemovalArea(vertexCount));
  state.counters["regions"] = static_cast<double>(regions);
  state.counters["area"] = area;
}

ClipperLib::Path ClipperPath(const std::vector<POINT3_t>& points) {
  ClipperLib::Path path;
  for (const POINT3_t& point : points) {
    path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(point.x * kClipperScale)),
                      static_cast<ClipperLib::cInt>(std::llround(point.y * kClipperScale)));
  }
  return path;
}

// The same material through Clipper: the stock less the part closed through
// the origin.
void ClipperRemovalRegions(benchmark::State& state) {
  const int32_t vertexCount = static_cast<int32_t>(state.range(0));
  std::vector<POINT3_t> part = GroovedShaft(vertexCount);
  const double length = part.back().x;
  part.insert(part.begin(), POINT3_t{0.0, 0.0, 0.0});
  const ClipperLib::Path solid = ClipperPath(part);
  std::vector<POINT3_t> rectangle = StockRectangle(length);
  rectangle.pop_back();
  const ClipperLib::Path stock = ClipperPath(rectangle);
  double area = 0.0;
  int64_t regions = 0;
  for (auto _ : state) {
    ClipperLib::Clipper clipper;
    clipper.AddPath(stock, ClipperLib::ptSubject, true);
    clipper.AddPath(solid, ClipperLib::ptClip, true);
    ClipperLib::Paths result;
    clipper.Execute(ClipperLib::ctDifference, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    area = 0.0;
    regions = static_cast<int64_t>(result.size());
    for (const ClipperLib::Path& path : result) area += ClipperLib::Area(path) / (kClipperScale * kClipperScale);
    state.ResumeTiming();
  }
  CheckArea(area, GroovedRemovalArea(vertexCount));
  state.counters["regions"] = static_cast<double>(regions);
  state.counters["area"] = area;
}

// ---- Offsets ----

// A shaft of radius 20 with round-bottomed grooves (half circles of radius
// 0.5 as arcs), about vertexCount vertices, from the face line to the axis.
std::vector<POINT3_t> ArcGroovedShaft(int32_t vertexCount, std::vector<int32_t>* flags) {
  std::vector<POINT3_t> points = {{0.0, 20.0, 0.0}};
  flags->assign(1, 0);
  const int32_t grooves = vertexCount / 5;
  for (int32_t i = 0; i < grooves; ++i) {
    const double x = 1.0 + 2.0 * i;
    const POINT3_t groove[] = {{x, 20.0, 0.0}, {x, 16.0, 0.0}, {x + 0.5, 15.5, 0.0}, {x + 1.0, 16.0, 0.0},
                               {x + 1.0, 20.0, 0.0}};
    for (int32_t k = 0; k < 5; ++k) {
      points.push_back(groove[k]);
      flags->push_back(k == 2 ? TRACEVTX_ARC_INTERIOR : 0);
    }
  }
  const double end = 2.0 * grooves + 1.0;
  points.push_back({end, 20.0, 0.0});
  points.push_back({end, 0.0, 0.0});
  flags->push_back(0);
  flags->push_back(0);
  return points;
}

// The stepped shaft of SteppedShaft inside the quadrant, from the face line
// to the axis.
std::vector<POINT3_t> QuadrantSteppedShaft(int32_t vertexCount) {
  std::vector<POINT3_t> points = SteppedShaft(vertexCount);
  points.front().x = 0.0;
  points.back().y = 0.0;
  return points;
}

TRACE_t* ClosedProfile(int32_t shape, int32_t vertexCount) {
  std::vector<int32_t> flags;
  const std::vector<POINT3_t> points =
      shape == 0 ? QuadrantSteppedShaft(vertexCount) : ArcGroovedShaft(vertexCount, &flags);
  TRACE_t* trace = TraceOf(points);
  if (!flags.empty()) {
    int32_t i = 0;
    TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) { vertex.flags = flags[i++]; });
  }
  BenchCheck(TurnTraceCloseForOffset(trace));
  return trace;
}

constexpr double kOffsetDistance = 0.8;
constexpr double kOffsetTolerance = 0.01;

int64_t g_directAttempts = 0;

int32_t CountedDirect(int32_t openLoop, int32_t noOpenOffset, double distance, double tolerance,
                      const TRACE_t* source, TRACELISTNODE_t** result) {
  ++g_directAttempts;
  return TurnTraceOffsetDirect(openLoop, noOpenOffset, distance, tolerance, source, result);
}

double ListArea(TRACELISTNODE_t* list) {
  double area = 0.0;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    double loop = 0.0;
    BenchCheck(TraceArea(node->trace, &loop));
    area += loop;
  });
  return area;
}

// Arg 0: the stepped profile, 1: the grooved one with arcs.
void Offset(benchmark::State& state) {
  TRACE_t* profile = ClosedProfile(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  const TurnTraceDirectOffsetFn previous = TurnTraceSetDirectOffset(CountedDirect);
  g_directAttempts = 0;
  double area = 0.0;
  for (auto _ : state) {
    TRACELISTNODE_t* loops = nullptr;
    BenchCheck(TurnTraceOffset(1, 0, kOffsetDistance, kOffsetTolerance, nullptr, profile, &loops));
    state.PauseTiming();
    area = ListArea(loops);
    TraceListFree(&loops);
    state.ResumeTiming();
  }
  (void)TurnTraceSetDirectOffset(previous);
  state.counters["attempts"] = static_cast<double>(g_directAttempts) / static_cast<double>(state.iterations());
  state.counters["area"] = area;
  RingFree(&profile);
}

void OffsetForNose(benchmark::State& state) {
  std::vector<int32_t> flags;
  const std::vector<POINT3_t> points = state.range(0) == 0 ? QuadrantSteppedShaft(static_cast<int32_t>(state.range(1)))
                                                           : ArcGroovedShaft(static_cast<int32_t>(state.range(1)), &flags);
  TRACE_t* profile = TraceOf(points);
  if (!flags.empty()) {
    int32_t i = 0;
    TraceForEachVertex(profile, [&](TRACEVERTEX_t& vertex) { vertex.flags = flags[i++]; });
  }
  TURNTOOL_t tool{};
  tool.noseRadius = 0.6;
  double area = 0.0;
  for (auto _ : state) {
    TRACE_t* loop = nullptr;
    BenchCheck(TurnTraceOffsetForNose(profile, 1, kOffsetTolerance, &tool, 0.2 + kOffsetTolerance, 0.2, &loop));
    state.PauseTiming();
    BenchCheck(TraceArea(loop, &area));
    RingFree(&loop);
    state.ResumeTiming();
  }
  state.counters["area"] = area;
  RingFree(&profile);
}

// The same closed profiles through Clipper's offset, round joins at the same
// chord tolerance; arcs as the chords of that tolerance.
void ClipperOffset(benchmark::State& state) {
  TRACE_t* profile = ClosedProfile(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  TRACE_t* lines = nullptr;
  BenchCheck(TraceToPolyline(kOffsetTolerance, profile, &lines));
  std::vector<POINT3_t> points;
  TraceForEachVertex(lines, [&](const TRACEVERTEX_t& v) { points.push_back({v.x, v.y, 0.0}); });
  points.pop_back();
  const ClipperLib::Path path = ClipperPath(points);
  double area = 0.0;
  for (auto _ : state) {
    ClipperLib::ClipperOffset offset(2.0, kOffsetTolerance * kClipperScale);
    offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths result;
    offset.Execute(result, kOffsetDistance * kClipperScale);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    area = 0.0;
    for (const ClipperLib::Path& loop : result) area += std::fabs(ClipperLib::Area(loop)) / (kClipperScale * kClipperScale);
    state.ResumeTiming();
  }
  state.counters["area"] = area;
  RingFree(&lines);
  RingFree(&profile);
}

// An offset tree of the closed stepped profile, 19 levels below it.
void OffsetTree(benchmark::State& state) {
  TRACE_t* profile = ClosedProfile(0, static_cast<int32_t>(state.range(0)));
  int64_t levels = 0;
  for (auto _ : state) {
    TRACENEST_t* node = nullptr;
    TRACE_t* copy = nullptr;
    BenchCheck(TraceCopy(profile, &copy));
    BenchCheck(TraceNestCreate(copy, &node));
    BenchCheck(TurnTraceOffsetTree(TURNDIR_OUTSIDE, kOffsetTolerance, nullptr, nullptr, 0.25, 0, 20, nullptr, node));
    state.PauseTiming();
    levels = 0;
    for (const TRACENEST_t* level = node->children; level != nullptr; level = level->children) ++levels;
    (void)TraceNestListFree(&node);
    state.ResumeTiming();
  }
  state.counters["levels"] = static_cast<double>(levels);
  RingFree(&profile);
}

// Grooving plunges: range.0 plunges across a grooved shaft of 1000 vertices.
void GroovePlunges(benchmark::State& state) {
  const int32_t plunges = static_cast<int32_t>(state.range(0));
  TRACE_t* part = TraceOf(GroovedShaft(1000));
  BOX_t box{};
  TraceGetBox(part, &box);
  TRACE_t* stock = TraceOf({{box.minX - 1, 0, 0}, {box.minX - 1, box.maxY + 5, 0}, {box.maxX + 1, box.maxY + 5, 0},
                            {box.maxX + 1, 0, 0}, {box.minX - 1, 0, 0}});
  TURNPARAMS_t params{};
  params.directionType = TURNDIR_OUTSIDE;
  params.grooveStepMode = 2;
  params.grooveCount = plunges;
  TURNTOOL_t tool{};
  int64_t made = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* partHits = nullptr;
    TRACELISTNODE_t* stockHits = nullptr;
    BenchCheck(TurnTraceGroovePlunges(&params, &tool, part, stock, &partHits, &stockHits));
    state.PauseTiming();
    made = RingCount(partHits->trace);
    (void)TraceListFree(&partHits);
    (void)TraceListFree(&stockHits);
    state.ResumeTiming();
  }
  state.counters["plunges"] = static_cast<double>(made);
  RingFree(&stock);
  RingFree(&part);
}

// The same plunges as whole-trace ray casts (TurnTraceRayHit at each
// position on part and stock), the way every plunge was cast before the
// plunges bucketed the segments.
void PlainPlungeCasts(benchmark::State& state) {
  const int32_t plunges = static_cast<int32_t>(state.range(0));
  TRACE_t* part = TraceOf(GroovedShaft(1000));
  BOX_t box{};
  TraceGetBox(part, &box);
  TRACE_t* stock = TraceOf({{box.minX - 1, 0, 0}, {box.minX - 1, box.maxY + 5, 0}, {box.maxX + 1, box.maxY + 5, 0},
                            {box.maxX + 1, 0, 0}, {box.minX - 1, 0, 0}});
  const POINT3_t down{0, -1, 0};
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (int32_t i = 0; i <= plunges; ++i) {
      const POINT3_t origin{box.minX + (box.maxX - box.minX) * i / plunges, box.maxY + 6, 0};
      POINT3_t hit{};
      int32_t partFound = 0, stockFound = 0;
      BenchCheck(TurnTraceRayHit(&origin, &down, part, &hit, &partFound));
      BenchCheck(TurnTraceRayHit(&origin, &down, stock, &hit, &stockFound));
      found += partFound;
    }
  }
  state.counters["hits"] = static_cast<double>(found);
  RingFree(&stock);
  RingFree(&part);
}

// Insert-angle trimming of a finishing pass of 1000 vertices with 50 corners
// along a wave in +X that ends by running back into a corner the insert's
// end edge (90 degrees) cannot follow: one cut to the axis.
void BackAngleTrim(benchmark::State& state) {
  std::vector<POINT3_t> points;
  const int32_t count = static_cast<int32_t>(state.range(0)) - 3;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t corner = i / (count / 50);
    points.push_back({0.1 * i, corner % 2 == 0 ? 6.0 + 0.001 * (i % (count / 50)) : 8.0, 0.0});
  }
  const double x = points.back().x;
  points.push_back({x + 10, 5, 0});
  points.push_back({x + 5, 10, 0});
  points.push_back({x, 10, 0});
  TRACE_t* pass = TraceOf(points);
  TRACE_t* part = TraceOf({{0, 0, 0}, {x + 10, 0, 0}, {x + 10, 5, 0}, {0, 5, 0}, {0, 0, 0}});
  TURNTOOL_t* insert = nullptr;
  BenchCheck(TToolCreate(u"Rhombic", 0.4, 12, 4, 0, 0, 0, 0, 0, 90, 80, 0, 0, 0, 0, TTOOL_RHOMBIC, &insert));
  int64_t vertices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACE_t* work = nullptr;
    BenchCheck(TraceCopy(pass, &work));
    state.ResumeTiming();
    BenchCheck(TurnTraceBackAngleTrim(part, insert, 0, &work));
    state.PauseTiming();
    vertices = RingCount(work);
    RingFree(&work);
    state.ResumeTiming();
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  TToolFree(&insert);
  RingFree(&part);
  RingFree(&pass);
}

// The material of an outside groove x 3..13 down to y = 6 whose floor
// steps 50 times between 6 and 6.5, of about range.0 vertices in all (the
// flat stretches drawn with many collinear vertices), clockwise.
std::vector<POINT3_t> SteppedGrooveRegion(int32_t vertexCount) {
  std::vector<POINT3_t> points = {{3, 10, 0}, {13, 10, 0}, {13, 6, 0}};
  const int32_t steps = 50;
  const int32_t perFlat = std::max(1, (vertexCount - 5) / steps - 1);
  const double stepWidth = 10.0 / steps;
  for (int32_t s = 0; s < steps; ++s) {
    const double y = s % 2 == 0 ? 6.0 : 6.5;
    const double x0 = 13.0 - s * stepWidth;
    if (s > 0) points.push_back({x0, y, 0});
    for (int32_t i = 1; i <= perFlat; ++i) points.push_back({x0 - stepWidth * i / (perFlat + 1), y, 0});
    points.push_back({x0 - stepWidth, y, 0});
  }
  points.push_back({3, 6.5, 0});
  points.push_back({3, 10, 0});
  return points;
}

// The finishing pass of a 4 mm groove insert (reference in the middle) in
// the stepped groove.
void GroovePass(benchmark::State& state) {
  const std::vector<POINT3_t> boundary = SteppedGrooveRegion(static_cast<int32_t>(state.range(0)));
  TURNTOOL_t* insert = nullptr;
  BenchCheck(TToolCreate(u"Groove", 0.2, 0, 4, 5, 4, 12, 8, 0, 0, 0, 0, 0, 0, 1, TTOOL_GROOVE, &insert));
  const POINT3_t start{5, 9, 0}, end{11, 9, 0};
  int64_t vertices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACENEST_t* region = nullptr;
    BenchCheck(TraceNestCreate(TraceOf(boundary), &region));
    state.ResumeTiming();
    BenchCheck(TurnTraceGroovePass(TURNDIR_OUTSIDE, 0.001, 0.0, &start, &end, insert, region));
    state.PauseTiming();
    vertices = RingCount(region->passes->trace);
    (void)TraceListFree(&region->passes);
    (void)TraceNestListFree(&region->subTree);
    (void)TraceNestListFree(&region);
    state.ResumeTiming();
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["boundary"] = static_cast<double>(boundary.size());
  TToolFree(&insert);
}

// A shaft 10 high, counter-clockwise from the origin, with 12 dovetail
// grooves along its top (48 corners; each right flank runs out under an
// overhang), the top drawn with collinear vertices to about range.0 in all.
std::vector<POINT3_t> DovetailShaft(int32_t vertexCount) {
  const int32_t grooves = 12;
  const double pitch = 10.0;
  const double length = grooves * pitch + 5.0;
  std::vector<POINT3_t> points = {{0, 0, 0}, {length, 0, 0}, {length, 10, 0}};
  const int32_t perLand = std::max(1, (vertexCount - 4 - 4 * grooves) / (grooves + 1));
  double x = length;
  for (int32_t g = 0; g <= grooves; ++g) {
    // The land to the groove's right end (at x0 + 6), then the groove.
    const double x0 = length - 5.0 - (g + 1) * pitch;
    const double landEnd = g < grooves ? x0 + 6.0 : 0.0;
    for (int32_t i = 1; i <= perLand; ++i) points.push_back({x - (x - landEnd) * i / (perLand + 1), 10, 0});
    points.push_back({landEnd, 10, 0});
    if (g == grooves) break;
    points.push_back({x0 + 8.0, 6, 0});
    points.push_back({x0 + 2.0, 6, 0});
    points.push_back({x0 + 2.0, 10, 0});
    x = x0 + 2.0;
  }
  points.push_back({0, 0, 0});
  return points;
}

// Each envelope entry on the dovetail shaft: 0 the insert angle (back cut,
// 60 degrees), 1 the y extremes, 2 the x extremes, 3 the top, 4 the box top.
void Envelope(benchmark::State& state) {
  const std::vector<POINT3_t> points = DovetailShaft(static_cast<int32_t>(state.range(1)));
  TRACE_t* shaft = TraceOf(points);
  const int64_t entry = state.range(0);
  BOX_t box{};
  TraceGetBox(shaft, &box);
  double area = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACE_t* profile = nullptr;
    BenchCheck(TraceCopy(shaft, &profile));
    state.ResumeTiming();
    BOX_t written{};
    switch (entry) {
      case 0:
        BenchCheck(TurnTraceApplyInsertAngle(0, 0, 60, &profile));
        break;
      case 1:
        BenchCheck(TurnTraceYExtremesEnvelope(&profile));
        break;
      case 2:
        BenchCheck(TurnTraceXExtremesEnvelope(&profile));
        break;
      case 3:
        BenchCheck(TurnTraceTopEnvelope(&written, &profile));
        break;
      default:
        BenchCheck(TurnTraceBoxTopEnvelope(&box, &profile));
        break;
    }
    state.PauseTiming();
    BenchCheck(TraceArea(profile, &area));
    RingFree(&profile);
    state.ResumeTiming();
  }
  state.counters["area"] = area;
  state.counters["vertices"] = static_cast<double>(points.size());
  RingFree(&shaft);
}

}  // namespace

BENCHMARK(GroovePlunges)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainPlungeCasts)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(GroovePass)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Envelope)->ArgsProduct({{0, 1, 2, 3, 4}, {1000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BackAngleTrim)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Offset)->Args({0, 1000})->Args({1, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(ClipperOffset)->Args({0, 1000})->Args({1, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(OffsetForNose)->Args({0, 1000})->Args({1, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(OffsetTree)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(StockRoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(RemovalRegions)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(ClipperRemovalRegions)->Arg(1000)->Unit(benchmark::kMillisecond);
