// Facing: the face driver on 20 faces with islands (lines and wavefront),
// face-top on a 200,000-triangle stock, and the outline hull of that stock
// beside CGAL's hull and narrowest rectangle on the same corners.
#include <cmath>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/convex_hull_2.h>
#include <CGAL/min_quadrilateral_2.h>
#include <CGAL/Polygon_2.h>
#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "geom.h"
#include "geomconvexhull2d.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mtool_fixture.h"
#include "path2axisface.h"
#include "stock.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "traceobb.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point2 = Kernel::Point_2;

// A sphere of 200,000 triangles (600,000 corners).
GEOM_t* SphereStock() {
  // Each call builds a new stock, which the caller releases with GeomFree.
  return GeomOfMeshes({MeshSoupOf(MeshSphereFacets(40.0, 500, 200))});
}

// Drops z, so the hull is that of the outline seen from above. Corners shared by neighbouring
// triangles appear once for each triangle, and the hull algorithm accepts such repeats.
std::vector<Point2> Corners(const GEOM_t* geom) {
  std::vector<Point2> points;
  RingForEachPtr<MESH_t>(geom->meshes, [&](MESH_t* mesh) {
    for (int32_t i = 0; i < mesh->triangleCount; ++i) {
      MESHVERTEX_t* corners[3] = {nullptr, nullptr, nullptr};
      BenchCheck(MeshTriangleGetVertices(&mesh->triangles[i], corners));
      for (const MESHVERTEX_t* c : corners) points.emplace_back(c->x, c->y);
    }
  });
  return points;
}

// Cut and air lengths of the toolpath.
void Lengths(const CLS_t* toolpath, double* cut, double* air) {
  *cut = 0;
  *air = 0;
  const std::vector<WalkedPoint> points = WalkPositions(toolpath);
  // A move's length is charged to the motion kind of the point it arrives at, not the one it
  // leaves. A toolpath of fewer than two points gives zero for both lengths.
  for (size_t i = 1; i < points.size(); ++i) {
    const double length = MathDistance(points[i - 1].point, points[i].point);
    (ClsIsCuttingKind(ClsColorToMotionKind(points[i].code)) == 1 ? *cut : *air) += length;
  }
}

// The parameter blocks the facing drivers take by pointer, with settings common to both
// benchmarks. Each benchmark changes only what differs, so a new value here affects both.
struct Blocks {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  Blocks() {
    cut.insideTolerance = 0.01;
    cut.outsideTolerance = 0.01;
    cut.stepType = 1;
    cut.stepDistance = 4.0;
    cut.regionFirst = 1;
    // A depth of 2 with a stepdown of 1 gives the two levels of the face driver's run.
    cut.roughDepth = 2.0;
    cut.stepdownDistance = 1.0;
    clearance.mode = 3;
    clearance.absoluteZ = 60.0;
  }
};

void BM_GeomConvexHull2D(benchmark::State& state) {
  GEOM_t* stock = SphereStock();
  size_t vertices = 0;
  for (auto _ : state) {
    TRACE_t* hull = nullptr;
    BenchCheck(GeomConvexHull2D(nullptr, stock, &hull));
    vertices = static_cast<size_t>(RingCount(hull));
    RingFree(&hull);
  }
  // The hull ring repeats its first vertex at the end, so one is taken off to count corners: a
  // square would have 5 vertices and report 4.
  state.counters["hull_vertices"] = static_cast<double>(vertices - 1);
  GeomFree(&stock);
}
BENCHMARK(BM_GeomConvexHull2D)->Unit(benchmark::kMillisecond);

void BM_CgalConvexHull2(benchmark::State& state) {
  GEOM_t* stock = SphereStock();
  // The corners are gathered before timing, so the loop measures CGAL's hull alone, while
  // GeomConvexHull2D starts from the stock itself.
  const std::vector<Point2> points = Corners(stock);
  size_t vertices = 0;
  for (auto _ : state) {
    std::vector<Point2> hull;
    CGAL::convex_hull_2(points.begin(), points.end(), std::back_inserter(hull));
    vertices = hull.size();
    benchmark::DoNotOptimize(hull.data());
  }
  // Both hulls and the narrowest widths agree.
  TRACE_t* ours = nullptr;
  BenchCheck(GeomConvexHull2D(nullptr, stock, &ours));
  // The extra one is the closing vertex of our ring, which CGAL's open list of corners does not
  // have.
  const bool sameCount = static_cast<size_t>(RingCount(ours)) == vertices + 1;
  std::vector<Point2> hull;
  // The hull is computed again because the one in the timed loop went out of scope there. The
  // strip and rectangle functions need a convex counterclockwise polygon, which is the order
  // convex_hull_2 writes.
  CGAL::convex_hull_2(points.begin(), points.end(), std::back_inserter(hull));
  std::vector<Kernel::Line_2> strip;
  CGAL::min_strip_2(hull.begin(), hull.end(), std::back_inserter(strip));
  POINT3_t centre{};
  double angle = 0, halfWidth = 0, halfLength = 0;
  BenchCheck(TraceObbMinWidth(0.01, ours, &centre, &angle, &halfWidth, &halfLength));
  // The strip is two parallel lines, so the distance from the first to any point of the second is
  // the width.
  const double width = std::sqrt(CGAL::to_double(CGAL::squared_distance(strip[0], strip[1].point())));
  std::vector<Point2> rectangle;
  // This rectangle has the least area, which need not make it the narrowest, so only its corner
  // count is reported and the width is compared through the strip.
  CGAL::min_rectangle_2(hull.begin(), hull.end(), std::back_inserter(rectangle));
  state.counters["hull_vertices"] = static_cast<double>(vertices);
  state.counters["same_hull_size"] = sameCount ? 1.0 : 0.0;
  state.counters["min_rectangle_corners"] = static_cast<double>(rectangle.size());
  // TraceObbMinWidth returns half the width, hence the doubling before the two are compared.
  state.counters["width_difference"] = std::fabs(width - 2 * halfWidth);
  RingFree(&ours);
  GeomFree(&stock);
}
BENCHMARK(BM_CgalConvexHull2)->Unit(benchmark::kMillisecond);

