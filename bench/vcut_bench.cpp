// Parallel line passes of one region (a wavy outer loop of 8,000 vertices and
// 20 round islands of 100, 10,000 vertices in all), horizontal lines at 1%
// and 0.1% of the region's height, beside Clipper's open-path clipping of the
// same lines. Before timing, the inside length of every line is compared
// between the two; a line differing by more than 2 x the chord tolerance
// stops the program.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "bench_check.h"
#include "heap_kept.h"
#include "region_shape.h"
#include "bslist.h"
#include "mathutil.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "vcut.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Clipper works on integers: model units scaled by this.
constexpr double kClipperScale = 1e6;
constexpr int32_t kOuterVertices = 8000;
constexpr int32_t kIslandVertices = 100;

// Each repetition frees its groups and working arrays; with glibc's defaults
// the heap grows and is trimmed again between calls, and zeroing fresh huge
// pages cost some 4-5 % of the zigzag's time. Clipper runs under the same heap.
const bool kHeapKept = BenchKeepHeap("VCUT_HEAP_TRIM");

using Points = BenchPoints;

using Shape = BenchShape;

// Counter-clockwise outer loop, clockwise islands on a 5 x 4 grid.
Shape MakeShape() {
  Shape shape;
  for (int32_t i = 0; i < kOuterVertices; ++i) {
    const double a = 2.0 * kPi * i / kOuterVertices;
    const double r = 100.0 + 3.0 * std::sin(40.0 * a);
    shape.outer.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  for (int32_t i = 0; i < 5; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      Points island;
      const double cx = -60.0 + 30.0 * i, cy = -45.0 + 30.0 * j + 0.37;
      for (int32_t k = 0; k < kIslandVertices; ++k) {
        const double a = -2.0 * kPi * k / kIslandVertices;
        island.push_back({cx + 6.0 * std::cos(a), cy + 6.0 * std::sin(a), 0});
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

ClipperLib::Paths ClipperRegionOf(const Shape& shape) {
  ClipperLib::Paths paths;
  auto add = [&](const Points& points) {
    ClipperLib::Path path;
    for (const POINT3_t& p : points) {
      path.emplace_back(std::llround(p.x * kClipperScale), std::llround(p.y * kClipperScale));
    }
    paths.push_back(path);
  };
  add(shape.outer);
  for (const Points& island : shape.islands) add(island);
  return paths;
}

// The lines' heights as the passes lay them: 1e-6 + k spacing from the
// bottom of the box, and a last one at the far edge.
std::vector<double> LineHeights(const BOX_t& box, double spacing) {
  const double width = box.maxY - box.minY - 2e-6;
  std::vector<double> heights;
  for (double v = 0.0; v < width; v += spacing) heights.push_back(box.minY + 1e-6 + v);
  heights.push_back(box.minY + 1e-6 + width);
  return heights;
}

ClipperLib::PolyTree ClipperClip(const ClipperLib::Paths& region, const BOX_t& box,
                                 const std::vector<double>& heights) {
  ClipperLib::Clipper clipper;
  const ClipperLib::cInt x0 = std::llround((box.minX - 1.0) * kClipperScale);
  const ClipperLib::cInt x1 = std::llround((box.maxX + 1.0) * kClipperScale);
  for (double y : heights) {
    const ClipperLib::cInt iy = std::llround(y * kClipperScale);
    ClipperLib::Path line{{x0, iy}, {x1, iy}};
    clipper.AddPath(line, ClipperLib::ptSubject, false);
  }
  clipper.AddPaths(region, ClipperLib::ptClip, true);
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  return tree;
}

size_t NearestLine(const std::vector<double>& heights, double y) {
  const auto it = std::lower_bound(heights.begin(), heights.end(), y);
  if (it == heights.begin()) return 0;
  if (it == heights.end()) return heights.size() - 1;
  const size_t k = static_cast<size_t>(it - heights.begin());
  return y - heights[k - 1] < heights[k] - y ? k - 1 : k;
}

// Inside length per line from the CUT passes of the groups.
std::vector<double> PassLengths(TRACEGROUP_t* groups, const std::vector<double>& heights) {
  std::vector<double> lengths(heights.size(), 0.0);
  if (groups == nullptr) return lengths;
  TRACEGROUP_t* group = groups;
  do {
    TRACELISTNODE_t* node = group->traces;
    if (node != nullptr) {
      do {
        if (node->tag == 101) {
          double length = 0.0;
          BenchCheck(TraceLength(node->trace, &length));
          BOX_t box{};
          TraceGetBox(node->trace, &box);
          lengths[NearestLine(heights, (box.minY + box.maxY) / 2)] += length;
        }
        node = static_cast<TRACELISTNODE_t*>(node->next);
      } while (node != group->traces);
    }
    group = static_cast<TRACEGROUP_t*>(group->next);
  } while (group != groups);
  return lengths;
}

std::vector<double> ClipperLengths(ClipperLib::PolyTree& tree, const std::vector<double>& heights) {
  std::vector<double> lengths(heights.size(), 0.0);
  ClipperLib::Paths open;
  ClipperLib::OpenPathsFromPolyTree(tree, open);
  for (const ClipperLib::Path& path : open) {
    double length = 0.0;
    for (size_t i = 1; i < path.size(); ++i) {
      length += std::hypot(static_cast<double>(path[i].X - path[i - 1].X),
                           static_cast<double>(path[i].Y - path[i - 1].Y));
    }
    lengths[NearestLine(heights, static_cast<double>(path.front().Y) / kClipperScale)] += length / kClipperScale;
  }
  return lengths;
}

BOX_t BoxOf(TRACENEST_t* region) {
  BOX_t box{};
  TraceGetBox(region->trace, &box);
  return box;
}

double SpacingOf(const BOX_t& box, int64_t perMille) { return (box.maxY - box.minY) * perMille / 1000.0; }

// Compares the inside length of every line once per spacing; aborts on a mismatch.
void CheckLengths(int64_t perMille) {
  static std::vector<int64_t> checked;
  if (std::find(checked.begin(), checked.end(), perMille) != checked.end()) return;
  checked.push_back(perMille);
  TRACENEST_t* region = BenchRegionOf(TheShape());
  const BOX_t box = BoxOf(region);
  const double spacing = SpacingOf(box, perMille);
  const std::vector<double> heights = LineHeights(box, spacing);
  TRACEGROUP_t* groups = nullptr;
  BenchCheck(VCutLinePasses(1, 1, 0, 0, 0.0, 0, spacing, 0.0, region, nullptr, &groups));
  const std::vector<double> ours = PassLengths(groups, heights);
  ClipperLib::PolyTree tree = ClipperClip(ClipperRegionOf(TheShape()), box, heights);
  const std::vector<double> theirs = ClipperLengths(tree, heights);
  double tolerance = 0.0;
  BenchCheck(MathGetTolerance(TOL_CHORD, &tolerance));
  double worst = 0.0, total = 0.0;
  for (size_t k = 0; k < heights.size(); ++k) {
    worst = std::max(worst, std::fabs(ours[k] - theirs[k]));
    total += ours[k];
  }
  std::printf("spacing %.4f: %zu lines, inside length %.6f, largest difference per line %.3g (limit %.3g)\n",
              spacing, heights.size(), total, worst, 2.0 * tolerance);
  if (!(worst <= 2.0 * tolerance)) {
    std::fprintf(stderr, "inside lengths differ from Clipper's by %g\n", worst);
    std::abort();
  }
  (void)TraceGroupListFree(&groups);
  (void)TraceNestListFree(&region);
}

void DumpPoint(FILE* file, const POINT3_t& p) { std::fprintf(file, " %a %a %a", p.x, p.y, p.z); }

// VCUT_DUMP=prefix writes the groups of a run to prefix.<spacing>.<one-way>:
// each node's tag and motion code, then every field of its vertices (doubles
// as hex floats), so that results can be compared bit for bit across changes.
void DumpGroups(const benchmark::State& state, TRACEGROUP_t* groups) {
  const char* prefix = std::getenv("VCUT_DUMP");
  if (prefix == nullptr || groups == nullptr) return;
  const std::string path =
      std::string(prefix) + "." + std::to_string(state.range(0)) + "." + std::to_string(state.range(1));
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    std::fprintf(file, "group\n");
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
      std::fprintf(file, "node %d %d\n", static_cast<int>(node->tag), static_cast<int>(node->trace->attribute));
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
        std::fprintf(file, "%d %a %a %a %d %d", static_cast<int>(v.flags), v.x, v.y, v.z, static_cast<int>(v.tagA),
                     static_cast<int>(v.tagB));
        for (const POINT3_t& p : {v.pointA, v.pointB, v.vectorA, v.vectorB}) DumpPoint(file, p);
        std::fprintf(file, " %d %d %llx %llx\n", static_cast<int>(v.marker), static_cast<int>(v.extra),
                     static_cast<unsigned long long>(v.reserve[0]), static_cast<unsigned long long>(v.reserve[1]));
      });
      return 0;
    });
  });
  std::fclose(file);
}

