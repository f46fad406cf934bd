// 3D offsets, single-threaded, ball 6, tolerance 0.01 on both sides, over a
// 100 x 100 part of 100,352 triangles (hills, a valley, a V-groove and a
// pocket):
// - Path3Axis3DOffsetsPocketMachine at a step of 0.5 over the part's
//   silhouette: run time (goal: 30 s), passes and cutting positions,
//   positions below the drop-cutter of the context and below the tests'
//   brute-force drop-cutter by more than the inside tolerance (both must be
//   0), and the 3D step error: from each position of a pass the 3D distance
//   to the polyline of the neighbouring pass before it less the step (median
//   and largest);
// - Path3AxisPencilTrace with 3 offset loops: the same figures but the step
//   error (goal: 10 s);
// passes are told apart in the written toolpath alone (CutPasses);
// - SilhouetteOfPart at the drivers' cell beside Clipper's union of the
//   part's triangles projected to XY: run times and the area of each
//   (within 1 %).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include "alloc.h"
#include "bench_check.h"
#include "cls.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "dropsurface_fixture.h"
#include "geom.h"
#include "geombuild.h"
#include "mathutil.h"
#include "mesh.h"
#include "meshinputs.h"
#include "mtool.h"
#include "path3axisoffsets.h"
#include "proj.h"
#include "sbuff.h"
#include "silhouette.h"
#include "stock.h"
#include "toolpath_rig.h"
#include "toolpath_walk_fixture.h"
#include "tpos.h"
#include "tposshape.h"
#include "tracemeasure.h"

namespace {

constexpr double kTolerance = 0.01;

// Hills with a valley, a sharp 45-degree V-groove along Y at x = -20 and a
// pocket 4 deep with walls one grid cell wide: concave creases for the pencil.
double Height(double x, double y) {
  double z = 8 + 4 * std::sin(x / 9) * std::cos(y / 11) - 6 * std::exp(-((x - 20) * (x - 20)) / 40);
  z -= std::fmax(0.0, 3 - std::fabs(x + 20));
  if (std::fabs(x - 10) < 8 && std::fabs(y + 15) < 8) z -= 4;
  return z;
}

struct Rig {
  GEOM_t* geom = nullptr;
  MACHCTX_t* context = nullptr;
  GEOM_t* stockShape = nullptr;
  STOCK_t stock{};
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engageRetract{};
  CLEARANCEPARAMS_t clearance{};

  Rig() {
    geom = BenchGeom(BenchHeightFieldMesh(Height));
    if (geom == nullptr) std::abort();
    MILLTOOL_t* tool = nullptr;
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, geom, &context));
    MToolFree(&tool);
    cut.insideTolerance = cut.outsideTolerance = kTolerance;
    cut.stepType = 1;
    clearance.mode = 1;
    clearance.partOffset = 2;
    stockShape = BenchBoxStock(geom->box, &stock);
  }
  ~Rig() {
    ProjMachCtxFree(&context);
    GeomFree(&stockShape);
    GeomFree(&geom);
  }

  // Cutting positions and those below the drop-cutter of the context by more
  // than the tolerance.
  void Count(const CLS_t* toolpath, benchmark::State& state) const {
    int64_t cuts = 0, gouges = 0;
    int32_t code = -1;
    const CLSToolOp_t* record = toolpath->records;
    const POINT3_t along{1, 0, 0};
    do {
      if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
      if (record->type == CLS_GOTO && ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1) {
        const POINT3_t p = *static_cast<const POINT3_t*>(record->payload);
        ++cuts;
        TOOLPOS_t drop{};
        BenchCheck(ProjToolAtPointAlong(context, &p, &along, &drop));
        if ((drop.flags & TPOS_FOUND) != 0 && p.z < drop.tip.z - kTolerance - 1e-9) ++gouges;
      }
      record = BsListNext(record);
    } while (record != toolpath->records);
    state.counters["cutting_positions"] = static_cast<double>(cuts);
    state.counters["gouges"] = static_cast<double>(gouges);
    CountBruteGouges(toolpath, state);
  }

  // Positions below the brute-force drop over every face, edge and vertex of
  // the part by more than the tolerance, as the drivers' tests take it: the
  // lowest drop at the point and 1e-6 to each side. The part is cut into
  // tiles of whole triangles, and a drop asks only the tiles within the
  // tool's reach of the point: the others hold nothing it can touch.
  void CountBruteGouges(const CLS_t* toolpath, benchmark::State& state) const {
    const MILLTOOL_t& tool = *context->tool;
    const BenchTiledDrop tiles = BenchPartDrop(geom, ToolReach(tool) + 1e-3);
    constexpr double kHair = 1e-6;
    const double offsets[4][2] = {{kHair, 0}, {-kHair, 0}, {0, kHair}, {0, -kHair}};
    int64_t gouges = 0, untouched = 0;
    double deepest = 0, highest = -DBL_MAX, below = -DBL_MAX;
    for (const WalkedPoint& p : WalkPositions(toolpath)) {
      if (ClsIsCuttingKind(ClsColorToMotionKind(p.code)) != 1) continue;
      double lowest = tiles.Drop(tool, p.point.x, p.point.y);
      if (lowest == TPOS_NO_CONTACT_Z) ++untouched;
      if (lowest != TPOS_NO_CONTACT_Z) {
        highest = std::max(highest, p.point.z - lowest);
        below = std::max(below, lowest - p.point.z);
      }
      // The drop at the point alone bounds the lowest from above: only the
      // positions below it look to the sides.
      if (p.point.z >= lowest - kTolerance - 1e-9) continue;
      for (const auto& d : offsets) lowest = std::min(lowest, tiles.Drop(tool, p.point.x + d[0], p.point.y + d[1]));
      if (p.point.z < lowest - kTolerance - 1e-9) {
        ++gouges;
        deepest = std::max(deepest, lowest - p.point.z);
      }
    }
    state.counters["gouges_brute"] = static_cast<double>(gouges);
    state.counters["gouge_deepest"] = deepest;
    // The largest depth below and height above the drop at the point (within
    // the tolerances on a sound toolpath), and the positions where the tool
    // touches nothing.
    state.counters["below_largest"] = below;
    state.counters["lift_largest"] = highest;
    state.counters["brute_untouched"] = static_cast<double>(untouched);
  }
};

