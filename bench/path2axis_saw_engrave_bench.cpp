// The curve-following drivers: the saw on 1,000 curves (half straight
// lines, half lines joined by arcs, so that the arc-free runs are taken
// apart), the engraver on the letters "ABE" five times over (about 5,000
// segments) in two levels with flat bridges on both, and the knife's curve
// preparation on the same text. Reported: the time per operation and the
// retracts (TRANSFER markers) of the toolpath. No packaged peer makes these
// paths.
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "letter_outlines.h"
#include "mathutil.h"
#include "mopparams.h"
#include "mtool.h"
#include "path2axisknife.h"
#include "path2axisprofilebridges.h"
#include "path2axissaw.h"
#include "sawtool.h"
#include "tool.h"
#include "trace.h"

namespace {

constexpr double kTol = 0.01;

struct Params {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  Params() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.cutMethod = 1;
    cut.cutType = ZKTAX_ZIG;
    engage.engageType = ZKTAX_ENGET_VERTICAL;
    engage.retractType = ZKTAX_ENGET_VERTICAL;
    clearance.mode = 3;
    clearance.absoluteZ = 150;
  }
};

// 1,000 curves on a grid: even ones straight lines 200 long, odd ones a
// line, a half circle and a line back.
TRACELISTNODE_t* SawCurves() {
  TRACELISTNODE_t* list = nullptr;
  for (int i = 0; i < 1000; ++i) {
    const double x = 300.0 * (i % 40);
    const double y = 300.0 * (i / 40);
    TRACE_t* trace = nullptr;
    const auto add = [&](double px, double py, int32_t flags) {
      const POINT3_t p{x + px, y + py, 0};
      BenchCheck(TraceAppendPoint(&p, &trace));
      TraceNodeVertex(BsListPrev(trace->first))->flags = flags;
    };
    add(0, 0, 0);
    add(200, 0, 0);
    if (i % 2 == 1) {
      add(250, 50, TRACEVTX_ARC_INTERIOR);
      add(200, 100, 0);
      add(0, 100, 0);
    }
    BenchCheck(TraceListAppendTrace(trace, &list));
  }
  return list;
}

int64_t Transfers(const CLS_t* toolpath) {
  int64_t count = 0;
  if (toolpath->records == nullptr) return 0;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (record->type == CLS_COLOR && ClsRecordColorCode(record) == CLS_MOTION_TRANSFER) ++count;
    record = BsListNext(record);
  } while (record != toolpath->records);
  return count;
}

void BM_Saw(benchmark::State& state) {
  TraceListPtr curves(SawCurves());
  auto* blade = new CSawTool();
  blade->SetRadius(50);
  blade->SetThickness(4);
  TOOL_t* madeTool = nullptr;
  BenchCheck(ToolCreate(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(blade), &madeTool, nullptr));
  ToolPtr tool(madeTool);
  Params params;
  params.cut.totalDepth = 10;
  params.cut.sawSide = 1;
  int64_t retracts = 0;
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    ToolpathPtr held(toolpath);
    BenchCheck(ClsAppendText(u"MOTION", u"START", toolpath));
    BenchCheck(Path2AxisSawMachining(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage,
                                     &params.clearance, nullptr, curves.get(), nullptr, toolpath));
    retracts = Transfers(toolpath);
  }
  state.counters["retracts"] = static_cast<double>(retracts);
}

void BM_Engrave(benchmark::State& state) {
  TraceListPtr text(letters::AbeTraceList(0.25, 1.0, 5));
  MILLTOOL_t* mill = nullptr;
  BenchCheck(MToolCreate(u"Flat", 1, 1, 0, 10, 40, 0, 0, 0, 0, MILL_FLAT, 0, 0, 10, 0, nullptr, &mill));
  TOOL_t* madeTool = nullptr;
  BenchCheck(ToolCreate(TOOLKIND_MILL, mill, &madeTool, nullptr));
  ToolPtr tool(madeTool);
  Params params;
  params.cut.roughDepth = 1;
  params.cut.stepdownDistance = 0.5;
  params.cut.bridgeFlags = P2A_BRIDGE_FLAT;
  params.cut.bridgeCount = 2;
  params.cut.bridgeLength = 1;
  params.cut.bridgeHeight = 0.8;
  int64_t retracts = 0;
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    ToolpathPtr held(toolpath);
    BenchCheck(ClsAppendText(u"MOTION", u"START", toolpath));
    BenchCheck(Path2AxisEngraveMachine(nullptr, nullptr, nullptr, nullptr, tool.get(), &params.cut, &params.engage,
                                       &params.clearance, text.get(), nullptr, toolpath));
    retracts = Transfers(toolpath);
  }
  state.counters["segments"] = 5000;
  state.counters["retracts"] = static_cast<double>(retracts);
}

void BM_KnifePrepareCurves(benchmark::State& state) {
  TraceListPtr text(letters::AbeTraceList(0.25, 1.0, 5));
  double chord = 0.001;
  BenchCheck(MathGetTolerance(TOL_CHORD, &chord));
  for (auto _ : state) {
    TRACELISTNODE_t* prepared = nullptr;
    BenchCheck(Path2AxisKnifePrepareCurves(chord, text.get(), 30, &prepared));
    TraceListPtr held(prepared);
  }
}

}  // namespace

BENCHMARK(BM_Saw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engrave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnifePrepareCurves)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
