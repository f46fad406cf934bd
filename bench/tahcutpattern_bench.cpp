// Entries of region passes, region chains down the levels and level links.
//
// BM_LevelRegionTree: 50, 100 and 200 levels of 100 square contours (10 x
// 10, shrinking a little per level); reports the time per level.
// BM_AddEntryMoves: 1,000 pass groups in a 10,000-vertex region with 20
// islands, for the zigzag (7), helix (8) and ramp (2) entries; the groups
// are rebuilt outside the timing.
// BM_BuildLevelLink beside BM_BareProjector: 10,000 links between pass ends
// over a 200,000-triangle wavy surface, and the bare projector calls along
// the same segments; the link run checks every link vertex against the
// point drop-cutter over every triangle (TPosAtPoint on a triangle grid) at
// its XY and reports the largest depth below it ("below") beside the limit
// 2 x (inside + outside tolerance).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc.h"
#include "array.h"
#include "bench_check.h"
#include "geom.h"
#include "grid.h"
#include "meshinputs.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "proj.h"
#include "tah.h"
#include "tahcutpattern.h"
#include "tahflatlink.h"
#include "tahnest.h"
#include "tpos.h"
#include "trace.h"
#include "tracebuild.h"
#include "tracenest.h"

namespace {

// Passed to the machining context as both its inside and its outside tolerance, and to the entry
// and link builders, so changing it moves the reported limit too.
constexpr double kTolerance = 0.01;

// The corners are listed counter-clockwise. A clockwise square must be reversed before the first
// corner is repeated, because the closing point has to equal whichever corner then comes first.
// The trace therefore holds five points.
TRACE_t* Square(double x0, double y0, double side, double z, bool ccw) {
  std::vector<POINT3_t> p = {{x0, y0, z}, {x0 + side, y0, z}, {x0 + side, y0 + side, z}, {x0, y0 + side, z}};
  if (!ccw) std::reverse(p.begin(), p.end());
  p.push_back(p.front());
  TRACE_t* trace = nullptr;
  for (const POINT3_t& q : p) BenchCheck(TraceAppendPoint(&q, &trace));
  return trace;
}

void BM_LevelRegionTree(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  int64_t heads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ZLEVEL_t* levels = nullptr;
    for (int32_t l = 0; l < count; ++l) {
      ZLEVEL_t* level = nullptr;
      BenchCheck(TahLevelCreate(-l, &level));
      // Each level moves every side in by another 0.01, so a contour lies strictly inside the one
      // above it. At 200 levels the last shrink is 1.99 and the side is still 8 - 3.98 = 4.02. The
      // pitch of 10 keeps neighbouring squares at least 2 apart.
      const double shrink = 0.01 * l;
      for (int32_t i = 0; i < 10; ++i) {
        for (int32_t j = 0; j < 10; ++j) {
          BenchCheck(TraceListAppendTrace(Square(i * 10 + shrink, j * 10 + shrink, 8 - 2 * shrink, -l, true),
                                          &level->boundaries));
        }
      }
      TahLevelListAppend(level, &levels);
    }
    state.ResumeTiming();
    TRACENEST_t* nodes = nullptr;
    BenchCheck(TahLevelRegionTree(levels, &nodes));
    state.PauseTiming();
    heads = 0;
    // Counts the members of the top-level list alone, without going down into their children.
    TraceListForEach(nodes, [&](TRACENEST_t*) { ++heads; });
    TraceNestListRelease(&nodes);
    TahLevelListFree(&levels);
    state.ResumeTiming();
  }
  state.counters["chains"] = static_cast<double>(heads);
  // An inverted rate is elapsed time divided by the count, so 100 levels in 0.2 s are reported as
  // 0.002 s per level.
  state.counters["per_level"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LevelRegionTree)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 10,000-vertex circle of radius 500 with 20 square islands on a ring of
// radius 250; passes along X at rows clear of the islands.
TRACENEST_t* EntryRegion() {
  TRACE_t* outer = nullptr;
  // The loop runs one step past the last distinct vertex. The modulo brings k = 10000 back to
  // angle 0, so the closing point matches the first one exactly and not just to rounding.
  for (int32_t k = 0; k <= 10000; ++k) {
    const double a = 2 * MATH_PI * (k % 10000) / 10000;
    const POINT3_t p{500 * std::cos(a), 500 * std::sin(a), -10};
    BenchCheck(TraceAppendPoint(&p, &outer));
  }
  TRACENEST_t* node = nullptr;
  BenchCheck(TraceNestCreate(outer, &node));
  for (int32_t k = 0; k < 20; ++k) {
    const double a = 2 * MATH_PI * k / 20;
    TRACENEST_t* island = nullptr;
    // Islands run clockwise, opposite to the outer contour. Subtracting 10, half the side, centres
    // each square on the ring.
    BenchCheck(TraceNestCreate(Square(250 * std::cos(a) - 10, 250 * std::sin(a) - 10, 20, -10, false), &island));
    BsListAppend(island, &node->children);
  }
  return node;
}

void AddPassGroups(TRACENEST_t* node) {
  // Drops the groups of the previous iteration together with the entries added to them, so each
  // timed call starts from bare passes.
  TraceGroupListFree(&node->passGroups);
  for (int32_t g = 0; g < 1000; ++g) {
    const double y = -300 + 0.6 * g;
    // Even groups cut from x = -50 to -10 and odd ones from 50 to 10, so the direction alternates
    // from row to row. The rows climb from y = -300 to 299.4.
    const double x0 = (g % 2 == 0) ? -50.0 : 50.0;
    const POINT3_t a{x0, y, -10};
    const POINT3_t b{x0 + (g % 2 == 0 ? 40.0 : -40.0), y, -10};
    TRACELISTNODE_t* pass = nullptr;
    BenchCheck(TraceListNodeCreateLine(&a, &b, &pass, nullptr));
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    // Zeroed memory leaves both links null, so the group is first closed on itself as a ring of
    // one before it joins the list.
    group->next = group;
    group->prev = group;
    group->traces = pass;
    BsListAppend(group, &node->passGroups);
  }
}

void BM_AddEntryMoves(benchmark::State& state) {
  const auto type = static_cast<int32_t>(state.range(0));
  TRACENEST_t* node = EntryRegion();
  int64_t entries = 0;
  int64_t vertices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AddPassGroups(node);
    state.ResumeTiming();
    BenchCheck(TahAddEntryMoves(kTolerance, 1, 0, 1, type, 4, 3 * MATH_PI / 180, 2, 3, node));
    state.PauseTiming();
    // Reset in each iteration, so the counters give the figures of one run and not a sum over all
    // of them.
    entries = 0;
    vertices = 0;
    TraceListForEach(node->passGroups, [&](TRACEGROUP_t* g) {
      // A zero tag on the first trace of a group means no entry is counted for it. For the others
      // only the vertices of that first trace are added up.
      if (g->traces->tag == 0) return;
      ++entries;
      TraceForEachVertex(g->traces->trace, [&](const TRACEVERTEX_t&) { ++vertices; });
    });
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["vertices"] = static_cast<double>(vertices);
  TraceTreeFree(&node);
}
BENCHMARK(BM_AddEntryMoves)->Arg(TAHENTRY_ZIGZAG)->Arg(TAHENTRY_HELIX)->Arg(TAHENTRY_RAMP)->Unit(
    benchmark::kMillisecond);

// ---- Level links ------------------------------------------------------------------

struct LinkSetup {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;
  ARRAY_t* positions = nullptr;
  PROJECTOR_t* projector = nullptr;
  GRID_t* reference = nullptr;
  std::vector<std::pair<POINT3_t, POINT3_t>> ends;

