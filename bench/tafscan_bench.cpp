// Contact-boundary crossings and contact traces, single-threaded, tolerance
// 0.01 on both sides:
// - TafScanClassifyCrossings alone on the positions of 10^4 grid lines
//   of 2 units dropped once (ball 6) over a 100,352-triangle random
//   terrain: positions per second (goal: at least 5 million, small beside
//   the drop itself);
// - TafProjectTraceList on 1,000 two-vertex contact traces round the inner
//   corners of a 60 x 40 x 20 block with a 30 x 20 x 10 pocket (ball 6):
//   vertices inserted and pairs whose contacts stay farther apart than the
//   ball width in XY (ended by the bound: the wall contact jumps across the
//   sharp corner), per run (goal: under 2 s);
// - the largest distance of a crossing from the analytic tip line in a
//   V-groove of two planes at +-30 degrees, over 200 lines, per tool;
// - TafScanBoundaries over a 100 x 100 part of 100,352 triangles with a
//   pocket, a groove and a step (ball 6 and a tapered ball, coarse flag 0
//   and 1): run time (goal: within 10 s for the ball), traces, vertices,
//   vertices below the drop-cutter by more than the inside tolerance and
//   the largest depth below it;
// - TafScanBoundaries on the V-groove and an L step (ball 6): the largest
//   distance of a vertex from the analytic tip line and the share of that
//   line covered within twice the tolerance.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "array.h"
#include "bench_check.h"
#include "geom.h"
#include "mesh.h"
#include "meshinputs.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "proj.h"
#include "sbuff.h"
#include "tafscan.h"
#include "tpos.h"

namespace {

constexpr double kTolerance = 0.01;

MILLTOOL_t* MakeTool(int32_t type, double diameter, double corner) {
  MILLTOOL_t* made = nullptr;
  BenchCheck(MToolCreate(u"Bench", 1, diameter, corner, 20, 60, 0, 0, 0, 0, type, 0, 0, 20, 0, nullptr, &made));
  return made;
}

// A part, a context, a projector into positions and a scan context.
struct Rig {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;
  ARRAY_t* positions = nullptr;
  ARRAY_t* crossings = nullptr;
  PROJECTOR_t* projector = nullptr;
  TAFSCANCTX_t scan{};

  Rig(MESH_t* mesh, MILLTOOL_t* made) : tool(made) {
    if (mesh == nullptr) std::abort();
    geom = BenchGeom(mesh);
    if (geom == nullptr) std::abort();
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, geom, &context));
    BenchCheck(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &positions));
    BenchCheck(ArrayCreate(sizeof(TRACEVERTEX_t), 100, 100, &crossings));
    BenchCheck(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector));
    scan.tolerance = kTolerance;
    scan.angleLimit = 180;
    scan.positions = positions;
    scan.projector = projector;
    scan.crossings = crossings;
  }
  ~Rig() {
    ProjectorFree(&projector);
    ArrayFree(crossings);
    ArrayFree(positions);
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  void Drop(POINT3_t start, POINT3_t end) {
    ArrayClear(positions);
    BenchCheck(ProjectorSetSegment(&start, &end, projector));
    BenchCheck(ProjectorCompute(projector));
  }
};

MESH_t* TerrainMesh() {
  constexpr int32_t n = 224;  // 2 x 224 x 224 = 100,352 triangles
  std::mt19937 random(105);
  std::uniform_real_distribution<double> height(0, 5);
  std::vector<double> z((n + 1) * (n + 1));
  for (double& value : z) value = height(random);
  return BenchWeldedGridMesh(n, n, [&z](int32_t i, int32_t j) { return POINT3_t{1.0 * i, 1.0 * j, z[i * (n + 1) + j]}; });
}

