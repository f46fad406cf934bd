// Meshing single NURBS faces from their quadtrees beside OpenCASCADE's
// incremental mesher at the same linear deflection (0.01 and 0.001): a
// rational sphere patch (an octant, its pole included), a rational torus
// patch, a bicubic patch and a plane with 20 circular holes (our loops are
// polygons within the tolerance of the circles, the peer's edges the circles
// themselves). Each face is built from one control net for both meshers;
// ours includes the quadtree and the topology, the peer's the clean-up of
// its previous triangulation. Counters: triangles, the largest deviation of the
// triangles' centroids and edge midpoints from the face (for the plane, how
// far they reach into a hole), and on the peer's row the ratios of ours to
// its triangles and time (the targets are at most 2).
//
// Then a plane trimmed by one loop of 10k, 20k and 40k vertices: doubling
// the loop should not much more than double the time.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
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
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <benchmark/benchmark.h>
#include <gp_Ax2d.hxx>

#include "bench_check.h"
#include "mesh.h"
#include "meshtopology.h"
#include "nlibstroke.h"
#include "qtree.h"
#include "trace.h"

namespace {

struct Face {
  std::vector<std::vector<NHPOINT>> rows;
  std::vector<NHPOINT*> rowPointers;
  std::vector<double> knots;
  NSURF surface{};
  NURBSSURFACE_t record{};
};

// Control net of n x n points over [0, 1]^2 with heights h(i, j).
template <class Height>
Face& MakeFace(Face& f, int32_t n, int16_t degree, Height h) {
  f.rows.assign(n, std::vector<NHPOINT>(n));
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      f.rows[i][j] = NHPOINT{static_cast<double>(i) / (n - 1), static_cast<double>(j) / (n - 1), h(i, j), 1.0};
  for (auto& row : f.rows) f.rowPointers.push_back(row.data());
  f.knots.assign(degree + 1, 0.0);
  for (int32_t k = 1; k < n - degree; ++k) f.knots.push_back(static_cast<double>(k) / (n - degree));
  f.knots.insert(f.knots.end(), degree + 1, 1.0);
  f.surface = NSURF{NNET{n - 1, n - 1, f.rowPointers.data()}, degree, degree,
                    NKNOTS{static_cast<int32_t>(f.knots.size()) - 1, f.knots.data()},
                    NKNOTS{static_cast<int32_t>(f.knots.size()) - 1, f.knots.data()}};
  f.record.surface = &f.surface;
  return f;
}

void BM_TrimLoopVertices(benchmark::State& state) {
  static Face face;
  if (face.rows.empty()) MakeFace(face, 2, 1, [](int32_t, int32_t) { return 0.0; });
  const auto n = static_cast<int32_t>(state.range(0));
  TRACE_t* loop = nullptr;
  for (int32_t k = 0; k <= n; ++k) {
    const double a = 2 * std::numbers::pi * (k % n) / n;
    const POINT3_t p{0.5 + 0.45 * std::cos(a), 0.5 + 0.3 * std::sin(a) + 0.05 * std::sin(7 * a), 0};
    if (TraceAppendPoint(&p, &loop) != 0) {
      state.SkipWithError("loop");
      return;
    }
  }
  auto* node = static_cast<TRACELISTNODE_t*>(calloc(1, sizeof(TRACELISTNODE_t)));
  node->next = node->prev = node;
  node->trace = loop;
  int32_t triangles = 0;
  for (auto _ : state) {
    QTREE_t* root = nullptr;
    MESH_t* mesh = nullptr;
    if (NLIBStrokeTrimmedSurfaceQuadtree(0.001, &face.record, node, &root) != 0 ||
        NLIBStrokeTrimmedFaceMesh(u"FaceMesh", &face.record, node, root, &mesh) != 0) {
      state.SkipWithError("meshing failed");
      QTreeFree(&root);
      break;
    }
    triangles = mesh->triangleCount;
    (void)MeshFree(&mesh);
    QTreeFree(&root);
  }
  state.counters["triangles"] = triangles;
  TraceListFree(&node);
}
BENCHMARK(BM_TrimLoopVertices)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// ---- Faces beside OpenCASCADE ----

constexpr int32_t kHoleRows = 4;
constexpr int32_t kHoleColumns = 5;
constexpr double kPlateSide = 10.0;
constexpr double kHoleRadius = 0.06;  // in the parameter plane; 0.6 on the plate

// One face: its control net for both meshers, its trim loops and the
// distance of a point from it.
struct PeerFace {
  std::vector<std::vector<NHPOINT>> rows;  // weighted
  std::vector<NHPOINT*> rowPointers;
  std::vector<double> knotsU, knotsV;
  NSURF surface{};
  NURBSSURFACE_t record{};
  Handle(Geom_BSplineSurface) peerSurface;
  TopoDS_Face peerFace;
  bool holes = false;
  std::function<double(const POINT3_t&)> distance;
};

std::vector<double> ClampedKnots(int32_t degree) {
  std::vector<double> k(degree + 1, 0.0);
  k.insert(k.end(), degree + 1, 1.0);
  return k;
}

// A Bezier patch from Euclidean points and weights, net[i][j] with i along u.
void BuildPatch(PeerFace& f, const std::vector<std::vector<POINT3_t>>& net, const std::vector<std::vector<double>>& w) {
  const auto nu = static_cast<int32_t>(net.size()), nv = static_cast<int32_t>(net[0].size());
  f.rows.assign(nu, std::vector<NHPOINT>(nv));
  TColgp_Array2OfPnt poles(1, nu, 1, nv);
  TColStd_Array2OfReal weights(1, nu, 1, nv);
  for (int32_t i = 0; i < nu; ++i)
    for (int32_t j = 0; j < nv; ++j) {
      const POINT3_t& p = net[i][j];
      f.rows[i][j] = NHPOINT{p.x * w[i][j], p.y * w[i][j], p.z * w[i][j], w[i][j]};
      poles.SetValue(i + 1, j + 1, gp_Pnt(p.x, p.y, p.z));
      weights.SetValue(i + 1, j + 1, w[i][j]);
    }
  for (auto& row : f.rows) f.rowPointers.push_back(row.data());
  f.knotsU = ClampedKnots(nu - 1);
  f.knotsV = ClampedKnots(nv - 1);
  f.surface = NSURF{NNET{nu - 1, nv - 1, f.rowPointers.data()},
                    static_cast<int16_t>(nu - 1),
                    static_cast<int16_t>(nv - 1),
                    NKNOTS{static_cast<int32_t>(f.knotsU.size()) - 1, f.knotsU.data()},
                    NKNOTS{static_cast<int32_t>(f.knotsV.size()) - 1, f.knotsV.data()}};
  f.record.surface = &f.surface;
  f.record.rational = 1;
  TColStd_Array1OfReal knots(1, 2);
  knots.SetValue(1, 0.0);
  knots.SetValue(2, 1.0);
  TColStd_Array1OfInteger multsU(1, 2), multsV(1, 2);
  multsU.Init(nu);
  multsV.Init(nv);
  f.peerSurface = new Geom_BSplineSurface(poles, weights, knots, knots, multsU, multsV, nu - 1, nv - 1);
}

// Quarter-circle arcs as rational quadratics: points and weights.
const double kArcWeight = std::numbers::sqrt2 / 2;

// A surface of revolution about z: the profile (radius, height, weight)
// turned through a quarter turn.
void BuildRevolved(PeerFace& f, const std::vector<std::array<double, 3>>& profile) {
  const double turnX[3] = {1, 1, 0}, turnY[3] = {0, 1, 1}, turnW[3] = {1, kArcWeight, 1};
  std::vector<std::vector<POINT3_t>> net(3, std::vector<POINT3_t>(profile.size()));
  std::vector<std::vector<double>> w(3, std::vector<double>(profile.size()));
  for (int32_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < profile.size(); ++j) {
      net[i][j] = {turnX[i] * profile[j][0], turnY[i] * profile[j][0], profile[j][1]};
      w[i][j] = turnW[i] * profile[j][2];
    }
  BuildPatch(f, net, w);
}

PeerFace* MakeSphere() {
  auto* f = new PeerFace;
  BuildRevolved(*f, {{1, 0, 1}, {1, 1, kArcWeight}, {0, 1, 1}});
  f->distance = [](const POINT3_t& p) { return std::fabs(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 1); };
  return f;
}

constexpr double kTorusMajor = 1.0;
constexpr double kTorusMinor = 0.4;

PeerFace* MakeTorus() {
  auto* f = new PeerFace;
  const double R = kTorusMajor, r = kTorusMinor;
  BuildRevolved(*f, {{R + r, 0, 1}, {R + r, r, kArcWeight}, {R, r, 1}});
  f->distance = [](const POINT3_t& p) {
    return std::fabs(std::hypot(std::hypot(p.x, p.y) - kTorusMajor, p.z) - kTorusMinor);
  };
  return f;
}

PeerFace* MakeBicubic() {
  auto* f = new PeerFace;
  std::vector<std::vector<POINT3_t>> net(4, std::vector<POINT3_t>(4));
  std::vector<std::vector<double>> w(4, std::vector<double>(4, 1.0));
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j) net[i][j] = {i / 3.0, j / 3.0, std::sin(1.7 * i) * std::cos(1.3 * j)};
  BuildPatch(*f, net, w);
  f->record.rational = 0;
  Handle(Geom_BSplineSurface) s = f->peerSurface;
  f->distance = [s](const POINT3_t& p) {
    GeomAPI_ProjectPointOnSurf projection(gp_Pnt(p.x, p.y, p.z), s);
    return projection.NbPoints() > 0 ? projection.LowerDistance() : 0.0;
  };
  return f;
}