double PolylineLength(const std::vector<POINT3_t>& points) {
  double length = 0;
  for (size_t k = 1; k < points.size(); ++k) length += MathDistance(points[k - 1], points[k]);
  return length;
}

// The passes of a toolpath. The drivers link a pocket's loops with moves of
// the cut code, so a run of consecutive positions of the plain cut code
// (leads, lifts and unchecked links end a run) is cut into loops where it
// comes back to one of its earlier positions (within closeTo, after more than
// minLoop of path): the positions from that one to the return are a loop and
// those before it the link from the loop before. What follows the last loop
// of a run is a pass too.
std::vector<std::vector<POINT3_t>> CutPasses(const CLS_t* toolpath, double closeTo, double minLoop) {
  std::vector<std::vector<POINT3_t>> passes;
  std::vector<POINT3_t> current;
  std::vector<double> along;  // path length at each position of current
  const auto flush = [&] {
    if (current.size() > 1) passes.push_back(current);
    current.clear();
    along.clear();
  };
  for (const WalkedPoint& p : WalkPositions(toolpath)) {
    if (p.code != CLS_MOTION_CUT) {
      flush();
      continue;
    }
    const double length = current.empty() ? 0 : along.back() + MathDistance(current.back(), p.point);
    size_t start = current.size();
    for (size_t k = 0; k < current.size() && length - along[k] > minLoop; ++k) {
      if (MathDistance(current[k], p.point) < closeTo) {
        start = k;
        break;
      }
    }
    current.push_back(p.point);
    along.push_back(length);
    if (start < current.size() - 1) {
      passes.emplace_back(current.begin() + static_cast<std::ptrdiff_t>(start), current.end());
      current.assign(1, p.point);
      along.assign(1, 0.0);
    }
  }
  flush();
  return passes;
}

// The 3D distance from p to the polyline (a single point when it has one).
double DistanceToPolyline(const POINT3_t& p, const std::vector<POINT3_t>& line) {
  double best = DBL_MAX;  // squared
  if (line.size() == 1) return MathDistance(p, line[0]);
  for (size_t k = 1; k < line.size(); ++k) {
    const POINT3_t& a = line[k - 1];
    const POINT3_t& b = line[k];
    // Skip segments whose box lies farther than the best so far.
    const double gx = std::max({0.0, std::min(a.x, b.x) - p.x, p.x - std::max(a.x, b.x)});
    const double gy = std::max({0.0, std::min(a.y, b.y) - p.y, p.y - std::max(a.y, b.y)});
    if (gx * gx + gy * gy >= best) continue;
    const POINT3_t u = MathSub(b, a);
    const double length = MathDot(u, u);
    const double t = length > 0 ? std::clamp(MathDot(MathSub(p, a), u) / length, 0.0, 1.0) : 0;
    const POINT3_t gap = MathSub(p, MathAdd(a, MathScale(u, t)));
    best = std::min(best, MathDot(gap, gap));
  }
  return std::sqrt(best);
}