void BM_ClassifyTerrainLines(benchmark::State& state) {
  Rig rig(TerrainMesh(), MakeTool(MILL_BALL, 6, 3));
  // 10^4 grid lines of 2 units (rows and columns), dropped once.
  std::vector<ArrayPtr> lines;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> place(10, 212);
  int64_t positions = 0;
  for (int32_t k = 0; k < 10000; ++k) {
    const double x = place(random), y = place(random);
    const bool row = (k & 1) == 0;
    rig.Drop({x, y, 0}, {row ? x + 2 : x, row ? y : y + 2, 0});
    ARRAY_t* copy = nullptr;
    BenchCheck(ArrayCopy(rig.positions, &copy));
    lines.emplace_back(copy);
    positions += copy->count;
  }
  int64_t crossings = 0;
  for (auto _ : state) {
    crossings = 0;
    // Each line's positions are handed over as they are: only the
    // classification is timed.
    for (const ArrayPtr& line : lines) {
      rig.scan.positions = line.get();
      ArrayClear(rig.crossings);
      BenchCheck(TafScanClassifyCrossings(&rig.scan, rig.crossings));
      crossings += rig.crossings->count;
    }
  }
  rig.scan.positions = rig.positions;
  state.counters["positions/s"] = benchmark::Counter(static_cast<double>(positions) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["positions"] = static_cast<double>(positions);
  state.counters["crossings"] = static_cast<double>(crossings);
}
BENCHMARK(BM_ClassifyTerrainLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// The pocket block: floor, four walls facing in, the top ring.
MESH_t* PocketMesh() {
  MESH_t* mesh = nullptr;
  const int32_t capacity = 32;
  BenchCheck(MeshCreate(u"pocket", &capacity, &mesh));
  auto quad = [mesh](POINT3_t a, POINT3_t b, POINT3_t c, POINT3_t d, POINT3_t normal) {
    BenchCheck(MeshAddTriangle(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, &normal, mesh));
    BenchCheck(MeshAddTriangle(a.x, a.y, a.z, c.x, c.y, c.z, d.x, d.y, d.z, &normal, mesh));
  };
  const double ox = 30, oy = 20, ix = 15, iy = 10, top = 20, floor = 10;
  const POINT3_t up{0, 0, 1};
  quad({-ix, -iy, floor}, {ix, -iy, floor}, {ix, iy, floor}, {-ix, iy, floor}, up);
  quad({-ix, -iy, floor}, {-ix, -iy, top}, {ix, -iy, top}, {ix, -iy, floor}, {0, 1, 0});
  quad({ix, -iy, floor}, {ix, -iy, top}, {ix, iy, top}, {ix, iy, floor}, {-1, 0, 0});
  quad({ix, iy, floor}, {ix, iy, top}, {-ix, iy, top}, {-ix, iy, floor}, {0, -1, 0});
  quad({-ix, iy, floor}, {-ix, iy, top}, {-ix, -iy, top}, {-ix, -iy, floor}, {1, 0, 0});
  quad({-ox, -oy, top}, {ox, -oy, top}, {ix, -iy, top}, {-ix, -iy, top}, up);
  quad({ox, -oy, top}, {ox, oy, top}, {ix, iy, top}, {ix, -iy, top}, up);
  quad({ox, oy, top}, {-ox, oy, top}, {-ix, iy, top}, {ix, iy, top}, up);
  quad({-ox, oy, top}, {-ox, -oy, top}, {-ix, -iy, top}, {-ix, iy, top}, up);
  (void)MeshFinalize(mesh);
  (void)MeshBuildTopologyDefault(mesh);
  return mesh;
}

TRACEVERTEX_t FloorWallVertex(const POINT3_t& tip, const POINT3_t& wallContact, const POINT3_t& wallNormal) {
  TRACEVERTEX_t v{};
  v.x = tip.x;
  v.y = tip.y;
  v.z = tip.z;
  v.pointA = tip;
  v.vectorA = {0, 0, 1};
  v.pointB = wallContact;
  v.vectorB = wallNormal;
  return v;
}

// Two-vertex traces round the corner (15 - r, -(10 - r)): one vertex along
// the wall y = -10, the other along the wall x = 15, at seeded distances.
TRACELISTNODE_t* CornerTraces(double r, int32_t count) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> along(0.5, 4);
  const double cx = 15 - r, cy = -(10 - r), z = 10;
  TRACELISTNODE_t* list = nullptr;
  for (int32_t k = 0; k < count; ++k) {
    const double a = along(random), b = along(random);
    RING_t* trace = nullptr;
    BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
    const TRACEVERTEX_t first = FloorWallVertex({cx - a, cy, z}, {cx - a, -10, z + r}, {0, 1, 0});
    const TRACEVERTEX_t second = FloorWallVertex({cx, cy + b, z}, {15, cy + b, z + r}, {-1, 0, 0});
    BenchCheck(RingAppend(trace, &first));
    BenchCheck(RingAppend(trace, &second));
    BenchCheck(TraceListAppendTrace(trace, &list));
  }
  return list;
}

void BM_ProjectPocketTraces(benchmark::State& state) {
  Rig rig(PocketMesh(), MakeTool(MILL_BALL, 6, 3));
  double width = 0;
  BenchCheck(MToolGetBallWidthAtDepth(rig.context->tool, kTolerance, &width));
  int64_t inserted = 0, wide = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRACELISTNODE_t* list = CornerTraces(3, 1000);
    state.ResumeTiming();
    BenchCheck(TafProjectTraceList(rig.context, 2, list));
    state.PauseTiming();
    inserted = 0;
    wide = 0;
    TRACELISTNODE_t* node = list;
    do {
      inserted += RingCount(node->trace) - 2;
      const TRACEVERTEX_t* previous = nullptr;
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
        if (previous != nullptr && std::min(std::hypot(v.pointA.x - previous->pointA.x, v.pointA.y - previous->pointA.y),
                                            std::hypot(v.pointB.x - previous->pointB.x,
                                                       v.pointB.y - previous->pointB.y)) > width) {
          ++wide;
        }
        previous = &v;
      });
      node = static_cast<TRACELISTNODE_t*>(node->next);
    } while (node != list);
    (void)TraceListFree(&list);
    state.ResumeTiming();
  }
  state.counters["inserted"] = static_cast<double>(inserted);
  state.counters["pairs wider than the ball width"] = static_cast<double>(wide);
}
BENCHMARK(BM_ProjectPocketTraces)->Unit(benchmark::kMillisecond)->Iterations(3);

