/*
 * Times a few small geometry routines, one call an iteration, on tables of 4096 random points or
 * boxes. Each benchmark fills its tables from fixed seeds before the timed loop, so drawing
 * numbers costs no measured time and every run sees the same input. The loop then walks the tables
 * with a wrapping index and hands the results to DoNotOptimize, which keeps the compiler from
 * dropping the calls.
 */
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "box.h"
#include "cv.h"
#include "mathutil.h"
#include "matrix.h"

namespace {

// A power of two, so that the index wraps with a mask.
constexpr size_t kSampleCount = 4096;

std::vector<POINT3_t> Points(unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> values(-1000.0, 1000.0);
  std::vector<POINT3_t> points(kSampleCount);
  for (POINT3_t& p : points) p = POINT3_t{values(random), values(random), values(random)};
  return points;
}

std::vector<BOX_t> Boxes(unsigned seed) {
  const std::vector<POINT3_t> corners = Points(seed);
  std::vector<BOX_t> boxes(kSampleCount);
  for (size_t i = 0; i < kSampleCount; ++i) {
    const POINT3_t& p = corners[i];
    // Edges of 300 on corners spread over 2000: on one axis two boxes meet with a chance of 1 -
    // 0.85^2, about 0.28, on all three about 0.02, so nearly all pairs are disjoint.
    const POINT3_t q{p.x + 300.0, p.y + 300.0, p.z + 300.0};
    CvBoxFromTwoPoints(&p, &q, &boxes[i]);
  }
  return boxes;
}

// Mesh vertices and tool positions are placed through this transform.
void BM_Mat4TransformPoint(benchmark::State& state) {
  std::vector<POINT3_t> points = Points(1);
  MATRIX4_t m;
  Mat4Rotation(1, 2, 3, 30, &m);
  Mat4PreTranslate(10, -20, 5, &m);
  size_t i = 0;
  for (auto _ : state) {
    // Works on a copy, so the table keeps its values when the index comes round again.
    POINT3_t p = points[i];
    benchmark::DoNotOptimize(Mat4TransformPoint(&m, &p));
    benchmark::DoNotOptimize(p);
    i = (i + 1) & (kSampleCount - 1);
  }
}
BENCHMARK(BM_Mat4TransformPoint);

void BM_MathNormalize(benchmark::State& state) {
  const std::vector<POINT3_t> vectors = Points(2);
  size_t i = 0;
  for (auto _ : state) {
    POINT3_t v = vectors[i];
    benchmark::DoNotOptimize(MathNormalize(&v));
    benchmark::DoNotOptimize(v);
    i = (i + 1) & (kSampleCount - 1);
  }
}
BENCHMARK(BM_MathNormalize);

// Closest point of a point on a segment, in XY (arg 2) or in space (arg 3).
void BM_CvClosestPointOnSegment(benchmark::State& state) {
  const std::vector<POINT3_t> points = Points(3), ends = Points(4);
  const bool inSpace = state.range(0) == 3;
  size_t i = 0;
  for (auto _ : state) {
    POINT3_t foot;
    double t = 0.0, dist = 0.0;
    const POINT3_t& a = ends[i];
    // Neighbouring entries form the segment; the last, 4095, wraps to entry 0.
    const POINT3_t& b = ends[(i + 1) & (kSampleCount - 1)];
    if (inSpace) {
      CvClosestPointOnSegment3D(&points[i], &a, &b, &foot, &t, &dist);
    } else {
      CvClosestPointOnSegment2D(&points[i], &a, &b, &foot, &t, &dist);
    }
    benchmark::DoNotOptimize(foot);
    benchmark::DoNotOptimize(dist);
    i = (i + 1) & (kSampleCount - 1);
  }
}
BENCHMARK(BM_CvClosestPointOnSegment)->Arg(2)->Arg(3);

void BM_BoxOverlap(benchmark::State& state) {
  const std::vector<BOX_t> boxes = Boxes(5), others = Boxes(6);
  size_t i = 0;
  for (auto _ : state) {
    int32_t flag = 0;
    BoxOverlap(&boxes[i], &others[i], &flag);
    benchmark::DoNotOptimize(flag);
    i = (i + 1) & (kSampleCount - 1);
  }
}
BENCHMARK(BM_BoxOverlap);

}  // namespace
