// The flat spiral and radial patterns of one region (a wavy outer loop of
// 7,500 vertices and 50 round islands of 50, 10,000 vertices in all) at a
// step of 0.5 and a chord tolerance of 0.01, beside Clipper's open-path
// intersection of the same unclipped spiral and lines. Before timing, the
// inside length of the passes is compared with Clipper's; a difference
// above pieces x 2 x the tolerance stops the program.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "region_shape.h"
#include "bslist.h"
#include "mathutil.h"
#include "taradial.h"
#include "taspiral.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Clipper works on integer coordinates, so points are scaled up to steps of a millionth of a unit
// and lengths are divided by the same factor afterwards.
constexpr double kClipperScale = 1e6;
constexpr int32_t kOuterVertices = 7500;
constexpr int32_t kIslandVertices = 50;
constexpr double kStep = 0.5;
constexpr double kTolerance = 0.01;
constexpr POINT3_t kCentre{0.13, 0.21, 0.0};

using Points = BenchPoints;

using Shape = BenchShape;

// Counter-clockwise outer loop, clockwise islands on a 10 x 5 grid.
Shape MakeShape() {
  Shape shape;
  for (int32_t i = 0; i < kOuterVertices; ++i) {
    const double a = 2.0 * kPi * i / kOuterVertices;
    // Forty waves take the radius between 97 and 103.
    const double r = 100.0 + 3.0 * std::sin(40.0 * a);
    shape.outer.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  for (int32_t i = 0; i < 10; ++i) {
    for (int32_t j = 0; j < 5; ++j) {
      Points island;
      // The farthest island centre, (72.29, 40.37), lies about 82.8 from the origin, so with a
      // radius of 3 every island stays inside the loop's smallest radius of 97. Centres 16 and 20
      // apart keep the islands clear of each other.
      const double cx = -72.0 + 16.0 * i + 0.29, cy = -40.0 + 20.0 * j + 0.37;
      for (int32_t k = 0; k < kIslandVertices; ++k) {
        const double a = -2.0 * kPi * k / kIslandVertices;
        island.push_back({cx + 3.0 * std::cos(a), cy + 3.0 * std::sin(a), 0});
      }
      shape.islands.push_back(island);
    }
  }
  return shape;
}

const Shape& TheShape() {
  static const Shape shape = MakeShape();
  return shape;
}

ClipperLib::Path ClipperPath(const Points& points) {
  ClipperLib::Path path;
  for (const POINT3_t& p : points) path.emplace_back(std::llround(p.x * kClipperScale), std::llround(p.y * kClipperScale));
  return path;
}

ClipperLib::Paths ClipperRegionOf(const Shape& shape) {
  ClipperLib::Paths paths{ClipperPath(shape.outer)};
  for (const Points& island : shape.islands) paths.push_back(ClipperPath(island));
  return paths;
}

// Measured from the pattern's centre, not the origin, because the spiral and the lines must reach
// the farthest vertex from there.
double OuterRadius() {
  double radius = 0.0;
  for (const POINT3_t& p : TheShape().outer) radius = std::max(radius, std::hypot(p.x - kCentre.x, p.y - kCentre.y));
  return radius;
}

// The unclipped spiral by the pattern's rule, and the radial lines.
ClipperLib::Paths ClipperSpiral() {
  // The extra turn makes the spiral end at turns x kStep, which is beyond the outer radius, so no
  // part of the region is left without passes.
  const int32_t turns = static_cast<int32_t>(OuterRadius() / kStep) + 1;
  Points points;
  for (int32_t turn = 0; turn < turns; ++turn) {
    const double t = turn * kStep;
    // The first turn starts at t = 0 and takes the fixed angle, which avoids dividing by zero.
    // Elsewhere a chord over the angle w strays from the arc by about t x w x w / 8, half the
    // tolerance. At t = 50, w is 0.0283 and k comes to 223 points.
    const double w = kTolerance >= t ? 0.1 * kPi : 2.0 * std::sqrt(t * kTolerance) / t;
    const int32_t k = static_cast<int32_t>(std::floor(2.0 * kPi / w)) + 1;
    for (int32_t j = 0; j < k; ++j) {
      const double a = 2.0 * kPi * j / k;
      // The radius grows by one step over the turn. Since j stops short of k, the next turn
      // supplies the joining point and none is doubled.
      const double r = t + kStep * j / k;
      points.push_back({kCentre.x + r * std::cos(a), kCentre.y + r * std::sin(a), 0});
    }
  }
  return {ClipperPath(points)};
}

ClipperLib::Paths ClipperLines() {
  const double radius = OuterRadius();
  const double angle = kStep / radius;
  // Neighbouring lines are at most one step apart at the outer radius. For a radius of 100 the
  // full circle holds 1256.6 steps; truncation gives 1256 and the added one makes 1257 lines.
  const int32_t k = static_cast<int32_t>(1.0 - std::trunc(-2.0 * kPi / angle));
  ClipperLib::Paths lines;
  for (int32_t i = 0; i < k; ++i) {
    const double a = i * 2.0 * kPi / k;
    // Each line runs one unit past the farthest vertex, so its outer end is always cut by the
    // region and not by its own length.
    lines.push_back(ClipperPath({kCentre, {kCentre.x + (radius + 1) * std::cos(a), kCentre.y + (radius + 1) * std::sin(a), 0}}));
  }
  return lines;
}

double ClipperInside(const ClipperLib::Paths& subjects, const ClipperLib::Paths& region, ClipperLib::PolyTree* tree) {
  ClipperLib::Clipper clipper;
  // The false marks the subjects as open paths. Clipper returns open results only through a
  // PolyTree, hence the tree parameter.
  clipper.AddPaths(subjects, ClipperLib::ptSubject, false);
  clipper.AddPaths(region, ClipperLib::ptClip, true);
  // Under the even-odd rule the islands are holes whatever their direction.
  clipper.Execute(ClipperLib::ctIntersection, *tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::Paths open;
  ClipperLib::OpenPathsFromPolyTree(*tree, open);
  double length = 0.0;
  for (const ClipperLib::Path& path : open) {
    for (size_t i = 1; i < path.size(); ++i) {
      length += std::hypot(static_cast<double>(path[i].X - path[i - 1].X),
                           static_cast<double>(path[i].Y - path[i - 1].Y));
    }
  }
  return length / kClipperScale;
}

int32_t RunSpiral(TRACENEST_t* region) {
  POINT3_t centre = kCentre;
  return TaSpiralPasses(kTolerance, 0.0, 0.0, &centre, 1, 0, 0, 0, nullptr, kStep, nullptr, region);
}

int32_t RunRadial(TRACENEST_t* region) {
  POINT3_t centre = kCentre;
  const double length = kStep;
  return TaRadialPasses(0.0, 0.0, &centre, 1, 1, 0, 0, 0, nullptr, &length, region);
}

// Length of the pass pieces (tag 101) and their count.
double PassLength(const TRACENEST_t* region, int32_t* pieces) {
  double total = 0.0;
  *pieces = 0;
  (void)TraceListForEach(region->passGroups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      // Pieces tagged 119 count as well; other traces add neither length nor count.
      if (node->tag != 101 && node->tag != 119) return;
      double length = 0.0;
      BenchCheck(TraceLength(node->trace, &length));
      total += length;
      ++*pieces;
    });
  });
  return total;
}