// The 3D step error of the passes against the step: for each pass and the
// one before it in the toolpath, the distance from every position of the
// shorter (the inner offset) to the longer's polyline, less the step. Pairs
// whose median distance is off the step by more than half of it are no
// neighbours (a jump to another branch of the pocket) and are counted apart.
void CountStepError(const CLS_t* toolpath, double step, benchmark::State& state) {
  const std::vector<std::vector<POINT3_t>> passes = CutPasses(toolpath, kTolerance, 2 * step);
  std::vector<double> errors;
  int64_t skipped = 0;
  for (size_t k = 1; k < passes.size(); ++k) {
    const bool shorter = PolylineLength(passes[k]) <= PolylineLength(passes[k - 1]);
    const std::vector<POINT3_t>& from = shorter ? passes[k] : passes[k - 1];
    const std::vector<POINT3_t>& to = shorter ? passes[k - 1] : passes[k];
    std::vector<double> distances;
    for (const POINT3_t& p : from) distances.push_back(DistanceToPolyline(p, to));
    std::vector<double> sorted = distances;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    if (std::fabs(sorted[sorted.size() / 2] - step) > step / 2) {
      ++skipped;
      continue;
    }
    for (double d : distances) errors.push_back(std::fabs(d - step));
  }
  double median = 0, largest = 0;
  if (!errors.empty()) {
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    median = errors[errors.size() / 2];
    largest = *std::max_element(errors.begin(), errors.end());
  }
  state.counters["passes"] = static_cast<double>(passes.size());
  state.counters["pairs_not_neighbours"] = static_cast<double>(skipped);
  state.counters["step_positions"] = static_cast<double>(errors.size());
  state.counters["step_error_median"] = median;
  state.counters["step_error_max"] = largest;
}

void BM_Pocket3DOffsets(benchmark::State& state) {
  Rig rig;
  rig.cut.stepDistance = 0.5;
  CLS_t* toolpath = nullptr;
  for (auto _ : state) {
    ClsDestroy(&toolpath);
    toolpath = BenchFramedToolpath();
    BenchCheck(Path3Axis3DOffsetsPocketMachine(nullptr, &rig.stock, rig.context, 0.25, &rig.cut, &rig.engageRetract,
                                               &rig.clearance, nullptr, toolpath));
  }
  rig.Count(toolpath, state);
  CountStepError(toolpath, rig.cut.stepDistance, state);
  ClsDestroy(&toolpath);
}
BENCHMARK(BM_Pocket3DOffsets)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PencilThreeLoops(benchmark::State& state) {
  Rig rig;
  rig.cut.stepDistance = 0.5;
  rig.cut.patternKind = 1;
  rig.cut.stepCount = 3;
  rig.cut.pencilAngleLimit = 180;
  rig.cut.pencilMinLength = 1;
  CLS_t* toolpath = nullptr;
  for (auto _ : state) {
    ClsDestroy(&toolpath);
    toolpath = BenchFramedToolpath();
    SBUFF_t* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
    BenchCheck(Path3AxisPencilTrace(nullptr, &rig.stock, 1.0, sbuff, rig.context, nullptr, &rig.cut, &rig.engageRetract,
                                    &rig.clearance, toolpath));
    SBuffFree(&sbuff);
  }
  rig.Count(toolpath, state);
  state.counters["passes"] = static_cast<double>(CutPasses(toolpath, kTolerance, 2 * rig.cut.stepDistance).size());
  ClsDestroy(&toolpath);
}
BENCHMARK(BM_PencilThreeLoops)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SilhouetteOfPart(benchmark::State& state) {
  Rig rig;
  const double cell = Path3AxisSilhouetteCell(&rig.geom->box, 3);
  double area = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* loops = nullptr;
    BenchCheck(SilhouetteOfPart(kTolerance, rig.geom, cell, &loops));
    area = 0;
    TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
      double a = 0;
      (void)TraceArea(node->trace, &a);
      area += a;
    });
    TraceListFree(&loops);
  }
  state.counters["area"] = area;
  state.counters["cell"] = cell;
}
BENCHMARK(BM_SilhouetteOfPart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ClipperUnionOfTriangles(benchmark::State& state) {
  Rig rig;
  const double scale = 1e6;
  ClipperLib::Paths triangles;
  MESH_t* mesh = *static_cast<MESH_t**>(rig.geom->meshes->first->data);
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    MESHVERTEX_t* v[3];
    BenchCheck(MeshTriangleGetVertices(&mesh->triangles[i], v));
    ClipperLib::Path path;
    for (MESHVERTEX_t* vertex : v) {
      const POINT3_t p = MeshVertexPosition(vertex);
      path.push_back({static_cast<ClipperLib::cInt>(p.x * scale), static_cast<ClipperLib::cInt>(p.y * scale)});
    }
    triangles.push_back(path);
  }
  double area = 0;
  for (auto _ : state) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(triangles, ClipperLib::ptSubject, true);
    ClipperLib::Paths united;
    clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    area = 0;
    for (const auto& path : united) area += ClipperLib::Area(path) / (scale * scale);
  }
  state.counters["area"] = area;
}
BENCHMARK(BM_ClipperUnionOfTriangles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
