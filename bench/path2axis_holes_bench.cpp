// Hole pocketing of 100 holes of 5 levels and thread milling of 20 threads
// of 4 radial passes: time per hole and per thread, and the largest distance
// of a helix point from the helix its HELIX and HPARMS records describe
// (counter "helix_fit_error", target at most the tolerance). The 100 holes
// are also written as CL text, read back and posted; where LinuxCNC's rs274
// is installed it reads the posted NC (its time beside the drivers') and
// each canonical arc is compared with its fitted helix: centre, radius and
// end Z (counter "peer_mismatches", expected 0). HOLES_BENCH_DUMP=prefix
// writes the first toolpath of each driver (every record's type, flags and
// payload bytes in hex): a change meant to keep the output is checked by
// comparing the files from before and after it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "bench_dump.h"
#include "cls.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "mop.h"
#include "operation_fixture.h"
#include "path2axisholes.h"
#include "post_host.h"
#include "scratch_dir.h"
#include "tracebuild.h"
#include "ustr.h"

namespace {

constexpr double kTol = 0.01;
constexpr POINT3_t kUp{0, 0, 1};

TRACELISTNODE_t* Circles(int32_t count, double radius, double spacing) {
  TRACELISTNODE_t* list = nullptr;
  const int32_t side = static_cast<int32_t>(std::ceil(std::sqrt(count)));
  for (int32_t k = 0; k < count; ++k) {
    const POINT3_t centre{spacing * (k % side), spacing * (k / side), 0};
    const POINT3_t towards{1, 0, 0};
    TRACE_t* circle = nullptr;
    BenchCheck(TraceCreateCircle(&centre, radius, &towards, &kUp, &circle));
    BenchCheck(TraceListAppendTrace(circle, &list));
  }
  return list;
}

struct Blocks {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
};

Blocks HoleBlocks() {
  Blocks b;
  b.cut.insideTolerance = kTol;
  b.cut.outsideTolerance = kTol;
  b.cut.stepType = 2;
  b.cut.stepPercent = 40;
  b.cut.stepdownType = 0;
  b.cut.stepdownCount = 5;
  b.cut.depth = 20;
  b.cut.diameterFromGeometry = 1;
  b.engret.rampAngle = 3;
  b.engret.helixDiameter = 4;
  b.engret.turnMode = 1;  // whole turns: the interpreter wants a whole turn count
  b.clearance.mode = 3;
  b.clearance.absoluteZ = 25;
  return b;
}

Blocks ThreadBlocks() {
  Blocks b = HoleBlocks();
  b.cut.threadDiameter = 24;
  b.cut.threadTurns = 1;
  b.cut.explicitPitchOn = 1;
  b.cut.threadPitch = 2;
  b.cut.depth = 14;
  b.cut.radialPassesOn = 1;
  b.cut.radialStepType = 0;
  b.cut.radialPassCount = 4;
  b.cut.radialDepth = 1.2;
  b.engret.engageType = 5;
  b.engret.retractType = 5;
  b.engret.leadClearance = 1;
  return b;
}

// The helices of a toolpath: the position before each HELIX START, the
// points to its end, and its records.
struct Helix {
  double lead = 0, total = 0;
  POINT3_t centre{}, axis{};
  double radius = 0;
  std::vector<POINT3_t> points;
};

std::vector<Helix> Helices(const CLS_t* toolpath) {
  std::vector<Helix> helices;
  POINT3_t last{};
  bool inside = false;
  const CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return helices;
  do {
    if (record->type == CLS_TEXT) {
      const auto* text = static_cast<const CLSTEXT_t*>(record->payload);
      const std::u16string_view keyword(text->keyword);
      const std::u16string_view params(text->params);
      if (keyword == u"HELIX" && params == u"START") {
        helices.push_back({});
        helices.back().points.push_back(last);
        inside = true;
      } else if (keyword == u"HELIX" && params == u"END") {
        inside = false;
      }
    } else if (inside && record->type == CLS_HELIX) {
      const auto* helix = static_cast<const CLSHELIX_t*>(record->payload);
      helices.back().lead = helix->lead;
      helices.back().total = helix->total;
    } else if (inside && record->type == CLS_HPARMS) {
      const auto* arc = static_cast<const CLSCIRCLE_t*>(record->payload);
      helices.back().centre = arc->centre;
      helices.back().axis = arc->axis;
      helices.back().radius = arc->radius;
    } else if (ClsIsPositionRecord(record)) {
      last = *ClsPositionPoint(record);
      if (inside) helices.back().points.push_back(last);
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return helices;
}

// The distance of the points from the helix of the records (radius, height
// linear in the angle turned with the record's pitch, turns x pitch = drop).
double FitError(const Helix& h) {
  double error = 0.0, angle = 0.0;
  const std::vector<POINT3_t>& p = h.points;
  for (size_t i = 0; i < p.size(); ++i) {
    error = std::max(error, std::fabs(std::hypot(p[i].x - h.centre.x, p[i].y - h.centre.y) - h.radius));
    if (i == 0) continue;
    const double ax = p[i - 1].x - h.centre.x, ay = p[i - 1].y - h.centre.y;
    const double bx = p[i].x - h.centre.x, by = p[i].y - h.centre.y;
    const double step = std::atan2(ax * by - ay * bx, ax * bx + ay * by) * (h.axis.z >= 0 ? 1.0 : -1.0);
    if (step < 0) error = std::max(error, -step * h.radius);
    angle += step;
    error = std::max(error, std::fabs(std::fabs(p[i].z - p[0].z) - h.lead * angle / (2 * std::numbers::pi)));
  }
  const double drop = std::fabs(p.back().z - p.front().z);
  error = std::max(error, std::fabs(angle / (2 * std::numbers::pi) * h.lead - drop));
  return std::max(error, std::fabs(h.total - drop));
}

double MaxFitError(const CLS_t* toolpath) {
  double error = 0.0;
  for (const Helix& h : Helices(toolpath)) error = std::max(error, FitError(h));
  return error;
}

void DumpToolpath(const char* name, const CLS_t* toolpath) {
  BenchDumpToolpath("HOLES_BENCH_DUMP", name, toolpath);
}

void BM_HolePocketing100Holes5Levels(benchmark::State& state) {
  ToolPtr tool = MakeMillTool({.diameter = 6, .fluteLength = 30, .overallLength = 60, .number = 1});
  TraceListPtr holes(Circles(100, 8, 25));
  double error = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Blocks b = HoleBlocks();
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    state.ResumeTiming();
    BenchCheck(Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, tool->mill, &b.cut, &b.engret,
                                      &b.clearance, nullptr, holes.get(), nullptr, toolpath));
    state.PauseTiming();
    if (state.iterations() == 0) DumpToolpath("_holes.txt", toolpath);
    error = std::max(error, MaxFitError(toolpath));
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  state.counters["s_per_hole"] =
      benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["helix_fit_error"] = error;
}
BENCHMARK(BM_HolePocketing100Holes5Levels)->Unit(benchmark::kMillisecond);

void BM_ThreadMilling20Threads4Passes(benchmark::State& state) {
  ToolPtr tool = MakeMillTool({.diameter = 8, .fluteLength = 30, .overallLength = 60, .number = 2});
  TraceListPtr threads(Circles(20, 12, 40));
  double error = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Blocks b = ThreadBlocks();
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    state.ResumeTiming();
    BenchCheck(Path2AxisThreadMilling(nullptr, nullptr, nullptr, nullptr, tool->mill, &b.cut, &b.engret,
                                      &b.clearance, threads.get(), nullptr, toolpath));
    state.PauseTiming();
    if (state.iterations() == 0) DumpToolpath("_threads.txt", toolpath);
    error = std::max(error, MaxFitError(toolpath));
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  state.counters["s_per_thread"] =
      benchmark::Counter(20, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["helix_fit_error"] = error;
}
BENCHMARK(BM_ThreadMilling20Threads4Passes)->Unit(benchmark::kMillisecond);

// The pocketed holes in an operation of their own, with its prologue.
struct HoleOperation {
  ToolPtr tool = MakeMillTool({.diameter = 6, .fluteLength = 30, .overallLength = 60, .number = 1});
  MopPtr op = MakeOperation(102, u"HOLES", true, false);
  HoleOperation() {
    op->tool = tool.get();
    op->feeds->cutFeed = 400;
    op->feeds->plungeFeed = 150;
    op->feeds->approachFeed = 300;
    op->feeds->engageFeed = 200;
    op->feeds->retractFeed = 500;
    op->feeds->departFeed = 500;
    op->feeds->transferFeed = 2000;
    op->feeds->spindleSpeed = 3000;
    const double origin[3] = {0, 0, 0};
    const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    CLS_t* out = nullptr;
    BenchCheck(ClsBuildPrologue(1, u"HOLES", u"T1", tool.get(), origin, axes, &out));
    op->toolpath = out;
    TraceListPtr holes(Circles(100, 8, 25));
    Blocks b = HoleBlocks();
    BenchCheck(Path2AxisHolePocketing(nullptr, nullptr, nullptr, nullptr, tool->mill, &b.cut, &b.engret,
                                      &b.clearance, nullptr, holes.get(), nullptr, out));
  }
};

// Written as CL text, read back and posted through the NC definition.
void WriteReadPost(const MOP_t* op, ScratchDir& dir) {
  FILE* file = UStrFOpen(dir.WideFile("holes.cl").c_str(), u"w");
  if (file == nullptr) BenchCheck(-8);
  BenchCheck(ClsWriteOperationCl(1, 1, 0, CLS_CL_HELIX_SECTIONS, nullptr, 0, 0, 0, nullptr, nullptr, op, nullptr,
                                 file));
  std::fclose(file);
  FILE* in = UStrFOpen(dir.WideFile("holes.cl").c_str(), u"r");
  if (in == nullptr) BenchCheck(-8);
  CLS_t* read = nullptr;
  BenchCheck(ClsReadClText(in, &read));
  std::fclose(in);
  ClsDestroy(&read);
  PostHostJob job;
  const std::string definition = std::string(TX_TEST_DATA_DIR) + "/post/e2e/ngc.spm";
  job.definition = std::u16string(definition.begin(), definition.end());
  job.clFiles = {dir.WideFile("holes.cl")};
  job.nc = dir.WideFile("holes.ngc");
  BenchCheck(PostHostRun(job, nullptr));
}

void BM_HolesWrittenReadPosted(benchmark::State& state) {
  HoleOperation holes;
  ScratchDir dir;
  for (auto _ : state) WriteReadPost(holes.op.get(), dir);
}
BENCHMARK(BM_HolesWrittenReadPosted)->Unit(benchmark::kMillisecond);

std::string Rs274Path() {
  for (const char* installed : {"/usr/bin/rs274", "/usr/local/bin/rs274"}) {
    if (std::filesystem::exists(installed)) return installed;
  }
  return {};
}

std::vector<double> Numbers(const std::string& arguments) {
  std::string text = arguments;
  std::replace(text.begin(), text.end(), ',', ' ');
  std::istringstream in(text);
  std::vector<double> numbers;
  double value = 0;
  while (in >> value) numbers.push_back(value);
  return numbers;
}

// Peer: rs274 reading the posted NC of the same holes. Each canonical arc
// ARC_FEED(end x, end y, centre x, centre y, turns, end z, ...) must agree
// with the helix written at that place: centre, radius and end Z at the
// output's three decimals.
void BM_PeerRs274ReadsTheHoles(benchmark::State& state) {
  const std::string rs274 = Rs274Path();
  if (rs274.empty()) {
    state.SkipWithError("rs274 (LinuxCNC) is not installed");
    return;
  }
  HoleOperation holes;
  ScratchDir dir;
  WriteReadPost(holes.op.get(), dir);
  std::ofstream(dir.File("tool.tbl")) << "T1 P1 D6 Z0\n";
  const std::string command = "cd '" + dir.Path() + "' && '" + rs274 +
                              "' -t tool.tbl -g holes.ngc > canon.txt 2> errors.txt < /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("rs274 refused the NC");
      return;
    }
  }
  const std::vector<Helix> helices = Helices(holes.op->toolpath);
  std::ifstream canon(dir.File("canon.txt"));
  std::string line;
  size_t next = 0;
  int64_t mismatches = 0, arcs = 0;
  while (std::getline(canon, line)) {
    const size_t open = line.find("ARC_FEED(");
    if (open == std::string::npos) continue;
    const std::vector<double> v = Numbers(line.substr(open + 9, line.rfind(')') - open - 9));
    ++arcs;
    if (next >= helices.size() || v.size() < 6) {
      ++mismatches;
      continue;
    }
    const Helix& h = helices[next++];
    const POINT3_t& end = h.points.back();
    const double radius = std::hypot(v[0] - v[2], v[1] - v[3]);
    const bool agrees = std::hypot(v[2] - h.centre.x, v[3] - h.centre.y) <= 2e-3 &&
                        std::fabs(radius - h.radius) <= 2e-3 && std::fabs(v[5] - end.z) <= 1e-3;
    if (!agrees) ++mismatches;
  }
  if (next != helices.size()) ++mismatches;
  state.counters["arcs"] = static_cast<double>(arcs);
  state.counters["peer_mismatches"] = static_cast<double>(mismatches);
}
BENCHMARK(BM_PeerRs274ReadsTheHoles)->Unit(benchmark::kMillisecond);

}  // namespace