POINT3_t HoleCentre(int32_t row, int32_t column) {
  return {(column + 0.5) / kHoleColumns, (row + 0.5) / kHoleRows, 0};
}

PeerFace* MakePlate() {
  auto* f = new PeerFace;
  std::vector<std::vector<POINT3_t>> net = {{{0, 0, 0}, {0, kPlateSide, 0}},
                                            {{kPlateSide, 0, 0}, {kPlateSide, kPlateSide, 0}}};
  BuildPatch(*f, net, {{1, 1}, {1, 1}});
  f->record.rational = 0;
  f->holes = true;
  f->distance = [](const POINT3_t& p) {
    double into = std::fabs(p.z);
    for (int32_t r = 0; r < kHoleRows; ++r)
      for (int32_t c = 0; c < kHoleColumns; ++c) {
        const POINT3_t h = HoleCentre(r, c);
        into = std::max(into, kHoleRadius * kPlateSide - std::hypot(p.x - kPlateSide * h.x, p.y - kPlateSide * h.y));
      }
    return into;
  };
  return f;
}

PeerFace& FaceOfKind(int32_t kind) {
  static PeerFace* faces[4] = {MakeSphere(), MakeTorus(), MakeBicubic(), MakePlate()};
  return *faces[kind];
}

const char* const kFaceNames[4] = {"Sphere", "Torus", "Bicubic", "PlateWith20Holes"};

