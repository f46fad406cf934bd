// The path output's pass-list writer against the bare GOTO appender, and
// its polyline gouge test against the bare projector drops it is made of.
//
// BM_PathOutputPassList writes 10^6 vertices in 10^4 groups (two passes of
// 50 vertices a group, joined without a link; a clearance link between
// groups) into a new toolpath; BM_ClsAppendGotoNew appends 10^6 GOTO
// records into a new toolpath. Both count records per second over the same
// number of iterations, so that both reuse the memory their first run
// freed alike.
//
// BM_PathOutputLinkGouges tests 10^4 straight links at random over a
// hemisphere of radius 50 in 200,000 triangles (ball 6) and, on the same
// pieces in the same run, drops the tool bare along them: counters
// gouge_s, bare_s (CPU seconds) and their ratio. On 200 of the links the answer is checked
// against a dense drop (step 0.05) through a grid of every triangle: agree,
// disagree, and unjudged (reference within 0.02 of the limit).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "array.h"
#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshinputs.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "pathoutput.h"
#include "proj.h"
#include "tpos.h"
#include "trace.h"

namespace {

constexpr int32_t kGroups = 10000;
constexpr int32_t kPassVertices = 50;  // two passes a group: 100 vertices

void FreeGroups(TRACEGROUP_t* groups) { TraceGroupListFree(&groups); }

// Group g: two passes at y = g, the second continuing the first.
TRACEGROUP_t* MakeGroups() {
  TRACEGROUP_t* groups = nullptr;
  for (int32_t g = 0; g < kGroups; ++g) {
    TRACELISTNODE_t* list = nullptr;
    for (int32_t pass = 0; pass < 2; ++pass) {
      TRACE_t* trace = nullptr;
      BenchCheck(RingCreate(sizeof(TRACEVERTEX_t), &trace));
      for (int32_t i = 0; i < kPassVertices; ++i) {
        TRACEVERTEX_t vertex{};
        vertex.x = pass * (kPassVertices - 1) + i;
        vertex.y = g;
        vertex.z = std::sin(0.1 * i);
        BenchCheck(RingAppend(trace, &vertex));
      }
      BenchCheck(TraceListAppendTrace(trace, &list));
    }
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    if (group == nullptr) std::abort();
    group->next = group->prev = group;
    group->traces = list;
    BsListAppend(group, &groups);
  }
  return groups;
}

void BM_PathOutputPassList(benchmark::State& state) {
  TRACEGROUP_t* groups = MakeGroups();
  int64_t records = 0;
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    int32_t count = 0;
    BenchCheck(PathOutputPassList(201, 0, 20.0, groups, &count, toolpath));
    state.PauseTiming();
    int64_t written = 0;
    CLSToolOp_t* record = toolpath->records;
    do {
      ++written;
      record = BsListNext(record);
    } while (record != toolpath->records);
    records += written;
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  FreeGroups(groups);
  state.SetItemsProcessed(records);
}

void BM_ClsAppendGotoNew(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCreate(&toolpath));
    for (int32_t i = 0; i < count; ++i) {
      const POINT3_t point{static_cast<double>(i), 1, 2};
      BenchCheck(ClsAppendGoto(&point, nullptr, toolpath));
    }
    benchmark::DoNotOptimize(toolpath->records);
    state.PauseTiming();
    ClsDestroy(&toolpath);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

constexpr double kInside = 0.005;
constexpr double kOutside = 0.015;
constexpr int32_t kLinks = 10000;
constexpr int32_t kCheckedLinks = 200;

// The hemisphere of radius 50 in 1000 slices and 100 stacks.
MESH_t* HemisphereMesh() {
  return BenchWeldedGridMesh(1000, 100, [](int32_t i, int32_t j) {
    const double longitude = i * MATH_TWO_PI / 1000, latitude = j * MATH_PI / 200;
    return POINT3_t{50 * std::cos(latitude) * std::cos(longitude), 50 * std::cos(latitude) * std::sin(longitude),
                    50 * std::sin(latitude)};
  });
}

struct GougeSetup {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;
  ARRAY_t* positions = nullptr;
  PROJECTOR_t* projector = nullptr;
  GRID_t* reference = nullptr;

