// The completion of a three-axis toolpath: PathOutputAddLinksAndLeads on a
// zigzag of passes over a hemisphere of radius 50 in 200,000 triangles
// (ball 6), ramp engages and retracts, through the clearance height and
// skimming.
//
// BM_AddLinksAndLeads/<passes>/<skim> times the completion of a toolpath of
// that many two-point passes (their ends on the hemisphere's flank) and, on
// the same run, bare projector drops along every lead and link piece it
// wrote: counters links_per_s, us_per_link, bare_s (CPU seconds) and the
// ratio of the two times. The lengths of all link moves and of the traverses are reported;
// on the first 200 links every lead and traverse is checked against a dense
// drop (step 0.1) through a grid of every triangle: gouges counts samples
// of leads more than tol2 and of traverses more than the tolerance sum
// below it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>

#include "array.h"
#include "bench_check.h"
#include "cls.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshinputs.h"
#include "mopparams.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "pathoutput.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "tpos.h"

namespace {

constexpr double kInside = 0.005;
constexpr double kOutside = 0.015;
constexpr double kClearance = 70.0;
constexpr int32_t kCheckedLinks = 200;

MESH_t* HemisphereMesh() {
  return BenchWeldedGridMesh(1000, 100, [](int32_t i, int32_t j) {
    const double longitude = i * MATH_TWO_PI / 1000, latitude = j * MATH_PI / 200;
    return POINT3_t{50 * std::cos(latitude) * std::cos(longitude), 50 * std::cos(latitude) * std::sin(longitude),
                    50 * std::sin(latitude)};
  });
}

struct LinkSetup {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;
  ARRAY_t* positions = nullptr;
  PROJECTOR_t* projector = nullptr;
  GRID_t* reference = nullptr;

