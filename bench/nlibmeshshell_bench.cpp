// Meshing whole shells on the face loop's threads beside OpenCASCADE's
// incremental mesher in parallel mode: shells of 64 and 1000 trimmed faces
// (cells of one bicubic patch of 100 x 100 with a bump of 20, each cell with
// a round hole; our hole a 32-gon in the parameter plane, the peer's the
// circle itself), linear deflection 0.01, at 1, 2, 4 and 8 threads. Counter
// triangles on both rows; the speed-up is the 1-thread time over the row's.
// Our rows also count cpu_ms, the CPU time of all threads per call: on a
// busy machine its sum over the threads shows whether they add work (waits,
// contention) where the time itself mostly shows the other load.
//
// Then planar regions: a plate of 100 x 100 with 10, 100 and 1000 holes
// (16-gons) meshed in one call.
#include <omp.h>

#include <cmath>
#include <ctime>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <TopoDS_Builder.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom_BSplineSurface.hxx>
#include <OSD_ThreadPool.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <benchmark/benchmark.h>
#include <gp_Ax2d.hxx>

#include "bench_check.h"
#include "mesh.h"
#include "nlibinterfacemesh.h"
#include "nlibinterfaceregion.h"
#include "shell.h"
#include "trace.h"
#include "tracenest.h"

namespace {

constexpr double kDeflection = 0.01;
constexpr double kSize = 100;
constexpr double kBump = 20;
constexpr double kHoleShare = 0.3;  // hole radius over the cell size
constexpr int32_t kHoleSides = 32;

// The bicubic patch: a 4 x 4 net over the square, the inner points raised.
struct Patch {
  std::vector<std::vector<NHPOINT>> rows;
  std::vector<NHPOINT*> rowPointers;
  std::vector<double> knots{0, 0, 0, 0, 1, 1, 1, 1};
  NSURF surface{};
  Handle(Geom_BSplineSurface) peer;
  Patch() {
    TColgp_Array2OfPnt poles(1, 4, 1, 4);
    rows.assign(4, std::vector<NHPOINT>(4));
    for (int32_t i = 0; i < 4; ++i)
      for (int32_t j = 0; j < 4; ++j) {
        const double z = (i == 1 || i == 2) && (j == 1 || j == 2) ? kBump : 0;
        rows[i][j] = NHPOINT{kSize * i / 3, kSize * j / 3, z, 1};
        poles.SetValue(i + 1, j + 1, gp_Pnt(kSize * i / 3, kSize * j / 3, z));
      }
    for (auto& row : rows) rowPointers.push_back(row.data());
    surface = NSURF{NNET{3, 3, rowPointers.data()}, 3, 3, NKNOTS{7, knots.data()}, NKNOTS{7, knots.data()}};
    TColStd_Array1OfReal k(1, 2);
    k.SetValue(1, 0);
    k.SetValue(2, 1);
    TColStd_Array1OfInteger mults(1, 2);
    mults.Init(4);
    peer = new Geom_BSplineSurface(poles, k, k, mults, mults, 3, 3);
  }
};

Patch& ThePatch() {
  static Patch patch;
  return patch;
}

// Cells of the grid for a face count.
std::pair<int32_t, int32_t> Grid(int64_t faces) { return faces == 64 ? std::pair{8, 8} : std::pair{40, 25}; }

TRACE_t* Loop(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& p : points) BenchCheck(TraceAppendPoint(&p, &trace));
  BenchCheck(TraceAppendPoint(&points.front(), &trace));
  return trace;
}

