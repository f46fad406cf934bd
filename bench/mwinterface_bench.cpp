// State files and queries of the solid-kernel engine on a 100 x 100 x 50
// stock after 10,000 raster moves at 0.2 mm, in a grid session and in the
// solid session converted from it: the environment in memory and in an
// archive stream, snapshot save and restore beside a plain sequential write
// and read of as many bytes in the same folder, STL export and a section.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "alloc.h"
#include "bench_check.h"
#include "cutsim.h"
#include "mwinterface.h"
#include "stock.h"
#include "trace.h"

namespace {

// Shared by the grid session, the voxel control set before the solid one, and the STL exports, so
// that they all work at one resolution.
constexpr double kCell = 0.2;

// Both sessions and a scratch folder, made once.
struct Rig {
  StockPtr grid;
  StockPtr solid;
  std::string folder;
};

// Makes the stock, attaches a mill session to it and cuts the whole top in 10,000 moves. TheRig
// calls it twice, so both sessions start from the same cuts.
StockPtr RasteredStock() {
  const BOX_t box{0, 0, 0, 100, 100, 50};
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  BenchCheck(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made));
  StockPtr stock(made);
  // The zeroed record gets its engine and an identity frame and is attached to the stock before
  // the mill is created. After the return it is reached through stock->cutSim.
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->engine = CUTSIM_ENGINE_MACHINEWORKS;
  record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  stock->cutSim = record;
  BenchCheck(MwInterfaceCreateMill(nullptr, 1, 1, 10, kCell, 0.1, nullptr, stock.get(), record));
  // 100 rows 1 mm apart, each of 100 moves 1 mm long, 1 mm deep, back and forth.
  const LiSessionPrim tool = record->machineWorks->toolPrim;
  // The tool tip starts 1 mm below the top of the 50 mm stock, in the middle of the first 1 mm
  // row.
  const double start[3] = {0, 0.5, 49};
  // Kernel calls report success as 0; any other result is passed to BenchCheck as -300.
  BenchCheck(LiRvToolSetPosition(tool, start) == 0 ? 0 : -300);
  for (int32_t row = 0; row < 100; ++row) {
    for (int32_t step = 1; step <= 100; ++step) {
      // Even rows run x from 1 to 100, odd rows from 99 down to 0, so each row begins where the
      // last one ended. The first move of a later row is therefore diagonal: row 1 starts from
      // (100, 0.5) and goes to (99, 1.5).
      const double x = row % 2 == 0 ? step : 100 - step;
      const double end[3] = {x, 0.5 + row, 49};
      BenchCheck(LiRvToolDoLinearCut(tool, end) == 0 ? 0 : -300);
    }
  }
  return stock;
}

Rig& TheRig() {
  // Built on the first call and kept for the rest of the process. The Rig is not deleted, so the
  // exit handler can still read the folder name from it. The kernel has to be started before
  // either stock is made.
  static Rig* rig = [] {
    BenchCheck(MwInterfaceStartKernel(nullptr, 0));
    auto* made = new Rig;
    char folder[] = "/tmp/mwbenchXXXXXX";
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a string literal.
    if (mkdtemp(folder) == nullptr) std::abort();
    made->folder = folder;
    std::atexit([] { std::filesystem::remove_all(TheRig().folder); });
    // Made before the voxel control below is set, whereas the solid stock is made and converted
    // after it.
    made->grid = RasteredStock();
    // The solid session the engine converts to when a tool axis appears, at the same 0.2 mm.
    LiValue voxel{};
    voxel.type = LI_TYPE_DOUBLE;
    voxel.real = kCell;
    (void)LiControlSet(0x58000E, &voxel);
    made->solid = RasteredStock();
    BenchCheck(MwInterfaceConvertToVisicut(made->solid->cutSim->machineWorks, 0.1));
    // The conversion is handed only the engine's record, so the two sub-types in the CUTSIM_t
    // around it are set here.
    made->solid->cutSim->subType = 1;
    made->solid->cutSim->sessionSubType = 1;
    return made;
  }();
  return *rig;
}

// The benchmarks share these two stocks, so a change made by one is seen by those that run later.
// They fetch the stock before their timed loops, which keeps the building of the rig out of the
// measured time.
STOCK_t* StockOf(const benchmark::State& state) {
  Rig& rig = TheRig();
  return state.range(0) == 0 ? rig.grid.get() : rig.solid.get();
}