  LinkSetup() {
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
  ~LinkSetup() {
    GridFree(&reference);
    ProjectorFree(&projector);
    ArrayFree(positions);
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  LinkSetup(const LinkSetup&) = delete;
  LinkSetup& operator=(const LinkSetup&) = delete;

  POINT3_t Tip(double x, double y) const {
    TOOLPOS_t at{};
    const POINT3_t p{x, y, 0};
    const POINT3_t along{1, 0, 0};
    BenchCheck(ProjToolAtPointAlong(context, &p, &along, &at));
    return (at.flags & TPOS_FOUND) != 0 ? at.tip : POINT3_t{x, y, 0};
  }
  double Dense(double x, double y) const {
    TOOLPOS_t dense{};
    dense.query = {x, y, 0};
    BenchCheck(TPosAtPoint(context->tool, &dense.query, geom, reference, nullptr, &dense));
    return (dense.flags & TPOS_FOUND) != 0 ? dense.tip.z : -1e300;
  }
};

// A zigzag of two-point passes between x = -30 and 30 (the hemisphere's
// flank) over y from -40 to 40, joined by provisional links.
CLS_t* ZigzagToolpath(const LinkSetup& setup, int32_t passes) {
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  BenchCheck(ClsAppendText(u"MOTION", u"START", toolpath));
  POINT3_t last{};
  for (int32_t k = 0; k < passes; ++k) {
    const double y = -40 + 80.0 * k / (passes - 1);
    const double side = k % 2 == 0 ? -30 : 30;
    const POINT3_t start = setup.Tip(side, y);
    const POINT3_t end = setup.Tip(-side, y);
    if (k > 0) BenchCheck(PathOutputLinkViaClearance(&last, nullptr, &start, nullptr, kClearance, toolpath));
    BenchCheck(ClsAppendColor(CLS_MOTION_CUT, toolpath));
    BenchCheck(ClsAppendGoto(&start, nullptr, toolpath));
    BenchCheck(ClsAppendGoto(&end, nullptr, toolpath));
    last = end;
  }
  return toolpath;
}

// A move written by the completion: from, to and the code in force.
struct Move {
  POINT3_t from;
  POINT3_t to;
  int32_t code;
  int32_t link;  // index of the link (or -1 before the first pass end)
};

std::vector<Move> NonCutMoves(const CLS_t* toolpath) {
  std::vector<Move> moves;
  int32_t code = -1;
  int32_t link = -1;
  bool known = false;
  POINT3_t at{};
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (record->type == CLS_COLOR) {
      const int32_t next = ClsRecordColorCode(record);
      if (next != CLS_MOTION_CUT && code == CLS_MOTION_CUT) ++link;
      code = next;
    } else if (record->type == CLS_GOTO) {
      const POINT3_t point = *static_cast<const POINT3_t*>(record->payload);
      if (known && code != CLS_MOTION_CUT && MathDistance(at, point) > 1e-12) moves.push_back({at, point, code, link});
      at = point;
      known = true;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return moves;
}

// The thread's CPU time: the machine is shared, and wall time would count
// the other programs' share of it.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

void BM_AddLinksAndLeads(benchmark::State& state) {
  static LinkSetup* setup = new LinkSetup();  // the context of 200,000 triangles is built once
  const auto passes = static_cast<int32_t>(state.range(0));
  ENGRETPARAMS_t params{};
  params.engageType = 2;
  params.retractType = 2;
  params.engageRampLength = params.retractRampLength = 3;
  params.engageRampAngle = params.retractRampAngle = 30;
  CLEARANCEPARAMS_t clearance{};
  clearance.transferMode = static_cast<int32_t>(state.range(1));
  clearance.skimDistance = 0.5;
  CLS_t* base = ZigzagToolpath(*setup, passes);
  double linkTime = 0;
  double bareTime = 0;
  std::vector<Move> moves;
  for (auto _ : state) {
    state.PauseTiming();
    CLS_t* toolpath = nullptr;
    BenchCheck(ClsCopy(base, &toolpath));
    state.ResumeTiming();
    const double start = CpuSeconds();
    BenchCheck(PathOutputAddLinksAndLeads(nullptr, setup->context, &params, &clearance, kClearance, toolpath));
    linkTime += CpuSeconds() - start;
    state.PauseTiming();
    moves = NonCutMoves(toolpath);
    ClsDestroy(&toolpath);
    const double bareStart = CpuSeconds();
    for (const Move& move : moves) {
      if (std::hypot(move.to.x - move.from.x, move.to.y - move.from.y) < 1e-14) continue;
      POINT3_t from = move.from;
      POINT3_t to = move.to;
      ArrayClear(setup->positions);
      BenchCheck(ProjectorSetSegment(&from, &to, setup->projector));
      BenchCheck(ProjectorCompute(setup->projector));
    }
    bareTime += CpuSeconds() - bareStart;
    state.ResumeTiming();
  }
  ClsDestroy(&base);

  double linkLength = 0;
  double traverseLength = 0;
  int64_t gouges = 0;
  const double tol2 = 2 * (kInside + kOutside);
  for (const Move& move : moves) {
    const double length = MathDistance(move.from, move.to);
    linkLength += length;
    if (move.code == CLS_MOTION_TRANSFER) traverseLength += length;
    if (move.link >= kCheckedLinks) continue;
    const double allowed = move.code == CLS_MOTION_TRANSFER ? kInside + kOutside : tol2;
    const int32_t samples = std::max(1, static_cast<int32_t>(length / 0.1));
    for (int32_t s = 0; s <= samples; ++s) {
      const double f = static_cast<double>(s) / samples;
      const POINT3_t p = MathAdd(move.from, MathScale(MathSub(move.to, move.from), f));
      if (p.z < setup->Dense(p.x, p.y) - allowed) ++gouges;
    }
  }
  const double links = static_cast<double>(state.iterations()) * (passes - 1);
  state.counters["links_per_s"] = linkTime > 0 ? links / linkTime : 0;
  state.counters["us_per_link"] = links > 0 ? 1e6 * linkTime / links : 0;
  state.counters["bare_s"] = bareTime;
  state.counters["ratio"] = bareTime > 0 ? linkTime / bareTime : 0;
  state.counters["link_length"] = linkLength;
  state.counters["traverse_length"] = traverseLength;
  state.counters["gouges"] = static_cast<double>(gouges);
}

}  // namespace

BENCHMARK(BM_AddLinksAndLeads)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