  LinkSetup() {
    // 316 x 316 cells of two triangles: about 200,000 triangles over 100 x 100.
    geom = BenchGeom(BenchWeldedGridMesh(316, 316, [](int32_t i, int32_t j) {
      const double x = 100.0 * i / 316, y = 100.0 * j / 316;
      return POINT3_t{x, y, 3 * std::sin(x / 7) * std::cos(y / 9)};
    }));
    if (geom == nullptr) std::abort();
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 40, 80, 0, 0, 0, 0, MILL_BALL, 0, 0, 40, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, kTolerance, kTolerance, 0, tool, geom, &context));
    BenchCheck(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &positions));
    BenchCheck(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector));
    BOX_t box = geom->box;
    BenchCheck(GridBuild(GRID_ITEM_TRIANGLE, geom, &box, MToolGetMaxRadius(0, context->tool), &reference));
    // Pass ends 1 to 5.5 apart (within the diameter 6), on the surface.
    for (int32_t k = 0; k < 10000; ++k) {
      // The multipliers scatter the links repeatably without random numbers. For k = 1 the start
      // is x = 12.96, y = 14.89, the length 1.585 and the angle 7 degrees. Starts stay between 10
      // and 90 and lengths below 5.5, so both ends keep more than the ball radius of 3 from the
      // edge of the surface.
      const double x = 10 + 80.0 * ((k * 37) % 1000) / 1000;
      const double y = 10 + 80.0 * ((k * 61) % 997) / 997;
      const double d = 1 + 4.5 * ((k * 13) % 100) / 100;
      const double a = 2 * MATH_PI * ((k * 7) % 360) / 360;
      POINT3_t p{x, y, 0};
      POINT3_t q{x + d * std::cos(a), y + d * std::sin(a), 0};
      // Only x and y are read by the drop, so the zero heights above are placeholders. The context
      // and the grid must exist by now.
      p.z = Drop(p);
      q.z = Drop(q);
      ends.emplace_back(p, q);
    }
  }
  ~LinkSetup() {
    GridFree(&reference);
    ProjectorFree(&projector);
    ArrayFree(positions);
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  // Where nothing is found the result is -1e9. In the depth check this gives a hugely negative
  // difference, so such a vertex can't raise the maximum.
  double Drop(const POINT3_t& at) {
    TOOLPOS_t out{};
    out.query = {at.x, at.y, 0};
    BenchCheck(TPosAtPoint(context->tool, &out.query, geom, reference, nullptr, &out));
    return (out.flags & TPOS_FOUND) != 0 ? out.tip.z : -1e9;
  }
};