// The shell of the face count, made once.
SHELL_t* Shell(int64_t faceCount) {
  static std::map<int64_t, SHELL_t*> shells;
  SHELL_t*& shell = shells[faceCount];
  if (shell != nullptr) return shell;
  BenchCheck(ShellCreate(&shell));
  BenchCheck(NLIBStackCreate(&shell->stack));
  NSURF* surface = S_getsus(shell->stack);
  U_inisur(surface);
  if (U_surcop(&ThePatch().surface, surface, shell->stack) != 0) BenchCheck(-53);
  const auto [nx, ny] = Grid(faceCount);
  TRACELISTNODE_t* list = nullptr;
  for (int32_t i = 0; i < nx; ++i)
    for (int32_t j = 0; j < ny; ++j) {
      const double u0 = double(i) / nx, u1 = double(i + 1) / nx, v0 = double(j) / ny, v1 = double(j + 1) / ny;
      BenchCheck(TraceListAppendTrace(Loop({{u0, v0, 0}, {u1, v0, 0}, {u1, v1, 0}, {u0, v1, 0}}), &list));
      std::vector<POINT3_t> hole;
      const double r = kHoleShare * std::min(u1 - u0, v1 - v0);
      for (int32_t k = 0; k < kHoleSides; ++k) {
        const double a = -2 * std::numbers::pi * k / kHoleSides;
        hole.push_back({(u0 + u1) / 2 + r * std::cos(a), (v0 + v1) / 2 + r * std::sin(a), 0});
      }
      BenchCheck(TraceListAppendTrace(Loop(hole), &list));
    }
  RING_t* faces = nullptr;
  BenchCheck(RingCreate(sizeof(void*), &faces));
  BenchCheck(NLIBFacesFromRegions(1e-6, list, surface, faces, shell->stack));
  RingForEachPtr<SHELLFACE_t>(faces, [&](SHELLFACE_t* face) { BenchCheck(ShellAddFace(face, shell)); });
  RingFree(&faces);
  TraceListFree(&list);
  return shell;
}

TopoDS_Compound PeerShell(int64_t faceCount) {
  static std::map<int64_t, TopoDS_Compound> shells;
  auto found = shells.find(faceCount);
  if (found != shells.end()) return found->second;
  TopoDS_Builder builder;
  TopoDS_Compound compound;
  builder.MakeCompound(compound);
  const auto [nx, ny] = Grid(faceCount);
  const Handle(Geom_BSplineSurface)& surface = ThePatch().peer;
  for (int32_t i = 0; i < nx; ++i)
    for (int32_t j = 0; j < ny; ++j) {
      const double u0 = double(i) / nx, u1 = double(i + 1) / nx, v0 = double(j) / ny, v1 = double(j + 1) / ny;
      BRepBuilderAPI_MakeFace maker(surface, u0, u1, v0, v1, 1e-9);
      const double r = kHoleShare * std::min(u1 - u0, v1 - v0);
      Handle(Geom2d_Circle) circle = new Geom2d_Circle(gp_Ax2d(gp_Pnt2d((u0 + u1) / 2, (v0 + v1) / 2), gp_Dir2d(1, 0)), r);
      TopoDS_Wire wire = BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(circle, surface)).Wire();
      wire.Reverse();
      maker.Add(wire);
      TopoDS_Face face = maker.Face();
      BRepLib::BuildCurves3d(face);
      builder.Add(compound, face);
    }
  shells[faceCount] = compound;
  return compound;
}

int64_t ShellTriangles(const SHELL_t* shell) {
  int64_t count = 0;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    for (int32_t i = 0; face->mesh != nullptr && i < face->mesh->triangleCount; ++i)
      count += (face->mesh->triangles[i].flags & MESH_REMOVED) == 0;
  });
  return count;
}

