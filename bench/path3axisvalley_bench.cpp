// Valley remachining, single-threaded, tolerance 0.01 on both sides, over a
// 100 x 100 part of 100,352 triangles (a 30-degree V-groove, a rounded
// valley, a fillet at the foot of a step and gentle hills), reference ball
// 10 and cutting ball 4 (diameters):
// - Path3AxisValleyRemachine with pattern kinds 0 (cross passes), 1 (3D
//   offsets), 2 (parallel), 4 (level) and 5 (along passes over the toolpath
//   mesh): run time, cutting positions and positions below the tests'
//   brute-force drop-cutter of the cutting ball by more than the inside
//   tolerance (must be 0); beside them the pencil driver with the cutting
//   ball on the same part (goal: kinds 0, 2, 4, 5 within 1.5 x its time,
//   kind 1 within 30 s);
// - the level sections of one toolpath mesh (a band of 801 rungs of 41
//   points over a rounded valley) by MeshSectionWithPlane beside CGAL's
//   Polygon_mesh_slicer at the same 60 heights: run times and the summed
//   section lengths (within 1e-6 relative; goal: within 2 x CGAL's time).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "cls.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "dropsurface_fixture.h"
#include "geom.h"
#include "geombuild.h"
#include "mesh.h"
#include "meshinputs.h"
#include "meshsection.h"
#include "mtool.h"
#include "path3axisoffsets.h"
#include "path3axisvalley.h"
#include "proj.h"
#include "sbuff.h"
#include "stock.h"
#include "ta2curves.h"
#include "toolpath_rig.h"
#include "toolpath_walk_fixture.h"
#include "tpos.h"
#include "tposshape.h"
#include "trace.h"
#include "tracemeasure.h"

namespace {

constexpr double kTolerance = 0.01;

double Height(double x, double y) {
  double z = 12 + 1.5 * std::sin(x / 13) * std::cos(y / 17);
  z -= std::fmax(0.0, 6 - std::fabs(x + 25)) * std::tan(30 * M_PI / 180);    // V-groove along Y
  const double r = 8, d = std::fabs(y - 25);
  if (d < r) z -= std::sqrt(r * r - d * d) * 0.6;                             // rounded valley along X
  if (x > 15) z += std::fmin(5.0, (x - 15) * 3);                               // a steep step ...
  if (x > 10 && x < 15) z += 1.5 * (1 - std::cos((x - 10) / 5 * M_PI / 2));   // ... over a fillet
  return z;
}

// With VALLEY_BENCH_DUMP naming a directory, every run writes its toolpath's
// positions there (motion code and x y z as hexadecimal floats, one file per
// run): a change meant to keep the output is checked by comparing the files
// from before and after it.
void DumpPositions(const std::string& name, const CLS_t* toolpath) {
  const char* directory = std::getenv("VALLEY_BENCH_DUMP");
  if (directory == nullptr) return;
  FILE* out = std::fopen((std::string(directory) + "/" + name + ".txt").c_str(), "w");
  if (out == nullptr) return;
  for (const WalkedPoint& p : WalkPositions(toolpath)) {
    std::fprintf(out, "%d %a %a %a\n", static_cast<int>(p.code), p.point.x, p.point.y, p.point.z);
  }
  std::fclose(out);
}

struct Rig {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* reference = nullptr;
  MILLTOOL_t* cutter = nullptr;
  GEOM_t* stockShape = nullptr;
  STOCK_t stock{};
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engageRetract{};
  CLEARANCEPARAMS_t clearance{};

