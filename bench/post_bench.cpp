/*
 * Times the expansion of variables in a block line, the formatting of a number into a variable,
 * and the search for a keyword. The expansion and search benchmarks each build a FullTable before
 * their timing loop, so its construction is not measured. The keyword lookup and the plain scan
 * both look for the last record's keyword, which lets their times be set side by side. Number
 * formatting needs no table and works on a single zeroed record.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "post.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "tab.h"

namespace {

// A full table: the catalogue of a factory definition, phase 5 values.
struct FullTable {
  // The definition gets its defaults before the table is built from it, and the reset comes last
  // because it fills in variables that the two build calls have set up.
  FullTable() {
    BenchCheck(PwrCreate(&def));
    BenchCheck(PwrSetDefaults(def));
    BenchCheck(TabCreate(&table));
    BenchCheck(PwrTabUtilBuild(def, &table, index));
    BenchCheck(PwrTabUtilBuildPostVars(def, &table, index));
    BenchCheck(PwrTabUtilReset(def, PWRTAB_PHASE_EDITOR, &table));
  }
  ~FullTable() {
    TabDestroy(&table);
    PwrFree(&def);
  }
  POSTDEF_t* def = nullptr;
  POSTVARTABLE_t* table = nullptr;
  POSTVARINDEX_t index{};
};

// A block line with the given number of tokens, spread over the table.
std::u16string LineWithTokens(int tokenCount) {
  static const char16_t* const kTokens[] = {
      u"[NEXT_X]", u"[NEXT_Y]",  u"[NEXT_Z]",   u"[FEEDRATE]", u"[LINEAR]", u"[SPINDLE_SPD]", u"[MOP_TOOLPATH_MAX_Z]",
      u"[EOB]",    u"[UNKNOWN]", u"[TOOL_NUM]",
  };
  std::u16string line = u"N100 ";
  // Counts above ten go round the list again, so 30 tokens use each one three times. Zero tokens
  // leave only the fixed text below, which has no brackets and shows the cost of a line with
  // nothing to expand.
  for (int i = 0; i < tokenCount; ++i) line += std::u16string(u"A") + kTokens[i % 10] + u" ";
  if (tokenCount == 0) line += u"G01 X1.0 Y2.0 Z3.0 F100. S1000 M03 ; no variables at all here";
  return line;
}

void BM_PostExpandVariables(benchmark::State& state) {
  FullTable full;
  const std::u16string line = LineWithTokens(static_cast<int>(state.range(0)));
  // Must hold the longest line and its terminator: 30 tokens make 362 characters before expansion.
  std::vector<char16_t> buffer(TAB_TEXT_SIZE);
  for (auto _ : state) {
    // The line is restored before each call so that every pass starts from unexpanded text; this
    // copy is part of the measured time.
    std::copy(line.begin(), line.end(), buffer.begin());
    buffer[line.size()] = 0;
    char16_t* text = buffer.data();
    PostExpandVariables(&text, full.table);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetLabel("per line");
}
BENCHMARK(BM_PostExpandVariables)->Arg(0)->Arg(3)->Arg(10)->Arg(30);

void BM_TabSetDoubleFmt(benchmark::State& state) {
  POSTVAR_t var{};
  double value = -1234.5;
  for (auto _ : state) {
    TabSetDoubleFmt(&var, value, 3, 1, 3, 1);
    // A new number each pass keeps the formatting from repeating one case; the value turns
    // positive after 3,337 steps.
    value += 0.37;
    benchmark::DoNotOptimize(var.StringValue);
  }
}
BENCHMARK(BM_TabSetDoubleFmt);

void BM_TabFindLast(benchmark::State& state) {
  FullTable full;
  POSTVAR_t* last = nullptr;
  TabGetAt(full.table, TabCount(full.table) - 1, &last);
  // The key is a copy made outside the loop, so the search does not compare the record's text with
  // itself.
  std::u16string name = last->Keyword;
  for (auto _ : state) {
    POSTVAR_t* found = nullptr;
    benchmark::DoNotOptimize(TabFind(full.table, name.c_str(), &found));
  }
}
BENCHMARK(BM_TabFindLast);

// The plain scan of the records, as a reference for the keyword index.
void BM_LinearScanLast(benchmark::State& state) {
  FullTable full;
  POSTVAR_t* last = nullptr;
  const int count = TabCount(full.table);
  TabGetAt(full.table, count - 1, &last);
  std::u16string name = last->Keyword;
  for (auto _ : state) {
    POSTVAR_t* found = nullptr;
    for (int i = 0; i < count; ++i) {
      POSTVAR_t* var = nullptr;
      TabGetAt(full.table, i, &var);
      // The scan stops at the first match, so it runs through the whole table as long as no
      // earlier record has the same keyword.
      if (name == var->Keyword) {
        found = var;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LinearScanLast);

}  // namespace
