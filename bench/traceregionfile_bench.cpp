#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "textconv.h"
#include "trace.h"
#include "traceregionfile.h"

namespace {

// A region file of count two-vertex regions, every fourth a copy of one
// read before: each region read is checked against the traces kept.
std::filesystem::path RegionFile(int64_t count) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "traceregionfile_bench.txt";
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fputs("VERSION 2.0\n", file);
  for (int64_t region = 0; region < count; ++region) {
    const int64_t shape = region % 4 == 3 ? region - 3 : region;
    std::fprintf(file, "REGION START\n%lld.000000,0.500000,0.000000\n%lld.000000,1.500000,0.000000\nREGION END\n",
                 static_cast<long long>(shape), static_cast<long long>(shape));
  }
  std::fclose(file);
  return path;
}

// Near-linear in the number of regions: the time per region stays flat.
void BM_TraceListReadRegionFile(benchmark::State& state) {
  const int64_t regions = state.range(0);
  const std::filesystem::path path = RegionFile(regions);
  const std::u16string name = TextConvUtf8ToWide(path.string());
  for (auto _ : state) {
    TRACELISTNODE_t* list = nullptr;
    int32_t duplicates = 0;
    BenchCheck(TraceListReadRegionFile(name.c_str(), &list, &duplicates));
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    TraceListFree(&list);
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * regions);
}
BENCHMARK(BM_TraceListReadRegionFile)->Arg(10000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