void BM_FaceTopMachining(benchmark::State& state) {
  GEOM_t* shape = SphereStock();
  STOCK_t stock{};
  // The stock only borrows the shape, which is freed once, through its own pointer, after the
  // loop.
  stock.shape = shape;
  MillHolder tool(MillSpec{MILL_FLAT, 10, 0, 15, 40, 0, 15});
  Blocks blocks;
  blocks.cut.narrowestOn = 1;
  blocks.cut.topFromStock = 1;
  blocks.cut.lowerZ = 37.0;
  blocks.cut.stepdownType = 1;
  blocks.cut.stepdownDistance = 1.0;
  double cut = 0, air = 0;
  for (auto _ : state) {
    // Each iteration starts with an empty toolpath, so the moves of one run do not pile up on
    // those of the last.
    ToolpathPtr toolpath = NewToolpath();
    BenchCheck(Path2AxisFaceTopMachining(nullptr, &stock, nullptr, nullptr, tool.get(), &blocks.cut, &blocks.engret,
                                         &blocks.clearance, nullptr, nullptr, nullptr, nullptr, toolpath.get()));
    // Lengths overwrites both values, so the counters describe the last toolpath and not a sum
    // over iterations.
    Lengths(toolpath.get(), &cut, &air);
  }
  state.counters["cut_length"] = cut;
  state.counters["air_length"] = air;
  GeomFree(&shape);
}
BENCHMARK(BM_FaceTopMachining)->Unit(benchmark::kMillisecond);

// 20 faces of 40 x 30 with a 6 x 6 island each, faced 2 levels deep.
void BM_FaceMachining20Faces(benchmark::State& state) {
  MillHolder tool(MillSpec{MILL_FLAT, 10, 0, 15, 40, 0, 15});
  Blocks blocks;
  blocks.cut.facePattern = static_cast<int32_t>(state.range(0));
  double cut = 0, air = 0;
  for (auto _ : state) {
    // The driver receives the region list by address, so each iteration builds a fresh one instead
    // of relying on it coming back unchanged.
    std::vector<TRACE_t*> traces;
    for (int32_t i = 0; i < 20; ++i) {
      // The faces stand five to a row, with gaps of 20 both ways: face 7 starts at x = 2 * 60 =
      // 120 and y = 1 * 50 = 50.
      const double x = (i % 5) * 60.0, y = (i / 5) * 50.0;
      traces.push_back(TraceFromPoints({{x, y, 0}, {x + 40, y, 0}, {x + 40, y + 30, 0}, {x, y + 30, 0}, {x, y, 0}}));
      // The island is centred in its face, since (40 - 6) / 2 = 17 and (30 - 6) / 2 = 12, and it
      // winds clockwise against the counterclockwise outer loop.
      traces.push_back(TraceFromPoints(
          {{x + 17, y + 12, 0}, {x + 17, y + 18, 0}, {x + 23, y + 18, 0}, {x + 23, y + 12, 0}, {x + 17, y + 12, 0}}));
    }
    TRACELISTNODE_t* regions = TraceListFromTraces(traces);
    ToolpathPtr toolpath = NewToolpath();
    BenchCheck(Path2AxisFaceMachining(nullptr, nullptr, nullptr, nullptr, tool.get(), &blocks.cut, &blocks.engret,
                                      &blocks.clearance, nullptr, nullptr, &regions, nullptr, toolpath.get()));
    Lengths(toolpath.get(), &cut, &air);
    TraceListFree(&regions);
  }
  state.counters["cut_length"] = cut;
  state.counters["air_length"] = air;
  // The rate flag divides the faces done by the measured time and the invert flag turns that into
  // time per face: 10 iterations in 2 seconds are 200 faces, or 0.01 seconds each.
  state.counters["ms_per_face"] = benchmark::Counter(20.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The argument is passed straight on as facePattern, so the two rows differ in nothing but the
// pattern.
BENCHMARK(BM_FaceMachining20Faces)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