  Rig() {
    geom = BenchGeom(BenchHeightFieldMesh(Height));
    if (geom == nullptr) std::abort();
    BenchCheck(MToolCreate(u"Reference", 1, 10, 5, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &reference));
    BenchCheck(MToolCreate(u"Cutter", 1, 4, 2, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &cutter));
    cut.insideTolerance = cut.outsideTolerance = kTolerance;
    cut.stepType = 1;
    cut.stepDistance = 0.5;
    cut.pencilAngleLimit = 180;
    cut.pencilMinLength = 5;
    clearance.mode = 1;
    clearance.partOffset = 2;
    stockShape = BenchBoxStock(geom->box, &stock);
  }
  ~Rig() {
    GeomFree(&stockShape);
    (void)MToolFree(&reference);
    (void)MToolFree(&cutter);
    GeomFree(&geom);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Cutting positions and those below the brute-force drop of the cutter.
  void Count(const CLS_t* toolpath, benchmark::State& state) const {
    MACHCTX_t* context = nullptr;
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, cutter, geom, &context));
    const MILLTOOL_t& tool = *context->tool;
    const BenchTiledDrop tiles = BenchPartDrop(geom, ToolReach(tool) + 1e-3);
    int64_t cuts = 0, gouges = 0;
    double deepest = 0;
    for (const WalkedPoint& p : WalkPositions(toolpath)) {
      if (ClsIsCuttingKind(ClsColorToMotionKind(p.code)) != 1) continue;
      ++cuts;
      const double lowest = tiles.Drop(tool, p.point.x, p.point.y);
      if (lowest != TPOS_NO_CONTACT_Z && p.point.z < lowest - kTolerance - 1e-9) {
        ++gouges;
        deepest = std::max(deepest, lowest - p.point.z);
      }
    }
    ProjMachCtxFree(&context);
    state.counters["cutting_positions"] = static_cast<double>(cuts);
    state.counters["gouges_brute"] = static_cast<double>(gouges);
    state.counters["gouge_deepest"] = deepest;
  }
};

void BM_ValleyRemachine(benchmark::State& state) {
  Rig rig;
  rig.cut.patternKind = static_cast<int32_t>(state.range(0));
  CLS_t* toolpath = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    ClsDestroy(&toolpath);
    toolpath = BenchFramedToolpath();
    MACHCTX_t* context = nullptr;
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, rig.reference, rig.geom, &context));
    SBUFF_t* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
    state.ResumeTiming();
    BenchCheck(Path3AxisValleyRemachine(nullptr, &rig.stock, 1.0, sbuff, rig.cutter, nullptr, &rig.cut,
                                        &rig.engageRetract, &rig.clearance, &context, toolpath));
    state.PauseTiming();
    SBuffFree(&sbuff);
    ProjMachCtxFree(&context);
    state.ResumeTiming();
  }
  rig.Count(toolpath, state);
  DumpPositions("valley_" + std::to_string(state.range(0)), toolpath);
  ClsDestroy(&toolpath);
}
BENCHMARK(BM_ValleyRemachine)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(5)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PencilWithTheCutter(benchmark::State& state) {
  Rig rig;
  CLS_t* toolpath = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    ClsDestroy(&toolpath);
    toolpath = BenchFramedToolpath();
    MACHCTX_t* context = nullptr;
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, rig.cutter, rig.geom, &context));
    SBUFF_t* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
    state.ResumeTiming();
    BenchCheck(Path3AxisPencilTrace(nullptr, &rig.stock, 1.0, sbuff, context, nullptr, &rig.cut, &rig.engageRetract,
                                    &rig.clearance, toolpath));
    state.PauseTiming();
    SBuffFree(&sbuff);
    ProjMachCtxFree(&context);
    state.ResumeTiming();
  }
  rig.Count(toolpath, state);
  DumpPositions("pencil", toolpath);
  ClsDestroy(&toolpath);
}
BENCHMARK(BM_PencilWithTheCutter)->Unit(benchmark::kSecond)->Iterations(1);

// ---- Level sections of a toolpath mesh beside CGAL ----------------------------------

constexpr int32_t kRungs = 801;
constexpr int32_t kRungPoints = 41;
constexpr int32_t kLevels = 60;

double BandZ(double x, double y) { return 0.05 * x * x + 0.5 * std::sin(y / 7); }

