// The height-map file of a 750 x 750 simulated stock with display data
// (58.5 MB), written and read back in bytes per second, beside one plain
// sequential write and read of as many bytes in the same folder (the
// current one, so both go to the same disk). The height-map write goes
// through a temporary file renamed over the name; its reader fills buffers
// before it touches the grid.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "cutsim.h"
#include "gbuff.h"
#include "gbufftri.h"
#include "stock.h"
#include "textconv.h"

namespace {

constexpr int32_t kSide = 750;
constexpr int64_t kCells = static_cast<int64_t>(kSide) * kSide;
constexpr int64_t kFileBytes = 28 + 104 * kCells;

struct Fixture {
  STOCK_t stock{};
  CUTSIM_t record{};
  std::string folder;
  std::string path;

  Fixture() {
    auto* grid = static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t)));
    GBuffInit(grid);
    grid->nx = grid->ny = kSide;
    grid->capacity = static_cast<int32_t>(kCells);
    grid->z = static_cast<float*>(AllocZeroed(static_cast<size_t>(kCells), sizeof(float)));
    if (grid->z == nullptr) std::abort();
    for (int64_t k = 0; k < kCells; ++k) grid->z[k] = static_cast<float>(k % 977) * 0.01f;
    BenchCheck(GBuffAllocCellFlags(grid));
    BenchCheck(GBuffTriAllocDisplayData(grid));
    record.grid = grid;
    stock.cutSim = &record;
    std::string pattern = "./stock_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    path = folder + "/state.map";
  }
  ~Fixture() {
    (void)GBuffTriFreeDisplayData(record.grid);
    (void)GBuffFree(&record.grid);
    std::remove(path.c_str());
    std::remove((folder + "/plain.bin").c_str());
    rmdir(folder.c_str());
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_StockWriteHeightMap(benchmark::State& state) {
  Fixture& f = Shared();
  const std::u16string name = TextConvUtf8ToWide(f.path);
  for (auto _ : state) BenchCheck(StockWriteHeightMap(&f.stock, name.c_str()));
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_StockWriteHeightMap)->Unit(benchmark::kMillisecond);

void BM_StockReadHeightMap(benchmark::State& state) {
  Fixture& f = Shared();
  const std::u16string name = TextConvUtf8ToWide(f.path);
  BenchCheck(StockWriteHeightMap(&f.stock, name.c_str()));
  for (auto _ : state) BenchCheck(StockReadHeightMap(&f.stock, name.c_str()));
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_StockReadHeightMap)->Unit(benchmark::kMillisecond);

// The peer: the same number of bytes in one sequential write, and read back.
void BM_PlainSequentialWrite(benchmark::State& state) {
  Fixture& f = Shared();
  const std::vector<char> bytes(static_cast<size_t>(kFileBytes), 'x');
  const std::string plain = f.folder + "/plain.bin";
  for (auto _ : state) {
    FILE* file = std::fopen(plain.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    if (std::fclose(file) != 0) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond);

void BM_PlainSequentialRead(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<char> bytes(static_cast<size_t>(kFileBytes), 'x');
  const std::string plain = f.folder + "/plain.bin";
  FILE* out = std::fopen(plain.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::abort();
  std::fclose(out);
  for (auto _ : state) {
    FILE* file = std::fopen(plain.c_str(), "rb");
    if (file == nullptr || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
