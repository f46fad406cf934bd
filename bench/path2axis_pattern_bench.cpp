// One pocket level (100 x 100 with three round islands of diameter 20 and a
// letter-shaped island, tool diameter 6, stepover 2, tolerance 0.01) filled
// with the offset, offset-spiral and wavefront patterns, beside Clipper's
// concentric inward offsets of the same region; and the profile passes of
// one level (five passes a stepover apart round a 1,000-segment outline)
// beside Clipper's five outward offsets. Counters: cut and link length and
// the area the tool leaves uncut (Clipper's difference of the region and the
// passes swept by the tool radius) and the vertices of the moves.
// PATTERN_BENCH_DUMP=<prefix> writes each pattern's pass vertices;
// PATTERN_HEAP_TRIM=1 leaves glibc's heap trimming on.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "bench_dump.h"
#include "heap_kept.h"
#include "mtool.h"
#include "pass_level_fixture.h"
#include "path2axispocket.h"
#include "path2axisprofile.h"
#include "tracecross.h"

namespace {

using passlevel::Polygon;

constexpr double kTol = 0.01;
constexpr double kStep = 2.0;
constexpr double kRadius = 3.0;
constexpr int32_t kOutlineSegments = 1000;
constexpr int32_t kProfilePasses = 5;

// Each repetition frees its level's loops and working arrays; with glibc's
// defaults the heap is trimmed again between calls and the next repetition
// faults the pages in afresh. Clipper runs under the same heap.
const bool kHeapKept = BenchKeepHeap("PATTERN_HEAP_TRIM");

MILLTOOL_t* Tool() {
  static MILLTOOL_t* tool = [] {
    MILLTOOL_t* made = nullptr;
    BenchCheck(MToolCreate(u"Mill", 1, 6.0, 0.0, 20.0, 50.0, 0.0, 0, 0, 0.0, MILL_FLAT, 0.0, 0.0, 20.0, 0, nullptr,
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

// A wavy closed outline of kOutlineSegments segments, counter-clockwise.
Polygon Outline() {
  Polygon outline;
  for (int32_t i = 0; i < kOutlineSegments; ++i) {
    const double a = 2.0 * passlevel::kPi * i / kOutlineSegments;
    const double r = 40.0 + 4.0 * std::sin(12.0 * a);
    outline.push_back({50 + r * std::cos(a), 50 + r * std::sin(a), 0});
  }
  return outline;
}

struct Measure {
  double cut = 0;
  double link = 0;
  double uncut = 0;
  double vertices = 0;
};

double Length(const pocketmeter::Points& points) {
  double length = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  }
  return length;
}

Measure MeasureMoves(const std::vector<Polygon>& region, const std::vector<passlevel::Move>& moves) {
  Measure m;
  for (const passlevel::Move& move : moves) {
    (move.tag == 102 ? m.link : m.cut) += Length(move.points);
    m.vertices += static_cast<double>(move.points.size());
  }
  m.uncut = passlevel::MeasureUncut(region, moves, kRadius, kStep).area;
  return m;
}

void Report(benchmark::State& state, const Measure& m) {
  state.counters["cut"] = m.cut;
  state.counters["link"] = m.link;
  state.counters["uncut"] = m.uncut;
  state.counters["vertices"] = m.vertices;
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
}

passlevel::LevelPtr PocketPattern(int32_t pattern, const std::vector<Polygon>& region) {
  CUTPARAMS_t cut{};
  CutParamsSetDefaults(1, &cut);
  cut.patternKind = pattern;
  cut.boundaryPassOn = 1;
  const ENTRYEXIT_t block{};
  passlevel::LevelPtr level = passlevel::MakeLevel(region, 0.0, true);
  double offset = 0;
  BenchCheck(Path2AxisPocketPattern(nullptr, 34, 0, kTol, 0.0, kRadius, kStep, 10.0, 0.0, 0.0, &cut, nullptr,
                                    nullptr, Tool(), &block, nullptr, &offset, nullptr, level.get()));
  return level;
}

void BM_PocketPattern(benchmark::State& state) {
  const int32_t pattern = static_cast<int32_t>(state.range(0));
  const std::vector<Polygon> region = PocketRegion();
  for (auto _ : state) {
    passlevel::LevelPtr level = PocketPattern(pattern, region);
    benchmark::DoNotOptimize(level->nest);
  }
  passlevel::LevelPtr level = PocketPattern(pattern, region);
  if (FILE* out = BenchDumpOpen("PATTERN_BENCH_DUMP", ("_pattern" + std::to_string(pattern) + ".txt").c_str())) {
    BenchDumpPassTraces(out, level->nest);
    std::fclose(out);
  }
  Report(state, MeasureMoves(region, passlevel::LevelMoves(level->nest)));
}
BENCHMARK(BM_PocketPattern)->Arg(1)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

ClipperLib::Paths ClipperOf(const std::vector<Polygon>& region) {
  ClipperLib::Paths paths;
  for (const Polygon& polygon : region) paths.push_back(passlevel::ToPath(polygon));
  return paths;
}

// Offsets of the paths by the distances until nothing is left (or count).
ClipperLib::Paths ClipperOffsets(const ClipperLib::Paths& paths, double first, double step, int32_t count) {
  ClipperLib::ClipperOffset offset;
  offset.AddPaths(paths, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  offset.ArcTolerance = kTol * passlevel::kClipperScale;
  ClipperLib::Paths all;
  for (int32_t k = 0; k < count; ++k) {
    ClipperLib::Paths loops;
    offset.Execute(loops, (first + step * k) * passlevel::kClipperScale);
    if (loops.empty()) break;
    all.insert(all.end(), loops.begin(), loops.end());
  }
  return all;
}

std::vector<passlevel::Move> MovesOf(const ClipperLib::Paths& loops) {
  std::vector<passlevel::Move> moves;
  for (const ClipperLib::Path& loop : loops) {
    passlevel::Move move{101, {}};
    for (const ClipperLib::IntPoint& p : loop) {
      move.points.push_back({static_cast<double>(p.X) / passlevel::kClipperScale,
                             static_cast<double>(p.Y) / passlevel::kClipperScale, 0});
    }
    if (!move.points.empty()) move.points.push_back(move.points.front());
    moves.push_back(std::move(move));
  }
  return moves;
}

void BM_ClipperConcentricOffsets(benchmark::State& state) {
  const std::vector<Polygon> region = PocketRegion();
  const ClipperLib::Paths paths = ClipperOf(region);
  for (auto _ : state) benchmark::DoNotOptimize(ClipperOffsets(paths, -kRadius, -kStep, 1000));
  Report(state, MeasureMoves(region, MovesOf(ClipperOffsets(paths, -kRadius, -kStep, 1000))));
}
BENCHMARK(BM_ClipperConcentricOffsets)->Unit(benchmark::kMillisecond);

passlevel::LevelPtr ProfileLevel(const Polygon& outline) {
  CUTPARAMS_t cut{};
  CutParamsSetDefaults(1, &cut);
  cut.cornerMinA = cut.cornerMaxA = cut.cornerMinB = cut.cornerMaxB = 0;
  passlevel::LevelPtr level = passlevel::MakeLevel({outline}, 0.0, false);
  ARRAY_t* crossings = nullptr;
  BenchCheck(ArrayCreate(sizeof(TRACECROSS_t), 25, 25, &crossings));
  BenchCheck(Path2AxisProfilePasses(nullptr, 35, 0, 0, 0, 0, 0, kTol, 0.5, kStep, kProfilePasses, 0.0, 0, 0.0, 0.0,
                                    crossings, &cut, Tool(), nullptr, nullptr, nullptr, 0, 0, level.get()));
  ArrayFree(crossings);
  return level;
}

// The band the profile passes clear: outline grown by the outermost pass's
// distance plus the radius, less the outline.
std::vector<Polygon> ProfileBand(const Polygon& outline) {
  ClipperLib::Paths grown =
      ClipperOffsets({passlevel::ToPath(outline)}, kRadius * 2 + kStep * (kProfilePasses - 1), 0.0, 1);
  std::vector<Polygon> band = {MovesOf(grown)[0].points, outline};
  band[0].pop_back();
  return band;
}

void BM_ProfilePasses(benchmark::State& state) {
  const Polygon outline = Outline();
  for (auto _ : state) {
    passlevel::LevelPtr level = ProfileLevel(outline);
    benchmark::DoNotOptimize(level->nest);
  }
  passlevel::LevelPtr level = ProfileLevel(outline);
  Report(state, MeasureMoves(ProfileBand(outline), passlevel::LevelMoves(level->nest)));
}
BENCHMARK(BM_ProfilePasses)->Unit(benchmark::kMillisecond);

void BM_ClipperProfileOffsets(benchmark::State& state) {
  const Polygon outline = Outline();
  const ClipperLib::Paths paths{passlevel::ToPath(outline)};
  for (auto _ : state) benchmark::DoNotOptimize(ClipperOffsets(paths, kRadius, kStep, kProfilePasses));
  Report(state, MeasureMoves(ProfileBand(outline), MovesOf(ClipperOffsets(paths, kRadius, kStep, kProfilePasses))));
}
BENCHMARK(BM_ClipperProfileOffsets)->Unit(benchmark::kMillisecond);

}  // namespace
