// The offset loops of one region at one level: a 1000 x 1000 plate with 10,
// 100 and 1,000 round islands of 64 vertices, a flat tool of radius 5,
// through TahOffsetRegion and beside it Clipper (the boundary offset inward,
// the islands outward, round joins at the same tolerance, one difference).
// Both report the loops they kept and their signed area (counter-clockwise
// positive), so the results can be compared as well as the times.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "mtool.h"
#include "tahoffset.h"
#include "tracemeasure.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kToolRadius = 5.0;
constexpr double kPlate = 1000.0;
constexpr int32_t kIslandVertices = 64;
constexpr double kPi = 3.14159265358979323846;
// Clipper works on integers: model units scaled by this.
constexpr double kClipperScale = 1e6;

using Polygon = std::vector<POINT3_t>;

struct Plate {
  Polygon boundary;
  std::vector<Polygon> islands;
};

// Islands on a jittered grid, radii drawn so that neighbours' grown loops
// overlap now and then; the islands themselves never touch.
Plate MakePlate(int32_t islandCount) {
  Plate plate;
  plate.boundary = {{0, 0, 0}, {kPlate, 0, 0}, {kPlate, kPlate, 0}, {0, kPlate, 0}};
  const int32_t perRow = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(islandCount))));
  const double pitch = (kPlate - 40.0) / perRow;
  std::mt19937 random(static_cast<uint32_t>(islandCount));
  std::uniform_real_distribution<double> radius(0.25 * pitch, 0.4 * pitch), jitter(-0.05 * pitch, 0.05 * pitch);
  for (int32_t i = 0; i < islandCount; ++i) {
    const double cx = 20.0 + pitch * (i % perRow + 0.5) + jitter(random);
    const double cy = 20.0 + pitch * (i / perRow + 0.5) + jitter(random);
    const double r = radius(random);
    Polygon island;
    for (int32_t k = 0; k < kIslandVertices; ++k) {
      const double angle = 2.0 * kPi * k / kIslandVertices;
      island.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle), 0});
    }
    plate.islands.push_back(island);
  }
  return plate;
}

TRACE_t* ClosedTraceOf(const Polygon& points) {
  TRACE_t* trace = nullptr;
  BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  for (const POINT3_t& point : points) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, point);
    BenchCheck(RingAppend(trace, &vertex));
  }
  TRACEVERTEX_t closing{};
  TraceVertexSetPoint(&closing, points.front());
  BenchCheck(RingAppend(trace, &closing));
  return trace;
}

// The region as a node with its islands as children; owns the traces.
struct RegionTree {
  TRACENEST_t* node = nullptr;
  explicit RegionTree(const Plate& plate) {
    BenchCheck(TraceNestCreate(ClosedTraceOf(plate.boundary), &node));
    for (const Polygon& island : plate.islands) {
      TRACENEST_t* child = nullptr;
      BenchCheck(TraceNestCreate(ClosedTraceOf(island), &child));
      BsListAppend(child, &node->children);
    }
  }
  ~RegionTree() { (void)TraceNestListFree(&node); }
};

MILLTOOL_t* FlatTool() {
  MILLTOOL_t* tool = nullptr;
  BenchCheck(MToolCreate(u"Flat", 1, 2 * kToolRadius, 0, 20, 60, 0, 0, 0, 0, MILL_FLAT, 0, 0, 20, 0, nullptr, &tool));
  return tool;
}

// TAHOFFSET_DUMP=prefix writes every loop's vertices (x y z as hex floats,
// then the flags) to prefix.<islands>, so that results can be compared bit
// for bit across changes.
void DumpLoops(int64_t islands, TRACELISTNODE_t* passes) {
  const char* prefix = std::getenv("TAHOFFSET_DUMP");
  if (prefix == nullptr) return;
  const std::string path = std::string(prefix) + "." + std::to_string(islands);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  (void)TraceListForEach(passes, [&](TRACELISTNODE_t* node) -> int32_t {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
      std::fprintf(file, "%a %a %a %d\n", vertex.x, vertex.y, vertex.z, static_cast<int>(vertex.flags));
    });
    std::fprintf(file, "--\n");
    return 0;
  });
  std::fclose(file);
}

void TahOffsetRegionPlate(benchmark::State& state) {
  const Plate plate = MakePlate(static_cast<int32_t>(state.range(0)));
  RegionTree region(plate);
  MILLTOOL_t* tool = FlatTool();
  int32_t loops = 0;
  double area = 0;
  bool dumped = false;
  for (auto _ : state) {
    TRACELISTNODE_t* passes = nullptr;
    BenchCheck(TahOffsetRegion(TAHOFFSET_INSIDE, 0, kTol, 0, kTol / 10, 0, nullptr, tool, region.node,
                               region.node->children, nullptr, &passes));
    state.PauseTiming();
    if (!dumped) DumpLoops(state.range(0), passes);
    dumped = true;
    loops = TraceListCount(passes);
    area = 0;
    (void)TraceListForEach(passes, [&](TRACELISTNODE_t* node) -> int32_t {
      double loopArea = 0;
      int32_t orientation = 0;
      BenchCheck(TraceArea(node->trace, &loopArea));
      BenchCheck(TraceGetOrientation(node->trace, &orientation));
      area += orientation * loopArea;
      return 0;
    });
    (void)TraceListFree(&passes);
    state.ResumeTiming();
  }
  MToolFree(&tool);
  state.counters["loops"] = loops;
  state.counters["area"] = area;
}

ClipperLib::Path ClipperPath(const Polygon& polygon) {
  ClipperLib::Path path;
  for (const POINT3_t& point : polygon) {
    path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(point.x * kClipperScale)),
                      static_cast<ClipperLib::cInt>(std::llround(point.y * kClipperScale)));
  }
  return path;
}

void ClipperPlate(benchmark::State& state) {
  const Plate plate = MakePlate(static_cast<int32_t>(state.range(0)));
  const ClipperLib::Path boundary = ClipperPath(plate.boundary);
  ClipperLib::Paths islands;
  for (const Polygon& island : plate.islands) islands.push_back(ClipperPath(island));
  int32_t loops = 0;
  double area = 0;
  for (auto _ : state) {
    ClipperLib::ClipperOffset inward(2.0, kTol * kClipperScale);
    inward.AddPath(boundary, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths shrunk;
    inward.Execute(shrunk, -kToolRadius * kClipperScale);
    ClipperLib::ClipperOffset outward(2.0, kTol * kClipperScale);
    outward.AddPaths(islands, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths grown;
    outward.Execute(grown, kToolRadius * kClipperScale);
    ClipperLib::Clipper clipper;
    clipper.AddPaths(shrunk, ClipperLib::ptSubject, true);
    clipper.AddPaths(grown, ClipperLib::ptClip, true);
    ClipperLib::Paths result;
    clipper.Execute(ClipperLib::ctDifference, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    state.PauseTiming();
    loops = static_cast<int32_t>(result.size());
    area = 0;
    for (const ClipperLib::Path& path : result) area += ClipperLib::Area(path) / (kClipperScale * kClipperScale);
    state.ResumeTiming();
  }
  state.counters["loops"] = loops;
  state.counters["area"] = area;
}

}  // namespace

BENCHMARK(TahOffsetRegionPlate)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(ClipperPlate)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