MESH_t* GrooveMesh() {
  const double slope = std::tan(30 * MATH_PI / 180);
  return BenchWeldedGridMesh(40, 40, [slope](int32_t i, int32_t j) {
    const double x = -20 + i, y = -20 + j;
    return POINT3_t{x, y, slope * std::fabs(x)};
  });
}

void BM_GrooveCrossingDistance(benchmark::State& state) {
  const int32_t type = static_cast<int32_t>(state.range(0));
  Rig rig(GrooveMesh(), MakeTool(type, 6, type == MILL_BALL ? 3 : (type == MILL_BULL ? 1 : 0)));
  const MILLTOOL_t& tool = *rig.context->tool;
  const double a = 30 * MATH_PI / 180;
  const double tipZ = ((tool.radius - tool.cornerRadius) * std::sin(a) + tool.cornerRadius) / std::cos(a) -
                      tool.cornerRadius + tool.offsetAllowance;
  double largest = 0;
  int64_t crossings = 0;
  for (auto _ : state) {
    largest = 0;
    crossings = 0;
    for (int32_t k = 0; k < 200; ++k) {
      const double y = -10 + 0.1 * k;
      rig.Drop({-8, y, 0}, {8, y + 0.37 * (k % 5), 0});
      ArrayClear(rig.crossings);
      BenchCheck(TafScanClassifyCrossings(&rig.scan, rig.crossings));
      for (int32_t c = 0; c < rig.crossings->count; ++c) {
        const TRACEVERTEX_t& r = static_cast<const TRACEVERTEX_t*>(rig.crossings->data)[c];
        largest = std::max(largest, std::hypot(r.x, r.z - tipZ));
        ++crossings;
      }
    }
  }
  state.counters["largest distance"] = largest;
  state.counters["crossings"] = static_cast<double>(crossings);
}
BENCHMARK(BM_GrooveCrossingDistance)->Arg(MILL_BALL)->Arg(MILL_FLAT)->Arg(MILL_BULL)->Unit(benchmark::kMillisecond)->Iterations(1);

// The scan part: 224 x 224 quads over [0, 100]^2 at 0 with a pocket
// 25 x 25 and 5 deep, a step up by 5 beyond x = 60 and a groove of +-30
// degrees along X at y = 80 in the lower half.
double ScanPartHeight(double x, double y) {
  double z = x > 60 ? 5 : 0;
  if (x > 15 && x < 40 && y > 15 && y < 40) z = -5;
  if (x < 55) z = std::min(z, std::tan(30 * MATH_PI / 180) * std::fabs(y - 80) - 3);
  return std::max(z, -5.0);
}
MESH_t* ScanPartMesh() {
  constexpr int32_t n = 224;
  constexpr double step = 100.0 / n;
  return BenchWeldedGridMesh(n, n, [](int32_t i, int32_t j) {
    const double x = i * step, y = j * step;
    return POINT3_t{x, y, ScanPartHeight(x, y)};
  });
}

struct ScanFigures {
  int64_t traces = 0, vertices = 0, below = 0;
  double deepest = 0;
};

ScanFigures Measure(Rig* rig, const TRACELISTNODE_t* list) {
  ScanFigures f;
  if (list == nullptr) return f;
  const TRACELISTNODE_t* node = list;
  do {
    ++f.traces;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      ++f.vertices;
      rig->Drop({v.x, v.y, 0}, {v.x, v.y, 0});
      const TOOLPOS_t& p = static_cast<const TOOLPOS_t*>(rig->positions->data)[0];
      if ((p.flags & TPOS_FOUND) == 0) return;
      const double depth = p.tip.z - v.z;
      f.deepest = std::max(f.deepest, depth);
      if (depth > rig->context->insideTolerance) ++f.below;
    });
    node = BsListNext(node);
  } while (node != list);
  return f;
}