// The peer's face: the natural bounds, and for the plate the 20 holes as
// circles in the parameter plane.
TopoDS_Face PeerTopology(PeerFace& f) {
  if (!f.peerFace.IsNull()) return f.peerFace;
  BRepBuilderAPI_MakeFace maker(f.peerSurface, 1e-9);
  if (f.holes) {
    for (int32_t r = 0; r < kHoleRows; ++r)
      for (int32_t c = 0; c < kHoleColumns; ++c) {
        const POINT3_t h = HoleCentre(r, c);
        Handle(Geom2d_Circle) circle = new Geom2d_Circle(gp_Ax2d(gp_Pnt2d(h.x, h.y), gp_Dir2d(1, 0)), kHoleRadius);
        TopoDS_Wire wire = BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(circle, f.peerSurface)).Wire();
        wire.Reverse();
        maker.Add(wire);
      }
  }
  f.peerFace = maker.Face();
  BRepLib::BuildCurves3d(f.peerFace);
  return f.peerFace;
}

// The plate's trim loops in the parameter plane: the square, then every hole
// clockwise with as many sides as the chord tolerance asks for on the plate.
TRACELISTNODE_t* PlateLoops(double tolerance) {
  TRACELISTNODE_t* loops = nullptr;
  TRACE_t* outer = nullptr;
  for (const POINT3_t& p : {POINT3_t{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}})
    BenchCheck(TraceAppendPoint(&p, &outer));
  BenchCheck(TraceListAppendTrace(outer, &loops));
  const double radius = kHoleRadius * kPlateSide;
  const auto sides = static_cast<int32_t>(std::ceil(std::numbers::pi / std::acos(1 - tolerance / radius)));
  for (int32_t r = 0; r < kHoleRows; ++r)
    for (int32_t c = 0; c < kHoleColumns; ++c) {
      const POINT3_t h = HoleCentre(r, c);
      TRACE_t* hole = nullptr;
      for (int32_t k = 0; k <= sides; ++k) {
        const double a = -2 * std::numbers::pi * (k % sides) / sides;
        const POINT3_t p{h.x + kHoleRadius * std::cos(a), h.y + kHoleRadius * std::sin(a), 0};
        BenchCheck(TraceAppendPoint(&p, &hole));
      }
      BenchCheck(TraceListAppendTrace(hole, &loops));
    }
  return loops;
}

