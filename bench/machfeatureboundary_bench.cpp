// Outlining with class marks and chaining a slot boundary of 2,000 open line
// pieces that form one loop (a circle of radius 100), shuffled and half of
// them reversed, one core. Part and stock pieces alternate in runs of five.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench_check.h"
#include "machfeatureboundary.h"
#include "ring.h"
#include "trace.h"

namespace {

constexpr int32_t kPieces = 2000;

CSlotFeatureBoundary* ShuffledLoop() {
  std::vector<BOUNDARYPIECE_t*> pieces;
  const double step = 2 * 3.14159265358979323846 / kPieces;
  for (int32_t i = 0; i < kPieces; ++i) {
    // The closing piece ends exactly where the first begins.
    const int32_t next = (i + 1) % kPieces;
    const POINT3_t from{100 * std::cos(step * i), 100 * std::sin(step * i), 0};
    const POINT3_t to{100 * std::cos(step * next), 100 * std::sin(step * next), 0};
    TRACE_t* trace = nullptr;
    BenchCheck(TraceAppendPoint(&from, &trace));
    BenchCheck(TraceAppendPoint(&to, &trace));
    BOUNDARYPIECE_t* piece = nullptr;
    BenchCheck(BoundaryPieceCreate(trace, (i / 5) % 2 == 0 ? 2 : 4, &piece));
    pieces.push_back(piece);
  }
  std::mt19937 random(79);
  std::shuffle(pieces.begin(), pieces.end(), random);
  auto* boundary = new CSlotFeatureBoundary(1e-6, -1.0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 1) BoundaryPieceReverse(pieces[i]);
    BenchCheck(boundary->AddPiece(pieces[i]));
  }
  return boundary;
}

void BM_BoundaryOutlineMarked(benchmark::State& state) {
  CSlotFeatureBoundary* boundary = ShuffledLoop();
  int32_t vertices = 0;
  for (auto _ : state) {
    TRACE_t* outline = nullptr;
    BenchCheck(boundary->GetOutline(nullptr, &outline, true));
    vertices = RingCount(outline);
    RingFree(&outline);
  }
  state.counters["vertices"] = vertices;
  delete boundary;
}
BENCHMARK(BM_BoundaryOutlineMarked)->Unit(benchmark::kMillisecond);

void BM_BoundaryChainPieces(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CSlotFeatureBoundary* boundary = ShuffledLoop();
    state.ResumeTiming();
    BenchCheck(boundary->ChainPieces(1e-6));
    state.PauseTiming();
    delete boundary;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BoundaryChainPieces)->Unit(benchmark::kMillisecond);

}  // namespace