void BM_ScanBoundaries(benchmark::State& state) {
  const bool tapered = state.range(0) != 0;
  const auto coarse = static_cast<int32_t>(state.range(1));
  MILLTOOL_t* tool = nullptr;
  BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, tapered ? 5 : 0, 0, 0, 0, tapered ? MILL_TAPER_BALL : MILL_BALL, 0,
                         0, 20, 0, nullptr, &tool));
  Rig rig(ScanPartMesh(), tool);
  SBUFF_t* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  ScanFigures figures;
  for (auto _ : state) {
    TRACELISTNODE_t* list = nullptr;
    BenchCheck(TafScanBoundaries(nullptr, rig.context, 0.1, coarse, 180, 1, 1, 10, sbuff, nullptr, &list));
    state.PauseTiming();
    figures = Measure(&rig, list);
    (void)TraceListFree(&list);
    state.ResumeTiming();
  }
  (void)SBuffFree(&sbuff);
  state.counters["traces"] = static_cast<double>(figures.traces);
  state.counters["vertices"] = static_cast<double>(figures.vertices);
  state.counters["below drop"] = static_cast<double>(figures.below);
  state.counters["deepest below drop"] = figures.deepest;
}
BENCHMARK(BM_ScanBoundaries)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kSecond)->Iterations(1);

// An L step: the floor quadrant x, y > 0 at 0, the rest 5 high.
MESH_t* LStepMesh() {
  return BenchWeldedGridMesh(200, 200, [](int32_t i, int32_t j) {
    const double x = -10 + 0.1 * i, y = -10 + 0.1 * j;
    return POINT3_t{x, y, x > 1e-9 && y > 1e-9 ? 0.0 : 5.0};
  });
}

void BM_ScanTipLineDistance(benchmark::State& state) {
  const bool groove = state.range(0) == 0;
  Rig rig(groove ? GrooveMesh() : LStepMesh(), MakeTool(MILL_BALL, 6, 3));
  const MILLTOOL_t& tool = *rig.context->tool;
  const double a = 30 * MATH_PI / 180;
  const double grooveZ = tool.radius / std::cos(a) - tool.radius + tool.offsetAllowance;
  // The plateau's wall slopes from x = 0 at 5 to x = 0.1 at 0: the ball
  // touching it and the floor stands r from its foot line x + z / 50 = 0.1.
  const double r = 0.1 + tool.radius * (std::sqrt(1 + 1.0 / 2500) - 1.0 / 50);
  auto segment = [](const POINT3_t& p, const POINT3_t& u, const POINT3_t& w) {
    const double dx = w.x - u.x, dy = w.y - u.y;
    const double t = std::clamp(((p.x - u.x) * dx + (p.y - u.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - u.x - t * dx, p.y - u.y - t * dy);
  };
  auto distance = [&](const POINT3_t& p) {
    if (groove) return std::hypot(p.x, p.z - grooveZ);
    const double d = std::min(segment(p, {r, 8, 0}, {r, r, 0}), segment(p, {r, r, 0}, {8, r, 0}));
    return std::hypot(d, p.z - tool.offsetAllowance);
  };
  // The ball also touches both top edges of the plateau's corner: that
  // boundary comes down to the inner corner from above the floor.
  auto checked = [&](const POINT3_t& p) { return groove ? std::fabs(p.y) < 15 : p.z < 0.05 && p.x < 8 && p.y < 8; };
  SBUFF_t* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  double largest = 0, covered = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* list = nullptr;
    BenchCheck(TafScanBoundaries(nullptr, rig.context, 0.1, 0, 180, 1, 1, 1, sbuff, nullptr, &list));
    state.PauseTiming();
    largest = 0;
    std::vector<POINT3_t> vertices;
    TRACELISTNODE_t* node = list;
    do {
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
        const POINT3_t p{v.x, v.y, v.z};
        vertices.push_back(p);
        if (checked(p)) largest = std::max(largest, distance(p));
      });
      node = BsListNext(node);
    } while (node != list);
    // The share of line samples with a vertex within 2 tolerances plus half
    // the spacing of the vertices near it (0.25).
    int32_t samples = 0, hit = 0;
    for (int32_t k = 0; k <= 1000; ++k) {
      const double t = k / 1000.0;
      const POINT3_t q = groove ? POINT3_t{0, -15 + 30 * t, grooveZ}
                                : (t < 0.5 ? POINT3_t{r, 8 - 2 * (8 - r) * t, 0}
                                           : POINT3_t{r + 2 * (8 - r) * (t - 0.5), r, 0});
      ++samples;
      for (const POINT3_t& p : vertices) {
        if (std::hypot(p.x - q.x, p.y - q.y) <= 0.25 + 2 * kTolerance) {
          ++hit;
          break;
        }
      }
    }
    covered = static_cast<double>(hit) / samples;
    (void)TraceListFree(&list);
    state.ResumeTiming();
  }
  (void)SBuffFree(&sbuff);
  state.counters["largest distance"] = largest;
  state.counters["covered"] = covered;
}
BENCHMARK(BM_ScanTipLineDistance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