struct Sampled {
  int32_t triangles = 0;
  double deviation = 0;
};

// The largest distance of the centroid and edge midpoints of the triangles.
template <class Corners>
Sampled Deviation(const PeerFace& f, int32_t triangles, Corners corners) {
  Sampled s{triangles, 0};
  for (int32_t k = 0; k < triangles; ++k) {
    POINT3_t c[3];
    corners(k, c);
    const POINT3_t samples[4] = {{(c[0].x + c[1].x + c[2].x) / 3, (c[0].y + c[1].y + c[2].y) / 3,
                                  (c[0].z + c[1].z + c[2].z) / 3},
                                 {(c[0].x + c[1].x) / 2, (c[0].y + c[1].y) / 2, (c[0].z + c[1].z) / 2},
                                 {(c[1].x + c[2].x) / 2, (c[1].y + c[2].y) / 2, (c[1].z + c[2].z) / 2},
                                 {(c[2].x + c[0].x) / 2, (c[2].y + c[0].y) / 2, (c[2].z + c[0].z) / 2}};
    for (const POINT3_t& p : samples) s.deviation = std::max(s.deviation, f.distance(p));
  }
  return s;
}

POINT3_t VertexPoint(const MESHVERTEX_t* v) { return {v->x, v->y, v->z}; }

Sampled MeshDeviation(const PeerFace& f, const MESH_t* mesh) {
  return Deviation(f, mesh->triangleCount, [mesh](int32_t k, POINT3_t c[3]) {
    const MESHTRI_t& t = mesh->triangles[k];
    const MESHVERTEX_t* a = t.e0->vertA;
    const MESHVERTEX_t* b = t.e0->vertB;
    const MESHVERTEX_t* third = t.e1->vertA == a || t.e1->vertA == b ? t.e1->vertB : t.e1->vertA;
    c[0] = VertexPoint(a);
    c[1] = VertexPoint(b);
    c[2] = VertexPoint(third);
  });
}

// The peer's triangulation through its text form (nodes, optional
// parameters, triangles with 1-based node numbers).
// The peer's triangulation of the face, read from the face written in its
// text form (its triangulation header has no usable declaration here):
// "Triangulations 1", then node and triangle counts, the parameter flag and
// the deflection, the nodes, their parameters when flagged and the triangles
// by 1-based node numbers.
void ReadTriangulation(const TopoDS_Face& face, std::vector<POINT3_t>* nodes, std::vector<int32_t>* triangles) {
  std::stringstream text;
  BRepTools::Write(face, text, Standard_True, Standard_False, TopTools_FormatVersion_VERSION_1);
  const std::string all = text.str();
  const size_t at = all.find("\nTriangulations ");
  if (at == std::string::npos) return;
  std::istringstream in(all.substr(at));
  std::string word;
  int32_t count = 0, nodeCount = 0, triangleCount = 0, hasParameters = 0;
  double deflection = 0;
  in >> word >> count >> nodeCount >> triangleCount >> hasParameters >> deflection;
  if (!in || count < 1) return;
  for (int32_t k = 0; k < nodeCount; ++k) {
    POINT3_t p{};
    in >> p.x >> p.y >> p.z;
    nodes->push_back(p);
  }
  for (int32_t k = 0; hasParameters != 0 && k < 2 * nodeCount; ++k) in >> deflection;
  for (int32_t k = 0; k < 3 * triangleCount; ++k) {
    int32_t n = 0;
    in >> n;
    triangles->push_back(n);
  }
  if (!in) triangles->clear();
}