// The band's rungs across x in [-10, 10] at y from -40 to 40, meshed.
MESH_t* BandMesh() {
  std::vector<TRACE_t*> rungs;
  for (int32_t i = 0; i < kRungs; ++i) {
    const double y = -40 + 80.0 * i / (kRungs - 1);
    TRACE_t* rung = nullptr;
    for (int32_t k = 0; k < kRungPoints; ++k) {
      const double x = -10 + 20.0 * k / (kRungPoints - 1);
      const POINT3_t p{x, y, BandZ(x, y)};
      BenchCheck(TraceAppendPoint(&p, &rung));
    }
    rungs.push_back(rung);
  }
  TRACELISTNODE_t* list = nullptr;
  for (TRACE_t* rung : rungs) BenchCheck(TraceListAppendTrace(rung, &list));
  int32_t capacity = 2 * kRungs * kRungPoints;
  MESH_t* mesh = nullptr;
  BenchCheck(MeshCreate(TA2CURVES_MESH_NAME, &capacity, &mesh));
  BenchCheck(Ta2CurvesMeshStrips(nullptr, kTolerance, list, &mesh));
  (void)TraceListFree(&list);
  return mesh;
}

double LevelZ(int32_t i) { return 5 - 0.5 * 0.01 - i * (5 - 0.01) / kLevels; }

double OwnSections(MESH_t* mesh) {
  double total = 0;
  const POINT3_t up{0, 0, 1};
  for (int32_t i = 0; i < kLevels; ++i) {
    const POINT3_t point{0, 0, LevelZ(i)};
    TRACELISTNODE_t* list = nullptr;
    // The first level classifies every vertex afresh, as on a new mesh.
    BenchCheck(MeshSectionWithPlane(&point, nullptr, &up, mesh, 1e-9, 0, i == 0 ? 0 : 1, &list));
    (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      double length = 0;
      BenchCheck(TraceLength(node->trace, &length));
      total += length;
    });
    (void)TraceListFree(&list);
  }
  return total;
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

SurfaceMesh ToSurfaceMesh(const MESH_t* mesh) {
  SurfaceMesh out;
  std::vector<SurfaceMesh::Vertex_index> index(static_cast<size_t>(mesh->vertexCount));
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    const MESHVERTEX_t& v = mesh->vertices[i];
    index[static_cast<size_t>(i)] = out.add_vertex(Kernel::Point_3(v.x, v.y, v.z));
  }
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    if ((mesh->triangles[i].flags & MESH_REMOVED) != 0) continue;
    MESHVERTEX_t* v[3];
    BenchCheck(MeshTriangleGetVertices(&mesh->triangles[i], v));
    (void)out.add_face(index[static_cast<size_t>(v[0] - mesh->vertices)], index[static_cast<size_t>(v[1] - mesh->vertices)],
                       index[static_cast<size_t>(v[2] - mesh->vertices)]);
  }
  return out;
}

double CgalSections(const SurfaceMesh& mesh) {
  CGAL::Polygon_mesh_slicer<SurfaceMesh, Kernel> slicer(mesh);
  double total = 0;
  for (int32_t i = 0; i < kLevels; ++i) {
    std::vector<std::vector<Kernel::Point_3>> polylines;
    slicer(Kernel::Plane_3(0, 0, 1, -LevelZ(i)), std::back_inserter(polylines));
    for (const auto& line : polylines) {
      for (size_t k = 1; k < line.size(); ++k) total += std::sqrt(CGAL::squared_distance(line[k - 1], line[k]));
    }
  }
  return total;
}

void BM_MeshLevelSections(benchmark::State& state) {
  MESH_t* mesh = BandMesh();
  double total = 0;
  for (auto _ : state) total = OwnSections(mesh);
  state.counters["triangles"] = mesh->triangleCount;
  state.counters["section_length"] = total;
  const SurfaceMesh peer = ToSurfaceMesh(mesh);
  const double cgal = CgalSections(peer);
  state.counters["relative_length_difference"] = std::fabs(total - cgal) / cgal;
  (void)MeshFree(&mesh);
}
BENCHMARK(BM_MeshLevelSections)->Unit(benchmark::kMillisecond);

void BM_CgalLevelSections(benchmark::State& state) {
  MESH_t* mesh = BandMesh();
  const SurfaceMesh peer = ToSurfaceMesh(mesh);
  (void)MeshFree(&mesh);
  double total = 0;
  for (auto _ : state) total = CgalSections(peer);
  state.counters["section_length"] = total;
}
BENCHMARK(BM_CgalLevelSections)->Unit(benchmark::kMillisecond);

}  // namespace