void BM_VCutLinePasses(benchmark::State& state) {
  CheckLengths(state.range(0));
  TRACENEST_t* region = BenchRegionOf(TheShape());
  const double spacing = SpacingOf(BoxOf(region), state.range(0));
  bool dumped = false;
  for (auto _ : state) {
    TRACEGROUP_t* groups = nullptr;
    BenchCheck(VCutLinePasses(static_cast<int32_t>(state.range(1)), 1, 0, 0, 0.0, 0, spacing, 0.0, region, nullptr,
                              &groups));
    benchmark::DoNotOptimize(groups);
    if (!dumped) {
      state.PauseTiming();
      DumpGroups(state, groups);
      dumped = true;
      state.ResumeTiming();
    }
    (void)TraceGroupListFree(&groups);
  }
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
  (void)TraceNestListFree(&region);
}
// {spacing in per mille of the height, one-way}
BENCHMARK(BM_VCutLinePasses)->Args({10, 1})->Args({1, 1})->Args({10, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);

void BM_ClipperOpenClip(benchmark::State& state) {
  TRACENEST_t* region = BenchRegionOf(TheShape());
  const BOX_t box = BoxOf(region);
  (void)TraceNestListFree(&region);
  const std::vector<double> heights = LineHeights(box, SpacingOf(box, state.range(0)));
  const ClipperLib::Paths paths = ClipperRegionOf(TheShape());
  for (auto _ : state) {
    ClipperLib::PolyTree tree = ClipperClip(paths, box, heights);
    benchmark::DoNotOptimize(tree.Total());
  }
  state.counters["heap_kept"] = kHeapKept ? 1 : 0;
}
BENCHMARK(BM_ClipperOpenClip)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
