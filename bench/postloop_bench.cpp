// PostOperations over a synthetic CL toolpath of about 10^6 records (mostly
// GOTO, arcs, markers and feeds every few moves, some drilling cycles),
// posted through the RS274/NGC mill of the end-to-end tests into NC and
// listing files on tmpfs, with the listing and without: NC lines and records
// per second. The files go to TX_BENCH_DIR (default /dev/shm); with
// TX_BENCH_KEEP set they stay there (postloop_bench.cl, .nc), for a run of
// another interpreter on the same program.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "array.h"
#include "bench_check.h"
#include "cls.h"
#include "postdispatch.h"
#include "postengine.h"
#include "ustr.h"

namespace {

constexpr int kRecordTarget = 1000000;

std::string BenchDir() {
  const char* dir = std::getenv("TX_BENCH_DIR");
  return dir != nullptr ? dir : "/dev/shm";
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One pass of a pocket: plunge, cut with feeds changing every few moves, an
// arc every sixth move, retract. Twenty-odd records.
void AppendPass(std::string& cl, int pass, int* records) {
  const double y = (pass % 200) * 0.5;
  const double x0 = (pass % 7) * 1.25;
  char line[160];
  auto add = [&](const char* text) {
    cl += text;
    cl += '\n';
    ++*records;
  };
  std::snprintf(line, sizeof line, "RAPID\nGOTO/%.3f,%.3f,5", x0, y);
  cl += line;
  cl += '\n';
  *records += 2;
  add("PAINT/COLOR,6");
  add("FEDRAT/80");
  std::snprintf(line, sizeof line, "GOTO/%.3f,%.3f,-1", x0, y);
  add(line);
  add("PAINT/COLOR,3");
  for (int move = 1; move <= 12; ++move) {
    const double x = x0 + move * 2.5;
    if (move % 4 == 1) {
      std::snprintf(line, sizeof line, "FEDRAT/%d", 150 + 50 * (move % 3));
      add(line);
    }
    if (move % 6 == 0) {
      std::snprintf(line, sizeof line, "CIRCLE/%.3f,%.3f,-1,0,0,%d,1.25", x - 1.25, y, move % 12 == 0 ? 1 : -1);
      add(line);
    }
    std::snprintf(line, sizeof line, "GOTO/%.3f,%.3f,-1", x, y);
    add(line);
  }
  add("PAINT/COLOR,7");
  std::snprintf(line, sizeof line, "GOTO/%.3f,%.3f,5", x0 + 30, y);
  add(line);
  add("PAINT/COLOR,4");
}

void AppendCycle(std::string& cl, int pass, int* records) {
  const double y = (pass % 200) * 0.5;
  char line[120];
  cl += "CYCLE/DRILL,DEEP,6,INCR,2,IPM,60,CLEAR,2\n";
  ++*records;
  for (int hole = 0; hole < 4; ++hole) {
    std::snprintf(line, sizeof line, "GOTO/%d,%.3f,0\n", 10 * hole, y);
    cl += line;
    ++*records;
  }
  cl += "CYCLE/OFF\n";
  ++*records;
}

std::string SyntheticCl() {
  std::string cl = "PARTNO/BENCH\nMOPNM/POCKET\nLOADTL/1\nSPINDL/RPM,3000,CLW\nCOOLNT/FLOOD\n";
  int records = 5;
  for (int pass = 0; records < kRecordTarget; ++pass) {
    AppendPass(cl, pass, &records);
    if (pass % 10 == 9) AppendCycle(cl, pass, &records);
  }
  cl += "RAPID\nGOTO/0,0,50\n";
  return cl;
}

std::string Definition() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/post/e2e/ngc.spm").string();
}

int CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

void BM_PostOperations(benchmark::State& state) {
  const bool withListing = state.range(0) != 0;
  const std::string dir = BenchDir();
  const std::string clPath = dir + "/postloop_bench.cl";
  const std::string ncPath = dir + "/postloop_bench.nc";
  const std::string listingPath = dir + "/postloop_bench.lis";
  {
    std::ofstream out(clPath, std::ios::binary);
    out << SyntheticCl();
  }
  CLS_t* probe = PostReadClFile(Widen(clPath).c_str());
  int records = 0;
  for (const CLSToolOp_t* r = probe != nullptr ? probe->records : nullptr; r != nullptr;) {
    ++records;
    r = BsListNext(r);
    if (r == probe->records) break;
  }
  ClsDestroy(&probe);

  CPost post;
  char16_t* names = nullptr;
  BenchCheck(post.AllocNames(&names));
  const std::u16string paths[] = {Widen(ncPath), Widen(withListing ? listingPath : ""), Widen(Definition())};
  const int offsets[] = {POST_NAME_OUTPUT, POST_NAME_LISTING, POST_NAME_DEFINITION};
  for (int i = 0; i < 3; ++i) {
    std::copy(paths[i].begin(), paths[i].end(), names + offsets[i]);
    names[offsets[i] + paths[i].size()] = 0;
  }
  // Every iteration is a run of its own, from Prepare to Finish.
  for (auto _ : state) {
    state.PauseTiming();
    if (post.Prepare() != 0) {
      state.SkipWithError("the definition does not load");
      break;
    }
    CLS_t* toolpath = PostReadClFile(Widen(clPath).c_str());
    PTRARRAY_t* list = nullptr;
    BenchCheck(PtrArrayCreate(1, 1, &list));
    BenchCheck(PtrArrayAppend(toolpath, list));
    FILE* nc = UStrFOpen(Widen(ncPath).c_str(), u"w");
    FILE* listing = withListing ? UStrFOpen(Widen(listingPath).c_str(), u"w") : nullptr;
    state.ResumeTiming();

    benchmark::DoNotOptimize(
        post.PostOperations(list, 0, 0, post.GetDefinition(), post.GetVariableTable(), nc, listing));
    std::fclose(nc);
    if (listing != nullptr) std::fclose(listing);

    state.PauseTiming();
    BenchCheck(post.Finish());
    ClsDestroy(&toolpath);
    PtrArrayFree(list);
    state.ResumeTiming();
  }
  const double ncLines = CountLines(ncPath);
  state.counters["nc_lines"] = ncLines;
  state.counters["records"] = records;
  state.counters["nc_lines_per_s"] = benchmark::Counter(ncLines * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records) * state.iterations(), benchmark::Counter::kIsRate);
  post.FreeBuffer(&names);
  if (std::getenv("TX_BENCH_KEEP") == nullptr) {
    std::remove(clPath.c_str());
    std::remove(listingPath.c_str());
    std::remove(ncPath.c_str());
  }
}
BENCHMARK(BM_PostOperations)->Arg(0)->Arg(1)->ArgName("listing")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
