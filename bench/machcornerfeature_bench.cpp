// The chained lower edges and the top outline of a fillet of 2,000 parts
// round a closed loop (the rounded top edge of a pocket of radius 500), and
// the regions of a planar face of 1,000 x 100 with 50 open pockets across
// its top edge and 50 slots open at one end across its bottom edge; one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench_check.h"
#include "machfilletfeature.h"
#include "machplanarfacefeature.h"
#include "machprismaticpocketfeature.h"
#include "machprismaticslotfeature.h"
#include "trace.h"
#include "tracemeasure.h"

namespace {

constexpr int32_t kParts = 2000;
constexpr int32_t kOpenChildren = 100;
constexpr double kRadius = 500.0;
constexpr POINT3_t kUp{0, 0, 1};

TRACE_t* Polyline(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) BenchCheck(TraceAppendPoint(&point, &trace));
  return trace;
}

POINT3_t OnCircle(double radius, int32_t at, double z) {
  // The last point repeats the first exactly, so the chain closes.
  const double angle = 2 * std::numbers::pi * (at % kParts) / kParts;
  return {radius * std::cos(angle), radius * std::sin(angle), z};
}

CMachFilletFeature* LoopFillet() {
  auto* fillet = new CMachFilletFeature(1, kUp, 1e-6);
  for (int32_t i = 0; i < kParts; ++i) {
    BenchCheck(fillet->AddPart(new CMachFilletFeaturePart(
        Polyline({OnCircle(kRadius, i, -2), OnCircle(kRadius, i + 1, -2)}), false,
        Polyline({OnCircle(kRadius + 2, i, 0), OnCircle(kRadius + 2, i + 1, 0)}), false, nullptr, nullptr, {},
        OnCircle(kRadius + 2, i, 0), OnCircle(kRadius + 2 - std::sqrt(2.0), i, std::sqrt(2.0) - 2),
        OnCircle(kRadius, i, -2))));
  }
  return fillet;
}

void BM_FilletLowerEdges(benchmark::State& state) {
  CMachFilletFeature* fillet = LoopFillet();
  int32_t vertices = 0;
  for (auto _ : state) {
    TRACE_t* chain = nullptr;
    BenchCheck(fillet->GetLowerEdges(nullptr, &chain));
    vertices = RingCount(chain);
    RingFree(&chain);
  }
  state.counters["vertices"] = vertices;
  delete fillet;
}
BENCHMARK(BM_FilletLowerEdges)->Unit(benchmark::kMillisecond);

void BM_FilletTopOutline(benchmark::State& state) {
  CMachFilletFeature* fillet = LoopFillet();
  int32_t vertices = 0;
  for (auto _ : state) {
    TRACE_t* outline = nullptr;
    BenchCheck(fillet->GetTopOutline(nullptr, &outline));
    vertices = RingCount(outline);
    RingFree(&outline);
  }
  state.counters["vertices"] = vertices;
  delete fillet;
}
BENCHMARK(BM_FilletTopOutline)->Unit(benchmark::kMillisecond);

BOUNDARYPIECE_t* Piece(const std::vector<POINT3_t>& points, int32_t kind) {
  BOUNDARYPIECE_t* piece = nullptr;
  BenchCheck(BoundaryPieceCreate(Polyline(points), kind, &piece));
  return piece;
}

CMachPlanarFaceFeature* FaceWithOpenChildren() {
  const double length = 1000.0;
  auto* face = new CMachPlanarFaceFeature(
      new CPlanarFaceFeatureBoundary(0.01, -1.0,
                                     Polyline({{0, 0, 0}, {length, 0, 0}, {length, 100, 0}, {0, 100, 0}, {0, 0, 0}}),
                                     2),
      kUp);
  const double pitch = length / (kOpenChildren / 2);
  for (int32_t i = 0; i < kOpenChildren / 2; ++i) {
    const double x = pitch * i + 2;
    // A pocket open to the stock across the top edge.
    auto* rim = new CPocketFeatureBoundary(1e-6, -1.0);
    BenchCheck(rim->AddPiece(Piece({{x, 90, 0}, {x + 8, 90, 0}, {x + 8, 110, 0}, {x, 110, 0}}, 2)));
    BenchCheck(rim->AddPiece(Piece({{x, 110, 0}, {x, 90, 0}}, 4)));
    BenchCheck(face->AddChild(new CMachPrismaticPocketFeature(rim, 5, kUp)) ? 0 : -1);
    // A slot open at its start across the bottom edge.
    const double sx = x + pitch / 2;
    BenchCheck(face->AddChild(new CMachPrismaticSlotFeature(
                   &kUp, Polyline({{sx + 3, -10, 0}, {sx + 3, 10, 0}}),
                   new CSlotFeatureBoundary(1e-6, -1.0,
                                            Polyline({{sx, -10, 0}, {sx + 6, -10, 0}, {sx + 6, 10, 0}, {sx, 10, 0},
                                                      {sx, -10, 0}}),
                                            2),
                   6, 5, 0, true, false))
                   ? 0
                   : -1);
  }
  return face;
}

void BM_FaceBuildRegions(benchmark::State& state) {
  CMachPlanarFaceFeature* face = FaceWithOpenChildren();
  int32_t vertices = 0;
  for (auto _ : state) {
    BenchCheck(face->BuildRegions());
    vertices = RingCount(face->regions->trace);
  }
  state.counters["vertices"] = vertices;
  // 1,000 x 100 widened by 50 pockets of 8 x 10 and 50 slots of 6 x 10: 107,000.
  double area = 0.0;
  BenchCheck(TraceArea(face->regions->trace, &area));
  state.counters["area"] = area;
  delete face;
}
BENCHMARK(BM_FaceBuildRegions)->Unit(benchmark::kMillisecond);

}  // namespace
