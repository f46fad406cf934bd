// 3D offsets, single-threaded, ball 6, tolerance 0.01 on both sides, over a
// 100 x 100 part of 100,352 triangles (hills, a valley, a V-groove and a
// pocket):
// - Path3Axis3DOffsetsPocketMachine at a step of 0.5 over the part's
//   silhouette: run time (goal: 30 s), cutting positions, and positions
//   below the drop-cutter by more than the inside tolerance (must be 0);
// - Path3AxisPencilTrace with 3 offset loops: the same figures (goal: 10 s);
// - SilhouetteOfPart at the drivers' cell beside Clipper's union of the
//   part's triangles projected to XY: run times and the area of each
//   (within 1 %).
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
#include "geom.h"
#include "geombuild.h"
#include "mesh.h"
#include "meshinputs.h"
#include "mtool.h"
#include "path3axisoffsets.h"
#include "proj.h"
#include "sbuff.h"
#include "silhouette.h"
#include "stock.h"
#include "tpos.h"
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

MESH_t* HillsMesh() {
  constexpr int32_t n = 224;  // 2 x 224 x 224 = 100,352 triangles
  constexpr double step = 100.0 / n;
  return BenchWeldedGridMesh(n, n, [](int32_t i, int32_t j) {
    const double x = -50 + i * step, y = -50 + j * step;
    return POINT3_t{x, y, Height(x, y)};
  });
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
    geom = BenchGeom(HillsMesh());
    if (geom == nullptr) std::abort();
    MILLTOOL_t* tool = nullptr;
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, geom, &context));
    MToolFree(&tool);
    cut.insideTolerance = cut.outsideTolerance = kTolerance;
    cut.stepType = 1;
    clearance.mode = 1;
    clearance.partOffset = 2;
    stock.type = STOCK_BOX;
    stock.box = geom->box;
    const POINT3_t none{0, 0, 0};
    BenchCheck(GeomCreateBoxStock(&stock.box, &none, &stockShape));
    stock.shape = stockShape;
  }
  ~Rig() {
    ProjMachCtxFree(&context);
    GeomFree(&stockShape);
    GeomFree(&geom);
  }

  CLS_t* Toolpath() const {
    const double origin[3] = {0, 0, 0};
    const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    CLS_t* made = nullptr;
    BenchCheck(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made));
    return made;
  }

  // Cutting positions and those below the drop-cutter by more than the tolerance.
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
  }
};

void BM_Pocket3DOffsets(benchmark::State& state) {
  Rig rig;
  rig.cut.stepDistance = 0.5;
  CLS_t* toolpath = nullptr;
  for (auto _ : state) {
    ClsDestroy(&toolpath);
    toolpath = rig.Toolpath();
    BenchCheck(Path3Axis3DOffsetsPocketMachine(nullptr, &rig.stock, rig.context, 0.25, &rig.cut, &rig.engageRetract,
                                               &rig.clearance, nullptr, toolpath));
  }
  rig.Count(toolpath, state);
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
    toolpath = rig.Toolpath();
    SBUFF_t* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
    BenchCheck(Path3AxisPencilTrace(nullptr, &rig.stock, 1.0, sbuff, rig.context, nullptr, &rig.cut,
                                    &rig.engageRetract, &rig.clearance, toolpath));
    SBuffFree(&sbuff);
  }
  rig.Count(toolpath, state);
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