// The peer's triangles, read from its text form (its triangulation header
// has no usable declaration here): per triangulation the node and triangle
// counts, the parameter flag and the deflection, then the data.
int64_t PeerTriangles(const TopoDS_Shape& shape) {
  std::stringstream text;
  BRepTools::Write(shape, text, Standard_True, Standard_False, TopTools_FormatVersion_VERSION_1);
  const std::string all = text.str();
  const size_t at = all.find("\nTriangulations ");
  if (at == std::string::npos) return 0;
  std::istringstream in(all.substr(at));
  std::string word;
  int64_t count = 0, total = 0;
  in >> word >> count;
  for (int64_t t = 0; t < count && in; ++t) {
    int64_t nodes = 0, triangles = 0, hasParameters = 0;
    double skip = 0;
    in >> nodes >> triangles >> hasParameters >> skip;
    for (int64_t k = 0; k < 3 * nodes + (hasParameters != 0 ? 2 * nodes : 0) + 3 * triangles; ++k) in >> skip;
    total += triangles;
  }
  return total;
}

// CPU time of all threads of the process: its rise with the thread count is
// the work the threads add (waits, contention) beside what they share out.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

void MeshShell(benchmark::State& state) {
  SHELL_t* shell = Shell(state.range(0));
  omp_set_num_threads(static_cast<int32_t>(state.range(1)));
  const double cpuBefore = ProcessCpuMs();
  for (auto _ : state) BenchCheck(NLIBMeshShell(kDeflection, shell, nullptr, nullptr));
  state.counters["cpu_ms"] = (ProcessCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["triangles"] = static_cast<double>(ShellTriangles(shell));
}

void PeerMeshShell(benchmark::State& state) {
  TopoDS_Compound compound = PeerShell(state.range(0));
  OSD_ThreadPool::DefaultPool()->Init(static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    BRepTools::Clean(compound);
    BRepMesh_IncrementalMesh mesher(compound, kDeflection, Standard_False, 0.5, Standard_True);
    benchmark::DoNotOptimize(mesher.IsDone());
  }
  state.counters["triangles"] = static_cast<double>(PeerTriangles(compound));
}

void ShellArgs(benchmark::internal::Benchmark* b) {
  for (int64_t faces : {64, 1000})
    for (int64_t threads : {1, 2, 4, 8}) b->Args({faces, threads});
}

BENCHMARK(MeshShell)->Apply(ShellArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeerMeshShell)->Apply(ShellArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

void MeshPlanarRegions(benchmark::State& state) {
  const auto holes = static_cast<int32_t>(state.range(0));
  const auto columns = static_cast<int32_t>(std::ceil(std::sqrt(double(holes))));
  const double pitch = kSize / columns;
  TRACELISTNODE_t* list = nullptr;
  BenchCheck(TraceListAppendTrace(Loop({{0, 0, 0}, {kSize, 0, 0}, {kSize, kSize, 0}, {0, kSize, 0}}), &list));
  for (int32_t h = 0; h < holes; ++h) {
    const double cx = (h % columns + 0.5) * pitch, cy = (h / columns + 0.5) * pitch;
    std::vector<POINT3_t> hole;
    for (int32_t k = 0; k < 16; ++k) {
      const double a = -2 * std::numbers::pi * k / 16;
      hole.push_back({cx + 0.3 * pitch * std::cos(a), cy + 0.3 * pitch * std::sin(a), 0});
    }
    BenchCheck(TraceListAppendTrace(Loop(hole), &list));
  }
  TRACENEST_t* nest = nullptr;
  BenchCheck(TraceNestFromTraceList(list, &nest));
  BenchCheck(TraceNestBuild(&nest));
  BOX_t box{};
  BenchCheck(TraceNestListBox(nest, &box));
  MESH_t* mesh = nullptr;
  for (auto _ : state) {
    MeshFree(&mesh);
    BenchCheck(NLIBMeshPlanarRegions(kDeflection, nest, &box, &mesh));
  }
  int64_t triangles = 0;
  for (int32_t i = 0; i < mesh->triangleCount; ++i) triangles += (mesh->triangles[i].flags & MESH_REMOVED) == 0;
  state.counters["triangles"] = static_cast<double>(triangles);
  MeshFree(&mesh);
  TraceNestListRelease(&nest);
  TraceListFree(&list);
}

BENCHMARK(MeshPlanarRegions)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
