#include <cstdio>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "bench_check.h"
#include "cls.h"
#include "postblock.h"
#include "postexpand.h"
#include "postmotion.h"
#include "postwriters.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "tab.h"
#include "ustr.h"

namespace {

// A posting run as Prepare leaves it, on a factory definition with sequence
// numbers, a blank delimiter and ";" at the end of every block; the NC file
// is a text-mode stream to /dev/null.
struct Run {
  Run() {
    BenchCheck(PwrCreate(&def));
    BenchCheck(PwrSetDefaults(def));
    def->GENERAL_UseSequencNo = 1;
    def->GENERAL_Increment = 1;
    def->GENERAL_ShowLeadingZeros = 0;
    def->GENERAL_Delimiter = 1;
    def->GENERAL_Mode = 1;
    def->GENERAL_EndBlockCharacter[0] = u';';
    def->GENERAL_EndBlockCharacter[1] = 0;
    BenchCheck(TabCreate(&table));
    index = static_cast<POSTVAR_t**>(AllocZeroed(POSTVAR_SLOT_COUNT, sizeof(POSTVAR_t*)));
    BenchCheck(PwrTabUtilBuild(def, &table, index));
    BenchCheck(PwrTabUtilBuildPostVars(def, &table, index));
    BenchCheck(PwrTabUtilReset(def, PWRTAB_PHASE_RUN_START, &table));
    PostStepSequenceNumber(def, index);
    BenchCheck(PwrTabUtilReset(def, PWRTAB_PHASE_RUN_NAMED, &table));
    nc = UStrFOpen(u"/dev/null", u"w");
  }
  ~Run() {
    std::fclose(nc);
    AllocFree(index);
    TabDestroy(&table);
    PwrFree(&def);
  }
  POSTVAR_t* Var(const char16_t* keyword) {
    POSTVAR_t* var = nullptr;
    TabFind(table, keyword, &var);
    return var;
  }
  POSTDEF_t* def = nullptr;
  POSTVARTABLE_t* table = nullptr;
  POSTVAR_t** index = nullptr;
  FILE* nc = nullptr;
};

// A linear move with its sequence number and two or three pending coordinates.
void BM_PostWriteBlockMotion(benchmark::State& state) {
  Run run;
  POSTVAR_t* axes[3] = {run.Var(u"[NEXT_X]"), run.Var(u"[NEXT_Y]"), run.Var(u"[NEXT_Z]")};
  for (int i = 0; i < 3; ++i) TabSetDoubleFmt(axes[i], 10.125 * (i + 1), 1, 0, 3, 0);
  int64_t blocks = 0;
  for (auto _ : state) {
    // X and Y change every block, Z every other one.
    for (int i = 0; i < 3; ++i) {
      if (i < 2 || (blocks & 1) == 0) axes[i]->Info = POSTVAR_INFO_PENDING;
    }
    benchmark::DoNotOptimize(PostWriteBlock(u"[LINEAR] [NEXT_X] [NEXT_Y] [NEXT_Z]", run.def, BLOCK_SEQ_EOB, run.table,
                                            run.nc, nullptr, run.index));
    ++blocks;
  }
  state.SetItemsProcessed(blocks);
  state.SetLabel("blocks");
}
BENCHMARK(BM_PostWriteBlockMotion);

// A motion line whose Z word is worked out by an expression.
void BM_PostWriteBlockExpression(benchmark::State& state) {
  Run run;
  POSTVAR_t* depth = run.Var(u"[CYCL_DEPTH]");
  POSTVAR_t* x = run.Var(u"[NEXT_X]");
  double value = 1.0;
  int64_t blocks = 0;
  for (auto _ : state) {
    TabSetDoubleFmt(depth, -value, 1, 0, 3, 0);
    TabSetDoubleFmt(x, value, 1, 0, 3, 0);
    x->Info = POSTVAR_INFO_PENDING;
    value += 0.125;
    benchmark::DoNotOptimize(PostWriteBlock(u"[LINEAR] [NEXT_X] ZE{[CYCL_DEPTH]+2.5E}", run.def, BLOCK_SEQ_EOB,
                                            run.table, run.nc, nullptr, run.index));
    ++blocks;
  }
  state.SetItemsProcessed(blocks);
  state.SetLabel("blocks");
}
BENCHMARK(BM_PostWriteBlockExpression);

// A typical 3-axis job (three decimals, one linear line, absolute
// coordinates) of zig-zag finishing moves: X steps on, Y swings between two
// values, Z changes every fourth position; each position sets its variables
// and writes its linear block.
void BM_PostSetPositionAndMotionBlock(benchmark::State& state) {
  Run run;
  run.def->GENERAL_Mode = 0;
  run.def->MOTION_NumOfDecimalPlaces = 3;
  const char16_t line[] = u"[LINEAR] [NEXT_X] [NEXT_Y] [NEXT_Z]";
  BenchCheck(PwrListAppendCopy(run.def->MOTION_LinearBlock, line, static_cast<int>(std::size(line) - 1)));
  CLSGOTO_t position{};
  int64_t positions = 0;
  bool first = true;
  for (auto _ : state) {
    const double x = 0.125 * static_cast<double>(positions % 4000);
    const double y = (positions & 1) != 0 ? 80.25 : 0.5;
    const double z = -0.5 * static_cast<double>((positions / 4) % 20);
    position.point = {x, y, z};
    position.reserved[0] = position.point.x;
    position.reserved[1] = position.point.y;
    position.reserved[2] = position.point.z;
    const int changed = PostSetPosition(&position, 1.0, first ? 0 : 1, run.def, run.index, nullptr);
    if (changed > 0) benchmark::DoNotOptimize(PostWriteMotionBlock(run.def, run.table, run.nc, nullptr, run.index));
    first = false;
    ++positions;
  }
  state.SetItemsProcessed(positions);
  state.SetLabel("positions");
}
BENCHMARK(BM_PostSetPositionAndMotionBlock);

}  // namespace
