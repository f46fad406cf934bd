#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cls.h"
#include "clslist.h"
#include "clsread.h"
#include "textconv.h"

namespace {

// A CL file of count lines: mostly GOTO, with a CIRCLE, a FEDRAT and a
// PAINT line among every hundred.
std::string ClText(int64_t count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 40);
  char line[128];
  for (int64_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i % 1000) * 0.125;
    const double y = static_cast<double>(i % 777) * 0.25;
    switch (i % 100) {
      case 10:
        std::snprintf(line, sizeof line, "CIRCLE/%f,%f,-2.000000,0.000000,0.000000,1.000000,5.000000\n", x, y);
        break;
      case 40: std::snprintf(line, sizeof line, "FEDRAT/MMPM,%f\n", 100.0 + static_cast<double>(i % 7)); break;
      case 70: std::snprintf(line, sizeof line, "PAINT/COLOR,%d\n", static_cast<int>(2 + i % 7)); break;
      default: std::snprintf(line, sizeof line, "GOTO/%f,%f,%f\n", x, y, -1.5); break;
    }
    text += line;
  }
  return text;
}

FILE* TempFileWith(const std::string& text) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  return file;
}

// The reader over a plain stream.
void BM_ClsReadClText(benchmark::State& state) {
  const int64_t lines = state.range(0);
  FILE* file = TempFileWith(ClText(lines));
  for (auto _ : state) {
    std::rewind(file);
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsReadClText(file, &toolpath));
    benchmark::DoNotOptimize(toolpath);
    state.PauseTiming();
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ClsReadClText)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Open by name: the text-mode stream with its CR LF translation, and the close.
void BM_ClsOpenClText(benchmark::State& state) {
  const int64_t lines = state.range(0);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "clsread_bench.cl";
  FILE* file = std::fopen(path.c_str(), "wb");
  const std::string text = ClText(lines);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  const std::u16string name = TextConvUtf8ToWide(path.string());
  for (auto _ : state) {
    CLS_t* toolpath = ClsOpenClText(name.c_str());
    benchmark::DoNotOptimize(toolpath);
    state.PauseTiming();
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ClsOpenClText)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The listing line of every GOTO, CIRCLE and FEDRAT record of a read file.
void BM_ClsListingLines(benchmark::State& state) {
  const int64_t lines = state.range(0);
  FILE* input = TempFileWith(ClText(lines));
  std::rewind(input);
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsReadClText(input, &toolpath));
  std::fclose(input);
  FILE* sink = std::fopen("/dev/null", "w");
  int64_t written = 0;
  for (auto _ : state) {
    const CLSToolOp_t* record = toolpath->records;
    do {
      switch (record->type) {
        case CLS_GOTO:
          ClsListingGoto(ClsPayload<CLSGOTO_t>(record), sink);
          ++written;
          break;
        case CLS_CIRCLE:
          ClsListingCircle(ClsPayload<CLSCIRCLE_t>(record), sink);
          ++written;
          break;
        case CLS_FEDRAT:
          ClsListingFedrat(ClsPayload<CLSFEDRAT_t>(record), sink);
          ++written;
          break;
        default: break;
      }
      record = BsListNext(record);
    } while (record != toolpath->records);
  }
  std::fclose(sink);
  ClsDestroy(&toolpath);
  state.SetItemsProcessed(written);
}
BENCHMARK(BM_ClsListingLines)->Arg(100000)->Unit(benchmark::kMillisecond);

// Heap bytes in use (glibc's arena and mapped blocks).
double HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// Peak heap of a read per megabyte of CL text, for a file of one kind of
// line: GOTO lines (arg 0) or one-word text lines of an unknown keyword
// (arg 1), the two extremes of record size against line length. The
// toolpath is the peak: the reader holds one line besides it.
void BM_ClsReadPeakHeapPerMegabyte(benchmark::State& state) {
  const bool textOnly = state.range(0) == 1;
  constexpr int64_t kLines = 1000000;
  std::string text;
  char line[64];
  for (int64_t i = 0; i < kLines; ++i) {
    if (textOnly) {
      std::snprintf(line, sizeof line, "A/B\n");
    } else {
      std::snprintf(line, sizeof line, "GOTO/%f,%f,%f\n", static_cast<double>(i % 1000) * 0.125,
                    static_cast<double>(i % 777) * 0.25, -1.5);
    }
    text += line;
  }
  FILE* file = TempFileWith(text);
  double heapPerMegabyte = 0;
  for (auto _ : state) {
    std::rewind(file);
    const double before = HeapBytes();
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsReadClText(file, &toolpath));
    heapPerMegabyte = (HeapBytes() - before) / static_cast<double>(text.size());
    benchmark::DoNotOptimize(toolpath);
    state.PauseTiming();
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  std::fclose(file);
  state.SetLabel(textOnly ? "text lines" : "GOTO lines");
  state.counters["heap_MB_per_CL_MB"] = heapPerMegabyte;
  state.counters["CL_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ClsReadPeakHeapPerMegabyte)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
