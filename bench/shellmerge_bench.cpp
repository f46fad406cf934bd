#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "nlibinterface.h"
#include "nlibutil.h"
#include "topoedit.h"

namespace {

constexpr double kTolerance = 1e-6;

NURBSCURVE_t* LineCurve(NLIBSTACK_t* stack, const POINT3_t& a, const POINT3_t& b) {
  NCURVE* curve = S_getcus(stack);
  curve->polygon = NPOLY{1, S_getpol(1, stack)};
  curve->polygon.points[0] = NHPOINT{a.x, a.y, a.z, 1.0};
  curve->polygon.points[1] = NHPOINT{b.x, b.y, b.z, 1.0};
  curve->degree = 1;
  curve->knots = NKNOTS{3, S_getknt(3, stack)};
  const std::array<double, 4> knots{0.0, 0.0, 1.0, 1.0};
  for (int32_t i = 0; i < 4; ++i) curve->knots.knots[i] = knots[i];
  auto* record = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  record->dimension = 3;
  record->curve = curve;
  record->stack = stack;
  return record;
}

// A bilinear face on the quad with one loop of four line edges, vertices of
// its own at every corner and trims round the unit square.
SHELLFACE_t* QuadFace(NLIBSTACK_t* stack, const std::array<POINT3_t, 4>& corners) {
  const std::array<POINT3_t, 4> square{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
  std::array<SHELLVERTEX_t*, 4> vertices{};
  for (int32_t i = 0; i < 4; ++i) BenchCheck(ShellVertexCreate(&corners[i], nullptr, &vertices[i]));
  RING_t* edges = nullptr;
  RING_t* trims = nullptr;
  BenchCheck(RingCreate(sizeof(void*), &edges));
  BenchCheck(RingCreate(sizeof(void*), &trims));
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t next = (i + 1) % 4;
    SHELLEDGE_t* edge = nullptr;
    SHELLTRIM_t* trim = nullptr;
    BenchCheck(ShellEdgeCreate(LineCurve(stack, corners[i], corners[next]), vertices[i], vertices[next], &edge));
    BenchCheck(ShellTrimCreate(LineCurve(stack, square[i], square[next]), &trim));
    BenchCheck(RingAppend(edges, &edge));
    BenchCheck(RingAppend(trims, &trim));
  }
  SHELLLOOP_t* loop = nullptr;
  BenchCheck(ShellLoopCreate(edges, trims, &loop));
  loop->type = LOOP_OUTER;
  NSURF* surface = nullptr;
  BenchCheck(NLIBSurfaceFromQuad(corners.data(), &surface, stack));
  NURBSSURFACE_t* record = nullptr;
  BenchCheck(NLIBSurfaceFromNative(surface, &record));
  SHELLFACE_t* face = nullptr;
  BenchCheck(ShellFaceCreate(record, &face));
  BenchCheck(ShellFaceAddLoop(loop, face));
  return face;
}

// The six sides of the cube [0, n]^3, each tiled by n x n unit quads: 6 n^2
// faces, every inner side shared by two faces and every cube edge too.
std::vector<SHELLFACE_t*> BoxFaces(NLIBSTACK_t* stack, int32_t n) {
  std::vector<SHELLFACE_t*> faces;
  const double side = n;
  auto point = [](int32_t axis, double fixed, double a, double b) {
    if (axis == 0) return POINT3_t{fixed, a, b};
    if (axis == 1) return POINT3_t{b, fixed, a};
    return POINT3_t{a, b, fixed};
  };
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (double fixed : {0.0, side}) {
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
          faces.push_back(QuadFace(stack, {point(axis, fixed, i, j), point(axis, fixed, i + 1, j),
                                           point(axis, fixed, i + 1, j + 1), point(axis, fixed, i, j + 1)}));
        }
      }
    }
  }
  return faces;
}

// Faces added one by one with edge merging; the edge search compares every
// new edge with every shell edge, so the time per face grows with the shell.
void BM_ShellAddFaceMerging(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  int64_t faceCount = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SHELL_t* shell = nullptr;
    BenchCheck(ShellCreate(&shell));
    BenchCheck(NLIBStackCreate(&shell->stack));
    const std::vector<SHELLFACE_t*> faces = BoxFaces(shell->stack, n);
    state.ResumeTiming();
    for (SHELLFACE_t* face : faces) BenchCheck(ShellAddFaceMerging(face, shell, kTolerance));
    state.PauseTiming();
    // A closed tiling: every edge holds two trims.
    if (RingCount(shell->edges) * 2 != RingCount(shell->trims)) BenchCheck(-1);
    faceCount += static_cast<int64_t>(faces.size());
    ShellFree(&shell);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(faceCount);
  state.counters["faces"] = static_cast<double>(6 * n * n);
  // Seconds per face: the inverse rate.
  state.counters["s_per_face"] =
      benchmark::Counter(static_cast<double>(faceCount), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 6 n^2 faces: 96, 1014 and 4056.
BENCHMARK(BM_ShellAddFaceMerging)->Arg(4)->Arg(13)->Arg(26)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
