// The drop-cutter's shape tests per tool type on seeded random planes and
// edges around the query (one core), and how many sampling passes the
// corner's search along a line takes.
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "mtool.h"
#include "tposline.h"
#include "tposplane.h"

namespace {

// Both drop benchmarks take an index into this table as their argument, so its nine entries must
// match their DenseRange(0, 8).
constexpr int32_t kTypes[] = {MILL_FLAT,       MILL_BALL,       MILL_BULL,        MILL_RESERVED, MILL_TAPER_FLAT_INPUT,
                              MILL_TAPER_BALL, MILL_TAPER_BULL, MILL_TAPER_POINT, MILL_TAPER_TIP};
constexpr size_t kCases = 4096;

// Builds the tool for one table entry from a geometry that starts as diameter 10 without corner or
// taper. The caller owns the result and releases it with MToolFree.
MILLTOOL_t* MakeTool(int32_t type) {
  struct Geometry {
    int32_t type;
    double diameter, corner, taper;
  };
  Geometry g{type, 10, 0, 0};
  switch (type) {
    case MILL_BALL: g.corner = 5; break;
    case MILL_BULL: g.corner = 1.5; break;
    case MILL_RESERVED: g.corner = 12; break;
    // The flat input type shares the tip's geometry, and g.type becomes MILL_TAPER_TIP, so
    // MToolCreate gets the tip type for both.
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_TIP: g = {MILL_TAPER_TIP, 3, 0, 10}; break;
    case MILL_TAPER_BALL: g = {type, 0, 2, 10}; break;
    case MILL_TAPER_BULL: g = {type, 3, 1, 10}; break;
    case MILL_TAPER_POINT: g = {type, 0, 0, 10}; break;
    default: break;
  }
  MILLTOOL_t* tool = nullptr;
  BenchCheck(
      MToolCreate(u"Bench", 1, g.diameter, g.corner, 20, 60, g.taper, 0, 0, 0, g.type, 0, 0, 20, 0, nullptr, &tool));
  // Puts the requested type back after creation, so that the drops and the label see
  // MILL_TAPER_FLAT_INPUT on a tool otherwise made as a tip.
  if (tool != nullptr && type == MILL_TAPER_FLAT_INPUT) tool->type = type;
  return tool;
}

struct Inputs {
  std::vector<POINT3_t> queries, points, normals, ends;
};

// Queries near the origin, plane points and edges within the tools' reach.
const Inputs& RandomInputs() {
  // Built once, on the first call, and shared by both drop benchmarks. The fixed seed gives each
  // tool type the same cases, so their times can be compared; changing the order of the draws
  // changes the whole set.
  static const Inputs inputs = [] {
    std::mt19937 random(5500);
    std::uniform_real_distribution<double> near(-2, 2), around(-8, 8), height(-5, 5);
    std::normal_distribution<double> normal(0, 1);
    Inputs made;
    for (size_t i = 0; i < kCases; ++i) {
      made.queries.push_back({near(random), near(random), 0});
      made.points.push_back({around(random), around(random), height(random)});
      // The absolute value plus 0.05 keeps z above zero, so no plane is vertical or faces down and
      // the length cannot be zero: draws of 0, 0, 0 give a length of 0.05 and the normal (0, 0,
      // 1).
      POINT3_t n{normal(random), normal(random), std::fabs(normal(random)) + 0.05};
      const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      made.normals.push_back({n.x / length, n.y / length, n.z / length});
      made.ends.push_back({around(random), around(random), height(random)});
    }
    return made;
  }();
  return inputs;
}

void BM_DropToPlane(benchmark::State& state) {
  MILLTOOL_t* tool = MakeTool(kTypes[state.range(0)]);
  const Inputs& in = RandomInputs();
  POINT3_t contact{}, tip{};
  int32_t touched = 0;
  size_t i = 0;
  for (auto _ : state) {
    // Takes the cases in turn and starts again after 4096, however many iterations the library
    // chooses.
    const size_t k = i++ % kCases;
    // Only a null argument fails: the status carries nothing here.
    (void)TPosDropToPlane(&in.queries[k], tool, &in.points[k], &in.normals[k], &contact, &tip, &touched);
    benchmark::DoNotOptimize(tip);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("type " + std::to_string(tool->type));
  MToolFree(&tool);
}
BENCHMARK(BM_DropToPlane)->DenseRange(0, 8);

void BM_DropToEdge(benchmark::State& state) {
  MILLTOOL_t* tool = MakeTool(kTypes[state.range(0)]);
  const Inputs& in = RandomInputs();
  POINT3_t contact{}, tip{};
  int32_t kind = 0, shank = 0;
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % kCases;
    // Only a null argument fails: the status carries nothing here.
    (void)TPosDropToEdge(&in.queries[k], tool, &in.points[k], &in.ends[k], &contact, &tip, &kind, &shank);
    benchmark::DoNotOptimize(tip);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("type " + std::to_string(tool->type));
  MToolFree(&tool);
}
BENCHMARK(BM_DropToEdge)->DenseRange(0, 8);

// The corner end against sloped lines that cross its corner ring.
struct CornerLines {
  std::vector<POINT3_t> a, b;
};

// Each line passes the origin at distance d in plan: foot is its nearest point there, and along is
// perpendicular to it with unit length in plan. With a = 0, d = 3 and r = 1 the foot is (3, 0, 0)
// and the ends are (3, -20, -20) and (3, 20, 20).
const CornerLines& RandomCornerLines() {
  static const CornerLines lines = [] {
    std::mt19937 random(5501);
    std::uniform_real_distribution<double> angle(0, 6.283185307179586), distance(0, 5), rise(-3, 3);
    CornerLines made;
    for (size_t i = 0; i < kCases; ++i) {
      const double d = distance(random), a = angle(random), r = rise(random);
      const POINT3_t foot{d * std::cos(a), d * std::sin(a), 0};
      const POINT3_t along{-std::sin(a), std::cos(a), r};
      made.a.push_back({foot.x - 20 * along.x, foot.y - 20 * along.y, -20 * along.z});
      made.b.push_back({foot.x + 20 * along.x, foot.y + 20 * along.y, 20 * along.z});
    }
    return made;
  }();
  return lines;
}

void BM_CornerOnLine(benchmark::State& state) {
  const CornerLines& lines = RandomCornerLines();
  const POINT3_t q{0, 0, 0};
  POINT3_t contact{}, tip{};
  int32_t touched = 0, passes = 0;
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % kCases;
    // Only a null argument fails: the status carries nothing here.
    (void)TPosCornerOnLinePasses(&q, 5, 1.5, &lines.a[k], &lines.b[k], &contact, &tip, &touched, &passes);
    benchmark::DoNotOptimize(tip);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // The share of the lines that took each number of passes, untimed.
  std::map<int32_t, int64_t> histogram;
  // Goes through each line exactly once, because the timed loop may have stopped partway through
  // the set or repeated parts of it.
  int64_t total = 0;
  for (size_t k = 0; k < kCases; ++k) {
    (void)TPosCornerOnLinePasses(&q, 5, 1.5, &lines.a[k], &lines.b[k], &contact, &tip, &touched, &passes);
    ++histogram[passes];
    total += passes;
  }
  state.counters["mean_passes"] = static_cast<double>(total) / kCases;
  // Only pass counts that occurred get a counter; 1024 lines with 3 passes would give passes_3 =
  // 0.25.
  for (const auto& [count, lineCount] : histogram) {
    state.counters["passes_" + std::to_string(count)] = static_cast<double>(lineCount) / kCases;
  }
}
BENCHMARK(BM_CornerOnLine);

}  // namespace