  GougeSetup() {
    BenchCheck(GeomCreate(0, 0, &geom));
    MESH_t* mesh = HemisphereMesh();
    if (mesh == nullptr) std::abort();
    BenchCheck(GeomAddMesh(mesh, geom));
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, tool, geom, &context));
    BenchCheck(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &positions));
    BenchCheck(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector));
    BOX_t box = geom->box;
    BenchCheck(GridBuild(GRID_ITEM_TRIANGLE, geom, &box, MToolGetMaxRadius(0, context->tool), &reference));
  }
  ~GougeSetup() {
    GridFree(&reference);
    ProjectorFree(&projector);
    ArrayFree(positions);
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  GougeSetup(const GougeSetup&) = delete;
  GougeSetup& operator=(const GougeSetup&) = delete;

  // The largest height of the dense drop above the piece.
  double Excess(const POINT3_t& a, const POINT3_t& b) const {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int32_t samples = std::max(1, static_cast<int32_t>(length / 0.05));
    double best = -1e300;
    for (int32_t s = 0; s <= samples; ++s) {
      const double f = static_cast<double>(s) / samples;
      TOOLPOS_t dense{};
      dense.query = {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), 0};
      BenchCheck(TPosAtPoint(context->tool, &dense.query, geom, reference, nullptr, &dense));
      if ((dense.flags & TPOS_FOUND) == 0) continue;
      best = std::max(best, dense.tip.z - (a.z + f * (b.z - a.z)));
    }
    return best;
  }
};

// The thread's CPU time: the machine is shared, and wall time would count
// the other programs' share of it.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

void BM_PathOutputLinkGouges(benchmark::State& state) {
  GougeSetup setup;
  std::mt19937 random(17);
  std::uniform_real_distribution<double> plan(-55, 55);
  std::uniform_real_distribution<double> length(2, 20);
  std::uniform_real_distribution<double> angle(0, MATH_TWO_PI);
  std::uniform_real_distribution<double> height(0, 60);
  std::vector<POINT3_t> pieces;
  for (int32_t k = 0; k < kLinks; ++k) {
    const double x = plan(random);
    const double y = plan(random);
    const double l = length(random);
    const double a = angle(random);
    const double z0 = height(random);
    const double z1 = height(random);
    pieces.push_back({x, y, z0});
    pieces.push_back({x + l * std::cos(a), y + l * std::sin(a), z1});
  }
  ARRAY_t* polyline = nullptr;
  BenchCheck(ArrayCreate(sizeof(POINT3_t), 2, 2, &polyline));
  double bare = 0;
  double gouge = 0;
  int64_t gouging = 0;
  std::vector<int32_t> answers(kLinks);
  for (auto _ : state) {
    const double bareStart = CpuSeconds();
    for (int32_t k = 0; k < kLinks; ++k) {
      POINT3_t from = pieces[2 * k];
      POINT3_t to = pieces[2 * k + 1];
      ArrayClear(setup.positions);
      BenchCheck(ProjectorSetSegment(&from, &to, setup.projector));
      BenchCheck(ProjectorCompute(setup.projector));
    }
    const double gougeStart = CpuSeconds();
    for (int32_t k = 0; k < kLinks; ++k) {
      ArrayClear(polyline);
      BenchCheck(ArrayAppend(&pieces[2 * k], polyline));
      BenchCheck(ArrayAppend(&pieces[2 * k + 1], polyline));
      BenchCheck(PathOutputLinkGouges(0, polyline, setup.projector, setup.positions, &answers[k]));
    }
    const double end = CpuSeconds();
    bare += gougeStart - bareStart;
    gouge += end - gougeStart;
  }
  for (const int32_t answer : answers) gouging += answer;
  ArrayFree(polyline);

  // The answers against the dense drop, outside the timing.
  const double tol2 = 2 * (kInside + kOutside);
  int32_t agree = 0;
  int32_t disagree = 0;
  int32_t unjudged = 0;
  for (int32_t k = 0; k < kCheckedLinks; ++k) {
    const int32_t link = k * (kLinks / kCheckedLinks);
    const double excess = setup.Excess(pieces[2 * link], pieces[2 * link + 1]);
    if (std::fabs(excess - tol2) < 0.02) {
      ++unjudged;
      continue;
    }
    ((excess > tol2 ? 1 : 0) == answers[link] ? agree : disagree) += 1;
  }
  state.counters["gouge_s"] = gouge;
  state.counters["bare_s"] = bare;
  state.counters["ratio"] = bare > 0 ? gouge / bare : 0;
  state.counters["gouging"] = static_cast<double>(gouging);
  state.counters["agree"] = agree;
  state.counters["disagree"] = disagree;
  state.counters["unjudged"] = unjudged;
  state.SetItemsProcessed(state.iterations() * kLinks);
}

}  // namespace

BENCHMARK(BM_PathOutputPassList)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ClsAppendGotoNew)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PathOutputLinkGouges)->Unit(benchmark::kMillisecond)->Iterations(3);
