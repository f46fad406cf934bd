#include <benchmark/benchmark.h>

#include <cstdio>

#include "alloc.h"
#include "cls.h"
#include "postexpand.h"
#include "postmotion.h"
#include "postwriters.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "tab.h"
#include "ustr.h"

namespace {

// A typical 3-axis definition (factory settings, three decimals, sequence
// numbers, ";" at the end of a block, one linear line) prepared for a run;
// the NC file is a text-mode stream to /dev/null.
struct Run {
  Run() {
    PwrCreate(&def);
    PwrSetDefaults(def);
    def->GENERAL_UseSequencNo = 1;
    def->GENERAL_ShowLeadingZeros = 0;
    def->GENERAL_EndBlockCharacter[0] = u';';
    def->GENERAL_EndBlockCharacter[1] = 0;
    def->MOTION_NumOfDecimalPlaces = 3;
    const char16_t line[] = u"[LINEAR] [NEXT_X] [NEXT_Y] [NEXT_Z]";
    PwrListAppendCopy(def->MOTION_LinearBlock, line, static_cast<int>(std::size(line) - 1));
    TabCreate(&table);
    index = static_cast<POSTVAR_t**>(AllocZeroed(POSTVAR_SLOT_COUNT, sizeof(POSTVAR_t*)));
    PwrTabUtilBuild(def, &table, index);
    PwrTabUtilBuildPostVars(def, &table, index);
    PwrTabUtilReset(def, 0, &table);
    PostStepSequenceNumber(def, index);
    PwrTabUtilReset(def, 1, &table);
    nc = UStrFOpen(u"/dev/null", u"w");
  }
  ~Run() {
    std::fclose(nc);
    AllocFree(index);
    TabDestroy(&table);
    PwrFree(&def);
  }
  POSTDEF_t* def = nullptr;
  POSTVARTABLE_t* table = nullptr;
  POSTVAR_t** index = nullptr;
  FILE* nc = nullptr;
};

// Zig-zag finishing moves: X steps on, Y swings between two values, Z
// changes every fourth position; each position sets its variables and
// writes its linear block.
void BM_PostSetPositionAndMotionBlock(benchmark::State& state) {
  Run run;
  CLSGOTO_t position{};
  int64_t positions = 0;
  bool first = true;
  for (auto _ : state) {
    const double x = 0.125 * static_cast<double>(positions % 4000);
    position.point = {x, (positions & 1) != 0 ? 80.25 : 0.5, -0.5 * static_cast<double>((positions / 4) % 20)};
    position.reserved[0] = position.point.x;
    position.reserved[1] = position.point.y;
    position.reserved[2] = position.point.z;
    const int changed =
        PostSetPosition(&position, 1.0, first ? 0 : 1, run.def, run.index, nullptr);
    if (changed > 0)
      benchmark::DoNotOptimize(
          PostWriteMotionBlock(run.def, run.table, run.nc, nullptr, run.index));
    first = false;
    ++positions;
  }
  state.SetItemsProcessed(positions);
  state.SetLabel("positions");
}
BENCHMARK(BM_PostSetPositionAndMotionBlock);

}  // namespace
