// Meshing single NURBS faces from their quadtrees: a bicubic patch untrimmed
// at 0.01 and 0.001, and a plane trimmed by one loop of 10k, 20k and 40k
// vertices (doubling the loop should not much more than double the time).
// Counters: triangles of the last mesh.
#include <cmath>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "mesh.h"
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

void BM_BicubicPatch(benchmark::State& state) {
  static Face face;
  if (face.rows.empty())
    MakeFace(face, 4, 3, [](int32_t i, int32_t j) { return std::sin(1.7 * i) * std::cos(1.3 * j); });
  const double tolerance = state.range(0) == 0 ? 0.01 : 0.001;
  int32_t triangles = 0;
  for (auto _ : state) {
    QTREE_t* root = nullptr;
    MESH_t* mesh = nullptr;
    if (NLIBStrokeSurfaceQuadtree(tolerance, &face.record, &root) != 0 ||
        NLIBStrokeFaceMesh(u"FaceMesh", &face.record, root, &mesh) != 0) {
      state.SkipWithError("meshing failed");
      QTreeFree(&root);
      return;
    }
    triangles = mesh->triangleCount;
    (void)MeshFree(&mesh);
    QTreeFree(&root);
  }
  state.counters["triangles"] = triangles;
}
BENCHMARK(BM_BicubicPatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

}  // namespace