// Widens char by char, which is right for ASCII only; the scratch folder and the file names used
// here are ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Returns 0 when the file cannot be opened, so a missing file shows up as a size of zero.
int64_t FileSize(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

std::string SnapshotPath(const benchmark::State& state) {
  return TheRig().folder + (state.range(0) == 0 ? "/grid.snap" : "/solid.snap");
}

void BM_EnvironmentInMemory(benchmark::State& state) {
  MWSIM_t* mw = StockOf(state)->cutSim->machineWorks;
  for (auto _ : state) {
    // Save and restore are timed as a pair, each restore following the save of the same pass.
    BenchCheck(MwInterfaceEnvironmentSave(mw));
    BenchCheck(MwInterfaceEnvironmentRestore(mw));
  }
}

void BM_EnvironmentInArchive(benchmark::State& state) {
  MWSIM_t* mw = StockOf(state)->cutSim->machineWorks;
  const std::string path = TheRig().folder + "/archive.bin";
  int64_t bytes = 0;
  for (auto _ : state) {
    FILE* out = std::fopen(path.c_str(), "wb");
    BenchCheck(MwInterfaceEnvironmentWrite(mw->session, out));
    // The position after the write is the size of the archive; it has to be read before fclose.
    // Opening and closing both streams is part of the measured time.
    bytes = std::ftell(out);
    std::fclose(out);
    FILE* in = std::fopen(path.c_str(), "rb");
    BenchCheck(MwInterfaceEnvironmentRead(mw->session, in));
    std::fclose(in);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_SnapshotSave(benchmark::State& state) {
  STOCK_t* stock = StockOf(state);
  const std::u16string name = Wide(SnapshotPath(state));
  for (auto _ : state) BenchCheck(MwInterfaceSaveSnapshot(name.c_str(), stock));
  const int64_t size = FileSize(SnapshotPath(state));
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

void BM_SnapshotRestore(benchmark::State& state) {
  STOCK_t* stock = StockOf(state);
  const std::u16string name = Wide(SnapshotPath(state));
  // An untimed save first, so this benchmark also works when run alone and restores the state the
  // stock already has.
  BenchCheck(MwInterfaceSaveSnapshot(name.c_str(), stock));
  for (auto _ : state) BenchCheck(MwInterfaceRestoreSnapshot(name.c_str(), stock));
  state.SetBytesProcessed(state.iterations() * FileSize(SnapshotPath(state)));
}

// The plain peer: as many bytes as the snapshot, written and read in one go.
void BM_PlainWrite(benchmark::State& state) {
  STOCK_t* stock = StockOf(state);
  // Saved only to learn the size that the plain write has to match.
  BenchCheck(MwInterfaceSaveSnapshot(Wide(SnapshotPath(state)).c_str(), stock));
  const std::vector<char> bytes(static_cast<size_t>(FileSize(SnapshotPath(state))), 'x');
  const std::string path = TheRig().folder + "/plain.bin";
  for (auto _ : state) {
    FILE* out = std::fopen(path.c_str(), "wb");
    // A short write aborts the run, since the rate below is computed from the full size.
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::abort();
    std::fclose(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_PlainRead(benchmark::State& state) {
  STOCK_t* stock = StockOf(state);
  BenchCheck(MwInterfaceSaveSnapshot(Wide(SnapshotPath(state)).c_str(), stock));
  std::vector<char> bytes(static_cast<size_t>(FileSize(SnapshotPath(state))));
  const std::string path = TheRig().folder + "/plain.bin";
  // Written once before the loop, so the benchmark does not need BM_PlainWrite to have run. The
  // reads that follow are normally served from the system's file cache.
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::abort();
  std::fclose(out);
  for (auto _ : state) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) std::abort();
    std::fclose(in);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_ExportStl(benchmark::State& state) {
  STOCK_t* stock = StockOf(state);
  const std::string path = TheRig().folder + "/stock.stl";
  const std::u16string name = Wide(path);
  for (auto _ : state) BenchCheck(MwInterfaceExportSTL(kCell, stock->cutSim, name.c_str()));
  state.counters["MB"] = static_cast<double>(FileSize(path)) / 1e6;
}

// The solid stock cut by one short move before each export (untimed): its
// surface is meshed again, where a repeated export reuses the mesh.
void BM_ExportStlAfterCut(benchmark::State& state) {
  // Taken from the rig directly, because this benchmark is registered without an argument and
  // StockOf would read one.
  STOCK_t* stock = TheRig().solid.get();
  const LiSessionPrim tool = stock->cutSim->machineWorks->toolPrim;
  const std::string path = TheRig().folder + "/stock.stl";
  const std::u16string name = Wide(path);
  int32_t row = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each move is 1 mm long and 0.5 mm below the raster floor at z = 49. The remainder keeps y
    // between 10.25 and 89.25, well inside the stock. The cuts stay in the shared solid stock.
    const double y = 10.25 + (row++ % 80), from[3] = {10, y, 48.5}, to[3] = {11, y, 48.5};
    // The converted session's tool is driven through the LiViTool calls, where the raster moves
    // used the LiRvTool ones.
    BenchCheck(LiViToolSetPosition(tool, from) == 0 && LiViToolDoLinearCut(tool, to) == 0 ? 0 : -300);
    state.ResumeTiming();
    BenchCheck(MwInterfaceExportSTL(kCell, stock->cutSim, name.c_str()));
  }
  state.counters["MB"] = static_cast<double>(FileSize(path)) / 1e6;
}

void BM_Section(benchmark::State& state) {
  STOCK_t* stock = StockOf(state);
  // The plane tilts along y: z = 49.5 - 0.2 * (y - 50). It meets the raster floor z = 49 at y =
  // 52.5 and leaves the stock at z = 39.5 for y = 100.
  const POINT3_t point{50, 50, 49.5}, normal{0, 0.2, 1};
  int32_t loops = 0;
  for (auto _ : state) {
    TRACELISTNODE_t* list = nullptr;
    BenchCheck(MwInterfaceSection(&point, &normal, stock->cutSim, &list));
    loops = TraceListCount(list);
    // Freed in each pass, inside the timing, so the next pass starts from an empty list.
    TraceListFree(&list);
  }
  state.counters["loops"] = loops;
}

// Argument 0: the grid session; 1: the solid session.
BENCHMARK(BM_EnvironmentInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvironmentInArchive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRestore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportStl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportStlAfterCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Section)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