// Built on the first call, ahead of the caller's timed loop, then shared by both link benchmarks.
LinkSetup& Links() {
  static LinkSetup setup;
  return setup;
}

void BM_BuildLevelLink(benchmark::State& state) {
  LinkSetup& setup = Links();
  std::vector<TRACE_t*> a;
  std::vector<TRACE_t*> b;
  for (const auto& [p, q] : setup.ends) {
    // The extra points, 1 away along X, make the first trace end at p and the second begin at q,
    // which are the ends to be joined.
    const POINT3_t before{p.x - 1, p.y, p.z};
    const POINT3_t after{q.x + 1, q.y, q.z};
    TRACE_t* ta = nullptr;
    TRACE_t* tb = nullptr;
    BenchCheck(TraceAppendPoint(&before, &ta));
    BenchCheck(TraceAppendPoint(&p, &ta));
    BenchCheck(TraceAppendPoint(&q, &tb));
    BenchCheck(TraceAppendPoint(&after, &tb));
    a.push_back(ta);
    b.push_back(tb);
  }
  std::vector<TRACELISTNODE_t*> links(a.size(), nullptr);
  for (auto _ : state) {
    for (size_t k = 0; k < a.size(); ++k) {
      BenchCheck(TahBuildLevelLink(kTolerance, setup.positions, setup.projector, a[k], b[k], &links[k]));
    }
    state.PauseTiming();
    for (TRACELISTNODE_t*& link : links) TraceListFree(&link);
    state.ResumeTiming();
  }
  // Depth of the link vertices below the drop-cutter, checked once.
  double below = 0;
  int64_t vertices = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    // The timed links are already freed, so each is built again from the same two traces, which
    // are released only at the end of this pass.
    BenchCheck(TahBuildLevelLink(kTolerance, setup.positions, setup.projector, a[k], b[k], &links[k]));
    // A pair may yield no link; it then adds nothing to the vertex count or the depth.
    if (links[k] != nullptr) {
      TraceForEachVertex(links[k]->trace, [&](const TRACEVERTEX_t& v) {
        below = std::max(below, setup.Drop({v.x, v.y, 0}) - v.z);
        ++vertices;
      });
    }
    TraceListFree(&links[k]);
    RingFree(&a[k]);
    RingFree(&b[k]);
  }
  state.counters["below"] = below;
  // Comes to 0.04. It is reported for comparison only; exceeding it doesn't stop the run.
  state.counters["limit"] = 2 * (kTolerance + kTolerance);
  state.counters["vertices"] = static_cast<double>(vertices);
}
// The same fixed count as the bare projector run, so both times cover 30,000 segments.
BENCHMARK(BM_BuildLevelLink)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareProjector(benchmark::State& state) {
  LinkSetup& setup = Links();
  for (auto _ : state) {
    for (const auto& [p, q] : setup.ends) {
      // The projector gets the addresses of local copies, so the shared ends stay unchanged.
      POINT3_t from = p;
      POINT3_t to = q;
      // Positions are appended to the shared array, so without clearing it would keep growing from
      // segment to segment.
      ArrayClear(setup.positions);
      BenchCheck(ProjectorSetSegment(&from, &to, setup.projector));
      BenchCheck(ProjectorCompute(setup.projector));
    }
  }
}
BENCHMARK(BM_BareProjector)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
