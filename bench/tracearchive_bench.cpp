/*
 * Times writing and reading a list of a million vertices through a temporary file. The total stays
 * fixed while the vertices per trace vary, which shows what each additional trace costs. The
 * writer fills the same file again in each iteration; the reader's file is written once
 * beforehand, and each list read back is released with the timer paused.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "tracearchive.h"

namespace {

constexpr int32_t kVertexTotal = 1000000;
constexpr TraceArchiveVersion kVersion = 8;  // with flags: 28 bytes a vertex

// A list of 10^6 vertices in traces of state.range(0) vertices each.
TRACELISTNODE_t* MakeList(int32_t verticesPerTrace) {
  TRACELISTNODE_t* list = nullptr;
  // The count of vertices made runs on across traces, so the last trace is cut short if the total
  // is no multiple of the trace length.
  for (int32_t made = 0; made < kVertexTotal;) {
    TRACE_t* trace = nullptr;
    BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
    for (int32_t i = 0; i < verticesPerTrace && made < kVertexTotal; ++i, ++made) {
      TRACEVERTEX_t vertex{};
      vertex.x = std::cos(made * 1e-3) * 50;
      vertex.y = std::sin(made * 1e-3) * 50;
      vertex.z = -0.001 * made;
      vertex.flags = made % 7 == 0 ? TRACEVTX_ARC_INTERIOR : 0;
      BenchCheck(RingAppend(trace, &vertex));
    }
    BenchCheck(TraceListAppendTrace(trace, &list));
  }
  return list;
}

void BM_TraceListArchiveWrite(benchmark::State& state) {
  TRACELISTNODE_t* list = MakeList(static_cast<int32_t>(state.range(0)));
  FILE* file = std::tmpfile();
  long bytes = 0;
  for (auto _ : state) {
    // Going back to the start overwrites the previous list, so the position after writing is the
    // size of one list.
    std::rewind(file);
    if (TraceArchiveWriteTraceList(kVersion, file, list) != 0) state.SkipWithError("write failed");
    std::fflush(file);
    bytes = std::ftell(file);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  std::fclose(file);
  TraceListFree(&list);
}

void BM_TraceListArchiveRead(benchmark::State& state) {
  TRACELISTNODE_t* list = MakeList(static_cast<int32_t>(state.range(0)));
  FILE* file = std::tmpfile();
  BenchCheck(TraceArchiveWriteTraceList(kVersion, file, list));
  // The position must be taken here, before the first rewind, while it still marks the end of the
  // written list.
  const long bytes = std::ftell(file);
  TraceListFree(&list);
  for (auto _ : state) {
    std::rewind(file);
    TRACELISTNODE_t* read = nullptr;
    if (TraceArchiveReadTraceList(kVersion, file, &read) != 0) state.SkipWithError("read failed");
    state.PauseTiming();
    TraceListFree(&read);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  std::fclose(file);
}

}  // namespace

// Vertices a trace: one trace of 10^6, a thousand of 10^3, 10^5 of 10.
BENCHMARK(BM_TraceListArchiveWrite)->Arg(1000000)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceListArchiveRead)->Arg(1000000)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond);
