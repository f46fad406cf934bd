/*
 * Times the writing of a large in-memory toolpath as CL text. The operation and its toolpath are
 * built once, before the timed loop. Each pass then opens, writes and closes the file on the
 * clock, and reads it back off the clock to count its lines. That count, not the number of
 * records, gives the item rate.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsoutput.h"
#include "feedparams.h"
#include "mop.h"
#include "ustr.h"

namespace {

// A milling operation with feeds whose toolpath holds count records: mostly
// GOTO, with a CIRCLE and two motion markers among every hundred.
MOP_t* Operation(int64_t count) {
  MOP_t* op = nullptr;
  BenchCheck(MopCreateEmpty(1, u"Bench", &op));
  BenchCheck(FeedParamsCreate(&op->feeds));
  op->feeds->cutFeed = 1000;
  op->feeds->engageFeed = 300;
  BenchCheck(ClsCreate(&op->toolpath));
  const POINT3_t axis{0, 0, 1};
  for (int64_t i = 0; i < count; ++i) {
    const POINT3_t p{static_cast<double>(i % 1000) * 0.125, static_cast<double>(i % 777) * 0.25, -1.5};
    switch (i % 100) {
      case 10: BenchCheck(ClsAppendArc(&p, &axis, 5, op->toolpath, nullptr)); break;
      case 40: BenchCheck(ClsAppendColor(CLS_MOTION_ENGAGE, op->toolpath)); break;
      case 41: BenchCheck(ClsAppendColor(CLS_MOTION_CUT, op->toolpath)); break;
      default: BenchCheck(ClsAppendGoto(&p, nullptr, op->toolpath)); break;
    }
  }
  return op;
}

// The CL of a toolpath of 10^6 records into a text-mode file on tmpfs; items
// are the lines written.
void BM_ClsWriteOperationCl(benchmark::State& state) {
  const int64_t records = state.range(0);
  MOP_t* op = Operation(records);
  const std::filesystem::path folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  const std::string path = (folder / "clsoutput_bench.cl").string();
  // Widens the path char by char, which is enough because the folder and file names are plain
  // ASCII.
  const std::u16string widePath(path.begin(), path.end());
  int64_t lines = 0;
  for (auto _ : state) {
    FILE* file = UStrFOpen(widePath.c_str(), u"w");
    benchmark::DoNotOptimize(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op, nullptr, file));
    // The close is timed too, since it flushes whatever output is still buffered.
    std::fclose(file);
    state.PauseTiming();
    // Reset on each pass, so the count left after the loop is that of the last file alone.
    lines = 0;
    FILE* written = std::fopen(path.c_str(), "rb");
    for (int c; (c = std::getc(written)) != EOF;) lines += c == '\n' ? 1 : 0;
    std::fclose(written);
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  MopFree(&op);
  // Multiplying the last count by the iterations holds because every pass writes the same
  // operation.
  state.SetItemsProcessed(state.iterations() * lines);
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ClsWriteOperationCl)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