// Compares one pattern with Clipper once per run. The library may call a benchmark function
// several times while it settles the iteration count, and the static flags keep the later calls
// from repeating the work.
void Check(bool radial) {
  static bool checked[2] = {false, false};
  if (checked[radial ? 1 : 0]) return;
  checked[radial ? 1 : 0] = true;
  TRACENEST_t* region = BenchRegionOf(TheShape());
  BenchCheck(radial ? RunRadial(region) : RunSpiral(region));
  int32_t pieces = 0;
  double ours = PassLength(region, &pieces);
  ClipperLib::PolyTree tree;
  const double theirs = ClipperInside(radial ? ClipperLines() : ClipperSpiral(), ClipperRegionOf(TheShape()), &tree);
  double chord = 0.0;
  BenchCheck(MathGetTolerance(TOL_CHORD, &chord));
  // The radial lines stop 2 chord tolerances short of the centre.
  if (radial) ours += 2.0 * chord * static_cast<double>(ClipperLines().size());
  // The allowance grows with the number of pieces, one tolerance for each of a piece's two ends:
  // 1,000 pieces allow 20 units in total.
  const double limit = pieces * 2.0 * kTolerance;
  std::printf("%s: %d pieces, inside length %.4f, Clipper %.4f, difference %.3g (limit %.3g)\n",
              radial ? "radial" : "spiral", pieces, ours, theirs, std::fabs(ours - theirs), limit);
  // Written as a negated comparison so that a NaN length also stops the program.
  if (!(std::fabs(ours - theirs) <= limit)) {
    std::fprintf(stderr, "inside lengths differ from Clipper's\n");
    std::abort();
  }
  (void)TraceNestListFree(&region);
}

void BM_TaSpiralPasses(benchmark::State& state) {
  Check(false);
  // The region is built once before the loop, so its construction is not timed.
  TRACENEST_t* region = BenchRegionOf(TheShape());
  for (auto _ : state) {
    BenchCheck(RunSpiral(region));
    benchmark::DoNotOptimize(region->passGroups);
  }
  (void)TraceNestListFree(&region);
}
BENCHMARK(BM_TaSpiralPasses)->Unit(benchmark::kMillisecond);

// The integer conversion is done ahead of the loop, while loading the paths, building and freeing
// the tree and summing the lengths are all timed.
void BM_ClipperSpiral(benchmark::State& state) {
  const ClipperLib::Paths spiral = ClipperSpiral();
  const ClipperLib::Paths region = ClipperRegionOf(TheShape());
  for (auto _ : state) {
    ClipperLib::PolyTree tree;
    benchmark::DoNotOptimize(ClipperInside(spiral, region, &tree));
  }
}
BENCHMARK(BM_ClipperSpiral)->Unit(benchmark::kMillisecond);

void BM_TaRadialPasses(benchmark::State& state) {
  Check(true);
  TRACENEST_t* region = BenchRegionOf(TheShape());
  for (auto _ : state) {
    BenchCheck(RunRadial(region));
    benchmark::DoNotOptimize(region->passGroups);
  }
  (void)TraceNestListFree(&region);
}
BENCHMARK(BM_TaRadialPasses)->Unit(benchmark::kMillisecond);

void BM_ClipperRadial(benchmark::State& state) {
  const ClipperLib::Paths lines = ClipperLines();
  const ClipperLib::Paths region = ClipperRegionOf(TheShape());
  for (auto _ : state) {
    ClipperLib::PolyTree tree;
    benchmark::DoNotOptimize(ClipperInside(lines, region, &tree));
  }
}
BENCHMARK(BM_ClipperRadial)->Unit(benchmark::kMillisecond);

}  // namespace

// The macro defines main, which has to be in the global namespace, so it stays outside the unnamed
// one.
BENCHMARK_MAIN();