double Tolerance(const benchmark::State& state) { return state.range(1) == 0 ? 0.01 : 0.001; }

// Our seconds per mesh and triangles, by face and tolerance, for the peer's row.
std::map<std::pair<int64_t, int64_t>, std::pair<double, int32_t>>& OurRuns() {
  static std::map<std::pair<int64_t, int64_t>, std::pair<double, int32_t>> runs;
  return runs;
}

void FaceMesh(benchmark::State& state) {
  PeerFace& f = FaceOfKind(static_cast<int32_t>(state.range(0)));
  const double tolerance = Tolerance(state);
  TRACELISTNODE_t* loops = f.holes ? PlateLoops(tolerance) : nullptr;
  MESH_t* kept = nullptr;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    (void)MeshFree(&kept);
    QTREE_t* root = nullptr;
    if (loops == nullptr) {
      BenchCheck(NLIBStrokeSurfaceQuadtree(tolerance, &f.record, &root));
      BenchCheck(NLIBStrokeFaceMesh(u"FaceMesh", &f.record, root, &kept));
    } else {
      BenchCheck(NLIBStrokeTrimmedSurfaceQuadtree(tolerance, &f.record, loops, &root));
      BenchCheck(NLIBStrokeTrimmedFaceMesh(u"FaceMesh", &f.record, loops, root, &kept));
      BenchCheck(MeshBuildTopologyDefault(kept));
    }
    QTreeFree(&root);
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const Sampled s = MeshDeviation(f, kept);
  OurRuns()[{state.range(0), state.range(1)}] = {spent.count() / static_cast<double>(state.iterations()), s.triangles};
  state.counters["triangles"] = s.triangles;
  state.counters["deviation"] = s.deviation;
  (void)MeshFree(&kept);
  TraceListFree(&loops);
}

void PeerFaceMesh(benchmark::State& state) {
  PeerFace& f = FaceOfKind(static_cast<int32_t>(state.range(0)));
  const double tolerance = Tolerance(state);
  TopoDS_Face face = PeerTopology(f);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    BRepTools::Clean(face);
    BRepMesh_IncrementalMesh mesher(face, tolerance, Standard_False, 0.5, Standard_False);
    benchmark::DoNotOptimize(mesher.IsDone());
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  std::vector<POINT3_t> nodes;
  std::vector<int32_t> triangles;
  ReadTriangulation(face, &nodes, &triangles);
  if (triangles.empty()) {
    state.SkipWithError("no triangulation");
    return;
  }
  const Sampled s = Deviation(f, static_cast<int32_t>(triangles.size() / 3), [&](int32_t k, POINT3_t c[3]) {
    for (int32_t i = 0; i < 3; ++i) c[i] = nodes[triangles[3 * k + i] - 1];
  });
  state.counters["triangles"] = s.triangles;
  state.counters["deviation"] = s.deviation;
  const auto ours = OurRuns().find({state.range(0), state.range(1)});
  if (ours != OurRuns().end()) {
    const double peerSeconds = spent.count() / static_cast<double>(state.iterations());
    state.counters["ours_to_peer_time"] = ours->second.first / peerSeconds;
    state.counters["ours_to_peer_triangles"] = static_cast<double>(ours->second.second) / s.triangles;
  }
}

// Ours and the peer's row next to each other, face by face.
const bool kRegistered = [] {
  for (int64_t face = 0; face < 4; ++face)
    for (int64_t tolerance = 0; tolerance < 2; ++tolerance) {
      const std::string suffix = std::string("/") + kFaceNames[face] + (tolerance == 0 ? "/0.01" : "/0.001");
      benchmark::RegisterBenchmark(("FaceMesh" + suffix).c_str(), FaceMesh)
          ->Args({face, tolerance})
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("PeerFaceMesh" + suffix).c_str(), PeerFaceMesh)
          ->Args({face, tolerance})
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace
